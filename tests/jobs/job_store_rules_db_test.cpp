// The job record rules over a dataset, PLC numbers, the copy of a job row,
// the split family's totals check, the reset of done counts, Mark/UnMark and
// the two grid validators, on a SQLite schedule and a PostgreSQL schedule.
#include "jobs/JobStoreRules.h"
#include "jobs/rules/SplitTotals.h"

#include "common/ProgramGlobals.h"
#include "common/DateTexts.h"
#include "common/ValueConversions.h"
#include "datastore/WarehouseSession.h"
#include "platform/MessageNumbers.h"
#include "platform/db/Dataset.h"
#include "tests/jobs/JobStoreTestSupport.h"
#include "tests/support/RecordingPrompter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using namespace jobstore_test;

namespace {

// Runs every test on both stores, each against its own JobHeader schedule. SetUp fixes the
// context: W1 as the current warehouse, WeekKeyDay 1, and a fixed Now, so LastUpdated stamps can
// be compared exactly.
class JobStoreRulesTest : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        // When the base fixture failed or skipped, ctx is left unset and the base outcome is what
        // the test reports.
        if (HasFatalFailure() || IsSkipped())
            return;
        ctx.CurrentWarehouse = "W1";
        ctx.WeekKeyDay = 1;
        ctx.Now = EncodeDateSerial(2025, 6, 2) + EncodeTimeSerial(9, 30, 0, 0);
    }

    // Field types are applied before open so JobHeader columns read with the types the rules
    // expect; the default query loads every row in ID order, so locateId can reach any inserted
    // row.
    std::unique_ptr<Dataset> jobList(const QString &sql = "SELECT * FROM JobHeader ORDER BY ID")
    {
        auto ds = std::make_unique<Dataset>();
        ds->setConnection(c.get());
        ApplyJobHeaderFieldTypes(*ds);
        ds->setSql(sql);
        ds->open();
        return ds;
    }

    JobRuleContext ctx;
};

// A row last written by the lister and touched only in Notes is fully derived on its post.
// LineDone 12 is cut to LinePieces 10, so LineToDo is 0; NippleToDo is 4−1=3; LineCombinedPieces
// is 10+4=14; PlannedDlvWeek for 5 March 2025 comes out as 9 March with WeekKeyDay 1; the empty
// Warehouse takes W1; the lister flag is cleared and LastUpdated is set to ctx.Now.
TEST_P(JobStoreRulesTest, RowWrittenBySiblingIsDerivedOnItsNextPost)
{
    const double oldStamp = Day(2024, 1, 2);
    const qint64 id = insertJob({{"Project Name", "Sibling"}, {"LastModifiedByLister", 1},
                                 {"LastUpdated", Date(oldStamp)}, {"LinePieces", 10}, {"LineDone", 12},
                                 {"NipplePieces", 4}, {"NippleDone", 1}, {"FabLine", 8.0},
                                 {"PlannedDlvDate", Date(Day(2025, 3, 5))}, {"Priority", 3}});
    auto list = jobList();
    QList<JobRuleOutcome> outcomes;
    AttachJobRecordRules(*list, ctx, [&](const JobRuleOutcome &o) { outcomes << o; });
    ASSERT_TRUE(list->locateId(id));
    list->edit();
    list->setValue("Notes", "touched");
    list->post();

    // One outcome is reported for the one post.
    ASSERT_EQ(outcomes.size(), 1);
    EXPECT_EQ(intOf(id, "LastModifiedByLister"), 0);
    EXPECT_DOUBLE_EQ(dateOf(id, "LastUpdated"), ctx.Now);
    EXPECT_EQ(intOf(id, "PostedInTarnwick"), 1);
    EXPECT_EQ(intOf(id, "LineDone"), 10);
    EXPECT_EQ(intOf(id, "LineToDo"), 0);
    EXPECT_EQ(intOf(id, "NippleToDo"), 3);
    EXPECT_EQ(intOf(id, "LineCombinedPieces"), 14);
    EXPECT_DOUBLE_EQ(dateOf(id, "PlannedDlvWeek"), Day(2025, 3, 9));
    EXPECT_EQ(valueOf(id, "Warehouse").toString(), "W1");
    EXPECT_EQ(valueOf(id, "Notes").toString(), "touched");
    // The running flag is cleared again once the rules finish.
    EXPECT_FALSE(ctx.RecordRulesRunning);
}

