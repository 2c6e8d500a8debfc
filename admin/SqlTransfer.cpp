#include "admin/SqlTransfer.h"

#include "common/MessageBoxes.h"
#include "common/NumberFormats.h"
#include "common/ProgramGlobals.h"
#include "common/TextParsers.h"
#include "common/UpdateProgress.h"
#include "common/ValueConversions.h"
#include "datastore/HourGlass.h"
#include "datastore/SchemaCatalogue.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowMessages.h"
#include "platform/db/DatasetReader.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include <sys/stat.h>

namespace {

const QString kJobHeader = QStringLiteral("JobHeader");
const QString kWarehouseField = QStringLiteral("Warehouse");
const QString kJobKey = QStringLiteral("JobId");
const QStringList kSideTables{QStringLiteral("Drivers"), QStringLiteral("LaborTally"), QStringLiteral("MonthShips"),
                              QStringLiteral("Recurring"), QStringLiteral("Scrap")};
// Besides the file's version and change counters, the export leaves the
// file's own state alone: the server's re-synch version would skip the file's
// re-synch pass, its exit request would send the branch's users off.
const QString kExportExcluded =
    QStringLiteral("|Version|ChangeCnt|ChangePlcCnt|VersionReSynch|ExitRequest|LeaveOn|");
const QString kSynchBranchesSql =
    QStringLiteral("SELECT * FROM Branches WHERE length(Folder) > 0 AND SynchWithSQL <> 0 ORDER BY Warehouse");
const QString kFolderBranchesSql = QStringLiteral("SELECT * FROM Branches WHERE length(Folder) > 0 ORDER BY Warehouse");
// Rows written under one savepoint; a chunk holding a refused row is
// written again row by row.
constexpr int kChunkRows = 500;
const QString kNotFoundCaption = QStringLiteral("File could not be opened");
const QString kRunListHead = QStringLiteral("Count of jobs in the QSD file were from the following warehouses:\r\n");

const SchemaTable &CatalogueTable(const QString &table)
{
    const SchemaTable *t = FindSchemaTable(ScheduleFileStore, table);
    if (!t)
        throw DbError(DbErrorKind::Other, QStringLiteral("No table %1 in the schedule").arg(table));
    return *t;
}

QString FileTable(const QString &table)
{
    return CatalogueTable(table).nameIn(ScheduleFileStore);
}

QString ServerTable(const QString &table)
{
    return CatalogueTable(table).nameIn(ScheduleServerStore);
}

bool IsExcluded(const QString &excludedLower, const QString &field)
{
    return !excludedLower.isEmpty() && excludedLower.contains(QLatin1Char('|') + field.toLower() + QLatin1Char('|'));
}

bool SameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A lost server or a lock is no refusal of one row: it ends the table. (The
// file driver reports a refused statement as a connection error; a broken
// file shows at the next statement, which runs outside the row's guard.)
bool EndsTheTable(const Connection &c, const DbError &e)
{
    return e.kind() == DbErrorKind::Locked || (e.kind() == DbErrorKind::Connection && c.isServer());
}

QString NotFoundText(const QString &path)
{
    return QStringLiteral("File not found.\r\n") + path;
}

bool ScheduleFileExists(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// The file is the schedule the main window has open, by whatever name either
// was reached: the same device and inode.
bool IsMainWindowSchedule(const QString &path)
{
    if (IsSqlServer || DataFolder.isEmpty() || path.isEmpty())
        return false;
    struct stat schedule {}, target {};
    return ::stat(QFile::encodeName(DataFolder + ScheduleFileName).constData(), &schedule) == 0
           && ::stat(QFile::encodeName(path).constData(), &target) == 0 && schedule.st_dev == target.st_dev
           && schedule.st_ino == target.st_ino;
}

QString RunListLines(const WarehouseRunList &list)
{
    QString text;
    for (const auto &entry : list)
        text += QStringLiteral("    ") + entry.first + QStringLiteral(": ") + QString::number(entry.second)
                + QStringLiteral("\r\n");
    return text;
}

QString NotStoredTail(int failed)
{
    return failed > 0 ? QStringLiteral("\r\nRows not stored: ") + QString::number(failed) : QString();
}

// Inserts rows: into the file through its kept statements, into the server
// one prepared statement per set of columns, or, for the rows of a chunk,
// gathered and sent as one INSERT per run of rows with the same columns,
// their values written as the driver writes bound values.
class RowInserter {
public:
    RowInserter(Connection &c, const QString &table) : m_c(c), m_table(table) {}

    // gather: the server's rows wait for flush() (a chunk's rows, written
    // at its end); otherwise the row is written at once.
    void insert(const QStringList &columns, const QVariantList &values, bool gather = false)
    {
        // Rows mostly come with the columns of the row before: the column
        // list and the statement's text are made again only when they change
        // (the same text object also lets the kept statement be found at once).
        if (m_lastSql.isEmpty() || columns != m_lastColumns) {
            m_lastColumns = columns;
            m_lastKey = columns.join(QStringLiteral(", "));
            m_lastSql = columns.isEmpty() ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(m_table)
                                          : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                                .arg(m_table, m_lastKey, Marks(int(columns.size())));
        }
        const QString &key = m_lastKey;
        if (gather && m_c.isServer() && !columns.isEmpty()) {
            if (m_pending && key != m_gatheredColumns)
                flush();
            m_gatheredColumns = key;
            m_pending = true;
            if (m_gathered.isEmpty()) {
                // Plain rows go to the server at once as COPY text, which it
                // stores while the next rows are made; from the first row
                // that is not plain on, the rows wait for one INSERT.
                const qsizetype mark = m_copyText.size();
                bool plain = true;
                for (int i = 0; plain && i < values.size(); ++i) {
                    if (i)
                        m_copyText += '\t';
                    plain = AppendCopyValue(m_copyText, values.at(i));
                }
                if (plain) {
                    m_copyText += '\n';
                    if (m_copyText.size() >= kCopyPiece) {
                        if (!m_copy)
                            m_copy = std::make_unique<CopyInStream>(m_c, m_table, m_gatheredColumns);
                        m_copy->put(m_copyText);
                        m_copyText.resize(0);
                    }
                    return;
                }
                m_copyText.truncate(mark);
            }
            m_gathered << values;
            return;
        }
        const QString &sql = m_lastSql;
        if (!m_c.isServer()) {
            m_c.executeKept(sql, values);
            return;
        }
        auto it = m_queries.find(key);
        if (it == m_queries.end()) {
            auto q = std::make_unique<QSqlQuery>(m_c.database());
            if (!q->prepare(sql))
                throw Connection::MakeError(q->lastError());
            it = m_queries.emplace(key, std::move(q)).first;
        }
        QSqlQuery &q = *it->second;
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values.at(i));
        if (!q.exec())
            throw Connection::MakeError(q.lastError());
    }
    // Writes the gathered rows, in their order; they are gone from here
    // whatever happens. The rows up to the first with a value that is not a
    // plain one (null, a text, a number, true or false) through COPY, the
    // rest as one INSERT.
    void flush()
    {
        if (!m_pending)
            return;
        m_pending = false;
        const QList<QVariantList> rows = std::move(m_gathered);
        m_gathered.clear();
        const QByteArray text = std::move(m_copyText);
        m_copyText.clear();
        const std::unique_ptr<CopyInStream> copy = std::move(m_copy);
        if (copy) {
            copy->put(text);
            copy->finish();
        } else if (!text.isEmpty()) {
            m_c.copyIn(m_table, m_gatheredColumns, text);
        }
        if (rows.isEmpty())
            return;
        QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES ").arg(m_table, m_gatheredColumns);
        for (int r = 0; r < rows.size(); ++r) {
            sql += r ? QStringLiteral(", (") : QStringLiteral("(");
            for (int i = 0; i < rows.at(r).size(); ++i)
                sql += (i ? QStringLiteral(", ") : QString()) + Literal(rows.at(r).at(i));
            sql += QLatin1Char(')');
        }
        QSqlQuery q(m_c.database());
        if (!q.exec(sql))
            throw Connection::MakeError(q.lastError());
    }
    void discard()
    {
        m_pending = false;
        m_gathered.clear();
        m_copyText.clear();
        if (m_copy)
            m_copy->abandon();
        m_copy.reset();
    }

private:
    static QString Marks(int n)
    {
        QStringList marks;
        for (int i = 0; i < n; ++i)
            marks << QStringLiteral("?");
        return marks.join(QStringLiteral(", "));
    }
    // Null as the driver takes a bound value for null.
    static bool IsBoundNull(const QVariant &v)
    {
        if (!v.isValid() || v.isNull())
            return true;
        switch (v.metaType().id()) {
        case QMetaType::QString: return static_cast<const QString *>(v.constData())->isNull();
        case QMetaType::QByteArray: return static_cast<const QByteArray *>(v.constData())->isNull();
        case QMetaType::QDateTime: return static_cast<const QDateTime *>(v.constData())->isNull();
        case QMetaType::QDate: return static_cast<const QDate *>(v.constData())->isNull();
        case QMetaType::QTime: return static_cast<const QTime *>(v.constData())->isNull();
        default: return false;
        }
    }

    // The value as the driver writes a bound value into its statement.
    QString Literal(const QVariant &v) const
    {
        QSqlField f;
        f.setMetaType(v.metaType());
        if (IsBoundNull(v))
            f.clear();
        else
            f.setValue(v);
        if (!m_driver)   // looked up once: finding the connection by name takes a lock
            m_driver = m_c.database().driver();
        return m_driver->formatValue(f);
    }
    // The COPY text of a value: a text as it is (the driver's literal of it
    // is the text quoted), anything else from its literal.
    bool AppendCopyValue(QByteArray &out, const QVariant &v) const
    {
        // A null's literal is NULL, an integer's its decimal digits, a finite
        // real's its shortest exact digits: written at once.
        if (IsBoundNull(v)) {
            out += "\\N";
            return true;
        }
        const int type = v.metaType().id();
        if (type == QMetaType::Int || type == QMetaType::LongLong) {
            out += type == QMetaType::Int ? QByteArray::number(*static_cast<const int *>(v.constData()))
                                          : QByteArray::number(*static_cast<const qlonglong *>(v.constData()));
            return true;
        }
        if (type == QMetaType::Double && std::isfinite(*static_cast<const double *>(v.constData()))) {
            out += QByteArray::number(*static_cast<const double *>(v.constData()), 'g', QLocale::FloatingPointShortest);
            return true;
        }
        if (type != QMetaType::QString)
            return AppendCopyField(out, Literal(v));
        const QString &text = *static_cast<const QString *>(v.constData());
        if (text.contains(QLatin1Char('\\')))
            return false;   // the driver may escape it
        AppendCopyText(out, text);
        return true;
    }
    static void AppendCopyText(QByteArray &out, const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        // Runs without a tab or line break are copied whole.
        const char *p = utf8.constData();
        const char *const end = p + utf8.size();
        const char *run = p;
        for (; p != end; ++p) {
            const char ch = *p;
            if (ch != '\t' && ch != '\n' && ch != '\r')
                continue;
            out.append(run, p - run);
            out += ch == '\t' ? "\\t" : ch == '\n' ? "\\n" : "\\r";
            run = p + 1;
        }
        out.append(run, end - run);
    }
    // The COPY text of a value the driver wrote as a literal; false for a
    // literal of any other form (left to an INSERT).
    static bool AppendCopyField(QByteArray &out, const QString &literal)
    {
        if (literal == QLatin1String("NULL")) {
            out += "\\N";
            return true;
        }
        if (literal == QLatin1String("TRUE") || literal == QLatin1String("FALSE")) {
            out += literal.at(0) == QLatin1Char('T') ? 't' : 'f';
            return true;
        }
        if (literal.size() >= 2 && literal.front() == QLatin1Char('\'') && literal.back() == QLatin1Char('\'')) {
            // Quotes come doubled; a backslash may be the driver's escape.
            const QString text = literal.mid(1, literal.size() - 2);
            QString unquoted;
            unquoted.reserve(text.size());
            for (int i = 0; i < text.size(); ++i) {
                const QChar ch = text.at(i);
                if (ch == QLatin1Char('\\'))
                    return false;
                if (ch == QLatin1Char('\'')) {
                    if (i + 1 >= text.size() || text.at(i + 1) != QLatin1Char('\''))
                        return false;
                    ++i;
                }
                unquoted += ch;
            }
            AppendCopyText(out, unquoted);
            return true;
        }
        // A bare number: -?digits[.digits][e[+-]digits].
        int i = 0;
        const int n = int(literal.size());
        auto digits = [&] {
            const int from = i;
            while (i < n && literal.at(i).isDigit() && literal.at(i).unicode() < 128)
                ++i;
            return i > from;
        };
        if (i < n && literal.at(i) == QLatin1Char('-'))
            ++i;
        if (!digits())
            return false;
        if (i < n && literal.at(i) == QLatin1Char('.')) {
            ++i;
            digits();
        }
        if (i < n && (literal.at(i) == QLatin1Char('e') || literal.at(i) == QLatin1Char('E'))) {
            ++i;
            if (i < n && (literal.at(i) == QLatin1Char('+') || literal.at(i) == QLatin1Char('-')))
                ++i;
            if (!digits())
                return false;
        }
        if (i != n)
            return false;
        out += literal.toLatin1();
        return true;
    }

    // COPY text sent to the server in pieces of about this size.
    static constexpr qsizetype kCopyPiece = 16 * 1024;

    Connection &m_c;
    QString m_table;
    std::map<QString, std::unique_ptr<QSqlQuery>> m_queries;
    bool m_pending = false;         // rows gathered and not yet written
    QByteArray m_copyText;          // their plain rows not yet sent
    std::unique_ptr<CopyInStream> m_copy;
    QList<QVariantList> m_gathered; // the rows from the first that is not plain on
    mutable QSqlDriver *m_driver = nullptr;
    QString m_gatheredColumns;
    QStringList m_lastColumns;
    QString m_lastKey, m_lastSql;
};

// Runs one row's write under a savepoint: true when stored; a refused row is
// rolled back alone and false returned.
template <class Write>
bool StoreRow(Connection &c, Write write)
{
    c.begin();
    try {
        write();
        c.commit();
        return true;
    } catch (const DbError &e) {
        c.rollback();
        if (EndsTheTable(c, e))
            throw;
        return false;
    } catch (...) {
        c.rollback();
        throw;
    }
}

// The values one destination row gets: the value as set (for an edit through
// the dataset) and its store form (for the insert).
struct RowValues {
    explicit RowValues(Dataset &destination)
        : ds(destination), raw(size_t(destination.fieldCount())), bound(raw.size()), set(raw.size(), 0)
    {
        for (int i = 0; i < destination.fieldCount(); ++i) {
            const DatasetField &f = destination.field(i);
            columns << SqlIdentifier(f.baseColumn.isEmpty() ? f.name : f.baseColumn);
        }
    }
    void clear() { std::fill(set.begin(), set.end(), 0); }
    // Throws when the field cannot hold the value; the field is then left as it was.
    void assign(int i, const QVariant &v)
    {
        bound[size_t(i)] = ds.valueForStore(i, v);
        raw[size_t(i)] = v;
        set[size_t(i)] = 1;
    }
    bool isSet(int i) const { return i >= 0 && set[size_t(i)]; }
    void insertInto(RowInserter &inserter, bool gather = false) const
    {
        // Rows mostly set the fields of the row before: the same list of
        // columns is handed on, which the inserter recognises at once.
        if (set != lastSet) {
            lastSet = set;
            lastColumns.clear();
            for (size_t i = 0; i < set.size(); ++i)
                if (set[i])
                    lastColumns << columns.at(int(i));
        }
        QVariantList vals;
        vals.reserve(lastColumns.size());
        for (size_t i = 0; i < set.size(); ++i)
            if (set[i])
                vals << bound[i];
        inserter.insert(lastColumns, vals, gather);
    }
    // Inserts the row, or edits the current one; under a guard a refused row
    // is rolled back alone and false returned.
    bool store(Connection &c, RowInserter &inserter, bool editCurrentRow, bool guarded) const
    {
        auto write = [&] {
            if (editCurrentRow)
                editCurrent();
            else
                insertInto(inserter);
        };
        if (!guarded) {
            // Unguarded rows are a chunk's: gathered, written at its end.
            if (editCurrentRow)
                editCurrent();
            else
                insertInto(inserter, true);
            return true;
        }
        return StoreRow(c, write);
    }
    // Edits the destination's current row (the settings row).
    void editCurrent() const
    {
        ds.edit();
        try {
            for (size_t i = 0; i < set.size(); ++i)
                if (set[i])
                    ds.setValue(int(i), raw[i]);
            ds.post();
        } catch (...) {
            ds.cancel();
            throw;
        }
    }

    Dataset &ds;
    QStringList columns;
    std::vector<QVariant> raw, bound;
    std::vector<char> set;
    mutable std::vector<char> lastSet;
    mutable QStringList lastColumns;
};

// The source rows of a table copy, read a chunk at a time as they are
// written: only the chunk's rows are held (for writing them again one by one
// when the destination refuses the chunk), and only the values asked for
// are made.
class ChunkRows {
public:
    explicit ChunkRows(DatasetRowStream &source) : m_chunk(source) {}
    // Reads rows first .. end - 1, the rows after those read before.
    void read(int first, int end)
    {
        m_first = first;
        if (m_chunk.read(end - first) != end - first)
            throw DbError(DbErrorKind::Other, QStringLiteral("The table lost rows while it was read"));
    }
    const QVariant &value(int row, int field) const { return m_chunk.value(row - m_first, field); }
    // After the rows counted: the source ends there, and lets go of its store.
    void end()
    {
        if (m_chunk.read(1) != 0)
            throw DbError(DbErrorKind::Other, QStringLiteral("The table gained rows while it was read"));
    }

private:
    DatasetRowChunk m_chunk;
    int m_first = 0;
};

// Status line 3 shows the row being read; repainted, with the other windows,
// at most every 100 ms.
class RowStatus {
public:
    void show(int row, bool last)
    {
        if (!last && m_clock.isValid() && m_clock.elapsed() < 100)
            return;
        m_clock.start();
        SetProgressStatus3(QString::number(row));
        ProgressPump();
    }

private:
    QElapsedTimer m_clock;
};

} // namespace

QString SqlTransferWindowState::warehouseCode() const
{
    return branchDisplay.left(4);
}

QVariant CopyFieldByType(FieldType destinationType, const QVariant &source)
{
    switch (destinationType) {
    case FieldType::Text:
        return VarToTrimmedStr(source);
    case FieldType::Integer:
        return VarToIntDef(source);
    case FieldType::Real:
    case FieldType::Single:
        return VarToFloatDef(source);
    case FieldType::Boolean:
        return VarToBoolDef(source) ? 1 : 0;
    case FieldType::DateTime:
        if (IsNullValue(source))
            return QVariant();
        return PositiveToVar(source);
    case FieldType::Blob:
    case FieldType::Unknown:
        break;
    }
    return source;
}

// --- run scope ------------------------------------------------------------------

// The hourglass, the progress window and the job list detached for a command.
// Left by an error, it tidies up so that the window is usable again.
struct SqlTransfer::RunScope {
    RunScope(SqlTransfer &t, const QString &caption) : m_t(t)
    {
        ShowProgress(t.progressOwner, caption);
        if (t.adsJobs) {
            t.adsJobs->disableControls();
            m_jobsDetached = true;
        }
    }
    ~RunScope()
    {
        CloseQuietly(m_t.adsTemp);
        CloseQuietly(m_t.adsMDBTemp);
        CloseQuietly(m_t.adsMDBjobs);
        m_t.aconMDB.close();
        attachJobs();
        CloseProgress();
    }
    void attachJobs()
    {
        if (m_jobsDetached && m_t.adsJobs)
            m_t.adsJobs->enableControls();
        m_jobsDetached = false;
    }
    RunScope(const RunScope &) = delete;
    RunScope &operator=(const RunScope &) = delete;

private:
    SqlTransfer &m_t;
    HourGlass m_hourGlass;
    bool m_jobsDetached = false;
};

// --- SqlTransfer --------------------------------------------------------------------

SqlTransfer::SqlTransfer(Connection &server, Connection &branchList, QObject *parent)
    : QObject(parent), m_server(server), m_branchList(branchList), m_readerCache(std::make_unique<DatasetReaderCache>())
{
    auto make = [this](const char *name) {
        auto *d = new Dataset(this);
        d->setObjectName(QLatin1String(name));
        return d;
    };
    adsBranches = make("adsBranches");
    adsBranches->setConnection(&m_branchList);
    adsTemp = make("adsTemp");
    adsTemp->setConnection(&m_server);
    adsMDBTemp = make("adsMDBTemp");
    adsMDBTemp->setConnection(&aconMDB);
    adsMDBjobs = make("adsMDBjobs");
    adsMDBjobs->setConnection(&aconMDB);
}

SqlTransfer::~SqlTransfer()
{
    CloseQuietly(adsTemp);
    CloseQuietly(adsMDBTemp);
    CloseQuietly(adsMDBjobs);
    CloseQuietly(adsBranches);
}

void SqlTransfer::reopenBranches(const QString &sql)
{
    CloseQuietly(adsBranches);
    adsBranches->setSql(sql);
    adsBranches->setFieldTypeHint(QStringLiteral("SynchWithSQL"), FieldType::Boolean);
    adsBranches->open();
}

void SqlTransfer::ReadSynchBranch(Target &target) const
{
    target.code = VarToTrimmedStr(adsBranches->value(kWarehouseField));
    const QString folder = VarToTrimmedStr(adsBranches->value(QStringLiteral("Folder")));
    target.path = folder.right(4).toLower() == QLatin1String(".qsd") ? folder : folder + QStringLiteral("job.qsd");
}

bool SqlTransfer::chooseWarehouses(const SqlTransferWindowState &state, QList<Target> &targets, bool &stopped)
{
    stopped = false;
    targets.clear();
    if (state.allSynch) {
        reopenBranches(kSynchBranchesSql);
        for (int r = 0; r < adsBranches->recordCount(); ++r) {
            adsBranches->moveTo(r);
            Target t;
            ReadSynchBranch(t);
            targets << t;
        }
        reopenBranches(kFolderBranchesSql);
        if (targets.isEmpty()) {
            AppTimedMessage(QStringLiteral("No SynchWithSQL warehouses found with valid Folders"),
                            QStringLiteral("Nothing to do"));
            return false;
        }
        return true;
    }
    const Target t{state.warehouseCode(), state.scheduleFile};
    if (!ScheduleFileExists(t.path)) {
        TopMessage(NotFoundText(t.path), kNotFoundCaption);
        stopped = true;
        return false;
    }
    targets << t;
    return true;
}

void SqlTransfer::openScheduleFile(const QString &path, bool readOnly)
{
    aconMDB.close();
    ConnectionSettings s;
    s.kind = StoreKind::Sqlite;
    s.filePath = path;
    s.readOnly = readOnly;
    aconMDB.open(s);
}

void SqlTransfer::countJob(const QVariant &warehouse)
{
    QString name = VarToTrimmedStr(warehouse);
    if (name.isEmpty())
        name = QStringLiteral("Blank");
    if (m_runList.isEmpty() || m_runList.last().first != name)
        m_runList.append({name, 0});
    ++m_runList.last().second;
}

QSet<QString> &SqlTransfer::serverKeysOf(const QString &table, const QString &keyField, const QString &code)
{
    const QString folded = code.toCaseFolded();
    auto it = m_serverKeys.find(folded);
    if (it != m_serverKeys.end())
        return it->second;
    QSet<QString> keys;
    if (m_beforeServerRead)   // the rows being copied in go first: the server does one thing at a time
        m_beforeServerRead();
    QSqlQuery q = m_server.query(QStringLiteral("SELECT %1 FROM %2 WHERE Warehouse = ?").arg(keyField, table), {code});
    while (q.next())
        if (!q.value(0).isNull())
            keys.insert(q.value(0).toString());
    return m_serverKeys.emplace(folded, std::move(keys)).first->second;
}

void SqlTransfer::keepKey(QSet<QString> &keys, const QString &key)
{
    if (!keys.contains(key)) {
        keys.insert(key);
        m_chunkKeys.emplace_back(&keys, key);
    }
}

void SqlTransfer::writeRows(Connection &destination, int rows, int chunkRows,
                           const std::function<void(int first, int end)> &readRows,
                           const std::function<void(int row, bool guarded)> &writeRow,
                           const std::function<void()> &endChunk, const std::function<void()> &dropChunk)
{
    for (int first = 0; first < rows; first += chunkRows) {
        const int end = std::min(rows, first + chunkRows);
        readRows(first, end);
        if (end - first == 1) {
            writeRow(first, true);
            continue;
        }
        // What the chunk's rows change besides the destination, to undo.
        const WarehouseRunList runList = m_runList;
        const int added = m_added, failed = m_failed;
        m_chunkKeys.clear();
        destination.begin();
        try {
            for (int r = first; r < end; ++r)
                writeRow(r, false);
            if (endChunk)
                endChunk();
            destination.commit();
            continue;
        } catch (const DbError &e) {
            if (dropChunk)
                dropChunk();
            destination.rollback();
            if (EndsTheTable(destination, e))
                throw;
        } catch (...) {
            if (dropChunk)
                dropChunk();
            destination.rollback();
            throw;
        }
        m_runList = runList;
        m_added = added;
        m_failed = failed;
        for (const auto &k : m_chunkKeys)
            k.first->remove(k.second);
        m_chunkKeys.clear();
        for (int r = first; r < end; ++r)
            writeRow(r, true);
    }
}

void SqlTransfer::endRun(bool import)
{
    SetProgressStatus2(QString());
    SetProgressStatus3(QStringLiteral("Checking Complete"));
    CloseQuietly(adsMDBjobs);
    aconMDB.close();
    if (adsJobs) {
        adsJobs->close();
        adsJobs->open();
    }
    if (import && adsSystem) {
        const QString system = SettingsTableOf(ScheduleServerStore)->nameIn(ScheduleServerStore);
        adsSystem->close();
        adsSystem->setSql(QStringLiteral("SELECT * FROM ") + system);
        adsSystem->open();
    }
    if (focusJobGrid)
        focusJobGrid();
    if (m_branchList.isOpen())
        reopenBranches(kFolderBranchesSql);
}

// --- import ------------------------------------------------------------------------

bool SqlTransfer::btnAddToSqlClick(const SqlTransferWindowState &state)
{
    m_runList.clear();
    m_added = m_failed = 0;
    m_serverKeys.clear();
    QList<Target> targets;
    bool stopped = false;
    if (!chooseWarehouses(state, targets, stopped))
        return !stopped;
    {
        RunScope scope(*this, QStringLiteral("Importing QSD data"));
        for (const Target &t : targets) {
            m_code = t.code;
            if (!ScheduleFileExists(t.path)) {
                TopMessage(NotFoundText(t.path), kNotFoundCaption);
                continue;
            }
            openScheduleFile(t.path, true);
            SetProgressStatus(QStringLiteral("Database: ") + t.path);
            CopyTableToSql(kJobHeader, kJobKey, QString(), false,
                           state.forceWarehouse ? kWarehouseField : QString());
            for (const QString &table : kSideTables)
                CopyTableToSql(table, QString(), QString(), true, QString());
            aconMDB.close();
        }
        scope.attachJobs();
        endRun(true);
    }
    QString text = kRunListHead + RunListLines(m_runList) + QStringLiteral("Total added to SQL Server data: ")
                   + QString::number(m_added);
    if (state.forceWarehouse)
        text += QStringLiteral("\r\n\r\nThe warehouse value of ") + m_code + QStringLiteral(" was assigned instead.");
    text += NotStoredTail(m_failed);
    TopMessage(text, QStringLiteral("Jobs Imported"));
    if (IsSqlServer) {
        PostMessage(mainWindow, WM_REQUERYSCHEDULE);
        if (SqlDataTransferred)
            *SqlDataTransferred = true;
    }
    return true;
}

void SqlTransfer::CopyTableToSql(const QString &table, const QString &keyField, const QString &excluded,
                                 bool deleteFirst, const QString &forcedField)
{
    const QString fileTable = FileTable(table);
    const QString serverTable = ServerTable(table);
    SetProgressStatus(QStringLiteral("Checking ") + table + QStringLiteral(" table"));
    SetProgressStatus2(QString());
    SetProgressStatus3(QString());

    // The source is opened first: a file that cannot be read costs the server
    // nothing. Its rows are read a chunk at a time as they are written (a
    // failure later on rolls the server's table back); they are counted
    // while the read holds the file, so the count is of the same rows.
    DatasetRowStream source(aconMDB, QStringLiteral("SELECT * FROM ") + fileTable, {}, QString(), {}, {},
                            *m_readerCache);
    int sourceRows = source.knownRowCount();
    if (sourceRows < 0)
        sourceRows = aconMDB.scalar(QStringLiteral("SELECT count(*) FROM ") + fileTable).toInt();
    ChunkRows sourceChunk(source);
    SetProgressStatus2(QString::number(sourceRows) + QStringLiteral(" to check"));

    TransactionGuard tx(m_server);
    if (deleteFirst)
        m_server.execute(QStringLiteral("DELETE FROM %1 WHERE Warehouse = ?").arg(serverTable), {m_code});
    const bool keyed = !keyField.isEmpty();
    CloseQuietly(adsTemp);
    // A keyed or emptied destination is only appended to: its fields are all
    // that is needed (the keys are read apart).
    if (keyed || deleteFirst)
        adsTemp->setSql(QStringLiteral("SELECT * FROM %1 WHERE 1 = 0").arg(serverTable));
    else
        adsTemp->setSql(QStringLiteral("SELECT * FROM %1 WHERE Warehouse = ?").arg(serverTable), {m_code});
    adsTemp->open();
    const bool editCurrent = !keyed && !deleteFirst && !adsTemp->isEmpty();

    const bool jobs = SameName(table, kJobHeader);
    const QString excludedLower = excluded.toLower();
    const int fields = adsTemp->fieldCount();
    const int destWarehouse = adsTemp->fieldIndex(kWarehouseField);
    const int srcWarehouse = source.fieldIndex(kWarehouseField);
    const int srcKey = keyed ? source.fieldIndex(keyField) : -1;
    // What each destination field takes, found once for all rows.
    enum : char { Copied, Forced, WarehouseField };
    std::vector<int> sourceOf(size_t(fields), -1);
    std::vector<char> visit(size_t(fields), 0), role(size_t(fields), Copied);
    std::vector<FieldType> typeOf(size_t(fields), FieldType::Unknown);
    for (int i = 0; i < fields; ++i) {
        const QString name = adsTemp->fieldName(i);
        visit[size_t(i)] = adsTemp->canModify(i) && !IsExcluded(excludedLower, name);
        sourceOf[size_t(i)] = source.fieldIndex(name);
        typeOf[size_t(i)] = adsTemp->fieldType(i);
        if (!forcedField.isEmpty() && SameName(name, forcedField))
            role[size_t(i)] = Forced;
        else if (SameName(name, kWarehouseField))
            role[size_t(i)] = WarehouseField;
    }

    RowInserter inserter(m_server, serverTable);
    m_beforeServerRead = [&] { inserter.flush(); };
    struct Unhook {
        std::function<void()> &hook;
        ~Unhook() { hook = nullptr; }
    } unhook{m_beforeServerRead};
    RowValues row(*adsTemp);
    RowStatus status;
    // Every row of a split job carries the job's key: a key this copy
    // appended must not turn the job's later rows away. Only what the
    // server held before is skipped; later files of the run see it all.
    QHash<QString, QSet<QString>> appendedHere;
    writeRows(m_server, sourceRows, editCurrent ? 1 : kChunkRows, [&](int first, int end) {
        sourceChunk.read(first, end);
    }, [&](int r, bool guarded) {
        status.show(r + 1, r + 1 == sourceRows);
        if (jobs)
            countJob(srcWarehouse >= 0 ? sourceChunk.value(r, srcWarehouse) : QVariant());
        auto sourceValue = [&](int index) -> const QVariant & {
            if (index < 0)
                throw DbError(DbErrorKind::FieldNotFound, QStringLiteral("Field not found"));
            return sourceChunk.value(r, index);
        };
        auto assignField = [&](int i) {
            try {
                if (role[size_t(i)] == Forced) {
                    row.assign(i, m_code);
                } else if (role[size_t(i)] == WarehouseField
                           && VarToTrimmedStr(sourceValue(srcWarehouse)).isEmpty()) {
                    row.assign(i, m_code);
                } else {
                    try {   // a value the field refuses leaves it as it was
                        row.assign(i, CopyFieldByType(typeOf[size_t(i)], sourceValue(sourceOf[size_t(i)])));
                    } catch (const std::exception &) {
                    }
                }
            } catch (const std::exception &) {
                try {
                    if (destWarehouse >= 0)
                        row.assign(destWarehouse, m_code);
                } catch (const std::exception &) {
                }
            }
        };
        // Only the forced and warehouse fields can set the warehouse, which
        // the key is matched under: they come first, so that a row already
        // on the server is passed over before its other values are made.
        // Each field's value is its own, so the row is the same either way.
        row.clear();
        for (int i = 0; i < fields; ++i)
            if (visit[size_t(i)] && role[size_t(i)] != Copied)
                assignField(i);

        QString key, code = m_code;
        if (keyed) {
            key = VarToTrimmedStr(sourceValue(srcKey));
            // A job of another warehouse is stored under its own code, so it is
            // matched among that code's rows.
            if (row.isSet(destWarehouse)) {
                const QString own = VarToTrimmedStr(row.raw[size_t(destWarehouse)]);
                if (!own.isEmpty())
                    code = own;
            }
            if (!key.isEmpty() && serverKeysOf(serverTable, keyField, code).contains(key)
                && !appendedHere.value(code.toCaseFolded()).contains(key))
                return;
        }
        for (int i = 0; i < fields; ++i)
            if (visit[size_t(i)] && role[size_t(i)] == Copied)
                assignField(i);
        if (!row.store(m_server, inserter, editCurrent, guarded)) {
            ++m_failed;
            return;
        }
        if (keyed && !key.isEmpty()) {
            keepKey(serverKeysOf(serverTable, keyField, code), key);
            appendedHere[code.toCaseFolded()].insert(key);
        }
        if (jobs)
            ++m_added;
    }, [&] { inserter.flush(); }, [&] { inserter.discard(); });
    sourceChunk.end();
    tx.commit();
    CloseQuietly(adsTemp);
}

// --- export --------------------------------------------------------------------------

void SqlTransfer::btnAddToMDBClick(const SqlTransferWindowState &state)
{
    m_runList.clear();
    m_added = m_failed = 0;
    QList<Target> targets;
    bool stopped = false;
    if (!chooseWarehouses(state, targets, stopped))
        return;
    {
        RunScope scope(*this, QStringLiteral("Reviewing QSD data"));
        for (const Target &t : targets) {
            m_code = t.code;
            if (!ScheduleFileExists(t.path)) {
                TopMessage(NotFoundText(t.path), kNotFoundCaption);
                continue;
            }
            openScheduleFile(t.path, false);
            SetProgressStatus(QStringLiteral("Database: ") + t.path);
            const int clear = TopMessageBox(QStringLiteral("Do you wish to remove any existing jobs from the MDB file?"),
                                            QStringLiteral("Clear first?"), MB_YESNO | MB_ICONQUESTION);
            const int addedBefore = m_added;
            CopyTableToQsd(kJobHeader, kJobKey, QString(), clear == IDYES);
            // The main window's own file emptied or added to: the rows it
            // lists are gone or incomplete, so it opens the branch again
            // when this window closes.
            if ((clear == IDYES || m_added > addedBefore) && SqlDataTransferred && IsMainWindowSchedule(t.path))
                *SqlDataTransferred = true;
            for (const QString &table : kSideTables)
                CopyTableToQsd(table, QString(), QString(), true);
            CopyTableToQsd(SettingsTableOf(ScheduleFileStore)->name, QString(), kExportExcluded, false);
            aconMDB.close();
        }
        scope.attachJobs();
        endRun(false);
    }
    TimedNotice(QStringLiteral("Added ") + QString::number(m_added) + QStringLiteral(" entries to Job.Qsd")
                    + NotStoredTail(m_failed),
                QStringLiteral("Export complete"), 4);
}

void SqlTransfer::CopyTableToQsd(const QString &table, const QString &keyField, const QString &excluded,
                                 bool deleteFirst)
{
    const SchemaTable &def = CatalogueTable(table);
    const QString fileTable = def.nameIn(ScheduleFileStore);
    const QString serverTable = def.nameIn(ScheduleServerStore);
    SetProgressStatus(QStringLiteral("Checking ") + table + QStringLiteral(" table"));
    SetProgressStatus2(QString());
    SetProgressStatus3(QString());

    const bool keyed = !keyField.isEmpty();
    // The file's job keys, every warehouse's, read in the file's transaction.
    auto readFileKeys = [&] {
        QSet<QString> keys;
        QSqlQuery q = aconMDB.query(QStringLiteral("SELECT %1 FROM %2").arg(keyField, fileTable));
        while (q.next())
            if (!q.value(0).isNull())
                keys.insert(q.value(0).toString());
        return keys;
    };
    // A keyed table not emptied first gets only the server's rows whose keys
    // the file lacks. When it lacks none (a repeated synch), the server's
    // keys alone are read, not its whole rows, and nothing is written.
    if (keyed && !deleteFirst && !def.singleRow) {
        CloseQuietly(adsTemp);
        adsTemp->setSql(QStringLiteral("SELECT %1 FROM %2 WHERE Warehouse = ?").arg(keyField, serverTable), {m_code});
        bool keysRead = false;
        try {
            adsTemp->open();
            keysRead = true;
        } catch (const DbError &e) {
            if (EndsTheTable(m_server, e))
                throw;
        }
        if (keysRead) {
            const int sourceRows = adsTemp->recordCount();
            TransactionGuard tx(aconMDB);
            const QSet<QString> fileKeys = readFileKeys();
            bool allKnown = true;
            for (int r = 0; allKnown && r < sourceRows; ++r)
                allKnown = fileKeys.contains(VarToTrimmedStr(adsTemp->value(r, 0)));
            if (allKnown) {
                SetProgressStatus2(QString::number(sourceRows) + QStringLiteral(" to check"));
                if (sourceRows > 0)
                    RowStatus().show(sourceRows, true);
                tx.commit();
                CloseQuietly(adsTemp);
                return;
            }
        }
    }

    // The server's rows first: a server that cannot be read costs the file
    // nothing (the file's table is written in one transaction). The rows
    // come one at a time as they are written, counted first in the same
    // snapshot of the server; inside a transaction of the caller's, whose
    // snapshot may move, the result is read whole. The server's fields and
    // what may be written of them are those of the table.
    const QString sourceWhere = def.singleRow ? QString() : QStringLiteral(" WHERE Warehouse = ?");
    const QVariantList sourceValues = def.singleRow ? QVariantList() : QVariantList{m_code};
    std::optional<TransactionGuard> snapshot;
    if (m_server.transactionDepth() == 0) {
        snapshot.emplace(m_server);
        m_server.execute(QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY"));
    }
    CloseQuietly(adsTemp);
    adsTemp->setSql(QStringLiteral("SELECT * FROM %1 WHERE 1 = 0").arg(serverTable));
    adsTemp->open();
    int sourceRows = snapshot
                         ? m_server.scalar(QStringLiteral("SELECT count(*) FROM ") + serverTable + sourceWhere,
                                           sourceValues).toInt()
                         : -1;
    DatasetRowStream source(m_server, QStringLiteral("SELECT * FROM ") + serverTable + sourceWhere, sourceValues,
                            QString(), {}, {}, *m_readerCache, snapshot.has_value());
    if (!snapshot)
        sourceRows = source.knownRowCount();
    ChunkRows sourceChunk(source);
    SetProgressStatus2(QString::number(sourceRows) + QStringLiteral(" to check"));

    TransactionGuard tx(aconMDB);
    if (deleteFirst)
        aconMDB.execute(QStringLiteral("DELETE FROM ") + fileTable);
    CloseQuietly(adsMDBTemp);
    if (keyed || deleteFirst)
        adsMDBTemp->setSql(QStringLiteral("SELECT * FROM %1 WHERE 1 = 0").arg(fileTable));
    else
        adsMDBTemp->setSql(QStringLiteral("SELECT * FROM ") + fileTable);
    adsMDBTemp->open();
    const bool editCurrent = !keyed && !deleteFirst && !adsMDBTemp->isEmpty();
    if (editCurrent)
        adsMDBTemp->first();
    // The keys the file held before this copy (after its clear): a job's
    // rows all share its key, so the rows appended here skip nothing.
    QSet<QString> fileKeys;
    if (keyed)
        fileKeys = readFileKeys();

    const bool jobs = SameName(table, kJobHeader);
    const QString excludedLower = excluded.toLower();
    const int fields = source.fieldCount();
    // The file field each server field goes to; -1 for none, and for a
    // field the file cannot write (found once for all rows).
    std::vector<int> destOf(size_t(fields), -1);
    for (int j = 0; j < fields; ++j) {
        const QString &name = source.fields()[size_t(j)].name;
        const int s = adsTemp->fieldIndex(name);
        if (s >= 0 && adsTemp->canModify(s) && !IsExcluded(excludedLower, name)) {
            const int d = adsMDBTemp->fieldIndex(name);
            destOf[size_t(j)] = d >= 0 && adsMDBTemp->canModify(d) ? d : -1;
        }
    }
    const int srcKey = keyed ? source.fieldIndex(keyField) : -1;
    if (keyed && srcKey < 0)
        throw DbError(DbErrorKind::FieldNotFound, QStringLiteral("Field '%1' not found").arg(keyField));

    RowInserter inserter(aconMDB, fileTable);
    RowValues row(*adsMDBTemp);
    RowStatus status;
    writeRows(aconMDB, sourceRows, editCurrent ? 1 : kChunkRows, [&](int first, int end) {
        sourceChunk.read(first, end);
    }, [&](int r, bool guarded) {
        status.show(r + 1, r + 1 == sourceRows);
        if (keyed && fileKeys.contains(VarToTrimmedStr(sourceChunk.value(r, srcKey))))
            return;
        row.clear();
        for (int j = 0; j < fields; ++j) {
            const int d = destOf[size_t(j)];
            if (d < 0)
                continue;
            try {   // a field the file cannot take is left out
                row.assign(d, sourceChunk.value(r, j));
            } catch (const std::exception &) {
            }
        }
        if (!row.store(aconMDB, inserter, editCurrent, guarded)) {
            ++m_failed;
            return;
        }
        if (jobs)
            ++m_added;
    });
    sourceChunk.end();
    tx.commit();
    if (snapshot)
        snapshot->commit();
    CloseQuietly(adsTemp);
    CloseQuietly(adsMDBTemp);
}

// --- synch and count --------------------------------------------------------------------

void SqlTransfer::btnSynchSQLMDBClick(const SqlTransferWindowState &state)
{
    if (btnAddToSqlClick(state))
        btnAddToMDBClick(state);
}

int SqlTransfer::btnMDBrecordCntClick(const QString &scheduleFile)
{
    if (!ScheduleFileExists(scheduleFile)) {
        TopMessage(NotFoundText(scheduleFile), kNotFoundCaption);
        return -1;
    }
    m_runList.clear();
    int count = -1;
    try {
        openScheduleFile(scheduleFile, true);
        CloseQuietly(adsMDBjobs);
        adsMDBjobs->setSql(QStringLiteral("SELECT Warehouse FROM %1 ORDER BY Warehouse").arg(FileTable(kJobHeader)));
        adsMDBjobs->open();
        for (int r = 0; r < adsMDBjobs->recordCount(); ++r)
            countJob(adsMDBjobs->value(r, 0));
        const int total = adsMDBjobs->recordCount();
        TopMessage(kRunListHead + RunListLines(m_runList) + QStringLiteral("Total: ") + QString::number(total),
                   QStringLiteral("Jobs in QSD"));
        count = total;
    } catch (const std::exception &) {
        TopMessage(QStringLiteral("Could not open QSD file"), QStringLiteral("ERROR"));
    }
    CloseQuietly(adsMDBjobs);
    aconMDB.close();
    if (focusJobGrid)
        focusJobGrid();
    return count;
}

// --- repeat synch ---------------------------------------------------------------------

namespace {
// The longest interval the synch timer can hold (its milliseconds are an int).
constexpr int kMaxSynchMinutes = std::numeric_limits<int>::max() / 60000;
} // namespace

SqlSynchRepeat::SqlSynchRepeat(QObject *parent)
    : QObject(parent), TimerSynch(new TMessageTimer(this)), TimerSynchNext(new TMessageTimer(this, 1000))
{
    TimerSynch->setObjectName(QStringLiteral("TimerSynch"));
    TimerSynchNext->setObjectName(QStringLiteral("TimerSynchNext"));
    TimerSynch->setEnabled(false);
    TimerSynchNext->setEnabled(false);
    TimerSynch->OnTimer = [this] { TimerSynchTimer(); };
    TimerSynchNext->OnTimer = [this] { TimerSynchNextTimer(); };
}

SqlSynchRepeat::~SqlSynchRepeat() = default;

void SqlSynchRepeat::stopTimers()
{
    TimerSynch->setEnabled(false);
    TimerSynchNext->setEnabled(false);
}

QString SqlSynchRepeat::edtSynchMinutesExit(const QString &text)
{
    int minutes = 0;
    try {
        minutes = CeilInt(float(ParseNumber(text)));
    } catch (const std::range_error &) {
        minutes = ParseNumber(text) < 0 ? 0 : kMaxSynchMinutes;
    }
    minutes = qBound(0, minutes, kMaxSynchMinutes);
    const QString written = QString::number(minutes);
    stopTimers();
    if (showSynchNext)
        showSynchNext(false, QString());
    m_minutes = ParseIntText(written);
    if (m_minutes <= 0) {
        m_countdown = 0;
        if (setTransferButtons)
            setTransferButtons(true);
        return written;
    }
    TimerSynch->setInterval(m_minutes * 60000);
    if (setTransferButtons)
        setTransferButtons(false);
    synchNow();
    TimerSynch->setEnabled(true);
    TimerSynchNext->setEnabled(true);
    return written;
}

void SqlSynchRepeat::synchNow()
{
    if (showSynchNext)
        showSynchNext(true, QStringLiteral("Synch in progress"));
    if (runSynch)
        runSynch();
    m_countdown = m_minutes * 60;
    if (showSynchNext)
        showSynchNext(true, QString::number(m_countdown) + QStringLiteral(" seconds to next synch"));
}

void SqlSynchRepeat::TimerSynchNextTimer()
{
    m_countdown = std::max(0, m_countdown - 1);
    if (showSynchNext)
        showSynchNext(true, QString::number(m_countdown) + QStringLiteral(" seconds to next synch"));
}

void SqlSynchRepeat::TimerSynchTimer()
{
    stopTimers();
    synchNow();
    TimerSynch->setEnabled(true);
    TimerSynchNext->setEnabled(true);
}
