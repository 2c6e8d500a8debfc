// The grid menu's "View Header Information" and "View Schedule Details" on a
// file branch: each opens its dialog on the focused job with the background
// timers paused, stores what the user typed, and the list shows it afterwards.
#include "common/ValueConversions.h"
#include "jobs/dialogs/HeaderFrm.h"
#include "jobs/dialogs/MultipleFrm.h"
#include "jobs/dialogs/SchedDetailFrm.h"
#include "tests/app/MainWindowGridEditingSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace branches_test;

namespace {

class JobDialogsMenuTest : public GridEditingWindowFixture {
protected:
    TfrmMain &start(bool admin = true)
    {
        return startGridWindow([admin](TfrmMain &w) { w.Settings.rights.AdminRights = admin; });
    }
    // Writes the given assignments straight into the JobHeader row, then requeries, locates and
    // focuses it in the grid. The row selection is cleared, so the focused row is the only job the
    // menu item can find.
    void setRowAndFocus(qint64 id, const QString &assignments, const QVariantList &values = {})
    {
        QVariantList binds = values;
        // The id goes last because the WHERE ID=? placeholder follows any placeholders in the
        // assignments. For example, "FileName=?" with one value binds {path, id}.
        binds << id;
        file()->execute("UPDATE JobHeader SET " + assignments + " WHERE ID=?", binds);
        // The list keeps the old values until it is requeried. Drain lets the work the requery
        // posts finish before the row is looked up.
        schedule().RequeryKeepPosition();
        Drain();
        list().locateId(id);
        // The job's source row is mapped to its visible row, because grouping can place it
        // anywhere in the view.
        tv().setFocusedVisibleRow(tv().visibleRowOfSource(list().rowOfId(id)));
        tv().clearRowSelection();
    }
    // Triggers the grid menu item; `act` runs once the dialog shows.
    template <class Dialog>
    void runItem(const QString &item, Dialog *const &open, const std::function<void(Dialog &)> &act)
    {
        // The timer fires from whichever event loop runs while the dialog is up. So act reaches
        // the dialog whether trigger returns before or after the dialog shows.
        QTimer poll;
        bool done = false;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // open refers to the dialog pointer itself, so each tick reads its current value. It
            // is null until the dialog exists, and the tests expect it null again after closing.
            Dialog *d = open;
            // The done check keeps act to one run even if a tick was already queued before stop.
            if (done || !d || !d->isVisible())
                return;
            done = true;
            poll.stop();
            act(*d);
        });
        poll.start(10);
        editing().gridItem(item)->trigger();
        Drain();
        // done stays false if the dialog never became visible during trigger and Drain.
        EXPECT_TRUE(done) << item.toStdString();
    }
};

TEST_F(JobDialogsMenuTest, ViewHeaderInformationOpensTheFocusedJobsHeaderAndTheListShowsTheChange)
{
    start();
    const qint64 id = firstJob();
    // The project name is emptied and FileName gets a full path. The expected caption "Header: ABC
    // Tower.job" and the stored project name "ABC Tower" are the path's last part, with and
    // without ".job".
    setRowAndFocus(id, "\"project name\"='', FileName=?", {QStringLiteral("C:\\Jobs\\ABC Tower.job")});
    QString caption;
    bool paused = false;
    runItem<TfrmHeader>("mnuPopUpViewHeaderInformation", frmHeader, [&](TfrmHeader &d) {
        caption = d.captionText();
        // The pause flag is read while the dialog shows, and read again after it closes, to check
        // that the timers were paused and then resumed.
        paused = window->BackgroundPaused;
        QTest::keyClicks(d.edtPO, "PO-5");
        d.btnExitClick();
    });
    EXPECT_EQ(caption, "Header: ABC Tower.job");
    EXPECT_TRUE(paused);
    EXPECT_FALSE(window->BackgroundPaused);
    EXPECT_EQ(frmHeader, nullptr);
    // No override cursor is left, so any wait cursor set while the dialog opened was restored.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(VarToStrDef(stored(id, "\"project name\"")), "ABC Tower");
    EXPECT_EQ(VarToStrDef(stored(id, "PONumber")), "PO-5");
    list().locateId(id);
    EXPECT_EQ(VarToStrDef(list().value("Project Name")), "ABC Tower") << "the list was requeried";
}

