#pragma once
// The main window's branch part: the branch list, the open branch's schedule
// (WarehouseSession) and the shop buttons, with the messages and hooks of the
// window that drive them. InstallBranchWiring makes every main window created
// afterwards own one.

#include "app/ShopButtons.h"
#include "admin/AdminServices.h"
#include "datastore/WarehouseSession.h"
#include "integrations/IntegrationServices.h"
#include "jobs/ScheduleRebuild.h"

#include <QObject>
#include <QPointer>

class TfrmMain;
struct MainWindowHooks;

class TMainBranches : public QObject {
    Q_OBJECT
public:
    // Gives the window's messages and close-path hooks their work.
    explicit TMainBranches(TfrmMain &main);
    ~TMainBranches() override;

    // The grid's top above the shop buttons' strip is this many pixels lower
    // than the layout's figure: our title strip is taller.
    static constexpr int GridTopOffset = 6;

    TfrmMain &main;
    // Shares the window's Terminating, ScheduleSuspended, ForcedDatabaseClose,
    // SqlDataTransferred and TimerTryToConnect.
    WarehouseSession session;
    QPointer<TShopButtons> pnlShops;
    // The file schedule's version check, re-synch, upgrade and repair.
    ScheduleRebuild rebuild;
    BundlingSessions bundling;

    // The session's options from the window's settings, rights and flags
    // (before each call into the session) and what the session changed back
    // into them (after it).
    void SyncOptionsIn();
    void SyncOptionsOut();

    // WM_OPENBRANCHLIST: the program ends when the list cannot be had.
    void OpenBranchList();
    // WM_OPENWAREHOUSE.
    OpenWarehouseResult OpenWarehouseDatabase();
    // WM_BUILDSHOPBUTTONS: the buttons, then the grid's top and height.
    void BuildShopButtons();
    // A shop button: switch branch, or only focus the grid.
    void ShopButtonClick(const QString &code);
    // The session's title: lblTitle, and the branch colour of the window and
    // the shop panel.
    void ApplyTitle(const QString &text, const QColor &color);
    // File "Rebuild/Repair current database".
    void mnuFileRebuildRepaircurrentdatabaseClick();

    // Schedule maintenance (MainFrmPurge.cpp): the window's flags, job list
    // and idle work as the compaction and the purge take them; the open file
    // compacted with them; File "Purge old data" (also WM_RUNPURGE).
    ScheduleMaintenanceHooks MaintenanceHooks();
    bool CompactScheduleFile(bool suspend);
    void mnuFilePurgeolddataClick();

private:
    // Runs a call into the session between the two option syncs.
    template <typename F>
    auto withOptions(F &&f);
    void registerWork();
    void installHooks();
    void installSessionHooks();
    void installRebuildHooks();
    // The rebuild's settings from the window's rights.
    void syncRebuild();
};

// Makes every main window created from these hooks own a TMainBranches
// (created first in the window's setup step, before any earlier setup).
void InstallBranchWiring(MainWindowHooks &hooks);
