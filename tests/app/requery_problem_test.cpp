// The job list read again (WM_REOPENSCHEDULE) on a schedule the main window
// holds open: when that fails, "Requery Problem" keeps its lines and, when
// the held SQLite layer refused a file beside the schedule, also carries the
// refusal with what to do; any other failure keeps the box as it is. Run as
// root, the shop user being nobody of group users.
#include "app/MainFrmSchedule.h"
#include "platform/db/HeldSqliteVfs.h"
#include "platform/grid/BandedGridView.h"
#include "tests/app/MainWindowBranchesSupport.h"
#include "tests/app/PlantedJournals.h"
#include "tests/support/BoxOnScreen.h"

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
