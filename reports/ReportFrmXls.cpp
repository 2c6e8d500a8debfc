// The multiple-warehouse pieces workbook of the Reports window: one block of
// job rows and a totals row per warehouse (only the totals rows with "Totals
// Only"), and the output switches and "Open XLS" button that go with it.
#include "reports/ReportFrm.h"

#include "common/DateTexts.h"
#include "common/FileHelpers.h"
#include "common/MessageBoxes.h"
#include "common/NumberFormats.h"
#include "common/UpdateProgress.h"
#include "common/ValueConversions.h"
#include "reports/ModXLS.h"
#include "reports/ReportOutput.h"
#include "reports/ReportPages.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {

// Latin-1 text for the literal captions, titles and field names used throughout the file.
QString L(const char *s) { return QString::fromLatin1(s); }

// The workbook's columns; with "Totals Only" the job, project and company
// columns are left out and the later ones move left.
struct XlsColumns {
    // Positions in the full workbook: eleven columns, 0 to 10, from the warehouse first to the
    // weight-per-minute ratio last.
    int warehouse = 0, date = 1, job = 2, project = 3, company = 4;
    int line = 5, main = 6, outlet = 7, weight = 8, minutes = 9, ratio = 10;
    bool totalsOnly = false;

    explicit XlsColumns(bool totals) : totalsOnly(totals)
    {
        // With totals only, -1 marks a column that is never written and the rest close up. Line
        // moves from 5 to 2 and ratio from 10 to 7, so a totals-only sheet has eight columns.
        if (totals) {
            job = project = company = -1;
            line = 2, main = 3, outlet = 4, weight = 5, minutes = 6, ratio = 7;
        }
    }
};

// A message box shown with the normal arrow while a run's wait cursor is up.
void XlsMessage(const QString &text, const QString &caption)
{
    // The cursor is only touched when the running application is a GUI one. The arrow is pushed
    // over whatever override is up and popped after the box, so the run's wait cursor comes back
    // as it was.
    const bool gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
    if (gui)
        QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    TopMessage(text, caption);
    if (gui)
        QGuiApplication::restoreOverrideCursor();
}

} // namespace

// --- cell writers ------------------------------------------------------------------------------

void TfrmReport::PutXlsText(int column, const QString &text)
{
    // A writer exception does not end the run. m_xlsFailed is set and the rows go on;
    // ExportMultWhseXls then skips the save and shows "XLS INCOMPLETE".
    try {
        XLSmod->SetXlsText(XlsRow, column, text);
    } catch (const std::exception &) {
        m_xlsFailed = true;
    }
}

void TfrmReport::PutXlsCount(int column, const QVariant &value)
{
    // The value goes through VarToIntDef first, so the count written is whatever whole number that
    // conversion yields.
    PutXlsWholeCount(column, VarToIntDef(value));
}

void TfrmReport::PutXlsWholeCount(int column, int count)
{
    try {
        // A zero count is never written as a number.
        if (count != 0)
            XLSmod->SetXlsNumber(XlsRow, column, count);
        else
            XLSmod->SetXlsText(XlsRow, column, QString());
        // Alignment and number format 0 are set whether a number or a blank went in, so every
        // count cell has the same right-aligned format.
        XLSmod->SetXlsCellAlignment(XlsRow, column, TXLSmod::AlignRight);
        XLSmod->SetXlsCellNumberFormat(XlsRow, column, 0);
    } catch (const std::exception &) {
        m_xlsFailed = true;
    }
}

void TfrmReport::PutXlsDate(int column, const QVariant &value)
{
    try {
        // A null value gives an empty text cell rather than a date, so a job without a date shows
        // a blank.
        if (IsNullValue(value))
            XLSmod->SetXlsCell(XlsRow, column, QString(), TXLSmod::KindText);
        else
            XLSmod->SetXlsCell(XlsRow, column, VarToDateDef(value), TXLSmod::KindDate);
    } catch (const std::exception &) {
        m_xlsFailed = true;
    }
}

// --- the workbook --------------------------------------------------------------------------------

