// The reader of genuine Jet and ACE job files. libmdb never runs in the
// program: each read starts the helper tarnwick-jet-reader (argument list, no
// shell) with a time limit that grows with the file's size, a memory limit and
// its output capped, and takes its answer as plain values. A damaged file that
// hangs libmdb or makes it print without end costs at most the time limit and
// ends as a JobFileError, which each caller reports with its own message.
#include "jobs/JobFileReader.h"

#include "jobs/JetReaderProtocol.h"
#include "platform/DateSerial.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QProcess>

#include <sys/resource.h>

Q_LOGGING_CATEGORY(lcJetReader, "tarnwick.jetreader")

namespace {

using namespace JetReaderProtocol;

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kStderrKept = 4096;   // of the helper's standard error, for the log

QString HelperName()
{
    return QStringLiteral("tarnwick-jet-reader");
}

class JetJobFileReader : public JobFileReader {
public:
    explicit JetJobFileReader(const QString &path) : m_path(QFileInfo(path).absoluteFilePath())
    {
        const QByteArray answer = run({QStringLiteral("catalog"), m_path});
        QDataStream in(answer);
        in.setVersion(StreamVersion);
        readStatus(in);
        qint32 count = 0;
        in >> count;
        for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
            QString name;
            in >> name;
            std::vector<JobFileColumn> columns = readColumns(in);
            m_tables << name;
            m_columns.insert(name.toLower(), std::move(columns));
        }
        if (in.status() != QDataStream::Ok || count < 0)
            unreadable("its answer is incomplete");
    }

    JobFileFormat format() const override { return JobFileFormat::Jet; }
    QStringList tableNames() override { return m_tables; }

    std::vector<JobFileColumn> columns(const QString &table) override
    {
        return m_columns.value(table.toLower());
    }

    JobFileTable readTable(const QString &table) override
    {
        const QString stored = storedName(table);
        if (stored.isEmpty())
            fail(QStringLiteral("The job file has no table ") + table);
        const QByteArray answer = run({QStringLiteral("table"), m_path, stored});
        QDataStream in(answer);
        in.setVersion(StreamVersion);
        readStatus(in);
        JobFileTable out;
        out.columns = readColumns(in);
        for (;;) {
            quint8 mark = EndMark;
            in >> mark;
            if (in.status() != QDataStream::Ok)
                unreadable("its answer is incomplete");
            if (mark == EndMark)
                break;
            if (mark == FailMark) {
                QString why;
                in >> why;
                fail(why);
            }
            if (mark != RowMark)
                unreadable("its answer is not understood");
            QVariantList values;
            values.reserve(qsizetype(out.columns.size()));
            for (size_t c = 0; c < out.columns.size(); ++c)
                values << readValue(in);
            out.rows << values;
        }
        return out;
    }

private:
    [[noreturn]] void fail(const QString &what) const
    {
        throw JobFileError(what + QStringLiteral(": ") + m_path);
    }

    // An answer the program cannot take: the file is what could not be read;
    // what was wrong with the answer goes to the log.
    [[noreturn]] void unreadable(const char *why) const
    {
        qCWarning(lcJetReader).noquote() << "Jet reader:" << why << "for" << m_path;
        fail(QStringLiteral("The Jet file could not be read"));
    }

    QString storedName(const QString &table) const
    {
        for (const QString &t : m_tables)
            if (t.compare(table, Qt::CaseInsensitive) == 0)
                return t;
        return {};
    }

    void readStatus(QDataStream &in) const
    {
        quint32 magic = 0;
        quint8 status = Failed;
        in >> magic >> status;
        if (in.status() != QDataStream::Ok || magic != Magic)
            unreadable("its answer is not understood");
        if (status != Ok) {
            QString why;
            in >> why;
            fail(why.isEmpty() ? QStringLiteral("The Jet reader failed") : why);
        }
    }

    std::vector<JobFileColumn> readColumns(QDataStream &in) const
    {
        qint32 count = 0;
        in >> count;
        if (in.status() != QDataStream::Ok || count < 0 || count > 4096)
            unreadable("its answer is not understood");
        std::vector<JobFileColumn> out;
        for (qint32 i = 0; i < count; ++i) {
            QString name;
            qint32 type = 0;
            in >> name >> type;
            const bool known = type >= int(FieldType::Integer) && type <= int(FieldType::Unknown);
            out.push_back({name, known ? FieldType(type) : FieldType::Unknown});
        }
        if (in.status() != QDataStream::Ok)
            unreadable("its answer is incomplete");
        return out;
    }

    QVariant readValue(QDataStream &in) const
    {
        quint8 tag = Null;
        in >> tag;
        switch (tag) {
        case Null:
            return QVariant();
        case Bool: {
            bool b = false;
            in >> b;
            return QVariant(b);
        }
        case Int: {
            qint32 i = 0;
            in >> i;
            return QVariant(int(i));
        }
        case Double: {
            double d = 0;
            in >> d;
            return QVariant(d);
        }
        case DateSerial: {
            double d = 0;
            in >> d;
            return QVariant::fromValue(TDateTime(d));
        }
        case Text: {
            QString s;
            in >> s;
            return QVariant(s);
        }
        case Bytes: {
            QByteArray b;
            in >> b;
            return QVariant(b);
        }
        default:
            unreadable("its answer is not understood");
        }
    }

