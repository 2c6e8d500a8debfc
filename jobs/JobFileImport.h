#pragma once
// The import of a job file (.TK1) from the sibling material-list program into
// the open schedule: its JobHeader row as a new job or over the job with the
// same JobID, its estimated hours converted to this branch's crew sizes, its
// labor-tally lines for newer files, and the job placed at the end of its
// date group.
//
// The header pass, the schedule pass, the labor tally and the placing run in
// one transaction: a failure anywhere leaves the schedule as it was.

#include "jobs/JobFileReader.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

class Connection;
class Dataset;
class QObject;
class QWidget;
struct DateGroupEnv;

namespace JobFileImportTexts {
inline const QString ProgressCaption = QStringLiteral("Importing");
inline const QString JobFilePrefix = QStringLiteral("Job file : ");
inline const QString SettingPriorities = QStringLiteral("Setting Priorities");
inline const QString IncludingLaborTally = QStringLiteral("Including LaborTally data");
inline const QString Completed = QStringLiteral("Completed");
inline const QString FileFilter = QStringLiteral("TK1 Files|*.TK1");
inline const QString NoFolderCaption = QStringLiteral("UNABLE TO LOCATE FOLDER");
inline const QString NetworkHint = QStringLiteral("Please make sure that the computer on the network is on and available.");
inline const QString ReAssign = QStringLiteral("Please re-assign.");
inline const QString NoDataText = QStringLiteral("There is no data in this file:");
inline const QString NoDataCaption = QStringLiteral("NOTHING TO IMPORT");
inline const QString UnreadableText = QStringLiteral("This file could not be read as a job file:");
inline const QString UnreadableCaption = QStringLiteral("FILE PROBLEM");
inline const QString ExistingText = QStringLiteral(
    "There is an entry in the scheduler that already matches this job.\r\n\r\nDo you want this to be added as a new entry?");
inline const QString ExistingCaption = QStringLiteral("Existing in Scheduler");
inline const QString FailedText = QStringLiteral("The job file could not be imported; the schedule was left unchanged.");
inline const QString FailedCaption = QStringLiteral("IMPORT FAILED");
} // namespace JobFileImportTexts

// The column lists, spelled for our stores.
extern const QString HeaderImportColumns;
extern const QString ScheduleImportColumns;
extern const QString PipeProductionImportColumns;   // with its leading comma
// A column list as names, "project name" as the store spells it.
QStringList ImportColumnNames(const QString &list);

// Where the last job file came from: value TarnwickFolderTK1 of section
// "Settings" of the per-user key named by the application title.
QString ReadImportFolderSetting();
void WriteImportFolderSetting(const QString &folder);

// What the import works on.
struct JobFileImportEnv {
    Connection *connection = nullptr;      // the schedule connection
    bool connected = false;                // the schedule is open
    const bool *ScheduleSuspended = nullptr;
    bool *InternalEdit = nullptr;          // the main window's flag, set during the passes
    QString Warehouse;                     // the open warehouse (shared server)
    QWidget *owner = nullptr;              // the progress window's owner
    QObject *target = nullptr;             // the main window: gets WM_APPLYQUANTITYEDIT
    // The crew size configured for an area (the import asks "BranchLine").
    std::function<int(const QString &area)> GetMenForArea;
    // The renumbering's environment (date-basis field, rule context, message
    // target); its job list is reopened on the imported job once the import
    // is committed.
    DateGroupEnv *dateGroups = nullptr;
    // Every status line written, as (line, text) (the window shows them too).
    std::function<void(int line, const QString &text)> onStatus;
};

enum class JobFileImportOutcome {
    NotRun,        // suspended, not connected, or the file dialog was cancelled
    Added,         // a new job
    AddedRevision, // a new entry with a "REV" JobID beside the existing one
    Overwritten,   // the existing entry overwritten
    NoData,        // "NOTHING TO IMPORT"
    Unreadable,    // "FILE PROBLEM"
    Failed,        // a step failed; everything rolled back
};

struct JobFileImportResult {
    JobFileImportOutcome outcome = JobFileImportOutcome::NotRun;
    QString JobID;          // the job's JobID in the schedule
    qint64 id = 0;          // the imported row's ID
    int version = 0;        // the file's format version
    int laborLines = 0;     // labor-tally lines copied
    QString error;          // what failed (Failed, Unreadable)
};

// The File menu command: folder, file dialog, import.
JobFileImportResult ImportJobFile(JobFileImportEnv &env);
// The import of one chosen file (from the progress window on).
JobFileImportResult ImportJobFileFrom(JobFileImportEnv &env, const QString &path);

// One area's crew conversion: when the file's crew (fileMen) and the
// configured crew are both above 0 and differ, the hours scale by
// fileMen / configuredMen and the crew becomes the configured one. Answers
// whether it converted.
bool RescaleImportedHours(Dataset &row, const JobFileRow &file, const QString &area, const QString &menField,
                          const QString &fabField, const std::function<int(const QString &)> &GetMenForArea);

// The six areas in the order the import converts them: (area, Men field, Fab field).
struct ImportCrewArea {
    QString area, menField, fabField;
};
const QList<ImportCrewArea> &ImportCrewAreas();
