/*
 * Turns any exception that reaches the top of the program into a one-report text with secrets
 * scrubbed, stores it, and hands it to the exception filter; it also covers std::terminate and
 * fatal signals. A replacement __cxa_throw records the stack of each thread's last throw;
 * DescribeException rethrows an exception_ptr to classify it, matches it against that record and
 * resolves the frames through libdw or dladdr; BuildExceptionReport formats the lines;
 * HandleTopLevelException keeps the last report and shows it on the user-interface thread. Nothing
 * is recorded or hooked until InstallTopLevelErrorHandler runs, and the signal handler works only
 * from buffers filled at install time.
 */
#include "app/TopLevelErrorHandler.h"

#include "app/ExcDialogFilter.h"
#include "common/SecretScrubbing.h"
#include "common/ErrorLog.h"
#include "common/ProgramGlobals.h"
#include "common/SystemInfo.h"
#include "platform/OwnedTemporaries.h"
#include "platform/TrustedLinks.h"
#include "platform/WindowMessages.h"
#include "platform/db/DbError.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QMetaEnum>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>

// ---------------------------------------------------------------------------
// The stack at each throw. Every C++ throw passes through __cxa_throw; while
// the handler is installed, the frames of the thread's last throw are kept so
// that a report shows where the error was raised, not where it was caught.

namespace {

// Frames kept per throw and per captured stack; backtrace keeps the innermost ones, so deeper
// stacks lose their outermost frames.
constexpr int kMaxFrames = 48;

// The thrown object's address and type tell which throw the frames belong to, so a caught
// exception can be matched to its own record.
struct ThrowRecord {
    const void *object = nullptr;
    const std::type_info *type = nullptr;
    void *frames[kMaxFrames];
    int count = 0;
};

// One record per thread: a throw on one thread never overwrites another's, and no lock is needed.
thread_local ThrowRecord t_lastThrow;
// A plain on/off switch read on every throw, so relaxed ordering is enough.
std::atomic<bool> g_recordThrows{false};

// The compiler's own declaration takes the type as void *.
using CxaThrow = void (*)(void *, void *, void (*)(void *));

} // namespace

// Records and then forwards to the runtime's own entry, found once through RTLD_NEXT and kept in a
// function-local static. Recording must come first because the real call never returns; if the
// real entry cannot be found, no throw can proceed and the process aborts.
extern "C" [[noreturn]] void __cxa_throw(void *object, void *type, void (*destructor)(void *))
{
    static const CxaThrow next = reinterpret_cast<CxaThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
    if (g_recordThrows.load(std::memory_order_relaxed)) {
        ThrowRecord &r = t_lastThrow;
        r.object = object;
        r.type = static_cast<const std::type_info *>(type);
        // Frame 0 lies inside this function; ThrowStackOf skips it.
        r.count = backtrace(r.frames, kMaxFrames);
    }
    if (!next)
        std::abort();
    next(object, type, destructor);
    __builtin_unreachable();
}

