/*
 * Turns the rows of a query on a SQLite file or a PostgreSQL server into QVariants shaped by each
 * field's logical type. DatasetRowStream picks a row source by connection kind, and that source's
 * constructor runs the query and fills the field list: name, base column, whether the column
 * belongs to the write table, and a type taken from forced types, then hints, then the store. Rows
 * then come one at a time through next(), or in chunks through DatasetRowChunk, which copies raw
 * cells with keep() and decodes each one with make() only when it is first asked for.
 * ReadDatasetRows reads every row into DatasetRowValues, a growing set of QVariant blocks. Type,
 * table and column names looked up on the server are remembered in the DatasetReaderCache passed
 * in.
 */
#include "platform/db/DatasetReader.h"

#include "platform/db/HeldSqliteVfs.h"

#include "platform/DateSerial.h"
#include "platform/db/Connection.h"

#include <QByteArray>
#include <QDate>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlResult>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <libpq-fe.h>
#include <sqlite3.h>

QVariant DatasetIntVariant(qint64 v)
{
    // Values that fit an int come back as int and larger ones as qlonglong: 42 gives int,
    // 3000000000 gives qlonglong.
    if (v >= INT_MIN && v <= INT_MAX)
        return QVariant(int(v));
    return QVariant(qlonglong(v));
}

FieldType FieldTypeFromDeclaredType(const QString &declared)
{
    // Matching ignores case and outer blanks and drops any size or precision, so " varchar(20) "
    // becomes "VARCHAR" and maps to Text.
    QString t = declared.trimmed().toUpper();
    const int paren = t.indexOf('(');
    if (paren >= 0)
        t = t.left(paren).trimmed();
    // An expression column has no declared type and arrives here as an empty string.
    if (t.isEmpty())
        return FieldType::Unknown;
    static const QHash<QString, FieldType> types{
        {QStringLiteral("DATETIME"), FieldType::DateTime},
        {QStringLiteral("DATE"), FieldType::DateTime},
        {QStringLiteral("TIMESTAMP"), FieldType::DateTime},
        {QStringLiteral("REAL"), FieldType::Real},
        {QStringLiteral("DOUBLE"), FieldType::Real},
        {QStringLiteral("DOUBLE PRECISION"), FieldType::Real},
        {QStringLiteral("NUMERIC"), FieldType::Real},
        {QStringLiteral("DECIMAL"), FieldType::Real},
        {QStringLiteral("CURRENCY"), FieldType::Real},
        {QStringLiteral("FLOAT"), FieldType::Single},
        {QStringLiteral("SINGLE"), FieldType::Single},
        {QStringLiteral("INTEGER"), FieldType::Integer},
        {QStringLiteral("INT"), FieldType::Integer},
        {QStringLiteral("SMALLINT"), FieldType::Integer},
        {QStringLiteral("BIGINT"), FieldType::Integer},
        {QStringLiteral("TINYINT"), FieldType::Integer},
        {QStringLiteral("LONG"), FieldType::Integer},
        {QStringLiteral("BOOLEAN"), FieldType::Boolean},
        {QStringLiteral("BIT"), FieldType::Boolean},
        {QStringLiteral("TEXT"), FieldType::Text},
        {QStringLiteral("VARCHAR"), FieldType::Text},
        {QStringLiteral("CHAR"), FieldType::Text},
        {QStringLiteral("NVARCHAR"), FieldType::Text},
        {QStringLiteral("MEMO"), FieldType::Text},
        {QStringLiteral("BLOB"), FieldType::Blob},
    };
    // A name missing from the table, such as "NUMBER", falls back to Unknown.
    return types.value(t, FieldType::Unknown);
}

namespace {

// Reads exactly n ASCII digits as a decimal number. On any other character it fails and leaves out
// unchanged; with n of at most 4 the sum cannot overflow.
inline bool Digits(const char *p, int n, int &out)
{
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return false;
        v = v * 10 + (p[i] - '0');
    }
    out = v;
    return true;
}

} // namespace

// Parses "YYYY-MM-DD", optionally followed by " hh:mm" or "Thh:mm", then ":ss", then ".fraction".
// Returns false without touching serial when the text does not fit.
bool DatasetDateTextToSerial(const char *p, int len, double &serial)
{
    int y, mo, d, h = 0, mi = 0, s = 0, ms = 0;
    // The date needs at least ten characters with dashes at positions 4 and 7, and digits in the
    // places between.
    if (len < 10 || p[4] != '-' || p[7] != '-' || !Digits(p, 4, y) || !Digits(p + 5, 2, mo)
        || !Digits(p + 8, 2, d))
        return false;
    int pos = 10;
    // A time is read only when "hh:" follows the separator and the text has room for "hh:mm". A
    // blank with no time after it ends the date and is allowed by the suffix test below.
    if (pos < len && (p[pos] == ' ' || p[pos] == 'T') && pos + 6 <= len && p[pos + 3] == ':') {
        if (!Digits(p + pos + 1, 2, h) || !Digits(p + pos + 4, 2, mi))
            return false;
        pos += 6;
        if (pos + 3 <= len && p[pos] == ':') {
            if (!Digits(p + pos + 1, 2, s))
                return false;
            pos += 3;
            if (pos < len && p[pos] == '.') {
                // Only the first three fraction digits count, and fewer are padded: ".5" gives 500
                // ms, ".12" gives 120, and ".123456" gives 123.
                ++pos;
                int digits = 0;
                while (pos < len && p[pos] >= '0' && p[pos] <= '9') {
                    if (digits < 3)
                        ms = ms * 10 + (p[pos] - '0');
                    ++digits;
                    ++pos;
                }
                // A dot with no digit after it rejects the whole text.
                if (digits == 0)
                    return false;
                for (int i = digits; i < 3; ++i)
                    ms *= 10;
            }
        }
    }
    // A zone suffix (timestamptz) is the session's own; the wall clock counts.
    if (pos < len && !(p[pos] == '+' || p[pos] == '-' || p[pos] == 'Z' || p[pos] == ' '))
        return false;
    // Hour 24, minute 60 or second 60 are rejected. QDate then rejects month 13 or a day past the
    // month's end.
    if (h > 23 || mi > 59 || s > 59)
        return false;
    const QDate date(y, mo, d);
    if (!date.isValid())
        return false;
    // The time of day is added to the day serial, so noon on a day becomes that day's serial plus
    // half a day.
    serial = CombineDateSerial(DateSerialFromQDate(date), EncodeTimeSerial(h, mi, s, ms));
    return true;
}

