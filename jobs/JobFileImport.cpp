/*
 * Imports one job file into the schedule's JobHeader and LaborTally tables. ImportRun::run reads
 * the whole file first through a JobFileReader and picks the column lists the file fully holds. It
 * then looks for an existing row of the same JobID, and the user chooses between a revision under
 * a new JobID and an overwrite. Inside one transaction it writes the header columns, then the
 * schedule columns with crew-hour rescaling and record rules, replaces the labor tally lines and
 * places the job in its date group; a failure is reported with the step it happened in. After the
 * commit the job list is reopened on the imported row and WM_APPLYQUANTITYEDIT is posted.
 */
#include "jobs/JobFileImport.h"

#include "common/DateTexts.h"
#include "common/FileHelpers.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/Prompter.h"
#include "common/SystemInfo.h"
#include "common/TextHelpers.h"
#include "common/UpdateProgress.h"
#include "common/ValueConversions.h"
#include "datastore/HourGlass.h"
#include "jobs/DateGroupPriorities.h"
#include "jobs/JobStoreRules.h"
#include "platform/DateSerial.h"
#include "platform/FlagScope.h"
#include "platform/IniStore.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowMessages.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <cmath>
#include <memory>

// A comma-separated select list, used as SQL text in headerPass and split into names by
// ImportColumnNames, which strips the quotes from "project name".
const QString HeaderImportColumns = QStringLiteral(
    "\"project name\", CompanyName, CustomerName, JobID, ID, ShipTo1, ShipTo2, ShipTo3, ShipTo4, ShipTo5, ShipVia, "
    "Extra1, Extra2, Extra3, Extra4, Extra5, Extra6, Extra7, ImportOK, QuoteOnly, SubMatl, Sketch, PONumber, "
    "CustPhone, SalesCode, DateReqd, ListerNamePhone, BranchCode, JobNumber, GlvNip, ImportNip, FileName, Orrery, "
    "Warehouse");
// readFile uses this list as the header source when the file lacks some header column.
const QString ScheduleImportColumns = QStringLiteral(
    "JobID, SplitLevel, DateReqd, JobNumber, FabLine, FabNipple, FabLineCombined, FabWelded, FabNonWelded, "
    "FabWeldedCombined, FabOutlets, FabHanger, FabCntLine, FabCntNipple, FabCntLineCombined, FabCntWelded, "
    "FabCntNonWelded, FabCntWeldedCombined, FabCntOutlets, FabCntHanger, MenLine, MenNipple, MenWelded, "
    "MenNonWelded, MenOutlets, MenHanger, Weight, PriceLabor, PriceMaterial, Priority, ListerName, LastUpdated, "
    "FileName, LastModifiedByLister, LumarestVersion, LinePieces, NipplePieces, LineCombinedPieces, WeldedPieces, "
    "NonWeldedPieces, WeldedCombinedPieces, OutletsPieces, HangerPieces, ShipToCity, ShipToState, ShipToZip, "
    "ShipToCountry, ShipToNew, VantrelCustomerID, CustomerID, BidNumber, Warehouse, UploadDate, CostsIncluded, "
    "FabCost, WeldCost, HgrCost, ColorText");
// Starts with a comma so that it can follow ScheduleImportColumns directly in schedulePass's
// SELECT; ImportColumnNames skips the empty first part.
const QString PipeProductionImportColumns = QStringLiteral(
    ", Hds, Nip, Drops, MThrd, Thrd, MainLines, Mains, LineWeld, MWeld, Grv, LooseYN, Location, HdsNote, OutNote, "
    "LocationNote");

