/*
 * Gives the job store tests a fresh schedule on SQLite or PostgreSQL, picked by the test
 * parameter, plus a MessageSink that gathers posted window messages. SetUp builds the store first,
 * then opens the connection. Only on the server does it then create the schedule through that
 * connection. The test bodies add JobHeader rows through insertJob and read them back one column
 * at a time, or whole as text through snapshot. All of these share the single connection c.
 */
#pragma once
// A schedule on either store for the tests of the job store routines: a
// SQLite schedule file or a PostgreSQL server schedule, with helpers to add
// and read JobHeader rows, and a message target that records what it gets.
#include "datastore/ScheduleDatabase.h"
#include "platform/DateSerial.h"
#include "platform/WindowMessages.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/TestConnections.h"
#include "tests/support/TestFolders.h"

#include <QCoreApplication>
#include <QList>
#include <QObject>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <memory>

namespace jobstore_test {

enum class Store { Sqlite, Postgres };

// Gives each instantiation a readable suffix, so the same test shows up once as .../Sqlite and
// once as .../Postgres.
inline std::string StoreName(const ::testing::TestParamInfo<Store> &info)
{
    return info.param == Store::Sqlite ? "Sqlite" : "Postgres";
}

// Wraps a day serial in a TDateTime variant, so it is bound and compared as a date rather than a
// plain double.
inline QVariant Date(double serial)
{
    return QVariant::fromValue(TDateTime(serial));
}

inline double Day(int y, int m, int d)
{
    return EncodeDateSerial(y, m, d);
}

// Records every message posted to it.
class MessageSink : public QObject {
public:
    MessageSink()
    {
        setObjectName(QStringLiteral("sink"));
        m_table = new MessageHandlerTable(this);
        // Only these message numbers get a handler, so any other message posted to the sink is
        // never recorded.
        for (unsigned msg : {0x40Fu, 0x414u, 0x415u, 0x427u, 0x42Au, 0x42Bu, 0x441u, 0x4CBu})
            m_table->add(msg, [this](WindowMessage &m) { received << m; });
    }
    // Delivers what was posted so far.
    QList<WindowMessage> drain()
    {
        // Posted messages are queued events. They reach received only once the queue is flushed,
        // so draining first sends the posted events and then runs the rest.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QList<WindowMessage> out = received;
        received.clear();
        return out;
    }
    // Goes through drain, so asking for the numbers also empties received.
    QList<unsigned> numbers()
    {
        QList<unsigned> out;
        for (const WindowMessage &m : drain())
            out << m.msg;
        return out;
    }
    QList<WindowMessage> received;

private:
    MessageHandlerTable *m_table;
};

class StoreFixture : public ::testing::TestWithParam<Store> {
protected:
    void SetUp() override
    {
        if (GetParam() == Store::Postgres) {
            m_pg = std::make_unique<PgTestDatabase>();
            TARNWICK_REQUIRE_PG(*m_pg);
        } else {
            // The SQLite file is created before openConnection opens it. On the server, m_pg must
            // exist before openConnection reads its settings.
            CreateScheduleFile(dbPath());
        }
        c = openConnection();
        if (server())
            CreateServerSchedule(*c);
    }

    bool server() const { return GetParam() == Store::Postgres; }
    QString dbPath() const { return m_folders.dataFolder() + "job.qsd"; }

    std::unique_ptr<Connection> openConnection()
    {
        ConnectionSettings s = server() ? PgConnectionSettings(*m_pg) : SqliteConnectionSettings(dbPath());
        auto conn = std::make_unique<Connection>();
        conn->open(s);
        return conn;
    }

    // Each column name is quoted by SqlIdentifier, so names with spaces such as "Project Name"
    // still work. Names, placeholders and binds are filled in one pass, so they stay aligned.
    // Returns the new row's ID.
    qint64 insertJob(const QVariantMap &values)
    {
        QStringList cols, marks;
        QVariantList binds;
        for (auto it = values.begin(); it != values.end(); ++it) {
            cols << SqlIdentifier(it.key());
            marks << "?";
            binds << it.value();
        }
        return c->insertReturningId(
            QStringLiteral("INSERT INTO JobHeader (%1) VALUES (%2)").arg(cols.join(", "), marks.join(", ")), binds);
    }

    QVariant valueOf(qint64 id, const QString &column)
    {
        return c->scalar(QStringLiteral("SELECT %1 FROM JobHeader WHERE ID = ?").arg(SqlIdentifier(column)), {id});
    }
    // A NULL reads as 0 here, which is why isNullOf exists to tell the two apart.
    int intOf(qint64 id, const QString &column) { return valueOf(id, column).toInt(); }
    bool isNullOf(qint64 id, const QString &column) { return valueOf(id, column).isNull(); }
    // A date column read the way the program reads it (a day serial).
    double dateOf(qint64 id, const QString &column)
    {
        Dataset ds;
        ds.setConnection(c.get());
        // The column name is not quoted here, unlike in valueOf, so only plain names work. If the
        // value is invalid, dateOf returns -700000.0, so a missing date fails a comparison instead
        // of reading as 0.
        ds.setSql(QStringLiteral("SELECT %1 FROM JobHeader WHERE ID = ?").arg(column), {id});
        ds.open();
        const QVariant v = ds.value(column);
        return v.isValid() ? v.value<TDateTime>().value : -700000.0;
    }

    // Every column of every row, as text, except the ones named.
    QStringList snapshot(const QStringList &except = {})
    {
        QStringList out;
        QSqlQuery q = c->query(QStringLiteral("SELECT * FROM JobHeader ORDER BY ID"));
        while (q.next()) {
            QStringList row;
            const QSqlRecord rec = q.record();
            for (int i = 0; i < rec.count(); ++i) {
                // Skipped names are matched without regard to case, and kept names are lowered.
                // This lets the same snapshot compare equal whichever driver reported the field
                // names, e.g. "id=1|project name=a|...".
                if (except.contains(rec.fieldName(i), Qt::CaseInsensitive))
                    continue;
                row << rec.fieldName(i).toLower() + '=' + (q.value(i).isNull() ? "<null>" : q.value(i).toString());
            }
            out << row.join('|');
        }
        return out;
    }

    // Members are destroyed in reverse order, so c closes before the PostgreSQL database and the
    // test folders go away.
    TestFolders m_folders;
    std::unique_ptr<PgTestDatabase> m_pg;
    std::unique_ptr<Connection> c;
};

}   // namespace jobstore_test
