/*
 * Decides and carries out what happens when an error report reaches the top-level handler.
 * FilterExceptionMessage builds a context from a hook or the globals, DecideExceptionOutcome
 * matches the report text against known messages to fill an outcome, and apply shows boxes,
 * prepares a support e-mail, stores the report and may end the program. ErrorReportOffered is the
 * shared state: once a support e-mail has been tried, later reports get no box decisions in this
 * run, though the terminate rule still applies. Each empty member of g_hooks falls back to a
 * default here.
 */
#include "app/ExcDialogFilter.h"

#include "common/MailLinks.h"

#include "app/ErrorTestButton.h"
#include "common/SecretScrubbing.h"
#include "common/ErrorLog.h"
#include "common/ProgramGlobals.h"
#include "common/Prompter.h"
#include "common/SiteSettings.h"
#include "common/SystemInfo.h"
#include "common/TextHelpers.h"
#include "platform/OwnedTemporaries.h"
#include "platform/TrustedLinks.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QUrlQuery>
#include <cstdio>
#include <sys/vfs.h>

// Set only by prepareSupportMail. It is copied into each context, where true skips every box,
// store and mail decision.
bool ErrorReportOffered = false;

namespace {


// The report line "<class>: <message>" puts the message right after the
// class name and ": ".
const QString kDatabaseErrorClass = QStringLiteral("EDatabaseError");
// "EDatabaseError" is 14 characters and ": " adds two more, so the message begins 16 characters
// after the start of the class name.
constexpr qsizetype kDatabaseErrorMessageOffset = 16;

// A report containing any of these is dropped without a box. This happens only after the memory,
// EFAIL, suppression and rejected-entry checks in DecideReporting have let it through.
const char *const kSilentTexts[] = {
    "Cannot focus a disabled or invisible window",
    "Cant open the registry key",
    "The window does not have scroll bars",
    "System Error.  Code: 5.",
    "Invalid pointer operation",
    "Cannot assign a nil to a TFont",
    "List index out of bounds",
    "A call to an OS function failed",
    "Key Field not found",
    "EAbstractError",
    "TcxCustomDataRelationList.IsEmpty",
    "Not enough storage is available to process this command",
    "has no parent window",
    "Row cannot be located for updating",
    "edit value is invalid",
    "System Error.  Code: 87",
};

const QString kNetworkError = QStringLiteral("Network Error");

// Holds only a reference to the text, so a Matcher must not outlive the string it was made from.
// Matching is a plain, case-sensitive substring search.
class Matcher {
public:
    explicit Matcher(const QString &t) : m_t(t) {}
    bool has(const char *s) const { return m_t.contains(QLatin1String(s)); }
    template <typename... T>
    bool any(const char *first, T... rest) const
    {
        // A fold over the arguments: any("a", "b", "c") is has("a") || has("b") || has("c"), which
        // stops at the first hit.
        return has(first) || (... || has(rest));
    }

private:
    const QString &m_t;
};

// The grid library's controls unit at line 926, on one line of the report.
bool NamesCxControls926(const QString &t)
{
    // The gap excludes line breaks, so the unit name and the number must share a line. The \b
    // anchors keep 9260 or 1926 from matching.
    static const QRegularExpression re(QStringLiteral("cxControls[^\\n]*\\b926\\b"));
    return re.match(t).hasMatch();
}

// libpq's texts for a connection that was lost or could not be made.
bool IsLostConnection(const Matcher &m, const QString &t)
{
    if (m.any("server closed the connection unexpectedly", "no connection to the server",
              "could not connect to server"))
        return true;
    // Covers "connection to server ... failed" texts where other words sit between the fixed ones,
    // again within one line.
    static const QRegularExpression re(QStringLiteral("connection to server [^\\n]*failed"));
    return re.match(t).hasMatch();
}

void Show(ExcFilterOutcome &o, const QString &caption, const QString &text)
{
    o.show = true;
    o.caption = caption;
    o.text = text;
}

// Unlike Show, this asks for a box that apply shows first, ahead of any mail step, the main box,
// the store and termination.
void Immediate(ExcFilterOutcome &o, const QString &caption, const QString &text)
{
    o.immediateBox = true;
    o.caption = caption;
    o.text = text;
}

// Step 1: only while no support e-mail has been offered in this run.
void DecideReporting(const QString &t, const ExcFilterContext &ctx, ExcFilterOutcome &o)
{
    const Matcher m(t);
    // Checked ahead of the suppression flag, so these two boxes appear even while error reports
    // are suppressed. Of all the branches here, only this one also stores the report in the log.
    if (m.any("Access violation at address 00000000",
              "Only part of a ReadProcessMemory or WriteProcessMemory request was completed")) {
        Show(o, QStringLiteral("Memory Corruption encountered"),
             QStringLiteral("It might be a good idea to restart the application or even Windows "
                            "itself to clean up memory problems."));
        o.store = true;
        return;
    }
    if (m.has("Data provider or other service returned an EFAIL status")) {
        Show(o, QStringLiteral("Data connection interruption encountered"),
             QStringLiteral("You may need to wait or press the Refresh button (R) in the upper "
                            "right corner to try again to display the data."));
        return;
    }
    if (ctx.suppressErrorReports)
        return;
    // A rejected edit value shows the caller's quantity text, not anything taken from the report.
    if (ctx.editValueRejected) {
        Show(o, QStringLiteral("INVALID ENTRY"), ctx.quantityErrorText);
        return;
    }

    // Silent errors.
    if (ctx.dropInProgress)
        return;
    for (const char *s : kSilentTexts)
        if (m.has(s))
            return;
    // An access violation stays silent unless the error test button is visible.
    if (m.has("EAccessViolation") && !ctx.testButtonVisible)
        return;
    if (m.has("EVariantInvalidArgError") && NamesCxControls926(t))
        return;

    // Known errors.
    if (m.any("The database has been placed in a state by user", "database is locked")) {
        // The branches are tried in order and the first hit wins. A report naming both a locked
        // database and a missing file therefore gets the locked-file text.
        Show(o, kNetworkError,
             QStringLiteral("A problem was encountered working with a locked file on the Network.  "
                            "Please try again later."));
    } else if (m.any("Disk or network error", "The system cannot find the file specified",
                     "information file is missing")) {
        Show(o, kNetworkError,
             QStringLiteral("A problem was encountered working with a file on the Network.  "
                            "Make sure the other computer is ON and connected."));
    } else if (StripNonPrintable(t).contains(QLatin1String("General network error"))
               || m.has("Connection failure") || IsLostConnection(m, t)) {
        // "General network error" is looked for in the text with non-printable characters removed;
        // the other two tests use the text as given.
        Show(o, kNetworkError,
             QStringLiteral("A problem was encountered working with a file on the Network.  "
                            "Please try again."));
    } else if (m.has("cannot find the input table or query") && ctx.dataFolderOnNetwork) {
        // A missing table or query counts as a network problem only when the data folder is on a
        // network mount; otherwise the chain moves on to the later tests.
        Show(o, kNetworkError,
             QStringLiteral("A problem was encountered  working with file on the Network.  "
                            "Please close your work and try again."));
    } else if (m.any("Query timeout expired", "canceling statement due to statement timeout")
               && ctx.isSqlServer) {
        Show(o, kNetworkError,
             QStringLiteral("A problem was encountered opening a file on the Server.  "
                            "Please close your work and try again."));
    } else if (m.has("EDatabaseError")) {
        // DatabaseErrorDetail appends the message part of the EDatabaseError line, when that part
        // ends in one of its two phrases.
        Show(o, kNetworkError,
             QStringLiteral("A problem was encountered working with a database.  Make sure the "
                            "other computer is ON and connected if on the Network.")
                 + DatabaseErrorDetail(t));
    } else if (m.has("I/O error 32")) {
        Show(o, QStringLiteral("Sharing Violation"),
             QStringLiteral("A problem was encountered working with a file, possibly on the Network.."));
    } else if (m.has("ExternalException")) {
        Show(o, QStringLiteral("External Library Error"),
             QStringLiteral("A problem was encountered with an External library.  It is advised "
                            "to restart Tarnwick."));
    } else if (m.has("Privileged instruction")) {
        Show(o, QStringLiteral("Privileged instruction Error"),
             QStringLiteral("A problem was encountered with an External library.  It is advised "
                            "to restart Tarnwick."));
    } else if (m.has("I/O error 21")) {
        // This test must stay ahead of the general "I/O error " test below, which would otherwise
        // catch error 21 as well.
        Show(o, QStringLiteral("Drive error"), QStringLiteral("The selected drive is not available."));
    } else if (m.has("I/O error ")) {
        Show(o, QStringLiteral("Drive error"),
             QStringLiteral("The selected drive may no longer be valid (possible network error)."));
    } else if (m.has("+' is not a valid integer value for field")) {
        // The plus-sign case comes before the general integer test, because its text contains that
        // test's phrase too.
        Show(o, QStringLiteral("Invalid Input"),
             QStringLiteral("You can only include a + symbol at the beginning of a numeric input."));
    } else if (const qsizetype at = t.indexOf(QLatin1String(" is not a valid integer value for field"));
               at >= 0) {
        // Example: a report with "'12.5' is not a valid integer value for field" gives the text
        // "12.5 is not a proper numeric input."
        Show(o, QStringLiteral("Invalid Input"),
             TypedNumberBefore(t, at) + QStringLiteral(" is not a proper numeric input."));
    } else if (m.has("Could not update; currently locked")) {
        Show(o, QStringLiteral("File is currently locked"),
             QStringLiteral("If you have multiple instances of this program open, please close "
                            "one to proceed or try restarting this one."));
    } else if (m.has("Invalid Printer")) {
        Show(o, QStringLiteral("INVALID PRINTER"),
             QStringLiteral("Please select a different Windows Default Printer"));
    } else if (m.any("RecordIndex out of range", "Invalid value for field", "InvalidInput")) {
        // nothing is shown
    } else if (m.has("Invalid Date")) {
        Immediate(o, QStringLiteral("Not a valid date"),
                  QStringLiteral("Please enter a Valid date or use the selection options on the "
                                 "Down arrow of the calendar"));
    } else if (m.has("not a valid floating point value")) {
        Immediate(o, QStringLiteral("Not a valid entry"), QStringLiteral("Please enter a Valid number"));
    } else if (m.has("Printer index out of range")) {
        // nothing is shown
    } else if (m.has("EOutOfResources")) {
        Show(o, QStringLiteral("Please restart your computer and limit opening other applications"),
             QStringLiteral("Low Resources or not enough available Windows handles"));
    } else {
        // A report that matches nothing above asks for a support e-mail. The caption warns that
        // later errors go unannounced because the mail step sets ErrorReportOffered.
        o.supportReport = true;
        Show(o, QStringLiteral("Future errors during this session will not be notified"),
             QStringLiteral("It is advisable to restart this program!") + CRLF + CRLF
                 + QStringLiteral("Please send the email just created with the error information")
                 + CRLF + QStringLiteral("and also add to it what you were doing at the time."));
    }
}

// The bare text of a box, closing itself after ErrorBoxTimeoutMs.
void TimedBox(const QString &text, const QString &caption, unsigned flags)
{
    PromptRequest r;
    r.kind = PromptKind::TimedMessageBox;
    r.text = text;
    r.caption = caption;
    // MB_TOPMOST is always added to the caller's flags.
    r.flags = flags | MB_TOPMOST;
    r.timeoutMs = ErrorBoxTimeoutMs;
    ThePrompter().messageBox(r);
}

void TopBox(const QString &text, const QString &caption)
{
    PromptRequest r;
    r.kind = PromptKind::TopMessageBox;
    r.text = text;
    r.caption = caption;
    r.flags = MB_OK | MB_TOPMOST | MB_SETFOREGROUND | MB_SYSTEMMODAL;
    ThePrompter().messageBox(r);
}

void RestoreDefaultCursor()
{
    // Override cursors stack, so each one is popped until none remains. Without a QApplication
    // there is nothing to restore.
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
}

// The desktop's mail program, where one is set for mailto links: the
// opener's own answer says only that it started.
bool OpenMailDefault(const QUrl &url)
{
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                             QStringLiteral("x-scheme-handler/mailto")});
    // A query that runs past five seconds, fails, or prints no handler counts as no mail program,
    // and openUrl is not tried.
    if (!query.waitForFinished(5000) || query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0
        || query.readAllStandardOutput().trimmed().isEmpty())
        return false;
    return QDesktopServices::openUrl(url);
}

