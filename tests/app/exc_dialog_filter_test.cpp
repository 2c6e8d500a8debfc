// The exception filter's decision, the support e-mail's parts and the removal
// of secrets from report texts.
#include "app/ExcDialogFilter.h"
#include "common/MailLinks.h"
#include "common/SecretScrubbing.h"

#include <QRandomGenerator>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace {

const QString CRLF = QStringLiteral("\r\n");

// A report in the handler's layout around one "<class>: <message>" line.
QString Report(const QString &classAndMessage, const QString &stack = QString())
{
    return QStringLiteral("----- Tarnwick 3.1.14 exception report, 2024-05-01 10:22:33 -----\n"
                          "----- 2024-05-01 10:22:33 -----\n")
           + classAndMessage
           + QStringLiteral("\n Where: event Timer to TfrmMain, type std::runtime_error\nCall stack:\n")
           + (stack.isEmpty() ? QStringLiteral("  TfrmMain::tick() (MainFrm.cpp, line 12)\n") : stack)
           + QStringLiteral("Main Thread ID = 4242\n");
}

enum class Kind { Nothing, Show, Immediate, Support };

struct Row {
    const char *name;
    QString report;
    std::function<void(ExcFilterContext &)> setUp;
    Kind kind;
    QString caption = {};
    QString text = {};  // whole text; empty: not checked
    bool store = false;
    bool terminate = false;
};

const QString kFileOnNetwork = QStringLiteral(
    "A problem was encountered working with a file on the Network.  Please try again.");
const QString kLockedFile = QStringLiteral(
    "A problem was encountered working with a locked file on the Network.  Please try again later.");
const QString kDatabaseText = QStringLiteral(
    "A problem was encountered working with a database.  Make sure the other computer is ON and "
    "connected if on the Network.");

auto none = [](ExcFilterContext &) {};

