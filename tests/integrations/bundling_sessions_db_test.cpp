// Bundling sessions with a stand-in sibling (tools/bundling-peer): the start
// and its argument list, the socket's checks, done counts booked on both
// stores, the session end with its PDF offer, and the close check.
#include "integrations/BundlingSessions.h"
#include "integrations/IntegrationServices.h"
#include "integrations/Quillo.h"

#include "common/ValueConversions.h"
#include "datastore/ScheduleDatabase.h"
#include "platform/IniStore.h"
#include "platform/MessageNumbers.h"
#include "platform/db/Dataset.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/TestConnections.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Texts read plainly in failure messages.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// The column order of each snapshot in SessionWindow::rows. The expectations in
// DoneCodesLandInTheRowAndAreAnswered read left to right in this order.
const QStringList kDoneFields = {"LineDone",      "NippleDone",  "LineCombinedDone", "WeldedDone",
                                 "NonWeldedDone", "WeldedCombinedDone", "OutletsDone", "HangerDone"};

// Gives an empty list when the file can't be opened, for example when the peer never started and
// so never wrote its log. Empty lines are dropped, so a trailing newline adds no entry.
QStringList ReadLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Runs the event loop for about ms milliseconds. It sleeps 5 ms between rounds so the peer process
// gets time to write and read its socket.
void Pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

// The main window as the sessions see it: the three handlers, and a record
// of every number that reached it.
class SessionWindow : public QObject {
public:
    // Sends the three session numbers into the real handlers and records what each one left
    // behind. The other three numbers only go into others, so a test can prove they never reach
    // the window.
    SessionWindow(BundlingSessions &b, WarehouseSession &s) : table(new MessageHandlerTable(this))
    {
        table->add(WM_BUNDLINGWINDOW, [&b](WindowMessage &w) { WMBundlingWindow(b, w.wParam, w.lParam); });
        // After each done report the row's eight fields are read back from the session's list at
        // once. This shows the effect of that single report, not only the final state.
        table->add(WM_BUNDLINGDONE, [this, &b, &s](WindowMessage &w) {
            const BundlingDoneOutcome r = WMBundlingDone(b, *s.adsSchedHeader, options, w.wParam, w.lParam);
            outcomes << r;
            QStringList row;
            Dataset &d = *s.adsSchedHeader;
            for (const QString &f : kDoneFields)
                row << QString::number(VarToIntDef(d.value(f)));
            rows << QString::number(w.wParam) + ":" + row.join(',');
        });
        // Records the wParam before the real handler runs, so the value is kept even if the
        // handler changes the slot.
        table->add(WM_BUNDLINGCLOSED, [this, &b, &s](WindowMessage &w) {
            closed << w.wParam;
            WMBundlingClosed(b, s, w.wParam);
        });
        for (unsigned n : {WM_CLOSEJOBDATABASE, WM_CLOSE, WM_APPLYQUANTITYEDIT})
            table->add(n, [this](WindowMessage &w) { others << w.msg; });
    }
    MessageHandlerTable *table;
    BundlingDoneOptions options;
    QList<BundlingDoneOutcome> outcomes;
    // Each entry records the wParam of one done report and the eight done fields as they stood
    // right after it.
    QStringList rows;          // "<wParam>:<the eight done fields>" after each report
    // Holds the wParam of each closed message received, in arrival order.
    QList<qint64> closed;
    // Holds message numbers that must not arrive; tests expect this list to stay empty.
    QList<unsigned> others;
};

enum class Store { Sqlite, Postgres };

