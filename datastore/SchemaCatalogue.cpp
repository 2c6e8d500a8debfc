/*
 * Holds the catalogue of every table the program's stores hold: columns, types, text widths, and
 * the schema version at which each table or column appeared. BuildCatalogue assembles the list
 * with small column makers, and AddFamily expands per-area families from WorkAreaWords and
 * CrewAreaWords. SchemaCatalogue keeps the list in a function-local static, so the pointers the
 * lookups return stay valid for the program's life. SchemaTablesOf and columnsIn filter by store
 * and version, FindSchemaTable matches a table by either of its names, and SettingsTableOf finds a
 * store's single-row table. Column order within a table matters, as the settings row's comment
 * explains.
 */
#include "datastore/SchemaCatalogue.h"

#include <QStringList>

namespace {

// Boolean columns get a default of 0 so that new rows read as false; other types leave
// defaultValue unset. A text width of 0 is what CompanyFilterMaxLength treats as having no width.
SchemaColumn Col(const QString &name, SchemaType type, int size = 0)
{
    SchemaColumn c;
    c.name = name;
    c.type = type;
    c.size = size;
    if (type == SchemaType::Boolean)
        c.defaultValue = 0;
    return c;
}

// Every table's key is named "ID" and has the AutoKey type.
SchemaColumn Key() { return Col(QStringLiteral("ID"), SchemaType::AutoKey); }
SchemaColumn Int(const QString &n) { return Col(n, SchemaType::Integer); }
SchemaColumn Money(const QString &n) { return Col(n, SchemaType::Real); }
SchemaColumn Sng(const QString &n) { return Col(n, SchemaType::Single); }
SchemaColumn Bool(const QString &n) { return Col(n, SchemaType::Boolean); }
SchemaColumn Txt(const QString &n, int size) { return Col(n, SchemaType::Text, size); }
SchemaColumn Date(const QString &n) { return Col(n, SchemaType::DateTime); }

// Takes the column by value and returns the stamped copy. A column marked this way is absent from
// tables built at an earlier version.
SchemaColumn Since(SchemaColumn c, int version)
{
    c.since = version;
    return c;
}

// Column order follows the order of the areas. Prefix "Fab" gives FabLine, FabNipple,
// FabLineCombined and so on, while an empty prefix with suffix "Bad" gives LineBad, NippleBad and
// so on.
void AddFamily(QList<SchemaColumn> &cols, const QStringList &areas, const QString &prefix,
               const QString &suffix, SchemaColumn (*make)(const QString &))
{
    for (const QString &a : areas)
        cols << make(prefix + a + suffix);
}

// JobHeader's layout. Each WorkAreaWords family adds eight columns, and the Men family adds six
// from CrewAreaWords.
QList<SchemaColumn> JobHeaderColumns()
{
    const QStringList &areas = WorkAreaWords();
    QList<SchemaColumn> c;
    // "Project Name" contains a space, which is why the job query quotes it through SqlIdentifier.
    // CompanyName's width of 0 makes CompanyFilterMaxLength return 255.
    c << Key() << Txt(QStringLiteral("Project Name"), 0) << Txt(QStringLiteral("CompanyName"), 0)
      << Txt(QStringLiteral("CustomerName"), 0) << Txt(QStringLiteral("Orrery"), 9);
    // Five 40-character address lines, ShipTo1 to ShipTo5.
    for (int i = 1; i <= 5; ++i)
        c << Txt(QStringLiteral("ShipTo%1").arg(i), 40);
    c << Txt(QStringLiteral("ShipToCity"), 30) << Txt(QStringLiteral("ShipToState"), 2)
      << Txt(QStringLiteral("ShipToCountry"), 5) << Txt(QStringLiteral("ShipToZip"), 6)
      << Bool(QStringLiteral("ShipToNew")) << Txt(QStringLiteral("ShipVia"), 40);
    // Seven 120-character columns, Extra1 to Extra7.
    for (int i = 1; i <= 7; ++i)
        c << Txt(QStringLiteral("Extra%1").arg(i), 120);
    c << Bool(QStringLiteral("ImportOK")) << Bool(QStringLiteral("QuoteOnly")) << Bool(QStringLiteral("SubMatl"))
      << Bool(QStringLiteral("Sketch")) << Txt(QStringLiteral("PONumber"), 25) << Txt(QStringLiteral("CustPhone"), 20)
      << Txt(QStringLiteral("SalesCode"), 6) << Date(QStringLiteral("DateReqd"))
      << Txt(QStringLiteral("ListerNamePhone"), 30) << Txt(QStringLiteral("BranchCode"), 3)
      << Txt(QStringLiteral("Warehouse"), 4) << Txt(QStringLiteral("BidNumber"), 20)
      << Txt(QStringLiteral("JobNumber"), 15) << Txt(QStringLiteral("ShipDate"), 610)
      << Date(QStringLiteral("ProjectedFabDate")) << Bool(QStringLiteral("Metric")) << Bool(QStringLiteral("GlvNip"))
      << Bool(QStringLiteral("ImportNip")) << Money(QStringLiteral("PriceLabor")) << Money(QStringLiteral("PriceMaterial"))
      << Int(QStringLiteral("Priority"));
    // Single-precision Fab<area>, FabCnt<area> as integers, then Men<area>. The Men family has no
    // combined areas, since it comes from the six crew words.
    AddFamily(c, areas, QStringLiteral("Fab"), QString(), Sng);
    AddFamily(c, areas, QStringLiteral("FabCnt"), QString(), Int);
    AddFamily(c, CrewAreaWords(), QStringLiteral("Men"), QString(), Int);
    c << Int(QStringLiteral("Weight")) << Txt(QStringLiteral("JobID"), 36) << Date(QStringLiteral("LastUpdated"))
      << Txt(QStringLiteral("ListerName"), 30) << Txt(QStringLiteral("FileFolder"), 0)
      << Txt(QStringLiteral("FileName"), 0) << Txt(QStringLiteral("Notes"), 0)
      << Date(QStringLiteral("PlannedDlvDate")) << Date(QStringLiteral("PlannedDlvWeek"))
      << Date(QStringLiteral("PlannedDlvMonth")) << Date(QStringLiteral("ToBeShipped"))
      << Date(QStringLiteral("ToBeShippedWeek")) << Date(QStringLiteral("ToBeShippedMonth"))
      << Date(QStringLiteral("ShippedDate")) << Bool(QStringLiteral("LastModifiedByLister"))
      << Txt(QStringLiteral("UserName"), 30) << Txt(QStringLiteral("PackSlip"), 25)
      << Txt(QStringLiteral("Vessaly"), 25) << Txt(QStringLiteral("Special"), 25)
      << Txt(QStringLiteral("LumarestVersion"), 12);
    // <area>Bad, then Cnt<area>Bad, both Boolean and both from the eight work areas.
    AddFamily(c, areas, QString(), QStringLiteral("Bad"), Bool);
    AddFamily(c, areas, QStringLiteral("Cnt"), QStringLiteral("Bad"), Bool);
    c << Bool(QStringLiteral("WeightBad")) << Txt(QStringLiteral("BadCk"), 60);
    // <area>Pieces and <area>Done pairs for six of the work areas. Outlets and Hanger get their
    // own columns below, with size splits for outlets.
    for (const QString &a : {QStringLiteral("Line"), QStringLiteral("Nipple"), QStringLiteral("LineCombined"),
                             QStringLiteral("Welded"), QStringLiteral("NonWelded"),
                             QStringLiteral("WeldedCombined")})
        c << Int(a + QStringLiteral("Pieces")) << Int(a + QStringLiteral("Done"));
    c << Int(QStringLiteral("OutletsPieces")) << Int(QStringLiteral("OutletsPiecesS"))
      << Int(QStringLiteral("OutletsPiecesM")) << Int(QStringLiteral("OutletsPiecesL"))
      << Int(QStringLiteral("OutletsDone")) << Int(QStringLiteral("HangerPieces")) << Int(QStringLiteral("HangerDone"));
    AddFamily(c, areas, QString(), QStringLiteral("ToDo"), Int);
    c << Txt(QStringLiteral("Truck"), 12) << Txt(QStringLiteral("TruckColorCode"), 8) << Int(QStringLiteral("Color"))
      << Int(QStringLiteral("SplitLevel")) << Bool(QStringLiteral("Marked")) << Bool(QStringLiteral("Done"))
      << Int(QStringLiteral("OldID")) << Int(QStringLiteral("CustomerID"))
      << Txt(QStringLiteral("VantrelCustomerID"), 10) << Date(QStringLiteral("UploadDate"))
      << Bool(QStringLiteral("CostsIncluded")) << Money(QStringLiteral("FabCost")) << Money(QStringLiteral("WeldCost"))
      << Money(QStringLiteral("HgrCost")) << Txt(QStringLiteral("ColorText"), 10) << Int(QStringLiteral("Hds"))
      << Sng(QStringLiteral("HdHours")) << Txt(QStringLiteral("Here"), 3);
    // Plain C strings made into Latin-1 names, each an integer column.
    for (const char *n : {"Nip", "Drops", "MThrd", "Thrd", "MainLines", "Mains", "LineWeld", "MWeld", "Grv"})
        c << Int(QLatin1String(n));
    c << Txt(QStringLiteral("LooseYN"), 1) << Txt(QStringLiteral("Location"), 20) << Txt(QStringLiteral("OutNote"), 12)
      << Txt(QStringLiteral("LocationNote"), 16) << Txt(QStringLiteral("HdsNote"), 6) << Bool(QStringLiteral("Flagged"))
      << Sng(QStringLiteral("FabHours")) << Sng(QStringLiteral("FabEfficiency"));
    AddFamily(c, areas, QStringLiteral("FabHours"), QString(), Sng);
    AddFamily(c, areas, QStringLiteral("FabEfficiency"), QString(), Sng);
    c << Bool(QStringLiteral("BadFabHoursSum")) << Bool(QStringLiteral("PostedInTarnwick"))
      << Int(QStringLiteral("MaxPipeScrapPercent"));
    AddFamily(c, areas, QStringLiteral("FabLeft"), QString(), Sng);
    // Bundles and pid appear at 30112. columnsIn leaves them out for any version below that.
    c << Txt(QStringLiteral("Driver"), 4) << Int(QStringLiteral("PlcNumber"))
      << Since(Int(QStringLiteral("Bundles")), 30112) << Since(Txt(QStringLiteral("pid"), 36), 30112);
    return c;
}

// Table order matters: FindSchemaTable and SettingsTableOf both return the first match in this
// order.
QList<SchemaTable> BuildCatalogue()
{
    QList<SchemaTable> t;
    // One Warehouse column shared by every table, always four characters wide. Where it is wrapped
    // in Since, only that table's copy carries the version.
    const SchemaColumn warehouse = Txt(QStringLiteral("Warehouse"), 4);

    // The true flag on the system tables marks a table as single-row; SettingsTableOf looks for
    // that flag. The settings table also has a second name, "JobSystem", and FindSchemaTable
    // matches either name.
    t << SchemaTable{QStringLiteral("JobHeader"), QString(), kScheduleStores, kBaseSchemaVersion, false,
                     JobHeaderColumns()};

    // The settings row. Its key comes last: it was added after the other
    // columns, and an upgraded table must match a new one column for column.
    t << SchemaTable{QStringLiteral("system"), QStringLiteral("JobSystem"), kScheduleStores, kBaseSchemaVersion, true,
                     {Int(QStringLiteral("Version")), Int(QStringLiteral("VersionReSynch")),
                      Int(QStringLiteral("ChangeCnt")), Int(QStringLiteral("ChangePlcCnt")),
                      Bool(QStringLiteral("SendToTarnwick")), Bool(QStringLiteral("ExitRequest")),
                      Bool(QStringLiteral("LeaveOn")), Bool(QStringLiteral("Spare1")),
                      Int(QStringLiteral("LumarestVersion")), Date(QStringLiteral("RecurringFrom")),
                      Date(QStringLiteral("RecurringTo")), Bool(QStringLiteral("RecurringAuto")),
                      Int(QStringLiteral("MaxPipeScrapPercentWarning")), Int(QStringLiteral("PlcNumber")),
                      Since(Key(), 30114)}};

    // Users gained Warehouse at 30109, while Drivers and the tables after it have had it from the
    // base version.
    t << SchemaTable{QStringLiteral("Users"), QString(), kScheduleStores, kBaseSchemaVersion, false,
                     {Key(), Txt(QStringLiteral("UserName"), 30), Txt(QStringLiteral("Phone"), 20),
                      Txt(QStringLiteral("Email"), 50), Txt(QStringLiteral("Location"), 30),
                      Txt(QStringLiteral("Ident"), 30), Date(QStringLiteral("LoggedIn")),
                      Bool(QStringLiteral("ForceOff")), Txt(QStringLiteral("Other"), 50), Since(warehouse, 30109)}};

    t << SchemaTable{QStringLiteral("Drivers"), QString(), kScheduleStores, kBaseSchemaVersion, false,
                     {Key(), Txt(QStringLiteral("Initials"), 4), Txt(QStringLiteral("Drivers"), 28),
                      Int(QStringLiteral("Color")), warehouse}};

    // Labor lines tied to a job by its 36-character JobID, the same width as JobHeader's JobID.
    t << SchemaTable{QStringLiteral("LaborTally"), QString(), kScheduleStores, kBaseSchemaVersion, false,
                     {Key(), Txt(QStringLiteral("JobID"), 36), Int(QStringLiteral("SectionID")),
                      Txt(QStringLiteral("ListNo"), 20), Txt(QStringLiteral("VantrelPartName"), 18),
                      Txt(QStringLiteral("Abbr"), 8), Txt(QStringLiteral("Desc"), 50), Txt(QStringLiteral("Finish"), 10),
                      Txt(QStringLiteral("Size1"), 4), Txt(QStringLiteral("Size2"), 5), Int(QStringLiteral("Qty")),
                      Sng(QStringLiteral("PiecePerHour")), Sng(QStringLiteral("Hrs")), warehouse}};

    // Month ranges of shipped dates, one row per described month.
    t << SchemaTable{QStringLiteral("MonthShips"), QString(), kScheduleStores, kBaseSchemaVersion, false,
                     {Key(), Txt(QStringLiteral("MonthDesc"), 24), Date(QStringLiteral("ShippedFrom")),
                      Date(QStringLiteral("ShippedTo")), warehouse}};

    // Recurring jobs by day of week. Unlike JobHeader, its Project Name and CompanyName have fixed
    // widths (30 and 40).
    t << SchemaTable{QStringLiteral("Recurring"), QString(), kScheduleStores, kBaseSchemaVersion, false,
                     {Key(), Txt(QStringLiteral("DayOfWeek"), 9), Txt(QStringLiteral("Project Name"), 30),
                      Txt(QStringLiteral("CompanyName"), 40), Txt(QStringLiteral("ShipVia"), 40),
                      Txt(QStringLiteral("Truck"), 12), Txt(QStringLiteral("TruckColorCode"), 8),
                      Int(QStringLiteral("Color")), Int(QStringLiteral("SortOrder")), Date(QStringLiteral("LastAdd")),
                      Bool(QStringLiteral("Selected")), Bool(QStringLiteral("Show")), warehouse}};

    // Scrap per job part. Desc_Spanish is twice Desc's width.
    t << SchemaTable{QStringLiteral("Scrap"), QString(), kScheduleStores, kBaseSchemaVersion, false,
                     {Key(), Txt(QStringLiteral("JobID"), 36), Txt(QStringLiteral("Abbr"), 8),
                      Txt(QStringLiteral("SizeP"), 4), Txt(QStringLiteral("Finish"), 10), Txt(QStringLiteral("Desc"), 50),
                      Txt(QStringLiteral("Desc_Spanish"), 100), Txt(QStringLiteral("Kind"), 20),
                      Txt(QStringLiteral("Type"), 15), Txt(QStringLiteral("ListNo"), 20),
                      Txt(QStringLiteral("VantrelPartName"), 18), Int(QStringLiteral("Pieces")),
                      Sng(QStringLiteral("TotalPipeInches")), Int(QStringLiteral("Lengths")),
                      Int(QStringLiteral("ScrapFt")), Int(QStringLiteral("ScrapPercent")),
                      Sng(QStringLiteral("PipeMaxLen")), Bool(QStringLiteral("Line")), Bool(QStringLiteral("MainWeld")),
                      warehouse}};

    // The default is set after Since because Since returns a copy, so the default lands on the
    // column that goes into the table.
    SchemaColumn groupByDate = Since(Txt(QStringLiteral("GroupByDate"), 13), 30110);
    groupByDate.defaultValue = QStringLiteral("Fab");
    // Server-only settings for each warehouse. Most columns were added across versions 30109 to
    // 30112.
    t << SchemaTable{QStringLiteral("Warehouses"), QString(), ScheduleServerStore, kBaseSchemaVersion, false,
                     {Key(), warehouse, Txt(QStringLiteral("Name"), 40), Bool(QStringLiteral("OutletsGroupsShow")),
                      Bool(QStringLiteral("BundlingOutletsDone")), Since(Bool(QStringLiteral("CombineLineNipple")), 30109),
                      Since(Bool(QStringLiteral("CombineWeldNonWeld")), 30109), groupByDate,
                      Since(Bool(QStringLiteral("IsSQL")), 30110), Since(Int(QStringLiteral("ChangeCnt")), 30111),
                      Since(Int(QStringLiteral("ChangePlcCnt")), 30111), Since(Bool(QStringLiteral("Quillo")), 30112),
                      Since(Txt(QStringLiteral("Email"), 50), 30112), Since(Txt(QStringLiteral("uid"), 36), 30112)}};

    // Server-only table keyed by PlcNumber, which matches the PlcNumber columns of JobHeader and
    // the settings row.
    t << SchemaTable{QStringLiteral("PLC"), QString(), ScheduleServerStore, kBaseSchemaVersion, false,
                     {Key(), Int(QStringLiteral("PlcNumber")), Int(QStringLiteral("Qty")),
                      Int(QStringLiteral("ExecutePlcDbInsert"))}};

    // Crew sizes: a table of the server database, and of the crew-size file
    // of a file branch.
    t << SchemaTable{QStringLiteral("Men"), QString(), ScheduleServerStore | CrewFileStore, 30109, false,
                     {Since(Key(), 30109), Since(warehouse, 30109), Since(Txt(QStringLiteral("Area"), 15), 30109),
                      Since(Int(QStringLiteral("Men")), 30109), Since(Int(QStringLiteral("SortOrder")), 30109)}};

    // Every column of Project is stamped 30112 by the loop below. That matches the table's own
    // version, so no earlier store has any of it.
    QList<SchemaColumn> project{Key(), Txt(QStringLiteral("JobID"), 36), Txt(QStringLiteral("pid"), 36), warehouse,
                                Txt(QStringLiteral("Project Name"), 0), Txt(QStringLiteral("CompanyName"), 0),
                                Txt(QStringLiteral("CustomerName"), 0), Txt(QStringLiteral("JobNumber"), 15),
                                Date(QStringLiteral("PlannedDlvDate")), Date(QStringLiteral("ShippedDate")),
                                Int(QStringLiteral("Bundles")), Date(QStringLiteral("LastScanCheck")),
                                Date(QStringLiteral("Created")), Date(QStringLiteral("LastScanned")),
                                Txt(QStringLiteral("LastScannedName"), 36), Txt(QStringLiteral("LastScannedLocation"), 50),
                                Txt(QStringLiteral("InitialLatitude"), 12), Txt(QStringLiteral("InitialLongitude"), 12),
                                Int(QStringLiteral("FarthestScannedDistance")),
                                Txt(QStringLiteral("FarthestScannedLocation"), 50), Txt(QStringLiteral("Latitude"), 12),
                                Txt(QStringLiteral("Longitude"), 12), Txt(QStringLiteral("MembersID"), 0),
                                Txt(QStringLiteral("Members"), 0)};
    for (SchemaColumn &c : project)
        c.since = 30112;
    t << SchemaTable{QStringLiteral("Project"), QString(), ScheduleServerStore, 30112, false, project};

    // Same stamping as Project. The attachment columns are appended only after the loop, so they
    // keep 30113 instead of being overwritten with 30112.
    QList<SchemaColumn> labels{Key(), Txt(QStringLiteral("lid"), 36), Txt(QStringLiteral("uid"), 36),
                               Txt(QStringLiteral("pid"), 36), Txt(QStringLiteral("Name"), 60),
                               Date(QStringLiteral("Created")), Txt(QStringLiteral("Tags"), 0),
                               Txt(QStringLiteral("Attachments"), 0), Date(QStringLiteral("Scanned")),
                               Txt(QStringLiteral("ScannedLocation"), 50), Txt(QStringLiteral("ScannedLoggerName"), 36),
                               Txt(QStringLiteral("Latitude"), 12), Txt(QStringLiteral("Longitude"), 12),
                               Int(QStringLiteral("ScannedDistance"))};
    for (SchemaColumn &c : labels)
        c.since = 30112;
    labels << Since(Txt(QStringLiteral("attachmentId"), 36), 30113) << Since(Txt(QStringLiteral("attachment"), 50), 30113)
           << Since(Txt(QStringLiteral("attachmentBundleId"), 36), 30113)
           << Since(Txt(QStringLiteral("attachmentBundle"), 50), 30113)
           << Since(Txt(QStringLiteral("attachmentPDFId"), 36), 30113)
           << Since(Txt(QStringLiteral("attachmentPDF"), 80), 30113);
    // Server-only, from 30112. A store built at 30112 has the table without its six attachment
    // columns.
    t << SchemaTable{QStringLiteral("QuilloLabels"), QString(), ScheduleServerStore, 30112, false, labels};

    // The branch list and its distributed template.
    t << SchemaTable{QStringLiteral("Branches"), QString(), kBranchStores, kBaseSchemaVersion, false,
                     {Key(), warehouse, Txt(QStringLiteral("Name"), 40), Txt(QStringLiteral("Folder"), 0),
                      Bool(QStringLiteral("Selected")), Int(QStringLiteral("MainColor")), Int(QStringLiteral("SortOrder")),
                      Bool(QStringLiteral("SqlSvr")), Txt(QStringLiteral("SQLServer"), 100),
                      Txt(QStringLiteral("SQLDatabase"), 100), Txt(QStringLiteral("SQLUser"), 100),
                      // Kept for the file's layout; the program leaves it empty
                      // (server passwords live in the user's ~/.pgpass).
                      Txt(QStringLiteral("SQLPassword"), 100), Txt(QStringLiteral("Passcode"), 50),
                      Bool(QStringLiteral("BadFolder")), Bool(QStringLiteral("SynchWithSQL")),
                      Bool(QStringLiteral("ReportMultWhse")), Bool(QStringLiteral("ActiveCopy")),
                      Txt(QStringLiteral("FolderCopySource"), 0), Txt(QStringLiteral("FolderCopyTarget"), 0),
                      Date(QStringLiteral("LastCopySuccess")), Bool(QStringLiteral("CopyFailure")),
                      Txt(QStringLiteral("CopyComment"), 0), Date(QStringLiteral("LastLoggedIn")),
                      Txt(QStringLiteral("LastUserName"), 50), Int(QStringLiteral("LastDateToday")),
                      Int(QStringLiteral("LastActiveCount")), Bool(QStringLiteral("AutoTruckRun")),
                      Txt(QStringLiteral("AutoTruckRunDay"), 0), Bool(QStringLiteral("MissingInOtherTable")),
                      Bool(QStringLiteral("DifferentLumarestName"))}};
    // The branch files' settings row. Like the schedule's, its key comes last.
    t << SchemaTable{QStringLiteral("system"), QString(), kBranchStores, kBaseSchemaVersion, true,
                     {Int(QStringLiteral("AdminVersion")), Int(QStringLiteral("FolderCopyTargetVersion")), Key()}};

    // The combine settings of the crew-size file.
    t << SchemaTable{QStringLiteral("System"), QString(), CrewFileStore, kBaseSchemaVersion, true,
                     {Bool(QStringLiteral("CombineLineNipple")), Bool(QStringLiteral("CombineWeldNonWeld")), Key()}};
    return t;
}

} // namespace

