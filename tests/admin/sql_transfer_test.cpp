// The parts of the server transfer that need no server: the field
// conversion of the import, the warehouse choice, "QSD Records" and the
// repeat synch.
#include "admin/SqlTransfer.h"
#include "common/ValueConversions.h"
#include "platform/DateSerial.h"
#include "platform/WindowMessages.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/support/TestConnections.h"

#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// Wraps a date serial in a TDateTime variant, so the DateTime cases pass a date value into
// CopyFieldByType rather than a plain double.
QVariant Date(double serial)
{
    return QVariant::fromValue(TDateTime(serial));
}

// Inserts a minimal JobHeader row. The warehouse is bound as a variant, so a null (an invalid
// QVariant) or a blank string can be stored, and the "QSD Records" count groups both as Blank.
void AddJob(Connection &c, const QString &jobId, const QVariant &warehouse)
{
    c.execute("INSERT INTO JobHeader (\"project name\", JobID, Warehouse) VALUES ('P', ?, ?)", {jobId, warehouse});
}

// Builds a SqlTransfer over two connections. The server connection is never opened, so each case
// here has to end before any server work begins.
class SqlTransferFiles : public ::testing::Test {
protected:
    WarehouseFixture f;
    Connection server;      // never opened: these cases must not reach it
    // Opened only by openBranchList, after the fixture has written the list file.
    Connection branchList;
    // Declared after server and branchList because members are constructed in declaration order;
    // placed above them, it would be handed connections that are not yet constructed.
    SqlTransfer t{server, branchList};

    // Writes the branch list through the fixture first and only then opens it as SQLite, because
    // the file has to exist before the open.
    void openBranchList(const QList<BranchRow> &rows)
    {
        f.makeList(rows);
        branchList.open(SqliteConnectionSettings(f.listPath()));
    }
};

} // namespace

TEST(CopyFieldByType, ConvertsByTheServerFieldType)
{
    // Each case pairs a server field type and a source value with the expected result. Results are
    // compared as text, so 7 and "7" match.
    struct Case {
        FieldType type;
        QVariant source;
        QVariant expected;   // invalid: null
    };
    // Worked results: Text trims "  0101 \t" to "0101" and turns null into "". Integer truncates
    // 2.5 to 2. Boolean maps true to 1 and "False" to 0. DateTime keeps 45000.5 but gives null for
    // NoDate, 0 and negative serials. Unknown passes "as is " through untrimmed.
    const Case cases[] = {
        {FieldType::Text, QString("  0101 \t"), QString("0101")},
        {FieldType::Text, QVariant(), QString("")},
        {FieldType::Text, 12, QString("12")},
        {FieldType::Integer, QString("7"), 7},
        {FieldType::Integer, 2.5, 2},
        {FieldType::Integer, QVariant(), 0},
        {FieldType::Real, QString("1.25"), 1.25},
        {FieldType::Single, QVariant(), 0.0},
        {FieldType::Boolean, true, 1},
        {FieldType::Boolean, QString("False"), 0},
        {FieldType::Boolean, QVariant(), 0},
        {FieldType::DateTime, Date(45000.5), 45000.5},
        {FieldType::DateTime, Date(NoDate), QVariant()},
        {FieldType::DateTime, Date(0), QVariant()},
        {FieldType::DateTime, Date(-3), QVariant()},
        {FieldType::DateTime, QVariant(), QVariant()},
        {FieldType::Unknown, QString("as is "), QString("as is ")},
    };
    for (const Case &c : cases) {
        const QVariant v = CopyFieldByType(c.type, c.source);
        // Traces the source text, so a failing row names its input in the output.
        SCOPED_TRACE(c.source.toString().toStdString());
        // An invalid expected value means the result must be null as IsNullValue sees it, not an
        // empty string or zero.
        if (!c.expected.isValid()) {
            EXPECT_TRUE(IsNullValue(v));
            continue;
        }
        // Compares text forms, so int against double and bool against int do not matter; 1.25 and
        // "1.25" print the same.
        EXPECT_EQ(v.toString(), c.expected.toString());
    }
}

