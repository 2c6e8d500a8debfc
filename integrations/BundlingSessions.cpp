/*
 * Runs the sibling bundling program as separate processes, one per job, and tracks each in a slot
 * table whose index is the session's slot number. StartBundlingSession builds the command and
 * starts the process detached, keeping a pidfd so liveness can be polled without any message.
 * BundlingSessions::Transport opens a per-user Unix socket on first use, and sessions send fixed
 * 20-byte frames over it. BundlingTransport checks each peer and frame, binds a socket to a slot
 * on its first window report, and posts accepted frames to the main window. The three WM handlers
 * then update the slot, write done counts into the job list and reply over the same socket, while
 * BundlingBlocksClose uses the counts and pidfds to refuse or force the window's close.
 */
#include "integrations/BundlingSessions.h"

#include "common/FileHelpers.h"
#include "common/InternetDownloads.h"
#include "common/MessageBoxes.h"
#include "common/SiteSettings.h"
#include "common/ValueConversions.h"
#include "datastore/WarehouseSession.h"
#include "integrations/Quillo.h"
#include "integrations/QuilloSync.h"
#include "platform/IniStore.h"
#include "platform/db/Dataset.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QThread>
#include <QUrl>
#include <QWidget>
#include <QtEndian>

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Names of dynamic properties kept on each peer socket: whether an unknown message was already
// logged for that peer, and the bytes of a frame not yet complete.
const char *kPeerLogged = "tarnwickUnknownLogged";
const char *kPeerBuffer = "tarnwickFrameBuffer";

const QString kNotExecuted = QStringLiteral("Lumarest.EXE not executed");
const QString kUnableToOpen = QStringLiteral("Unable to open Lumarest for Bundling.");

// Returns a descriptor that refers to the process itself rather than to its number. Returns -1 for
// a non-positive pid, when the system call fails, or when the platform headers lack the call; such
// a slot is then never counted as running.
int OpenPidfd(qint64 pid)
{
#ifdef SYS_pidfd_open
    if (pid <= 0)
        return -1;
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
#else
    Q_UNUSED(pid);
    return -1;
#endif
}

bool PidfdRunning(int fd)
{
    if (fd < 0)
        return false;
    // The poll has a zero timeout, so this never blocks. A result of 0 means not readable, so the
    // process still runs; an ended process (1) and a poll error (-1) both read as not running.
    pollfd p{fd, POLLIN, 0};
    // The descriptor becomes readable once the process has ended.
    const int r = ::poll(&p, 1, 0);
    return r == 0;
}

// SO_PEERCRED yields the credentials of the process at the other end of the Unix socket. The peer
// is accepted only when the call succeeds, fills the whole struct, and its uid equals our
// effective uid.
bool PeerIsOurUser(QLocalSocket *socket)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    const int fd = int(socket->socketDescriptor());
    return fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred
           && cred.uid == ::geteuid();
}

// The folder made or checked: a real folder of ours, 0700.
bool PrepareFolder(const QString &folder, QString &why)
{
    // lstat does not follow symlinks, so a symlink in the folder's place fails the S_ISDIR test
    // below instead of being followed.
    const QByteArray path = QFile::encodeName(folder);
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) {
        if (errno != ENOENT) {
            why = QStringLiteral("cannot read the folder %1").arg(folder);
            return false;
        }
        // Parents are made with default permissions; only the last folder gets 0700.
        QDir().mkpath(QFileInfo(folder).path());
        // EEXIST means another process made it between the lstat and here; the second lstat then
        // checks what is actually there.
        if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
            why = QStringLiteral("cannot make the folder %1").arg(folder);
            return false;
        }
        if (::lstat(path.constData(), &st) != 0) {
            why = QStringLiteral("cannot read the folder %1").arg(folder);
            return false;
        }
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        why = QStringLiteral("%1 is not a folder of ours").arg(folder);
        return false;
    }
    // mkdir's mode is reduced by the umask and an existing folder may have any mode, so the mode
    // is forced to exactly 0700 when it differs.
    if ((st.st_mode & 0777) != 0700 && ::chmod(path.constData(), 0700) != 0) {
        why = QStringLiteral("cannot protect the folder %1").arg(folder);
        return false;
    }
    return true;
}

