/*
 * Runs the job record rules for the job datasets and holds the job store's shared operations. The
 * rules reach a row through DatasetRecord, over a dataset's current row, or DatasetRowEdit, which
 * buffers assignments to one loaded row and writes them in one updateRow. Both leave out values
 * the row already holds. AttachJobRecordRules hooks the rules into a dataset's before-post handler
 * through a context provider. PLC numbers come from the settings table's counter. Split families
 * are copied, checked and marked one per family. Grid validators return a ValidatorVerdict of
 * value, boxes and messages, and queue each quantity edit in PendingQuantityEdits under the key
 * its WM_APPLYQUANTITYEDIT carries.
 */
#include "jobs/JobStoreRules.h"

#include "jobs/rules/JobRecord.h"
#include "jobs/rules/SplitTotals.h"
#include "jobs/rules/WorkAreas.h"

#include "common/DateTexts.h"
#include "common/MessageBoxes.h"
#include "common/TextParsers.h"
#include "common/ValueConversions.h"
#include "datastore/ScheduleDatabase.h"
#include "datastore/SchemaCatalogue.h"
#include "platform/DateSerial.h"
#include "platform/MessageNumbers.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/FlagScope.h"

#include <QRegularExpression>

#include <memory>
#include <optional>

// The negative-pieces caption also serves the negative-men box in ValidateCrewSizeEdit.
const QString kNegativePiecesText = QStringLiteral("Pieces for a job can not be less than zero. Please correct.");
const QString kNegativePiecesCaption = QStringLiteral("Value incorrect");
const QString kNegativeMenText = QStringLiteral("Men for a job can not be less than zero. Please correct.");
const QString kInvalidDateCaption = QStringLiteral("Invalid Date");

namespace {

const QString kId = QStringLiteral("ID");
const QString kJobId = QStringLiteral("JobID");
const QString kMarked = QStringLiteral("Marked");
const QString kSplitLevel = QStringLiteral("SplitLevel");
const QString kPriority = QStringLiteral("Priority");
const QString kPlannedDlvDate = QStringLiteral("PlannedDlvDate");
const QString kToBeShipped = QStringLiteral("ToBeShipped");

void CheckColumns(const QString &columns)
{
    // Each list is spliced into SQL text through arg, so anything but a plain column list is
    // refused before a query is built.
    if (columns.trimmed().isEmpty() || !IsPlainColumnList(columns))
        throw DbError(DbErrorKind::Other, QStringLiteral("Invalid column list"));
}

// The lower-case column names of a plain list (quotes dropped).
QStringList ColumnNamesOf(const QString &columns)
{
    QStringList names;
    for (QString n : columns.split(QLatin1Char(','))) {
        n = n.trimmed();
        // Example: `ID, "Job Name"` gives "id" and "job name"; a lone quote character is shorter
        // than 2 and kept as it is.
        if (n.startsWith(QLatin1Char('"')) && n.endsWith(QLatin1Char('"')) && n.size() > 1)
            n = n.mid(1, n.size() - 2);
        names << n.toLower();
    }
    return names;
}

// Columns every copy keeps on both stores, though the file store's grid list
// does not select them: the outlet sizes, the file folder and the bundling keys.
const QStringList &CopiedOnEveryStore()
{
    static const QStringList names{QStringLiteral("OutletsPiecesS"), QStringLiteral("OutletsPiecesM"),
                                   QStringLiteral("OutletsPiecesL"), QStringLiteral("FileFolder"),
                                   QStringLiteral("Bundles"), QStringLiteral("pid")};
    return names;
}

SchemaStore StoreOf(const Connection &c)
{
    return c.isServer() ? ScheduleServerStore : ScheduleFileStore;
}

QString SettingsTableName(const Connection &c)
{
    const SchemaTable *t = SettingsTableOf(StoreOf(c));
    // Falls back to "system" when the catalogue has no settings table for the store.
    return t ? t->nameIn(StoreOf(c)) : QStringLiteral("system");
}

// The first row of a result, or an error.
QVariantList FirstRow(Connection &c, const QString &sql, const QVariantList &values)
{
    const QList<QVariantList> rows = c.rows(sql, values);
    // Raises on no rows or an empty first row, so callers read first() without checking.
    if (rows.isEmpty() || rows.first().isEmpty())
        throw DbError(DbErrorKind::Other, QStringLiteral("No row"));
    return rows.first();
}

// Copies every field the target has and can write; a field that fails is
// passed over.
void CopyFields(const Dataset &source, Dataset &target)
{
    // Matches fields by name. Fields the target lacks or cannot write are skipped, and a DbError
    // on one field skips only that field; other errors propagate.
    for (int i = 0; i < source.fieldCount(); ++i) {
        const QString name = source.fieldName(i);
        try {
            if (!target.hasField(name) || !target.canModify(name))
                continue;
            target.setValue(name, source.value(i));
        } catch (const DbError &) {
        }
    }
}

void Post(ValidatorVerdict &verdict, QObject *target, unsigned msg, WPARAM w = 0, LPARAM l = 0)
{
    WindowMessage m;
    m.msg = msg;
    m.wParam = w;
    m.lParam = l;
    // The message is recorded even with no target, so callers see what was meant to be sent.
    verdict.messages << m;
    if (target)
        PostMessage(target, msg, w, l);
}

void ShowBox(ValidatorVerdict &verdict, const QString &text, const QString &caption)
{
    PromptRequest r;
    r.kind = PromptKind::TimedMessageBox;
    r.text = text;
    r.caption = caption;
    r.flags = MB_OK;
    // Recorded in the verdict, then shown at once as a timed box with MB_OK.
    verdict.boxes << r;
    AppTimedMessageBox(text, caption, MB_OK);
}

bool IsNumericFieldType(FieldType t)
{
    switch (t) {
    case FieldType::Integer:
    case FieldType::Real:
    case FieldType::Single:
    case FieldType::Boolean:
    // Booleans and dates count as numbers here, so ValidateQuantityEdit keeps their old value as a
    // float.
    case FieldType::DateTime:
        return true;
    default:
        return false;
    }
}


// Two entries of the Fab date column name the same value.
bool SameFabDateValue(const QVariant &a, const QVariant &b)
{
    const bool aNull = IsNullValue(a), bNull = IsNullValue(b);
    // Two nulls match and a single null does not. Example: a date value and a text naming the same
    // date match by serial; text compare is used only when either side fails to parse.
    if (aNull || bNull)
        return aNull && bNull;
    double da = 0, db = 0;
    if (TryVarToDateTime(a, da) && TryVarToDateTime(b, db))
        return da == db;
    return VarToStrDef(a) == VarToStrDef(b);
}

// The same value as a field holds it; false whenever in doubt. A single
// field holds a number narrowed to a float: a value narrowing to the same
// float is the same.
bool SameValue(const QVariant &held, const QVariant &v, bool single)
{
    // Invalid and null count as one empty state.
    const bool heldNull = !held.isValid() || held.isNull();
    const bool vNull = !v.isValid() || v.isNull();
    if (heldNull || vNull)
        return heldNull && vNull;
    const QMetaType dt = QMetaType::fromType<TDateTime>();
    // A date matches only another date, never a number with the same serial.
    if (held.metaType() == dt || v.metaType() == dt)
        return held.metaType() == dt && v.metaType() == dt && held.value<TDateTime>() == v.value<TDateTime>();
    if (IsNumberVariant(held) || held.typeId() == QMetaType::Bool) {
        if (!IsNumberVariant(v) && v.typeId() != QMetaType::Bool)
            return false;
        // Example: a stored single holding 0.1f and an entered double 0.1 narrow to the same float
        // and match, so no update is written.
        if (single)
            return float(VarToFloatDef(held)) == float(VarToFloatDef(v));
        return VarToFloatDef(held) == VarToFloatDef(v);
    }
    if (held.typeId() == QMetaType::QString && v.typeId() == QMetaType::QString)
        return held.toString() == v.toString();
    // Any other mix of types answers false, so the value is written.
    return false;
}

}   // namespace

