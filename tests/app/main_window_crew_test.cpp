// Crew sizes in the main window, on the sample program folder: the grid's
// crew cells rescale the area's hours at the save, the "Men Per Area" dialog
// edits the warehouse's crews and combine settings and applies the crews to
// the jobs on screen, and the partner crew columns stay read-only while
// their pair is combined.
#include "app/MainFrm.h"
#include "app/MainFrmCrew.h"
#include "app/MainFrmDates.h"
#include "app/MainFrmGridEditing.h"
#include "app/MainFrmMenus.h"
#include "app/MainFrmQuantities.h"
#include "app/MainFrmSchedule.h"
#include "app/MainFrmViewOptions.h"
#include "app/RightsVisibility.h"
#include "app/UserSettings.h"
#include "common/DateTexts.h"
#include "common/ProgramGlobals.h"
#include "common/ScheduleHelpers.h"
#include "common/ValueConversions.h"
#include "datastore/WarehouseSession.h"
#include "jobs/JobStoreRules.h"
#include "jobs/dialogs/MenPerAreaFrm.h"
#include "platform/DateSerial.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridEditors.h"
#include "tests/app/MainWindowGridEditingSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

using namespace branches_test;

namespace {

// Fixture for the crew tests: a grid window on the sample program folder with the view-options,
// menus, dates, quantities and crew wiring installed over the base fixture's set-up, and both
// combine flags cleared around every test.
class CrewTest : public GridEditingWindowFixture {
protected:
    void SetUp() override
    {
        // The base set-up runs first, so the wiring installed below goes onto the hooks it has
        // prepared.
        GridEditingWindowFixture::SetUp();
        InstallViewOptionsWiring(DefaultMainWindowHooks());
        InstallMenusWiring(DefaultMainWindowHooks());
        InstallDatesWiring(DefaultMainWindowHooks());
        InstallQuantitiesWiring(DefaultMainWindowHooks());
        // The crew wiring supplies the handler behind the File menu item that withDialog triggers;
        // the menus wiring supplies the item itself.
        InstallCrewWiring(DefaultMainWindowHooks());
        // The dialog and the store set these two flags, and later tests read them, so they are
        // cleared before each test and again after it. A pair combined in one test therefore never
        // starts the next one combined.
        LinesNipplesCombined = false;
        WeldMainsCombined = false;
    }
    void TearDown() override
    {
        GridEditingWindowFixture::TearDown();
        // Cleared again after the base tear-down, so a test that fails midway still leaves both
        // pairs separate.
        LinesNipplesCombined = false;
        WeldMainsCombined = false;
    }
    // Administrative rights, else a system administrator's without them
    // (who sees the File item too).
    TfrmMain &start(bool admin = true)
    {
        // The settings are saved under the registry key before the window starts, and that is
        // where the window reads its rights. With admin false the user gets system administrator
        // rights instead, which still show and enable the File item that withDialog asserts on.
        UserSettings s;
        s.rights.AdminRights = admin;
        s.rights.SysAdminRights = !admin;
        s.user.CurrentUserName = QStringLiteral("Pat Lowry");
        s.user.CurrentUserPhone = QStringLiteral("555-0100");
        s.options.UpdateCheck = false;
        // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in
        // functions returning void, and this one returns a reference.
        EXPECT_TRUE(SaveUserSettings(RegistryKeyName, s, UserSettingsContext()));
        // The empty callback leaves the window's own settings as loaded.
        return startGridWindow({});
    }
    // Dereferences without a check, so it is only valid after start() has created the window.
    TMainCrew &crew() { return *CrewOf(*window); }
    WarehouseSession &session() { return schedule().session; }
    // Opens a new SQLite connection to the sample's crew file on every call. The unique_ptr closes
    // it when the calling statement ends, so each read or write below sees what is stored at that
    // moment.
    std::unique_ptr<Connection> crewFile() { return OpenSqlite(sample.crewFilePath); }
    void setCrew(const char *area, const QVariant &men)
    {
        // The binds follow the placeholders: the crew value first, then the area text.
        crewFile()->execute("UPDATE Men SET Men=? WHERE Area=?", {men, QString::fromLatin1(area)});
    }
    int storedCrew(const char *area)
    {
        // An area with no row gives a null scalar, which toInt turns into 0.
        return crewFile()->scalar("SELECT Men FROM Men WHERE Area=?", {QString::fromLatin1(area)}).toInt();
    }
    // The crew data opened again (as the branch opening does).
    void reopenCrew()
    {
        // Rows written through crewFile reach the session only after this reopen, so tests call it
        // after setCrew and before they open the dialog or apply crews.
        session().OpenMenPerAreaTable();
        Drain();
    }
    // floor drops the time part of today's serial, so day(0) is today at midnight and day(1) is
    // tomorrow.
    double day(int offset) const { return std::floor(Today()) + offset; }