// A stale socket of ours is removed; anything else in its place refuses.
bool ClearEndpoint(const QString &endpoint, QString &why)
{
    // A missing endpoint needs nothing done. Any other lstat failure returns false without setting
    // why.
    const QByteArray path = QFile::encodeName(endpoint);
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return errno == ENOENT;
    // Only a socket owned by our user is unlinked, as one left behind by an earlier run; a file,
    // folder or another user's socket is left in place and refuses the listen.
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid() || ::unlink(path.constData()) != 0) {
        why = QStringLiteral("%1 is in the way").arg(endpoint);
        return false;
    }
    return true;
}

bool SlotInRange(const BundlingSessions &s, qint64 slot)
{
    // Takes qint64 so raw WPARAM values from frames can be tested before any narrowing to int.
    return slot >= 0 && slot < s.slotList.size();
}

qint64 Count(const Dataset &d, const QString &field)
{
    // 0 when the dataset has no such field, so adding to an absent count starts from zero.
    return d.hasField(field) ? qint64(VarToIntDef(d.value(field))) : 0;
}

} // namespace

// --- frames, endpoint, command --------------------------------------------------------

QByteArray EncodeBundlingFrame(const BundlingFrame &f)
{
    // Layout: number at bytes 0..3, wParam at 4..11, lParam at 12..19, all little-endian, 20 bytes
    // in total.
    QByteArray out(BundlingFrameSize, '\0');
    qToLittleEndian<quint32>(f.number, out.data());
    qToLittleEndian<qint64>(f.wParam, out.data() + 4);
    qToLittleEndian<qint64>(f.lParam, out.data() + 12);
    return out;
}

BundlingFrame DecodeBundlingFrame(const QByteArray &b)
{
    BundlingFrame f;
    // Input shorter than a frame gives an all-zero frame. Number 0 matches none of the accepted
    // messages, so takeFrame drops it.
    if (b.size() < BundlingFrameSize)
        return f;
    f.number = qFromLittleEndian<quint32>(b.constData());
    f.wParam = qFromLittleEndian<qint64>(b.constData() + 4);
    f.lParam = qFromLittleEndian<qint64>(b.constData() + 12);
    return f;
}

QString BundlingEndpointFolder()
{
    // Under the runtime folder the name carries no uid, because that folder is already per user;
    // in the shared temporary folder the uid keeps users apart.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return QDir::cleanPath(runtime) + QStringLiteral("/tarnwick");
    return QDir::cleanPath(QDir::tempPath()) + QStringLiteral("/tarnwick-%1").arg(::geteuid());
}

QString BundlingEndpointPath(qint64 pid)
{
    // One endpoint per main-window process, so several instances of this program do not collide.
    return BundlingEndpointFolder() + QStringLiteral("/bundling-%1").arg(quint64(pid));
}

// Scans left to right and consumes pairs of spaces. Example: "a  b" gives "a` b"; "a   b" (three
// spaces) gives "a`  b", because the third space has no partner and is copied as is.
QString BundlingJobPathItem(const QString &jobPath)
{
    QString out;
    out.reserve(jobPath.size());
    for (int i = 0; i < jobPath.size();) {
        if (jobPath.at(i) == QLatin1Char(' ') && i + 1 < jobPath.size() && jobPath.at(i + 1) == QLatin1Char(' ')) {
            out += QStringLiteral("` ");
            i += 2;
        } else {
            out += jobPath.at(i++);
        }
    }
    return out;
}

QStringList BundlingCommandItems(const QString &kind, qint64 ourPid, int mainLeft, qint64 jobId, int slot,
                                 const QString &jobPath)
{
    // Joined with single spaces these form the command text, which BundlingArguments splits again
    // at the same points.
    return {QStringLiteral("BUNDLING_") + kind,
            QString::number(quint64(ourPid)),
            QString::number(mainLeft),
            QString::number(jobId),
            QString::number(slot),
            QStringLiteral("ParamBeforeJob"),
            BundlingJobPathItem(jobPath)};
}

// Splits at the first six single spaces and keeps the rest whole. Example: "BUNDLING_X 100 0 5 0
// ParamBeforeJob /a b.job" gives seven items, the last "/a b.job". Text with fewer spaces gives
// fewer items; two adjacent spaces give an empty item.
QStringList BundlingArguments(const QString &commandText)
{
    QStringList args;
    int from = 0;
    for (int n = 0; n < 6; ++n) {
        const int space = commandText.indexOf(QLatin1Char(' '), from);
        if (space < 0) {
            args << commandText.mid(from);
            return args;
        }
        args << commandText.mid(from, space - from);
        from = space + 1;
    }
    args << commandText.mid(from);
    return args;
}

