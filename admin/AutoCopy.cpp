#include "admin/AutoCopy.h"

#include "common/DateTexts.h"
#include "common/FileHelpers.h"
#include "common/MarkerFiles.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/TextParsers.h"
#include "common/UpdateProgress.h"
#include "common/ValueConversions.h"
#include "datastore/HourGlass.h"
#include "platform/DateSerial.h"
#include "platform/IniStore.h"
#include "platform/db/Dataset.h"
#include "platform/db/DbError.h"

#include "platform/OwnedTemporaries.h"
#include "platform/TrustedLinks.h"

#include <QLoggingCategory>

#include <fcntl.h>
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

namespace {

QString FolderPartOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
}

// The name the copy of a schedule last written at st's time keeps.
QString DateStampedName(const QString &warehouse, const struct stat *st)
{
    double date = NoDate;
    if (st) {
        const qint64 ms = qint64(st->st_mtim.tv_sec) * 1000 + st->st_mtim.tv_nsec / 1000000;
        date = DateSerialFromQDateTime(QDateTime::fromMSecsSinceEpoch(ms).toLocalTime());
    }
    return DateToMDYDashStr(date) + QStringLiteral("_") + warehouse.trimmed() + QStringLiteral("job.qsd");
}

} // namespace

AutoCopyPaths AutoCopyPathsFor(const QString &warehouse, const QString &folderCopySource,
                               const QString &folderCopyTarget)
{
    AutoCopyPaths p;
    const QString source = folderCopySource.trimmed();
    const bool sourceIsFile = source.contains(QStringLiteral(".qsd"), Qt::CaseInsensitive);
    if (!source.isEmpty())
        p.source = WithTrailingSlash(sourceIsFile ? FolderPartOf(source) : source);
    const QString target = folderCopyTarget.trimmed();
    if (!target.isEmpty())
        p.target = WithTrailingSlash(target);
    // The named file when it is there; one behind a link the rule refuses
    // too, so that the copy's refusal names that link.
    bool named = false;
    if (sourceIsFile) {
        const TrustedPath file = ResolveTrustedPath(source);
        named = file.ok() ? !file.missing : !file.untrustedLink.isEmpty();
    }
    p.sourceFile = named ? source : p.source + QStringLiteral("job.qsd");
    p.targetFile = p.target + warehouse.trimmed() + QStringLiteral("job.qsd");
    return p;
}

