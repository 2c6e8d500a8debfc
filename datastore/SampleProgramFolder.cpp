/*
 * Writes a program folder a newcomer can open, made in a fixed order. It first refuses when any of
 * its four files exists, then makes the data folder and the empty schedule, crew and branch-list
 * files. Next it adds one branch row that points at the schedule, and fills the schedule with 36
 * jobs in one transaction. The site template comes last. Every job's figures come from one
 * SampleNumbers object passed through the inserts in turn, so the order of the calls decides every
 * value drawn.
 */
#include "datastore/SampleProgramFolder.h"

#include "common/ScheduleHelpers.h"
#include "common/SiteSettings.h"
#include "datastore/ScheduleDatabase.h"
#include "platform/DateSerial.h"
#include "platform/db/Connection.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QUuid>
#include <cmath>

namespace {

// Each job takes its text from these tables by job index modulo the table's size, so the names
// repeat once the index passes the length. In kShipVia, "Our Truck" sits at positions 0 and 3, so
// it comes up twice in every five jobs.
const char *const kProjects[] = {
    "Harbor View Apartments", "Maple Ridge School",    "Riverside Medical Office", "Oakmont Senior Living",
    "Cedar Point Warehouse",  "Lakeshore Hotel",       "Northgate Mall Phase 2",   "Pine Valley Church",
    "Summit Office Tower",    "Willow Creek Condos",   "Granite Bank Branch",      "Eastside Fire Station",
    "Brookfield Library",     "Westwood Parking Deck", "Silver Lake Dormitory",    "Hillcrest Clinic",
    "Union Station Retail",   "Parkview Townhomes",    "Ironworks Lofts",          "Bayside Distribution",
    "Meadowbrook Elementary", "Crossroads Plaza",      "Highland Data Center",     "Founders Hall",
    "Timberline Lodge",       "Market Street Offices", "Greenfield Arena",         "Copper Mill Mixed Use",
    "Sunset Assisted Living", "Redwood Labs",          "Canal Street Hotel",       "Prairie Wind Clinic",
    "Old Town Theater",       "Airport Hangar 4",      "Bridgeport Middle School", "Stonegate Apartments",
};
const char *const kCompanies[] = {
    "Northline Fire Protection", "Keystone Sprinkler Co.", "Bluewater Mechanical", "Apex Fire Systems",
    "Summit Sprinkler Inc.",     "Guardian Fire Services", "Cornerstone Piping",   "Red Oak Fire Protection",
};
const char *const kContacts[] = {"Dana Whitfield", "Luis Ortega", "Priya Nair", "Tom Becker",
                                 "Karen Holt",     "Ahmed Saleh", "Jill Moreno", "Ray Castillo"};
const char *const kShipVia[] = {"Our Truck", "Customer Pickup", "Freight", "Our Truck", "Will Call"};

// A small fixed-seed generator, so every sample is the same for the same day.
class SampleNumbers {
public:
    // Answers a value in the closed range [low, high], and high must not be below low. The state
    // is multiplied and added to, wrapping modulo 2^64, and the shift by 33 keeps its top 31 bits.
    // These are reduced modulo the span, which for next(0, 60) is 61. Every call moves the state,
    // so one extra or missing call shifts all later values.
    int next(int low, int high)
    {
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return low + int((m_state >> 33) % quint64(high - low + 1));
    }

private:
    // Every SampleNumbers starts from this same state, so each run draws the same sequence.
    quint64 m_state = 20210303;
};

// Rounds to the nearest quarter hour. For example, 180 line pieces give 180 * 0.12 = 21.6, then
// 86.4 quarters, which round to 86 and so to 21.5 hours.
double QuarterHours(double hours)
{
    return std::round(hours * 4.0) / 4.0;
}

// An invalid date, as the undated jobs have, becomes a null QVariant, so the column is stored as
// NULL.
QVariant DateValue(const QDate &d)
{
    return d.isValid() ? QVariant::fromValue(TDateTime(DateSerialFromQDate(d))) : QVariant();
}

// Always at least one day after d, and it skips Saturday and Sunday (dayOfWeek 6 and 7): a Friday
// gives the next Monday, and a Saturday too.
QDate NextWorkDay(const QDate &d)
{
    QDate n = d.addDays(1);
    while (n.dayOfWeek() > 5)
        n = n.addDays(1);
    return n;
}

// Draws the job's piece counts in a fixed order. The outlets draw only happens when welded is
// non-zero, so some jobs use one draw fewer, and that moves every later job's values. Each kind's
// hours are its pieces times a rate, rounded to quarter hours. The ship date is the work day after
// the planned day.
void InsertJob(Connection &c, SampleNumbers &rnd, int index, const QDate &day, int priority, const QDate &today)
{
    const int line = rnd.next(12, 180);
    const int nipple = rnd.next(0, 60);
    const int welded = rnd.next(0, 24);
    const int nonWelded = rnd.next(0, 16);
    const int outlets = welded ? rnd.next(4, 40) : 0;
    const int hangers = rnd.next(10, 160);
    const double fabLine = QuarterHours(line * 0.12);
    const double fabNipple = QuarterHours(nipple * 0.05);
    const double fabWelded = QuarterHours(welded * 0.6);
    const double fabNonWelded = QuarterHours(nonWelded * 0.35);
    const double fabOutlets = QuarterHours(outlets * 0.25);
    const double fabHanger = QuarterHours(hangers * 0.04);
    const QDate ship = day.isValid() ? NextWorkDay(day) : QDate();
    const QVariant planned = DateValue(day);
    const QVariant toShip = DateValue(ship);
    // Taken from the clock rather than the generator, so LastUpdated differs from run to run; so
    // does JobID, which is a new UUID.
    const QVariant now = QVariant::fromValue(TDateTime(DateSerialFromQDateTime(QDateTime::currentDateTime())));

    // Paired with values by position: both hold 63 entries, and adding a column means adding its
    // value at the same place. "project name" is quoted because it contains a space.
    static const QStringList columns{
        QStringLiteral("\"project name\""), QStringLiteral("CompanyName"), QStringLiteral("CustomerName"),
        QStringLiteral("JobNumber"), QStringLiteral("Orrery"), QStringLiteral("ShipVia"), QStringLiteral("Warehouse"),
        QStringLiteral("JobID"), QStringLiteral("SplitLevel"), QStringLiteral("Priority"),
        QStringLiteral("PlannedDlvDate"), QStringLiteral("PlannedDlvWeek"), QStringLiteral("ToBeShipped"),
        QStringLiteral("ToBeShippedWeek"), QStringLiteral("UploadDate"), QStringLiteral("LastUpdated"),
        QStringLiteral("ListerName"), QStringLiteral("Weight"), QStringLiteral("Done"),
        QStringLiteral("LinePieces"), QStringLiteral("LineDone"), QStringLiteral("LineToDo"),
        QStringLiteral("FabCntLine"), QStringLiteral("FabLine"), QStringLiteral("FabLeftLine"),
        QStringLiteral("NipplePieces"), QStringLiteral("NippleDone"), QStringLiteral("NippleToDo"),
        QStringLiteral("FabCntNipple"), QStringLiteral("FabNipple"), QStringLiteral("FabLeftNipple"),
        QStringLiteral("WeldedPieces"), QStringLiteral("WeldedDone"), QStringLiteral("WeldedToDo"),
        QStringLiteral("FabCntWelded"), QStringLiteral("FabWelded"), QStringLiteral("FabLeftWelded"),
        QStringLiteral("NonWeldedPieces"), QStringLiteral("NonWeldedDone"), QStringLiteral("NonWeldedToDo"),
        QStringLiteral("FabCntNonWelded"), QStringLiteral("FabNonWelded"), QStringLiteral("FabLeftNonWelded"),
        QStringLiteral("OutletsPieces"), QStringLiteral("OutletsDone"), QStringLiteral("OutletsToDo"),
        QStringLiteral("FabCntOutlets"), QStringLiteral("FabOutlets"), QStringLiteral("FabLeftOutlets"),
        QStringLiteral("HangerPieces"), QStringLiteral("HangerDone"), QStringLiteral("HangerToDo"),
        QStringLiteral("FabCntHanger"), QStringLiteral("FabHanger"), QStringLiteral("FabLeftHanger"),
        QStringLiteral("MenLine"), QStringLiteral("MenNipple"), QStringLiteral("MenWelded"),
        QStringLiteral("MenNonWelded"), QStringLiteral("MenOutlets"), QStringLiteral("MenHanger"),
        QStringLiteral("FabHours"), QStringLiteral("PlcNumber")};
    const int weight = line * 9 + nipple * 2 + (welded + nonWelded) * 85 + hangers * 3;
    const QVariantList values{
        QString::fromLatin1(kProjects[index % std::size(kProjects)]),
        QString::fromLatin1(kCompanies[index % std::size(kCompanies)]),
        QString::fromLatin1(kContacts[(index * 3) % std::size(kContacts)]),
        QStringLiteral("S%1-%2").arg(today.year() % 100, 2, 10, QChar('0')).arg(101 + index, 3, 10, QChar('0')),
        QString::number(rnd.next(100000, 999999)),
        QString::fromLatin1(kShipVia[index % std::size(kShipVia)]),
        QStringLiteral("0001"),
        QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
        0,
        priority,
        planned, NextShipWeekday(planned), toShip, NextShipWeekday(toShip),
        DateValue(today.addDays(-rnd.next(3, 20))), now,
        QStringLiteral("Sample"),
        weight,
        0,
        line, 0, line, line * 3, fabLine, fabLine,
        nipple, 0, nipple, nipple, fabNipple, fabNipple,
        welded, 0, welded, welded * 2, fabWelded, fabWelded,
        nonWelded, 0, nonWelded, nonWelded * 2, fabNonWelded, fabNonWelded,
        outlets, 0, outlets, outlets, fabOutlets, fabOutlets,
        hangers, 0, hangers, hangers, fabHanger, fabHanger,
        1, 1, 1, 1, 1, 1,
        0.0,
        1000 + index};
    // One placeholder for each column, so the statement's markers match the bound values.
    QStringList marks;
    for (int i = 0; i < columns.size(); ++i)
        marks << QStringLiteral("?");
    c.execute(QStringLiteral("INSERT INTO JobHeader (%1) VALUES (%2)")
                  .arg(columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
              values);
}

ConnectionSettings FileSettings(const QString &path)
{
    ConnectionSettings s;
    s.kind = StoreKind::Sqlite;
    s.filePath = path;
    return s;
}

} // namespace

// Throws DbError at the first failure. The files made before it stay on disk.
SampleFolderSummary WriteSampleProgramFolder(const QString &folder, const QDate &today)
{
    // A folder of only blanks counts as none, and so does an invalid today.
    if (folder.trimmed().isEmpty() || !today.isValid())
        throw DbError(DbErrorKind::Other, QStringLiteral("No folder given for the sample."));
    // A relative folder is taken from the current working directory.
    const QDir root(QFileInfo(folder).absoluteFilePath());
    // Ends in '/', so the file names can be appended directly.
    const QString dataFolder = root.filePath(QStringLiteral("data")) + '/';
    SampleFolderSummary out;
    out.branchListPath = root.filePath(kBranchListFileName);
    out.scheduleFilePath = dataFolder + kScheduleFileName;
    out.crewFilePath = dataFolder + kCrewFileName;
    out.siteFilePath = root.filePath(QStringLiteral("Site.ini"));
    // All four paths are checked before anything is made, so a refusal changes nothing.
    for (const QString &p : {out.branchListPath, out.scheduleFilePath, out.crewFilePath, out.siteFilePath})
        if (QFileInfo::exists(p))
            throw DbError(DbErrorKind::Other, QStringLiteral("%1 exists already; the sample was not written.").arg(p));
    // mkpath also makes missing parents, and it succeeds when the folder exists already.
    if (!QDir().mkpath(dataFolder))
        throw DbError(DbErrorKind::Other, QStringLiteral("The folder %1 could not be made.").arg(dataFolder));

    const QString warehouse = QStringLiteral("0001");
    // The files are made before any row goes in, because the branch row stores the schedule's path
    // and the jobs need the schedule's tables.
    CreateScheduleFile(out.scheduleFilePath);
    CreateCrewFile(out.crewFilePath, warehouse);
    CreateBranchList(out.branchListPath);

    {
        // Scoped, so this connection is closed before the schedule is opened.
        Connection c;
        c.open(FileSettings(out.branchListPath));
        // MainColor is a Windows colour value (0x00BBGGRR): a pale blue.
        c.execute(QStringLiteral("INSERT INTO Branches (Warehouse, Name, Folder, Selected, MainColor, SortOrder, "
                                 "SqlSvr, BadFolder) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                  {warehouse, QStringLiteral("Sample"), out.scheduleFilePath, true, 0xF5E6D2, 1, false, false});
    }
    {
        Connection c;
        c.open(FileSettings(out.scheduleFilePath));
        // The jobs and the Spare1 flag are committed together at the end of the block.
        TransactionGuard tx(c);
        SampleNumbers rnd;
        // This week and next week: Monday to Friday of the week whose key
        // (the coming WeekKeyDay) covers today, three jobs a day.
        const QDate weekKey = DateSerialToQDate(NextShipWeekdaySerial(DateSerialFromQDate(today)));
        // dayOfWeek runs from 1 (Monday) to 7 (Sunday), so (dayOfWeek + 6) % 7 counts the days
        // back to Monday. A Friday key gives 4 and a Sunday key gives 6.
        const QDate monday = weekKey.addDays(-((weekKey.dayOfWeek() + 6) % 7));
        int index = 0;
        // Two weeks of five days with priorities 1 to 3 make 30 dated jobs, indices 0 to 29.
        for (int week = 0; week < 2; ++week)
            for (int d = 0; d < 5; ++d)
                for (int priority = 1; priority <= 3; ++priority)
                    InsertJob(c, rnd, index++, monday.addDays(week * 7 + d), priority, today);
        // Six undated jobs follow, with priorities 1 to 6 and indices 30 to 35, so jobCount is 36.
        for (int priority = 1; priority <= 6; ++priority)
            InsertJob(c, rnd, index++, QDate(), priority, today);
        // The sample groups by its Fab dates.
        c.execute(QStringLiteral("UPDATE system SET Spare1 = 1"));
        tx.commit();
        out.jobCount = index;
    }
    // Written last, after the jobs are committed. A failure here leaves the database files in
    // place and throws the message the writer gave.
    QString siteError;
    if (!WriteSiteSettingsTemplate(out.siteFilePath, &siteError))
        throw DbError(DbErrorKind::Other, siteError);
    return out;
}
