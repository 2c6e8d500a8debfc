// The pipe scrap report of the scrap window: what the grid lists, to the
// default printer or to a PDF, with pipe, finish and grand totals.
#include "reports/ScrapFrm.h"

#include "common/DateTexts.h"
#include "common/FileHelpers.h"
#include "common/MessageBoxes.h"
#include "common/NumberFormats.h"
#include "common/PipeLengths.h"
#include "common/ProgramGlobals.h"
#include "common/Prompter.h"
#include "common/ReportCellFitting.h"
#include "common/ReportMargins.h"
#include "common/SystemInfo.h"
#include "common/TextHelpers.h"
#include "common/UpdateProgress.h"
#include "common/ValueConversions.h"
#include "datastore/HourGlass.h"
#include "platform/DateSerial.h"
#include "platform/db/DbError.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridBandLayout.h"
#include "platform/grid/GridTableModel.h"
#include "reports/ReportColumns.h"
#include "reports/ReportOutput.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <algorithm>
#include <cmath>

namespace {

// Pens are given in the report engine's 300 dpi units.
constexpr double kRulePoints = 2 * 72.0 / 300.0;
// Point size of the title line; it is set again just before the title's line feed so that the feed
// is as tall as the title.
constexpr double kTitleSize = 14;
// A criteria text longer than this many characters prints at 8 points instead of 10, so a
// 78-character selection line drops to the smaller size.
constexpr int kCriteriaLongText = 77;
// Kept between the text of a column printed without a grid width and the
// column before it.
constexpr double kNoWidthColumnGap = 0.06;

// Whole-number report types: body cells print them grouped and trimmed, and headings and cells
// after the first column are right-justified.
bool IsIntegerType(int type)
{
    return type == rtSmallint || type == rtInteger || type == rtLargeint;
}

// Float and currency types: body cells print them through VarToFloatStr and not grouped as
// integers.
bool IsFloatType(int type)
{
    return type == rtFloat || type == rtCurrency;
}

// Any numeric type: it decides right justification and whether a following text cell gets a
// leading blank.
bool IsNumericType(int type)
{
    return IsIntegerType(type) || IsFloatType(type);
}

// The date's serial is truncated to its whole day before being formatted, so the criteria line
// never carries a time of day.
QString DateCriteriaText(const QDate &date)
{
    return ShortDateText(std::trunc(DateSerialFromQDate(date)));
}

// A total as its column prints it: feet-inches for the pipe, a whole number
// with thousands separators otherwise.
QString TotalText(const QString &field, double total)
{
    // The field name is matched case-insensitively; the pipe total is narrowed to float before the
    // feet-inches conversion, and every other totalled column is grouped as a whole number.
    if (field.compare(QLatin1String("TotalPipeInches"), Qt::CaseInsensitive) == 0)
        return InchesToFeetInches(float(total));
    return VarToGroupedIntStr(total);
}

// CeilInt(part / whole x 100) + "%"; empty when the whole is not above 0.
QString PercentText(double part, double whole)
{
    // The negated test also rejects a NaN whole, and a non-finite part is rejected too, so the
    // cell stays blank instead of printing a meaningless percentage; 12.5 ft of 100 passes 12.5 to
    // CeilInt.
    if (!(whole > 0) || !std::isfinite(part))
        return QString();
    // Any std::exception from the conversion leaves the cell empty instead of ending the report
    // run.
    try {
        return QString::number(CeilInt(float(part / whole * 100.0))) + QLatin1Char('%');
    } catch (const std::exception &) {
        return QString();
    }
}

} // namespace

// --- buttons -----------------------------------------------------------------------------------

void TfrmScrap::btnPDFClick()
{
    // The flag is read by CheckScrapPrinter and RunScrapReport to pick the PDF path, margins and
    // run call; the result is ignored because the run shows its own messages.
    ScrapReportToPrinter = false;
    RunScrapReport();
}

void TfrmScrap::btnPrintClick()
{
    // Sending to the printer makes a missing default printer an error, which a PDF run tolerates.
    ScrapReportToPrinter = true;
    RunScrapReport();
}

