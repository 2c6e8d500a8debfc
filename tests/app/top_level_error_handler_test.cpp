// The top-level handler and the filter's actions: reports with class names
// from every catcher, Error.Log and its archive, the support e-mail, the
// boxes, the end of the program, secrets kept out of files, and the reports
// left by a crash.
#include "app/ErrorTestButton.h"
#include "app/ExcDialogFilter.h"
#include "common/SecretScrubbing.h"
#include "app/TopLevelErrorHandler.h"
#include "common/ErrorLog.h"
#include "common/ProgramGlobals.h"
#include "platform/WindowMessages.h"
#include "platform/db/Connection.h"
#include "platform/db/DbError.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/TestFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QUrlQuery>
#include <QWidget>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

// The fixed first line of every support mail body, built from the version and operating system
// that the session hook in SetUp returns. The tests compare bodies with it by prefix, and whole
// when the report could not be stored, so a change to those session values must be made here too.
const QString kHead = QStringLiteral(
    "Ran into an error in Tarnwick 3.1.14, and am sending you this Email to try to resolve the "
    "error. (Debian GNU/Linux 12 (bookworm)) \r\n");

// Records the suppression flag as each box sees it.
class FlagPrompter : public RecordingPrompter {
public:
    // One entry per messageBox call, in call order, so entry i belongs to the RecordingPrompter's
    // boxes[i].
    QList<bool> suppressDuringBox;
    int messageBox(const PromptRequest &r) override
    {
        // The global flag is read before the recording call, so it holds the value seen while the
        // box is up. The memory-corruption test expects false here, though the flag is true both
        // before and after the filter runs.
        suppressDuringBox.append(SuppressErrorReports);
        return RecordingPrompter::messageBox(r);
    }
};

// Each test gets fresh folders, a prompter, a list of captured mails and a termination count.
// SetUp swaps out the program-wide globals and filter hooks, and TearDown puts them back, so no
// state carries into the next test.
class ErrorHandling : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ProgramFolder is global, so it is saved for TearDown. The tests read the error log from
        // the folder it names.
        m_savedProgramFolder = ProgramFolder;
        ProgramFolder = folders.programFolder();
        // The support address in this file is what the mail tests expect as the mailto path.
        folders.writeFile(QStringLiteral("program/Site.ini"), "[Support]\nEmail=support@example.com\n");
        // Both flags live for the whole run. Clearing them makes each test's first unknown error
        // behave as the first of a session.
        ErrorReportOffered = false;
        SuppressErrorReports = false;
        ResetExcFilterHooks();
        ExcFilterHooks &h = TheExcFilterHooks();
        // The hook records the link and reports success, so the filter acts as though a mail
        // program took it. NoMailProgramIsToldAsNoEmailMade replaces this hook.
        h.openMail = [this](const QUrl &url) {
            mails.append(url);
            return true;
        };
        // Counts calls instead of ending the test process, so a test can check that an error ends
        // the program.
        h.terminate = [this] { ++terminations; };
        // Fixed session details keep the subject and kHead predictable. programFolder is read from
        // ProgramFolder at each call, so it follows a test's change of that global.
        h.session = [] {
            SessionDetails s;
            s.programVersion = QStringLiteral("3.1.14");
            s.operatingSystem = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
            s.currentWarehouse = QStringLiteral("0042");
            s.dataFolder = QStringLiteral("/srv/sched/");
            s.scheduleFileName = QStringLiteral("job.qsd");
            s.programFolder = ProgramFolder;
            return s;
        };
    }
    // ForgetSecretTexts drops any text registered with RegisterSecretText, so later tests' reports
    // are not scrubbed of it.
    void TearDown() override
    {
        ResetExcFilterHooks();
        ForgetSecretTexts();
        ErrorReportOffered = false;
        SuppressErrorReports = false;
        ProgramFolder = m_savedProgramFolder;
    }

    // A missing or unreadable file gives an empty string, so a contains check fails instead of
    // throwing.
    QString readFile(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Lists every *.LOG file in the program folder except the live error log, which leaves the
    // archive copies.
    QStringList archives()
    {
        QStringList names = QDir(folders.programFolder()).entryList({QStringLiteral("*.LOG")}, QDir::Files);
        names.removeAll(ErrorLogFileName);
        return names;
    }
    // FullyDecoded turns percent-escapes back into plain text, so "&" and spaces in a body compare
    // as written.
    static QString decoded(const QUrl &url, const char *key)
    {
        return QUrlQuery(url).queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
    }
    // Built by the same function the filter uses. FirstUnknownErrorPreparesTheSupportMailOnce pins
    // its layout against a literal separately.
    QString expectedSubject() { return SupportMailSubject(TheExcFilterHooks().session()); }

    // Throwing and catching with catch(...) gives HandleTopLevelException a real exception_ptr, as
    // a catch at the top of the program would.
    template <typename E>
    void raise(const E &error, const QString &where = QStringLiteral("test"))
    {
        try {
            throw error;
        } catch (...) {
            HandleTopLevelException(where, std::current_exception());
        }
    }

    TestFolders folders;
    FlagPrompter prompter;
    QList<QUrl> mails;
    int terminations = 0;

private:
    QString m_savedProgramFolder;
};