std::vector<Row> Rows()
{
    return {
        // Memory corruption: shown and stored even when reports are suppressed.
        {"null address", Report("EAccessViolation: Access violation at address 00000000 in module 'x'"),
         [](ExcFilterContext &c) { c.suppressErrorReports = true; }, Kind::Show,
         "Memory Corruption encountered",
         "It might be a good idea to restart the application or even Windows itself to clean up "
         "memory problems.",
         true},
        {"partial memory request",
         Report("EOSError: Only part of a ReadProcessMemory or WriteProcessMemory request was completed"),
         none, Kind::Show, "Memory Corruption encountered", "", true},
        {"efail", Report("EOleException: Data provider or other service returned an EFAIL status"),
         [](ExcFilterContext &c) { c.suppressErrorReports = true; }, Kind::Show,
         "Data connection interruption encountered",
         "You may need to wait or press the Refresh button (R) in the upper right corner to try "
         "again to display the data.",
         false, true},
        {"efail of another class shows but does not end",
         Report("Exception: Data provider or other service returned an EFAIL status"), none, Kind::Show,
         "Data connection interruption encountered", "", false, false},
        {"suppressed", Report("Exception: something odd"),
         [](ExcFilterContext &c) { c.suppressErrorReports = true; }, Kind::Nothing},
        {"suppressed silent text", Report("EListError: List index out of bounds (3)"),
         [](ExcFilterContext &c) { c.suppressErrorReports = true; }, Kind::Nothing},
        {"rejected edit", Report("Exception: anything"),
         [](ExcFilterContext &c) {
             c.editValueRejected = true;
             c.quantityErrorText = QStringLiteral("Done cannot exceed the total");
         },
         Kind::Show, "INVALID ENTRY", "Done cannot exceed the total"},
        {"drop in progress", Report("Exception: anything"),
         [](ExcFilterContext &c) { c.dropInProgress = true; }, Kind::Nothing},
        {"access violation for users", Report("EAccessViolation: Access violation at address 0040AB12"),
         none, Kind::Nothing},
        {"access violation in test mode", Report("EAccessViolation: Access violation at address 0040AB12"),
         [](ExcFilterContext &c) { c.testButtonVisible = true; }, Kind::Support,
         "Future errors during this session will not be notified"},
        {"variant error in cxControls 926",
         Report("EVariantInvalidArgError: Invalid argument",
                "  TcxControl::Paint (cxControls.pas, line 926)\n"),
         none, Kind::Nothing},
        {"variant error elsewhere",
         Report("EVariantInvalidArgError: Invalid argument",
                "  TcxControl::Paint (cxControls.pas, line 9260)\n"),
         none, Kind::Support},
        {"locked file", Report("EOleException: The database has been placed in a state by user 'x'"),
         none, Kind::Show, "Network Error", kLockedFile},
        {"sqlite locked", Report("EOleException: database is locked Unable to fetch row"), none,
         Kind::Show, "Network Error", kLockedFile},
        {"disk or network", Report("EOleException: Disk or network error."), none, Kind::Show,
         "Network Error",
         "A problem was encountered working with a file on the Network.  Make sure the other "
         "computer is ON and connected."},
        {"file missing", Report("EOleException: The system cannot find the file specified"), none,
         Kind::Show, "Network Error"},
        {"information file", Report("EOleException: The workgroup information file is missing"), none,
         Kind::Show, "Network Error"},
        {"general network error with control characters",
         Report(QStringLiteral("EOleException: [DBNETLIB]General\x01 network\x02 error.")), none,
         Kind::Show, "Network Error", kFileOnNetwork},
        {"connection failure", Report("EOleException: Connection failure"), none, Kind::Show,
         "Network Error", kFileOnNetwork},
        {"server closed", Report("EOleException: server closed the connection unexpectedly"), none,
         Kind::Show, "Network Error", kFileOnNetwork},
        {"no connection", Report("EOleException: no connection to the server"), none, Kind::Show,
         "Network Error", kFileOnNetwork},
        {"could not connect", Report("EOleException: could not connect to server: Connection refused"),
         none, Kind::Show, "Network Error", kFileOnNetwork},
        {"connection to server failed",
         Report("EOleException: connection to server at \"db1\" (10.0.0.5), port 5432 failed: timeout"),
         none, Kind::Show, "Network Error", kFileOnNetwork},
        {"missing table on a share", Report("EOleException: cannot find the input table or query 'x'"),
         [](ExcFilterContext &c) { c.dataFolderOnNetwork = true; }, Kind::Show, "Network Error",
         "A problem was encountered  working with file on the Network.  Please close your work and try again."},
        {"missing table on a local disk", Report("EOleException: cannot find the input table or query 'x'"),
         none, Kind::Support},
        {"query time-out on the server", Report("EOleException: Query timeout expired"),
         [](ExcFilterContext &c) { c.isSqlServer = true; }, Kind::Show, "Network Error",
         "A problem was encountered opening a file on the Server.  Please close your work and try again."},
        {"statement time-out on the server",
         Report("EOleException: ERROR:  canceling statement due to statement timeout"),
         [](ExcFilterContext &c) { c.isSqlServer = true; }, Kind::Show, "Network Error"},
        {"query time-out on a file", Report("EOleException: Query timeout expired"), none, Kind::Support},
        {"database error without detail", Report("EDatabaseError: Dataset not in edit or insert mode"),
         none, Kind::Show, "Network Error", kDatabaseText},
        {"database error, field not found", Report("EDatabaseError: adsSchedHeader: Field 'Foo' not found"),
         none, Kind::Show, "Network Error",
         kDatabaseText + CRLF + CRLF + "adsSchedHeader: Field 'Foo' not found"},
        {"database error, no dataset", Report("EDatabaseError: Field 'JobNumber' has no dataset."), none,
         Kind::Show, "Network Error", kDatabaseText + CRLF + CRLF + "Field 'JobNumber' has no dataset."},
        {"sharing violation", Report("EInOutError: I/O error 32"), none, Kind::Show, "Sharing Violation",
         "A problem was encountered working with a file, possibly on the Network.."},
        {"external", Report("EExternalException: External exception C0000008"), none, Kind::Show,
         "External Library Error",
         "A problem was encountered with an External library.  It is advised to restart Tarnwick."},
        {"privileged", Report("EPrivilege: Privileged instruction"), none, Kind::Show,
         "Privileged instruction Error",
         "A problem was encountered with an External library.  It is advised to restart Tarnwick."},
        {"drive 21", Report("EInOutError: I/O error 21"), none, Kind::Show, "Drive error",
         "The selected drive is not available."},
        {"drive other", Report("EInOutError: I/O error 5"), none, Kind::Show, "Drive error",
         "The selected drive may no longer be valid (possible network error)."},
        {"plus sign", Report("EConvertError: '12+' is not a valid integer value for field 'LineDone'"),
         none, Kind::Show, "Invalid Input",
         "You can only include a + symbol at the beginning of a numeric input."},
        {"typed 12a", Report("EConvertError: '12a' is not a valid integer value for field 'LineDone'"),
         none, Kind::Show, "Invalid Input", " is not a proper numeric input."},
        {"typed 12.5-", Report("EConvertError: '12.5-' is not a valid integer value for field 'LineDone'"),
         none, Kind::Show, "Invalid Input", "12.5- is not a proper numeric input."},
        {"typed at the very start", " is not a valid integer value for field 'x'", none, Kind::Show,
         "Invalid Input", " is not a proper numeric input."},
        {"currently locked", Report("EOleException: Could not update; currently locked."), none,
         Kind::Show, "File is currently locked",
         "If you have multiple instances of this program open, please close one to proceed or try "
         "restarting this one."},
        {"printer", Report("EPrinter: Invalid Printer"), none, Kind::Show, "INVALID PRINTER",
         "Please select a different Windows Default Printer"},
        {"record index", Report("Exception: RecordIndex out of range"), none, Kind::Nothing},
        {"invalid value", Report("Exception: Invalid value for field 'x'"), none, Kind::Nothing},
        {"invalid input", Report("Exception: InvalidInput"), none, Kind::Nothing},
        {"invalid date", Report("EConvertError: '13/45/2024' Invalid Date"), none, Kind::Immediate,
         "Not a valid date",
         "Please enter a Valid date or use the selection options on the Down arrow of the calendar"},
        {"floating point", Report("EConvertError: '1..2' is not a valid floating point value"), none,
         Kind::Immediate, "Not a valid entry", "Please enter a Valid number"},
        {"printer index", Report("EPrinter: Printer index out of range"), none, Kind::Nothing},
        {"resources", Report("EOutOfResources: Out of system resources"), none, Kind::Show,
         "Please restart your computer and limit opening other applications",
         "Low Resources or not enough available Windows handles"},
        {"unrecognised", Report("Exception: EOleException"), none, Kind::Support,
         "Future errors during this session will not be notified",
         "It is advisable to restart this program!\r\n\r\nPlease send the email just created with the "
         "error information\r\nand also add to it what you were doing at the time."},
        {"second unrecognised", Report("Exception: EOleException"),
         [](ExcFilterContext &c) { c.errorReportOffered = true; }, Kind::Nothing},
        {"after the offer nothing is shown", Report("EAccessViolation: Access violation at address 00000000"),
         [](ExcFilterContext &c) { c.errorReportOffered = true; }, Kind::Nothing},
        {"after the offer EFAIL still ends the program",
         Report("EOleException: Data provider or other service returned an EFAIL status"),
         [](ExcFilterContext &c) { c.errorReportOffered = true; }, Kind::Nothing, "", "", false, true},
        {"match is case-sensitive", Report("Exception: connection FAILURE"), none, Kind::Support},
        {"empty report", QString(), none, Kind::Support},
    };
}

