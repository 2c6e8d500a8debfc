/*
 * Holds the rows of one query read through a Connection, with a cursor over them, an order set by
 * index field names, searches by field value or by ID, and edits written back to a single table.
 * open() and requery() call read(), which fetches fields and values through ReadDatasetRows;
 * install() takes them in, and applySort() orders the rows and then calls reindex(), which records
 * each row's position and maps IDs to rows. edit() and append() keep pending values in
 * m_editValues and m_assigned; setValue() converts each value to its field's type first. post()
 * then writes an UPDATE, whose WHERE checks the originals of the assigned fields, or an INSERT
 * followed by a reread of the table's defaults. Signals to bound views are held back while
 * disableControls() calls outnumber enableControls() calls, and the last enableControls() sends a
 * full reset.
 */
#include "platform/db/Dataset.h"

#include "platform/DateSerial.h"
#include "platform/db/Connection.h"
#include "platform/db/DatasetReader.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

// One row of the dataset. seq is the last sort key, so rows with equal keys keep the order the
// query gave them. pos is set by reindex(), or by append(), so that rowOfId() can turn a found Row
// into a row number without a search.
struct Dataset::Row {
    QVariant *v = nullptr;              // the row read's in m_rowValues, else own's
    std::unique_ptr<QVariant[]> own;    // a row added
    qint64 seq = 0;   // place in the query's order
    int pos = 0;      // place in the current order
};