// Kept out of line so the throw has its own frame. StackIsTheOneOfTheThrow expects the first frame
// to name this function.
[[gnu::noinline]] void RaiseDeepInside()
{
    throw ETarnwickError("EConvertError", QStringLiteral("deep"));
}

} // namespace

TEST_F(ErrorHandling, ExceptionsGetTheirClassNames)
{
    struct Case {
        std::function<void()> raise;
        QString line;
    };
    // The cases cover both database kinds, a program error with its own class name, bad_alloc, a
    // standard exception, and a thrown int. The standard exception's newline becomes a space, so
    // "index 7\nof 3" reads "index 7 of 3".
    const Case cases[] = {
        {[] { throw DbError(DbErrorKind::FieldNotFound, QStringLiteral("Field 'X' not found")); },
         "EDatabaseError: Field 'X' not found"},
        {[] { throw DbError(DbErrorKind::Connection, QStringLiteral("no route"), QStringLiteral("net down")); },
         "EOleException: no route (net down)"},
        {[] { throw ETarnwickError("EConvertError", QStringLiteral("'x' is not a valid integer")); },
         "EConvertError: 'x' is not a valid integer"},
        {[] { throw std::bad_alloc(); }, "EOutOfMemory: Out of memory"},
        {[] { throw std::out_of_range("index 7\nof 3"); }, "Exception: index 7 of 3"},
        {[] { throw 42; }, "Exception: Unknown exception"},
    };
    for (const Case &c : cases) {
        try {
            c.raise();
        } catch (...) {
            const QString report = BuildExceptionReport(DescribeException(std::current_exception(), "w"));
            const QStringList lines = report.split(QLatin1Char('\n'));
            ASSERT_GE(lines.size(), 6);
            EXPECT_EQ(lines.at(2), c.line);
            EXPECT_TRUE(lines.at(3).startsWith(QLatin1String(" Where: w")));
            EXPECT_TRUE(report.contains(QLatin1String("\nCall stack:\n  ")));
            EXPECT_TRUE(report.contains(QLatin1String("\nMain Thread ID = ")));
        }
    }
}

TEST_F(ErrorHandling, StackIsTheOneOfTheThrow)
{
    // Installed before the throw: the test expects the stack captured where the exception was
    // thrown, not where it was caught.
    InstallTopLevelErrorHandler();
    CaughtException c;
    try {
        RaiseDeepInside();
    } catch (...) {
        c = DescribeException(std::current_exception(), QStringLiteral("test"));
    }
    UninstallTopLevelErrorHandler();
    ASSERT_FALSE(c.stack.isEmpty());
    // With the debug-information reader at hand, frames name the function and line.
    if (void *dw = dlopen("libdw.so.1", RTLD_NOW | RTLD_NOLOAD)) {
        // RTLD_NOLOAD only asks whether the library is already loaded. The handle is closed at
        // once, and the frame checks run only when it is.
        dlclose(dw);
        EXPECT_TRUE(c.stack.first().contains(QLatin1String("RaiseDeepInside")));
        EXPECT_TRUE(c.stack.first().contains(QLatin1String("top_level_error_handler_test.cpp, line ")));
        // Summarised, the frame reads "file:line".
        ASSERT_TRUE(StoreErrorReport(BuildExceptionReport(c)));
        const QString summary = SummarizeErrorLog(ErrorLogPath());
        EXPECT_TRUE(summary.startsWith(QLatin1String("EConvertError: deep Where: test"))) << summary.toStdString();
        // The summary keeps letters, digits and a few signs of each frame.
        EXPECT_TRUE(summary.contains(QLatin1String("RaiseDeepInside( toplevelerrorhandlertest.cpp:"))) << summary.toStdString();
    }
}