bool IsPlainColumnList(const QString &columns)
{
    // Accepts comma-separated items, each `*`, an identifier, or a double-quoted name of letters,
    // digits, underscores and spaces. Example: `ID, "Project Name"` matches; an empty text, a
    // trailing comma or a semicolon does not.
    static const QRegularExpression plain(QStringLiteral(R"(^(\s*(\*|[A-Za-z_][A-Za-z0-9_]*|"[A-Za-z0-9_ ]+")\s*)(,\s*(\*|[A-Za-z_][A-Za-z0-9_]*|"[A-Za-z0-9_ ]+")\s*)*$)"));
    return plain.match(columns).hasMatch();
}

// --- DatasetRecord -------------------------------------------------------------

bool DatasetRecord::hasField(const QString &name) const
{
    return m_ds.fieldIndex(name) >= 0;
}

QVariant DatasetRecord::value(const QString &name) const
{
    const int i = m_ds.fieldIndex(name);
    // A missing field reads as an invalid value instead of raising.
    return i < 0 ? QVariant() : m_ds.value(i);
}

bool DatasetRecord::isNull(const QString &name) const
{
    const int i = m_ds.fieldIndex(name);
    // A missing field counts as null.
    if (i < 0)
        return true;
    const QVariant v = m_ds.value(i);
    return !v.isValid() || v.isNull();
}

void DatasetRecord::setValue(const QString &name, const QVariant &value)
{
    // An edited row writes only what differs from what it holds: a value the
    // rules derive again unchanged stays out of the update.
    const int i = m_ds.fieldIndex(name);
    // Only the Edit state skips equal values; an inserted row gets every value written.
    if (i >= 0 && m_ds.state() == DatasetState::Edit && m_ds.canModify(i)
        && SameValue(m_ds.value(i), value, m_ds.fieldType(i) == FieldType::Single))
        return;
    if (i >= 0)
        m_ds.setValue(i, value);
    else
        m_ds.setValue(name, value);   // refused with the field's name
}

void DatasetRecord::setNull(const QString &name)
{
    setValue(name, QVariant());
}

DatasetRowEdit::DatasetRowEdit(Dataset &dataset) : m_ds(dataset) {}

