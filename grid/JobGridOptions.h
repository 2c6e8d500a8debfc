#pragma once
// What shapes the schedule grid: the user's view switches (kept per user and
// in every saved view) and the state of the open branch the layout reads.

#include <QString>

// The view switches: kept in the product key and in every view key.
struct ViewSwitches {
    bool ViewGroupByFabDate = true;          // "Sort by Fab Date" (else To Be Shipped)
    bool GroupByWeek = true;
    bool ShowPickTicketNumberColumn = true;
    bool ShowPiecesColumns = true;           // "Show Operations columns"
    bool ShowHoursColumns = true;
    bool ShowHoursLeftColumns = false;
    bool ShowMenperArea = false;
    bool ShowHangerdata = true;
    bool ShowPlannedDlvDate = false;
    bool ShowToBeShippedDate = false;
    bool ShowShippedDate = false;
    bool ShowUploadDate = false;
    bool ShowDateReqdDate = false;
    bool ShowTruck = false;
    bool ShowTruckColorCode = false;
    bool ShowMaxScrapPercent = false;
    bool ShowUploadName = true;
    bool ShowDriver = true;
    bool ShowHdHours = false;
    bool ShowPieces = false;
    bool ShowDone = false;
    bool ShowToDo = false;
    bool ShowPriority = false;
    bool ShowPLC = false;
    bool Showtotals = false;
    bool ShowBundlingFileFolder = false;
    bool ShowBundlingFileName = false;
    bool ShowEfficiency = false;
    bool ShowEfficiencyDetail = false;
    bool ShowPostedHours = false;
    bool ShipViaTitle = true;                // ShipVia
    bool PickTicketTitle = true;             // PickTicket
    bool ShowFabNotLoad = true;              // ShowFabDateNotLoad
    bool operator==(const ViewSwitches &) const = default;
};
// The open branch and the session, as the grid's layout needs them.
struct JobGridState {
    ViewSwitches view;
    bool NoneWarehouseMode = false;     // the board of warehouse "None"
    bool LinesNipplesCombined = false;
    bool WeldMainsCombined = false;
    bool IsSqlServer = false;
    bool ShowOutletSizes = false;       // the branch shows the outlet size columns
    bool MultiHeaderRights = false;     // not restricted, Administrative or System Administrative
};