void TfrmReport::WriteMultWhseXlsHeaders()
{
    TReportRun &run = *m_run;
    // The layout follows MultWhseTotalsOnly, and ExportMultWhseXls builds the same one, so the
    // heading captions sit over the columns the rows fill.
    const XlsColumns col(run.choices().MultWhseTotalsOnly);
    const bool normal = !col.totalsOnly;
    TXLSmod &x = *XLSmod;
    // Cells with text are made bold; an empty caption writes a blank cell left plain.
    auto text = [&](int column, const QString &t) {
        PutXlsText(column, t);
        if (!t.isEmpty())
            x.SetXlsCellBold(XlsRow, column);
    };
    // Columns at -1, the ones left out with totals only, are passed over.
    auto align = [&](std::initializer_list<int> columns, int code) {
        for (int c : columns)
            if (c >= 0)
                x.SetXlsCellAlignment(XlsRow, c, code);
    };

    // First heading row.
    text(col.line, L("Branchline"));
    // A column's caption runs down three rows. The line column reads "Branchline", "/ Nipple",
    // "Pieces", and the ratio column reads "Ratio", "Weight", "/ Minutes".
    text(col.main, L("Weld / Non"));
    text(col.outlet, L("Weld"));
    text(col.weight, QString());
    text(col.minutes, QString());
    text(col.ratio, L("Ratio"));
    align({col.warehouse, col.date}, TXLSmod::AlignCentre);
    if (normal)
        align({col.job, col.project, col.company}, TXLSmod::AlignLeft);
    align({col.line, col.main, col.outlet, col.ratio}, TXLSmod::AlignRight);
    // Each heading row ends by moving XlsRow on, so the headings take the three rows after the
    // title.
    ++XlsRow;

    // Second heading row.
    if (normal)
        text(col.date, run.MultWhseDateWord);
    text(col.line, L("/ Nipple"));
    text(col.main, L("Weld Main"));
    text(col.outlet, L("Outlets"));
    text(col.weight, QString());
    text(col.minutes, QString());
    text(col.ratio, L("Weight"));
    align({col.warehouse}, TXLSmod::AlignCentre);
    align({col.date}, TXLSmod::AlignLeft);
    if (normal)
        align({col.job, col.project, col.company}, TXLSmod::AlignLeft);
    align({col.line, col.main, col.outlet, col.ratio}, TXLSmod::AlignRight);
    ++XlsRow;

    // Third heading row.
    text(col.warehouse, L("Warehouse"));
    if (normal) {
        text(col.date, L("Date"));
        text(col.job, L("Job #"));
        text(col.project, L("Project name"));
        text(col.company, L("Company Name"));
    }
    text(col.line, L("Pieces"));
    text(col.main, L("Pieces"));
    text(col.outlet, L("/Holes"));
    text(col.weight, L("Weight"));
    text(col.minutes, L("Minutes"));
    text(col.ratio, L("/ Minutes"));
    align({col.warehouse, col.date}, TXLSmod::AlignCentre);
    if (normal)
        align({col.job, col.project, col.company}, TXLSmod::AlignLeft);
    align({col.line, col.main, col.outlet, col.weight, col.minutes, col.ratio}, TXLSmod::AlignRight);
    ++XlsRow;

    // The frozen rows cover the titles and the three headings. Normally the title is row 0 and the
    // headings rows 1 to 3, giving 4. With totals only the subtitle has row 1 to itself and the
    // headings take rows 2 to 4, giving 5.
    x.SetXlsFrozenRows(normal ? 4 : 5);
}

