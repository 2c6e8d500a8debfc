#pragma once
// Bundling sessions: runs of the sibling program Lumarest on one job each.
// The session tables (one slot per session, never emptied during the run),
// the private local socket the sessions talk to us through, the start of a
// session, the three message handlers of the main window and the close check.
//
// The sessions are other processes of this user. They reach the main window
// only through a Unix stream socket in a folder only we can enter; every peer
// is checked to be of our user, and only the three session numbers get
// through to the window (its table also serves numbers that close the
// schedule or the window).

#include "platform/MessageNumbers.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class Dataset;
class QLabel;
class QLocalServer;
class QLocalSocket;
class WarehouseSession;
class BundlingTransport;

// One frame on the socket: uint32 number, int64 wParam, int64 lParam, little-endian.
constexpr int BundlingFrameSize = 20;
struct BundlingFrame {
    quint32 number = 0;
    qint64 wParam = 0;
    qint64 lParam = 0;
};
QByteArray EncodeBundlingFrame(const BundlingFrame &frame);
BundlingFrame DecodeBundlingFrame(const QByteArray &twentyBytes);

// The folder of the endpoints: $XDG_RUNTIME_DIR/tarnwick, without that
// variable the temporary folder + "/tarnwick-<uid>".
QString BundlingEndpointFolder();
// The endpoint of the main window of the process pid.
QString BundlingEndpointPath(qint64 pid);

// The job path as position 7 of the command: each two consecutive spaces,
// scanning from the left, become a backquote and one space.
QString BundlingJobPathItem(const QString &jobPath);
// Positions 1 to 7 of the command: "BUNDLING_" + kind, our process id, the
// window's left, the job's ID, the slot, "ParamBeforeJob", the job path.
QStringList BundlingCommandItems(const QString &kind, qint64 ourPid, int mainLeft, qint64 jobId, int slot,
                                 const QString &jobPath);
// The argument list of the start: positions 1 to 6, then the rest of the
// command text as one item (its spaces kept).
QStringList BundlingArguments(const QString &commandText);

// The sibling's executable "Lumarest.exe" in the folder, found ignoring case;
// empty when none.
QString FindLumarestExecutable(const QString &folder);

// The update server's host (Site.ini [Update] MainHost), trimmed, without a
// trailing "/"; empty when none.
QString BundlingMainHost();

class BundlingSessions {
public:
    struct Slot {
        qint64 jobId = 0;          // the JobHeader ID of the session's job
        QString command;           // the command text from "BUNDLING_" on
        qint64 processId = 0;      // 0: no process
        int pidfd = -1;            // holds the process, so a reused number never counts
        // 0 not reported yet or ended, 1 asked by us to close, above 1 the
        // session's window.
        quint32 window = 0;
        QPointer<QLocalSocket> connection;  // bound by the session's first window report
    };

    BundlingSessions();
    ~BundlingSessions();
    BundlingSessions(const BundlingSessions &) = delete;
    BundlingSessions &operator=(const BundlingSessions &) = delete;

    QList<Slot> slotList;
    int BundlingProcessCount = 0;
    bool BundlingSessionsOpen = false;
    bool RelaunchBundlingPending = false;
    bool PdfRunPending = false;
    // Milliseconds per wait step while closing by force (500).
    int waitStepMs = 500;
    QPointer<QLabel> lblBundlingOpen;
    // Enables or disables the branch buttons and the File label.
    std::function<void(bool)> enableShopControls;

    // The process of the slot still runs.
    bool SlotRunning(int slot) const;
    // BundlingProcessCount := the running sessions (0 unless bundling is allowed).
    void CountRunningBundlingProcesses(bool bundlingAllowed);
    void UpdateBundlingSessionLabel();
    void EnableShopControls(bool enable);
    // The lowest slot of the job's ID; -1 when none.
    int FindBundlingSlot(qint64 id) const;

    // The socket of the window, listening (made on first use). Null when it
    // cannot listen; the reason is logged.
    BundlingTransport *Transport(QObject *window);
    BundlingTransport *transport() const { return m_transport.get(); }