const char *const kSilentTexts[] = {
    "Cannot focus a disabled or invisible window", "Cant open the registry key",
    "The window does not have scroll bars", "System Error.  Code: 5.", "Invalid pointer operation",
    "Cannot assign a nil to a TFont", "List index out of bounds", "A call to an OS function failed",
    "Key Field not found", "EAbstractError", "TcxCustomDataRelationList.IsEmpty",
    "Not enough storage is available to process this command", "has no parent window",
    "Row cannot be located for updating", "edit value is invalid", "System Error.  Code: 87",
};

} // namespace

TEST(ExcDialogFilterDecision, EveryRuleFamilyAndEdgeCase)
{
    for (const Row &row : Rows()) {
        SCOPED_TRACE(row.name);
        ExcFilterContext context;
        row.setUp(context);
        const ExcFilterOutcome o = DecideExceptionOutcome(row.report, context);
        EXPECT_EQ(o.show, row.kind == Kind::Show || row.kind == Kind::Support);
        EXPECT_EQ(o.immediateBox, row.kind == Kind::Immediate);
        EXPECT_EQ(o.supportReport, row.kind == Kind::Support);
        if (!row.caption.isEmpty()) {
            EXPECT_EQ(o.caption.toStdString(), row.caption.toStdString());
        }
        if (!row.text.isEmpty()) {
            EXPECT_EQ(o.text.toStdString(), row.text.toStdString());
        }
        EXPECT_EQ(o.store, row.store);
        EXPECT_EQ(o.terminate, row.terminate);
    }
}

