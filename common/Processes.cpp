/*
 * Starts helper programs with their standard streams tied to the null device, and finds running
 * processes by scanning the Linux /proc tree. RunHidden detaches at once. RunHiddenAndWait runs a
 * local event loop until the helper ends, the application quits or TerminateRequested is set, then
 * hands a still-running QProcess to deleteLater. IsProcessRunning reads each process's stat, exe
 * link, cmdline and comm entries. ShellErrorText is a fixed table of message texts.
 */
#include "common/Processes.h"

#include "common/ProgramGlobals.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

namespace {

void MakeHidden(QProcess &process)
{
    // Nothing reads the helper's output: an unread pipe would stall it once
    // its buffer fills.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
}

QByteArray ReadProcFile(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened, such as one of a process that has just ended, gives an empty
    // array.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

bool SameText(const QString &a, const QString &b)
{
    // An empty left text never matches, so an unreadable exe link matches nothing.
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

bool RunHidden(const QString &program, const QStringList &arguments)
{
    if (program.isEmpty())
        return false;
    QProcess process;
    MakeHidden(process);
    process.setProgram(program);
    process.setArguments(arguments);
    // startDetached on the configured object keeps the null-device redirections, and the started
    // program outlives the local QProcess.
    return process.startDetached();
}

bool RunHiddenAndWait(const QString &program, const QStringList &arguments)
{
    if (program.isEmpty())
        return false;
    // The process is allocated on the heap because it may have to outlive this call when the
    // application is closing.
    auto *process = new QProcess;
    MakeHidden(*process);
    process->start(program, arguments);
    if (!process->waitForStarted(-1)) {
        delete process;
        return false;
    }
    // Without an application object there is no event loop to run, so the call blocks until the
    // helper exits.
    if (!QCoreApplication::instance()) {
        process->waitForFinished(-1);
        delete process;
        return true;
    }

    QEventLoop loop;
    QObject::connect(process, &QProcess::finished, &loop, &QEventLoop::quit);
    // errorOccurred also fires for errors while the helper still runs, so only an error that left
    // it stopped ends the wait.
    QObject::connect(process, &QProcess::errorOccurred, &loop, [&loop, process] {
        if (process->state() == QProcess::NotRunning)
            loop.quit();
    });
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &loop,
                     &QEventLoop::quit);
    // TerminateRequested is a plain flag with no signal, so a 100 ms timer polls it.
    QTimer closing;
    closing.setInterval(100);
    QObject::connect(&closing, &QTimer::timeout, &loop, [&loop] {
        if (TerminateRequested)
            loop.quit();
    });
    closing.start();
    // The loop is skipped when the helper has already ended or closing has begun, since no signal
    // would then come to quit it.
    if (process->state() != QProcess::NotRunning && !TerminateRequested
        && !QCoreApplication::closingDown())
        loop.exec();
    closing.stop();

    if (process->state() == QProcess::NotRunning) {
        delete process;
    } else {
        // The application is closing: let the helper finish its work rather
        // than kill it with the process object.
        QObject::disconnect(process, nullptr, &loop, nullptr);
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    }
    return true;
}

bool IsProcessRunning(const QString &nameOrPath)
{
    const QString wanted = nameOrPath.trimmed();
    if (wanted.isEmpty())
        return false;
    const bool byPath = wanted.contains('/');
    const QString wantedPath = byPath ? QDir::cleanPath(wanted) : QString();

    const QDir proc(QStringLiteral("/proc"));
    const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QString base = QStringLiteral("/proc/") + entry + '/';
        // A zombie has ended; only its parent has not collected it yet.
        const QByteArray stat = ReadProcFile(base + QStringLiteral("stat"));
        const qsizetype close = stat.lastIndexOf(')');
        // The state letter follows ") " after the name. The last ")" is used because the name
        // itself may contain one. Z and X are skipped.
        if (close >= 0 && close + 2 < stat.size() && (stat[close + 2] == 'Z' || stat[close + 2] == 'X'))
            continue;

        QString exe = QFile::symLinkTarget(base + QStringLiteral("exe"));
        // The kernel appends " (deleted)", 10 characters, when the program file was removed or
        // replaced.
        if (exe.endsWith(QLatin1String(" (deleted)")))
            exe.chop(10);
        // argv[0], for processes whose program link we may not read.
        const QByteArray cmdline = ReadProcFile(base + QStringLiteral("cmdline"));
        // cmdline is NUL-separated; without a NUL the whole array is taken as argv[0].
        const QString argv0 = QFile::decodeName(cmdline.left(cmdline.indexOf('\0')));

        if (byPath) {
            if (SameText(exe, wantedPath))
                return true;
            // argv[0] stands in for the path only when the exe link could not be read and argv[0]
            // is absolute.
            if (exe.isEmpty() && argv0.startsWith('/') && SameText(QDir::cleanPath(argv0), wantedPath))
                return true;
            continue;
        }
        if (SameText(QFileInfo(exe).fileName(), wanted))
            return true;
        if (exe.isEmpty()) {
            if (SameText(QFileInfo(argv0).fileName(), wanted))
                return true;
            // The kernel keeps the first 15 characters of the program name.
            const QString comm = QString::fromLocal8Bit(
                ReadProcFile(base + QStringLiteral("comm"))).trimmed();
            // comm is trusted only when there is no argv[0] at all and the wanted name is short
            // enough to be held in full.
            if (argv0.isEmpty() && wanted.size() <= 15 && SameText(comm, wanted))
                return true;
        }
    }
    return false;
}

QString ShellErrorText(int code)
{
    switch (code) {
    case 0: return QStringLiteral("The operating system is out of memory or resources.");
    case 2: return QStringLiteral("The specified file was not found");
    case 3: return QStringLiteral("The specified path was not found.");
    case 5:
        return QStringLiteral(
            "Windows 95 only: The operating system denied access to the specified file\"");
    case 8:
        return QStringLiteral(
            "Windows 95 only: There was not enough memory to complete the operation.");
    case 10: return QStringLiteral("Wrong Windows version.");
    case 11:
        return QStringLiteral(
            "The .EXE file is invalid (non-Win32 .EXE or error in .EXE image).");
    case 12: return QStringLiteral("Application was designed for a different operating system.");
    case 13: return QStringLiteral("Application was designed for MS-DOS 4.0");
    case 15: return QStringLiteral("Attempt to load a real-mode program.");
    case 16:
        return QStringLiteral("Attempt to load a second instance of an application with "
                              "non-readonly data segments.");
    case 19: return QStringLiteral("Attempt to load a compressed application file\".");
    case 20: return QStringLiteral("Dynamic-link library (DLL) file failure.");
    case 26: return QStringLiteral("A sharing violation occurred.");
    case 27: return QStringLiteral("The filename association is incomplete or invalid.");
    case 28:
        return QStringLiteral(
            "The DDE transaction could not be completed because the request timed out.");
    case 29: return QStringLiteral("The DDE transaction failed.");
    case 30:
        return QStringLiteral("The DDE transaction could not be completed because other DDE "
                              "transactions were being processed.");
    case 31:
        return QStringLiteral(
            "There is no application associated with the given filename extension.");
    case 32:
        return QStringLiteral(
            "Windows 95 only: The specified dynamic-link library was not found.");
    // Any unlisted code, for example 42, gives "Undocumented error (42)".
    default: return QStringLiteral("Undocumented error (") + QString::number(code) + ')';
    }
}
