// The job list read again (WM_REOPENSCHEDULE) on a schedule the main window
// holds open: when that fails, "Requery Problem" keeps its lines and, when
// the held SQLite layer refused a file beside the schedule, also carries the
// refusal with what to do; any other failure keeps the box as it is. Run as
// root, the shop user being nobody of group users.
#include "app/ExcDialogFilter.h"
#include "app/MainFrmSchedule.h"
#include "app/MainFrmViewOptions.h"
#include "platform/DateSerial.h"
#include "platform/db/HeldSqliteVfs.h"
#include "platform/grid/BandedGridView.h"
#include "tests/app/MainWindowBranchesSupport.h"
#include "tests/app/PlantedJournals.h"
#include "tests/support/BoxOnScreen.h"

#include <QDateEdit>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

using namespace branches_test;
using namespace shop;

namespace {

const QString kCaption = QStringLiteral("Requery Problem");
const QString kProblem = QStringLiteral("There was a problem connecting to the database.\r\n\r\n"
                                        "You may need to exit Tarnwick and try again, or select the database again.");

// The sample branch open in the main window, its data folder shared with
// the shop's users (root:users 2775), its schedule root's (0644).
class RequeryProblem : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        QString why;
        const auto found = NobodyAndUsers(&why);
        if (!found)
            GTEST_SKIP() << why.toStdString();
        a = *found;
        InstallScheduleWiring(DefaultMainWindowHooks());
        InstallViewOptionsWiring(DefaultMainWindowHooks());
        sample = WriteSampleProgramFolder(folders.programFolder(), QDate::currentDate());
        live = sample.scheduleFilePath;
        data = QFileInfo(live).absolutePath() + "/";
        Own(data, 0, a.usersGid, 02775);
        Own(live, 0, 0, 0644);
        startWindow(1024, 700);
        ScheduleOf(*window)->ReopenRetryDelayMs = 0;
    }
    TMainSchedule &schedule() { return *ScheduleOf(*window); }
    Dataset &list() { return *schedule().session.adsSchedHeader; }
    void reopen()
    {
        prompter.boxes.clear();
        PostMessage(window.get(), WM_REOPENSCHEDULE);
        Drain();
    }
    QList<PromptRequest> requeryBoxes() const
    {
        QList<PromptRequest> out;
        for (const PromptRequest &b : prompter.boxes)
            if (b.caption == kCaption)
                out << b;
        return out;
    }

    OtherAccounts a{};
    QString live, data;
};

} // namespace