void DatasetRowEdit::begin(int row)
{
    // The row must be loaded and have stored values; otherwise DbError.
    if (row < 0 || row >= m_ds.recordCount() || !m_ds.storedValues(row))
        throw DbError(DbErrorKind::Other, QStringLiteral("Row %1 cannot be edited").arg(row));
    m_row = row;
    const int n = m_ds.fieldCount();
    // The per-field writable and single flags are cached and rebuilt only when the field count or
    // the dataset's fields generation changes.
    if (m_values.size() != n || m_fieldsGeneration != m_ds.fieldsGeneration()) {
        m_values = QVector<QVariant>(n);
        m_assigned = QVector<bool>(n, false);
        m_assignedIndexes.clear();
        m_modifiable.assign(size_t(n), 0);
        m_single.assign(size_t(n), 0);
        for (int i = 0; i < n; ++i) {
            m_modifiable[size_t(i)] = m_ds.canModify(i);
            m_single[size_t(i)] = m_ds.fieldType(i) == FieldType::Single;
        }
        m_fieldsGeneration = m_ds.fieldsGeneration();
    }
    // Only slots assigned since the last begin are cleared, so a repeated begin does not clear
    // every field.
    for (int i : m_assignedIndexes) {
        m_values[i] = QVariant();
        m_assigned[i] = false;
    }
    m_assignedIndexes.clear();
}

int DatasetRowEdit::indexOf(const QString &name) const
{
    return m_ds.fieldIndex(name);
}

const QVariant &DatasetRowEdit::current(int index) const
{
    // Assigned values shadow stored ones. Callers pass an index already checked against indexOf.
    return m_assigned[index] ? m_values[index] : m_ds.storedValues(m_row)[index];
}

void DatasetRowEdit::assign(int index, const QVariant &value)
{
    checkAssignable(index);
    // Converted through the dataset; assignConverted skips this for a value that is already
    // converted.
    m_values[index] = m_ds.convertedValue(index, value);
    markAssigned(index);
}

void DatasetRowEdit::assignConverted(int index, const QVariant &value)
{
    checkAssignable(index);
    m_values[index] = value;
    markAssigned(index);
}

void DatasetRowEdit::checkAssignable(int index) const
{
    // A negative m_row counts as no row begun, so assigning needs a successful begin first.
    if (m_row < 0)
        throw DbError(DbErrorKind::NotEditing, QStringLiteral("Dataset not in edit or insert mode"));
    if (index < 0 || index >= m_ds.fieldCount())
        throw DbError(DbErrorKind::FieldNotFound, QStringLiteral("Field index %1 out of range").arg(index));
    if (!m_modifiable[size_t(index)])
        throw DbError(DbErrorKind::Other,
                      QStringLiteral("Field '%1' cannot be modified").arg(m_ds.fieldName(index)));
}

void DatasetRowEdit::markAssigned(int index)
{
    // Each field enters the index list once, in first-assignment order, which is the list begin
    // clears.
    if (!m_assigned[index]) {
        m_assigned[index] = true;
        m_assignedIndexes.push_back(index);
    }
}

void DatasetRowEdit::write(bool checkOriginals)
{
    // With nothing assigned, no update is issued. checkOriginals goes to updateRow.
    if (m_row < 0 || m_assignedIndexes.empty())
        return;
    m_ds.updateRow(m_row, m_values, m_assigned, checkOriginals);
}

bool DatasetRowEdit::hasField(const QString &name) const
{
    return indexOf(name) >= 0;
}

QVariant DatasetRowEdit::value(const QString &name) const
{
    const int i = indexOf(name);
    return i < 0 || m_row < 0 ? QVariant() : current(i);
}

const QVariant *DatasetRowEdit::valueInPlace(const QString &name) const
{
    // The missing case points at a static invalid value, so the answer is never null.
    static const QVariant missing;
    const int i = indexOf(name);
    return i < 0 || m_row < 0 ? &missing : &current(i);
}

bool DatasetRowEdit::isNull(const QString &name) const
{
    const int i = indexOf(name);
    if (i < 0 || m_row < 0)
        return true;
    const QVariant &v = current(i);
    return !v.isValid() || v.isNull();
}

void DatasetRowEdit::setValue(const QString &name, const QVariant &value)
{
    // As DatasetRecord: a value the row already holds stays out of the update.
    const int i = indexOf(name);
    // Unlike DatasetRecord, a missing field raises FieldNotFound here.
    if (i < 0)
        throw DbError(DbErrorKind::FieldNotFound, QStringLiteral("Field '%1' not found").arg(name));
    // The skip applies only to a begun row and a writable field; a read-only field goes on to
    // assign, which raises.
    if (m_row >= 0 && m_modifiable[size_t(i)] && SameValue(current(i), value, m_single[size_t(i)]))
        return;
    assign(i, value);
}

void DatasetRowEdit::setNull(const QString &name)
{
    setValue(name, QVariant());
}

void ApplyJobHeaderFieldTypes(Dataset &dataset)
{
    // Built once from the server catalogue's JobHeader Boolean columns and left empty when the
    // table is not found. Each dataset gets the hints before it opens.
    static const QStringList booleans = [] {
        QStringList names;
        if (const SchemaTable *t = FindSchemaTable(ScheduleServerStore, QStringLiteral("JobHeader"))) {
            for (const SchemaColumn &c : t->columns) {
                if (c.type == SchemaType::Boolean)
                    names << c.name;
            }
        }
        return names;
    }();
    for (const QString &name : booleans)
        dataset.setFieldTypeHint(name, FieldType::Boolean);
}

// --- the before-post handler ----------------------------------------------------

