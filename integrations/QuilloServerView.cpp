/*
 * Copies everything the label service holds into the two in-memory tables of a QuilloServerTables
 * and builds web-map addresses for scanned positions. LoadQuilloServerProjects opens the
 * schedule's Project rows and replaces the caller's table pair. SyncAllProjects then fills
 * ServerProjects from the service's project list and hands each row to SyncProjectLabels, which
 * adds its labels and members. Afterwards every project whose pid some job carries is marked
 * InTarnwick and given that job's names and dates and the stored Project row's scan values.
 * Progress goes to the three progress lines, and the shared QuilloTransportFailed flag stops
 * requests once the service stops answering.
 */
#include "integrations/QuilloServerView.h"
#include "integrations/IntegrationServices.h"
#include "integrations/Quillo.h"
#include "integrations/QuilloSync.h"

#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/SiteSettings.h"
#include "common/UpdateProgress.h"
#include "common/ValueConversions.h"
#include "datastore/HourGlass.h"
#include "datastore/WarehouseSession.h"
#include "platform/DateSerial.h"
#include "platform/db/Dataset.h"
#include "platform/db/DbError.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>

Q_LOGGING_CATEGORY(lcQuilloServer, "tarnwick.quillo.server")

namespace {

const QString CRLF = QStringLiteral("\r\n");

const char *kProjectsTable =
    "CREATE TABLE ServerProjects (JobID VARCHAR(36), pid VARCHAR(36), id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "Warehouse VARCHAR(4), \"Project Name\" MEMO, CompanyName MEMO, CustomerName MEMO, JobNumber VARCHAR(15), "
    "PlannedDlvDate DATE, ShippedDate DATE, Bundles INTEGER, LastScanCheck DATETIME, Created DATETIME, "
    "LastScanned DATETIME, LastScannedName VARCHAR(36), LastScannedLocation VARCHAR(50), "
    "InitialLatitude VARCHAR(12), InitialLongitude VARCHAR(12), FarthestScannedDistance INTEGER, "
    "FarthestScannedLocation VARCHAR(50), Latitude VARCHAR(12), Longitude VARCHAR(12), MembersID MEMO, "
    "Members MEMO, InTarnwick BOOLEAN)";

const char *kLabelsTable =
    "CREATE TABLE ServerLabels (lid VARCHAR(36), uid VARCHAR(36), pid VARCHAR(36), "
    "id INTEGER PRIMARY KEY AUTOINCREMENT, Name VARCHAR(60), Created DATETIME, Tags MEMO, Attachments MEMO, "
    "Scanned DATETIME, ScannedLocation VARCHAR(50), ScannedLoggerName VARCHAR(36), Latitude VARCHAR(12), "
    "Longitude VARCHAR(12), ScannedDistance INTEGER)";

void Status(int line, const QString &text)
{
    switch (line) {
    case 1: SetProgressStatus(text); break;
    case 2: SetProgressStatus2(text); break;
    default: SetProgressStatus3(text); break;
    }
    QCoreApplication::processEvents();
}

// Re-enables the table's controls however the filling ends.
struct ControlsDisabled {
    Dataset &d;
    explicit ControlsDisabled(Dataset &ds) : d(ds) { d.disableControls(); }
    ~ControlsDisabled() { d.enableControls(); }
};

} // namespace

// The datasets are children of m_owner and read through memory, which lives as long as this
// object. ServerLabels is sorted by pid and then Name, so a project's labels come out together.
QuilloServerTables::QuilloServerTables() : m_owner(std::make_unique<QObject>())
{
    ConnectionSettings settings;
    settings.kind = StoreKind::Sqlite;
    settings.filePath = QStringLiteral(":memory:");
    memory.open(settings);
    memory.execute(QString::fromLatin1(kProjectsTable));
    memory.execute(QString::fromLatin1(kLabelsTable));
    ServerProjects = new Dataset(m_owner.get());
    ServerProjects->setObjectName(QStringLiteral("ServerProjects"));
    ServerProjects->setConnection(&memory);
    ServerProjects->setSql(QStringLiteral("SELECT * FROM ServerProjects ORDER BY id"));
    ServerLabels = new Dataset(m_owner.get());
    ServerLabels->setObjectName(QStringLiteral("ServerLabels"));
    ServerLabels->setConnection(&memory);
    ServerLabels->setSql(QStringLiteral("SELECT * FROM ServerLabels ORDER BY pid, Name"));
}

