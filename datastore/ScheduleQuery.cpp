/*
 * Builds the job list's SQL text and its bound values from a ScheduleQueryInput without touching a
 * database. BuildScheduleQuery first rejects an unknown date-basis field or a column list that is
 * not plain. It then builds the WHERE clause step by step and keeps the middle parts
 * (UnassignedDateFilter, ShippedFilter, rangeCondition) in the result. BuildOverDoneQuery calls it
 * first and reuses those parts. The company pattern is bound before the warehouse values because
 * its "?" comes first in the text.
 */
#include "datastore/ScheduleQuery.h"

#include "common/SqlDialect.h"
#include "common/TextHelpers.h"
#include "datastore/SchemaCatalogue.h"
#include "platform/db/Connection.h"

#include <QRegularExpression>
#include <cmath>

namespace {

// The column list is pasted into the SQL unbound. Only letters, digits, "_", ",", space, double
// quote and "*" pass, so a list with parentheses, semicolons or single quotes is refused.
bool PlainColumnList(const QString &columns)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_, \"*]+$"));
    return re.match(columns).hasMatch();
}

// The result is concatenated into SQL, so only these two canonical spellings can reach it. Any
// other name, in any case, gives an empty string, and BuildScheduleQuery treats that as a refusal.
QString FieldOf(const QString &name)
{
    if (name.compare(QLatin1String("PlannedDlvDate"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("PlannedDlvDate");
    if (name.compare(QLatin1String("ToBeShipped"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("ToBeShipped");
    return QString();
}

// Truncates toward zero, so the range compares whole days: 45123.75 gives "45123" and -1.5 gives
// "-1".
QString Day(double serial)
{
    return QString::number(qint64(std::trunc(serial)));
}

// The server folds case by its locale; a file store through casefold(), as
// the program folds it (SQLite's LIKE alone folds ASCII letters only).
QString CompanyCondition(const ScheduleQueryInput &in)
{
    // The doubled backslash in the source yields ESCAPE '\', the same escape character that
    // LikePrefixPattern inserts.
    return in.server ? QStringLiteral("(CompanyName ILIKE ? ESCAPE '\\')")
                     : QStringLiteral("(casefold(CompanyName) LIKE casefold(?) ESCAPE '\\')");
}

// The longest text a one-line text field holds in the sibling's files.
constexpr int kLongestOneLineText = 255;

} // namespace

int CompanyFilterMaxLength()
{
    const SchemaTable *t = FindSchemaTable(ScheduleFileStore, QStringLiteral("JobHeader"));
    const SchemaColumn *c = t ? t->column(QStringLiteral("CompanyName")) : nullptr;
    // Falls back to kLongestOneLineText when the table or column is missing or its width is 0 or
    // negative.
    return c && c->size > 0 ? c->size : kLongestOneLineText;
}

QString CompanyFilterText(const QString &typed)
{
    // The length cut runs after trimming, so leading or trailing spaces do not use up the limit.
    return CleanTypedText(CleanTypedText(typed).trimmed(), CompanyFilterMaxLength());
}

QString LikePrefixPattern(const QString &prefix)
{
    QString out;
    out.reserve(prefix.size() + 4);
    // Example: the prefix 50%_a\b becomes 50\%\_a\\b%. The reserve of four extra characters is
    // only a hint, and more escapes just grow the string.
    for (QChar c : prefix) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out + QLatin1Char('%');
}

ScheduleQuery BuildScheduleQuery(const ScheduleQueryInput &in)
{
    ScheduleQuery q;
    const QString F = FieldOf(in.DateGroupField);
    // A default ScheduleQuery has an empty sql, and callers take that to mean the query is not
    // run.
    if (F.isEmpty() || !PlainColumnList(in.columns))
        return q;
    const ScheduleViewOptions &v = in.view;
    const QString dateOnly = SqlDateOnly(F, in.server);

    // IncludeOnlyUnassigned wins over ExcludeUnassigned. Each form keeps its leading connector so
    // it can be appended to the range; the default OR form adds undated rows to the range.
    if (v.IncludeOnlyUnassigned)
        q.UnassignedDateFilter = QStringLiteral(" AND ") + F + QStringLiteral(" IS NULL");
    else if (v.ExcludeUnassigned)
        q.UnassignedDateFilter = QStringLiteral(" AND NOT ") + F + QStringLiteral(" IS NULL");
    else
        q.UnassignedDateFilter = QStringLiteral(" OR ") + F + QStringLiteral(" IS NULL");

    QString C;
    if (!v.IncludeOnlyUnassigned)
        C = QStringLiteral("(") + dateOnly + QStringLiteral(">=") + Day(in.DateFrom) + QStringLiteral(" AND ") + dateOnly
            + QStringLiteral("<=") + Day(in.DateTo) + QStringLiteral(")");
    // IncludeOnlyShipped overrides IncludeShipped, so only rows with a ShippedDate remain.
    q.ShippedFilter = v.IncludeShipped ? QString() : QStringLiteral("ShippedDate IS NULL");
    if (v.IncludeOnlyShipped)
        q.ShippedFilter = QStringLiteral("NOT ShippedDate IS NULL");
    if (!v.IncludeDone && !v.IncludeOnlyUnassigned)
        C += (C.isEmpty() ? QString() : QStringLiteral(" AND ")) + QStringLiteral("((Done IS NULL) OR (Done=0))");
    // Captured before the lister clause and the unassigned filter are added, so the over-done
    // query can reuse just the range and Done parts.
    q.rangeCondition = C;

    if (!v.IncludeOnlyUnassigned)
        C = (C.isEmpty() ? C : QStringLiteral("(") + C + QStringLiteral(")"))
            + QStringLiteral(" OR (LastModifiedByLister=1 AND ToBeShipped IS NULL AND PlannedDlvDate IS NULL)");
    // mid(5) drops the five-character " AND ". With only-unassigned set, C is empty and " AND
    // PlannedDlvDate IS NULL" becomes "PlannedDlvDate IS NULL".
    if (!q.UnassignedDateFilter.isEmpty())
        C = C.isEmpty() ? q.UnassignedDateFilter.mid(5) : QStringLiteral("(") + C + QStringLiteral(")") + q.UnassignedDateFilter;
    // Rows with a negative SplitLevel are always left out.
    C = QStringLiteral("(") + C + QStringLiteral(") AND ((SplitLevel IS NULL) OR SplitLevel>=0)");
    if (!q.ShippedFilter.isEmpty())
        C = QStringLiteral("(") + C + QStringLiteral(") AND ") + q.ShippedFilter;
    // A filter that did not come through CompanyFilterText is made safe here.
    const QString company = CleanTypedText(in.CompanyNameFilter, CompanyFilterMaxLength());
    if (!company.isEmpty()) {
        C += QStringLiteral(" AND ") + CompanyCondition(in);
        q.values << LikePrefixPattern(company);
    }
    q.whereClause = QStringLiteral("WHERE ") + C;
    q.sql = QStringLiteral("SELECT ") + in.columns + QStringLiteral(" FROM JobHeader ") + q.whereClause
            + in.warehouseFilter.sql + QStringLiteral(" ORDER BY ") + F + QStringLiteral(", Priority, ")
            + SqlIdentifier(QStringLiteral("Project Name")) + QStringLiteral(", ID");
    q.values << in.warehouseFilter.values;
    return q;
}

ScheduleQuery BuildOverDoneQuery(const ScheduleQueryInput &in, const QStringList &toDoColumns)
{
    // The base query validates the input and supplies the shared parts; its sql and values are
    // discarded. The company, shipped and split-level conditions are not part of this query.
    ScheduleQuery base = BuildScheduleQuery(in);
    ScheduleQuery q;
    if (base.sql.isEmpty() || toDoColumns.isEmpty())
        return q;
    // Each to-do name is pasted into the SQL, so one bad name empties the whole result rather than
    // being skipped.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_]+$"));
    QStringList tests;
    for (const QString &c : toDoColumns) {
        if (!name.match(c).hasMatch())
            return q;
        tests << c + QStringLiteral("<0");
    }
    const QString F = FieldOf(in.DateGroupField);
    const QString dateOnly = SqlDateOnly(F, in.server);
    // The range with its unassigned clause, and the negative to-do tests, are
    // each kept whole so that an OR inside them cannot escape the AND.
    q.sql = QStringLiteral("SELECT ") + in.columns + QStringLiteral(" FROM JobHeader WHERE (((") + dateOnly
            + QStringLiteral(" >= ") + Day(in.DateFrom) + QStringLiteral(" AND ") + dateOnly + QStringLiteral(" <= ")
            + Day(in.DateTo) + QStringLiteral(")") + base.UnassignedDateFilter + QStringLiteral(") AND (")
            + tests.join(QStringLiteral(" OR ")) + QStringLiteral("))")
            + (base.rangeCondition.isEmpty() ? QString() : QStringLiteral(" AND ") + base.rangeCondition)
            + in.warehouseFilter.sql;
    q.values = in.warehouseFilter.values;
    q.UnassignedDateFilter = base.UnassignedDateFilter;
    q.ShippedFilter = base.ShippedFilter;
    q.rangeCondition = base.rangeCondition;
    return q;
}
