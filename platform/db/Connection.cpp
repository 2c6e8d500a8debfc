#include "platform/db/Connection.h"

#include "platform/DateSerial.h"
#include "platform/TrustedLinks.h"
#include "platform/db/HeldSqliteVfs.h"
#include "platform/db/DatasetReader.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>
#include <QUrl>
#include <QUuid>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <mutex>

namespace {
QString NewConnectionName()
{
    // QSqlDatabase keys connections by name, so each object needs its own. The atomic counter
    // makes names distinct within the process, and the UUID fragment adds a random part.
    static QAtomicInt counter;
    return QStringLiteral("tarnwick_%1_%2")
        .arg(counter.fetchAndAddRelaxed(1))
        .arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
}

bool IsLockedText(const QString &t)
{
    // These match lock messages of both SQLite and PostgreSQL. MakeError tests them before
    // connection texts, so a lock message is always classed as Locked.
    return t.contains(QLatin1String("database is locked"), Qt::CaseInsensitive)
           || t.contains(QLatin1String("database table is locked"), Qt::CaseInsensitive)
           || t.contains(QLatin1String("SQLITE_BUSY"), Qt::CaseInsensitive)
           || t.contains(QLatin1String("could not obtain lock"), Qt::CaseInsensitive)
           || t.contains(QLatin1String("deadlock detected"), Qt::CaseInsensitive);
}

// casefold(text): the text with its case folded as Qt folds it, NULL for NULL.
void SqliteCaseFold(sqlite3_context *context, int, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    // A null pointer for a non-NULL value means SQLite could not make the UTF-16 form, which is
    // reported as out of memory.
    const void *text = sqlite3_value_text16(argv[0]);
    if (!text) {
        sqlite3_result_error_nomem(context);
        return;
    }
    // The byte count is read after the text16 call so it refers to the UTF-16 form, and halving it
    // gives code units.
    const int units = sqlite3_value_bytes16(argv[0]) / int(sizeof(char16_t));
    const QString folded = QString(static_cast<const QChar *>(text), units).toCaseFolded();
    // SQLITE_TRANSIENT makes SQLite copy the text, because folded is destroyed on return.
    sqlite3_result_text16(context, folded.utf16(), int(folded.size() * qsizetype(sizeof(char16_t))),
                          SQLITE_TRANSIENT);
}

// SQLite's own LIKE and NOCASE fold ASCII letters only.
bool RegisterSqliteFunctions(const QSqlDatabase &db)
{
    const QVariant handle = db.driver()->handle();
    // Only the QSQLITE driver's handle is named "sqlite3*". Any other driver gives false, which
    // open treats as a failure.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return false;
    sqlite3 *h = *static_cast<sqlite3 *const *>(handle.constData());
    return h
           && sqlite3_create_function_v2(h, "casefold", 1, SQLITE_UTF16 | SQLITE_DETERMINISTIC, nullptr,
                                         SqliteCaseFold, nullptr, nullptr, nullptr)
                  == SQLITE_OK;
}

bool IsConnectionText(const QString &t)
{
    // These are lowercase-insensitive substrings. MakeError uses them when the driver did not
    // already mark the error as a connection error.
    static const char *const texts[] = {
        "server closed the connection", "no connection to the server", "could not connect",
        "connection to server", "terminating connection", "unable to open database file",
        "Connection refused", "connection not open"};
    for (const char *s : texts)
        if (t.contains(QLatin1String(s), Qt::CaseInsensitive))
            return true;
    return false;
}
} // namespace

// Prepared SQLite statements by their text. Bounded: a caller building
// texts from many column sets must not grow it without end.
struct Connection::KeptStatements {
    // When full, all statements are dropped at once rather than one by one.
    static constexpr int kMost = 64;
    // Owns every prepared statement; clear finalizes them.
    QHash<QString, sqlite3_stmt *> byText;
    // The last statement run, found again by its text's data without hashing
    // the text (the copy held keeps that data as it is).
    QString lastText;
    // Also held in byText and owned there; it is cleared along with it.
    sqlite3_stmt *last = nullptr;
    ~KeptStatements() { clear(); }
    void clear()
    {
        for (sqlite3_stmt *st : std::as_const(byText))
            sqlite3_finalize(st);
        byText.clear();
        lastText.clear();
        last = nullptr;
    }
};


// m_kept exists from construction, so close can clear it without a null check.
Connection::Connection() : m_kept(std::make_unique<KeptStatements>()), m_name(NewConnectionName()) {}

