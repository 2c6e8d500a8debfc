#pragma once
// What the main window calls in the integrations subsystem: the bundling
// sessions' close check, the job-file and piece checks of the focused job,
// the label web service's tables, the unfiltered job list, and the launcher
// of the e-mail parameters window.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include "integrations/BundlingSessions.h"

class QWidget;
class WarehouseSession;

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

enum class IntegrationWindow { EmailDefaults };
QString IntegrationWindowCaption(IntegrationWindow window);
int ShowIntegrationWindow(IntegrationWindow window, QWidget *caller);