// warehouseCode takes the first four characters of branchDisplay. A display shorter than four,
// such as "01", yields the whole string.
TEST(SqlTransferWindowState, CodeIsTheFirstFourCharacters)
{
    SqlTransferWindowState s;
    s.branchDisplay = "0101 : /data/0101/job.qsd";
    EXPECT_EQ(s.warehouseCode(), "0101");
    s.branchDisplay = "01";
    EXPECT_EQ(s.warehouseCode(), "01");
}

// A schedule file in a folder that does not exist makes btnAddToSqlClick return false after one
// "File not found" box. The synch then adds exactly one more box and creates no file, and a folder
// path is refused as a file too.
TEST_F(SqlTransferFiles, MissingSingleFileStopsTheSynchBeforeItsExport)
{
    SqlTransferWindowState s;
    s.branchDisplay = "0101 : x";
    s.scheduleFile = f.folders.dataFolder() + "none/job.qsd";
    EXPECT_FALSE(t.btnAddToSqlClick(s));
    ASSERT_EQ(f.prompter.boxes.size(), 1);
    EXPECT_EQ(f.prompter.lastText(), "File not found.\r\n" + s.scheduleFile);
    EXPECT_EQ(f.prompter.lastCaption(), "File could not be opened");
    // The synch asks nothing more: no export question, no notice.
    t.btnSynchSQLMDBClick(s);
    // The synch adds one box, the same file error, on top of the first.
    EXPECT_EQ(f.prompter.boxes.size(), 2);
    // The failed attempts must not create the missing file.
    EXPECT_FALSE(QFileInfo::exists(s.scheduleFile));
    // A folder is no schedule file either.
    s.scheduleFile = f.folders.dataFolder();
    // btnAddToMDBClick runs the same open check and shows the same caption for a folder path.
    t.btnAddToMDBClick(s);
    EXPECT_EQ(f.prompter.lastCaption(), "File could not be opened");
}

// Only 0101 has a folder, but it is not marked SynchWithSQL; 0202 is marked but has no folder. So
// no branch qualifies, the synch reports "Nothing to do" in a timed box, and it still returns
// true.
TEST_F(SqlTransferFiles, NoSynchBranchesIsNothingToDo)
{
    const QString file = f.makeFileBranch("0101");
    // 0101 gets the folder of its file with a trailing slash; 0202 gets an empty folder.
    openBranchList({{"0101", "North", QFileInfo(file).path() + "/"}, {"0202", "South", ""}});
    // Marks only the branch that has no folder, so the flag and a folder never meet in one row.
    branchList.execute("UPDATE Branches SET SynchWithSQL = 1 WHERE Warehouse = '0202'");
    SqlTransferWindowState s;
    s.allSynch = true;
    EXPECT_TRUE(t.btnAddToSqlClick(s));   // the synch goes on to its export
    ASSERT_EQ(f.prompter.boxes.size(), 1);
    EXPECT_EQ(f.prompter.lastText(), "No SynchWithSQL warehouses found with valid Folders");
    EXPECT_EQ(f.prompter.lastCaption(), "Nothing to do");
    EXPECT_EQ(f.prompter.boxes.last().kind, PromptKind::TimedMessageBox);
    t.btnSynchSQLMDBClick(s);
    // The synch adds two boxes and the last one is again "Nothing to do". Unlike the missing-file
    // case, it goes on past its first step.
    EXPECT_EQ(f.prompter.boxes.size(), 3);
    EXPECT_EQ(f.prompter.lastCaption(), "Nothing to do");
    // The branch dataset is left on the branches with a folder.
    EXPECT_EQ(t.adsBranches->recordCount(), 1);
}