namespace {

// One static string, so every call hands fieldIndex() the same character address, and its slot
// cache hits on that address from the second call onward.
const QString &KeyName()
{
    static const QString k = QStringLiteral("ID");
    return k;
}

// Bool counts as integral, so CompareValues() orders false before true as 0 before 1, and
// convertForField() turns true into 1 for an integer field.
bool IsIntegral(int id)
{
    switch (id) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Long: case QMetaType::ULong: case QMetaType::Short: case QMetaType::UShort:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

// Sets d only when it returns true. For a TDateTime it gives the date's serial number, so dates
// compare and convert as plain numbers.
bool NumberOf(const QVariant &v, double &d)
{
    const int id = v.metaType().id();
    if (IsIntegral(id) || id == QMetaType::Double || id == QMetaType::Float) {
        d = v.toDouble();
        return true;
    }
    if (v.metaType() == QMetaType::fromType<TDateTime>()) {
        d = static_cast<const TDateTime *>(v.constData())->value;
        return true;
    }
    return false;
}

// Nulls first, numbers (and dates) before texts, texts ignoring case.
int CompareValues(const QVariant &a, const QVariant &b)
{
    // Two nulls are equal, and a null sorts before any value.
    const bool an = a.isNull(), bn = b.isNull();
    if (an || bn)
        return an == bn ? 0 : (an ? -1 : 1);
    const int ta = a.metaType().id(), tb = b.metaType().id();
    // Two texts are compared directly from their stored strings, with no conversion, ignoring
    // case.
    if (ta == QMetaType::QString && tb == QMetaType::QString) {
        const int c = QString::compare(*static_cast<const QString *>(a.constData()),
                                       *static_cast<const QString *>(b.constData()),
                                       Qt::CaseInsensitive);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // Two integers are compared as qint64, so values above 2^53 stay exact instead of losing
    // precision in a double.
    if (IsIntegral(ta) && IsIntegral(tb)) {
        const qint64 x = a.toLongLong(), y = b.toLongLong();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // Mixed numbers and dates are compared as doubles. For example, int 3 against double 2.5 gives
    // 1.
    double x, y;
    const bool na = NumberOf(a, x), nb = NumberOf(b, y);
    if (na && nb)
        return x < y ? -1 : (x > y ? 1 : 0);
    // When only one side is a number, the number sorts first: 5 against "abc" gives -1.
    if (na != nb)
        return na ? -1 : 1;
    // Neither side is a number and not both are texts: their text forms are compared, ignoring
    // case.
    const int c = QString::compare(a.toString(), b.toString(), Qt::CaseInsensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// A null key matches only a null cell. A numeric cell against a text key compares the key parsed
// as a number, so cell 12 matches "12.0", and a key that does not parse matches nothing. Other
// text cases compare text forms, as a prefix when partialKey is set and ignoring case when
// caseInsensitive is set. Anything else must compare equal in CompareValues().
bool Matches(const QVariant &cell, const QVariant &key, const LocateOptions &o)
{
    if (key.isNull() || cell.isNull())
        return key.isNull() && cell.isNull();
    if (key.metaType().id() == QMetaType::QString || cell.metaType().id() == QMetaType::QString) {
        double x, y;
        if (NumberOf(cell, x) && key.metaType().id() == QMetaType::QString) {
            bool ok = false;
            y = key.toString().toDouble(&ok);
            return ok && x == y;
        }
        const Qt::CaseSensitivity cs = o.caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
        const QString c = cell.toString(), k = key.toString();
        return o.partialKey ? c.startsWith(k, cs) : c.compare(k, cs) == 0;
    }
    return CompareValues(cell, key) == 0;
}

// The doubles that narrow to the float x, from low to high; each end (a tie
// between two floats) belongs to x only when x wins the tie, as an even
// mantissa does. Infinity stands beyond the largest float as 2^128 would.
struct FloatRange {
    double low, high;
    // Whether low and high themselves narrow to x, so the range test includes or excludes its
    // ends.
    bool closed;
};

// The range ends are the midpoints between x and its neighbouring floats. For x = 1.0f the
// neighbours are 1-2^-24 and 1+2^-23, so the range runs from 1-2^-25 to 1+2^-24, and it is closed
// because the lowest bit of 1.0f is 0.
FloatRange DoublesNarrowingTo(float x)
{
    const double beyond = std::ldexp(1.0, 128);
    auto value = [beyond](float f) { return std::isinf(f) ? std::copysign(beyond, f) : double(f); };
    const double v = value(x);
    FloatRange r;
    // For minus or plus infinity the range is unbounded on that side.
    r.low = x == -INFINITY ? -INFINITY : (v + value(std::nextafter(x, -INFINITY))) / 2.0;
    r.high = x == INFINITY ? INFINITY : (v + value(std::nextafter(x, INFINITY))) / 2.0;
    // The lowest bit of the float's bits is its mantissa's parity. A tie rounds to the even
    // mantissa, so only an even x owns its ends.
    r.closed = (std::bit_cast<quint32>(x) & 1u) == 0;
    return r;
}

// The type word used in conversion error messages. Real and Single both read "floating point", and
// Text, Blob and Unknown fall to "field".
QString TypeWord(FieldType t)
{
    switch (t) {
    case FieldType::Integer: return QStringLiteral("integer");
    case FieldType::Real:
    case FieldType::Single: return QStringLiteral("floating point");
    case FieldType::Boolean: return QStringLiteral("boolean");
    case FieldType::DateTime: return QStringLiteral("date");
    default: return QStringLiteral("field");
    }
}

} // namespace

// Both holders are made here and reused for every read, so install() and the reader can assign
// into them without checking for null.
Dataset::Dataset(QObject *parent)
    : QObject(parent), m_rowValues(std::make_unique<DatasetRowValues>()),
      m_cache(std::make_unique<DatasetReaderCache>())
{
}

Dataset::~Dataset() = default;

// --- query ------------------------------------------------------------------

void Dataset::setConnection(Connection *connection)
{
    // Setting the same connection again changes nothing. A new one closes the dataset, forgets the
    // update statements (their text depends on whether the store is a server), and empties the
    // reader cache so nothing learned through the old connection carries over.
    if (connection == m_conn)
        return;
    close();
    m_conn = connection;
    forgetUpdateStatements();
    *m_cache = DatasetReaderCache();
}

// Closes the dataset first, so the new text and bound values take effect at the next open(). The
// table to write to is taken from the SQL text unless setTableName() names one.
void Dataset::setSql(const QString &sql, const QVariantList &boundValues)
{
    close();
    m_sql = sql;
    m_sqlTable = DatasetTableFromSql(sql);
    m_bound = boundValues;
}

// Does not close the dataset. The name is read again at each write through writeTable() and
// checkedWriteTable().
void Dataset::setTableName(const QString &table)
{
    m_table = table;
}

QString Dataset::tableName() const
{
    // A name set explicitly wins over the one found in the SQL.
    return m_table.isEmpty() ? m_sqlTable : m_table;
}

QString Dataset::writeTable() const
{
    return tableName();
}

// The hint is kept for every later read. When the dataset is already open and the field exists
// with another type, the values held are converted in place, and a value that cannot be converted
// keeps its old form. Views then get a reset unless signals are disabled.
void Dataset::setFieldTypeHint(const QString &fieldName, FieldType type)
{
    // Stored in lower case so the hint applies whatever spelling the query uses.
    m_hints.insert(fieldName.toLower(), type);
    const int i = fieldIndex(fieldName);
    if (i < 0 || m_fields[i].type == type)
        return;
    // Already open: retype the values held.
    m_fields[i].type = type;
    for (auto &r : m_rows)
        if (!r->v[i].isNull())
            try {
                r->v[i] = convertForField(i, r->v[i]);
            } catch (const DbError &) {
                // a value of another kind stays as read
            }
    if (m_disableCount == 0) {
        emit aboutToReset();
        emit reset();
    }
}

// --- opening ----------------------------------------------------------------

void Dataset::checkOpen(const char *what) const
{
    // what names the operation in the error message, for example "first" or "delete".
    if (m_state == DatasetState::Inactive)
        throw DbError(DbErrorKind::Other,
                      QStringLiteral("Cannot perform this operation on a closed dataset (%1)")
                          .arg(QLatin1String(what)));
}

namespace {
// Unique over every dataset, so that a position found in one is never taken
// for one of another.
quint64 NextFieldsGeneration()
{
    // Atomic, so datasets on different threads never get the same number. Pre-increment means the
    // first generation handed out is 1.
    static std::atomic<quint64> next{0};
    return ++next;
}
} // namespace

// Takes a read's fields and values. A new generation makes positions found earlier invalid, and
// the name caches are cleared because field indexes may now mean other fields. Update statement
// texts are dropped because the columns may differ. m_byId and the row positions are left for the
// caller's applySort() to rebuild through reindex().
void Dataset::install(DatasetReadResult &&result)
{
    m_fields = std::move(result.fields);
    m_fieldsGeneration = NextFieldsGeneration();
    m_fieldLookup.clear();
    m_nameSlots.clear();
    forgetUpdateStatements();
    // Filled from the last field to the first. QHash::insert replaces, so when two fields share a
    // name (ignoring case) the earlier field wins.
    for (int i = int(m_fields.size()) - 1; i >= 0; --i)
        m_fieldLookup.insert(m_fields[i].name.toLower(), i);
    m_rows.clear();
    *m_rowValues = std::move(result.values);
    m_rows.reserve(result.rows.size());
    // Rows are numbered 0 upward in the order read, which is the tiebreak applySort() falls back
    // on.
    m_nextSeq = 0;
    for (QVariant *values : result.rows) {
        auto row = std::make_unique<Row>();
        row->v = values;
        row->seq = m_nextSeq++;
        m_rows.push_back(std::move(row));
    }
    m_editValues.clear();
    m_assigned.clear();
}

// Throws before touching anything when there is no open connection or no SQL text. The write table
// and type hints go to the reader, and no column types are forced.
DatasetReadResult Dataset::read()
{
    if (!m_conn || !m_conn->isOpen())
        throw DbError(DbErrorKind::Connection, QStringLiteral("connection not open"));
    if (m_sql.trimmed().isEmpty())
        throw DbError(DbErrorKind::Other, QStringLiteral("CommandText not set"));
    return ReadDatasetRows(*m_conn, m_sql, m_bound, writeTable(), m_hints, {}, *m_cache);
}

// Opening an open dataset does nothing. The read happens before beginReset(), so a failed read
// leaves the dataset and its views as they were. If sorting fails, everything is discarded, the
// dataset stays Inactive and the error is passed on. On success the cursor is on the first row
// with BOF set, and EOF is set only when there are no rows.
void Dataset::open()
{
    if (isOpen())
        return;
    DatasetReadResult result = read();
    beginReset();
    install(std::move(result));
    try {
        applySort();
    } catch (...) {   // an index field the query does not have: stays closed
        discardRows();
        endReset();
        throw;
    }
    m_state = DatasetState::Browse;
    m_cur = m_rows.empty() ? -1 : 0;
    m_bof = true;
    m_eof = m_rows.empty();
    endReset();
    emit stateChanged();
}

// Empties rows, values, fields and caches, and draws a new generation. It does not change m_state:
// each caller sets the state itself.
void Dataset::discardRows()
{
    m_rows.clear();
    m_rowValues->clear();
    m_byId.clear();
    m_fields.clear();
    m_fieldsGeneration = NextFieldsGeneration();
    m_fieldLookup.clear();
    m_nameSlots.clear();
    m_editValues.clear();
    m_assigned.clear();
    m_cur = -1;
    m_bof = m_eof = true;
}

// Closing a closed dataset does nothing. Views get a reset and a state change.
void Dataset::close()
{
    if (!isOpen())
        return;
    beginReset();
    discardRows();
    m_state = DatasetState::Inactive;
    m_cur = -1;
    m_bof = m_eof = true;
    endReset();
    emit stateChanged();
}

// A pending edit is posted first. The current row's ID is noted before read() replaces the rows,
// so the cursor can return to the same record. If that ID is gone or there is no key field, the
// old row number is kept, clamped: on row 7 with 5 rows now, the cursor goes to row 4. If the new
// rows cannot be sorted, the dataset closes and the error is passed on.
void Dataset::requery()
{
    checkOpen("requery");
    checkBrowseMode();
    const int k = keyIndex();
    const int oldRow = m_cur;
    bool hadId = false;
    qint64 oldId = 0;
    // Without a key field or a current row, no ID is remembered and the row number alone is used.
    if (k >= 0 && m_cur >= 0) {
        const QVariant v = m_rows[m_cur]->v[k];
        hadId = !v.isNull();
        oldId = v.toLongLong();
    }
    DatasetReadResult result = read();
    beginReset();
    install(std::move(result));
    try {
        applySort();
    } catch (...) {   // the query lost an index field
        discardRows();
        m_state = DatasetState::Inactive;
        endReset();
        emit stateChanged();
        throw;
    }
    int row = hadId ? rowOfId(oldId) : -1;
    if (row < 0)
        row = m_rows.empty() ? -1 : std::clamp(oldRow, 0, int(m_rows.size()) - 1);
    m_cur = row;
    // BOF and EOF are set together, only when the new read is empty.
    m_bof = m_eof = m_rows.empty();
    endReset();
}

// --- cursor -----------------------------------------------------------------

void Dataset::checkBrowseMode()
{
    // Posts a pending edit before any move. If post() throws, the move is not made and the edit
    // stays pending.
    if (isEditing())
        post();
}

// currentRowChanged is sent only when the row number changes, not when only BOF or EOF changes.
// Callers set m_cur to -2 beforehand to force the signal.
void Dataset::setCursor(int row, bool bof, bool eof)
{
    const bool moved = row != m_cur;
    m_cur = row;
    m_bof = bof;
    m_eof = eof;
    if (moved && m_disableCount == 0)
        emit currentRowChanged(m_cur);
}

// On an empty dataset the cursor is -1 with both BOF and EOF set.
void Dataset::first()
{
    checkOpen("first");
    checkBrowseMode();
    setCursor(m_rows.empty() ? -1 : 0, true, m_rows.empty());
}

// On an empty dataset size()-1 gives -1, with BOF and EOF both set.
void Dataset::last()
{
    checkOpen("last");
    checkBrowseMode();
    setCursor(int(m_rows.size()) - 1, m_rows.empty(), true);
}

// At the last row the cursor stays and EOF is set. BOF is set as well only when there are no rows.
void Dataset::next()
{
    checkOpen("next");
    checkBrowseMode();
    if (m_cur + 1 < int(m_rows.size()))
        setCursor(m_cur + 1, false, false);
    else
        setCursor(m_cur, m_rows.empty(), true);
}

// At the first row the cursor stays and BOF is set. EOF is set as well only when there are no
// rows.
void Dataset::prior()
{
    checkOpen("prior");
    checkBrowseMode();
    if (m_cur > 0)
        setCursor(m_cur - 1, false, false);
    else
        setCursor(m_cur, true, m_rows.empty());
}

// A row out of range returns false, and the current row returns true, in both cases without
// posting a pending edit. Any other row first posts the edit, then moves with BOF and EOF cleared.
bool Dataset::moveTo(int row)
{
    checkOpen("moveTo");
    if (row < 0 || row >= int(m_rows.size()))
        return false;
    if (row == m_cur)
        return true;
    checkBrowseMode();
    setCursor(row, false, false);
    return true;
}

// Field names are separated by ';' and trimmed, an unknown name throws, and there must be one
// value per field. Each key is converted to its field's type, so like is compared with like: for
// an integer field the key "3.6" becomes 4 and finds a row holding 4. Rows are scanned in the
// current order and the first row where every field matches wins, or -1.
int Dataset::rowOf(const QString &fields, const QVariantList &values, LocateOptions options) const
{
    checkOpen("locate");
    QList<int> cols;
    for (const QString &part : fields.split(';', Qt::SkipEmptyParts)) {
        const QString name = part.trimmed();
        if (!name.isEmpty())
            cols << requireField(name);
    }
    if (cols.isEmpty() || cols.size() != values.size())
        throw DbError(DbErrorKind::Other,
                      QStringLiteral("Locate needs one value per field (%1)").arg(fields));
    QVariantList keys;
    for (int i = 0; i < cols.size(); ++i) {
        const QVariant &v = values.at(i);
        // A null or invalid value searches for null cells.
        if (v.isNull() || !v.isValid()) {
            keys << QVariant();
            continue;
        }
        const FieldType t = m_fields[cols[i]].type;
        // Text and untyped fields take the key as given, as text for a text field. A text key with
        // partialKey also stays text, so Matches() can compare it as a prefix against text cells.
        if (t == FieldType::Text || t == FieldType::Unknown
            || (options.partialKey && v.metaType().id() == QMetaType::QString)) {
            keys << (t == FieldType::Text ? QVariant(v.toString()) : v);
            continue;
        }
        try {
            keys << convertForField(cols[i], v);
        } catch (const DbError &) {
            return -1;   // a value the field cannot hold matches no row
        }
    }
    for (int r = 0; r < int(m_rows.size()); ++r) {
        bool all = true;
        for (int i = 0; all && i < cols.size(); ++i)
            all = Matches(m_rows[r]->v[cols[i]], keys.at(i), options);
        if (all)
            return r;
    }
    return -1;
}

// A pending edit is posted before searching. When nothing matches, the cursor stays where it was.
bool Dataset::locate(const QString &fields, const QVariantList &values, LocateOptions options)
{
    checkOpen("locate");
    checkBrowseMode();
    const int r = rowOf(fields, values, options);
    if (r < 0)
        return false;
    setCursor(r, false, false);
    return true;
}

bool Dataset::locate(const QString &field, const QVariant &value, LocateOptions options)
{
    return locate(field, QVariantList{value}, options);
}

// Answers from m_byId and the pos that reindex() keeps, with no scan. Returns -1 for an ID not
// held.
int Dataset::rowOfId(qint64 id) const
{
    const auto it = m_byId.constFind(id);
    if (it == m_byId.constEnd())
        return -1;
    return (*it)->pos;
}

bool Dataset::locateId(qint64 id)
{
    checkOpen("locateId");
    checkBrowseMode();
    const int r = rowOfId(id);
    if (r < 0)
        return false;
    setCursor(r, false, false);
    return true;
}

// Must run after any change to the order or membership of m_rows, because rowOfId() trusts pos.
// Rows with a null ID, such as one appended and not yet posted, are left out of the map. When two
// rows hold the same ID, the later one replaces the earlier in the map.
void Dataset::reindex()
{
    m_byId.clear();
    const int k = keyIndex();
    m_byId.reserve(int(m_rows.size()));
    for (int i = 0; i < int(m_rows.size()); ++i) {
        Row *r = m_rows[i].get();
        r->pos = i;
        if (k >= 0 && !r->v[k].isNull())
            m_byId.insert(r->v[k].toLongLong(), r);
    }
}

// --- sorting ----------------------------------------------------------------

void Dataset::setIndexFieldNames(const QString &names)
{
    // On a closed dataset the names are only stored for the next open(). On an open one, a pending
    // edit is posted, the rows are re-sorted, and the cursor follows the same Row to its new
    // place. If the new names fail, the old names and their order are restored and the error is
    // passed on.
    if (!isOpen()) {
        m_indexFieldNames = names;
        return;
    }
    checkBrowseMode();
    const QString old = m_indexFieldNames;
    m_indexFieldNames = names;
    // The Row itself is remembered, not its number, because the sort moves it.
    Row *current = m_cur >= 0 ? m_rows[m_cur].get() : nullptr;
    beginReset();
    try {
        applySort();
    } catch (...) {
        m_indexFieldNames = old;
        applySort();
        endReset();
        throw;
    }
    for (int i = 0; current && i < int(m_rows.size()); ++i)
        if (m_rows[i].get() == current)
            m_cur = i;
    endReset();
}

// Names are separated by ';', each with an optional " DESC" or " ASC" suffix in any case. "Start
// DESC; Name" sorts by Start from high to low, then by Name. Every name is checked before any row
// moves, so an unknown field throws with the rows untouched.
void Dataset::applySort()
{
    struct Key {
        int col;
        bool desc;
    };
    std::vector<Key> keys;
    for (const QString &part : m_indexFieldNames.split(';', Qt::SkipEmptyParts)) {
        QString name = part.trimmed();
        bool desc = false;
        if (name.endsWith(QLatin1String(" DESC"), Qt::CaseInsensitive)) {
            desc = true;
            // Five characters: the blank and "DESC".
            name.chop(5);
        } else if (name.endsWith(QLatin1String(" ASC"), Qt::CaseInsensitive)) {
            name.chop(4);
        }
        name = name.trimmed();
        if (name.isEmpty())
            continue;
        const int col = fieldIndex(name);
        if (col < 0)
            throw DbError(DbErrorKind::FieldNotFound, QStringLiteral("Field '%1' not found").arg(name));
        keys.push_back({col, desc});
    }
    const auto before = [&keys](const std::unique_ptr<Row> &a, const std::unique_ptr<Row> &b) {
        for (const Key &k : keys) {
            const int c = CompareValues(a->v[k.col], b->v[k.col]);
            if (c != 0)
                return k.desc ? c > 0 : c < 0;
        }
        // With seq as the last key no two rows compare equal, and rows with equal fields keep the
        // query's order.
        return a->seq < b->seq;
    };
    // Queries mostly deliver the rows in this order already: one pass finds it.
    if (!std::is_sorted(m_rows.begin(), m_rows.end(), before))
        std::stable_sort(m_rows.begin(), m_rows.end(), before);
    reindex();
}

// --- fields -----------------------------------------------------------------

QString Dataset::fieldName(int index) const
{
    if (index < 0 || index >= fieldCount())
        throw DbError(DbErrorKind::FieldNotFound, QStringLiteral("Field index %1 out of range").arg(index));
    return m_fields[index].name;
}

// A cache keyed by the address of the name's characters, with 1024 slots and up to 8 probes from a
// slot found by hashing that address. A slot matches only when it has the same address, the same
// length and the same characters, so new text at a reused address is not taken for the old text.
// An empty slot is filled with the result of a real lookup. When all 8 probed slots hold other
// names, the lookup runs uncached.
int Dataset::fieldIndex(const QString &name) const
{
    constexpr size_t kSlots = 1024, kProbes = 8;
    if (m_nameSlots.empty())
        m_nameSlots.resize(kSlots);
    // Literal names lie a few bytes apart: a multiplicative hash of where
    // the text lies spreads them, and a few probes keep neighbours apart.
    const QChar *at = name.constData();
    // The top ten bits of the 64-bit product give a slot from 0 to 1023.
    const size_t home = size_t((quint64(quintptr(at)) * 0x9E3779B97F4A7C15ull) >> 54);
    for (size_t p = 0; p < kProbes; ++p) {
        NameSlot &slot = m_nameSlots[(home + p) % kSlots];
        if (!slot.at) {
            const int found = lookUpField(name);
            // An empty name is looked up but never stored in a slot.
            if (!name.isEmpty()) {
                slot.at = at;
                slot.name = name;
                slot.index = found;
            }
            return found;
        }
        if (slot.at == at && slot.name.size() == name.size()
            && std::memcmp(slot.name.constData(), at, sizeof(QChar) * size_t(name.size())) == 0)
            return slot.index;
    }
    return lookUpField(name);
}

// The exact spelling is tried first, then the lower-case one. A spelling seen for the first time
// is then stored with its result, even when the result is -1 for a missing field, so later lookups
// skip lowering the name. The map grows to at most 4 entries per field plus 64: 104 for 10 fields.
int Dataset::lookUpField(const QString &name) const
{
    auto it = m_fieldLookup.constFind(name);
    if (it != m_fieldLookup.constEnd())
        return *it;
    it = m_fieldLookup.constFind(name.toLower());
    // This spelling next time without lowering, a missing one too (rules ask
    // for fields a query may lack at every post); install() starts afresh.
    const int i = it == m_fieldLookup.constEnd() ? -1 : *it;
    if (m_fieldLookup.size() < 4 * int(m_fields.size()) + 64)
        m_fieldLookup.insert(name, i);
    return i;
}

int Dataset::requireField(const QString &name) const
{
    const int i = fieldIndex(name);
    if (i < 0)
        throw DbError(DbErrorKind::FieldNotFound, QStringLiteral("Field '%1' not found").arg(name));
    return i;
}

const DatasetField &Dataset::field(int index) const
{
    if (index < 0 || index >= fieldCount())
        throw DbError(DbErrorKind::FieldNotFound, QStringLiteral("Field index %1 out of range").arg(index));
    return m_fields[index];
}

FieldType Dataset::fieldType(const QString &name) const
{
    return m_fields[requireField(name)].type;
}

FieldType Dataset::fieldType(int index) const
{
    return field(index).type;
}

// -1 when the query has no "ID" field in any spelling. Updates, deletes and ID lookups need this
// field.
int Dataset::keyIndex() const
{
    return fieldIndex(KeyName());
}

bool Dataset::canModify(const QString &name) const
{
    return canModify(requireField(name));
}

// Only a field that comes from the write table and has a base column can be set. The key can never
// be set, whether it is found by its base column's name or by its position.
bool Dataset::canModify(int index) const
{
    const DatasetField &f = field(index);
    return f.fromWriteTable && !f.baseColumn.isEmpty()
           && f.baseColumn.compare(KeyName(), Qt::CaseInsensitive) != 0 && index != keyIndex();
}

// While editing, a field already assigned gives its pending value. Other fields give the current
// row's stored value. With no current row the result is an invalid QVariant.
QVariant Dataset::value(int index) const
{
    if (index < 0 || index >= fieldCount())
        throw DbError(DbErrorKind::FieldNotFound, QStringLiteral("Field index %1 out of range").arg(index));
    if (isEditing() && m_assigned.value(index))
        return m_editValues[index];
    if (m_cur < 0)
        return QVariant();
    return m_rows[m_cur]->v[index];
}

QVariant Dataset::value(const QString &name) const
{
    return value(requireField(name));
}

bool Dataset::isNull(const QString &name) const
{
    return value(name).isNull();
}

// The current row goes through value(index) so that pending edits show. A row out of range gives
// an invalid QVariant.
QVariant Dataset::value(int row, int index) const
{
    if (index < 0 || index >= fieldCount())
        throw DbError(DbErrorKind::FieldNotFound, QStringLiteral("Field index %1 out of range").arg(index));
    if (row < 0 || row >= int(m_rows.size()))
        return QVariant();
    if (row == m_cur)
        return value(index);
    return m_rows[row]->v[index];
}

// Gives a reference without copying the value. Bad indexes return a shared null instead of
// throwing.
const QVariant &Dataset::valueRef(int row, int index) const
{
    static const QVariant null;
    if (index < 0 || index >= fieldCount() || row < 0 || row >= int(m_rows.size()))
        return null;
    if (row == m_cur && isEditing() && m_assigned.value(index))
        return m_editValues[index];
    return m_rows[row]->v[index];
}

// The row's array of fieldCount() values. For the row being edited it is null, since its stored
// values would miss the pending changes.
const QVariant *Dataset::storedValues(int row) const
{
    if (row < 0 || row >= int(m_rows.size()) || (row == m_cur && isEditing()))
        return nullptr;
    return m_rows[row]->v;
}

QVariant *Dataset::heldValues(int row)
{
    return const_cast<QVariant *>(storedValues(row));
}

QVariant Dataset::value(int row, const QString &name) const
{
    return value(row, requireField(name));
}

// A null or invalid value stays null. Other values are converted to the field's type or rejected
// with a DbError. Integers round halves to even ("2.5" gives 2, "3.5" gives 4) and must be finite
// and within about 9.2e18. A Single is narrowed through float, so 0.1 becomes 0.100000001490116. A
// flag accepts numbers and "true", "false", "1", "0" or "-1". Dates must lie in the range
// DateSerialInRange allows.
QVariant Dataset::convertForField(int index, const QVariant &v) const
{
    if (!v.isValid() || v.isNull())
        return QVariant();
    const DatasetField &f = m_fields[index];
    const int id = v.metaType().id();
    const bool isDate = v.metaType() == QMetaType::fromType<TDateTime>();
    // The message shows a date as storage text when it is in range, otherwise its serial number
    // with 17 significant digits.
    auto fail = [&]() -> DbError {
        QString shown = v.toString();
        if (isDate) {
            const double serial = v.value<TDateTime>().value;
            shown = DateSerialInRange(serial) ? DateSerialToStorageText(serial)
                                              : QString::number(serial, 'g', 17);
        }
        return DbError(DbErrorKind::Other, QStringLiteral("'%1' is not a valid %2 value for field '%3'")
                                               .arg(shown, TypeWord(f.type), f.name));
    };
    // Four-digit years from 100 on: what the stores and their readers hold.
    auto inRange = [&](double serial) {
        if (!DateSerialInRange(serial))
            throw fail();
        return serial;
    };
    auto date = [&](double serial) { return QVariant::fromValue(TDateTime(inRange(serial))); };
    switch (f.type) {
    case FieldType::Integer: {
        if (IsIntegral(id))
            return DatasetIntVariant(v.toLongLong());
        bool ok = false;
        // Text is parsed after trimming. A TDateTime or any other kind leaves ok false and is
        // rejected below.
        double d = id == QMetaType::QString ? v.toString().trimmed().toDouble(&ok) : 0.0;
        if (id == QMetaType::Double || id == QMetaType::Float) {
            d = v.toDouble();
            ok = true;
        }
        if (!ok || !std::isfinite(d) || std::fabs(d) > 9.2e18)
            throw fail();
        return DatasetIntVariant(qint64(std::nearbyint(d)));   // halves to even
    }
    case FieldType::Real:
    case FieldType::Single: {
        double d;
        bool ok = NumberOf(v, d);
        if (!ok && id == QMetaType::QString)
            d = v.toString().trimmed().toDouble(&ok);
        if (!ok)
            throw fail();
        return QVariant(f.type == FieldType::Single ? double(float(d)) : d);
    }
    case FieldType::Boolean: {
        if (id == QMetaType::Bool)
            return v;
        double d;
        if (NumberOf(v, d))
            return QVariant(d != 0.0);
        const QString s = v.toString().trimmed().toLower();
        if (s == QLatin1String("true") || s == QLatin1String("1") || s == QLatin1String("-1"))
            return QVariant(true);
        if (s == QLatin1String("false") || s == QLatin1String("0"))
            return QVariant(false);
        throw fail();
    }
    case FieldType::Text:
        if (isDate)
            return DateSerialToStorageText(inRange(v.value<TDateTime>().value));
        return QVariant(v.toString());
    case FieldType::DateTime: {
        if (id == QMetaType::QDate)
            return date(DateSerialFromQDate(v.toDate()));
        if (id == QMetaType::QDateTime)
            return date(DateSerialFromQDateTime(v.toDateTime()));
        double d;
        // Bool is left out, so true is not taken as a date serial.
        if (id != QMetaType::Bool && NumberOf(v, d))   // a TDateTime too
            return date(d);
        if (id == QMetaType::QString && StorageTextToDateSerial(v.toString(), d))
            return date(d);
        throw fail();
    }
    case FieldType::Blob:
        return QVariant(v.toByteArray());
    case FieldType::Unknown:
        break;
    }
    return v;
}

// The dataset must be editing and the field must be modifiable. The value is converted before it
// is stored, so a conversion that fails throws and leaves the pending value as it was.
void Dataset::setValue(int index, const QVariant &value)
{
    if (index < 0 || index >= fieldCount())
        throw DbError(DbErrorKind::FieldNotFound, QStringLiteral("Field index %1 out of range").arg(index));
    if (!isEditing())
        throw DbError(DbErrorKind::NotEditing, QStringLiteral("Dataset not in edit or insert mode"));
    if (!canModify(index))
        throw DbError(DbErrorKind::Other,
                      QStringLiteral("Field '%1' cannot be modified").arg(m_fields[index].name));
    m_editValues[index] = convertForField(index, value);
    m_assigned[index] = true;
    if (m_disableCount == 0)
        emit rowChanged(m_cur);
}

// The same conversion as setValue(), without storing anything or needing edit mode.
QVariant Dataset::convertedValue(int index, const QVariant &value) const
{
    if (index < 0 || index >= fieldCount())
        throw DbError(DbErrorKind::FieldNotFound, QStringLiteral("Field index %1 out of range").arg(index));
    return convertForField(index, value);
}

// Common values whose type already fits the field are returned as they are. Everything else goes
// through convertForField(), then bindForWrite(), then BindValue(). For example, int 2 for a flag
// field becomes true in the conversion, and BindValue() then binds it as 1.
QVariant Dataset::valueForStore(int index, const QVariant &value) const
{
    if (index < 0 || index >= fieldCount())
        throw DbError(DbErrorKind::FieldNotFound, QStringLiteral("Field index %1 out of range").arg(index));
    // The common values of a copy are bound as they come: a text for a text
    // field, an int for an integer field, a double for a real one, a 0/1
    // flag (or a bool, bound as one) for a flag stored as a number.
    const DatasetField &f = m_fields[index];
    // Native boolean columns skip the shortcut so that bindForWrite() can turn their value into
    // "true" or "false".
    if (value.isValid() && !value.isNull() && !f.pgNativeBool) {
        const int id = value.metaType().id();
        switch (f.type) {
        case FieldType::Text:
            if (id == QMetaType::QString)
                return value;
            break;
        case FieldType::Integer:
            if (id == QMetaType::Int)
                return value;
            break;
        case FieldType::Real:
            if (id == QMetaType::Double)
                return value;
            break;
        case FieldType::Boolean:
            if (id == QMetaType::Bool)
                return QVariant(*static_cast<const bool *>(value.constData()) ? 1 : 0);
            // Masking off the lowest bit leaves zero only for 0 and 1, which are already valid
            // flags.
            if (id == QMetaType::Int && (*static_cast<const int *>(value.constData()) & ~1) == 0)
                return value;
            break;
        default:
            break;
        }
    }
    return Connection::BindValue(bindForWrite(index, convertForField(index, value)));
}

void Dataset::setValue(const QString &name, const QVariant &value)
{
    setValue(requireField(name), value);
}

// --- editing ----------------------------------------------------------------

void Dataset::setState(DatasetState s)
{
    // Sends stateChanged only on a real change.
    if (s == m_state)
        return;
    m_state = s;
    emit stateChanged();
}

// Calling it while already editing does nothing. On an empty dataset it appends instead. The
// pending vectors get one entry per field, none of them assigned.
void Dataset::edit()
{
    checkOpen("edit");
    if (isEditing())
        return;
    if (m_rows.empty()) {
        append();
        return;
    }
    m_editValues = QVector<QVariant>(fieldCount());
    m_assigned = QVector<bool>(fieldCount(), false);
    setState(DatasetState::Edit);
}

// A pending edit is posted first. The new row is added at the end whatever the index order, with
// all values null and the next seq. It has no ID yet, so it is not in m_byId. The cursor before
// the insert is remembered for cancel().
void Dataset::append()
{
    checkOpen("append");
    checkBrowseMode();
    const int n = fieldCount();
    auto row = std::make_unique<Row>();
    row->own.reset(new QVariant[n]);
    row->v = row->own.get();
    row->seq = m_nextSeq++;
    const int at = int(m_rows.size());
    if (m_disableCount == 0)
        emit rowAboutToBeInserted(at);
    // Set directly, since reindex() is not run for an append.
    row->pos = at;
    m_rows.push_back(std::move(row));
    if (m_disableCount == 0)
        emit rowInserted(at);
    m_editValues = QVector<QVariant>(n);
    m_assigned = QVector<bool>(n, false);
    m_rowBeforeInsert = m_cur;
    setCursor(at, false, false);
    setState(DatasetState::Insert);
}

// Pending values are dropped. An inserted row is removed again, and the cursor returns to the row
// it was on before, or the nearest row that remains: with row 2 remembered it goes back to row 2.
// The state is set directly, so stateChanged is sent once, at the end.
void Dataset::cancel()
{
    if (!isEditing())
        return;
    const DatasetState was = m_state;
    m_editValues.clear();
    m_assigned.clear();
    m_state = DatasetState::Browse;
    if (was == DatasetState::Insert && m_cur >= 0) {
        const int at = m_cur;
        if (m_disableCount == 0)
            emit rowAboutToBeRemoved(at);
        m_rows.erase(m_rows.begin() + at);
        reindex();
        if (m_disableCount == 0)
            emit rowRemoved(at);
        const int n = int(m_rows.size());
        const int back = m_rowBeforeInsert >= 0 && m_rowBeforeInsert < n ? m_rowBeforeInsert
                                                                         : std::min(at, n - 1);
        m_cur = -2;   // force the signal
        setCursor(n == 0 ? -1 : back, n == 0, n == 0);
    } else if (m_cur >= 0 && m_disableCount == 0) {
        emit rowChanged(m_cur);
    }
    emit stateChanged();
}

// The table name is pasted into statement text, so only a plain identifier of letters, digits and
// underscores, not starting with a digit, is accepted. The last name accepted is remembered so the
// pattern is not matched again at every write. The message shows at most the first 200 characters
// of the SQL.
QString Dataset::checkedWriteTable() const
{
    const QString t = writeTable();
    if (!t.isEmpty() && t == m_checkedTable)
        return t;
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    if (t.isEmpty() || !plain.match(t).hasMatch())
        throw DbError(DbErrorKind::Other,
                      QStringLiteral("No table to write to for \"%1\"").arg(m_sql.left(200)));
    m_checkedTable = t;
    return t;
}

// How a post checks that a field still holds what it was read with: the
// comparison's form decides the statement's text, the binds carry the value.
enum class Dataset::WhereForm : char {
    IsNull,         // server: c IS NULL, nothing bound
    TextBinary,     // c IS ? COLLATE BINARY
    BoolCompare,    // (c <> 0) IS (? <> 0)
    Plain,          // c IS ?
    SingleClosed,   // (c >= ? AND c <= ?)
    SingleOpen,     // (c > ? AND c < ?)
    TextCast,       // server: c::text IS NOT DISTINCT FROM ?::text
    Date,           // julianday(c) IS julianday(?)
};

// Appends the binds for one field's check and returns the form that decides its text in
// whereText(). The cases are tried in order: null, flag stored as a number, native boolean,
// Single, text, date, and otherwise plain equality.
Dataset::WhereForm Dataset::whereOriginal(int col, const QVariant &orig, QVariantList &binds) const
{
    const DatasetField &f = m_fields[col];
    const bool server = m_conn->isServer();
    if (orig.isNull()) {
        if (server)
            return WhereForm::IsNull;
        // Bound as a null, in the text the field's other values use, so that
        // one kept statement serves the row whatever it held.
        binds << QVariant();
        if (f.type == FieldType::Text)
            return WhereForm::TextBinary;
        if (f.type == FieldType::Boolean)
            return WhereForm::BoolCompare;
        return WhereForm::Plain;
    }
    // A flag read as 5 binds 1, and the check becomes (c <> 0) IS (1 <> 0).
    if (f.type == FieldType::Boolean && !f.pgNativeBool && IsIntegral(orig.metaType().id())) {
        // Any non-zero value reads as true; compare the way it was read.
        binds << QVariant(orig.toBool() ? 1 : 0);
        return WhereForm::BoolCompare;
    }
    if (f.pgNativeBool) {
        binds << QVariant(orig.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
        return WhereForm::Plain;
    }
    if (!server && f.type == FieldType::Single && orig.metaType().id() == QMetaType::Double
        && !std::isnan(orig.toDouble())) {
        // The column may hold more digits than the float it reads as: the row
        // is unchanged while the stored value still narrows to that float.
        FloatRange r = DoublesNarrowingTo(float(orig.toDouble()));
        // An open range as the closed one of the doubles inside it, so that the
        // statement text does not hang on the value; exact while no integer
        // can fall between two neighbouring doubles.
        constexpr double kExact = 9007199254740992.0;   // 2^53
        // A range with magnitude below 2^53 is closed by moving each end one double inward. For
        // the float 1+2^-23, whose lowest bit is odd, the range runs from 1+2^-24 to 1+3·2^-24
        // with both ends excluded; the bounds become the next double above the first and the next
        // double below the second. Larger values keep the open form.
        if (!r.closed && std::fabs(r.low) < kExact && std::fabs(r.high) < kExact) {
            r.low = std::nextafter(r.low, INFINITY);
            r.high = std::nextafter(r.high, -INFINITY);
            r.closed = true;
        }
        binds << QVariant(r.low) << QVariant(r.high);
        return r.closed ? WhereForm::SingleClosed : WhereForm::SingleOpen;
    }
    if (f.type == FieldType::Text && orig.metaType().id() == QMetaType::QString) {
        // Text columns ignore case in comparisons; another copy's change of
        // case alone is a change all the same.
        binds << orig;
        if (!server)
            return WhereForm::TextBinary;
        if (!f.pgPaddedChar)   // its cast to text would drop the padding it was read with
            return WhereForm::TextCast;
        return WhereForm::Plain;
    }
    if (!server && f.type == FieldType::DateTime) {
        // "2021-03-04" and "2021-03-04 00:00:00.000" are the same date.
        binds << orig;
        return WhereForm::Date;
    }
    binds << orig;
    return WhereForm::Plain;
}

// Returns the check for a form, with exactly as many "?" as whereOriginal() bound for it: none for
// IsNull, two for the Single forms, one for the rest. Nulls compare with IS on SQLite and with IS
// NOT DISTINCT FROM on the server, so a null original still matches a null column.
QString Dataset::whereText(int col, WhereForm form) const
{
    const QString c = SqlIdentifier(m_fields[col].baseColumn);
    const QString is = m_conn->isServer() ? QStringLiteral(" IS NOT DISTINCT FROM ") : QStringLiteral(" IS ");
    switch (form) {
    case WhereForm::IsNull: return c + QStringLiteral(" IS NULL");
    case WhereForm::TextBinary: return c + QStringLiteral(" IS ? COLLATE BINARY");
    case WhereForm::BoolCompare: return QStringLiteral("(%1 <> 0)%2(? <> 0)").arg(c, is);
    case WhereForm::Plain: break;
    case WhereForm::SingleClosed: return QStringLiteral("(%1 >= ? AND %1 <= ?)").arg(c);
    case WhereForm::SingleOpen: return QStringLiteral("(%1 > ? AND %1 < ?)").arg(c);
    case WhereForm::TextCast: return c + QStringLiteral("::text IS NOT DISTINCT FROM ?::text");
    case WhereForm::Date: return QStringLiteral("julianday(%1) IS julianday(?)").arg(c);
    }
    return c + is + QStringLiteral("?");
}

// Non-null values for a native boolean column become the text "true" or "false". Every other value
// passes through as it is.
QVariant Dataset::bindForWrite(int col, const QVariant &v) const
{
    if (m_fields[col].pgNativeBool && !v.isNull())
        return QVariant(v.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
    return v;
}

void Dataset::forgetUpdateStatements()
{
    m_updateSql.clear();
    m_lastShape.clear();
    m_lastUpdateSql.clear();
}

// Writes the current row's pending values.
void Dataset::writeUpdate()
{
    writeRowUpdate(*m_rows[m_cur], m_editValues, m_assigned);
}

// Writes new values to any row except the one being edited, without moving the cursor. values and
// assigned must each have one entry per field, and every assigned field must be modifiable.
// checkOriginals=false on SQLite matches the row by key alone.
void Dataset::updateRow(int row, const QVector<QVariant> &values, const QVector<bool> &assigned,
                        bool checkOriginals)
{
    checkOpen("update");
    if (row < 0 || row >= int(m_rows.size()))
        throw DbError(DbErrorKind::Other, QStringLiteral("Row %1 out of range").arg(row));
    if (isEditing() && row == m_cur)
        throw DbError(DbErrorKind::Other, QStringLiteral("Row %1 is being edited").arg(row));
    if (values.size() != fieldCount() || assigned.size() != fieldCount())
        throw DbError(DbErrorKind::Other, QStringLiteral("One value a field is needed"));
    for (int i = 0; i < fieldCount(); ++i) {
        if (assigned[i] && !canModify(i))
            throw DbError(DbErrorKind::Other,
                          QStringLiteral("Field '%1' cannot be modified").arg(m_fields[i].name));
    }
    writeRowUpdate(*m_rows[row], values, assigned, checkOriginals);
}

// The binds go in the statement's order: new values in field order for SET, the key for "ID = ?",
// then each assigned field's original check. The statement text is cached under a shape key built
// from the table, the server flag, the key-only flag and 4 bytes for each assigned field. The
// row's values change only after the statement succeeds.
void Dataset::writeRowUpdate(Row &r, const QVector<QVariant> &values, const QVector<bool> &assigned,
                             bool checkOriginals)
{
    // The server always checks originals, whatever checkOriginals says.
    const bool keyOnly = !checkOriginals && !m_conn->isServer();
    const QString table = checkedWriteTable();
    const int k = keyIndex();
    if (k < 0)
        throw DbError(DbErrorKind::Other, QStringLiteral("Key Field not found: %1").arg(KeyName()));
    // The statement's text hangs only on which fields are set and how each
    // is checked: made once for each such shape.
    QByteArray &shape = m_shape;
    shape.resize(0);
    shape += table.toUtf8();
    shape += char(m_conn->isServer());
    shape += char(keyOnly);
    QVariantList &binds = m_writeBinds;
    binds.resize(0);
    binds.reserve(2 * fieldCount() + 1);
    int assignedCount = 0;
    for (int i = 0; i < fieldCount(); ++i) {
        if (assigned[i]) {
            binds << bindForWrite(i, values[i]);
            ++assignedCount;
        }
    }
    binds << r.v[k];
    std::vector<std::pair<int, WhereForm>> &forms = m_forms;
    forms.clear();
    for (int i = 0; i < fieldCount(); ++i) {
        if (!assigned[i])
            continue;
        if (keyOnly) {
            forms.emplace_back(i, WhereForm::Plain);
            // Three bytes hold the index. The form byte is 0, and the key-only flag earlier in the
            // shape keeps this apart from IsNull.
            const char part[4] = {char(i >> 16), char(i >> 8), char(i), 0};
            shape.append(part, 4);
            continue;
        }
        const WhereForm form = whereOriginal(i, r.v[i], binds);
        forms.emplace_back(i, form);
        const char part[4] = {char(i >> 16), char(i >> 8), char(i), char(form)};
        shape.append(part, 4);
    }
    // With no field assigned there is nothing to write, and the row stays as it is.
    if (forms.empty())
        return;
    // Rows written one after another mostly share their shape.
    if (shape != m_lastShape || m_lastUpdateSql.isEmpty()) {
        auto it = m_updateSql.constFind(shape);
        if (it == m_updateSql.constEnd()) {
            QStringList sets, where;
            where << SqlIdentifier(m_fields[k].baseColumn.isEmpty() ? KeyName() : m_fields[k].baseColumn)
                         + QStringLiteral(" = ?");
            for (const auto &[i, form] : forms) {
                sets << SqlIdentifier(m_fields[i].baseColumn) + QStringLiteral(" = ?");
                if (!keyOnly)
                    where << whereText(i, form);
            }
            // The cache holds at most 256 texts and is emptied when full.
            if (m_updateSql.size() >= 256)
                m_updateSql.clear();
            it = m_updateSql.insert(shape, QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                                               .arg(table, sets.join(QStringLiteral(", ")),
                                                    where.join(QStringLiteral(" AND "))));
        }
        m_lastShape = shape;
        m_lastUpdateSql = *it;
    }
    const int changed = m_conn->executeKept(m_lastUpdateSql, binds);
    // No row changed means another copy altered or deleted the row since it was read. Matching by
    // key alone must change exactly one row.
    if (changed == 0 || (keyOnly && changed != 1))
        throw DbError(DbErrorKind::RowChanged, DbError::RowChangedText());
    for (int i = 0; i < fieldCount(); ++i)
        if (assigned[i])
            r.v[i] = values[i];
}

// Only assigned fields are inserted; with none, the table's defaults fill the whole row. When
// there is a key field, the new ID is stored in the row and in m_byId, and the modifiable columns
// are read back. The row keeps its place at the end and is not re-sorted.
void Dataset::writeInsert()
{
    const QString table = checkedWriteTable();
    QStringList cols, marks;
    QVariantList binds;
    for (int i = 0; i < fieldCount(); ++i) {
        if (!m_assigned[i])
            continue;
        cols << SqlIdentifier(m_fields[i].baseColumn);
        marks << QStringLiteral("?");
        binds << bindForWrite(i, m_editValues[i]);
    }
    const QString sql = cols.isEmpty()
                            ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(table)
                            : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                  .arg(table, cols.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
    const qint64 id = m_conn->insertReturningId(sql, binds);
    Row &r = *m_rows[m_cur];
    for (int i = 0; i < fieldCount(); ++i)
        if (m_assigned[i])
            r.v[i] = m_editValues[i];
    const int k = keyIndex();
    if (k >= 0) {
        r.v[k] = DatasetIntVariant(id);
        m_byId.insert(id, &r);
        refreshRowFromTable(r, id);
    }
}

// Defaults the table filled in become the row's values, so that a later
// update of such a field finds the row.
void Dataset::refreshRowFromTable(Row &r, qint64 id)
{
    QStringList cols;
    std::vector<int> idx;
    std::vector<FieldType> types;
    for (int i = 0; i < fieldCount(); ++i) {
        if (!canModify(i))
            continue;
        cols << SqlIdentifier(m_fields[i].baseColumn);
        idx.push_back(i);
        types.push_back(m_fields[i].type);
    }
    if (cols.isEmpty())
        return;
    // The row is found by the "ID" column. types makes each column read back as its field's type,
    // so the values match those of rows read by the query.
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                            .arg(cols.join(QStringLiteral(", ")), checkedWriteTable(), KeyName());
    DatasetReadResult res = ReadDatasetRows(*m_conn, sql, {id}, QString(), {}, types, *m_cache);
    // When the row can no longer be found, the values already set stay.
    if (res.rows.empty())
        return;
    for (size_t j = 0; j < idx.size(); ++j)
        r.v[idx[j]] = res.rows.front()[j];
}

// m_beforePost may throw to refuse the post, or end the edit itself. A failed write goes to
// m_onPostError: Abort cancels the edit and returns normally, Retry writes again while the edit is
// still pending, and anything else rethrows with the edit still pending. On success the pending
// values are cleared and the dataset returns to Browse.
void Dataset::post()
{
    if (!isEditing())
        return;
    if (m_beforePost)
        m_beforePost(*this);   // may throw to refuse the post
    // The hook may have cancelled or posted the edit; then nothing is left to write.
    if (!isEditing())
        return;
    for (;;) {
        try {
            if (m_state == DatasetState::Edit)
                writeUpdate();
            else
                writeInsert();
            break;
        } catch (const DbError &e) {
            const PostErrorAction action = m_onPostError ? m_onPostError(*this, e) : PostErrorAction::Fail;
            if (action == PostErrorAction::Abort) {
                cancel();
                return;
            }
            if (action == PostErrorAction::Retry && isEditing())
                continue;
            throw;
        }
    }
    m_editValues.clear();
    m_assigned.clear();
    setState(DatasetState::Browse);
    if (m_disableCount == 0)
        emit rowChanged(m_cur);
}

// In Insert state this only cancels the insert. Otherwise the current row is deleted by its "ID"
// value. If no row was deleted, RowChanged is thrown and the row stays. Pending edit values are
// dropped without posting. The cursor stays at the same number, or moves to the new last row.
void Dataset::remove()
{
    checkOpen("delete");
    if (m_state == DatasetState::Insert) {
        cancel();
        return;
    }
    if (m_rows.empty() || m_cur < 0)
        throw DbError(DbErrorKind::Other, QStringLiteral("Cannot perform this operation on an empty dataset"));
    const QString table = checkedWriteTable();
    const int k = keyIndex();
    if (k < 0)
        throw DbError(DbErrorKind::Other, QStringLiteral("Key Field not found: %1").arg(KeyName()));
    const QVariant id = m_rows[m_cur]->v[k];
    if (m_conn->execute(QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(table, KeyName()), {id}) == 0)
        throw DbError(DbErrorKind::RowChanged, DbError::RowChangedText());
    m_editValues.clear();
    m_assigned.clear();
    const int at = m_cur;
    if (m_disableCount == 0)
        emit rowAboutToBeRemoved(at);
    // A row read keeps its room until the next read; its values go now.
    Row &gone = *m_rows[size_t(at)];
    if (!gone.own)
        std::fill_n(gone.v, fieldCount(), QVariant());
    m_rows.erase(m_rows.begin() + at);
    reindex();
    if (m_disableCount == 0)
        emit rowRemoved(at);
    const int n = int(m_rows.size());
    m_cur = -2;   // force the signal
    setCursor(n == 0 ? -1 : std::min(at, n - 1), n == 0, n == 0);
    setState(DatasetState::Browse);
}

// --- bound views ------------------------------------------------------------

void Dataset::beginReset()
{
    if (m_disableCount == 0)
        emit aboutToReset();
}

void Dataset::endReset()
{
    // After the reset, views also learn the cursor's row, which may be the same number on
    // different data.
    if (m_disableCount == 0) {
        emit reset();
        emit currentRowChanged(m_cur);
    }
}

// Calls nest. Until a matching enableControls(), no row, reset or cursor signal is sent, though
// stateChanged still is.
void Dataset::disableControls()
{
    ++m_disableCount;
}

void Dataset::enableControls()
{
    // Calls beyond the matching ones are ignored. The last one sends a full reset, since views
    // missed every change in between.
    if (m_disableCount == 0)
        return;
    if (--m_disableCount == 0) {
        emit aboutToReset();
        emit reset();
        emit currentRowChanged(m_cur);
    }
}

// Closes and swallows anything close() throws, so it can run where an exception must not escape.
void CloseQuietly(Dataset *ds)
{
    try {
        ds->close();
    } catch (...) {
    }
}
