#pragma once
// The exception filter: decides for every exception report that reaches the
// top whether to stay silent, show a short friendly box that closes itself,
// store the report in Error.Log, or (for the first error of a run that it
// does not recognise) prepare a support e-mail. The decision is a pure
// function of the report text and the program's state; TExcDialogFilter
// applies it.

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

// Set once the support e-mail of this run has been prepared; from then on the
// filter reports nothing. The main window clears it when it is created.
extern bool ErrorReportOffered;

// The program's state the decision reads.
struct ExcFilterContext {
    bool errorReportOffered = false;
    bool suppressErrorReports = false;
    bool editValueRejected = false;   // a rejected Done or To Do entry
    QString quantityErrorText;        // its message
    bool dropInProgress = false;      // a drag and drop on the grid
    bool testButtonVisible = false;   // btnError shows (the maker's test mode)
    bool dataFolderOnNetwork = false;
    bool isSqlServer = false;
};

// The session's details named in the support e-mail.
struct SessionDetails {
    QString programVersion;
    QString betaSuffix;
    bool betaLabelVisible = false;
    bool sharedExe = false;
    QString operatingSystem;
    QString currentWarehouse;
    bool isSqlServer = false;
    QString currentSqlDatabase;
    QString currentSqlServer;
    QString dataFolder;
    QString scheduleFileName;
    bool sysAdminRights = false;
    bool adminRights = false;
    bool managerRights = false;
    QString managedDatabaseFolder;
    bool autoCopyMachine = false;
    QString programFolder;
};

struct ExcFilterOutcome {
    bool show = false;           // the stop box, shown with SuppressErrorReports cleared
    bool immediateBox = false;   // a plain timed box shown at once instead
    QString caption;
    QString text;
    bool store = false;          // store the report and say where
    bool supportReport = false;  // store, archive, prepare the support e-mail
    bool terminate = false;      // end the program without saving the settings
};

// The decision for one report. Never raises, whatever the text.
ExcFilterOutcome DecideExceptionOutcome(const QString &report, const ExcFilterContext &context) noexcept;

// Parts of the decision, open for tests.
// The value typed before the match of " is not a valid integer value for
// field": walking back from two characters before matchAt, the characters
// "0123456789./-" up to the first other one.
QString TypedNumberBefore(const QString &report, qsizetype matchAt);
// The detail of an "EDatabaseError" report: two line breaks and the message
// through "has no dataset" or "not found"; empty when neither follows.
QString DatabaseErrorDetail(const QString &report);

// The support e-mail.
constexpr int SupportMailBodyLimit = 1800;
QString SupportMailSubject(const SessionDetails &session);
// The body, cut to SupportMailBodyLimit characters.
QString SupportMailBody(const SessionDetails &session, const QString &summary);
// The stop box's text where no mail program took the support e-mail (or the
// support address was not usable): where the error report is kept.
QString NoSupportMailText();

// True when the folder lies on a network share (a UNC-like "//" or "\\"
// path, or a network file system).
bool IsNetworkFolder(const QString &folder);

// What the filter needs from the rest of the program. Each member may be
// replaced; an empty member falls back to its default.
struct ExcFilterHooks {
    std::function<ExcFilterContext()> context;     // default: DefaultExcFilterContext
    std::function<SessionDetails()> session;       // default: DefaultSessionDetails
    std::function<void()> clearEditValueRejected;  // run after every report
    std::function<void()> afterBoxShown;           // e.g. bring the multi-day dialog to front
    std::function<bool(const QUrl &)> openMail;    // default: the desktop's mail handler
    std::function<void()> terminate;               // default: leave every event loop at once
};
ExcFilterHooks &TheExcFilterHooks();
void ResetExcFilterHooks();

ExcFilterContext DefaultExcFilterContext();
SessionDetails DefaultSessionDetails();

// Replaces Error.Log beside the program with the report (secrets removed):
// whatever stands at the name, under any spelling, is removed (a link
// itself), and the report written through the program folder as the walk
// of the rule for links holds it. False (reason in error) when it cannot be
// written.
bool StoreErrorReport(const QString &report, QString *error = nullptr);

// Life time of the filter's boxes.
constexpr int ErrorBoxTimeoutMs = 8000;

class TExcDialogFilter {
public:
    // Decides and acts on one report; always returns false (the caller shows
    // nothing of its own). Never raises.
    bool FilterExceptionMessage(const QString &report);
    // Sends the first line of the report to the debugger output (standard
    // error); true.
    bool ReportToDebugger(const QStringList &lines);
    // lines becomes one line: message + " (" + source file + ", " + line + ")".
    static bool FormatMessageLines(const QString &message, const QString &sourceFile,
                                   const QString &line, QStringList &lines);

    // The last decision, for the handler's own log.
    ExcFilterOutcome lastOutcome() const { return m_last; }

private:
    void apply(const QString &report, const ExcFilterOutcome &outcome);
    // True when a mail program took the support e-mail.
    bool prepareSupportMail(const QString &report);
    ExcFilterOutcome m_last;
    int m_depth = 0;
};

// The program's one filter.
TExcDialogFilter &TheExcDialogFilter();
