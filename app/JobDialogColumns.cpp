/*
 * Builds the three comma-separated column texts that the job dialogs' JobHeader queries read, each
 * by joining literal pieces. The extended header list is copied from the old one at the moment of
 * the call, so both must be rebuilt together by calling BuildJobDialogColumnLists again. "Project
 * Name", the only name with a space, goes through SqlIdentifier; every other name stands bare.
 */
#include "app/JobDialogColumns.h"

#include "platform/db/Connection.h"

QString JobHeaderInfoColumnsOld;
QString JobHeaderInfoColumns;
QString JobDetailColumns;

void BuildJobDialogColumnLists()
{
    // Each piece either ends with ", " or the next one starts with ", ", so names never fuse; a
    // new piece must keep that rule.
    JobHeaderInfoColumnsOld =
        SqlIdentifier(QStringLiteral("Project Name")) + QStringLiteral(", ShipTo1, ShipTo2, ShipTo3, ShipTo4, ShipTo5, ShipVia, DateReqd, "
                       "PONumber, JobNumber, CompanyName, CustomerName, CustPhone, ListerNamePhone, "
                       "SalesCode, ")
        + QStringLiteral("QuoteOnly, SubMatl, Sketch, GlvNip, ImportNip, ImportOK, Extra1, Extra2, Extra3, "
                         "Extra4, Extra5, Extra6, Extra7, SplitLevel, LastUpdated, LastModifiedByLister, "
                         "JobID, ID")
        + QStringLiteral(", ShipToCity, ShipToState, ShipToZip, ShipToCountry, ShipToNew, CustomerID, "
                         "Orrery, Warehouse, Truck");
    // Holds the old list plus BidNumber and ListerName at the end, so a column added to the old
    // list also appears here.
    JobHeaderInfoColumns = JobHeaderInfoColumnsOld + QStringLiteral(", BidNumber, ListerName");
    JobDetailColumns =
        SqlIdentifier(QStringLiteral("Project Name")) + QStringLiteral(", JobNumber, CompanyName, ShipVia, FabCntLine, FabCntLineCombined, "
                       "FabLine, FabLineCombined, MenLine, FabCntNipple, FabNipple, MenNipple, "
                       "FabCntWelded, FabCntWeldedCombined, ")
        + QStringLiteral("FabWelded, FabWeldedCombined, MenWelded, FabCntNonWelded, FabNonWelded, "
                         "MenNonWelded, FabCntOutlets, FabOutlets, MenOutlets, FabCntHanger, FabHanger, "
                         "MenHanger, ")
        + QStringLiteral("LinePieces, NipplePieces, WeldedPieces, NonWeldedPieces, OutletsPieces, "
                         "HangerPieces, ")
        + QStringLiteral("DateReqd, PlannedDlvDate, ToBeShipped, ShippedDate, Weight, ListerName, FileName, "
                         "PackSlip, Vessaly, Notes, SplitLevel, Truck, LastUpdated, LastModifiedByLister, "
                         "UploadDate, JobID, ID")
        + QStringLiteral(", ColorText, Hds, Here, Nip, Drops, MThrd, Thrd, MainLines, Mains, LineWeld, "
                         "MWeld, Grv, LooseYN, Location, Flagged, HdsNote, OutNote, LocationNote");
}
