// A shop user's edit in the job grid that the schedule's folder refuses (the
// user may write the schedule but not add its journal to the folder) is told
// once, in "SAVE ERROR", with the refusal's own words, never as an outside
// change or damage; the request poll that runs inside the box does not post
// the edit again, so a box left to time out does not come back every 4 s,
// and the reopen after it shows the stored value. Run as root, the shop user
// being nobody of group users in a forked child of the test's window.
#include "app/MainFrmGridEditing.h"
#include "common/QtPrompter.h"
#include "tests/app/MainWindowGridEditingSupport.h"
#include "tests/app/PlantedJournals.h"
#include "tests/support/BoxOnScreen.h"
#include "tests/support/BoxesFromChild.h"
#include "tests/support/Forked.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace branches_test;
using namespace shop;

namespace {

const QString kTyped = QStringLiteral("REFUSED EDIT");
// The held layer's words for the folder, whole: the box carries nothing else.
const QString kFolderWords = QStringLiteral("nobody may not add a file to the folder of job.qsd, which every write "
                                            "needs for its journal; ask root or the administrator for write on that "
                                            "folder. Nothing was written.");

// Real boxes that time out as the program's do, each recorded with when it
// showed.
class TimedBoxes : public QtPrompter {
public:
    QList<PromptRequest> boxes;
    QList<qint64> shownAt;
    QElapsedTimer clock;
    int messageBox(const PromptRequest &r) override
    {
        boxes << r;
        shownAt << clock.elapsed();
        return QtPrompter::messageBox(r);
    }
};

// What the shop user's copy saw.
struct Seen {
    QString failure;  // the child's, when it could not do its steps
    QList<PromptRequest> boxes;
    QString shown, stored;  // the cell after the reopen, and the file's value
    bool listOpen = false;
};

class RefusedPostBox : public GridEditingWindowFixture {
protected:
    void SetUp() override
    {
        GridEditingWindowFixture::SetUp();
        QString why;
        const auto found = NobodyAndUsers(&why);
        if (!found)
            GTEST_SKIP() << why.toStdString();
        a = *found;
        startGridWindow([](TfrmMain &m) { m.Settings.rights.AdminRights = true; });
        window->resize(1024, 768);
        live = sample.scheduleFilePath;
        // The shop user reaches the program folder.
        ::chmod(QFile::encodeName(folders.root()).constData(), 0755);
        // The user may write the schedule, but not add a file to its folder.
        Own(QFileInfo(live).absolutePath() + "/", 0, a.usersGid, 02755);
        Own(live, 0, a.usersGid, 0664);
        Drain();
    }

    // The user types over the first job's project name and confirms it;
    // timed: real boxes left to time out, watched for 12 s from the first.
    // The job's row is the first shown, so that Down leaves it.
    Seen EditAsTheShopUser(bool timed)
    {
        const qint64 id = firstJob();
        const int column = schedule().layoutJob.columnOf(QStringLiteral("colProjectName"));
        const ForkedResult r = RunForked(
            [&]() -> QByteArray {
                try {
                    return EditSteps(id, column, timed);
                } catch (const std::exception &e) {
                    QByteArray out;
                    QDataStream put(&out, QIODevice::WriteOnly);
                    put << QStringLiteral("the steps threw: ") + QString::fromLocal8Bit(e.what());
                    return out;
                }
            },
            // Boxes opened inside each other never return: the child ends.
            ForkedAccount{a.nobodyUid, a.nobodyGid, {a.usersGid}}, 40);
        Seen seen;
        QDataStream get(r.answer);
        get >> seen.failure;
        seen.boxes = GetBoxes(get);
        get >> seen.shown >> seen.stored >> seen.listOpen;
        if (!r.completed || get.status() != QDataStream::Ok)
            seen.failure += QStringLiteral(" (the child ended with status %1)").arg(r.status);
        return seen;
    }

    // The child's steps: what it saw, in the stream Seen is read from.
    QByteArray EditSteps(qint64 id, int column, bool timed)
    {
        TimedBoxes real;
        real.clock.start();
        prompter.boxes.clear();
        if (timed)
            SetPrompter(&real);
        QByteArray out;
        QDataStream put(&out, QIODevice::WriteOnly);
        if (!typeAndEnter(id, "colProjectName", kTyped)) {
            put << QStringLiteral("the editor did not close");
            return out;
        }
        // Answered: the user goes on to the next row, which posts the edit.
        // Timed: the user leaves the window alone; the request poll posts it.
        if (!timed)
            QTest::keyClick(&tv(), Qt::Key_Down);
        if (timed) {
            while (real.shownAt.isEmpty() || real.clock.elapsed() < real.shownAt.first() + 12000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
                if (real.clock.elapsed() > 40000)
                    break;
            }
        }
        Drain();
        const QList<PromptRequest> &boxes = timed ? real.boxes : prompter.boxes;
        put << QString();
        PutBoxes(put, boxes);
        const int vrow = tv().visibleRowOfSource(list().rowOfId(id));
        put << (vrow >= 0 ? tv().cellText(vrow, column) : QStringLiteral("(the job is not shown)"))
            << OpenSqlite(live)
                   ->scalar(QStringLiteral("SELECT \"%1\" FROM JobHeader WHERE ID = ?")
                                .arg(schedule().layoutJob.column(column).field),
                            {id})
                   .toString()
            << list().isOpen();
        return out;
    }

    static QString All(const Seen &s)
    {
        QStringList out{s.failure};
        for (const PromptRequest &b : s.boxes)
            out << b.caption + ": " + b.text;
        return out.join(" | ");
    }

    OtherAccounts a{};
    QString live;
};

}  // namespace

TEST_F(RefusedPostBox, TellsTheFoldersRefusalOnceAndIsNotPostedAgainUnderTheBox)
{
    const QByteArray before = Bytes(live);
    for (const bool timed : {false, true}) {
        SCOPED_TRACE(timed ? "the box left to time out" : "the box answered");
        const Seen seen = EditAsTheShopUser(timed);
        ASSERT_TRUE(seen.failure.isEmpty()) << All(seen).toStdString();
        ASSERT_EQ(seen.boxes.size(), 1) << All(seen).toStdString() << " shown: " << seen.shown.toStdString()
                                        << ", stored: " << seen.stored.toStdString();
        const PromptRequest &box = seen.boxes[0];
        EXPECT_EQ(box.caption, GridEditingTexts::SaveErrorCaption);
        EXPECT_EQ(box.text.toStdString(), kFolderWords.toStdString());
        for (const char *untrue : {"outside change", "corruption", "repair"})
            EXPECT_FALSE(box.text.contains(QLatin1String(untrue), Qt::CaseInsensitive)) << untrue;
        // The reopen dropped the refused edit: the grid shows what is stored.
        EXPECT_TRUE(seen.listOpen);
        EXPECT_NE(seen.stored, kTyped);
        EXPECT_EQ(seen.shown, seen.stored);
        EXPECT_EQ(Bytes(live), before);
        if (!timed) {
            const BoxOnScreen onScreen = ShowBoxOnScreen(box, QStringLiteral("refused_post_box.png"));
            EXPECT_TRUE(onScreen.shown && onScreen.saved);
            EXPECT_TRUE(onScreen.whole);
            EXPECT_EQ(onScreen.text, box.text);
        }
    }
}