void TerminateDefault()
{
    // Every event loop is left at once; the close path (and its save of the
    // settings) does not run.
    if (QCoreApplication::instance())
        QCoreApplication::exit(1);
    else
        std::_Exit(1);
}

// The single hook set for this file. TheExcFilterHooks hands it out, and ResetExcFilterHooks
// returns every member to empty.
ExcFilterHooks g_hooks;

} // namespace

QString TypedNumberBefore(const QString &report, qsizetype matchAt)
{
    static const QString allowed = QStringLiteral("0123456789./-");
    QString number;
    // Starts two characters before the match, skipping the one just before it, and collects
    // digits, dots, slashes and minus signs until another character or the start of the text. For
    // "'12.5' is not…", the quote before the match is skipped, then 5, ., 2 and 1 are taken, and
    // the opening quote stops the walk.
    for (qsizetype i = std::min(matchAt, report.size()) - 2; i >= 0; --i) {
        if (!allowed.contains(report.at(i)))
            break;
        number.prepend(report.at(i));
    }
    return number;
}

QString DatabaseErrorDetail(const QString &report)
{
    const qsizetype at = report.indexOf(kDatabaseErrorClass);
    if (at < 0)
        return QString();
    const qsizetype s = at + kDatabaseErrorMessageOffset;
    qsizetype count = -1;
    // If "has no dataset" occurs anywhere, "not found" is never tried, even when that first phrase
    // lies before the message start and so yields nothing.
    const qsizetype noDataset = report.indexOf(QLatin1String("has no dataset"));
    if (noDataset >= 0) {
        if (noDataset > s)
            count = noDataset - s + 15;
    } else {
        const qsizetype notFound = report.indexOf(QLatin1String("not found"));
        // Example: "EDatabaseError: Field 'X' not found." gives s = 16 and notFound = 26, so count
        // = 20 and the detail is "Field 'X' not found.", which is the 9-character phrase plus the
        // period.
        if (notFound > s)
            count = notFound - s + 10;
    }
    // If neither phrase lies after the message start, or the start is past the end of the text, no
    // detail is added.
    if (count < 0 || s >= report.size())
        return QString();
    QString detail = report.mid(s, count);
    // Trailing line breaks are removed, and the two CRLFs set the detail apart as its own
    // paragraph under the box text.
    while (!detail.isEmpty() && (detail.back() == QLatin1Char('\n') || detail.back() == QLatin1Char('\r')))
        detail.chop(1);
    return CRLF + CRLF + detail;
}

