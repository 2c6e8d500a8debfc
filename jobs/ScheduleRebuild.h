#pragma once
// The check of a schedule file against the program's template levels each
// time the file is connected, the re-synch of every job through the record
// rules, and the rebuild (upgrade and repair) of the file.
//
// The file is changed in place, in one exclusive transaction on the file
// itself: other running copies may hold it open, so it is never replaced or
// renamed under them, and SQLite's rollback journal undoes a crash or an
// error. Safety copies ("yyyy-mm-dd@hhnn_<file>" and the "Orig" copy) are
// taken first through SQLite's online backup.

#include "datastore/ScheduleDatabase.h"
#include "jobs/rules/JobRecordRules.h"

#include <QSqlRecord>
#include <QString>
#include <QStringList>

#include <functional>

class Dataset;

class Connection;
class QObject;
class QWidget;
class WarehouseSession;

// The file's version as the user sees it: 10512 -> "1.05.12", 0 -> "0..0".
QString DataVersionTextOf(int version);

// The tables a rebuild carries over, in the order it copies them.
const QStringList &RebuildTables();

// Copies the rows of one table into another table of the same connection,
// keeping their IDs (and every column both tables have). lastRows: only the
// last two rows. The first failing row raises DbError. Answers the rows copied.
int CopyTableRows(Connection &c, const QString &sourceTable, const QString &targetTable, bool lastRows,
                  const QString &displayField, const QString &orderBy = QString());
// One row (source's field names and values) appended to the target table's
// columns of the same names; raises DbError when the row cannot be written.
void CopyDatasetRecord(Connection &c, const QSqlRecord &source, const QString &targetTable,
                       const QStringList &targetColumns, const QString &displayField);

// What the main window hands in.
struct ScheduleRebuildHooks {
    // Suspends (true) or resumes (false) the job list's controls.
    std::function<void(bool suspend)> jobListControls;
    std::function<void()> clearRequestIndicators;
    // lblPleaseExit and lblLeaveOn after the check.
    std::function<void(bool pleaseExit, bool leaveOn)> requestLabels;
    // The users window ("View Users") over the busy file's Users rows, after
    // an administrator asked the users to leave; caption: the file's path.
    std::function<void(Dataset &users, const QString &caption)> showUsersWindow;
};

class ScheduleRebuild {
public:
    ScheduleRebuild(WarehouseSession &session, QObject *target, QWidget *progressOwner = nullptr);

    WarehouseSession &session;
    ScheduleRebuildHooks hooks;
    QObject *target;              // gets WM_PAUSETIMERS and WM_DATABASESELECTION
    QWidget *progressOwner;

    // The window's settings, read at each call.
    bool AdminRights = false;
    bool ManagerRights = false;
    QString DateGroupField = QStringLiteral("PlannedDlvDate");
    // Set while the repair command runs.
    bool ManualRebuild = false;

    int TemplateVersion = kScheduleTemplateVersion;
    int TemplateReSynch = kScheduleTemplateReSynch;
    int ScheduleFileVersion = 0;
    // How long the rebuild waits for the file's exclusive lock.
    int BusyTimeoutMs = 10000;
    // Why the last rebuild or re-synch did not complete (empty when it did).
    QString LastFailure;

    // After an file schedule was connected: rebuilds a file below the
    // template's version, re-posts every job of a file below its re-synch
    // level, then shows the request labels and sets DataVersionText.
    void CheckScheduleVersion();
    // Rebuilds the open file schedule in place for version v (0 or less: a
    // repair that writes no version). False only when it stopped before its
    // safety copies were made; the file is then closed. RebuildIncomplete of
    // the session tells whether the rebuild was committed.
    bool RebuildScheduleFile(int v);
    // Every job re-posted through the record rules in one transaction and the
    // file's re-synch level raised to the template's; false (nothing changed)
    // when any job fails.
    bool ReSynchJobs(Connection &c);

private:
    JobRuleContext ruleContext() const;
    void rebuildInPlace(Connection &c, int v);
    bool reconnectSchedule();
    void busyFile(const QString &path);
};