TEST_F(JobDialogsMenuTest, ViewScheduleDetailsStoresTypedHoursAndTheListShowsThem)
{
    start();
    const qint64 id = firstJob();
    setRowAndFocus(id, "FabLine=1, MenLine=2, LinePieces=4, LineDone=0");
    bool paused = false;
    runItem<TfrmSchedDetail>("mnuPopUpViewScheduleDetails", frmSchedDetail, [&](TfrmSchedDetail &d) {
        paused = window->BackgroundPaused;
        QLineEdit *hours = d.edtFab[TfrmSchedDetail::Line];
        hours->setFocus();
        hours->selectAll();
        // "2:30" is typed as hours and minutes, and is expected back as FabLine 2.5 (2 + 30/60).
        QTest::keyClicks(hours, "2:30");
        QTest::keyClick(hours, Qt::Key_Return);
        d.btnExitClick();
    });
    EXPECT_TRUE(paused);
    EXPECT_FALSE(window->BackgroundPaused) << "resumed by the message posted afterwards";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(frmSchedDetail, nullptr);
    EXPECT_DOUBLE_EQ(VarToFloatDef(stored(id, "FabLine")), 2.5);
    // An edit made through this dialog leaves LastModifiedByLister at 0.
    EXPECT_EQ(VarToIntDef(stored(id, "LastModifiedByLister")), 0);
    list().locateId(id);
    EXPECT_DOUBLE_EQ(VarToFloatDef(list().value("FabLine")), 2.5) << "the list was requeried";
}

TEST_F(JobDialogsMenuTest, TheDialogsFollowTheUsersRights)
{
    // Without admin rights, the header's project name is locked while the ship-to checkbox stays
    // open. The pieces edit stays open while the hours edit is locked.
    start(false);
    const qint64 id = firstJob();
    setRowAndFocus(id, "LinePieces=3");
    bool headerLocked = false, piecesOpen = false, hoursLocked = false;
    runItem<TfrmHeader>("mnuPopUpViewHeaderInformation", frmHeader, [&](TfrmHeader &d) {
        headerLocked = !d.edtProjectName->isEnabled() && d.chkShipToNew->isEnabled();
        // The header dialog is closed through its modal result rather than its exit button.
        d.setModalResult(mrOk);
    });
    runItem<TfrmSchedDetail>("mnuPopUpViewScheduleDetails", frmSchedDetail, [&](TfrmSchedDetail &d) {
        piecesOpen = d.edtPieces[TfrmSchedDetail::Line]->isEnabled();
        hoursLocked = !d.edtFab[TfrmSchedDetail::Line]->isEnabled();
        d.btnExitClick();
    });
    EXPECT_TRUE(headerLocked);
    EXPECT_TRUE(piecesOpen);
    EXPECT_TRUE(hoursLocked);
}

TEST_F(JobDialogsMenuTest, ManageMultipleDaysOpensTheFocusedJobsFamilyWithTheTimersPaused)
{
    start();
    const qint64 id = firstJob();
    // SplitLevel 0 with its own JobID gives a family of one row. With one row the test expects
    // Divide enabled, Delete Day disabled and the parent description hidden.
    setRowAndFocus(id, "SplitLevel=0, JobID='J-one', \"project name\"='Tower'");
    bool paused = false, oneRow = false, divide = false, deleteDay = true, parentDesc = true;
    QStringList shown;
    runItem<TfrmMultiple>("mnuPopUpManageMultiple", frmMultiple, [&](TfrmMultiple &d) {
        paused = window->BackgroundPaused;
        oneRow = d.adsSchedHeader->recordCount() == 1;
        divide = d.chkDivide->isEnabled();
        deleteDay = d.btnDeleteSplit->isEnabled();
        parentDesc = d.lblParentDesc->isVisibleTo(&d);
        // Only the dialog's visible layout columns are collected; the job number and company name
        // must not be among them.
        for (int c : d.layoutJob->visibleColumns())
            shown << d.layoutJob->column(c).name;
        d.btnExit->click();
    });
    EXPECT_TRUE(paused);
    EXPECT_TRUE(oneRow);
    EXPECT_TRUE(divide);
    EXPECT_FALSE(deleteDay);
    EXPECT_FALSE(parentDesc);
    EXPECT_FALSE(shown.isEmpty());
    EXPECT_FALSE(shown.contains("colJobNumber"));
    EXPECT_FALSE(shown.contains("colCompanyName"));
    EXPECT_EQ(frmMultiple, nullptr);
    EXPECT_FALSE(window->BackgroundPaused);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(list().value("ID").toLongLong(), id) << "the job is focused again";
}

TEST_F(JobDialogsMenuTest, ClosingEveryDialogReachesTheMultiDayDialog)
{
    start();
    const qint64 id = firstJob();
    setRowAndFocus(id, "SplitLevel=0, JobID='J-two'");
    bool listed = false;
    runItem<TfrmMultiple>("mnuPopUpManageMultiple", frmMultiple, [&](TfrmMultiple &d) {
        listed = TBaseDialog::openDialogs().contains(&d);
        // Closing every dialog from inside this one must also reach the multi-day dialog, which is
        // in the open-dialog list and has its pointer cleared.
        window->CloseAllDialogs();
    });
    EXPECT_TRUE(listed);
    EXPECT_EQ(frmMultiple, nullptr);
}

} // namespace
