#pragma once
// The top-level error handler: every exception that no code of the program
// catches ends here, is written up as a report ("<class>: <message>", where it
// was caught, and the call stack where it was raised) and goes to the
// exception filter. Four catchers feed it: the application's event delivery
// (TTarnwickApplication::notify), the window message dispatcher, a terminate
// handler for the rest, and a fatal-signal handler that leaves a short report
// in Error.Log before the process ends.

#include <QApplication>
#include <QString>
#include <QStringList>
#include <exception>
#include <stdexcept>

// The program's own exceptions: a message and the class name that reports
// and the filter match.
class ETarnwickError : public std::runtime_error {
public:
    ETarnwickError(const char *className, const QString &message);
    const char *className() const { return m_className; }
    QString message() const { return m_message; }

private:
    const char *m_className;
    QString m_message;
};

// One caught exception as the report shows it.
struct CaughtException {
    QString className;  // "EDatabaseError", "EOleException", "Exception", ...
    QString message;    // secrets removed, one line
    QString typeName;   // the C++ type, for the developer
    QString where;      // where it was caught
    QStringList stack;  // one frame a line, innermost first
};

// The class name and message of an exception: DbError and ETarnwickError give
// their own class, std::bad_alloc "EOutOfMemory", any other std::exception
// "Exception", anything else "Exception" with "Unknown exception".
CaughtException DescribeException(std::exception_ptr error, const QString &where);

// The report text stored in Error.Log and passed to the filter.
QString BuildExceptionReport(const CaughtException &error);

// Writes the report of an exception and hands it to the filter. Never raises.
void HandleTopLevelException(const QString &where, std::exception_ptr error);

// The report of the last exception handled (for the developer and tests).
QString LastExceptionReport();

// Installs the catchers: the message dispatcher's hook, the terminate
// handler, the fatal-signal handlers (their Error.Log path taken from
// ProgramFolder now), and the record of the stack at each throw.
void InstallTopLevelErrorHandler();
// Takes the signal and terminate handlers and the message hook out again.
void UninstallTopLevelErrorHandler();

// The fatal-signal handlers alone, writing into the given log file: its
// folder is held now (the rule for links), and the handler removes whatever
// stands at the name and makes the log there afresh through that folder.
void InstallFatalSignalHandlers(const QString &logPath);

// The application: exceptions thrown while an event is delivered go to the
// top-level handler instead of ending the program.
class TTarnwickApplication : public QApplication {
    Q_OBJECT
public:
    TTarnwickApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};