JobRuleOutcome RunJobRecordRules(Dataset &dataset, JobRuleContext &ctx)
{
    // Skipped rules or a closed dataset give a default outcome, so the handler's ran check calls
    // no handler.
    if (ctx.SkipRecordRules || !dataset.isOpen())
        return {};
    DatasetRecord record(dataset);
    JobRuleOutcome out = DeriveJobRecordFields(record, ctx);
    // A field the rules need but the row lacks becomes a DbError naming that field, raised out of
    // the handler.
    if (!out.ok())
        throw DbError(DbErrorKind::FieldNotFound, QStringLiteral("%1: Field not found").arg(out.missingField));
    return out;
}

JobRuleOutcome RunJobRecordRules(DatasetRowEdit &row, JobRuleContext &ctx)
{
    if (ctx.SkipRecordRules)
        return {};
    JobRuleOutcome out = DeriveJobRecordFields(row, ctx);
    if (!out.ok())
        throw DbError(DbErrorKind::FieldNotFound, QStringLiteral("%1: Field not found").arg(out.missingField));
    return out;
}

void AttachJobRecordRules(Dataset &dataset, JobRuleContext &ctx, JobRuleOutcomeHandler onOutcome)
{
    // Captures the context's address, so the context must outlive the dataset's handler.
    JobRuleContext *p = &ctx;
    AttachJobRecordRules(dataset, JobRuleContextProvider([p] { return p; }), std::move(onOutcome));
}

void AttachJobRecordRules(Dataset &dataset, JobRuleContextProvider provider, JobRuleOutcomeHandler onOutcome)
{
    dataset.setBeforePost([provider = std::move(provider), onOutcome = std::move(onOutcome)](Dataset &ds) {
        // The provider is asked on each post, so the context can change between posts; a null
        // context posts the row without rules.
        JobRuleContext *ctx = provider ? provider() : nullptr;
        if (!ctx)
            return;
        const JobRuleOutcome out = RunJobRecordRules(ds, *ctx);
        if (out.ran && onOutcome)
            onOutcome(out);
    });
}

void DetachJobRecordRules(Dataset &dataset)
{
    dataset.setBeforePost({});
}

// --- PLC numbers ------------------------------------------------------------------

int TakePlcNumber(Connection &connection, int atLeast)
{
    // One statement reads and advances the counter: the store's row lock
    // (or SQLite's write lock) keeps two copies from reading the same value.
    const QString larger = connection.isServer() ? QStringLiteral("GREATEST") : QStringLiteral("max");
    // Example: a NULL or 0 counter with atLeast 1 stores max(1,1)+1 = 2 and answers 1. A counter
    // of 7 with atLeast 10 stores 11 and answers 10. atLeast is raised to 1 first.
    const QString sql =
        QStringLiteral("UPDATE %1 SET PlcNumber = %2(CASE WHEN COALESCE(PlcNumber, 0) < 1 THEN 1 "
                       "ELSE PlcNumber END, ?) + 1 RETURNING PlcNumber - 1")
            .arg(SettingsTableName(connection), larger);
    const QVariantList row = FirstRow(connection, sql, {std::max(atLeast, 1)});
    bool ok = false;
    const int n = row.first().toInt(&ok);
    // A non-numeric answer is an error, not number 0.
    if (!ok)
        throw DbError(DbErrorKind::Other, QStringLiteral("No PLC number"));
    return n;
}

bool PlcNumberInUse(Connection &connection, int number)
{
    return !connection.rows(QStringLiteral("SELECT 1 FROM JobHeader WHERE PlcNumber = ? LIMIT 1"), {number})
                .isEmpty();
}

std::optional<int> NextFreePlcNumber(Connection &connection)
{
    try {
        // Taking numbers and checking JobHeader share one transaction; any error gives nullopt
        // with the guard uncommitted.
        TransactionGuard guard(connection);
        int n = TakePlcNumber(connection, 1);
        for (int tries = 0; PlcNumberInUse(connection, n); ++tries) {
            // After 1000 skips the answer is nullopt.
            if (tries >= 1000)
                return std::nullopt;
            // The end of the run of used numbers that n starts.
            const QVariantList row = FirstRow(
                connection,
                QStringLiteral("SELECT MIN(p.PlcNumber) + 1 FROM JobHeader p WHERE p.PlcNumber >= ? AND NOT EXISTS "
                               "(SELECT 1 FROM JobHeader q WHERE q.PlcNumber = p.PlcNumber + 1)"),
                {n});
            // Example: with 5, 6 and 7 used and n = 5, the query finds 7 as the end of the run and
            // answers 8, so 8 is asked for. max makes n+1 the least, so each pass moves forward.
            const int free = std::max(VarToIntDef(row.first()), n + 1);
            n = TakePlcNumber(connection, free);
        }
        guard.commit();
        return n;
    } catch (...) {
        return std::nullopt;
    }
}

void InstallPlcNumbering(JobRuleContext &ctx, Connection &connection)
{
    Connection *c = &connection;
    // Captures the connection's address, so the connection must outlive ctx's use. A closed
    // connection answers nullopt.
    ctx.NextPlcNumber = [c]() -> std::optional<int> {
        if (!c->isOpen())
            return std::nullopt;
        return NextFreePlcNumber(*c);
    };
    ctx.PlcNumberInUse = nullptr;
}

// --- split families ---------------------------------------------------------------

