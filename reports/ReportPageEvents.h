#pragma once
// The page events of a schedule report: what the run drives on the canvas
// while it writes the selected jobs. The run resets the totals at its start,
// then the canvas calls the header and footer of every page and the row
// events until the row-after event clears its valid flag. The row events move
// the job list on themselves, to the next truck (TReportRun::NextTruck) and
// the next warehouse (TReportRun::NextWarehouse) at its end.

class ReportCanvas;
class TReportRun;

class ReportPageEvents {
public:
    virtual ~ReportPageEvents() = default;
    // The day, week and period totals, the efficiency and cost sums, the
    // rows printed and the page flags, before a run.
    virtual void ResetTotals(TReportRun &run) = 0;
    virtual void PrintHeader(TReportRun &run, ReportCanvas &canvas) = 0;
    virtual void PrintFooter(TReportRun &run, ReportCanvas &canvas) = 0;
    virtual void RowPrint(TReportRun &run, ReportCanvas &canvas, bool &valid) = 0;
    virtual void RowAfter(TReportRun &run, ReportCanvas &canvas, bool &valid) = 0;
};
