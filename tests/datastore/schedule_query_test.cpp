/*
 * Unit tests for BuildScheduleQuery and its helpers. They check the exact SQL text and bound
 * values it builds for the file and server forms, that it refuses unsafe date-field and column
 * input, how LIKE prefix patterns are escaped, and which jobs a built query lists from a seeded
 * file. FileInput gives the shared base input, which each test copies and then changes. The file
 * tests create a schedule file and seed JobHeader through the support helpers. They then compare
 * ListedIds for each QueryCase with that case's expected ids.
 */
#include "datastore/ScheduleDatabase.h"
#include "datastore/ScheduleQuery.h"
#include "tests/datastore/ScheduleQueryTestSupport.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

namespace {

// Day count that the file form compares with DateFrom and DateTo, cast to a whole integer so the
// bounds compare as plain numbers. pgDay below is the server form's counterpart for the same
// bounds.
const QString kDay = QStringLiteral("CAST(julianday(date(PlannedDlvDate)) - 2415018.5 AS INTEGER)");

// Base input: inclusive bounds 45000 and 45030, two columns, and default view options. With
// nothing else set it builds the file form, as the first test's expected text shows.
ScheduleQueryInput FileInput()
{
    ScheduleQueryInput in;
    in.DateFrom = 45000;
    in.DateTo = 45030;
    in.columns = QStringLiteral("ID, CompanyName");
    return in;
}

} // namespace

TEST(ScheduleQuery, UsualOptionsOnAFile)
{
    const ScheduleQuery q = BuildScheduleQuery(FileInput());
    // With default options, a job is kept if it is dated inside the window and not done, or if the
    // lister touched it and it has neither a ship date nor a planned date, or if it is undated.
    // Negative split levels and shipped jobs are then dropped. ORDER BY starts with the date
    // field, which is PlannedDlvDate by default.
    EXPECT_EQ(q.sql, QStringLiteral("SELECT ID, CompanyName FROM JobHeader WHERE (((((") + kDay + ">=45000 AND " + kDay
                         + "<=45030) AND ((Done IS NULL) OR (Done=0))) OR (LastModifiedByLister=1 AND ToBeShipped IS "
                           "NULL AND PlannedDlvDate IS NULL)) OR PlannedDlvDate IS NULL) AND ((SplitLevel IS NULL) OR "
                           "SplitLevel>=0)) AND ShippedDate IS NULL ORDER BY PlannedDlvDate, Priority, \"project name\", ID");
    // There is no company filter, so no value is bound.
    EXPECT_TRUE(q.values.isEmpty());
}

TEST(ScheduleQuery, TextsOfTheOptions)
{
    // A row gives the view options, company filter and server flag, then the expected text between
    // the FROM clause and ORDER BY, and the expected bound values.
    struct Row {
        const char *name;
        ScheduleViewOptions view;
        QString company;
        bool server;
        QString where;   // the text between "FROM JobHeader " and " ORDER BY"
        QVariantList values;
    };
    ScheduleViewOptions only;
    only.IncludeOnlyUnassigned = true;
    ScheduleViewOptions exclude;
    exclude.ExcludeUnassigned = true;
    exclude.IncludeDone = true;
    exclude.IncludeOnlyShipped = true;
    ScheduleViewOptions shipped;
    shipped.IncludeShipped = true;
    const QString pgDay = QStringLiteral("(CAST(PlannedDlvDate AS date) - DATE '1899-12-30')");
    // IncludeOnlyUnassigned replaces the date test with PlannedDlvDate IS NULL, and
    // ExcludeUnassigned adds NOT PlannedDlvDate IS NULL. IncludeDone drops the Done test,
    // IncludeOnlyShipped negates the ShippedDate test, and IncludeShipped drops it. The company
    // filter is bound as an escaped prefix pattern. The quote in O'Br stays as it is because the
    // value is bound rather than written into the SQL.
    const QList<Row> rows = {
        {"only unassigned", only, {}, false,
         "WHERE ((PlannedDlvDate IS NULL) AND ((SplitLevel IS NULL) OR SplitLevel>=0)) AND ShippedDate IS NULL", {}},
        {"exclude, done, only shipped", exclude, {}, false,
         "WHERE (((((" + kDay + ">=45000 AND " + kDay + "<=45030)) OR (LastModifiedByLister=1 AND ToBeShipped IS NULL AND "
         "PlannedDlvDate IS NULL)) AND NOT PlannedDlvDate IS NULL) AND ((SplitLevel IS NULL) OR SplitLevel>=0)) AND NOT "
         "ShippedDate IS NULL", {}},
        {"shipped with company", shipped, "O'Br%_", false,
         "WHERE ((((" + kDay + ">=45000 AND " + kDay + "<=45030) AND ((Done IS NULL) OR (Done=0))) OR "
         "(LastModifiedByLister=1 AND ToBeShipped IS NULL AND PlannedDlvDate IS NULL)) OR PlannedDlvDate IS NULL) AND "
         "((SplitLevel IS NULL) OR SplitLevel>=0) AND (casefold(CompanyName) LIKE casefold(?) ESCAPE '\\')",
         {"O'Br\\%\\_%"}},
        {"server", shipped, "a", true,
         "WHERE ((((" + pgDay + ">=45000 AND " + pgDay + "<=45030) AND ((Done IS NULL) OR (Done=0))) OR "
         "(LastModifiedByLister=1 AND ToBeShipped IS NULL AND PlannedDlvDate IS NULL)) OR PlannedDlvDate IS NULL) AND "
         "((SplitLevel IS NULL) OR SplitLevel>=0) AND (CompanyName ILIKE ? ESCAPE '\\') AND Warehouse=?",
         {"a%", "0001"}},
    };
    for (const Row &r : rows) {
        ScheduleQueryInput in = FileInput();
        in.view = r.view;
        in.CompanyNameFilter = r.company;
        in.server = r.server;
        // Only the server row sets warehouseFilter; its clause and value come after the company
        // clause and the company value.
        if (r.server)
            in.warehouseFilter = {QStringLiteral(" AND Warehouse=?"), {QStringLiteral("0001")}};
        const ScheduleQuery q = BuildScheduleQuery(in);
        const QString head = QStringLiteral("SELECT ID, CompanyName FROM JobHeader ");
        ASSERT_TRUE(q.sql.startsWith(head)) << r.name;
        // The WHERE text ends at order, so mid takes the span between head and that position.
        const int order = q.sql.indexOf(QStringLiteral(" ORDER BY "));
        EXPECT_EQ(q.sql.mid(head.size(), order - head.size()).toStdString(), r.where.toStdString()) << r.name;
        EXPECT_EQ(q.values, r.values) << r.name;
    }
}