qint64 DuplicateJobRecord(Connection &connection, qint64 sourceId, const JobColumnLists &columns,
                          JobRuleContext *ctx)
{
    // The grid list is required and the other two are optional, and every list is checked before
    // it is spliced into SQL.
    CheckColumns(columns.JobGridColumns);
    for (const QString *list : {&columns.JobHeaderInfoColumns, &columns.JobDetailColumns}) {
        if (!list->trimmed().isEmpty())
            CheckColumns(*list);
    }
    FlagScope internalEdit(ctx ? &ctx->InternalEdit : nullptr, true);
    // Every step below commits together; any throw leaves the copy uncommitted.
    TransactionGuard guard(connection);

    const QString byId = QStringLiteral("SELECT %1 FROM JobHeader WHERE ID = ?");
    Dataset source, target;
    for (Dataset *ds : {&source, &target}) {
        ds->setConnection(&connection);
        ApplyJobHeaderFieldTypes(*ds);
    }

    source.setSql(byId.arg(columns.JobGridColumns), {sourceId});
    source.open();
    if (source.isEmpty())
        throw DbError(DbErrorKind::RowChanged, QStringLiteral("Job record %1 not found").arg(sourceId));
    // Opened on no row: the copy is appended without reading the table.
    target.setSql(byId.arg(columns.JobGridColumns), {qint64(-1)});
    target.open();
    target.append();
    CopyFields(source, target);
    target.post();
    // The ID is read back after the post; without a positive one the copy cannot be completed.
    const qint64 newId = VarToIntDef(target.value(kId));
    if (newId <= 0)
        throw DbError(DbErrorKind::Other, QStringLiteral("The copy of job record %1 has no ID").arg(sourceId));

    for (const QString *list : {&columns.JobHeaderInfoColumns, &columns.JobDetailColumns}) {
        if (list->trimmed().isEmpty())
            continue;
        // Each optional list reopens both rows on its own columns and edits the copy already
        // posted.
        source.setSql(byId.arg(*list), {sourceId});
        source.open();
        target.setSql(byId.arg(*list), {newId});
        target.open();
        if (source.isEmpty() || target.isEmpty())
            throw DbError(DbErrorKind::RowChanged, QStringLiteral("Job record %1 not found").arg(sourceId));
        target.edit();
        CopyFields(source, target);
        target.post();
    }
    // Whatever the three lists left out of those columns is copied as well,
    // so both stores give the same row.
    QStringList listed;
    for (const QString *list : {&columns.JobGridColumns, &columns.JobHeaderInfoColumns, &columns.JobDetailColumns})
        listed << ColumnNamesOf(*list);
    QStringList rest;
    // A `*` in any list already selected every column. Otherwise names are compared lower-case.
    // Example: a grid list of "ID, FileFolder" leaves the other five for this pass.
    if (!listed.contains(QStringLiteral("*"))) {
        for (const QString &name : CopiedOnEveryStore())
            if (!listed.contains(name.toLower()))
                rest << name;
    }
    if (!rest.isEmpty()) {
        const QString list = QStringLiteral("ID, ") + rest.join(QStringLiteral(", "));
        source.setSql(byId.arg(list), {sourceId});
        source.open();
        target.setSql(byId.arg(list), {newId});
        target.open();
        if (source.isEmpty() || target.isEmpty())
            throw DbError(DbErrorKind::RowChanged, QStringLiteral("Job record %1 not found").arg(sourceId));
        target.edit();
        CopyFields(source, target);
        target.post();
    }
    source.close();
    target.close();
    guard.commit();
    return newId;
}

SplitCheckResult CheckSplitTotals(Dataset &jobList, const SplitCheckParams &params)
{
    SplitCheckResult result;
    // Nothing runs in none-warehouse mode, on a closed, empty or past-end list, or without an open
    // connection.
    if (params.NoneWarehouseMode || !jobList.isOpen() || jobList.isEmpty() || jobList.eof())
        return result;
    Connection *c = jobList.connection();
    if (!c || !c->isOpen())
        return result;
    QString field;
    // Only the two date fields are accepted, matched case-insensitively and replaced by the fixed
    // spelling, because the name is spliced into the SELECT.
    if (params.DateGroupField.compare(kPlannedDlvDate, Qt::CaseInsensitive) == 0)
        field = kPlannedDlvDate;
    else if (params.DateGroupField.compare(kToBeShipped, Qt::CaseInsensitive) == 0)
        field = kToBeShipped;
    else
        return result;
    QString jobId;
    try {
        int level = 0;
        // A RowId other than the current row is read from the store; 0 or the current row uses the
        // list's values.
        if (params.RowId > 0 && params.RowId != CurrentJobRowId(jobList)) {
            // A row the focus has left: as stored.
            Dataset row;
            row.setConnection(c);
            row.setSql(QStringLiteral("SELECT SplitLevel, JobID FROM JobHeader WHERE ID = ?"), {params.RowId});
            row.open();
            if (row.isEmpty())
                return result;
            level = VarToIntDef(row.value(kSplitLevel));
            jobId = VarToTrimmedStr(row.value(kJobId));
        } else {
            level = VarToIntDef(jobList.value(kSplitLevel));
            jobId = VarToTrimmedStr(jobList.value(kJobId));
        }
        // Split level 0 is not in a family, so nothing is checked or written.
        if (level == 0)
            return result;
    } catch (const DbError &) {
        // A read error answers an empty result instead of raising.
        return result;
    }

    // Fixed names only: the keys that order the family and the compared
    // quantities.
    QStringList names{kId, kSplitLevel, field, kPriority};
    names << SplitTotalsFields();

    // The family read and the BadCk writes share one transaction.
    TransactionGuard guard(*c);
    Dataset family;
    family.setConnection(c);
    family.setSql(QStringLiteral("SELECT %1 FROM JobHeader WHERE JobID = ?").arg(names.join(QStringLiteral(", "))),
                  {jobId});
    family.open();
    if (family.isEmpty())
        return result;

    std::vector<JobRecord> records;
    records.reserve(size_t(family.recordCount()));
    for (int r = 0; r < family.recordCount(); ++r) {
        // Each record holds only the selected names, the form SplitFamilyBadCk reads.
        JobRecord rec(names);
        for (const QString &n : names)
            rec.loadValue(n, family.value(r, n));
        records.push_back(std::move(rec));
    }
    std::vector<const RecordAccess *> rows;
    for (const JobRecord &r : records)
        rows.push_back(&r);
    result.badCk = SplitFamilyBadCk(rows, field);

    // Only BadCk is written: the rows' other values stay as they are.
    for (const JobRecord &r : records) {
        const qint64 id = VarToIntDef(r.value(kId));
        c->execute(QStringLiteral("UPDATE JobHeader SET BadCk = ? WHERE ID = ?"), {result.badCk, id});
        result.rowIds << id;
    }
    family.close();
    guard.commit();
    result.ran = true;

    // A bulk update or no target posts nothing; requeryPosted keeps PostMessage's answer.
    if (!params.BulkUpdate && params.target)
        result.requeryPosted = PostMessage(params.target, WM_REQUERYSCHEDULE);
    return result;
}

