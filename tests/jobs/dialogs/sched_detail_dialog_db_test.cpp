// The schedule detail dialog on both stores: hours typed as H:MM, the crew
// rescale on the dialog's own row, the combined layouts, the totals, the Loose
// box, rights, the board's boxes, notes with CR LF, focus, and a row gone.
#include "jobs/dialogs/SchedDetailFrm.h"

#include "common/ProgramGlobals.h"
#include "tests/jobs/dialogs/JobDialogTestSupport.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QDir>
#include <QFileInfo>
#include <QTest>

using namespace jobdialog_test;

namespace {

// Each test sets the flag fields below before calling open, because services() copies them into
// the dialog's services when the dialog is built; a change made after open does not reach that
// dialog.
class SchedDetailTest : public JobDialogFixture {
protected:
    // Builds the services for the row id from the fixture's connection and current flags, with
    // messages to the main window collected in sink.
    SchedDetailServices services(qint64 id)
    {
        SchedDetailServices s;
        s.schedule = c.get();
        s.jobRowId = id;
        s.columns = JobDetailColumns;
        s.AdminRights = admin;
        s.ShowFabNotLoad = fabNotLoad;
        s.LinesNipplesCombined = linesCombined;
        s.WeldMainsCombined = weldsCombined;
        s.NoneWarehouseMode = board;
        s.mainWindow = &sink;
        return s;
    }
    qint64 addJob(QVariantMap values)
    {
        // The project name is defaulted only when the caller gave none, so a test can still set
        // its own.
        if (!values.contains("Project Name"))
            values.insert("Project Name", "Detail Job");
        // Every job added here shares the one JobID.
        values.insert("JobID", "{D-1}");
        // The column is always written: the caller's value when given, otherwise 0, so tests can
        // check that a save clears a 1.
        values.insert("LastModifiedByLister", values.value("LastModifiedByLister", 0));
        return insertJob(values);
    }
    std::unique_ptr<TfrmSchedDetail> open(qint64 id)
    {
        // The dialog has no parent and reads its row when constructed, which is why a row deleted
        // before this call is seen at once.
        return std::make_unique<TfrmSchedDetail>(nullptr, services(id));
    }
    // Types into a box as a user would and leaves it with Enter.
    static void type(QLineEdit *box, const QString &text)
    {
        // Focus and select-all first, so the typed text replaces the box's contents instead of
        // being appended.
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, text);
        QTest::keyClick(box, Qt::Key_Return);
        // Enter may post further events; delivering them here lets the box's handling finish
        // before the test reads other boxes or totals.
        QCoreApplication::sendPostedEvents();
    }
    double realOf(qint64 id, const char *column) { return valueOf(id, column).toDouble(); }

    // Defaults give an administrator on the fabrication layout with separate areas and the board
    // mode off.
    bool admin = true;
    bool fabNotLoad = true;
    bool linesCombined = false;
    bool weldsCombined = false;
    bool board = false;
};

// Worked example: FabLine 1.0 shows as 1:00, and 1.0 + 0.25 outlets gives the 1:15 total; after
// typing, 2.5 + 2.0 + 0.25 = 4.75 shows as 4:45. The caption and the window title are both pinned
// and differ by one space.
TEST_P(SchedDetailTest, HoursAreTypedAsHoursOrHMMAndTheTotalShowsTheirSum)
{
    const qint64 id = addJob({{"FabLine", 1.0}, {"FabOutlets", 0.25}});
    auto d = open(id);
    EXPECT_EQ(d->captionText(), "Tarnwick - Schedule Information");
    EXPECT_EQ(d->windowTitle(), "Tarnwick  - Schedule Information");
    RunModal(*d, [&] {
        EXPECT_EQ(d->edtFab[TfrmSchedDetail::Line]->text(), "1:00");
        EXPECT_EQ(d->lblHrTotal->text(), "1:15");
        type(d->edtFab[TfrmSchedDetail::Line], "2:30");
        // A bare hour count is accepted and redrawn as H:MM, here 2:00.
        type(d->edtFab[TfrmSchedDetail::Welded], "2");
        EXPECT_EQ(d->edtFab[TfrmSchedDetail::Line]->text(), "2:30");
        EXPECT_EQ(d->edtFab[TfrmSchedDetail::Welded]->text(), "2:00");
        EXPECT_EQ(d->lblHrTotal->text(), "4:45");
        EXPECT_TRUE(d->lblHrTotal->font().bold());
        d->btnExitClick();
    });
    EXPECT_DOUBLE_EQ(realOf(id, "FabLine"), 2.5);
    EXPECT_DOUBLE_EQ(realOf(id, "FabWelded"), 2.0);
    // Saving clears the lister mark and stamps the row with the current time.
    EXPECT_EQ(intOf(id, "LastModifiedByLister"), 0);
    EXPECT_TRUE(stampedNow(id));
}