// SkipRecordRules lets the post write only the assigned field. BulkUpdate derives values (LineToDo
// 5−2=3, PostedInTarnwick 1) but keeps the lister flag and the old LastUpdated, and does not
// replace the non-empty W9.
TEST_P(JobStoreRulesTest, SkipAndBulkUpdate)
{
    const double oldStamp = Day(2024, 1, 2);
    const qint64 id = insertJob({{"LastModifiedByLister", 1}, {"LastUpdated", Date(oldStamp)},
                                 {"LinePieces", 5}, {"LineDone", 2}, {"Warehouse", "W9"}});
    auto list = jobList();
    AttachJobRecordRules(*list, ctx);

    // Skipped: only the assigned field is written.
    ctx.SkipRecordRules = true;
    list->locateId(id);
    list->edit();
    list->setValue("Notes", "a");
    list->post();
    EXPECT_EQ(intOf(id, "LastModifiedByLister"), 1);
    EXPECT_TRUE(isNullOf(id, "LineToDo"));
    // PostedInTarnwick was never inserted, so null and 0 are both accepted.
    EXPECT_TRUE(isNullOf(id, "PostedInTarnwick") || intOf(id, "PostedInTarnwick") == 0);

    // Bulk: derived, stamps kept.
    ctx.SkipRecordRules = false;
    ctx.BulkUpdate = true;
    list->edit();
    list->setValue("Notes", "b");
    list->post();
    EXPECT_EQ(intOf(id, "LastModifiedByLister"), 1);
    EXPECT_DOUBLE_EQ(dateOf(id, "LastUpdated"), oldStamp);
    EXPECT_EQ(intOf(id, "LineToDo"), 3);
    EXPECT_EQ(intOf(id, "PostedInTarnwick"), 1);
    EXPECT_EQ(valueOf(id, "Warehouse").toString(), "W9");   // only an empty code is filled
}

// Rows edited in memory (DatasetRowEdit) end as the same rows edited and
// posted with the rules attached: rows the rules change, rows they leave as
// they are, in both combine modes; a row changed elsewhere is refused alike.
TEST_P(JobStoreRulesTest, RowEditedInMemoryIsSavedAsItsPostSavesIt)
{
    // The first row has counts the rules correct and an empty Warehouse, the second has welded
    // fields, a date-typed column and a padded-free Truck, and the third has only a null Truck,
    // which the trim must keep null.
    const QList<QVariantMap> cases{
        {{"LinePieces", 10}, {"LineDone", 12}, {"NipplePieces", 4}, {"NippleDone", 1}, {"FabLine", 8.0},
         {"FabNipple", 0.1}, {"MenLine", 2}, {"MenNipple", 3}, {"FabHours", 3.3}, {"FabHoursLine", 1.1},
         {"Warehouse", ""}, {"Truck", " T "}, {"PlannedDlvDate", "2025-03-05"}},
        {{"WeldedPieces", 7}, {"WeldedDone", 2}, {"NonWeldedPieces", 3}, {"FabWelded", 1.25},
         {"FabWeldedCombined", 4.5}, {"BadCk", "1"}, {"Truck", "T"}, {"Warehouse", "W2"},
         {"ToBeShipped", Date(Day(2025, 6, 4))}, {"PostedInTarnwick", 1}},
        {{"Truck", QVariant()}},
    };
    // Each case is inserted once under JobNumber A and once under B, so the two saving paths start
    // from identical rows.
    for (const char *set : {"A", "B"}) {
        for (QVariantMap m : cases) {
            m.insert("JobNumber", set);
            insertJob(m);
        }
    }
    // The snapshot that leaves out ID and JobNumber gives rows A and B can share, and the full
    // snapshot, listed in the same row order, picks out the rows of one set by its jobnumber
    // entry.
    auto rowsOf = [&](const char *set) {
        QStringList out;
        for (const QString &row : snapshot({"ID", "JobNumber"}))
            out << row;
        const QStringList numbers = snapshot();
        QStringList mine;
        for (int i = 0; i < numbers.size(); ++i)
            if (numbers[i].contains(QStringLiteral("|jobnumber=%1|").arg(set)))
                mine << out[i];
        return mine;
    };
    // Set A is saved by editing and posting with the rules attached; set B is edited in memory
    // with DatasetRowEdit. Both trim Truck and map null to null.
    auto repost = [&](const char *set, bool inMemory) {
        auto list = jobList(QStringLiteral("SELECT * FROM JobHeader WHERE JobNumber = '%1' ORDER BY ID").arg(set));
        const int truck = list->fieldIndex("Truck");
        auto trimmed = [&](const QVariant &v) { return v.isNull() ? QVariant() : QVariant(v.toString().trimmed()); };
        if (inMemory) {
            DatasetRowEdit row(*list);
            for (int r = 0; r < list->recordCount(); ++r) {
                row.begin(r);
                row.assign(truck, trimmed(list->value(r, truck)));
                // The rules run after the assignment and before write, so the written row carries
                // the derived values, as a post would.
                RunJobRecordRules(row, ctx);
                row.write();
            }
            return;
        }
        AttachJobRecordRules(*list, ctx);
        for (int r = 0; r < list->recordCount(); ++r) {
            list->moveTo(r);
            list->edit();
            list->setValue(truck, trimmed(list->value(truck)));
            list->post();
        }
        DetachJobRecordRules(*list);
    };
    ASSERT_EQ(rowsOf("A").size(), cases.size());
    // Bulk mode keeps the stamps, as in SkipAndBulkUpdate, so both paths derive without rewriting
    // them.
    ctx.BulkUpdate = true;
    for (bool combined : {false, true}) {
        SCOPED_TRACE(combined ? "combined" : "separate");
        // Both combine flags switch together, and each mode reposts both sets and compares them.
        ctx.LinesNipplesCombined = ctx.WeldMainsCombined = combined;
        repost("A", false);
        repost("B", true);
        EXPECT_EQ(rowsOf("B"), rowsOf("A"));
    }
    // Rules that change nothing but the trimmed Truck, once more.
    repost("A", false);
    repost("B", true);
    EXPECT_EQ(rowsOf("B"), rowsOf("A"));

    // Another connection sets Truck to Z after row 0 of B was loaded, so the in-memory write must
    // throw RowChanged and leave Z in place.
    auto list = jobList("SELECT * FROM JobHeader WHERE JobNumber = 'B' ORDER BY ID");
    const qint64 id = VarToIntDef(list->value(0, "ID"));
    openConnection()->execute("UPDATE JobHeader SET Truck = 'Z' WHERE ID = ?", {id});
    DatasetRowEdit row(*list);
    row.begin(0);
    row.assign(list->fieldIndex("Truck"), "Y");
    try {
        row.write();
        FAIL() << "a row changed elsewhere was written";
    } catch (const DbError &e) {
        EXPECT_EQ(e.kind(), DbErrorKind::RowChanged);
    }
    EXPECT_EQ(valueOf(id, "Truck").toString(), "Z");
}

