/*
 * Keeps a job's label-service project and the schedule's Project and QuilloLabels rows in step.
 * EnsureQuilloProject finds or creates the pid of the focused job and writes it for the sibling
 * program. SyncProjectLabels pulls each label's position, tags and latest scan, and then the
 * project's members, into a project row and its label rows; it serves both the schedule tables and
 * the server load's memory tables. RefreshQuilloLabels rebuilds one project's QuilloLabels rows
 * inside a transaction and carries the attachment columns over. Shared globals set by the request
 * functions, above all QuilloTransportFailed, QuilloRequestOk and QuilloLastResponse, decide when
 * a pass stops or skips a label.
 */
#include "integrations/QuilloSync.h"
#include "integrations/IntegrationServices.h"
#include "integrations/Quillo.h"

#include "common/DateTexts.h"
#include "common/FoundFiles.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/TextHelpers.h"
#include "common/ValueConversions.h"
#include "datastore/WarehouseSession.h"
#include "platform/DateSerial.h"
#include "platform/IniStore.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowMessages.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace {

// The sync never writes these columns. RefreshQuilloLabels saves them per lid before deleting the
// rows and writes them back afterwards. The same order builds both the SELECT and the UPDATE, so
// the values line up by position.
const QString kCarriedColumns[] = {
    QStringLiteral("attachmentId"),     QStringLiteral("attachment"),      QStringLiteral("attachmentBundleId"),
    QStringLiteral("attachmentBundle"), QStringLiteral("attachmentPDFId"), QStringLiteral("attachmentPDF"),
    QStringLiteral("Attachments"),
};

void Progress(int line, const QString &text)
{
    ThePrompter().progressStatus(line, text);
}

// A table without the column reads as empty text instead of failing. The server memory tables, for
// example, have no attachmentPDFId.
QString Text(const Dataset &d, const QString &field)
{
    return d.hasField(field) ? VarToStrDef(d.value(field)) : QString();
}

QString Trimmed(const Dataset &d, const QString &field)
{
    return d.hasField(field) ? VarToTrimmedStr(d.value(field)) : QString();
}

QVariant DateValue(double serial)
{
    return QVariant::fromValue(TDateTime(serial));
}

// A service time (Unix seconds as text) as a local date; the low 32 bits count.
QVariant ServiceDate(const QString &seconds)
{
    // Only the low 32 bits are kept and read as signed. "4294967306" reads as 10, and "2147483648"
    // turns negative.
    return DateValue(UnixTimeToLocal(qint32(quint32(seconds.toLongLong()))));
}

// Decimal text of a row; empty or unreadable text reads as 0.
double Decimal(const QString &text)
{
    double value = 0;
    return TryReadNumberText(text, value) ? value : 0.0;
}

// The service's texts cut to the width of the column they go to, so a long
// one cannot make the whole post fail.
QString Fit(const QString &text, int width)
{
    // A 13-character latitude such as "-122.33333333" is stored as "-122.3333333".
    return text.left(width);
}

QJsonObject LabelObject(const QString &body)
{
    // A blank body gives an empty object, so every member reads as empty text. A body that is not
    // a JSON object throws QuilloAnswerError.
    if (body.trimmed().isEmpty())
        return QJsonObject();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw QuilloAnswerError(QStringLiteral("The label service's answer for a label could not be read."));
    return document.object();
}

QString Member(const QJsonObject &object, const char *name)
{
    return QuilloValueText(object.value(QLatin1String(name)));
}

void CancelEdit(Dataset &d)
{
    if (d.isEditing())
        d.cancel();
}

// Writes the pid for the sibling program. The file is shared with it, so it
// is read afresh right before the write and nothing of the sibling's is lost.
void WriteSiblingPid(const QString &pid)
{
    // When the shared file cannot be read, nothing is written at all.
    IniStore ini = IniStore::forKey(QStringLiteral("Quillo"));
    if (!ini.isReadable())
        return;
    ini.writeString(QStringLiteral("Bundling"), QStringLiteral("pid"), pid);
    ini.save();
}

// The service stopped answering in the middle of a refresh.
struct SyncStopped {};