ExcFilterOutcome DecideExceptionOutcome(const QString &report, const ExcFilterContext &context) noexcept
{
    ExcFilterOutcome o;
    try {
        // Once a support e-mail has been tried, nothing is shown, stored or mailed for the rest of
        // the run. The terminate check below still runs.
        if (!context.errorReportOffered)
            DecideReporting(report, context, o);
        // Termination needs the full class-and-message line; the bare EFAIL message on its own
        // only shows the interruption box.
        if (report.contains(QLatin1String(
                "EOleException: Data provider or other service returned an EFAIL status")))
            o.terminate = true;
    } catch (...) {
        // An exception thrown while matching yields an empty outcome, so nothing is shown or done,
        // in keeping with the noexcept promise.
        o = ExcFilterOutcome();
    }
    return o;
}

QString SupportMailSubject(const SessionDetails &s)
{
    QString subject = QStringLiteral("Error occurred in Tarnwick ") + s.programVersion + s.betaSuffix;
    if (s.betaLabelVisible)
        subject += QStringLiteral(" BETA");
    subject += QStringLiteral(" Whse:") + s.currentWarehouse + QStringLiteral(" (");
    if (s.isSqlServer)
        subject += QStringLiteral("SQL: ") + s.currentSqlDatabase + QStringLiteral(" + ") + s.currentSqlServer;
    else
        subject += s.dataFolder + s.scheduleFileName;
    subject += QStringLiteral(")");
    if (s.sysAdminRights)
        subject += QStringLiteral(", SysAdmin");
    if (s.adminRights)
        subject += QStringLiteral(", Admin");
    if (s.managerRights)
        subject += QStringLiteral(", Manager: ") + s.managedDatabaseFolder;
    if (s.autoCopyMachine)
        subject += QStringLiteral(", AutoCopy");
    subject += QStringLiteral(", EXE@ ") + s.programFolder;
    // The whole subject, including folder, server and database names, goes through ScrubSecrets
    // before it is returned.
    return ScrubSecrets(subject);
}

