// The main window's view options on a file schedule: the View menu's filters
// over a small job list, the company prompt, the radio-like unassigned items,
// the global sort basis of a system administrator, the Show Options boxes and
// the board layout of the warehouse "None".
#include "app/AdminLog.h"
#include "common/ContrastColor.h"
#include "common/DateTexts.h"
#include "common/ProgramGlobals.h"
#include "tests/app/MainWindowViewOptionsSupport.h"

#include <QCoreApplication>
#include <QDateEdit>
#include <QToolButton>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>

using namespace view_options_test;

namespace {

// Fixture for a file schedule. It adds a start-up helper that leaves a freshly listed job set, and
// two readers the tests compare before and after an action: the admin log text and the checked
// unassigned items.
class ViewOptionsTest : public ViewOptionsFixture {
protected:
    // Writes the sample, starts a 1400x700 window whose loads are counted, and writes the fixture
    // jobs dated from the window's DateFrom. It then reloads with no job and drains events. loads
    // and loadIds are reset last, so each test counts only the loads its own actions cause and not
    // those of start-up or this reload.
    TfrmMain &start()
    {
        writeSample();
        TfrmMain &w = startWindow(1400, 700, [this](TfrmMain &m) { countLoads(m); });
        // The jobs are written through a separate connection to the schedule file, and the reload
        // below is what makes the window list them.
        auto c = OpenSqlite(DataFolder + ScheduleFileName);
        WriteFixtureJobs(*c, w.DateFrom);
        schedule().LoadScheduleData(0);
        Drain();
        loads = 0;
        loadIds.clear();
        return w;
    }
    // A missing or unreadable log reads as an empty string. A test can then take the text before
    // an action and keep only the part added after it.
    QString adminLog()
    {
        QFile f(AdminLogPath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Returns the object names of the checked items among the three unassigned-ship-date items, in
    // the order include, only, exclude. With radio behaviour, each step expects a single name.
    QStringList checks()
    {
        TMainViewOptions &v = options();
        QStringList out;
        for (QAction *a : {v.mnuViewIncludeUnassignedShipDates, v.mnuViewIncludeOnlyUnassignedShipDates,
                           v.mnuViewExcludeUnassignedShipDates})
            if (a->isChecked())
                out << a->objectName();
        return out;
    }
};

} // namespace

TEST_F(ViewOptionsTest, FilterCombinationsListTheRightJobsAndCountThem)
{
    start();
    // The message prints boxes(), so a list that failed to open shows the window's state.
    ASSERT_TRUE(list().isOpen()) << boxes().toStdString();
    runFilterCases();
}

TEST_F(ViewOptionsTest, TheFilterReachesTheScheduleAndTheSettings)
{
    TfrmMain &w = start();
    TMainViewOptions &v = options();
    ASSERT_GE(list().recordCount(), 2);
    // Row 1 is focused rather than row 0, so keeping the focus after the reload is not just
    // landing on the first row.
    list().moveTo(1);
    const qint64 focused = schedule().FocusedJobId();
    Trigger(v.mnuViewIncludeShippedJobs);
    EXPECT_TRUE(schedule().ViewOptions.IncludeShipped);
    EXPECT_TRUE(w.Settings.filters.IncludeShippedJobs);
    // One filter change makes exactly one reload, and that reload is asked for the job id focused
    // before it.
    ASSERT_EQ(loadIds.size(), 1);
    EXPECT_EQ(loadIds.last(), focused);   // the focused job stays focused
    EXPECT_EQ(schedule().FocusedJobId(), focused);

    // Only shipped disables the plain shipped item.
    Trigger(v.mnuViewIncludeOnlyShippedJobs);
    EXPECT_FALSE(v.mnuViewIncludeShippedJobs->isEnabled());
    // A second trigger unchecks "only shipped", which must enable the plain shipped item again.
    Trigger(v.mnuViewIncludeOnlyShippedJobs);
    EXPECT_TRUE(v.mnuViewIncludeShippedJobs->isEnabled());

    // "Include Done jobs" reloads with no job.
    loadIds.clear();
    Trigger(v.mnuViewIncludeDone);
    // Exactly one load, with id 0: this filter does not ask to restore the focused job.
    EXPECT_EQ(loadIds, QList<qint64>{0});
    EXPECT_TRUE(w.Settings.filters.ShowDoneJobs);

    // With the connection down a filter reloads with no job.
    schedule().session.aconTarnwick()->close();
    loadIds.clear();
    Trigger(v.mnuViewIncludeShippedJobs);
    EXPECT_EQ(loadIds, QList<qint64>{0});
}

TEST_F(ViewOptionsTest, UnassignedItemsBehaveAsRadioItems)
{
    start();
    TMainViewOptions &v = options();
    const QString inc = "mnuViewIncludeUnassignedShipDates", only = "mnuViewIncludeOnlyUnassignedShipDates",
                  exc = "mnuViewExcludeUnassignedShipDates";
    // The item is held as a pointer to member, so each step reads the action from the same options
    // object. checkedAfter is the expected checks() result, and lastLoadNonZero is a 1/0 flag, not
    // a job id.
    struct Step {
        QAction *TMainViewOptions::*item;
        QStringList checkedAfter;
        qint64 lastLoadNonZero;   // 1: the focused job, 0: no job
    };
    // Trace: checking "only" gives {only}. Unchecking it falls back to include. Unchecking include
    // falls to exclude and reloads with job 0. Triggering the checked exclude falls back to
    // include. Triggering exclude again checks it, and the load is 0 again. Checking "only" gives
    // {only}. Only loads that end with exclude checked carry no job.
    const QList<Step> steps = {
        {&TMainViewOptions::mnuViewIncludeOnlyUnassignedShipDates, {only}, 1},
        {&TMainViewOptions::mnuViewIncludeOnlyUnassignedShipDates, {inc}, 1},   // unchecked: include
        {&TMainViewOptions::mnuViewIncludeUnassignedShipDates, {exc}, 0},       // unchecked: exclude
        {&TMainViewOptions::mnuViewExcludeUnassignedShipDates, {inc}, 1},       // unchecked: include
        {&TMainViewOptions::mnuViewExcludeUnassignedShipDates, {exc}, 0},
        {&TMainViewOptions::mnuViewIncludeOnlyUnassignedShipDates, {only}, 1},
    };
    for (const Step &s : steps) {
        QAction *a = v.*(s.item);
        // The trace label is built before the trigger, so it names the state change being made,
        // such as "checked" for an unchecked item.
        SCOPED_TRACE(a->objectName().toStdString() + (a->isChecked() ? " unchecked" : " checked"));
        loadIds.clear();
        Trigger(a);
        EXPECT_EQ(checks(), s.checkedAfter);
        ASSERT_EQ(loadIds.size(), 1);
        // The check is only whether the load carried a job, not which job.
        EXPECT_EQ(loadIds.last() != 0, s.lastLoadNonZero == 1);
    }
}

TEST_F(ViewOptionsTest, CompanyPromptCancelledOrEmptyClearsTheLimitWithoutReloading)
{
    TfrmMain &w = start();
    TMainViewOptions &v = options();
    // A previous entry is set first, so the check after the prompt shows that the typed text
    // replaces it.
    w.Settings.filters.CompanyNameEntry = "Acme";
    // The typed prefix holds an apostrophe, and the listed names narrow to the single entry
    // "Brien". The limit reloads with job 0, and the prompt's wording is the one in
    // ViewOptionTexts.
    LimitToCompany(v, prompter, "O'Brien");
    EXPECT_EQ(schedule().CompanyNameFilter, "O'Brien");
    EXPECT_EQ(loadIds, QList<qint64>{0});
    EXPECT_EQ(listedNames(), QStringList{"Brien"});
    EXPECT_EQ(prompter.inputPrompts.value(0), ViewOptionTexts::CompanyPrompt);
    EXPECT_EQ(w.Settings.filters.CompanyNameEntry, "O'Brien");

    // Each answer is a scripted prompter reply. {false, "ignored"} is a cancelled prompt whose
    // text must not be used. {true, "   "} is an accepted prompt of only spaces, which counts as
    // empty.
    struct Answer {
        const char *what;
        RecordingPrompter::Input input;
    };
    for (const Answer &a : {Answer{"cancelled", {false, "ignored"}}, Answer{"empty", {true, "   "}}}) {
        SCOPED_TRACE(a.what);
        // The item is unchecked before each answer, so every trigger is a fresh request that asks
        // the prompt. After a cancelled or empty answer the item, the schedule filter and the
        // setting stay cleared, and nothing reloads.
        v.mnuViewLimittoaCompanyName->setChecked(false);
        loadIds.clear();
        prompter.inputs.push_back(a.input);
        Trigger(v.mnuViewLimittoaCompanyName);
        EXPECT_FALSE(v.mnuViewLimittoaCompanyName->isChecked());
        EXPECT_TRUE(schedule().CompanyNameFilter.isEmpty());
        EXPECT_FALSE(w.Settings.filters.LimittoaCompanyName);
        EXPECT_TRUE(loadIds.isEmpty());
    }

    // Unchecking the item clears the limit and reloads.
    LimitToCompany(v, prompter, "acme");
    ASSERT_TRUE(v.mnuViewLimittoaCompanyName->isChecked());
    loadIds.clear();
    Trigger(v.mnuViewLimittoaCompanyName);
    EXPECT_TRUE(schedule().CompanyNameFilter.isEmpty());
    EXPECT_EQ(loadIds.size(), 1);
    EXPECT_EQ(listedNames().size(), 5);
}

TEST_F(ViewOptionsTest, GlobalSortBasisIsWrittenOnlyWhenTheSystemAdministratorSaysYes)
{
    TfrmMain &w = start();
    TMainViewOptions &v = options();
    // Reads system.Spare1 from the schedule file. The cases below pair 1 with the Fab basis and 0
    // with the ship-date basis, and the sample starts at 1.
    auto spare1 = [this] { return file()->scalar("SELECT Spare1 FROM system").toInt(); };
    ASSERT_EQ(spare1(), 1);
    // Removing the log means each case sees only the text its own trigger appends.
    QFile::remove(AdminLogPath());

    // Not a system administrator: no question, nothing written.
    w.Settings.rights.SysAdminRights = false;
    // The window's rights setting and the global SysAdminRights are switched together, here and
    // below, so they always agree.
    SysAdminRights = false;
    prompter.boxes.clear();
    Trigger(v.mnuViewGroupByShipDate);
    EXPECT_TRUE(prompter.boxes.isEmpty());
    EXPECT_EQ(spare1(), 1);
    EXPECT_EQ(schedule().DateGroupField, "ToBeShipped");
    EXPECT_TRUE(v.mnuViewGroupByShipDate->isChecked());
    EXPECT_FALSE(v.mnuViewGroupbyFabDate->isChecked());
    EXPECT_FALSE(w.Settings.view.ViewGroupByFabDate);

    w.Settings.rights.SysAdminRights = true;
    SysAdminRights = true;
    // answer is the scripted reply to the question box. spare1After is the expected Spare1 after
    // the trigger.
    struct Case {
        QAction *TMainViewOptions::*item;
        int answer;
        int spare1After;
        const char *logLine;   // appended to Admin.log; null: nothing
    };
    // Trace: Fab answered No asks, but Spare1 stays 1 and nothing is logged. Ship date answered
    // Yes writes 0 and logs. Fab answered Yes writes 1 back and logs. Ship date answered
    // IDTIMEOUT, a reply other than Yes, leaves 1 and logs nothing.
    const QList<Case> cases = {
        {&TMainViewOptions::mnuViewGroupbyFabDate, IDNO, 1, nullptr},
        {&TMainViewOptions::mnuViewGroupByShipDate, IDYES, 0, "  Changed Sorting to Sort by To Be Shipped"},
        {&TMainViewOptions::mnuViewGroupbyFabDate, IDYES, 1, "  Changed Sorting to Sort by Fab date."},
        {&TMainViewOptions::mnuViewGroupByShipDate, IDTIMEOUT, 1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((v.*(c.item))->objectName().toStdString() + " answered " + std::to_string(c.answer));
        prompter.boxes.clear();
        prompter.answers.push_back(c.answer);
        const QString before = adminLog();
        Trigger(v.*(c.item));
        ASSERT_EQ(prompter.boxes.size(), 1);
        EXPECT_EQ(prompter.boxes[0].caption, ViewOptionTexts::GlobalSortCaption);
        EXPECT_EQ(prompter.boxes[0].text, ViewOptionTexts::GlobalSortText);
        // Only the low four bits, the button set of the Windows message-box flags, are compared,
        // so icon or default-button flags can vary.
        EXPECT_EQ(prompter.boxes[0].flags & 0xF, unsigned(MB_YESNO));
        EXPECT_EQ(spare1(), c.spare1After);
        // The appended text is the part of the log past its earlier length, which holds while the
        // log only grows.
        const QString added = adminLog().mid(before.size());
        if (c.logLine)
            EXPECT_TRUE(added.contains(QString::fromLatin1(c.logLine) + "\n")) << added.toStdString();
        else
            EXPECT_TRUE(added.isEmpty()) << added.toStdString();
        // Whatever the answer, no case may leave the window's InternalEdit flag set.
        EXPECT_FALSE(w.InternalEdit);
    }
    // "Load" wording when the Fab Date is called Load Date.
    w.Settings.view.ShowFabNotLoad = false;
    prompter.answers.push_back(IDYES);
    const QString before = adminLog();
    // With ShowFabNotLoad false, the log line, the item's caption and the date label all say
    // "Load" instead of "Fab".
    Trigger(v.mnuViewGroupbyFabDate);
    EXPECT_TRUE(adminLog().mid(before.size()).contains("  Changed Sorting to Sort by Load date.\n"));
    EXPECT_EQ(v.mnuViewGroupbyFabDate->text(), "Sort by Load date");
    EXPECT_EQ(v.lblDateFrom->text(), "Load Dates From:");
}

// On a file schedule the first load after a branch is chosen takes the
// database's sort basis; later loads keep the user's choice.
TEST_F(ViewOptionsTest, EachBranchOpeningTakesTheDatabaseSortBasisOnce)
{
    writeSample();   // its schedule asks for the Fab basis
    // The second branch's file gets Spare1=0, the ship-date basis, so it differs from the sample's
    // Fab basis.
    const QString second = makeFileBranch("0002");
    OpenSqlite(second)->execute("UPDATE system SET Spare1=0");
    addBranch({"0002", "Second", second, false, false, {}, {}, {}, {}, {}, 0xE0FFE0}, 2);
    TfrmMain &w = startWindow(1400, 700, [this](TfrmMain &m) { countLoads(m); });
    // A non-administrator, so the basis chosen below is neither asked about nor written to the
    // file.
    w.Settings.rights.SysAdminRights = false;
    SysAdminRights = false;
    TMainViewOptions &v = options();
    // The first branch opened takes "PlannedDlvDate" from the sample's Spare1 of 1.
    EXPECT_EQ(schedule().DateGroupField, "PlannedDlvDate");

    click("0002");
    EXPECT_EQ(schedule().DateGroupField, "ToBeShipped");
    EXPECT_TRUE(v.mnuViewGroupByShipDate->isChecked());
    EXPECT_FALSE(v.mnuViewGroupbyFabDate->isChecked());

    Trigger(v.mnuViewGroupbyFabDate);
    EXPECT_EQ(schedule().DateGroupField, "PlannedDlvDate");
    // A plain reload of the same branch keeps the user's Fab choice. Only opening a branch again
    // takes the database's basis.
    schedule().LoadScheduleData(0);
    Drain();
    EXPECT_EQ(schedule().DateGroupField, "PlannedDlvDate");
    EXPECT_TRUE(v.mnuViewGroupbyFabDate->isChecked());

    // Every opening again.
    click("0001");
    // Opening 0001 takes its Fab basis, and opening 0002 takes the ship-date basis again,
    // replacing the user's earlier Fab choice there.
    EXPECT_EQ(schedule().DateGroupField, "PlannedDlvDate");
    click("0002");
    EXPECT_EQ(schedule().DateGroupField, "ToBeShipped");
    EXPECT_TRUE(v.mnuViewGroupByShipDate->isChecked());
}

TEST_F(ViewOptionsTest, ShowOptionBoxesFollowAndKeepTheSettings)
{
    TfrmMain &w = start();
    TMainViewOptions &v = options();
    // Every box of the panel, captioned and checked from the settings.
    for (const ShowOptionBox &def : ShowOptionBoxes()) {
        QCheckBox *b = v.box(def.name);
        ASSERT_NE(b, nullptr) << def.name.toStdString();
        // "&&" is Qt's escaped ampersand in a button text, so it is unescaped before comparing
        // with the plain caption.
        EXPECT_EQ(b->text().replace("&&", "&"), def.caption) << def.name.toStdString();
        EXPECT_EQ(b->isChecked(), w.Settings.view.*(def.member)) << def.name.toStdString();
    }
    EXPECT_EQ(v.grbShowOptions->title(), "Show Options");
    EXPECT_EQ(v.btnShowExit->toolTip(), "Press here to exit Show Options");

    // Select Columns to Show: inside the window; PLC only on the server.
    Trigger(w.findChild<QAction *>("mnuViewShow"));
    EXPECT_TRUE(v.grbShowOptions->isVisible());
    EXPECT_TRUE(w.rect().contains(v.grbShowOptions->geometry()));
    // On a file schedule the PLC box is disabled. The server test expects it enabled.
    EXPECT_FALSE(v.box("chkViewShowPLC")->isEnabled());

    // A click keeps the switch and shows the column.
    TJobGrid &g = *schedule().jobGrid;
    const int priority = g.Column("colPriority");
    v.box("chkViewShowPriority")->setVisible(true);
    v.box("chkViewShowPriority")->click();
    EXPECT_TRUE(w.Settings.view.ShowPriority);
    EXPECT_TRUE(schedule().layoutJob.isColumnShown(priority));
    v.box("chkViewShowtotals")->click();
    EXPECT_TRUE(w.Settings.view.Showtotals);
    EXPECT_TRUE(g.ShowGrandTotals());

    // A column the user hides unchecks its box.
    schedule().layoutJob.setColumnVisible(priority, false);
    // The layout is changed and then the hook is called directly, as the grid reports a column
    // change. The setting and the box follow the hook.
    schedule().tvJob->hooks().columnPositionChanged(priority);
    EXPECT_FALSE(w.Settings.view.ShowPriority);
    EXPECT_FALSE(v.box("chkViewShowPriority")->isChecked());
    // So does the Hanger band.
    const int hanger = schedule().layoutJob.bandOfCaption("Hanger");
    // bandOfCaption must find the Hanger band. A negative index would make the calls below
    // meaningless.
    ASSERT_GE(hanger, 0);
    schedule().layoutJob.setBandVisible(hanger, false);
    schedule().tvJob->hooks().bandPositionChanged(hanger);
    EXPECT_FALSE(w.Settings.view.ShowHangerdata);
    EXPECT_FALSE(v.box("chkViewShowHangerdata")->isChecked());

    // The caption toggles.
    Trigger(v.mnuViewShipViaOrCity);
    EXPECT_FALSE(w.Settings.view.ShipViaTitle);
    // With ShipViaTitle off, the column reads "City" and the item offers the change back to "Ship
    // Via".
    EXPECT_EQ(v.mnuViewShipViaOrCity->text(), "Change \"City\" title to \"Ship Via\"");
    EXPECT_EQ(schedule().layoutJob.column(g.Column("colShipVia")).caption, "City");
    Trigger(v.mnuViewPickTicketNumberOrLoose);
    EXPECT_EQ(v.box("chkViewShowPickTicketNumberColumn")->text(), "Show Loose column");

    // The views lock label.
    EXPECT_EQ(v.lblViews->text(), "Views:");
    // A click on the label toggles the lock, and the label's text and tooltip then describe the
    // locked state.
    QTest::mouseClick(v.lblViews, Qt::LeftButton);
    EXPECT_TRUE(w.Settings.options.ViewSavesLocked);
    EXPECT_EQ(v.lblViews->text(), "Locked");
    EXPECT_EQ(v.lblViews->toolTip(), "Click here to UnLock");

    // Exit hides the panel.
    v.btnShowExit->click();
    // Events are drained before the visibility check, so the hide is seen.
    Drain();
    EXPECT_FALSE(v.grbShowOptions->isVisible());
}

TEST_F(ViewOptionsTest, PriorityHeaderAndRestoreSortOrderBringBackThePriorityOrder)
{
    start();
    GridBandLayout &l = schedule().layoutJob;
    const int priority = l.columnOf("colPriority");
    const int name = l.columnOf("colProjectName");
    GridHooks &h = schedule().tvJob->hooks();
    // The hook returns whether it handled the click. False for another header leaves the grid's
    // own sorting in place.
    ASSERT_TRUE(h.headerClicked);
    // Another header sorts as usual.
    EXPECT_FALSE(h.headerClicked(name, Qt::NoModifier));
    struct Case {
        const char *what;
        std::function<void()> clear;
    };
    // The Priority header and "Restore sort order" both must clear every sort key. Each case first
    // sorts by project name, descending, so there is a key to clear.
    const QList<Case> cases = {
        {"Priority header", [&] { EXPECT_TRUE(h.headerClicked(priority, Qt::NoModifier)); }},
        {"Restore sort order", [&] { Trigger(options().mnuViewRestoresortorder); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        l.setColumnSortOrder(name, GridSortOrder::Descending);
        ASSERT_FALSE(l.sortKeys().isEmpty());
        c.clear();
        EXPECT_TRUE(l.sortKeys().isEmpty());
    }
}

TEST_F(ViewOptionsTest, DateEditorsReloadTheRange)
{
    TfrmMain &w = start();
    TMainViewOptions &v = options();
    // The editors start at the window's DateFrom and DateTo, which are date serials converted with
    // DateSerialToQDate.
    EXPECT_EQ(v.cxDateEditFrom->date(), DateSerialToQDate(w.DateFrom));
    EXPECT_EQ(v.cxDateEditTo->date(), DateSerialToQDate(w.DateTo));
    EXPECT_EQ(v.lblDateFrom->text(), "Fab Dates From:");
    // Widening the range lists the job 60 days on.
    v.cxDateEditTo->setDate(DateSerialToQDate(w.DateFrom + 90));
    v.cxDateEditToPropertiesEditValueChanged();
    Drain();
    EXPECT_EQ(loads, 1);
    EXPECT_TRUE(listedNames().contains("Out of range"));
    // The same value again: nothing.
    v.cxDateEditToPropertiesEditValueChanged();
    Drain();
    EXPECT_EQ(loads, 1);
    // The calendar's Today button starts the range today and reloads.
    v.cxDateEditFrom->setDate(DateSerialToQDate(w.DateFrom - 30));
    v.cxDateEditFromPropertiesEditValueChanged();
    Drain();
    EXPECT_EQ(loads, 2);
    v.btnDateFromToday->click();
    Drain();
    EXPECT_EQ(loads, 3);
    EXPECT_EQ(w.DateFrom, Today());
    EXPECT_EQ(v.cxDateEditFrom->date(), DateSerialToQDate(Today()));
}

TEST_F(ViewOptionsTest, MenPerAreaLabelAndMenuItemsInOrder)
{
    TfrmMain &w = start();
    const QString men = w.lblMenValues->text();
    EXPECT_TRUE(men.startsWith("Men per Area: Branchlines")) << men.toStdString();
    EXPECT_TRUE(men.contains(", Weld Fab = ")) << men.toStdString();
    EXPECT_TRUE(men.contains(", Hangers = ")) << men.toStdString();
    QStringList items;
    // The status line is readable on the branch's colour: the sample's pale
    // blue takes black text, a dark colour white text, as the group rows do.
    auto textColour = [&w] { return w.lblMenValues->palette().color(QPalette::WindowText); };
    // The window's background is the sample branch's colour. The label's text must be black there
    // and match ContrastTextColor's choice.
    const QColor sampleBlue = w.palette().color(QPalette::Window);
    EXPECT_EQ(sampleBlue, QColor(0xD2, 0xE6, 0xF5));
    EXPECT_EQ(textColour(), QColor(Qt::black));
    EXPECT_EQ(textColour(), ContrastTextColor(sampleBlue));
    const QString shot = QCoreApplication::applicationDirPath() + "/status_line_pale_branch.png";
    // The shot spans the window's left edge to 8 px past the label's right edge, with 4 px above
    // and below the label.
    const QRect statusLine(0, w.lblMenValues->y() - 4, w.lblMenValues->x() + w.lblMenValues->width() + 8,
                           w.lblMenValues->height() + 8);
    EXPECT_TRUE(w.grab(statusLine).save(shot));
    // Each background must give the text colour ContrastTextColor picks. The last one stays set,
    // so the check after the loop, labelled light grey, expects black.
    for (const QColor &background : {QColor(0x00, 0x00, 0x80), QColor(0x80, 0x80, 0x80), QColor(0xC0, 0xC0, 0xC0)}) {
        QPalette p = w.palette();
        p.setColor(QPalette::Window, background);
        w.setPalette(p);
        EXPECT_EQ(textColour(), ContrastTextColor(background)) << background.name().toStdString();
    }
    EXPECT_EQ(textColour(), QColor(Qt::black)) << "light grey";
    // Collects the non-separator mnuView actions in menu order, so the list below fixes both which
    // items exist and their order.
    for (QAction *a : w.PopupMenuView->actions())
        if (!a->isSeparator() && a->objectName().startsWith("mnuView"))
            items << a->objectName();
    const QStringList expected = {
        "mnuViewIncludeUnassignedShipDates", "mnuViewIncludeOnlyUnassignedShipDates",
        "mnuViewExcludeUnassignedShipDates", "mnuViewIncludeShippedJobs", "mnuViewIncludeOnlyShippedJobs",
        "mnuViewIncludeDone", "mnuViewLimittoaCompanyName", "mnuViewShow", "mnuViewRestorehiddencolumns",
        "mnuViewRestoresortorder", "mnuViewGroupbyFabDate", "mnuViewGroupByShipDate", "mnuViewGroupbyWeek",
        "mnuViewShipViaOrCity", "mnuViewPickTicketNumberOrLoose", "mnuViewFabDatetoLoadDate", "mnuViewExpandAll",
        "mnuViewCollapseAll"};
    EXPECT_EQ(items, expected);
}

TEST_F(ViewOptionsTest, BoardOfWarehouseNoneHasItsOwnLayout)
{
    writeSample();
    const QString boardFile = makeFileBranch("None");
    addBranch({"None", "Board", boardFile, false, false, {}, {}, {}, {}, {}, 0xE0FFE0}, 2);
    // The board's schedule asks for the Fab basis database-wide: the board
    // still sorts by its out dates.
    OpenSqlite(boardFile)->execute("UPDATE system SET Spare1=1");
    // An administrator: every box of the normal layout shows.
    TfrmMain &w = startWindow(1500, 700, [this](TfrmMain &m) {
        m.Settings.rights.AdminRights = true;
        countLoads(m);
    });
    TMainViewOptions &v = options();
    // The items of other menus the board changes.
    auto *menPerArea = new QAction("Men Per Area", &w);
    menPerArea->setObjectName("mnuFileMenPerArea");
    auto *moveRemaining = new QAction("Set as DONE and move remaining pieces to another day", &w);
    moveRemaining->setObjectName("mnuPopUpSetasDONEandmoveremainingtoanotherday");
    auto *setDone = new QAction("Set as DONE", &w);
    setDone->setObjectName("mnuPopupSetasDONE");
    const QString shots = QCoreApplication::applicationDirPath() + "/";
    EXPECT_TRUE(w.grab().save(shots + "view_options_normal.png"));
    EXPECT_FALSE(NoneWarehouseMode);
    EXPECT_TRUE(schedule().tvJob->bandHeadersVisible());
    // The normal layout as the user sees it: columns in order, with widths.
    auto shownColumns = [this] {
        GridBandLayout &layout = schedule().layoutJob;
        QStringList out;
        for (int c : layout.visibleColumns())
            out << layout.column(c).caption + ":" + QString::number(layout.column(c).width);
        return out;
    };
    const QStringList normalColumns = shownColumns();
    ASSERT_GE(normalColumns.size(), 4);
    EXPECT_EQ(normalColumns.mid(0, 4),
              QStringList({"Job #:70", "Pick Ticket Number:60", "Project Name:170", "Company Name:130"}));

    // Choosing branch "None" must turn on NoneWarehouseMode. The board's visible captions then
    // match the list below exactly, and band headers are hidden.
    click("None");
    ASSERT_TRUE(NoneWarehouseMode) << boxes().toStdString();
    EXPECT_TRUE(w.grab().save(shots + "view_options_board.png"));
    EXPECT_GT(QFileInfo(shots + "view_options_board.png").size(), 0);

    GridBandLayout &l = schedule().layoutJob;
    QStringList captions;
    for (int c : l.visibleColumns())
        captions << l.column(c).caption;
    const QStringList board = {"Customer", "Color",     "Job Name", "Hds",   "Here",  "IN",
                               "Nip",      "Drp",       "M Thrd",   "Thrd",  "Main Lines", "Mains",
                               "Line Weld", "M Weld",   "GRV",      "Hgrs",  "Job #", "Out",
                               "Delivery Date", "Loose", "Location", "Total Weight Lbs"};
    EXPECT_EQ(captions, board);
    EXPECT_FALSE(schedule().tvJob->bandHeadersVisible());

    // The window's part: the board's boxes and items hidden, sorted by out date.
    for (const ShowOptionBox &def : ShowOptionBoxes())
        EXPECT_EQ(v.box(def.name)->isVisibleTo(v.grbShowOptions), !def.boardHidden) << def.name.toStdString();
    EXPECT_FALSE(v.box("chkViewShowShippedDate")->isChecked());
    EXPECT_TRUE(v.mnuViewGroupByShipDate->isChecked());
    EXPECT_FALSE(v.mnuViewGroupbyFabDate->isChecked());
    EXPECT_FALSE(w.Settings.view.ViewGroupByFabDate);
    EXPECT_EQ(schedule().DateGroupField, "ToBeShipped");
    EXPECT_FALSE(menPerArea->isVisible());
    EXPECT_FALSE(moveRemaining->isVisible());
    EXPECT_EQ(setDone->text(), "Set as DONE and Shipped");
    for (QAction *a : {v.mnuViewRestorehiddencolumns, v.mnuViewGroupbyWeek, v.mnuViewShipViaOrCity,
                       v.mnuViewPickTicketNumberOrLoose, v.mnuViewFabDatetoLoadDate})
        EXPECT_FALSE(a->isVisible()) << a->objectName().toStdString();
    // aboutToShow is emitted by hand, so the menu's show-time update runs without opening it. Ship
    // date stays checked but its item is hidden.
    emit w.PopupMenuView->aboutToShow();
    EXPECT_FALSE(v.mnuViewGroupByShipDate->isVisible());
    EXPECT_TRUE(w.lblMenValues->text().isEmpty());
    EXPECT_EQ(v.lblDateFrom->text(), "Out date Dates From:");
    // The board's override-note items of the grid menu.
    QAction *hdsNote = w.findChild<QAction *>("mnuPopUpEditHdsNote");
    ASSERT_NE(hdsNote, nullptr);
    EXPECT_TRUE(hdsNote->isVisible());

    // Back to a normal warehouse: the normal layout again, columns in the
    // order and widths of the start.
    click("0001");
    EXPECT_FALSE(NoneWarehouseMode);
    // Comparing the joined strings gives a readable message if order or a width differs after
    // leaving the board.
    EXPECT_EQ(shownColumns().join(", ").toStdString(), normalColumns.join(", ").toStdString());
    EXPECT_TRUE(w.grab().save(shots + "view_options_back_from_board.png"));
    EXPECT_TRUE(schedule().tvJob->bandHeadersVisible());
    EXPECT_TRUE(v.mnuViewGroupbyWeek->isVisible());
    EXPECT_TRUE(v.box("chkViewShowOperColumns")->isVisibleTo(v.grbShowOptions));
    EXPECT_FALSE(hdsNote->isVisible());
    EXPECT_TRUE(menPerArea->isVisible());
    EXPECT_EQ(setDone->text(), "Set as DONE");
}
