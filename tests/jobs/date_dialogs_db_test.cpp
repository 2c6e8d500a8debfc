// The date dialogs on both stores: the bulk shipped date over a range (the
// open warehouse only, one transaction), the dialog around it putting the
// job list back whatever happens, the date prompt's whole day and its
// forced Cancel, and the default grouping's reload only on a change.
#include "common/DateTexts.h"
#include "common/ValueConversions.h"
#include "jobs/DateDialogs.h"
#include "platform/MessageNumbers.h"
#include "tests/jobs/JobStoreTestSupport.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <stdexcept>

using namespace jobstore_test;

namespace {

// Monday to the Sunday two weeks on.
const double kMonday = EncodeDateSerial(2026, 12, 14);
// Thirteen days after kMonday. The range covers the whole of this day, so a job due here at any
// time of day still falls inside it.
const double kLastSunday = EncodeDateSerial(2026, 12, 27);

class ShippedViaShipTest : public StoreFixture {
protected:
    qint64 job(const QString &name, QVariant toBeShipped, QVariant shipped = QVariant(),
               const QString &warehouse = "W1")
    {
        return insertJob({{"Project Name", name},
                          {"Warehouse", warehouse},
                          {"Priority", 3},
                          {"LastModifiedByLister", 1},
                          {"ToBeShipped", toBeShipped},
                          {"ShippedDate", shipped.isNull() ? QVariant() : shipped}});
    }
    // Extra condition appended to the update, limiting it to warehouse W1 with the name bound as a
    // parameter.
    const SqlCondition w1{QStringLiteral(" AND Warehouse=?"), {QStringLiteral("W1")}};
};

TEST_P(ShippedViaShipTest, ShipsTheUnshippedJobsOfTheRangeInTheOpenWarehouse)
{
    // The test clock is set to noon on kMonday, and each shipped row's LastUpdated must equal it.
    SetTestClock(kMonday + 0.5);
    struct Case {
        const char *name;
        double due;               // NoDate: none
        double alreadyShipped;    // NoDate: none
        const char *warehouse;
        bool ships;
    };
    // Only the first two cases ship. Case three keeps its earlier shipped date, the next three
    // fall outside the range or have no date, and the last is excluded by the W1 condition.
    const Case cases[] = {
        {"first day", kMonday, NoDate, "W1", true},
        {"last day with a time", kLastSunday + 0.7, NoDate, "W1", true},
        {"already shipped", kMonday + 3, kMonday - 2, "W1", false},
        {"next Monday", kLastSunday + 1, NoDate, "W1", false},
        {"day before", kMonday - 1, NoDate, "W1", false},
        {"no date", NoDate, NoDate, "W1", false},
        {"other warehouse", kMonday + 2, NoDate, "W2", false},
    };
    QList<qint64> ids;
    for (const Case &k : cases)
        ids << job(k.name, k.due == NoDate ? QVariant() : Date(k.due),
                   k.alreadyShipped == NoDate ? QVariant() : Date(k.alreadyShipped), k.warehouse);
    // Leaves out the three columns the shipping is allowed to change, so the comparison afterwards
    // catches any other write.
    const QStringList before = snapshot({"ShippedDate", "LastModifiedByLister", "LastUpdated"});

    QStringList statuses;
    const int shipped = AssignShippedDatesFromShipDates(*c, w1, kMonday, kLastSunday,
                                                        [&](const QString &s) { statuses << s; });
    EXPECT_EQ(shipped, 2);
    // Exactly two statuses arrive, the short dates of the two shipping days in order. Days in
    // range with no shipped W1 job produce none.
    EXPECT_EQ(statuses, QStringList({ShortDateText(kMonday), ShortDateText(kLastSunday)}));
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const Case &k = cases[i];
        SCOPED_TRACE(k.name);
        if (k.ships) {
            // The whole ToBeShipped value, time included, is copied. For example kLastSunday + 0.7
            // becomes the shipped date unchanged.
            EXPECT_DOUBLE_EQ(dateOf(ids[i], "ShippedDate"), dateOf(ids[i], "ToBeShipped"));
            EXPECT_EQ(intOf(ids[i], "LastModifiedByLister"), 0);
            EXPECT_NEAR(dateOf(ids[i], "LastUpdated"), kMonday + 0.5, 1e-6);
        } else {
            EXPECT_EQ(intOf(ids[i], "LastModifiedByLister"), 1);
            if (k.alreadyShipped == NoDate)
                EXPECT_TRUE(isNullOf(ids[i], "ShippedDate"));
            else
                EXPECT_DOUBLE_EQ(dateOf(ids[i], "ShippedDate"), k.alreadyShipped);
        }
    }
    // Nothing else of any row changed: no record rules ran.
    EXPECT_EQ(snapshot({"ShippedDate", "LastModifiedByLister", "LastUpdated"}), before);
    // Resets the test clock, so later tests see an unpinned clock.
    ClearTestClock();
}

