#include "admin/AutoCopy.h"

#include "common/DateTexts.h"
#include "common/FileHelpers.h"
#include "common/MarkerFiles.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/TextParsers.h"
#include "common/UpdateProgress.h"
#include "datastore/HourGlass.h"
#include "platform/DateSerial.h"
#include "platform/IniStore.h"
#include "platform/OwnedTemporaries.h"
#include "platform/db/Dataset.h"
#include "platform/db/DbError.h"

#include "platform/TrustedLinks.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <exception>
#include <set>

Q_LOGGING_CATEGORY(lcAutoCopy, "tarnwick.autocopy")

AutoCopySettings ReadAutoCopySettings()
{
    const IniStore ini = IniStore::forKey(RegistryKeyName);
    AutoCopySettings s;
    s.AutoCopyTime = ini.readString(AutoCopyTexts::Section, AutoCopyTexts::TimeValue, AutoCopyTexts::DefaultTime);
    s.AutoCopyActive = ini.readBool(AutoCopyTexts::Section, AutoCopyTexts::ActiveValue, false);
    s.TimeStampedBackups = ini.readBool(AutoCopyTexts::Section, AutoCopyTexts::StampedValue, true);
    return s;
}

void WriteAutoCopySettings(const AutoCopySettings &s)
{
    IniStore ini = IniStore::forKey(RegistryKeyName);
    ini.writeString(AutoCopyTexts::Section, AutoCopyTexts::TimeValue, s.AutoCopyTime);
    ini.writeBool(AutoCopyTexts::Section, AutoCopyTexts::ActiveValue, s.AutoCopyActive);
    ini.writeBool(AutoCopyTexts::Section, AutoCopyTexts::StampedValue, s.TimeStampedBackups);
    ini.save();
}

namespace {

// The first instant whose wall-clock reading in the zone is the day at
// msOfDay; the end of the gap when the clock skips that reading.
qint64 FirstInstantOf(const QDate &day, qint64 msOfDay, const QTimeZone &zone)
{
    // The reading as if it were UTC; the real instant is that minus an offset
    // in force around it.
    const qint64 naive = QDateTime(day, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch() + msOfDay;
    const qint64 halfDay = 12LL * 3600 * 1000;
    std::set<int> offsets;
    for (qint64 probe : {naive - halfDay, naive, naive + halfDay})
        offsets.insert(zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(probe, Qt::UTC)));
    qint64 best = 0;
    bool found = false;
    for (int offset : offsets) {
        const qint64 instant = naive - qint64(offset) * 1000;
        if (zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(instant, Qt::UTC)) != offset)
            continue;
        if (!found || instant < best)
            best = instant, found = true;
    }
    if (found)
        return best;
    const QTimeZone::OffsetData gap =
        zone.nextTransition(QDateTime::fromMSecsSinceEpoch(naive - halfDay, Qt::UTC));
    return gap.atUtc.toMSecsSinceEpoch();
}

} // namespace

qint64 AutoCopyIntervalMs(const QString &timeText, const QDateTime &now, const QTimeZone &zone)
{
    const qint64 msOfDay = qint64(std::trunc(ParseHoursText(timeText) * 3600000.0));
    const QDateTime local = now.toTimeZone(zone);
    const qint64 nowMs = now.toMSecsSinceEpoch();
    for (int d = 0; d < 3; ++d) {
        const qint64 at = FirstInstantOf(local.date().addDays(d), msOfDay, zone);
        if (at > nowMs)
            return at - nowMs;
    }
    return 86400000;
}

qint64 AutoCopyIntervalMs(const QString &timeText)
{
    const QTimeZone zone = QTimeZone::systemTimeZone();
    QDateTime wall = DateSerialToQDateTime(Now());
    wall.setTimeZone(zone);
    return AutoCopyIntervalMs(timeText, wall, zone);
}

