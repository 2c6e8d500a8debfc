// The server transfer of a branch's schedule file: the first synch (the
// server empty) and a repeated one (the jobs already on the server, every side
// table replaced both ways), each against a plain bulk load of the rows it
// moves: into the server through COPY ... FROM STDIN (libpq PQputCopyData),
// into the file through the connection's kept INSERT per table (the fast
// path the transfer's file half takes too), one transaction a side. The
// counters give both times, their ratio and the rows moved.
//
// Needs the throwaway PostgreSQL server (TARNWICK_TEST_PGHOST,
// TARNWICK_TEST_PGPORT, TARNWICK_TEST_PGUSER as scripts/pg-test-server prints
// them); without it the program says so and runs nothing.
#include "admin/SqlTransfer.h"
#include "common/Prompter.h"
#include "datastore/ScheduleDatabase.h"
#include "platform/DateSerial.h"
#include "platform/db/Connection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QUuid>
#include "bench/BenchTiming.h"
#include "platform/HeapThresholds.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

// Creates a fresh PostgreSQL database named after the process, and a pristine schedule file filled
// once with jobs, labor, scrap and small side tables. It then times SqlTransfer's synch against a
// hand-built bulk load of the same rows. Every synch and every floor run works on a new copy of
// the pristine file; for the first synch the server is also emptied. The floor sends the file's
// rows to the server with COPY through the libpq handle behind the Qt driver. It brings the
// server's side rows back into the file with one reused INSERT per table, each side in its own
// transaction. World's destructor drops the database again.
constexpr int kJobs = 20000;
// With kJobs jobs this makes 240,000 LaborTally rows; kScrapPerJob below makes 60,000 Scrap rows.
constexpr int kLaborPerJob = 12;
constexpr int kScrapPerJob = 3;
// Written into the Warehouse column of every row. The floor's server-side DELETE and SELECT filter
// on it.
const QString kCode = QStringLiteral("0101");
// The tables the floor replaces both ways, in this order. JobHeader is put in front of them only
// for the first synch.
const QStringList kSideTables{"Drivers", "LaborTally", "MonthShips", "Recurring", "Scrap"};

// Answers every box at once: No to a question, OK otherwise.
class QuietPrompter : public Prompter {
public:
    // The low four bits of the flags are compared with MB_YESNO. A Yes/No box gets No; any other
    // box gets OK.
    int messageBox(const PromptRequest &r) override { return (r.flags & 0xF) == MB_YESNO ? IDNO : IDOK; }
    bool inputBox(const QString &, const QString &, QString &, bool) override { return false; }
    void progressStatus(int, const QString &) override {}
};