void TfrmScrap::edtPDFnameDblClick()
{
    // The save dialog opens in the folder and on the file name currently typed in the PDF field.
    FileQuestion q;
    q.kind = FileQuestionKind::SaveFile;
    q.caption = QStringLiteral("PDF file");
    const QFileInfo current(edtPDFname->text().trimmed());
    q.folder = current.absolutePath();
    q.fileName = current.fileName();
    q.filter = QStringLiteral("PDF files|*.[Pp][Dd][Ff]");
    QString chosen;
    // A cancelled dialog or a blank answer leaves the field as it was.
    if (!ThePrompter().fileQuestion(q, chosen) || chosen.trimmed().isEmpty())
        return;
    // A chosen name not ending in .pdf (any case) is discarded: only its folder is kept and a
    // fixed file name is put after it, e.g. a chosen report.txt becomes that folder plus the fixed
    // name.
    if (chosen.right(4).toLower() != QLatin1String(".pdf"))
        chosen = WithTrailingSlash(QFileInfo(chosen).path()) + QStringLiteral("Tarnwick.pdf");
    edtPDFname->setText(chosen);
    // The cursor goes to the end so the file name, not the start of a long path, is visible.
    edtPDFname->setCursorPosition(int(chosen.size()));
}

// --- set-up --------------------------------------------------------------------------------------

void TfrmScrap::setUpScrapReport()
{
    // Wires the canvas callbacks to this window's header, body and footer printers; without this
    // set-up CheckScrapPrinter finds no paper, so a print run fails while a PDF still runs on the
    // default page.
    ReportSystem1.setTitle(QStringLiteral("Lumarest Fab Report"));
    ReportSystem1.setLinesPerInch(10);
    // A new line moves down by the current font's height: the title, the
    // selection line and the rows differ in size and must not overlap.
    ReportSystem1.setLineHeightFromFont(true);
    ReportSystem1.onPrintHeader = [this](ReportCanvas &r) { ReportSystem1PrintHeader(r); };
    ReportSystem1.onPrint = [this](ReportCanvas &r) { ReportSystem1Print(r); };
    ReportSystem1.onPrintFooter = [this](ReportCanvas &r) { ReportSystem1PrintFooter(r); };
    // The real paper source; per the header it may throw when there is no default printer, which
    // CheckScrapPrinter catches.
    defaultPrinterPaper = [] { return QSizeF(PageWidthInches(), PageHeightInches()); };
}

bool TfrmScrap::CheckScrapPrinter()
{
    // Must run before DefineScrapColumns, which scales column widths to the page width chosen
    // here.
    const bool summary = summaryScope();
    // Landscape in Detail (11 x 8.5), portrait in Summary (8.5 x 11); a
    // larger paper of the default printer enlarges the page.
    ScrapPageWidth = summary ? 8.5 : 11;
    ScrapPageHeight = summary ? 11 : 8.5;
    QSizeF paper;
    bool usable = false;
    try {
        if (defaultPrinterPaper) {
            paper = defaultPrinterPaper();
            // A paper of zero or negative size counts as no printer.
            usable = paper.width() > 0 && paper.height() > 0;
        }
    } catch (const std::exception &) {
        usable = false;
    }
    if (usable) {
        // The paper is read turned for the Detail landscape page: a 8.5 x 14 paper gives a 14 x
        // 8.5 Detail page and an 8.5 x 14 Summary page.
        const double across = summary ? paper.width() : paper.height();
        const double down = summary ? paper.height() : paper.width();
        // Taking the maximum means a paper smaller than the default page never shrinks it.
        ScrapPageWidth = std::max(ScrapPageWidth, across);
        ScrapPageHeight = std::max(ScrapPageHeight, down);
        return true;
    }
    // A PDF needs no printer: it is written on the page unenlarged.
    if (!ScrapReportToPrinter)
        return true;
    // Reached only for a print run with no usable paper.
    TimedMessageBox(this, ScrapTexts::PrinterErrorText, ScrapTexts::PrinterErrorCaption, MB_OK);
    return false;
}

// --- columns --------------------------------------------------------------------------------------

void TfrmScrap::AllocateScrapColumns()
{
    // Every per-column vector is emptied so a switch between Detail and Summary leaves no columns
    // of the previous run; the totals vectors are sized later, in DefineScrapColumns.
    const int n = m_layout->columnCount();
    ScrapColumnField.clear();
    ScrapColumnCaption.clear();
    ScrapColumnWidth.clear();
    ScrapColumnType.clear();
    ScrapColumnTotalled.clear();
    ScrapPipeTotals.clear();
    ScrapFinishTotals.clear();
    ScrapGrandTotals.clear();
    ScrapColumnField.reserve(n);
    ScrapCaptionLineCount = std::max(1, GridHeaderTextLines(*tvScrap));
    // -1 marks a column that is not printed; PrintScrapTotals reads such a column as a total of 0.
    PipeInchesColumn = LengthsColumn = ScrapFtColumn = -1;
}