namespace {

using namespace JobFileImportTexts;

// The settings file's section and key holding the last folder a job file was picked from.
const QString SettingsSection = QStringLiteral("Settings");
const QString FolderValue = QStringLiteral("TarnwickFolderTK1");

// The labor-tally columns the schedule takes from a file.
const QStringList &LaborTallyImportColumns()
{
    // Fields of LaborTally outside this list keep their defaults on appended lines; the comparison
    // ignores letter case.
    static const QStringList cols{"JobID", "SectionID", "ListNo", "VantrelPartName", "Abbr", "Desc", "Finish",
                                  "Size1", "Size2", "Qty", "PiecePerHour", "Hrs", "Warehouse"};
    return cols;
}

bool ContainsName(const QStringList &names, const QString &name)
{
    // Letter case is ignored because the server reports column names in lower case.
    return names.contains(name, Qt::CaseInsensitive);
}

// A column's name as the lists spell it (the server gives names in lower case).
QString ListSpelling(const QString &name)
{
    // Built once on the first call. The first case-insensitive match wins, and an unknown name
    // comes back unchanged; for example "fabline" gives "FabLine".
    static const QStringList names = ImportColumnNames(HeaderImportColumns)
                                     + ImportColumnNames(ScheduleImportColumns)
                                     + ImportColumnNames(PipeProductionImportColumns);
    for (const QString &n : names)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return n;
    return name;
}

// True when the file's row has every column of the list.
bool HasAll(const JobFileRow &row, const QStringList &cols)
{
    // An empty list gives true.
    for (const QString &c : cols)
        if (!row.hasColumn(c))
            return false;
    return true;
}

// A failure with the step it happened in.
struct StepFailure {
    QString step;
    QString message;
};

// The passes share fileRow, JobID, overwriteId and result. readFile must run before the others,
// and headerPass before schedulePass, because schedulePass opens the row by the result.id that
// headerPass read back.
class ImportRun {
public:
    ImportRun(JobFileImportEnv &env, const QString &path) : env(env), path(path) {}

    JobFileImportResult run();

private:
    void status(int line, const QString &text)
    {
        switch (line) {
        case 1:
            SetProgressStatus(text);
            break;
        case 2:
            SetProgressStatus2(text);
            break;
        default:
            SetProgressStatus3(text);
            break;
        }
        if (env.onStatus)
            env.onStatus(line, text);
    }
    JobFileImportResult stop(JobFileImportOutcome outcome, const QString &text, const QString &caption,
                             const QString &error = QString())
    {
        // Progress and the hour glass go before the message box appears. Fields set earlier in
        // result, such as version and JobID, are returned with the outcome.
        CloseProgress();
        hourGlass.reset();
        AppTimedMessageBox(text, caption, MB_OK);
        result.outcome = outcome;
        result.error = error;
        return result;
    }
    bool readFile();
    qint64 existingRow();
    void copyColumns(Dataset &target, const QStringList &source);
    void headerPass();
    void schedulePass();
    void deriveFields(Dataset &ds);
    void copyLaborTally();
    void placeJob();