// The dataset selects only ID and Notes, so the attached rules find no rule field, the post throws
// FieldNotFound and nothing is written.
TEST_P(JobStoreRulesTest, RecordWithoutARuleFieldIsRefused)
{
    const qint64 id = insertJob({{"Notes", "before"}});
    auto list = jobList("SELECT ID, Notes FROM JobHeader");
    AttachJobRecordRules(*list, ctx);
    list->edit();
    list->setValue("Notes", "after");
    try {
        list->post();
        FAIL() << "post went through";
    } catch (const DbError &e) {
        EXPECT_EQ(e.kind(), DbErrorKind::FieldNotFound);
    }
    EXPECT_EQ(valueOf(id, "Notes").toString(), "before");
    // After detaching, the same pending edit posts without a new edit call, so the failed post
    // left the dataset in edit state.
    DetachJobRecordRules(*list);
    list->post();
    EXPECT_EQ(valueOf(id, "Notes").toString(), "after");
}

// Numbers 1, 2, 3, 5 and 9 are in use. Appends alternate between two connections and are handed 4,
// 6, 7, 8, 10 and 11: the free gaps first, then numbers past the highest, never one the other
// connection took.
TEST_P(JobStoreRulesTest, PlcNumbersSkipUsedNumbersAcrossTwoConnections)
{
    for (int used : {1, 2, 3, 5, 9})
        insertJob({{"PlcNumber", used}, {"Project Name", QString("used %1").arg(used)}});
    auto c2 = openConnection();

    JobRuleContext ctx2 = ctx;
    // Both contexts have IsSqlServer set before numbering is installed, on either store.
    ctx.IsSqlServer = ctx2.IsSqlServer = true;
    InstallPlcNumbering(ctx, *c);
    InstallPlcNumbering(ctx2, *c2);

    Dataset a, b;
    for (auto [ds, conn] : {std::pair{&a, c.get()}, std::pair{&b, c2.get()}}) {
        ds->setConnection(conn);
        ApplyJobHeaderFieldTypes(*ds);
        // ID = −1 matches no row, so each dataset opens empty and only takes appends.
        ds->setSql("SELECT * FROM JobHeader WHERE ID = -1");
        ds->open();
    }
    AttachJobRecordRules(a, ctx);
    AttachJobRecordRules(b, ctx2);

    QList<int> handedOut;
    for (int i = 0; i < 6; ++i) {
        Dataset &ds = i % 2 ? b : a;
        ds.append();
        ds.setValue("Project Name", QString("new %1").arg(i));
        ds.post();
        handedOut << VarToIntDef(ds.value("PlcNumber"));
    }
    EXPECT_EQ(handedOut, (QList<int>{4, 6, 7, 8, 10, 11}));
    // Every row, old and new, holds a different PlcNumber: the distinct count equals the row
    // count.
    EXPECT_EQ(c->scalar("SELECT COUNT(DISTINCT PlcNumber) FROM JobHeader").toInt(),
              c->scalar("SELECT COUNT(*) FROM JobHeader").toInt());

    // Taken straight from the counter, each connection gets its own number.
    const std::optional<int> n1 = NextFreePlcNumber(*c);
    const std::optional<int> n2 = NextFreePlcNumber(*c2);
    ASSERT_TRUE(n1 && n2);
    EXPECT_NE(*n1, *n2);
    // The two free numbers taken above were different. After them a take gives 14; passing 20
    // returns 20, and the next take returns 21, so the counter continues from the higher value.
    EXPECT_EQ(TakePlcNumber(*c, 1), 14);
    EXPECT_EQ(TakePlcNumber(*c2, 20), 20);
    EXPECT_EQ(TakePlcNumber(*c, 1), 21);
}

