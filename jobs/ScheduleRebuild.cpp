#include "jobs/ScheduleRebuild.h"

#include "common/FileHelpers.h"
#include "common/MarkerFiles.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/SuppressErrorReportsGuard.h"
#include "common/UpdateProgress.h"
#include "common/ValueConversions.h"
#include "datastore/HourGlass.h"
#include "datastore/SchemaDdl.h"
#include "datastore/SchemaUpgrade.h"
#include "datastore/DatabaseFileCopy.h"
#include "datastore/WarehouseSession.h"
#include "jobs/DateGroupPriorities.h"
#include "jobs/JobStoreRules.h"
#include "jobs/rules/SplitTotals.h"
#include "platform/MessageNumbers.h"
#include "platform/TrustedLinks.h"
#include "platform/WindowMessages.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcRebuild, "tarnwick.rebuild")

namespace {

const QString CRLF = QStringLiteral("\r\n");
const QString kUpdateError = QStringLiteral("Update Error");
const QString kSettingsTable = QStringLiteral("system");

struct TableInfo {
    QString name, displayField, orderBy;
};

const QList<TableInfo> &Tables()
{
    static const QList<TableInfo> t{
        {QStringLiteral("JobHeader"), QStringLiteral("Project Name"), SqlIdentifier(QStringLiteral("Project Name"))},
        {QStringLiteral("Scrap"), QStringLiteral("JobID"), QStringLiteral("JobID")},
        {QStringLiteral("MonthShips"), QStringLiteral("MonthDesc"), QStringLiteral("MonthDesc")},
        {QStringLiteral("Recurring"), QStringLiteral("Project Name"), QString()},
        {QStringLiteral("LaborTally"), QStringLiteral("SectionID"), QStringLiteral("SectionID")},
        {QStringLiteral("Users"), QStringLiteral("UserName"), QString()},
        {QStringLiteral("Drivers"), QStringLiteral("Initials"), QString()},
        {kSettingsTable, QStringLiteral("Version"), QString()},
    };
    return t;
}

QString NewGuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Rows of every carried table but the settings table (a missing table has none).
std::map<QString, qint64> CountRows(Connection &c)
{
    std::map<QString, qint64> out;
    for (const TableInfo &t : Tables()) {
        if (t.name == kSettingsTable)
            continue;
        out[t.name] = c.tableExists(t.name)
                          ? c.scalar(QStringLiteral("SELECT COUNT(*) FROM ") + SqlIdentifier(t.name)).toLongLong()
                          : 0;
    }
    return out;
}

bool IntegrityOk(Connection &c, QString *problem)
{
    try {
        const QVariant v = c.scalar(QStringLiteral("PRAGMA integrity_check"));
        if (v.toString() == QLatin1String("ok"))
            return true;
        *problem = v.toString();
    } catch (const DbError &e) {
        *problem = e.message();
    }
    return false;
}

// Of a plain column list, the columns a re-post reads or writes: those of
// the record rules, the key, Truck and the name shown. The list as given
// when any of its columns is missing from the table (its read then fails as
// it did) or it is not a plain list of names.
QString RepostColumns(Connection &c, const QString &columns)
{
    static const QSet<QString> needed = [] {
        QSet<QString> n;
        for (const QString &f : JobRuleFieldNames())
            n.insert(f.toLower());
        n << QStringLiteral("id") << QStringLiteral("truck") << QStringLiteral("project name");
        return n;
    }();
    QSet<QString> have;
    for (const QString &name : c.columnNames(QStringLiteral("JobHeader")))
        have.insert(name.toLower());
    QStringList keep;
    for (const QString &item : columns.split(QLatin1Char(','))) {
        QString name = item.trimmed();
        if (name.size() > 1 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
            name = name.mid(1, name.size() - 2);
        name = name.toLower();
        if (!have.contains(name))
            return columns;
        if (needed.contains(name))
            keep << item.trimmed();
    }
    return keep.isEmpty() ? columns : keep.join(QStringLiteral(", "));
}

// Opens the dataset on the columns of every job and answers its rows in
// the order given. The rows are read as stored and put in order by their
// IDs, which spares sorting whole records; they are read sorted when the
// IDs do not name one row each.
std::vector<int> OpenJobsInOrder(Dataset &ds, const QString &columns, const QString &orderBy)
{
    const QString select = QStringLiteral("SELECT ") + columns + QStringLiteral(" FROM JobHeader");
    ds.setSql(select);
    ds.open();
    std::vector<int> order;
    {
        Dataset ids;
        ids.setConnection(ds.connection());
        ids.setSql(QStringLiteral("SELECT ID FROM JobHeader ORDER BY ") + orderBy);
        ids.open();
        if (ids.recordCount() == ds.recordCount()) {
            std::vector<char> seen(size_t(ds.recordCount()), 0);
            order.reserve(size_t(ds.recordCount()));
            for (int i = 0; i < ids.recordCount(); ++i) {
                const QVariant &id = ids.valueRef(i, 0);
                const int r = id.isNull() ? -1 : ds.rowOfId(id.toLongLong());
                if (r < 0 || seen[size_t(r)])
                    break;
                seen[size_t(r)] = 1;
                order.push_back(r);
            }
        }
    }
    if (int(order.size()) != ds.recordCount()) {
        ds.setSql(select + QStringLiteral(" ORDER BY ") + orderBy);
        ds.open();
        order.resize(size_t(ds.recordCount()));
        for (int r = 0; r < ds.recordCount(); ++r)
            order[size_t(r)] = r;
    }
    return order;
}

// Whether a re-post compares the values read: always on the server; on a
// file only outside a transaction (inside one no one else can write them).
bool ChecksOriginals(const Dataset &ds)
{
    return ds.connection()->isServer() || ds.connection()->transactionDepth() == 0;
}

// Row r edited in memory as a re-post edits it: Truck trimmed, then the rules.
void EditRowByRules(DatasetRowEdit &row, const Dataset &ds, int r, JobRuleContext &ctx)
{
    static const QString truckField = QStringLiteral("Truck");
    row.begin(r);
    const QVariant truck = ds.value(r, truckField);
    row.assign(ds.fieldIndex(truckField), IsNullValue(truck) ? QVariant() : QVariant(VarToStrDef(truck).trimmed()));
    RunJobRecordRules(row, ctx);
}

// Every row of the dataset, in the order given, re-posted through the
// record rules, as an edit writing Truck back as its own trimmed text (so
// that the row counts as changed) and a post with the rules attached would,
// without making each row current. before(r) runs ahead of each row,
// after(r) once it is saved. The rows must have been read inside the write
// transaction they are saved in: on SQLite no one else can have changed
// them since, so each is found by its key alone (the server still compares
// what was read).
void RepostRows(Dataset &ds, const std::vector<int> &order, JobRuleContext &ctx,
                const std::function<void(int)> &before, const std::function<void(int)> &after)
{
    const bool checkOriginals = ChecksOriginals(ds);
    DatasetRowEdit row(ds);
    for (int r : order) {
        before(r);
        EditRowByRules(row, ds, r, ctx);
        row.write(checkOriginals);
        after(r);
    }
}

// The IDs of every job in the order given; empty when there is none or they
// do not name one row each (or cannot be read), for the caller to read the
// jobs whole instead.
std::vector<qint64> JobIdsInOrder(Connection &c, const QString &orderBy)
{
    std::vector<qint64> ids;
    try {
        Dataset list;
        list.setConnection(&c);
        list.setSql(QStringLiteral("SELECT ID FROM JobHeader ORDER BY ") + orderBy);
        list.open();
        ids.reserve(size_t(list.recordCount()));
        for (int i = 0; i < list.recordCount(); ++i) {
            const QVariant &id = list.valueRef(i, 0);
            if (id.isNull())
                return {};
            ids.push_back(id.toLongLong());
        }
    } catch (const DbError &) {
        return {};
    }
    std::vector<qint64> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        return {};
    return ids;
}

// Opens the dataset on the columns of the jobs of the IDs given, inside the
// write transaction, and answers their rows in the order of the IDs.
std::vector<int> OpenJobsOfIds(Dataset &ds, const QString &columns, const qint64 *ids, size_t count)
{
    QByteArray list = "[";
    for (size_t k = 0; k < count; ++k) {
        if (k > 0)
            list += ',';
        list += QByteArray::number(ids[k]);
    }
    list += ']';
    ds.close();
    ds.setSql(QStringLiteral("SELECT ") + columns
                  + QStringLiteral(" FROM JobHeader WHERE ID IN (SELECT value FROM json_each(?))"),
              {QString::fromLatin1(list)});
    ds.open();
    std::vector<int> order;
    order.reserve(count);
    for (size_t k = 0; k < count; ++k) {
        const int r = ds.rowOfId(ids[k]);
        if (r < 0)
            throw DbError(DbErrorKind::RowChanged, DbError::RowChangedText());
        order.push_back(r);
    }
    return order;
}

// The jobs a file pass reads at once: rows read whole cost more in fresh
// memory than in reading; read a part at a time, the room of one part
// serves the next.
constexpr size_t kJobsAtOnce = 500;

// As RepostRows over every job in the order of the IDs given, on a file,
// the jobs read a part at a time. ds is left closed.
void RepostJobsByIds(Dataset &ds, const QString &columns, const std::vector<qint64> &ids, JobRuleContext &ctx,
                     const std::function<void(int)> &before, const std::function<void(int)> &after)
{
    for (size_t from = 0; from < ids.size(); from += kJobsAtOnce) {
        const size_t count = std::min(ids.size() - from, kJobsAtOnce);
        RepostRows(ds, OpenJobsOfIds(ds, columns, ids.data() + from, count), ctx, before, after);
    }
    ds.close();
}

// The plain column list with those of the names given that the table has
// and the list lacks added at its end; any other list as it is.
QString WithColumns(Connection &c, const QString &columns, const QStringList &names)
{
    if (!IsPlainColumnList(columns) || columns.contains(QLatin1Char('*')))
        return columns;
    QSet<QString> have;
    for (const QString &item : columns.split(QLatin1Char(','))) {
        QString name = item.trimmed();
        if (name.size() > 1 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
            name = name.mid(1, name.size() - 2);
        have.insert(name.toLower());
    }
    QSet<QString> inTable;
    for (const QString &name : c.columnNames(QStringLiteral("JobHeader")))
        inTable.insert(name.toLower());
    QString out = columns;
    for (const QString &name : names) {
        const QString lower = name.toLower();
        if (have.contains(lower) || !inTable.contains(lower))
            continue;
        have.insert(lower);
        out += QStringLiteral(", ") + SqlIdentifier(name);
    }
    return out;
}


// The split families whose totals are checked (what CheckSplitTotals does
// for one family), by the IDs of their rows: the first job of each family in
// JobID order starts a check, the family being every job whose JobID equals
// the starter's trimmed JobID as the column compares it. None when the
// warehouse mode or the date group has no check. field: the date-group field
// the families are ordered by.
struct SplitFamilies {
    QString field;
    std::vector<std::vector<qint64>> members;
};

SplitFamilies FindSplitFamilies(Connection &c, const QString &dateGroupField, bool noneWarehouseMode)
{
    static const QString kJobId = QStringLiteral("JobID");
    static const QString kSplitLevel = QStringLiteral("SplitLevel");
    SplitFamilies out;
    if (dateGroupField.compare(QStringLiteral("PlannedDlvDate"), Qt::CaseInsensitive) == 0)
        out.field = QStringLiteral("PlannedDlvDate");
    else if (dateGroupField.compare(QStringLiteral("ToBeShipped"), Qt::CaseInsensitive) == 0)
        out.field = QStringLiteral("ToBeShipped");

    Dataset list;
    list.setConnection(&c);
    ApplyJobHeaderFieldTypes(list);
    list.setSql(QStringLiteral("SELECT ID, JobID, SplitLevel FROM JobHeader ORDER BY JobID, ID"));
    list.open();
    QStringList starters;
    QString lastFamily;
    for (int r = 0; r < list.recordCount(); ++r) {
        const QString family = VarToTrimmedStr(list.value(r, kJobId));
        if (VarToIntDef(list.value(r, kSplitLevel)) == 0
            || (r > 0 && family.compare(lastFamily, Qt::CaseInsensitive) == 0))
            continue;
        lastFamily = family;
        starters << family;
    }
    list.close();
    if (starters.isEmpty() || noneWarehouseMode || out.field.isEmpty())
        return out;

    // Each family's members, found by the column's own comparison (an index
    // for the time of the pass, dropped again in the same transaction).
    c.execute(QStringLiteral("CREATE INDEX tw_rebuild_jobid ON JobHeader(JobID)"));
    QJsonArray keys;
    for (const QString &k : starters)
        keys.append(k);
    out.members.resize(size_t(starters.size()));
    {
        const QString sql = QStringLiteral("SELECT k.key, j.ID FROM json_each(?) AS k JOIN JobHeader AS j "
                                           "ON j.JobID = k.value");
        QSqlQuery q = c.query(sql, {QString::fromUtf8(QJsonDocument(keys).toJson(QJsonDocument::Compact))});
        while (q.next()) {
            const qint64 at = q.value(0).toLongLong();
            if (at >= 0 && at < qint64(out.members.size()))
                out.members[size_t(at)].push_back(q.value(1).toLongLong());
        }
        if (q.lastError().isValid())
            throw Connection::MakeError(q.lastError(), sql);
    }
    c.execute(QStringLiteral("DROP INDEX tw_rebuild_jobid"));
    return out;
}

// The fields the families' check reads, as it reads them.
QStringList SplitFamilyFields(const QString &field)
{
    QStringList names{QStringLiteral("ID"), QStringLiteral("SplitLevel"), field, QStringLiteral("Priority")};
    names << SplitTotalsFields();
    return names;
}

// Each family's BadCk, worked out from its rows as recordOf gives them, by
// the row IDs it is to be written to.
std::vector<std::pair<qint64, QString>>
SplitFamilyBadCks(const SplitFamilies &families, const std::function<const RecordAccess *(qint64)> &recordOf)
{
    std::vector<std::pair<qint64, QString>> out;
    for (const std::vector<qint64> &family : families.members) {
        std::vector<const RecordAccess *> familyRows;
        for (qint64 id : family) {
            if (const RecordAccess *rec = recordOf(id))
                familyRows.push_back(rec);
        }
        if (!familyRows.empty()) {
            const QString badCk = SplitFamilyBadCk(familyRows, families.field);
            for (qint64 id : family)
                out.emplace_back(id, badCk);
        }
        ProgressPump();
    }
    return out;
}

// A row of a dataset as held.
class HeldRow final : public RecordAccess {
public:
    HeldRow(const Dataset &ds, int row) : m_ds(ds), m_row(row) {}
    bool hasField(const QString &name) const override { return m_ds.fieldIndex(name) >= 0; }
    QVariant value(const QString &name) const override { return *valueInPlace(name); }
    // The family checks read every field of every row: no copies.
    const QVariant *valueInPlace(const QString &name) const override
    {
        static const QVariant missing;
        const int i = m_ds.fieldIndex(name);
        return i < 0 ? &missing : &m_ds.valueRef(m_row, i);
    }
    bool isNull(const QString &name) const override
    {
        const QVariant *v = valueInPlace(name);
        return !v->isValid() || v->isNull();
    }
    void setValue(const QString &, const QVariant &) override {}
    void setNull(const QString &) override {}

private:
    const Dataset &m_ds;
    int m_row;
};

// The families' totals checked on the rows as stored, each family's rows
// given its BadCk.
void WriteSplitFamilyBadCks(Connection &c, const SplitFamilies &families)
{
    if (families.members.empty()) {
        ProgressPump();
        return;
    }
    Dataset rows;
    rows.setConnection(&c);
    rows.setSql(QStringLiteral("SELECT %1 FROM JobHeader").arg(SplitFamilyFields(families.field).join(QStringLiteral(", "))));
    rows.open();
    std::vector<HeldRow> records;
    records.reserve(size_t(rows.recordCount()));
    for (int r = 0; r < rows.recordCount(); ++r)
        records.emplace_back(rows, r);
    const auto badCks = SplitFamilyBadCks(families, [&](qint64 id) -> const RecordAccess * {
        const int r = rows.rowOfId(id);
        return r < 0 ? nullptr : &records[size_t(r)];
    });
    // Only BadCk is written: the rows' other values stay as they are.
    const QString update = QStringLiteral("UPDATE JobHeader SET BadCk = ? WHERE ID = ?");
    for (const auto &[id, badCk] : badCks)
        c.executeKept(update, {badCk, id});
    rows.close();
}


// As RepostRows, with the split families' totals checked on the rows as the
// rules leave them: every row is derived first, its new values held in
// place of those read, then each family's BadCk is worked out from its
// members' new values and saved in the row's own update, only where it
// differs from what the row holds. False, with nothing written, when the
// dataset lacks a field the check reads or cannot write BadCk, or when the
// saves compare the values read (which the values held replace): the caller
// then checks the families on the rows as stored.
bool RepostRowsWithFamilies(Dataset &ds, const std::vector<int> &order, JobRuleContext &ctx,
                            const SplitFamilies &families, const std::function<void(int)> &before,
                            const std::function<void(int)> &after)
{
    static const QString badCkField = QStringLiteral("BadCk");
    for (const QString &name : SplitFamilyFields(families.field))
        if (ds.fieldIndex(name) < 0)
            return false;
    const int badCkIndex = ds.fieldIndex(badCkField);
    if (badCkIndex < 0 || !ds.canModify(badCkIndex) || ChecksOriginals(ds))
        return false;
    const int n = ds.recordCount();
    DatasetRowEdit row(ds);
    // Each row's assigned fields, a run of one list: first[r], count[r].
    std::vector<int> assignedFields;
    std::vector<quint32> first(static_cast<size_t>(n), 0), count(static_cast<size_t>(n), 0);
    for (int r : order) {
        before(r);
        EditRowByRules(row, ds, r, ctx);
        first[size_t(r)] = quint32(assignedFields.size());
        count[size_t(r)] = quint32(row.assignedIndexes().size());
        QVariant *held = ds.heldValues(r);
        for (int i : row.assignedIndexes()) {
            assignedFields.push_back(i);
            held[i] = row.assignedValue(i);
        }
        ProgressPump();
    }

    SetProgressStatus(QStringLiteral("Checking totals"));
    std::vector<HeldRow> records;
    records.reserve(size_t(n));
    for (int r = 0; r < n; ++r)
        records.emplace_back(ds, r);
    const auto badCks = SplitFamilyBadCks(families, [&](qint64 id) -> const RecordAccess * {
        const int r = ds.rowOfId(id);
        return r < 0 ? nullptr : &records[size_t(r)];
    });
    // A row in two families gets the last one's, as when each was written.
    std::vector<const QString *> badCkOf(static_cast<size_t>(n), nullptr);
    for (const auto &[id, badCk] : badCks) {
        const int r = ds.rowOfId(id);
        if (r >= 0)
            badCkOf[size_t(r)] = &badCk;
    }

    for (int r : order) {
        row.begin(r);
        const QVariant *held = ds.storedValues(r);
        for (quint32 k = first[size_t(r)], end = k + count[size_t(r)]; k < end; ++k)
            row.assignConverted(assignedFields[k], held[assignedFields[k]]);
        if (const QString *badCk = badCkOf[size_t(r)])
            row.setValue(badCkField, *badCk);
        row.write(false);
        after(r);
    }
    return true;
}

// As RepostRowsWithFamilies over every job, on a file, the jobs read a part
// at a time: each part holds whole families (families sharing a job count
// as one), its jobs in the order of the IDs given. False, with nothing
// written, as RepostRowsWithFamilies. ds is left closed.
bool RepostJobsByFamilyParts(Dataset &ds, const QString &columns, const std::vector<qint64> &ids,
                             JobRuleContext &ctx, const SplitFamilies &families,
                             const std::function<void(int)> &before, const std::function<void(int)> &after)
{
    std::unordered_map<qint64, size_t> placeOf;
    placeOf.reserve(ids.size());
    for (size_t k = 0; k < ids.size(); ++k)
        placeOf.emplace(ids[k], k);
    // Families joined by the jobs they share.
    std::vector<size_t> group(families.members.size());
    for (size_t f = 0; f < group.size(); ++f)
        group[f] = f;
    const auto top = [&](size_t f) {
        while (group[f] != f)
            f = group[f] = group[group[f]];
        return f;
    };
    constexpr size_t kNone = size_t(-1);
    std::vector<size_t> familyOf(ids.size(), kNone);
    for (size_t f = 0; f < families.members.size(); ++f) {
        for (qint64 id : families.members[f]) {
            const auto it = placeOf.find(id);
            if (it == placeOf.end())
                continue;
            size_t &at = familyOf[it->second];
            if (at == kNone)
                at = f;
            else
                group[top(f)] = top(at);
        }
    }
    std::unordered_map<size_t, std::vector<size_t>> jobsOfGroup, familiesOfGroup;
    for (size_t k = 0; k < ids.size(); ++k)
        if (familyOf[k] != kNone)
            jobsOfGroup[top(familyOf[k])].push_back(k);
    for (size_t f = 0; f < families.members.size(); ++f)
        familiesOfGroup[top(f)].push_back(f);

    // The parts: jobs taken in the order given, each with its group's.
    std::vector<char> placed(ids.size(), 0);
    std::vector<size_t> part;
    std::vector<qint64> partIds;
    SplitFamilies partFamilies;
    partFamilies.field = families.field;
    std::vector<size_t> partFamilyIndexes;
    bool first = true;
    const auto flush = [&]() {
        std::sort(part.begin(), part.end());
        partIds.clear();
        for (size_t k : part)
            partIds.push_back(ids[k]);
        std::sort(partFamilyIndexes.begin(), partFamilyIndexes.end());
        partFamilies.members.clear();
        for (size_t f : partFamilyIndexes)
            partFamilies.members.push_back(families.members[f]);
        const std::vector<int> order = OpenJobsOfIds(ds, columns, partIds.data(), partIds.size());
        if (!RepostRowsWithFamilies(ds, order, ctx, partFamilies, before, after)) {
            if (!first)
                throw DbError(DbErrorKind::Other, QStringLiteral("The jobs could not be checked"));
            return false;
        }
        first = false;
        part.clear();
        partFamilyIndexes.clear();
        return true;
    };
    for (size_t k = 0; k < ids.size(); ++k) {
        if (placed[k])
            continue;
        if (familyOf[k] == kNone) {
            placed[k] = 1;
            part.push_back(k);
        } else {
            const size_t g = top(familyOf[k]);
            for (size_t j : jobsOfGroup[g]) {
                placed[j] = 1;
                part.push_back(j);
            }
            const std::vector<size_t> &fs = familiesOfGroup[g];
            partFamilyIndexes.insert(partFamilyIndexes.end(), fs.begin(), fs.end());
        }
        if (part.size() >= kJobsAtOnce && !flush()) {
            ds.close();
            return false;
        }
    }
    if (!part.empty() && !flush()) {
        ds.close();
        return false;
    }
    ds.close();
    return true;
}

QString CopyFailureText(const QString &source, const QString &target)
{
    return QStringLiteral("There was a problem copying the file:") + CRLF + source + CRLF + QStringLiteral("to") + CRLF
           + target + CRLF + CRLF
           + QStringLiteral("You may need to restart the computer that is hosting the data file to clear all locks.");
}

QString UpdateFailureText(const QString &path, const QString &reason)
{
    return QStringLiteral("There was a problem updating the file:") + CRLF + path + CRLF
           + QStringLiteral("If others are using the data, they may need to all exit before the file can be updated.")
           + CRLF + CRLF + reason;
}

// A box shown with the progress window hidden meanwhile.
int BoxWithoutProgress(const QString &text, const QString &caption, unsigned flags)
{
    const bool wasVisible = ProgressVisible();
    SetProgressVisible(false);
    const int answer = AppTimedMessageBox(text, caption, flags);
    if (wasVisible)
        SetProgressVisible(true);
    return answer;
}

} // namespace

// --- helpers -------------------------------------------------------------------

QString DataVersionTextOf(int version)
{
    QString digits = QString::number(version);
    if (digits.size() > 6)
        digits = digits.right(6);
    digits = digits.rightJustified(6, QLatin1Char(' '));
    QString first = digits.mid(0, 2).trimmed();
    if (first.isEmpty())
        first = QStringLiteral("0");
    return first + QLatin1Char('.') + digits.mid(2, 2).trimmed() + QLatin1Char('.') + digits.mid(4, 2).trimmed();
}

const QStringList &RebuildTables()
{
    static const QStringList names = [] {
        QStringList n;
        for (const TableInfo &t : Tables())
            n << t.name;
        return n;
    }();
    return names;
}

void CopyDatasetRecord(Connection &c, const QSqlRecord &source, const QString &targetTable,
                       const QStringList &targetColumns, const QString &displayField)
{
    QStringList names, marks;
    QVariantList values;
    for (int i = 0; i < source.count(); ++i) {
        const QString name = source.fieldName(i);
        const auto it = std::find_if(targetColumns.begin(), targetColumns.end(),
                                     [&](const QString &t) { return t.compare(name, Qt::CaseInsensitive) == 0; });
        if (it == targetColumns.end())
            continue;
        if (name.compare(displayField, Qt::CaseInsensitive) == 0)
            SetProgressStatus2(source.value(i).toString());
        names << SqlIdentifier(*it);
        marks << QStringLiteral("?");
        values << source.value(i);
    }
    c.execute(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                  .arg(SqlIdentifier(targetTable), names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
              values);
}

int CopyTableRows(Connection &c, const QString &sourceTable, const QString &targetTable, bool lastRows,
                  const QString &displayField, const QString &orderBy)
{
    QString sql = QStringLiteral("SELECT * FROM ") + SqlIdentifier(sourceTable);
    if (!orderBy.isEmpty())
        sql += QStringLiteral(" ORDER BY ") + orderBy;
    else if (!c.isServer())
        sql += QStringLiteral(" ORDER BY rowid");
    // Read whole before writing: the source stays as it was while rows go in.
    QList<QSqlRecord> rows;
    {
        QSqlQuery q = c.query(sql);
        while (q.next())
            rows << q.record();
        if (q.lastError().isValid())
            throw Connection::MakeError(q.lastError(), sql);
    }
    const QStringList targetColumns = c.columnNames(targetTable);
    const int from = lastRows && rows.size() > 1 ? int(rows.size()) - 2 : 0;
    int copied = 0;
    for (int r = from; r < rows.size(); ++r) {
        CopyDatasetRecord(c, rows[r], targetTable, targetColumns, displayField);
        SetProgressStatus3(QString::number(++copied));
        ProgressPump();
    }
    SetProgressStatus2(QString());
    SetProgressStatus3(QString());
    return copied;
}

// --- the check -------------------------------------------------------------------

ScheduleRebuild::ScheduleRebuild(WarehouseSession &s, QObject *t, QWidget *owner)
    : session(s), target(t), progressOwner(owner)
{
}

JobRuleContext ScheduleRebuild::ruleContext() const
{
    JobRuleContext ctx;
    ReadProgramSettings(ctx);
    ctx.SkipRecordRules = false;
    // A whole-file pass is no user's edit: the stamps stay.
    ctx.BulkUpdate = true;
    return ctx;
}

bool ScheduleRebuild::reconnectSchedule()
{
    Connection *conn = session.aconTarnwick();
    if (!conn)
        return false;
    if (conn->isOpen())
        return true;
    try {
        ConnectionSettings s;
        s.kind = StoreKind::Sqlite;
        s.filePath = DataFolder + ScheduleFileName;
        conn->open(s);
    } catch (const DbError &e) {
        qCWarning(lcRebuild).noquote() << "reconnecting the schedule failed:" << e.message();
        return false;
    }
    // The maintenance close let go of the cache entry; it is the branch's again.
    const int index = session.CurrentCacheIndex;
    if (index >= 0 && index < int(session.ConnectionCache().size())) {
        WarehouseSession::CacheEntry &e = *session.ConnectionCache()[size_t(index)];
        if (e.connection.get() == conn && e.code.isEmpty()) {
            e.code = CurrentWarehouse;
            e.folder = DataFolder;
            e.file = ScheduleFileName;
        }
    }
    return true;
}

void ScheduleRebuild::CheckScheduleVersion()
{
    HourGlass hg;
    session.RebuildIncomplete = false;
    if (hooks.clearRequestIndicators)
        hooks.clearRequestIndicators();
    SuppressErrorReportsGuard quiet;

    Connection *conn = session.aconTarnwick();
    if (!conn || !conn->isOpen())
        return;

    // The settings row: a file without one gets one at version 0.
    int fileReSynch = 0;
    bool readable = true;
    try {
        if (conn->scalar(QStringLiteral("SELECT COUNT(*) FROM system")).toInt() == 0)
            conn->execute(QStringLiteral("INSERT INTO system (Version) VALUES (0)"));
        ScheduleFileVersion = VarToIntDef(conn->scalar(QStringLiteral("SELECT Version FROM system")));
        if (conn->columnExists(kSettingsTable, QStringLiteral("VersionReSynch")))
            fileReSynch = VarToIntDef(conn->scalar(QStringLiteral("SELECT VersionReSynch FROM system")));
        else
            ScheduleFileVersion = 0;
    } catch (const DbError &) {
        readable = false;
    }
    if (!readable || ScheduleFileVersion < TemplateVersion) {
        if (!RebuildScheduleFile(TemplateVersion)) {
            if (Connection *c = session.aconTarnwick())
                c->close();
            return;
        }
    }
    if (session.RebuildIncomplete)
        return;

    if (!reconnectSchedule())
        return;
    conn = session.aconTarnwick();
    if (fileReSynch < TemplateReSynch) {
        HourGlass busy;
        ShowProgress(progressOwner, QStringLiteral("Refreshing"));
        SetProgressStatus(QStringLiteral("Refreshing existing Jobs . ."));
        SetProgressStatus2(QStringLiteral("%1 < %2").arg(fileReSynch).arg(TemplateReSynch));
        SetProgressStatus3(DataFolder + ScheduleFileName);
        if (hooks.jobListControls)
            hooks.jobListControls(true);
        ReSynchJobs(*conn);
        if (hooks.jobListControls)
            hooks.jobListControls(false);
        SetProgressStatus(QString());
        SetProgressStatus2(QString());
        SetProgressStatus3(QString());
        CloseProgress();
    }

    // The request labels and the version shown.
    try {
        const QList<QVariantList> rows =
            conn->rows(QStringLiteral("SELECT Version, ExitRequest, LeaveOn FROM system ORDER BY rowid"));
        if (!rows.isEmpty()) {
            const QVariantList &r = rows.first();
            ScheduleFileVersion = VarToIntDef(r.value(0));
            if (hooks.requestLabels)
                hooks.requestLabels(VarToBoolDef(r.value(1)) || ShutdownTick > 0,
                                    ManagerRights && VarToBoolDef(r.value(2)));
        }
    } catch (const DbError &) {
    }
    DataVersionText = DataVersionTextOf(ScheduleFileVersion);
}

bool ScheduleRebuild::ReSynchJobs(Connection &c)
{
    LastFailure.clear();
    if (session.JobGridColumns.isEmpty())
        session.BuildJobHeaderColumnLists();
    JobRuleContext ctx = ruleContext();
    Dataset ds;
    ds.setConnection(&c);
    ApplyJobHeaderFieldTypes(ds);
    try {
        // One transaction: the level is raised only when every job was posted.
        TransactionGuard tx(c);
        const QString columns = RepostColumns(c, session.JobGridColumns);
        const QString orderBy = SqlIdentifier(QStringLiteral("Project Name")) + QStringLiteral(", ID");
        static const QString projectName = QStringLiteral("Project Name");
        const auto before = [&](int r) { SetProgressStatus2(VarToStrDef(ds.value(r, projectName))); };
        const auto after = [](int) { ProgressPump(); };
        // On a file the rows are read in the write transaction, a part at a
        // time; the server's are read whole.
        const std::vector<qint64> ids = c.isServer() ? std::vector<qint64>() : JobIdsInOrder(c, orderBy);
        if (!ids.empty())
            RepostJobsByIds(ds, columns, ids, ctx, before, after);
        else
            RepostRows(ds, OpenJobsInOrder(ds, columns, orderBy), ctx, before, after);
        SetProgressStatus2(QStringLiteral("Updating system table"));
        c.execute(QStringLiteral("UPDATE system SET VersionReSynch = ?"), {TemplateReSynch});
        tx.commit();
        // Let go of the rows once the file is free for the others again.
        ds.close();
    } catch (const DbError &e) {
        LastFailure = e.message();
        qCWarning(lcRebuild).noquote() << "re-synch of the jobs failed:" << e.message();
        CloseQuietly(&ds);
        return false;
    }
    return true;
}

// --- the rebuild -------------------------------------------------------------------

void ScheduleRebuild::busyFile(const QString &path)
{
    SetProgressStatus(QStringLiteral("File Busy"));
    SetProgressStatus2(path);
    QString text = (ManualRebuild ? QStringLiteral("It is currently not possible to rebuild the database file:")
                                  : QStringLiteral("It is currently not possible to update the database file to be "
                                                   "compatible with this version of Tarnwick:"))
                   + CRLF + path + CRLF + CRLF
                   + QStringLiteral("If others are using the data, they may need to all exit their Tarnwick "
                                    "applications before the file can be updated.")
                   + CRLF
                   + QStringLiteral("You can either select a different database or leave all selected as unchecked "
                                    "to not use any data at this time.");
    unsigned flags = MB_OK | MB_ICONWARNING;
    if (AdminRights) {
        text += CRLF + CRLF
                + QStringLiteral("Do you wish to turn on the Please Exit and Leave ON requests for the other users?");
        flags = MB_YESNO | MB_ICONWARNING;
    }
    const int answer = BoxWithoutProgress(text, kUpdateError, flags);
    if (AdminRights && answer == IDYES) {
        Connection c;
        try {
            ConnectionSettings s;
            s.kind = StoreKind::Sqlite;
            s.filePath = path;
            s.busyTimeoutMs = BusyTimeoutMs;
            c.open(s);
            c.execute(QStringLiteral("UPDATE system SET ExitRequest = 1, LeaveOn = 1"));
        } catch (const DbError &) {
            BoxWithoutProgress(QStringLiteral("Unable to set request to leave."), QStringLiteral("REQUEST FAILURE"),
                               MB_OK | MB_ICONWARNING);
        }
        // The users of the busy file, whoever holds it.
        Dataset users;
        if (c.isOpen()) {
            users.setConnection(&c);
            users.setSql(QStringLiteral("SELECT * FROM Users ORDER BY UserName"));
            try {
                users.open();
            } catch (const DbError &e) {
                qCWarning(lcRebuild).noquote() << "users of the busy file not read:" << e.message();
            }
        }
        PostMessage(target, WM_PAUSETIMERS, 1, 0);
        if (hooks.showUsersWindow)
            hooks.showUsersWindow(users, path);
        users.close();
        c.close();
    }
}

void ScheduleRebuild::rebuildInPlace(Connection &c, int v)
{
    const auto before = CountRows(c);

    QString problem;
    const bool damaged = !IntegrityOk(c, &problem);
    if (damaged)
        qCWarning(lcRebuild).noquote() << "integrity check of the schedule file:" << problem;

    // Missing tables and columns.
    SetProgressStatus(QStringLiteral("Job file structure . ."));
    UpgradeSchema(c, ScheduleFileStore);

    // A repair, or a damaged file: every table made again from the catalogue
    // and its rows copied over, keeping their IDs.
    if (v <= 0 || damaged) {
        static const QStringList statuses{
            QStringLiteral("Adding existing Jobs . ."),      QStringLiteral("Adding existing Scrap . ."),
            QStringLiteral("Adding existing Ship Months . ."), QStringLiteral("Adding existing Recurring . ."),
            QStringLiteral("Adding existing LaborTally . ."), QStringLiteral("Adding existing Users . ."),
            QStringLiteral("Adding existing Drivers . ."),   QStringLiteral("Adding existing System . ."),
        };
        for (int i = 0; i < Tables().size(); ++i) {
            const TableInfo &t = Tables()[i];
            const SchemaTable *def = FindSchemaTable(ScheduleFileStore, t.name);
            if (!def || !c.tableExists(t.name))
                continue;
            SetProgressStatus(statuses.value(i));
            SchemaTable scratch = *def;
            scratch.name = t.name + QStringLiteral("_rebuild");
            c.execute(QStringLiteral("DROP TABLE IF EXISTS ") + SqlIdentifier(scratch.name));
            c.execute(CreateTableSql(scratch, ScheduleFileStore, SqlDialect::Sqlite));
            CopyTableRows(c, t.name, scratch.name, t.name == kSettingsTable, t.displayField, t.orderBy);
            c.execute(QStringLiteral("DROP TABLE ") + SqlIdentifier(t.name));
            c.execute(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(SqlIdentifier(scratch.name), SqlIdentifier(t.name)));
        }
    }

    if (session.JobWorkColumns.isEmpty())
        session.BuildJobHeaderColumnLists();
    const QString columns = session.JobWorkColumns;
    const QString projectName = SqlIdentifier(QStringLiteral("Project Name"));
    JobRuleContext ctx = ruleContext();

    // Priorities below 1: each job placed first in its date group.
    SetProgressStatus(QStringLiteral("Updating Jobs . ."));
    Dataset list;
    list.setConnection(&c);
    ApplyJobHeaderFieldTypes(list);
    const QString byPriority =
        QStringLiteral("SELECT ") + columns + QStringLiteral(" FROM JobHeader ORDER BY Priority, ") + projectName;
    // The lowest priority first: the whole list only when it lies below 1.
    list.setSql(byPriority + QStringLiteral(" LIMIT 1"));
    list.open();
    const bool renumber = !list.isEmpty() && VarToIntDef(list.value(QStringLiteral("Priority"))) < 1;
    if (renumber) {
        list.setSql(byPriority);
        list.open();
        SetProgressStatus(QStringLiteral("Checking priorities"));
        DateGroupEnv env;
        env.connection = &c;
        env.DateGroupField = DateGroupField;
        env.Warehouse = CurrentWarehouse;
        env.ctx = &ctx;
        env.stopOnFailure = true;
        int count = 0;
        for (int r = 0; r < list.recordCount(); ++r) {
            if (VarToIntDef(list.value(r, QStringLiteral("Priority"))) >= 1)
                continue;
            SetProgressStatus2(VarToStrDef(list.value(r, QStringLiteral("Project Name"))));
            SetProgressStatus3(QString::number(++count));
            RenumberDateGroupPriorities(env, list.value(r, DateGroupField),
                                        VarToIntDef(list.value(r, QStringLiteral("ID"))), 0, false);
            ProgressPump();
        }
    }

    // Every job derived again through the record rules, stamps kept, and
    // the split families' totals checked on the rows so derived.
    list.close();
    const SplitFamilies families = FindSplitFamilies(c, DateGroupField, NoneWarehouseMode);
    QString readColumns = RepostColumns(c, columns);
    if (!families.members.empty())
        readColumns = WithColumns(c, readColumns, SplitFamilyFields(families.field) << QStringLiteral("BadCk"));
    static const QString projectNameField = QStringLiteral("Project Name");
    int count = 0;
    const auto beforeRow = [&](int r) {
        SetProgressStatus2(VarToStrDef(list.value(r, projectNameField)));
        SetProgressStatus3(QString::number(++count));
    };
    const auto afterRow = [](int) { ProgressPump(); };
    // The jobs read a part at a time where their IDs allow it.
    const std::vector<qint64> idsInOrder = JobIdsInOrder(c, projectName);
    if (!idsInOrder.empty() && families.members.empty()) {
        RepostJobsByIds(list, readColumns, idsInOrder, ctx, beforeRow, afterRow);
        SetProgressStatus(QStringLiteral("Checking totals"));
        WriteSplitFamilyBadCks(c, families);
    } else if (idsInOrder.empty()
               || !RepostJobsByFamilyParts(list, readColumns, idsInOrder, ctx, families, beforeRow, afterRow)) {
        count = 0;
        const std::vector<int> order = OpenJobsInOrder(list, readColumns, projectName);
        if (families.members.empty() || !RepostRowsWithFamilies(list, order, ctx, families, beforeRow, afterRow)) {
            RepostRows(list, order, ctx, beforeRow, afterRow);
            SetProgressStatus(QStringLiteral("Checking totals"));
            list.close();
            WriteSplitFamilyBadCks(c, families);
        }
    }
    list.close();

    // JobID: every job has one, and unsplit jobs do not share one.
    SetProgressStatus(QStringLiteral("Checking internal JobID"));
    const QList<QVariantList> ids =
        c.rows(QStringLiteral("SELECT ID, JobID, SplitLevel FROM JobHeader ORDER BY JobID, ID"));
    QStringList jobIds;
    for (const QVariantList &r : ids)
        jobIds << VarToStrDef(r.value(1)).trimmed();
    auto give = [&](int i) {
        jobIds[i] = NewGuidText();
        c.execute(QStringLiteral("UPDATE JobHeader SET JobID = ? WHERE ID = ?"), {jobIds[i], ids[i].value(0)});
    };
    for (int i = 0; i < ids.size(); ++i) {
        SetProgressStatus2(jobIds[i]);
        SetProgressStatus3(QString::number(i + 1));
        if (i % 20 == 0)
            QCoreApplication::processEvents();
        if (jobIds[i].isEmpty())
            give(i);
        if (i + 1 < ids.size() && jobIds[i + 1].compare(jobIds[i], Qt::CaseInsensitive) == 0
            && VarToIntDef(ids[i + 1].value(2)) == 0)
            give(i + 1);
    }
    list.close();

    // Exactly one settings row, the last.
    SetProgressStatus(QStringLiteral("Finalizing . ."));
    c.execute(QStringLiteral("DELETE FROM system WHERE rowid <> (SELECT MAX(rowid) FROM system)"));
    if (c.scalar(QStringLiteral("SELECT COUNT(*) FROM system")).toInt() == 0)
        c.execute(QStringLiteral("INSERT INTO system (Version) VALUES (?)"), {v > 0 ? v : 0});
    // A new version starts the file afresh; a repair leaves the users'
    // requests and the change counter as they stand.
    if (v > 0)
        c.execute(QStringLiteral("UPDATE system SET Version = ?, ExitRequest = 0, LeaveOn = 0, ChangeCnt = 0"), {v});

    // Nothing may be lost on the way.
    const auto after = CountRows(c);
    for (const auto &[table, rows] : before) {
        const qint64 now = after.count(table) ? after.at(table) : -1;
        if (now != rows)
            throw DbError(DbErrorKind::Other, QStringLiteral("The table %1 held %2 rows before and %3 after.")
                                                  .arg(table)
                                                  .arg(rows)
                                                  .arg(now));
    }
    const int settingsRows = c.scalar(QStringLiteral("SELECT COUNT(*) FROM system")).toInt();
    if (settingsRows != 1)
        throw DbError(DbErrorKind::Other, QStringLiteral("The settings table holds %1 rows.").arg(settingsRows));
    SetProgressStatus(QStringLiteral("Done"));
}

bool ScheduleRebuild::RebuildScheduleFile(int v)
{
    session.RebuildIncomplete = true;
    LastFailure.clear();
    bool result = true;
    QCoreApplication::processEvents();
    if (hooks.jobListControls)
        hooks.jobListControls(true);
    ShowProgress(progressOwner, QStringLiteral("Updating"));
    SuppressErrorReportsGuard quiet;
    const QString folder = DataFolder;
    const QString file = ScheduleFileName;
    const QString path = folder + file;
    // The data folder is walked once and held to the end: the request to
    // leave is withdrawn, and the safety copies are made, in the folder the
    // request was written in, whatever its name leads to meanwhile.
    HeldUsersOffRequest usersOff;
    usersOff.request(folder);
    session.ForcedDatabaseClose = true;
    session.CloseJobDatabase(folder, file);
    SetProgressStatus(QStringLiteral("Job file structure . ."));
    session.BuildJobHeaderColumnLists();

    // Step 13 of every way out. A request that stays is told, never passed
    // over: every user of the branch is kept out until it goes.
    struct Finish {
        ScheduleRebuild &self;
        HeldUsersOffRequest &usersOff;
        ~Finish()
        {
            if (self.hooks.jobListControls)
                self.hooks.jobListControls(false);
            QString why;
            if (!usersOff.withdraw(&why)) {
                qCWarning(lcRebuild).noquote() << "the request to leave was not withdrawn:" << why;
                BoxWithoutProgress(UsersOffNotWithdrawnText(why), SuspensionNotRemovedCaption(),
                                   MB_OK | MB_ICONWARNING);
            }
            CloseProgress();
        }
    } finish{*this, usersOff};

    // Safety copies, unchecked: a repair copies a damaged file.
    const TrustedPath &data = usersOff.held();
    const QString origName = file.left(file.size() - 3) + QStringLiteral("Orig");
    const QString stampedName =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd@hhmm")) + '_' + file;
    auto copy = [&](const QString &name) {
        // A copy is one long step: the status is painted first.
        ProgressPump(true);
        DatabaseCopyFailure failure;
        if (data.folder && CopyDatabaseFileTo(path, data.folder, name, false, &failure))
            return true;
        LastFailure = data.folder ? failure.reason : data.error;
        BoxWithoutProgress(CopyFailureText(path, folder + name), kUpdateError, MB_OK | MB_ICONWARNING);
        return false;
    };
    // The safety copy is a regular file at its name, aged by its own time;
    // anything else there (a link, a folder) is no copy and is never
    // followed.
    auto heldCopy = [&](struct stat *st) {
        return data.folder && data.folder->statAt(origName, st) && S_ISREG(st->st_mode);
    };
    struct stat orig {};
    if (heldCopy(&orig) && QDateTime::currentSecsSinceEpoch() - qint64(orig.st_mtim.tv_sec) > 24 * 3600)
        data.folder->removeAt(origName);
    if ((!heldCopy(&orig) && !copy(origName)) || !copy(stampedName))
        return false;

    // The file itself, in one exclusive transaction.
    Connection c;
    try {
        ConnectionSettings s;
        s.kind = StoreKind::Sqlite;
        s.filePath = path;
        s.busyTimeoutMs = BusyTimeoutMs;
        c.open(s);
        c.beginExclusive();
    } catch (const DbError &e) {
        c.close();
        LastFailure = e.message();
        if (e.kind() == DbErrorKind::Locked) {
            busyFile(path);
            if (!ManualRebuild)
                PostMessage(target, WM_DATABASESELECTION, 0, 0);
            ScheduleFileVersion = v;
            return true;
        }
        BoxWithoutProgress(UpdateFailureText(path, e.message()), kUpdateError, MB_OK | MB_ICONWARNING);
        PostMessage(target, WM_DATABASESELECTION, 0, 0);
        ScheduleFileVersion = v;
        return true;
    }

    try {
        rebuildInPlace(c, v);
        c.commit();
    } catch (const DbError &e) {
        c.rollback();
        c.close();
        LastFailure = e.message();
        qCWarning(lcRebuild).noquote() << "rebuild of" << path << "rolled back:" << e.message();
        BoxWithoutProgress(UpdateFailureText(path, e.message()), kUpdateError, MB_OK | MB_ICONWARNING);
        PostMessage(target, WM_DATABASESELECTION, 0, 0);
        ScheduleFileVersion = v;
        return result;
    }
    session.RebuildIncomplete = false;
    SetProgressCaption(QStringLiteral("Completing"));
    try {
        c.execute(QStringLiteral("VACUUM"));
    } catch (const DbError &e) {
        qCWarning(lcRebuild).noquote() << "compaction after the rebuild failed:" << e.message();
    }
    c.close();
    ScheduleFileVersion = v;
    return result;
}