// Returns the single table named after the first FROM in the text, or an empty string when the
// statement joins or lists several tables. At most two words may follow the table name (an "AS"
// and an alias) before a clause keyword, the end, ';' or ')'. For example, "... FROM items AS i
// WHERE ..." skips "AS" and "i", stops at "WHERE" and returns "items".
QString DatasetTableFromSql(const QString &sql)
{
    static const QRegularExpression re(
        QStringLiteral(R"(\bFROM\s+([A-Za-z_][A-Za-z0-9_]*)\b\s*(.*)$)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const auto m = re.match(sql);
    if (!m.hasMatch())
        return QString();
    static const QStringList enders{QStringLiteral("WHERE"), QStringLiteral("ORDER"),
                                    QStringLiteral("GROUP"), QStringLiteral("LIMIT"),
                                    QStringLiteral("HAVING"), QStringLiteral("UNION"),
                                    QStringLiteral("OFFSET"), QStringLiteral("FOR")};
    static const QStringList joiners{QStringLiteral("JOIN"), QStringLiteral("INNER"),
                                     QStringLiteral("LEFT"), QStringLiteral("RIGHT"),
                                     QStringLiteral("CROSS"), QStringLiteral("FULL"),
                                     QStringLiteral("NATURAL"), QStringLiteral("OUTER")};
    static const QRegularExpression word(QStringLiteral(R"(^([A-Za-z_][A-Za-z0-9_]*)\b\s*)"));
    QString rest = m.captured(2);
    for (int part = 0; part < 3; ++part) {
        if (rest.isEmpty() || rest.startsWith(';') || rest.startsWith(')'))
            return m.captured(1);
        const auto w = word.match(rest);
        // Anything after the table that is not a word, such as a comma, is treated as the start of
        // a table list.
        if (!w.hasMatch())
            return QString();   // "," and the like: several tables
        const QString upper = w.captured(1).toUpper();
        if (enders.contains(upper))
            return m.captured(1);
        // A third word that is not a clause keyword cannot be an alias, so the text is refused.
        if (joiners.contains(upper) || part == 2)
            return QString();
        rest = rest.mid(w.capturedLength());   // "AS" and the alias
    }
    return QString();
}

// Wraps SQLite's message and error code in a QSqlError and throws it as the connection's own error
// type. It never returns.
[[noreturn]] void ThrowSqliteError(sqlite3 *db)
{
    throw Connection::MakeError(QSqlError(QStringLiteral("Unable to execute statement"),
                                          SqliteErrorText(db),
                                          QSqlError::StatementError,
                                          QString::number(sqlite3_errcode(db))));
}

// Gets the raw sqlite3 handle from the Qt driver. A handle of another type, or a null one, means
// no SQLite file is open, and a Connection error is thrown.
sqlite3 *SqliteHandleOf(Connection &c)
{
    const QVariant h = c.database().driver()->handle();
    if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0)
        throw DbError(DbErrorKind::Connection, QStringLiteral("connection not open"));
    sqlite3 *db = *static_cast<sqlite3 *const *>(h.constData());
    if (!db)
        throw DbError(DbErrorKind::Connection, QStringLiteral("connection not open"));
    return db;
}

// Binds values by position, the first value to parameter 1. A bind that fails, for example because
// there are more values than parameters, throws with the database's message.
void BindSqliteValues(sqlite3 *db, sqlite3_stmt *st, const QVariantList &values)
{
    for (int i = 0; i < values.size(); ++i) {
        // Numbers and texts bind as they are, without a copy; the other
        // forms as Connection binds them.
        const QVariant &given = values.at(i);
        // A null value of any type is not treated as plain, so it goes through
        // Connection::BindValue like bools and dates do.
        const int type = given.isNull() ? QMetaType::UnknownType : given.typeId();
        const bool plain = type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::Double
                           || type == QMetaType::QString;
        QVariant converted;
        if (!plain)
            converted = Connection::BindValue(given);
        const QVariant &v = plain ? given : converted;
        int rc;
        if (v.isNull()) {
            rc = sqlite3_bind_null(st, i + 1);
        } else {
            // Every integer type is bound as a 64-bit integer and both floating types as a double.
            switch (v.metaType().id()) {
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::LongLong:
            case QMetaType::ULongLong:
            case QMetaType::Long:
            case QMetaType::ULong:
            case QMetaType::Short:
            case QMetaType::UShort:
                rc = sqlite3_bind_int64(st, i + 1, v.toLongLong());
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                rc = sqlite3_bind_double(st, i + 1, v.toDouble());
                break;
            case QMetaType::QByteArray: {
                const QByteArray b = v.toByteArray();
                // The byte array is a local that dies at the end of this case, so SQLite must copy
                // it (SQLITE_TRANSIENT).
                rc = sqlite3_bind_blob(st, i + 1, b.constData(), int(b.size()), SQLITE_TRANSIENT);
                break;
            }
            default: {
                // Strings and every other type are bound as UTF-8 text of their string form, which
                // SQLite copies for the same reason.
                const QByteArray t = v.toString().toUtf8();
                rc = sqlite3_bind_text(st, i + 1, t.constData(), int(t.size()), SQLITE_TRANSIENT);
            }
            }
        }
        if (rc != SQLITE_OK)
            ThrowSqliteError(db);
    }
}

namespace {

// Finalizes the statement when the owner goes. Finalizing a null statement does nothing, so
// finish() can end the statement early and clear the pointer.
struct StmtGuard {
    sqlite3_stmt *st = nullptr;
    ~StmtGuard() { sqlite3_finalize(st); }
};

// A value as the file gave it: its storage class, and its number or the
// bytes of its text or blob (p null for a blob of no bytes).
inline QVariant SqliteValue(int storage, qint64 integer, double real, const char *p, int len, FieldType t)
{
    switch (storage) {
    case SQLITE_NULL:
        return QVariant();
    // Integer storage follows the field type. A Boolean is true for any nonzero value, so 2 gives
    // true. A Single goes through float, so 16777217 reads as 16777216. A DateTime takes the
    // number as a day serial. Any other type, Text included, keeps the integer.
    case SQLITE_INTEGER: {
        const qint64 v = integer;
        switch (t) {
        case FieldType::Boolean: return QVariant(v != 0);
        case FieldType::Real: return QVariant(double(v));
        case FieldType::Single: return QVariant(double(float(v)));
        case FieldType::DateTime: return QVariant::fromValue(TDateTime(double(v)));
        default: return DatasetIntVariant(v);
        }
    }
    // Float storage in an Integer or Text field stays a double.
    case SQLITE_FLOAT: {
        const double v = real;
        switch (t) {
        case FieldType::Boolean: return QVariant(v != 0.0);
        case FieldType::Single: return QVariant(double(float(v)));
        case FieldType::DateTime: return QVariant::fromValue(TDateTime(v));
        default: return QVariant(v);
        }
    }
    case SQLITE_BLOB:
        // A blob with a null pointer and no bytes gives a null QByteArray.
        return QVariant(QByteArray(p, len));
    default: {   // SQLITE_TEXT
        // Date text is tried with the fast ISO parser first, then with the wider
        // StorageTextToDateSerial. If both fail, the text is passed on unchanged.
        if (t == FieldType::DateTime) {
            double serial;
            if (DatasetDateTextToSerial(p, len, serial))
                return QVariant::fromValue(TDateTime(serial));
            const QString s = QString::fromUtf8(p, len);
            if (StorageTextToDateSerial(s, serial))
                return QVariant::fromValue(TDateTime(serial));
            return s;
        }
        return QString::fromUtf8(p, len);
    }
    }
}

// Decodes column i of the row the statement is on now. Only the accessor matching the storage
// class is called. Text is fetched before its byte count, so the count is the length of the UTF-8
// form that was just returned.
inline QVariant SqliteCell(sqlite3_stmt *st, int i, FieldType t)
{
    const int storage = sqlite3_column_type(st, i);
    switch (storage) {
    case SQLITE_NULL:
        return QVariant();
    case SQLITE_INTEGER:
        return SqliteValue(storage, sqlite3_column_int64(st, i), 0, nullptr, 0, t);
    case SQLITE_FLOAT:
        return SqliteValue(storage, 0, sqlite3_column_double(st, i), nullptr, 0, t);
    case SQLITE_BLOB: {
        const void *b = sqlite3_column_blob(st, i);
        return SqliteValue(storage, 0, 0, static_cast<const char *>(b), sqlite3_column_bytes(st, i), t);
    }
    default: {
        const char *p = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
        return SqliteValue(storage, 0, 0, p, sqlite3_column_bytes(st, i), t);
    }
    }
}

} // namespace

// The rows of a chunk as the store gave them, made into values when asked for.
struct DatasetChunkStore {
    // One undecoded cell. Which union member holds data depends on storage: integer for
    // SQLITE_INTEGER, real for SQLITE_FLOAT, and offset only when length is above zero. PostgreSQL
    // cells use storage -1 for null.
    struct Cell {
        int storage;   // SQLite storage class
        int length;    // bytes of a text or blob; -1: a blob of none, read as null bytes
        union {
            qint64 integer;
            double real;
            qint64 offset;   // of a text's or blob's bytes
        };
    };
    // The number of fields in each row. Cells are stored row by row, so a cell's index is row *
    // fields + field.
    int fields = 0;
    std::vector<Cell> cells;   // SQLite: rows x fields
    // The bytes of every text and blob in the chunk, one after another. Cells refer to them by
    // offset and not by pointer, because inserting into the vector may move it.
    std::vector<char> bytes;
    std::vector<int> resultRows;   // PostgreSQL: each row's row of the result
    // Empties the chunk but keeps the field count, so the next read can reuse it.
    void clear()
    {
        cells.clear();
        bytes.clear();
        resultRows.clear();
    }
};

// A source of rows for one query. next() decodes a row straight into the caller's array, which
// must hold one value per field. keep() only copies the raw row, and make() decodes one kept cell
// later.
struct DatasetRowSource {
    virtual ~DatasetRowSource() = default;
    virtual int knownRowCount() const = 0;
    virtual bool next(QVariant *values) = 0;
    // Keeps the next row in the store as read; false after the last row.
    virtual bool keep(DatasetChunkStore &store) = 0;
    virtual QVariant make(const DatasetChunkStore &store, int row, int field) const = 0;
};

namespace {

class SqliteRowSource : public DatasetRowSource {
public:
    // Prepares, binds and steps once before it describes the columns, and finalizes at once when
    // there is no row. The row from that first step is kept for the first next() or keep().
    SqliteRowSource(Connection &c, const QString &sql, const QVariantList &binds, const QString &writeTable,
                    const QHash<QString, FieldType> &hints, const std::vector<FieldType> &forced,
                    std::vector<DatasetField> &fields)
        : m_db(SqliteHandleOf(c))
    {
        const QByteArray text = sql.toUtf8();
        ClearHeldSqliteRefusal();
        if (sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &m_st.st, nullptr) != SQLITE_OK)
            ThrowSqliteError(m_db);
        // Text that is only blanks or comments prepares without error but gives no statement.
        if (!m_st.st)
            throw DbError(DbErrorKind::Other, QStringLiteral("empty statement"));
        BindSqliteValues(m_db, m_st.st, binds);

        // Step first: a statement prepared against a schema another connection has
        // since changed is prepared again by the first step, columns and all.
        m_rc = SqliteStep(m_st.st);
        if (m_rc != SQLITE_ROW && m_rc != SQLITE_DONE)
            ThrowSqliteError(m_db);

        const int n = sqlite3_column_count(m_st.st);
        fields.resize(n);
        m_types.resize(n);
        for (int i = 0; i < n; ++i) {
            DatasetField &f = fields[i];
            f.name = QString::fromUtf8(sqlite3_column_name(m_st.st, i));
            // SQLite gives no origin or table name for an expression, so such a field has an empty
            // base column and is never from the write table.
            const char *origin = sqlite3_column_origin_name(m_st.st, i);
            const char *table = sqlite3_column_table_name(m_st.st, i);
            if (origin)
                f.baseColumn = QString::fromUtf8(origin);
            f.fromWriteTable = origin && table && !writeTable.isEmpty()
                               && QString::fromUtf8(table).compare(writeTable, Qt::CaseInsensitive) == 0;
            // Forced types apply by position to the first fields and win over both hints and
            // declared types. Hints are found by the lower-cased field name, so their keys must be
            // lower case.
            if (i < int(forced.size())) {
                f.type = forced[i];
            } else {
                f.type = FieldTypeFromDeclaredType(QString::fromUtf8(sqlite3_column_decltype(m_st.st, i)));
                const auto h = hints.constFind(f.name.toLower());
                if (h != hints.constEnd())
                    f.type = *h;
            }
            m_types[i] = f.type;
        }
        if (m_rc == SQLITE_DONE)
            finish();
    }
    // The count is known only after the last row has been stepped; until then this returns -1.
    int knownRowCount() const override { return m_done ? m_rows : -1; }
    bool next(QVariant *values) override
    {
        if (!step())
            return false;
        for (int i = 0; i < int(m_types.size()); ++i)
            values[i] = SqliteCell(m_st.st, i, m_types[i]);
        return true;
    }
    // Copies the raw cell data so it outlives the next step, which would otherwise invalidate
    // SQLite's pointers.
    bool keep(DatasetChunkStore &store) override
    {
        if (!step())
            return false;
        for (int i = 0; i < int(m_types.size()); ++i) {
            DatasetChunkStore::Cell c;
            c.storage = sqlite3_column_type(m_st.st, i);
            c.length = 0;
            c.integer = 0;
            const char *p = nullptr;
            switch (c.storage) {
            case SQLITE_NULL: break;
            case SQLITE_INTEGER: c.integer = sqlite3_column_int64(m_st.st, i); break;
            case SQLITE_FLOAT: c.real = sqlite3_column_double(m_st.st, i); break;
            case SQLITE_BLOB:
                p = static_cast<const char *>(sqlite3_column_blob(m_st.st, i));
                // SQLite returns a null pointer for a blob of no bytes. That case is marked -1 so
                // make() can pass a null pointer on.
                c.length = p ? sqlite3_column_bytes(m_st.st, i) : -1;
                break;
            default:
                p = reinterpret_cast<const char *>(sqlite3_column_text(m_st.st, i));
                c.length = sqlite3_column_bytes(m_st.st, i);
                break;
            }
            // Cells with no bytes take no room in the store and leave offset unset.
            if (c.length > 0) {
                c.offset = qint64(store.bytes.size());
                store.bytes.insert(store.bytes.end(), p, p + c.length);
            }
            store.cells.push_back(c);
        }
        return true;
    }
    // A text of no bytes gets a pointer to a static zero byte, so it decodes as an empty string
    // rather than a null one. Only the blob marked -1 gets a null pointer.
    QVariant make(const DatasetChunkStore &store, int row, int field) const override
    {
        static const char none = 0;
        const DatasetChunkStore::Cell &c = store.cells[size_t(row) * m_types.size() + size_t(field)];
        const char *p = c.length > 0 ? store.bytes.data() + c.offset : c.length == 0 ? &none : nullptr;
        return SqliteValue(c.storage, c.integer, c.real, p, std::max(c.length, 0), m_types[size_t(field)]);
    }

private:
    // The first call uses the row stepped in the constructor, and each later call steps again.
    // m_rows counts the rows handed out.
    bool step()
    {
        if (m_done)
            return false;
        if (m_stepped)
            m_rc = SqliteStep(m_st.st);
        m_stepped = true;
        if (m_rc == SQLITE_DONE) {
            finish();
            return false;
        }
        if (m_rc != SQLITE_ROW)
            ThrowSqliteError(m_db);
        ++m_rows;
        return true;
    }
    // The statement ends at once: the file is no longer held for reading.
    void finish()
    {
        m_done = true;
        // With the pointer cleared, StmtGuard's destructor has nothing left to finalize.
        sqlite3_finalize(m_st.st);
        m_st.st = nullptr;
    }

    sqlite3 *m_db;
    StmtGuard m_st;
    std::vector<FieldType> m_types;
    // The result of the latest step, which the constructor always sets.
    int m_rc = SQLITE_DONE;
    int m_rows = 0;
    bool m_stepped = false;   // m_rc is of a row already read
    bool m_done = false;
};

// --- PostgreSQL -----------------------------------------------------------

enum : quint32 {
    // The fixed oids of PostgreSQL's built-in types, as PQftype reports them.
    OidBool = 16, OidBytea = 17, OidInt8 = 20, OidInt2 = 21, OidInt4 = 23, OidText = 25,
    OidFloat4 = 700, OidFloat8 = 701, OidBpchar = 1042, OidVarchar = 1043, OidDate = 1082,
    OidTimestamp = 1114, OidTimestampTz = 1184, OidNumeric = 1700,
};

// Maps a result column's type oid to a logical type, and sets nativeBool only for a real boolean
// column. Any oid not in the switch is named through pg_type once and then remembered. Of those
// names, only "citext" is recognised.
FieldType PgType(quint32 oid, Connection &c, DatasetReaderCache &cache, bool &nativeBool)
{
    nativeBool = false;
    switch (oid) {
    case OidBool: nativeBool = true; return FieldType::Boolean;
    case OidBytea: return FieldType::Blob;
    // The schema declares its 0/1 flags as smallint and uses it for nothing else.
    case OidInt2: return FieldType::Boolean;
    case OidInt4: case OidInt8: return FieldType::Integer;
    case OidText: case OidBpchar: case OidVarchar: return FieldType::Text;
    case OidFloat4: return FieldType::Single;
    case OidFloat8: case OidNumeric: return FieldType::Real;
    case OidDate: case OidTimestamp: case OidTimestampTz: return FieldType::DateTime;
    default: break;
    }
    auto it = cache.pgTypeNames.constFind(oid);
    if (it == cache.pgTypeNames.constEnd())
        it = cache.pgTypeNames.insert(
            oid, c.scalar(QStringLiteral("SELECT typname FROM pg_type WHERE oid::bigint = ?"),
                          {qint64(oid)}).toString());
    if (*it == QLatin1String("citext"))
        return FieldType::Text;
    return FieldType::Unknown;
}

// Returns the oid of the table, or 0 for an empty name or a table the server does not know.
// to_regclass gives null for an unknown name, which reads as 0. Oids are cached under the
// lower-cased name.
quint32 PgTableOid(Connection &c, const QString &table, DatasetReaderCache &cache)
{
    if (table.isEmpty())
        return 0;
    const QString key = table.toLower();
    const auto it = cache.pgTableOids.constFind(key);
    if (it != cache.pgTableOids.constEnd())
        return *it;
    const quint32 oid = quint32(
        c.scalar(QStringLiteral("SELECT to_regclass(?)::oid::bigint"), {table}).toLongLong());
    if (oid != 0)   // a table made later is found then
        cache.pgTableOids.insert(key, oid);
    return oid;
}

// Loads the names of all live columns of a table in one query and replaces the cached map whenever
// the attnum asked for is missing from it. An attnum still unknown after that gives an empty
// string.
QString PgColumnName(Connection &c, quint32 tableOid, int attnum, DatasetReaderCache &cache)
{
    auto it = cache.pgColumnNames.find(tableOid);
    if (it == cache.pgColumnNames.end() || !it->contains(attnum)) {
        // First use, or a column added since (a schema upgrade).
        QHash<int, QString> names;
        for (const auto &r : c.rows(QStringLiteral("SELECT attnum, attname FROM pg_attribute "
                                                   "WHERE attrelid::bigint = ? AND attnum > 0 "
                                                   "AND NOT attisdropped"),
                                    {qint64(tableOid)}))
            names.insert(r.value(0).toInt(), r.value(1).toString());
        it = cache.pgColumnNames.insert(tableOid, names);
    }
    return it->value(attnum);
}

// Decodes one value from PostgreSQL's text format. Numbers must use up the whole text: "12a" is
// not an Integer, and neither is a value outside the 64-bit range. Any text that fails to parse is
// returned as a string.
inline QVariant PgCell(const char *p, int len, FieldType t, bool nativeBool)
{
    switch (t) {
    case FieldType::Integer: {
        qint64 v;
        const auto r = std::from_chars(p, p + len, v);
        if (r.ec == std::errc() && r.ptr == p + len)
            return DatasetIntVariant(v);
        break;
    }
    case FieldType::Boolean: {
        // A boolean column's text starts with 't' for true. A smallint flag is true for any
        // nonzero number.
        if (nativeBool)
            return QVariant(len > 0 && (p[0] == 't' || p[0] == 'T'));
        qint64 v;
        const auto r = std::from_chars(p, p + len, v);
        if (r.ec == std::errc() && r.ptr == p + len)
            return QVariant(v != 0);
        break;
    }
    case FieldType::Real:
    case FieldType::Single: {
        double v;
        const auto r = std::from_chars(p, p + len, v);
        if (r.ec == std::errc() && r.ptr == p + len)
            return QVariant(t == FieldType::Single ? double(float(v)) : v);
        char *end = nullptr;
        // strtod needs a NUL-terminated copy, and the value is taken only if the whole copy was
        // used.
        const std::string s(p, size_t(len));
        v = std::strtod(s.c_str(), &end);   // "Infinity", "NaN"
        if (end && *end == 0)
            return QVariant(t == FieldType::Single ? double(float(v)) : v);
        break;
    }
    case FieldType::DateTime: {
        double serial;
        // Texts the parser refuses, such as PostgreSQL's infinite timestamps, fall through and
        // stay strings.
        if (DatasetDateTextToSerial(p, len, serial))
            return QVariant::fromValue(TDateTime(serial));
        break;
    }
    case FieldType::Blob:
        // bytea in hex output form ("\x" and then hex digits) is decoded. Any other form is passed
        // on as raw bytes.
        if (len >= 2 && p[0] == '\\' && p[1] == 'x')
            return QVariant(QByteArray::fromHex(QByteArray::fromRawData(p + 2, len - 2)));
        return QVariant(QByteArray(p, len));
    default:
        break;
    }
    return QString::fromUtf8(p, len);
}

class PgRowSource : public DatasetRowSource {
public:
    PgRowSource(Connection &c, const QString &sql, const QVariantList &binds, const QString &writeTable,
                const QHash<QString, FieldType> &hints, const std::vector<FieldType> &forced,
                DatasetReaderCache &cache, std::vector<DatasetField> &fields, bool rowByRow)
        : m_rowByRow(rowByRow)
    {
        if (rowByRow) {
            // The fields first, from the same query giving no rows: naming a
            // type or a column asks the server, which it cannot while the rows
            // come. Then the rows, forward-only: the driver keeps one row's
            // result at a time.
            {   // gone before the rows are asked for
                // Wrapping the query so that it gives no rows reuses the whole-result path to
                // describe the fields. sql must therefore be valid inside FROM (...), and the same
                // bound values must fit it.
                PgRowSource none(c, QStringLiteral("SELECT * FROM (%1) AS tw_rows WHERE false").arg(sql), binds,
                                 writeTable, hints, forced, cache, fields, false);
                m_types = std::move(none.m_types);
                m_nativeBool = std::move(none.m_nativeBool);
            }
            m_query = c.query(sql, binds, true);
            m_res = currentResult();
            // The row query must give as many columns as the description did.
            if (!m_res || PQnfields(m_res) != int(fields.size()))
                throw DbError(DbErrorKind::Other, QStringLiteral("unexpected PostgreSQL result"));
            m_rows = -1;
            return;
        }
        // Not forward-only: the driver then keeps the whole result as one
        // PGresult, whose text we read ourselves (the driver's timestamps go
        // through the client's time zone).
        m_query = c.query(sql, binds, false);
        m_res = currentResult();
        // A statement with no result set gives no fields and no rows.
        if (!m_res)
            return;
        const PGresult *res = m_res;
        const int n = PQnfields(res);
        quint32 writeOid = PgTableOid(c, writeTable, cache);
        // A table dropped and made again has another oid: when no column comes
        // from the one remembered, it is looked up again.
        bool fromTables = false, fromWriteOid = false;
        for (int i = 0; i < n; ++i) {
            fromTables = fromTables || PQftable(res, i) != 0;
            fromWriteOid = fromWriteOid || PQftable(res, i) == writeOid;
        }
        // For example, if the write table was dropped and made again, its cached oid matches no
        // column. The oid is then looked up once more, but only when some column does come from a
        // table.
        if (writeOid != 0 && fromTables && !fromWriteOid) {
            cache.pgTableOids.remove(writeTable.toLower());
            writeOid = PgTableOid(c, writeTable, cache);
        }
        fields.resize(n);
        m_types.resize(n);
        m_nativeBool.assign(n, 0);
        for (int i = 0; i < n; ++i) {
            DatasetField &f = fields[i];
            f.name = QString::fromUtf8(PQfname(res, i));
            const quint32 table = PQftable(res, i);
            const int attnum = PQftablecol(res, i);
            bool nb = false;
            const FieldType found = PgType(PQftype(res, i), c, cache, nb);
            // Only plain table columns get a base column. Columns of the write table get their
            // real name through attnum, so an alias maps back to its column. Columns of other
            // tables get the field name as it stands.
            if (table != 0 && attnum > 0) {
                f.fromWriteTable = writeOid != 0 && table == writeOid;
                if (f.fromWriteTable)
                    f.baseColumn = PgColumnName(c, table, attnum, cache);
                else
                    f.baseColumn = f.name;
            }
            f.pgNativeBool = nb;
            f.pgPaddedChar = PQftype(res, i) == OidBpchar;
            if (i < int(forced.size())) {
                f.type = forced[i];
            } else {
                f.type = found;
                const auto hint = hints.constFind(f.name.toLower());
                if (hint != hints.constEnd())
                    f.type = *hint;
            }
            m_types[i] = f.type;
            m_nativeBool[i] = nb;
        }
        m_rows = PQntuples(res);
    }
    // In row-by-row mode this is -1 until advance() reaches the end.
    int knownRowCount() const override { return m_rows; }
    bool next(QVariant *values) override
    {
        const int r = advance();
        if (r < 0)
            return false;
        for (int i = 0; i < int(m_types.size()); ++i) {
            if (PQgetisnull(m_res, r, i))
                values[i] = QVariant();
            else
                values[i] = PgCell(PQgetvalue(m_res, r, i), PQgetlength(m_res, r, i), m_types[i], m_nativeBool[i]);
        }
        return true;
    }
    bool keep(DatasetChunkStore &store) override
    {
        const int r = advance();
        if (r < 0)
            return false;
        // In whole-result mode m_res lives as long as the query, so only the row's index is kept.
        if (!m_rowByRow) {
            store.resultRows.push_back(r);
            return true;
        }
        // The row's result goes at the next row: its texts are kept.
        for (int i = 0; i < int(m_types.size()); ++i) {
            DatasetChunkStore::Cell c;
            c.integer = 0;
            // Storage is -1 for null and 0 otherwise, because PostgreSQL cells carry only text.
            c.storage = PQgetisnull(m_res, r, i) ? -1 : 0;
            c.length = c.storage < 0 ? 0 : PQgetlength(m_res, r, i);
            if (c.length > 0) {
                const char *p = PQgetvalue(m_res, r, i);
                c.offset = qint64(store.bytes.size());
                store.bytes.insert(store.bytes.end(), p, p + c.length);
            }
            store.cells.push_back(c);
        }
        return true;
    }
    QVariant make(const DatasetChunkStore &store, int row, int field) const override
    {
        if (m_rowByRow) {
            static const char none = 0;
            // Cells use the same row * fields + field layout as the SQLite ones. A text of no
            // bytes decodes as an empty value and not as null.
            const DatasetChunkStore::Cell &c = store.cells[size_t(row) * m_types.size() + size_t(field)];
            if (c.storage < 0)
                return QVariant();
            return PgCell(c.length > 0 ? store.bytes.data() + c.offset : &none, c.length, m_types[size_t(field)],
                          m_nativeBool[size_t(field)]);
        }
        const int r = store.resultRows[size_t(row)];
        if (PQgetisnull(m_res, r, field))
            return QVariant();
        return PgCell(PQgetvalue(m_res, r, field), PQgetlength(m_res, r, field), m_types[size_t(field)],
                      m_nativeBool[size_t(field)]);
    }

private:
    // Gets the libpq result behind the Qt query, accepting either name the driver gives its handle
    // type and throwing on any other.
    const PGresult *currentResult() const
    {
        const QVariant h = m_query.result()->handle();
        if (!h.isValid()
            || (qstrcmp(h.typeName(), "PGresult*") != 0 && qstrcmp(h.typeName(), "pg_result*") != 0))
            throw DbError(DbErrorKind::Other, QStringLiteral("unexpected PostgreSQL result handle %1")
                                                  .arg(QLatin1String(h.typeName())));
        return *static_cast<PGresult *const *>(h.constData());
    }
    // The next row's row in m_res, or -1 after the last.
    int advance()
    {
        // In whole-result mode rows are read from 0 to m_rows - 1 in order.
        if (!m_rowByRow)
            return m_row < m_rows ? m_row++ : -1;
        if (m_ended)
            return -1;
        // When next() fails, a set error means the read broke off, and it is thrown rather than
        // taken as the end.
        if (!m_query.next()) {
            // The end, or a server lost on the way.
            if (m_query.lastError().isValid())
                throw Connection::MakeError(m_query.lastError());
            m_ended = true;
            // Reaching the end fixes the row count, which knownRowCount() then reports.
            m_rows = m_row;
            return -1;
        }
        // Each row-by-row step gives a new result holding only that row, so the row index is
        // always 0.
        m_res = currentResult();
        if (!m_res || PQntuples(m_res) != 1)
            throw DbError(DbErrorKind::Other, QStringLiteral("unexpected PostgreSQL row result"));
        ++m_row;
        return 0;
    }

    // Owns the results that m_res points into. In row-by-row mode m_res is valid only until the
    // query moves to the next row.
    QSqlQuery m_query;
    const bool m_rowByRow;
    bool m_ended = false;
    const PGresult *m_res = nullptr;
    std::vector<FieldType> m_types;
    std::vector<char> m_nativeBool;
    int m_rows = 0, m_row = 0;
};

} // namespace