// Two threads, each with its own connection, take 40 numbers and insert a row for each. All must
// succeed, all 80 must differ, and none may be one of the pre-used 2, 4 or 5.
TEST_P(JobStoreRulesTest, TwoCopiesTakingNumbersAtOnceNeverShareOne)
{
    for (int used : {2, 4, 5})
        insertJob({{"PlcNumber", used}});
    std::vector<int> got[2];
    std::atomic<int> failures{0};
    auto copy = [&](int k) {
        auto conn = openConnection();
        for (int i = 0; i < 40; ++i) {
            const std::optional<int> n = NextFreePlcNumber(*conn);
            if (!n) {
                ++failures;
                continue;
            }
            got[k].push_back(*n);
            conn->execute("INSERT INTO JobHeader (PlcNumber) VALUES (?)", {*n});
        }
    };
    std::thread t0(copy, 0), t1(copy, 1);
    t0.join();
    t1.join();
    EXPECT_EQ(failures.load(), 0);
    std::vector<int> all = got[0];
    all.insert(all.end(), got[1].begin(), got[1].end());
    std::sort(all.begin(), all.end());
    // 80 is 2 threads × 40 takes, reached only when no take failed.
    EXPECT_EQ(all.size(), 80u);
    // After sorting, any equal neighbours that adjacent_find reports are a number handed out
    // twice.
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a number was handed out twice";
    for (int used : {2, 4, 5})
        EXPECT_FALSE(std::binary_search(all.begin(), all.end(), used)) << used;
}

// The settings table, named per store, is renamed away so the numbering step fails. The append
// inside an open transaction still posts and commits: the row gets an ID, keeps its Project Name
// and its PlcNumber reads 0.
TEST_P(JobStoreRulesTest, FailingPlcStepNeverStopsThePost)
{
    const QString settings = server() ? "JobSystem" : "system";
    c->execute(QString("ALTER TABLE %1 RENAME TO settings_gone").arg(settings));
    ctx.IsSqlServer = true;
    InstallPlcNumbering(ctx, *c);
    auto list = jobList("SELECT * FROM JobHeader WHERE ID = -1");
    AttachJobRecordRules(*list, ctx);

    // Inside a transaction too: the failed step leaves it usable.
    c->begin();
    list->append();
    list->setValue("Project Name", "no number");
    list->post();
    c->commit();
    const qint64 id = VarToIntDef(list->value("ID"));
    ASSERT_GT(id, 0);
    EXPECT_EQ(VarToIntDef(valueOf(id, "PlcNumber")), 0);
    EXPECT_EQ(valueOf(id, "Project Name").toString(), "no number");
}

