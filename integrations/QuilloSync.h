#pragma once
// The schedule's mirror of the Quillo label service: a job's project on the
// service, its labels, scans and members copied into the `Project` and
// `QuilloLabels` rows, a bundling PDF attached to every label, a project
// removed. Each routine is handed the session (the focused job in
// `adsSchedHeader`, `adsProject`, `adsQuilloLabels`) and, where it posts, the
// window to post to; none reaches into the main window.
//
// A transport failure (no answer at all) ends a composite operation: it
// sends no further request of its own, so a silent service costs one
// time-out and not one per label.

#include <QString>
#include <QStringList>

class Dataset;
class QObject;
class WarehouseSession;

// Makes sure the focused job has its project on the service; writes
// QuilloPid to the sibling's INI value. False when the user gave up.
bool EnsureQuilloProject(WarehouseSession &session, QObject *window);

// Reloads the labels of QuilloPid (QuilloJobID set by the caller) into the
// schedule. The label list is asked for first; only when it has answered are
// the project's rows replaced, in one transaction that a failure rolls back.
void RefreshQuilloLabels(WarehouseSession &session);

// Copies the labels of pid into the label dataset and their summary into the
// project row (located by QuilloJobID). The number of labels the service
// lists, -1 when that request failed or the service stopped answering.
// Given labelIds, the list is not asked for again.
int SyncProjectLabels(const QString &name, const QString &pid, Dataset &project, Dataset &labels,
                      const QStringList *labelIds = nullptr);

// Attaches the PDF to every label of pid that has a row in the label
// dataset, replacing its earlier one. The number of labels that got it.
int AttachPdfToProjectLabels(const QString &name, const QString &pid, const QString &pdf, Dataset *project,
                             Dataset &labels);

// Deletes every label of the project on the service, then the project.
bool RemoveProjectFromService(const QString &pid);
