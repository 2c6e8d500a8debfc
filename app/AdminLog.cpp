#include "app/AdminLog.h"

#include "app/ProgramEntry.h"
#include "common/DateTexts.h"
#include "common/ProgramGlobals.h"
#include "common/SystemInfo.h"
#include "common/FileHelpers.h"

#include <QFile>

QString AdminLogPath()
{
    const QString folder = !DataFolder.isEmpty() ? DataFolder : ProgramFolder;
    if (folder.isEmpty())
        return QString();
    return WithTrailingSlash(folder) + AdminLogFileName;
}

QString AdminLogEntry(const QString &text)
{
    return DateTimeText(Now()) + QStringLiteral(" : Computer: ") + ComputerNameText() + QStringLiteral(", User: ")
           + UserNameText() + QLatin1Char('\n') + QStringLiteral("  ") + text + QLatin1Char('\n');
}

bool WriteAdminLog(const QString &text)
{
    if (!SysAdminRights || text.isEmpty())
        return false;
    const QString path = AdminLogPath();
    if (path.isEmpty())
        return false;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return false;
    const QByteArray bytes = AdminLogEntry(text).toUtf8();
    return f.write(bytes) == bytes.size() && f.flush();
}
