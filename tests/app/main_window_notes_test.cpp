// The grid menu's "Edit Note" on a file branch: the dialog opens on the
// focused job, saves the notes with CR LF line ends through the job record
// rules, and the grid shows the job's note colour afterwards.
#include "app/MainFrmGridPaint.h"
#include "app/RightsVisibility.h"
#include "common/DateTexts.h"
#include "common/ValueConversions.h"
#include "grid/JobGridPaint.h"
#include "tests/app/MainWindowGridEditingSupport.h"
#include "tests/app/MainWindowNotesSupport.h"

#include <QAction>
#include <gtest/gtest.h>
#include <cmath>

using namespace branches_test;

namespace {

class NotesWindowTest : public GridEditingWindowFixture {
protected:
    void focus(qint64 id)
    {
        ASSERT_TRUE(list().locateId(id));
        tv().setFocusedVisibleRow(tv().visibleRowOfSource(list().rowOfId(id)));
        tv().clearRowSelection();
    }
    // The colour in the middle of the left edge of the job's Project Name cell.
    QColor projectNameColour(qint64 id)
    {
        const int vrow = tv().visibleRowOfSource(list().rowOfId(id));
        tv().scrollToRow(vrow);
        Drain();
        const QRect r = tv().cellRect(vrow, schedule().layoutJob.columnOf("colProjectName"));
        const QImage shot = tv().viewport()->grab().toImage();
        // The most frequent colour of the cell: its background.
        QHash<QRgb, int> counts;
        for (int x = r.left() + 1; x < r.right(); ++x)
            for (int y = r.top() + 1; y < r.bottom(); ++y)
                ++counts[shot.pixel(x, y)];
        QRgb best = 0;
        for (auto it = counts.begin(); it != counts.end(); ++it)
            if (it.value() > counts.value(best))
                best = it.key();
        return QColor(best);
    }
};

} // namespace

TEST_F(NotesWindowTest, EditNoteSavesCrLfNotesWithAFreshStampAndThePurpleCell)
{
    startGridWindow([](TfrmMain &w) { w.Settings.rights.AdminRights = true; });
    list().first();
    const qint64 id = schedule().FocusedJobId();
    list().last();
    const qint64 other = schedule().FocusedJobId();
    ASSERT_NE(id, other);
    file()->execute("UPDATE JobHeader SET Notes=?, JobNumber=? WHERE ID=?", {"first line\nsecond", " 4711 ", id});
    schedule().RequeryKeepPosition();
    Drain();
    focus(id);
    ASSERT_TRUE(editing().gridItem(RightsItem::PopUpEditNote) != nullptr);

    // The stamp of the save: later today.
    ScopedTestClock clock(std::floor(Now()) + (23 * 60 + 59) / 1440.0);
    // The regrouping idle handler is off while the dialog runs and back after it.
    int regroups = 0;
    const auto expand = window->Hooks.expandAllGroups;
    window->Hooks.expandAllGroups = [&](TfrmMain &w) {
        ++regroups;
        if (expand)
            expand(w);
    };
    int regroupsWhileOpen = -1;
    const notes_test::NotesVisit visit = notes_test::EditNoteThroughTheMenu(
        *window, editing(), "third", [&] { return stored(id, "Notes").toString().endsWith("third"); },
        [&] {
            window->RequestRegroup();
            Drain();
            regroupsWhileOpen = regroups;
        });
    Drain();
    EXPECT_EQ(regroupsWhileOpen, 0);
    EXPECT_EQ(regroups, 1);
    EXPECT_EQ(visit.caption, "Notes for Job # 4711");
    EXPECT_EQ(visit.memoAtStart, "first line\nsecond") << "LF-only notes lose no character";
    EXPECT_TRUE(visit.postedOnLeaving);
    EXPECT_TRUE(visit.timersPausedMeanwhile);
    EXPECT_EQ(frmNotes, nullptr);
    EXPECT_FALSE(window->BackgroundPaused) << "the timers run again";
    EXPECT_EQ(stored(id, "Notes").toString(), "first line\r\nsecond\r\nthird");
    EXPECT_TRUE(stored(id, "LastUpdated").toString().contains(" 23:59")) << stored(id, "LastUpdated").toString().toStdString();

    // The grid marks the job with notes once its row is not the focused one.
    focus(other);
    Drain();
    EXPECT_EQ(projectNameColour(id).name(), JobGridStyles::StyleHasNote.background.name());
    ASSERT_TRUE(window->grab().save(QCoreApplication::applicationDirPath() + "/main_window_notes.png"));
}

TEST_F(NotesWindowTest, AForcedCloseOfTheDialogLetsGoOfTheSchedule)
{
    startGridWindow([](TfrmMain &w) { w.Settings.rights.AdminRights = true; });
    list().first();
    bool closeJobDatabase = false;
    window->SetMessageWork(WM_CLOSEJOBDATABASE, [&](WindowMessage &) { closeJobDatabase = true; });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (frmNotes && frmNotes->isVisible()) {
            poll.stop();
            window->CloseAllDialogs();
        }
    });
    poll.start(20);
    editing().mnuPopUpEditNoteClick();
    Drain();
    EXPECT_TRUE(DialogsForcedClosed);
    EXPECT_TRUE(closeJobDatabase);
    DialogsForcedClosed = false;
}