// A server connection reads through libpq and any other connection through SQLite. serverRowByRow
// is used only on a server.
DatasetRowStream::DatasetRowStream(Connection &connection, const QString &sql, const QVariantList &boundValues,
                                   const QString &writeTable, const QHash<QString, FieldType> &hints,
                                   const std::vector<FieldType> &forcedTypes, DatasetReaderCache &cache,
                                   bool serverRowByRow)
{
    if (!connection.isOpen())
        throw DbError(DbErrorKind::Connection, QStringLiteral("connection not open"));
    if (connection.isServer())
        m_source = std::make_unique<PgRowSource>(connection, sql, boundValues, writeTable, hints, forcedTypes,
                                                 cache, m_fields, serverRowByRow);
    else
        m_source = std::make_unique<SqliteRowSource>(connection, sql, boundValues, writeTable, hints, forcedTypes,
                                                     m_fields);
}

DatasetRowStream::~DatasetRowStream() = default;

// Finds a field by name ignoring case. The first of any duplicate names wins, and -1 means no
// field has that name.
int DatasetRowStream::fieldIndex(const QString &name) const
{
    const QString lower = name.toLower();
    for (int i = 0; i < int(m_fields.size()); ++i)
        if (m_fields[size_t(i)].name.toLower() == lower)
            return i;
    return -1;
}