// Each box filters keystrokes: in "1a:2b3x4" the letters are dropped and the 4 is refused once two
// minute digits are in, leaving 1:23; the crew box keeps two decimals; the operations box keeps
// digits only.
TEST_P(SchedDetailTest, HoursBoxesAcceptOnlyTheirPattern)
{
    const qint64 id = addJob({});
    auto d = open(id);
    RunModal(*d, [&] {
        QLineEdit *hours = d->edtFab[TfrmSchedDetail::Hanger];
        hours->clear();
        QTest::keyClicks(hours, "1a:2b3x4");
        EXPECT_EQ(hours->text(), "1:23");
        QLineEdit *men = d->edtMen[TfrmSchedDetail::Hanger];
        men->clear();
        QTest::keyClicks(men, "3.456x");
        EXPECT_EQ(men->text(), "3.45");
        QLineEdit *ops = d->edtFabCnt[TfrmSchedDetail::Hanger];
        ops->clear();
        QTest::keyClicks(ops, "1-2.3");
        EXPECT_EQ(ops->text(), "123");
        d->btnExitClick();
    });
    // 1:23 is stored as decimal hours, 1 + 23/60.
    EXPECT_NEAR(realOf(id, "FabHanger"), 1 + 23 / 60.0, 1e-6);
    EXPECT_EQ(intOf(id, "FabCntHanger"), 123);
}

// Worked example: the line crew goes from 2 to 4, so line hours scale by 2/4, 10 to 5, and
// FabHoursLine 6 to 3; the total falls from 10 + 4 + 1 = 15 to 5 + 4 + 1 = 10. The nipple area
// keeps its own crew and hours.
TEST_P(SchedDetailTest, ACrewChangeHalvesThatAreasHoursInTheBoxAndTheStoredRow)
{
    const qint64 id = addJob({{"MenLine", 2}, {"FabLine", 10.0}, {"FabLineCombined", 14.0}, {"FabHoursLine", 6.0},
                              {"FabNipple", 4.0}, {"MenNipple", 2}, {"FabOutlets", 1.0}});
    auto d = open(id);
    RunModal(*d, [&] {
        EXPECT_EQ(d->lblHrTotal->text(), "15:00");
        EXPECT_EQ(d->edtMen[TfrmSchedDetail::Line]->text(), "2");
        EXPECT_EQ(d->edtMen[TfrmSchedDetail::Nipple]->text(), "2");
        type(d->edtMen[TfrmSchedDetail::Line], "4");
        EXPECT_EQ(d->edtMen[TfrmSchedDetail::Line]->text(), "4");
        EXPECT_EQ(d->edtFab[TfrmSchedDetail::Line]->text(), "5:00");
        EXPECT_EQ(d->edtFab[TfrmSchedDetail::Nipple]->text(), "4:00");
        EXPECT_EQ(d->lblHrTotal->text(), "10:00");
        d->btnExitClick();
    });
    EXPECT_EQ(intOf(id, "MenLine"), 4);
    EXPECT_DOUBLE_EQ(realOf(id, "FabLine"), 5.0);
    EXPECT_DOUBLE_EQ(realOf(id, "FabHoursLine"), 3.0);
    EXPECT_DOUBLE_EQ(realOf(id, "FabNipple"), 4.0) << "the other area keeps its hours";
    // The stored 14 is not kept: the saved combined value is the 5 line hours plus the 4 nipple
    // hours.
    EXPECT_DOUBLE_EQ(realOf(id, "FabLineCombined"), 9.0) << "the sum of the two parts as saved";
    EXPECT_TRUE(stampedNow(id));
}

