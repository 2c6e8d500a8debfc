#pragma once
// What a report run reads of the main window, handed over by the File >
// Reports launcher: the schedule connection's settings and the branch list,
// the job list's query input, the grid's layout, the view switches, the View
// menu's filter checks, the legend, the date range, the rights and the first
// sorted grid column. Windows of other subsystems the Reports window opens
// come in as hooks the launcher fills.

#include "datastore/ScheduleQuery.h"
#include "platform/db/Connection.h"

#include <QString>

#include <functional>

class GridBandLayout;
class QWidget;

struct ReportContext {
    // The open schedule: its connection's settings (also the password the
    // main window connected with; never shown or logged).
    ConnectionSettings scheduleSettings;
    bool scheduleOpen = false;
    // The branch list (Locations.mdb) of the main window; may be null.
    Connection *branchList = nullptr;

    // The session's warehouse condition (" WHERE Warehouse=?" on the server,
    // else empty), bound: the tally periods of this warehouse only.
    SqlCondition warehouseWhere;

    // The job list's query input; its view options are the View menu's
    // filter checks, its dates the main window's date range.
    ScheduleQueryInput jobQuery;

    // The main grid: its layout and the caption lines its header shows.
    const GridBandLayout *gridLayout = nullptr;
    int gridCaptionLines = 1;

    // View switches and the date basis.
    QString DateGroupField = QStringLiteral("PlannedDlvDate");
    bool ViewGroupByFabDate = true;
    bool ShowFabNotLoad = true;
    bool GroupByWeek = true;
    bool ShowGrandTotals = false;
    bool PickTicketTitle = true;
    bool ShipViaTitle = true;

    // lblLumarestUpdate shows.
    bool LumarestUpdateShown = false;
    bool SysAdminRights = false;

    // The first sorted visible column of the main grid by its position among
    // the visible columns (-1 none) and its order (0 none, 1 ascending,
    // 2 descending).
    int SortColumnIndex = -1;
    int SortColumnOrder = 0;

    // Windows of other subsystems: the branch selection in report-selection
    // mode, the e-mail parameters, the material database update.
    std::function<void()> selectReportBranches;
    std::function<void()> showEmailParameters;
    std::function<void()> UpdateMaterialDatabase;

    // The tally mailing: the e-mail parameters window opened to send (its
    // Cancel shown, Exit captioned "Send"), centred over the window given,
    // true unless it was cancelled; and the sender over the user's e-mail
    // parameters, true when the message went out (empty: mail cannot be
    // sent with this configuration); a failed sending gives its reason in why.
    std::function<bool(QWidget *over)> emailParametersToSend;
    std::function<bool(const QString &subject, const QString &body, const QString &attachment, QString *why)>
        sendEmailWithAttachment;
};

// The date word of the main window's grouping: "Fab" or "Load" on the
// planned basis, else "To Be Shipped" ("Out" on the board of warehouse None).
QString ReportDateBasisWord(bool viewGroupByFabDate, bool showFabNotLoad, bool noneWarehouseMode);