void TfrmReport::ExportMultWhseXls()
{
    TReportRun &run = *m_run;
    const ReportRunChoices &choices = run.choices();
    const XlsColumns col(choices.MultWhseTotalsOnly);
    const bool normal = !col.totalsOnly;
    const QString file = run.MultWhseXlsFile;
    Dataset &branches = *run.adsBranchesMultWhse;
    Dataset &jobs = *run.adsSchedHeader;

    ShowProgress(this, L("XLS Pieces"));
    SetProgressStatus(L("Opening spreadsheet"));
    // XlsRow and m_xlsFailed are reset before the first cell writer runs, as every writer uses
    // them.
    XLSmod = new TXLSmod;
    XlsRow = 0;
    m_xlsFailed = false;
    // On failure the writer is freed and the run ends with no workbook and no message from this
    // method.
    if (!XLSmod->CreateXlsWorkbook(file, false)) {
        delete XLSmod;
        XLSmod = nullptr;
        CloseProgress();
        return;
    }

    // Set only after a successful save; it decides whether the "Open XLS" button appears.
    bool saved = false;
    try {
        TXLSmod &x = *XLSmod;
        // Title rows.
        SetProgressStatus(L("Populating spreadsheet"));
        auto title = [&](int column, const QString &t) {
            PutXlsText(column, t);
            x.SetXlsCellBold(XlsRow, column);
        };
        title(0, L("Tarnboard"));
        // The date sits over the outlet column: column 7 normally, 4 with totals only.
        title(col.outlet, ShortDateText(Today()));
        x.SetXlsCellAlignment(XlsRow, col.outlet, TXLSmod::AlignCentre);
        title(2, L("Multiple Warehouses"));
        // In the full layout the subtitle fits at column 4 of the title row. With totals only,
        // column 4 holds the date, so the subtitle goes on a row of its own in column 0.
        if (normal) {
            title(4, run.ReportSubtitle);
        } else {
            ++XlsRow;
            title(0, run.ReportSubtitle);
        }
        ++XlsRow;

        WriteMultWhseXlsHeaders();

        // Warehouses. A PDF of the same run has moved the job list on.
        if (!branches.isOpen())
            throw XlsError(L("The branch list is not open."));
        branches.first();
        // Without a printer or PDF output in this run, the first branch's job list is used as it
        // stands.
        if (run.ReportToPrinter || choices.MultWhsePDF)
            run.OpenBranchReportData();
        // The job fields' positions, found again whenever the jobs' fields
        // change (each branch's query); a missing field fails on reading as
        // it did by name.
        enum { fDate, fProjectName, fJobNumber, fCompanyName, fWeight, fLineCombinedPieces, fWeldedCombinedPieces,
               fOutletsPieces, fFabLineCombined, fFabWeldedCombined, fFabOutlets, fCount };
        const QString names[fCount] = {run.MultWhseDateField, L("Project Name"), L("JobNumber"), L("CompanyName"),
                                       L("Weight"), L("LineCombinedPieces"), L("WeldedCombinedPieces"),
                                       L("OutletsPieces"), L("FabLineCombined"), L("FabWeldedCombined"),
                                       L("FabOutlets")};
        // Each field's position is valid for the fields generation kept in atGeneration. A new
        // branch query changes the generation, and the lookup is redone on the next read.
        int at[fCount];
        quint64 atGeneration = 0;
        bool atFound = false;
        QVariant missing;
        // The current row's value, read in place.
        auto field = [&](int f) -> const QVariant & {
            if (!atFound || atGeneration != jobs.fieldsGeneration()) {
                for (int i = 0; i < fCount; ++i)
                    at[i] = jobs.fieldIndex(names[i]);
                atGeneration = jobs.fieldsGeneration();
                atFound = true;
            }
            if (at[f] >= 0)
                return jobs.valueRef(jobs.row(), at[f]);
            // A field the query lacks is read by name into missing, so the returned reference has
            // something to point at; the next such read replaces it.
            missing = jobs.value(names[f]);
            return missing;
        };
        // Jobs come in date order: the date's text is made once per date.
        double shownDay = 0;
        QString shownDayText;
        auto dayText = [&](double day) -> const QString & {
            // The isNull test makes the first call build the text even for a day of 0. Ten jobs on
            // one date then build it once.
            if (shownDayText.isNull() || day != shownDay) {
                shownDay = day;
                shownDayText = ShortDateText(day);
            }
            return shownDayText;
        };
        // The timer is invalid until its first start, so the first job's line is always shown.
        QElapsedTimer lineShown;
        while (!branches.eof()) {
            const QString code = VarToTrimmedStr(branches.value(L("Warehouse")));
            SetProgressStatus2(L("Warehouse: ") + code);
            // Period totals start from zero at each warehouse, because the totals row below reads
            // them.
            m_pages->ResetPeriodTotals(run.columns);
            // A branch whose jobs could not be opened spoils the workbook:
            // one that silently lacks a branch would be read as complete.
            if (!jobs.isOpen())
                throw XlsError(L("Unable to open data for Warehouse ") + code);
            jobs.first();
            // The isEmpty test keeps an open but empty job list from writing any row.
            while (!jobs.eof() && !jobs.isEmpty()) {
                const QVariant &date = field(fDate);
                const QString project = VarToTrimmedStr(field(fProjectName));
                // The line's text is made only where it is shown, and the
                // line repainted at most every 100 ms.
                if (ProgressVisible() && (!lineShown.isValid() || lineShown.elapsed() >= 100)) {
                    lineShown.start();
                    SetProgressStatus3(dayText(VarToDateDef(date)) + L("  ") + project);
                }
                if (normal) {
                    PutXlsText(col.warehouse, code);
                    PutXlsDate(col.date, date);
                    PutXlsText(col.job, VarToTrimmedStr(field(fJobNumber)));
                    PutXlsText(col.project, project);
                    PutXlsText(col.company, VarToTrimmedStr(field(fCompanyName)));
                    // The weight is read once: it fills the weight column and divides into the
                    // ratio.
                    const int weight = VarToIntDef(field(fWeight));
                    PutXlsWholeCount(col.line, VarToIntDef(field(fLineCombinedPieces)));
                    PutXlsWholeCount(col.main, VarToIntDef(field(fWeldedCombinedPieces)));
                    PutXlsWholeCount(col.outlet, VarToIntDef(field(fOutletsPieces)));
                    PutXlsWholeCount(col.weight, weight);
                    // Plain listed hours, not times the crews.
                    const double hours = VarToFloatDef(field(fFabLineCombined))
                                         + VarToFloatDef(field(fFabWeldedCombined))
                                         + VarToFloatDef(field(fFabOutlets));
                    // Without hours, both cells are left blank and the ratio never divides by
                    // zero. A weight of 300 with 2.5 hours gives minutes "150.0" and a ratio of
                    // 300 / 150, written as 2.
                    if (hours > 0) {
                        PutXlsText(col.minutes, FormatDecimals(1, hours * 60));
                        // The ratio is formatted with no decimals, then passed through
                        // PutXlsCount's conversion, so a ratio that comes to 0 is left blank.
                        PutXlsCount(col.ratio, FormatDecimals(0, weight / (hours * 60)));
                    } else {
                        PutXlsText(col.minutes, QString());
                        PutXlsText(col.ratio, QString());
                    }
                    x.SetXlsCellAlignment(XlsRow, col.warehouse, TXLSmod::AlignCentre);
                    x.SetXlsCellAlignment(XlsRow, col.date, TXLSmod::AlignCentre);
                    for (int c : {col.job, col.project, col.company})
                        x.SetXlsCellAlignment(XlsRow, c, TXLSmod::AlignLeft);
                    for (int c : {col.line, col.main, col.outlet, col.weight, col.minutes, col.ratio})
                        x.SetXlsCellAlignment(XlsRow, c, TXLSmod::AlignRight);
                    ++XlsRow;
                }
                // The totals row shows the three pieces columns alone.
                m_pages->AccumulateColumnTotals(run, ReportScope::Period,
                                                {LineCombinedPiecesColumn, WeldedCombinedPiecesColumn,
                                                 OutletsPiecesColumn});
                jobs.next();
            }

            // The warehouse's totals row, all bold.
            const QVector<double> &totals = run.columns.PeriodTotals;
            PutXlsText(col.warehouse, code);
            // The date column carries the "TOTALS:" label in both layouts, since it stays column
            // 1.
            PutXlsText(col.date, L("TOTALS:"));
            PutXlsCount(col.line, totals.value(LineCombinedPiecesColumn));
            PutXlsCount(col.main, totals.value(WeldedCombinedPiecesColumn));
            PutXlsCount(col.outlet, totals.value(OutletsPiecesColumn));
            for (int c : {col.warehouse, col.date, col.line, col.main, col.outlet})
                x.SetXlsCellBold(XlsRow, c);
            x.SetXlsCellAlignment(XlsRow, col.warehouse, TXLSmod::AlignCentre);
            for (int c : {col.line, col.main, col.outlet})
                x.SetXlsCellAlignment(XlsRow, c, TXLSmod::AlignRight);
            ++XlsRow;

            // The next warehouse with jobs; one that cannot be opened is
            // taken (and spoils the workbook above).
            branches.next();
            // A blank row separates warehouses in the full layout only.
            if (normal)
                ++XlsRow;
            // Later branches whose query opens with no jobs get no totals row. The first branch is
            // never tested this way, so it always gets one.
            while (!branches.eof()) {
                if (run.OpenBranchReportData() && jobs.isEmpty())
                    branches.next();
                else
                    break;
            }
        }

        // Saving.
        SetProgressStatus2(QString());
        SetProgressStatus3(QString());
        SetProgressStatus(L("Saving spreadsheet"));
        // Widths for columns at -1 are skipped, so a totals-only sheet sets eight widths.
        const struct {
            int column;
            double width;
        } widths[] = {{col.warehouse, 11}, {col.date, 10},  {col.job, 16},    {col.project, 40},
                      {col.company, 40},   {col.line, 12},  {col.main, 12},   {col.outlet, 12},
                      {col.weight, 8},     {col.minutes, 8}, {col.ratio, 9}};
        for (const auto &w : widths)
            if (w.column >= 0)
                x.SetXlsColumnWidth(w.column, w.width);
        x.ApplyXlsColumnWidths();
        x.PrepareXlsSheets();
        // A workbook with a failed cell is not saved.
        if (!m_xlsFailed) {
            bool written = false;
            try {
                // Written once: writing and saving a new workbook write the same file.
                written = x.SaveXlsWorkbook();
            } catch (const std::exception &) {
                // A writer exception on save counts as a failed write. "Problem writing" is shown,
                // but m_xlsFailed stays clear.
                written = false;
            }
            if (written) {
                SetProgressStatus2(L("Done"));
                XlsMessage(L("File created: ") + QLatin1Char('\n') + file, L("Success"));
                saved = true;
            } else {
                XlsMessage(L("Problem writing: ") + file, L("Can not create file"));
            }
        }
        // Closing is inside the try, so after an exception it is skipped and only the writer is
        // deleted.
        x.CloseXlsWorkbooks();
    } catch (const std::exception &) {
        // Any exception, the XlsError of a branch or job list that is not open included, ends the
        // rows and leads to "XLS INCOMPLETE" below.
        m_xlsFailed = true;
    } catch (...) {
        m_xlsFailed = true;
    }
    delete XLSmod;
    XLSmod = nullptr;

    SetProgressStatus2(QString());
    SetProgressStatus3(QString());
    SetProgressStatus(L("Closing spreadsheet"));
    // There are three outcomes. A failed cell or exception shows INCOMPLETE, a saved workbook
    // shows the "Open XLS" button, and a failed write alone leaves only the message already shown.
    if (m_xlsFailed) {
        XlsMessage(L("There was a problem setting data into the spreadsheet."), L("XLS INCOMPLETE"));
    } else if (saved) {
        SetProgressStatus(L("Completed"));
        btnOpenXLS->show();
    }
    CloseProgress();
}