// A column is kept when it belongs to the given store (checked against the table's store set) and
// appeared at or before uptoVersion, in catalogue order. JobHeader at 30111, for example, omits
// Bundles and pid.
QList<SchemaColumn> SchemaTable::columnsIn(SchemaStore store, int uptoVersion) const
{
    QList<SchemaColumn> out;
    for (const SchemaColumn &c : columns)
        if (c.inStore(stores, store) && c.since <= uptoVersion)
            out << c;
    return out;
}

// Matches names case-insensitively and returns the first match. The pointer points into this
// table's column list, so for catalogue tables it lives for the program's life.
const SchemaColumn *SchemaTable::column(const QString &columnName) const
{
    for (const SchemaColumn &c : columns)
        if (c.name.compare(columnName, Qt::CaseInsensitive) == 0)
            return &c;
    return nullptr;
}

// Eight words whose order fixes the order of every per-area column family.
const QStringList &WorkAreaWords()
{
    static const QStringList words{QStringLiteral("Line"),      QStringLiteral("Nipple"),
                                   QStringLiteral("LineCombined"), QStringLiteral("Welded"),
                                   QStringLiteral("NonWelded"), QStringLiteral("WeldedCombined"),
                                   QStringLiteral("Outlets"),   QStringLiteral("Hanger")};
    return words;
}