AutoCopyPaths AutoCopyPathsFor(const QString &warehouse, const QString &folderCopySource,
                               const QString &folderCopyTarget)
{
    AutoCopyPaths p;
    const QString source = folderCopySource.trimmed();
    const bool sourceIsFile = source.contains(QStringLiteral(".qsd"), Qt::CaseInsensitive);
    if (!source.isEmpty())
        p.source = WithTrailingSlash(sourceIsFile ? QFileInfo(source).path() : source);
    const QString target = folderCopyTarget.trimmed();
    if (!target.isEmpty())
        p.target = WithTrailingSlash(target);
    p.sourceFile = sourceIsFile && QFileInfo::exists(source) ? source : p.source + QStringLiteral("job.qsd");
    p.targetFile = p.target + warehouse.trimmed() + QStringLiteral("job.qsd");
    return p;
}

QString DateStampedCopyName(const QString &targetFolder, const QString &warehouse, const QString &targetFile)
{
    return WithTrailingSlash(targetFolder) + DateToMDYDashStr(FileDateOf(targetFile)) + QStringLiteral("_")
           + warehouse.trimmed() + QStringLiteral("job.qsd");
}

namespace {

bool LocateWarehouse(Dataset &ds, const QString &warehouse)
{
    if (!ds.isOpen())
        ds.open();
    for (int r = 0; r < ds.recordCount(); ++r)
        if (ds.value(r, QStringLiteral("Warehouse")).toString().trimmed().compare(warehouse.trimmed(),
                                                                                    Qt::CaseInsensitive)
            == 0)
            return ds.moveTo(r);
    return false;
}

// The files the copy writes beside the target are replaced whole, a link at
// their name included: users who may write the target folder may have put
// one there.
const QString kReplacementPrefix = QStringLiteral(".TarnwickAutoCopy");

// Rewrites LastCopy.txt with one line; false when it could not be put in place.
bool WriteStatusFile(const QString &folder, const QString &line)
{
    return ReplaceFileAtName(folder + AutoCopyTexts::StatusFile, (line + QStringLiteral("\n")).toUtf8(),
                             kReplacementPrefix);
}

// The manager's view file from S to T: read only from a regular file (no
// link but one the rule for links trusts), written with at most its mode.
// False with the reason in error.
bool CopyLayoutFile(const QString &source, const QString &target, QString *error)
{
    struct stat st {};
    const int fd = OpenTrustedRegularFile(source, &st, error);
    if (fd < 0)
        return false;
    QFile in;
    if (!in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (error)
            *error = QStringLiteral("The file ") + source + QStringLiteral(" could not be read.");
        return false;
    }
    const QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError) {
        if (error)
            *error = QStringLiteral("The file ") + source + QStringLiteral(" could not be read.");
        return false;
    }
    return ReplaceFileAtName(target, bytes, kReplacementPrefix, error, st.st_mode & 0777);
}

// A refusal or failure of a step said in the status and the log.
void SayProblem(const QString &what, const QString &reason)
{
    if (reason.isEmpty())
        return;
    SetProgressStatus3(QStringLiteral("Problem: ") + reason);
    qCWarning(lcAutoCopy).noquote() << what << reason;
}

QString Stamp() { return DateTimeText(Now()); }

} // namespace