// Every TEST_P below runs twice, once on a schedule file and once on a server database.
class BundlingTest : public ::testing::TestWithParam<Store> {
protected:
    // The peer executable is copied in under the file name the launcher looks for. The peer's log
    // and script paths are handed over through the environment, and the runtime folder points at a
    // private temporary directory for the endpoint socket.
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        lumarest = f.folders.root() + "lumarest/";
        QDir().mkpath(lumarest);
        ASSERT_TRUE(QFile::copy(TARNWICK_BUNDLING_PEER, lumarest + "Lumarest.exe"));
        QFile::setPermissions(lumarest + "Lumarest.exe", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        f.folders.writeFile("lumarest/Lumarest.exe.version", "1.62.1.0\n");
        logPath = f.folders.root() + "peer.log";
        scriptPath = f.folders.root() + "peer.script";
        qputenv("BUNDLING_PEER_LOG", logPath.toUtf8());
        qputenv("BUNDLING_PEER_SCRIPT", scriptPath.toUtf8());

        // With no server configured the Postgres run is skipped. It fails instead when the
        // environment says a server is required.
        if (GetParam() == Store::Postgres) {
            if (!PgTestDatabase::serverConfigured()) {
                if (PgTestDatabase::serverRequired())
                    FAIL() << "PostgreSQL test server required but not configured";
                GTEST_SKIP() << "*** NO POSTGRESQL SERVER: PostgreSQL test SKIPPED ***";
            }
            pg = std::make_unique<PgTestDatabase>();
            ASSERT_TRUE(pg->ok()) << pg->error().toStdString();
            c.open(PgConnectionSettings(*pg));
            CreateServerSchedule(c);
        } else {
            const QString path = f.folders.root() + "sched.qsd";
            CreateScheduleFile(path);
            c.open(SqliteConnectionSettings(path));
        }
        s = f.session();
        // Row 7 starts with LineDone 1, NippleDone 2 and LineCombinedDone 3, which the done
        // expectations build on. Row 1234 gives another job's session something to write to. Row
        // 40 exists so it can be deleted during a session.
        c.execute("INSERT INTO JobHeader (ID, JobID, LineDone, NippleDone, LineCombinedDone, pid) "
                  "VALUES (7, 'A', 1, 2, 3, 'p-7')");
        c.execute("INSERT INTO JobHeader (ID, JobID, LineDone, LineCombinedDone) VALUES (1234, 'B', 10, 10)");
        c.execute("INSERT INTO JobHeader (ID, JobID) VALUES (40, 'C')");
        Dataset &jobs = *s->adsSchedHeader;
        jobs.setConnection(&c);
        // The list is ordered by ID and the focus is put on row 7. Tests check that writes to
        // other jobs leave this focus in place.
        jobs.setSql("SELECT * FROM JobHeader ORDER BY ID");
        jobs.open();
        ASSERT_TRUE(jobs.locateId(7));
        window = std::make_unique<SessionWindow>(b, *s);
        b.lblBundlingOpen = &label;
        b.enableShopControls = [this](bool on) { shopEnabled << on; };
    }

    void TearDown() override
    {
        // Sends SIGKILL to any peer still running, such as one that ignored a close request, so no
        // process outlives the test.
        for (int i = 0; i < b.slotList.size(); ++i)
            if (b.SlotRunning(i))
                ::kill(pid_t(b.slotList.at(i).processId), SIGKILL);
        // The window is destroyed before the session because its handlers hold a reference to the
        // session.
        window.reset();
        s.reset();
        qunsetenv("XDG_RUNTIME_DIR");
    }

    void script(const QByteArray &text) { f.folders.writeFile("peer.script", text); }

    // Starts a LINES session with main-window left 12 and the given job. lastLocation receives the
    // folder part of the job path.
    bool launch(qint64 jobId, const QString &jobPath = "/jobs/a.job")
    {
        BundlingStart st;
        st.kind = "LINES";
        st.jobId = jobId;
        st.jobPath = jobPath;
        st.mainLeft = 12;
        st.lumarestFolder = lumarest;
        st.window = window.get();
        return StartBundlingSession(b, st, lastLocation);
    }