    // The schedule holds the jobs given as (MenLine, FabLine) on the list,
    // plus a whole-job record of the first with crew 2 and 10 hours.
    QList<qint64> jobs(const QList<QPair<int, double>> &lineCrewAndHours)
    {
        // The warehouse is read before the delete, so the new rows belong to the same warehouse as
        // the sample's rows.
        auto c = file();
        const QVariant warehouse = c->scalar("SELECT Warehouse FROM JobHeader");
        c->execute("DELETE FROM JobHeader");
        QList<qint64> ids;
        // n numbers both Priority and JobID from 1. For example, {{2, 10.0}, {1, 4.0}} gives J-1
        // with priority 1, crew 2 and 10 hours, and J-2 with priority 2, crew 1 and 4 hours. Each
        // row also gets FabHanger 6.0 and a crew of 1 in every other area.
        int n = 0;
        for (const auto &[men, hours] : lineCrewAndHours) {
            ++n;
            ids << c->insertReturningId(
                "INSERT INTO JobHeader (PlannedDlvDate, Priority, \"project name\", CompanyName, JobID, Warehouse, "
                "SplitLevel, LinePieces, LineToDo, FabLine, FabCntLine, MenLine, MenNipple, MenWelded, MenNonWelded, "
                "MenOutlets, MenHanger, FabHanger, Weight) VALUES (?,?,'Job','Co',?,?,0,10,10,?,20,?,1,1,1,1,1,6.0,100)",
                {QVariant::fromValue(TDateTime(day(1))), n, QStringLiteral("J-%1").arg(n), warehouse, hours, men});
        }
        // SplitLevel -1 marks the whole-job record of J-1. Its id is not returned, and the Apply
        // test shows it is not among the listed rows.
        c->execute("INSERT INTO JobHeader (PlannedDlvDate, Priority, \"project name\", CompanyName, JobID, Warehouse, "
                   "SplitLevel, LinePieces, FabLine, MenLine, MenHanger, FabHanger) "
                   "VALUES (?,1,'Job','Co','J-1',?,-1,10,10.0,2,1,6.0)",
                   {QVariant::fromValue(TDateTime(day(1))), warehouse});
        // ids.value(0) answers 0 on an empty list, so the load can run even without an id to
        // focus.
        schedule().LoadScheduleData(ids.value(0));
        Drain();
        return ids;
    }
    double storedFloat(qint64 id, const char *field) { return VarToFloatDef(stored(id, QString::fromLatin1(field))); }
    int storedInt(qint64 id, const char *field) { return VarToIntDef(stored(id, QString::fromLatin1(field))); }

    // Types into the cell and presses Enter, then saves the pending edit;
    // answers whether the editor closed.
    bool typeAndSave(qint64 id, const char *columnName, const QString &text)
    {
        // Enter alone leaves the grid edit pending. The crew rescale happens only when
        // PostPendingJobEdit saves it, so callers read the stored values after this returns. The
        // answer reflects the editor before the post.
        const bool closed = typeAndEnter(id, columnName, text);
        editing().PostPendingJobEdit();
        Drain();
        return closed;
    }

