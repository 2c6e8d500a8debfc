#pragma once
// The job list's query, built from the View options, the date range, the
// company filter and the store, with the values it binds. Pure: the load,
// the over-done check and the reports build the same text from it.
//
// Dates of the range are whole day serials written as integers; the company
// filter is a case-insensitive prefix match, bound and escaped (on a file
// store through the connection's casefold(), so that both stores fold case
// beyond ASCII); the warehouse condition is the session's own (bound).

#include "datastore/WarehouseSession.h"

#include <QString>
#include <QVariant>

// The View options that shape the query.
struct ScheduleViewOptions {
    bool IncludeOnlyUnassigned = false;   // "Include Only Unassigned ... dates"
    bool ExcludeUnassigned = false;       // "Exclude Unassigned ... dates"
    bool IncludeShipped = false;          // "Include Shipped jobs"
    bool IncludeOnlyShipped = false;      // "Include Only Shipped jobs"
    bool IncludeDone = false;             // "Include Done jobs"
};

struct ScheduleQueryInput {
    ScheduleViewOptions view;
    QString DateGroupField = QStringLiteral("PlannedDlvDate");   // or "ToBeShipped"
    double DateFrom = 0;   // day serials; the whole days count
    double DateTo = 0;
    QString CompanyNameFilter;   // typed by the user: a prefix (control characters and
                                 // anything past CompanyFilterMaxLength are dropped)
    QString columns;             // JobGridColumns (a plain column list)
    bool server = false;         // the PostgreSQL dialect
    SqlCondition warehouseFilter;   // " AND Warehouse=?" on the server, else empty
};

struct ScheduleQuery {
    QString sql;              // the whole SELECT
    QVariantList values;      // bound to its "?" in order
    // Parts the over-done check and the reports reuse.
    QString UnassignedDateFilter;
    QString ShippedFilter;
    QString rangeCondition;   // C of the range, the Done condition, before the Lumarest clause
    QString whereClause;      // "WHERE ..." without the warehouse condition
};

// Builds the job query. An unknown date-basis field or a column list that is
// not plain column names gives an empty sql (the caller does not open it).
ScheduleQuery BuildScheduleQuery(const ScheduleQueryInput &in);

// The over-done check's query (rows in range with a negative to-do among
// the given columns, e.g. {"LineTodo", "HangerTodo"}); empty sql when no
// column is given.
ScheduleQuery BuildOverDoneQuery(const ScheduleQueryInput &in, const QStringList &toDoColumns);

// A LIKE pattern matching texts that start with the prefix: "\", "%" and
// "_" escaped with "\".
QString LikePrefixPattern(const QString &prefix);

// The longest company filter: the width of JobHeader's CompanyName, or 255
// characters for that unbounded column (a pattern either store accepts).
int CompanyFilterMaxLength();
// A typed company filter as the schedule keeps it: control characters
// dropped, trimmed, cut to CompanyFilterMaxLength.
QString CompanyFilterText(const QString &typed);
