// The reader of genuine Jet and ACE job files, through libmdb. Every libmdb
// call of the program is in this file. Fixed-size values (numbers, dates,
// booleans) are read from the row's stored bytes: libmdb's date text loses
// dates before 1900 and in the year 9999, and its text of a number depends
// on the locale. Text and memo values come through libmdb's conversion to
// UTF-8.
#include "jobs/JobFileReader.h"

#include "platform/DateSerial.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <mdbtools.h>

#include <cstring>

namespace {

constexpr size_t kTextBindSize = 512 * 1024;   // the longest memo text kept whole

QString NameText(const char *name, size_t max)
{
    return QString::fromUtf8(name, qsizetype(strnlen(name, max)));
}

FieldType TypeOf(int mdbType)
{
    switch (mdbType) {
    case MDB_BOOL:
        return FieldType::Boolean;
    case MDB_BYTE:
    case MDB_INT:
    case MDB_LONGINT:
        return FieldType::Integer;
    case MDB_FLOAT:
        return FieldType::Single;
    case MDB_MONEY:
    case MDB_DOUBLE:
    case MDB_NUMERIC:
        return FieldType::Real;
    case MDB_DATETIME:
        return FieldType::DateTime;
    case MDB_TEXT:
    case MDB_MEMO:
    case MDB_REPID:
        return FieldType::Text;
    case MDB_BINARY:
    case MDB_OLE:
        return FieldType::Blob;
    default:
        return FieldType::Unknown;
    }
}

// Owns a table definition read from the catalogue.
struct TableDef {
    MdbTableDef *table = nullptr;
    ~TableDef()
    {
        if (table)
            mdb_free_tabledef(table);
    }
};

class JetJobFileReader : public JobFileReader {
public:
    explicit JetJobFileReader(const QString &path) : m_path(path)
    {
        m_mdb = mdb_open(QFileInfo(path).absoluteFilePath().toLocal8Bit().constData(), MDB_NOFLAGS);
        if (!m_mdb || !m_mdb->f || !m_mdb->fmt)
            fail(QStringLiteral("libmdb cannot open the file"));
        mdb_set_bind_size(m_mdb, kTextBindSize);
        GPtrArray *catalog = mdb_read_catalog(m_mdb, MDB_TABLE);
        if (!catalog)
            fail(QStringLiteral("libmdb cannot read the file's list of tables"));
        for (guint i = 0; i < catalog->len; ++i) {
            auto *entry = static_cast<MdbCatalogEntry *>(g_ptr_array_index(catalog, i));
            if (entry && entry->object_type == MDB_TABLE && mdb_is_user_table(entry))
                m_tables << NameText(entry->object_name, sizeof entry->object_name);
        }
    }
    ~JetJobFileReader() override
    {
        if (m_mdb)
            mdb_close(m_mdb);
    }

    JobFileFormat format() const override { return JobFileFormat::Jet; }
    QStringList tableNames() override { return m_tables; }

    std::vector<JobFileColumn> columns(const QString &table) override
    {
        TableDef def;
        if (!open(table, def))
            return {};
        return columnsOf(def.table);
    }

    JobFileTable readTable(const QString &table) override
    {
        TableDef def;
        if (!open(table, def))
            fail(QStringLiteral("The job file has no table ") + table);
        JobFileTable out;
        out.columns = columnsOf(def.table);
        MdbTableDef *t = def.table;
        const int pageSize = int(m_mdb->fmt->pg_size);
        mdb_rewind_table(t);
        std::vector<MdbField> fields(MDB_MAX_COLS);
        while (mdb_fetch_row(t)) {
            // The row just fetched is on the page in pg_buf; split it into
            // its fields to read null flags and stored bytes.
            int start = 0;
            size_t size = 0;
            if (t->cur_row == 0 || mdb_find_row(m_mdb, int(t->cur_row) - 1, &start, &size) != 0)
                fail(QStringLiteral("libmdb cannot locate a row of ") + table);
            const int count = mdb_crack_row(t, start, size, fields.data());
            if (count < 0 || count > int(fields.size()))
                fail(QStringLiteral("libmdb cannot read a row of ") + table);
            QVariantList values(qsizetype(out.columns.size()));
            for (int i = 0; i < count; ++i) {
                const MdbField &f = fields[size_t(i)];
                if (f.colnum < 0 || guint(f.colnum) >= t->columns->len)
                    continue;
                auto *col = static_cast<MdbColumn *>(g_ptr_array_index(t->columns, f.colnum));
                if (!col)
                    continue;
                if (f.start < 0 || f.siz < 0 || f.start + f.siz > pageSize)
                    fail(QStringLiteral("A row of ") + table + QStringLiteral(" lies outside its page"));
                values[f.colnum] = valueOf(col, f);
            }
            out.rows << values;
        }
        // A row count short of the table's own count: pages missing or damaged.
        if (out.rows.size() != qsizetype(t->num_rows))
            fail(QStringLiteral("Only part of the table ") + table + QStringLiteral(" could be read"));
        return out;
    }

private:
    [[noreturn]] void fail(const QString &what) const
    {
        throw JobFileError(what + QStringLiteral(": ") + m_path);
    }

