// The drivers window on both stores: adding (the server's row carries the
// warehouse and is written at once), deleting, and the colour of a driver,
// read back from the database and from the painted cells.
#include "admin/AdminServices.h"
#include "admin/DriversFrm.h"
#include "common/ColorValues.h"
#include "common/ValueConversions.h"
#include "platform/db/Dataset.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridEditors.h"
#include "tests/admin/AdminWindowTestSupport.h"
#include "tests/support/GridMenuAtPointer.h"
#include "tests/support/RecordingPrompter.h"

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Pixel colour expected for a cell whose driver's stored colour is 0. The MK checks and the
// cancelled colour choice both expect this colour, not black.
const QColor kBase(0xE8, 0xDD, 0x95);   // the grid's base content colour

// Each test runs once per store, Sqlite and Postgres, through the instantiation at the end of the
// file.
class DriversWindow : public ::testing::TestWithParam<TestStore> {
protected:
    // Declared first, so it is constructed before every other member and destroyed after all of
    // them, frm included.
    SavedStoreGlobals saved;
    TestSchedule schedule;
    RecordingPrompter prompter;
    Dataset adsDrivers;
    // Created by open(). Reset in TearDown, and before a second open() so the window is built
    // afresh.
    std::unique_ptr<TfrmDrivers> frm;
    // Written by the answerColourDialog callback with the colour the dialog showed when it opened.
    QColor offeredColour;

    void SetUp() override
    {
        OPEN_TEST_SCHEDULE(schedule, GetParam());
        // Set after the schedule is open so that the W1 rows and the server query in open() agree
        // on the warehouse.
        CurrentWarehouse = "W1";
    }
    void TearDown() override { frm.reset(); }

    void addDriver(const QString &warehouse, const QString &initials, const QString &name, int colour)
    {
        // Only the server table has a Warehouse column. On the file store the warehouse argument
        // is dropped, so every row added there is listed.
        if (schedule.server)
            schedule.conn.execute("INSERT INTO Drivers (Warehouse, Initials, Drivers, Color) VALUES (?, ?, ?, ?)",
                                  {warehouse, initials, name, colour});
        else
            schedule.conn.execute("INSERT INTO Drivers (Initials, Drivers, Color) VALUES (?, ?, ?)",
                                  {initials, name, colour});
    }
    // adsDrivers as the main window opens it.
    void open()
    {
        adsDrivers.setConnection(&schedule.conn);
        // The server query filters by CurrentWarehouse, so rows of other warehouses never reach
        // the window.
        if (schedule.server)
            adsDrivers.setSql("SELECT * FROM Drivers WHERE Warehouse=? ORDER BY Initials", {CurrentWarehouse});
        else
            adsDrivers.setSql("SELECT * FROM Drivers ORDER BY Initials");
        adsDrivers.open();
        DriversWindowSetup setup;
        setup.drivers = &adsDrivers;
        frm = std::make_unique<TfrmDrivers>(nullptr, setup);
        frm->show();
        // Lets the window lay out and paint before any cell rectangle or pixel is read.
        QApplication::processEvents();
    }
    void close()
    {
        frm->setModalResult(mrOk);
        QApplication::processEvents();
        // Setting the modal result must hide the window once the pending events have run.
        EXPECT_FALSE(frm->isVisible());
    }
    void focusRow(const QString &initials)
    {
        LocateOptions ci;
        ci.caseInsensitive = true;
        // Moves the dataset's current record, which is the row AssignColor and DeleteDriver act
        // on. The match ignores case, so "jd" finds a row stored as "jd" or "JD".
        ASSERT_TRUE(adsDrivers.locate("Initials", initials, ci));
    }
    // The colour dialog answered as a user would: a colour chosen, or cancelled.
    void answerColourDialog(const QColor &choice)
    {
        // A zero timer is needed because trigger() opens a modal dialog that runs its own event
        // loop. The callback fires inside that loop and finds the dialog as the active modal
        // widget.
        QTimer::singleShot(0, [this, choice] {
            auto *d = qobject_cast<QColorDialog *>(QApplication::activeModalWidget());
            ASSERT_TRUE(d);
            offeredColour = d->currentColor();
            // An invalid QColor stands for the user pressing Cancel.
            if (choice.isValid()) {
                d->setCurrentColor(choice);
                d->accept();
            } else {
                d->reject();
            }
        });
    }
    // Dark pixels inside the cell: its text was drawn.
    bool cellShowsText(int sourceRow, const QString &column)
    {
        BandedGridView *tv = frm->tvDrivers;
        // The source row is mapped to its visible row, since the grid's display order need not
        // match the dataset's.
        const QRect cell = tv->cellRect(tv->visibleRowOfSource(sourceRow), frm->column(column));
        const QImage image = tv->viewport()->grab().toImage();
        // Starts and stops one pixel inside each edge so grid lines are not counted. A lightness
        // below 80 on the 0–255 scale counts as drawn text.
        for (int y = cell.top() + 1; y < cell.bottom(); ++y)
            for (int x = cell.left() + 1; x < cell.right(); ++x)
                if (image.pixelColor(x, y).lightness() < 80)
                    return true;
        return false;
    }
    QVariant stored(const QString &field, const QString &initials)
    {
        // Read from the database with schedule.other(), not from adsDrivers, so the check sees
        // only what was written.
        return schedule.other()->scalar("SELECT " + field + " FROM Drivers WHERE Initials=?", {initials});
    }
    // A pixel of the cell away from its text.
    QColor cellColour(const QString &initials, const QString &column)
    {
        BandedGridView *tv = frm->tvDrivers;
        int src = -1;
        // Keeps the last row whose initials match, ignoring case. If none match, src stays -1.
        for (int r = 0; r < adsDrivers.recordCount(); ++r)
            if (VarToStrDef(adsDrivers.value(r, "Initials")).compare(initials, Qt::CaseInsensitive) == 0)
                src = r;
        const QRect cell = tv->cellRect(tv->visibleRowOfSource(src), frm->column(column));
        const QImage image = tv->viewport()->grab().toImage();
        // Samples 3 pixels in from the right edge and 2 up from the bottom, where the background
        // shows rather than the text.
        return image.pixelColor(cell.right() - 3, cell.bottom() - 2);
    }
};

} // namespace