QString SupportMailBody(const SessionDetails &s, const QString &summary)
{
    // Only the log summary is scrubbed here; the version, the operating system name and the fixed
    // text are used as they are.
    QString body = QStringLiteral("Ran into an error in Tarnwick ") + s.programVersion + s.betaSuffix
                   + (s.sharedExe ? QStringLiteral(" Shared") : QString())
                   + QStringLiteral(", and am sending you this Email to try to resolve the error. (")
                   + s.operatingSystem + QStringLiteral(") ") + CRLF + ScrubSecrets(summary);
    if (body.size() > SupportMailBodyLimit) {
        qsizetype n = SupportMailBodyLimit;
        // Example: with a limit of 100, if code unit 100 is the high half of a surrogate pair,
        // only 99 are kept, so the pair is dropped whole.
        if (body.at(n - 1).isHighSurrogate())
            --n;  // never half a character
        body.truncate(n);
    }
    return body;
}

bool IsNetworkFolder(const QString &folder)
{
    if (folder.isEmpty())
        return false;
    // A doubled backslash anywhere, or a leading double slash, counts as a network path without
    // asking the file system.
    if (folder.contains(QLatin1String("\\\\")) || folder.startsWith(QLatin1String("//")))
        return true;
    struct statfs fs {};
    // A folder that cannot be examined, such as one that does not exist, counts as local.
    if (statfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:       // NFS
    case 0x517BUL:       // SMB
    case 0xFF534D42UL:   // CIFS
    case 0xFE534D42UL:   // SMB2
    case 0x564CUL:       // NCP
    case 0x5346414FUL:   // AFS
    case 0x00C36400UL:   // Ceph
        return true;
    default:
        return false;
    }
}