QString FindLumarestExecutable(const QString &folder)
{
    // Only executable regular files are listed, and the first case-insensitive match in listing
    // order wins.
    const QDir dir(folder);
    for (const QFileInfo &f : dir.entryInfoList(QDir::Files | QDir::Executable))
        if (f.fileName().compare(QStringLiteral("Lumarest.exe"), Qt::CaseInsensitive) == 0)
            return f.absoluteFilePath();
    return QString();
}

QString BundlingMainHost()
{
    return SiteSettings().updateMainHost();
}

// --- session tables -------------------------------------------------------------------

BundlingSessions::BundlingSessions() = default;

BundlingSessions::~BundlingSessions()
{
    // Each slot owns its pidfd, so the descriptors are released with the table.
    for (Slot &s : slotList)
        if (s.pidfd >= 0)
            ::close(s.pidfd);
}

bool BundlingSessions::SlotRunning(int slot) const
{
    // An out-of-range slot, or one without a pidfd, reads as not running.
    return SlotInRange(*this, slot) && PidfdRunning(slotList.at(slot).pidfd);
}

void BundlingSessions::CountRunningBundlingProcesses(bool bundlingAllowed)
{
    // Recomputed from the pidfds rather than from close messages, so a session that ended without
    // reporting is no longer counted.
    BundlingProcessCount = 0;
    if (!bundlingAllowed)
        return;
    for (int i = 0; i < slotList.size(); ++i)
        BundlingProcessCount += SlotRunning(i) ? 1 : 0;
}

void BundlingSessions::UpdateBundlingSessionLabel()
{
    // BundlingSessionsOpen is derived from the count here, so callers must update
    // BundlingProcessCount first. The shop controls disabled by StartBundlingSession come back
    // only once the count reaches 0.
    BundlingSessionsOpen = BundlingProcessCount > 0;
    if (lblBundlingOpen) {
        lblBundlingOpen->setText(QStringLiteral("Bundling screens open: %1").arg(BundlingProcessCount));
        lblBundlingOpen->setVisible(BundlingSessionsOpen);
    }
    if (!BundlingSessionsOpen)
        EnableShopControls(true);
}

void BundlingSessions::EnableShopControls(bool enable)
{
    // Does nothing when no callback was set.
    if (enableShopControls)
        enableShopControls(enable);
}

int BundlingSessions::FindBundlingSlot(qint64 id) const
{
    // Linear scan from the front, so with duplicate job IDs the lowest slot wins.
    for (int i = 0; i < slotList.size(); ++i)
        if (slotList.at(i).jobId == id)
            return i;
    return -1;
}

BundlingTransport *BundlingSessions::Transport(QObject *window)
{
    // The transport is made once and kept; later calls only retry the listen if the server is not
    // listening, for example after an earlier Listen failed.
    if (!m_transport)
        m_transport = std::make_unique<BundlingTransport>(*this, window);
    if (!m_transport->isListening() && !m_transport->Listen()) {
        qWarning("Bundling: %s", qPrintable(m_transport->error()));
        return nullptr;
    }
    return m_transport.get();
}

void BundlingSessions::AdoptProcess(int slot, qint64 pid)
{
    // The caller must pass a valid index. An earlier pidfd of the slot is closed so it is not
    // leaked when the slot is reused.
    Slot &s = slotList[slot];
    if (s.pidfd >= 0)
        ::close(s.pidfd);
    s.processId = pid;
    s.pidfd = OpenPidfd(pid);
}

// --- transport ------------------------------------------------------------------------

BundlingTransport::BundlingTransport(BundlingSessions &sessions, QObject *window)
    : m_sessions(sessions), m_window(window)
{
}

BundlingTransport::~BundlingTransport()
{
    // The server is also a child of this object; it is closed and deleted explicitly so the
    // endpoint stops accepting before the rest of the object goes.
    if (m_server) {
        m_server->close();
        delete m_server;
    }
}

bool BundlingTransport::isListening() const
{
    return m_server && m_server->isListening();
}