TEST_P(DriversWindow, ShowsInitialsInUpperCaseAndPaintsDriverColours)
{
    addDriver("W1", "jd", "Jo Dee", 0x0000FF);   // red as the store holds it
    addDriver("W1", "MK", "Mo Kay", 0);
    // Only the server can hold a second warehouse. That row must be filtered out, so both stores
    // list two drivers.
    if (schedule.server)
        addDriver("W2", "ZZ", "Elsewhere", 0);
    open();
    EXPECT_EQ(frm->captionText(), "Drivers database");
    EXPECT_EQ(frm->lblDrivers->text(), "Selections available in the drop down column of Driver");
    EXPECT_EQ(adsDrivers.recordCount(), 2);
    BandedGridView *tv = frm->tvDrivers;
    // The initials are stored as "jd" but shown upper-cased.
    EXPECT_EQ(tv->cellText(tv->visibleRowOfSource(0), frm->column("colInitials")), "JD");
    EXPECT_EQ(tv->bandLayout()->column(frm->column("colDrivers")).caption, "Name");
    // The colour column is hidden; a driver's colour appears only as the background of its other
    // cells.
    EXPECT_FALSE(tv->bandLayout()->column(frm->column("colColor")).visible);
    EXPECT_EQ(cellColour("jd", "colInitials"), QColor(Qt::red));
    EXPECT_EQ(cellColour("jd", "colDrivers"), QColor(Qt::red));
    EXPECT_EQ(cellColour("MK", "colInitials"), kBase);
    // The text must still be drawn dark over the painted background.
    EXPECT_TRUE(cellShowsText(1, "colInitials"));
    EXPECT_TRUE(cellShowsText(1, "colDrivers"));
    // Saves a picture of the window next to the test program. Nothing is checked against it.
    frm->grab().save(QCoreApplication::applicationDirPath() + "/drivers_window.png");
    close();
}

