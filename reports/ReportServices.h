#pragma once
// What the main window calls in the reports subsystem: the reports window,
// the pipe scrap window and the labor tally report. The windows register with
// the dialog list, so CloseAllDialogs closes them; those not built yet say so.

#include "platform/BaseDialog.h"
#include "platform/db/Connection.h"
#include "reports/LaborTallyReportFrm.h"
#include "reports/ReportContext.h"
#include "reports/ScrapFrm.h"

#include <QPointer>

class QCheckBox;
class QDateEdit;
class QLabel;

class TfrmReport : public TBaseDialog {
    Q_OBJECT
public:
    explicit TfrmReport(QWidget *caller);
    // What the window reads of the main window, handed over by the launcher.
    void setReportContext(const ReportContext &context) { m_context = context; }
    const ReportContext &reportContext() const { return m_context; }
    // The first sorted grid column and its order (0 none, 1 ascending, 2 descending).
    void setSortColumn(int index, int order);
    int sortColumnIndex() const { return m_context.SortColumnIndex; }
    int sortOrder() const { return m_context.SortColumnOrder; }

private:
    ReportContext m_context;
};
extern QPointer<TfrmReport> frmReport;


extern QPointer<TfrmLaborTallyReport> frmLaborTallyReport;