// DuplicateJobRecord copies only the columns named in the three lists into a new row with a higher
// ID. The quoted lower-case "project name" still matches Project Name, PlannedDlvDate keeps its
// quarter-day time, Orrery stays null, and the other row is untouched.
TEST_P(JobStoreRulesTest, DuplicateKeepsEveryValueOfTheThreeLists)
{
    const qint64 other = insertJob({{"Project Name", "Other"}});
    const qint64 src = insertJob({{"Project Name", "Split job"}, {"JobID", "{AAAA-1}"}, {"SplitLevel", 2},
                                  {"Marked", 1}, {"Done", 0}, {"Priority", 7},
                                  {"PlannedDlvDate", Date(Day(2025, 4, 1) + 0.25)}, {"LinePieces", 12},
                                  {"Notes", "note"}, {"CompanyName", "Co"}, {"FabLine", 2.5}, {"Weight", 40},
                                  {"Orrery", "ORR"}});
    JobColumnLists cols;
    cols.JobGridColumns = "ID, \"project name\", JobID, SplitLevel, Marked, Done, Priority, PlannedDlvDate, LinePieces";
    cols.JobHeaderInfoColumns = "ID, Notes, CompanyName";
    cols.JobDetailColumns = "ID, FabLine, Weight";
    const qint64 copy = DuplicateJobRecord(*c, src, cols, &ctx);
    // InternalEdit is cleared after the copy, and also after the failed copies below.
    EXPECT_FALSE(ctx.InternalEdit);
    ASSERT_GT(copy, src);
    for (const char *f : {"Project Name", "JobID", "SplitLevel", "Marked", "Done", "Priority", "LinePieces", "Notes",
                          "CompanyName", "Weight"})
        EXPECT_EQ(valueOf(copy, f).toString(), valueOf(src, f).toString()) << f;
    EXPECT_DOUBLE_EQ(dateOf(copy, "PlannedDlvDate"), Day(2025, 4, 1) + 0.25);
    EXPECT_DOUBLE_EQ(valueOf(copy, "FabLine").toDouble(), 2.5);
    EXPECT_TRUE(isNullOf(copy, "Orrery"));   // in none of the lists
    EXPECT_EQ(valueOf(other, "Project Name").toString(), "Other");

    // A missing source or a list that is not plain column names: no row.
    const int rows = c->scalar("SELECT COUNT(*) FROM JobHeader").toInt();
    // A missing source id throws, and so does a list with a statement after a semicolon; the
    // unchanged row count shows neither wrote a row.
    EXPECT_THROW(DuplicateJobRecord(*c, 987654, cols, &ctx), DbError);
    JobColumnLists bad = cols;
    bad.JobDetailColumns = "ID; DELETE FROM JobHeader";
    EXPECT_THROW(DuplicateJobRecord(*c, src, bad, &ctx), DbError);
    EXPECT_EQ(c->scalar("SELECT COUNT(*) FROM JobHeader").toInt(), rows);
    EXPECT_FALSE(ctx.InternalEdit);
}

// The session builds the stores' own column lists. Each grid list tried must carry the outlet
// sizes, FileFolder, Bundles and pid columns into the copy, since only listed columns are copied;
// CustomerName comes from the header list.
TEST_P(JobStoreRulesTest, DuplicateKeepsOutletSizesFolderAndBundlingKeysWithEitherStoresGridList)
{
    WarehouseSession session(nullptr);
    session.BuildJobHeaderColumnLists();
    const qint64 src = insertJob({{"JobID", "{BBBB-2}"}, {"OutletsPiecesS", 4}, {"OutletsPiecesM", 5},
                                  {"OutletsPiecesL", 6}, {"FileFolder", "/jobs/4711"}, {"Bundles", 3},
                                  {"pid", "{PID-9}"}, {"CustomerName", "Cust"}, {"LinePieces", 12}});
    // The file store's grid list, and on the server also the server's.
    QStringList grids{session.JobGridColumnsBase};
    // On PostgreSQL the base grid list with the SQL extra is tried as well.
    if (server())
        grids << session.JobGridColumnsBase + session.JobGridColumnsSqlExtra;
    for (const QString &grid : grids) {
        JobColumnLists cols;
        cols.JobGridColumns = grid;
        cols.JobHeaderInfoColumns = "ID, CompanyName, CustomerName";
        cols.JobDetailColumns = "ID, Notes";
        const qint64 copy = DuplicateJobRecord(*c, src, cols, &ctx);
        for (const char *f : {"OutletsPiecesS", "OutletsPiecesM", "OutletsPiecesL", "FileFolder", "Bundles", "pid",
                              "CustomerName", "LinePieces", "JobID"})
            EXPECT_EQ(valueOf(copy, f).toString(), valueOf(src, f).toString()) << f << " " << grid.size();
    }
}