TEST_F(ErrorHandling, PostedMessageHandlerErrorReachesTheFilter)
{
    InstallTopLevelErrorHandler();
    QObject target;
    target.setObjectName(QStringLiteral("frmMain"));
    // Routes posted message numbers to handlers on target. Both handlers throw, so delivery sends
    // each error to the installed handler.
    MessageHandlerTable table(&target);
    table.add(WM_USER + 5, [] {
        throw DbError(DbErrorKind::Other,
                      QStringLiteral("Data provider or other service returned an EFAIL status"));
    });
    table.add(WM_USER + 6, [] { throw std::runtime_error("plain failure"); });
    // sendPostedEvents delivers the message at once, so the handler's throw is handled before the
    // checks below.
    PostMessage(&target, WM_USER + 5);
    QCoreApplication::sendPostedEvents(&target);

    // The EFAIL database error is reported as EOleException. The Where line names the message
    // number in hex and the target's object name.
    EXPECT_TRUE(LastExceptionReport().contains(
        QLatin1String("\nEOleException: Data provider or other service returned an EFAIL status\n")));
    EXPECT_TRUE(LastExceptionReport().contains(QLatin1String(" Where: message 0x405 of frmMain")));
    // EFAIL gives a single timed box of 8000 ms with the hand icon, and then exactly one call to
    // terminate.
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.boxes[0].caption, QStringLiteral("Data connection interruption encountered"));
    EXPECT_EQ(prompter.boxes[0].kind, PromptKind::TimedMessageBox);
    EXPECT_EQ(prompter.boxes[0].timeoutMs, 8000);
    EXPECT_TRUE(prompter.boxes[0].flags & MB_ICONHAND);
    EXPECT_EQ(terminations, 1);

    // The plain failure takes the unknown-error path: it is logged and mailed. It is the first
    // mail, because the EFAIL error sent none.
    PostMessage(&target, WM_USER + 6);
    QCoreApplication::sendPostedEvents(&target);
    UninstallTopLevelErrorHandler();
    EXPECT_TRUE(readFile(ErrorLogPath()).contains(QLatin1String("\nException: plain failure\n")));
    EXPECT_EQ(mails.size(), 1);
}

TEST_F(ErrorHandling, FirstUnknownErrorPreparesTheSupportMailOnce)
{
    raise(std::runtime_error("something unexpected & odd"));

    const QString log = readFile(ErrorLogPath());
    EXPECT_TRUE(log.contains(QLatin1String("\nException: something unexpected & odd\n")));
    // The first unknown error also leaves one archive copy beside the live log.
    const QStringList archived = archives();
    ASSERT_EQ(archived.size(), 1);
    EXPECT_TRUE(readFile(folders.programFolder() + archived.first()).contains(QLatin1String("something unexpected")));

    ASSERT_EQ(mails.size(), 1);
    const QUrl url = mails.first();
    EXPECT_EQ(url.scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(url.path(), QStringLiteral("support@example.com"));
    EXPECT_EQ(decoded(url, "subject"), expectedSubject());
    // The subject reads: version, "Whse:" and the warehouse, the data folder joined to the
    // schedule file name, then the program folder.
    EXPECT_EQ(expectedSubject(),
              QStringLiteral("Error occurred in Tarnwick 3.1.14 Whse:0042 (/srv/sched/job.qsd), EXE@ ")
                  + folders.programFolder());
    const QString body = decoded(url, "body");
    EXPECT_TRUE(body.startsWith(kHead));
    EXPECT_TRUE(body.contains(QLatin1String("Exception: something unexpected & odd")));
    EXPECT_TRUE(body.contains(QLatin1String(" *** ")));
    // The body is capped at SupportMailBodyLimit characters. LongReportsAreMailedCut shows that a
    // longer body is cut to exactly that size.
    EXPECT_LE(body.size(), SupportMailBodyLimit);
    // Setting this flag is what makes the later unknown errors below silent.
    EXPECT_TRUE(ErrorReportOffered);

    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.boxes[0].caption, QStringLiteral("Future errors during this session will not be notified"));

    // The second unknown error of the run: nothing shown, nothing mailed.
    raise(std::runtime_error("another one"));
    EXPECT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(mails.size(), 1);
    EXPECT_EQ(terminations, 0);
    // EFAIL still ends the program, silently now.
    raise(DbError(DbErrorKind::Other, QStringLiteral("Data provider or other service returned an EFAIL status")));
    EXPECT_EQ(prompter.boxes.size(), 1);
    // EFAIL still reaches terminate, though no box is shown any more.
    EXPECT_EQ(terminations, 1);
}

