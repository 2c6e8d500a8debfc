// The users window on both stores: "Force Off" and "Version" are written at
// close, the administrator's items, and on the server the view of every
// warehouse, which leaves the main window's own Users query alone.
#include "admin/AdminServices.h"
#include "admin/UsersFrm.h"
#include "common/ValueConversions.h"
#include "platform/db/Dataset.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridBandLayout.h"
#include "platform/grid/GridEditors.h"
#include "platform/grid/GridTableModel.h"
#include "tests/admin/AdminWindowTestSupport.h"
#include "tests/support/GridMenuAtPointer.h"
#include "tests/support/RecordingPrompter.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// On the main view this label is followed by four spaces and the warehouse code; in the
// all-warehouses view it stands alone.
const QString kLabel = "Users that are probably using this database at this time (including yourself)";

// Each case runs on both stores. Only the server table has a Warehouse column, so the helpers
// branch on schedule.server.
class UsersWindow : public ::testing::TestWithParam<TestStore> {
protected:
    SavedStoreGlobals saved;
    TestSchedule schedule;
    RecordingPrompter prompter;
    // The dataset the window is handed, opened as the main window opens its Users query; it must
    // stay usable after the window closes.
    Dataset adsUsers;
    std::unique_ptr<TfrmUsers> frm;

    void SetUp() override
    {
        OPEN_TEST_SCHEDULE(schedule, GetParam());
        CurrentWarehouse = "W1";
    }
    // Destroys the window before the dataset and schedule it points at.
    void TearDown() override { frm.reset(); }

    // Inserts a user with Ident 'v1' and a fixed login time. The server form also sets Warehouse,
    // because the file form has no such column.
    void addUser(const QString &warehouse, const QString &name, const QVariant &forceOff)
    {
        if (schedule.server)
            schedule.conn.execute("INSERT INTO Users (Warehouse, UserName, Ident, ForceOff, LoggedIn) "
                                  "VALUES (?, ?, 'v1', ?, '2024-05-10 09:05:00.000')",
                                  {warehouse, name, forceOff});
        else
            schedule.conn.execute("INSERT INTO Users (UserName, Ident, ForceOff, LoggedIn) "
                                  "VALUES (?, 'v1', ?, '2024-05-10 09:05:00.000')",
                                  {name, forceOff});
    }
    // adsUsers as the main window opens it.
    void openMainUsers()
    {
        adsUsers.setConnection(&schedule.conn);
        // On the server, the query filters by CurrentWarehouse ("W1" from SetUp), so other
        // warehouses' rows are not in adsUsers.
        if (schedule.server)
            adsUsers.setSql("SELECT * FROM Users WHERE Warehouse=? ORDER BY UserName", {CurrentWarehouse});
        else
            adsUsers.setSql("SELECT * FROM Users ORDER BY UserName");
        adsUsers.open();
    }
    // sysAdmin decides whether the remove item and the view-all button are shown.
    void open(bool sysAdmin)
    {
        UsersWindowSetup setup;
        setup.users = &adsUsers;
        setup.caption = "the schedule";
        setup.sysAdminRights = sysAdmin;
        frm = std::make_unique<TfrmUsers>(nullptr, setup);
        frm->show();
        QApplication::processEvents();
    }
    // Setting the modal result closes the window, and pending ticks and edits are written at that
    // point.
    void close()
    {
        frm->setModalResult(mrOk);
        QApplication::processEvents();
        EXPECT_FALSE(frm->isVisible());
    }
    // Searches whichever dataset the window shows now, which View All changes. On the file store
    // the warehouse is ignored because rows have no Warehouse field. Returns -1 when there is no
    // match.
    int rowOf(const QString &warehouse, const QString &name) const
    {
        Dataset *ds = frm->shownUsers();
        for (int r = 0; r < ds->recordCount(); ++r)
            if (VarToStrDef(ds->value(r, "UserName")) == name
                && (!schedule.server || VarToStrDef(ds->value(r, "Warehouse")) == warehouse))
                return r;
        return -1;
    }
    // Maps the source row to its visible row before clicking, because the grid's row order need
    // not follow the dataset's.
    void clickForceOff(int sourceRow)
    {
        BandedGridView *tv = frm->tvUsers;
        const QRect cell = tv->cellRect(tv->visibleRowOfSource(sourceRow), frm->column("colForceOff"));
        ASSERT_FALSE(cell.isEmpty());
        QTest::mouseClick(tv->viewport(), Qt::LeftButton, {}, cell.center());
    }
    // Reads through a second connection from schedule.other(), so it sees only what has reached
    // the store, not unposted changes in adsUsers. A deleted row reads as an invalid variant.
    QVariant stored(const QString &field, const QString &warehouse, const QString &name)
    {
        auto other = schedule.other();
        if (schedule.server)
            return other->scalar("SELECT " + field + " FROM Users WHERE Warehouse=? AND UserName=?", {warehouse, name});
        return other->scalar("SELECT " + field + " FROM Users WHERE UserName=?", {name});
    }
};

} // namespace

