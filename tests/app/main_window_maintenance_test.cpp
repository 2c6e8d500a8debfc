// Another computer's maintenance on the sample file branch, seen by a copy
// whose user is editing in the job grid: the request timer's poll suspends
// the copy whatever editor is open, drops the value typed and not confirmed
// (naming it in the log), and opens the schedule again once the maintenance
// has ended. Without maintenance an open editor is left alone.
#include "app/MainFrm.h"
#include "app/MainFrmGridEditing.h"
#include "app/MainFrmGridPaint.h"
#include "app/MainFrmSchedule.h"
#include "common/FileHelpers.h"
#include "common/ProgramGlobals.h"
#include "common/UpdateProgress.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridEditors.h"
#include "tests/app/MainWindowGridEditingSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OtherAccounts.h"
#include "tests/support/PlantedEntries.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace branches_test;

namespace {

class MaintenanceWindowTest : public GridEditingWindowFixture {
protected:
    // An administrator's window; the request timer runs, faster than the
    // program's 4 seconds.
    TfrmMain &start(bool board = false)
    {
        TfrmMain &w = startGridWindow([](TfrmMain &m) { m.Settings.rights.AdminRights = true; }, board);
        w.RequestTimer->setInterval(100);
        EXPECT_TRUE(w.RequestTimer->enabled());
        return w;
    }
    // "Force.Off" as another computer's maintenance writes it: whole, under
    // a name of its own, then moved into place.
    QString writeOthersForceOff()
    {
        const QString temp = DataFolder + ".TarnwickForceOff.shop-pc2";
        QFile f(temp);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Computer: SHOP-PC2, User: admin\nRequest to disconnect from job.qsd file\nOwner: shop-pc2, 4242, "
                + QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toUtf8() + "\n");
        f.close();
        const QString marker = DataFolder + "Force.Off";
        EXPECT_TRUE(QFile::rename(temp, marker));
        return marker;
    }
    bool waitFor(const std::function<bool()> &done) { return QTest::qWaitFor(done, 10000); }
    // Presses the key on the grid as the user would.
    void type(QWidget *w, const QString &text)
    {
        for (QChar c : text)
            QTest::keyClick(w, c.toLatin1());
    }
    QStringList droppedLines() const
    {
        return LogCapture::Lines().filter(QStringLiteral("Suspended for maintenance"));
    }
    // The maintenance begins and ends while the user edits; what was typed
    // is dropped and named, nothing reaches the file, the schedule opens again.
    void runMaintenance(qint64 id, const QString &field, const QString &typed)
    {
        TfrmMain &w = *window;
        const QVariant before = stored(id, field);
        const int rows = tv().visibleRowCount();
        ASSERT_GT(rows, 0);
        LogCapture log;
        const QString marker = writeOthersForceOff();
        ASSERT_TRUE(waitFor([&] { return w.ScheduleSuspended; }));
        EXPECT_FALSE(tv().isEditing());
        EXPECT_TRUE(editing().edtPopupHours->isHidden());
        EXPECT_TRUE(editing().edtPopupSpecial->isHidden());
        EXPECT_FALSE(w.InternalEdit);
        EXPECT_FALSE(list().isOpen());
        ASSERT_NE(frmUpdating, nullptr);
        EXPECT_EQ(frmUpdating->lblCaption->text(), "Suspended");
        EXPECT_EQ(stored(id, field), before);
        const QStringList dropped = droppedLines();
        if (typed.isEmpty()) {
            EXPECT_TRUE(dropped.isEmpty()) << dropped.join('\n').toStdString();
        } else {
            EXPECT_EQ(dropped.size(), 1) << LogCapture::Lines().join('\n').toStdString();
            const QString jobId = stored(id, "JobNumber").toString();
            for (const QString &line : dropped) {
                EXPECT_TRUE(line.contains("\"" + typed + "\"")) << line.toStdString();
                EXPECT_TRUE(line.contains("field " + field + " of job " + jobId + " (ID " + QString::number(id) + ")"))
                    << line.toStdString();
            }
        }
        EXPECT_TRUE(prompter.boxes.isEmpty()) << prompter.lastText().toStdString();

        // The maintenance ends: the schedule opens by itself.
        ASSERT_TRUE(QFile::remove(marker));
        ASSERT_TRUE(waitFor([&] { return !w.ScheduleSuspended && list().isOpen() && tv().visibleRowCount() > 0; }));
        Drain();
        EXPECT_EQ(tv().visibleRowCount(), rows);
        EXPECT_EQ(frmUpdating, nullptr);
        EXPECT_EQ(stored(id, field), before);
        EXPECT_TRUE(prompter.boxes.isEmpty()) << prompter.lastText().toStdString();
    }
};

} // namespace