TEST_F(ErrorHandling, LongReportsAreMailedCut)
{
    // 5000 characters of report overflow the limit, so the body is cut to exactly
    // SupportMailBodyLimit while keeping kHead in front.
    raise(std::runtime_error(std::string(5000, 'z')));
    ASSERT_EQ(mails.size(), 1);
    const QString body = decoded(mails.first(), "body");
    EXPECT_EQ(body.size(), SupportMailBodyLimit);
    EXPECT_TRUE(body.startsWith(kHead + QStringLiteral("Exception: zzz")));
}

TEST_F(ErrorHandling, MissingLogGivesAShorterMailAndNoSecondError)
{
    // A folder that does not exist, so the log cannot be stored.
    ProgramFolder = folders.root() + QStringLiteral("no-such-folder/");
    raise(std::runtime_error("cannot be stored"));
    ASSERT_EQ(mails.size(), 1);
    // With no log stored, the body is kHead alone. Only the one box appears, so the failed store
    // raises no second error.
    EXPECT_EQ(decoded(mails.first(), "body"), kHead);
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.boxes[0].caption, QStringLiteral("Future errors during this session will not be notified"));
    EXPECT_FALSE(QFile::exists(ErrorLogPath()));
}

TEST_F(ErrorHandling, SuppressedMemoryCorruptionIsShownAndStored)
{
    SuppressErrorReports = true;
    // A report in the stored layout whose class line names EAccessViolation.
    const QString report = QStringLiteral(
        "----- x -----\n-----\nEAccessViolation: Access violation at address 00000000 in module 'T'\n"
        "Call stack:\nMain Thread ID = 1\n");
    TheExcDialogFilter().FilterExceptionMessage(report);
    // Two boxes appear. The memory-corruption box is shown with suppression lifted, then a
    // top-most box gives the log path. Suppression is back on afterwards.
    ASSERT_EQ(prompter.boxes.size(), 2);
    EXPECT_EQ(prompter.boxes[0].caption, QStringLiteral("Memory Corruption encountered"));
    EXPECT_FALSE(prompter.suppressDuringBox[0]);
    EXPECT_EQ(prompter.boxes[1].caption, QStringLiteral("Saved Error Info"));
    EXPECT_EQ(prompter.boxes[1].kind, PromptKind::TopMessageBox);
    EXPECT_EQ(prompter.boxes[1].text, QStringLiteral("Error stored in ") + ErrorLogPath());
    // Stored unchanged. The report already ends in a newline, whereas
    // StoreReplacesAReadOnlyLogOfAnySpelling shows one being added to "new report".
    EXPECT_EQ(readFile(ErrorLogPath()), report);
    EXPECT_TRUE(SuppressErrorReports);
    EXPECT_TRUE(mails.isEmpty());

    // A silent error stays silent under suppression too.
    TheExcDialogFilter().FilterExceptionMessage(QStringLiteral("EListError: List index out of bounds (2)"));
    EXPECT_EQ(prompter.boxes.size(), 2);
}