// Checks the caption, the hidden warehouse column, that only Version is editable, how the login
// time is shown, and that a tick and a typed Version reach the store only at close.
TEST_P(UsersWindow, ForceOffAndVersionAreWrittenWhenTheWindowCloses)
{
    addUser("W1", "kim", QVariant());   // never set: shown unticked
    addUser("W1", "pat", 0);
    openMainUsers();
    open(false);
    EXPECT_EQ(frm->captionText(), "the schedule");
    EXPECT_EQ(frm->lblUsers->text(), kLabel + "    Warehouse: W1");
    EXPECT_EQ(frm->shownUsers(), &adsUsers);
    GridBandLayout *layout = frm->tvUsers->bandLayout();
    EXPECT_FALSE(layout->column(frm->column("colWarehouse")).visible);
    EXPECT_EQ(layout->column(frm->column("colIdent")).caption, "Version");
    EXPECT_EQ(layout->column(frm->column("colForceOff")).caption, "Force Off");
    // Only "Version" opens an editor; "Force Off" is ticked by a click.
    for (const char *name : {"colUserName", "colPhone", "colEmail", "colLocation", "colLoggedIn", "colForceOff"})
        EXPECT_FALSE(frm->tvUsers->isColumnEditable(frm->column(name))) << name;
    EXPECT_TRUE(frm->tvUsers->isColumnEditable(frm->column("colIdent")));

    const int kim = rowOf("W1", "kim");
    const int kimRow = frm->tvUsers->visibleRowOfSource(kim);
    // The stored login time is shown as month/day/year with a 12-hour clock and AM/PM, and the
    // drawn text matches the model text.
    EXPECT_EQ(frm->tvUsers->cellText(kimRow, frm->column("colLoggedIn")), "5/10/2024 9:05:00 AM");
    EXPECT_EQ(frm->tvUsers->drawnCellText(kimRow, frm->column("colLoggedIn")), "5/10/2024 9:05:00 AM");
    clickForceOff(kim);
    // The click changes adsUsers at once, though the store is written only at close.
    EXPECT_TRUE(VarToBoolDef(adsUsers.value(kim, "ForceOff")));
    frm->grab().save(QCoreApplication::applicationDirPath() + "/users_window.png");

    // "Version" of pat typed into its cell.
    const int pat = rowOf("W1", "pat");
    BandedGridView *tv = frm->tvUsers;
    ASSERT_TRUE(tv->setFocusedVisibleRow(tv->visibleRowOfSource(pat)));
    tv->setFocusedColumn(frm->column("colIdent"));
    ASSERT_TRUE(tv->startEditing());
    auto *editor = qobject_cast<QLineEdit *>(tv->activeEditor()->widget());
    ASSERT_TRUE(editor);
    editor->setText("v2 typed");
    ASSERT_TRUE(tv->commitEditing());

    // Nothing is written before the close (moving to pat posted kim's tick).
    EXPECT_TRUE(VarToBoolDef(stored("ForceOff", "W1", "kim")));
    // The typed version has not reached the store yet, so it still reads 'v1'.
    EXPECT_EQ(stored("Ident", "W1", "pat").toString(), "v1");
    close();
    EXPECT_EQ(stored("Ident", "W1", "pat").toString(), "v2 typed");
    // This user was stored as 0 and never clicked, so it stays unticked.
    EXPECT_FALSE(VarToBoolDef(stored("ForceOff", "W1", "pat")));
    // Closing leaves adsUsers open and out of edit mode, so the main window can keep using it.
    EXPECT_FALSE(adsUsers.isEditing());
    EXPECT_TRUE(adsUsers.isOpen());
}

