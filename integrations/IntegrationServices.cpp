/*
 * Answers the main window's questions about the focused job and opens the datasets it relies on,
 * all through the shared WarehouseSession. ReadJobFile finds a job by ID. On SQL Server it looks
 * in the already open schedule header dataset; otherwise it uses a search dataset that it opens on
 * first use and requeries afterwards. The folder and location checks build on it. The Project and
 * QuilloLabels openers borrow the schedule header's connection and show a network message when the
 * database throws. ShowIntegrationWindow dispatches by window kind; its two-argument form passes a
 * default-built context.
 */
#include "integrations/IntegrationServices.h"
#include "integrations/EmailDefaultsFrm.h"

#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/ValueConversions.h"
#include "datastore/WarehouseSession.h"
#include "platform/BaseDialog.h"
#include "platform/MessageNumbers.h"
#include "common/TextHelpers.h"

#include <QDebug>
#include <QFileInfo>
#include <QThread>

namespace {


// Only informs the user. The calling opener returns afterwards without retrying.
void TableFailure(const QString &table)
{
    TopMessage(QStringLiteral("Could not connect to ") + table + QStringLiteral(" table") + CRLF
                   + QStringLiteral("Please exit Tarnwick and try again"),
               QStringLiteral("Possible Network Problem"));
}

// FileFolder and FileName of the focused job, read as the job-file checks read them.
bool ReadJobFile(WarehouseSession &s, qint64 jobId, QString &folder, QString &name)
{
    // On SQL Server the schedule header dataset already holds FileFolder and FileName, so no query
    // is made. A column absent from it reads as empty while the lookup still counts as found.
    if (IsSqlServer) {
        Dataset *d = s.adsSchedHeader;
        // The row of that job, not the focused one.
        const int row = d->isOpen() ? d->rowOfId(jobId) : -1;
        if (row < 0)
            return false;
        folder = d->hasField(QStringLiteral("FileFolder")) ? VarToTrimmedStr(d->value(row, QStringLiteral("FileFolder"))) : QString();
        name = d->hasField(QStringLiteral("FileName")) ? VarToTrimmedStr(d->value(row, QStringLiteral("FileName"))) : QString();
        return true;
    }
    // The search dataset reads every job header on first use and is requeried on later calls, so
    // changes made since then show up. locate then moves to the job's row.
    Dataset *h = s.adsHeaderSearch;
    // Without a schedule connection nothing is opened and the job counts as not found.
    if (!s.scheduleConnected())
        return false;
    try {
        if (!h->isOpen()) {
            h->setConnection(s.aconTarnwick());
            h->setSql(QStringLiteral("SELECT ID, FileFolder, FileName, PlcNumber FROM JobHeader ORDER BY ID"));
            h->open();
        } else {
            h->requery();
        }
        if (!h->locate(QStringLiteral("ID"), jobId))
            return false;
        folder = VarToTrimmedStr(h->value(QStringLiteral("FileFolder")));
        name = VarToTrimmedStr(h->value(QStringLiteral("FileName")));
        return true;
    } catch (const DbError &) {
        return false;
    }
}

// -1 when the dataset is closed or empty.
qint64 FocusedJobId(WarehouseSession &s)
{
    Dataset *d = s.adsSchedHeader;
    return d->isOpen() && !d->isEmpty() ? d->value(QStringLiteral("ID")).toLongLong() : -1;
}

} // namespace

QString GetJobFileFolder(WarehouseSession &session, qint64 jobId)
{
    QString folder, name;
    return ReadJobFile(session, jobId, folder, name) ? folder : QString();
}

bool PiecesExist(WarehouseSession &session)
{
    Dataset *d = session.adsSchedHeader;
    // NoneWarehouseMode and a closed or empty job list always answer no.
    if (NoneWarehouseMode || !d->isOpen() || d->isEmpty())
        return false;
    // Any one of the four counts above zero is enough, e.g. LinePieces 0 and WeldedPieces 3
    // answers true. A column the dataset lacks is skipped.
    for (const char *f : {"LinePieces", "NipplePieces", "WeldedPieces", "NonWeldedPieces"}) {
        const QString name = QString::fromLatin1(f);
        if (d->hasField(name) && VarToIntDef(d->value(name)) > 0)
            return true;
    }
    return false;
}