    // Opens the dialog from the File menu; `inside` runs while it shows.
    void withDialog(const std::function<void(TfrmMenPerArea &)> &inside)
    {
        // Replaces the modal run. The dialog is shown modeless, `inside` drives it, and then the
        // Exit button's handler runs, so the dialog's own exit path settles the combine settings
        // that the tests read after closing. mrOk is returned as the modal result.
        crew().showDialog = [&](TfrmMenPerArea &d) {
            d.show();
            Drain();
            inside(d);
            d.btnExitClick();
            Drain();
            return int(mrOk);
        };
        // ASSERT in a void helper returns from it early, so a hidden or disabled item is reported
        // and never triggered.
        QAction *a = MenusOf(*window)->item(RightsItem::FileMenPerArea);
        ASSERT_TRUE(a);
        ASSERT_TRUE(a->isVisible());
        ASSERT_TRUE(a->isEnabled());
        // The trigger reaches showDialog synchronously, so `inside` has finished once the Drain
        // below runs.
        a->trigger();
        Drain();
    }
    // The areas the dialog's grid shows, top down.
    static QStringList shownAreas(TfrmMenPerArea &d)
    {
        // Only visible rows are read, so an area hidden by combining is missing from the list.
        QStringList areas;
        const int col = d.column(QStringLiteral("colMPAArea"));
        for (int v = 0; v < d.tvMPA->visibleRowCount(); ++v)
            areas << d.tvMPA->cellText(v, col);
        return areas;
    }
    // Answers -1 when the area is not shown, for example Nipple while lines and nipples are
    // combined. Callers assert against that.
    static int visibleRowOf(TfrmMenPerArea &d, const QString &area)
    {
        const int col = d.column(QStringLiteral("colMPAArea"));
        for (int v = 0; v < d.tvMPA->visibleRowCount(); ++v)
            if (d.tvMPA->cellText(v, col) == area)
                return v;
        return -1;
    }
    // Probes whether the column accepts input. The cell is focused, an editor is started with "3"
    // and then cancelled at once, so nothing is ever written. The answer is false when the cell
    // cannot be focused or the editor refuses to open.
    bool columnEditable(qint64 id, const char *column)
    {
        if (!focusCell(id, column))
            return false;
        const bool opened = tv().startEditing(QStringLiteral("3"));
        tv().cancelEditing();
        return opened;
    }
};

} // namespace

// --- the grid's crew cells ----------------------------------------------------------------------

TEST_F(CrewTest, AGridCrewChangeRescalesThatAreasHoursAtTheSave)
{
    // Administrative rights, so the crew cell can be edited.
    start();
    // Each case starts from a crew of 2 and 10 hours. Typing 1 gives 10 × 2 / 1 = 20 hours. Typing
    // 2 gives 10 × 2 / 2 = 10 hours. A negative crew is refused, and the stored 2 and 10 hours
    // remain.
    struct Case {
        const char *typed;
        int men;
        double fabLine;
        bool refused;
    } cases[] = {
        {"1", 1, 20.0, false},    // half the crew: twice the hours
        {"2", 2, 10.0, false},    // the same crew: nothing changes
        {"-1", 2, 10.0, true},    // refused with its text, the stored crew kept
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        // Boxes from the previous case are cleared so the refusal check counts only this case's
        // prompts.
        prompter.boxes.clear();
        // jobs() rebuilds every row, so no case sees the crew or hours saved by an earlier case.
        const QList<qint64> ids = jobs({{2, 10.0}, {1, 4.0}});
        // Two rows: the whole-job record is stored but not listed.
        ASSERT_EQ(list().recordCount(), 2);
        ASSERT_TRUE(typeAndSave(ids[0], "colMenLine", QString::fromLatin1(c.typed)));
        EXPECT_EQ(storedInt(ids[0], "MenLine"), c.men);
        EXPECT_NEAR(storedFloat(ids[0], "FabLine"), c.fabLine, 1e-4);
        // FabHanger was inserted as 6.0, and only the area whose crew was typed is rescaled.
        EXPECT_NEAR(storedFloat(ids[0], "FabHanger"), 6.0, 1e-4);   // other areas untouched
        // After the save the schedule context reports nothing held for crews, whether the value
        // was accepted or refused.
        EXPECT_FALSE(schedule().ctx.crew.any());
        if (c.refused) {
            ASSERT_EQ(prompter.boxes.size(), 1);
            EXPECT_EQ(prompter.boxes[0].text, "Men for a job can not be less than zero. Please correct.");
            EXPECT_EQ(prompter.boxes[0].caption, "Value incorrect");
        } else {
            EXPECT_TRUE(prompter.boxes.isEmpty()) << prompter.lastText().toStdString();
        }
    }
}