int DatasetRowStream::knownRowCount() const
{
    return m_source->knownRowCount();
}

bool DatasetRowStream::next(QVariant *values)
{
    return m_source->next(values);
}

// m_fields holds the field count, which sets the width of each row of cached values.
DatasetRowChunk::DatasetRowChunk(DatasetRowStream &stream)
    : m_stream(stream), m_store(std::make_unique<DatasetChunkStore>()), m_fields(size_t(stream.fieldCount()))
{
    m_store->fields = stream.fieldCount();
}

DatasetRowChunk::~DatasetRowChunk() = default;

// Replaces the previous chunk with up to count new rows and returns how many were read. Fewer than
// count means the stream has ended. m_values only grows, and resizing it can move it, so a
// reference from value() must not be kept past the next read().
int DatasetRowChunk::read(int count)
{
    m_store->clear();
    m_rows = 0;
    while (m_rows < count && m_stream.m_source->keep(*m_store))
        ++m_rows;
    const size_t cells = size_t(m_rows) * m_fields;
    if (m_values.size() < cells)
        m_values.resize(cells);
    // Every cell is marked not yet made, so old values left in m_values are never returned.
    m_made.assign(cells, 0);
    return m_rows;
}

// Decodes a cell the first time it is asked for and returns the stored value afterwards. row must
// be below the count from the last read() and field below the field count; neither is checked.
const QVariant &DatasetRowChunk::value(int row, int field) const
{
    const size_t k = size_t(row) * m_fields + size_t(field);
    if (!m_made[k]) {
        m_values[k] = m_stream.m_source->make(*m_store, row, field);
        m_made[k] = 1;
    }
    return m_values[k];
}

