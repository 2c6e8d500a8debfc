#pragma once
// The daily copy of the branches' schedule files on the auto-copy computer:
// the timer's interval to the next copy time, and the copy of one branch
// (source to target folder, with a date-stamped copy of the previous target,
// LastCopy.txt and the outcome in the branch's row).

#include "datastore/DatabaseFileCopy.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <functional>

class Dataset;
class QWidget;

namespace AutoCopyTexts {
inline const QString Section = QStringLiteral("Settings");
inline const QString TimeValue = QStringLiteral("AutoCopyTime");
inline const QString ActiveValue = QStringLiteral("AutoCopyActive");
inline const QString StampedValue = QStringLiteral("TimeStampedBackups");
inline const QString DefaultTime = QStringLiteral("3:00 AM");
inline const QString Progress = QStringLiteral("Auto Copy . . .");
inline const QString FailureCaption = QStringLiteral("AUTO COPY FAILURE");
inline const QString RunFailed = QStringLiteral(
    "The file could not be copied.\r\nPlease be sure that there are not other users accessing the file.");
inline const QString NoWarehouse = QStringLiteral("The Warehouse could not be found for copying.");
inline const QString StatusFile = QStringLiteral("LastCopy.txt");
inline const QString LayoutFile = QStringLiteral("DefaultLayout.ini");
} // namespace AutoCopyTexts

// The settings the copy reads from the product key's [Settings].
struct AutoCopySettings {
    QString AutoCopyTime = AutoCopyTexts::DefaultTime;
    bool AutoCopyActive = false;
    bool TimeStampedBackups = true;
};
AutoCopySettings ReadAutoCopySettings();
void WriteAutoCopySettings(const AutoCopySettings &settings);

// Milliseconds from now to the next occurrence of the time of day (a time
// equal to now or past runs tomorrow), on the zone's wall clock: a time in
// the hour skipped in spring runs when the gap ends, one occurring twice in
// autumn at its first occurrence.
qint64 AutoCopyIntervalMs(const QString &timeText, const QDateTime &now, const QTimeZone &zone);
// The same from the program's clock (Now()) in the system's zone.
qint64 AutoCopyIntervalMs(const QString &timeText);

// A branch's folders and files as the copy uses them (paths with "/").
struct AutoCopyPaths {
    QString source;        // S, with a trailing "/" (empty when not set)
    QString target;        // T, with a trailing "/" (empty when not set)
    QString sourceFile;    // the file copied
    QString targetFile;    // T + W + "job.qsd"
};
AutoCopyPaths AutoCopyPathsFor(const QString &warehouse, const QString &folderCopySource,
                               const QString &folderCopyTarget);
// The name the previous target copy keeps: T + its file date as MM-DD-YYYY + "_" + W + "job.qsd".
QString DateStampedCopyName(const QString &targetFolder, const QString &warehouse, const QString &targetFile);

// What the copy of a branch borrows from the main window (each optional).
struct AutoCopyHooks {
    Dataset *adsBranches = nullptr;     // the main window's branch list
    QWidget *progressOwner = nullptr;
    std::function<void(bool run)> requestTimer;  // RequestTimer
    // Unset: CopyDatabaseFile.
    std::function<bool(const QString &, const QString &, DatabaseCopyKind, bool, DatabaseCopyFailure *)> copyDatabase;
};

// How one branch's copy ended (for the callers and the tests).
enum class AutoCopyOutcome {
    NotFound,        // no row of that warehouse
    SuspendActive,   // Force.Off already in the source folder
    NotDefined,
    TargetNotFound,
    SourceNotFound,
    Copied,
    CouldNotCopy,    // the target is as it was
    CopyFailure,     // written then failing its check: restored from the date-stamped copy
    StatusNotWritten // LastCopy.txt could not be created
};

// The copy of branch W. Every outcome but NotFound is written into the row
// (CopyFailure, CopyComment).
AutoCopyOutcome AutoCopyWarehouse(const QString &warehouse, const AutoCopyHooks &hooks);
