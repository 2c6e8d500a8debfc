// tarnwick-jet-reader: reads a genuine Jet or ACE file through libmdb and
// writes what it found to standard output (jobs/JetReaderProtocol.h). The
// program starts it for each read with a time and a memory limit, so that a
// damaged file that hangs libmdb or makes it print without end never reaches
// the program itself.
//
//   tarnwick-jet-reader catalog <file>
//   tarnwick-jet-reader table <file> <table>
//
// Fixed-size values (numbers, dates, booleans) are read from the row's stored
// bytes: libmdb's date text loses dates before 1900 and in the year 9999, and
// its text of a number depends on the locale. Text and memo values come
// through libmdb's conversion to UTF-8.

#include "jobs/JetReaderProtocol.h"
#include "platform/db/DatasetField.h"

#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QtEndian>

#include <mdbtools.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace JetReaderProtocol;

constexpr size_t kTextBindSize = 512 * 1024;   // the longest memo text kept whole

struct Failure {
    QString text;
};

[[noreturn]] void Fail(const QString &text)
{
    throw Failure{text};
}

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

// A text libmdb converts (owned by the caller, freed here).
QString ConvertedText(char *text)
{
    if (!text)
        return QString();
    const QString out = QString::fromUtf8(text);
    g_free(text);
    return out;
}

class JetFile {
public:
    explicit JetFile(const QString &path)
    {
        m_mdb = mdb_open(QFile::encodeName(QFileInfo(path).absoluteFilePath()).constData(), MDB_NOFLAGS);
        if (!m_mdb || !m_mdb->f || !m_mdb->fmt)
            Fail(QStringLiteral("libmdb cannot open the file"));
        mdb_set_bind_size(m_mdb, kTextBindSize);
        GPtrArray *catalog = mdb_read_catalog(m_mdb, MDB_TABLE);
        if (!catalog)
            Fail(QStringLiteral("libmdb cannot read the file's list of tables"));
        for (guint i = 0; i < catalog->len; ++i) {
            auto *entry = static_cast<MdbCatalogEntry *>(g_ptr_array_index(catalog, i));
            if (entry && entry->object_type == MDB_TABLE && mdb_is_user_table(entry))
                m_tables << NameText(entry->object_name, sizeof entry->object_name);
        }
    }
    ~JetFile()
    {
        if (m_mdb)
            mdb_close(m_mdb);
    }
    JetFile(const JetFile &) = delete;
    JetFile &operator=(const JetFile &) = delete;

    const QStringList &tables() const { return m_tables; }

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
            Fail(QStringLiteral("libmdb cannot read the table ") + stored);
        if (!mdb_read_columns(def.table) || !def.table->columns)
            Fail(QStringLiteral("libmdb cannot read the columns of ") + stored);
        return true;
    }

    static void writeColumns(QDataStream &out, MdbTableDef *t)
    {
        out << qint32(t->columns->len);
        for (guint i = 0; i < t->columns->len; ++i) {
            auto *col = static_cast<MdbColumn *>(g_ptr_array_index(t->columns, i));
            if (col)
                out << NameText(col->name, sizeof col->name) << qint32(TypeOf(col->col_type));
            else
                out << QString() << qint32(FieldType::Unknown);
        }
    }

    // The rows, each written as soon as it is read; a failure part way is
    // raised after the rows before it.
    void writeRows(QDataStream &out, MdbTableDef *t, const QString &table)
    {
        const int pageSize = int(m_mdb->fmt->pg_size);
        mdb_rewind_table(t);
        std::vector<MdbField> fields(MDB_MAX_COLS);
        qint64 rows = 0;
        while (mdb_fetch_row(t)) {
            // The row just fetched is on the page in pg_buf; split it into
            // its fields to read null flags and stored bytes.
            int start = 0;
            size_t size = 0;
            if (t->cur_row == 0 || mdb_find_row(m_mdb, int(t->cur_row) - 1, &start, &size) != 0)
                Fail(QStringLiteral("libmdb cannot locate a row of ") + table);
            const int count = mdb_crack_row(t, start, size, fields.data());
            if (count < 0 || count > int(fields.size()))
                Fail(QStringLiteral("libmdb cannot read a row of ") + table);
            std::vector<const MdbField *> byColumn(t->columns->len, nullptr);
            for (int i = 0; i < count; ++i) {
                const MdbField &f = fields[size_t(i)];
                if (f.colnum < 0 || guint(f.colnum) >= t->columns->len)
                    continue;
                if (f.start < 0 || f.siz < 0 || f.start + f.siz > pageSize)
                    Fail(QStringLiteral("A row of ") + table + QStringLiteral(" lies outside its page"));
                byColumn[size_t(f.colnum)] = &f;
            }
            // A row beyond the table's own count: the page chain runs in a loop.
            if (++rows > qint64(t->num_rows))
                Fail(QStringLiteral("The table ") + table + QStringLiteral(" has more rows than it says"));
            // The row goes out whole or not at all.
            QByteArray row;
            QDataStream r(&row, QIODevice::WriteOnly);
            r.setVersion(StreamVersion);
            r << quint8(RowMark);
            for (guint c = 0; c < t->columns->len; ++c) {
                auto *col = static_cast<MdbColumn *>(g_ptr_array_index(t->columns, c));
                if (!col || !byColumn[c])
                    r << quint8(Null);
                else
                    writeValue(r, col, *byColumn[c]);
            }
            out.writeRawData(row.constData(), int(row.size()));
        }
        // A row count short of the table's own count: pages missing or damaged.
        if (rows != qint64(t->num_rows))
            Fail(QStringLiteral("Only part of the table ") + table + QStringLiteral(" could be read"));
    }

