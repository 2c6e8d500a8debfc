#include "app/AdminLog.h"

#include "app/ProgramEntry.h"
#include "common/DateTexts.h"
#include "common/ProgramGlobals.h"
#include "common/SystemInfo.h"
#include "common/FileHelpers.h"

#include "platform/TrustedLinks.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcAdminLog, "tarnwick.adminlog")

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
    // Appended without following a link at its name: every user may write
    // the data folder. A refused line is dropped and said in the program's
    // own log only.
    QString error;
    if (!AppendToFileAtName(path, AdminLogEntry(text).toUtf8(), &error)) {
        qCWarning(lcAdminLog).noquote() << "an Admin.log line was dropped:" << error;
        return false;
    }
    return true;
}