// Reads the whole result. Each entry of out.rows points at that row's values inside out.values, so
// the two must stay together.
DatasetReadResult ReadDatasetRows(Connection &connection, const QString &sql,
                                  const QVariantList &boundValues, const QString &writeTable,
                                  const QHash<QString, FieldType> &hints,
                                  const std::vector<FieldType> &forcedTypes,
                                  DatasetReaderCache &cache)
{
    DatasetRowStream stream(connection, sql, boundValues, writeTable, hints, forcedTypes, cache);
    DatasetReadResult out;
    out.fields = stream.fields();
    const size_t n = out.fields.size();
    // The row count is known in advance only for a whole PostgreSQL result, or for a SQLite
    // statement that gave no rows.
    if (stream.knownRowCount() > 0)
        out.rows.reserve(size_t(stream.knownRowCount()));
    // One row's room past the last row read, taken before it is read and
    // used by the next.
    QVariant *row = out.values.add(n);
    while (stream.next(row)) {
        out.rows.push_back(row);
        row = out.values.add(n);
    }
    return out;
}

// The blocks keep their addresses when moved, so row pointers taken from the other object stay
// valid. The other object is left empty, with its growth reset.
DatasetRowValues::DatasetRowValues(DatasetRowValues &&other) noexcept
    : m_blocks(std::move(other.m_blocks)), m_nextRows(other.m_nextRows)
{
    other.m_blocks.clear();
    other.m_nextRows = 1;
}