TEST(ScheduleQuery, DateBasisAndBadInput)
{
    ScheduleQueryInput in = FileInput();
    // The date field is matched ignoring case and written into ORDER BY as ToBeShipped.
    in.DateGroupField = QStringLiteral("tobeshipped");
    EXPECT_TRUE(BuildScheduleQuery(in).sql.endsWith(QStringLiteral("ORDER BY ToBeShipped, Priority, \"project name\", ID")));
    // A date field carrying extra SQL does not match a known name, so the result is an empty query
    // rather than spliced text.
    in.DateGroupField = QStringLiteral("PlannedDlvDate; DROP TABLE JobHeader");
    EXPECT_TRUE(BuildScheduleQuery(in).sql.isEmpty());
    in = FileInput();
    // Columns text that holds more than a column list also gives an empty query.
    in.columns = QStringLiteral("ID FROM System; --");
    EXPECT_TRUE(BuildScheduleQuery(in).sql.isEmpty());
}

TEST(ScheduleQuery, LikePatternEscapes)
{
    // Each %, _ and backslash gets a backslash to match ESCAPE '\\'. A trailing % makes the
    // pattern a prefix match, so an empty filter becomes % on its own.
    EXPECT_EQ(LikePrefixPattern(QStringLiteral("O'Br%_\\x")), QStringLiteral("O'Br\\%\\_\\\\x%"));
    EXPECT_EQ(LikePrefixPattern(QString()), QStringLiteral("%"));
}

TEST(ScheduleQuery, ListedJobsOnAFile)
{
    TestFolders folders;
    const QString path = folders.dataFolder() + QStringLiteral("job.qsd");
    CreateScheduleFile(path);
    Connection c;
    ConnectionSettings s;
    s.filePath = path;
    c.open(s);
    SeedJobHeader(c);
    // Each case is built in its file form (CaseInput with false) and must list exactly that case's
    // ids.
    for (const QueryCase &qc : QueryCases()) {
        const ScheduleQuery q = BuildScheduleQuery(CaseInput(qc, false));
        EXPECT_EQ(ListedIds(c, q), qc.ids) << qc.name << "\n" << q.sql.toStdString();
    }
}

TEST(ScheduleQuery, OverDoneCheck)
{
    TestFolders folders;
    const QString path = folders.dataFolder() + QStringLiteral("job.qsd");
    CreateScheduleFile(path);
    Connection c;
    ConnectionSettings s;
    s.filePath = path;
    c.open(s);
    SeedJobHeader(c);
    ScheduleQueryInput in = CaseInput(QueryCases().first(), false);
    // An undated job with a negative count outside the range is not over-done
    // within the dates; a dated one in range is.
    c.execute(QStringLiteral("UPDATE JobHeader SET NippleToDo=-2 WHERE ID IN (4, 3)"));
    // The query tests the LineTodo and NippleToDo columns; jobs 4 and 3 have a negative count but
    // fall outside the dates, so nothing is listed.
    ScheduleQuery q = BuildOverDoneQuery(in, {QStringLiteral("LineTodo"), QStringLiteral("NippleToDo")});
    EXPECT_TRUE(ListedIds(c, q).isEmpty()) << q.sql.toStdString();
    // Job 12 is dated inside the window, so it becomes the only id listed once its count goes
    // negative.
    c.execute(QStringLiteral("UPDATE JobHeader SET NippleToDo=-2 WHERE ID=12"));
    EXPECT_EQ(ListedIds(c, q), QList<qint64>({12}));
    // With no columns to test, the query comes back empty.
    EXPECT_TRUE(BuildOverDoneQuery(in, {}).sql.isEmpty());
}