    // Runs the events until the slot's process has ended (15 s at most),
    // then lets the last messages through.
    bool waitForEnd(int slot)
    {
        QElapsedTimer t;
        t.start();
        while (b.SlotRunning(slot) && t.elapsed() < 15000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        // The process can end before its last frames have been delivered, so the events run a
        // little longer.
        Pump(150);
        return !b.SlotRunning(slot);
    }

    QStringList peerLog() const { return ReadLines(logPath); }
    // Keeps only the peer's log lines about answers to done reports: "reply <code> <value>" when
    // an answer arrived and "noreply <code>" when none did.
    QStringList replies() const { return peerLog().filter(QRegularExpression("^(reply|noreply) ")); }
    // Reads the stored row through its own Dataset rather than the session's list, so it shows
    // what was written to the database. It returns -999 when the row doesn't exist.
    int rowValue(qint64 id, const QString &field)
    {
        Dataset d;
        d.setConnection(&c);
        d.setSql("SELECT " + field + " FROM JobHeader WHERE ID = ?", {id});
        d.open();
        return d.isEmpty() ? -999 : VarToIntDef(d.value(field));
    }

    QTemporaryDir runtime;
    WarehouseFixture f;
    std::unique_ptr<PgTestDatabase> pg;
    Connection c;
    std::unique_ptr<WarehouseSession> s;
    BundlingSessions b;
    std::unique_ptr<SessionWindow> window;
    RecordingPrompter prompter;
    QLabel label;
    QList<bool> shopEnabled;
    QString lumarest, logPath, scriptPath, lastLocation;
};

// --- pure pieces ---------------------------------------------------------------------------

TEST(BundlingCommand, JobPathKeepsItsSpacesAsOneItem)
{
    // Each run of two spaces in a path becomes a backtick and a space, and a lone space stays. So
    // four spaces give "` ` ", and three give "`  ".
    struct Case {
        const char *path;
        const char *item;
    } cases[] = {
        {"/jobs/a b.job", "/jobs/a b.job"},
        {"/jobs/a  b.job", "/jobs/a` b.job"},
        {"/jobs/a   b.job", "/jobs/a`  b.job"},
        {"/jobs/a    b.job", "/jobs/a` ` b.job"},
        {"/my  jobs/x.job", "/my` jobs/x.job"},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(BundlingJobPathItem(k.path), k.item) << k.path;
        // Joining the items with single spaces and splitting them again must give back seven
        // items. The path stays whole, and 4000000000 and -5 pass through unchanged.
        const QString text = BundlingCommandItems("LINES", 4000000000LL, -5, 77, 2, k.path).join(' ');
        const QStringList args = BundlingArguments(text);
        ASSERT_EQ(args.size(), 7) << k.path;
        EXPECT_EQ(args, QStringList({"BUNDLING_LINES", "4000000000", "-5", "77", "2", "ParamBeforeJob", k.item}));
    }
}

TEST(BundlingCommand, FramesAreTwentyBytesLittleEndian)
{
    // A frame holds a 4-byte number at offset 0, then 8-byte wParam and lParam fields at offsets 4
    // and 12. The round trip checks values wider than 32 bits.
    const QByteArray b = EncodeBundlingFrame({0x720, 211234, -5});
    ASSERT_EQ(b.size(), 20);
    EXPECT_EQ(b.left(4), QByteArray::fromHex("20070000"));
    EXPECT_EQ(b.mid(4, 8), QByteArray::fromHex("2239030000000000"));
    EXPECT_EQ(b.mid(12, 8), QByteArray::fromHex("fbffffffffffffff"));
    const BundlingFrame back = DecodeBundlingFrame(EncodeBundlingFrame({0x722, 99123456789012LL, 1LL << 40}));
    EXPECT_EQ(back.number, 0x722u);
    EXPECT_EQ(back.wParam, 99123456789012LL);
    EXPECT_EQ(back.lParam, 1LL << 40);
}

TEST(BundlingCommand, MainHostFromTheSiteFile)
{
    WarehouseFixture f;
    // With no site file the host is empty. With one, the surrounding spaces and the trailing slash
    // are dropped.
    EXPECT_EQ(BundlingMainHost(), QString());
    f.folders.writeFile("program/Site.ini", "[Update]\nMainHost=  updates.example.com/ \n");
    EXPECT_EQ(BundlingMainHost(), "updates.example.com");
}

// --- endpoint ----------------------------------------------------------------------------------

class BundlingEndpoint : public ::testing::Test {
protected:
    void SetUp() override { qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8()); }
    void TearDown() override { qunsetenv("XDG_RUNTIME_DIR"); }
    QTemporaryDir runtime;
    RecordingPrompter prompter;
};

TEST_F(BundlingEndpoint, FolderIsPrivateAndAStaleSocketIsReplaced)
{
    const QString folder = runtime.path() + "/tarnwick";
    EXPECT_EQ(BundlingEndpointFolder(), folder);
    EXPECT_EQ(BundlingEndpointPath(QCoreApplication::applicationPid()),
              folder + "/bundling-" + QString::number(QCoreApplication::applicationPid()));
    QDir().mkpath(folder);
    // The folder is first given read and search rights for others. Opening the transport must then
    // take those rights away again.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                      | QFile::ExeOther);
    // A socket left behind by an earlier run of ours.
    const QByteArray path = QFile::encodeName(BundlingEndpointPath(QCoreApplication::applicationPid()));
    // Binding a socket and closing it without unlinking leaves a dead socket file at the endpoint
    // path. The transport has to replace it so that a client can connect.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    qstrncpy(addr.sun_path, path.constData(), sizeof addr.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(QString::fromUtf8(path)));

    QObject window;
    BundlingSessions b;
    ASSERT_NE(b.Transport(&window), nullptr);
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup), 0);
    QLocalSocket client;
    client.connectToServer(QString::fromUtf8(path));
    EXPECT_TRUE(client.waitForConnected(2000));
}