TEST(ExcDialogFilterDecision, SilentListIsSilent)
{
    for (const char *text : kSilentTexts) {
        SCOPED_TRACE(text);
        const ExcFilterOutcome o =
            DecideExceptionOutcome(Report(QStringLiteral("Exception: ") + text), ExcFilterContext());
        EXPECT_FALSE(o.show);
        EXPECT_FALSE(o.immediateBox);
        EXPECT_FALSE(o.supportReport);
        EXPECT_FALSE(o.store);
    }
}

TEST(ExcDialogFilterDecision, DatabaseDetailClampsItsPositions)
{
    // The class name at the very end, "not found" before it, both absent.
    EXPECT_EQ(DatabaseErrorDetail(QStringLiteral("x EDatabaseError")), QString());
    EXPECT_EQ(DatabaseErrorDetail(QStringLiteral("not found EDatabaseError: y")), QString());
    EXPECT_EQ(DatabaseErrorDetail(QStringLiteral("EDatabaseError: nothing")), QString());
    // "has no dataset" before the message wins over a "not found" after it.
    EXPECT_EQ(DatabaseErrorDetail(QStringLiteral("has no dataset EDatabaseError: Field 'x' not found")),
              QString());
    // A text ending right after "not found" gives what there is.
    EXPECT_EQ(DatabaseErrorDetail(QStringLiteral("EDatabaseError: Field 'x' not found")),
              CRLF + CRLF + QStringLiteral("Field 'x' not found"));
}

TEST(ExcDialogFilterDecision, TypedNumberWalksBackAndStopsAtTheTextStart)
{
    EXPECT_EQ(TypedNumberBefore(QStringLiteral("'-1.5/2'X"), 8), QStringLiteral("-1.5/2"));
    EXPECT_EQ(TypedNumberBefore(QStringLiteral("'7'X"), 3), QStringLiteral("7"));
    EXPECT_EQ(TypedNumberBefore(QStringLiteral("7'X"), 2), QStringLiteral("7"));
    EXPECT_EQ(TypedNumberBefore(QStringLiteral("'X"), 1), QString());
    EXPECT_EQ(TypedNumberBefore(QStringLiteral("X"), 0), QString());
    EXPECT_EQ(TypedNumberBefore(QStringLiteral("12"), 500), QStringLiteral("1"));
}

TEST(ExcDialogFilterDecision, NeverRaisesOnOddReports)
{
    QRandomGenerator rng(12345);
    for (int round = 0; round < 50; ++round) {
        QString text;
        const int n = int(rng.bounded(20000));
        text.reserve(n);
        for (int i = 0; i < n; ++i)
            text.append(QChar(char16_t(rng.bounded(0x10000))));  // lone surrogates, NULs, anything
        if (round % 5 == 0)
            text.append(QStringLiteral("EDatabaseError"));
        if (round % 7 == 0)
            text.prepend(QStringLiteral(" is not a valid integer value for field"));
        ExcFilterContext context;
        context.testButtonVisible = round % 2;
        EXPECT_NO_THROW(DecideExceptionOutcome(text, context));
    }
    const QString huge(4 * 1024 * 1024, QLatin1Char('x'));
    EXPECT_TRUE(DecideExceptionOutcome(huge, ExcFilterContext()).supportReport);
}

TEST(SupportMail, SubjectNamesTheSession)
{
    SessionDetails s;
    s.programVersion = QStringLiteral("3.1.14");
    s.betaSuffix = QStringLiteral(".2");
    s.betaLabelVisible = true;
    s.currentWarehouse = QStringLiteral("0042");
    s.dataFolder = QStringLiteral("/srv/sched/");
    s.scheduleFileName = QStringLiteral("job.qsd");
    s.programFolder = QStringLiteral("/opt/tarnwick/");
    EXPECT_EQ(SupportMailSubject(s),
              QStringLiteral("Error occurred in Tarnwick 3.1.14.2 BETA Whse:0042 (/srv/sched/job.qsd), "
                             "EXE@ /opt/tarnwick/"));

    s.betaSuffix.clear();
    s.betaLabelVisible = false;
    s.isSqlServer = true;
    s.currentSqlDatabase = QStringLiteral("Sched");
    s.currentSqlServer = QStringLiteral("db1");
    s.sysAdminRights = s.adminRights = s.managerRights = s.autoCopyMachine = true;
    s.managedDatabaseFolder = QStringLiteral("/srv/m/");
    EXPECT_EQ(SupportMailSubject(s),
              QStringLiteral("Error occurred in Tarnwick 3.1.14 Whse:0042 (SQL: Sched + db1), SysAdmin, "
                             "Admin, Manager: /srv/m/, AutoCopy, EXE@ /opt/tarnwick/"));
}

