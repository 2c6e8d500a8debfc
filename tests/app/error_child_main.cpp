// Child program of the top-level handler tests. Usage:
//   app_error_child events|segv|terminate <program folder>
// "events" throws from two event handlers inside the application's event
// delivery and prints what the filter did; the others end the process.
#include "app/ExcDialogFilter.h"
#include "app/TopLevelErrorHandler.h"
#include "common/ProgramGlobals.h"
#include "platform/db/DbError.h"
#include "tests/support/RecordingPrompter.h"

#include <QEvent>
#include <QTimer>
#include <cstdio>
#include <stdexcept>

namespace {

const QEvent::Type kFieldEvent = QEvent::Type(QEvent::User + 1);
const QEvent::Type kEfailEvent = QEvent::Type(QEvent::User + 2);

class Thrower : public QObject {
public:
    bool event(QEvent *e) override
    {
        if (e->type() == kFieldEvent)
            throw DbError(DbErrorKind::FieldNotFound, QStringLiteral("adsSchedHeader: Field 'Foo' not found"));
        if (e->type() == kEfailEvent)
            throw DbError(DbErrorKind::Other,
                          QStringLiteral("Data provider or other service returned an EFAIL status"));
        return QObject::event(e);
    }
};

QString OneLine(QString s)
{
    return s.replace(QLatin1String("\r\n"), QLatin1String("\\r\\n")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

int *volatile g_nowhere = nullptr;

[[gnu::noinline]] void WriteNowhere()
{
    *g_nowhere = 1;
}

[[gnu::noinline]] void Fail()
{
    throw std::runtime_error("boom in a noexcept call");
}

[[gnu::noinline]] void FailInNoexcept() noexcept
{
    Fail();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QByteArray mode = argv[1];
    TTarnwickApplication app(argc, argv);
    ProgramFolder = QString::fromLocal8Bit(argv[2]);
    if (!ProgramFolder.endsWith(QLatin1Char('/')))
        ProgramFolder += QLatin1Char('/');
    InstallTopLevelErrorHandler();

    if (mode == "segv") {
        WriteNowhere();
        return 3;
    }
    if (mode == "terminate") {
        FailInNoexcept();
        return 3;
    }
    if (mode != "events")
        return 2;

    RecordingPrompter prompter;
    ExcFilterHooks &hooks = TheExcFilterHooks();
    hooks.openMail = [](const QUrl &url) {
        std::printf("MAIL|%s\n", url.toEncoded().constData());
        return true;
    };
    hooks.terminate = [] {
        std::printf("TERMINATE\n");
        QCoreApplication::exit(7);
    };
    Thrower thrower;
    thrower.setObjectName(QStringLiteral("thrower"));
    QCoreApplication::postEvent(&thrower, new QEvent(kFieldEvent));
    QCoreApplication::postEvent(&thrower, new QEvent(kEfailEvent));
    QTimer::singleShot(10000, [] { QCoreApplication::exit(9); });
    const int rc = app.exec();
    for (const PromptRequest &box : prompter.boxes)
        std::printf("BOX|%s|%s\n", qPrintable(box.caption), qPrintable(OneLine(box.text)));
    for (const QString &line : LastExceptionReport().split(QLatin1Char('\n')))
        std::printf("REPORT|%s\n", qPrintable(line));
    std::printf("RC|%d\n", rc);
    return 0;
}
