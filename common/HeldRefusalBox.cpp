/*
 * Turns a message carrying the held SQLite layer's refusal into box text, optionally led by a
 * line.
 */
#include "common/HeldRefusalBox.h"

#include "platform/db/HeldSqliteVfs.h"

QString HeldRefusalBoxText(const QString &message, const QString &lead)
{
    const QString refusal = HeldSqliteRefusalIn(message);
    if (refusal.isEmpty())
        return QString();
    return lead.isEmpty() ? refusal : lead + QStringLiteral("\r\n\r\n") + refusal;
}