namespace {

// ---------------------------------------------------------------------------
// Frames to text. With elfutils' libdw at hand (loaded when present, never
// required), frames get their function, source file and line; otherwise the
// exported symbol or the module and offset.

QString Demangled(const char *name)
{
    // Null or empty names give empty text. A name that does not demangle (status not 0, e.g. a
    // plain C name) is shown as it is; free of a null result does nothing.
    if (!name || !*name)
        return QString();
    int status = 0;
    char *plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    QString out = QString::fromLocal8Bit(status == 0 && plain ? plain : name);
    std::free(plain);
    return out;
}

// Each instance opens its own libdw session over this process's current mappings and closes it in
// the destructor. usable() is false when the library, any of its symbols, the session or the
// process report is missing, and callers then fall back to PlainFrame.
class DwarfResolver {
public:
    DwarfResolver()
    {
        m_lib = dlopen("libdw.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!m_lib)
            return;
        auto sym = [this](const char *n) { return dlsym(m_lib, n); };
        m_begin = reinterpret_cast<Begin>(sym("dwfl_begin"));
        m_reportBegin = reinterpret_cast<ReportBegin>(sym("dwfl_report_begin"));
        m_procReport = reinterpret_cast<ProcReport>(sym("dwfl_linux_proc_report"));
        m_reportEnd = reinterpret_cast<ReportEnd>(sym("dwfl_report_end"));
        m_addrModule = reinterpret_cast<AddrModule>(sym("dwfl_addrmodule"));
        m_addrName = reinterpret_cast<AddrName>(sym("dwfl_module_addrname"));
        m_getSrc = reinterpret_cast<GetSrc>(sym("dwfl_module_getsrc"));
        m_lineInfo = reinterpret_cast<LineInfo>(sym("dwfl_lineinfo"));
        m_end = reinterpret_cast<End>(sym("dwfl_end"));
        m_callbacks.findElf = sym("dwfl_linux_proc_find_elf");
        m_callbacks.findDebuginfo = sym("dwfl_standard_find_debuginfo");
        if (!m_begin || !m_reportBegin || !m_procReport || !m_reportEnd || !m_addrModule
            || !m_addrName || !m_getSrc || !m_lineInfo || !m_end || !m_callbacks.findElf
            || !m_callbacks.findDebuginfo)
            return;
        m_dwfl = m_begin(&m_callbacks);
        if (!m_dwfl)
            return;
        m_reportBegin(m_dwfl);
        // A failed report ends the session, so usable() turns false.
        const int failed = m_procReport(m_dwfl, getpid());
        m_reportEnd(m_dwfl, nullptr, nullptr);
        if (failed != 0) {
            m_end(m_dwfl);
            m_dwfl = nullptr;
        }
    }
    ~DwarfResolver()
    {
        if (m_dwfl)
            m_end(m_dwfl);
        // libdw stays loaded: unloading it while its caches live is not worth the risk.
    }
    bool usable() const { return m_dwfl != nullptr; }

    // "function (file, line n)", or empty text.
    QString frame(quint64 pc)
    {
        void *module = m_addrModule(m_dwfl, pc);
        if (!module)
            return QString();
        QString text = Demangled(m_addrName(module, pc));
        if (text.isEmpty())
            text = QStringLiteral("??");
        if (void *line = m_getSrc(module, pc)) {
            int lineNo = 0;
            if (const char *file = m_lineInfo(line, nullptr, &lineNo, nullptr, nullptr, nullptr))
                return text + QStringLiteral(" (%1, line %2)")
                                  .arg(QFileInfo(QString::fromLocal8Bit(file)).fileName())
                                  .arg(lineNo);
        }
        return text;
    }

private:
    // Only its address goes to dwfl_begin, so the fields must keep the order of libdw's
    // Dwfl_Callbacks.
    struct Callbacks {
        void *findElf = nullptr;
        void *findDebuginfo = nullptr;
        void *sectionAddress = nullptr;
        char **debuginfoPath = nullptr;
    };
    using Begin = void *(*)(const Callbacks *);
    using ReportBegin = void (*)(void *);
    using ProcReport = int (*)(void *, pid_t);
    using ReportEnd = int (*)(void *, void *, void *);
    using AddrModule = void *(*)(void *, quint64);
    using AddrName = const char *(*)(void *, quint64);
    using GetSrc = void *(*)(void *, quint64);
    using LineInfo = const char *(*)(void *, quint64 *, int *, int *, quint64 *, quint64 *);
    using End = void (*)(void *);

    void *m_lib = nullptr;
    Begin m_begin = nullptr;
    ReportBegin m_reportBegin = nullptr;
    ProcReport m_procReport = nullptr;
    ReportEnd m_reportEnd = nullptr;
    AddrModule m_addrModule = nullptr;
    AddrName m_addrName = nullptr;
    GetSrc m_getSrc = nullptr;
    LineInfo m_lineInfo = nullptr;
    End m_end = nullptr;
    Callbacks m_callbacks;
    void *m_dwfl = nullptr;
};

// Three fallbacks: the exported symbol with its module; else the module and the offset from its
// load base, e.g. address 0x7f001234 in a module loaded at 0x7f001000 gives "name+0x234"; else the
// bare address in hex.
QString PlainFrame(void *address)
{
    Dl_info info{};
    if (dladdr(address, &info) && info.dli_fname) {
        const QString module = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).fileName();
        if (info.dli_sname)
            return Demangled(info.dli_sname) + QStringLiteral(" (") + module + QStringLiteral(")");
        const quintptr offset = reinterpret_cast<quintptr>(address) - reinterpret_cast<quintptr>(info.dli_fbase);
        return module + QStringLiteral("+0x") + QString::number(offset, 16);
    }
    return QStringLiteral("0x") + QString::number(reinterpret_cast<quintptr>(address), 16);
}

// skip drops innermost frames that belong to the capturing code; each frame line is scrubbed like
// the rest of the report.
QStringList ResolveFrames(void *const *frames, int count, int skip)
{
    QStringList out;
    DwarfResolver dwarf;
    for (int i = skip; i < count; ++i) {
        // A return address points after its call; look up the call itself.
        const quint64 pc = reinterpret_cast<quint64>(frames[i]) - (i > 0 ? 1 : 0);
        QString text = dwarf.usable() ? dwarf.frame(pc) : QString();
        if (text.isEmpty())
            text = PlainFrame(reinterpret_cast<void *>(pc));
        out.append(ScrubSecrets(text));
    }
    return out;
}

// Frame 0 lies in CurrentStack itself, so skip 1 starts at its caller.
QStringList CurrentStack(int skip)
{
    void *frames[kMaxFrames];
    const int n = backtrace(frames, kMaxFrames);
    return ResolveFrames(frames, n, skip);
}

// The frames of the last throw when it raised this very object (or, for a
// thrown value that is no std::exception, the same type).
QStringList ThrowStackOf(const void *object, const std::type_info *type)
{
    // No record on this thread: the caller falls back to the current stack.
    const ThrowRecord &r = t_lastThrow;
    if (r.count <= 0)
        return {};
    // Objects are matched by address; a value caught by catch (...) has no object here and is
    // matched by type alone.
    if ((object && r.object == object) || (!object && type && r.type && *r.type == *type))
        return ResolveFrames(r.frames, r.count, 1);
    return {};
}

// CRLF is replaced first so it becomes one space, not two.
QString OneLine(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return text.trimmed();
}

// Before ProgramVersion is set the built-in TARNWICK_VERSION is shown.
QString ShownProgramVersion()
{
    return ProgramVersion.isEmpty() ? QStringLiteral(TARNWICK_VERSION) : ProgramVersion;
}

// Reports can be made on any thread, so the last one is read and written under the mutex.
QMutex g_lastReportMutex;
QString g_lastReport;

// ---------------------------------------------------------------------------
// Fatal signals. Everything the handler needs is prepared at install time;
// the handler itself uses only async-signal-safe calls.

const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// The log's folder, held from the install on (a shared program folder may
// hold anyone's link at the log's name; the handler works through the
// descriptor and never follows one), the log's name in it, and its full
// name for the message.
HeldFolderPtr g_signalLogFolder;
// -1 means no log: the handler then writes only to stderr.
int g_signalLogFolderFd = -1;
// Fixed buffers, because the handler may not allocate; names that do not fit leave the log off.
char g_signalLogName[256];
// The log is created 0600 and gets this mode only once it has been written.
mode_t g_signalLogMode = 0644;
char g_signalLogPath[4096];
char g_signalHeader[256];
alignas(16) char g_altStack[64 * 1024];
// The actions in place before the first install, for UninstallTopLevelErrorHandler to restore.
struct sigaction g_oldActions[sizeof(kFatalSignals) / sizeof(kFatalSignals[0])];
bool g_signalsInstalled = false;

// Set when a write of WriteAll stopped short (the report is then not whole).
volatile sig_atomic_t g_writeFailed = 0;

// Retries on EINTR and continues after partial writes; an error or a write of zero bytes sets
// g_writeFailed and stops.
void WriteAll(int fd, const char *text, size_t n)
{
    while (n > 0) {
        const ssize_t w = write(fd, text, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            g_writeFailed = 1;
            return;
        }
        text += w;
        n -= static_cast<size_t>(w);
    }
}

void WriteText(int fd, const char *text)
{
    WriteAll(fd, text, std::strlen(text));
}

// Fixed width with leading zeros and no "0x", e.g. 0x1A on a 64-bit build gives
// "000000000000001A".
void WriteHex(int fd, uintptr_t value)
{
    char buf[2 * sizeof(uintptr_t)];
    for (int i = static_cast<int>(sizeof(buf)) - 1; i >= 0; --i) {
        buf[i] = "0123456789ABCDEF"[value & 0xF];
        value >>= 4;
    }
    WriteAll(fd, buf, sizeof(buf));
}

// Digits are filled from the buffer's end; the negation is done in unsigned arithmetic so the most
// negative long still works, e.g. -42 gives "-42". Stopping at i > 1 keeps a slot for the sign.
void WriteDecimal(int fd, long value)
{
    char buf[24];
    int i = sizeof(buf);
    const bool negative = value < 0;
    unsigned long v = negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        buf[--i] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && i > 1);
    if (negative)
        buf[--i] = '-';
    WriteAll(fd, buf + i, sizeof(buf) - i);
}