// Of five jobs, two are in 0101, one is in 0202, one has a single space and one is null. The space
// and the null both count as Blank, so Blank: 2 is listed first, the codes follow in ascending
// order, and the total is 5.
TEST_F(SqlTransferFiles, QsdRecordsCountsEachWarehouseOnce)
{
    const QString file = f.makeFileBranch("0101");
    {
        auto c = OpenSqlite(file);
        AddJob(*c, "A", "0101");
        AddJob(*c, "B", "0202");
        AddJob(*c, "C", "0101");
        AddJob(*c, "D", " ");
        AddJob(*c, "E", QVariant());
    }
    EXPECT_EQ(t.btnMDBrecordCntClick(file), 5);
    EXPECT_EQ(f.prompter.lastCaption(), "Jobs in QSD");
    EXPECT_EQ(f.prompter.lastText(), "Count of jobs in the QSD file were from the following warehouses:\r\n"
                                     "    Blank: 2\r\n    0101: 2\r\n    0202: 1\r\nTotal: 5");
}

// A file with no jobs gives 0 and only the Total line. A missing path gives -1 with the
// file-not-found box and is not created. A file of junk bytes gives -1 with an "ERROR" box and is
// left unchanged.
TEST_F(SqlTransferFiles, QsdRecordsOfAnEmptyMissingOrDamagedFile)
{
    const QString empty = f.makeFileBranch("0101");
    EXPECT_EQ(t.btnMDBrecordCntClick(empty), 0);
    EXPECT_EQ(f.prompter.lastText(), "Count of jobs in the QSD file were from the following warehouses:\r\nTotal: 0");

    const QString missing = f.folders.dataFolder() + "job.qsd";
    EXPECT_EQ(t.btnMDBrecordCntClick(missing), -1);
    EXPECT_EQ(f.prompter.lastText(), "File not found.\r\n" + missing);
    EXPECT_EQ(f.prompter.lastCaption(), "File could not be opened");
    EXPECT_FALSE(QFileInfo::exists(missing));

    // 5000 bytes of 'z' are not a readable database, so the open fails.
    const QString damaged = f.folders.writeFile("bad/job.qsd", QByteArray(5000, 'z'));
    EXPECT_EQ(t.btnMDBrecordCntClick(damaged), -1);
    EXPECT_EQ(f.prompter.lastText(), "Could not open QSD file");
    EXPECT_EQ(f.prompter.lastCaption(), "ERROR");
    // Reads the damaged file back to confirm that the failed open neither rewrote nor truncated
    // it.
    QFile d(damaged);
    ASSERT_TRUE(d.open(QIODevice::ReadOnly));
    EXPECT_EQ(d.readAll(), QByteArray(5000, 'z'));
}

// --- repeat synch -------------------------------------------------------------------

namespace {
// Records what SqlSynchRepeat reports through its three callbacks: the number of synchs run, the
// last transfer-button state, whether the next-synch label is shown, and each text it showed.
struct RepeatProbe {
    SqlSynchRepeat r;
    int synchs = 0;
    bool buttons = true;
    bool labelVisible = false;
    // Only texts shown while the label is visible are appended, so hiding the label leaves the
    // last text in place.
    QStringList labels;

    // The callbacks capture this, so a probe must not be copied or moved after construction.
    RepeatProbe()
    {
        r.runSynch = [this] {
            ++synchs;
            // The label says so while the synch runs.
            EXPECT_EQ(labels.last(), "Synch in progress");
            // Each synch must run with TimerSynch stopped; the later checks show the timer is
            // running again once the synch has returned.
            EXPECT_FALSE(r.TimerSynch->enabled());
        };
        // Receives false while a repeat is set and true when the repeat ends.
        r.setTransferButtons = [this](bool on) { buttons = on; };
        r.showSynchNext = [this](bool visible, const QString &text) {
            labelVisible = visible;
            if (visible)
                labels << text;
        };
    }
};
} // namespace