    // Takes the process into the slot (opens its pidfd).
    void AdoptProcess(int slot, qint64 pid);

private:
    std::unique_ptr<BundlingTransport> m_transport;
};

// The main window's socket. Frames from a peer are checked here and posted
// to the window as the message they name.
class BundlingTransport : public QObject {
    Q_OBJECT
public:
    BundlingTransport(BundlingSessions &sessions, QObject *window);
    ~BundlingTransport() override;

    // Makes the folder (0700, ours, no symlink), removes a stale socket of
    // ours and listens. False with error() when refused.
    bool Listen();
    bool isListening() const;
    QString endpoint() const { return m_endpoint; }
    QString error() const { return m_error; }

    // Writes the frame to the slot's connection; false when it has none.
    bool Send(int slot, const BundlingFrame &frame, int waitMs = 0);
    // The done reply (posted: not waited for).
    bool Reply(int slot, qint64 wParam, qint64 lParam);
    // The close request (0x721, 0, 0), written before the caller goes on (1 s at most).
    bool RequestClose(int slot);

private:
    void acceptConnection();
    void readFrames(QLocalSocket *socket);
    void takeFrame(QLocalSocket *socket, const BundlingFrame &frame);
    void dropped(QLocalSocket *socket, const QString &why);

    BundlingSessions &m_sessions;
    QPointer<QObject> m_window;
    QLocalServer *m_server = nullptr;
    QString m_endpoint;
    QString m_error;
};

// --- the start (the last steps of LaunchBundling) ------------------------------------

struct BundlingStart {
    QString kind;              // the kind word of the bundling menu
    qint64 jobId = 0;          // the job's JobHeader ID
    QString jobPath;           // the job file
    int mainLeft = 0;          // the main window's left
    QString lumarestFolder;    // with trailing "/"
    QObject *window = nullptr; // the main window (gets the sessions' messages)
};
// Remembers the job's folder in lastJobFileLocation, takes a slot, builds the
// command and starts the sibling (no shell). True when it started; otherwise
// the box says so and the slot is removed again.
bool StartBundlingSession(BundlingSessions &sessions, const BundlingStart &start, QString &lastJobFileLocation);

// --- the handlers -------------------------------------------------------------------

// WM_BUNDLINGWINDOW: the slot's window id (a bad slot or id is ignored and logged).
void WMBundlingWindow(BundlingSessions &sessions, WPARAM slot, LPARAM windowId);

struct BundlingDoneOptions {
    bool outletsDone = true;          // BundlingOutletsDone
    bool linesNipplesCombined = false;
    bool weldMainsCombined = false;
    bool makerTestMode = false;       // Dunel.xxx
    int *pingCount = nullptr;         // BundlingPingCount
    QLabel *lblPleaseExit = nullptr;
    // The check a split family's totals get after one of its rows was written
    // (run on that row); empty: none.
    std::function<void(Dataset &)> checkSplitTotals;
    // The follow-ups pending on the row in edit, run before it is posted;
    // empty: none.
    std::function<void()> applyPendingEdits;
};
struct BundlingDoneOutcome {
    int reply = 0;               // 1, -1, or 0 when no session was answered
    bool wrote = false;          // a field was written
    bool onFocusedRow = false;   // the written row is the one the user has focused
    QString recordedField;       // for the window's edit state
    double recordedValue = 0;
};
// WM_BUNDLINGDONE on the job list (adsSchedHeader).
BundlingDoneOutcome WMBundlingDone(BundlingSessions &sessions, Dataset &jobs, const BundlingDoneOptions &options,
                                   WPARAM wParam, LPARAM lParam);

// WM_BUNDLINGCLOSED from a session: the slot ended; the label service's
// refresh and the PDF offer.
void WMBundlingClosed(BundlingSessions &sessions, WarehouseSession &session, WPARAM slot);

// True when open sessions refuse the close. With forcedDatabaseClose the
// sessions are asked to close and waited for (10 s at most), then False.
bool BundlingBlocksClose(BundlingSessions &sessions, bool bundlingAllowed, bool forcedDatabaseClose);