Connection::~Connection()
{
    close();
}

void Connection::open(const ConnectionSettings &settings)
{
    // Any earlier connection is closed, and its open transaction rolled back, before the settings
    // are replaced.
    close();
    m_settings = settings;
    QSqlDatabase db;
    QString heldName;
    bool heldMissing = false;
    struct stat heldStat {};
    if (settings.kind == StoreKind::Sqlite) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        QStringList opts{QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(settings.busyTimeoutMs)};
        const QString &path = settings.filePath;
        // In-memory databases, empty names and SQLite URIs are passed through unchanged, without
        // the path resolution below.
        if (path.isEmpty() || path == QLatin1String(":memory:") || path.startsWith(QLatin1String("file:"))) {
            db.setDatabaseName(path);
        } else {
            // A file in a folder other users may write: its links by the
            // rule, then opened (journal included) without following one.
            auto refuse = [&](const QString &why) {
                db = QSqlDatabase();
                QSqlDatabase::removeDatabase(m_name);
                m_heldFolder.reset();
                throw DbError(DbErrorKind::Connection, why, QString());
            };
            const TrustedPath resolved = ResolveTrustedPath(path);
            LogUntrustedLink(resolved, QStringLiteral("opening of ") + path);
            if (!resolved.ok())
                refuse(resolved.error);
            const QString problem = HeldSqliteVfsProblem();
            // The held path is only opened when the VFS reports no problem and /proc is reachable
            // through the folder. The message gives the VFS text, or the /proc reason when there
            // is none.
            if (!problem.isEmpty() || !resolved.folder->procReachable())
                refuse(QStringLiteral("The file ") + path + QStringLiteral(" cannot be opened inside its folder: ")
                       + (problem.isEmpty() ? QStringLiteral("/proc is not available.") : problem));
            // These are kept for the identity check after opening.
            m_heldFolder = resolved.folder;
            heldName = resolved.name;
            heldMissing = resolved.missing;
            heldStat = resolved.st;
            // The held path is passed as a URI, and QSQLITE_OPEN_URI makes SQLite parse it as one.
            db.setDatabaseName(HeldSqliteUri(resolved.heldPath()));
            opts << QStringLiteral("QSQLITE_OPEN_URI");
        }
        if (settings.readOnly)
            opts << QStringLiteral("QSQLITE_OPEN_READONLY");
        // QSQLITE reads its options as one semicolon-separated string.
        db.setConnectOptions(opts.join(';'));
    } else {
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
        db.setHostName(settings.host);
        // Port and password are set only when given, so otherwise the driver's defaults apply.
        if (settings.port > 0)
            db.setPort(settings.port);
        db.setDatabaseName(settings.database);
        db.setUserName(settings.user);
        if (!settings.password.isEmpty())
            db.setPassword(settings.password);
        db.setConnectOptions(QStringLiteral("connect_timeout=10"));
    }
    if (!db.open()) {
        // The error is copied before the handle is reset and the name removed.
        const QSqlError e = db.lastError();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
        m_heldFolder.reset();
        throw DbError(DbErrorKind::Connection, e.text(), e.driverText());
    }
    if (m_heldFolder) {
        // The file SQLite opened must be the one the walk found (or, made
        // by this opening, the one now at its name in the held folder),
        // before anything is written.
        struct stat expected = heldStat;
        // A file that existed during the walk is compared with its stat from then. A file created
        // by this opening is stat'ed now in the held folder, and if that fails the opening is
        // refused.
        const bool known = !heldMissing || m_heldFolder->statAt(heldName, &expected);
        // Anything but a file (a folder) fails at the first read below.
        if (!known || (S_ISREG(expected.st_mode) && !SqliteOpenedFileIs(SqliteHandleOf(*this), expected))) {
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_name);
            const QString shown = m_heldFolder->shown(heldName);
            m_heldFolder.reset();
            throw DbError(DbErrorKind::Connection,
                          QStringLiteral("The file ") + shown
                              + QStringLiteral(" changed while it was opened; nothing was written."),
                          QString());
        }
    }
    if (settings.kind == StoreKind::Sqlite) {
        // Data folders may be network shares, where WAL does not work.
        QSqlQuery q(db);
        if (!settings.readOnly)
            q.exec(QStringLiteral("PRAGMA journal_mode=DELETE"));
        q.exec(QStringLiteral("PRAGMA synchronous=FULL"));
        // Opening a missing file read-only, or a folder, only fails at the first read.
        QString failure, driverText, nativeCode;
        // The refusal is cleared first, so only a refusal raised by the probe below is reported.
        ClearHeldSqliteRefusal();
        // This probe forces SQLite to read the file. A read-only opening of a missing file, or of
        // a folder, fails here.
        if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"))) {
            // A file beside it that was refused says why, not SQLite's "unable to open".
            const QString refused = m_heldFolder ? TakeHeldSqliteRefusal(SqliteHandleOf(*this),
                                                                         q.lastError().nativeErrorCode().toInt())
                                                 : QString();
            failure = refused.isEmpty() ? q.lastError().text() : refused;
            driverText = q.lastError().driverText();
            nativeCode = q.lastError().nativeErrorCode();
        } else if (!RegisterSqliteFunctions(db)) {
            failure = QStringLiteral("The case folding function could not be registered.");
        }
        if (!failure.isEmpty()) {
            // The query is released before the connection is closed and unregistered.
            q = QSqlQuery();
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_name);
            m_heldFolder.reset();
            throw DbError(DbErrorKind::Connection, failure, driverText, nativeCode);
        }
    }
}