// A family {FAM} has a whole row at SplitLevel −1 and parts 1 and 2. Part pieces 6+5=11 against 10
// set the LinePieces flag; fab hours 4.005+3.99=7.995 against 8.0 differ by 0.005 and are not
// flagged; weights 50+50 equal 100.
TEST_P(JobStoreRulesTest, TotalsCheckWritesTheSameTextIntoEveryFamilyRowAndNothingElse)
{
    const QVariantMap base{{"JobID", "{FAM}"}, {"PlannedDlvDate", Date(Day(2025, 5, 5))}};
    auto row = [&](int level, int pieces, double fab, int weight) {
        QVariantMap m = base;
        m.insert("SplitLevel", level);
        m.insert("LinePieces", pieces);
        m.insert("FabLine", fab);
        m.insert("Weight", weight);
        m.insert("BadCk", "old");
        return insertJob(m);
    };
    const qint64 whole = row(-1, 10, 8.0, 100);
    const qint64 p1 = row(1, 6, 4.005, 50);
    const qint64 p2 = row(2, 5, 3.99, 50);
    const qint64 single = insertJob({{"JobID", "{ONE}"}, {"SplitLevel", 0}, {"BadCk", "keep"}});
    const QStringList before = snapshot({"BadCk"});

    // The query leaves the whole row (SplitLevel −1) out, yet the check still writes it, as the
    // later BadCk reads show.
    auto list = jobList("SELECT * FROM JobHeader WHERE SplitLevel IS NULL OR SplitLevel >= 0 ORDER BY ID");
    MessageSink sink;
    SplitCheckParams params;
    params.target = &sink;

    ASSERT_TRUE(list->locateId(single));
    // A row at SplitLevel 0 is no family, so the check does not run and posts nothing.
    EXPECT_FALSE(CheckSplitTotals(*list, params).ran);
    EXPECT_TRUE(sink.numbers().isEmpty());

    ASSERT_TRUE(list->locateId(p2));
    const SplitCheckResult r = CheckSplitTotals(*list, params);
    ASSERT_TRUE(r.ran);
    EXPECT_EQ(r.badCk.size(), kBadCkLength);
    EXPECT_TRUE(IsBadCkFlagSet(r.badCk, "LinePieces"));
    EXPECT_FALSE(IsBadCkFlagSet(r.badCk, "FabLine"));
    EXPECT_FALSE(IsBadCkFlagSet(r.badCk, "Weight"));
    for (qint64 id : {whole, p1, p2})
        EXPECT_EQ(valueOf(id, "BadCk").toString(), r.badCk);
    EXPECT_EQ(valueOf(single, "BadCk").toString(), "keep");
    // The snapshot that leaves out BadCk is unchanged, so nothing but BadCk was written in any
    // row.
    EXPECT_EQ(snapshot({"BadCk"}), before);
    EXPECT_EQ(sink.numbers(), (QList<unsigned>{WM_REQUERYSCHEDULE}));
    // One requery is asked for, and the cursor is back on p2.
    EXPECT_EQ(VarToIntDef(list->value("ID")), p2);

    // No requery asked for in a bulk path; nothing at all in "None".
    params.BulkUpdate = true;
    EXPECT_TRUE(CheckSplitTotals(*list, params).ran);
    EXPECT_TRUE(sink.numbers().isEmpty());
    // In None mode the check does not run at all.
    params.NoneWarehouseMode = true;
    EXPECT_FALSE(CheckSplitTotals(*list, params).ran);
}

// ResetDoneCounts sets the eight done counts of the given row to 0, leaving its pieces and another
// row with the same values alone. It runs no record rules, so LastUpdated stays null, and returns
// false for an id with no row.
TEST_P(JobStoreRulesTest, ResetDoneCountsOfOneRow)
{
    QVariantMap m{{"Project Name", "Done counts"}, {"LinePieces", 9}};
    for (const char *f : {"LineDone", "NippleDone", "LineCombinedDone", "WeldedDone", "NonWeldedDone",
                          "WeldedCombinedDone", "OutletsDone", "HangerDone"})
        m.insert(f, 3);
    const qint64 id = insertJob(m);
    const qint64 other = insertJob(m);
    EXPECT_TRUE(ResetDoneCounts(*c, id, &ctx));
    EXPECT_FALSE(ctx.InternalEdit);
    for (const char *f : {"LineDone", "NippleDone", "LineCombinedDone", "WeldedDone", "NonWeldedDone",
                          "WeldedCombinedDone", "OutletsDone", "HangerDone"}) {
        EXPECT_EQ(intOf(id, f), 0) << f;
        EXPECT_EQ(intOf(other, f), 3) << f;
    }
    EXPECT_EQ(intOf(id, "LinePieces"), 9);
    EXPECT_TRUE(isNullOf(id, "LastUpdated"));   // no record rules
    EXPECT_FALSE(ResetDoneCounts(*c, 555555, &ctx));
}