// --- the output switches ---------------------------------------------------------------------------

void TfrmReport::chkMultWhsePDFXLSClick()
{
    // Enabled first, so only the no-file case below leaves the button disabled.
    btnPDF->setEnabled(true);
    const bool mult = rdoMultWhse->isChecked();
    const bool pdf = chkMultWhsePDF->isChecked();
    const bool xls = chkMultWhseXLS->isChecked();
    if (mult) {
        if (pdf && xls) {
            // "&&" shows a single ampersand on a Qt button; one "&" would mark a shortcut key.
            btnPDF->setText(L("PDF && XLS"));
        } else if (pdf) {
            btnPDF->setText(L("Create PDF"));
        } else if (xls) {
            btnPDF->setText(L("Create XLS"));
        } else {
            btnPDF->setText(L("No File"));
            btnPDF->setEnabled(false);
        }
    } else {
        btnPDF->setText(L("Create PDF"));
    }
    // The name's extension follows the output: ".xls" only when the workbook is the sole file,
    // else ".pdf". For example, "out/r.pdf" becomes "out/r.xls".
    const bool xlsAlone = mult && xls && !pdf;
    edtPDFname->setText(ReportFileWithExtension(edtPDFname->text(), xlsAlone ? L(".xls") : L(".pdf")));
    UpdateReportOptions();
}

void TfrmReport::chkMultWhseTotalsOnlyClick()
{
    UpdateReportOptions();
}

void TfrmReport::btnOpenXLSClick()
{
    // Nothing happens when the file is no longer there, and OpenReportFile's result is not used.
    OpenReportFile(m_run->MultWhseXlsFile);
}