// Follows the exception report's lines (class and message, Where, Call stack, Main Thread ID),
// with the class chosen by signal. backtrace_symbols_fd writes straight to the descriptor instead
// of allocating as backtrace_symbols does.
void WriteSignalReport(int fd, int sig, const siginfo_t *info)
{
    // Without signal information the address is shown as 0.
    const uintptr_t address = info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
    WriteText(fd, g_signalHeader);
    switch (sig) {
    case SIGSEGV:
    case SIGBUS:
        WriteText(fd, "EAccessViolation: Access violation at address ");
        WriteHex(fd, address);
        WriteText(fd, sig == SIGSEGV ? " (signal SIGSEGV)\n" : " (signal SIGBUS)\n");
        break;
    case SIGFPE:
        // Integer division by zero is told apart from other arithmetic faults by si_code.
        if (info && info->si_code == FPE_INTDIV)
            WriteText(fd, "EDivByZero: Division by zero at address ");
        else
            WriteText(fd, "EMathError: Arithmetic error at address ");
        WriteHex(fd, address);
        WriteText(fd, " (signal SIGFPE)\n");
        break;
    case SIGILL:
        WriteText(fd, "EPrivilege: Illegal instruction at address ");
        WriteHex(fd, address);
        WriteText(fd, " (signal SIGILL)\n");
        break;
    default:
        WriteText(fd, "EExternalException: The program was aborted (signal SIGABRT)\n");
        break;
    }
    WriteText(fd, " Where: fatal signal\nCall stack:\n");
    void *frames[kMaxFrames];
    const int n = backtrace(frames, kMaxFrames);
    backtrace_symbols_fd(frames, n, fd);
    WriteText(fd, "Main Thread ID = ");
    WriteDecimal(fd, static_cast<long>(getpid()));
    WriteText(fd, "\n");
}