TEST_F(BundlingEndpoint, SymlinkInTheFoldersPlaceRefusesTheLaunch)
{
    QTemporaryDir elsewhere;
    // The endpoint folder's path is a symlink to another directory. The launch must refuse to use
    // it.
    ASSERT_TRUE(QFile::link(elsewhere.path(), runtime.path() + "/tarnwick"));
    QObject window;
    BundlingSessions b;
    QString last;
    BundlingStart st;
    st.kind = "LINES";
    st.jobId = 5;
    st.jobPath = "/jobs/a.job";
    st.lumarestFolder = elsewhere.path() + "/";
    st.window = &window;
    QFile exe(elsewhere.path() + "/LUMAREST.EXE");
    ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
    // If this script ever ran it would leave a ".ran" marker next to itself. The check after Pump
    // proves the process was never started.
    exe.write("#!/bin/sh\ntouch \"$0.ran\"\n");
    exe.close();
    exe.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(FindLumarestExecutable(st.lumarestFolder), exe.fileName());   // found ignoring case

    EXPECT_FALSE(StartBundlingSession(b, st, last));
    EXPECT_EQ(prompter.lastText(), "Unable to open Lumarest for Bundling.");
    EXPECT_EQ(prompter.lastCaption(), "Lumarest.EXE not executed");
    EXPECT_TRUE(b.slotList.isEmpty());
    EXPECT_EQ(b.BundlingProcessCount, 0);
    Pump(200);
    EXPECT_FALSE(QFileInfo::exists(exe.fileName() + ".ran"));
    // A refused launch leaves the symlink in place; it does not delete or replace it.
    EXPECT_TRUE(QFileInfo(runtime.path() + "/tarnwick").isSymLink());
}

// --- frames without a process ------------------------------------------------------------------

TEST_F(BundlingEndpoint, OnlyTheSessionNumbersGetThroughAndSlotsStayWithTheirSession)
{
    MessageRecorder window;
    BundlingSessions b;
    // Two empty slots exist, so slot 5 is out of range and slots 0 and 1 can be claimed.
    b.slotList.resize(2);
    BundlingTransport *t = b.Transport(&window);
    ASSERT_NE(t, nullptr);
    auto connect = [&](QLocalSocket &sock) {
        sock.connectToServer(t->endpoint());
        ASSERT_TRUE(sock.waitForConnected(2000));
    };
    auto send = [](QLocalSocket &sock, BundlingFrame fr) {
        sock.write(EncodeBundlingFrame(fr));
        sock.waitForBytesWritten(1000);
    };
    QLocalSocket first, second;
    connect(first);
    connect(second);
    // Only three frames are expected through. First's claim on slot 1 (900) and second's claim on
    // slot 0 (902) pass. Second's done report (6) passes because second by then owns a slot.
    // Everything else is dropped: done before a window claim, the three other numbers, a window id
    // of 1, slot 5, a close for an unclaimed slot, a second claim on slot 1, and a close from a
    // connection that doesn't own that slot.
    send(first, {WM_BUNDLINGDONE, 21, 5});       // counts before its window report
    send(first, {WM_CLOSEJOBDATABASE, 0, 0});
    send(first, {WM_CLOSE, 0, 0});
    send(first, {WM_APPLYQUANTITYEDIT, 3, 0});
    send(first, {WM_BUNDLINGWINDOW, 0, 1});      // a window id below 2
    send(first, {WM_BUNDLINGWINDOW, 5, 900});    // no such slot
    send(first, {WM_BUNDLINGCLOSED, 0, 0});      // a slot it never claimed
    send(first, {WM_BUNDLINGWINDOW, 1, 900});    // claims slot 1
    send(second, {WM_BUNDLINGWINDOW, 1, 901});   // slot 1 is taken
    send(second, {WM_BUNDLINGCLOSED, 1, 0});
    send(second, {WM_BUNDLINGWINDOW, 0, 902});
    send(second, {WM_BUNDLINGDONE, 21, 6});
    Pump(300);
    QList<QPair<unsigned, qint64>> got;
    for (const WindowMessage &m : window.messages)
        got << qMakePair(m.msg, qint64(m.lParam));
    EXPECT_EQ(got, (QList<QPair<unsigned, qint64>>{
                       {WM_BUNDLINGWINDOW, 900}, {WM_BUNDLINGWINDOW, 902}, {WM_BUNDLINGDONE, 6}}));

    // Replies go to the slot's own connection.
    EXPECT_TRUE(t->Reply(1, 211234, 1));
    EXPECT_TRUE(first.waitForReadyRead(2000));
    const BundlingFrame r = DecodeBundlingFrame(first.readAll());
    EXPECT_EQ(r.number, WM_BUNDLINGDONEREPLY);
    EXPECT_EQ(r.wParam, 211234);
    EXPECT_EQ(r.lParam, 1);
    EXPECT_EQ(second.bytesAvailable(), 0);

    // Half a frame and gone: nothing gets through.
    window.messages.clear();
    QLocalSocket third;
    connect(third);
    // Eleven bytes is less than the 20-byte frame. The partial frame is discarded when the client
    // disconnects.
    third.write(EncodeBundlingFrame({WM_BUNDLINGDONE, 21, 5}).left(11));
    third.waitForBytesWritten(1000);
    third.disconnectFromServer();
    Pump(200);
    EXPECT_TRUE(window.messages.isEmpty());
}