// The six crew areas: the work areas without the two combined ones.
const QStringList &CrewAreaWords()
{
    static const QStringList words{QStringLiteral("Line"),      QStringLiteral("Nipple"),
                                   QStringLiteral("Welded"),    QStringLiteral("NonWelded"),
                                   QStringLiteral("Outlets"),   QStringLiteral("Hanger")};
    return words;
}

const QList<SchemaTable> &SchemaCatalogue()
{
    // Built on the first call; C++ makes this static initialization thread-safe.
    static const QList<SchemaTable> catalogue = BuildCatalogue();
    return catalogue;
}

const QList<RetiredTable> &RetiredTables()
{
    // The crew-size table the server schema had before the Men table.
    static const QList<RetiredTable> retired{{QStringLiteral("MenPerArea"), ScheduleServerStore, 30109}};
    return retired;
}

// Returns tables in catalogue order, as pointers into the static catalogue. A table is kept when
// it belongs to the store and appeared at or before uptoVersion.
QList<const SchemaTable *> SchemaTablesOf(SchemaStore store, int uptoVersion)
{
    QList<const SchemaTable *> out;
    for (const SchemaTable &t : SchemaCatalogue())
        if (t.inStore(store) && t.since <= uptoVersion)
            out << &t;
    return out;
}

// Returns the first table in catalogue order whose plain name or store-specific name matches
// case-insensitively, or null.
const SchemaTable *FindSchemaTable(SchemaStore store, const QString &tableName)
{
    for (const SchemaTable &t : SchemaCatalogue())
        if (t.inStore(store)
            && (t.name.compare(tableName, Qt::CaseInsensitive) == 0
                || t.nameIn(store).compare(tableName, Qt::CaseInsensitive) == 0))
            return &t;
    return nullptr;
}

// Returns the first single-row table of the store in catalogue order. For the crew-size file, that
// is System rather than Men.
const SchemaTable *SettingsTableOf(SchemaStore store)
{
    for (const SchemaTable &t : SchemaCatalogue())
        if (t.inStore(store) && t.singleRow)
            return &t;
    return nullptr;
}
