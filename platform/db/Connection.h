#pragma once
// A connection to a schedule store: a SQLite file or a PostgreSQL database.
// Every value from outside is bound as a parameter; statement texts come from
// the program. Errors are thrown as DbError.
//
// A SQLite connection has the function casefold(text): the text with its case
// folded as the program folds it (Qt's case folding), so that a comparison
// ignoring case is not limited to ASCII letters there either.

#include "platform/db/DbError.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class HeldFolder;

enum class StoreKind { Sqlite, Postgres };

struct ConnectionSettings {
    StoreKind kind = StoreKind::Sqlite;
    // SQLite: its links resolved by the rule for links (platform/TrustedLinks.h),
    // then the file and its journal opened without following one.
    QString filePath;
    bool readOnly = false;   // SQLite
    QString host;            // PostgreSQL: host name or socket folder
    int port = 0;
    QString database;
    QString user;
    QString password;        // empty: libpq looks in ~/.pgpass; never logged
    int busyTimeoutMs = 10000;
};

class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    void open(const ConnectionSettings &settings);  // throws DbError(Connection)
    void close();
    bool isOpen() const;
    StoreKind kind() const { return m_settings.kind; }
    bool isServer() const { return m_settings.kind == StoreKind::Postgres; }
    const ConnectionSettings &settings() const { return m_settings; }
    QSqlDatabase database() const;

    // Runs a statement with bound values ("?" placeholders); returns the rows
    // affected.
    int execute(const QString &sql, const QVariantList &values = {});
    // As execute(), for a statement run again and again with other values (a
    // dataset's posts): on SQLite the statement stays prepared for the next
    // call with the same text, until the connection closes.
    int executeKept(const QString &sql, const QVariantList &values);
    // Server only: rows in COPY text form (tab between values, \N for null,
    // a line each) loaded into the table's columns (a list as in an INSERT)
    // through COPY ... FROM STDIN, in the open transaction. Throws DbError
    // when the server refuses any of them (none is then stored).
    void copyIn(const QString &table, const QString &columns, const QByteArray &rows);
    // The first column of the first row, or an invalid QVariant.
    QVariant scalar(const QString &sql, const QVariantList &values = {});
    // Every row of a query, each as its column values.
    QList<QVariantList> rows(const QString &sql, const QVariantList &values = {});
    // Runs an INSERT and returns the new row's ID.
    qint64 insertReturningId(const QString &insertSql, const QVariantList &values = {});
    // A prepared, executed query for callers that step through rows themselves.
    QSqlQuery query(const QString &sql, const QVariantList &values = {}, bool forwardOnly = true);

    bool tableExists(const QString &table);
    bool columnExists(const QString &table, const QString &column);
    QStringList columnNames(const QString &table);

    // Transactions nest through savepoints. On SQLite the outermost one is
    // BEGIN IMMEDIATE, so a change of several rows takes the write lock first.
    void begin();
    // As begin(), but an outermost transaction on SQLite is BEGIN EXCLUSIVE:
    // no other copy may even read the file until it ends.
    void beginExclusive();
    void commit();
    void rollback();
    int transactionDepth() const { return m_depth; }

    // Turns a driver error into a DbError of the right kind.
    static DbError MakeError(const QSqlError &error, const QString &context = QString());
    // The value as it is bound: dates as storage text, booleans as 0/1.
    static QVariant BindValue(const QVariant &value);

private:
    void exec(QSqlQuery &q, const QString &sql, const QVariantList &values);
    void dropKeptStatements();

    struct KeptStatements;
    std::unique_ptr<KeptStatements> m_kept;
    QString m_name;
    ConnectionSettings m_settings;
    // The folder of a file opened through the rule for links, held while
    // the connection is open: SQLite reaches it (and the journal) by its
    // descriptor.
    // MakeError, but with the reason the held VFS kept for a refused file.
    DbError errorOf(const QSqlError &error);
    std::shared_ptr<const HeldFolder> m_heldFolder;
    int m_depth = 0;
};

// Server only: rows in COPY text form (as Connection::copyIn takes them) sent
// to the server as they are made, through one COPY ... FROM STDIN in the open
// transaction; the server stores them as they arrive. The connection runs
// nothing else until the copy is finished or abandoned.
class CopyInStream {
public:
    // Starts the copy; throws DbError when the server refuses it.
    CopyInStream(Connection &c, const QString &table, const QString &columns);
    ~CopyInStream();   // abandons a copy not finished
    CopyInStream(const CopyInStream &) = delete;
    CopyInStream &operator=(const CopyInStream &) = delete;
    void put(const QByteArray &rows);
    // Ends the copy; throws DbError when the server refused any row (none
    // is then stored).
    void finish();
    // Ends the copy storing nothing; never throws.
    void abandon();

private:
    void end(const char *abandoned);
    struct pg_conn *m_pg = nullptr;
    QString m_table;
    bool m_open = false, m_sent = true;
};

// Rolls back unless committed; keeps a change of several rows all-or-nothing.
class TransactionGuard {
public:
    explicit TransactionGuard(Connection &c) : m_c(c) { m_c.begin(); }
    ~TransactionGuard();
    void commit();
    TransactionGuard(const TransactionGuard &) = delete;
    TransactionGuard &operator=(const TransactionGuard &) = delete;

private:
    Connection &m_c;
    bool m_done = false;
};

// An identifier as SQL text: unquoted, or in double quotes in lower case when
// it holds a blank or is a reserved word ("project name").
QString SqlIdentifier(const QString &name);