// Rescaling needs a crew on both sides; going from 0 to 3 leaves the 3 hours unchanged.
TEST_P(SchedDetailTest, ACrewFromOrToNoneLeavesTheHours)
{
    const qint64 id = addJob({{"MenHanger", 0}, {"FabHanger", 3.0}});
    auto d = open(id);
    RunModal(*d, [&] {
        type(d->edtMen[TfrmSchedDetail::Hanger], "3");
        EXPECT_EQ(d->edtFab[TfrmSchedDetail::Hanger]->text(), "3:00");
        d->btnExitClick();
    });
    EXPECT_EQ(intOf(id, "MenHanger"), 3);
    EXPECT_DOUBLE_EQ(realOf(id, "FabHanger"), 3.0);
}

// With both pairs combined, the first area of each pair carries the pair: its count box shows
// FabCntLineCombined 10, not FabCntLine 6, and its hours show FabLineCombined 3.0. The partner's
// boxes are hidden, except for the pieces boxes, so the pieces total is 2 + 7 = 9.
TEST_P(SchedDetailTest, TheCombinedLayoutShowsTheCombinedOperations)
{
    linesCombined = true;
    weldsCombined = true;
    const qint64 id = addJob({{"FabCntLineCombined", 10}, {"FabCntNipple", 4}, {"FabCntLine", 6},
                              {"FabLineCombined", 3.0}, {"FabLine", 2.0}, {"FabNipple", 1.0}, {"NipplePieces", 7},
                              {"LinePieces", 2}, {"MenLine", 2}, {"MenNipple", 2}});
    auto d = open(id);
    // The screenshot goes to the current directory with the store's name in the file name, so the
    // two runs do not overwrite each other.
    const QString shot = QDir::current().filePath(QStringLiteral("sched_detail_combined_%1.png").arg(server() ? "pg" : "sqlite"));
    RunModal(*d, [&] {
        using A = TfrmSchedDetail;
        EXPECT_EQ(d->lblArea[A::Line]->text(), "Line/Nipple");
        EXPECT_EQ(d->lblArea[A::Welded]->text(), "Weld/NonWeld");
        EXPECT_EQ(d->edtFabCnt[A::Line]->text(), "10");
        EXPECT_EQ(d->lblOperTotal->text(), "10");
        for (QWidget *w : std::initializer_list<QWidget *>{d->lblArea[A::Nipple], d->edtFabCnt[A::Nipple],
                                                          d->edtFab[A::Nipple], d->edtMen[A::Nipple],
                                                          d->lblArea[A::NonWelded], d->edtFabCnt[A::NonWelded]})
            EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
        EXPECT_TRUE(d->edtPieces[A::Nipple]->isVisible());
        EXPECT_TRUE(d->edtPieces[A::NonWelded]->isVisible());
        EXPECT_EQ(d->lblPcTotal->text(), "9");
        EXPECT_EQ(d->edtFab[A::Line]->text(), "3:00");
        EXPECT_EQ(d->lblHrTotal->text(), "3:00");
        // The image is written while the dialog is showing and checked for existence after it
        // closes.
        d->grab().save(shot);
        type(d->edtFabCnt[A::Line], "12");
        EXPECT_EQ(d->lblOperTotal->text(), "12");
        type(d->edtFab[A::Line], "4:30");
        // A crew change on the pair rescales its combined hours and sets the
        // partner's crew.
        EXPECT_EQ(d->edtMen[A::Line]->text(), "2");
        // Worked example: 4:30 is 4.5 hours; the crew goes from 2 to 3, so 4.5 × 2/3 = 3.0, shown
        // as 3:00, and the nipple crew is set to 3 as well.
        type(d->edtMen[A::Line], "3");
        EXPECT_EQ(d->edtFab[A::Line]->text(), "3:00");
        EXPECT_EQ(d->edtMen[A::Line]->text(), "3");
        d->btnExitClick();
    });
    EXPECT_EQ(intOf(id, "FabCntLineCombined"), 12);
    // The separate line count is derived on save: the combined 12 minus the nipples' 4 gives 8.
    EXPECT_EQ(intOf(id, "FabCntLine"), 8) << "the combined count less the nipples' 4";
    EXPECT_DOUBLE_EQ(realOf(id, "FabLineCombined"), 3.0);
    EXPECT_EQ(intOf(id, "MenNipple"), 3);
    EXPECT_TRUE(QFileInfo::exists(shot));
}