void TfrmScrap::DefineScrapColumns()
{
    AllocateScrapColumns();
    const bool summary = summaryScope();
    // -1 stands for the Desc column not yet met.
    ScrapTotalsLabelLeft = -1;
    // The larger gap in Summary matches its 10-point body font against 8 points in Detail.
    ScrapTotalsGap = summary ? 0.24 : 0.18;
    const Dataset *shown = m_table->dataset();
    double total = 0;
    // Walking by list index gives the grid's left-to-right order, which is the report's column
    // order.
    for (int i = 0; i < m_layout->columnCount(); ++i) {
        const int id = m_layout->columnAtListIndex(i);
        if (id < 0 || !m_layout->isColumnShown(id) || m_layout->column(id).groupIndex >= 0)
            continue;   // hidden, or grouped by (the grid hides a grouped column)
        const GridColumn &c = m_layout->column(id);
        const QString field = c.field;
        // The type comes from the report field table for Scrap; a field it does not know is
        // skipped.
        int type = ReportFieldType(QStringLiteral("Scrap"), field);
        // The summary file holds the Scrap columns alone.
        if (type == rtUnknown || (summary && shown && !shown->hasField(field)))
            continue;
        // Grid pixels up to the Desc column, before any scaling to inches.
        if (ScrapTotalsLabelLeft < 0 && field.compare(QLatin1String("Desc"), Qt::CaseInsensitive) == 0)
            ScrapTotalsLabelLeft = total;
        const int at = scrapColumnCount();
        ScrapColumnField << field;
        QStringList caption;
        caption << c.caption;
        for (int line = 1; line < ScrapCaptionLineCount; ++line)
            caption << QString();
        ScrapColumnCaption << caption;
        // The ToBeShipped column gets two extra pixels of width.
        const int width = c.width + (field.compare(QLatin1String("ToBeShipped"), Qt::CaseInsensitive) == 0 ? 2 : 0);
        ScrapColumnWidth << width;
        total += width;
        ScrapColumnType << type;
        // Totalled columns are chosen by exact, case-sensitive field name.
        const bool totalled = field == QLatin1String("Pieces") || field == QLatin1String("ScrapFt")
                              || field == QLatin1String("TotalPipeInches") || field == QLatin1String("Lengths");
        ScrapColumnTotalled << totalled;
        // Positions of the scrap, pipe-inch and length columns are kept for the percentage on
        // totals lines.
        if (field == QLatin1String("ScrapFt"))
            ScrapFtColumn = at;
        else if (field == QLatin1String("TotalPipeInches"))
            PipeInchesColumn = at;
        else if (field == QLatin1String("Lengths"))
            LengthsColumn = at;
    }
    const int n = scrapColumnCount();
    // fill with a size resizes each totals vector to one entry per printed column, all 0.
    ScrapPipeTotals.fill(0, n);
    ScrapFinishTotals.fill(0, n);
    ScrapGrandTotals.fill(0, n);
    // Without a Desc column the totals label starts at the left margin.
    if (ScrapTotalsLabelLeft < 0)
        ScrapTotalsLabelLeft = 0;

    // A column the grid shows without width (PipeMaxLen) would print on top
    // of its neighbour: it gets the room of its caption at the body size,
    // taken from the others.
    ReportSystem1.setFont(QStringLiteral("Arial"), ScrapBodyFontSize);
    double reserved = 0;
    QVector<double> ownRoom(n, 0);
    for (int c = 0; c < n; ++c)
        if (ScrapColumnWidth[c] <= 0) {
            ownRoom[c] = ReportSystem1.textWidth(ScrapColumnCaption[c].value(0)) + kNoWidthColumnGap;
            reserved += ownRoom[c];
        }
    // The drawing width is an inch less than the page width.
    const double drawing = ScrapPageWidth - 1.0;
    // Worked example: 10 inches of drawing, 800 grid pixels and one caption needing 0.46 inch give
    // (10 - 0.46) / 800 inch per pixel, so a 100-pixel column prints about 1.19 inches wide; with
    // no grid width at all the factor is 0.
    const double factor = total > 0 ? std::max(0.0, drawing - reserved) / total : 0;
    // The totals label keeps its place before the Desc column.
    double before = 0;
    bool descMet = false;
    for (int c = 0; c < n; ++c) {
        if (!descMet && ScrapColumnField[c].compare(QLatin1String("Desc"), Qt::CaseInsensitive) == 0)
            descMet = true;
        // The widths are turned from grid pixels into inches in place; from here on the vector
        // holds inches.
        ScrapColumnWidth[c] = ScrapColumnWidth[c] > 0 ? ScrapColumnWidth[c] * factor : ownRoom[c];
        if (!descMet)
            before += ScrapColumnWidth[c];
    }
    // The label's offset becomes the scaled width of the columns before Desc.
    ScrapTotalsLabelLeft = descMet ? before : ScrapTotalsLabelLeft * factor;
}