QString DateStampedCopyName(const QString &targetFolder, const QString &warehouse, const QString &targetFile)
{
    const TrustedPath file = ResolveTrustedPath(targetFile);
    const bool there = file.ok() && !file.missing;
    return WithTrailingSlash(targetFolder) + DateStampedName(warehouse, there ? &file.st : nullptr);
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

// The target folder, held from its check to the end of the copy: every file
// the copy keeps there (LastCopy.txt, DefaultLayout.ini, the date-stamped
// copy's status and removal) goes through it, whatever the folder's name
// leads to meanwhile. A missing folder is made by the walk, as ForcePath
// would: only on an absolute local path.
TrustedPath HoldTargetFolder(const QString &target)
{
    const bool local = target.startsWith(QLatin1Char('/')) && !target.startsWith(QLatin1String("//"));
    return HoldTrustedFolder(target, local);
}

// Rewrites LastCopy.txt with one line; false when it could not be put in place.
bool WriteStatusFile(const HeldFolder &target, const QString &line)
{
    return ReplaceFileAt(target, AutoCopyTexts::StatusFile, target.shown(AutoCopyTexts::StatusFile),
                         (line + QStringLiteral("\n")).toUtf8(), kReplacementPrefix);
}

// The previous copy at the name in the target folder: a regular file there,
// or one a link there leads to by the rule (the copy follows it so). st gets
// its status.
bool PreviousCopyAt(const HeldFolder &target, const QString &name, const QString &path, struct stat *st)
{
    if (!target.statAt(name, st))
        return false;
    if (S_ISREG(st->st_mode))
        return true;
    if (!S_ISLNK(st->st_mode))
        return false;
    const TrustedPath linked = ResolveTrustedPath(path);
    if (!linked.ok() || linked.missing || !S_ISREG(linked.st.st_mode))
        return false;
    *st = linked.st;
    return true;
}

enum class LayoutCopy { None, Copied, Failed };

// The manager's view file from S to T: read only from a regular file (no
// link but one the rule for links trusts; opened in the folder the walk
// held), written into the held target with at most its mode. None when S has
// no such file; Failed with the reason in error.
LayoutCopy CopyLayoutFile(const QString &source, const HeldFolder &target, QString *error)
{
    const TrustedPath from = ResolveTrustedPath(source);
    if (!from.ok()) {
        if (from.untrustedLink.isEmpty())
            return LayoutCopy::None;
        LogUntrustedLink(from, QStringLiteral("reading ") + source);
        if (error)
            *error = from.error;
        return LayoutCopy::Failed;
    }
    if (from.missing || !S_ISREG(from.st.st_mode))
        return LayoutCopy::None;
    SetProgressStatus3(QStringLiteral("Copying: DefaultLayout.ini file"));
    const int fd = from.folder->openAt(from.name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    QByteArray bytes;
    QString why;
    const bool read = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == from.st.st_dev
                      && st.st_ino == from.st.st_ino && ReadAllBytes(fd, &bytes, &why);
    if (fd >= 0)
        ::close(fd);
    if (!read) {
        if (error)
            *error = QStringLiteral("The file ") + source + QStringLiteral(" could not be read.");
        return LayoutCopy::Failed;
    }
    return ReplaceFileAt(target, AutoCopyTexts::LayoutFile, target.shown(AutoCopyTexts::LayoutFile), bytes,
                         kReplacementPrefix, error, st.st_mode & 0777)
               ? LayoutCopy::Copied
               : LayoutCopy::Failed;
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
    // Both ends as walked and held here: the copy walks nothing again.
    auto copyDatabase = [&hooks](const QString &sName, const TrustedPath &s, const QString &tName,
                                 const TrustedPath &t, DatabaseCopyKind kind, DatabaseCopyFailure *f) {
        // The copy is one long step: the status it follows is painted first.
        ProgressPump(true);
        return hooks.copyDatabase ? hooks.copyDatabase(sName, tName, kind, true, f)
                                  : CopyDatabaseFileAt(s, t, kind, true, f);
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

    const QString what = QStringLiteral("auto copy of ") + W;
    // The target is held from here to the end (made further down when
    // missing): its requests, its check and every file written there.
    TrustedPath targetHeld;
    if (!p.target.isEmpty())
        targetHeld = HoldTrustedFolder(p.target);
    // So is the source folder (made when missing, as for its request): its
    // request is looked for, made and withdrawn there, whatever its name
    // leads to meanwhile.
    HeldUsersOffRequest sourceOff;
    sourceOff.hold(p.source);
    // A request this computer left behind when a copy of the program was
    // killed during its maintenance holds nobody: it goes.
    if (sourceOff.folder())
        RemoveOwnStaleForceOffAt(sourceOff.folder());
    if (targetHeld.ok() && targetHeld.folder)
        RemoveOwnStaleForceOffAt(targetHeld.folder);
    // Withdrawn in the folders they were written in; a request that stays
    // is logged (the branch's row keeps the copy's own result).
    auto withdrawRequests = [&] {
        QString why;
        if (!sourceOff.withdraw(&why))
            qCWarning(lcAutoCopy).noquote() << what << "the source's request to leave was not withdrawn:" << why;
        if (targetHeld.ok() && targetHeld.folder) {
            if (!RequestUsersOffAt(false, targetHeld.folder, &why))
                qCWarning(lcAutoCopy).noquote() << what << "the target's request to leave was not withdrawn:" << why;
        } else {
            RequestUsersOff(false, p.target);
        }
    };
    if (!p.source.isEmpty() && ForceOffStandingAt(sourceOff.folder())) {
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
        sourceOff.request();
        if (!p.target.isEmpty() && !(targetHeld.ok() && targetHeld.folder))
            targetHeld = HoldTargetFolder(p.target);
        if (targetHeld.ok() && targetHeld.folder)
            RequestUsersOffAt(true, targetHeld.folder);
        SetProgressStatus3(QStringLiteral("Copying files . ."));
        ds->edit();

        if (p.source.isEmpty() || p.target.isEmpty()) {
            SetProgressStatus3(QStringLiteral("Problem: Setting Source/Target not defined in Branches table"));
            record(true, QStringLiteral("Source/Target not defined: ") + Stamp());
            outcome = AutoCopyOutcome::NotDefined;
        } else if (SetProgressStatus3(QStringLiteral("Checking existence of Target Folder . .")),
                   !targetHeld.ok() || !targetHeld.folder) {
            SetProgressStatus3(QStringLiteral("Problem: Setting Target not found in Branches table"));
            // A link the rule refused is named.
            if (!targetHeld.untrustedLink.isEmpty()) {
                LogUntrustedLink(targetHeld, what);
                SayProblem(what + QStringLiteral(":"), targetHeld.error);
            }
            record(true, QStringLiteral("Target not found: ") + Stamp());
            outcome = AutoCopyOutcome::TargetNotFound;
        } else if (const TrustedPath from = (SetProgressStatus3(QStringLiteral("Checking existence of Source file . .")),
                                             ResolveTrustedPath(p.sourceFile));
                   !from.ok() || from.missing || !S_ISREG(from.st.st_mode)) {
            SetProgressStatus3(QStringLiteral("Problem: Setting Source not found in Branches table"));
            // A link the rule refused is named, as the copy's own refusal.
            if (!from.untrustedLink.isEmpty()) {
                LogUntrustedLink(from, what);
                SayProblem(what + QStringLiteral(":"), from.error);
            }
            record(true, QStringLiteral("Source not found: ") + Stamp());
            outcome = AutoCopyOutcome::SourceNotFound;
        } else {
            const HeldFolder &T = *targetHeld.folder;
            const QString targetName = p.targetFile.mid(p.target.size());
            // The previous copy keeps a date-stamped name first. Without a
            // target there is nothing to keep (no stand-in name is made: it
            // would be shared by every branch copying into this folder).
            SetProgressStatus3(QStringLiteral("Copying last backup Tarnwick file to Date Stamp"));
            QString stamped, stampedName;
            bool copied = false;
            bool stampFailed = false;
            struct stat previous {};
            if (PreviousCopyAt(T, targetName, p.targetFile, &previous)) {
                stampedName = DateStampedName(W, &previous);
                stamped = p.target + stampedName;
                DatabaseCopyFailure f;
                if (!copyDatabase(p.targetFile, ResolveTrustedPathAt(targetHeld.folder, targetName), stamped,
                                  ResolveTrustedPathAt(targetHeld.folder, stampedName, true), DatabaseCopyKind::ToName,
                                  &f)) {
                    SayProblem(what + QStringLiteral(": the date-stamped copy:"),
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
                copied = copyDatabase(p.sourceFile, from, p.targetFile,
                                      ResolveTrustedPathAt(targetHeld.folder, targetName),
                                      DatabaseCopyKind::OverSchedule, &f);
                if (!copied)
                    SayProblem(what + QStringLiteral(":"), f.reason);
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
                if (!WriteStatusFile(T, Stamp() + QStringLiteral(" Warehouse: ") + W.trimmed()
                                                   + QStringLiteral(" : ") + result)) {
                    withdrawRequests();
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
                    struct stat kept {};
                    if (!stamped.isEmpty() && T.statAt(stampedName, &kept) && S_ISREG(kept.st_mode))
                        copyDatabase(stamped, ResolveTrustedPathAt(targetHeld.folder, stampedName), p.targetFile,
                                     ResolveTrustedPathAt(targetHeld.folder, targetName),
                                     DatabaseCopyKind::OverSchedule, nullptr);
                    SetProgressStatus3(QStringLiteral("Problem: Setting Failure to Branches table"));
                    record(true, QStringLiteral("Copy failure: ") + Stamp());
                    SetProgressStatus3(QStringLiteral("Problem: Setting Failure to LastCopy.txt file"));
                    WriteStatusFile(T, QStringLiteral("Copy failure: ") + Stamp());
                } catch (const std::exception &) {
                }
                outcome = AutoCopyOutcome::CopyFailure;
            }
            try {
                SetProgressStatus3(QStringLiteral("Copying Managers View file"));
                if (!timeStamped && !restored && copied && !stamped.isEmpty())
                    T.removeAt(stampedName);
                QString why;
                if (CopyLayoutFile(p.source + AutoCopyTexts::LayoutFile, T, &why) == LayoutCopy::Failed)
                    SayProblem(what + QStringLiteral(": the view file:"), why);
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
    // The target's request goes from the folder held since its check.
    withdrawRequests();
    return finish(outcome);
}