    JobFileImportEnv &env;
    QString path;
    JobFileImportResult result;
    std::unique_ptr<HourGlass> hourGlass;
    // What the file holds.
    JobFileRow fileRow;
    // The lists readFile chose; copyColumns copies only names found in them.
    QStringList headerSource, scheduleSource;
    // Set only when readFile loaded a LaborTally table.
    bool laborTallyPresent = false;
    JobFileTable laborTally;
    // The job in the schedule.
    QString JobID;
    qint64 overwriteId = 0;   // 0: a new row
};

// NUL characters go from the file's texts (the server's text columns cannot
// hold one); line breaks and tabs stay.
void RemoveNulCharacters(JobFileTable &table)
{
    // Changes the table in place and touches only QString values; for example "A\0B" becomes "AB".
    for (QVariantList &row : table.rows)
        for (QVariant &v : row)
            if (v.typeId() == QMetaType::QString) {
                QString text = v.toString();
                if (text.contains(QChar(u'\0'))) {
                    text.remove(QChar(u'\0'));
                    v = text;
                }
            }
}

bool ImportRun::readFile()
{
    std::unique_ptr<JobFileReader> reader = OpenJobFileReader(path);
    result.version = reader->SystemVersion();
    JobFileTable header = reader->readTable(QStringLiteral("JobHeader"));
    RemoveNulCharacters(header);
    // A JobHeader with no rows counts as no data, and only its first row is used.
    if (header.rows.isEmpty())
        return false;
    fileRow = header.row(0);

    // The longer list when the file has all of it, else the shorter.
    const QStringList headerList = ImportColumnNames(HeaderImportColumns);
    const QStringList scheduleList = ImportColumnNames(ScheduleImportColumns);
    const QStringList pipeList = scheduleList + ImportColumnNames(PipeProductionImportColumns);
    // With the schedule list as the source, headerPass copies only those schedule columns that its
    // header SELECT also lists, since copyColumns walks the target's fields.
    if (HasAll(fileRow, headerList))
        headerSource = headerList;
    else if (HasAll(fileRow, scheduleList))
        headerSource = scheduleList;
    else
        throw JobFileError(QStringLiteral("The file's JobHeader lacks the columns of a job"));
    // The pipe-production columns are copied only when every one of them is present.
    scheduleSource = HasAll(fileRow, pipeList) ? pipeList : scheduleList;

    // An empty JobID after trimming raises JobFileError, which run reports as an unreadable file.
    JobID = VarToTrimmedStr(fileRow.value(QStringLiteral("JobID")));
    if (JobID.isEmpty())
        throw JobFileError(QStringLiteral("The file's job has no JobID"));

    // Without this table, or for system versions up to 1051, copyLaborTally does not run and the
    // schedule's LaborTally rows for the JobID stay as they are.
    if (result.version > 1051 && reader->hasTable(QStringLiteral("LaborTally"))) {
        laborTallyPresent = true;
        laborTally = reader->readTable(QStringLiteral("LaborTally"));
        RemoveNulCharacters(laborTally);
    }
    return true;
}

// The row the file's job overwrites: the family's whole-job record, first
// in the family's order.
qint64 ImportRun::existingRow()
{
    // NULL SplitLevel sorts first, then ascending SplitLevel, then ID; rows (ID 7, SplitLevel 2)
    // and (ID 5, NULL) give 5. No rows gives 0.
    const QList<QVariantList> rows = env.connection->rows(
        QStringLiteral("SELECT ID FROM JobHeader WHERE JobID = ? "
                       "ORDER BY CASE WHEN SplitLevel IS NULL THEN 0 ELSE 1 END, SplitLevel, ID"),
        {JobID});
    return rows.isEmpty() ? 0 : rows.first().value(0).toLongLong();
}

void ImportRun::copyColumns(Dataset &target, const QStringList &source)
{
    // Walks the target's fields, not the file's, so file columns that the dataset does not select
    // are ignored.
    for (int i = 0; i < target.fieldCount(); ++i) {
        const QString name = target.fieldName(i);
        status(2, ListSpelling(name));
        // ID is skipped because headerPass reads it back after the post.
        if (name.compare(QStringLiteral("ID"), Qt::CaseInsensitive) == 0 || !target.canModify(i))
            continue;
        // JobID always comes from the member, so a revision gets its new JobID instead of the
        // file's.
        if (name.compare(QStringLiteral("JobID"), Qt::CaseInsensitive) == 0) {
            target.setValue(i, JobID);
            continue;
        }
        // An overwritten row keeps its place in its split family.
        if (overwriteId != 0 && name.compare(QStringLiteral("SplitLevel"), Qt::CaseInsensitive) == 0)
            continue;
        // field answers nullopt when the file lacks the column; such fields, and names outside the
        // source list, keep the target's value.
        const std::optional<QVariant> value = fileRow.field(name);
        if (!value || !ContainsName(source, name))
            continue;
        // Only DbError is caught here; any other exception ends the pass and reaches run's
        // handlers.
        try {
            target.setValue(i, *value);
        } catch (const DbError &) {
            // A value the schedule cannot hold is left out.
        }
    }
    // A job the file gives no warehouse belongs to the open one.
    if (!env.Warehouse.isEmpty() && target.hasField(QStringLiteral("Warehouse"))
        && VarToTrimmedStr(target.value(QStringLiteral("Warehouse"))).isEmpty())
        target.setValue(QStringLiteral("Warehouse"), env.Warehouse);
}

void ImportRun::headerPass()
{
    Dataset ds;
    ds.setConnection(env.connection);
    ApplyJobHeaderFieldTypes(ds);
    ds.setTableName(QStringLiteral("JobHeader"));
    // For a new job the query runs with ID 0, and the row is appended whatever it found.
    ds.setSql(QStringLiteral("SELECT %1 FROM JobHeader WHERE ID = ?").arg(HeaderImportColumns), {overwriteId});
    ds.open();
    if (overwriteId == 0)
        ds.append();
    else if (ds.isEmpty())
        throw DbError(DbErrorKind::RowChanged, DbError::RowChangedText());
    else
        ds.edit();
    copyColumns(ds, headerSource);
    ds.post();
    // A missing ID after the post raises, so run records the failure and nothing is committed.
    result.id = ds.value(QStringLiteral("ID")).toLongLong();
    if (result.id <= 0)
        throw DbError(DbErrorKind::Other, QStringLiteral("The new job's ID could not be read"));
}

void ImportRun::schedulePass()
{
    // InternalEdit is held true while this pass edits the row.
    FlagScope internal(env.InternalEdit, true);
    Dataset ds;
    ds.setConnection(env.connection);
    ApplyJobHeaderFieldTypes(ds);
    ds.setTableName(QStringLiteral("JobHeader"));
    // The columns the record rules derive come along, so that the row is
    // written whole: a later load finds nothing left to post.
    const QString listed = ScheduleImportColumns + PipeProductionImportColumns;
    const QStringList listedNames = ImportColumnNames(listed);
    QString derived;
    for (const QString &f : JobRuleFieldNames())
        if (!ContainsName(listedNames, f))
            derived += QStringLiteral(", ") + f;
    ds.setSql(QStringLiteral("SELECT ID, %1%2 FROM JobHeader WHERE ID = ?").arg(listed, derived), {result.id});
    ds.open();
    if (ds.isEmpty())
        throw DbError(DbErrorKind::RowChanged, DbError::RowChangedText());
    ds.edit();
    copyColumns(ds, scheduleSource);
    // Runs after the copy so that the fab fields hold the file's hours when they are rescaled.
    for (const ImportCrewArea &a : ImportCrewAreas())
        RescaleImportedHours(ds, fileRow, a.area, a.menField, a.fabField, env.GetMenForArea);
    auto real = [&ds](const char *f) { return VarToFloatDef(ds.value(QLatin1String(f))); };
    // The combined fields are recomputed from the rescaled parts; FabLine 3.5 and FabNipple 1.5
    // give 5.
    ds.setValue(QStringLiteral("FabLineCombined"), real("FabLine") + real("FabNipple"));
    ds.setValue(QStringLiteral("FabWeldedCombined"), real("FabWelded") + real("FabNonWelded"));
    ds.setValue(QStringLiteral("LastModifiedByLister"), true);
    // std::floor drops the time of day from today's serial.
    ds.setValue(QStringLiteral("UploadDate"), QVariant::fromValue(TDateTime(std::floor(Today()))));
    // The record rules run before the post, so the row is written in one post.
    deriveFields(ds);
    ds.post();
}

// The record rules over the imported row, the import's stamps kept
// (LastModifiedByLister set, LastUpdated as the file gave it).
void ImportRun::deriveFields(Dataset &ds)
{
    // Starts from the date groups' context when there is one, else from the program settings, and
    // then forces the import's flags.
    JobRuleContext ctx;
    if (env.dateGroups && env.dateGroups->ctx)
        ctx = *env.dateGroups->ctx;
    else
        ReadProgramSettings(ctx);
    ctx.SkipRecordRules = false;
    ctx.BulkUpdate = true;
    ctx.crew = CrewChangeFlags();
    // PLC numbering is installed only for a server connection.
    if (env.connection->isServer())
        InstallPlcNumbering(ctx, *env.connection);
    RunJobRecordRules(ds, ctx);
}

void ImportRun::copyLaborTally()
{
    Connection &c = *env.connection;
    // The JobID's existing lines are deleted inside the transaction, so a re-import replaces them
    // instead of adding to them.
    c.execute(QStringLiteral("DELETE FROM LaborTally WHERE JobID = ?"), {JobID});
    status(1, IncludingLaborTally);
    Dataset ds;
    ds.setConnection(&c);
    ds.setTableName(QStringLiteral("LaborTally"));
    ds.setSql(QStringLiteral("SELECT * FROM LaborTally WHERE JobID = ?"), {JobID});
    ds.open();
    // On the shared server only the open warehouse's lines, when the file
    // tells lines apart by warehouse.
    const QStringList fileCols = laborTally.columnNames();
    // The filter applies only on a server and when the file has a Warehouse column. The trimmed
    // value is compared without regard to case, so a line with an empty warehouse is skipped
    // whenever env.Warehouse is set.
    const bool byWarehouse = c.isServer() && ContainsName(fileCols, QStringLiteral("Warehouse"));
    for (int r = 0; r < laborTally.rows.size(); ++r) {
        const JobFileRow line = laborTally.row(r);
        if (byWarehouse
            && VarToTrimmedStr(line.value(QStringLiteral("Warehouse"))).compare(env.Warehouse, Qt::CaseInsensitive) != 0)
            continue;
        ds.append();
        for (int i = 0; i < ds.fieldCount(); ++i) {
            const QString name = ds.fieldName(i);
            if (!ds.canModify(i) || !ContainsName(LaborTallyImportColumns(), name))
                continue;
            if (name.compare(QStringLiteral("JobID"), Qt::CaseInsensitive) == 0) {
                ds.setValue(i, JobID);
                continue;
            }
            const std::optional<QVariant> value = line.field(name);
            // A Warehouse column missing from the file falls back to the open warehouse; any other
            // missing column keeps its default.
            if (!value) {
                if (name.compare(QStringLiteral("Warehouse"), Qt::CaseInsensitive) == 0 && !env.Warehouse.isEmpty())
                    ds.setValue(i, env.Warehouse);
                continue;
            }
            try {
                ds.setValue(i, *value);
            } catch (const DbError &) {
                // A value the schedule cannot hold is left out.
            }
        }
        status(2, VarToTrimmedStr(line.value(QStringLiteral("VantrelPartName"))));
        ds.post();
        // Counts posted lines only, so lines skipped for their warehouse are not included.
        ++result.laborLines;
        status(3, QString::number(result.laborLines));
    }
    // All three status lines are cleared once the tally is copied.
    status(1, QString());
    status(2, QString());
    status(3, QString());
}

// The job goes to the end of its own date group, found from the row itself.
void ImportRun::placeJob()
{
    status(1, SettingPriorities);
    if (!env.dateGroups)
        return;
    // A copy, so that the caller's DateGroupEnv keeps its job list; stopOnFailure makes a
    // renumbering failure raise inside the transaction.
    DateGroupEnv groups = *env.dateGroups;
    groups.connection = env.connection;
    groups.jobList = nullptr;   // reopened once the import is committed
    groups.stopOnFailure = true;
    // A date-basis field that CanonicalDateGroupField cannot map gives an empty name and raises.
    const QString field = CanonicalDateGroupField(groups.DateGroupField);
    if (field.isEmpty())
        throw DbError(DbErrorKind::Other, QStringLiteral("Unknown date-basis field ") + groups.DateGroupField);
    Dataset row;
    row.setConnection(env.connection);
    ApplyJobHeaderFieldTypes(row);
    row.setSql(QStringLiteral("SELECT ID, %1 FROM JobHeader WHERE ID = ?").arg(field), {result.id});
    row.open();
    if (row.isEmpty())
        throw DbError(DbErrorKind::RowChanged, DbError::RowChangedText());
    // The group is the one matching the imported row's own value of the date-basis field.
    RenumberDateGroupPriorities(groups, row.value(field), result.id, 0, true);
}

JobFileImportResult ImportRun::run()
{
    const QFileInfo info(path);
    ShowProgress(env.owner, ProgressCaption);
    status(1, JobFilePrefix + info.fileName());
    // The folder is saved before the file is read, so it is remembered even when the file proves
    // empty or unreadable.
    WriteImportFolderSetting(WithTrailingSlash(info.absolutePath()));
    hourGlass = std::make_unique<HourGlass>();

    // The file is read whole before anything in the schedule changes.
    try {
        // A zero-length file gives NoData without opening a reader; readFile's false gives NoData
        // too, and JobFileError gives Unreadable with its message in result.error.
        if ((info.isFile() && info.size() == 0) || !readFile())
            return stop(JobFileImportOutcome::NoData, NoDataText + CRLF + path, NoDataCaption);
    } catch (const JobFileError &e) {
        return stop(JobFileImportOutcome::Unreadable, UnreadableText + CRLF + path, UnreadableCaption, e.message());
    }

    StepFailure failure;
    try {
        failure.step = QStringLiteral("Reading the schedule");
        overwriteId = existingRow();
        if (overwriteId != 0) {
            // The progress window is hidden while the question is shown and then restored.
            SetProgressVisible(false);
            const int answer = AppTimedMessageBox(ExistingText, ExistingCaption, MB_YESNO);
            SetProgressVisible(true);
            // Yes keeps the existing family and adds the file as a new job under a JobID made of
            // "REV" and part of a fresh GUID's text; overwriteId goes back to 0 so that headerPass
            // appends.
            if (answer == IDYES) {
                QUuid guid;
                TGuidEx::NewGuid(guid);
                JobID = QStringLiteral("REV") + MidFrom(TGuidEx::GuidText(guid), 4);
                overwriteId = 0;
                result.outcome = JobFileImportOutcome::AddedRevision;
            } else {
                result.outcome = JobFileImportOutcome::Overwritten;
            }
        } else {
            result.outcome = JobFileImportOutcome::Added;
        }
        // Set before the transaction, so a failed import still reports the JobID it tried.
        result.JobID = JobID;

        // All four passes share this transaction, and commit is the last step, so an exception in
        // any pass leaves it uncommitted.
        TransactionGuard transaction(*env.connection);
        failure.step = QStringLiteral("Copying the job's header");
        headerPass();
        failure.step = QStringLiteral("Copying the job's schedule columns");
        schedulePass();
        if (laborTallyPresent) {
            failure.step = QStringLiteral("Copying the labor tally");
            copyLaborTally();
        }
        failure.step = QStringLiteral("Placing the job in its date group");
        placeJob();
        failure.step = QStringLiteral("Saving the import");
        transaction.commit();
    } catch (const DbError &e) {
        failure.message = e.message();
    } catch (const std::exception &e) {
        failure.message = QString::fromLocal8Bit(e.what());
    }
    if (!failure.message.isEmpty()) {
        // The failure result reports no row and no labor lines.
        result.id = 0;
        result.laborLines = 0;
        return stop(JobFileImportOutcome::Failed,
                    FailedText + CRLF + CRLF + failure.step + QStringLiteral(": ") + failure.message, FailedCaption,
                    failure.message);
    }

    // The job list shows the imported job.
    if (env.dateGroups && env.dateGroups->jobList) {
        // Reopened only after the commit. Errors while reopening or locating are ignored, and
        // controls are re-enabled either way.
        Dataset &list = *env.dateGroups->jobList;
        list.disableControls();
        try {
            list.close();
            list.open();
            list.locateId(result.id);
        } catch (const DbError &) {
        }
        list.enableControls();
    }
    // Posted only after a successful import.
    PostMessage(env.target, WM_APPLYQUANTITYEDIT, 0, 0);
    status(1, QString());
    status(2, Completed);
    CloseProgress();
    return result;
}

} // namespace