QuilloServerTables::~QuilloServerTables()
{
    // The datasets go before the connection they read through.
    m_owner.reset();
    memory.close();
}

void SyncAllProjects(Dataset &PT, Dataset &LT)
{
    const QString body = GetProjects();
    QJsonArray items;
    // An empty or blank answer gives no projects, but the table is still reopened empty. An
    // unreadable answer throws before PT is touched.
    if (!body.trimmed().isEmpty()) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !document.isArray())
            throw QuilloAnswerError(QStringLiteral("The label service's project list could not be read."));
        items = document.array();
    }

    // Closing and reopening starts the pass from the freshly made table's contents.
    PT.close();
    {
        ControlsDisabled off(PT);
        PT.open();
        Status(2, QStringLiteral("Adding Projects"));
        for (const QJsonValue &item : std::as_const(items)) {
            const QJsonObject project = item.toObject();
            const QString name = QuilloValueText(project.value(QStringLiteral("name")));
            PT.append();
            PT.setValue(QStringLiteral("pid"), QuilloValueText(project.value(QStringLiteral("id"))));
            PT.setValue(QStringLiteral("Project Name"), name);
            const QString created = QuilloValueText(project.value(QStringLiteral("Created")));
            // Created is Unix seconds as text; it is stored only when the service sent one.
            if (!created.isEmpty())
                PT.setValue(QStringLiteral("Created"),
                            QVariant::fromValue(TDateTime(UnixTimeToLocal(created.toLongLong()))));
            PT.post();
            Status(3, QStringLiteral("Project: ") + name);
        }
    }

    // LT must be open before the loop, because SyncProjectLabels only looks up an existing label
    // row in an open, non-empty table.
    LT.open();
    PT.first();
    while (!PT.eof()) {
        // A silent service costs one time-out, not one per project.
        if (QuilloTransportFailed)
            break;
        // SyncProjectLabels writes only when the current row's trimmed JobID equals QuilloJobID or
        // a row with it is found. LoadQuilloServerProjects clears QuilloJobID before this runs,
        // while these new rows have no JobID yet.
        SyncProjectLabels(VarToStrDef(PT.value(QStringLiteral("Project Name"))),
                          VarToStrDef(PT.value(QStringLiteral("pid"))), PT, LT);
        PT.next();
    }
    Status(2, QString());
    Status(3, QString());
}