// Three clicks on one row leave it ticked, and Space on the focused Force Off cell unticks the
// other row. Neither change reaches the store before close.
TEST_P(UsersWindow, ATickIsPostedAtCloseAndCanBeTakenBack)
{
    addUser("W1", "kim", 0);
    addUser("W1", "pat", 1);
    openMainUsers();
    open(false);
    clickForceOff(rowOf("W1", "kim"));
    clickForceOff(rowOf("W1", "kim"));   // a second click unticks
    clickForceOff(rowOf("W1", "kim"));
    // Still unticked in the store after three clicks, because nothing is posted yet.
    EXPECT_FALSE(VarToBoolDef(stored("ForceOff", "W1", "kim")));
    // Space on the focused "Force Off" cell unticks pat.
    BandedGridView *tv = frm->tvUsers;
    tv->setFocusedColumn(frm->column("colForceOff"));
    ASSERT_TRUE(tv->setFocusedVisibleRow(tv->visibleRowOfSource(rowOf("W1", "pat"))));
    QTest::keyClick(tv, Qt::Key_Space);
    close();
    EXPECT_TRUE(VarToBoolDef(stored("ForceOff", "W1", "kim")));
    EXPECT_FALSE(VarToBoolDef(stored("ForceOff", "W1", "pat")));
}

// Without system administrator rights, the remove item and View All are hidden, and calling the
// handler directly deletes nothing. With the rights, the focused row is deleted at once without a
// confirmation box.
TEST_P(UsersWindow, OnlyASystemAdministratorRemovesARow)
{
    addUser("W1", "ghost", 0);
    addUser("W1", "pat", 0);
    openMainUsers();
    open(false);
    EXPECT_FALSE(frm->Removeerroneoususerentrynotactuallyusingprogram->isVisible());
    EXPECT_FALSE(frm->btnViewAll->isVisible());
    // Calls the handler directly to show that it refuses on its own when rights are missing, not
    // only because the menu item is hidden.
    frm->RemoveerroneoususerentrynotactuallyusingprogramClick();
    EXPECT_TRUE(stored("UserName", "W1", "ghost").isValid());
    close();

    open(true);
    EXPECT_EQ(frm->Removeerroneoususerentrynotactuallyusingprogram->text(),
              "Remove erroneous user entry (not actually using program)");
    EXPECT_TRUE(frm->Removeerroneoususerentrynotactuallyusingprogram->isVisible());
    // "View All warehouses" belongs to the server alone.
    EXPECT_EQ(frm->btnViewAll->isVisible(), schedule.server);
    ASSERT_TRUE(frm->tvUsers->setFocusedVisibleRow(frm->tvUsers->visibleRowOfSource(rowOf("W1", "ghost"))));
    frm->Removeerroneoususerentrynotactuallyusingprogram->trigger();
    // Gone at once, without a question.
    EXPECT_FALSE(stored("UserName", "W1", "ghost").isValid());
    EXPECT_TRUE(prompter.boxes.isEmpty());
    // The delete also removes the row from adsUsers, leaving one user.
    EXPECT_EQ(adsUsers.recordCount(), 1);
    close();
}

// The administrator's menu opens at the pointer on any row, not a header's
// height above it over another row.
TEST_P(UsersWindow, TheMenuOpensAtThePointer)
{
    for (const char *name : {"ann", "kim", "pat"})
        addUser("W1", name, 0);
    openMainUsers();
    open(true);
    BandedGridView *tv = frm->tvUsers;
    for (const char *name : {"ann", "pat"}) {
        SCOPED_TRACE(name);
        const QRect cell = tv->cellRect(tv->visibleRowOfSource(rowOf("W1", name)), frm->column("colUserName"));
        // Only the SQLite run's "pat" row passes a screenshot name.
        const bool shot = GetParam() == TestStore::Sqlite && QString(name) == "pat";
        grid_menu_test::ExpectMenuAtPointer(*tv, cell, *frm->PopupMenu1, shot ? "menu-users" : QString());
    }
    close();
}

