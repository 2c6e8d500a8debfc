// The compaction of a schedule file, in place and checked, with the main
// window's flags put back on every way out, and the launcher of the
// administration windows.
#include "admin/AdminServices.h"
#include "admin/XLSschedPipeProdTransferFrm.h"
#include "common/MarkerFiles.h"
#include "common/ProgramGlobals.h"
#include "common/UpdateProgress.h"
#include "common/ValueConversions.h"
#include "datastore/DatabaseFileCopy.h"
#include "datastore/SqliteInPlace.h"
#include "platform/BaseDialog.h"
#include "platform/OwnedTemporaries.h"
#include "platform/TrustedLinks.h"
#include "platform/db/Dataset.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/support/HeldFolderSwap.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProgressObserver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <optional>

namespace {

ino_t InodeOf(const QString &path)
{
    struct stat st {};
    return ::stat(path.toUtf8().constData(), &st) == 0 ? st.st_ino : 0;
}

QByteArray Bytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A schedule with many deleted rows, so that a compaction shrinks it; the
// 10 rows left are the ones the other copy edits.
void MakeCompactable(const QString &path)
{
    auto c = OpenSqlite(path);
    TransactionGuard tx(*c);
    for (int i = 0; i < 3000; ++i)
        c->execute("INSERT INTO Drivers (Initials, Drivers, Warehouse) VALUES (?, ?, '0101')",
                   {QString::number(i), QString(200, QLatin1Char('x'))});
    tx.commit();
    c->execute("DELETE FROM Drivers WHERE ID > 10");
}

// --- the other copy of the program -------------------------------------------
//
// This same test program, run with kWriterVariable set to
// "<mode>|<schedule>|<control folder>", posts edits to the schedule through
// datasets as the program does: each a new row and an edit of one of the 10
// rows left, each read back as stored, then noted in <control>writer.log
// ("added <tag>", "edited <id> <tag>"). Modes:
//   one   one edit, then it ends;
//   stop  20 edits, "stopped", then it waits (its connection open) for the
//         file <control>go, makes one more edit and ends;
//   run   edits in bursts of 100 ms with pauses of 150 ms until the file
//         <control>stop appears.
const char *const kWriterVariable = "TARNWICK_COMPACTION_WRITER";

class OtherCopy {
public:
    OtherCopy(const QString &mode, const QString &schedule, const QString &control) : m_control(control)
    {
        QFile::remove(log());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kWriterVariable, mode + '|' + schedule + '|' + control);
        m_p.setProcessEnvironment(env);
        m_p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_p.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=CompactionWriter.PostsEdits"});
        m_p.waitForStarted();
    }
    ~OtherCopy()
    {
        if (m_p.state() != QProcess::NotRunning) {
            m_p.kill();
            m_p.waitForFinished(10000);
        }
    }
    QString log() const { return m_control + "writer.log"; }
    QStringList lines() const
    {
        QFile f(log());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    bool waitForLine(const QString &line, int ms = 60000) const
    {
        QDeadlineTimer deadline(ms);
        while (!lines().contains(line)) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(10);
        }
        return true;
    }
    bool finish(int ms = 60000) { return m_p.waitForFinished(ms) && m_p.exitCode() == 0; }
    void tell(const QString &name) const { QFile(m_control + name).open(QIODevice::WriteOnly); }

private:
    QString m_control;
    QProcess m_p;
};

// The edits the other copy noted that the file does not hold: a new row
// missing, or one of the 10 rows not holding the last edit noted for it.
QStringList LostEdits(const QString &schedule, const QStringList &log)
{
    auto c = OpenSqlite(schedule);
    QStringList lost;
    QHash<QString, QString> lastEdit;
    for (const QString &line : log) {
        const QStringList parts = line.split(' ');
        if (parts.value(0) == "added"
            && c->scalar("SELECT COUNT(*) FROM Drivers WHERE ID > 10 AND Drivers = ?", {parts.value(1)}).toInt() != 1)
            lost << line;
        if (parts.value(0) == "edited")
            lastEdit[parts.value(1)] = parts.value(2);
    }
    for (auto it = lastEdit.cbegin(); it != lastEdit.cend(); ++it)
        if (c->scalar("SELECT Drivers FROM Drivers WHERE ID = ?", {it.key().toInt()}).toString() != it.value())
            lost << "edited " + it.key() + " " + it.value();
    return lost;
}

QStringList Matching(const QStringList &lines, const QString &start)
{
    QStringList out;
    for (const QString &l : lines)
        if (l.startsWith(start))
            out << l;
    return out;
}

} // namespace