QString TfrmScrap::scrapCriteriaText() const
{
    QString text;
    // With only unassigned dates the text names the date basis from the setup flags and the
    // warehouse mode instead of a date range.
    if (chkOnlyUnassigned->isChecked()) {
        text = QStringLiteral("(Unassigned ")
               + IifStr(m_setup.viewGroupByFabDate,
                        IifStr(m_setup.showFabNotLoad, QStringLiteral("Fab"), QStringLiteral("Load")),
                        IifStr(NoneWarehouseMode, QStringLiteral("Out"), QStringLiteral("To Be Shipped")))
               + QStringLiteral(" Dates Only)");
    } else {
        // Otherwise the From label's text is followed by both dates of the range.
        text = lblDateFrom->text() + QLatin1Char(' ') + DateCriteriaText(cxDateEditFrom->date())
               + QStringLiteral(" to ") + DateCriteriaText(cxDateEditTo->date());
        if (chkIncludeUnassigned->isChecked())
            text += QStringLiteral(" and Unassigned dates");
    }
    // The pipe note appears only when exactly one of the two pipe boxes is checked; both or
    // neither means no restriction.
    if (chkLinePipe->isChecked() != chkMainPipe->isChecked())
        text += chkLinePipe->isChecked() ? QStringLiteral("   Branchline piping only")
                                         : QStringLiteral("   Weld and Non-Weld piping only");
    return text;
}

// --- the run ----------------------------------------------------------------------------------------