TEST_F(ErrorHandling, StoreReplacesAReadOnlyLogOfAnySpelling)
{
    // A lower-case, owner-read-only log stands in for an older file under another spelling of the
    // name.
    const QString old = folders.writeFile(QStringLiteral("program/error.log"), "old report\n");
    QFile::setPermissions(old, QFileDevice::ReadOwner);
    ASSERT_TRUE(StoreErrorReport(QStringLiteral("new report")));
    // The old file may remain only when its path is the log path itself.
    EXPECT_FALSE(QFile::exists(old) && old != ErrorLogPath());
    EXPECT_EQ(readFile(ErrorLogPath()), QStringLiteral("new report\n"));
}

TEST_F(ErrorHandling, PasswordsReachNoFileMailOrBox)
{
    const QString password = QStringLiteral("Sup3rSecretPw");
    // Checks every file under the test root, including hidden files and subfolders, each mail both
    // encoded and decoded, each box, and the last exception report.
    const auto scan = [&] {
        QDirIterator it(folders.root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            EXPECT_FALSE(readFile(path).contains(password)) << path.toStdString();
        }
        for (const QUrl &url : std::as_const(mails))
            EXPECT_FALSE(QString::fromUtf8(url.toEncoded()).contains(password)
                         || decoded(url, "body").contains(password)
                         || decoded(url, "subject").contains(password));
        for (const PromptRequest &box : std::as_const(prompter.boxes))
            EXPECT_FALSE(box.text.contains(password) || box.caption.contains(password));
        EXPECT_FALSE(LastExceptionReport().contains(password));
    };

    // A connection that fails, with its password set.
    ConnectionSettings settings;
    settings.kind = StoreKind::Postgres;
    // No server runs at this host, so open throws with the password among its settings.
    settings.host = folders.root() + QStringLiteral("no-server");
    settings.port = 5432;
    settings.database = QStringLiteral("sched");
    settings.user = QStringLiteral("bob");
    settings.password = password;
    Connection connection;
    try {
        connection.open(settings);
        // Reached only if open does not throw.
        ADD_FAILURE() << "the connection should fail";
    } catch (...) {
        HandleTopLevelException(QStringLiteral("open schedule"), std::current_exception());
    }
    scan();

    // A careless message carrying the connection text, stored and mailed.
    ErrorReportOffered = false;
    // The message carries a whole connection string. The log must lack even "dbname=sched", so
    // scrubbing removes the connection text, not only the password.
    raise(DbError(DbErrorKind::Other, QStringLiteral("cannot open host=db1 port=5432 dbname=sched user=bob password=")
                                          + password + QStringLiteral(" sslmode=prefer")));
    EXPECT_FALSE(readFile(ErrorLogPath()).contains(QLatin1String("dbname=sched")));
    // And the bare password in free text, once the program has registered it.
    ErrorReportOffered = false;
    // Only once the password is registered is its bare appearance in free text scrubbed. TearDown
    // forgets it.
    RegisterSecretText(password);
    raise(ETarnwickError("Exception", QStringLiteral("login with ") + password + QStringLiteral(" refused")));
    // One mail for each of the two errors that followed a reset.
    EXPECT_GE(mails.size(), 2);
    EXPECT_GE(archives().size(), 1);
    scan();
}

TEST_F(ErrorHandling, ErrorTestButtonOnlyInTestMode)
{
    QWidget window;
    // With no marker file in the program folder, the button is created hidden.
    QPushButton *hidden = CreateErrorTestButton(&window);
    EXPECT_EQ(hidden->objectName(), QStringLiteral("btnError"));
    EXPECT_EQ(hidden->text(), QStringLiteral("Error Test"));
    EXPECT_TRUE(hidden->isHidden());
    EXPECT_FALSE(ErrorTestButtonVisible());
    // Deleting the child removes it from window before the next button is made.
    delete hidden;

    // An empty file with this name in the program folder turns on test mode.
    folders.writeFile(QStringLiteral("program/DUNEL.XXX"), "");
    QPushButton *button = CreateErrorTestButton(&window);
    EXPECT_FALSE(button->isHidden());
    EXPECT_TRUE(ErrorTestButtonVisible());
    EXPECT_TRUE(DefaultExcFilterContext().testButtonVisible);
    // The click raises an error reported as "Exception: EOleException", which takes the
    // first-unknown-error path: one box and one mail.
    button->click();
    EXPECT_TRUE(readFile(ErrorLogPath()).contains(QLatin1String("\nException: EOleException\n")));
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.boxes[0].caption, QStringLiteral("Future errors during this session will not be notified"));
    EXPECT_EQ(mails.size(), 1);
}