bool LoadQuilloServerProjects(WarehouseSession &s, std::unique_ptr<QuilloServerTables> &tables, QWidget *owner)
{
    HourGlass hg;
    QuilloJobID.clear();
    ShowProgress(owner, QStringLiteral("Quillo Data"));
    Status(1, QStringLiteral("Collecting data"));
    Status(2, QStringLiteral("Creating databases"));
    // The flag is reset before the abort button appears, so an earlier press cannot end this load.
    AbortRequested = false;
    ShowAbortButton(true);

    // The Project query has no warehouse filter, so every branch's stored project is available for
    // the merge below.
    Dataset &project = *s.adsProject;
    try {
        project.close();
        project.setConnection(s.adsSchedHeader->connection());
        project.setSql(QStringLiteral("SELECT * FROM Project ORDER BY JobID"));
        project.open();
    } catch (const DbError &) {
        TopMessage(QStringLiteral("Could not connect to Project table") + CRLF
                       + QStringLiteral("Please exit Tarnwick and try again"),
                   QStringLiteral("Possible Network Problem"));
        CloseProgress();
        return false;
    }

    // The new pair replaces (and frees) the earlier one.
    tables.reset();
    tables = std::make_unique<QuilloServerTables>();
    Dataset &PT = *tables->ServerProjects;
    Dataset &LT = *tables->ServerLabels;
    Status(2, QStringLiteral("Populating databases"));
    // Cleared first, so only a problem from this load is reported. The progress window is hidden
    // so the message is not covered by it.
    QuilloServiceProblem.clear();
    SyncAllProjects(PT, LT);
    if (!QuilloServiceProblem.isEmpty()) {
        SetProgressVisible(false);
        TopMessage(QuilloServiceProblem, QuilloServiceCaption);
        SetProgressVisible(true);
    }

    // The tables have already been replaced at this point and keep whatever was filled before
    // Abort.
    if (AbortRequested) {
        CloseProgress();
        return false;
    }

    if (s.adsSchedHeaderUnfiltered->isOpen())
        RequeryUnfilteredJobs(s);
    else
        OpenUnfilteredJobs(s);
    Dataset &jobs = *s.adsSchedHeaderUnfiltered;
    const QStringList fromJob{QStringLiteral("JobID"),        QStringLiteral("Warehouse"),
                              QStringLiteral("Project Name"), QStringLiteral("CompanyName"),
                              QStringLiteral("CustomerName"), QStringLiteral("PlannedDlvDate"),
                              QStringLiteral("ShippedDate")};
    // For a project found in Project, these ten columns are overwritten with the stored row's
    // values, including empty ones, replacing what SyncAllProjects just computed from the service.
    const QStringList fromProject{
        QStringLiteral("LastScanCheck"),       QStringLiteral("LastScanned"),
        QStringLiteral("LastScannedName"),     QStringLiteral("LastScannedLocation"),
        QStringLiteral("InitialLatitude"),     QStringLiteral("InitialLongitude"),
        QStringLiteral("FarthestScannedDistance"), QStringLiteral("FarthestScannedLocation"),
        QStringLiteral("Latitude"),            QStringLiteral("Longitude")};
    PT.first();
    while (!PT.eof()) {
        const QString pid = VarToTrimmedStr(PT.value(QStringLiteral("pid")));
        // Rows whose pid is empty or belongs to no job keep InTarnwick unset. Job fields the
        // unfiltered query lacks are skipped.
        if (!pid.isEmpty() && jobs.isOpen() && jobs.hasField(QStringLiteral("pid"))
            && jobs.locate(QStringLiteral("pid"), pid)) {
            PT.edit();
            PT.setValue(QStringLiteral("InTarnwick"), true);
            for (const QString &f : fromJob)
                if (jobs.hasField(f))
                    PT.setValue(f, f == QLatin1String("JobID") || f == QLatin1String("Warehouse")
                                       ? QVariant(VarToTrimmedStr(jobs.value(f)))
                                       : jobs.value(f));
            if (project.isOpen() && project.locate(QStringLiteral("pid"), pid))
                for (const QString &f : fromProject)
                    PT.setValue(f, project.value(f));
            PT.post();
        }
        PT.next();
    }
    // Leaves the cursor on the first project for the grid.
    PT.first();
    return true;
}

QString QuilloMapHost()
{
    QString host = SiteSettings().value(SiteSection::Quillo, QStringLiteral("MapHost")).trimmed();
    // Every trailing slash goes, so "host//" becomes "host" and the path below does not start with
    // a doubled slash.
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    return host;
}

bool IsDecimalPosition(const QString &text)
{
    // One to three digits, an optional minus, and an optional fraction with at least one digit.
    // "47.61" and "-122.33" match; "+47", "47.", "1234" and "1e3" do not.
    static const QRegularExpression decimal(QStringLiteral("^-?[0-9]{1,3}(\\.[0-9]+)?$"));
    return decimal.match(text).hasMatch();
}

QString MapSearchUrl(const QString &latitude, const QString &longitude)
{
    const QString host = QuilloMapHost();
    const QString lat = latitude.trimmed(), lon = longitude.trimmed();
    // The positions go into the address as they stand, so only plain numbers may.
    if (host.isEmpty() || !IsDecimalPosition(lat) || !IsDecimalPosition(lon))
        return QString();
    return QStringLiteral("https://") + host + QStringLiteral("/maps/search/?api=1&query=") + lat
           + QStringLiteral("%2C") + lon;
}

bool OpenMapSearch(const QString &latitude, const QString &longitude)
{
    const QString address = MapSearchUrl(latitude, longitude);
    if (address.isEmpty()) {
        // The reason goes to the log in both cases, but only a missing host is shown to the user;
        // a malformed position is only logged.
        qCInfo(lcQuilloServer).noquote() << (QuilloMapHost().isEmpty() ? "No map host set in Site.ini [Quillo] MapHost"
                                                                         : "The position is no decimal number");
        if (QuilloMapHost().isEmpty())
            TopMessage(QStringLiteral("The web map is not configured: Site.ini [Quillo] MapHost is empty."),
                       QStringLiteral("No location information available"));
        return false;
    }
    // StrictMode makes QUrl reject the text rather than correct it. The result is whatever the
    // desktop reports for opening it.
    return QDesktopServices::openUrl(QUrl(address, QUrl::StrictMode));
}