void Connection::dropKeptStatements()
{
    m_kept->clear();
}

void Connection::close()
{
    // Statements left unfinalised would keep the file from closing.
    dropKeptStatements();
    // Without a registered name this only drops the held folder, so calling close twice does
    // nothing more.
    if (!QSqlDatabase::contains(m_name)) {
        m_heldFolder.reset();
        return;
    }
    {
        // The false argument looks the connection up without opening it.
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        if (db.isOpen()) {
            // A transaction left open by begin is rolled back before the file is closed.
            if (m_depth > 0)
                QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            db.close();
        }
    }
    // The block above has ended, so its db copy is gone before removeDatabase.
    m_depth = 0;
    QSqlDatabase::removeDatabase(m_name);
    m_heldFolder.reset();
}

bool Connection::isOpen() const
{
    // The name is checked first, so an unregistered name is never looked up.
    return QSqlDatabase::contains(m_name) && QSqlDatabase::database(m_name, false).isOpen();
}

QSqlDatabase Connection::database() const
{
    return QSqlDatabase::database(m_name, false);
}

QVariant Connection::BindValue(const QVariant &value)
{
    // An invalid variant becomes a null QString, so a typed NULL is bound. A valid null variant
    // keeps its own type.
    if (!value.isValid() || value.isNull())
        return value.isValid() ? value : QVariant(QMetaType::fromType<QString>());
    // Dates are stored as storage text from the date serial. Booleans become 1 or 0, so true binds
    // as integer 1 on both back ends.
    if (value.metaType() == QMetaType::fromType<TDateTime>())
        return DateSerialToStorageText(value.value<TDateTime>().value);
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::QDateTime:
        return DateSerialToStorageText(DateSerialFromQDateTime(value.toDateTime()));
    case QMetaType::QDate:
        return DateSerialToStorageText(DateSerialFromQDate(value.toDate()));
    default:
        return value;
    }
}

DbError Connection::MakeError(const QSqlError &error, const QString &context)
{
    // With context "Load" and text "x", the message is "Load: x".
    const QString text = error.text();
    const QString message = context.isEmpty() ? text : context + QStringLiteral(": ") + text;
    // Locked is tested before Connection, so "database is locked" on a connection error is still
    // Locked.
    if (IsLockedText(text))
        return DbError(DbErrorKind::Locked, message, error.driverText(), error.nativeErrorCode());
    if (error.type() == QSqlError::ConnectionError || IsConnectionText(text))
        return DbError(DbErrorKind::Connection, message, error.driverText(), error.nativeErrorCode());
    return DbError(DbErrorKind::Other, message, error.driverText(), error.nativeErrorCode());
}

DbError Connection::errorOf(const QSqlError &error)
{
    // A file beside the database that the VFS refused: its reason, not SQLite's.
    if (m_heldFolder && isOpen()) {
        const QString refused = TakeHeldSqliteRefusal(SqliteHandleOf(*this), error.nativeErrorCode().toInt());
        if (!refused.isEmpty())
            return DbError(DbErrorKind::Connection, refused, error.driverText(), error.nativeErrorCode());
    }
    return MakeError(error);
}