private:
    void writeValue(QDataStream &out, MdbColumn *col, const MdbField &f)
    {
        // A boolean is its null flag: set means true.
        if (col->col_type == MDB_BOOL) {
            out << quint8(Bool) << bool(!f.is_null);
            return;
        }
        if (f.is_null) {
            out << quint8(Null);
            return;
        }
        const unsigned char *p = m_mdb->pg_buf + f.start;
        auto need = [&](int bytes) {
            if (f.siz < bytes)
                Fail(QStringLiteral("A value of the column ") + NameText(col->name, sizeof col->name)
                     + QStringLiteral(" is cut short"));
        };
        switch (col->col_type) {
        case MDB_BYTE:
            need(1);
            out << quint8(Int) << qint32(p[0]);
            return;
        case MDB_INT:
            need(2);
            out << quint8(Int) << qint32(qFromLittleEndian<qint16>(p));
            return;
        case MDB_LONGINT:
            need(4);
            out << quint8(Int) << qint32(qFromLittleEndian<qint32>(p));
            return;
        case MDB_MONEY:
            need(8);
            out << quint8(Double) << double(qFromLittleEndian<qint64>(p)) / 10000.0;
            return;
        case MDB_FLOAT:
            need(4);
            out << quint8(Double) << double(qFromLittleEndian<float>(p));
            return;
        case MDB_DOUBLE:
            need(8);
            out << quint8(Double) << qFromLittleEndian<double>(p);
            return;
        case MDB_DATETIME:
            need(8);
            out << quint8(DateSerial) << qFromLittleEndian<double>(p);
            return;
        case MDB_NUMERIC: {
            bool ok = false;
            const double v =
                ConvertedText(mdb_numeric_to_string(m_mdb, f.start, col->col_scale, col->col_prec)).toDouble(&ok);
            if (ok)
                out << quint8(Double) << v;
            else
                out << quint8(Null);
            return;
        }
        case MDB_TEXT:
        case MDB_MEMO:
        case MDB_REPID:
            if (f.siz == 0)
                out << quint8(Text) << QString(QLatin1String(""));
            else
                out << quint8(Text)
                    << ConvertedText(mdb_col_to_string(m_mdb, m_mdb->pg_buf, f.start, col->col_type, f.siz));
            return;
        case MDB_BINARY:
            out << quint8(Bytes) << QByteArray(reinterpret_cast<const char *>(p), f.siz);
            return;
        default:
            // OLE objects and other kinds are not read.
            out << quint8(Null);
            return;
        }
    }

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

int Usage()
{
    std::fputs("usage: tarnwick-jet-reader catalog <file>\n"
               "       tarnwick-jet-reader table <file> <table>\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    // libmdb prints to standard output (warnings, dumps of pages it cannot
    // place): the answer keeps the descriptor it was given to itself, and
    // anything else written to descriptor 1 goes to standard error.
    const int answerFd = ::dup(STDOUT_FILENO);
    if (answerFd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        return 3;
    ::fcntl(answerFd, F_SETFD, FD_CLOEXEC);

    if (argc < 3)
        return Usage();
    const QByteArray command = argv[1];
    const QString path = QFile::decodeName(argv[2]);
    if (!((command == "catalog" && argc == 3) || (command == "table" && argc == 4)))
        return Usage();

    QFile answer;
    if (!answer.open(answerFd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle))
        return 3;
    QDataStream out(&answer);
    out.setVersion(StreamVersion);
    out << Magic;
    bool headerDone = false;
    try {
        if (!QFileInfo(path).isFile())
            Fail(QStringLiteral("No such file"));
        if (!WholePages(path))
            Fail(QStringLiteral("The Jet file is cut short"));
        JetFile file(path);
        if (command == "catalog") {
            // Every table's columns are read before anything is written, so
            // a failure leaves only its status.
            QByteArray body;
            {
                QDataStream b(&body, QIODevice::WriteOnly);
                b.setVersion(StreamVersion);
                b << qint32(file.tables().size());
                for (const QString &name : file.tables()) {
                    TableDef def;
                    if (!file.open(name, def))
                        Fail(QStringLiteral("libmdb cannot read the table ") + name);
                    b << name;
                    JetFile::writeColumns(b, def.table);
                }
            }
            out << quint8(Ok);
            out.writeRawData(body.constData(), int(body.size()));
        } else {
            const QString table = QString::fromUtf8(argv[3]);
            TableDef def;
            if (!file.open(table, def))
                Fail(QStringLiteral("The job file has no table ") + table);
            out << quint8(Ok);
            headerDone = true;
            JetFile::writeColumns(out, def.table);
            file.writeRows(out, def.table, table);
            out << quint8(EndMark);
        }
    } catch (const Failure &f) {
        if (headerDone)
            out << quint8(FailMark) << f.text;
        else
            out << quint8(Failed) << f.text;
    }
    answer.flush();
    return out.status() == QDataStream::Ok ? 0 : 3;
}
