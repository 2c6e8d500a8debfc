/*
 * Implements the Bundling menu's commands and the checks a session launch makes before starting
 * the sibling program. CheckBundlingLaunch is the main path. It refuses while the sibling runs and
 * finds its executable and version. It then resolves the job file from the focused job's row,
 * falling back to the last used folder or to the SearchJobFile dialog. Through BundlingJobFile it
 * reads the file, brings its header names in line, waits out and clears a busy mark, stores the
 * combine flags and compares job ids. BundlingJobFile hides whether the file is a read-only Jet
 * file or a writable SQLite file, and a process-wide set keeps the "proceed" answers for Jet
 * files. Each optional pointer and callback of BundlingCommandEnv is tested before use; the
 * session pointer is not.
 */
#include "integrations/BundlingCommands.h"
#include "integrations/BundlingSessions.h"
#include "integrations/IntegrationServices.h"
#include "integrations/QuilloSync.h"

#include "common/FileHelpers.h"
#include "common/MarkerFiles.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/Prompter.h"
#include "common/Processes.h"
#include "common/ScheduleHelpers.h"
#include "common/TextParsers.h"
#include "common/UpdateProgress.h"
#include "common/ValueConversions.h"
#include "common/VersionNumbers.h"
#include "datastore/WarehouseSession.h"
#include "jobs/JobFileReader.h"
#include "platform/IniStore.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowMessages.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QThread>

namespace {

// Line break used inside every message text built here.
const QString kCrlf = QStringLiteral("\r\n");

// Sets the busy cursor for its lifetime. restore() lets a dialog appear with a normal cursor, and
// m_on makes a second restore, including the destructor's, do nothing, so the override is never
// popped twice.
class WaitCursor {
public:
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { restore(); }
    void restore()
    {
        if (m_on)
            QGuiApplication::restoreOverrideCursor();
        m_on = false;
    }

private:
    bool m_on = true;
};

// Trimmed text of a field in the current row, or empty when the dataset is closed or empty or
// lacks the field. Callers can therefore compare the result without checks of their own.
QString TextOf(Dataset *d, const char *field)
{
    const QString name = QString::fromLatin1(field);
    return d->isOpen() && !d->isEmpty() && d->hasField(name) ? VarToTrimmedStr(d->value(name)) : QString();
}

bool HasFocusedJob(WarehouseSession &s)
{
    return s.adsSchedHeader->isOpen() && !s.adsSchedHeader->isEmpty();
}

// 0 stands for "no focused job"; callers test HasFocusedJob first where the difference matters.
qint64 FocusedId(WarehouseSession &s)
{
    return HasFocusedJob(s) ? s.adsSchedHeader->value(QStringLiteral("ID")).toLongLong() : 0;
}

// The dataset that carries the focused job's FileFolder and FileName: the job
// list on the server, else its located adsHeaderSearch row. nullptr when the
// lookup row has gone.
Dataset *LocationRow(WarehouseSession &s)
{
    if (!HasFocusedJob(s))
        return nullptr;
    if (IsSqlServer)
        return s.adsSchedHeader;
    // LocateHeaderSearchRow requeries and moves adsHeaderSearch's cursor, so the returned dataset
    // stands on the focused job's row.
    return LocateHeaderSearchRow(s, FocusedId(s)) ? s.adsHeaderSearch : nullptr;
}

// Writes one location field on the row; a failed post is told and undone.
bool WriteLocation(Dataset *row, const QString &field, const QString &value)
{
    try {
        row->edit();
        row->setValue(field, value);
        row->post();
        return true;
    } catch (const DbError &e) {
        // The error may come from edit() itself, before the row is in edit state, so cancel only
        // when editing actually began.
        if (row->isEditing())
            row->cancel();
        TopMessage(QStringLiteral("The job file location could not be saved.") + kCrlf + QString::fromUtf8(e.what()),
                   QStringLiteral("Problem"));
        return false;
    }
}

// Passes the focused job's id and the new folder to the window's callback; does nothing when no
// callback was given.
void FolderWritten(BundlingCommandEnv &env, const QString &folder)
{
    if (env.jobFileFolderChanged)
        env.jobFileFolderChanged(FocusedId(*env.session), folder);
}

// An empty folder is no folder (never the current one).
QString LumarestExecutable(const QString &folder)
{
    return folder.isEmpty() ? QString() : FindLumarestExecutable(folder);
}

// Reads a stored flag as a bool through VarToBoolDef, so an invalid or missing value counts as
// false.
bool IntOf(const QVariant &v)
{
    return VarToBoolDef(v);
}

} // namespace