// Writes a fresh log through the held folder, names it on stderr only if every write succeeded,
// then ends the process by this same signal.
void FatalSignalHandler(int sig, siginfo_t *info, void *)
{
    bool written = false;
    if (g_signalLogFolderFd >= 0 && g_signalLogName[0]) {
        // Whatever stands at the name goes, a link itself; the new log is
        // made there only, readable by its maker alone until it is complete.
        unlinkat(g_signalLogFolderFd, g_signalLogName, 0);
        // O_EXCL with O_NOFOLLOW fails rather than writing into anything that appears at the name
        // between the unlink and the open.
        const int fd = openat(g_signalLogFolderFd, g_signalLogName,
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // Cleared before each report so an earlier failure does not count against this one.
            g_writeFailed = 0;
            WriteSignalReport(fd, sig, info);
            written = !g_writeFailed;
            fchmod(fd, g_signalLogMode);
            close(fd);
        }
    }
    // The report's place is named only when it holds the report.
    if (written) {
        WriteText(STDERR_FILENO, "Tarnwick ended on a fatal signal; the report is in ");
        WriteText(STDERR_FILENO, g_signalLogPath);
        WriteText(STDERR_FILENO, "\n");
    } else {
        WriteText(STDERR_FILENO, "Tarnwick ended on a fatal signal; no report could be written.\n");
    }
    // The default action ends the process (with a core file where allowed).
    signal(sig, SIG_DFL);
    // Sent again with the default action in place, so the process ends with this signal as its
    // status.
    raise(sig);
}