ExcFilterHooks &TheExcFilterHooks()
{
    return g_hooks;
}

void ResetExcFilterHooks()
{
    g_hooks = ExcFilterHooks();
}

ExcFilterContext DefaultExcFilterContext()
{
    ExcFilterContext c;
    // These are read fresh for each report, so changes to the globals between reports take effect.
    // The statfs call also runs every time.
    c.errorReportOffered = ErrorReportOffered;
    c.suppressErrorReports = SuppressErrorReports;
    c.testButtonVisible = ErrorTestButtonVisible();
    c.dataFolderOnNetwork = IsNetworkFolder(DataFolder);
    c.isSqlServer = IsSqlServer;
    return c;
}

SessionDetails DefaultSessionDetails()
{
    // The version is read lazily, on the first report that needs it.
    if (ProgramVersion.isEmpty())
        ReadProgramVersion();
    SessionDetails s;
    s.programVersion = ProgramVersion;
    s.betaSuffix = BetaSuffix;
    s.operatingSystem = OperatingSystemName();
    s.currentWarehouse = CurrentWarehouse;
    s.isSqlServer = IsSqlServer;
    s.dataFolder = DataFolder;
    s.scheduleFileName = ScheduleFileName;
    s.programFolder = ProgramFolder;
    return s;
}