bool TfrmScrap::RunScrapReport()
{
    // The printer check comes first because it sets the page size the column widths are scaled to.
    if (!CheckScrapPrinter())
        return false;
    // A run under way owns the columns, totals and rows: leave them alone.
    if (ReportSystem1.busy()) {
        CloseProgress();
        TimedMessageBox(this, ScrapTexts::PrinterBusyText, ScrapTexts::PrinterBusyCaption, MB_OK);
        return false;
    }
    // The hourglass is held for the whole run and released on every return.
    HourGlass hourglass;
    const bool summary = summaryScope();
    // The body size must be set before DefineScrapColumns, which measures zero-width captions at
    // that size.
    ScrapBodyFontSize = summary ? 10 : 8;
    DefineScrapColumns();

    // The rows of the grid: the query of the dataset it shows, as it shows it.
    Dataset *shown = m_table->dataset();
    // A grid without an open dataset has nothing to report.
    if (!shown || !shown->connection() || !shown->isOpen()) {
        CloseProgress();
        TimedMessageBox(this, ScrapTexts::NoEntriesText, ScrapTexts::NoEntriesCaption, MB_OK);
        return false;
    }
    // The report opens its own dataset on the grid's query and bound values, so stepping through
    // rows for printing moves a cursor separate from the grid's.
    adsReport->close();
    adsReport->setConnection(shown->connection());
    adsReport->setSql(shown->sql(), shown->boundValues());
    try {
        adsReport->open();
    } catch (const DbError &e) {
        CloseProgress();
        TimedMessageBox(this, e.message(), QStringLiteral("Scrap Report"), MB_OK);
        return false;
    }

    // made is the return value; pdfMade alone decides whether the file is opened afterwards.
    bool made = false;
    bool pdfMade = false;
    if (adsReport->isEmpty()) {
        CloseProgress();
        TimedMessageBox(this, ScrapTexts::NoEntriesText, ScrapTexts::NoEntriesCaption, MB_OK);
    } else {
        ScrapReportCriteria = scrapCriteriaText();
        // Totals are cleared for each run; they were sized to the columns by DefineScrapColumns.
        ScrapPipeTotals.fill(0);
        ScrapFinishTotals.fill(0);
        ScrapGrandTotals.fill(0);
        // The first row's finish and abbreviation seed the break comparison, so the first row
        // never triggers a totals line.
        adsReport->first();
        ScrapCurrentFinish = VarToTrimmedStr(adsReport->value(QStringLiteral("Finish")));
        ScrapCurrentAbbr = VarToTrimmedStr(adsReport->value(QStringLiteral("Abbr")));
        ScrapLastPipeMaxLen = 0;
        // Cleared so the page header prints column headings and the footer leaves out its closing
        // line until the rows end.
        m_reportRowsDone = false;

        bool ready = true;
        ReportSystem1.setPageSize(ScrapPageWidth, ScrapPageHeight);
        ReportSystem1.setLandscape(!summary);
        if (ScrapReportToPrinter) {
            // Printer margins use the program's left and bottom settings; the PDF branch below
            // uses its own left and right margins.
            ReportSystem1.setMargins(ReportLeftMargin, 0.5, 0.5, ReportBottomMarginTenths / 10.0);
        } else {
            // A blank or relative name is taken in the data folder, never in
            // whatever folder the program was started from.
            const QString folder = DataFolder.isEmpty() ? ProgramFolder : DataFolder;
            QString name = edtPDFname->text().trimmed();
            // A blank name falls back to a default file name in the data folder.
            if (name.isEmpty())
                name = QStringLiteral("Scrap.pdf");
            if (QFileInfo(name).isRelative())
                name = WithTrailingSlash(folder) + name;
            // The name used is written back into the field so the user sees the file actually
            // produced.
            ReportPdfFile = ReportPdfName(name);
            edtPDFname->setText(ReportPdfFile);
            if (QFileInfo::exists(ReportPdfFile))
                SetProgressStatus(QStringLiteral("Deleting ") + ReportPdfFile);
            // Any state other than Ready ends the run without a message from this method.
            ready = PrepareReportFile(ReportPdfFile, true) == ReportFileState::Ready;
            if (!ready)
                CloseProgress();
            ReportSystem1.setMargins(0.5, 0.5, 0.375, ReportBottomMarginTenths / 10.0);
        }
        // The canvas is checked for busy again after preparing the file.
        if (ready && ReportSystem1.busy()) {
            CloseProgress();
            TimedMessageBox(this, ScrapTexts::PrinterBusyText, ScrapTexts::PrinterBusyCaption, MB_OK);
        } else if (ready) {
            SetProgressStatus(QStringLiteral("Setting up Report"));
            SetProgressStatus(QStringLiteral("Executing Report"));
            const ReportRunResult result =
                ScrapReportToPrinter ? ReportSystem1.runToPrinter() : ReportSystem1.runToPdf(ReportPdfFile);
            // Every outcome other than Done closes the progress display and shows its own message.
            switch (result) {
            case ReportRunResult::Done:
                made = true;
                pdfMade = !ScrapReportToPrinter;
                SetProgressStatus(QStringLiteral("Report Done"));
                break;
            case ReportRunResult::NoPrinter:
                CloseProgress();
                TimedMessageBox(this, ScrapTexts::PrinterErrorText, ScrapTexts::PrinterErrorCaption, MB_OK);
                break;
            case ReportRunResult::Busy:
                CloseProgress();
                TimedMessageBox(this, ScrapTexts::PrinterBusyText, ScrapTexts::PrinterBusyCaption, MB_OK);
                break;
            case ReportRunResult::Failed:
                CloseProgress();
                ReportFileNotWritten(ReportPdfFile);
                break;
            }
        }
    }
    // The report dataset is closed on every path that opened it.
    adsReport->close();
    if (pdfMade) {
        SetProgressStatus(QStringLiteral("Showing PDF"));
        // Only a PDF that was actually written is opened for viewing.
        OpenReportFile(ReportPdfFile);
    }
    CloseProgress();
    return made;
}

// --- the report's events --------------------------------------------------------------------------------

