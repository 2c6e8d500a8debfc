// Find Job's search of the entire database on a file schedule and on the
// shared server, where the job may belong to another warehouse.
#include "app/MainFrmMenus.h"

#include "common/DateTexts.h"
#include "datastore/ScheduleDatabase.h"
#include "platform/DateSerial.h"
#include "platform/db/Connection.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/TestConnections.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The suite runs once per value: a schedule file, or the shared server.
enum class Store { Sqlite, Postgres };

class FindJobTest : public ::testing::TestWithParam<Store> {
protected:
    // For Postgres, a test database is made and checked by TARNWICK_REQUIRE_PG before the server
    // schedule is created in it. For Sqlite, a new schedule file is made in the data folder.
    void SetUp() override
    {
        if (GetParam() == Store::Postgres) {
            pg = std::make_unique<PgTestDatabase>();
            TARNWICK_REQUIRE_PG(*pg);
            c.open(PgConnectionSettings(*pg));
            CreateServerSchedule(c);
        } else {
            const QString path = folders.dataFolder() + "job.qsd";
            CreateScheduleFile(path);
            c.open(SqliteConnectionSettings(path));
        }
    }
    // A date not given (an invalid QVariant) is stored as null.
    void job(const QString &number, const QString &warehouse, const QVariant &fab, const QVariant &ship, bool done,
             const QVariant &shipped = QVariant())
    {
        // fab goes to PlannedDlvDate, ship to ToBeShipped and shipped to ShippedDate, each as
        // storage text converted from a date serial.
        auto stored = [](const QVariant &d) {
            return d.isValid() ? QVariant(DateSerialToStorageText(d.toDouble())) : QVariant();
        };
        c.execute("INSERT INTO JobHeader (JobNumber, Warehouse, PlannedDlvDate, ToBeShipped, ShippedDate, Done) "
                  "VALUES (?, ?, ?, ?, ?, ?)",
                  {number, warehouse, stored(fab), stored(ship), stored(shipped), done ? 1 : 0});
    }

    TestFolders folders;
    std::unique_ptr<PgTestDatabase> pg;
    // Declared after pg, so the connection is destroyed before the test database.
    Connection c;
};

TEST_P(FindJobTest, EveryWarehouseIsSearched)
{
    const double fab = EncodeDateSerial(2026, 3, 2), ship = EncodeDateSerial(2026, 3, 9);
    job("S-1", "W1", fab, ship, false);
    // S-2 is in the other warehouse, is Done, and was shipped three days after its ToBeShipped
    // date.
    job("S-2", "W2", fab + 1, ship + 1, true, ship + 3);
    // No dates yet: the date shows as none, as the grid shows it.
    job("S-4", "W1", QVariant(), ship, false);
    job("S-5", "W2", QVariant(), QVariant(), true);
    const QString columns = "ID, PlannedDlvDate, ToBeShipped, ShippedDate, Done, Warehouse";

    struct Case {
        const char *number;
        const char *dateGroupField;
        QString answer;
    };
    // dateGroupField picks the date named: "Fab" for PlannedDlvDate, "ToBe Shipped" for
    // ToBeShipped. A null date leaves nothing after "of ". Done adds "\r\nwhich is flagged as
    // Done", and a ShippedDate adds the shipped text. S-3 is never inserted, so its expected
    // answer is empty.
    const Case cases[] = {
        {"S-1", "PlannedDlvDate", "Found job S-1 with a Fab date of " + ShortDateText(fab)},
        {"S-2", "PlannedDlvDate",
         "Found job S-2 with a Fab date of " + ShortDateText(fab + 1) + "\r\nwhich is flagged as Done"
             " and is flagged as shipped on " + ShortDateText(ship + 3)},
        {"S-2", "ToBeShipped",
         "Found job S-2 with a ToBe Shipped date of " + ShortDateText(ship + 1) + "\r\nwhich is flagged as Done"
             " and is flagged as shipped on " + ShortDateText(ship + 3)},
        {"S-3", "PlannedDlvDate", QString()},
        {"S-4", "PlannedDlvDate", "Found job S-4 with a Fab date of "},
        {"S-4", "ToBeShipped", "Found job S-4 with a ToBe Shipped date of " + ShortDateText(ship)},
        {"S-5", "PlannedDlvDate", "Found job S-5 with a Fab date of \r\nwhich is flagged as Done"},
        {"S-5", "ToBeShipped", "Found job S-5 with a ToBe Shipped date of \r\nwhich is flagged as Done"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.number);
        // Compared as std::string so that a mismatch prints both texts.
        EXPECT_EQ(FindJobInDatabase(c, columns, k.number, k.dateGroupField).toStdString(), k.answer.toStdString());
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, FindJobTest, ::testing::Values(Store::Sqlite, Store::Postgres),
                         [](const ::testing::TestParamInfo<Store> &i) {
                             // Gives each instantiation a readable name suffix instead of an
                             // index.
                             return i.param == Store::Sqlite ? std::string("Sqlite") : std::string("Postgres");
                         });

} // namespace
