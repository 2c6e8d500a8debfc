/*
 * Holds the program-wide guarded pointer to the labor tally report window; a QPointer reads null
 * once that window is destroyed.
 */
#include "reports/ReportServices.h"

QPointer<TfrmLaborTallyReport> frmLaborTallyReport;