bool ResetDoneCounts(Connection &connection, qint64 jobId, JobRuleContext *ctx)
{
    FlagScope internalEdit(ctx ? &ctx->InternalEdit : nullptr, true);
    // Selects ID and each work area's done field only.
    QStringList names{kId};
    for (WorkArea area : kWorkAreas)
        names << AreaFields(area).done;
    Dataset ds;
    ds.setConnection(&connection);
    ds.setSql(QStringLiteral("SELECT %1 FROM JobHeader WHERE ID = ?").arg(names.join(QStringLiteral(", "))),
              {jobId});
    ds.open();
    if (ds.isEmpty())
        return false;
    // In Edit state, DatasetRecord leaves out values the reset does not change.
    ds.edit();
    DatasetRecord record(ds);
    ResetDoneCounts(record);
    ds.post();
    return true;
}

bool MarkJobRecord(Dataset &jobList, QObject *target)
{
    if (!jobList.isOpen() || jobList.isEmpty())
        return false;
    // Read before the loop, because the loop moves the cursor.
    const qint64 focused = CurrentJobRowId(jobList);
    const QString jobId = VarToStrDef(jobList.value(kJobId));
    jobList.disableControls();
    struct Resume {
        Dataset &ds;
        // Controls are enabled again on every exit, thrown ones included.
        ~Resume() { ds.enableControls(); }
    } resume{jobList};

    // One Marked row per family, also when another part lies outside the
    // loaded dates: the loaded parts are unmarked through the list (their
    // rules run), the others in the file, all with the mark or none of it.
    Connection *connection = jobList.connection();
    std::optional<TransactionGuard> guard;
    if (connection)
        guard.emplace(*connection);
    // Loaded rows of the same JobID other than the focused one are unmarked through the list, each
    // posted on its own.
    for (int r = 0; r < jobList.recordCount(); ++r) {
        if (VarToStrDef(jobList.value(r, kJobId)) == jobId && VarToBoolDef(jobList.value(r, kMarked))
            && qint64(VarToIntDef(jobList.value(r, kId))) != focused) {
            jobList.moveTo(r);
            jobList.edit();
            jobList.setValue(kMarked, false);
            jobList.post();
        }
    }
    // Then the store unmarks the rows the list did not load; an empty JobID skips this.
    if (connection && !jobId.isEmpty())
        connection->execute(QStringLiteral("UPDATE JobHeader SET Marked = 0 WHERE JobID = ? AND ID <> ? AND Marked <> 0"),
                            {jobId, focused});
    // The focused row is marked last, inside the same transaction when there is a connection.
    jobList.locateId(focused);
    jobList.edit();
    jobList.setValue(kMarked, true);
    jobList.post();
    if (guard)
        guard->commit();
    PostMessage(target, WM_REGROUP, 0, 0);
    return true;
}

bool UnMarkJobRecord(Dataset &jobList, JobRuleContext &ctx)
{
    if (!jobList.isOpen() || jobList.isEmpty())
        return false;
    // InternalEdit is set for the call, and Clear sets it to false on every exit, not back to its
    // earlier value.
    ctx.InternalEdit = true;
    struct Clear {
        JobRuleContext &ctx;
        ~Clear() { ctx.InternalEdit = false; }
    } clear{ctx};
    const qint64 focused = CurrentJobRowId(jobList);
    jobList.edit();
    jobList.setValue(kMarked, false);
    jobList.post();
    bool stillMarked = false;
    // Answers whether any loaded row is still marked; the scan stops at the first one.
    for (int r = 0; r < jobList.recordCount() && !stillMarked; ++r)
        stillMarked = VarToBoolDef(jobList.value(r, kMarked));
    jobList.locateId(focused);
    return stillMarked;
}

// --- grid validators ---------------------------------------------------------------