// Each test above runs once on SQLite and once on PostgreSQL, named by StoreName.
INSTANTIATE_TEST_SUITE_P(BothStores, UsersWindow, ::testing::Values(TestStore::Sqlite, TestStore::Postgres), StoreName);

// --- the server's view of every warehouse ------------------------------------------------------------------

class UsersWindowServer : public UsersWindow {};

// On the server, View All switches the window to adsAllUsers, with every warehouse's rows, the
// warehouse column and the bare label. A tick made there is written at close, while adsUsers keeps
// its SQL, its bound "W1" and its single row, and adsAllUsers ends up closed.
TEST_P(UsersWindowServer, ViewAllListsEveryWarehouseAndLeavesTheMainQueryAlone)
{
    addUser("W1", "pat", 0);
    addUser("W2", "pat", 0);
    addUser("W2", "kim", 0);
    openMainUsers();
    const QString mainSql = adsUsers.sql();
    open(true);
    ASSERT_TRUE(frm->btnViewAll->isVisible());
    EXPECT_EQ(frm->btnViewAll->toolTip(), "Press here to see all warehouses");
    // Only W1's user is in the main query: one row of three.
    EXPECT_EQ(frm->tvUsers->tableModel()->rowCount(), 1);

    frm->btnViewAll->click();
    // The button is disabled once pressed, so it works only once per window.
    EXPECT_FALSE(frm->btnViewAll->isEnabled());
    EXPECT_EQ(frm->lblUsers->text(), kLabel);
    EXPECT_TRUE(frm->tvUsers->bandLayout()->column(frm->column("colWarehouse")).visible);
    EXPECT_EQ(frm->shownUsers(), frm->adsAllUsers);
    EXPECT_EQ(frm->tvUsers->tableModel()->rowCount(), 3);
    // Two warehouses share a user name, so rowOf matches the warehouse as well to find W2's row.
    const int otherKim = rowOf("W2", "kim");
    ASSERT_GE(otherKim, 0);
    EXPECT_EQ(frm->tvUsers->cellText(frm->tvUsers->visibleRowOfSource(otherKim), frm->column("colWarehouse")), "W2");
    frm->grab().save(QCoreApplication::applicationDirPath() + "/users_window_all_warehouses.png");

    // Another warehouse's user forced off from here.
    clickForceOff(otherKim);
    close();
    EXPECT_TRUE(VarToBoolDef(stored("ForceOff", "W2", "kim")));
    // The main window's dataset still holds its own warehouse's rows only.
    EXPECT_EQ(adsUsers.sql(), mainSql);
    EXPECT_EQ(adsUsers.boundValues(), QVariantList{"W1"});
    EXPECT_EQ(adsUsers.recordCount(), 1);
    EXPECT_FALSE(frm->adsAllUsers->isOpen());
}

// The view-all case runs on PostgreSQL only, since the file store has no warehouse column.
INSTANTIATE_TEST_SUITE_P(Server, UsersWindowServer, ::testing::Values(TestStore::Postgres), StoreName);

// ShowAdminWindow builds TfrmUsers from the shared setup. The single-shot timer reads the caption
// and closes the window from inside that run.
TEST(UsersWindowLauncher, ShowAdminWindowOpensTheWindowOverItsSetup)
{
    RecordingPrompter prompter;
    UsersWindowSetup &setup = TheUsersWindowSetup();
    setup = UsersWindowSetup();
    setup.caption = "SQL: db + host";
    QString caption;
    QTimer::singleShot(0, [&] {
        for (TBaseDialog *d : TBaseDialog::openDialogs())
            if (auto *w = qobject_cast<TfrmUsers *>(d)) {
                caption = w->captionText();
                w->setModalResult(mrOk);
            }
    });
    EXPECT_EQ(ShowAdminWindow(AdminWindow::Users, nullptr), mrOk);
    EXPECT_EQ(caption, "SQL: db + host");
    // Resets the shared setup for later tests.
    TheUsersWindowSetup() = UsersWindowSetup();
}