void TfrmScrap::ReportSystem1PrintHeader(ReportCanvas &r)
{
    // Published before any of the ReportFit helpers, which are called here without a canvas.
    CurrentReport = &r;
    const bool summary = summaryScope();
    // Page width beyond 11 inches widens the middle cells; a Summary page of 8.5 gives -2.5, so
    // the title cells are 2.4, 5.1 and 1.0 inches, 8.5 in all.
    const double extra = ScrapPageWidth - 11;
    // The title and selection cells shrink in proportion to end within the
    // right margin (as given they run on to the page's edge).
    auto fitted = [&r](QVector<double> widths) {
        // When the cells add up to more than the room between margins, each is scaled by room /
        // sum, e.g. 8.5 inches into 7.5 multiplies each by about 0.88.
        double sum = 0;
        for (double w : widths)
            sum += w;
        const double room = r.rightLimit() - r.leftMargin();
        if (sum > room && sum > 0)
            for (double &w : widths)
                w *= room / sum;
        r.clearTabs();
        for (double w : widths)
            r.addTab(w);
    };

    // Title line.
    r.setFont(QStringLiteral("Arial"), kTitleSize);
    r.setBold(true);
    // The first line of the page in the title's size, within the top margin.
    r.home();
    fitted({summary ? 2.4 : 1.4, 8.6 - (summary ? 1 : 0) + extra, 1.0});
    ReportFitText(QStringLiteral("Scrap ") + (summary ? QStringLiteral("Summary ") : QString()) + QStringLiteral("Report"));
    ReportFitText(QStringLiteral("Brennvik - ") + CurrentWarehouseName + QLatin1Char(' ') + CurrentWarehouse);
    // Today's date prints at 8 points in the third title cell.
    r.setFontSize(8);
    r.printTab(ShortDateText(Today()));
    // The line feed is the title's, so that the selection line goes below it.
    r.setFontSize(kTitleSize);
    r.newLine();
    r.setFontSize(10);

    // Selection line.
    r.setBold(false);
    // The first cell stays blank and indents the criteria text.
    fitted({2.0, extra + 9});
    r.printTab(QString());
    r.setFontSize(ScrapReportCriteria.size() > kCriteriaLongText ? 8 : 10);
    ReportFitText(ScrapReportCriteria);
    r.setFontSize(10);
    r.newLine();
    // Once the rows are done, a page begun only for totals gets the title and selection lines but
    // no column headings.
    if (m_reportRowsDone)
        return;

    // Column headings.
    r.moveUp(0.05);
    r.setFontSize(ScrapBodyFontSize);
    r.clearTabs();
    const int n = scrapColumnCount();
    QVector<ReportJustify> justify(n, ReportJustify::Left);
    // The first column is always left-justified; SizeP is centred and other numeric columns are
    // right-justified.
    for (int c = 0; c < n; ++c) {
        if (c > 0 && ScrapColumnField[c] == QLatin1String("SizeP"))
            justify[c] = ReportJustify::Center;
        else if (c > 0 && IsNumericType(ScrapColumnType[c]))
            justify[c] = ReportJustify::Right;
        r.addTab(ScrapColumnWidth[c], justify[c]);
    }
    for (int line = ScrapCaptionLineCount - 1; line >= 0; --line) {
        r.newLine();
        for (int c = 0; c < n; ++c) {
            QString caption = ScrapColumnCaption[c].value(line);
            // A blank is put before a left-justified caption that follows a right-justified one so
            // the two do not touch.
            if (!caption.isEmpty() && c > 0 && justify[c] == ReportJustify::Left
                && justify[c - 1] == ReportJustify::Right)
                caption.prepend(QLatin1Char(' '));
            ReportFitTextApart(caption);
        }
    }
    // The pen is saved and restored so the rule's width does not carry over to later drawing.
    const double pen = r.penWidth();
    r.setPen(kRulePoints);
    // The rule runs 0.04 inch below the headings, from the left margin to the right margin.
    r.line(r.leftMargin(), r.yPos() + 0.04, ScrapPageWidth - r.rightMargin(), r.yPos() + 0.04);
    r.setPen(pen);
    r.newLine();
    r.moveDown(0.02);
}

void TfrmScrap::ReportSystem1Print(ReportCanvas &r)
{
    // The body starts from the first row; each callback reports through valid whether rows remain.
    adsReport->first();
    ReportDetailShell shell;
    shell.rowPrint = [this](ReportCanvas &c, bool &valid) { DetailShellLineRowPrint(c, valid); };
    shell.rowAfter = [this](ReportCanvas &c, bool &valid) { DetailShellLineRowAfter(c, valid); };
    r.runDetailShell(shell);
}

