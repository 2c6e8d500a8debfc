#pragma once
// Moves branch schedules between their schedule files (job.qsd) and the
// shared server schedule: the import copies a file into the server, the
// export copies a warehouse's server rows back into its file, the synch runs
// both. Jobs are matched by their JobID and never updated; the warehouse's
// rows of the five side tables are replaced wholesale.
//
// Each table copy reads its source first and writes the destination in one
// transaction, its rows in chunks under a savepoint each; a chunk holding a
// row the destination refuses is written again row by row, so that only that
// row is dropped (and counted apart). Any other failure rolls the whole table
// back and is thrown on to the caller after the command has tidied up.
//
// No window: the server window hands over its connection, the state of its
// controls and its datasets; boxes go through the prompter.

#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/DatasetField.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class QWidget;
struct DatasetReaderCache;

// The server window's controls the commands read.
struct SqlTransferWindowState {
    QString branchDisplay;        // cboBranchDisplay: its first four characters are the code
    QString scheduleFile;         // edtSQLTarnwickMDB
    bool allSynch = false;        // chkAllSynch
    bool forceWarehouse = false;  // chkForceWarehouse
    QString warehouseCode() const;
};

// (warehouse value, job count) in the order the values were met.
using WarehouseRunList = QList<QPair<QString, int>>;

// The value a job's field gets on the server, by the server field's type:
// text trimmed, integers and reals through the safe conversions, booleans 1/0,
// dates above 0 as their serial and anything else as null.
QVariant CopyFieldByType(FieldType destinationType, const QVariant &source);

class SqlTransfer : public QObject {
    Q_OBJECT
public:
    // server: the window's open server connection (aconJob); branchList: the
    // main window's branch-list connection (aconLocations).
    SqlTransfer(Connection &server, Connection &branchList, QObject *parent = nullptr);
    ~SqlTransfer() override;

    // --- what the window hands over (each optional) ------------------------
    QWidget *progressOwner = nullptr;
    QPointer<QObject> mainWindow;        // gets WM_REQUERYSCHEDULE after an import
    // Set after an import, and after an export that emptied or added to the
    // schedule file the main window has open.
    bool *SqlDataTransferred = nullptr;
    Dataset *adsJobs = nullptr;          // the window's job list: detached for a run, reopened after
    Dataset *adsSystem = nullptr;        // the window's settings row: reopened after an import
    std::function<void()> focusJobGrid;

    // Branches of the branch list; after a command it is left on the list of
    // branches with a folder, by warehouse.
    Dataset *adsBranches;

    // --- the commands ------------------------------------------------------
    // False when the single file is missing (a synch then skips its export).
    bool btnAddToSqlClick(const SqlTransferWindowState &state);
    void btnAddToMDBClick(const SqlTransferWindowState &state);
    void btnSynchSQLMDBClick(const SqlTransferWindowState &state);
    // The job count of the file for lblMDBrecordCnt; -1 when it could not be
    // counted (the label stays hidden).
    int btnMDBrecordCntClick(const QString &scheduleFile);

    // --- what the last command did (for the window and the tests) -----------
    WarehouseRunList runList() const { return m_runList; }
    int rowsAdded() const { return m_added; }       // jobs stored, over every warehouse
    int rowsNotStored() const { return m_failed; }  // rows the destination refused, any table

private:
    struct Target {
        QString code, path;
    };
    struct RunScope;

    // The warehouses of a command; false when the command is to end (with
    // stopped set when it ended at a missing single file).
    bool chooseWarehouses(const SqlTransferWindowState &state, QList<Target> &targets, bool &stopped);
    void ReadSynchBranch(Target &target) const;
    void reopenBranches(const QString &sql);
    void openScheduleFile(const QString &path, bool readOnly);
    void endRun(bool import);
    void countJob(const QVariant &warehouse);

    void CopyTableToSql(const QString &table, const QString &keyField, const QString &excluded, bool deleteFirst,
                        const QString &forcedField);
    void CopyTableToQsd(const QString &table, const QString &keyField, const QString &excluded, bool deleteFirst);
    // The server's JobID values of a warehouse (loaded once per command).
    QSet<QString> &serverKeysOf(const QString &table, const QString &keyField, const QString &code);
    // Runs writeRow(row, guarded) over the source rows in chunks, each under
    // one savepoint; a chunk with a refused row is rolled back and written
    // again row by row, each under a savepoint of its own (guarded).
    // readRows(first, end) reads a chunk's rows before they are written;
    // endChunk writes what a chunk's rows left gathered, before its
    // savepoint ends; dropChunk forgets it when the chunk fails.
    void writeRows(Connection &destination, int rows, int chunkRows,
                   const std::function<void(int first, int end)> &readRows,
                   const std::function<void(int row, bool guarded)> &writeRow,
                   const std::function<void()> &endChunk = {}, const std::function<void()> &dropChunk = {});
    void keepKey(QSet<QString> &keys, const QString &key);

    Connection &m_server;
    Connection &m_branchList;
    Connection aconMDB;
    Dataset *adsTemp;     // server side of a table copy
    Dataset *adsMDBTemp;  // file side of a table copy
    Dataset *adsMDBjobs;

    QString m_code;       // the current warehouse
    WarehouseRunList m_runList;
    int m_added = 0;
    int m_failed = 0;
    std::unique_ptr<DatasetReaderCache> m_readerCache;   // the server's type names, for each table read
    std::map<QString, QSet<QString>> m_serverKeys;   // folded code -> JobIDs (nodes stay put)
    // Run before the server's keys are read (while the import writes rows).
    std::function<void()> m_beforeServerRead;
    // Keys taken into a key set by the rows of the chunk being written.
    std::vector<std::pair<QSet<QString> *, QString>> m_chunkKeys;
};

// The repeat synch of the server window: every n minutes a synch, with a
// countdown each second. Both timers are message timers; the window fills the
// callbacks.
class TMessageTimer;

class SqlSynchRepeat : public QObject {
    Q_OBJECT
public:
    explicit SqlSynchRepeat(QObject *parent = nullptr);
    ~SqlSynchRepeat() override;

    std::function<void()> runSynch;                        // btnSynchSQLMDBClick
    std::function<void(bool enabled)> setTransferButtons;  // the three transfer buttons
    // lblSynchNext: shown with the text (repainted at once), or hidden.
    std::function<void(bool visible, const QString &text)> showSynchNext;

    // Leaving edtSynchMinutes: returns the text written back into the edit.
    QString edtSynchMinutesExit(const QString &text);
    void TimerSynchTimer();
    void TimerSynchNextTimer();

    TMessageTimer *TimerSynch;
    TMessageTimer *TimerSynchNext;
    int minutes() const { return m_minutes; }
    int secondsToNextSynch() const { return m_countdown; }

private:
    void stopTimers();
    void synchNow();
    int m_minutes = 0;
    int m_countdown = 0;
};
