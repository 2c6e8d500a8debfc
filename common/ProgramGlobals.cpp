/*
 * Defines the program-wide globals with their starting values and works out the program folder.
 */
#include "common/ProgramGlobals.h"

#include "common/FileHelpers.h"

#include <QCoreApplication>
#include <QDir>

QString ProgramFolder;
QString DataFolder;
QString DefaultDataFolder;
QString ScheduleFileName = QStringLiteral("job.qsd");
QString AppTitle = QStringLiteral("Tarnboard");
QString RegistryKeyName = QStringLiteral("Tarnwick");

bool IsSqlServer = false;
QString CurrentWarehouse;
QString CurrentWarehouseName;
bool NoneWarehouseMode = false;
int WeekKeyDay = 1;
QString DataVersionText;
QString ReportPdfFile;

qint64 ProgramDriveFreeMB = 0;

bool SuppressErrorReports = false;
// RunHiddenAndWait polls this flag and stops waiting once it is set.
bool TerminateRequested = false;
bool AbortRequested = false;
bool UsersOffRequested = false;
bool EditValueRejected = false;
QString QuantityErrorText;

// Tries the environment variable first, then the executable's folder (only when an application
// object exists), then the current folder. The result is cleaned and given a trailing "/".
QString ResolveProgramFolder()
{
    QString folder = qEnvironmentVariable("TARNWICK_PROGRAM_FOLDER");
    if (folder.isEmpty() && QCoreApplication::instance())
        folder = QCoreApplication::applicationDirPath();
    if (folder.isEmpty())
        folder = QDir::currentPath();
    return WithTrailingSlash(QDir::cleanPath(folder));
}