// --- with the stand-in sibling ---------------------------------------------------------------

TEST_P(BundlingTest, StartsWithItsArgumentsAndCountsTheSession)
{
    script("window 500\nstay 400\n");
    // The job folder contains a space and the file name a double space. This checks the recorded
    // location and the backtick form in the command.
    ASSERT_TRUE(launch(7, f.folders.root() + "my jobs/a  b.job"));
    EXPECT_EQ(lastLocation, f.folders.root() + "my jobs/");
    ASSERT_EQ(b.slotList.size(), 1);
    EXPECT_EQ(b.slotList[0].jobId, 7);
    EXPECT_EQ(b.BundlingProcessCount, 1);
    EXPECT_TRUE(b.BundlingSessionsOpen);
    EXPECT_EQ(label.text(), "Bundling screens open: 1");
    // On start the shop controls are switched off.
    EXPECT_EQ(shopEnabled.value(0), false);
    const QString pid = QString::number(QCoreApplication::applicationPid());
    EXPECT_EQ(b.slotList[0].command,
              "BUNDLING_LINES " + pid + " 12 7 0 ParamBeforeJob " + f.folders.root() + "my jobs/a` b.job");
    ASSERT_TRUE(waitForEnd(0));
    const QStringList log = peerLog();
    // The peer logs its argument count and each argument. These must match the command recorded in
    // the slot item for item.
    EXPECT_EQ(log.mid(0, 8), QStringList({"argc 7", "arg1=BUNDLING_LINES", "arg2=" + pid, "arg3=12", "arg4=7",
                                          "arg5=0", "arg6=ParamBeforeJob",
                                          "arg7=" + f.folders.root() + "my jobs/a` b.job"}));
    EXPECT_TRUE(log.contains("connected"));
    // The window id the peer reported at start (500) is stored in its slot.
    EXPECT_EQ(b.slotList[0].window, 500u);
}

TEST_P(BundlingTest, DoneCodesLandInTheRowAndAreAnswered)
{
    // Codes 21 to 26 add to the current value. Code 21 with 5 turns LineDone 1 into 6 and
    // LineCombinedDone 3 into 8. Codes 11 to 16 set the value: code 11 with 20 gives LineDone 20
    // and LineCombinedDone 24 (20+4). Each combined field is the sum of its pair. Code 14 with 1
    // gives NonWeldedDone 1 and WeldedCombinedDone 8 (7+1). Codes 99 and 77 change nothing and are
    // still answered with 1. Code 219999 gets no answer. The three send lines carry numbers that
    // must not reach the window.
    script("window 500\n"
           "done 21 5\ndone 22 2\ndone 23 3\ndone 24 4\ndone 25 6\ndone 26 1\n"
           "done 11 20\ndone 12 10\ndone 13 7\ndone 14 1\ndone 15 2\ndone 16 9\n"
           "done 99 0\ndone 77 5\ndone 219999 5\n"
           "send 0x43A 0 0\nsend 0x10 0 0\nsend 0x427 3 0\n"
           "closed\n");
    ASSERT_TRUE(launch(7));
    ASSERT_TRUE(waitForEnd(0));
    // Line, Nipple, LineCombined, Welded, NonWelded, WeldedCombined, Outlets, Hanger.
    EXPECT_EQ(window->rows, QStringList({
                                "21:6,2,8,0,0,0,0,0",
                                "22:6,4,10,0,0,0,0,0",
                                "23:6,4,10,3,0,3,0,0",
                                "24:6,4,10,3,4,7,0,0",
                                "25:6,4,10,3,4,7,6,0",
                                "26:6,4,10,3,4,7,6,1",
                                "11:20,4,24,3,4,7,6,1",
                                "12:20,10,30,3,4,7,6,1",
                                "13:20,10,30,7,4,11,6,1",
                                "14:20,10,30,7,1,8,6,1",
                                "15:20,10,30,7,1,8,2,1",
                                "16:20,10,30,7,1,8,2,9",
                                "99:20,10,30,7,1,8,2,9",
                                "77:20,10,30,7,1,8,2,9",
                                "219999:20,10,30,7,1,8,2,9",
                            }));
    // These check the stored row, not just the list, after the last report.
    EXPECT_EQ(rowValue(7, "LineCombinedDone"), 30);
    EXPECT_EQ(rowValue(7, "HangerDone"), 9);
    EXPECT_EQ(replies(), QStringList({"reply 21 1", "reply 22 1", "reply 23 1", "reply 24 1", "reply 25 1",
                                      "reply 26 1", "reply 11 1", "reply 12 1", "reply 13 1", "reply 14 1",
                                      "reply 15 1", "reply 16 1", "reply 99 1", "reply 77 1",
                                      "noreply 219999"}));
    // The recorded fields of the writes, for the window's edit state.
    QStringList recorded;
    for (const BundlingDoneOutcome &o : window->outcomes)
        recorded << (o.wrote ? o.recordedField + "=" + QString::number(o.recordedValue) : QString("-"));
    // Only the twelve writing codes record a field and value, which are the value written. The
    // last three reports record nothing.
    EXPECT_EQ(recorded, QStringList({"LineDone=6", "NippleDone=4", "WeldedDone=3", "NonWeldedDone=4",
                                     "OutletsDone=6", "HangerDone=1", "LineDone=20", "NippleDone=10",
                                     "WeldedDone=7", "NonWeldedDone=1", "OutletsDone=2", "HangerDone=9", "-",
                                     "-", "-"}));
    // Nothing but the session numbers reached the window.
    EXPECT_TRUE(window->others.isEmpty());
    EXPECT_EQ(window->closed, QList<qint64>({0}));
    // After the closed message the slot's window id is reset to 0. The open count drops to 0, the
    // label is hidden and the shop controls are switched back on.
    EXPECT_EQ(b.slotList[0].window, 0u);
    EXPECT_EQ(b.BundlingProcessCount, 0);
    EXPECT_FALSE(b.BundlingSessionsOpen);
    EXPECT_FALSE(label.isVisible());
    EXPECT_EQ(shopEnabled.last(), true);
}