QStringList ImportColumnNames(const QString &list)
{
    QStringList out;
    // Splits on commas, skips empty parts, trims, and strips one pair of surrounding quotes;
    // "\"project name\", JobID" gives "project name" and "JobID".
    for (QString name : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        name = name.trimmed();
        if (name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')) && name.size() >= 2)
            name = name.mid(1, name.size() - 2);
        if (!name.isEmpty())
            out << name;
    }
    return out;
}

QString ReadImportFolderSetting()
{
    // Answers the stored folder, read from the program's key file.
    const IniStore ini(IniStore::keyFilePath(AppTitle));
    return ini.readString(SettingsSection, FolderValue);
}

void WriteImportFolderSetting(const QString &folder)
{
    IniStore ini(IniStore::keyFilePath(AppTitle));
    // Nothing is written when the key file cannot be read.
    if (!ini.isReadable())
        return;
    ini.writeString(SettingsSection, FolderValue, folder);
    ini.save();
}

const QList<ImportCrewArea> &ImportCrewAreas()
{
    // Each entry is an area name as GetMenForArea takes it, then its men field and its fab-hours
    // field.
    static const QList<ImportCrewArea> areas{
        {QStringLiteral("BranchLine"), QStringLiteral("MenLine"), QStringLiteral("FabLine")},
        {QStringLiteral("Nipple"), QStringLiteral("MenNipple"), QStringLiteral("FabNipple")},
        {QStringLiteral("Welded Main"), QStringLiteral("MenWelded"), QStringLiteral("FabWelded")},
        {QStringLiteral("Non Welded"), QStringLiteral("MenNonWelded"), QStringLiteral("FabNonWelded")},
        {QStringLiteral("Welds"), QStringLiteral("MenOutlets"), QStringLiteral("FabOutlets")},
        {QStringLiteral("Hangers"), QStringLiteral("MenHanger"), QStringLiteral("FabHanger")},
    };
    return areas;
}

bool RescaleImportedHours(Dataset &row, const JobFileRow &file, const QString &area, const QString &menField,
                          const QString &fabField, const std::function<int(const QString &)> &GetMenForArea)
{
    // No rescale when the counts match or either count is zero or less; with no callback the
    // configured count is 0, so nothing changes. With a file crew of 4, a configured crew of 2 and
    // 10 fab hours, the row gets 20 hours and 2 men.
    const int fileMen = VarToIntDef(file.value(menField));
    const int configuredMen = GetMenForArea ? GetMenForArea(area) : 0;
    if (fileMen == configuredMen || configuredMen <= 0 || fileMen <= 0)
        return false;
    // Estimated hours are crew hours: a larger crew needs fewer of them.
    const double hours = double(fileMen) / double(configuredMen) * VarToFloatDef(row.value(fabField));
    row.setValue(fabField, hours);
    row.setValue(menField, configuredMen);
    return true;
}

JobFileImportResult ImportJobFileFrom(JobFileImportEnv &env, const QString &path)
{
    // Returns an empty result without a connection, when not connected, or when the schedule is
    // suspended.
    if (!env.connection || !env.connected || (env.ScheduleSuspended && *env.ScheduleSuspended))
        return {};
    ImportRun run(env, path);
    return run.run();
}

JobFileImportResult ImportJobFile(JobFileImportEnv &env)
{
    if (!env.connection || !env.connected || (env.ScheduleSuspended && *env.ScheduleSuspended))
        return {};
    QString folder = ReadImportFolderSetting();
    // Falls back to DataFolder when no folder is stored. A folder that cannot be found is
    // reported, with a hint for a network path, and DataFolder is used instead.
    if (folder.isEmpty())
        folder = DataFolder;
    if (!QFileInfo(folder).isDir()) {
        QString text = QStringLiteral("The folder ") + folder + QStringLiteral(" could not be found.");
        if (IsNetworkPath(folder))
            text += CRLF + CRLF + NetworkHint;
        text += CRLF + ReAssign;
        AppTimedMessageBox(text, NoFolderCaption, MB_OK);
        folder = DataFolder;
    }
    QString chosen;
    // Job files are named .TK1 in any letter case.
    if (!AskOpenFile(QStringLiteral("Import TK1 file"), folder, QStringLiteral("TK1 Files|*.[Tt][Kk]1"), chosen))
        return {};
    // Checked again because the schedule may have been suspended while the file dialog was open.
    if (env.ScheduleSuspended && *env.ScheduleSuspended)
        return {};
    return ImportJobFileFrom(env, chosen);
}