    // The helper's standard output; raises JobFileError when it cannot be
    // started, runs past its time limit, dies or answers too much.
    QByteArray run(const QStringList &arguments) const
    {
        const QString program = JetReaderProgram();
        if (program.isEmpty())
            fail(QStringLiteral("The Jet reader ") + HelperName() + QStringLiteral(" is missing"));
        const JetReaderLimits limits = JetReaderLimitsFor(QFileInfo(m_path).size());

        QProcess p;
        p.setProgram(program);
        p.setArguments(arguments);
        p.setStandardInputFile(QProcess::nullDevice());
        const rlim_t memory = rlim_t(limits.memoryBytes);
        const rlim_t cpuSeconds = rlim_t(limits.timeMs / 1000 + 2);
        // Runs in the child between fork and exec: only plain system calls.
        p.setChildProcessModifier([memory, cpuSeconds]() {
            const struct rlimit as{memory, memory};
            ::setrlimit(RLIMIT_AS, &as);
            const struct rlimit core{0, 0};
            ::setrlimit(RLIMIT_CORE, &core);
            const struct rlimit cpu{cpuSeconds, cpuSeconds + 1};
            ::setrlimit(RLIMIT_CPU, &cpu);
        });
        p.start(QIODevice::ReadOnly);
        if (!p.waitForStarted(10000))
            fail(QStringLiteral("The Jet reader cannot be started (") + p.errorString() + QStringLiteral(")"));

        QByteArray out;
        QByteArray err;
        qint64 errTotal = 0;
        bool tooMuch = false;
        bool late = false;
        QElapsedTimer clock;
        clock.start();
        auto drain = [&]() {
            // Standard error is kept up to a few kilobytes and counted.
            const QByteArray e = p.readAllStandardError();
            errTotal += e.size();
            if (err.size() < kStderrKept)
                err += e.left(kStderrKept - err.size());
            const QByteArray o = p.readAllStandardOutput();
            if (!tooMuch && out.size() + o.size() > limits.outputBytes)
                tooMuch = true;
            if (!tooMuch)
                out += o;
        };
        while (p.state() != QProcess::NotRunning) {
            p.waitForFinished(50);
            drain();
            if (tooMuch)
                break;
            if (clock.elapsed() > limits.timeMs) {
                late = true;
                break;
            }
        }
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(5000);
        }
        drain();

        auto logged = [&](const QString &why) {
            qCWarning(lcJetReader).noquote()
                << why << m_path << "; standard error:" << errTotal << "bytes"
                << (err.isEmpty() ? QString() : QStringLiteral(", beginning: ") + QString::fromLocal8Bit(err.left(512)).simplified());
        };
        if (late) {
            const QString why = QStringLiteral("The Jet file could not be read within %1 s").arg(limits.timeMs / 1000.0);
            logged(why);
            fail(why);
        }
        if (tooMuch) {
            const QString why = QStringLiteral("The Jet reader answered more than %1 MB").arg(limits.outputBytes / kMiB);
            logged(why);
            fail(why);
        }
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            // A reader killed by its memory or processor limit is the same
            // runaway as one past its time: which comes first depends on the
            // machine's speed.
            const QString why = p.exitStatus() != QProcess::NormalExit
                                    ? QStringLiteral("The Jet file could not be read within the reader's limits "
                                                     "(it stopped on this file)")
                                    : QStringLiteral("The Jet reader failed (exit code %1)").arg(p.exitCode());
            logged(why);
            fail(why);
        }
        return out;
    }

    QString m_path;
    QStringList m_tables;
    QHash<QString, std::vector<JobFileColumn>> m_columns;
};

} // namespace

JetReaderLimits JetReaderLimitsFor(qint64 fileSize)
{
    const qint64 size = qMax<qint64>(fileSize, 0);
    JetReaderLimits l;
    // One second per MB on top of a base: a large genuine file is never cut
    // off, while a file that hangs the reader is given up in seconds.
    l.timeMs = 10000 + size / kMiB * 1000;
    l.memoryBytes = 1024 * kMiB + 4 * size;
    l.outputBytes = 64 * kMiB + 4 * size;
    return l;
}

QString JetReaderProgram()
{
    QStringList candidates;
    // Beside the program; in the build tree, where tests run from other folders.
    if (QCoreApplication::instance())
        candidates << QCoreApplication::applicationDirPath() + QLatin1Char('/') + HelperName();
#ifdef TARNWICK_JET_READER_BUILT
    candidates << QStringLiteral(TARNWICK_JET_READER_BUILT);
#endif
    for (const QString &c : candidates) {
        const QFileInfo info(c);
        if (info.isFile() && info.isExecutable())
            return info.absoluteFilePath();
    }
    return {};
}

std::unique_ptr<JobFileReader> OpenJetJobFile(const QString &path)
{
    if (!QFileInfo(path).isFile())
        throw JobFileError(QStringLiteral("No such file: ") + path);
    return std::make_unique<JetJobFileReader>(path);
}