bool BundlingTransport::Listen()
{
    m_error.clear();
    const QString folder = BundlingEndpointFolder();
    m_endpoint = BundlingEndpointPath(QCoreApplication::applicationPid());
    // sun_path must also hold the terminating NUL, so a path of exactly its size is already too
    // long.
    if (QFile::encodeName(m_endpoint).size() >= int(sizeof(sockaddr_un::sun_path))) {
        m_error = QStringLiteral("the endpoint %1 is too long").arg(m_endpoint);
        return false;
    }
    if (!PrepareFolder(folder, m_error) || !ClearEndpoint(m_endpoint, m_error))
        return false;
    // A server left from a failed earlier attempt is replaced, not reused.
    delete m_server;
    m_server = new QLocalServer(this);
    // Restricts the socket file to our user, in addition to the 0700 folder and the per-peer uid
    // check.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &BundlingTransport::acceptConnection);
    if (!m_server->listen(m_endpoint)) {
        m_error = QStringLiteral("cannot listen at %1: %2").arg(m_endpoint, m_server->errorString());
        return false;
    }
    return true;
}

void BundlingTransport::acceptConnection()
{
    // Drains every pending connection; a signal may stand for more than one.
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (!PeerIsOurUser(socket)) {
            qWarning("Bundling: a peer of another user was refused");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Slot.connection is a QPointer, so deleteLater on disconnect clears the slot's binding by
        // itself.
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrames(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Data that arrived before the readyRead connection was made is read now.
        readFrames(socket);
    }
}

void BundlingTransport::readFrames(QLocalSocket *socket)
{
    // The leftover of the previous call is prepended. Example: 45 bytes available give two frames
    // (40 bytes) and 5 bytes kept for the next call.
    QByteArray buffer = socket->property(kPeerBuffer).toByteArray() + socket->readAll();
    int at = 0;
    while (buffer.size() - at >= BundlingFrameSize) {
        takeFrame(socket, DecodeBundlingFrame(buffer.mid(at, BundlingFrameSize)));
        at += BundlingFrameSize;
        // Stops if the peer is gone while its frames are being handled; the remaining bytes are
        // then dropped with the socket.
        if (socket->state() != QLocalSocket::ConnectedState)
            return;
    }
    // A partial frame waits for the rest; a peer that leaves in the middle of
    // one is gone with it.
    socket->setProperty(kPeerBuffer, buffer.mid(at));
}

void BundlingTransport::dropped(QLocalSocket *socket, const QString &why)
{
    // Only logs. The socket stays connected and its later frames are still read.
    qWarning("Bundling: %s", qPrintable(why));
    Q_UNUSED(socket);
}

void BundlingTransport::takeFrame(QLocalSocket *socket, const BundlingFrame &f)
{
    // Unknown numbers are dropped, and only the first per socket is logged, so a peer that floods
    // them fills the log once.
    if (f.number != WM_BUNDLINGDONE && f.number != WM_BUNDLINGCLOSED && f.number != WM_BUNDLINGWINDOW) {
        if (!socket->property(kPeerLogged).toBool()) {
            socket->setProperty(kPeerLogged, true);
            dropped(socket, QStringLiteral("message 0x%1 from a session dropped").arg(f.number, 0, 16));
        }
        return;
    }
    if (f.number == WM_BUNDLINGWINDOW || f.number == WM_BUNDLINGCLOSED) {
        // wParam is tested as a 64-bit value before the int cast below, so a huge value cannot
        // wrap into range.
        if (!SlotInRange(m_sessions, f.wParam)) {
            dropped(socket, QStringLiteral("slot %1 outside the sessions").arg(f.wParam));
            return;
        }
        BundlingSessions::Slot &slot = m_sessions.slotList[int(f.wParam)];
        // Once a socket has bound a slot, only that socket may report for it.
        if (slot.connection && slot.connection != socket) {
            dropped(socket, QStringLiteral("slot %1 belongs to another session").arg(f.wParam));
            return;
        }
        if (f.number == WM_BUNDLINGWINDOW) {
            // Window ids 0 and 1 carry their own meanings in Slot.window (not reported or ended,
            // and asked to close), so only values from 2 to the 32-bit maximum are real ids.
            if (f.lParam < 2 || f.lParam > qint64(0xFFFFFFFFu)) {
                dropped(socket, QStringLiteral("window id %1 refused").arg(f.lParam));
                return;
            }
            // The first valid window report binds this socket to the slot. A repeat from the same
            // socket is accepted again.
            slot.connection = socket;
        } else if (!slot.connection) {
            dropped(socket, QStringLiteral("end of slot %1 from an unknown session").arg(f.wParam));
            return;
        }
    }
    if (f.number == WM_BUNDLINGDONE) {
        // Counts are taken only from a session that has reported its window.
        bool bound = false;
        // The socket only has to be bound to some slot; which slot the done report concerns is
        // taken later from the job ID in wParam.
        for (const BundlingSessions::Slot &s : m_sessions.slotList)
            bound = bound || s.connection == socket;
        if (!bound) {
            dropped(socket, QStringLiteral("done report from a session without a window"));
            return;
        }
    }
    // Posted rather than called, so the handlers run later from the window's event loop. A
    // destroyed window clears the QPointer and the frame is dropped.
    if (m_window)
        PostMessage(m_window, f.number, WPARAM(f.wParam), LPARAM(f.lParam));
}

bool BundlingTransport::Send(int slot, const BundlingFrame &frame, int waitMs)
{
    if (!SlotInRange(m_sessions, slot))
        return false;
    QLocalSocket *socket = m_sessions.slotList.at(slot).connection;
    if (!socket || socket->state() != QLocalSocket::ConnectedState)
        return false;
    // write only queues the bytes; a short or failed queue returns false.
    if (socket->write(EncodeBundlingFrame(frame)) != BundlingFrameSize)
        return false;
    if (waitMs > 0) {
        // Each wait may take up to waitMs, and the loop runs until the buffer is empty, so a slow
        // peer can hold the caller longer than one waitMs.
        while (socket->bytesToWrite() > 0)
            if (!socket->waitForBytesWritten(waitMs))
                return false;
        return true;
    }
    // Non-blocking: pushes what the socket can take now and leaves the rest to the event loop.
    socket->flush();
    return true;
}

bool BundlingTransport::Reply(int slot, qint64 wParam, qint64 lParam)
{
    // The original wParam is echoed back, so the session can match the answer to its report; the
    // result goes in lParam.
    return Send(slot, BundlingFrame{WM_BUNDLINGDONEREPLY, wParam, lParam});
}

bool BundlingTransport::RequestClose(int slot)
{
    // Waits because the caller blocks its event loop afterwards and the queued bytes would
    // otherwise not leave.
    return Send(slot, BundlingFrame{WM_BUNDLINGCLOSED, 0, 0}, 1000);
}

// --- the start ------------------------------------------------------------------------

bool StartBundlingSession(BundlingSessions &sessions, const BundlingStart &start, QString &lastJobFileLocation)
{
    // Set before any check, so the folder is remembered even when the start fails.
    lastJobFileLocation = WithTrailingSlash(QFileInfo(start.jobPath).path());
    sessions.EnableShopControls(false);
    // Lets the disabled controls repaint before the executable lookup and the process start.
    QCoreApplication::processEvents();

    const QString exe = FindLumarestExecutable(start.lumarestFolder);
    BundlingTransport *transport = sessions.Transport(start.window);
    if (!transport || exe.isEmpty()) {
        AppTimedMessage(kUnableToOpen, kNotExecuted);
        sessions.UpdateBundlingSessionLabel();
        return false;
    }

    // The slot number written into the command is the running count, kept within 0 and the list
    // size. Example: 2 slots listed and 2 running give slot 2, also the index the new entry takes.
    const int slot = qBound(0, sessions.BundlingProcessCount, int(sessions.slotList.size()));
    BundlingSessions::Slot entry;
    entry.jobId = start.jobId;
    entry.command = BundlingCommandItems(start.kind, QCoreApplication::applicationPid(), start.mainLeft,
                                         start.jobId, slot, start.jobPath)
                        .join(QLatin1Char(' '));
    // The entry is appended before the start so its pid can be adopted into the right index once
    // the process exists.
    sessions.slotList.append(entry);
    const int added = int(sessions.slotList.size()) - 1;

    qint64 pid = 0;
    // No shell is involved: the executable gets the split items directly, and the job path stays
    // one item even if it contains spaces.
    const bool started = QProcess::startDetached(exe, BundlingArguments(entry.command), QString(), &pid);
    if (started) {
        sessions.AdoptProcess(added, pid);
        ++sessions.BundlingProcessCount;
    } else {
        // The entry appended above is the last one, so a failed start leaves the table as it was.
        sessions.slotList.removeLast();
        AppTimedMessage(kUnableToOpen, kNotExecuted);
    }
    sessions.UpdateBundlingSessionLabel();
    return started;
}

// --- handlers -------------------------------------------------------------------------

void WMBundlingWindow(BundlingSessions &sessions, WPARAM slot, LPARAM windowId)
{
    // The same checks as in takeFrame are repeated, since the handler also takes values that did
    // not come through the transport.
    if (!SlotInRange(sessions, slot) || windowId < 2 || windowId > qint64(0xFFFFFFFFu)) {
        qWarning("Bundling: window report of slot %lld (%lld) ignored", qlonglong(slot), qlonglong(windowId));
        return;
    }
    sessions.slotList[int(slot)].window = quint32(windowId);
}

namespace {

// Applies a done code to the row being edited; the recorded field, or empty
// when the code writes nothing.
QString ApplyDoneCode(Dataset &d, int code, qint64 q, const BundlingDoneOptions &o)
{
    // The combined fields always receive the amount, but the field returned depends on whether the
    // user views the pair combined.
    const QString line = QStringLiteral("LineDone"), nipple = QStringLiteral("NippleDone"),
                  lineComb = QStringLiteral("LineCombinedDone"), welded = QStringLiteral("WeldedDone"),
                  nonWelded = QStringLiteral("NonWeldedDone"), weldComb = QStringLiteral("WeldedCombinedDone"),
                  outlets = QStringLiteral("OutletsDone"), hanger = QStringLiteral("HangerDone");
    // Adds q to the current count; a missing field counts as 0.
    auto add = [&](const QString &f) { d.setValue(f, Count(d, f) + q); };
    switch (code) {
    // Codes in the 20s add the amount. Example: LineDone 5 and q 2 make LineDone 7 and raise
    // LineCombinedDone by 2.
    case 21: add(line); add(lineComb); return o.linesNipplesCombined ? lineComb : line;
    case 22: add(nipple); add(lineComb); return o.linesNipplesCombined ? lineComb : nipple;
    case 23: add(welded); add(weldComb); return o.weldMainsCombined ? weldComb : welded;
    case 24: add(nonWelded); add(weldComb); return o.weldMainsCombined ? weldComb : nonWelded;
    case 25:
        if (!o.outletsDone)
            return QString();
        add(outlets);
        return outlets;
    case 26: add(hanger); return hanger;
    // Codes in the 10s set the amount and recompute the combined field from its sibling. Example:
    // q 4 with NippleDone 3 makes LineDone 4 and LineCombinedDone 7.
    case 11:
        d.setValue(line, q);
        d.setValue(lineComb, q + Count(d, nipple));
        return o.linesNipplesCombined ? lineComb : line;
    case 12:
        d.setValue(nipple, q);
        d.setValue(lineComb, Count(d, line) + q);
        return o.linesNipplesCombined ? lineComb : nipple;
    case 13:
        d.setValue(welded, q);
        d.setValue(weldComb, q + Count(d, nonWelded));
        return o.weldMainsCombined ? weldComb : welded;
    case 14:
        d.setValue(nonWelded, q);
        d.setValue(weldComb, Count(d, welded) + q);
        return o.weldMainsCombined ? weldComb : nonWelded;
    case 15:
        if (!o.outletsDone)
            return QString();
        d.setValue(outlets, q);
        return outlets;
    case 16: d.setValue(hanger, q); return hanger;
    default: return QString();
    }
}

// Lists exactly the codes for which ApplyDoneCode writes and returns a field, so the row is only
// put in edit when something will be written.
bool CodeWrites(int code, bool outletsDone)
{
    switch (code) {
    case 11: case 12: case 13: case 14: case 16:
    case 21: case 22: case 23: case 24: case 26:
        return true;
    case 15: case 25:
        return outletsDone;
    default:
        return false;
    }
}

} // namespace

BundlingDoneOutcome WMBundlingDone(BundlingSessions &sessions, Dataset &jobs, const BundlingDoneOptions &o,
                                   WPARAM wParam, LPARAM lParam)
{
    BundlingDoneOutcome out;
    // A row already in edit is finished first, so the later locate and edit do not carry the
    // user's unfinished changes along.
    if (jobs.isEditing() && o.applyPendingEdits)
        o.applyPendingEdits();   // a confirmed edit's follow-up posts its row with it
    if (jobs.isEditing()) {
        try {
            jobs.post();
        } catch (const DbError &) {
            // A failing post discards the user's pending edit instead of blocking the session's
            // report.
            jobs.cancel();
        }
    }
    // wParam is decimal: its first two digits are the code and the rest is the job ID. Example:
    // 2312345 gives code 23 and job 12345. A two-digit value such as 99 names the focused row's
    // job.
    const QString text = QString::number(qint64(wParam));
    const int code = text.left(2).toInt();
    const qint64 q = qint64(lParam);
    const bool hasRow = jobs.isOpen() && !jobs.isEmpty();
    const qint64 remembered = hasRow ? jobs.value(QStringLiteral("ID")).toLongLong() : 0;
    bool ok = true;
    const qint64 target = text.size() > 2 ? text.mid(2).toLongLong(&ok) : remembered;
    // With no row and no ID in wParam, or an ID that does not parse, no slot is found.
    const int slot = ok && (hasRow || text.size() > 2) ? sessions.FindBundlingSlot(target) : -1;
    if (slot < 0)
        return out;   // no session holds that job: nobody to answer
    auto reply = [&](int r) {
        out.reply = r;
        // The reply is sent only if a transport exists; out.reply records it either way.
        if (BundlingTransport *t = sessions.transport())
            t->Reply(slot, qint64(wParam), r);
    };

    // Code 99 is a liveness check: it writes nothing and is always answered with 1; in test mode a
    // counter also shows how many arrived.
    if (code == 99) {
        if (o.makerTestMode && o.pingCount) {
            ++*o.pingCount;
            if (o.lblPleaseExit) {
                o.lblPleaseExit->setText(QString::number(*o.pingCount));
                o.lblPleaseExit->setVisible(true);
            }
        }
        reply(1);
        return out;
    }

    // Disabled so the grid does not follow the cursor while it moves to another job and back.
    jobs.disableControls();
    try {
        // The focused row is used in place without a locate; any other job is searched by ID,
        // which moves the cursor.
        const bool found = jobs.isOpen() && (remembered == target && hasRow ? true : jobs.locateId(target));
        if (!found) {
            jobs.enableControls();
            AppTimedMessage(QStringLiteral("Tried to assign Done values from Bundling, but Job was not found.\r\n(")
                                + QString::number(target) + QStringLiteral(")"),
                            QStringLiteral("Problem"));
            reply(-1);
            return out;
        }
        if (CodeWrites(code, o.outletsDone)) {
            jobs.edit();
            const QString field = ApplyDoneCode(jobs, code, q, o);
            try {
                jobs.post();
            } catch (...) {
                if (jobs.isEditing())
                    jobs.cancel();
                throw;
            }
            out.wrote = true;
            out.recordedField = field;
            // The field is never empty here: CodeWrites is true only for codes whose ApplyDoneCode
            // result names a field.
            out.recordedValue = VarToFloatDef(jobs.value(field));
            out.onFocusedRow = target == remembered;
            // Runs while the cursor is still on the written row, before it goes back to the
            // focused one.
            if (!out.onFocusedRow && o.checkSplitTotals)
                o.checkSplitTotals(jobs);
        }
        if (target != remembered && hasRow)
            jobs.locateId(remembered);
    } catch (...) {
        // Puts the cursor back if it moved; a failure there is ignored so the error answer still
        // goes out.
        if (jobs.isOpen() && hasRow && jobs.value(QStringLiteral("ID")).toLongLong() != remembered) {
            try {
                jobs.locateId(remembered);
            } catch (...) {
            }
        }
        jobs.enableControls();
        out.wrote = false;
        reply(-1);
        return out;
    }
    jobs.enableControls();
    reply(1);
    return out;
}

void WMBundlingClosed(BundlingSessions &sessions, WarehouseSession &session, WPARAM slot)
{
    if (!SlotInRange(sessions, slot)) {
        qWarning("Bundling: end report of slot %lld ignored", qlonglong(slot));
        return;
    }
    BundlingSessions::Slot &entry = sessions.slotList[int(slot)];
    // A slot marked 1 (asked to close) keeps that mark, so BundlingBlocksClose's requests stay
    // visible; otherwise the window is cleared.
    if (entry.window != 1)
        entry.window = 0;
    // Floored at 0, since a close may arrive after a recount already dropped the session.
    if (sessions.BundlingProcessCount >= 1)
        --sessions.BundlingProcessCount;
    sessions.UpdateBundlingSessionLabel();

    Dataset &jobs = *session.adsSchedHeader;
    const bool hasRow = jobs.isOpen() && !jobs.isEmpty();
    if (hasRow && jobs.hasField(QStringLiteral("JobID")))
        QuilloJobID = VarToStrDef(jobs.value(QStringLiteral("JobID")));
    RefreshQuilloLabels(session);

    if (!sessions.PdfRunPending)
        return;
    // Cleared before the checks, so the PDF offer is made at most once per pending run, even when
    // a check below stops it.
    sessions.PdfRunPending = false;
    if (!session.QuilloEnabled)
        return;
    const QString pdf = IniStore::forKey(QStringLiteral("Quillo")).readString(QStringLiteral("Bundling"),
                                                                             QStringLiteral("pdf"));
    const QString rowPid = hasRow && jobs.hasField(QStringLiteral("pid"))
                               ? VarToTrimmedStr(jobs.value(QStringLiteral("pid")))
                               : QString();
    const QString host = BundlingMainHost();
    if (pdf.isEmpty() || !QFileInfo(pdf).isFile() || rowPid.isEmpty() || host.isEmpty())
        return;
    const QString name = QFileInfo(pdf).fileName();
    const QString address = QStringLiteral("http://") + host + QStringLiteral("/Quillo/PDF/")
                            + QString::fromLatin1(QUrl::toPercentEncoding(name));
    // The remote copy must already exist on the server and be larger than 5000 bytes before the
    // user is asked.
    if (UrlContentLength(address) <= 5000)
        return;
    if (TopMessageBox(QStringLiteral("Do you wish to attach this PDF to ALL labels in this Quillo project?"),
                      QStringLiteral("Quillo attachment option"), MB_YESNO | MB_ICONQUESTION)
        != IDYES)
        return;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    Dataset &labels = *session.adsQuilloLabels;
    Dataset *project = session.adsProject;
    int n = 0;
    try {
        labels.close();
        labels.setConnection(jobs.connection());
        // The labels dataset is reopened on the job list's connection, filtered by the project's
        // pid.
        labels.setSql(QStringLiteral("SELECT * FROM QuilloLabels WHERE pid = ?"), {QuilloPid});
        labels.open();
        const QString projectName = project && project->isOpen() && !project->isEmpty()
                                        ? VarToStrDef(project->value(QStringLiteral("Project Name")))
                                        : QString();
        n = AttachPdfToProjectLabels(projectName, QuilloPid, pdf, project, labels);
    } catch (...) {
        // The wait cursor is lifted for the message and set again, so the single restore below
        // stays balanced.
        QGuiApplication::restoreOverrideCursor();
        TopMessage(QStringLiteral("PDF attachment was not successful"), QStringLiteral("Failed"));
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        n = 0;
    }
    labels.close();
    QGuiApplication::restoreOverrideCursor();
    TopMessage(QString::number(n) + QStringLiteral(" Quillo labels updated"),
               n > 0 ? QStringLiteral("Completed.") : QStringLiteral("Failed."));
}

bool BundlingBlocksClose(BundlingSessions &sessions, bool bundlingAllowed, bool forcedDatabaseClose)
{
    // Nothing blocks when bundling is off or no session is known to be open.
    if (!bundlingAllowed || !sessions.BundlingSessionsOpen)
        return false;
    if (!forcedDatabaseClose) {
        // Recounted first, so sessions that ended without reporting no longer block the close.
        sessions.CountRunningBundlingProcesses(bundlingAllowed);
        sessions.UpdateBundlingSessionLabel();
        if (sessions.BundlingSessionsOpen) {
            AppTimedMessage(QStringLiteral("You must first exit any Bundling processes."),
                            QStringLiteral("Bundling in Progress"));
            return true;
        }
        return false;
    }
    QList<int> asked;
    for (int i = 0; i < sessions.slotList.size(); ++i) {
        BundlingSessions::Slot &s = sessions.slotList[i];
        // Only sessions that reported a window have a bound socket to ask; each is marked 1 and
        // its index remembered for the wait.
        if (s.window > 1) {
            if (BundlingTransport *t = sessions.transport())
                t->RequestClose(i);
            s.window = 1;
            sessions.RelaunchBundlingPending = true;
            asked << i;
        }
    }
    // Blocking on purpose: session messages wait until the close has run.
    for (int step = 0; step < 20; ++step) {
        // Liveness is read from the pidfds, since close reports arrive as posted messages that
        // cannot run during this loop. At most 20 steps of waitStepMs, 10 s at 500 ms.
        sessions.CountRunningBundlingProcesses(bundlingAllowed);
        sessions.UpdateBundlingSessionLabel();
        bool waiting = false;
        for (int i : asked)
            waiting = waiting || sessions.SlotRunning(i);
        if (!waiting || !sessions.BundlingSessionsOpen)
            break;
        QThread::msleep(sessions.waitStepMs);
    }
    // A forced close never blocks, whether or not the sessions ended in time.
    return false;
}