// ---------------------------------------------------------------------------
// Child processes: the application's event delivery, a broken noexcept and a
// fatal signal.

namespace {
struct ChildRun {
    // These defaults stay in place when the child timed out and was killed.
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::NormalExit;
    QStringList out;
    QString err;
};

// Runs the helper program built at TARNWICK_ERROR_CHILD with a mode and the program folder. It
// waits up to 60 s, and on timeout it kills the child and returns the defaults.
ChildRun RunChild(const char *mode, const QString &programFolder)
{
    QProcess p;
    p.setProgram(QStringLiteral(TARNWICK_ERROR_CHILD));
    p.setArguments({QString::fromLatin1(mode), programFolder});
    // Kept separate so stdout can be split into protocol lines and stderr read on its own.
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start();
    ChildRun r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitCode();
    r.status = p.exitStatus();
    // Split into lines so that contains matches whole lines, such as "TERMINATE".
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput()).split(QLatin1Char('\n'));
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}
} // namespace

TEST_F(ErrorHandling, EventDeliveryErrorsReachTheFilterInTheApplication)
{
    const ChildRun r = RunChild("events", folders.programFolder());
    ASSERT_EQ(r.status, QProcess::NormalExit);
    ASSERT_EQ(r.exitCode, 0);
    // The "\\r\\n" in the C++ literal means the child prints the box text's line breaks as
    // backslash escapes, keeping each box on one line.
    EXPECT_TRUE(r.out.contains(QStringLiteral(
        "BOX|Network Error|A problem was encountered working with a database.  Make sure the other "
        "computer is ON and connected if on the Network.\\r\\n\\r\\nadsSchedHeader: Field 'Foo' not found")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("BOX|Data connection interruption encountered|You may need to "
                                              "wait or press the Refresh button (R) in the upper right corner "
                                              "to try again to display the data.")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("TERMINATE")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("RC|7")));
    EXPECT_TRUE(r.out.contains(
        QStringLiteral("REPORT|EOleException: Data provider or other service returned an EFAIL status")));
    // The Where line names the event type number, the receiver's class and the thrown type.
    EXPECT_TRUE(r.out.contains(QStringLiteral("REPORT| Where: event 1002 to QObject, type DbError")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("REPORT|Call stack:")));
}