// --- the dialog ---------------------------------------------------------------------------------------

TEST_F(CrewTest, ApplyGivesTheListedJobsTheWarehouseCrews)
{
    start();
    // A job with crew 2 and 10 hours, one with crew 0 and 10 hours.
    const QList<qint64> ids = jobs({{2, 10.0}, {0, 10.0}});
    // The sample's crews are 1. Branchline 4 turns the first job's 10 hours at crew 2 into 10 × 2
    // / 4 = 5. Hangers 3 turns each job's 6 hanger hours at crew 1 into 6 × 1 / 3 = 2.
    setCrew("Branchline", 4);
    setCrew("Hangers", 3);
    reopenCrew();
    // The whole-job record is found by its SplitLevel of -1, because jobs() does not return its
    // id.
    const qint64 whole = file()->scalar("SELECT ID FROM JobHeader WHERE SplitLevel=-1").toLongLong();
    // Another job focused: the reload keeps it.
    list().locateId(ids[1]);
    qint64 reloadFocus = -1;
    // The reload's work is replaced, so only the focus id in wParam is recorded and no reload
    // runs.
    window->SetMessageWork(WM_LOADSCHEDULE, [&](WindowMessage &m) { reloadFocus = qint64(m.wParam); });

    withDialog([&](TfrmMenPerArea &d) {
        ASSERT_TRUE(d.btnApply->isVisible());
        // The Apply button shows in bold type.
        EXPECT_TRUE(d.btnApply->font().bold());
        d.btnApply->click();
        Drain();
    });
    EXPECT_EQ(storedInt(ids[0], "MenLine"), 4);
    EXPECT_NEAR(storedFloat(ids[0], "FabLine"), 5.0, 1e-4);
    EXPECT_EQ(storedInt(ids[1], "MenLine"), 4);
    // A stored crew of 0 gives no ratio to scale by, so the hours stay at 10 while the crew still
    // becomes 4.
    EXPECT_NEAR(storedFloat(ids[1], "FabLine"), 10.0, 1e-4);   // crew 0: hours as they were
    for (qint64 id : ids) {
        EXPECT_EQ(storedInt(id, "MenHanger"), 3);
        EXPECT_NEAR(storedFloat(id, "FabHanger"), 2.0, 1e-4);
        // The Nipple crew was not changed in the store, so it stays at the sample's 1.
        EXPECT_EQ(storedInt(id, "MenNipple"), 1);
    }
    // The whole-job record is not on the list: its crew and hours stay.
    EXPECT_EQ(storedInt(whole, "MenLine"), 2);
    EXPECT_NEAR(storedFloat(whole, "FabLine"), 10.0, 1e-4);
    EXPECT_NEAR(storedFloat(whole, "FabHanger"), 6.0, 1e-4);
    EXPECT_EQ(reloadFocus, ids[1]);
    ASSERT_FALSE(prompter.boxes.isEmpty());
    // The last box confirms the apply, which is why the check uses last() rather than the first
    // box.
    EXPECT_EQ(prompter.boxes.last().text, "Changes performed.");
    EXPECT_EQ(prompter.boxes.last().caption, "Done");
    // Apply leaves nothing held in the schedule context's crew state.
    EXPECT_FALSE(schedule().ctx.crew.any());
}

TEST_F(CrewTest, ARefusedSaveEndsApplyAndKeepsTheRowsSavedBefore)
{
    start();
    const QList<qint64> ids = jobs({{2, 10.0}, {2, 10.0}});
    setCrew("Branchline", 4);
    reopenCrew();
    // Another copy changed the second job meanwhile: its save is refused.
    file()->execute("UPDATE JobHeader SET FabLine=12.0 WHERE ID=?", {ids[1]});
    withDialog([&](TfrmMenPerArea &d) {
        d.btnApply->click();
        Drain();
    });
    EXPECT_EQ(storedInt(ids[0], "MenLine"), 4);
    EXPECT_NEAR(storedFloat(ids[0], "FabLine"), 5.0, 1e-4);
    EXPECT_EQ(storedInt(ids[1], "MenLine"), 2);
    EXPECT_NEAR(storedFloat(ids[1], "FabLine"), 12.0, 1e-4);
    // The refused row ends the apply before the closing confirmation, so no box may carry it.
    for (const PromptRequest &r : prompter.boxes)
        EXPECT_NE(r.text, "Changes performed.");
    // The refused edit is not left open on the list.
    EXPECT_FALSE(list().isEditing());
}