LPARAM PendingQuantityEdits::add(const PendingQuantityEdit &edit)
{
    // Keys rise with each add. Key 0 means no entry to runMessage and oldestOfRow.
    const LPARAM key = m_next++;
    m_edits.emplace_back(key, edit);
    return key;
}

std::optional<PendingQuantityEdit> PendingQuantityEdits::take(LPARAM key)
{
    // An entry is removed when taken, so a second take of one key answers nullopt.
    for (auto it = m_edits.begin(); it != m_edits.end(); ++it) {
        if (it->first == key) {
            PendingQuantityEdit edit = std::move(it->second);
            m_edits.erase(it);
            return edit;
        }
    }
    return std::nullopt;
}

LPARAM PendingQuantityEdits::oldestOfRow(qint64 rowId) const
{
    // Entries are kept in add order, so the first match is the oldest. A row ID of 0 or less never
    // matches and answers 0.
    for (const auto &[key, edit] : m_edits)
        if (rowId > 0 && edit.RowId == rowId)
            return key;
    return 0;
}

void PendingQuantityEdits::runMessage(WPARAM wParam, LPARAM key, const Apply &apply)
{
    // Key 0 applies with no edit, only the column from wParam.
    if (key == 0) {
        apply(nullptr, wParam);
        return;
    }
    // A key already taken, such as one runRow applied, applies nothing.
    if (const std::optional<PendingQuantityEdit> edit = take(key))
        apply(&*edit, wParam);
}

void PendingQuantityEdits::runRow(const Dataset &rows, const Apply &apply)
{
    // m_running blocks re-entry while apply runs.
    if (m_edits.empty() || m_running || !rows.isOpen())
        return;
    FlagScope running(&m_running, true);
    const qint64 id = CurrentJobRowId(rows);
    // Applies every edit of the current row, oldest first, taking each one so its later message
    // does nothing. The loop stops once apply closes the dataset or moves it to another row.
    while (const LPARAM key = oldestOfRow(id)) {
        const std::optional<PendingQuantityEdit> edit = take(key);
        apply(&*edit, WPARAM(edit->EditColumnIndex));
        if (!rows.isOpen() || CurrentJobRowId(rows) != id)
            break;
    }
}

LPARAM PostQuantityEdit(const Dataset &rows, PendingQuantityEdits &pending, PendingQuantityEdit edit,
                        QObject *target, QList<WindowMessage> *posted)
{
    edit.RowId = CurrentJobRowId(rows);
    const WPARAM wParam = WPARAM(edit.EditColumnIndex);
    // Without a current row no entry is kept, so the message carries key 0.
    const LPARAM key = edit.RowId > 0 ? pending.add(edit) : 0;
    if (posted) {
        WindowMessage m;
        m.msg = WM_APPLYQUANTITYEDIT;
        m.wParam = wParam;
        m.lParam = key;
        *posted << m;
    }
    if (target)
        PostMessage(target, WM_APPLYQUANTITYEDIT, wParam, key);
    return key;
}

LPARAM PostQuantityEdit(const Dataset &rows, GridEditState &edit, QObject *target, QList<WindowMessage> *posted)
{
    // The 0 given for RowId is replaced by the current row inside the callee.
    return PostQuantityEdit(rows, edit.Pending, {edit.EditFieldName, edit.EditOldValue, edit.EditColumnIndex, 0},
                            target, posted);
}

ValidatorVerdict ValidateQuantityEdit(const Dataset &jobList, GridEditState &edit, const QVariant &entered,
                                      QObject *target)
{
    ValidatorVerdict verdict;
    verdict.value = entered;
    const QString &field = edit.EditFieldName;
    auto stored = [&]() -> QVariant {
        try {
            return jobList.value(field);
        } catch (const DbError &) {
            return {};
        }
    };
    // Example: -3 entered in a field whose name contains "Pieces", with 12 stored, shows the box
    // and makes the verdict's value the stored 12 as integer text.
    if (!field.isEmpty() && field.contains(QStringLiteral("Pieces")) && VarToIntDef(entered) < 0) {
        ShowBox(verdict, kNegativePiecesText, kNegativePiecesCaption);
        verdict.value = VarToIntStr(stored());
    }
    if (!field.isEmpty()) {
        try {
            // Numeric fields keep the stored value as a float; a read error keeps 0.0. Other types
            // leave EditOldValue unchanged.
            if (IsNumericFieldType(jobList.fieldType(field)))
                edit.EditOldValue = VarToFloatDef(jobList.value(field));
        } catch (const DbError &) {
            edit.EditOldValue = 0.0;
        }
    }
    // Posted whether or not the entry was replaced.
    PostQuantityEdit(jobList, edit, target, &verdict.messages);
    return verdict;
}

ValidatorVerdict ValidateCrewSizeEdit(const Dataset &jobList, WorkArea area, CrewChangeFlags &crew,
                                      GridEditState &edit, const QVariant &entered, QObject *target)
{
    ValidatorVerdict verdict;
    verdict.value = entered;
    const QString &field = AreaFields(area).men;
    QVariant stored;
    bool haveRow = false;
    try {
        haveRow = jobList.isOpen() && !jobList.isEmpty() && !field.isEmpty();
        if (haveRow)
            stored = jobList.value(field);
    } catch (const DbError &) {
        haveRow = false;
    }
    int newMen = VarToIntDef(entered);
    // A negative crew would turn the hours negative at the rescale.
    if (newMen < 0) {
        ShowBox(verdict, kNegativeMenText, kNegativePiecesCaption);
        verdict.value = VarToIntStr(stored);
        newMen = VarToIntDef(stored);
    }
    const int oldMen = VarToIntDef(stored);
    // A change is requested only for a readable row whose count differs.
    if (haveRow && newMen != oldMen)
        crew.request(area, oldMen, newMen);
    // The queued edit carries the men field, the old count and column 0.
    PostQuantityEdit(jobList, edit.Pending, {field, double(oldMen), 0, 0}, target, &verdict.messages);
    return verdict;
}