TEST_P(BundlingTest, AnotherJobsSessionKeepsTheFocusAndChecksItsFamily)
{
    int checks = 0;
    qint64 checkedId = 0;
    // Each report's wParam carries the code followed by the job id: 211234 is code 21 for job
    // 1234. Starting from LineDone 10, code 21 with 5 gives 15, and adding NippleDone 2 gives
    // LineCombinedDone 17. With outletsDone off, the code 25 report doesn't write and OutletsDone
    // stays 0.
    window->options.linesNipplesCombined = true;
    window->options.outletsDone = false;
    window->options.checkSplitTotals = [&](Dataset &d) {
        ++checks;
        checkedId = d.value("ID").toLongLong();
    };
    script("window 600\ndone 211234 5\ndone 251234 4\ndone 151234 4\ndone 221234 2\nclosed\n");
    ASSERT_TRUE(launch(1234));
    ASSERT_TRUE(waitForEnd(0));
    // The writes go to row 1234, but the focused row remains 7, and row 7 is unchanged.
    EXPECT_EQ(s->adsSchedHeader->value("ID").toLongLong(), 7);   // the focus stayed
    EXPECT_EQ(rowValue(1234, "LineDone"), 15);
    EXPECT_EQ(rowValue(1234, "LineCombinedDone"), 17);
    EXPECT_EQ(rowValue(1234, "NippleDone"), 2);
    EXPECT_EQ(rowValue(1234, "OutletsDone"), 0);
    EXPECT_EQ(rowValue(7, "LineDone"), 1);
    EXPECT_EQ(replies(), QStringList({"reply 211234 1", "reply 251234 1", "reply 151234 1", "reply 221234 1"}));
    ASSERT_EQ(window->outcomes.size(), 4);
    EXPECT_EQ(window->outcomes[0].recordedField, "LineCombinedDone");
    EXPECT_FALSE(window->outcomes[0].onFocusedRow);
    EXPECT_FALSE(window->outcomes[1].wrote);
    // The split-total check ran for two of the four reports, each time on row 1234.
    EXPECT_EQ(checks, 2);
    EXPECT_EQ(checkedId, 1234);
    // Controls end up enabled again after the writes to another row.
    EXPECT_FALSE(s->adsSchedHeader->controlsDisabled());
}