TEST_F(CrewTest, CombiningHidesThePartnerRowInTheDialogOnly)
{
    start();
    setCrew("Branchline", 3);
    setCrew("Nipple", 2);
    reopenCrew();
    withDialog([&](TfrmMenPerArea &d) {
        // The header text names the current warehouse after two spaces.
        EXPECT_EQ(d.lblGridHdr->text(), "Men Per Area  Warehouse: " + CurrentWarehouse);
        // 450 x 218, wider only where the combine boxes need it to show their texts in full.
        EXPECT_EQ(d.height(), 218);
        EXPECT_GE(d.width(), 450);
        for (QCheckBox *c : {d.chkSchedCombineLinesNipples, d.chkSchedCombineWeldMains}) {
            // Each combine box is at least as wide as its size hint, and its right edge, mapped
            // into the dialog, lies inside the dialog's width, so its text shows in full.
            EXPECT_GE(c->width(), c->sizeHint().width()) << c->text().toStdString();
            EXPECT_LE(c->parentWidget()->mapTo(&d, QPoint(c->width(), 0)).x(), d.width()) << c->text().toStdString();
        }
        // The picture is saved next to the executable. Only the success of the save is checked.
        EXPECT_TRUE(d.grab().save(QCoreApplication::applicationDirPath() + "/men_per_area.png"));
        // All six areas show while both pairs are separate.
        EXPECT_EQ(shownAreas(d), QStringList({"Branchline", "Nipple", "Welded Main", "Non Welded", "Hangers", "Welds"}));
        EXPECT_FALSE(d.chkSchedCombineLinesNipples->isChecked());

        // The click lands 8 pixels in from the box's left edge, at half its height.
        QTest::mouseClick(d.chkSchedCombineLinesNipples, Qt::LeftButton, {},
                          QPoint(8, d.chkSchedCombineLinesNipples->height() / 2));
        Drain();
        EXPECT_TRUE(d.chkSchedCombineLinesNipples->isChecked());
        // Combining hides the partner row (Nipple) only from the dialog's grid.
        EXPECT_EQ(shownAreas(d), QStringList({"Branchline", "Welded Main", "Non Welded", "Hangers", "Welds"}));
        // The store: the setting and the partner's crew.
        EXPECT_EQ(crewFile()->scalar("SELECT CombineLineNipple FROM System").toInt(), 1);
        EXPECT_EQ(storedCrew("Nipple"), 3);
        // The main window's list keeps all six rows.
        EXPECT_EQ(session().adsMenPerArea->recordCount(), 6);
        EXPECT_EQ(session().GetMenForArea("Nipple"), 3);

        // A Branchline crew typed in the dialog follows to the hidden row.
        const int v = visibleRowOf(d, "Branchline");
        ASSERT_GE(v, 0);
        d.tvMPA->setFocusedVisibleRow(v);
        d.tvMPA->setFocusedColumn(d.column(QStringLiteral("colMPAMen")));
        d.tvMPA->setFocus();
        // startEditing with "5" opens the editor holding that text. Return then commits it through
        // the dialog's grid.
        ASSERT_TRUE(d.tvMPA->startEditing(QStringLiteral("5")));
        QTest::keyClick(d.tvMPA->activeEditor()->widget(), Qt::Key_Return);
        Drain();
        EXPECT_EQ(storedCrew("Branchline"), 5);
        // The hidden Nipple row follows the Branchline value to 5.
        EXPECT_EQ(storedCrew("Nipple"), 5);

        const QString shot = QDir(QCoreApplication::applicationDirPath()).filePath("men_per_area_combined.png");
        EXPECT_TRUE(d.grab().save(shot));
    });
    // After closing with the pair combined, new jobs take the Branchline crew.
    EXPECT_TRUE(LinesNipplesCombined);
    EXPECT_EQ(session().GetMenForArea("Nipple"), 5);
    // The lookup is asked with the spelling "BranchLine" and answers the crew typed for
    // Branchline.
    EXPECT_EQ(session().GetMenForArea("BranchLine"), 5);
    EXPECT_EQ(session().adsMenPerArea->recordCount(), 6);

    // Unchecking shows the row again with the crew it took.
    withDialog([&](TfrmMenPerArea &d) {
        // The second opening starts with the pair combined, so Nipple is still hidden.
        EXPECT_EQ(shownAreas(d), QStringList({"Branchline", "Welded Main", "Non Welded", "Hangers", "Welds"}));
        d.chkSchedCombineLinesNipples->click();
        Drain();
        EXPECT_EQ(shownAreas(d), QStringList({"Branchline", "Nipple", "Welded Main", "Non Welded", "Hangers", "Welds"}));
        const int v = visibleRowOf(d, "Nipple");
        ASSERT_GE(v, 0);
        // Nipple shows again with the 5 it took while it was hidden.
        EXPECT_EQ(d.tvMPA->cellText(v, d.column(QStringLiteral("colMPAMen"))), "5");
    });
    EXPECT_FALSE(LinesNipplesCombined);
    // Unchecking writes 0 to the store's setting as well as clearing the flag.
    EXPECT_EQ(crewFile()->scalar("SELECT CombineLineNipple FROM System").toInt(), 0);
}