bool StoreErrorReport(const QString &report, QString *error)
{
    // Without a known log path nothing is removed or written, and the caller gets a reason in
    // place of a file.
    if (ErrorLogPath().isEmpty()) {
        if (error)
            *error = QStringLiteral("The program folder is not known");
        return false;
    }
    // Every user of a shared program folder may write it: the log is written
    // through the folder as the walk holds it, never through a link there.
    const TrustedPath program = HoldTrustedFolder(ProgramFolder);
    if (!program.ok()) {
        LogUntrustedLink(program, QStringLiteral("the error report in ") + ProgramFolder);
        if (error)
            *error = program.error;
        return false;
    }
    const HeldFolder &folder = *program.folder;
    // The old log goes first, under any spelling and read-only or not:
    // whatever stands at the name is removed, a link itself and not what it
    // leads to.
    RemoveEverySpellingAt(folder, ErrorLogFileName);
    QString text = ScrubSecrets(report);
    // The scrubbed text always ends in a line break before it is written as UTF-8.
    if (!text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    return ReplaceFileAt(folder, ErrorLogFileName, folder.shown(ErrorLogFileName), text.toUtf8(),
                         QStringLiteral(".TarnwickErrorLog"), error);
}

bool TExcDialogFilter::ReportToDebugger(const QStringList &lines)
{
    if (!lines.isEmpty()) {
        // Only the first formatted line is written, scrubbed, and the answer is always true.
        std::fprintf(stderr, "%s\n", qPrintable(ScrubSecrets(lines.first())));
        std::fflush(stderr);
    }
    return true;
}

bool TExcDialogFilter::FormatMessageLines(const QString &message, const QString &sourceFile,
                                          const QString &line, QStringList &lines)
{
    lines.clear();
    // Any earlier content of lines is discarded; the single line reads "message (file, line)".
    lines.append(QStringLiteral("%1 (%2, %3)").arg(message, sourceFile, line));
    return true;
}

bool TExcDialogFilter::FilterExceptionMessage(const QString &report)
{
    // A box runs its own event loop, where another error may arrive; a filter
    // that keeps failing inside itself stops at the third level.
    if (m_depth >= 3)
        return false;
    // The depth is lowered on every path below, because both try blocks swallow their exceptions.
    ++m_depth;
    try {
        const ExcFilterContext context =
            g_hooks.context ? g_hooks.context() : DefaultExcFilterContext();
        // m_last keeps the outcome of the most recent report.
        m_last = DecideExceptionOutcome(report, context);
        apply(report, m_last);
    } catch (...) {
        std::fprintf(stderr, "The exception filter failed on a report.\n");
    }
    try {
        // The rejected-edit flag is cleared after every report, even one whose handling threw, so
        // it applies to a single report only.
        if (g_hooks.clearEditValueRejected)
            g_hooks.clearEditValueRejected();
    } catch (...) {
    }
    --m_depth;
    // Returns false on every path, including the refused nested call.
    return false;
}

bool TExcDialogFilter::prepareSupportMail(const QString &report)
{
    QString ignored;
    // The store's error text is discarded, so a failed store does not stop the mail.
    StoreErrorReport(report, &ignored);
    ArchiveErrorLog();
    // An unreadable or missing log only makes the body shorter.
    const QString summary = SummarizeErrorLog(ErrorLogPath(), &ignored);

    const SessionDetails session = g_hooks.session ? g_hooks.session() : DefaultSessionDetails();
    // Without a support address in Site.ini the user addresses the mail.
    const QUrl url = MailToUrl(SiteSettings().supportEmail(), SupportMailSubject(session),
                               SupportMailBody(session, summary), false);
    if (!url.isValid()) {
        std::fprintf(stderr, "The support address in Site.ini is not usable; the error report was not mailed.\n");
        // This failure path also sets the flag, so an unusable address ends report handling for
        // the run instead of being retried on every report.
        ErrorReportOffered = true;
        return false;
    }
    bool opened = false;
    try {
        const auto open = g_hooks.openMail ? g_hooks.openMail : std::function<bool(const QUrl &)>(OpenMailDefault);
        opened = open(url);
        if (!opened)
            std::fprintf(stderr, "No mail program could be opened for the error report.\n");
    } catch (...) {
    }
    // The flag is set whether or not a mail program opened; apply uses the returned value only to
    // choose the box text.
    ErrorReportOffered = true;
    return opened;
}

QString NoSupportMailText()
{
    return QStringLiteral("It is advisable to restart this program!") + CRLF + CRLF
           + QStringLiteral("No email could be made with the error information (no mail program took it, or the "
                            "support address is not usable). The error report is kept in ")
           + ErrorLogPath() + QStringLiteral(".");
}

void TExcDialogFilter::apply(const QString &report, const ExcFilterOutcome &o)
{
    // This box is shown before the mail is prepared and before any other box.
    if (o.immediateBox)
        TimedBox(o.text, o.caption, MB_OK);
    // The box asks to send the e-mail only where a mail program took it.
    const bool mailed = o.supportReport && prepareSupportMail(report);
    if (o.show) {
        // Suppression is lifted while the box is up, so a report arriving in the box's own event
        // loop is decided normally. The saved value comes back even if the box throws.
        const bool saved = SuppressErrorReports;
        SuppressErrorReports = false;
        RestoreDefaultCursor();
        try {
            // A support report whose mail did not open shows NoSupportMailText, which names the
            // log path, in place of the request to send the e-mail.
            TimedBox(o.supportReport && !mailed ? NoSupportMailText() : o.text, o.caption, MB_ICONHAND);
        } catch (...) {
        }
        SuppressErrorReports = saved;
        if (g_hooks.afterBoxShown)
            g_hooks.afterBoxShown();
    }
    // In this file only the memory-corruption outcome sets store. The report is written to the log
    // and a top box names the log file.
    if (o.store) {
        QString ignored;
        StoreErrorReport(report, &ignored);
        TopBox(QStringLiteral("Error stored in ") + ErrorLogPath(), QStringLiteral("Saved Error Info"));
    }
    // Termination comes last, after every box has been dismissed.
    if (o.terminate) {
        const auto end = g_hooks.terminate ? g_hooks.terminate : std::function<void()>(TerminateDefault);
        end();
    }
}

TExcDialogFilter &TheExcDialogFilter()
{
    // Created on first use and kept for the rest of the process, so m_depth and m_last carry over
    // between reports.
    static TExcDialogFilter filter;
    return filter;
}