TEST_P(BundlingTest, AJobGoneMeanwhileIsAnsweredWithMinusOne)
{
    script("window 700\ndone 2140 5\nstay 300\ndone 2140 5\nclosed\n");
    ASSERT_TRUE(launch(40));
    // Deleted by another copy: the row in the list cannot be written.
    c.execute("DELETE FROM JobHeader WHERE ID = 40");
    QElapsedTimer t;
    t.start();
    // Waits for the first report's outcome before refreshing the list, so the second report finds
    // the job missing from the list as well.
    while (window->outcomes.isEmpty() && t.elapsed() < 10000)
        Pump(20);
    // Then the list no longer holds it either.
    s->adsSchedHeader->requery();
    s->adsSchedHeader->locateId(7);
    ASSERT_TRUE(waitForEnd(0));
    // Both cases are answered with -1, and the prompt names the job id after a line break.
    // Afterwards the focus is back on 7, with no edit left open and controls enabled.
    EXPECT_EQ(replies(), QStringList({"reply 2140 -1", "reply 2140 -1"}));
    EXPECT_EQ(prompter.lastText(), "Tried to assign Done values from Bundling, but Job was not found.\r\n(40)");
    EXPECT_EQ(prompter.lastCaption(), "Problem");
    EXPECT_EQ(s->adsSchedHeader->value("ID").toLongLong(), 7);
    EXPECT_FALSE(s->adsSchedHeader->isEditing());
    EXPECT_FALSE(s->adsSchedHeader->controlsDisabled());
}

TEST_P(BundlingTest, PingIsCountedInTheMakersTestMode)
{
    int pings = 0;
    QLabel pleaseExit;
    // In this mode each code 99 report is counted. The running count is shown in the given label:
    // two pings give "2".
    window->options.makerTestMode = true;
    window->options.pingCount = &pings;
    window->options.lblPleaseExit = &pleaseExit;
    script("window 500\ndone 99 0\ndone 99 0\nclosed\n");
    ASSERT_TRUE(launch(7));
    ASSERT_TRUE(waitForEnd(0));
    EXPECT_EQ(pings, 2);
    EXPECT_EQ(pleaseExit.text(), "2");
    EXPECT_EQ(replies(), QStringList({"reply 99 1", "reply 99 1"}));
}

TEST_P(BundlingTest, CloseIsRefusedWhileTheSessionRunsAndAllowedOnceItEnded)
{
    script("window 500\nstay 1500\nexit\n");
    ASSERT_TRUE(launch(7));
    // The first argument false means bundling isn't allowed, so a running session doesn't block
    // the close.
    EXPECT_FALSE(BundlingBlocksClose(b, false, false));   // bundling not allowed
    EXPECT_TRUE(BundlingBlocksClose(b, true, false));
    EXPECT_EQ(prompter.lastText(), "You must first exit any Bundling processes.");
    EXPECT_EQ(prompter.lastCaption(), "Bundling in Progress");
    // It ends without a word: the recount lets the close through.
    ASSERT_TRUE(waitForEnd(0));
    EXPECT_EQ(b.BundlingProcessCount, 1);
    const int boxes = prompter.boxes.size();
    EXPECT_FALSE(BundlingBlocksClose(b, true, false));
    EXPECT_EQ(prompter.boxes.size(), boxes);
    EXPECT_EQ(b.BundlingProcessCount, 0);
    EXPECT_FALSE(label.isVisible());
}

TEST_P(BundlingTest, ForcedCloseAsksTheSessionAndWaitsOnlyAsNeeded)
{
    // The peer answers the close request, so the forced close shouldn't wait out the full timeout.
    script("window 500\nonclose answer\nstay 12000\n");
    ASSERT_TRUE(launch(7));
    QElapsedTimer t;
    t.start();
    // Waits until the peer's window report has been stored, so the forced close has a window to
    // ask.
    while (b.slotList[0].window != 500 && t.elapsed() < 10000)
        Pump(20);
    ASSERT_EQ(b.slotList[0].window, 500u);
    t.restart();
    // A forced close returns false within 5 s. It marks the slot's window as 1, sets
    // RelaunchBundlingPending, and the process is gone.
    EXPECT_FALSE(BundlingBlocksClose(b, true, true));
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_EQ(b.slotList[0].window, 1u);
    EXPECT_TRUE(b.RelaunchBundlingPending);
    EXPECT_FALSE(b.SlotRunning(0));
    Pump(200);
    EXPECT_TRUE(peerLog().contains("close-request"));
    EXPECT_EQ(window->closed, QList<qint64>({0}));
    // The closed message for slot 0 doesn't reset the window id from 1 to 0, so the slot stays
    // marked for relaunch.
    EXPECT_EQ(b.slotList[0].window, 1u);   // kept for the relaunch
    EXPECT_EQ(b.BundlingProcessCount, 0);
}