TEST_F(CrewTest, ANegativeCrewInTheDialogKeepsTheStoredCrew)
{
    start();
    // The Hangers crew of 2 is what the refused edit must leave in place.
    setCrew("Hangers", 2);
    reopenCrew();
    withDialog([&](TfrmMenPerArea &d) {
        const int v = visibleRowOf(d, "Hangers");
        ASSERT_GE(v, 0);
        d.tvMPA->setFocusedVisibleRow(v);
        d.tvMPA->setFocusedColumn(d.column(QStringLiteral("colMPAMen")));
        d.tvMPA->setFocus();
        // The editor opens with "-3", and Return submits it for checking.
        ASSERT_TRUE(d.tvMPA->startEditing(QStringLiteral("-3")));
        QTest::keyClick(d.tvMPA->activeEditor()->widget(), Qt::Key_Return);
        Drain();
    });
    EXPECT_EQ(storedCrew("Hangers"), 2);
    ASSERT_FALSE(prompter.boxes.isEmpty());
    EXPECT_EQ(prompter.boxes[0].text, "Men for a job can not be less than zero. Please correct.");
    // The dialog refuses with the same text and caption as the grid's crew cells.
    EXPECT_EQ(prompter.boxes[0].caption, "Value incorrect");
}

TEST_F(CrewTest, WithoutAdministrativeRightsTheDialogIsReadOnly)
{
    // System administrator rights without administrative rights: the File item is still there, but
    // the dialog may not change anything.
    start(false);
    withDialog([&](TfrmMenPerArea &d) {
        EXPECT_FALSE(d.btnApply->isVisible());
        EXPECT_FALSE(d.chkSchedCombineLinesNipples->isEnabled());
        EXPECT_FALSE(d.chkSchedCombineWeldMains->isEnabled());
        const int v = visibleRowOf(d, "Branchline");
        ASSERT_GE(v, 0);
        d.tvMPA->setFocusedVisibleRow(v);
        d.tvMPA->setFocusedColumn(d.column(QStringLiteral("colMPAMen")));
        // The grid refuses to start an editor, so "7" is never typed in.
        EXPECT_FALSE(d.tvMPA->startEditing(QStringLiteral("7")));
        EXPECT_TRUE(d.btnExit->isVisible());
    });
    // The sample's Branchline crew of 1 is untouched.
    EXPECT_EQ(storedCrew("Branchline"), 1);
}