TEST_F(RequeryProblem, CarriesTheRefusalOfAFileBesideTheScheduleAndKeepsItsLinesOtherwise)
{
    const int rows = list().recordCount();
    ASSERT_GT(rows, 0);
    const QString journal = live + "-journal";
    struct Case {
        const char *what;
        std::function<void()> breakIt, mendIt;
        bool refused;  // the box carries the layer's refusal
    };
    const Case cases[] = {
        {"the shop user's hot journal beside root's schedule",
         [&] { Plant(journal, HotJournalOf(UsersImage(folders.root(), live)), a.nobodyUid, a.usersGid); },
         [&] { QFile::remove(journal); }, true},
        {"root's hot journal with a second name",
         [&] {
             Plant(journal, HotJournalOf(UsersImage(folders.root(), live)), 0, 0);
             ASSERT_EQ(::link(Enc(journal).constData(), Enc(data + "second-name").constData()), 0);
         },
         [&] {
             QFile::remove(journal);
             QFile::remove(data + "second-name");
         },
         true},
        {"a column of the job list's query gone",
         [&] { OpenSqlite(live)->execute("ALTER TABLE JobHeader RENAME COLUMN Hds TO HdsMoved"); },
         [&] { OpenSqlite(live)->execute("ALTER TABLE JobHeader RENAME COLUMN HdsMoved TO Hds"); }, false},
    };
    int shot = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.breakIt();
        const QByteArray before = Bytes(live);
        reopen();
        const QList<PromptRequest> boxes = requeryBoxes();
        const QByteArray after = Bytes(live);
        c.mendIt();

        ASSERT_EQ(boxes.size(), 1) << prompter.boxes.size();
        const PromptRequest &box = boxes[0];
        EXPECT_EQ(box.flags & 0xFu, unsigned(MB_OK));
        if (c.refused) {
            const QString refusal = HeldSqliteRefusalIn(box.text);
            EXPECT_FALSE(refusal.isEmpty()) << box.text.toStdString();
            EXPECT_EQ(box.text.toStdString(), (kProblem + "\r\n\r\n" + refusal).toStdString());
            EXPECT_TRUE(refusal.contains("job.qsd-journal")) << refusal.toStdString();
            const BoxOnScreen seen = ShowBoxOnScreen(box, QStringLiteral("requery_problem_%1.png").arg(++shot));
            EXPECT_TRUE(seen.shown && seen.saved);
            EXPECT_TRUE(seen.whole);
            EXPECT_EQ(seen.text, box.text);
        } else {
            EXPECT_EQ(box.text.toStdString(), kProblem.toStdString());
        }
        // The grid's empty-view text is the one the reopen always leaves.
        EXPECT_EQ(schedule().tvJob->emptyText(), ScheduleTexts::NoDataInDates);
        EXPECT_EQ(after, before);

        // Mended: read again without a word, every row back.
        reopen();
        EXPECT_TRUE(requeryBoxes().isEmpty()) << prompter.boxes.size();
        EXPECT_TRUE(list().isOpen());
        EXPECT_EQ(list().recordCount(), rows);
    }
}

// A refusal met when a filter or a date change reads the list again is told
// in the load's own box with the refusal's words, each time, never by the
// exception filter (no support e-mail for it).
TEST_F(RequeryProblem, AFilterOrADateChangeTellsTheRefusalInTheLoadsBox)
{
    ASSERT_GT(list().recordCount(), 0);
    const QString journal = live + "-journal";
    Plant(journal, HotJournalOf(UsersImage(folders.root(), live)), a.nobodyUid, a.usersGid);
    const QByteArray before = Bytes(live);
    ErrorReportOffered = false;
    TMainViewOptions &v = *ViewOptionsOf(*window);
    struct Step {
        const char *what;
        std::function<void()> act;
    };
    const Step steps[] = {
        {"View > Include Done jobs", [&] { v.mnuViewIncludeDone->trigger(); }},
        {"the first date a month earlier",
         [&] {
             v.cxDateEditFrom->setDate(v.cxDateEditFrom->date().addDays(-30));
             v.cxDateEditFromPropertiesEditValueChanged();
         }},
        {"Include Done jobs again", [&] { v.mnuViewIncludeDone->trigger(); }},
    };
    int shot = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        prompter.boxes.clear();
        step.act();
        Drain();
        QList<PromptRequest> told;
        for (const PromptRequest &b : prompter.boxes) {
            EXPECT_FALSE(b.text.contains("email just created")) << b.text.toStdString();
            EXPECT_NE(b.caption, "Future errors during this session will not be notified");
            if (b.caption == ScheduleTexts::DataReadCaption)
                told << b;
        }
        ASSERT_EQ(told.size(), 1) << prompter.boxes.size();
        const QString refusal = HeldSqliteRefusalIn(told[0].text);
        EXPECT_TRUE(refusal.contains("job.qsd-journal")) << told[0].text.toStdString();
        EXPECT_TRUE(told[0].text.contains("The list shows the jobs as they were read before."))
            << told[0].text.toStdString();
        EXPECT_FALSE(ErrorReportOffered);
        const BoxOnScreen seen = ShowBoxOnScreen(told[0], QStringLiteral("data_read_refusal_%1.png").arg(++shot));
        EXPECT_TRUE(seen.shown && seen.saved);
        EXPECT_TRUE(seen.whole);
        EXPECT_EQ(seen.text, told[0].text);
    }
    EXPECT_EQ(Bytes(live), before);
    QFile::remove(journal);
}