TEST_P(DriversWindow, AssignColorStoresTheChosenColourAndACancelStoresNone)
{
    addDriver("W1", "JD", "Jo Dee", 0x0000FF);
    addDriver("W1", "MK", "Mo Kay", 0);
    open();
    focusRow("MK");
    // Arranged before the trigger, because the dialog blocks until it is answered.
    answerColourDialog(QColor(0x12, 0x34, 0x56));
    frm->AssignColor->trigger();
    // A stored 0 is offered to the dialog as black, even though the cell paints it in the base
    // colour.
    EXPECT_EQ(offeredColour, QColor(Qt::black));
    // Written at once, as the stored colour value (blue in the high byte).
    EXPECT_EQ(stored("Color", "MK").toInt(), 0x563412);
    // The grid must repaint before its pixels show the new colour.
    QApplication::processEvents();
    EXPECT_EQ(cellColour("MK", "colInitials"), QColor(0x12, 0x34, 0x56));

    focusRow("JD");
    answerColourDialog(QColor());
    frm->AssignColor->trigger();
    EXPECT_EQ(offeredColour, QColor(Qt::red));   // preset with the row's colour
    // A cancelled dialog clears the colour to 0; it does not keep the previous red.
    EXPECT_EQ(stored("Color", "JD").toInt(), 0);
    QApplication::processEvents();
    EXPECT_EQ(cellColour("JD", "colDrivers"), kBase);
    close();
    // No message box was raised at any point.
    EXPECT_TRUE(prompter.boxes.isEmpty());
}

TEST_P(DriversWindow, AddDriverAndDeleteDriver)
{
    addDriver("W1", "JD", "Jo Dee", 0);
    open();
    frm->AddDriver->trigger();
    BandedGridView *tv = frm->tvDrivers;
    // Adding a driver puts the focus on the initials column, ready for typing.
    EXPECT_EQ(tv->focusedColumn(), frm->column("colInitials"));
    auto other = schedule.other();
    if (schedule.server) {
        // On the server the row is written at once with this warehouse.
        EXPECT_FALSE(adsDrivers.isEditing());
        // Two rows: JD plus the new row, whose initials are still empty.
        EXPECT_EQ(other->scalar("SELECT count(*) FROM Drivers WHERE Warehouse='W1'").toInt(), 2);
        EXPECT_EQ(other->scalar("SELECT count(*) FROM Drivers WHERE Warehouse='W1' AND Initials IS NULL").toInt(), 1);
    } else {
        // On a file it waits in insert state for the typing.
        EXPECT_EQ(adsDrivers.state(), DatasetState::Insert);
        // The store still holds only JD until the new row is posted.
        EXPECT_EQ(other->scalar("SELECT count(*) FROM Drivers").toInt(), 1);
    }
    // The initials typed into the new row, upper-cased as they are typed.
    ASSERT_TRUE(tv->startEditing());
    auto *editor = qobject_cast<QLineEdit *>(tv->activeEditor()->widget());
    ASSERT_TRUE(editor);
    // Typed in lower case; the checks below look the row up as "AB".
    QTest::keyClicks(editor, "ab");
    ASSERT_TRUE(tv->commitEditing());
    close();
    // Read after close, so on the file store the pending insert has been posted by then.
    EXPECT_EQ(stored("Initials", "AB").toString(), "AB");
    if (schedule.server) {
        EXPECT_EQ(stored("Warehouse", "AB").toString(), "W1");
    }

    // Delete Driver: gone at once, without a question.
    frm.reset();
    open();
    focusRow("JD");
    frm->DeleteDriver->trigger();
    // An invalid result means no row with these initials is left.
    EXPECT_FALSE(stored("Initials", "JD").isValid());
    EXPECT_TRUE(prompter.boxes.isEmpty());
    close();
}

TEST_P(DriversWindow, TheMenuOpensAtThePointer)
{
    addDriver("W1", "AB", "Al Bee", 0);
    addDriver("W1", "JD", "Jo Dee", 0);
    open();
    BandedGridView *tv = frm->tvDrivers;
    // The check is made at a cell on each of the two rows.
    for (int row : {0, 1})
        grid_menu_test::ExpectMenuAtPointer(*tv, tv->cellRect(tv->visibleRowOfSource(row), frm->column("colDrivers")),
                                            *frm->PopupMenu1);
    close();
}

// StoreName gives each instance a readable name.
INSTANTIATE_TEST_SUITE_P(BothStores, DriversWindow, ::testing::Values(TestStore::Sqlite, TestStore::Postgres), StoreName);