// ---------------------------------------------------------------------------
// Terminate: an exception nobody caught, or a broken noexcept. The program
// cannot go on; the report is stored and the process ends.

std::terminate_handler g_oldTerminate = nullptr;
bool g_terminateInstalled = false;

// Only the first entry, on any thread, makes a report; a later one, or a throw while reporting,
// goes straight to the abort. Everything is caught inside, since a throw escaping here would call
// terminate again. The report is kept, sent to the debugger from its third line on, and stored,
// but no box is shown.
[[noreturn]] void TerminateHandler()
{
    static std::atomic<bool> entered{false};
    if (!entered.exchange(true)) {
        try {
            QString report;
            if (std::exception_ptr error = std::current_exception())
                report = BuildExceptionReport(DescribeException(error, QStringLiteral("terminate")));
            else
                report = BuildExceptionReport(
                    {QStringLiteral("Exception"),
                     QStringLiteral("The program was ended without an active exception"), QString(),
                     QStringLiteral("terminate"), CurrentStack(1)});
            {
                QMutexLocker lock(&g_lastReportMutex);
                g_lastReport = report;
            }
            TheExcDialogFilter().ReportToDebugger(report.split(QLatin1Char('\n')).mid(2));
            StoreErrorReport(report);
        } catch (...) {
        }
    }
    // The stored report stays: the abort must not replace it.
    signal(SIGABRT, SIG_DFL);
    std::abort();
}

// Adapts HandleTopLevelException to the message dispatcher's hook.
void MessageHook(const QString &where, std::exception_ptr error)
{
    HandleTopLevelException(where, error);
}

// e.g. "event MouseButtonPress to QPushButton"; an unnamed event type is shown as its number, a
// null receiver as "?".
QString EventWhere(QEvent::Type type, const char *receiverClass)
{
    const char *name = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
    const QString eventName = name ? QString::fromLatin1(name) : QString::number(int(type));
    return QStringLiteral("event %1 to %2")
        .arg(eventName, receiverClass ? QString::fromLatin1(receiverClass) : QStringLiteral("?"));
}

} // namespace

// ---------------------------------------------------------------------------

ETarnwickError::ETarnwickError(const char *className, const QString &message)
    : std::runtime_error(message.toStdString()), m_className(className ? className : "Exception"),
      m_message(message)
{
}

// Rethrows the exception to classify it: the first matching catch wins, so the more specific
// clauses must stay ahead of std::exception. A null error is turned into a thrown ETarnwickError
// so that it takes the same path.
CaughtException DescribeException(std::exception_ptr error, const QString &where)
{
    CaughtException c;
    c.where = ScrubSecrets(OneLine(where));
    c.className = QStringLiteral("Exception");
    const void *object = nullptr;
    const std::type_info *type = nullptr;
    try {
        if (!error)
            throw ETarnwickError("Exception", QStringLiteral("Unknown exception"));
        std::rethrow_exception(error);
    } catch (const DbError &e) {
        c.className = QString::fromLatin1(e.className());
        c.message = e.message();
        const QString driver = e.driverText().trimmed();
        // The driver's text is added unless the message already holds it, e.g. "Login failed" and
        // "timeout" give "Login failed (timeout)".
        if (!driver.isEmpty() && !c.message.contains(driver))
            c.message += QStringLiteral(" (") + driver + QStringLiteral(")");
        // dynamic_cast to const void * gives the most-derived object's address, the same one
        // __cxa_throw received, so ThrowStackOf can match it.
        object = dynamic_cast<const void *>(&e);
        type = &typeid(e);
    } catch (const ETarnwickError &e) {
        c.className = QString::fromLatin1(e.className());
        c.message = e.message();
        object = dynamic_cast<const void *>(&e);
        type = &typeid(e);
    } catch (const std::bad_alloc &e) {
        c.className = QStringLiteral("EOutOfMemory");
        c.message = QStringLiteral("Out of memory");
        object = dynamic_cast<const void *>(&e);
        type = &typeid(e);
    } catch (const std::exception &e) {
        c.message = QString::fromLocal8Bit(e.what());
        object = dynamic_cast<const void *>(&e);
        type = &typeid(e);
    } catch (...) {
        c.message = QStringLiteral("Unknown exception");
        // A thrown value that is no std::exception has no object address here; its type comes from
        // the runtime.
        type = abi::__cxa_current_exception_type();
    }
    if (type)
        c.typeName = Demangled(type->name());
    c.message = ScrubSecrets(OneLine(c.message));
    c.stack = ThrowStackOf(object, type);
    // Without a matching throw record the stack is taken here, skip 2 dropping CurrentStack and
    // this function.
    if (c.stack.isEmpty())
        c.stack = CurrentStack(2);
    return c;
}