void Connection::exec(QSqlQuery &q, const QString &sql, const QVariantList &values)
{
    if (!isOpen())
        throw DbError(DbErrorKind::Connection, QStringLiteral("connection not open"));
    // A refusal is told only with the statement that failed on it.
    ClearHeldSqliteRefusal();
    // Without values the statement runs unprepared. Otherwise it is prepared, and values are bound
    // by position from 0 after conversion by BindValue.
    if (values.isEmpty()) {
        if (!q.exec(sql))
            throw errorOf(q.lastError());
        return;
    }
    if (!q.prepare(sql))
        throw errorOf(q.lastError());
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, BindValue(values.at(i)));
    // The refusal is cleared again, so a refusal noted during prepare is not blamed on the
    // execution.
    ClearHeldSqliteRefusal();
    if (!q.exec())
        throw errorOf(q.lastError());
}

int Connection::execute(const QString &sql, const QVariantList &values)
{
    QSqlQuery q(database());
    exec(q, sql, values);
    // QSqlQuery gives -1 when the driver cannot tell the count.
    return q.numRowsAffected();
}

int Connection::executeKept(const QString &sql, const QVariantList &values)
{
    // PostgreSQL keeps no prepared statements here and takes the ordinary path.
    if (isServer())
        return execute(sql, values);
    if (!isOpen())
        throw DbError(DbErrorKind::Connection, QStringLiteral("connection not open"));
    sqlite3 *db = SqliteHandleOf(*this);
    sqlite3_stmt *st = nullptr;
    // QString shares its data on copy, so passing the same string object again matches by pointer
    // without hashing. lastText holds a reference, so the data cannot change under the same
    // pointer.
    if (m_kept->last && sql.size() == m_kept->lastText.size() && !sql.isEmpty()
        && sql.constData() == m_kept->lastText.constData())
        st = m_kept->last;
    else
        st = m_kept->byText.value(sql);
    if (!st) {
        const QByteArray text = sql.toUtf8();
        ClearHeldSqliteRefusal();
        // A failed prepare may still leave a statement, so it is finalized before the error is
        // thrown.
        if (sqlite3_prepare_v3(db, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr)
            != SQLITE_OK) {
            sqlite3_finalize(st);
            ThrowSqliteError(db);
        }
        // SQL text holding only whitespace or comments prepares to no statement.
        if (!st)
            throw DbError(DbErrorKind::Other, QStringLiteral("empty statement"));
        // The cache is emptied before inserting, so it never holds more than kMost statements.
        // Emptying it also clears last.
        if (m_kept->byText.size() >= KeptStatements::kMost)
            m_kept->clear();
        m_kept->byText.insert(sql, st);
    }
    if (st != m_kept->last) {
        m_kept->last = st;
        m_kept->lastText = sql;
    }
    // Left reset with no values bound, whatever happens, so that a kept
    // statement holds no lock and no value between calls.
    struct Reset {
        sqlite3_stmt *st;
        ~Reset()
        {
            sqlite3_reset(st);
            sqlite3_clear_bindings(st);
        }
    } reset{st};
    // The caller must supply exactly as many values as the statement has parameters.
    if (sqlite3_bind_parameter_count(st) != values.size())
        throw DbError(DbErrorKind::Other, QStringLiteral("Parameter count mismatch"));
    BindSqliteValues(db, st, values);
    int rc;
    // Result rows are stepped through and discarded until the statement finishes.
    while ((rc = SqliteStep(st)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        // The step's error is reported by the reset, not the handle, on older libraries.
        sqlite3_reset(st);
        ThrowSqliteError(db);
    }
    // This is the count of rows changed by the last insert, update or delete on the handle.
    return sqlite3_changes(db);
}

void Connection::copyIn(const QString &table, const QString &columns, const QByteArray &rows)
{
    // If put or finish throws, the stream's destructor abandons the copy. finish ends it first, so
    // a later abandon does nothing.
    CopyInStream copy(*this, table, columns);
    copy.put(rows);
    copy.finish();
}

namespace {
DbError CopyFailure(PGconn *pg, const QString &table, const QString &text)
{
    // When the connection is down, the text becomes a Connection error. Otherwise MakeError
    // classifies it, with the table name as context.
    if (PQstatus(pg) != CONNECTION_OK)
        return DbError(DbErrorKind::Connection, text, text);
    return Connection::MakeError(QSqlError(QStringLiteral("Unable to copy rows"), text, QSqlError::StatementError),
                                 table);
}
} // namespace

CopyInStream::CopyInStream(Connection &c, const QString &table, const QString &columns) : m_table(table)
{
    const QVariant h = c.isServer() && c.isOpen() ? c.database().driver()->handle() : QVariant();
    // The PostgreSQL handle is accepted under either type name the driver may report.
    if (!h.isValid() || (qstrcmp(h.typeName(), "PGconn*") != 0 && qstrcmp(h.typeName(), "pg_conn*") != 0))
        throw DbError(DbErrorKind::Connection, QStringLiteral("connection not open"));
    PGconn *pg = *static_cast<PGconn *const *>(h.constData());
    // Table and column names are inserted into the statement text as given, not quoted.
    const QByteArray sql = QStringLiteral("COPY %1 (%2) FROM STDIN").arg(table, columns).toUtf8();
    PGresult *r = PQexec(pg, sql.constData());
    const bool copying = PQresultStatus(r) == PGRES_COPY_IN;
    // The message is copied before PQclear frees the result.
    const QString refused = QString::fromUtf8(PQresultErrorMessage(r));
    PQclear(r);
    if (!copying)
        throw CopyFailure(pg, table, refused.isEmpty() ? QString::fromUtf8(PQerrorMessage(pg)) : refused);
    // The stream counts as open only once the server has entered COPY_IN.
    m_pg = pg;
    m_open = true;
}

CopyInStream::~CopyInStream()
{
    abandon();
}

void CopyInStream::put(const QByteArray &rows)
{
    // A failed send clears m_sent, and later puts then send nothing.
    if (m_open && m_sent && !rows.isEmpty())
        m_sent = PQputCopyData(m_pg, rows.constData(), int(rows.size())) == 1;
}

void CopyInStream::end(const char *abandoned)
{
    m_open = false;
    // A non-null message makes the server fail the COPY. After a failed send, "the rows could not
    // be sent" keeps half-sent rows from being stored.
    PQputCopyEnd(m_pg, abandoned ? abandoned : m_sent ? nullptr : "the rows could not be sent");
}

void CopyInStream::finish()
{
    if (!m_open)
        return;
    end(nullptr);
    // Every result read, so that the connection is ready for the next statement.
    QString error;
    // Only the first failing result's message is kept. All results are still read and cleared.
    while (PGresult *r = PQgetResult(m_pg)) {
        if (PQresultStatus(r) != PGRES_COMMAND_OK && error.isEmpty())
            error = QString::fromUtf8(PQresultErrorMessage(r));
        PQclear(r);
    }
    // A failed send with no server error falls back to the connection's own message.
    if (!m_sent && error.isEmpty())
        error = QString::fromUtf8(PQerrorMessage(m_pg));
    if (!error.isEmpty())
        throw CopyFailure(m_pg, m_table, error.trimmed());
}

void CopyInStream::abandon()
{
    if (!m_open)
        return;
    // The COPY is ended as failed and its results are discarded, so no rows are stored.
    end("abandoned");
    while (PGresult *r = PQgetResult(m_pg))
        PQclear(r);
}

QVariant Connection::scalar(const QString &sql, const QVariantList &values)
{
    QSqlQuery q(database());
    q.setForwardOnly(true);
    exec(q, sql, values);
    // Returns an invalid QVariant when there is no row, and the first column otherwise.
    return q.next() ? q.value(0) : QVariant();
}

QList<QVariantList> Connection::rows(const QString &sql, const QVariantList &values)
{
    QSqlQuery q(database());
    q.setForwardOnly(true);
    exec(q, sql, values);
    QList<QVariantList> out;
    // The column count is read once from the record and used for every row.
    const int n = q.record().count();
    while (q.next()) {
        QVariantList row;
        row.reserve(n);
        for (int i = 0; i < n; ++i)
            row.append(q.value(i));
        out.append(row);
    }
    return out;
}

qint64 Connection::insertReturningId(const QString &insertSql, const QVariantList &values)
{
    QSqlQuery q(database());
    if (isServer()) {
        // PostgreSQL returns the new key from a column named ID and gives 0 when no row comes
        // back. SQLite uses the driver's last insert id.
        exec(q, insertSql + QStringLiteral(" RETURNING ID"), values);
        return q.next() ? q.value(0).toLongLong() : 0;
    }
    exec(q, insertSql, values);
    return q.lastInsertId().toLongLong();
}

QSqlQuery Connection::query(const QString &sql, const QVariantList &values, bool forwardOnly)
{
    QSqlQuery q(database());
    // The query is returned still positioned before its first row.
    q.setForwardOnly(forwardOnly);
    exec(q, sql, values);
    return q;
}

bool Connection::tableExists(const QString &table)
{
    // On PostgreSQL the match is case-insensitive within the current schema. On SQLite, views also
    // count and NOCASE makes the match case-insensitive.
    if (isServer())
        return scalar(QStringLiteral("SELECT count(*) FROM information_schema.tables "
                                     "WHERE table_schema = current_schema() AND lower(table_name) = lower(?)"),
                      {table}).toInt() > 0;
    return scalar(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type IN ('table','view') "
                                 "AND name = ? COLLATE NOCASE"),
                  {table}).toInt() > 0;
}

