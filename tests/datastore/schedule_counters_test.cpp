/*
 * Checks the change counters held in a SQLite schedule file's system row. A NULL ChangePlcCnt
 * reads as 0. Bumps from two connections on one file all add up while ChangeCnt stays at 4. An
 * empty system table reads as not found and refuses a bump.
 */
#include "datastore/ScheduleCounters.h"
#include "datastore/ScheduleDatabase.h"
#include "tests/datastore/WarehouseTestSupport.h"

#include <gtest/gtest.h>

TEST(ScheduleCounters, FileCountersAreRaisedInPlace)
{
    TestFolders folders;
    const QString path = folders.dataFolder() + "job.qsd";
    CreateScheduleFile(path);
    auto a = OpenSqlite(path);
    auto b = OpenSqlite(path);
    a->execute("UPDATE system SET ChangeCnt=4, ChangePlcCnt=NULL");
    ChangeCounters c = ReadChangeCounters(*a, QString());
    ASSERT_TRUE(c.found);
    EXPECT_EQ(c.changeCnt, 4);
    EXPECT_EQ(c.changePlcCnt, 0);
    // Two copies raising in turn: both count.
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(BumpChangeCounter(*a, QString()));
        EXPECT_TRUE(BumpChangeCounter(*b, QString()));
    }
    c = ReadChangeCounters(*b, QString());
    // Five rounds of one bump on each connection give 10.
    EXPECT_EQ(c.changePlcCnt, 10);
    EXPECT_EQ(c.changeCnt, 4);
    a->execute("DELETE FROM system");
    EXPECT_FALSE(ReadChangeCounters(*a, QString()).found);
    EXPECT_FALSE(BumpChangeCounter(*a, QString()));
}