// In board mode the Loose box takes only Y, N or a blank, with y and n raised to capitals; any
// other character empties it, so the final X replaces the stored N with an empty string.
TEST_P(SchedDetailTest, LooseKeepsYNOrBlankAndClearsAnythingElse)
{
    board = true;
    const qint64 id = addJob({{"LooseYN", "N"}});
    auto d = open(id);
    RunModal(*d, [&] {
        // Each entry pairs the text typed over the whole box with what the box holds afterwards.
        const struct {
            const char *typed, *kept;
        } cases[] = {{"x", ""}, {"y", "Y"}, {"Q", ""}, {"n", "N"}, {" ", " "}};
        for (const auto &t : cases) {
            d->edtLoose->selectAll();
            QTest::keyClicks(d->edtLoose, t.typed);
            EXPECT_EQ(d->edtLoose->text(), t.kept) << t.typed;
        }
        d->edtLoose->selectAll();
        QTest::keyClicks(d->edtLoose, "X");
        d->btnExitClick();
    });
    EXPECT_EQ(valueOf(id, "LooseYN").toString(), "");
}

// Without admin rights every listed header box is disabled, as are each area's count, hours and
// crew boxes; only the pieces boxes stay open, and a pieces edit still updates the total and is
// saved and stamped.
TEST_P(SchedDetailTest, WithoutAdministrativeRightsOnlyThePiecesAreOpen)
{
    admin = false;
    const qint64 id = addJob({{"LinePieces", 3}, {"Notes", "kept"}});
    auto d = open(id);
    RunModal(*d, [&] {
        for (QWidget *w : std::initializer_list<QWidget *>{d->edtProjectName, d->edtCompanyName, d->edtJobNumber,
                                                          d->cboUploadDate, d->edtShipVia, d->cboDateReqd,
                                                          d->edtPlannedDlvDate, d->edtToBeShipped, d->edtActualDlvDate,
                                                          d->edtWeight, d->edtListerName, d->edtFileName,
                                                          d->edtPackSlip, d->edtVessaly, d->edtNotes})
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
        for (int a = 0; a < TfrmSchedDetail::AreaCount; ++a) {
            EXPECT_FALSE(d->edtFabCnt[a]->isEnabled());
            EXPECT_FALSE(d->edtFab[a]->isEnabled());
            EXPECT_FALSE(d->edtMen[a]->isEnabled());
            EXPECT_TRUE(d->edtPieces[a]->isEnabled());
        }
        type(d->edtPieces[TfrmSchedDetail::Line], "8");
        EXPECT_EQ(d->lblPcTotal->text(), "8");
        d->btnExitClick();
    });
    EXPECT_EQ(intOf(id, "LinePieces"), 8);
    EXPECT_TRUE(stampedNow(id));
}

