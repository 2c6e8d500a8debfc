// The job-file reader's shared parts, the choice by header and the reader of
// job files that are SQLite files (the Jet reader is in JobFileReaderJet.cpp).
#include "jobs/JobFileReader.h"

#include "common/ValueConversions.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"

#include <QFile>
#include <QFileInfo>

// Keeps the QString beside the std::string given to runtime_error, so message() answers the text
// as it was passed.
JobFileError::JobFileError(const QString &message) : std::runtime_error(message.toStdString()), m_message(message)
{
}

// A linear, case-insensitive search; when two columns share a name, the first one wins.
int JobFileRow::indexOf(const QString &column) const
{
    for (int i = 0; i < columns.size(); ++i)
        if (columns[i].compare(column, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

std::optional<QVariant> JobFileRow::field(const QString &column) const
{
    const int i = indexOf(column);
    if (i < 0)
        return std::nullopt;
    // values.value(i) answers an invalid QVariant when the row has fewer values than columns, so a
    // short row reads as null rather than as an absent column.
    return values.value(i);
}

QStringList JobFileTable::columnNames() const
{
    QStringList out;
    for (const JobFileColumn &c : columns)
        out << c.name;
    return out;
}

JobFileRow JobFileTable::row(int index) const
{
    // An index past the rows gives an empty value list: every column is present, but each value is
    // null.
    return JobFileRow{columnNames(), rows.value(index)};
}

JobFileReader::~JobFileReader() = default;

bool JobFileReader::hasTable(const QString &table)
{
    for (const QString &t : tableNames())
        if (t.compare(table, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QStringList JobFileReader::columnNames(const QString &table)
{
    QStringList out;
    for (const JobFileColumn &c : columns(table))
        out << c.name;
    return out;
}

int JobFileReader::SystemVersion()
{
    // readTable raises JobFileError when the file has no System table, so 0 comes only from an
    // empty table, never from a missing one.
    const JobFileTable t = readTable(QStringLiteral("System"));
    if (t.rows.isEmpty())
        return 0;
    return VarToIntDef(t.row(0).value(QStringLiteral("Version")));
}

std::optional<JobFileRow> JobFileReader::FirstJobHeader()
{
    // As in SystemVersion, a missing JobHeader table raises; only an empty table gives none.
    const JobFileTable t = readTable(QStringLiteral("JobHeader"));
    if (t.rows.isEmpty())
        return std::nullopt;
    return t.row(0);
}

std::optional<JobFileFormat> JobFileFormatOf(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A file shorter than 32 bytes still gets here; the comparisons below then fail and the answer
    // is none.
    const QByteArray head = f.read(32);
    // The literal keeps its embedded NUL, so all 16 bytes of the SQLite header are compared.
    if (head.startsWith(QByteArrayLiteral("SQLite format 3\0")))
        return JobFileFormat::Sqlite;
    // 15 bytes from offset 4, the length of both Jet and ACE signatures.
    const QByteArray atFour = head.mid(4, 15);
    if (atFour == "Standard Jet DB" || atFour == "Standard ACE DB")
        return JobFileFormat::Jet;
    return std::nullopt;
}

std::unique_ptr<JobFileReader> OpenJobFileReader(const QString &path)
{
    const std::optional<JobFileFormat> format = JobFileFormatOf(path);
    // A file that cannot be opened ends here too, with the same message as one of an unknown
    // format.
    if (!format)
        throw JobFileError(QStringLiteral("Neither a Jet nor a SQLite database: ") + path);
    return *format == JobFileFormat::Jet ? OpenJetJobFile(path) : OpenSqliteJobFile(path);
}

// --- SQLite job files ----------------------------------------------------------------------------

namespace {

class SqliteJobFileReader : public JobFileReader {
public:
    explicit SqliteJobFileReader(const QString &path)
    {
        ConnectionSettings s;
        s.kind = StoreKind::Sqlite;
        s.filePath = path;
        s.readOnly = true;
        // Every DbError from opening or listing becomes a JobFileError, so callers catch a single
        // type.
        try {
            m_c.open(s);
            // A file that is not a database fails here rather than at the first read.
            m_tables = tableList();
        } catch (const DbError &e) {
            throw JobFileError(e.message());
        }
    }

    JobFileFormat format() const override { return JobFileFormat::Sqlite; }
    // The list read by the constructor; it is never refreshed.
    QStringList tableNames() override { return m_tables; }

    std::vector<JobFileColumn> columns(const QString &table) override
    {
        const QString name = storedName(table);
        if (name.isEmpty())
            return {};
        // With LIMIT 0 the statement yields the field names and types but no rows.
        return read(name, true).columns;
    }

    JobFileTable readTable(const QString &table) override
    {
        const QString name = storedName(table);
        // Unlike columns(), which answers empty, a missing table raises here.
        if (name.isEmpty())
            throw JobFileError(QStringLiteral("The job file has no table ") + table);
        return read(name, false);
    }

private:
    QStringList tableList()
    {
        QStringList out;
        // Tables come sorted by name, not in creation order.
        for (const QVariantList &r :
             m_c.rows(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")))
            out << r.value(0).toString();
        return out;
    }
    // The table's name as the file spells it; empty when absent. Only such
    // a name reaches the statement text.
    QString storedName(const QString &table) const
    {
        for (const QString &t : m_tables)
            if (t.compare(table, Qt::CaseInsensitive) == 0)
                return t;
        return {};
    }
    JobFileTable read(const QString &table, bool columnsOnly)
    {
        JobFileTable out;
        try {
            QString quoted = table;
            // Doubled quotes keep the name inside one quoted identifier, even though storedName
            // already limits it to names the file lists.
            quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            Dataset ds;
            ds.setConnection(&m_c);
            ds.setSql(QStringLiteral("SELECT * FROM \"%1\"%2").arg(quoted, columnsOnly ? " LIMIT 0" : ""));
            ds.open();
            for (int i = 0; i < ds.fieldCount(); ++i)
                out.columns.push_back({ds.fieldName(i), ds.fieldType(i)});
            // Every row of the table is copied into memory before the table is answered.
            for (int r = 0; r < ds.recordCount(); ++r) {
                QVariantList values;
                for (int i = 0; i < ds.fieldCount(); ++i)
                    values << ds.value(r, i);
                out.rows << values;
            }
        } catch (const DbError &e) {
            throw JobFileError(e.message());
        }
        return out;
    }

    Connection m_c;
    QStringList m_tables;
};

} // namespace

std::unique_ptr<JobFileReader> OpenSqliteJobFile(const QString &path)
{
    // A missing path gets its own message before any database is opened.
    if (!QFileInfo(path).isFile())
        throw JobFileError(QStringLiteral("No such file: ") + path);
    return std::make_unique<SqliteJobFileReader>(path);
}
