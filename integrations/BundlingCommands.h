#pragma once
// The Bundling menu's commands: the piece checks of each session kind, the
// two PDF runs, the search for a job's .JOB file and for the Lumarest
// program, and the checks a launch makes before it starts a session (the
// sibling, its version, the job file, its lock, its busy mark). They reach
// the main window only through BundlingCommandEnv, which the window fills.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QObject;
class QWidget;
class WarehouseSession;
class JobFileReader;
class Connection;
class BundlingSessions;

// --- the job file -------------------------------------------------------------------------------

// The lock file of a job file: the path less its last 3 characters + "Loc".
QString JobLockFile(const QString &jobPath);

// A job file of the sibling program: a Jet file (read only) or a SQLite file
// (read and written), told apart by its first bytes. Opening never creates a
// file; a file that is neither, or has no JobHeader table, does not open.
class BundlingJobFile {
public:
    BundlingJobFile();
    ~BundlingJobFile();
    BundlingJobFile(const BundlingJobFile &) = delete;
    BundlingJobFile &operator=(const BundlingJobFile &) = delete;

    // False (with the reason) when the file cannot be used as a job file.
    bool open(const QString &path, QString *error = nullptr);
    void close();
    bool isOpen() const;
    bool isJet() const { return m_jet != nullptr; }

    struct Header {
        QString jobId, jobNumber, projectName, companyName;
    };
    // The first JobHeader row. Raises (JobFileError or DbError) when there is none.
    Header readHeader();
    // Overwrites the three texts of the first JobHeader row. A Jet file takes
    // no writes: nothing happens there.
    void writeHeader(const QString &jobNumber, const QString &projectName, const QString &companyName);

    struct SystemRow {
        bool bundlingInProgress = false;
        bool combineLinesNipples = false;
        bool combineWeldMains = false;
        bool ckBundling = false;
    };
    // The first System row. Raises when there is none.
    SystemRow readSystem();
    // Writes the four flags into the first System row (nothing on a Jet file).
    void writeSystem(const SystemRow &row);

private:
    std::unique_ptr<Connection> m_sqlite;
    std::unique_ptr<JobFileReader> m_jet;
};

// The busy mark of a job file that cannot be cleared (a Jet file) stays set;
// the user's "Yes, proceed" for such a file holds for the rest of the run.
QString BusyJobFileText(bool markStays);
void RememberBusyJobFileAnswer(const QString &jobPath);
bool BusyJobFileAnswered(const QString &jobPath);
void ForgetBusyJobFileAnswers();

// --- what the commands need of the main window --------------------------------------------------

struct BundlingCommandEnv {
    WarehouseSession *session = nullptr;
    QObject *mainWindow = nullptr;     // WM_REQUERYSCHEDULE is posted here
    QWidget *progressOwner = nullptr;  // the progress window's owner
    QString *LumarestFolder = nullptr;
    QString *LastJobFileLocation = nullptr;
    bool *JobFileLocationChanged = nullptr;
    bool *PdfRunPending = nullptr;
    // The grid's folder lookup (the project-name style) after a folder changed.
    std::function<void(qint64 id, const QString &folder)> jobFileFolderChanged;
    // Makes sure the job has its label-service project; false: the user gave up.
    std::function<bool()> ensureQuilloProject;
    // Starts a session of the kind (the launch); the commands call it after their checks.
    std::function<void(const QString &kind)> launchBundling;
    // The busy-mark wait: passes and the pause of each.
    int inProgressPasses = 20;
    int inProgressWaitMs = 2000;
};

// What a launch that passed its checks goes on with.
struct BundlingLaunchPlan {
    QString executable;    // the sibling's program, its full path
    QString version;       // its version text
    int relaunchSlot = -1; // the kind was a slot number + 1: start that slot's stored command
    QString jobPath;       // folder + file name of the job file
    qint64 jobHeaderId = 0;
};

// The checks before a session of the kind starts, on the focused job. True
// when the launch goes on with the plan; false when it stops (the user has
// been told why). A kind that is a slot number + 1 passes after the sibling's
// checks with relaunchSlot set.
bool CheckBundlingLaunch(BundlingCommandEnv &env, const QString &kind, BundlingLaunchPlan &plan);

// Locates the job's row in adsHeaderSearch (requeried first); false when the
// dataset is closed or holds no such row.
bool LocateHeaderSearchRow(WarehouseSession &session, qint64 id);

// Asks for the focused job's .JOB file and records its location; the
// resulting path (empty when the job's lookup row has gone).
QString SearchJobFile(BundlingCommandEnv &env);

// Asks for the Lumarest program; its folder becomes LumarestFolder. True when chosen.
bool ChangeLumarestFileFolder(BundlingCommandEnv &env);

// --- the session kinds ----------------------------------------------------------------------------

struct BundlingKind {
    const char *item;     // the Bundling menu's item
    const char *caption;
    const char *kind;     // the session kind
    QStringList pieces;   // any of these counts non-zero passes; empty: no check
    const char *message;  // shown when the check fails
};
// The eleven kinds in menu order.
const QList<BundlingKind> &BundlingKinds();
// The kind of an item name; nullptr when none.
const BundlingKind *BundlingKindOfItem(const QString &item);

// A kind item chosen: the piece check (none in board mode), then the launch.
void RunBundlingKindCommand(BundlingCommandEnv &env, const BundlingKind &kind);

// The bundling PDF run: byLabel chooses "ALLANDHANGERLABEL_PDF", else "ALLANDHANGER_PDF".
void RunBundlingPdfCommand(BundlingCommandEnv &env, bool byLabel);

// "Allow Bundling" clicked with the item's new check state. False (the state
// to be put back) while sessions are open; otherwise true, after asking for
// the program when it is switched on and missing.
bool AllowBundlingChanged(BundlingCommandEnv &env, bool sessionsOpen, bool checked);

// The sessions label clicked: true when the user wants to close anyway.
bool AskCloseWithBundlingOpen(int processCount);

// A session closed by force started again: the slot's stored command, in the
// same slot. False (the user told) when it could not start.
bool RestartBundlingSession(BundlingSessions &sessions, int slot, const QString &executable, QObject *window);