TEST(SupportMail, BodyNamesTheSystemAndIsCutAt1800)
{
    SessionDetails s;
    s.programVersion = QStringLiteral("3.1.14");
    s.sharedExe = true;
    s.operatingSystem = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
    const QString head = QStringLiteral(
        "Ran into an error in Tarnwick 3.1.14 Shared, and am sending you this Email to try to "
        "resolve the error. (Debian GNU/Linux 12 (bookworm)) \r\n");
    EXPECT_EQ(SupportMailBody(s, QStringLiteral("short")), head + QStringLiteral("short"));
    EXPECT_EQ(SupportMailBody(s, QString()), head);

    const QString fits(SupportMailBodyLimit - head.size(), QLatin1Char('a'));
    EXPECT_EQ(SupportMailBody(s, fits).size(), SupportMailBodyLimit);
    EXPECT_EQ(SupportMailBody(s, fits + QStringLiteral("bcd")), head + fits);
    // A character outside the basic plane is never cut in half.
    const QString emoji = QString(fits.size() - 1, QLatin1Char('a')) + QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString cut = SupportMailBody(s, emoji);
    EXPECT_EQ(cut.size(), SupportMailBodyLimit - 1);
    EXPECT_FALSE(cut.back().isHighSurrogate());
}

TEST(SupportMail, UrlCarriesEveryCharacterOfItsParts)
{
    const QString subject = QStringLiteral("Error occurred in Tarnwick 3.1.14 Whse:00&1 (/srv/a#b/c+d=e%20f/job.qsd)");
    const QString body = QStringLiteral("Ran into an error \r\nEOleException: x & y = 50% + 1 #2 ?q=1\r\nÄÖ \u20ac");
    const QUrl url = MailToUrl(QStringLiteral("support@example.com"), subject, body);
    EXPECT_EQ(url.scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(url.path(), QStringLiteral("support@example.com"));
    EXPECT_FALSE(url.hasFragment());
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItems(QUrl::FullyDecoded).size(), 2);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), subject);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), body);
    // The link as handed to the desktop holds no raw blank, line break or "#".
    const QByteArray encoded = url.toEncoded();
    EXPECT_FALSE(encoded.contains(' '));
    EXPECT_FALSE(encoded.contains('\n'));
    EXPECT_FALSE(encoded.contains('#'));
    // Re-read from its encoded form, the link gives the same parts.
    const QUrlQuery again(QUrl::fromEncoded(encoded, QUrl::StrictMode));
    EXPECT_EQ(again.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), body);
}

TEST(SecretScrubbing, PasswordsAndConnectionTextsGo)
{
    struct Case {
        QString in;
        QString secret;
    };
    const Case cases[] = {
        {"cannot open host=db1 port=5432 dbname=sched user=bob password=Hunter2x sslmode=require", "Hunter2x"},
        {"Provider=SQLOLEDB;Data Source=db1;Initial Catalog=Sched;User ID=sa;Password=Hunter2x;", "Hunter2x"},
        {"Jet OLEDB:Database Password=Hunter2x", "Hunter2x"},
        {"login failed: password = 'Hunter 2x'", "Hunter 2x"},
        {"PWD=Hunter2x;", "Hunter2x"},
        {"postgresql://bob:Hunter2x@db1:5432/sched", "Hunter2x"},
        {"password: \"Hunter2x\"", "Hunter2x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        const QString out = ScrubSecrets(c.in);
        EXPECT_FALSE(out.contains(c.secret)) << out.toStdString();
    }
    EXPECT_FALSE(ScrubSecrets(cases[0].in).contains(QLatin1String("dbname=sched")));
    // Ordinary texts stay as they are.
    const QString plain = QStringLiteral(
        "FATAL:  password authentication failed for user \"bob\"; Field 'X' not found; a=b");
    EXPECT_EQ(ScrubSecrets(plain), plain);

    RegisterSecretText(QStringLiteral("Zq9"));
    RegisterSecretText(QStringLiteral("ab"));  // too short to take
    EXPECT_EQ(ScrubSecrets(QStringLiteral("tried Zq9 as ab")), QStringLiteral("tried *** as ab"));
    ForgetSecretTexts();
    EXPECT_EQ(ScrubSecrets(QStringLiteral("Zq9")), QStringLiteral("Zq9"));
}