TEST_F(CrewTest, TheCrewLabelFollowsTheDialog)
{
    start();
    // The crew label is shown, so its text can be checked after the dialog closes.
    window->Settings.view.ShowMenperArea = true;
    withDialog([&](TfrmMenPerArea &d) {
        // The mains are combined first, so the Welded Main crew typed next also goes to Non
        // Welded.
        d.chkSchedCombineWeldMains->click();
        Drain();
        const int v = visibleRowOf(d, "Welded Main");
        ASSERT_GE(v, 0);
        d.tvMPA->setFocusedVisibleRow(v);
        d.tvMPA->setFocusedColumn(d.column(QStringLiteral("colMPAMen")));
        d.tvMPA->setFocus();
        ASSERT_TRUE(d.tvMPA->startEditing(QStringLiteral("6")));
        QTest::keyClick(d.tvMPA->activeEditor()->widget(), Qt::Key_Return);
        Drain();
    });
    EXPECT_TRUE(WeldMainsCombined);
    EXPECT_EQ(storedCrew("Non Welded"), 6);
    // With the mains combined, the label gives one value for both, "Weld / Non Weld Mains = 6".
    // The other areas keep the sample's 1.
    EXPECT_EQ(window->lblMenValues->text(),
              "Men per Area: Branchlines = 1, Nipples = 1, Weld / Non Weld Mains = 6, Weld Fab = 1, Hangers = 1");
    EXPECT_FALSE(window->headerGray());
}

TEST_F(CrewTest, CombinedPartnerCrewColumnsAreReadOnlyAtStartAndAfterTheDialog)
{
    // Combined in the store before the window starts.
    if (!sampleWritten)
        sample = WriteSampleProgramFolder(folders.programFolder(), QDate::currentDate());
    sampleWritten = true;
    // Lines and nipples are combined and the mains are separate before the window reads the store.
    crewFile()->execute("UPDATE System SET CombineLineNipple=1, CombineWeldNonWeld=0");
    start();
    const qint64 id = firstJob();
    EXPECT_TRUE(LinesNipplesCombined);
    // The partner column of a combined pair (Nipple) refuses editing, while the separate mains'
    // partner (Non Welded) accepts it.
    EXPECT_FALSE(columnEditable(id, "colMenNipple"));
    EXPECT_TRUE(columnEditable(id, "colMenNonWelded"));

    // The dialog separates the lines and combines the mains.
    withDialog([&](TfrmMenPerArea &d) {
        EXPECT_TRUE(d.chkSchedCombineLinesNipples->isChecked());
        d.chkSchedCombineLinesNipples->click();
        Drain();
        d.chkSchedCombineWeldMains->click();
        Drain();
    });
    // After the dialog the lock moves: Nipple can be edited and Non Welded cannot.
    EXPECT_TRUE(columnEditable(id, "colMenNipple"));
    EXPECT_FALSE(columnEditable(id, "colMenNonWelded"));

    // And back: combined lines lock the Nipple crew again.
    withDialog([&](TfrmMenPerArea &d) {
        // Combining the lines again locks the Nipple crew without restarting the window.
        d.chkSchedCombineLinesNipples->click();
        Drain();
    });
    EXPECT_FALSE(columnEditable(id, "colMenNipple"));
}

TEST_F(CrewTest, NoCrewDataDisablesTheItemAndAnswersOne)
{
    if (!sampleWritten)
        sample = WriteSampleProgramFolder(folders.programFolder(), QDate::currentDate());
    sampleWritten = true;
    // With the crew file removed before start, the session marks the crew data as unavailable.
    ASSERT_TRUE(QFile::remove(sample.crewFilePath));
    start();
    EXPECT_TRUE(session().MenPerAreaUnavailable);
    QAction *a = MenusOf(*window)->item(RightsItem::FileMenPerArea);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->isEnabled());
    // Any opening of the dialog now counts as a failure.
    crew().showDialog = [](TfrmMenPerArea &) {
        ADD_FAILURE() << "the dialog opened";
        return int(mrOk);
    };
    // The click handler is called directly, bypassing the disabled item, and it must still not
    // open the dialog.
    crew().mnuFileMenPerAreaClick();
    for (const char *area : {"Branchline", "Nipple", "Hangers"})
        EXPECT_EQ(session().GetMenForArea(QString::fromLatin1(area)), 1) << area;
}