const QList<CrewAreaWord> &CrewRowAreas()
{
    // The words of the crew rows a warehouse is given, in the order applied.
    static const QList<CrewAreaWord> words = [] {
        const QStringList &w = DefaultCrewAreas();
        // DefaultCrewAreas must hold at least six words. Outlets takes the sixth word and Hanger
        // the fifth.
        return QList<CrewAreaWord>{{WorkArea::Line, w.at(0)},    {WorkArea::Nipple, w.at(1)},
                                   {WorkArea::Welded, w.at(2)},  {WorkArea::NonWelded, w.at(3)},
                                   {WorkArea::Outlets, w.at(5)}, {WorkArea::Hanger, w.at(4)}};
    }();
    return words;
}

int ApplyCrewToJobs(Dataset &jobList, JobRuleContext &ctx, const std::function<int(const QString &)> &menForArea)
{
    if (!jobList.isOpen() || jobList.isEmpty())
        return 0;
    // The crews are asked once: they are the same for every row.
    QList<int> crews;
    for (const CrewAreaWord &w : CrewRowAreas())
        crews << (menForArea ? menForArea(w.word) : 1);
    int saved = 0;
    // Every row from first to last is edited, rescaled and posted.
    jobList.first();
    while (true) {
        if (!jobList.isEditing())
            jobList.edit();
        DatasetRecord record(jobList);
        for (int i = 0; i < CrewRowAreas().size(); ++i) {
            const WorkArea area = CrewRowAreas()[i].area;
            const QString &men = AreaFields(area).men;
            // The request runs while the row still holds the old count, the hours are rescaled
            // from it, and then the men field gets MenNewValue.
            ctx.crew.request(area, VarToIntDef(jobList.value(men)), crews[i]);
            RescaleHoursForMen(record, ctx);
            jobList.setValue(men, ctx.crew.MenNewValue);
        }
        jobList.post();
        ++saved;
        // Stops after the last row instead of testing for end-of-data.
        if (jobList.row() >= jobList.recordCount() - 1)
            break;
        jobList.next();
    }
    return saved;
}

ValidatorVerdict ValidateFabDateEdit(const Dataset &jobList, FabDateEditState &state, const QVariant &entered,
                                     QObject *target)
{
    ValidatorVerdict verdict;
    verdict.value = entered;
    // Null or whitespace counts as blank and is accepted. Anything else must be a date value or
    // valid date text, or the entry is refused with a box.
    const bool blank = IsNullValue(entered) || VarToTrimmedStr(entered).isEmpty();
    if (!blank && !IsDateTimeVariant(entered) && !IsValidDateText(entered)) {
        verdict.refused = true;
        ShowBox(verdict, QStringLiteral("Could not recognize ") + VarToStrDef(entered), kInvalidDateCaption);
        return verdict;
    }
    // In none-warehouse mode the entry is accepted without messages, and the last validated date
    // stays as it was.
    if (state.NoneWarehouseMode)
        return verdict;
    if (state.ConnectionOpen) {
        Post(verdict, target, WM_REQUERYSCHEDULE);
        // Every accepted entry asks for a requery. Renumbering is posted only when the date
        // differs from the last one validated, so entering the same value again does not renumber
        // twice.
        if (!SameFabDateValue(entered, state.LastValidatedFabDate)) {
            const qint64 id = CurrentJobRowId(jobList);
            int oldDate = 0;
            // No row gives 0 for the old date; so does a read error.
            if (id != 0) {
                try {
                    oldDate = DateToYMDInt(jobList.value(kPlannedDlvDate));
                } catch (const DbError &) {
                    oldDate = 0;
                }
            }
            Post(verdict, target, WM_RENUMBERPRIORITY, WPARAM(id), LPARAM(-1));
            Post(verdict, target, WM_RENUMBERAFTERDATEMOVE, WPARAM(oldDate));
        }
    }
    // Updated even when the connection is closed, before the recurring auto-add is queued with the
    // parsed date.
    state.LastValidatedFabDate = entered;
    if (state.QueueRecurringAutoAdd)
        state.QueueRecurringAutoAdd(kPlannedDlvDate, ParseDate(entered));
    return verdict;
}

qint64 CurrentJobRowId(const Dataset &ds)
{
    // 0 for a closed or empty dataset, and for a read error.
    if (!ds.isOpen() || ds.isEmpty())
        return 0;
    try {
        return VarToIntDef(ds.value(kId));
    } catch (const DbError &) {
        return 0;
    }
}

bool OnJobRow(Dataset &ds, qint64 id)
{
    try {
        // True when the row is current or locateId finds it; an ID of 0 or less, a closed dataset,
        // or an error gives false.
        return ds.isOpen() && id > 0 && (CurrentJobRowId(ds) == id || ds.locateId(id));
    } catch (const DbError &) {
        return false;
    }
}