// Rows a and b share family {M}: marking b unmarks a, while the other family's Marked row stays.
// Both posts ran the rules, the cursor returns to b, and one regroup message is sent.
TEST_P(JobStoreRulesTest, MarkAndUnMark)
{
    const qint64 a = insertJob({{"JobID", "{M}"}, {"SplitLevel", 1}, {"Marked", 1}, {"LastModifiedByLister", 1}});
    const qint64 b = insertJob({{"JobID", "{M}"}, {"SplitLevel", 2}, {"Marked", 0}, {"LastModifiedByLister", 1}});
    const qint64 otherFamily = insertJob({{"JobID", "{N}"}, {"SplitLevel", 1}, {"Marked", 1}});
    auto list = jobList();
    AttachJobRecordRules(*list, ctx);
    MessageSink sink;

    ASSERT_TRUE(list->locateId(b));
    EXPECT_TRUE(MarkJobRecord(*list, &sink));
    EXPECT_EQ(intOf(a, "Marked"), 0);
    EXPECT_EQ(intOf(b, "Marked"), 1);
    EXPECT_EQ(intOf(otherFamily, "Marked"), 1);
    // Both posts ran the record rules.
    EXPECT_EQ(intOf(a, "LastModifiedByLister"), 0);
    EXPECT_EQ(intOf(b, "LastModifiedByLister"), 0);
    EXPECT_EQ(VarToIntDef(list->value("ID")), b);
    EXPECT_EQ(sink.numbers(), (QList<unsigned>{WM_REGROUP}));

    // A Marked part outside the loaded rows is unmarked in the file too:
    // one Marked row per family.
    const qint64 outside = insertJob({{"JobID", "{M}"}, {"SplitLevel", 3}, {"Marked", 1}});
    ASSERT_TRUE(list->locateId(a));
    EXPECT_TRUE(MarkJobRecord(*list, &sink));
    EXPECT_EQ(intOf(outside, "Marked"), 0);
    EXPECT_EQ(intOf(b, "Marked"), 0);
    EXPECT_EQ(intOf(a, "Marked"), 1);
    EXPECT_EQ(intOf(otherFamily, "Marked"), 1);
    EXPECT_EQ(VarToIntDef(c->scalar("SELECT COUNT(*) FROM JobHeader WHERE JobID = '{M}' AND Marked <> 0")), 1);
    // b is marked again so the unmark below has a Marked row to act on.
    ASSERT_TRUE(list->locateId(b));
    EXPECT_TRUE(MarkJobRecord(*list, &sink));

    // Another family's row is still Marked among the loaded rows.
    EXPECT_TRUE(UnMarkJobRecord(*list, ctx));
    EXPECT_EQ(intOf(b, "Marked"), 0);
    EXPECT_FALSE(ctx.InternalEdit);
    list->locateId(otherFamily);
    EXPECT_FALSE(UnMarkJobRecord(*list, ctx));
}

// On LinePieces, "−3" shows one box, returns the old value 7 as text without refusing, records 7
// as EditOldValue and posts WM_APPLYQUANTITYEDIT carrying column 12; the stored row keeps 7. A
// valid "5" is returned with no box.
TEST_P(JobStoreRulesTest, PiecesValidator)
{
    RecordingPrompter prompter;
    const qint64 id = insertJob({{"LinePieces", 7}, {"Notes", "n"}});
    auto list = jobList();
    list->locateId(id);
    MessageSink sink;
    GridEditState edit;
    edit.EditFieldName = "LinePieces";
    edit.EditColumnIndex = 12;

    ValidatorVerdict v = ValidateQuantityEdit(*list, edit, "-3", &sink);
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.lastText(), "Pieces for a job can not be less than zero. Please correct.");
    EXPECT_EQ(prompter.lastCaption(), "Value incorrect");
    EXPECT_EQ(v.value.toString(), "7");
    EXPECT_FALSE(v.refused);
    EXPECT_DOUBLE_EQ(edit.EditOldValue, 7.0);
    const QList<WindowMessage> got = sink.drain();
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].msg, WM_APPLYQUANTITYEDIT);
    EXPECT_EQ(got[0].wParam, 12);
    EXPECT_EQ(intOf(id, "LinePieces"), 7);

    v = ValidateQuantityEdit(*list, edit, "5", &sink);
    EXPECT_EQ(v.value.toString(), "5");
    EXPECT_EQ(prompter.boxes.size(), 1);

    // Each message carries its own edit: what the state records later (the
    // bundling writes it too) does not change it.
    const QList<WindowMessage> both = sink.drain() + got;
    edit.EditFieldName = "HangerPieces";
    edit.EditOldValue = 99;
    for (const WindowMessage &m : both) {
        // Each pending edit is keyed by its message's lParam and removed by take, so a second take
        // finds nothing; the two messages have different keys.
        const std::optional<PendingQuantityEdit> pending = edit.Pending.take(m.lParam);
        ASSERT_TRUE(pending) << m.lParam;
        EXPECT_EQ(pending->EditFieldName, "LinePieces");
        EXPECT_DOUBLE_EQ(pending->EditOldValue, 7.0);
        EXPECT_EQ(pending->EditColumnIndex, 12);
        EXPECT_EQ(pending->RowId, id);
        EXPECT_FALSE(edit.Pending.take(m.lParam));   // spent
    }
    EXPECT_NE(both[0].lParam, both[1].lParam);
    edit.EditFieldName = "LinePieces";

    // A text column: no old value kept, the follow-up still posted.
    edit.EditFieldName = "Notes";
    edit.EditOldValue = -1;
    v = ValidateQuantityEdit(*list, edit, "-3", &sink);
    EXPECT_DOUBLE_EQ(edit.EditOldValue, -1);
    EXPECT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(sink.drain().size(), 1);
}

