/*
 * Tests SetFieldNull on a Dataset opened over a one-row table in a fresh database. It throws
 * DbError outside edit mode, finds the field whatever the case of its name, and reports an unknown
 * field as FieldNotFound with the name in the message. After post only the nulled column changes
 * in the table.
 */
#include "common/DatasetHelpers.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

TEST(DatasetHelpers, SetFieldNullClearsTheFieldOfTheCurrentRecord)
{
    TestFolders f;
    ConnectionSettings s;
    s.filePath = f.dataFolder() + "job.qsd";
    Connection c;
    c.open(s);
    c.execute("CREATE TABLE JobHeader (ID INTEGER PRIMARY KEY AUTOINCREMENT, PlannedDlvWeek DATETIME, Qty INTEGER)");
    c.execute("INSERT INTO JobHeader (PlannedDlvWeek, Qty) VALUES ('2024-01-05 00:00:00.000', 3)");
    Dataset ds;
    ds.setConnection(&c);
    ds.setSql("SELECT * FROM JobHeader");
    ds.open();

    EXPECT_THROW(SetFieldNull(ds, "PlannedDlvWeek"), DbError) << "not in edit";
    ds.edit();
    // Lowercase "p" shows that the field name is matched without regard to case.
    SetFieldNull(ds, "plannedDlvWeek");
    EXPECT_TRUE(ds.isNull("PlannedDlvWeek"));
    try {
        SetFieldNull(ds, "NoSuchField");
        FAIL() << "no error";
    } catch (const DbError &e) {
        EXPECT_EQ(e.kind(), DbErrorKind::FieldNotFound);
        EXPECT_TRUE(e.message().contains("NoSuchField"));
    }
    ds.post();
    // The null reaches the table only through post; Qty keeps 3, so other fields are untouched.
    EXPECT_TRUE(c.scalar("SELECT PlannedDlvWeek IS NULL FROM JobHeader").toBool());
    EXPECT_EQ(c.scalar("SELECT Qty FROM JobHeader").toInt(), 3);
}