// Opens its own named connection to the given database and runs one statement. Returns true only
// if the open and the exec both succeed. Only exec errors are printed; a failed open just returns
// false.
bool RunAdmin(const QString &database, const QString &sql)
{
    const QString name = QStringLiteral("bench_admin");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(qEnvironmentVariable("TARNWICK_TEST_PGHOST"));
        db.setPort(qEnvironmentVariableIntValue("TARNWICK_TEST_PGPORT"));
        db.setUserName(qEnvironmentVariable("TARNWICK_TEST_PGUSER"));
        db.setDatabaseName(database);
        if (db.open()) {
            QSqlQuery q(db);
            ok = q.exec(sql);
            if (!ok)
                std::fprintf(stderr, "%s\n", qPrintable(q.lastError().text()));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

struct World {
    QTemporaryDir dir;
    QString database;
    QString pristine, file;
    Connection server;
    QuietPrompter prompter;

    World()
    {
        SetPrompter(&prompter);
        // Naming the database by process id keeps two runs on one server from sharing a database.
        database = QStringLiteral("tw_bench_%1").arg(QCoreApplication::applicationPid());
        // Drops any leftover database of that name first; WITH (FORCE) also ends sessions still
        // connected to it.
        RunAdmin(QStringLiteral("postgres"), QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(database));
        // Only the create step is fatal; the drop and the extension step go on even if they fail.
        if (!RunAdmin(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1").arg(database)))
            qFatal("cannot create the benchmark database");
        RunAdmin(database, QStringLiteral("CREATE EXTENSION IF NOT EXISTS citext"));
        ConnectionSettings s;
        s.kind = StoreKind::Postgres;
        s.host = qEnvironmentVariable("TARNWICK_TEST_PGHOST");
        s.port = qEnvironmentVariableIntValue("TARNWICK_TEST_PGPORT");
        s.user = qEnvironmentVariable("TARNWICK_TEST_PGUSER");
        s.database = database;
        server.open(s);
        CreateServerSchedule(server);
        pristine = dir.filePath(QStringLiteral("pristine.qsd"));
        file = dir.filePath(QStringLiteral("job.qsd"));
        // The pristine file is created and filled once. Every run works on file, a copy of it.
        CreateScheduleFile(pristine);
        fillFile();
    }
    ~World()
    {
        // The connection is closed before the drop, and FORCE removes any other sessions still on
        // the database.
        server.close();
        SetPrompter(nullptr);
        RunAdmin(QStringLiteral("postgres"), QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(database));
    }

    void fillFile()
    {
        Connection c;
        ConnectionSettings s;
        s.filePath = pristine;
        c.open(s);
        TransactionGuard tx(c);
        // Each statement is prepared once and reused for every row of its table.
        QSqlQuery job(c.database()), labor(c.database()), scrap(c.database());
        job.prepare("INSERT INTO JobHeader (\"project name\", CompanyName, ShipTo1, ShipToCity, ShipVia, Warehouse, "
                    "JobNumber, BidNumber, JobID, DateReqd, ProjectedFabDate, ToBeShipped, Priority, FabLine, "
                    "FabCntLine, LinePieces, LineDone, OutletsPieces, PriceLabor, Weight, Metric, Notes, Truck, "
                    "FabHours) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        labor.prepare("INSERT INTO LaborTally (JobID, SectionID, ListNo, VantrelPartName, Abbr, \"desc\", Finish, "
                      "Size1, Size2, Qty, PiecePerHour, Hrs, Warehouse) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)");
        scrap.prepare("INSERT INTO Scrap (JobID, Abbr, SizeP, Finish, \"desc\", Kind, Type, ListNo, Pieces, "
                      "TotalPipeInches, Lengths, ScrapFt, ScrapPercent, PipeMaxLen, Line, MainWeld, Warehouse) "
                      "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        // Binds the values by position through Connection::BindValue and stops the program on the
        // first failed insert.
        auto run = [](QSqlQuery &q, const QVariantList &v) {
            for (int i = 0; i < v.size(); ++i)
                q.bindValue(i, Connection::BindValue(v.at(i)));
            if (!q.exec())
                qFatal("%s", qPrintable(q.lastError().text()));
        };
        for (int j = 0; j < kJobs; ++j) {
            // A new UUID per job is the JobID shared by that job's 12 labor rows and 3 scrap rows.
            const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            // day cycles through 400 values, so job 401 gets day 45001, the same as job 1. Its
            // ProjectedFabDate is 3 days earlier and its ToBeShipped 2 days later.
            const double day = 45000 + j % 400;
            run(job, {QStringLiteral("Project %1 building %2").arg(j).arg(j % 17), QStringLiteral("Company %1").arg(j % 300),
                      QStringLiteral("%1 Main Street").arg(j), QStringLiteral("Springfield"), QStringLiteral("Truck"),
                      kCode, QStringLiteral("J%1").arg(j), QStringLiteral("B%1").arg(j), id,
                      QVariant::fromValue(TDateTime(day)), QVariant::fromValue(TDateTime(day - 3)),
                      QVariant::fromValue(TDateTime(day + 2)), j % 9, 12.5, j % 40, 30 + j % 50, j % 30, j % 20,
                      1500.75, 2000 + j, 0, QStringLiteral("Notes of job %1").arg(j), QStringLiteral("T%1").arg(j % 12),
                      6.5});
            for (int l = 0; l < kLaborPerJob; ++l)
                run(labor, {id, l, QStringLiteral("L%1").arg(l), QStringLiteral("PART%1").arg(l), QStringLiteral("EL"),
                            QStringLiteral("Elbow 90 long radius"), QStringLiteral("BLK"), QStringLiteral("2"),
                            QStringLiteral("1.5"), 4 + l, 2.5, 1.25, kCode});
            for (int s2 = 0; s2 < kScrapPerJob; ++s2)
                run(scrap, {id, QStringLiteral("PIPE"), QStringLiteral("2"), QStringLiteral("BLK"),
                            QStringLiteral("Pipe schedule 40"), QStringLiteral("Pipe"), QStringLiteral("Line"),
                            QStringLiteral("L%1").arg(s2), 6, 240.5, 2, 3, 7, 21.0, 1, 0, kCode});
        }
        // The small tables add 30 drivers, 24 months and 50 recurring rows. Together with labor
        // and scrap that makes 300,104 side rows.
        for (int d = 0; d < 30; ++d)
            c.execute("INSERT INTO Drivers (Initials, Drivers, Color, Warehouse) VALUES (?, ?, ?, ?)",
                      {QStringLiteral("D%1").arg(d), QStringLiteral("Driver %1").arg(d), 255 * d, kCode});
        for (int m = 0; m < 24; ++m)
            c.execute("INSERT INTO MonthShips (MonthDesc, ShippedFrom, ShippedTo, Warehouse) VALUES (?, ?, ?, ?)",
                      {QStringLiteral("Month %1").arg(m), QVariant::fromValue(TDateTime(45000 + 30 * m)),
                       QVariant::fromValue(TDateTime(45029 + 30 * m)), kCode});
        for (int r = 0; r < 50; ++r)
            c.execute("INSERT INTO Recurring (DayOfWeek, \"project name\", CompanyName, Truck, SortOrder, LastAdd, "
                      "Selected, Show, Warehouse) VALUES ('Monday', ?, 'Company', 'T1', ?, ?, 1, 1, ?)",
                      {QStringLiteral("Recurring %1").arg(r), r, QVariant::fromValue(TDateTime(45000 + r)), kCode});
        tx.commit();
    }

    void resetServer()
    {
        // One TRUNCATE empties all six tables, including JobHeader.
        server.execute(QStringLiteral("TRUNCATE JobHeader, Drivers, LaborTally, MonthShips, Recurring, Scrap"));
    }
    void resetFile()
    {
        // The old copy is removed first because QFile::copy does not overwrite. A failed copy
        // stops the program.
        QFile::remove(file);
        if (!QFile::copy(pristine, file))
            qFatal("cannot copy the schedule file");
    }
    void synch()
    {
        Connection none;
        // The second connection is passed to SqlTransfer without being opened.
        SqlTransfer t(server, none);
        SqlTransferWindowState s;
        s.branchDisplay = kCode + QStringLiteral(" : ") + file;
        s.scheduleFile = file;
        t.btnSynchSQLMDBClick(s);
    }

    // Copies every row of the source query into the table through the
    // connection's kept statement (what the transfer's file half uses), in
    // the destination's open transaction. Returns the rows copied.
    static int bulkCopy(Connection &from, const QString &select, const QVariantList &values, Connection &to,
                        const QString &table)
    {
        QSqlQuery src = from.query(select, values);
        const QSqlRecord rec = src.record();
        QStringList cols, marks;
        QList<int> idx;
        for (int i = 0; i < rec.count(); ++i) {
            // The ID column is left out, whatever its case, so the destination fills it in itself.
            if (rec.fieldName(i).compare(QStringLiteral("ID"), Qt::CaseInsensitive) == 0)
                continue;
            cols << SqlIdentifier(rec.fieldName(i));
            marks << QStringLiteral("?");
            idx << i;
        }
        // The INSERT text is built once per table. executeKept below then runs the same text for
        // every row.
        const QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                .arg(table, cols.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
        QVariantList row;
        row.reserve(idx.size());
        int n = 0;
        while (src.next()) {
            row.clear();
            for (int k : std::as_const(idx))
                row << src.value(k);
            to.executeKept(sql, row);
            ++n;
        }
        return n;
    }
    // COPY text of one value for a server column of the given type.
    static void AppendCopyValue(QByteArray &out, const QVariant &v, QMetaType::Type type)
    {
        // \N is COPY's text marker for a null, used both for invalid and for null values.
        if (!v.isValid() || v.isNull()) {
            out += "\\N";
            return;
        }
        switch (type) {
        case QMetaType::Bool:
            // A nonzero number or the text true, in any case, becomes t. For example, 1 or TRUE
            // gives t, while 0 or false gives f.
            out += v.toDouble() != 0 || v.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ? "t" : "f";
            return;
        case QMetaType::Int:
        // Integer columns take the rounded number, so 2.6 is written as 3.
        case QMetaType::LongLong: out += QByteArray::number(qRound64(v.toDouble())); return;
        // 17 significant digits are enough for the text to read back as the same double.
        case QMetaType::Double: out += QByteArray::number(v.toDouble(), 'g', 17); return;
        default: break;
        }
        // Every other type is written as text through BindValue. Backslash, tab, newline and
        // carriage return are escaped because COPY text uses them as delimiters: a\tb is written
        // as a, backslash, t, b.
        const QByteArray text = Connection::BindValue(v).toString().toUtf8();
        for (const char ch : text) {
            switch (ch) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += ch;
            }
        }
    }

    // Every row of the file's table loaded into the server's table through
    // COPY ... FROM STDIN, in the server's open transaction. Returns the rows
    // loaded.
    int copyLoad(Connection &from, const QString &table)
    {
        QSqlQuery src = from.query(QStringLiteral("SELECT * FROM ") + table);
        const QSqlRecord rec = src.record();
        // The server's own column types decide how each value is written. A column the server
        // table lacks falls back to text.
        const QSqlRecord dest = server.database().record(table);
        QStringList cols;
        QList<int> idx;
        QList<QMetaType::Type> types;
        for (int i = 0; i < rec.count(); ++i) {
            if (rec.fieldName(i).compare(QStringLiteral("ID"), Qt::CaseInsensitive) == 0)
                continue;
            cols << SqlIdentifier(rec.fieldName(i));
            idx << i;
            const int d = dest.indexOf(rec.fieldName(i));
            types << (d >= 0 ? QMetaType::Type(dest.field(d).metaType().id()) : QMetaType::QString);
        }
        // The Qt PostgreSQL driver's handle is a QVariant holding the PGconn pointer. COPY has to
        // go through libpq directly.
        const QVariant h = server.database().driver()->handle();
        PGconn *pg = *static_cast<PGconn *const *>(h.constData());
        const QByteArray sql =
            QStringLiteral("COPY %1 (%2) FROM STDIN").arg(table, cols.join(QStringLiteral(", "))).toUtf8();
        PGresult *r = PQexec(pg, sql.constData());
        // The COPY has to be in PGRES_COPY_IN before any data is sent; anything else stops the
        // program.
        if (PQresultStatus(r) != PGRES_COPY_IN)
            qFatal("%s", PQerrorMessage(pg));
        PQclear(r);
        QByteArray buffer;
        int n = 0;
        while (src.next()) {
            ++n;
            for (int k = 0; k < idx.size(); ++k) {
                if (k)
                    buffer += '\t';
                AppendCopyValue(buffer, src.value(idx.at(k)), types.at(k));
            }
            buffer += '\n';
            // Data is sent in batches once the buffer passes 65,536 bytes. The remainder is sent
            // after the loop.
            if (buffer.size() > (1 << 16)) {
                PQputCopyData(pg, buffer.constData(), int(buffer.size()));
                buffer.clear();
            }
        }
        if (!buffer.isEmpty())
            PQputCopyData(pg, buffer.constData(), int(buffer.size()));
        // After the end marker, the first result must be COMMAND_OK. The results are then read
        // until libpq returns null, so the connection is free for the next statement.
        PQputCopyEnd(pg, nullptr);
        r = PQgetResult(pg);
        if (PQresultStatus(r) != PGRES_COMMAND_OK)
            qFatal("%s", PQerrorMessage(pg));
        PQclear(r);
        while ((r = PQgetResult(pg)))
            PQclear(r);
        return n;
    }

    // The rows a synch stores, loaded plainly: the file's jobs (first synch
    // only) and side rows into the server through COPY, the server's side
    // rows into the file through the connection's kept INSERT per table.
    // Returns the rows stored, both ways.
    int bulk(bool withJobs)
    {
        int rows = 0;
        Connection f;
        ConnectionSettings s;
        s.filePath = file;
        f.open(s);
        {
            TransactionGuard tx(server);
            QStringList tables = kSideTables;
            // JobHeader is only loaded on the first synch, so the server's JobHeader is never
            // deleted here; on that run resetServer has already emptied it.
            if (withJobs)
                tables.prepend(QStringLiteral("JobHeader"));
            for (const QString &t : tables) {
                // Side tables lose this warehouse's rows before loading, so a repeated load
                // replaces them instead of adding to them.
                if (t != QLatin1String("JobHeader"))
                    server.execute(QStringLiteral("DELETE FROM %1 WHERE Warehouse = ?").arg(t), {kCode});
                rows += copyLoad(f, t);
            }
            tx.commit();
        }
        // The file side starts only after the server's transaction has committed, and it reads
        // back the rows just loaded there.
        TransactionGuard tx(f);
        for (const QString &t : kSideTables) {
            // The file's side tables are cleared of all rows, not only this warehouse's.
            f.execute(QStringLiteral("DELETE FROM ") + t);
            rows += bulkCopy(server, QStringLiteral("SELECT * FROM %1 WHERE Warehouse = ?").arg(t), {kCode}, f, t);
        }
        tx.commit();
        // For the first synch the total is 320,104 rows in (20,000 jobs plus 300,104 side rows)
        // and 300,104 back out, 620,208 in all. A repeated run moves 600,208.
        return rows;
    }
};

World *TheWorld = nullptr;



void BM_FirstSynch(benchmark::State &state)
{
    World &w = *TheWorld;
    // Best of the iterations on each side: one run of either takes seconds,
    // and a slower spell of the machine falling on one of them alone would
    // say nothing of the synch.
    double synch = 1e300, bulk = 1e300;
    int rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Both the server and the file are reset before each side, so the floor and the synch
        // start from the same state.
        w.resetServer();
        w.resetFile();
        bulk = std::min(bulk, Seconds([&] { rows = w.bulk(true); }));
        w.resetServer();
        w.resetFile();
        state.ResumeTiming();
        // Only the synch runs with benchmark timing resumed; the floor and both resets run while
        // it is paused.
        synch = std::min(synch, Seconds([&] { w.synch(); }));
    }
    // The best times are scaled by the iteration count, to match the summed totals the other
    // benchmarks pass to ReportRatio.
    const double n = double(state.iterations());
    ReportRatio(state, "synch_s", synch * n, "copy_s", bulk * n);
    state.counters["rows"] = rows;
}

// The timed case: the jobs are on the server already.
void BM_RepeatedSynch(benchmark::State &state)
{
    World &w = *TheWorld;
    // One untimed synch first puts the jobs and side rows on the server and in the file.
    w.resetServer();
    w.resetFile();
    w.synch();
    double synch = 0, bulk = 0;
    int rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The floor runs before each synch; its server side replaces only the side rows.
        bulk += Seconds([&] { rows = w.bulk(false); });
        state.ResumeTiming();
        synch += Seconds([&] { w.synch(); });
    }
    ReportRatio(state, "synch_s", synch, "copy_s", bulk);
    state.counters["rows"] = rows;
}

} // namespace

// Seconds are the unit here because each run takes seconds.
BENCHMARK(BM_FirstSynch)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RepeatedSynch)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

int main(int argc, char **argv)
{
    SetProgramHeapThresholds();   // as the program sets its heap at its start
    // QCoreApplication is created first because QSqlDatabase needs an application object to load
    // its drivers.
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("TARNWICK_TEST_PGHOST")) {
        std::printf("sql_transfer_bench: no PostgreSQL server given (TARNWICK_TEST_PGHOST unset); nothing run.\n");
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    // Built only once a server is given. Its destructor drops the database at the end of main.
    World world;
    TheWorld = &world;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TheWorld = nullptr;
    return 0;
}
