/*
 * Seeds nineteen job rows, each with one trait that a view option or company filter should include
 * or exclude. SeedJobHeader writes them through a Connection. Each QueryCase pairs view options
 * and a company filter with the IDs expected back. CaseInput turns a case into a
 * ScheduleQueryInput with a fixed date window and warehouse 0001. ListedIds runs the built SQL
 * with its bound values and returns the first column sorted, for comparison with the case's list.
 */
#pragma once
// A seeded JobHeader for the job-query tests (both stores) and the table of
// View-option cases with the jobs each lists.
#include "datastore/ScheduleQuery.h"
#include "platform/DateSerial.h"
#include "platform/db/Connection.h"

#include <QList>
#include <QString>
#include <algorithm>

// One JobHeader row, named by its traits.
struct SeedJob {
    qint64 id;
    double date;              // PlannedDlvDate; 0 = none
    QString company;
    bool done = false;
    bool shipped = false;
    int splitLevel = 0;
    bool lister = false;      // LastModifiedByLister
    // CaseInput filters on "0001", so job 15 in "0002" is never listed.
    QString warehouse = QStringLiteral("0001");
};

// Range 45000..45030 on PlannedDlvDate.
inline QList<SeedJob> SeedJobs()
{
    // In "usual", job 3 (45040) falls outside the window and job 2 is done, but job 14, done and
    // undated, is still listed. Job 12 at 45030.9 is later than CaseInput's DateTo of 45030.75,
    // yet the cases expect it listed. Jobs 9, 11 and 16 carry %, _, quotes and a backslash to test
    // that filters take them literally.
    return {
        {1, 45005, "Acme Piping"},
        {2, 45005.5, "Acme Piping", true},
        {3, 45040, "Late Co"},
        {4, 0, "Undated Inc"},
        {5, 0, "Lister Ltd", false, false, 0, true},
        {6, 45010, "Shipped Co", false, true},
        {7, 45010, "Split Whole", false, false, -1},
        {8, 45010, "Split Part", false, false, 1},
        {9, 45012, "O'Br%_ Steel"},
        {10, 45012, "O'Brien"},
        {11, 45013, "o'br%_ lower"},
        {12, 45030.9, "Last Day"},
        {13, 45000, "First Day"},
        {14, 0, "Undated Done", true},
        {15, 45005, "Other Branch", false, false, 0, false, "0002"},
        {16, 45011, "O'Br\\%_ slash"},
        {17, 45012, QString::fromUtf8("\xC3\xA9" "cole Saint-Jean")},       // école
        {18, 45013, QString::fromUtf8("\xC3\x89" "COLE NORMALE")},          // ÉCOLE
        {19, 45014, QString::fromUtf8("\xC3\x9C" "ber Piping")},            // Über
    };
}

inline void SeedJobHeader(Connection &c)
{
    for (const SeedJob &j : SeedJobs())
        c.execute(QStringLiteral("INSERT INTO JobHeader (ID, PlannedDlvDate, CompanyName, Done, ShippedDate, SplitLevel, "
                                 "LastModifiedByLister, Warehouse, Priority, JobID) VALUES (?,?,?,?,?,?,?,?,?,?)"),
                  {j.id, j.date > 0 ? QVariant::fromValue(TDateTime(j.date)) : QVariant(), j.company, j.done ? 1 : 0,
                   j.shipped ? QVariant::fromValue(TDateTime(45011)) : QVariant(), j.splitLevel, j.lister ? 1 : 0,
                   j.warehouse, 1, QStringLiteral("J%1").arg(j.id)});
}

struct QueryCase {
    const char *name;
    ScheduleViewOptions view;
    QString company;
    QList<qint64> ids;   // sorted
};

inline QList<QueryCase> QueryCases()
{
    ScheduleViewOptions usual;
    ScheduleViewOptions done;
    done.IncludeDone = true;
    ScheduleViewOptions exclude;
    exclude.ExcludeUnassigned = true;
    ScheduleViewOptions only;
    only.IncludeOnlyUnassigned = true;
    ScheduleViewOptions shipped;
    shipped.IncludeShipped = true;
    ScheduleViewOptions onlyShipped;
    onlyShipped.IncludeOnlyShipped = true;
    // "usual" leaves out 2 (done), 3 (past the window), 6 (shipped), 7 (split level -1) and 15
    // (other warehouse). The company cases show % and _ matched literally: "O'Br%_" finds 9 and 11
    // but not 10, and "%" finds nothing. "acme" finds only 1, as 2 is done and 15 is in the other
    // warehouse.
    return {
        {"usual", usual, QString(), {1, 4, 5, 8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 19}},
        {"include done", done, QString(), {1, 2, 4, 5, 8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 19}},
        {"exclude unassigned", exclude, QString(), {1, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19}},
        {"only unassigned", only, QString(), {4, 5, 14}},
        {"include shipped", shipped, QString(), {1, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 19}},
        {"only shipped", onlyShipped, QString(), {6}},
        {"company wildcard prefix", usual, QStringLiteral("O'Br%_"), {9, 11}},
        {"company escape char", usual, QStringLiteral("O'Br\\%"), {16}},
        {"company case", usual, QStringLiteral("acme"), {1}},
        {"company no match", usual, QStringLiteral("%"), {}},
        // Case folds beyond ASCII on both stores; an accent is not dropped.
        {"company accented upper", usual, QString::fromUtf8("\xC3\x89" "COLE"), {17, 18}},
        {"company accented lower", usual, QString::fromUtf8("\xC3\xA9" "cole"), {17, 18}},
        {"company umlaut", usual, QString::fromUtf8("\xC3\xBC" "BER"), {19}},
        {"company accent differs", usual, QStringLiteral("ecole"), {}},
        // A typed control character is dropped; an endless filter is cut to
        // the field's width instead of making the store refuse the query.
        {"company with NUL", usual, QStringLiteral("Ac") + QChar(0) + QStringLiteral("me\t"), {1}},
        {"company too long", usual, QStringLiteral("A") + QString(50000, QLatin1Char('c')), {}},
    };
}

inline QList<qint64> ListedIds(Connection &c, const ScheduleQuery &q)
{
    QList<qint64> out;
    for (const QVariantList &r : c.rows(q.sql, q.values))
        out << r.value(0).toLongLong();
    // Compared against the cases' sorted lists, so the query's own row order does not matter.
    std::sort(out.begin(), out.end());
    return out;
}

inline ScheduleQueryInput CaseInput(const QueryCase &qc, bool server)
{
    ScheduleQueryInput in;
    in.view = qc.view;
    in.DateFrom = 45000;
    in.DateTo = 45030.75;
    in.CompanyNameFilter = qc.company;
    in.columns = QStringLiteral("ID, CompanyName");
    in.server = server;
    // The warehouse condition comes already written, with its value bound separately.
    in.warehouseFilter = {QStringLiteral(" AND Warehouse=?"), {QStringLiteral("0001")}};
    return in;
}
