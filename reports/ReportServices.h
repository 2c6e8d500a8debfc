#pragma once
// What the main window calls in the reports subsystem: the reports window,
// the pipe scrap window and the labor tally report. The windows register with
// the dialog list, so CloseAllDialogs closes them; the Reports window is in reports/ReportFrm.

#include "platform/BaseDialog.h"
#include "platform/db/Connection.h"
#include "reports/LaborTallyReportFrm.h"
#include "reports/ReportContext.h"
#include "reports/ReportFrm.h"
#include "reports/ScrapFrm.h"

#include <QPointer>

extern QPointer<TfrmLaborTallyReport> frmLaborTallyReport;