// --- the job file -------------------------------------------------------------------------------

QString JobLockFile(const QString &jobPath)
{
    // Example: "C:/Jobs/A.job" (13 characters) keeps its first 10, "C:/Jobs/A.", giving
    // "C:/Jobs/A.Loc". qMax stops a path shorter than 3 from producing a negative count, so such a
    // path gives just "Loc".
    return jobPath.left(qMax<qsizetype>(0, jobPath.size() - 3)) + QStringLiteral("Loc");
}

BundlingJobFile::BundlingJobFile() = default;
BundlingJobFile::~BundlingJobFile() { close(); }

bool BundlingJobFile::isOpen() const
{
    // A Jet reader counts as open once created; the SQLite side also needs its connection still
    // open.
    return m_jet || (m_sqlite && m_sqlite->isOpen());
}

void BundlingJobFile::close()
{
    // Can run repeatedly: open() and the destructor both call it, and every step tolerates an
    // already reset member.
    m_jet.reset();
    if (m_sqlite)
        m_sqlite->close();
    m_sqlite.reset();
}

bool BundlingJobFile::open(const QString &path, QString *error)
{
    close();
    // Every failure path closes again, so a half-opened file is never left behind, and reports the
    // reason only when the caller asked for it.
    auto fail = [&](const QString &why) {
        close();
        if (error)
            *error = why;
        return false;
    };
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile())
        return fail(QStringLiteral("The job file does not exist."));
    // The format comes from the file's content; an unknown format is refused before any reader is
    // built.
    const std::optional<JobFileFormat> format = JobFileFormatOf(path);
    if (!format)
        return fail(QStringLiteral("The file is no job file."));
    try {
        if (*format == JobFileFormat::Jet) {
            m_jet = OpenJetJobFile(path);
            if (!m_jet->hasTable(QStringLiteral("JobHeader")))
                return fail(QStringLiteral("The file is no job file."));
        } else {
            ConnectionSettings s;
            s.kind = StoreKind::Sqlite;
            s.filePath = info.absoluteFilePath();
            // The SQLite connection gets the absolute path; a missing JobHeader table rejects the
            // file even though it opened.
            m_sqlite = std::make_unique<Connection>();
            m_sqlite->open(s);
            if (!m_sqlite->tableExists(QStringLiteral("JobHeader")))
                return fail(QStringLiteral("The file is no job file."));
        }
    } catch (const JobFileError &e) {
        return fail(e.message());
    } catch (const DbError &e) {
        return fail(QString::fromUtf8(e.what()));
    }
    return true;
}

BundlingJobFile::Header BundlingJobFile::readHeader()
{
    Header h;
    if (m_jet) {
        const std::optional<JobFileRow> row = m_jet->FirstJobHeader();
        // A Jet file with no header row raises, the same as the SQLite branch below, so callers
        // catch one way for both formats.
        if (!row)
            throw JobFileError(QStringLiteral("The job file has no job header."));
        h.jobId = VarToStrDef(row->value(QStringLiteral("JobID")));
        h.jobNumber = VarToStrDef(row->value(QStringLiteral("JobNumber")));
        h.projectName = VarToStrDef(row->value(QStringLiteral("Project Name")));
        h.companyName = VarToStrDef(row->value(QStringLiteral("CompanyName")));
        return h;
    }
    if (!m_sqlite)
        throw JobFileError(QStringLiteral("The job file is not open."));
    // "Project Name" contains a space, so SqlIdentifier quotes it. ORDER BY rowid LIMIT 1 takes
    // the first stored row, the same row writeHeader targets with MIN(rowid).
    const QList<QVariantList> rows = m_sqlite->rows(
        QStringLiteral("SELECT JobID, JobNumber, ") + SqlIdentifier(QStringLiteral("Project Name"))
        + QStringLiteral(", CompanyName FROM JobHeader ORDER BY rowid LIMIT 1"));
    if (rows.isEmpty())
        throw JobFileError(QStringLiteral("The job file has no job header."));
    h.jobId = VarToStrDef(rows[0].value(0));
    h.jobNumber = VarToStrDef(rows[0].value(1));
    h.projectName = VarToStrDef(rows[0].value(2));
    h.companyName = VarToStrDef(rows[0].value(3));
    return h;
}