bool HasCurrentRow(const Dataset *d)
{
    // Accepts null, so callers can test a dataset pointer without their own check.
    return d && d->isOpen() && !d->isEmpty();
}

} // namespace

bool EnsureQuilloProject(WarehouseSession &s, QObject *window)
{
    bool result = true;
    // With the service disabled there is nothing to create. The pid and user uid are cleared, the
    // empty pid is written for the sibling program, and the call counts as a success.
    if (!s.QuilloEnabled) {
        QuilloPid.clear();
        QuilloUserUid.clear();
        WriteSiblingPid(QuilloPid);
        return true;
    }
    Dataset &job = *s.adsSchedHeader;
    Dataset &project = *s.adsProject;
    if (!project.isOpen())
        OpenProjectsTable(s);   // says why when it cannot
    if (!HasCurrentRow(&job) || !project.isOpen()) {
        // No launch follows; the sibling must not find an earlier job's pid.
        QuilloPid.clear();
        WriteSiblingPid(QuilloPid);
        return false;
    }

    // The organization is requested only while it is still unknown, once per run at most.
    if (QuilloOrgId.isEmpty())
        QuilloOrgId = GetOrganization();

    const QString jobId = Trimmed(job, QStringLiteral("JobID"));
    // A job already in Project reuses its stored pid without contacting the service.
    if (project.locate(QStringLiteral("JobID"), jobId)) {
        QuilloPid = Text(project, QStringLiteral("pid"));
    } else {
        // Repeats until the service returns a pid or the user declines another attempt.
        for (;;) {
            QuilloPid = CreateProject(Trimmed(job, QStringLiteral("Project Name")));
            // Only when the marker file is in the program folder, and only under a GUI application
            // where a clipboard exists, is the new pid copied to the clipboard.
            if (MarkerFilePresent(ProgramFolder, QStringLiteral("Dunel.xxx"))
                && qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
                QGuiApplication::clipboard()->setText(QuilloPid);
            if (!QuilloPid.isEmpty()) {
                QString warehouse = Trimmed(job, QStringLiteral("Warehouse"));
                if (warehouse.isEmpty())
                    warehouse = CurrentWarehouse;
                // The Project row is posted before the job row, so a failing job post still leaves
                // the pid findable by JobID.
                project.append();
                project.setValue(QStringLiteral("JobID"), jobId);
                project.setValue(QStringLiteral("Warehouse"), warehouse);
                for (const char *f : {"Project Name", "CompanyName", "CustomerName", "JobNumber"})
                    project.setValue(QLatin1String(f), Trimmed(job, QLatin1String(f)));
                project.setValue(QStringLiteral("pid"), QuilloPid);
                project.post();
                try {
                    job.edit();
                    job.setValue(QStringLiteral("pid"), QuilloPid);
                    job.post();   // through the job record rules the window attached
                } catch (...) {
                    // The Project row keeps the pid: the next launch finds it.
                    CancelEdit(job);
                    throw;
                }
                // Queued to the window so its unfiltered jobs are requeried and show the new pid.
                PostMessage(window, WM_REQUERYUNFILTERED);
                break;
            }
            const int answer = TopMessageBox(QStringLiteral("There was a problem when creating a Quillo Project:") + CRLF
                                                 + QStringLiteral("Do you wish to repeat the attempt?"),
                                             QStringLiteral("FAILURE TO CREATE Quillo PROJECT"),
                                             MB_YESNO | MB_ICONQUESTION);
            // QuilloPid is empty here, so the write below hands the sibling program an empty pid.
            if (answer != IDYES) {
                result = false;
                TopMessage(QStringLiteral("Bundling call aborted."), QStringLiteral("Unable to establish Quillo Project"));
                break;
            }
        }
    }
    WriteSiblingPid(QuilloPid);
    return result;
}

// With labelIds given, no list request is sent. Otherwise a failed list (negative) or an empty
// answer returns at once and nothing is written. The result is -1 when the service went silent
// partway through; otherwise it is the label count, even when nothing could be written.
int SyncProjectLabels(const QString &name, const QString &pid, Dataset &P, Dataset &L, const QStringList *labelIds)
{
    QStringList ids;
    int n = 0;
    if (labelIds) {
        ids = *labelIds;
        n = int(ids.size());
    } else {
        n = GetProjectLabelIds(pid, ids);
        if (n < 0 || QuilloLastResponse.isEmpty())
            return n;
    }
    Progress(2, QStringLiteral("Adding Labels for Project: ") + name);
    QString farLatitude, farLongitude;

    // P must have a row carrying QuilloJobID, either the current one or one found by locate;
    // otherwise the count is returned untouched.
    if (!P.isOpen() || P.isEmpty())
        return n;
    if (Trimmed(P, QStringLiteral("JobID")) != QuilloJobID
        && !P.locate(QStringLiteral("JobID"), QuilloJobID))
        return n;

    // Ends the pass when the service stopped answering; the caller's
    // transaction (if any) undoes what was posted.
    auto silent = [&] {
        if (!QuilloTransportFailed)
            return false;
        CancelEdit(L);
        CancelEdit(P);
        return true;
    };

    // Stored Bundles 3 with 4 labels listed makes this a first pass; a matching count, or no
    // labels, does not.
    bool firstPass = n >= 1 && VarToIntDef(P.value(QStringLiteral("Bundles"))) != n;
    // Seeded with the stored value, so a pass where no label lies farther than 0 keeps the
    // location text while Latitude and Longitude below become empty.
    QString farLocation = Text(P, QStringLiteral("FarthestScannedLocation"));
    // P stays in edit for the whole loop and is posted only after the members are written. A
    // silent service cancels both edits.
    P.edit();
    P.setValue(QStringLiteral("Bundles"), n);
    P.setValue(QStringLiteral("LastScanCheck"), DateValue(Now()));

    int maxDistance = 0;
    for (const QString &id : std::as_const(ids)) {
        const QString body = GetLabel(id);
        if (silent())
            return -1;
        // A failed request that was not a transport failure skips just this label.
        if (!QuilloRequestOk)
            continue;   // its row, if any, stays as it was
        const QJsonObject label = LabelObject(body);
        const QString labelName = Member(label, "name");
        const QString created = Member(label, "Created");
        const QString latitude = Member(label, "latitude");
        const QString longitude = Member(label, "longitude");
        Progress(3, QStringLiteral("  Label: ") + labelName);

        // Each label's Created overwrites the project's until one label with a latitude fills an
        // empty InitialLatitude. When InitialLatitude is already set, the last label with a
        // Created value wins.
        if (firstPass) {
            if (!created.isEmpty())
                P.setValue(QStringLiteral("Created"), ServiceDate(created));
            if (!latitude.isEmpty() && Trimmed(P, QStringLiteral("InitialLatitude")).isEmpty()) {
                P.setValue(QStringLiteral("InitialLatitude"), Fit(latitude, 12));
                P.setValue(QStringLiteral("InitialLongitude"), Fit(longitude, 12));
                firstPass = false;
            }
        }

        // An existing row keeps its uid, pid, Name and Created; only a new row gets them.
        if (L.isOpen() && !L.isEmpty() && L.locate(QStringLiteral("lid"), id)) {
            L.edit();
        } else {
            L.append();
            L.setValue(QStringLiteral("lid"), id);
            L.setValue(QStringLiteral("uid"), QuilloUserUid);
            L.setValue(QStringLiteral("pid"), pid);
            L.setValue(QStringLiteral("Name"), Fit(labelName, 60));
            if (!created.isEmpty())
                L.setValue(QStringLiteral("Created"), ServiceDate(created));
        }
        // Each tag is followed by CRLF, so ["a","b"] is stored as "a\r\nb\r\n" and no tags give an
        // empty text.
        QStringList tags;
        JsonStringArray(body, QStringLiteral("tags"), tags);
        QString tagText;
        for (const QString &tag : std::as_const(tags))
            tagText += tag + CRLF;
        L.setValue(QStringLiteral("Tags"), tagText);

        // Labels without a latitude keep their stored position, distance and scan.
        if (!latitude.isEmpty()) {
            L.setValue(QStringLiteral("Latitude"), Fit(latitude, 12));
            L.setValue(QStringLiteral("Longitude"), Fit(longitude, 12));
            L.setValue(QStringLiteral("ScannedLocation"), Member(label, "location").left(50));
            // Reads the positions back from the rows after Fit, and unreadable text counts as 0.
            // The GreatCircleKm result is cut toward zero, so 12.9 is stored as 12.
            const int distance = int(std::trunc(GreatCircleKm(
                Decimal(Text(L, QStringLiteral("Latitude"))), Decimal(Text(L, QStringLiteral("Longitude"))),
                Decimal(Text(P, QStringLiteral("InitialLatitude"))), Decimal(Text(P, QStringLiteral("InitialLongitude"))))));
            L.setValue(QStringLiteral("ScannedDistance"), distance);
            // Strictly greater, so among equal distances the first label wins, and a distance of 0
            // is never taken as the farthest.
            if (distance > maxDistance) {
                farLocation = Text(L, QStringLiteral("ScannedLocation"));
                farLatitude = Text(L, QStringLiteral("Latitude"));
                farLongitude = Text(L, QStringLiteral("Longitude"));
                maxDistance = distance;
            }

            qint64 time = 0;
            QString logger;
            // A time of 0 means no scan was reported, and the label's Scanned value stays as it
            // was.
            GetLatestLabelScan(id, time, logger);
            if (silent())
                return -1;
            if (time > 0) {
                L.setValue(QStringLiteral("Scanned"), ServiceDate(QString::number(time)));
                L.setValue(QStringLiteral("ScannedLoggerName"), logger.left(36));
            }

            const double projectLast = VarToDateDef(P.value(QStringLiteral("LastScanned")));
            const double labelScanned = VarToDateDef(L.value(QStringLiteral("Scanned")));
            // A label scan later than the project's takes over all three LastScanned columns.
            // Otherwise only an empty project location is filled from the label.
            if (projectLast >= labelScanned) {
                if (Text(P, QStringLiteral("LastScannedLocation")).isEmpty()
                    && !Text(L, QStringLiteral("ScannedLocation")).isEmpty())
                    P.setValue(QStringLiteral("LastScannedLocation"), Text(L, QStringLiteral("ScannedLocation")));
            } else {
                P.setValue(QStringLiteral("LastScanned"), L.value(QStringLiteral("Scanned")));
                P.setValue(QStringLiteral("LastScannedName"), Text(L, QStringLiteral("ScannedLoggerName")));
                P.setValue(QStringLiteral("LastScannedLocation"), Text(L, QStringLiteral("ScannedLocation")));
            }
        }

        // Rewritten after every label, so P always holds the running farthest values; it is still
        // posted only once, at the end.
        P.setValue(QStringLiteral("FarthestScannedDistance"), maxDistance);
        P.setValue(QStringLiteral("FarthestScannedLocation"), farLocation);
        P.setValue(QStringLiteral("Latitude"), farLatitude);
        P.setValue(QStringLiteral("Longitude"), farLongitude);
        L.post();
    }

    Progress(2, QStringLiteral("Labels completed"));
    Progress(3, QStringLiteral("Adding Members"));
    // The project's own record, kept in the global, supplies the member list.
    QuilloLastJson = GetProject(pid);
    if (silent())
        return -1;
    QStringList members;
    JsonStringArray(QuilloLastJson, QStringLiteral("members"), members);
    QString membersId, emails;
    for (const QString &m : std::as_const(members)) {
        membersId += m + CRLF;
        // "/users/abc" becomes uid "abc".
        const QString uid = QString(m).remove(QStringLiteral("/users/")).trimmed();
        const QString email = GetUserEmail(uid);
        if (silent())
            return -1;
        emails += email + CRLF;
    }
    P.setValue(QStringLiteral("MembersID"), membersId);
    P.setValue(QStringLiteral("Members"), emails);
    P.post();
    Progress(2, QStringLiteral("Completed"));
    Progress(3, QString());
    return n;
}

void RefreshQuilloLabels(WarehouseSession &s)
{
    if (!s.QuilloEnabled)
        return;
    Dataset &job = *s.adsSchedHeader;
    Dataset &project = *s.adsProject;
    Dataset &labels = *s.adsQuilloLabels;
    const QString pid = QuilloPid;
    const auto jobPid = [&] { return Text(job, QStringLiteral("pid")); };
    // The job must carry QuilloPid, either on the current row or on a row found by locate;
    // otherwise nothing is refreshed.
    if (pid.isEmpty() || !HasCurrentRow(&job)
        || (jobPid() != pid && !job.locate(QStringLiteral("pid"), pid))) {
        TopMessage(QStringLiteral("Job has not yet been added to Quillo Projects."),
                   QStringLiteral("Quillo update not available"));
        return;
    }
    Connection *c = job.connection();
    if (!c)
        return;

    // The list first: while the service has not answered, nothing changes.
    QStringList ids;
    const int listed = GetProjectLabelIds(pid, ids);
    if (listed < 0)
        return;
    // An empty answer still deletes the project's rows, and the job's Bundles is then set to 0.
    const bool emptyAnswer = QuilloLastResponse.isEmpty();

    // The labels dataset's query, bound values and connection are saved so restore can reopen it
    // exactly as before.
    const bool labelsWereOpen = labels.isOpen();
    const QString labelsSql = labels.sql();
    const QVariantList labelsBound = labels.boundValues();
    Connection *labelsConnection = labels.connection();
    bool jobPosted = false;
    // After a rollback the datasets show the rows as they are again.
    const auto restore = [&] {
        CancelEdit(job);
        CancelEdit(project);
        if (jobPosted)
            job.requery();
        if (project.isOpen())
            project.requery();
        labels.close();
        if (labelsWereOpen) {
            labels.setConnection(labelsConnection);
            labels.setSql(labelsSql, labelsBound);
            labels.open();
        }
    };
    try {
        // Nothing is committed until every step has succeeded; both catch blocks run restore after
        // the guard has left its scope.
        TransactionGuard transaction(*c);

        // What the sync does not write, kept per label to carry over.
        QString carriedList;
        for (const QString &column : kCarriedColumns)
            carriedList += QStringLiteral(", ") + column;
        QHash<QString, QVariantList> carried;
        // When a lid appears twice, only its first row's values are kept.
        for (const QVariantList &row :
             c->rows(QStringLiteral("SELECT lid") + carriedList + QStringLiteral(" FROM QuilloLabels WHERE pid=?"), {pid})) {
            const QString lid = VarToStrDef(row.value(0));
            if (!carried.contains(lid))
                carried.insert(lid, row.mid(1));
        }

        // Every row of the project is deleted, so SyncProjectLabels appends each label afresh. The
        // labels dataset is reopened on the job's connection, limited to this pid.
        c->execute(QStringLiteral("DELETE FROM QuilloLabels WHERE pid=?"), {pid});
        labels.close();
        labels.setConnection(c);
        labels.setSql(QStringLiteral("SELECT * FROM QuilloLabels WHERE pid=?"), {pid});
        labels.open();

        // The job's ShippedDate and JobNumber go to the project row before the sync.
        if (jobPid() == pid && project.isOpen() && !project.isEmpty()
            && project.locate(QStringLiteral("pid"), pid)) {
            project.edit();
            project.setValue(QStringLiteral("ShippedDate"), job.value(QStringLiteral("ShippedDate")));
            project.setValue(QStringLiteral("JobNumber"), Trimmed(job, QStringLiteral("JobNumber")));
            project.post();
        }

        int n = 0;
        if (!emptyAnswer) {
            const QString name = project.isOpen() && !project.isEmpty() ? Text(project, QStringLiteral("Project Name"))
                                                                       : QString();
            // Passing the already fetched ids avoids a second list request.
            n = SyncProjectLabels(name, pid, project, labels, &ids);
        }
        if (n < 0)
            throw SyncStopped{};

        // Builds "attachmentId=?, attachment=?, …, Attachments=?". The saved values follow in that
        // order, and pid and lid are appended for the WHERE clause.
        QString assignments;
        for (const QString &column : kCarriedColumns)
            assignments += (assignments.isEmpty() ? QString() : QStringLiteral(", ")) + column + QStringLiteral("=?");
        // Only labels still listed by the service get their saved values back; rows of labels no
        // longer listed were deleted and are not rebuilt.
        for (const QString &lid : std::as_const(ids)) {
            const auto found = carried.constFind(lid);
            if (found == carried.constEnd())
                continue;
            QVariantList values = *found;
            values << pid << lid;
            c->execute(QStringLiteral("UPDATE QuilloLabels SET ") + assignments + QStringLiteral(" WHERE pid=? AND lid=?"),
                       values);
        }

        if (jobPid() == pid) {
            job.edit();
            job.setValue(QStringLiteral("Bundles"), n);
            job.post();
            jobPosted = true;
        }
        transaction.commit();
    } catch (const SyncStopped &) {
        restore();   // a silent service: the refresh is simply not done
        return;
    } catch (...) {
        restore();
        throw;
    }
    // The UPDATEs went around the dataset, so it is requeried to show them.
    labels.requery();   // the carried columns
}

int AttachPdfToProjectLabels(const QString &name, const QString &pid, const QString &pdf, Dataset *project,
                             Dataset &L)
{
    (void)project;
    QStringList ids;
    GetProjectLabelIds(pid, ids);
    Progress(2, QStringLiteral("Adding PDF to Labels for Project: ") + name);
    int count = 0;
    bool stop = false;
    for (const QString &id : std::as_const(ids)) {
        if (stop)
            break;
        if (!L.isOpen() || L.isEmpty())
            break;
        // The current row is used when it already matches; otherwise the row is looked up, and a
        // label without a row is skipped.
        if (Text(L, QStringLiteral("lid")) != id && !L.locate(QStringLiteral("lid"), id))
            continue;
        const QString oldAttachment = Trimmed(L, QStringLiteral("attachmentPDFId"));
        // A label without an earlier PDF attachment skips the delete.
        bool oldDeleted = oldAttachment.isEmpty();
        for (;;) {
            bool failed = false;
            if (!oldDeleted) {
                DeleteLabelAttachment(id, oldAttachment);
                // An HTTP error leaves it to the service; no answer at all is asked about.
                failed = QuilloTransportFailed;
                // Once the delete has succeeded, a retry only repeats the add.
                oldDeleted = !failed;
            }
            if (!failed) {
                const QString attachment = AddLabelAttachment(id, QStringLiteral("Warehouse and Bundler:"), pdf);
                // An empty attachment id counts as a failure and leads to the question below.
                if (!attachment.isEmpty()) {
                    L.edit();
                    L.setValue(QStringLiteral("attachmentPDFId"), Fit(attachment, 36));
                    L.setValue(QStringLiteral("attachmentPDF"), Fit(pdf, 80));
                    L.post();
                    ++count;
                    break;
                }
            }
            // Read before the message box, so the decision reflects this attempt.
            const bool silent = QuilloTransportFailed;
            const int answer = TopMessageBox(
                QStringLiteral("There was a problem when creating a PDF Quillo attachment for Tag:")
                    + Text(L, QStringLiteral("Name")) + CRLF + QStringLiteral("Do you wish to repeat the attempt?"),
                QStringLiteral("FAILURE TO CREATE Quillo ATTACHMENT"), MB_YESNO | MB_ICONQUESTION);
            if (answer == IDYES)
                continue;
            // Declining moves on to the next label unless the service went silent, in which case
            // the whole pass ends.
            stop = silent;   // no more requests to a service that does not answer
            break;
        }
    }
    Progress(2, QStringLiteral("Labels completed"));
    Progress(3, QString());
    return count;
}

bool RemoveProjectFromService(const QString &pid)
{
    QStringList ids;
    // A failed list deletes nothing. An empty list goes straight to deleting the project, and the
    // first failed label delete leaves the project in place.
    bool ok = GetProjectLabelIds(pid, ids) >= 0;
    for (const QString &id : std::as_const(ids)) {
        if (!ok)
            break;
        ok = DeleteLabel(id);
    }
    if (ok)
        ok = DeleteProject(pid);
    if (!ok)
        TopMessage(QStringLiteral("Unable to remove project"), QStringLiteral("Problem with deletion"));
    return ok;
}