void TfrmScrap::ReportSystem1PrintFooter(ReportCanvas &r)
{
    // The footer uses a 6-point font; the body font is restored afterwards for the rows that
    // follow.
    r.setFont(QStringLiteral("Arial"), 6);
    r.printFooter(QStringLiteral("Page ") + QString::number(r.pageNumber()), ReportJustify::Left);
    r.printFooter(ProgramVersion + BetaSuffix, ReportJustify::Right);
    // The closing line appears only on the page where the rows ran out.
    if (m_reportRowsDone)
        r.printFooter(QStringLiteral("End of printout"), ReportJustify::Center);
    r.setFont(QStringLiteral("Arial"), ScrapBodyFontSize);
}

void TfrmScrap::DetailShellLineRowPrint(ReportCanvas &r, bool &valid)
{
    // With no row left the shell is told to stop.
    if (adsReport->isEmpty() || adsReport->eof()) {
        valid = false;
        return;
    }
    r.setFont(QStringLiteral("Arial"), ScrapBodyFontSize);
    // A row that would end within 0.05 inch of the bottom limit starts a new page.
    if (r.yPos() + r.lineHeight() + 0.05 > r.bottomLimit())
        r.newPage();
    const int n = scrapColumnCount();
    for (int c = 0; c < n; ++c) {
        const QVariant v = adsReport->value(ScrapColumnField[c]);
        const int type = ScrapColumnType[c];
        QString text;
        // The pipe-inch column prints as feet and inches whatever its type; a null prints blank.
        if (c == PipeInchesColumn) {
            text = IsNullValue(v) ? QString() : InchesToFeetInches(float(VarToFloatDef(v)));
        } else if (IsIntegerType(type)) {
            text = VarToGroupedIntStr(v).trimmed();
        } else {
            if (IsNullValue(v))
                text.clear();
            else if (type == rtDateTime || type == rtDate)
                text = VarToDateStr(v);
            else if (IsFloatType(type))
                text = VarToFloatStr(v);
            else
                text = VarToTrimmedStr(v);
            // A text cell after a numeric column gets a leading blank so it does not run into the
            // number.
            if (c > 0 && IsNumericType(ScrapColumnType[c - 1]))
                text.prepend(QLatin1Char(' '));
        }
        // Names and other texts in the body's font, cut a blank short of the
        // column: shrunk to fit they would be unreadable and run together.
        if (c == PipeInchesColumn || IsNumericType(type) || type == rtDateTime || type == rtDate)
            ReportFitValueApart(text);
        else
            ReportElideText(text);
    }
    r.newLine();
}

void TfrmScrap::AccumulateScrapTotals()
{
    // Each totalled value goes into all three levels at once, so clearing one level's totals
    // leaves the others intact.
    for (int c = 0; c < scrapColumnCount(); ++c) {
        if (!ScrapColumnTotalled[c])
            continue;
        const double v = VarToFloatDef(adsReport->value(ScrapColumnField[c]));
        ScrapPipeTotals[c] += v;
        ScrapFinishTotals[c] += v;
        ScrapGrandTotals[c] += v;
    }
    // The last row's standard length is kept for the pipe and finish percentage, which multiplies
    // it by the summed lengths.
    ScrapLastPipeMaxLen = VarToFloatDef(adsReport->value(QStringLiteral("PipeMaxLen")));
}