// In board mode the register numbers panel is hidden and three captions change. The ship-via box
// shows and saves Location, Rack 2, leaving ShipVia as truck. The file name, pack slip and vessaly
// boxes edit the three override notes, so FileName stays null.
TEST_P(SchedDetailTest, TheBoardModeShowsItsBoxesAndSavesTheOverrideNotes)
{
    board = true;
    const qint64 id = addJob({{"Hds", 4}, {"Location", "Rack 2"}, {"ShipVia", "truck"}, {"HangerPieces", 5},
                              {"UploadDate", Date(Day(2026, 2, 3))}, {"ToBeShipped", Date(Day(2026, 2, 9))}});
    auto d = open(id);
    RunModal(*d, [&] {
        EXPECT_FALSE(d->pnlRegNumbers->isVisible());
        EXPECT_TRUE(d->pnlPipeProd->isVisible());
        EXPECT_EQ(d->lblUploadDate->text(), "IN");
        EXPECT_EQ(d->lblToBeShipped->text(), "Out");
        EXPECT_EQ(d->lblShipVia->text(), "Location");
        EXPECT_EQ(d->edtShipVia->text(), "Rack 2");
        EXPECT_EQ(d->edtHds->text(), "4");
        EXPECT_EQ(d->edtHangers->text(), "5");
        // Dates are shown as month/day/year without leading zeros.
        EXPECT_EQ(d->cboUploadDate->text(), "2/3/2026");
        EXPECT_EQ(d->edtToBeShipped->text(), "2/9/2026");
        for (QWidget *w : std::initializer_list<QWidget *>{d->cboDateReqd, d->edtPlannedDlvDate, d->edtListerName,
                                                          d->lblDateReqd, d->lblPlannedDlvDate, d->lblListerName})
            EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
        EXPECT_EQ(d->lblFileName->text(), "Heads Override Note");
        EXPECT_EQ(d->lblPackSlip->text(), "Out Override Note");
        EXPECT_EQ(d->lblVessaly->text(), "Location Override Note");
        type(d->edtFileName, "H1");
        type(d->edtPackSlip, "late");
        type(d->edtVessaly, "dock");
        type(d->edtShipVia, "Rack 9");
        type(d->edtHere, "ab");
        // The Here box raises typed letters to capitals, and the capitals are what is stored.
        EXPECT_EQ(d->edtHere->text(), "AB");
        type(d->edtHds, "7");
        d->btnExitClick();
    });
    EXPECT_EQ(valueOf(id, "HdsNote").toString(), "H1");
    EXPECT_EQ(valueOf(id, "OutNote").toString(), "late");
    EXPECT_EQ(valueOf(id, "LocationNote").toString(), "dock");
    EXPECT_EQ(valueOf(id, "Location").toString(), "Rack 9");
    EXPECT_EQ(valueOf(id, "ShipVia").toString(), "truck");
    EXPECT_EQ(valueOf(id, "Here").toString(), "AB");
    EXPECT_EQ(intOf(id, "Hds"), 7);
    EXPECT_TRUE(isNullOf(id, "FileName"));
}