// e.g. after the two heading lines: "EOutOfMemory: Out of memory", " Where: event Timer to QTimer,
// type std::bad_alloc", "Call stack:", indented frames, "Main Thread ID = 1234". The whole text is
// scrubbed once more, which also covers the type name.
QString BuildExceptionReport(const CaughtException &e)
{
    QStringList lines;
    // Two heading lines (left out of the summary), so that the class line is
    // the report's third.
    lines << QStringLiteral("----- Tarnwick %1 exception report -----").arg(ShownProgramVersion());
    lines << QStringLiteral("----- %1 -----")
                 .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    lines << e.className + QStringLiteral(": ") + e.message;
    QString where = QStringLiteral(" Where: ") + (e.where.isEmpty() ? QStringLiteral("?") : e.where);
    if (!e.typeName.isEmpty())
        where += QStringLiteral(", type ") + e.typeName;
    lines << where;
    lines << QStringLiteral("Call stack:");
    for (const QString &frame : e.stack)
        lines << QStringLiteral("  ") + frame;
    lines << QStringLiteral("Main Thread ID = %1").arg(QCoreApplication::applicationPid());
    return ScrubSecrets(lines.join(QLatin1Char('\n'))) + QLatin1Char('\n');
}

// Nests at most three deep per thread, e.g. when the filter's box runs an event loop that raises
// again; beyond that only a line goes to stderr. Anything thrown while reporting is caught, so the
// call itself never raises.
void HandleTopLevelException(const QString &where, std::exception_ptr error)
{
    static thread_local int depth = 0;
    if (depth >= 3) {
        std::fprintf(stderr, "An error was raised while an error was being handled (%s).\n",
                     qPrintable(where));
        return;
    }
    ++depth;
    try {
        const QString report = BuildExceptionReport(DescribeException(error, where));
        {
            QMutexLocker lock(&g_lastReportMutex);
            g_lastReport = report;
        }
        TExcDialogFilter &filter = TheExcDialogFilter();
        filter.ReportToDebugger(report.split(QLatin1Char('\n')).mid(2));
        QCoreApplication *app = QCoreApplication::instance();
        // Without an application object the filter is called on the current thread.
        if (app && QThread::currentThread() != app->thread()) {
            // Boxes belong to the user-interface thread.
            QMetaObject::invokeMethod(app, [report] { TheExcDialogFilter().FilterExceptionMessage(report); },
                                      Qt::QueuedConnection);
        } else {
            filter.FilterExceptionMessage(report);
        }
    } catch (...) {
        std::fprintf(stderr, "The report of an error could not be made (%s).\n", qPrintable(where));
    }
    --depth;
}

QString LastExceptionReport()
{
    QMutexLocker lock(&g_lastReportMutex);
    return g_lastReport;
}