void TfrmScrap::DetailShellLineRowAfter(ReportCanvas &r, bool &valid)
{
    // The current row is added before moving on, then the next row's keys are read to decide which
    // totals close.
    AccumulateScrapTotals();
    adsReport->next();
    const bool done = adsReport->eof();
    // Set before any totals page break so that page's header skips the headings and its footer
    // shows the closing line.
    m_reportRowsDone = done;
    const QString finish = done ? QString() : VarToTrimmedStr(adsReport->value(QStringLiteral("Finish")));
    const QString abbr = done ? QString() : VarToTrimmedStr(adsReport->value(QStringLiteral("Abbr")));
    r.setFont(QStringLiteral("Arial"), ScrapBodyFontSize);
    // Room for a rule and one totals line plus 0.05 inch; less than that starts a new page first.
    const double room = 2.0 * r.lineHeight() + 0.05;
    // Pipe and finish totals print only in Summary; Detail prints the grand total alone.
    if (summaryScope()) {
        // Pipe totals close on any change of finish or abbreviation or at the end, and before the
        // finish totals, e.g. rows A/Black, A/Black, B/Black close A's pipe totals but not Black's
        // finish totals.
        if (done || finish != ScrapCurrentFinish || abbr != ScrapCurrentAbbr) {
            if (r.yPos() + room > r.bottomLimit())
                r.newPage();
            PrintScrapTotals(r, ScrapTotalsKind::Pipe);
            ScrapPipeTotals.fill(0);
            // The key is updated only after printing, because the label reads the previous
            // abbreviation.
            ScrapCurrentAbbr = abbr;
        }
        if (done || finish != ScrapCurrentFinish) {
            if (r.yPos() + room > r.bottomLimit())
                r.newPage();
            PrintScrapTotals(r, ScrapTotalsKind::Finish);
            ScrapFinishTotals.fill(0);
            ScrapCurrentFinish = finish;
        }
    }
    if (done) {
        if (r.yPos() + room > r.bottomLimit())
            r.newPage();
        PrintScrapTotals(r, ScrapTotalsKind::Grand);
        SetProgressStatus(QStringLiteral("Completed"));
    }
    // Clearing valid after the last row ends the shell's loop.
    valid = !done;
}

void TfrmScrap::PrintScrapTotals(ReportCanvas &r, ScrapTotalsKind kind)
{
    const QVector<double> &totals = kind == ScrapTotalsKind::Pipe     ? ScrapPipeTotals
                                    : kind == ScrapTotalsKind::Finish ? ScrapFinishTotals
                                                                      : ScrapGrandTotals;
    const double pen = r.penWidth();
    // Pipe, finish and grand rules are told apart as dotted, dash-dot and dashed.
    const ReportPenStyle style = kind == ScrapTotalsKind::Pipe     ? ReportPenStyle::Dotted
                                 : kind == ScrapTotalsKind::Finish ? ReportPenStyle::DashDot
                                                                   : ReportPenStyle::Dashed;
    r.setPen(kRulePoints, style);
    // The rule sits half a totals gap above the current position.
    const double y = r.yPos() - ScrapTotalsGap / 2;
    r.line(r.leftMargin(), y, ScrapPageWidth - r.rightMargin(), y);
    r.setPen(pen);
    // The totals line goes as far below the position as the rule is above
    // it, so that the rule passes over the label's capitals, not through them.
    r.moveDown(ScrapTotalsGap / 2);

    r.setFont(QStringLiteral("Arial"), ScrapBodyFontSize);
    const QString label = kind == ScrapTotalsKind::Pipe
                              ? QString(20, QLatin1Char(' ')) + ScrapCurrentAbbr + QStringLiteral(" Pipe Totals")
                          : kind == ScrapTotalsKind::Finish
                              ? QString(12, QLatin1Char(' ')) + ScrapCurrentFinish + QStringLiteral(" Finish Totals")
                              : QStringLiteral("  Grand Totals");
    // The label starts at the Desc column's offset; the carriage return brings the position back
    // so the values print on the same line.
    r.printLeft(label, r.leftMargin() + ScrapTotalsLabelLeft);
    r.carriageReturn();

    // An unprinted column reads as 0, so a missing pipe-inch or length column makes the divisor
    // smaller or 0.
    const auto at = [&totals](int column) { return column >= 0 ? totals[column] : 0.0; };
    for (int c = 0; c < scrapColumnCount(); ++c) {
        const QString &field = ScrapColumnField[c];
        QString text;
        if (ScrapColumnTotalled[c] && IsNumericType(ScrapColumnType[c])) {
            text = TotalText(field, totals[c]);
        } else if (field.contains(QLatin1String("ScrapPercent"), Qt::CaseInsensitive)) {
            const double scrapFt = at(ScrapFtColumn);
            if (kind == ScrapTotalsKind::Grand)
                text = PercentText(scrapFt, at(PipeInchesColumn) / 12.0 + scrapFt);
            else
                text = PercentText(scrapFt, at(LengthsColumn) * ScrapLastPipeMaxLen);
        }
        ReportFitValueApart(text);
    }
    // A small gap follows each totals line before the next row or totals.
    r.moveDown(0.12);
    r.newLine();
}