TEST_P(ShippedViaShipTest, ARangeEndingBeforeItStartsShipsNothing)
{
    const qint64 id = job("due", Date(kMonday + 1));
    // A reversed range is not swapped, so the job inside it stays unshipped and 0 is returned.
    EXPECT_EQ(AssignShippedDatesFromShipDates(*c, w1, kLastSunday, kMonday), 0);
    EXPECT_TRUE(isNullOf(id, "ShippedDate"));
}

TEST_P(ShippedViaShipTest, AFailureHalfWayChangesNothing)
{
    const qint64 a = job("a", Date(kMonday)), b = job("b", Date(kMonday + 1));
    int calls = 0;
    EXPECT_THROW(AssignShippedDatesFromShipDates(*c, w1, kMonday, kLastSunday,
                                                 [&](const QString &) {
                                                     // Throws on the second status callback, after the
                                                     // first job has been updated. Both dates staying
                                                     // NULL shows that the update was rolled back, and a
                                                     // depth of 0 shows the transaction was not left
                                                     // open.
                                                     if (++calls == 2)
                                                         throw DbError(DbErrorKind::Other, "injected");
                                                 }),
                 DbError);
    EXPECT_TRUE(isNullOf(a, "ShippedDate"));
    EXPECT_TRUE(isNullOf(b, "ShippedDate"));
    EXPECT_EQ(c->transactionDepth(), 0);
}

TEST_P(ShippedViaShipTest, TheDialogReopensTheJobListAndPutsItBackAfterAFailure)
{
    const qint64 id = job("due", Date(kMonday + 1));
    Dataset list;
    list.setConnection(c.get());
    list.setSql("SELECT * FROM JobHeader ORDER BY ID");
    list.open();
    // Expected false after both the successful and the failing run.
    bool skip = false;
    int reported = 0;
    {
        ShippedViaShipServices s;
        s.jobList = &list;
        s.SkipRecordRules = &skip;
        s.warehouseFilter = w1;
        s.reportError = [&](std::exception_ptr) { ++reported; };
        // Scoped so the dialog is destroyed before the list is checked. The checks then see what
        // the dialog left behind.
        TfrmShippedViaShip d(nullptr, s);
        d.SetRange(kMonday, kLastSunday);
        d.btnSetShippedDateClick();
        EXPECT_EQ(d.lblStatus->text(), "Completed");
        EXPECT_EQ(d.modalResult(), mrOk);
        // At this point only the one job is in range in W1.
        EXPECT_EQ(d.LastShippedCount, 1);
    }
    EXPECT_EQ(reported, 0);
    EXPECT_FALSE(skip);
    ASSERT_TRUE(list.isOpen());
    ASSERT_TRUE(list.locateId(id));
    EXPECT_FALSE(list.isNull("ShippedDate"));   // the reopened list shows the new date
    EXPECT_FALSE(list.controlsDisabled());

    // A statement that fails: reported, nothing changed, the list usable again.
    const qint64 other = job("other", Date(kMonday + 2));
    {
        ShippedViaShipServices s;
        s.jobList = &list;
        s.SkipRecordRules = &skip;
        // Names a column that does not exist, so the statement fails on both stores. The error
        // goes to reportError rather than escaping btnSetShippedDateClick.
        s.warehouseFilter = {QStringLiteral(" AND NoSuchColumn=?"), {1}};
        s.reportError = [&](std::exception_ptr) { ++reported; };
        TfrmShippedViaShip d(nullptr, s);
        d.SetRange(kMonday, kLastSunday);
        d.btnSetShippedDateClick();
        EXPECT_EQ(d.modalResult(), mrNone);
        // On failure the dialog stays open (mrNone) and the count is -1 rather than 0.
        EXPECT_EQ(d.LastShippedCount, -1);
    }
    EXPECT_EQ(reported, 1);
    EXPECT_FALSE(skip);
    EXPECT_TRUE(isNullOf(other, "ShippedDate"));
    EXPECT_TRUE(list.isOpen());
    EXPECT_FALSE(list.controlsDisabled());
    // The row was inserted after the first dialog reopened the list. Finding it shows the failing
    // run reopened the list too.
    EXPECT_TRUE(list.locateId(other));
}

