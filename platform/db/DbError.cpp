/*
 * Builds DbError values: the constructor also hands the message to std::runtime_error as UTF-8
 * bytes for what(), and className sorts the kinds into two class names.
 */
#include "platform/db/DbError.h"

DbError::DbError(DbErrorKind kind, const QString &message, const QString &driverText, const QString &nativeCode)
    : std::runtime_error(message.toStdString()), m_kind(kind), m_message(message),
      m_driverText(driverText), m_nativeCode(nativeCode)
{
}

const char *DbError::className() const
{
    // Only the three kinds the layer raises itself give EDatabaseError; Connection, Locked and
    // Other fall to the default.
    switch (m_kind) {
    case DbErrorKind::FieldNotFound:
    case DbErrorKind::NotEditing:
    case DbErrorKind::RowChanged:
        return "EDatabaseError";
    default:
        return "EOleException";
    }
}

const QString &DbError::RowChangedText()
{
    // Built once, on the first call; every later call returns a reference to the same string.
    static const QString text = QStringLiteral(
        "Row cannot be located for updating. Some values may have been changed since it was last read.");
    return text;
}