QStringList Connection::columnNames(const QString &table)
{
    QStringList names;
    if (isServer()) {
        for (const auto &r : rows(QStringLiteral(
                 "SELECT column_name FROM information_schema.columns WHERE table_schema = current_schema() "
                 "AND lower(table_name) = lower(?) ORDER BY ordinal_position"),
                 {table}))
            names << r.value(0).toString();
        return names;
    }
    // Table names come from the program; pragma arguments cannot be bound.
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z_][A-Za-z0-9_ ]*$"));
    // Names with other characters give an empty list, so columnExists then answers false.
    if (!safe.match(table).hasMatch())
        return names;
    // Columns come back in table order.
    for (const auto &r : rows(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table}))
        names << r.value(0).toString();
    return names;
}

bool Connection::columnExists(const QString &table, const QString &column)
{
    for (const QString &c : columnNames(table))
        if (c.compare(column, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void Connection::begin()
{
    // At depth 0, SQLite uses BEGIN IMMEDIATE to take the write lock at once. Deeper levels use
    // savepoints numbered by depth: at depth 1 begin creates tw_sp1 and depth becomes 2.
    if (m_depth == 0)
        execute(isServer() ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"));
    else
        execute(QStringLiteral("SAVEPOINT tw_sp%1").arg(m_depth));
    // Depth rises only after the statement succeeded.
    ++m_depth;
}

void Connection::beginExclusive()
{
    // Only an outermost SQLite transaction is exclusive. Nested levels and PostgreSQL use begin.
    if (m_depth == 0 && !isServer()) {
        execute(QStringLiteral("BEGIN EXCLUSIVE"));
        ++m_depth;
        return;
    }
    begin();
}

void Connection::commit()
{
    if (m_depth <= 0)
        return;
    // At depth 2 this releases tw_sp1, matching the savepoint begin made. A failed statement
    // leaves the depth unchanged.
    if (m_depth == 1)
        execute(QStringLiteral("COMMIT"));
    else
        execute(QStringLiteral("RELEASE SAVEPOINT tw_sp%1").arg(m_depth - 1));
    --m_depth;
}

void Connection::rollback()
{
    if (m_depth <= 0)
        return;
    // Depth drops before the statement, so the level is left even when the rollback fails. From
    // depth 2 this rolls back to tw_sp1.
    --m_depth;
    try {
        if (m_depth == 0)
            execute(QStringLiteral("ROLLBACK"));
        else
            execute(QStringLiteral("ROLLBACK TO SAVEPOINT tw_sp%1").arg(m_depth));
    } catch (const DbError &) {
        // A lost connection has rolled back already.
    }
}

TransactionGuard::~TransactionGuard()
{
    // Rolls back one level unless commit was called.
    if (!m_done)
        m_c.rollback();
}

void TransactionGuard::commit()
{
    // m_done is set only after the commit succeeded, so a failed commit is still rolled back by
    // the destructor.
    if (!m_done) {
        m_c.commit();
        m_done = true;
    }
}

QString SqlIdentifier(const QString &name)
{
    static const QStringList reserved{
        QStringLiteral("user"),   QStringLiteral("order"), QStringLiteral("group"),
        QStringLiteral("select"), QStringLiteral("where"), QStringLiteral("table"),
        QStringLiteral("from"),   QStringLiteral("to"),    QStringLiteral("desc"),
        QStringLiteral("end"),    QStringLiteral("limit"), QStringLiteral("default"),
        QStringLiteral("check"),  QStringLiteral("column"), QStringLiteral("primary")};
    // Compared in place: statements name a column at every write.
    bool quoted = name.contains(QLatin1Char(' '));
    for (int i = 0; !quoted && i < reserved.size(); ++i)
        quoted = name.size() == reserved.at(i).size() && name.compare(reserved.at(i), Qt::CaseInsensitive) == 0;
    if (quoted)
        return '"' + name.toLower() + '"';
    return name;
}