INSTANTIATE_TEST_SUITE_P(Stores, ShippedViaShipTest, ::testing::Values(Store::Sqlite, Store::Postgres), StoreName);

// --- the dialogs alone ------------------------------------------------------------------------------

TEST(DateDialogs, TheRangeStartsOnThisWeeksMondayAndEndsOnTheSundayTwoWeeksAhead)
{
    // A Thursday: the week (keyed on Sunday) runs Monday 12/14 to Sunday 12/20.
    SetTestClock(EncodeDateSerial(2026, 12, 17) + 0.3);
    TfrmShippedViaShip d(nullptr, {});
    d.FormShow();
    EXPECT_DOUBLE_EQ(d.FromDay(), kMonday);
    // The week's Sunday is 12/20, and two weeks on gives Sunday 1/3/2027.
    EXPECT_DOUBLE_EQ(d.ToDay(), EncodeDateSerial(2027, 1, 3));
    EXPECT_EQ(d.btnExit->toolTip(), "Press here to search for criteria in Filter box");
    EXPECT_EQ(d.captionText(), "Assign Shipped date as Ship date");
    d.show();
    QApplication::processEvents();
    // The screenshot is saved next to the test binary for viewing by eye. Nothing checks it.
    d.grab().save(QCoreApplication::applicationDirPath() + "/shipped_via_ship.png");
    // Exit 8 pixels from the body's bottom right, the status label hidden until the work runs.
    EXPECT_EQ(d.btnExit->geometry().right(), d.body()->width() - 9);
    EXPECT_EQ(d.btnExit->geometry().bottom(), d.body()->height() - 9);
    EXPECT_FALSE(d.lblStatus->isVisible());
    ClearTestClock();
}

TEST(DateDialogs, SelectAnswersTheWholeDayAndAForcedCloseAnswersCancel)
{
    {
        TfrmGetDate d;
        d.SetPromptText("Move remaining to");
        d.SetPromptDate(Date(kMonday + 0.75));
        // The 0.75 time of day is dropped, and the calendar shows only the day.
        EXPECT_EQ(d.MonthCalendar1->selectedDate(), QDate(2026, 12, 14));
        d.MonthCalendar1->setSelectedDate(QDate(2026, 12, 16));
        // exec blocks in its own loop, so the click is queued to run once that loop starts.
        QTimer::singleShot(0, &d, [&] { d.btnSelect->click(); });
        EXPECT_EQ(d.exec(), mrOk);
        // Exactly two days past kMonday with no time fraction: Select answers the whole day.
        EXPECT_EQ(d.PromptDate.toDouble(), kMonday + 2);
        EXPECT_EQ(d.lblSelect->text(), "Move remaining to");
    }
    {
        // A date chosen, then the dialog closed from outside with OK.
        TfrmGetDate d;
        d.SetPromptDate(Date(kMonday));
        QTimer::singleShot(0, &d, [&] {
            d.MonthCalendar1->setSelectedDate(QDate(2026, 12, 20));
            d.setModalResult(mrOk);
        });
        // Setting mrOk from outside, without going through Select, still makes exec answer
        // mrCancel.
        EXPECT_EQ(d.exec(), mrCancel);
    }
    {
        TfrmGetDate d;
        QTimer::singleShot(0, &d, [&] { d.btnAbort->click(); });
        EXPECT_EQ(d.exec(), mrCancel);
        // frmGetDate points at the dialog while it exists, and is null again once it is destroyed.
        EXPECT_EQ(frmGetDate, &d);
    }
    EXPECT_EQ(frmGetDate, nullptr);
}