// An unreadable date is refused with a box and nothing is posted or queued. A new date of 4 March
// 2025 posts a requery, a priority renumber for the row id with −1, and a renumber after the move
// carrying the old date as 20250226, and queues an auto-add for PlannedDlvDate on the new day.
TEST_P(JobStoreRulesTest, FabDateValidator)
{
    RecordingPrompter prompter;
    const qint64 id = insertJob({{"PlannedDlvDate", Date(Day(2025, 2, 26))}});
    auto list = jobList();
    list->locateId(id);
    MessageSink sink;
    QList<QPair<QString, double>> queued;
    FabDateEditState state;
    state.QueueRecurringAutoAdd = [&](const QString &f, double d) { queued << qMakePair(f, d); };

    ValidatorVerdict v = ValidateFabDateEdit(*list, state, "13/45/20", &sink);
    EXPECT_TRUE(v.refused);
    EXPECT_EQ(prompter.lastText(), "Could not recognize 13/45/20");
    EXPECT_EQ(prompter.lastCaption(), "Invalid Date");
    EXPECT_TRUE(sink.drain().isEmpty());
    EXPECT_TRUE(queued.isEmpty());

    v = ValidateFabDateEdit(*list, state, "3/4/2025", &sink);
    EXPECT_FALSE(v.refused);
    const QList<WindowMessage> got = sink.drain();
    ASSERT_EQ(got.size(), 3);
    EXPECT_EQ(got[0].msg, WM_REQUERYSCHEDULE);
    EXPECT_EQ(got[1].msg, WM_RENUMBERPRIORITY);
    EXPECT_EQ(got[1].wParam, id);
    EXPECT_EQ(got[1].lParam, -1);
    EXPECT_EQ(got[2].msg, WM_RENUMBERAFTERDATEMOVE);
    EXPECT_EQ(got[2].wParam, 20250226);
    ASSERT_EQ(queued.size(), 1);
    EXPECT_EQ(queued[0].first, "PlannedDlvDate");
    EXPECT_DOUBLE_EQ(queued[0].second, Day(2025, 3, 4));

    // The same date again: only the requery.
    ValidateFabDateEdit(*list, state, "3/4/2025", &sink);
    EXPECT_EQ(sink.numbers(), (QList<unsigned>{WM_REQUERYSCHEDULE}));

    // The warehouse "None": nothing posted, nothing remembered.
    state.NoneWarehouseMode = true;
    ValidateFabDateEdit(*list, state, "3/5/2025", &sink);
    EXPECT_TRUE(sink.drain().isEmpty());
    EXPECT_EQ(state.LastValidatedFabDate.toString(), "3/4/2025");

    // No connection: nothing posted, the date still remembered and queued.
    state.NoneWarehouseMode = false;
    state.ConnectionOpen = false;
    ValidateFabDateEdit(*list, state, "3/6/2025", &sink);
    EXPECT_TRUE(sink.drain().isEmpty());
    EXPECT_EQ(state.LastValidatedFabDate.toString(), "3/6/2025");
    EXPECT_EQ(queued.size(), 3);
    // Only the first, unreadable text raised a box.
    EXPECT_EQ(prompter.boxes.size(), 1);
}

// Each test runs once on SQLite and once on PostgreSQL, named by StoreName.
INSTANTIATE_TEST_SUITE_P(Stores, JobStoreRulesTest, ::testing::Values(Store::Sqlite, Store::Postgres), StoreName);

}   // namespace
