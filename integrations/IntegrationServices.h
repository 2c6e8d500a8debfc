#pragma once
// What the main window calls in the integrations subsystem: the bundling
// sessions' close check, the job-file and piece checks of the focused job,
// the label web service's tables, the unfiltered job list, and the windows
// not built yet (they say so when opened).

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;
class WarehouseSession;

// Bundling sessions of the sibling program started from this copy.
class BundlingSessions {
public:
    struct Slot {
        qint64 processId = 0;        // 0: no process
        QPointer<QObject> window;    // the session's message window
        QString commandLine;         // to start it again
        bool closing = false;
    };
    QList<Slot> slotList;
    bool closedByForce = false;      // sessions were closed for a maintenance close

    // The sessions whose process still runs.
    int CountRunningBundlingProcesses() const;
    // "Bundling screens open: <n>" while any run, else empty.
    QString UpdateBundlingSessionLabel() const;
    // Milliseconds per wait step while closing by force (500).
    int waitStepMs = 500;
};

// True when bundling sessions refuse the close (the user is told to end them);
// with forcedDatabaseClose the sessions are told to close and False follows.
bool BundlingBlocksClose(BundlingSessions &sessions, bool bundlingAllowed, bool forcedDatabaseClose);

// The recorded .JOB folder of the job; empty when none or not found.
QString GetJobFileFolder(WarehouseSession &session, qint64 jobId);
// The focused job has pieces of one of the four kinds (never in board mode).
bool PiecesExist(WarehouseSession &session);
// The focused job has its .JOB folder and file name recorded.
bool JobLocationExist(WarehouseSession &session);

// WM_OPENPROJECTS, WM_OPENQUILLOLABELS, WM_OPENUNFILTERED, WM_REQUERYUNFILTERED.
void OpenProjectsTable(WarehouseSession &session);
void OpenQuilloLabelsTable(WarehouseSession &session);
void OpenUnfilteredJobs(WarehouseSession &session);
void RequeryUnfilteredJobs(WarehouseSession &session);

enum class IntegrationWindow { EmailDefaults, Projects };
QString IntegrationWindowCaption(IntegrationWindow window);
int ShowIntegrationWindow(IntegrationWindow window, QWidget *caller);