// Can be called again: the old target is cleared first, so a path that fails leaves the log off
// rather than pointing at the old file.
void InstallFatalSignalHandlers(const QString &logPath)
{
    // The folder is held now, by the rule for links: the handler may use only
    // calls that are safe in a signal handler, a walk is none of them.
    g_signalLogFolderFd = -1;
    g_signalLogName[0] = '\0';
    g_signalLogPath[0] = '\0';
    g_signalLogFolder.reset();
    const TrustedPath log = logPath.isEmpty() ? TrustedPath() : ResolveTrustedFolder(logPath);
    if (logPath.isEmpty() || !log.ok()) {
        // An empty path or a folder that could not be resolved is logged and leaves the handler
        // writing to stderr only.
        LogUntrustedLink(log, QStringLiteral("the fatal-signal report ") + logPath);
    } else {
        const QByteArray name = QFile::encodeName(log.name);
        const QByteArray path = QFile::encodeName(logPath);
        if (name.size() < static_cast<qsizetype>(sizeof(g_signalLogName))
            && path.size() < static_cast<qsizetype>(sizeof(g_signalLogPath))) {
            g_signalLogFolder = log.folder;
            g_signalLogFolderFd = log.folder->fd();
            std::memcpy(g_signalLogName, name.constData(), name.size() + 1);
            std::memcpy(g_signalLogPath, path.constData(), path.size() + 1);
            g_signalLogMode = NewFileMode();
        }
    }
    // Cut to fit the buffer together with its terminating zero.
    const QByteArray header = QStringLiteral("----- Tarnwick %1 fatal signal report -----\n-----\n")
                                  .arg(ShownProgramVersion())
                                  .toUtf8()
                                  .left(sizeof(g_signalHeader) - 1);
    std::memcpy(g_signalHeader, header.constData(), header.size() + 1);

    // backtrace loads its unwinder on first use; do that now, not in the handler.
    void *warm[2];
    backtrace(warm, 2);

    // Room to run on when the stack itself overflowed.
    stack_t alt{};
    alt.ss_sp = g_altStack;
    alt.ss_size = sizeof(g_altStack);
    sigaltstack(&alt, nullptr);

    for (size_t i = 0; i < sizeof(kFatalSignals) / sizeof(kFatalSignals[0]); ++i) {
        struct sigaction sa {};
        sa.sa_sigaction = FatalSignalHandler;
        sigemptyset(&sa.sa_mask);
        // SA_RESETHAND restores the default action on entry, so a second fault inside the handler
        // ends the process instead of re-entering it; sigaltstack applies to the calling thread
        // only.
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
        // The earlier actions are saved only on the first install, so installing again does not
        // overwrite them with this handler.
        sigaction(kFatalSignals[i], &sa, g_signalsInstalled ? nullptr : &g_oldActions[i]);
    }
    g_signalsInstalled = true;
}

void InstallTopLevelErrorHandler()
{
    // Throws are recorded from here on, so a report can show where an error was raised.
    g_recordThrows = true;
    SetMessageExceptionHook(MessageHook);
    if (!g_terminateInstalled) {
        // Installed once; the handler in place before is kept for UninstallTopLevelErrorHandler.
        g_oldTerminate = std::set_terminate(TerminateHandler);
        g_terminateInstalled = true;
    }
    InstallFatalSignalHandlers(ErrorLogPath());
}

void UninstallTopLevelErrorHandler()
{
    g_recordThrows = false;
    ResetMessageExceptionHook();
    if (g_terminateInstalled) {
        std::set_terminate(g_oldTerminate);
        g_terminateInstalled = false;
    }
    if (g_signalsInstalled) {
        for (size_t i = 0; i < sizeof(kFatalSignals) / sizeof(kFatalSignals[0]); ++i)
            sigaction(kFatalSignals[i], &g_oldActions[i], nullptr);
        g_signalsInstalled = false;
    }
}

// ---------------------------------------------------------------------------

TTarnwickApplication::TTarnwickApplication(int &argc, char **argv) : QApplication(argc, argv) {}

// An exception from delivery is reported and the event counts as not handled.
bool TTarnwickApplication::notify(QObject *receiver, QEvent *event)
{
    // Taken before delivery: the receiver or the event may be gone afterwards.
    const QEvent::Type type = event ? event->type() : QEvent::None;
    const char *receiverClass = receiver ? receiver->metaObject()->className() : nullptr;
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleTopLevelException(EventWhere(type, receiverClass), std::current_exception());
        return false;
    }
}