void BundlingJobFile::writeHeader(const QString &jobNumber, const QString &projectName, const QString &companyName)
{
    if (!m_sqlite)
        return;   // a Jet file is never written
    // The three texts are bound as parameters, not spliced into the statement.
    m_sqlite->execute(QStringLiteral("UPDATE JobHeader SET JobNumber = ?, ") + SqlIdentifier(QStringLiteral("Project Name"))
                          + QStringLiteral(" = ?, CompanyName = ? WHERE rowid = (SELECT MIN(rowid) FROM JobHeader)"),
                      {jobNumber, projectName, companyName});
}

BundlingJobFile::SystemRow BundlingJobFile::readSystem()
{
    SystemRow r;
    QVariantList values;
    // The order of these names fixes the value indexes 0 to 3 used below, and matches the column
    // order of the SQLite query.
    const QStringList names{QStringLiteral("BundlingInProgress"), QStringLiteral("CombineLinesNipples"),
                            QStringLiteral("CombineWeldMains"), QStringLiteral("CkBundling")};
    if (m_jet) {
        const JobFileTable t = m_jet->readTable(QStringLiteral("System"));
        if (t.rows.isEmpty())
            throw JobFileError(QStringLiteral("The job file has no System row."));
        const JobFileRow row = t.row(0);
        for (const QString &n : names)
            values << row.value(n);
    } else {
        if (!m_sqlite)
            throw JobFileError(QStringLiteral("The job file is not open."));
        const QList<QVariantList> rows = m_sqlite->rows(QStringLiteral(
            "SELECT BundlingInProgress, CombineLinesNipples, CombineWeldMains, CkBundling FROM System "
            "ORDER BY rowid LIMIT 1"));
        if (rows.isEmpty())
            throw JobFileError(QStringLiteral("The job file has no System row."));
        values = rows[0];
    }
    // values.value(i) yields an invalid variant when the row is short, which IntOf reads as false.
    r.bundlingInProgress = IntOf(values.value(0));
    r.combineLinesNipples = IntOf(values.value(1));
    r.combineWeldMains = IntOf(values.value(2));
    r.ckBundling = IntOf(values.value(3));
    return r;
}

void BundlingJobFile::writeSystem(const SystemRow &row)
{
    if (!m_sqlite)
        return;   // a Jet file is never written
    m_sqlite->execute(QStringLiteral("UPDATE System SET BundlingInProgress = ?, CombineLinesNipples = ?, "
                                     "CombineWeldMains = ?, CkBundling = ? "
                                     "WHERE rowid = (SELECT MIN(rowid) FROM System)"),
                      {row.bundlingInProgress ? 1 : 0, row.combineLinesNipples ? 1 : 0, row.combineWeldMains ? 1 : 0,
                       row.ckBundling ? 1 : 0});
}

// --- the busy mark ---------------------------------------------------------------------------------