    // The table definition with its columns; false when there is no such table.
    bool open(const QString &table, TableDef &def)
    {
        QString stored;
        for (const QString &t : m_tables)
            if (t.compare(table, Qt::CaseInsensitive) == 0)
                stored = t;
        if (stored.isEmpty())
            return false;
        QByteArray name = stored.toUtf8();
        def.table = mdb_read_table_by_name(m_mdb, name.data(), MDB_TABLE);
        if (!def.table)
            fail(QStringLiteral("libmdb cannot read the table ") + stored);
        if (!mdb_read_columns(def.table) || !def.table->columns)
            fail(QStringLiteral("libmdb cannot read the columns of ") + stored);
        return true;
    }

    static std::vector<JobFileColumn> columnsOf(MdbTableDef *t)
    {
        std::vector<JobFileColumn> out;
        for (guint i = 0; i < t->columns->len; ++i) {
            auto *col = static_cast<MdbColumn *>(g_ptr_array_index(t->columns, i));
            if (col)
                out.push_back({NameText(col->name, sizeof col->name), TypeOf(col->col_type)});
            else
                out.push_back({QString(), FieldType::Unknown});
        }
        return out;
    }

    // A text libmdb converts (owned by the caller, freed here).
    QString convertedText(char *text) const
    {
        if (!text)
            return QString();
        const QString out = QString::fromUtf8(text);
        g_free(text);
        return out;
    }

    QVariant valueOf(MdbColumn *col, const MdbField &f)
    {
        // A boolean is its null flag: set means true.
        if (col->col_type == MDB_BOOL)
            return QVariant(!f.is_null);
        if (f.is_null)
            return QVariant();
        const unsigned char *p = m_mdb->pg_buf + f.start;
        auto need = [&](int bytes) {
            if (f.siz < bytes)
                fail(QStringLiteral("A value of the column ") + NameText(col->name, sizeof col->name)
                     + QStringLiteral(" is cut short"));
        };
        switch (col->col_type) {
        case MDB_BYTE:
            need(1);
            return QVariant(int(p[0]));
        case MDB_INT:
            need(2);
            return QVariant(int(qFromLittleEndian<qint16>(p)));
        case MDB_LONGINT:
            need(4);
            return QVariant(int(qFromLittleEndian<qint32>(p)));
        case MDB_MONEY:
            need(8);
            return QVariant(double(qFromLittleEndian<qint64>(p)) / 10000.0);
        case MDB_FLOAT:
            need(4);
            return QVariant(double(qFromLittleEndian<float>(p)));
        case MDB_DOUBLE:
            need(8);
            return QVariant(qFromLittleEndian<double>(p));
        case MDB_DATETIME:
            need(8);
            return QVariant::fromValue(TDateTime(qFromLittleEndian<double>(p)));
        case MDB_NUMERIC: {
            bool ok = false;
            const double v =
                convertedText(mdb_numeric_to_string(m_mdb, f.start, col->col_scale, col->col_prec)).toDouble(&ok);
            return ok ? QVariant(v) : QVariant();
        }
        case MDB_TEXT:
        case MDB_MEMO:
        case MDB_REPID:
            if (f.siz == 0)
                return QVariant(QString(QLatin1String("")));
            return QVariant(convertedText(mdb_col_to_string(m_mdb, m_mdb->pg_buf, f.start, col->col_type, f.siz)));
        case MDB_BINARY:
            return QVariant(QByteArray(reinterpret_cast<const char *>(p), f.siz));
        default:
            // OLE objects and other kinds are not read.
            return QVariant();
        }
    }

    QString m_path;
    MdbHandle *m_mdb = nullptr;
    QStringList m_tables;
};

// Jet 3 files use 2 KB pages, later ones 4 KB; a file that is not a whole
// number of pages was cut short.
bool WholePages(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(0x15);
    if (head.size() < 0x15)
        return false;
    const qint64 page = head.at(0x14) == 0 ? 2048 : 4096;
    const qint64 size = f.size();
    return size >= 2 * page && size % page == 0;
}

} // namespace

std::unique_ptr<JobFileReader> OpenJetJobFile(const QString &path)
{
    if (!QFileInfo(path).isFile())
        throw JobFileError(QStringLiteral("No such file: ") + path);
    if (!WholePages(path))
        throw JobFileError(QStringLiteral("The Jet file is cut short: ") + path);
    return std::make_unique<JetJobFileReader>(path);
}