TEST(DateDialogs, TheDatePromptIsWhiteInsideItsFrame)
{
    TfrmGetDate d;
    d.show();
    QApplication::processEvents();
    const QImage img = d.grab().toImage();
    img.save(QCoreApplication::applicationDirPath() + "/date_prompt.png");
    EXPECT_EQ(img.pixelColor(0, 5), QColor(0xC0, 0xC0, 0xC0));
    EXPECT_EQ(img.pixelColor(img.width() - 1, 5), QColor(0x80, 0x80, 0x80));
    EXPECT_EQ(img.pixelColor(5, img.height() - 2), QColor(0x80, 0x80, 0x80));
    // White at (4,4) shows the frame sits within the outer four pixels, with the body white inside
    // it.
    EXPECT_EQ(img.pixelColor(4, 4), QColor(Qt::white));
}

TEST(DateDialogs, SetReloadsOnlyWhenTheGroupingChanged)
{
    QObject target;
    QList<WindowMessage> loads;
    auto *table = new MessageHandlerTable(&target);
    // Only WM_LOADSCHEDULE is recorded. The test flushes posted events before counting, because
    // the reload is posted, not sent.
    table->add(WM_LOADSCHEDULE, [&](WindowMessage &m) { loads << m; });
    struct Case {
        const char *name;
        bool initialFab, chooseFab, reloads;
    };
    // Covers both starting groupings with both choices. A reload is expected only when the choice
    // differs from SortByFabDate.
    for (const Case &k : {Case{"Fab kept", true, true, false}, Case{"shipped kept", false, false, false},
                          Case{"to shipped", true, false, true}, Case{"to Fab", false, true, true}}) {
        SCOPED_TRACE(k.name);
        loads.clear();
        QList<bool> saved;
        bool changed = false;
        FabShippedServices s;
        s.SortByFabDate = k.initialFab;
        s.saveSortBasisGlobally = [&](bool fab) { saved << fab; };
        s.mainWindow = &target;
        s.DateBasisChanged = &changed;
        TfrmGetFabShipped d(nullptr, s);
        d.show();
        EXPECT_EQ(d.rdoFab->isChecked(), k.initialFab);
        EXPECT_EQ(d.rdoShippedDate->isChecked(), !k.initialFab);
        (k.chooseFab ? d.rdoFab : d.rdoShippedDate)->setChecked(true);
        d.btnSet->click();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // The chosen grouping is saved exactly once, even when it did not change.
        EXPECT_EQ(saved, QList<bool>{k.chooseFab});
        EXPECT_EQ(changed, k.reloads);
        ASSERT_EQ(loads.size(), k.reloads ? 1 : 0);
        if (k.reloads) {
            // The reload is posted with wParam -1.
            EXPECT_EQ(qintptr(loads.first().wParam), qintptr(-1));
        }
        EXPECT_EQ(d.modalResult(), mrOk);
        EXPECT_EQ(d.windowTitle(), "Admin setting");
        if (k.reloads && k.chooseFab)
            d.grab().save(QCoreApplication::applicationDirPath() + "/fab_shipped_grouping.png");
    }
}

} // namespace