TEST_F(MaintenanceWindowTest, AnOpenEditorNeverKeepsTheScheduleClosed)
{
    enum class Editor { None, Cell, Hours };
    struct Case {
        const char *name;
        Editor editor;
        const char *column;   // focused column
    };
    const Case cases[] = {
        {"no editor open", Editor::None, "colFabCntLine"},
        {"the cell editor, a digit typed", Editor::Cell, "colFabCntLine"},
        {"the hours editor", Editor::Hours, "colFabHours"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start();
        const qint64 id = firstJob();
        ASSERT_TRUE(focusCell(id, c.column));
        tv().setFocus();
        // The editor the user had open, and what was typed and not confirmed.
        QString typed;
        switch (c.editor) {
        case Editor::None:
            break;
        case Editor::Cell:
            type(&tv(), "7");
            EXPECT_TRUE(tv().isEditing());
            typed = "7";
            break;
        case Editor::Hours:
            type(&tv(), "2");
            EXPECT_TRUE(editing().edtPopupHours->isVisible());
            type(editing().edtPopupHours, ":3");
            typed = "2:3";
            break;
        }
        EXPECT_EQ(window->InternalEdit, !typed.isEmpty());
        const QString field = schedule().layoutJob.column(schedule().layoutJob.columnOf(c.column)).field;
        runMaintenance(id, field, typed);
        if (c.editor == Editor::Hours) {
            ASSERT_TRUE(window->grab().save(QCoreApplication::applicationDirPath() + "/maintenance_reopened.png"));
        }
        window.reset();
        Drain();
    }
}

TEST_F(MaintenanceWindowTest, BoardModeAfterAClickOnWeight)
{
    struct Case {
        const char *name;
        const char *typed;   // into the board's editor; null: the editor left
    };
    const Case cases[] = {{"the editor left, InternalEdit still set", nullptr}, {"the editor open, a number typed", "12"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start(true);
        ASSERT_TRUE(NoneWarehouseMode);
        const qint64 id = firstJob();
        ASSERT_TRUE(focusCell(id, "colWeight"));
        const QPoint at = tv().cellRect(tv().focusedVisibleRow(), tv().focusedColumn()).center();
        QTest::mouseClick(tv().viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QLineEdit *special = editing().edtPopupSpecial;
        ASSERT_TRUE(special->isVisible());
        ASSERT_TRUE(window->InternalEdit);
        if (c.typed) {
            QTest::keyClicks(special, QString::fromLatin1(c.typed));
        } else {
            // The focus went back to the grid: the editor hid, the flag stayed.
            tv().setFocus();
            ASSERT_TRUE(special->isHidden());
            ASSERT_TRUE(window->InternalEdit);
        }
        runMaintenance(id, "Weight", c.typed ? QString::fromLatin1(c.typed) : QString());
        window.reset();
        Drain();
    }
}

TEST_F(MaintenanceWindowTest, WithoutMaintenanceAnOpenEditorIsLeftAlone)
{
    TfrmMain &w = start();
    const qint64 id = firstJob();
    ASSERT_TRUE(focusCell(id, "colFabCntLine"));
    tv().setFocus();
    type(&tv(), "9");
    ASSERT_TRUE(tv().isEditing());
    ASSERT_TRUE(w.InternalEdit);
    // Some ten polls.
    const int polls = 10;
    QTest::qWait(polls * w.RequestTimer->interval());
    EXPECT_TRUE(tv().isEditing());
    EXPECT_TRUE(w.InternalEdit);
    EXPECT_EQ(tv().activeEditor()->text(), "9");
    // The user goes on and confirms: the value is saved.
    type(tv().activeEditor()->widget(), "1");
    QTest::keyClick(tv().activeEditor()->widget(), Qt::Key_Return);
    w.Hooks.postPendingEdit(w);
    EXPECT_EQ(stored(id, "FabCntLine").toInt(), 91);
    EXPECT_FALSE(w.ScheduleSuspended);
}

// An administrator answers Yes to "Possible Unfinished Suspension" for what a
// shop user left at Force.Off two hours ago: an empty folder, a FIFO and the
// user's link go (the link's target untouched) and the branch opens again by
// itself; a folder that holds a file stays, named in one box, and is not
// asked about again while the copy keeps polling; once removed by hand the
// branch opens again.
TEST_F(MaintenanceWindowTest, YesToAnUnfinishedSuspensionRemovesWhateverAShopUserLeftAtForceOff)
{
    QString why;
    const std::optional<OtherAccounts> other = NobodyAndUsers(&why);
    struct Case {
        const char *what;
        Planted kind;
        bool removed;
    };
    const Case cases[] = {
        {"an empty folder", Planted::EmptyFolder, true},
        {"a folder holding a file", Planted::FolderWithFile, false},
        {"a FIFO", Planted::Fifo, true},
        {"another account's link to a file", Planted::OthersLink, true},
    };
    const QString target = folders.writeFile(folders.root() + "kept/root.txt", "root's file\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TfrmMain &w = start();
        prompter.boxes.clear();
        const QString folder = DataFolder;
        const QString marker = folder + "Force.Off";
        // Made under a name of its own, two hours old, then moved into place
        // whole, so that the poll sees it as it stays.
        const QString planted = DataFolder + ".planted";
        const QByteArray name = QFile::encodeName(planted);
        Plant(c.kind, planted, target, other);
        const struct timespec old = {time_t(QDateTime::currentSecsSinceEpoch() - 2 * 3600), 0};
        const struct timespec times[2] = {old, old};
        ASSERT_EQ(::utimensat(AT_FDCWD, name.constData(), times, AT_SYMLINK_NOFOLLOW), 0);
        prompter.answers.push_back(IDYES);
        ASSERT_EQ(::rename(name.constData(), QFile::encodeName(marker).constData()), 0);
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(marker).constData(), &st), 0);
        ASSERT_LT(qint64(st.st_mtim.tv_sec), QDateTime::currentSecsSinceEpoch() - 3600);

        const auto questions = [&] {
            int n = 0;
            for (const PromptRequest &b : prompter.boxes)
                n += b.caption == "Possible Unfinished Suspension";
            return n;
        };
        ASSERT_TRUE(waitFor([&] { return w.ScheduleSuspended; }));
        ASSERT_TRUE(waitFor([&] { return questions() == 1; }));
        EXPECT_EQ(prompter.boxes.first().text, "The requested database has been suspended for over an hour:\r\n"
                                                   + folder + ScheduleFileName + "\r\n\r\nDo you wish to remove the Suspension?");
        if (c.removed) {
            ASSERT_TRUE(waitFor([&] { return !w.ScheduleSuspended && list().isOpen() && tv().visibleRowCount() > 0; }));
            Drain();
            struct stat gone {};
            EXPECT_NE(::lstat(QFile::encodeName(marker).constData(), &gone), 0);
            EXPECT_EQ(prompter.boxes.size(), 1) << prompter.lastText().toStdString();
        } else {
            ASSERT_TRUE(waitFor([&] { return prompter.boxes.size() == 2; }));
            EXPECT_EQ(prompter.lastCaption(), "SUSPENSION NOT REMOVED");
            EXPECT_EQ(prompter.lastText(), "The suspension could not be removed:\r\n" + marker
                                               + " (a folder): the folder holds other entries\r\n\r\nIt must be "
                                                 "removed by hand; until then every user of this schedule stays "
                                                 "suspended.");
            // The copy keeps polling and is asked nothing more, also when
            // the question's message comes again.
            PostMessage(&w, WM_CHECKSUSPENSION, 0, 0);
            QTest::qWait(20 * w.RequestTimer->interval());
            EXPECT_EQ(questions(), 1);
            EXPECT_EQ(prompter.boxes.size(), 2);
            EXPECT_TRUE(w.ScheduleSuspended);
            EXPECT_TRUE(QFileInfo(marker).isDir());
            EXPECT_EQ(TestFolders::readFile(marker + "/" + kPlantedInside), kPlantedInsideText);
            // Removed by hand: the branch opens again.
            ASSERT_TRUE(QDir(marker).removeRecursively());
            ASSERT_TRUE(waitFor([&] { return !w.ScheduleSuspended && list().isOpen() && tv().visibleRowCount() > 0; }));
            Drain();
            EXPECT_EQ(questions(), 1);
        }
        EXPECT_EQ(TestFolders::readFile(target), "root's file\n");
        EXPECT_EQ(QDir(folders.root() + "kept").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList{"root.txt"});
        prompter.answers.clear();
        window.reset();
        Drain();
    }
    if (!other)
        std::cout << "[  NOTE    ] planted as this account: " << why.toStdString() << std::endl;
}
