// The main window with its branch and schedule parts, started on the sample
// program folder: the job list, its grid, the load's passes, the focus rules,
// the refresh and the change counters.
#include "app/ExcDialogFilter.h"
#include "app/MainFrm.h"
#include "app/MainFrmBranches.h"
#include "app/MainFrmSchedule.h"
#include "app/TopLevelErrorHandler.h"
#include "common/ProgramGlobals.h"
#include "datastore/SampleProgramFolder.h"
#include "datastore/ScheduleCounters.h"
#include "platform/DateSerial.h"
#include "platform/MessageNumbers.h"
#include "platform/grid/BandedGridView.h"
#include "tests/app/MainWindowBranchesSupport.h"
#include "tests/datastore/WarehouseTestSupport.h"

#include <QApplication>
#include <QDate>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

using namespace branches_test;

namespace {

class ScheduleWindowTest : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        InstallScheduleWiring(DefaultMainWindowHooks());
    }
    TfrmMain &start()
    {
        sample = WriteSampleProgramFolder(folders.programFolder(), QDate::currentDate());
        return startWindow(1400, 700);
    }
    TMainSchedule &schedule() { return *ScheduleOf(*window); }
    Dataset &list() { return *schedule().session.adsSchedHeader; }
    std::unique_ptr<Connection> other() { return OpenSqlite(DataFolder + ScheduleFileName); }
    int boxesCaptioned(const QString &caption) const
    {
        int n = 0;
        for (const PromptRequest &r : prompter.boxes)
            n += r.caption == caption;
        return n;
    }
    // A load after the fault was mended: no box, every row back.
    void expectQuietReload(int rows)
    {
        prompter.boxes.clear();
        schedule().LoadScheduleData(0);
        Drain();
        EXPECT_TRUE(prompter.boxes.isEmpty());
        EXPECT_EQ(list().recordCount(), rows);
    }
    // The IDs the job query lists, straight from the file.
    QList<qint64> idsInQuery()
    {
        auto c = other();
        QList<qint64> out;
        for (const QVariantList &r : c->rows(schedule().lastJobQuery()))
            out << r.value(schedule().session.adsSchedHeader->fieldIndex("ID")).toLongLong();
        return out;
    }
    qint64 insertJob(Connection &c, double date, int priority, bool lister, bool posted, const QString &name)
    {
        return c.insertReturningId(
            "INSERT INTO JobHeader (PlannedDlvDate, Priority, LastModifiedByLister, PostedInTarnwick, \"project name\", "
            "CompanyName, JobID, SplitLevel, LinePieces, LineToDo, LineDone) VALUES (?,?,?,?,?,?,?,0,12,NULL,0)",
            {date > 0 ? QVariant::fromValue(TDateTime(date)) : QVariant(), priority, lister ? 1 : 0, posted ? 1 : 0, name,
             QStringLiteral("Lumarest Co"), name});
    }
};

} // namespace