AutoCopyOutcome AutoCopyWarehouse(const QString &W, const AutoCopyHooks &hooks)
{
    HourGlass hourGlass;
    auto requestTimer = [&hooks](bool run) {
        if (hooks.requestTimer)
            hooks.requestTimer(run);
    };
    auto copyDatabase = [&hooks](const QString &s, const QString &t, DatabaseCopyKind kind, DatabaseCopyFailure *f) {
        // The copy is one long step: the status it follows is painted first.
        ProgressPump(true);
        return hooks.copyDatabase ? hooks.copyDatabase(s, t, kind, true, f) : CopyDatabaseFile(s, t, kind, true, f);
    };
    ShowProgress(hooks.progressOwner, AutoCopyTexts::Progress);
    requestTimer(false);
    SetProgressStatus(QStringLiteral("Location: ") + W);
    const bool timeStamped = ReadAutoCopySettings().TimeStampedBackups;

    Dataset *ds = hooks.adsBranches;
    bool located = false;
    try {
        located = ds && LocateWarehouse(*ds, W);
    } catch (const std::exception &) {
        located = false;
    }
    if (!located) {
        SetProgressVisible(false);
        AppTimedMessageBox(AutoCopyTexts::NoWarehouse, AutoCopyTexts::FailureCaption, MB_OK | MB_ICONERROR);
        requestTimer(true);
        return AutoCopyOutcome::NotFound;
    }

    const AutoCopyPaths p = AutoCopyPathsFor(W, ds->value(QStringLiteral("FolderCopySource")).toString(),
                                             ds->value(QStringLiteral("FolderCopyTarget")).toString());
    SetProgressStatus(QStringLiteral("Location: ") + W + QStringLiteral("  ")
                      + ds->value(QStringLiteral("Name")).toString());
    SetProgressStatus2(p.source);

    auto record = [ds](bool failure, const QString &comment) {
        if (!ds->isEditing())
            ds->edit();
        ds->setValue(QStringLiteral("CopyFailure"), failure ? 1 : 0);
        ds->setValue(QStringLiteral("CopyComment"), comment);
    };
    auto postRow = [ds] {
        try {
            if (ds->isEditing())
                ds->post();
        } catch (const std::exception &) {
            ds->cancel();
        }
    };
    auto finish = [&](AutoCopyOutcome outcome) {
        SetProgressStatus3(QStringLiteral("Completed"));
        CloseProgress();
        requestTimer(true);
        return outcome;
    };

    // A request this computer left behind when a copy of the program was
    // killed during its maintenance holds nobody: it goes.
    for (const QString &folder : {p.source, p.target})
        if (!folder.isEmpty())
            RemoveOwnStaleForceOff(folder);
    if (!p.source.isEmpty() && !FindFileIgnoringCase(p.source, QStringLiteral("Force.Off")).isEmpty()) {
        // Another maintenance holds the branch; its request stays.
        SetProgressStatus3(QStringLiteral("Force Off already in Progress"));
        try {
            record(true, QStringLiteral("Suspend already active: ") + Stamp());
        } catch (const std::exception &) {
        }
        postRow();
        return finish(AutoCopyOutcome::SuspendActive);
    }

    AutoCopyOutcome outcome = AutoCopyOutcome::CouldNotCopy;
    try {
        SetProgressStatus3(QStringLiteral("Setting Force Off"));
        RequestUsersOff(true, p.source);
        RequestUsersOff(true, p.target);
        SetProgressStatus3(QStringLiteral("Copying files . ."));
        ds->edit();

        if (p.source.isEmpty() || p.target.isEmpty()) {
            SetProgressStatus3(QStringLiteral("Problem: Setting Source/Target not defined in Branches table"));
            record(true, QStringLiteral("Source/Target not defined: ") + Stamp());
            outcome = AutoCopyOutcome::NotDefined;
        } else if (SetProgressStatus3(QStringLiteral("Checking existence of Target Folder . .")),
                   !ForcePath(p.target)) {
            SetProgressStatus3(QStringLiteral("Problem: Setting Target not found in Branches table"));
            record(true, QStringLiteral("Target not found: ") + Stamp());
            outcome = AutoCopyOutcome::TargetNotFound;
        } else if (SetProgressStatus3(QStringLiteral("Checking existence of Source file . .")),
                   !QFileInfo(p.sourceFile).isFile()) {
            SetProgressStatus3(QStringLiteral("Problem: Setting Source not found in Branches table"));
            // A link the rule refused is named, as the copy's own refusal.
            const TrustedPath from = ResolveTrustedPath(p.sourceFile);
            if (!from.untrustedLink.isEmpty()) {
                LogUntrustedLink(from, QStringLiteral("auto copy of ") + W);
                SayProblem(QStringLiteral("auto copy of ") + W + QStringLiteral(":"), from.error);
            }
            record(true, QStringLiteral("Source not found: ") + Stamp());
            outcome = AutoCopyOutcome::SourceNotFound;
        } else {
            // The previous copy keeps a date-stamped name first. Without a
            // target there is nothing to keep (no stand-in name is made: it
            // would be shared by every branch copying into this folder).
            SetProgressStatus3(QStringLiteral("Copying last backup Tarnwick file to Date Stamp"));
            QString stamped;
            bool copied = false;
            bool stampFailed = false;
            if (QFileInfo(p.targetFile).isFile()) {
                stamped = DateStampedCopyName(p.target, W, p.targetFile);
                DatabaseCopyFailure f;
                if (!copyDatabase(p.targetFile, stamped, DatabaseCopyKind::ToName, &f)) {
                    SayProblem(QStringLiteral("auto copy of ") + W + QStringLiteral(": the date-stamped copy:"),
                               f.reason);
                    if (f.kind == DatabaseCopyFailureKind::SourceRefused)
                        stamped.clear();  // the old target is no schedule: nothing sound to keep
                    else
                        stampFailed = true, stamped.clear();
                }
            }
            DatabaseCopyFailure f;
            bool targetChanged = false;
            if (!stampFailed) {
                SetProgressStatus3(QStringLiteral("Copying Tarnwick file to target folder"));
                copied = copyDatabase(p.sourceFile, p.targetFile, DatabaseCopyKind::OverSchedule, &f);
                if (!copied)
                    SayProblem(QStringLiteral("auto copy of ") + W + QStringLiteral(":"), f.reason);
                targetChanged = !copied && f.kind == DatabaseCopyFailureKind::TargetChanged;
            }
            bool restored = false;
            if (!targetChanged) {
                QString result;
                if (copied) {
                    SetProgressStatus3(QStringLiteral("Saving Success to Branches table"));
                    record(false, QStringLiteral("Copied: ") + Stamp());
                    result = QStringLiteral("Successful");
                    outcome = AutoCopyOutcome::Copied;
                } else {
                    SetProgressStatus3(QStringLiteral("Saving Failure to Branches table"));
                    record(true, QStringLiteral("Could not copy: ") + Stamp());
                    result = QStringLiteral("Failed");
                    outcome = AutoCopyOutcome::CouldNotCopy;
                }
                SetProgressStatus3(QStringLiteral("Saving Success/Failure to LastCopy.txt file"));
                if (!WriteStatusFile(p.target, Stamp() + QStringLiteral(" Warehouse: ") + W.trimmed()
                                                   + QStringLiteral(" : ") + result)) {
                    RequestUsersOff(false, p.source);
                    RequestUsersOff(false, p.target);
                    postRow();
                    CloseProgress();
                    requestTimer(true);
                    return AutoCopyOutcome::StatusNotWritten;
                }
            } else {
                // Written, then failing its check: this run's date-stamped
                // copy goes back in place.
                restored = true;
                try {
                    SetProgressStatus3(QStringLiteral("Problem: Restoring old file"));
                    if (!stamped.isEmpty() && QFileInfo(stamped).isFile())
                        copyDatabase(stamped, p.targetFile, DatabaseCopyKind::OverSchedule, nullptr);
                    SetProgressStatus3(QStringLiteral("Problem: Setting Failure to Branches table"));
                    record(true, QStringLiteral("Copy failure: ") + Stamp());
                    SetProgressStatus3(QStringLiteral("Problem: Setting Failure to LastCopy.txt file"));
                    WriteStatusFile(p.target, QStringLiteral("Copy failure: ") + Stamp());
                } catch (const std::exception &) {
                }
                outcome = AutoCopyOutcome::CopyFailure;
            }
            try {
                SetProgressStatus3(QStringLiteral("Copying Managers View file"));
                if (!timeStamped && !restored && copied && !stamped.isEmpty())
                    QFile::remove(stamped);
                if (QFileInfo(p.source + AutoCopyTexts::LayoutFile).isFile()) {
                    SetProgressStatus3(QStringLiteral("Copying: DefaultLayout.ini file"));
                    QString why;
                    if (!CopyLayoutFile(p.source + AutoCopyTexts::LayoutFile, p.target + AutoCopyTexts::LayoutFile,
                                        &why))
                        SayProblem(QStringLiteral("auto copy of ") + W + QStringLiteral(": the view file:"), why);
                }
            } catch (const std::exception &) {
                SetProgressStatus3(QStringLiteral("Problem: Setting Copy Failure to Branches table"));
                record(true, QStringLiteral("Copy failure: ") + Stamp());
            }
        }
        SetProgressStatus3(QStringLiteral("Backup success"));
    } catch (const std::exception &) {
        // the branch's outcome stands as far as it got
    }
    postRow();
    SetProgressStatus3(QStringLiteral("Removing Force Off"));
    RequestUsersOff(false, p.source);
    RequestUsersOff(false, p.target);
    return finish(outcome);
}