TEST_F(ErrorHandling, BrokenNoexceptLeavesItsReport)
{
    const ChildRun r = RunChild("terminate", folders.programFolder());
    EXPECT_EQ(r.status, QProcess::CrashExit);
    const QString log = readFile(folders.programFolder() + ErrorLogFileName);
    // The noexcept breach leaves the exception's own report, and the log gains no fatal-signal
    // report.
    EXPECT_TRUE(log.contains(QLatin1String("\nException: boom in a noexcept call\n"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QLatin1String("fatal signal")));
}

TEST_F(ErrorHandling, FatalSignalLeavesErrorLog)
{
    const ChildRun r = RunChild("segv", folders.programFolder());
    EXPECT_EQ(r.status, QProcess::CrashExit);
    const QString log = readFile(folders.programFolder() + ErrorLogFileName);
    EXPECT_TRUE(log.contains(QLatin1String(
        "\nEAccessViolation: Access violation at address 0000000000000000 (signal SIGSEGV)\n")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QLatin1String("\nCall stack:\n")));
    // The call stack names the child's binary.
    EXPECT_TRUE(log.contains(QLatin1String("app_error_child")));
    EXPECT_TRUE(log.contains(QLatin1String("\nMain Thread ID = ")));
    // The summary for a later support mail reads it.
    EXPECT_TRUE(SummarizeErrorLog(folders.programFolder() + ErrorLogFileName)
                    .startsWith(QLatin1String("EAccessViolation")));
}

// The crash's line on stderr names the report's place only when the report
// was written there: not when a folder holds the name, nor when the disk
// took only part of it.
TEST_F(ErrorHandling, AFatalSignalNamesItsReportOnlyWhenItWroteOne)
{
    const QString log = folders.programFolder() + ErrorLogFileName;
    const QString told = QStringLiteral("Tarnwick ended on a fatal signal; the report is in ") + log + "\n";
    const QString none = QStringLiteral("Tarnwick ended on a fatal signal; no report could be written.\n");
    struct Case {
        const char *what;
        std::function<void()> plant;
        rlim_t fileSizeLimit;  // 0: none
        bool written;
    };
    // Three outcomes: a normal write, a folder at the log's name so the file cannot be created,
    // and a 64-byte file size limit that cuts the write short.
    const std::vector<Case> cases{
        {"a report written whole", [] {}, 0, true},
        {"a folder holding a file at the report's name",
         [&] { folders.writeFile(log + "/kept.txt", "kept"); }, 0, false},
        {"a disk that takes only the report's first bytes", [] {}, 64, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both calls are made because a previous case may have left either a folder or a file at
        // the log path.
        QDir(log).removeRecursively();
        QFile::remove(log);
        c.plant();
        ChildRun r;
        {
            // The limit is held only across RunChild, so the test's own later writes are not cut.
            std::optional<ScopedFileSizeLimit> limit;
            if (c.fileSizeLimit)
                limit.emplace(c.fileSizeLimit);
            r = RunChild("segv", folders.programFolder());
        }
        EXPECT_EQ(r.status, QProcess::CrashExit);
        EXPECT_TRUE(r.err.contains(c.written ? told : none)) << r.err.toStdString();
        // Checks the opposite message is absent, so each case prints exactly one of the two lines.
        EXPECT_FALSE(r.err.contains(c.written ? none : "the report is in")) << r.err.toStdString();
        if (c.written) {
            EXPECT_TRUE(readFile(log).contains(QLatin1String("\nMain Thread ID = ")));
        }
    }
    // Removes the folder the second case planted.
    QDir(log).removeRecursively();
}

// The stop box asks to send the e-mail only where a mail program took it:
// otherwise it says that none could be made and where the report is kept.
// The desktop's own opener is asked which program takes mailto links (here
// a stand-in xdg-mime that names none, and an xdg-open that would start).
TEST_F(ErrorHandling, NoMailProgramIsToldAsNoEmailMade)
{
    // Two rounds: a hook that answers no, and no hook at all, so the desktop opener is asked.
    for (const bool hooked : {true, false}) {
        SCOPED_TRACE(hooked ? "the opener answers no" : "the desktop names no mail program");
        ErrorReportOffered = false;
        prompter.boxes.clear();
        const QString bin = folders.root() + QStringLiteral("bin-%1/").arg(hooked);
        QDir().mkpath(bin);
        // This xdg-mime prints nothing, so no mail program is named. The xdg-open stub creates
        // "opened" beside itself, so any start of it would show.
        folders.writeFile(bin + "xdg-mime", "#!/bin/sh\nexit 0\n");
        folders.writeFile(bin + "xdg-open", "#!/bin/sh\ntouch \"$(dirname \"$0\")/opened\"\nexit 0\n");
        QFile::setPermissions(bin + "xdg-mime", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QFile::setPermissions(bin + "xdg-open", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        const QByteArray path = qgetenv("PATH");
        // Putting bin first makes these stubs the ones found. PATH is restored right after the
        // error is raised.
        qputenv("PATH", QFile::encodeName(bin) + ":" + path);
        if (hooked)
            TheExcFilterHooks().openMail = [](const QUrl &) { return false; };
        else
            TheExcFilterHooks().openMail = nullptr;
        raise(std::runtime_error("an error the filter does not know"));
        qputenv("PATH", path);

        ASSERT_EQ(prompter.boxes.size(), 1);
        const QString text = prompter.boxes[0].text;
        // The box admits no email was made, yet still gives the log path, and the log is stored.
        EXPECT_FALSE(text.contains("the email just created")) << text.toStdString();
        EXPECT_TRUE(text.contains("No email could be made")) << text.toStdString();
        EXPECT_TRUE(text.contains(ErrorLogPath())) << text.toStdString();
        EXPECT_TRUE(QFile::exists(ErrorLogPath()));
        // The opener is never started when no mail program was named.
        EXPECT_FALSE(QFile::exists(bin + "opened"));
    }
}