TEST_P(BundlingTest, ForcedCloseOfASessionThatIgnoresItWaitsTwentySteps)
{
    // With 50 ms steps, twenty steps come to about 1000 ms. The lower bound allows one step less,
    // and the upper bound proves the wait stops without the peer's answer.
    b.waitStepMs = 50;
    script("window 500\nonclose ignore\nstay 8000\n");
    ASSERT_TRUE(launch(7));
    QElapsedTimer t;
    t.start();
    while (b.slotList[0].window != 500 && t.elapsed() < 10000)
        Pump(20);
    t.restart();
    EXPECT_FALSE(BundlingBlocksClose(b, true, true));
    EXPECT_GE(t.elapsed(), 20 * 50 - 50);
    EXPECT_LT(t.elapsed(), 4000);
    // The peer ignored the request and is still running; TearDown kills it.
    EXPECT_TRUE(b.SlotRunning(0));
}

TEST_P(BundlingTest, SessionEndOffersTheUploadedPdf)
{
    LocalHttpServer server;
    ASSERT_TRUE(server.isListening());
    const QString pdf = f.folders.root() + "bundle report.pdf";
    f.folders.writeFile("bundle report.pdf", "%PDF-1.4\n");
    // The route uses the file name with its space encoded as %20. It answers with 6000 bytes so
    // there is a body to download.
    server.setRoute("/Quillo/PDF/bundle%20report.pdf", HttpRoute{200, QByteArray(6000, 'x')});
    const QString host = server.url("/").mid(7).chopped(1);
    s->QuilloEnabled = true;
    QuilloPid.clear();
    b.PdfRunPending = true;
    f.folders.writeFile("program/Site.ini", "[Update]\nMainHost=" + host.toUtf8() + "/\n");
    // Answers for the three message boxes shown, in order. The second answer is a yes to attaching
    // the PDF to every label in the project.
    prompter.answers = {IDOK, IDYES, IDOK};
    // The peer reports a PDF path before closing. The path is expected to be saved in the ini
    // store under Bundling/pdf.
    script(("window 500\npdf " + pdf + "\nclosed\n").toUtf8());
    ASSERT_TRUE(launch(7));
    ASSERT_TRUE(waitForEnd(0));
    EXPECT_EQ(IniStore::forKey("Quillo").readString("Bundling", "pdf"), pdf);
    QStringList texts;
    for (const PromptRequest &r : prompter.boxes)
        texts << r.text + "|" + r.caption;
    QStringList expected = {"Job has not yet been added to Quillo Projects.|Quillo update not available",
                            "Do you wish to attach this PDF to ALL labels in this Quillo project?|Quillo "
                            "attachment option",
                            "0 Quillo labels updated|Failed."};
    // A file schedule has no label table: the attachment fails and says so.
    if (GetParam() == Store::Sqlite)
        expected.insert(2, "PDF attachment was not successful|Failed");
    EXPECT_EQ(texts, expected);
    ASSERT_FALSE(server.requests().isEmpty());
    for (const HttpRequestSeen &r : server.requests())
        EXPECT_EQ(r.path, "/Quillo/PDF/bundle%20report.pdf");   // the name as one encoded segment
    EXPECT_FALSE(b.PdfRunPending);
    // After the offer the pending flag is cleared and the labels dataset is left closed.
    EXPECT_FALSE(s->adsQuilloLabels->isOpen());
}

TEST_P(BundlingTest, SessionEndWithoutAReachableCopyAsksNothing)
{
    const QString pdf = f.folders.root() + "b.pdf";
    f.folders.writeFile("b.pdf", "%PDF-1.4\n");
    // The PDF path is stored ahead of time, so only the host decides whether the attachment
    // question is shown.
    IniStore ini = IniStore::forKey("Quillo");
    ini.writeString("Bundling", "pdf", pdf);
    ASSERT_TRUE(ini.save());
    s->QuilloEnabled = true;
    QuilloPid.clear();
    for (const QByteArray &site :
         {QByteArray(), "[Update]\nMainHost=127.0.0.1:" + QByteArray::number(LocalHttpServer::closedPort()) + "\n"}) {
        f.folders.writeFile("program/Site.ini", site);
        b.slotList.resize(1);
        b.PdfRunPending = true;
        prompter.boxes.clear();
        // Calls the closed handler directly for slot 0 without starting a peer. The flag must be
        // cleared, and no attachment question may be shown.
        WMBundlingClosed(b, *s, 0);
        EXPECT_FALSE(b.PdfRunPending) << site.constData();
        for (const PromptRequest &r : prompter.boxes)
            EXPECT_NE(r.caption, "Quillo attachment option") << site.constData();
    }
}

// Gives the two runs readable names in test output instead of indexes.
INSTANTIATE_TEST_SUITE_P(Stores, BundlingTest, ::testing::Values(Store::Sqlite, Store::Postgres),
                         [](const auto &info) { return info.param == Store::Sqlite ? "Sqlite" : "Postgres"; });

} // namespace