// Minutes are rounded up: "2.3" becomes 3 and "0.01" becomes 1. Zero, negatives, empty text and
// non-numbers write "0" and stop the repeat. Large values are capped at 35791. A positive value
// runs one synch at once, starts both timers, shows the label and turns the buttons off.
TEST(SqlSynchRepeat, MinutesAreRoundedUpAndNegativesStop)
{
    struct Case {
        const char *typed;
        const char *written;
        bool repeats;
    };
    const Case cases[] = {
        {"2.3", "3", true}, {"1", "1", true},  {"0", "0", false},      {"-1", "0", false},
        {"", "0", false},   {"abc", "0", false}, {"0.01", "1", true}, {"100000", "35791", true}, {"99999999999", "35791", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        RepeatProbe p;
        // Starts false, so a stopped repeat must actively turn the buttons back on.
        p.buttons = false;
        EXPECT_EQ(p.r.edtSynchMinutesExit(c.typed), c.written);
        EXPECT_EQ(p.r.TimerSynch->enabled(), c.repeats);
        EXPECT_EQ(p.r.TimerSynchNext->enabled(), c.repeats);
        EXPECT_EQ(p.synchs, c.repeats ? 1 : 0);
        EXPECT_EQ(p.buttons, !c.repeats);
        EXPECT_EQ(p.labelVisible, c.repeats);
        if (c.repeats) {
            // The interval is minutes times 60000 ms; for example, 3 minutes gives 180000.
            EXPECT_EQ(p.r.TimerSynch->interval(), QString(c.written).toInt() * 60000);
        }
    }
}

TEST(SqlSynchRepeat, CountdownAndTimedSynch)
{
    RepeatProbe p;
    EXPECT_EQ(p.r.edtSynchMinutesExit("2.3"), "3");
    // Leaving the edit runs the synch first, with "Synch in progress", then shows the countdown of
    // 3 × 60 = 180 seconds.
    EXPECT_EQ(p.labels, QStringList({"Synch in progress", "180 seconds to next synch"}));
    EXPECT_EQ(p.r.TimerSynchNext->interval(), 1000);
    // Each one-second tick lowers the countdown by one, so two ticks give 178.
    p.r.TimerSynchNextTimer();
    p.r.TimerSynchNextTimer();
    EXPECT_EQ(p.labels.last(), "178 seconds to next synch");
    EXPECT_EQ(p.r.secondsToNextSynch(), 178);

    p.labels.clear();
    // The main tick runs a synch and restarts the countdown at 180. Both timers keep running and
    // the buttons stay off.
    p.r.TimerSynchTimer();
    EXPECT_EQ(p.synchs, 2);
    EXPECT_EQ(p.labels, QStringList({"Synch in progress", "180 seconds to next synch"}));
    EXPECT_TRUE(p.r.TimerSynch->enabled());
    EXPECT_TRUE(p.r.TimerSynchNext->enabled());
    EXPECT_FALSE(p.buttons);

    // The countdown stops at 0.
    for (int i = 0; i < 200; ++i)
        p.r.TimerSynchNextTimer();
    // 200 ticks from 180 would pass zero, but the countdown holds at 0.
    EXPECT_EQ(p.labels.last(), "0 seconds to next synch");

    // Leaving the edit with -1 ends the repeat and frees the buttons.
    EXPECT_EQ(p.r.edtSynchMinutesExit("-1"), "0");
    EXPECT_FALSE(p.r.TimerSynch->enabled());
    EXPECT_FALSE(p.r.TimerSynchNext->enabled());
    EXPECT_FALSE(p.labelVisible);
    EXPECT_TRUE(p.buttons);
    // Stopping runs no further synch, so the count stays at 2.
    EXPECT_EQ(p.synchs, 2);
}

// The repeat timer's tick arrives through the Qt event loop: with a 1 ms interval, processing
// events must run the second synch.
TEST(SqlSynchRepeat, TheTimerTickRunsTheSynchThroughTheMessageQueue)
{
    RepeatProbe p;
    p.r.edtSynchMinutesExit("1");
    ASSERT_EQ(p.synchs, 1);
    // A short interval stands in for the minute; the tick is a queued message.
    p.r.TimerSynch->setInterval(1);
    QElapsedTimer clock;
    clock.start();
    // Ends at the second synch or after 5000 ms, so a timer that never fires fails the test
    // instead of hanging.
    while (p.synchs < 2 && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(p.synchs, 2);
}