TEST(CompactionWriter, PostsEdits)
{
    const QStringList args = qEnvironmentVariable(kWriterVariable).split('|');
    if (args.size() != 3)
        GTEST_SKIP() << "the other copy of the compaction tests";
    const QString mode = args[0], schedule = args[1], control = args[2];
    auto c = OpenSqlite(schedule);
    Dataset added, kept;
    added.setConnection(c.get());
    added.setSql("SELECT * FROM Drivers WHERE ID < 0");
    added.open();
    kept.setConnection(c.get());
    kept.setSql("SELECT * FROM Drivers WHERE ID <= 10 ORDER BY ID");
    kept.open();
    ASSERT_EQ(kept.recordCount(), 10);
    QFile log(control + "writer.log");
    ASSERT_TRUE(log.open(QIODevice::Append));
    auto note = [&log](const QString &line) {
        log.write((line + '\n').toUtf8());
        log.flush();
    };
    int n = 0;
    auto post = [&] {
        const QString tag = QStringLiteral("w%1").arg(++n);
        try {
            added.append();
            added.setValue("Initials", "w");
            added.setValue("Drivers", tag);
            added.setValue("Warehouse", "0101");
            added.post();
            if (c->scalar("SELECT COUNT(*) FROM Drivers WHERE ID > 10 AND Drivers = ?", {tag}).toInt() == 1)
                note("added " + tag);
            kept.moveTo(n % 10);
            kept.edit();
            kept.setValue("Drivers", tag);
            kept.post();
            const QString id = kept.value("ID").toString();
            if (c->scalar("SELECT Drivers FROM Drivers WHERE ID = ?", {id.toInt()}).toString() == tag)
                note("edited " + id + " " + tag);
        } catch (const DbError &e) {
            added.cancel();
            kept.cancel();
            note("failed " + tag + ": " + QString::fromUtf8(e.what()));
        }
    };
    auto exists = [&](const char *name) { return QFileInfo::exists(control + name); };
    if (mode == "one") {
        post();
    } else if (mode == "stop") {
        for (int i = 0; i < 20; ++i)
            post();
        note("stopped");
        QDeadlineTimer deadline(60000);
        while (!exists("go") && !deadline.hasExpired())
            QThread::msleep(10);
        post();
    } else {
        QElapsedTimer burst;
        burst.start();
        while (!exists("stop")) {
            post();
            if (burst.elapsed() > 100) {
                QThread::msleep(150);
                burst.restart();
            }
        }
    }
}

TEST(CompactSqliteFile, ShrinksInPlaceAndKeepsTheData)
{
    TestFolders folders;
    const QString path = folders.dataFolder() + "job.qsd";
    CreateScheduleFile(path);
    MakeCompactable(path);
    const qint64 before = QFileInfo(path).size();
    const ino_t inode = InodeOf(path);
    auto other = OpenSqlite(path);   // another copy holds the file open
    QString error;
    ASSERT_TRUE(CompactSqliteFileInPlace(path, &error)) << error.toStdString();
    EXPECT_LT(QFileInfo(path).size(), before / 4);
    EXPECT_EQ(InodeOf(path), inode);
    EXPECT_EQ(other->scalar("SELECT COUNT(*) FROM Drivers").toInt(), 10);
    EXPECT_FALSE(QFileInfo::exists(folders.dataFolder() + "job.FIX"));
    // A small healthy file passes too.
    CreateScheduleFile(folders.dataFolder() + "small.qsd");
    EXPECT_TRUE(CompactSqliteFileInPlace(folders.dataFolder() + "small.qsd", &error)) << error.toStdString();
}

// The working copy is never opened through a link, yet a schedule reached
// through a linked folder, or that is itself a link, is compacted as before.
TEST(CompactSqliteFile, AScheduleReachedThroughLinksIsCompacted)
{
    TestFolders folders;
    const QString real = folders.dataFolder() + "real/";
    QDir().mkpath(real);
    ASSERT_TRUE(QFile::link(real, folders.root() + "linked"));
    for (const QString &name : {QStringLiteral("job.qsd"), QStringLiteral("other.qsd")}) {
        CreateScheduleFile(real + name);
        MakeCompactable(real + name);
    }
    ASSERT_TRUE(QFile::link(real + "other.qsd", real + "link.qsd"));
    for (const QString &path : {folders.root() + "linked/job.qsd", real + "link.qsd"}) {
        SCOPED_TRACE(path.toStdString());
        const QString file = QFileInfo(path).canonicalFilePath();
        const qint64 before = QFileInfo(file).size();
        QString error;
        ASSERT_TRUE(CompactSqliteFileInPlace(path, &error)) << error.toStdString();
        EXPECT_LT(QFileInfo(file).size(), before / 4);
        EXPECT_EQ(OpenSqlite(file)->scalar("SELECT COUNT(*) FROM Drivers").toInt(), 10);
    }
    EXPECT_TRUE(QFileInfo(real + "link.qsd").isSymLink());
    EXPECT_EQ(QDir(real).entryList(QDir::Files | QDir::Hidden | QDir::System),
              (QStringList{"job.qsd", "link.qsd", "other.qsd"}));
}