bool JobLocationExist(WarehouseSession &session)
{
    QString folder, name;
    // Both parts must be recorded: a folder without a file name answers false.
    return ReadJobFile(session, FocusedJobId(session), folder, name) && !folder.isEmpty() && !name.isEmpty();
}

void OpenProjectsTable(WarehouseSession &s)
{
    // Nothing happens until the schedule header is open, since its connection is borrowed, nor
    // while QuilloEnabled is off.
    if (!s.adsSchedHeader->isOpen() || !s.QuilloEnabled)
        return;
    Dataset *d = s.adsProject;
    try {
        // Closed first so the SQL and the current warehouse condition are applied anew on each
        // call. WarehouseSqlWhere gives the clause text and its bound values together.
        d->close();
        d->setConnection(s.adsSchedHeader->connection());
        const SqlCondition w = s.WarehouseSqlWhere();
        d->setSql(QStringLiteral("SELECT * FROM Project") + w.sql + QStringLiteral(" ORDER BY JobID"), w.values);
        d->open();
    } catch (const DbError &) {
        TableFailure(QStringLiteral("Project"));
    }
}

void OpenQuilloLabelsTable(WarehouseSession &s)
{
    if (!s.adsSchedHeader->isOpen() || !s.QuilloEnabled)
        return;
    Dataset *d = s.adsQuilloLabels;
    try {
        d->close();
        d->setConnection(s.adsSchedHeader->connection());
        d->setSql(QStringLiteral("SELECT * FROM QuilloLabels"));
        d->open();
    } catch (const DbError &) {
        TableFailure(QStringLiteral("QuilloLabels"));
    }
}

void OpenUnfilteredJobs(WarehouseSession &s)
{
    Dataset *d = s.adsSchedHeaderUnfiltered;
    // Opened once and only on SQL Server. An already open dataset is left as it is and refreshed
    // only through RequeryUnfilteredJobs.
    if (!IsSqlServer || d->isOpen() || !s.scheduleConnected())
        return;
    // Controls are re-enabled after the try whether the open succeeded or threw. A failure is
    // silent and leaves the dataset unopened.
    d->disableControls();
    try {
        d->setConnection(s.aconTarnwick());
        d->setSql(QStringLiteral("SELECT ") + s.JobGridColumnsBase + s.JobGridColumnsSqlExtra
                  + QStringLiteral(" FROM JobHeader"));
        d->open();
    } catch (const DbError &) {
    }
    d->enableControls();
}

void RequeryUnfilteredJobs(WarehouseSession &s)
{
    if (s.adsSchedHeaderUnfiltered->isOpen())
        s.adsSchedHeaderUnfiltered->requery();
}

QString IntegrationWindowCaption(IntegrationWindow window)
{
    switch (window) {
    case IntegrationWindow::EmailDefaults: return QStringLiteral("Email parameters");
    }
    return QString();
}

int ShowIntegrationWindow(IntegrationWindow window, QWidget *caller)
{
    return ShowIntegrationWindow(window, caller, IntegrationWindowContext{});
}

int ShowIntegrationWindow(IntegrationWindow window, QWidget *caller, const IntegrationWindowContext &context)
{
    switch (window) {
    case IntegrationWindow::EmailDefaults:
        // Without e-mail settings in the context there is nothing to edit, so the window is not
        // shown.
        if (!context.email)
            return mrCancel;
        EmailDefaultsShowCancel = false;
        return ShowEmailDefaults(caller, *context.email, context.emailServices);
    }
    // Every window has its case above; a value outside them is a programming error.
    qWarning() << "unhandled integration window" << int(window);
    return mrCancel;
}
