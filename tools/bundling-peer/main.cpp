// Stand-in for the sibling program of a bundling session, for tests.
//
// Logs its argument list to $BUNDLING_PEER_LOG, connects to the endpoint of
// the process named by position 2, then runs the lines of the script file
// $BUNDLING_PEER_SCRIPT:
//   window <id>              the window report (slot of position 5)
//   send <number> <w> <l>    any frame ($SLOT and $ID stand for positions 5 and 4)
//   done <w> <l>             a done report; waits up to 5 s for its reply
//   closed                   the end report
//   pdf <path>               writes Quillo [Bundling] pdf
//   half                     half a frame, then exits
//   onclose answer|ignore    what a close request does (answer: end report, exit)
//   stay <ms>                keeps running (answering close requests) for ms
//   exit                     exits at once without a word
// Everything received is logged ("reply <w> <l>", "close-request").

#include "integrations/BundlingSessions.h"
#include "platform/IniStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QStringList>
#include <QTextStream>

#include <cstdio>

namespace {

QFile logFile;
QLocalSocket *sock = nullptr;
QByteArray inbox;
bool answerClose = true;
qint64 slotNo = 0;
qint64 jobId = 0;

void Log(const QString &line)
{
    if (!logFile.isOpen())
        return;
    logFile.write(line.toUtf8() + '\n');
    logFile.flush();
}

qint64 Number(QString t)
{
    t.replace(QStringLiteral("$SLOT"), QString::number(slotNo));
    t.replace(QStringLiteral("$ID"), QString::number(jobId));
    bool ok = false;
    const qint64 v = t.startsWith(QStringLiteral("0x")) ? t.mid(2).toLongLong(&ok, 16) : t.toLongLong(&ok);
    return ok ? v : 0;
}

void Send(quint32 number, qint64 w, qint64 l)
{
    sock->write(EncodeBundlingFrame(BundlingFrame{number, w, l}));
    sock->waitForBytesWritten(1000);
}

[[noreturn]] void Leave(int code)
{
    Log(QStringLiteral("exit"));
    if (sock)
        sock->flush();
    ::fflush(nullptr);
    ::_exit(code);
}

// Reads what came in; true when a reply arrived.
bool Pump(int waitMs)
{
    bool replied = false;
    if (sock->bytesAvailable() == 0 && sock->state() == QLocalSocket::ConnectedState)
        sock->waitForReadyRead(waitMs);
    inbox += sock->readAll();
    while (inbox.size() >= BundlingFrameSize) {
        const BundlingFrame f = DecodeBundlingFrame(inbox.left(BundlingFrameSize));
        inbox.remove(0, BundlingFrameSize);
        if (f.number == WM_BUNDLINGCLOSED && f.wParam == 0 && f.lParam == 0) {
            Log(QStringLiteral("close-request"));
            if (answerClose) {
                Send(WM_BUNDLINGCLOSED, slotNo, 0);
                Leave(0);
            }
        } else {
            Log(QStringLiteral("reply %1 %2").arg(f.wParam).arg(f.lParam));
            replied = replied || f.number == WM_BUNDLINGDONEREPLY;
        }
    }
    if (sock->state() != QLocalSocket::ConnectedState)
        Leave(0);
    return replied;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    logFile.setFileName(qEnvironmentVariable("BUNDLING_PEER_LOG"));
    if (!logFile.fileName().isEmpty())
        logFile.open(QIODevice::WriteOnly | QIODevice::Append);
    Log(QStringLiteral("argc %1").arg(args.size() - 1));
    for (int i = 1; i < args.size(); ++i)
        Log(QStringLiteral("arg%1=%2").arg(i).arg(args.at(i)));
    if (args.size() < 6)
        Leave(2);
    jobId = args.at(4).toLongLong();
    slotNo = args.at(5).toLongLong();

    QLocalSocket socket;
    sock = &socket;
    socket.connectToServer(BundlingEndpointPath(args.at(2).toLongLong()));
    if (!socket.waitForConnected(3000)) {
        Log(QStringLiteral("no connection: ") + socket.errorString());
        Leave(3);
    }
    Log(QStringLiteral("connected"));

    QFile script(qEnvironmentVariable("BUNDLING_PEER_SCRIPT"));
    QStringList lines;
    if (script.open(QIODevice::ReadOnly))
        lines = QString::fromUtf8(script.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &raw : lines) {
        const QStringList t = raw.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (t.isEmpty())
            continue;
        const QString verb = t.at(0);
        if (verb == QLatin1String("window") && t.size() > 1) {
            Send(WM_BUNDLINGWINDOW, slotNo, Number(t.at(1)));
        } else if (verb == QLatin1String("send") && t.size() > 3) {
            Send(quint32(Number(t.at(1))), Number(t.at(2)), Number(t.at(3)));
        } else if (verb == QLatin1String("done") && t.size() > 2) {
            Send(WM_BUNDLINGDONE, Number(t.at(1)), Number(t.at(2)));
            QElapsedTimer clock;
            clock.start();
            bool replied = false;
            while (!replied && clock.elapsed() < 5000)
                replied = Pump(100);
            if (!replied)
                Log(QStringLiteral("noreply %1").arg(Number(t.at(1))));
        } else if (verb == QLatin1String("closed")) {
            Send(WM_BUNDLINGCLOSED, slotNo, 0);
        } else if (verb == QLatin1String("pdf") && t.size() > 1) {
            IniStore ini = IniStore::forKey(QStringLiteral("Quillo"));
            ini.writeString(QStringLiteral("Bundling"), QStringLiteral("pdf"), raw.trimmed().mid(4));
            ini.save();
        } else if (verb == QLatin1String("half")) {
            socket.write(EncodeBundlingFrame(BundlingFrame{WM_BUNDLINGDONE, 21, 1}).left(10));
            socket.waitForBytesWritten(1000);
            Leave(0);
        } else if (verb == QLatin1String("onclose") && t.size() > 1) {
            answerClose = t.at(1) == QLatin1String("answer");
        } else if (verb == QLatin1String("stay") && t.size() > 1) {
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < Number(t.at(1)))
                Pump(100);
        } else if (verb == QLatin1String("exit")) {
            Leave(0);
        }
        Log(QStringLiteral("did ") + raw.trimmed());
    }
    Pump(50);
    Leave(0);
}
