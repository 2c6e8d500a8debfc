/*
 * Connects the window's bundling-session messages and the schedule's refresh hook to the branch
 * part's BundlingSessions. Each handler first checks that the window owns a TMainBranches and
 * drops the work if it does not. It then calls WireBundlingSessions, so the sessions have the
 * label and the shop-control switch whichever message comes first. WM_BUNDLINGDONE gathers the
 * schedule's options and callbacks into BundlingDoneOptions. When the booked write lands on the
 * focused row, it then queues a quantity-edit follow-up for that row.
 */
#include "app/MainFrmBundling.h"

#include "app/ErrorTestButton.h"
#include "app/MainFrm.h"
#include "app/MainFrmBranches.h"
#include "app/MainFrmQuantities.h"
#include "app/MainFrmSchedule.h"
#include "app/ShopButtons.h"
#include "common/ProgramGlobals.h"
#include "common/ScheduleHelpers.h"
#include "grid/JobGridPaint.h"
#include "integrations/BundlingSessions.h"
#include "jobs/JobStoreRules.h"
#include "platform/HookChain.h"
#include "platform/MessageNumbers.h"
#include "platform/db/Dataset.h"

#include <QLabel>

void WireBundlingSessions(TfrmMain &main, BundlingSessions &b)
{
    // The label pointer doubles as the "already wired" mark. Once it is set, later calls return at
    // once, so the switch below is installed a single time per sessions object.
    if (b.lblBundlingOpen)
        return;
    b.lblBundlingOpen = main.lblBundlingOpen;
    // Looks up the branch part and its shop panel on each call, because pnlShops is a QPointer and
    // can be null. lblFile is switched in every case.
    b.enableShopControls = [&main](bool enable) {
        if (main.Branches && main.Branches->pnlShops)
            main.Branches->pnlShops->setEnabled(enable);
        main.lblFile->setEnabled(enable);
    };
}

void RegisterBundlingHandlers(TfrmMain &main, TMainSchedule &schedule)
{
    main.SetMessageWork(WM_BUNDLINGWINDOW, [&main](WindowMessage &w) {
        // A message that arrives while the window has no branch part is dropped, not queued.
        if (!main.Branches)
            return;
        WireBundlingSessions(main, main.Branches->bundling);
        WMBundlingWindow(main.Branches->bundling, w.wParam, w.lParam);
    });
    main.SetMessageWork(WM_BUNDLINGDONE, [&main, &schedule](WindowMessage &w) {
        if (!main.Branches)
            return;
        BundlingSessions &b = main.Branches->bundling;
        WireBundlingSessions(main, b);
        BundlingDoneOptions o;
        // Read at the moment the message is handled, so the options reflect the schedule's current
        // state.
        o.outletsDone = schedule.session.BundlingOutletsDone;
        o.linesNipplesCombined = LinesNipplesCombined;
        o.weldMainsCombined = WeldMainsCombined;
        o.makerTestMode = MakerTestMode();
        o.pingCount = &main.BundlingPingCount;
        o.lblPleaseExit = main.lblPleaseExit;
        // The lambda reads the date grouping and bulk-update state through the captured schedule
        // reference when it runs, not when it is built.
        o.checkSplitTotals = [&main, &schedule](Dataset &jobs) {
            SplitCheckParams params;
            params.DateGroupField = schedule.DateGroupField;
            params.NoneWarehouseMode = NoneWarehouseMode;
            params.BulkUpdate = schedule.BulkUpdate;
            params.target = &main;
            CheckSplitTotals(jobs, params);
        };
        o.applyPendingEdits = [&main] {
            if (TMainQuantities *q = QuantitiesOf(main))
                q->ApplyPendingEdits();
        };
        // The outcome says whether a write happened, whether it hit the focused row, and which
        // field and old value it recorded.
        const BundlingDoneOutcome r = WMBundlingDone(b, *schedule.session.adsSchedHeader, o, w.wParam, w.lParam);
        // Only a write on the row the user has focused goes through the edit
        // follow-up, which runs on that row alone: arriving once the focus
        // has moved on, it still checks the job's family.
        if (r.wrote && r.onFocusedRow && schedule.jobGrid) {
            PendingQuantityEdit edit;
            edit.EditFieldName = r.recordedField;
            // The recorded field name is turned back into the grid column that shows it, for the
            // follow-up to act on.
            edit.EditColumnIndex = ColumnIndexOfField(*schedule.jobGrid, r.recordedField);
            edit.EditOldValue = r.recordedValue;
            PostQuantityEdit(*schedule.session.adsSchedHeader, schedule.EditState.Pending, edit, &main);
        }
    });
    // Every load of the schedule recounts the sessions still running.
    ChainAfter(schedule.hooks.refreshBundlingCount, [&main] {
        if (!main.Branches)
            return;
        BundlingSessions &b = main.Branches->bundling;
        WireBundlingSessions(main, b);
        b.CountRunningBundlingProcesses(main.Settings.options.BundlingAllowed);
        b.UpdateBundlingSessionLabel();
    });
    main.SetMessageWork(WM_BUNDLINGCLOSED, [&main, &schedule](WindowMessage &w) {
        if (!main.Branches)
            return;
        WireBundlingSessions(main, main.Branches->bundling);
        WMBundlingClosed(main.Branches->bundling, schedule.session, w.wParam);
    });
}