TEST_F(ScheduleWindowTest, SampleBranchShowsItsJobsGroupedByWeekAndDay)
{
    TfrmMain &w = start();
    ASSERT_TRUE(list().isOpen()) << prompter.boxes.size();
    EXPECT_GT(list().recordCount(), 0);
    EXPECT_EQ(schedule().LoadFailureCount, 0);
    EXPECT_FALSE(w.Loading);
    // What the grid lists is what the query selects.
    QList<qint64> shown;
    for (int r = 0; r < list().recordCount(); ++r)
        shown << list().value(r, "ID").toLongLong();
    QList<qint64> expected = idsInQuery();
    std::sort(shown.begin(), shown.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(shown, expected);

    BandedGridView *tv = schedule().tvJob;
    ASSERT_TRUE(tv->isVisible());
    int weeks = 0, days = 0, records = 0;
    QStringList texts;
    for (int v = 0; v < tv->visibleRowCount(); ++v) {
        if (tv->rowKind(v) == GridRowKind::GroupHeader) {
            const QString t = tv->groupRowText(v);
            texts << t;
            (t.startsWith("Week") ? weeks : days)++;
        } else if (tv->rowKind(v) == GridRowKind::Record) {
            ++records;
        }
    }
    EXPECT_GE(weeks, 2) << texts.join(" | ").toStdString();
    EXPECT_GE(days, 2) << texts.join(" | ").toStdString();
    EXPECT_EQ(records, list().recordCount());
    EXPECT_EQ(tv->emptyText(), ScheduleTexts::NoDataInDates);

    const QString shot = QCoreApplication::applicationDirPath() + "/main_window_schedule.png";
    EXPECT_TRUE(w.grab().save(shot));
}

TEST_F(ScheduleWindowTest, FocusRulesOfALoad)
{
    start();
    ASSERT_GE(list().recordCount(), 3);
    list().moveTo(2);
    const qint64 third = schedule().FocusedJobId();
    const qint64 first = list().value(0, "ID").toLongLong();
    const qint64 second = list().value(1, "ID").toLongLong();

    schedule().LoadScheduleData(0);   // back to the job focused before
    EXPECT_EQ(schedule().FocusedJobId(), third);
    schedule().LoadScheduleData(-1);  // the first row
    EXPECT_EQ(schedule().FocusedJobId(), first);
    schedule().LoadScheduleData(second);
    EXPECT_EQ(schedule().FocusedJobId(), second);
    schedule().LoadScheduleData(987654);   // not in the list: the first row
    EXPECT_EQ(schedule().FocusedJobId(), first);
}

TEST_F(ScheduleWindowTest, LoadNormalisesRowsLumarestWrote)
{
    start();
    auto c = other();
    const double today = EncodeDateSerial(QDate::currentDate().year(), QDate::currentDate().month(),
                                          QDate::currentDate().day());
    const qint64 a = insertJob(*c, today, 5, true, false, "Written by Lumarest");
    const qint64 b = insertJob(*c, 0, 6, true, false, "Undated Lumarest");
    schedule().LoadScheduleData(0);
    Drain();
    for (qint64 id : {a, b}) {
        const QVariantList r = c->rows("SELECT PostedInTarnwick, LineToDo FROM JobHeader WHERE ID=?", {id}).value(0);
        EXPECT_EQ(r.value(0).toInt(), 1) << id;
        EXPECT_EQ(r.value(1).toInt(), 12) << id;
        EXPECT_GE(list().rowOfId(id), 0) << id;
    }
    EXPECT_EQ(boxesCaptioned(ScheduleTexts::PostFailedCaption), 0);
}

TEST_F(ScheduleWindowTest, RefreshPlacesNewJobsOnlyWhenTheCounterRose)
{
    start();
    auto c = other();
    const QDate d = QDate::currentDate();
    const double today = EncodeDateSerial(d.year(), d.month(), d.day());
    const int before = ReadChangeCounters(*c, QString()).changeCnt;

    // An equal counter: the new job is listed by the requery, but not placed.
    const qint64 quiet = insertJob(*c, today, 999, true, false, "Quiet arrival");
    schedule().Refresh();
    Drain();
    EXPECT_GE(list().rowOfId(quiet), 0);
    EXPECT_EQ(c->scalar("SELECT Priority FROM JobHeader WHERE ID=?", {quiet}).toInt(), 999);

    // A larger counter places every job still at 999.
    const qint64 placed = insertJob(*c, today, 999, true, false, "Announced arrival");
    c->execute("UPDATE system SET ChangeCnt=?", {before + 1});
    schedule().Refresh();
    Drain();
    for (qint64 id : {quiet, placed}) {
        EXPECT_NE(c->scalar("SELECT Priority FROM JobHeader WHERE ID=?", {id}).toInt(), 999) << id;
        ASSERT_GE(list().rowOfId(id), 0) << id;
        EXPECT_NE(list().value(list().rowOfId(id), "Priority").toInt(), 999) << id;
    }
    EXPECT_EQ(schedule().session.RememberedChangeCnt, before + 1);

    // The same counter again changes nothing; a lower one neither.
    const qint64 later = insertJob(*c, today, 999, true, false, "Later arrival");
    schedule().Refresh();
    Drain();
    EXPECT_EQ(c->scalar("SELECT Priority FROM JobHeader WHERE ID=?", {later}).toInt(), 999);
    c->execute("UPDATE system SET ChangeCnt=0");
    schedule().Refresh();
    Drain();
    EXPECT_EQ(c->scalar("SELECT Priority FROM JobHeader WHERE ID=?", {later}).toInt(), 999);
}

TEST_F(ScheduleWindowTest, CtrlRPollsAndRequeries)
{
    TfrmMain &w = start();
    auto c = other();
    const qint64 id = insertJob(*c, 0, 3, false, true, "Seen after Ctrl R");
    EXPECT_LT(list().rowOfId(id), 0);
    QApplication::setActiveWindow(&w);
    schedule().tvJob->setFocus();
    QTest::keyClick(schedule().tvJob, Qt::Key_R, Qt::ControlModifier);
    Drain();
    EXPECT_GE(list().rowOfId(id), 0);
    Q_UNUSED(w);
}

TEST_F(ScheduleWindowTest, MissingFileGivesOneNotice)
{
    start();
    ASSERT_TRUE(QFile::rename(DataFolder + ScheduleFileName, DataFolder + "moved.qsd"));
    const int rows = list().recordCount();
    schedule().LoadScheduleData(0);
    schedule().LoadScheduleData(0);
    EXPECT_EQ(boxesCaptioned(ScheduleTexts::DatabaseUnavailable), 1);
    EXPECT_EQ(list().recordCount(), rows);
    EXPECT_FALSE(window->Loading);
    ASSERT_TRUE(QFile::rename(DataFolder + "moved.qsd", DataFolder + ScheduleFileName));
    schedule().LoadScheduleData(0);
    EXPECT_FALSE(schedule().MissingFileNoticeShown);
}

TEST_F(ScheduleWindowTest, FailedDisplaysRecoverAtMostFiveTimes)
{
    start();
    int compactions = 0;
    schedule().hooks.compactScheduleFile = [&] { return ++compactions > 0; };
    schedule().hooks.displayCheck = [] { throw std::runtime_error("paint failed"); };
    schedule().LoadScheduleData(0);
    Drain();
    EXPECT_EQ(compactions, 5);
    EXPECT_EQ(boxesCaptioned(ScheduleTexts::DataReadCaption), 1);
    EXPECT_EQ(schedule().LoadFailureCount, 0);
    EXPECT_FALSE(window->Loading);
}

// A job query the store refuses goes to the exception filter, and the rows
// shown stay (before, the grid went empty without a word). Once the filter's
// reports are spent for the run, the load's own "Data Read problem" box says it.
TEST_F(ScheduleWindowTest, RefusedJobQueryIsReportedAndTheRowsStay)
{
    QList<QUrl> mails;
    ResetExcFilterHooks();
    TheExcFilterHooks().openMail = [&mails](const QUrl &url) {
        mails << url;
        return true;
    };
    ErrorReportOffered = false;
    start();
    const int rows = list().recordCount();
    ASSERT_GT(rows, 2);
    list().moveTo(2);
    const qint64 focused = schedule().FocusedJobId();

    auto c = other();
    c->execute("ALTER TABLE JobHeader RENAME COLUMN Hds TO HdsMoved");
    prompter.boxes.clear();
    schedule().LoadScheduleData(0);
    Drain();
    EXPECT_TRUE(list().isOpen());
    EXPECT_EQ(list().recordCount(), rows);
    EXPECT_EQ(schedule().FocusedJobId(), focused);
    EXPECT_FALSE(window->Loading);
    EXPECT_TRUE(LastExceptionReport().contains("no such column: Hds")) << LastExceptionReport().toStdString();
    EXPECT_TRUE(LastExceptionReport().contains("LoadScheduleData"));
    // An error the filter does not know: the support e-mail and its box.
    EXPECT_EQ(mails.size(), 1);
    EXPECT_EQ(boxesCaptioned("Future errors during this session will not be notified"), 1);
    EXPECT_EQ(boxesCaptioned(ScheduleTexts::DataReadCaption), 0);

    prompter.boxes.clear();
    schedule().LoadScheduleData(0);
    Drain();
    EXPECT_EQ(mails.size(), 1);
    ASSERT_EQ(boxesCaptioned(ScheduleTexts::DataReadCaption), 1);
    EXPECT_TRUE(prompter.boxes.last().text.contains("no such column: Hds"));
    EXPECT_EQ(list().recordCount(), rows);

    // Mended: the next load reads again, quietly.
    c->execute("ALTER TABLE JobHeader RENAME COLUMN HdsMoved TO Hds");
    expectQuietReload(rows);
    ResetExcFilterHooks();
    ErrorReportOffered = false;
}

// The settings row that cannot be read (another copy holding the file's
// write lock past the busy time-out, a table gone) is reported the way a
// refused job query is, and the rows shown stay.
TEST_F(ScheduleWindowTest, UnreadableSettingsRowIsReportedAndTheRowsStay)
{
    ResetExcFilterHooks();
    TheExcFilterHooks().openMail = [](const QUrl &) { return true; };
    start();
    ErrorReportOffered = true;   // the run's report spent: the load's own box speaks
    const int rows = list().recordCount();
    ASSERT_GT(rows, 2);
    list().moveTo(1);
    const qint64 focused = schedule().FocusedJobId();
    // The wait for a lock, shortened for the test.
    schedule().session.aconTarnwick()->execute("PRAGMA busy_timeout=200");

    struct Case {
        const char *what;
        std::function<void(Connection &)> breakIt, mendIt;
        const char *says;
    };
    const Case cases[] = {
        {"locked by another copy", [](Connection &c) { c.execute("BEGIN EXCLUSIVE"); },
         [](Connection &c) { c.execute("ROLLBACK"); }, "database is locked"},
        {"table missing", [](Connection &c) { c.execute("ALTER TABLE system RENAME TO system_gone"); },
         [](Connection &c) { c.execute("ALTER TABLE system_gone RENAME TO system"); }, "system"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        auto c = other();
        k.breakIt(*c);
        prompter.boxes.clear();
        schedule().LoadScheduleData(0);
        Drain();
        k.mendIt(*c);
        EXPECT_FALSE(window->Loading);
        EXPECT_TRUE(list().isOpen());
        EXPECT_EQ(list().recordCount(), rows);
        EXPECT_EQ(schedule().FocusedJobId(), focused);
        ASSERT_EQ(boxesCaptioned(ScheduleTexts::DataReadCaption), 1);
        const QString text = prompter.boxes.last().text;
        EXPECT_TRUE(text.startsWith("The schedule's settings could not be read from the database:")) << text.toStdString();
        EXPECT_TRUE(text.contains(k.says, Qt::CaseInsensitive)) << text.toStdString();
        EXPECT_TRUE(LastExceptionReport().contains("settings row")) << LastExceptionReport().toStdString();

        // Mended: the next load reads again, quietly.
        expectQuietReload(rows);
    }
    ResetExcFilterHooks();
    ErrorReportOffered = false;
}

TEST_F(ScheduleWindowTest, PostedPassSkipsRowsChangedElsewhereAndReportsOtherFailuresOnce)
{
    start();
    auto c = other();
    const qint64 changed = insertJob(*c, 0, 7, true, false, "Changed by another user");
    const qint64 broken1 = insertJob(*c, 0, 8, true, false, "Refused once");
    const qint64 broken2 = insertJob(*c, 0, 9, true, false, "Refused twice");
    const qint64 fine = insertJob(*c, 0, 10, true, false, "Posts fine");
    // The write of the first row finds nothing to update (as when another
    // copy changed it first); the next two fail outright.
    c->execute(QStringLiteral("CREATE TRIGGER tw_gone BEFORE UPDATE ON JobHeader WHEN OLD.ID=%1 BEGIN SELECT "
                              "RAISE(IGNORE); END")
                   .arg(changed));
    c->execute(QStringLiteral("CREATE TRIGGER tw_fail BEFORE UPDATE ON JobHeader WHEN OLD.ID IN (%1,%2) BEGIN SELECT "
                              "RAISE(ABORT, 'disk trouble'); END")
                   .arg(broken1)
                   .arg(broken2));
    prompter.boxes.clear();
    schedule().LoadScheduleData(0);
    Drain();
    EXPECT_EQ(boxesCaptioned(ScheduleTexts::PostFailedCaption), 1);
    EXPECT_EQ(c->scalar("SELECT PostedInTarnwick FROM JobHeader WHERE ID=?", {fine}).toInt(), 1);
    EXPECT_EQ(c->scalar("SELECT PostedInTarnwick FROM JobHeader WHERE ID=?", {changed}).toInt(), 0);
    // The load went on: every row is listed.
    for (qint64 id : {changed, broken1, broken2, fine})
        EXPECT_GE(list().rowOfId(id), 0) << id;
    EXPECT_FALSE(window->Loading);

    // Only the row changed elsewhere: no box at all.
    c->execute("DROP TRIGGER tw_fail");
    c->execute("UPDATE JobHeader SET PostedInTarnwick=1 WHERE ID IN (?,?)", {broken1, broken2});
    prompter.boxes.clear();
    schedule().LoadScheduleData(0);
    Drain();
    EXPECT_EQ(boxesCaptioned(ScheduleTexts::PostFailedCaption), 0);
}

TEST_F(ScheduleWindowTest, RenumberMessagesReorderTheGroupAndKeepTheJobFocused)
{
    TfrmMain &w = start();
    const QString F = schedule().DateGroupField;
    // A day group with at least three jobs.
    qint64 job = 0;
    auto c = other();
    for (int r = 0; r + 2 < list().recordCount() && !job; ++r) {
        const QVariant a = list().value(r, F), b = list().value(r + 2, F);
        if (!a.isNull() && !b.isNull() && qint64(a.value<TDateTime>().value) == qint64(b.value<TDateTime>().value))
            job = list().value(r + 2, "ID").toLongLong();
    }
    ASSERT_GT(job, 0) << "the sample has no day with three jobs";
    ASSERT_TRUE(list().locateId(job));
    PostMessage(&w, WM_RENUMBERPRIORITY, WPARAM(job), 1);
    Drain();
    EXPECT_EQ(c->scalar("SELECT Priority FROM JobHeader WHERE ID=?", {job}).toInt(), 1);
    EXPECT_EQ(schedule().FocusedJobId(), job);
    ASSERT_GE(list().rowOfId(job), 0);
    EXPECT_EQ(list().value(list().rowOfId(job), "Priority").toInt(), 1);
    // The grid shows the job at its new place: first record of its day.
    BandedGridView *tv = schedule().tvJob;
    const int v = tv->visibleRowOfSource(list().rowOfId(job));
    ASSERT_GT(v, 0);
    EXPECT_EQ(tv->rowKind(v - 1), GridRowKind::GroupHeader);
}

// Edits reach the validator their column names: a negative pieces entry is
// refused with its message and the stored count kept; an unreadable Fab date
// is refused; other columns pass as typed.
TEST_F(ScheduleWindowTest, GridEditsGoThroughTheirColumnsValidators)
{
    start();
    ASSERT_TRUE(list().isOpen());
    auto column = [&](const char *name) { return schedule().layoutJob.columnOf(name); };
    GridHooks &h = schedule().tvJob->hooks();
    ASSERT_TRUE(h.validate);
    const QString stored = list().value("LinePieces").toString();

    GridCellContext cell;
    cell.column = column("colLinePieces");
    QVariant v = -3;
    EXPECT_TRUE(h.validate(cell, v).accepted);
    EXPECT_EQ(v.toString(), stored.isEmpty() ? "0" : stored);
    EXPECT_EQ(boxesCaptioned("Value incorrect"), 1);

    cell.column = column("colPlannedDlvDate");
    v = QStringLiteral("no such day");
    EXPECT_FALSE(h.validate(cell, v).accepted);
    EXPECT_EQ(boxesCaptioned("Invalid Date"), 1);

    cell.column = column("colShipVia");
    v = QStringLiteral("-3");
    EXPECT_TRUE(h.validate(cell, v).accepted);
    EXPECT_EQ(v.toString(), "-3");
    EXPECT_EQ(prompter.boxes.size(), 2);
}