// The window's activation arrives as a queued event; under load it may come
// after the dialog shows, so the focus is read once it has settled.
void SettleFocus(QWidget &dialog, QWidget *expected)
{
    QElapsedTimer t;
    t.start();
    // Polls for up to 3000 ms, handling events 20 ms at a time, and returns either way; the
    // caller's check then reports a focus that never arrived.
    while (dialog.focusWidget() != expected && t.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A stored lone CR is shown as a line break and every break is saved as CR LF, so "first\rsecond"
// plus a new line of "third" comes back as "first\r\nsecond\r\nthird". With notes present the
// focus goes to the notes; the job without notes opens on the project name.
TEST_P(SchedDetailTest, NotesAreStoredWithCrLfAndTakeTheFocus)
{
    const qint64 id = addJob({{"Notes", "first\rsecond"}});
    auto d = open(id);
    RunModal(*d, [&] {
        SettleFocus(*d, d->edtNotes);
        EXPECT_EQ(d->focusWidget(), d->edtNotes);
        EXPECT_EQ(d->edtNotes->toPlainText(), "first\nsecond");
        d->edtNotes->moveCursor(QTextCursor::End);
        QTest::keyClick(d->edtNotes, Qt::Key_Return);
        QTest::keyClicks(d->edtNotes, "third");
        d->btnExitClick();
    });
    EXPECT_EQ(valueOf(id, "Notes").toString(), "first\r\nsecond\r\nthird");
    const qint64 bare = addJob({});
    auto e = open(bare);
    RunModal(*e, [&] {
        SettleFocus(*e, e->edtProjectName);
        EXPECT_EQ(e->focusWidget(), e->edtProjectName);
        e->btnExitClick();
    });
}

// With fabNotLoad off, the planned date is captioned Load Date. A stored lister mark of 1 shows
// its label and is cleared by the save. The print button is hidden, the width fixed at 546 and the
// height at least 450.
TEST_P(SchedDetailTest, DatesCaptionsAndTheListerMark)
{
    fabNotLoad = false;
    const qint64 id = addJob({{"LastModifiedByLister", 1}, {"PlannedDlvDate", Date(Day(2026, 4, 1))}});
    auto d = open(id);
    RunModal(*d, [&] {
        EXPECT_EQ(d->lblPlannedDlvDate->text(), "Load Date");
        EXPECT_TRUE(d->lblLastModifiedByLister->isVisible());
        EXPECT_EQ(d->lblLastModifiedByLister->text(), "This entry was last modifed by the Lister via Lumarest");
        EXPECT_FALSE(d->btnPrint->isVisible());
        EXPECT_EQ(d->width(), 546);
        EXPECT_GE(d->height(), 450);
        EXPECT_EQ(d->edtPlannedDlvDate->text(), "4/1/2026");
        type(d->edtPlannedDlvDate, "4/15/2026");
        // 13/45/2026 cannot be read, so the box returns to its stored value; that value is empty
        // because ShippedDate, which this box saves to, is null.
        type(d->edtActualDlvDate, "13/45/2026");
        EXPECT_EQ(d->edtActualDlvDate->text(), "") << "an unreadable date puts the stored one back";
        type(d->edtWeight, "1250");
        d->btnExitClick();
    });
    EXPECT_EQ(dateOf(id, "PlannedDlvDate"), Day(2026, 4, 15));
    EXPECT_TRUE(isNullOf(id, "ShippedDate"));
    EXPECT_EQ(intOf(id, "Weight"), 1250);
    EXPECT_EQ(intOf(id, "LastModifiedByLister"), 0);
}

// The row the dialog saves carries its derived fields in the database at
// once: week keys, to-do counts, combined sums and hours left.
TEST_P(SchedDetailTest, TheSavedRowHasItsDerivedFieldsInTheDatabase)
{
    // WeekKeyDay is a global: it is saved here and restored after the dialog is destroyed, so
    // later tests see the old value.
    const int weekKeyDay = WeekKeyDay;
    WeekKeyDay = 1;   // Sunday
    const qint64 id = addJob({{"LastModifiedByLister", 1}, {"Warehouse", "W1"}, {"PlannedDlvDate", Date(Day(2026, 4, 1))},
                              {"PlannedDlvWeek", Date(Day(2026, 4, 5))}, {"LinePieces", 10}, {"LineDone", 4},
                              {"LineToDo", 6}, {"NipplePieces", 3}, {"FabLine", 5.0}, {"FabNipple", 1.0},
                              {"FabLineCombined", 6.0}, {"LineCombinedPieces", 13}});
    auto d = open(id);
    RunModal(*d, [&] {
        // Worked example: 2026-04-15 is a Wednesday, so with weeks keyed to Sunday PlannedDlvWeek
        // becomes 4/19; the Monday 4/20 gives ToBeShippedWeek 4/26.
        type(d->edtPlannedDlvDate, "4/15/2026");
        type(d->edtToBeShipped, "4/20/2026");
        type(d->edtPieces[TfrmSchedDetail::Line], "12");
        type(d->edtFab[TfrmSchedDetail::Line], "6");
        d->btnExitClick();
    });
    d.reset();
    WeekKeyDay = weekKeyDay;
    EXPECT_EQ(dateOf(id, "PlannedDlvDate"), Day(2026, 4, 15));
    EXPECT_EQ(dateOf(id, "PlannedDlvWeek"), Day(2026, 4, 19));
    EXPECT_EQ(dateOf(id, "ToBeShippedWeek"), Day(2026, 4, 26));
    EXPECT_EQ(intOf(id, "LinePieces"), 12);
    // The to-do counts come from pieces less done: 12 − 4 = 8 for the line and 3 − 0 = 3 for the
    // nipples; the combined pieces are 12 + 3 = 15 and the combined hours 6 + 1 = 7.
    EXPECT_EQ(intOf(id, "LineToDo"), 8);
    EXPECT_EQ(intOf(id, "NippleToDo"), 3);
    EXPECT_EQ(intOf(id, "LineCombinedPieces"), 15);
    EXPECT_DOUBLE_EQ(realOf(id, "FabLineCombined"), 7.0);
    // The 4 hours left are consistent with 6 hours × 8 to do / 12 pieces.
    EXPECT_DOUBLE_EQ(realOf(id, "FabLeftLine"), 4.0);
    EXPECT_EQ(intOf(id, "PostedInTarnwick"), 1);
    // The dialog's stamps.
    EXPECT_EQ(intOf(id, "LastModifiedByLister"), 0);
    EXPECT_TRUE(stampedNow(id));
}

// Opening and leaving with nothing typed leaves every row as it was: the lister mark of 1 is not
// cleared and no stamp is written.
TEST_P(SchedDetailTest, NothingTypedWritesNothing)
{
    const qint64 id = addJob({{"LastModifiedByLister", 1}, {"FabLine", 2.0}, {"MenLine", 2}});
    const QStringList before = snapshot();
    auto d = open(id);
    RunModal(*d, [&] { d->btnExitClick(); });
    d.reset();
    EXPECT_EQ(snapshot(), before);
}

// Every row is deleted before the dialog opens, so it flags ViewUnavailable when constructed. exec
// then returns mrCancel after a single message box and posts one WM_REOPENSCHEDULE to the main
// window; nothing is written back.
TEST_P(SchedDetailTest, ARowGoneSaysViewUnavailableAndAsksForAReopen)
{
    const qint64 id = addJob({});
    c->execute("DELETE FROM JobHeader");
    auto d = open(id);
    EXPECT_TRUE(d->ViewUnavailable);
    EXPECT_EQ(d->exec(), mrCancel);
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.boxes[0].text, "There was an outside change or deletion to this entry.");
    EXPECT_EQ(prompter.boxes[0].caption, "VIEW UNAVAILABLE");
    EXPECT_EQ(sink.drain(), QList<unsigned>{WM_REOPENSCHEDULE});
    EXPECT_TRUE(snapshot().isEmpty());
}

// Closing through setModalResult, without the exit button and without Enter in the box, still
// saves the typed pack slip and stamps the row.
TEST_P(SchedDetailTest, AForcedCloseStillSavesWhatWasTyped)
{
    const qint64 id = addJob({});
    auto d = open(id);
    RunModal(*d, [&] {
        QTest::keyClicks(d->edtPackSlip, "PS-5");
        d->setModalResult(mrOk);
    });
    EXPECT_EQ(valueOf(id, "PackSlip").toString(), "PS-5");
    EXPECT_TRUE(stampedNow(id));
}

// Every test runs once against SQLite and once against PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Stores, SchedDetailTest, ::testing::Values(Store::Sqlite, Store::Postgres), StoreName);

} // namespace