TEST(CompactSqliteFile, DamagedOrMissingFileAnswersFalseUnchanged)
{
    TestFolders folders;
    const QString path = folders.writeFile(folders.dataFolder() + "job.qsd", QByteArray(10000, 'q'));
    QString error;
    EXPECT_FALSE(CompactSqliteFileInPlace(path, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(Bytes(path), QByteArray(10000, 'q'));
    EXPECT_FALSE(QFileInfo::exists(folders.dataFolder() + "job.FIX"));
    EXPECT_FALSE(CompactSqliteFileInPlace(folders.dataFolder() + "none.qsd", &error));

    // A database whose pages are damaged fails the check of the copy.
    const QString hurt = folders.dataFolder() + "hurt.qsd";
    CreateScheduleFile(hurt);
    {
        auto c = OpenSqlite(hurt);
        for (int i = 0; i < 400; ++i)
            c->execute("INSERT INTO Drivers (Initials, Drivers) VALUES (?, ?)", {QString::number(i), QString(300, 'y')});
    }
    QByteArray bytes = Bytes(hurt);
    for (int i = 4096 * 3; i < 4096 * 3 + 600 && i < bytes.size(); ++i)
        bytes[i] = char(0xA5);
    {
        QFile f(hurt);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    EXPECT_FALSE(CompactSqliteFileInPlace(hurt, &error));
    EXPECT_EQ(Bytes(hurt), bytes);
}

TEST(CompactScheduleFile, ClosesTheOpenScheduleAndCompactsIt)
{
    WarehouseFixture f;
    const QString file = f.makeFileBranch("0101");
    f.makeList({{"0101", "North", file, true}});
    auto s = f.session();
    ASSERT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
    ASSERT_EQ(s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
    UsersOffWaitMs = 0;
    EXPECT_TRUE(CompactScheduleFile(*s, true));
    EXPECT_FALSE(s->scheduleConnected());
    EXPECT_FALSE(s->ForcedDatabaseClose);
    EXPECT_FALSE(QFileInfo::exists(DataFolder + "Force.Off"));
    // Opens again afterwards.
    EXPECT_EQ(s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
    // On the server there is nothing to do.
    IsSqlServer = true;
    EXPECT_TRUE(CompactScheduleFile(*s, false));
    IsSqlServer = false;
}

namespace {

// An open file branch whose schedule holds many deleted rows, compacted
// with hooks that record what the window would see.
class CompactionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UsersOffWaitMs = 0;
        SuppressErrorReports = false;
        path = f.makeFileBranch("0101");
        {
            auto c = OpenSqlite(path);
            TransactionGuard tx(*c);
            for (int i = 0; i < 3000; ++i)
                c->execute("INSERT INTO Drivers (Initials, Drivers, Warehouse) VALUES (?, ?, '0101')",
                           {QString::number(i), QString(200, QLatin1Char('x'))});
            tx.commit();
            c->execute("DELETE FROM Drivers WHERE ID > 10");
        }
        f.makeList({{"0101", "North", path, true}});
        s = f.session();
        ASSERT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
        ASSERT_EQ(s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
        fix = folderOf(path) + "job.FIX";

        hooks.progressOwner = &owner;
        hooks.BulkUpdate = &bulkUpdate;
        hooks.jobListDisplay = [this](bool suspend) { displayCalls << (suspend ? "suspend" : "resume"); };
        hooks.idleWork = [this](bool on) { idleCalls << (on ? "on" : "off"); };
    }
    void TearDown() override
    {
        IsSqlServer = false;
        SuppressErrorReports = false;
    }
    static QString folderOf(const QString &file) { return QFileInfo(file).absolutePath() + '/'; }
    int drivers() { return VarToIntDef(OpenSqlite(path)->scalar("SELECT COUNT(*) FROM Drivers")); }
    // What the write-back saw of the window's state while the file was closed.
    struct During {
        bool bulkUpdate = false, suppressed = false, forceOff = false, connected = true;
        QStringList display, idle;
        QString progress;   // caption | status
    };
    During capture()
    {
        During d;
        d.bulkUpdate = bulkUpdate;
        d.suppressed = SuppressErrorReports;
        d.forceOff = QFileInfo::exists(folderOf(path) + "Force.Off");
        d.connected = s->scheduleConnected();
        d.display = displayCalls;
        d.idle = idleCalls;
        if (frmUpdating && frmUpdating->isVisible())
            d.progress = frmUpdating->lblCaption->text() + " | " + frmUpdating->lblStatus->text();
        return d;
    }
    // The window's state is back as it was before the compaction.
    void expectRestored()
    {
        EXPECT_FALSE(bulkUpdate);
        EXPECT_FALSE(SuppressErrorReports);
        EXPECT_EQ(displayCalls, QStringList({"suspend", "resume"}));
        EXPECT_EQ(idleCalls, QStringList({"off", "on"}));
        EXPECT_FALSE(QFileInfo::exists(folderOf(path) + "Force.Off"));
        EXPECT_FALSE(s->ForcedDatabaseClose);
        EXPECT_FALSE(s->scheduleConnected());
        EXPECT_FALSE(UsersOffRequested);
        EXPECT_EQ(frmUpdating, nullptr);
    }

    WarehouseFixture f;
    QWidget owner;
    QString path, fix;
    std::unique_ptr<WarehouseSession> s;
    ScheduleMaintenanceHooks hooks;
    bool bulkUpdate = false;
    QStringList displayCalls, idleCalls;
};

} // namespace

TEST_F(CompactionTest, ShrinksTheFileInPlaceWithTheWindowQuietAndPutsEverythingBack)
{
    const qint64 before = QFileInfo(path).size();
    const ino_t inode = InodeOf(path);
    During during;
    hooks.writeBack = [&](const QString &live, const QString &source, quint32 counter, QString *error,
                          bool *committed) {
        during = capture();
        return WriteBackSqliteInPlace(live, source, error, committed, true, counter);
    };
    owner.show();
    ProgressObserver seen;
    seen.arm();
    EXPECT_TRUE(CompactScheduleFile(*s, true, hooks));
    // The status was painted before the long compaction began.
    EXPECT_TRUE(seen.statuses.contains("Job file compacting . .|")) << seen.statuses.join(", ").toStdString();
    EXPECT_TRUE(during.bulkUpdate);
    EXPECT_TRUE(during.suppressed);
    EXPECT_TRUE(during.forceOff);
    EXPECT_FALSE(during.connected);
    EXPECT_EQ(during.display, QStringList({"suspend"}));
    EXPECT_EQ(during.idle, QStringList({"off"}));
    expectRestored();
    EXPECT_LT(QFileInfo(path).size(), before / 4);
    EXPECT_EQ(InodeOf(path), inode);
    EXPECT_EQ(drivers(), 10);
    EXPECT_FALSE(QFileInfo::exists(fix));
    EXPECT_EQ(during.progress, "Repairing | Job file compacting . .");
    EXPECT_TRUE(f.prompter.boxes.isEmpty());

    // Without suspend no Force.Off is written.
    EXPECT_EQ(s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
    displayCalls.clear();
    idleCalls.clear();
    EXPECT_TRUE(CompactScheduleFile(*s, false, hooks));
    EXPECT_FALSE(during.forceOff);
    expectRestored();
}

TEST_F(CompactionTest, AWriteBackThatRollsBackAnswersFalseQuietlyAndLeavesTheFileAsItWas)
{
    // A leftover copy of an earlier run goes first.
    f.folders.writeFile(fix, "left over");
    const QByteArray bytes = Bytes(path);
    hooks.writeBack = [](const QString &, const QString &, quint32, QString *error, bool *committed) {
        *committed = false;
        *error = "database is locked";
        return false;
    };
    EXPECT_FALSE(CompactScheduleFile(*s, true, hooks));
    expectRestored();
    EXPECT_EQ(Bytes(path), bytes);
    EXPECT_EQ(drivers(), 10);
    EXPECT_FALSE(QFileInfo::exists(fix));
    EXPECT_TRUE(f.prompter.boxes.isEmpty());
}

TEST_F(CompactionTest, AFileFailingItsCheckAfterTheWriteBackKeepsTheCopyAndSaysSo)
{
    hooks.writeBack = [](const QString &live, const QString &source, quint32 counter, QString *error,
                         bool *committed) {
        WriteBackSqliteInPlace(live, source, error, committed, true, counter);
        *error = "Integrity check failed: injected";
        return false;
    };
    EXPECT_FALSE(CompactScheduleFile(*s, true, hooks));
    expectRestored();
    ASSERT_TRUE(QFileInfo::exists(fix));
    EXPECT_TRUE(SqliteFileIntegrityOk(fix));
    EXPECT_EQ(VarToIntDef(OpenSqlite(fix)->scalar("SELECT COUNT(*) FROM Drivers")), 10);
    ASSERT_EQ(f.prompter.boxes.size(), 1);
    const PromptRequest &box = f.prompter.boxes.first();
    EXPECT_EQ(box.kind, PromptKind::TimedMessageBox);
    EXPECT_EQ(box.caption, "Repair Incomplete");
    EXPECT_EQ(box.text, "The file: " + path + "\r\ncould not be copied from\r\n" + fix
                            + "\r\n\r\nPlease exit the program and try to complete this manually");

    // Nothing else of the compaction is left beside it, and the next
    // opening of the branch keeps the copy.
    const QStringList beside = QDir(folderOf(path)).entryList({"Tarnwick*"}, QDir::Files | QDir::Hidden);
    EXPECT_TRUE(beside.isEmpty()) << beside.join(", ").toStdString();
    EXPECT_EQ(s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
    EXPECT_TRUE(QFileInfo::exists(fix));
    // The next compaction starts from a fresh copy.
    hooks.writeBack = {};
    displayCalls.clear();
    idleCalls.clear();
    EXPECT_TRUE(CompactScheduleFile(*s, true, hooks));
    EXPECT_FALSE(QFileInfo::exists(fix));
}

TEST_F(CompactionTest, AnErrorOnTheWayPutsEverythingBack)
{
    hooks.writeBack = [](const QString &, const QString &, quint32, QString *, bool *) -> bool {
        throw std::runtime_error("out of disk");
    };
    EXPECT_FALSE(CompactScheduleFile(*s, true, hooks));
    expectRestored();
    EXPECT_EQ(drivers(), 10);
    EXPECT_FALSE(QFileInfo::exists(fix));
}

// A request to leave that cannot be withdrawn (a shop user put a folder
// holding a file in its place meanwhile) is logged and named in the box the
// compaction closes with; the compaction's own outcome stands. The same with
// the data folder swapped for a shop user's link once the request was
// written: withdrawn in the real folder, nothing told.
TEST_F(CompactionTest, ARequestThatCannotBeWithdrawnIsToldInTheClosingBox)
{
    const QString marker = folderOf(path) + "Force.Off";
    hooks.writeBack = [&](const QString &live, const QString &source, quint32 counter, QString *error,
                          bool *committed) {
        EXPECT_TRUE(QFileInfo(marker).isFile());
        QFile::remove(marker);
        QDir().mkpath(marker);
        f.folders.writeFile(marker + "/mine.txt", "x");
        return WriteBackSqliteInPlace(live, source, error, committed, true, counter);
    };
    LogCapture log;
    EXPECT_TRUE(CompactScheduleFile(*s, true, hooks));
    EXPECT_FALSE(UsersOffRequested);
    EXPECT_EQ(frmUpdating, nullptr);
    EXPECT_EQ(drivers(), 10);
    EXPECT_TRUE(QFileInfo(marker).isDir());
    const QString error = "Could not remove " + marker + " (a folder): a folder is not a request this copy wrote";
    ASSERT_EQ(f.prompter.boxes.size(), 1);
    EXPECT_EQ(f.prompter.lastCaption(), "SUSPENSION NOT REMOVED");
    EXPECT_EQ(f.prompter.lastText(), UsersOffNotWithdrawnText(error));
    EXPECT_EQ(f.prompter.boxes.last().kind, PromptKind::TimedMessageBox);
    EXPECT_EQ(LogCapture::Lines().filter("tarnwick.compaction: the request to leave was not withdrawn: " + error).size(),
              1)
        << log.text().toStdString();
}

TEST(CompactScheduleFile, TheRequestToLeaveIsWithdrawnInTheFolderItWasWrittenIn)
{
    QString why;
    const std::optional<OtherAccounts> accounts = NobodyAndUsers(&why);
    if (!accounts)
        GTEST_SKIP() << why.toStdString();
    WarehouseFixture f;
    HeldFolderSwap swap(f.folders.root(), *accounts);
    const QString path = swap.data + kScheduleFileName;
    CreateScheduleFile(path);
    MakeCompactable(path);
    swap.secretFile(swap.secret + "Force.Off", "Computer: ROOT-PC, User: root\n");
    const QStringList secretBefore = FolderState(swap.secret);
    UsersOffWaitMs = 0;
    DataFolder = swap.data;
    auto s = f.session();
    ScheduleMaintenanceHooks hooks;
    bool requested = false;
    hooks.writeBack = [&](const QString &live, const QString &source, quint32 counter, QString *error,
                          bool *committed) {
        const bool done = WriteBackSqliteInPlace(live, source, error, committed, true, counter);
        requested = QFileInfo(swap.data + "Force.Off").isFile();
        EXPECT_TRUE(swap.swapData());
        return done;
    };
    EXPECT_TRUE(CompactScheduleFile(*s, true, hooks));
    swap.restore();
    DataFolder.clear();
    EXPECT_TRUE(requested);
    EXPECT_FALSE(QFileInfo::exists(swap.data + "Force.Off"));
    EXPECT_EQ(FolderState(swap.secret).join('\n').toStdString(), secretBefore.join('\n').toStdString());
    EXPECT_TRUE(f.prompter.boxes.isEmpty()) << f.prompter.lastText().toStdString();
    EXPECT_FALSE(UsersOffRequested);
}

TEST_F(CompactionTest, OnTheServerAnswersTrueAtOnceTouchingNothing)
{
    IsSqlServer = true;
    bool wrote = false;
    hooks.writeBack = [&](const QString &, const QString &, quint32, QString *, bool *) { return wrote = true; };
    EXPECT_TRUE(CompactScheduleFile(*s, true, hooks));
    EXPECT_FALSE(wrote);
    EXPECT_TRUE(s->scheduleConnected());
    EXPECT_TRUE(displayCalls.isEmpty());
    EXPECT_TRUE(idleCalls.isEmpty());
    EXPECT_FALSE(bulkUpdate);
    EXPECT_FALSE(QFileInfo::exists(folderOf(path) + "Force.Off"));
    EXPECT_EQ(frmUpdating, nullptr);
}

namespace {

QStringList *g_warnings = nullptr;

void CaptureWarnings(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (g_warnings && type == QtWarningMsg)
        *g_warnings << text;
}

} // namespace

// Another copy posts an edit after the copy was taken, before it is written
// back: the compaction writes nothing, answers false with the reason
// logged and no box, and the edit stays.
TEST_F(CompactionTest, AnEditPostedAfterTheCopyWasTakenIsNeverOverwritten)
{
    QByteArray beforeWriteBack;
    QStringList otherLog;
    QString writeBackError;
    bool wroteBack = true;
    hooks.writeBack = [&](const QString &live, const QString &source, quint32 counter, QString *error,
                          bool *committed) {
        OtherCopy other("one", live, f.folders.root());
        EXPECT_TRUE(other.finish());
        otherLog = other.lines();
        EXPECT_EQ(Matching(otherLog, "added").size(), 1) << otherLog.join(", ").toStdString();
        EXPECT_EQ(Matching(otherLog, "edited").size(), 1) << otherLog.join(", ").toStdString();
        beforeWriteBack = Bytes(live);
        wroteBack = WriteBackSqliteInPlace(live, source, error, committed, true, counter);
        writeBackError = *error;
        return wroteBack;
    };
    QStringList warnings;
    g_warnings = &warnings;
    const QtMessageHandler previous = qInstallMessageHandler(CaptureWarnings);
    const bool compacted = CompactScheduleFile(*s, true, hooks);
    qInstallMessageHandler(previous);
    g_warnings = nullptr;

    EXPECT_FALSE(compacted);
    EXPECT_FALSE(wroteBack);
    expectRestored();
    EXPECT_EQ(Bytes(path), beforeWriteBack);
    EXPECT_TRUE(LostEdits(path, otherLog).isEmpty()) << LostEdits(path, otherLog).join(", ").toStdString();
    EXPECT_EQ(drivers(), 11);
    EXPECT_FALSE(QFileInfo::exists(fix));
    EXPECT_TRUE(f.prompter.boxes.isEmpty());
    EXPECT_EQ(writeBackError, "The file " + path
                                  + " was changed by another user after its copy was taken; it was left as it was.");
    EXPECT_EQ(warnings.filter("compaction of " + path + " failed: " + writeBackError).size(), 1)
        << warnings.join('\n').toStdString();
    EXPECT_TRUE(QDir(folderOf(path)).entryList({"Tarnwick*", "*-journal"}, QDir::Files | QDir::Hidden).isEmpty());

    // With no one writing, the next one goes through and keeps the edit.
    const qint64 before = QFileInfo(path).size();
    hooks.writeBack = {};
    displayCalls.clear();
    idleCalls.clear();
    EXPECT_TRUE(CompactScheduleFile(*s, true, hooks));
    EXPECT_LT(QFileInfo(path).size(), before / 4);
    EXPECT_EQ(drivers(), 11);
}

// Another copy posting edits freely for a few seconds while the file is
// compacted again and again: no edit it posted is lost; each compaction
// either went through with every edit or wrote nothing.
TEST(CompactSqliteFile, AnotherCopyPostingAllTheWhileLosesNoEdit)
{
    WarehouseFixture f;
    const QString path = f.makeFileBranch("0101");
    MakeCompactable(path);
    OtherCopy other("run", path, f.folders.root());
    ASSERT_TRUE(other.waitForLine("added w1"));
    int compacted = 0, refused = 0;
    QStringList reasons;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 4000) {
        QString error;
        if (CompactSqliteFileInPlace(path, &error)) {
            ++compacted;
        } else {
            ++refused;
            reasons << QString(error).replace(path, "<file>");
        }
    }
    other.tell("stop");
    ASSERT_TRUE(other.finish());
    const QStringList log = other.lines();
    const QStringList lost = LostEdits(path, log);
    EXPECT_TRUE(lost.isEmpty()) << lost.size() << " lost: " << lost.mid(0, 10).join(", ").toStdString();
    EXPECT_TRUE(SqliteFileIntegrityOk(path));
    reasons.removeDuplicates();
    std::cout << "compactions " << compacted << ", refused " << refused << " ("
              << reasons.join("; ").toStdString() << "), edits posted " << Matching(log, "added").size() << " + "
              << Matching(log, "edited").size() << ", failed posts " << Matching(log, "failed").size() << std::endl;
    EXPECT_GT(Matching(log, "added").size(), 20);
    EXPECT_GT(compacted + refused, 5);
    // Refused only for the edits: never a copy or check gone wrong.
    for (const QString &r : reasons)
        EXPECT_EQ(r, "The file <file> was changed by another user after its copy was taken; it was left as it was.");
    EXPECT_FALSE(QFileInfo::exists(CompactionCopyPath(path)));
    EXPECT_TRUE(QDir(QFileInfo(path).absolutePath())
                    .entryList({"Tarnwick*", "*-journal"}, QDir::Files | QDir::Hidden)
                    .isEmpty());
}

// Another copy that posted its edits before the copy was taken and still
// holds the file open: the compaction goes through, the file shrinks, every
// edit is in it, and the other copy writes on into the same file.
TEST(CompactSqliteFile, AnotherCopyThatStoppedBeforeTheCopyLetsItThrough)
{
    WarehouseFixture f;
    const QString path = f.makeFileBranch("0101");
    MakeCompactable(path);
    OtherCopy other("stop", path, f.folders.root());
    ASSERT_TRUE(other.waitForLine("stopped"));
    const qint64 before = QFileInfo(path).size();
    QString error;
    EXPECT_TRUE(CompactSqliteFileInPlace(path, &error)) << error.toStdString();
    EXPECT_LT(QFileInfo(path).size(), before / 4);
    other.tell("go");
    ASSERT_TRUE(other.finish());
    const QStringList log = other.lines();
    EXPECT_EQ(Matching(log, "added").size(), 21) << log.join(", ").toStdString();
    EXPECT_EQ(Matching(log, "edited").size(), 21) << log.join(", ").toStdString();
    EXPECT_TRUE(LostEdits(path, log).isEmpty()) << LostEdits(path, log).join(", ").toStdString();
    EXPECT_TRUE(SqliteFileIntegrityOk(path));
}

// Another account swaps the schedule's name between the copy and the
// write-back: a link to a root-owned schedule it may only read, or that
// schedule renamed over the name. The write-back takes the file the copy was
// read from by its descriptor's device and inode: the root-owned schedule
// keeps every byte and the compaction is refused.
TEST(CompactSqliteFile, ANameSwappedBeforeTheWriteBackRefusesIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can hand a link to another account";
    const struct passwd *nobodyEntry = ::getpwnam("nobody");
    ASSERT_TRUE(nobodyEntry);
    const uid_t nobody = nobodyEntry->pw_uid;
    struct Case {
        const char *name;
        bool link;  // else renamed over the name
    };
    for (const Case c : {Case{"a link to it", true}, Case{"it renamed over the name", false}}) {
        SCOPED_TRACE(c.name);
        WarehouseFixture f;
        const QString path = f.makeFileBranch("0101");
        MakeCompactable(path);
        const QString other = f.folders.root() + "branches/0101/other.qsd";
        CreateScheduleFile(other);
        MakeCompactable(other);
        ASSERT_EQ(::chmod(QFile::encodeName(other).constData(), 0644), 0);
        const QByteArray before = Bytes(other);
        const ino_t inode = InodeOf(other);
        SetCompactionSeam([&](const QString &file) {
            EXPECT_EQ(file, path);
            const QByteArray name = QFile::encodeName(path);
            if (c.link) {
                ASSERT_EQ(::rename(name.constData(), QFile::encodeName(path + ".mine").constData()), 0);
                ASSERT_EQ(::symlink(QFile::encodeName(other).constData(), name.constData()), 0);
                ASSERT_EQ(::lchown(name.constData(), nobody, gid_t(-1)), 0);
            } else {
                ASSERT_EQ(::rename(QFile::encodeName(other).constData(), name.constData()), 0);
            }
        });
        QString error;
        const bool compacted = CompactSqliteFileInPlace(path, &error);
        SetCompactionSeam({});
        EXPECT_FALSE(compacted);
        // A link is refused at the open; a file renamed over the name by
        // its device and inode, before its change counter is read.
        if (!c.link) {
            EXPECT_EQ(error, "The file " + path + " is not the file its copy was taken for; it was left as it was.");
        }
        EXPECT_FALSE(error.isEmpty());
        const QString now = c.link ? other : path;
        EXPECT_EQ(InodeOf(now), inode);
        EXPECT_EQ(Bytes(now), before);
        EXPECT_TRUE(SqliteFileIntegrityOk(now));
        EXPECT_TRUE(QDir(f.folders.root() + "branches/0101/")
                        .entryList({"Tarnwick*", "*.FIX"}, QDir::Files | QDir::Hidden)
                        .isEmpty());
    }
}

// The schedule's folder swapped for the shop user's link to a root-only
// folder once the compaction's walk has held it, or between the copy and the
// write-back: the compaction goes through in the real folder, keeping every
// row, and the root-only folder keeps every entry as it was, nothing made
// there (no working copy, journal or FIX copy).
TEST(CompactSqliteFile, AFolderSwappedAfterItsWalkLeadsTheCompactionNowhereElse)
{
    QString why;
    const std::optional<OtherAccounts> accounts = NobodyAndUsers(&why);
    if (!accounts)
        GTEST_SKIP() << why.toStdString();
    for (const bool atWalk : {true, false}) {
        SCOPED_TRACE(atWalk ? "at the walk" : "before the write-back");
        WarehouseFixture f;
        HeldFolderSwap swap(f.folders.root(), *accounts);
        const QString path = swap.data + kScheduleFileName;
        CreateScheduleFile(path);
        MakeCompactable(path);
        CreateScheduleFile(swap.secret + kScheduleFileName);
        swap.secretFile(swap.secret + kScheduleFileName, Bytes(swap.secret + kScheduleFileName));
        swap.secretFile(swap.secret + "job.FIX", "root's copy");
        const QStringList secretBefore = FolderState(swap.secret);
        const qint64 before = QFileInfo(path).size();
        bool swapped = false;
        SetTrustedWalkSeam([&](const TrustedPath &walked) {
            if (atWalk && !swapped && walked.path == path)
                swapped = swap.swapData();
        });
        SetCompactionSeam([&](const QString &) {
            if (!atWalk && !swapped)
                swapped = swap.swapData();
        });
        QString error;
        const bool compacted = CompactSqliteFileInPlace(path, &error);
        SetTrustedWalkSeam({});
        SetCompactionSeam({});
        EXPECT_TRUE(swapped) << "the seam never ran";
        swap.restore();
        EXPECT_TRUE(compacted) << error.toStdString();
        EXPECT_EQ(FolderState(swap.secret), secretBefore);
        EXPECT_LT(QFileInfo(path).size(), before / 4);
        EXPECT_EQ(VarToIntDef(OpenSqlite(path)->scalar("SELECT COUNT(*) FROM Drivers")), 10);
        EXPECT_TRUE(SqliteFileIntegrityOk(path));
        EXPECT_TRUE(
            QDir(swap.data).entryList({"Tarnwick*", "*-journal", "*.FIX"}, QDir::Files | QDir::Hidden).isEmpty());
    }
}

// The change counter tells commits apart only in rollback-journal mode: a
// file in WAL mode is left as it is.
TEST(CompactSqliteFile, AFileInWalModeIsNotCompacted)
{
    WarehouseFixture f;
    const QString path = f.makeFileBranch("0101");
    MakeCompactable(path);
    {
        // Put in WAL mode by another tool: the program opens no write-ahead log.
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, "unix"), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    const QByteArray bytes = Bytes(path);
    QString error;
    EXPECT_FALSE(CompactSqliteFileInPlace(path, &error));
    EXPECT_EQ(error, "job.qsd is kept in write-ahead-log mode by another tool; set it back with PRAGMA "
                     "journal_mode=DELETE in that tool. Nothing was written.");
    EXPECT_EQ(Bytes(path), bytes);
    EXPECT_TRUE(QDir(QFileInfo(path).absolutePath()).entryList({"Tarnwick*"}, QDir::Files | QDir::Hidden).isEmpty());
}

namespace {

// "<program folder>|<control folder>": the copy of the program whose
// compaction keeps its copy, run by the test below.
const char *const kKeepingChildVariable = "TARNWICK_COMPACTION_KEEPING_CHILD";

} // namespace

// The child: opens the branch, compacts it with a write-back that commits
// and then fails its check, writes the boxes it was shown to
// <control>boxes.txt and ends.
TEST(CompactionChild, KeepsItsCopy)
{
    const QStringList args = qEnvironmentVariable(kKeepingChildVariable).split('|');
    if (args.size() != 2)
        GTEST_SKIP() << "run by CompactionTest.ACopyTheFixNameRefusedSurvivesTheNextOpening";
    WarehouseFixture fx;
    ProgramFolder = args[0];
    UsersOffWaitMs = 0;
    auto s = fx.session();
    ASSERT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
    ASSERT_EQ(s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
    ScheduleMaintenanceHooks hooks;
    hooks.writeBack = [](const QString &live, const QString &source, quint32 counter, QString *error,
                         bool *committed) {
        WriteBackSqliteInPlace(live, source, error, committed, true, counter);
        *error = "Integrity check failed: injected";
        return false;
    };
    EXPECT_FALSE(CompactScheduleFile(*s, false, hooks));
    QFile out(args[1] + "boxes.txt");
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    for (const PromptRequest &box : fx.prompter.boxes)
        out.write((box.caption + '\x1f' + box.text + '\x1e').toUtf8());
}

// The FIX name cannot be had (a folder holds it): the copy kept by an
// incomplete repair goes under a name of its own, which the message names
// and the next opening of the branch on this computer, once the copy of the
// program that made it is gone, leaves in place.
TEST_F(CompactionTest, ACopyTheFixNameRefusedSurvivesTheNextOpening)
{
    ASSERT_TRUE(QDir().mkpath(fix + "/taken"));
    s.reset();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kKeepingChildVariable, ProgramFolder + '|' + f.folders.root());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=CompactionChild.KeepsItsCopy"});
    ASSERT_TRUE(child.waitForFinished(60000));
    ASSERT_EQ(child.exitCode(), 0);

    QFile boxes(f.folders.root() + "boxes.txt");
    ASSERT_TRUE(boxes.open(QIODevice::ReadOnly));
    const QStringList shown = QString::fromUtf8(boxes.readAll()).split(QChar(0x1e), Qt::SkipEmptyParts);
    ASSERT_EQ(shown.size(), 1);
    const QStringList box = shown.first().split(QChar(0x1f));
    ASSERT_EQ(box.size(), 2);
    EXPECT_EQ(box[0], "Repair Incomplete");
    const QStringList lines = box[1].split("\r\n");
    ASSERT_EQ(lines.size(), 5) << box[1].toStdString();
    EXPECT_EQ(lines[0], "The file: " + path);
    EXPECT_EQ(lines[1], "could not be copied from");
    const QString kept = lines[2];
    EXPECT_EQ(lines[4], "Please exit the program and try to complete this manually");
    EXPECT_TRUE(kept.startsWith(fix + "-")) << kept.toStdString();
    EXPECT_FALSE(ParseOwnedTemporary(QFileInfo(kept).fileName(), CompactionTemporaryPrefix()));
    ASSERT_TRUE(QFileInfo::exists(kept));

    // The next opening of the branch clears what gone copies left, and
    // keeps this one.
    s = f.session();
    ASSERT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
    ASSERT_EQ(s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
    ASSERT_TRUE(QFileInfo::exists(kept));
    EXPECT_TRUE(SqliteFileIntegrityOk(kept));
    EXPECT_EQ(VarToIntDef(OpenSqlite(kept)->scalar("SELECT COUNT(*) FROM Drivers")), 10);
    const QStringList beside = QDir(folderOf(path)).entryList({"Tarnwick*"}, QDir::Files | QDir::Hidden);
    EXPECT_TRUE(beside.isEmpty()) << beside.join(", ").toStdString();
}

TEST(AdminWindows, BranchesAndWarehousesOpenTheirWindows)
{
    const std::pair<AdminWindow, const char *> windows[] = {{AdminWindow::Branches, "Database selection"},
                                                            {AdminWindow::Warehouses, "SQL Warehouse values"}};
    for (const auto &[w, caption] : windows) {
        bool seen = false;
        QTimer::singleShot(0, [&] {
            const auto open = TBaseDialog::openDialogs();
            seen = open.size() == 1 && open.first()->captionText() == caption;
            for (TBaseDialog *d : open)
                d->setModalResult(mrCancel);
        });
        // Closed in any way, they end with OK.
        EXPECT_EQ(ShowAdminWindow(w, nullptr), mrOk);
        EXPECT_TRUE(seen) << caption;
    }
}

TEST(AdminWindows, TransferWindowRegistersAndCloses)
{
    for (AdminWindow w : {AdminWindow::XlsTransfer}) {
        bool seen = false;
        QTimer::singleShot(0, [&] {
            const auto open = TBaseDialog::openDialogs();
            seen = open.size() == 1 && open.first()->captionText() == XlsTransferTexts::Caption;
            for (TBaseDialog *d : open)
                d->setModalResult(mrCancel);
        });
        EXPECT_EQ(ShowAdminWindow(w, nullptr), mrCancel);
        EXPECT_TRUE(seen);
    }
}

TEST(ManagedBranch, TheBranchListsSelectedRowIsTheManagersChoice)
{
    WarehouseFixture f;
    f.makeList({{"0001", "North", "/shop/north/job.qsd"},
                {"0002", "South", "", true},
                {"0003", "East", "/shop/east/job.qsd"}});
    auto list = OpenSqlite(f.listPath());
    // A selected row without a folder: its code, no folder.
    ManagedBranch b = ManagedBranchFromList(*list);
    EXPECT_EQ(b.warehouse, "0002");
    EXPECT_EQ(b.folder, "");
    // The folder part of the schedule's path, with a trailing "/".
    list->execute("UPDATE Branches SET Selected = CASE WHEN Warehouse = '0003' THEN 1 ELSE 0 END");
    b = ManagedBranchFromList(*list);
    EXPECT_EQ(b.warehouse, "0003");
    EXPECT_EQ(b.folder, "/shop/east/");
    // No row selected, or no list: no choice.
    list->execute("UPDATE Branches SET Selected = 0");
    b = ManagedBranchFromList(*list);
    EXPECT_TRUE(b.warehouse.isEmpty() && b.folder.isEmpty());
    Connection closed;
    b = ManagedBranchFromList(closed);
    EXPECT_TRUE(b.warehouse.isEmpty() && b.folder.isEmpty());

    // The window's stand-in closes; the list's choice is read afterwards.
    list->execute("UPDATE Branches SET Selected = 1 WHERE Warehouse = '0001'");
    QTimer::singleShot(0, [] {
        for (TBaseDialog *d : TBaseDialog::openDialogs())
            d->setModalResult(mrCancel);
    });
    b = ShowBranchesForManager(nullptr, *list);
    EXPECT_EQ(b.warehouse, "0001");
    EXPECT_EQ(b.folder, "/shop/north/");
}