DatasetRowValues &DatasetRowValues::operator=(DatasetRowValues &&other) noexcept
{
    if (this != &other) {
        clear();
        m_blocks = std::move(other.m_blocks);
        m_nextRows = other.m_nextRows;
        other.m_blocks.clear();
        other.m_nextRows = 1;
    }
    return *this;
}

DatasetRowValues::~DatasetRowValues()
{
    clear();
}

// Returns room for one row of default-constructed values, kept next to each other in memory. A row
// of no fields still takes one slot, so every row gets its own address.
QVariant *DatasetRowValues::add(size_t fields)
{
    const size_t need = std::max<size_t>(fields, 1);
    if (m_blocks.empty() || m_blocks.back().capacity - m_blocks.back().used < need) {
        // Blocks of 1, 2, 4, ... rows up to about 32 KB: few allocations,
        // little room unused after the last row, and small enough to come
        // from the heap's free room whatever the allocator's thresholds (a
        // block mapped apart is fresh memory, each of its pages faulted in).
        constexpr size_t kMostBytes = 32 * 1024;
        // For example, if a QVariant takes 32 bytes and a row has 10 fields, mostRows is 32768 /
        // 320 = 102. Blocks then hold 1, 2, 4, 8, 16, 32 and 64 rows, and 102 rows each after
        // that. A row wider than 32 KB gets a block of one row.
        const size_t mostRows = std::max<size_t>(1, kMostBytes / (need * sizeof(QVariant)));
        const size_t rows = std::min(m_nextRows, mostRows);
        m_nextRows = std::min(m_nextRows * 2, mostRows);
        Block b;
        b.capacity = rows * need;
        // Raw memory is taken here, and the values are constructed one row at a time as rows are
        // added.
        b.values = static_cast<QVariant *>(::operator new(b.capacity * sizeof(QVariant)));
        m_blocks.push_back(b);
    }
    Block &b = m_blocks.back();
    QVariant *row = b.values + b.used;
    std::uninitialized_default_construct_n(row, need);
    b.used += need;
    return row;
}

void DatasetRowValues::clear()
{
    for (Block &b : m_blocks) {
        // Only the slots handed out were constructed, so only they are destroyed before the memory
        // is freed.
        std::destroy_n(b.values, b.used);
        ::operator delete(b.values);
    }
    m_blocks.clear();
    m_nextRows = 1;
}
