// The grid menu's "Edit Note" on a server branch: the notes are saved with
// CR LF line ends and a fresh stamp through the job record rules, and a row
// deleted by another user meanwhile says "NOT SAVED" and loses nothing typed.
#include "app/MainFrmGridEditing.h"
#include "app/MainFrmGridPaint.h"
#include "app/MainFrmSchedule.h"
#include "common/DateTexts.h"
#include "platform/DateSerial.h"
#include "platform/grid/BandedGridView.h"
#include "tests/app/MainWindowBranchesSupport.h"
#include "tests/app/MainWindowNotesSupport.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/TestConnections.h"

#include <cmath>

using namespace branches_test;

namespace {

// Adds the schedule, grid-paint and grid-editing wiring to the default hooks after the base
// set-up, so the grid's popup menu can reach the notes dialog.
class NotesServerTest : public MainWindowBranchesTest {
protected:
    void SetUp() override
    {
        MainWindowBranchesTest::SetUp();
        InstallScheduleWiring(DefaultMainWindowHooks());
        InstallGridPaintWiring(DefaultMainWindowHooks());
        InstallGridEditingWiring(DefaultMainWindowHooks());
    }
    // The server branch open with one job; its ID.
    qint64 openServerBranch(PgTestDatabase &db, Connection &c)
    {
        // The job's notes use a lone CR as their line end, and it is planned for the day after the
        // one holding DateFrom; for example, a DateFrom of 45000.6 gives 45001.
        qint64 id = 0;
        openServerBranch0500(db, c, true, [&](TfrmMain &w) {
            id = c.insertReturningId(
                "INSERT INTO JobHeader (PlannedDlvDate, Priority, LastModifiedByLister, PostedInTarnwick, "
                "\"project name\", CompanyName, JobNumber, JobID, SplitLevel, Warehouse, Notes) "
                "VALUES (?,5,0,1,'Notes Co','Acme','N-1','N-1',0,'0500',?)",
                {QVariant::fromValue(TDateTime(std::floor(w.DateFrom) + 1)), QStringLiteral("server line\rold")});
        });
        // Lets the opening of the branch settle before the test looks for the new row.
        Drain();
        return id;
    }
    TMainSchedule &schedule() { return *ScheduleOf(*window); }
    TMainGridEditing &editing() { return *GridEditingOf(*window); }
    Dataset &list() { return *session().adsSchedHeader; }
    void focus(qint64 id)
    {
        ASSERT_TRUE(list().locateId(id));
        // The grid is focused through its visible row, which can differ from the dataset row.
        schedule().tvJob->setFocusedVisibleRow(schedule().tvJob->visibleRowOfSource(list().rowOfId(id)));
    }
};

} // namespace

TEST_F(NotesServerTest, EditNoteSavesCrLfNotesWithAFreshStamp)
{
    PgTestDatabase db;
    TARNWICK_REQUIRE_PG(db);
    Connection c;
    const qint64 id = openServerBranch(db, c);
    focus(id);
    // Today's date plus 1439/1440 of a day is 23:59, which is the time the stamp check below looks
    // for.
    ScopedTestClock clock(std::floor(Now()) + (23 * 60 + 59) / 1440.0);
    auto notes = [&] { return c.scalar("SELECT Notes FROM JobHeader WHERE ID=?", {id}).toString(); };
    // The helper types "typed" into the dialog and waits until the stored notes end with it.
    const notes_test::NotesVisit visit =
        notes_test::EditNoteThroughTheMenu(*window, editing(), "typed", [&] { return notes().endsWith("typed"); });
    Drain();
    EXPECT_EQ(visit.caption, "Notes for Job # N-1");
    EXPECT_EQ(visit.memoAtStart, "server line\nold") << "CR-only notes read as lines";
    EXPECT_TRUE(visit.postedOnLeaving);
    // The lone CR read in as a newline is written back as CR LF, and the typed text follows as its
    // own line.
    EXPECT_EQ(notes(), "server line\r\nold\r\ntyped");
    EXPECT_TRUE(c.scalar("SELECT CAST(LastUpdated AS TEXT) FROM JobHeader WHERE ID=?", {id}).toString().contains(" 23:59"));
    EXPECT_TRUE(prompter.boxes.isEmpty());
}

TEST_F(NotesServerTest, ARowDeletedByAnotherUserSaysNotSavedAndLosesNothingTyped)
{
    PgTestDatabase db;
    TARNWICK_REQUIRE_PG(db);
    Connection c;
    const qint64 id = openServerBranch(db, c);
    focus(id);
    QString memoAfterFailure;
    bool stillOpen = false;
    QTimer poll;
    // Polls every 20 ms until the dialog is shown, then deletes the row from a second connection
    // between the typing and the save.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        TfrmNotes *d = frmNotes;
        if (!d || !d->isVisible())
            return;
        poll.stop();
        QTest::keyClicks(d->MemoNotes, " and more");
        c.execute("DELETE FROM JobHeader WHERE ID=?", {id});
        // Deactivating the dialog starts the save, which now finds no row.
        d->FormDeactivate();
        Drain();   // the schedule is read again after the refusal
        memoAfterFailure = d->MemoNotes->toPlainText();
        stillOpen = d->isVisible();
        d->btnExitClick();
    });
    poll.start(20);
    editing().mnuPopUpEditNoteClick();
    Drain();
    QStringList captions;
    for (const PromptRequest &r : prompter.boxes)
        captions << r.caption;
    // Both boxes must appear, in this order, and no others.
    EXPECT_EQ(captions, QStringList({"SAVE ERROR", "NOT SAVED"}));
    EXPECT_TRUE(stillOpen);
    // The memo keeps the converted newline and the typed words after the refusal.
    EXPECT_EQ(memoAfterFailure, "server line\nold and more");
}