namespace {

QSet<QString> &BusyAnswers()
{
    // Created on first use and kept until the program ends, so an answer holds for the rest of the
    // run unless ForgetBusyJobFileAnswers clears it.
    static QSet<QString> answered;
    return answered;
}

QString BusyAnswerKey(const QString &jobPath)
{
    const QFileInfo info(jobPath);
    // The canonical path resolves links and "..", so two spellings of one file share an answer. It
    // is empty for a file that does not exist, and then the absolute path serves as the key.
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

} // namespace

QString BusyJobFileText(bool markStays)
{
    QString text = QStringLiteral("File is currently busy being edited.") + kCrlf + QStringLiteral("Proceed anyway?");
    // The extra note appears only for a file whose mark cannot be cleared, which is when the
    // answer is remembered.
    if (markStays)
        text += kCrlf + QStringLiteral("(The busy mark cannot be cleared in a Jet job file: a Yes holds for this file "
                                       "until Tarnwick closes.)");
    return text;
}

void RememberBusyJobFileAnswer(const QString &jobPath)
{
    BusyAnswers().insert(BusyAnswerKey(jobPath));
}

bool BusyJobFileAnswered(const QString &jobPath)
{
    return BusyAnswers().contains(BusyAnswerKey(jobPath));
}

void ForgetBusyJobFileAnswers()
{
    BusyAnswers().clear();
}

// --- locations ------------------------------------------------------------------------------------

bool LocateHeaderSearchRow(WarehouseSession &session, qint64 id)
{
    Dataset *h = session.adsHeaderSearch;
    if (!h->isOpen())
        return false;
    try {
        // Requery first so rows added since the last reading can be found; a database error reads
        // as "not found".
        h->requery();
        return h->locate(QStringLiteral("ID"), id);
    } catch (const DbError &) {
        return false;
    }
}

QString SearchJobFile(BundlingCommandEnv &env)
{
    WarehouseSession &s = *env.session;
    WaitCursor cursor;
    // The progress window shows the folder fallbacks below while they are tried; it is closed on
    // every path before any dialog.
    ShowProgress(env.progressOwner, QStringLiteral("File Search"));
    Dataset *row = LocationRow(s);
    if (!row) {
        CloseProgress();
        return QString();
    }
    QString folder = WithTrailingSlash(TextOf(row, "FileFolder"));
    QString name = TextOf(row, "FileName");
    const QString last = env.LastJobFileLocation ? *env.LastJobFileLocation : QString();
    // With no stored folder, the last used location is taken if it is still an existing directory,
    // and otherwise DefaultDataFolder.
    if (folder.isEmpty()) {
        SetProgressStatus(QStringLiteral("Searching for ") + last);
        if (!last.isEmpty() && QFileInfo(last).isDir()) {
            SetProgressStatus(QStringLiteral("Setting to ") + last);
            folder = last;
        }
    }
    if (folder.isEmpty()) {
        SetProgressStatus(QStringLiteral("Setting to ") + DefaultDataFolder);
        folder = DefaultDataFolder;
    }
    QString path = folder + name;
    SetProgressStatus(QStringLiteral("Searching for ") + path);

    QString suggested = name;
    // A blank in the stored name turns the suggestion into a pattern. Example: "ABC 123.job"
    // suggests "ABC*.job", so the dialog can offer files sharing the first word.
    const qsizetype blank = name.indexOf(QLatin1Char(' '));
    if (blank >= 0)
        suggested = name.left(blank) + QStringLiteral("*.job");
    FileQuestion q;
    q.kind = FileQuestionKind::OpenFile;
    q.caption = QStringLiteral("Locate: ") + name;
    q.filter = QStringLiteral("Lumarest Files (*.job)|*.job");
    q.fileName = suggested;
    q.folder = folder.isEmpty() ? DefaultDataFolder : folder;
    // Progress and busy cursor go before the dialog so the user sees a normal window.
    CloseProgress();
    cursor.restore();
    QString chosen;
    // A cancelled dialog returns the computed path unchecked; CheckBundlingLaunch tests that it
    // exists.
    if (!ThePrompter().fileQuestion(q, chosen) || chosen.isEmpty())
        return path;

    const QFileInfo info(chosen);
    folder = WithTrailingSlash(info.absolutePath());
    // The row may have moved while the dialog was open.
    row = LocationRow(s);
    if (!row)
        return QString();
    // When the folder cannot be saved, the old path is returned and nothing else changes.
    if (!WriteLocation(row, QStringLiteral("FileFolder"), folder))
        return path;
    if (env.JobFileLocationChanged)
        *env.JobFileLocationChanged = true;
    FolderWritten(env, folder);
    // If the suggested name exists in the chosen folder, the stored file name stays and that
    // folder becomes the last used location. Otherwise the chosen file's own name is stored as
    // well.
    if (!suggested.isEmpty() && QFileInfo(folder + suggested).isFile()) {
        if (env.LastJobFileLocation)
            *env.LastJobFileLocation = folder;
    } else {
        name = info.fileName();
        WriteLocation(row, QStringLiteral("FileName"), name);
    }
    return folder + name;
}

bool ChangeLumarestFileFolder(BundlingCommandEnv &env)
{
    FileQuestion q;
    q.kind = FileQuestionKind::OpenFile;
    q.caption = QStringLiteral("Locate: Lumarest.EXE");
    q.filter = QStringLiteral("Lumarest File|Lumarest.EXE");
    q.fileName = QStringLiteral("Lumarest.EXE");
    const QString current = env.LumarestFolder ? *env.LumarestFolder : QString();
    // The dialog opens in the current program folder when it still exists, else in ProgramFolder;
    // the stored folder always ends with a slash.
    q.folder = !current.isEmpty() && QFileInfo(current).isDir() ? current : ProgramFolder;
    QString chosen;
    if (!ThePrompter().fileQuestion(q, chosen) || chosen.isEmpty())
        return false;
    if (env.LumarestFolder)
        *env.LumarestFolder = WithTrailingSlash(QFileInfo(chosen).absolutePath());
    return true;
}

// --- the launch's checks --------------------------------------------------------------------------

bool CheckBundlingLaunch(BundlingCommandEnv &env, const QString &kind, BundlingLaunchPlan &plan)
{
    WarehouseSession &s = *env.session;
    // Starts from a blank plan so fields left by an earlier call cannot carry over.
    plan = BundlingLaunchPlan();
    // One sibling per computer, sessions included.
    if (IsProcessRunning(QStringLiteral("Lumarest.EXE"))) {
        TopMessage(QStringLiteral("Lumarest or Bundling already running."),
                   QStringLiteral("Please close other instance on this computer"));
        return false;
    }
    const QString folder0 = env.LumarestFolder ? *env.LumarestFolder : QString();
    // An empty folder gives no executable. The user is asked for the program, but this launch
    // stops even if one is chosen, so a fresh launch is needed.
    plan.executable = LumarestExecutable(folder0);
    if (plan.executable.isEmpty()) {
        TopMessage(QStringLiteral("Please define the folder for Lumarest application (Lumarest.EXE)"),
                   QStringLiteral("Lumarest/Bundling program not found"));
        ChangeLumarestFileFolder(env);
        return false;
    }
    WaitCursor cursor;
    plan.version = FileVersionText(plan.executable);
    // A numeric kind names a stored session. Example: "3" gives relaunchSlot 2 and returns before
    // any job or file check.
    const int slotPlusOne = ParseIntText(kind);
    if (slotPlusOne >= 1) {
        plan.relaunchSlot = slotPlusOne - 1;
        return true;
    }
    // Only the combined lines-and-nipples kind needs a minimum version of the sibling, the one
    // stated in the message.
    if (kind == QLatin1String("LINEANDNIPPLE") && VersionToInt(plan.version) < 16201) {
        cursor.restore();
        AppTimedMessageBox(QStringLiteral("Unable to open Lumarest for Bundling.") + kCrlf
                               + QStringLiteral("Lumarest version must be 1.62.1 or later"),
                           QStringLiteral("Lumarest.EXE not executed"), MB_OK);
        return false;
    }
    if (!HasFocusedJob(s))
        return false;
    plan.jobHeaderId = FocusedId(s);

    // Where the job file is.
    Dataset *row = LocationRow(s);
    if (!row)
        return false;
    QString folder = WithTrailingSlash(TextOf(row, "FileFolder"));
    const QString name = TextOf(row, "FileName");
    // Records that the folder came from the last used location, so a file found there is written
    // back as the job's folder below.
    bool defaulted = false;
    if (folder.isEmpty()) {
        folder = env.LastJobFileLocation ? *env.LastJobFileLocation : QString();
        defaulted = true;
    }
    QString path = folder + name;

    // A file that exists but cannot be opened as a job file, or whose header cannot be read, also
    // counts as missing.
    bool missing = folder.isEmpty() || name.isEmpty() || !QFileInfo(path).isFile();
    QString fileJobId;
    bool fileJobIdRead = false;
    BundlingJobFile file;
    if (!missing) {
        try {
            if (!file.open(path))
                missing = true;
            else {
                fileJobId = file.readHeader().jobId;
                fileJobIdRead = true;
            }
        } catch (const std::exception &) {
            missing = true;
        }
        // Closed before any dialog so the file is not held open while the user answers.
        file.close();
    }
    if (missing) {
        // Found and read in its held folder: whatever stands at the lock's
        // name holds the job, and only a regular file is read.
        bool locked = false;
        const QString lockOwner = name.isEmpty() ? QString() : ReadLockOwner(JobLockFile(path), nullptr, &locked);
        // A held lock only informs the user; path is left unchanged, and the existence test below
        // decides whether the launch goes on.
        if (locked) {
            cursor.restore();
            TopMessage(QStringLiteral("File is currently checked out by a Lumarest user over the network:") + kCrlf
                           + lockOwner + kCrlf + kCrlf
                           + QStringLiteral("Please try again after they have closed the job"),
                       QStringLiteral("Job in use"));
        } else {
            cursor.restore();
            AppTimedMessageBox(QStringLiteral("Please select where this file is located") + kCrlf + name,
                               QStringLiteral("File location not defined"), MB_OK);
            // The search may return a new path, the old one, or an empty one when the job's lookup
            // row has gone.
            path = SearchJobFile(env);
        }
    } else if (defaulted) {
        // Found in the last folder used: that becomes the job's folder.
        if (Dataset *r = LocationRow(s); r && WriteLocation(r, QStringLiteral("FileFolder"), folder)) {
            // The changed flag is raised here only when IsSqlServer is off; in both cases the
            // window's callback is told the new folder.
            if (!IsSqlServer && env.JobFileLocationChanged)
                *env.JobFileLocationChanged = true;
            FolderWritten(env, folder);
        }
    }
    // The schedule requery is posted, not run, so it happens after these checks return.
    if (env.JobFileLocationChanged && *env.JobFileLocationChanged && env.mainWindow)
        PostMessage(env.mainWindow, WM_REQUERYSCHEDULE, 0, 0);
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;

    Dataset *jobs = s.adsSchedHeader;
    // The header is synced only when the id was not read earlier, when the file was just located.
    // Example: a stored number " 123 " trims to "123" and matches the grid, so nothing is written.
    // Only differing fields are replaced; the others keep the file's own text.
    if (!fileJobIdRead) {
        // Located now: the file takes the job's names. A Jet file cannot take
        // them; its reading is all that counts there.
        try {
            if (!file.open(path))
                throw JobFileError(QStringLiteral("The file is no job file."));
            const BundlingJobFile::Header h = file.readHeader();
            fileJobId = h.jobId;
            const QString number = TextOf(jobs, "JobNumber"), project = TextOf(jobs, "Project Name"),
                          company = TextOf(jobs, "CompanyName");
            if (h.jobNumber.trimmed() != number || h.projectName.trimmed() != project
                || h.companyName.trimmed() != company)
                file.writeHeader(h.jobNumber.trimmed() != number ? number : h.jobNumber,
                                 h.projectName.trimmed() != project ? project : h.projectName,
                                 h.companyName.trimmed() != company ? company : h.companyName);
            // Reaching here means the header was read, so the checks below may run.
            missing = false;
        } catch (const std::exception &) {
            missing = true;
        }
        file.close();
    }

    if (!missing) {
        bool stop = false;
        try {
            if (file.open(path)) {
                BundlingJobFile::SystemRow sys = file.readSystem();
                const bool markStays = file.isJet();
                // A Jet file keeps its mark, so a Yes already given for it this run counts as the
                // mark being clear.
                if (sys.bundlingInProgress && markStays && BusyJobFileAnswered(path))
                    sys.bundlingInProgress = false;   // the user said Yes for it already this run
                if (sys.bundlingInProgress) {
                    ShowProgress(env.progressOwner, QStringLiteral("Job in use"));
                    SetProgressStatus(QStringLiteral("Job appears to be in use by another user creating Bundling data"));
                    SetProgressStatus2(QStringLiteral("Waiting to see if they finish"));
                    // Polls up to inProgressPasses times, sleeping inProgressWaitMs each. The
                    // countdown text is fixed at 40 − 2 × pass seconds, which matches the defaults
                    // of 20 passes of 2000 ms.
                    for (int pass = 0; pass < env.inProgressPasses && sys.bundlingInProgress; ++pass) {
                        SetProgressStatus3(QString::number(40 - 2 * pass) + QStringLiteral(" seconds remaining"));
                        QThread::msleep(qMax(0, env.inProgressWaitMs));
                        // Read afresh: the other user's writes show only in a new reading.
                        file.close();
                        // If the file cannot be reopened, the wait ends with the last reading.
                        if (!file.open(path))
                            break;
                        sys = file.readSystem();
                    }
                    CloseProgress();
                }
                if (sys.bundlingInProgress) {
                    cursor.restore();
                    const int answer = TopMessageBox(BusyJobFileText(markStays), QStringLiteral("File may not be ready"),
                                                     MB_YESNO | MB_ICONQUESTION);
                    // No stops the launch. Yes clears the mark, but only a SQLite file receives
                    // the write, so a Jet file relies on the remembered answer.
                    if (answer != IDYES) {
                        stop = true;
                    } else {
                        if (markStays)
                            RememberBusyJobFileAnswer(path);
                        sys.bundlingInProgress = false;
                        file.writeSystem(sys);
                    }
                }
                if (!stop) {
                    // When the stored combine flags differ from the program's current settings,
                    // ckBundling is raised before both flags are overwritten. Example: a file
                    // saved with lines and nipples apart, opened with LinesNipplesCombined on,
                    // gets ckBundling set.
                    if (sys.combineLinesNipples != LinesNipplesCombined || sys.combineWeldMains != WeldMainsCombined)
                        sys.ckBundling = true;
                    sys.combineLinesNipples = LinesNipplesCombined;
                    sys.combineWeldMains = WeldMainsCombined;
                    file.writeSystem(sys);
                }
            }
        } catch (const std::exception &) {
            // The wait and the flags are a courtesy to the other user; the launch goes on.
        }
        // Closed and the progress hidden on every path, including after a caught exception that
        // skipped CloseProgress above.
        file.close();
        CloseProgress();
        if (stop)
            return false;
    }

    // Both ids are trimmed before comparison. Declining the mismatch marks the file as missing,
    // which stops the launch.
    if (!missing && TextOf(jobs, "JobID") != fileJobId.trimmed()) {
        cursor.restore();
        const int answer = AppTimedMessageBox(QStringLiteral("This doesn't seem to be the same file that created the data.")
                                                  + kCrlf + QStringLiteral("Do you still want to continue?"),
                                              QStringLiteral("Confirmation of file choice"), MB_YESNO);
        if (answer != IDYES)
            missing = true;
    }
    if (missing)
        return false;
    cursor.restore();
    // The window's callback takes precedence; without one the default label-service check runs
    // against the session and main window.
    const bool quillo = env.ensureQuilloProject ? env.ensureQuilloProject() : EnsureQuilloProject(s, env.mainWindow);
    if (!quillo)
        return false;
    // jobPath is set only when every check has passed.
    plan.jobPath = path;
    return true;
}

// --- the commands ---------------------------------------------------------------------------------

const QList<BundlingKind> &BundlingKinds()
{
    const QString L = QStringLiteral("LinePieces"), N = QStringLiteral("NipplePieces"),
                  W = QStringLiteral("WeldedPieces"), M = QStringLiteral("NonWeldedPieces"),
                  H = QStringLiteral("HangerPieces");
    // Built once on first call. Each entry gives the menu item, caption, session kind, piece-count
    // fields and empty-count message. Two kinds list no fields and so skip the piece check.
    static const QList<BundlingKind> kinds{
        {"mnuBundlingLines", "Lines", "LINES", {L}, "Zero Line pieces to tag"},
        {"mnuBundlingNipples", "Nipples", "NIPPLE", {N}, "Zero Nipple pieces to tag"},
        {"mnuBundlingLinesandNipples", "Lines and Nipples", "LINEANDNIPPLE", {L, N}, "Zero Line or Nipple pieces to tag"},
        {"mnuBundlingWelded", "Welded", "WELD", {W}, "Zero Welded pieces to tag"},
        {"mnuBundlingNonWelded", "Non Welded", "MAIN", {M}, "Zero Non Welded pieces to tag"},
        {"mnuBundlingWeldedandNonWelded", "Welded and Non-Welded", "WELDANDMAIN", {W, M},
         "Zero Weld/NonWelded pieces to tag"},
        {"mnuBundlingAllexceptNipples", "All except Nipples", "ALLBUTNIPPLE", {L, W, M}, "Zero Non Nipple pieces to tag"},
        {"mnuBundlingHangers", "Hangers", "HANGER", {H}, "Zero Hanger pieces to tag"},
        {"mnuBundlingAllexceptHangers", "All except Hangers", "ALLBUTHANGER", {}, ""},
        {"mnuBundlingAllexceptHangersandNipples", "All except Hangers and Nipples", "ALLBUTHANGERNIPPLE", {}, ""},
        {"mnuBundlingAll", "All", "ALLANDHANGER", {L, N, W, M, H}, "Zero pieces to tag"},
    };
    return kinds;
}

const BundlingKind *BundlingKindOfItem(const QString &item)
{
    // Exact, case-sensitive comparison against each item name in menu order.
    for (const BundlingKind &k : BundlingKinds())
        if (item == QLatin1String(k.item))
            return &k;
    return nullptr;
}

void RunBundlingKindCommand(BundlingCommandEnv &env, const BundlingKind &kind)
{
    Dataset *d = env.session->adsSchedHeader;
    // One non-zero count among the listed fields is enough. Example: LINEANDNIPPLE with LinePieces
    // 0 and NipplePieces 5 passes. No check runs in NoneWarehouseMode or for a kind with no
    // fields.
    if (!NoneWarehouseMode && !kind.pieces.isEmpty()) {
        bool any = false;
        for (const QString &f : kind.pieces)
            any = any || (d->isOpen() && !d->isEmpty() && d->hasField(f) && VarToIntDef(d->value(f)) != 0);
        if (!any) {
            AppTimedMessageBox(QString::fromLatin1(kind.message), QStringLiteral("No pieces"), MB_OK);
            return;
        }
    }
    if (env.launchBundling)
        env.launchBundling(QString::fromLatin1(kind.kind));
}

void RunBundlingPdfCommand(BundlingCommandEnv &env, bool byLabel)
{
    // The pending flag is raised before the checks, so it stays set even when the run stops at one
    // of them.
    if (env.PdfRunPending)
        *env.PdfRunPending = true;
    if (!PiecesExist(*env.session)) {
        AppTimedMessageBox(QStringLiteral("Zero pieces to tag"), QStringLiteral("No pieces"), MB_OK);
        return;
    }
    if (!JobLocationExist(*env.session)) {
        AppTimedMessageBox(QStringLiteral("Bundling has not begun with this job."), QStringLiteral("Bundling needed"),
                           MB_OK);
        return;
    }
    // With the label service on, the Bundling section's "pdf" entry is written empty and saved
    // before the launch.
    if (env.session->QuilloEnabled) {
        IniStore ini = IniStore::forKey(QStringLiteral("Quillo"));
        ini.writeString(QStringLiteral("Bundling"), QStringLiteral("pdf"), QString());
        ini.save();
    }
    if (env.launchBundling)
        env.launchBundling(byLabel ? QStringLiteral("ALLANDHANGERLABEL_PDF") : QStringLiteral("ALLANDHANGER_PDF"));
}

bool AllowBundlingChanged(BundlingCommandEnv &env, bool sessionsOpen, bool checked)
{
    // False tells the caller to put the check state back.
    if (sessionsOpen) {
        AppTimedMessageBox(QStringLiteral("Option can not be changed while Bundling screens are open"),
                           QStringLiteral("INVALID"), MB_OK);
        return false;
    }
    // Switching on with no program found asks for one, but the switch is accepted whether or not
    // the user picks it.
    if (checked && LumarestExecutable(env.LumarestFolder ? *env.LumarestFolder : QString()).isEmpty()) {
        AppTimedMessageBox(QStringLiteral("Please select where Lumarest is located"),
                           QStringLiteral("Lumarest.EXE not found"), MB_OK);
        ChangeLumarestFileFolder(env);
    }
    return true;
}

bool AskCloseWithBundlingOpen(int processCount)
{
    // True only for a Yes answer.
    return TopMessageBox(QStringLiteral("Tarnwick counts ") + QString::number(processCount)
                             + QStringLiteral(" Bundling sessions open.") + kCrlf
                             + QStringLiteral("Do you wish to close Tarnwick anyway?"),
                         QStringLiteral("CLOSE?"), MB_YESNO | MB_ICONQUESTION)
           == IDYES;
}

bool RestartBundlingSession(BundlingSessions &sessions, int slot, const QString &executable, QObject *window)
{
    // The slot must exist and hold a stored command from an earlier start.
    if (slot < 0 || slot >= sessions.slotList.size() || sessions.slotList[slot].command.isEmpty())
        return false;
    // Controls are disabled and events processed so the change shows before the blocking start.
    sessions.EnableShopControls(false);
    QCoreApplication::processEvents();
    qint64 pid = 0;
    // The stored command as the first start split it: no shell.
    if (!sessions.Transport(window)
        || !QProcess::startDetached(executable, BundlingArguments(sessions.slotList[slot].command), QString(), &pid)) {
        AppTimedMessage(QStringLiteral("Unable to open Lumarest for Bundling."), QStringLiteral("Lumarest.EXE not executed"));
        sessions.UpdateBundlingSessionLabel();
        return false;
    }
    sessions.slotList[slot].window = 0;   // the new run reports its own
    // The new process is tied to the same slot and counted, and the label shows the new total.
    sessions.AdoptProcess(slot, pid);
    ++sessions.BundlingProcessCount;
    sessions.UpdateBundlingSessionLabel();
    return true;
}
