/*
 * The report window: it lays out the choices for one report run (kind, dates, options, multiple
 * warehouses, Tally by Period with its period list, costs and efficiency) and hands them to a
 * TReportRun. The caller sets the context with setReportContext before showing, because the first
 * showEvent runs FormShow, which copies that context into the run, opens the period list, fills
 * the dates and restores the stored settings. After that, each click goes through
 * UpdateReportOptions, which works out every enabled and visible state again from the checked
 * boxes. Print and Create PDF collect those states into ReportRunChoices and the pages' cost
 * choices, then start the run. Closing, through done or the destructor, runs closeSteps once: it
 * posts an open period edit, closes the datasets and connections and writes the settings that
 * readReportSettings reads back.
 */
#include "reports/ReportFrm.h"

#include "common/DateTexts.h"
#include "common/FileHelpers.h"
#include "common/FoundFiles.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/ScheduleHelpers.h"
#include "common/SiteSettings.h"
#include "common/ValueConversions.h"
#include "datastore/HourGlass.h"
#include "grid/JobGrid.h"
#include "grid/JobGridPaint.h"
#include "platform/DateSerial.h"
#include "platform/IniStore.h"
#include "platform/MessageNumbers.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridBandLayout.h"
#include "platform/grid/GridEditors.h"
#include "platform/grid/GridGroupModel.h"
#include "platform/grid/GridTableModel.h"
#include "reports/ReportCustomFrm.h"
#include "reports/ReportOutput.h"
#include "reports/ReportPages.h"
#include "reports/ReportSettingsHooks.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

// Becomes null by itself once the window is destroyed, as any QPointer does.
QPointer<TfrmReport> frmReport;

namespace {

// The IniStore section under which every setting of this window is read and written.
const QString kSection = QStringLiteral("Report");
const QString kMatlName = QStringLiteral("Matl.mdb");
// Looked for in the program folder; if it is a SQLite file, the period list comes from it rather
// than from the schedule's store.
const QString kPeriodsName = QStringLiteral("MonthlyReports.mdb");
// The default output name, put after the program folder or after the Documents "Tarnwick" folder.
// It also replaces a chosen name that does not end in .pdf.
const QString kPdfName = QStringLiteral("Tarnwick.pdf");

// The period list's columns.
enum { colMonthDesc, colShippedFrom, colShippedTo, colCount };

// The focused period row's look while the list is enabled.
const GridCellStyle kStyleGoldBlack{QColor(0xD4, 0xAF, 0x37), Qt::black, false};
// The look of the period list's other rows and the grid's base content style.
const GridCellStyle kStyleBaseContent = JobGridModeColours{}.StyleBaseContent;

// The first bytes of every SQLite database file, read from the found file
// only (a regular file, never waited on).
bool IsSqliteFile(const FoundFile &file)
{
    // The explicit length of 16 keeps the trailing NUL in the header, which a constructor taking
    // only a C string would stop before.
    const QByteArray header("SQLite format 3\0", 16);
    QByteArray bytes;
    // Reads no more than the header's length. Anything other than a full read, or bytes that
    // differ from the header, gives false.
    return ReadFoundFile(file, &bytes, nullptr, header.size()) == NameRead::Read && bytes == header;
}

// WM_SNAPWEEKENDING's wParam when the week box was left for another control.
constexpr WPARAM kSnapKeepFocus = 1;

// A blank editor gives 0, which RunChoices reads as "no date". Otherwise the time of day is
// dropped, so 45000.75 becomes 45000.
double DateOf(const GridDateEditor *e)
{
    const QVariant v = e->currentValue();
    return v.isNull() ? 0 : std::floor(VarToDateDef(v));
}

// The time of day is dropped here as well, so a date box always holds a whole day.
void SetDate(GridDateEditor *e, double serial)
{
    e->setValue(QVariant::fromValue(TDateTime(std::floor(serial))));
}

// Sets the object name and returns the same pointer, so a widget can be created and named in one
// expression.
template <typename W>
W *Named(W *w, const char *name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

} // namespace

// A disabled list (Tally by Period not chosen) paints every cell silver on black. An enabled one
// paints the focused row gold and the rest in the base style.
GridCellStyle PeriodCellStyle(bool focusedRow, bool gridEnabled)
{
    if (!gridEnabled)
        return JobGridStyles::cxSSilvrBlk;
    return focusedRow ? kStyleGoldBlack : kStyleBaseContent;
}

// Builds the period name from its end date: the month's English name, then the year padded to four
// digits, so year 987 shows as "0987". A serial that gives no valid date yields an empty string.
QString PeriodDescription(double endSerial)
{
    static const char *const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
    const QDate d = DateSerialToQDate(endSerial);
    if (!d.isValid())
        return QString();
    // QDate months run 1 to 12, which map to array indexes 0 to 11.
    return QLatin1String(months[d.month() - 1]) + QLatin1Char(' ') + QString::number(d.year()).rightJustified(4, '0');
}

// --- creation --------------------------------------------------------------------------------

TfrmReport::TfrmReport(QWidget *caller)
    : TBaseDialog(caller, QStringLiteral("Tarnwick Reports")), m_run(std::make_unique<TReportRun>(this))
{
    setObjectName(QStringLiteral("frmReport"));
    // Created before buildControls, because buildPeriodGrid binds the grid's table model to this
    // dataset.
    adsMonthShips = new Dataset(this);
    adsMonthShips->setObjectName(QStringLiteral("adsMonthShips"));
    // The controls must exist before wireControls connects them and before the lines below fill
    // edtPDFname and btnPrint.
    buildControls();
    wireControls();

    if (IsNetworkPath(ProgramFolder)) {
        // A shared program folder is no place for each user's output.
        edtPDFname->setText(WithTrailingSlash(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)) +
                            QStringLiteral("Tarnwick/") + kPdfName);
    } else {
        edtPDFname->setText(WithTrailingSlash(ProgramFolder) + kPdfName);
    }
    // Keeps the global's value so closeSteps can restore it when the window closes; the run gets
    // its own copy.
    SavedIsSqlServer = IsSqlServer;
    m_run->SavedIsSqlServer = SavedIsSqlServer;
    // Print starts enabled only when the run reports a default printer.
    CheckDefaultPrinter();
    // The run's page events are these pages unless setPageEvents replaces them later.
    m_pages = std::make_unique<TReportPages>();
    m_run->setPageEvents(m_pages.get());
    // These hooks let the run call back into this window for the XLS export and the e-mail. The
    // e-mail body is taken from EmailValues() at the moment of sending.
    m_run->hooks.ExportMultWhseXls = [this] { ExportMultWhseXls(); };
    m_run->hooks.EmailTallyReport = [this](const QString &subject, const QString &attachment) {
        EmailTallyReport(subject, EmailValues().EmailBody, attachment);
    };
}

TfrmReport::~TfrmReport()
{
    // Covers a window that is destroyed without done(): the close steps run only if the window was
    // shown and has not closed yet.
    if (m_shown && !m_closed)
        closeSteps();
}

void TfrmReport::CheckDefaultPrinter()
{
    // Asked again on each call, so Print follows the printer state at that moment.
    btnPrint->setEnabled(m_run->CheckDefaultPrinter());
}

void TfrmReport::setReportContext(const ReportContext &context)
{
    // Call before the first showing: FormShow hands m_context to the run and fills captions, the
    // combo box and the dates from it, and it runs once only.
    m_context = context;
    // The caption of the second date basis: "Out" in none-warehouse mode, otherwise "Fab" or
    // "Load" as the context shows fabrication or load.
    rdoMonthDateOther->setText(NoneWarehouseMode ? QStringLiteral("Out")
                               : m_context.ShowFabNotLoad ? QStringLiteral("Fab")
                                                          : QStringLiteral("Load"));
}

void TfrmReport::setSortColumn(int index, int order)
{
    // Changes only the stored context. FormShow reads it to decide whether "Sort by order of
    // Display screen" is shown.
    m_context.SortColumnIndex = index;
    m_context.SortColumnOrder = order;
}

void TfrmReport::setPageEvents(ReportPageEvents *events)
{
    // Replaces the pages made in the constructor as receiver of the run's page events.
    m_run->setPageEvents(events);
}

void TfrmReport::buildControls()
{
    QPalette pal = palette();
    // One cream palette is given to the dialog, its body and the scrolled choices, so no part
    // shows a different background.
    pal.setColor(QPalette::Window, QColor(0xFF, 0xFB, 0xF0));   // cream
    setPalette(pal);
    setAutoFillBackground(true);
    body()->setPalette(pal);
    body()->setAutoFillBackground(true);
    // The minimum height is below the height resize() asks for at the end, so a low screen can
    // shrink the window and let the choices scroll.
    setMinimumSize(515, 693);
    setMaximumWidth(819);

    QWidget *frame = body();
    auto *outer = new QVBoxLayout(frame);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The choices scroll when the screen is too low for them all; the output
    // rows below them (e-mail, PDF, Print and Exit) always show.
    auto *scroll = new QScrollArea(frame);
    scroll->setObjectName(QStringLiteral("scrChoices"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *choices = new QWidget(scroll);
    choices->setObjectName(QStringLiteral("pnlChoices"));
    choices->setPalette(pal);
    choices->setAutoFillBackground(true);
    scroll->setWidget(choices);
    outer->addWidget(scroll, 1);
    auto *main = new QVBoxLayout(choices);
    main->setContentsMargins(8, 4, 8, 0);
    main->setSpacing(4);
    auto *output = new QVBoxLayout;
    output->setContentsMargins(8, 4, 8, 8);
    output->setSpacing(4);
    outer->addLayout(output);
    // Every widget above the output rows is parented to the scrolled panel; the output rows below
    // use frame.
    QWidget *b = choices;

    // The report kinds with their dates.
    rdoDisplayed = Named(new QRadioButton(QStringLiteral("Jobs displayed on main screen"), b), "rdoDisplayed");
    rdoDisplayed->setChecked(true);
    rdoCurrentWeek = Named(new QRadioButton(QStringLiteral("Jobs assigned to week"), b), "rdoCurrentWeek");
    rdoRangeWeek = Named(new QRadioButton(QStringLiteral("Jobs assigned to Fab week"), b), "rdoRangeWeek");
    lblWeek = Named(new QLabel(QStringLiteral("Week ending with"), b), "lblWeek");
    cxDateEditWeek = Named(new GridDateEditor(b), "cxDateEditWeek");
    // The week box never goes blank, so SnapWeekEnding and RunChoices always find a day in it.
    cxDateEditWeek->setAllowBlank(false);
    rdoUnassignedJobs =
        Named(new QRadioButton(QStringLiteral("Jobs with no assigned Fab Date"), b), "rdoUnassignedJobs");
    rdoRange = Named(new QRadioButton(QStringLiteral("Jobs Shipped From:"), b), "rdoRange");
    cxDateEditFrom = Named(new GridDateEditor(b), "cxDateEditFrom");
    lblDateTo = Named(new QLabel(QStringLiteral("To:"), b), "lblDateTo");
    cxDateEditTo = Named(new GridDateEditor(b), "cxDateEditTo");
    for (GridDateEditor *e : {cxDateEditFrom, cxDateEditTo})
        e->setAllowBlank(false);
    chkJobDelivery = Named(new QCheckBox(QStringLiteral("Job Delivery Schedule of Above"), b), "chkJobDelivery");
    lblTruck = Named(new QLabel(QStringLiteral("Truck (blank for all, commas for additional)"), b), "lblTruck");
    edtTruck = Named(new QLineEdit(b), "edtTruck");

    // A four-column grid: a kind's radio button, a date, a caption and a second date or box.
    auto *kinds = new QGridLayout;
    kinds->addWidget(rdoDisplayed, 0, 0, 1, 4);
    kinds->addWidget(rdoCurrentWeek, 1, 0, 1, 4);
    // The week's caption takes two columns: it is longer than the others there.
    kinds->addWidget(rdoRangeWeek, 2, 0, 1, 2);
    kinds->addWidget(lblWeek, 2, 2);
    kinds->addWidget(cxDateEditWeek, 2, 3);
    kinds->addWidget(rdoUnassignedJobs, 3, 0, 1, 4);
    kinds->addWidget(rdoRange, 4, 0);
    kinds->addWidget(cxDateEditFrom, 4, 1);
    kinds->addWidget(lblDateTo, 4, 2, Qt::AlignRight);
    kinds->addWidget(cxDateEditTo, 4, 3);
    kinds->addWidget(chkJobDelivery, 5, 0, 1, 2);
    kinds->addWidget(lblTruck, 6, 0, 1, 2);
    kinds->addWidget(edtTruck, 6, 2, 1, 2);

    grbOptions = Named(new QGroupBox(QStringLiteral("Options"), b), "grbOptions");
    chkWeekPaged = Named(new QCheckBox(QStringLiteral("New Page for each Week"), grbOptions), "chkWeekPaged");
    chkShippedJobs = Named(new QCheckBox(QStringLiteral("Include Shipped Jobs"), grbOptions), "chkShippedJobs");
    chkUnShippedJobs =
        Named(new QCheckBox(QStringLiteral("Include UnShipped Jobs"), grbOptions), "chkUnShippedJobs");
    chkDisplaySort =
        Named(new QCheckBox(QStringLiteral("Sort by order of Display screen"), grbOptions), "chkDisplaySort");
    auto *opt = new QVBoxLayout(grbOptions);
    // All four options start checked; FormShow then sets "New Page for each Week" from the
    // context.
    for (QCheckBox *c : {chkWeekPaged, chkShippedJobs, chkUnShippedJobs, chkDisplaySort}) {
        c->setChecked(true);
        opt->addWidget(c);
    }
    auto *top = new QHBoxLayout;
    // The kinds take three parts of the width and the options group two.
    top->addLayout(kinds, 3);
    top->addWidget(grbOptions, 2);
    main->addLayout(top);

    // Multiple warehouses.
    auto *mw = new QHBoxLayout;
    // The radio button has no caption and sits at the top edge beside its group box, whose title
    // reads as its caption.
    rdoMultWhse = Named(new QRadioButton(b), "rdoMultWhse");
    mw->addWidget(rdoMultWhse, 0, Qt::AlignTop);
    grbMultWhse = Named(new QGroupBox(QStringLiteral("Multiple Warehouse pieces"), b), "grbMultWhse");
    cboMultWhsePick = Named(new QComboBox(grbMultWhse), "cboMultWhsePick");
    cxDateEditMultWhseFrom = Named(new GridDateEditor(grbMultWhse), "cxDateEditMultWhseFrom");
    cxDateEditMultWhseTo = Named(new GridDateEditor(grbMultWhse), "cxDateEditMultWhseTo");
    btnMultWhseBranches = Named(new QPushButton(QStringLiteral("1 Whse"), grbMultWhse), "btnMultWhseBranches");
    chkMultWhseNewPage =
        Named(new QCheckBox(QStringLiteral("New PDF page for each Warehouse"), grbMultWhse), "chkMultWhseNewPage");
    chkMultWhseTotalsOnly = Named(new QCheckBox(QStringLiteral("Totals Only"), grbMultWhse), "chkMultWhseTotalsOnly");
    chkMultWhsePDF = Named(new QCheckBox(QStringLiteral("PDF"), grbMultWhse), "chkMultWhsePDF");
    chkMultWhseXLS = Named(new QCheckBox(QStringLiteral("XLS"), grbMultWhse), "chkMultWhseXLS");
    // These defaults hold only until readReportSettings sets each box from the stored values.
    chkMultWhseNewPage->setChecked(true);
    chkMultWhseTotalsOnly->setChecked(true);
    chkMultWhsePDF->setChecked(true);
    auto *mwg = new QGridLayout(grbMultWhse);
    mwg->addWidget(cboMultWhsePick, 0, 0);
    mwg->addWidget(new QLabel(QStringLiteral("Dates From:"), grbMultWhse), 0, 1);
    mwg->addWidget(cxDateEditMultWhseFrom, 0, 2);
    mwg->addWidget(new QLabel(QStringLiteral("To:"), grbMultWhse), 0, 3);
    mwg->addWidget(cxDateEditMultWhseTo, 0, 4);
    mwg->addWidget(btnMultWhseBranches, 1, 0);
    mwg->addWidget(chkMultWhseNewPage, 1, 1, 1, 2);
    mwg->addWidget(chkMultWhseTotalsOnly, 1, 3);
    mwg->addWidget(chkMultWhsePDF, 2, 3);
    mwg->addWidget(chkMultWhseXLS, 2, 4);
    mw->addWidget(grbMultWhse, 1);
    main->addLayout(mw);

    // Tally by Period: the period list, columns and date basis.
    rdoMonth = Named(new QRadioButton(QStringLiteral("Tally by Period"), b), "rdoMonth");
    main->addWidget(rdoMonth);
    auto *tallyRow = new QHBoxLayout;
    // Creates tvMonth, which must exist before the next line adds it to the row.
    buildPeriodGrid(b);
    tallyRow->addWidget(tvMonth, 1);
    auto *side = new QVBoxLayout;
    grbMonthColumns = Named(new QGroupBox(QStringLiteral("Columns"), b), "grbMonthColumns");
    rdoMonthColStd = Named(new QRadioButton(QStringLiteral("Std"), grbMonthColumns), "rdoMonthColStd");
    rdoMonthColView = Named(new QRadioButton(QStringLiteral("View"), grbMonthColumns), "rdoMonthColView");
    rdoMonthColCustom = Named(new QRadioButton(QStringLiteral("Custom"), grbMonthColumns), "rdoMonthColCustom");
    rdoMonthColStd->setChecked(true);
    auto *cols = new QVBoxLayout(grbMonthColumns);
    for (QRadioButton *r : {rdoMonthColStd, rdoMonthColView, rdoMonthColCustom})
        cols->addWidget(r);
    // Shown by updateCprLabel only while Tally by Period and Custom columns are both chosen.
    lblCPRfile = Named(new QLabel(b), "lblCPRfile");
    lblCPRfile->hide();
    grbTallyDate = Named(new QGroupBox(QStringLiteral("Date selection"), b), "grbTallyDate");
    rdoMonthDateShipped = Named(new QRadioButton(QStringLiteral("Shipped"), grbTallyDate), "rdoMonthDateShipped");
    // The "Fab" caption here is replaced by setReportContext.
    rdoMonthDateOther = Named(new QRadioButton(QStringLiteral("Fab"), grbTallyDate), "rdoMonthDateOther");
    rdoMonthDateToBeShipped =
        Named(new QRadioButton(QStringLiteral("To Be Shipped"), grbTallyDate), "rdoMonthDateToBeShipped");
    rdoMonthDateDone = Named(new QRadioButton(QStringLiteral("Done"), grbTallyDate), "rdoMonthDateDone");
    rdoMonthDateShipped->setChecked(true);
    // "Done" is never shown; readReportSettings does not leave it chosen.
    rdoMonthDateDone->hide();
    auto *dates = new QVBoxLayout(grbTallyDate);
    for (QRadioButton *r : {rdoMonthDateShipped, rdoMonthDateOther, rdoMonthDateToBeShipped, rdoMonthDateDone})
        dates->addWidget(r);
    side->addWidget(grbMonthColumns);
    side->addWidget(lblCPRfile);
    side->addWidget(grbTallyDate);
    side->addStretch();
    tallyRow->addLayout(side);
    main->addLayout(tallyRow, 1);
    // Shown only while Tally by Period is chosen.
    lblMonths = Named(new QLabel(QStringLiteral("Month entries can be Added/Deleted with a Right Mouse cllick on the "
                                                "table.  Month Descriptions and dates can be edited."),
                                 b),
                      "lblMonths");
    lblMonths->setWordWrap(true);
    lblMonths->hide();
    main->addWidget(lblMonths);

    // Costs and efficiency, stacked upwards from the output row.
    chkMatlMdb = Named(
        new QCheckBox(QStringLiteral("Include costs and use Burden rate in Lumarest Matl.mdb located at:"), b),
        "chkMatlMdb");
    chkMatlMdb->setChecked(true);
    // Looks like a link. A click reaches lblMatlDirFileClick through eventFilter, and the text is
    // the material file path the cost choices use.
    lblMatlDirFile = Named(new QLabel(b), "lblMatlDirFile");
    lblMatlDirFile->setToolTip(QStringLiteral("Click to change"));
    lblMatlDirFile->setStyleSheet(QStringLiteral("color: blue; text-decoration: underline;"));
    lblMatlDirFile->setCursor(Qt::PointingHandCursor);
    chkEfficiencyReport = Named(
        new QCheckBox(QStringLiteral("Include Efficiency report based on Actual hours for the period"), b),
        "chkEfficiencyReport");
    chkEfficiencyReport->setChecked(true);
    main->addWidget(chkMatlMdb);
    main->addWidget(lblMatlDirFile);
    main->addWidget(chkEfficiencyReport);

    grbActualHours = Named(new QGroupBox(QStringLiteral("Actual hours for period "), b), "grbActualHours");
    rdoEffBreakdown = Named(new QRadioButton(QStringLiteral("Break down"), grbActualHours), "rdoEffBreakdown");
    rdoEffOverall = Named(new QRadioButton(QStringLiteral("Overall"), grbActualHours), "rdoEffOverall");
    rdoEffBreakdown->setChecked(true);
    auto *hours = new QGridLayout(grbActualHours);
    hours->addWidget(rdoEffBreakdown, 0, 0);
    hours->addWidget(rdoEffOverall, 1, 0);
    // Makes an hour box with "0" in it and a label tied to it as buddy. The label goes at (row,
    // col) and the box one column to its right; the label is returned.
    auto hourBox = [&](QLineEdit *&edit, const char *name, const QString &caption, int row, int col) {
        edit = Named(new QLineEdit(QStringLiteral("0"), grbActualHours), name);
        edit->setMaximumWidth(70);
        // The label's caption is a mnemonic text: "&&" shows one "&".
        auto *l = new QLabel(caption, grbActualHours);
        l->setBuddy(edit);
        hours->addWidget(l, row, col);
        hours->addWidget(edit, row, col + 1);
        return l;
    };
    // Only this label is renamed; the other labels are left without a name.
    QLabel *fab = hourBox(edtActualFab, "edtActualFab", QStringLiteral("Fab && Hanger"), 0, 1);
    fab->setObjectName(QStringLiteral("lblActualFab"));
    hourBox(edtActualWeld, "edtActualWeld", QStringLiteral("Weld"), 0, 3);
    hourBox(edtActualMisc, "edtActualMisc", QStringLiteral("Non Productive"), 0, 5);
    hourBox(edtTotalHrs, "edtTotalHrs", QStringLiteral("Total hours"), 1, 1);
    main->addWidget(grbActualHours);

    // Parented to frame rather than to the scrolled panel, so the e-mail row stays visible under
    // the choices.
    chkEmailTally = Named(
        new QCheckBox(QStringLiteral("Send Tally report via email after creating PDF (does not apply to Print)"), frame),
        "chkEmailTally");
    btnEmail = Named(new QPushButton(QStringLiteral("Email Settings"), frame), "btnEmail");
    auto *mail = new QHBoxLayout;
    mail->addWidget(chkEmailTally, 1);
    mail->addWidget(btnEmail);
    output->addLayout(mail);

    btnPDF = Named(new QPushButton(QStringLiteral("Create PDF"), frame), "btnPDF");
    btnPDF->setToolTip(QStringLiteral("Press here to create the file"));
    edtPDFname = Named(new QLineEdit(frame), "edtPDFname");
    edtPDFname->setToolTip(QStringLiteral("Double click to select a folder and possible PDF file name."));
    auto *pdf = new QHBoxLayout;
    pdf->addWidget(btnPDF);
    pdf->addWidget(edtPDFname, 1);
    output->addLayout(pdf);

    btnPrint = Named(new QPushButton(QStringLiteral("Print"), frame), "btnPrint");
    btnPrint->setToolTip(QStringLiteral("Press here to send the report to the printer"));
    chkIncludeNotes = Named(new QCheckBox(QStringLiteral("Include Notes"), frame), "chkIncludeNotes");
    btnOpenXLS = Named(new QPushButton(QStringLiteral("Open XLS"), frame), "btnOpenXLS");
    btnOpenXLS->hide();
    btnExit = Named(new QPushButton(QStringLiteral("Exit"), frame), "btnExit");
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(btnPrint);
    bottom->addWidget(chkIncludeNotes);
    bottom->addWidget(btnOpenXLS);
    bottom->addStretch();
    bottom->addWidget(btnExit);
    output->addLayout(bottom);

    const QString buttons = QStringLiteral(
        "QPushButton { background: #DBA675; } QPushButton:hover, QPushButton:default { background: #D9D391; }"
        " QPushButton:pressed { background: #DF9142; }");
    // Every push button on the window gets the same colours, including the hidden Open XLS.
    for (QPushButton *p : {btnMultWhseBranches, btnEmail, btnPDF, btnPrint, btnOpenXLS, btnExit})
        p->setStyleSheet(buttons);

    // Each set of choices is its own group: radio buttons of one parent
    // would otherwise see those of the group boxes inside it as theirs.
    auto group = [this](std::initializer_list<QRadioButton *> buttons) {
        auto *g = new QButtonGroup(this);
        for (QRadioButton *r : buttons)
            g->addButton(r);
    };
    group({rdoDisplayed, rdoCurrentWeek, rdoRangeWeek, rdoUnassignedJobs, rdoRange, rdoMultWhse, rdoMonth});
    group({rdoMonthColStd, rdoMonthColView, rdoMonthColCustom});
    group({rdoMonthDateShipped, rdoMonthDateOther, rdoMonthDateToBeShipped, rdoMonthDateDone});
    group({rdoEffBreakdown, rdoEffOverall});

    // Checks once a second for a modal result other than mrNone, then stops and closes the window.
    // Exit only sets that result, so the window closes on the next check.
    CkCloseTimer = new QTimer(this);
    CkCloseTimer->setObjectName(QStringLiteral("CkCloseTimer"));
    CkCloseTimer->setInterval(1000);
    for (GridDateEditor *e : {cxDateEditWeek, cxDateEditFrom, cxDateEditTo, cxDateEditMultWhseFrom,
                              cxDateEditMultWhseTo})
        e->setMinimumWidth(100);
    // Tall enough for every choice without scrolling; a lower screen shrinks
    // the window when it shows (the choices then scroll).
    const int whole = choices->minimumSizeHint().height() + output->minimumSize().height() + HeaderHeight + 2;
    // At least 780 pixels high, or the whole height of the choices and output rows plus the header
    // if that is larger.
    resize(700, qMax(780, whole));
}

void TfrmReport::buildPeriodGrid(QWidget *parent)
{
    // Holds a single band of three editable columns bound to the MonthShips fields. The table
    // model reads adsMonthShips, and the group model over it is what the view shows.
    tvMonth = Named(new BandedGridView(parent), "grdMonth");
    m_layout = new GridBandLayout(this);
    const int band = m_layout->addBand(GridBand{});
    struct Def {
        const char *name, *field, *caption;
        int width;
    };
    // The entries are in the order of the column enum, because each column's index and
    // setColumnEditor below both use those values.
    const Def defs[colCount] = {
        {"colMonthDesc", "MonthDesc", "Month", 150},
        {"colShippedFrom", "ShippedFrom", "From", 90},
        {"colShippedTo", "ShippedTo", "Thru", 90},
    };
    for (int i = 0; i < colCount; ++i) {
        GridColumn c;
        c.name = QLatin1String(defs[i].name);
        c.field = QLatin1String(defs[i].field);
        c.caption = QLatin1String(defs[i].caption);
        c.band = band;
        c.index = i;
        c.width = defs[i].width;
        c.flags = GridColumnEditable;
        m_layout->addColumn(c);
    }
    m_table = new GridTableModel(this);
    m_table->setColumns(m_layout->columnBindings());
    m_table->setDataset(adsMonthShips);
    m_group = new GridGroupModel(this);
    m_group->setSourceModel(m_table);
    tvMonth->setModel(m_group);
    tvMonth->setBandLayout(m_layout);
    tvMonth->setBandHeadersVisible(false);
    tvMonth->setMultiSelect(false);
    tvMonth->setIncrementalSearch(false);
    tvMonth->setFooterVisible(false);
    tvMonth->setUserCanHideColumns(false);
    tvMonth->setContentStyle(kStyleBaseContent);
    // From and Thru get date editors that cannot be left blank.
    GridEditorSpec date;
    date.kind = GridEditorKind::Date;
    date.allowBlank = false;
    tvMonth->setColumnEditor(colShippedFrom, date);
    tvMonth->setColumnEditor(colShippedTo, date);
    // A right click asks for the menu below, opened at the view's screen position.
    tvMonth->setContextMenuPolicy(Qt::CustomContextMenu);

    PopupMenuMonthShips = Named(new QMenu(this), "PopupMenuMonthShips");
    mnuAddNew = PopupMenuMonthShips->addAction(QStringLiteral("Add New"));
    mnuDelete = PopupMenuMonthShips->addAction(QStringLiteral("Delete"));
    // Delete is enabled again each time the menu opens: only when the list is open and has a row.
    connect(PopupMenuMonthShips, &QMenu::aboutToShow, this,
            [this] { mnuDelete->setEnabled(adsMonthShips->isOpen() && !adsMonthShips->isEmpty()); });
    connect(mnuAddNew, &QAction::triggered, this, [this] { AddPeriod(); });
    connect(mnuDelete, &QAction::triggered, this, [this] { DeletePeriod(); });
    connect(tvMonth, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { PopupMenuMonthShips->popup(tvMonth->contextMenuScreenPos(p)); });

    GridHooks &h = tvMonth->hooks();
    // The cells are the administrator's; the menu is every user's.
    h.editingStarting = [this](const GridCellContext &) { return m_context.SysAdminRights; };
    h.cellStyle = [this](const GridCellContext &c, GridCellStyle &style) {
        // The global is set while the style is worked out and then restored to its earlier value.
        // Because the catch below swallows any exception, the restore also happens after a throw.
        const bool silenced = SuppressErrorReports;
        SuppressErrorReports = true;
        try {
            style = PeriodCellStyle(c.focusedRow, tvMonth->isEnabled());
        } catch (...) {
            // The style chosen so far stands.
        }
        SuppressErrorReports = silenced;
    };
    h.valueChanged = [this](const GridCellContext &c, const QVariant &) {
        // A changed From date posts WM_REQUERYPERIODS. Its handler, added in wireControls, calls
        // RequeryReportPeriods, which posts the edit and reads the list again in ShippedFrom
        // order.
        if (c.column == colShippedFrom)
            PostMessage(this, WM_REQUERYPERIODS);
    };
}

void TfrmReport::wireControls()
{
    // Each of these kinds refreshes the options and the CPR label, and gives Create PDF back its
    // caption and enabled state.
    for (QRadioButton *r : {rdoDisplayed, rdoCurrentWeek, rdoRangeWeek, rdoUnassignedJobs, rdoRange, rdoMonth})
        connect(r, &QRadioButton::clicked, this, [this] {
            UpdateReportOptions();
            updateCprLabel();
            btnPDF->setText(QStringLiteral("Create PDF"));
            btnPDF->setEnabled(true);
        });
    // Multiple warehouses goes on to chkMultWhsePDFXLSClick rather than resetting Create PDF.
    connect(rdoMultWhse, &QRadioButton::clicked, this, [this] {
        UpdateReportOptions();
        chkMultWhsePDFXLSClick();
    });
    for (QCheckBox *c : {chkMatlMdb, chkEfficiencyReport})
        connect(c, &QCheckBox::clicked, this, [this] { UpdateReportOptions(); });
    for (QCheckBox *c : {chkMultWhsePDF, chkMultWhseXLS})
        connect(c, &QCheckBox::clicked, this, [this] { chkMultWhsePDFXLSClick(); });
    connect(chkMultWhseTotalsOnly, &QCheckBox::clicked, this, [this] { chkMultWhseTotalsOnlyClick(); });
    connect(btnOpenXLS, &QPushButton::clicked, this, [this] { btnOpenXLSClick(); });
    for (QRadioButton *r : {rdoMonthColStd, rdoMonthColView})
        connect(r, &QRadioButton::clicked, this, [this] { updateCprLabel(); });
    for (QRadioButton *r : {rdoEffBreakdown, rdoEffOverall})
        connect(r, &QRadioButton::clicked, this, [this] { UpdateReportOptions(); });
    // eventFilter handles these three: the Custom button's mouse release, the material label's
    // click and the PDF name's double click.
    rdoMonthColCustom->installEventFilter(this);
    lblMatlDirFile->installEventFilter(this);
    edtPDFname->installEventFilter(this);

    // A changed week or Enter posts the snap with wParam 0, which is not kSnapKeepFocus, so the
    // focus then moves to Create PDF.
    connect(cxDateEditWeek, &GridDateEditor::valueChanged, this, [this] { PostMessage(this, WM_SNAPWEEKENDING); });
    connect(cxDateEditWeek, &GridDateEditor::enterPressed, this, [this] { PostMessage(this, WM_SNAPWEEKENDING); });
    // Left with Tab or a click: the date is snapped where the user went on,
    // the focus stays where it went (a next key must not press Create PDF).
    connect(cxDateEditWeek, &GridDateEditor::editingLeft, this,
            [this] { PostMessage(this, WM_SNAPWEEKENDING, kSnapKeepFocus); });
    // A wParam equal to kSnapKeepFocus snaps without moving the focus; any other value also
    // focuses Create PDF.
    messages().add(WM_SNAPWEEKENDING, [this](WindowMessage &m) { SnapWeekEnding(m.wParam != kSnapKeepFocus); });
    messages().add(WM_REQUERYPERIODS, [this] { RequeryReportPeriods(); });

    connect(btnMultWhseBranches, &QPushButton::clicked, this, [this] { btnMultWhseBranchesClick(); });
    connect(btnEmail, &QPushButton::clicked, this, [this] { btnEmailClick(); });
    connect(btnPrint, &QPushButton::clicked, this, [this] { btnPrintClick(); });
    connect(btnPDF, &QPushButton::clicked, this, [this] { btnPDFClick(); });
    connect(btnExit, &QPushButton::clicked, this, [this] { setModalResult(mrOk); });
    connect(CkCloseTimer, &QTimer::timeout, this, [this] {
        if (modalResult() != mrNone) {
            CkCloseTimer->stop();
            close();
        }
    });
    // Runs from construction, so a modal result set at any time closes the window within about a
    // second.
    CkCloseTimer->start();
}

bool TfrmReport::eventFilter(QObject *watched, QEvent *event)
{
    // Not consumed: the release goes on to the button, so the chooser is opened only once the
    // button has taken the click and is checked.
    if (watched == rdoMonthColCustom && event->type() == QEvent::MouseButtonRelease) {
        // The button takes the click after this event; ask once it has.
        QTimer::singleShot(0, this, [this] {
            if (rdoMonthColCustom->isChecked())
                rdoMonthColCustomMouseUp();
        });
    } else if (watched == lblMatlDirFile && event->type() == QEvent::MouseButtonRelease) {
        lblMatlDirFileClick();
        // Consumed, so the label does nothing else with the click.
        return true;
    } else if (watched == edtPDFname && event->type() == QEvent::MouseButtonDblClick) {
        edtPDFnameDblClick();
        // Consumed, so the line edit does not also select a word.
        return true;
    }
    return TBaseDialog::eventFilter(watched, event);
}

// --- showing ---------------------------------------------------------------------------------

void TfrmReport::showEvent(QShowEvent *event)
{
    // Only the first showing runs FormShow; a later showing keeps the choices as the user left
    // them.
    TBaseDialog::showEvent(event);
    if (!m_shown)
        FormShow();
}

void TfrmReport::FormShow()
{
    // Also guarded here, because FormShow is public and could be called before a showing.
    if (m_shown)
        return;
    m_shown = true;
    // The run gets the context as it stands now; setReportContext after this changes only the
    // window's copy.
    m_run->setContext(m_context);

    openPeriods();

    // The day from NextShipWeekdaySerial for today is used both as the current week's caption and
    // as the week box's first value.
    const double week = NextShipWeekdaySerial(Today());
    rdoCurrentWeek->setText(QStringLiteral("Jobs assigned to week ") + ShortDateText(week));
    {
        // Blocked so that filling the box does not post a snap through valueChanged.
        const QSignalBlocker quiet(cxDateEditWeek);
        SetDate(cxDateEditWeek, week);
    }
    // To is fifteen days after that week day. From is the day after the one NextShipWeekdaySerial
    // gives for eight days back.
    SetDate(cxDateEditTo, week + 15);
    SetDate(cxDateEditFrom, NextShipWeekdaySerial(Now() - 8) + 1);

    chkWeekPaged->setChecked(m_context.GroupByWeek);

    const QString word = ReportDateBasisWord(m_context.ViewGroupByFabDate, m_context.ShowFabNotLoad, NoneWarehouseMode);
    rdoRangeWeek->setText(QStringLiteral("Jobs assigned to ") + word + QStringLiteral(" week"));
    rdoUnassignedJobs->setText(QStringLiteral("Jobs with no assigned ") + word + QStringLiteral(" Date"));

    // Shown only when the context has a sort column (index 0 or more) with a non-zero order;
    // RunChoices ignores the box while it is hidden.
    chkDisplaySort->setVisible(m_context.SortColumnIndex >= 0 && m_context.SortColumnOrder != 0);

    // The run defines its columns only when the context has a grid layout.
    if (m_context.gridLayout)
        m_run->DefineColumns(1);

    // Index 0 is Fab or Load, 1 is To Be Shipped (Out date in none-warehouse mode) and 2 is
    // Shipped. The pick starts at 0 when the view groups by fab date, otherwise at 1.
    cboMultWhsePick->clear();
    cboMultWhsePick->addItems({m_context.ShowFabNotLoad ? QStringLiteral("Fab") : QStringLiteral("Load"),
                               NoneWarehouseMode ? QStringLiteral("Out date") : QStringLiteral("To Be Shipped"),
                               QStringLiteral("Shipped")});
    cboMultWhsePick->setCurrentIndex(m_context.ViewGroupByFabDate ? 0 : 1);

    // Runs after the defaults above and before UpdateReportOptions, so the enabled states follow
    // the restored choices.
    readReportSettings();

    // The multiple-warehouse dates start from the context's job query range.
    SetDate(cxDateEditMultWhseFrom, m_context.jobQuery.DateFrom);
    SetDate(cxDateEditMultWhseTo, m_context.jobQuery.DateTo);

    UpdateReportOptions();
    // Sets the warehouse count and the button caption.
    LoadMultWhseBranches();
}

void TfrmReport::openPeriods()
{
    // Both the dataset and the connection are closed first, so a failed open leaves neither open.
    // The periods file name is cleared until one is found again.
    adsMonthShips->close();
    aconMonthlyReports.close();
    m_periodsFile.clear();
    ConnectionSettings settings = m_context.scheduleSettings;
    // The schedule's store unless a periods file is found. Without an open schedule and without
    // such a file, the list stays closed; every other method here checks isOpen first.
    bool usable = m_context.scheduleOpen;
    // Looked for in the program folder as its walk holds it: other users may
    // write that folder, so only a regular file (or a link the rule follows
    // to one) is the periods file; a FIFO or another account's link is none.
    const FoundFile periods = ProgramFolder.isEmpty() ? FoundFile() : FindFileToRead(ProgramFolder, kPeriodsName);
    if (periods.found()) {
        // A file that is found but is not SQLite is reported and ignored, and the schedule's store
        // is used as if no file had been found.
        if (IsSqliteFile(periods)) {
            settings = ConnectionSettings{};
            settings.kind = StoreKind::Sqlite;
            // Where the file itself is: the folder a followed link leads to.
            settings.filePath = periods.folder->shown(periods.name);
            usable = true;
            m_periodsFile = periods.path;
        } else {
            TimedMessageBox(this, QStringLiteral("The periods file cannot be used here:\r\n") + periods.path,
                            QStringLiteral("Periods file"), MB_OK);
        }
    }
    // With the dataset closed the grid is empty, the menu's Delete is disabled and RunChoices
    // passes no period.
    if (!usable)
        return;
    aconMonthlyReports.open(settings);
    adsMonthShips->setConnection(&aconMonthlyReports);
    adsMonthShips->setTableName(QStringLiteral("MonthShips"));
    QString sql = QStringLiteral("SELECT * FROM MonthShips");
    QVariantList values;
    // The context's warehouse clause is appended along with its bound values; the ORDER BY always
    // comes last.
    if (!m_context.warehouseWhere.isEmpty()) {
        sql += m_context.warehouseWhere.sql;
        values = m_context.warehouseWhere.values;
    }
    adsMonthShips->setSql(sql + QStringLiteral(" ORDER BY ShippedFrom"), values);
    // Marked as date-times so the grid's date editors and VarToDateDef get dates.
    adsMonthShips->setFieldTypeHint(QStringLiteral("ShippedFrom"), FieldType::DateTime);
    adsMonthShips->setFieldTypeHint(QStringLiteral("ShippedTo"), FieldType::DateTime);
    adsMonthShips->open();
    // In ShippedFrom order, the last row is the latest period, and it is the one current by
    // default.
    adsMonthShips->last();
}

void TfrmReport::readReportSettings()
{
    IniStore ini = IniStore::forKey(RegistryKeyName);
    // Every value is read from kSection of the store for RegistryKeyName, with the default given
    // here.
    auto boolOf = [&](const char *name, bool def) { return ini.readBool(kSection, QLatin1String(name), def); };
    openMaterialPath(ini.readString(kSection, QStringLiteral("MatlDirFile")));
    chkEmailTally->setChecked(boolOf("EmailTally", false));
    chkIncludeNotes->setChecked(boolOf("ReportIncludeNotes", false));
    edtPDFname->setText(ini.readString(kSection, QStringLiteral("ReportPDFname"), edtPDFname->text()));
    // In an exclusive button group a stored true checks its button and unchecks the others, while
    // a false cannot uncheck the checked one. So the last true among the three wins, and all false
    // keeps the button checked before.
    rdoMonthColStd->setChecked(boolOf("MonthColStd", true));
    rdoMonthColView->setChecked(boolOf("MonthColView", false));
    rdoMonthColCustom->setChecked(boolOf("MonthColCustom", false));
    if (!rdoMonthColStd->isChecked() && !rdoMonthColView->isChecked() && !rdoMonthColCustom->isChecked())
        rdoMonthColStd->setChecked(true);
    rdoMonthDateShipped->setChecked(boolOf("MonthDateShipped", true));
    rdoMonthDateOther->setChecked(boolOf("MonthDateFab", false));
    rdoMonthDateToBeShipped->setChecked(boolOf("MonthDateToBeShipped", false));
    rdoMonthDateDone->setChecked(boolOf("MonthDateDone", false));
    // The hidden "Done" never stays chosen.
    if (!rdoMonthDateOther->isChecked() && !rdoMonthDateToBeShipped->isChecked())
        rdoMonthDateShipped->setChecked(true);
    // Stored false leaves the kind as built, "Jobs displayed on main screen".
    if (boolOf("MultWhse", false))
        rdoMultWhse->setChecked(true);
    chkMultWhseNewPage->setChecked(boolOf("MultWhseNewPage", false));
    chkMultWhseTotalsOnly->setChecked(boolOf("MultWhseTotalsOnly", false));
    chkMultWhsePDF->setChecked(boolOf("MultWhsePDF", true));
    chkMultWhseXLS->setChecked(boolOf("MultWhseXLS", false));
    // The CPR label is refreshed last, after the kind and columns are known.
    updateCprLabel();
}

void TfrmReport::openMaterialPath(const QString &stored)
{
    // An empty stored path means the default file. A path that is not an existing file falls back
    // to the default if that exists; otherwise a message is shown and the missing path stays on
    // the label.
    QString path = stored.isEmpty() ? DefaultMaterialFile() : stored;
    if (!QFileInfo(path).isFile()) {
        const QString fallback = DefaultMaterialFile();
        if (QFileInfo(fallback).isFile()) {
            path = fallback;
        } else {
            TimedMessageBox(this,
                            QStringLiteral("Could not find file:\r\n") + path +
                                QStringLiteral("\r\n\r\nYou may need to install Lumarest to load this file onto your "
                                               "computer.\r\nTo change the location, select Tally by Month and "
                                               "click on the blue matl.mdb location."),
                            QStringLiteral("Matl.mdb needed for Tally report"), MB_OK);
        }
    }
    lblMatlDirFile->setText(path);
}

void TfrmReport::updateCprLabel()
{
    // The label always gets the current CPR file name but is shown only for Tally by Period with
    // Custom columns.
    lblCPRfile->setText(CustomReportFile());
    lblCPRfile->setVisible(rdoMonth->isChecked() && rdoMonthColCustom->isChecked());
}

bool TfrmReport::tally() const
{
    // Tally by Period never counts as a tally in none-warehouse mode, so the cost, columns and
    // date-basis controls stay hidden there.
    return rdoMonth->isChecked() && !NoneWarehouseMode;
}

// --- options ---------------------------------------------------------------------------------

void TfrmReport::UpdateReportOptions()
{
    // Recomputes every enabled and visible state from the checked buttons alone, so it can run
    // after any click in any order.
    const bool month = rdoMonth->isChecked();
    const bool mult = rdoMultWhse->isChecked();
    const bool t = tally();

    // Page-per-week applies only to the displayed jobs and the shipped range.
    chkWeekPaged->setEnabled(rdoDisplayed->isChecked() || rdoRange->isChecked());
    // Shipped and unshipped filters apply to the two week kinds and to multiple warehouses.
    const bool weeks = rdoCurrentWeek->isChecked() || rdoRangeWeek->isChecked() || mult;
    chkShippedJobs->setEnabled(weeks);
    chkUnShippedJobs->setEnabled(weeks);
    cxDateEditWeek->setEnabled(rdoRangeWeek->isChecked());
    cxDateEditFrom->setEnabled(rdoRange->isChecked());
    cxDateEditTo->setEnabled(rdoRange->isChecked());
    chkJobDelivery->setEnabled(!month && !mult);
    edtTruck->setEnabled(!month && !mult);
    // The delivery schedule and truck rows are hidden in none-warehouse mode, whatever kind is
    // chosen.
    for (QWidget *w : {static_cast<QWidget *>(chkJobDelivery), static_cast<QWidget *>(edtTruck),
                       static_cast<QWidget *>(lblTruck)})
        w->setVisible(!NoneWarehouseMode);

    // The list is enabled only for Tally by Period. The repaint lets PeriodCellStyle switch
    // between silver and gold at once.
    tvMonth->setEnabled(month);
    tvMonth->viewport()->update();
    lblMonths->setVisible(month);
    for (QWidget *w : {static_cast<QWidget *>(chkMatlMdb), static_cast<QWidget *>(lblMatlDirFile),
                       static_cast<QWidget *>(grbMonthColumns), static_cast<QWidget *>(chkEfficiencyReport),
                       static_cast<QWidget *>(grbActualHours), static_cast<QWidget *>(grbTallyDate)})
        w->setVisible(t);
    // Without costs from the material file, efficiency and actual hours are disabled even while
    // checked.
    chkEfficiencyReport->setEnabled(chkMatlMdb->isChecked());
    grbActualHours->setEnabled(chkMatlMdb->isChecked());
    // For example, with Include costs unchecked, e is false, so both choices and all four hour
    // boxes are disabled.
    const bool e = chkEfficiencyReport->isChecked() && chkEfficiencyReport->isEnabled();
    rdoEffBreakdown->setEnabled(e);
    rdoEffOverall->setEnabled(e);
    // Break down enables the three part boxes; Overall enables only Total hours.
    const bool breakdown = e && rdoEffBreakdown->isChecked();
    edtActualFab->setEnabled(breakdown);
    edtActualWeld->setEnabled(breakdown);
    edtActualMisc->setEnabled(breakdown);
    edtTotalHrs->setEnabled(e && rdoEffOverall->isChecked());
    // The e-mail row follows Tally by Period even in none-warehouse mode, where the tally group
    // stays hidden.
    chkEmailTally->setVisible(month);
    btnEmail->setVisible(month);

    for (QWidget *w : {static_cast<QWidget *>(cboMultWhsePick), static_cast<QWidget *>(cxDateEditMultWhseFrom),
                       static_cast<QWidget *>(cxDateEditMultWhseTo), static_cast<QWidget *>(btnMultWhseBranches),
                       static_cast<QWidget *>(chkMultWhseTotalsOnly), static_cast<QWidget *>(chkMultWhsePDF),
                       static_cast<QWidget *>(chkMultWhseXLS)})
        w->setEnabled(mult);
    const bool pdf = chkMultWhsePDF->isChecked();
    const bool totalsOnly = chkMultWhseTotalsOnly->isChecked();
    // A new page per warehouse needs multiple warehouses, PDF on and Totals Only off.
    chkMultWhseNewPage->setEnabled(mult && !totalsOnly && pdf);
    // Notes are always possible outside multiple warehouses; inside, only for a full PDF.
    chkIncludeNotes->setEnabled(!mult || (pdf && !totalsOnly));

    // The output becomes .xls only for multiple warehouses with PDF unchecked and XLS checked.
    // With both checked the name keeps .pdf.
    const bool xls = mult && !pdf && chkMultWhseXLS->isChecked();
    edtPDFname->setText(
        ReportFileWithExtension(edtPDFname->text(), xls ? QStringLiteral(".xls") : QStringLiteral(".pdf")));
}

// A blank box is left as it is. A day is moved to the one NextShipWeekdaySerial gives for it, and
// it is written back only when it differs, so snapping an already snapped day changes nothing.
void TfrmReport::SnapWeekEnding(bool focusCreatePdf)
{
    const QVariant v = cxDateEditWeek->currentValue();
    if (!v.isNull()) {
        const double day = std::floor(VarToDateDef(v));
        const double snapped = NextShipWeekdaySerial(day);
        if (snapped != day)
            SetDate(cxDateEditWeek, snapped);
    }
    cxDateEditWeek->update();
    // Moving the focus is left to the caller: runReport passes false, and the Tab or click route
    // passes kSnapKeepFocus.
    if (focusCreatePdf)
        btnPDF->setFocus();
}

// --- periods ---------------------------------------------------------------------------------

void TfrmReport::RequeryReportPeriods()
{
    // A closed list has nothing to read again.
    if (!adsMonthShips->isOpen())
        return;
    try {
        // An open edit is posted first. If that fails, the edit is dropped and the list read again
        // from the store, and the exception goes on to the caller.
        if (adsMonthShips->isEditing())
            adsMonthShips->post();
    } catch (...) {
        // The list goes back to what the store holds; the error is reported.
        adsMonthShips->cancel();
        adsMonthShips->requery();
        throw;
    }
    // The current row's ID is kept so the same period stays current after the list is read again
    // in the new order. With no ID, or one no longer found, the first row becomes current.
    QVariant id;
    if (!adsMonthShips->eof() && !adsMonthShips->isEmpty())
        id = adsMonthShips->value(QStringLiteral("ID"));
    adsMonthShips->requery();
    if (id.isNull() || !adsMonthShips->locate(QStringLiteral("ID"), id))
        adsMonthShips->first();
    if (adsMonthShips->eof())
        adsMonthShips->first();
}

void TfrmReport::AddPeriod()
{
    // Only an open list takes a new period, and an open edit is posted first.
    if (!adsMonthShips->isOpen())
        return;
    if (adsMonthShips->isEditing())
        adsMonthShips->post();
    // A new period starts the day after the last period's Thru, or 30 days before today when the
    // list is empty, and ends 30 days after its start. For example, a last Thru of 45000 gives
    // From 45001 and Thru 45031.
    double from;
    if (adsMonthShips->isEmpty()) {
        from = std::floor(Today()) - 30;
    } else {
        // Last in ShippedFrom order, which is the row whose Thru is taken.
        adsMonthShips->last();
        from = std::floor(VarToDateDef(adsMonthShips->value(QStringLiteral("ShippedTo")))) + 1;
    }
    const double to = from + 30;
    // The four fields are set and posted as one step; on failure the new row is cancelled and the
    // exception goes on to the caller.
    adsMonthShips->append();
    try {
        // The name comes from the end date, so the new period is named after the month in which it
        // ends.
        adsMonthShips->setValue(QStringLiteral("MonthDesc"), PeriodDescription(to));
        adsMonthShips->setValue(QStringLiteral("ShippedFrom"), QVariant::fromValue(TDateTime(from)));
        adsMonthShips->setValue(QStringLiteral("ShippedTo"), QVariant::fromValue(TDateTime(to)));
        // The new period belongs to the current warehouse.
        adsMonthShips->setValue(QStringLiteral("Warehouse"), CurrentWarehouse);
        adsMonthShips->post();
    } catch (...) {
        adsMonthShips->cancel();
        throw;
    }
}

// Deletes only the current row, and only after the user answers Yes to a prompt naming it.
void TfrmReport::DeletePeriod()
{
    if (!adsMonthShips->isOpen() || adsMonthShips->isEmpty())
        return;
    const QString desc = VarToTrimmedStr(adsMonthShips->value(QStringLiteral("MonthDesc")));
    if (TimedMessageBox(this, QStringLiteral("Delete Month entry: ") + desc, QStringLiteral("Confirmation"),
                        MB_YESNO) == IDYES)
        adsMonthShips->remove();
}

// --- files -----------------------------------------------------------------------------------

void TfrmReport::lblMatlDirFileClick()
{
    // The dialog opens in the folder of the shown file if that exists, otherwise in the program
    // folder. Cancel changes nothing.
    const QFileInfo shown(lblMatlDirFile->text());
    const QString folder = shown.isFile() ? shown.absolutePath() : WithoutTrailingSlash(ProgramFolder);
    QString chosen;
    if (!AskOpenFile(QStringLiteral("Open"), folder,
                     QStringLiteral("Lumarest matl file (Matl.mdb)|Matl.mdb;MATL.MDB;matl.mdb"), chosen))
        return;
    // The choice is stored at once rather than at close, and MatlAdminVersion is reset to 0 with
    // it. The context's callback, if it has one, then updates the material database.
    lblMatlDirFile->setText(chosen);
    IniStore ini = IniStore::forKey(RegistryKeyName);
    ini.writeString(kSection, QStringLiteral("MatlDirFile"), chosen);
    ini.writeInteger(kSection, QStringLiteral("MatlAdminVersion"), 0);
    ini.save();
    if (m_context.UpdateMaterialDatabase)
        m_context.UpdateMaterialDatabase();
}

// The dialog starts from the folder and name now in the box. Nothing is stored until the window
// closes.
void TfrmReport::edtPDFnameDblClick()
{
    const QFileInfo current(edtPDFname->text());
    QString chosen;
    if (!AskSaveFile(QStringLiteral("Save As"), current.absolutePath(), current.fileName(),
                     QStringLiteral("PDF file (*.pdf)|*.pdf;*.PDF"), chosen))
        return;
    // A chosen name that does not end in .pdf is replaced by kPdfName in the chosen folder:
    // "out.txt" becomes "Tarnwick.pdf" beside it.
    if (!chosen.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
        chosen = WithTrailingSlash(QFileInfo(chosen).path()) + kPdfName;
    edtPDFname->setText(chosen);
    // The cursor goes to the end so the file name itself is in view.
    edtPDFname->setCursorPosition(int(chosen.size()));
}

// --- other windows ---------------------------------------------------------------------------

void TfrmReport::LoadMultWhseBranches()
{
    // Counts the branches marked for the multiple-warehouse report. Without an open branch list
    // the count stays 0.
    Dataset *ds = m_run->adsBranchesMultWhse;
    MultWhseCount = 0;
    if (m_context.branchList && m_context.branchList->isOpen()) {
        ds->close();
        ds->setConnection(m_context.branchList);
        ds->setSql(QStringLiteral("SELECT * FROM Branches WHERE ReportMultWhse <> 0 ORDER BY SortOrder"));
        ds->open();
        MultWhseCount = ds->recordCount();
    }
    // One branch reads "1 Whse"; any other count uses the plural, so 0 gives "0 Whses".
    btnMultWhseBranches->setText(MultWhseCount == 1 ? QStringLiteral("1 Whse")
                                                    : QString::number(MultWhseCount) + QStringLiteral(" Whses"));
}

void TfrmReport::btnMultWhseBranchesClick()
{
    {
        // The hourglass lasts only while the branches are chosen; the count is then read again.
        HourGlass hourglass;
        if (m_context.selectReportBranches)
            m_context.selectReportBranches();
    }
    LoadMultWhseBranches();
}

void TfrmReport::btnEmailClick()
{
    // Does nothing beyond the hourglass when the context gives no e-mail callback.
    HourGlass hourglass;
    if (m_context.showEmailParameters)
        m_context.showEmailParameters();
}

void TfrmReport::rdoMonthColCustomMouseUp()
{
    // The chooser's captions come from the context's titles and its fab or load setting. It is
    // shown modally over this window.
    CprTitles titles;
    titles.PickTicketTitle = m_context.PickTicketTitle;
    titles.ShipViaTitle = m_context.ShipViaTitle;
    titles.ShowFabNotLoad = m_context.ShowFabNotLoad;
    ShowReportCustom(this, titles);
    // Refreshed afterwards so the label shows the CPR file name as it then stands.
    updateCprLabel();
}

// --- the run ---------------------------------------------------------------------------------

ReportRunChoices TfrmReport::RunChoices() const
{
    ReportRunChoices c;
    // The first checked kind wins; when none of the first six is checked the kind is MultWhse.
    c.kind = rdoDisplayed->isChecked()        ? ReportKind::Displayed
             : rdoCurrentWeek->isChecked()    ? ReportKind::CurrentWeek
             : rdoRangeWeek->isChecked()      ? ReportKind::RangeWeek
             : rdoUnassignedJobs->isChecked() ? ReportKind::UnassignedJobs
             : rdoRange->isChecked()          ? ReportKind::Range
             : rdoMonth->isChecked()          ? ReportKind::Month
                                              : ReportKind::MultWhse;
    // The week's key day, also of a date typed and not yet snapped (the box
    // left by a click on Create PDF itself).
    c.WeekDate = DateOf(cxDateEditWeek) > 0 ? NextShipWeekdaySerial(DateOf(cxDateEditWeek)) : 0;
    // Blank range dates pass as 0, as DateOf gives them.
    c.RangeFrom = DateOf(cxDateEditFrom);
    c.RangeTo = DateOf(cxDateEditTo);
    c.Truck = edtTruck->text();
    c.PdfName = edtPDFname->text();
    c.WeekPaged = chkWeekPaged->isChecked();
    c.JobDelivery = chkJobDelivery->isChecked();
    c.JobDeliveryEnabled = chkJobDelivery->isEnabled();
    c.ShippedJobs = chkShippedJobs->isChecked();
    c.UnShippedJobs = chkUnShippedJobs->isChecked();
    // Without a sorted column the box is hidden and means nothing.
    c.DisplaySort = chkDisplaySort->isChecked() && !chkDisplaySort->isHidden();
    c.EmailTally = chkEmailTally->isChecked();
    // A period is passed only from an open list with a current row. Otherwise c.period keeps its
    // default.
    if (adsMonthShips->isOpen() && adsMonthShips->row() >= 0) {
        ReportPeriod p;
        p.MonthDesc = VarToTrimmedStr(adsMonthShips->value(QStringLiteral("MonthDesc")));
        // Both ends are passed as whole days, without the time of day.
        p.ShippedFrom = std::floor(VarToDateDef(adsMonthShips->value(QStringLiteral("ShippedFrom"))));
        p.ShippedTo = std::floor(VarToDateDef(adsMonthShips->value(QStringLiteral("ShippedTo"))));
        c.period = p;
    }
    // View columns are neither Custom nor Std, so both flags false means View.
    c.MonthColCustom = rdoMonthColCustom->isChecked();
    c.MonthColStd = rdoMonthColStd->isChecked();
    c.rdoMonthDateShipped = rdoMonthDateShipped->isChecked();
    c.rdoMonthDateToBeShipped = rdoMonthDateToBeShipped->isChecked();
    c.rdoMonthDateDone = rdoMonthDateDone->isChecked();
    c.rdoMonthDateOther = rdoMonthDateOther->isChecked();
    // The pick is passed as its shown text, which changes with the mode captions FormShow gave the
    // combo box.
    c.MultWhsePick = cboMultWhsePick->currentText();
    c.MultWhseFrom = DateOf(cxDateEditMultWhseFrom);
    c.MultWhseTo = DateOf(cxDateEditMultWhseTo);
    c.MultWhsePDF = chkMultWhsePDF->isChecked();
    c.MultWhseXLS = chkMultWhseXLS->isChecked();
    c.MultWhseTotalsOnly = chkMultWhseTotalsOnly->isChecked();
    return c;
}

void TfrmReport::runReport(bool toPrinter)
{
    // An open edit in the list is posted first, so the run reads the period as the user sees it.
    if (adsMonthShips->isEditing())
        adsMonthShips->post();
    m_run->ReportToPrinter = toPrinter;
    // Enabled and checked together: a disabled box counts as off, even if it is still checked.
    m_pages->IncludeNotes = chkIncludeNotes->isEnabled() && chkIncludeNotes->isChecked();
    m_pages->MultWhseNewPage = chkMultWhseNewPage->isEnabled() && chkMultWhseNewPage->isChecked();
    ReportCostChoices &costs = m_pages->Costs.choices;
    costs.MatlMdb = chkMatlMdb->isEnabled() && chkMatlMdb->isChecked();
    // The material file is passed as the label shows it, even when it could not be found.
    costs.MatlFile = lblMatlDirFile->text();
    costs.EfficiencyReport = chkEfficiencyReport->isEnabled() && chkEfficiencyReport->isChecked();
    costs.EffBreakdown = rdoEffBreakdown->isChecked();
    costs.EffOverall = rdoEffOverall->isChecked();
    costs.ActualFab = edtActualFab->text();
    costs.ActualWeld = edtActualWeld->text();
    costs.ActualMisc = edtActualMisc->text();
    costs.TotalHrs = edtTotalHrs->text();
    // The window is the cost pages' owner for the run.
    m_pages->Costs.Owner = this;
    // The box shows the week the report covers.
    SnapWeekEnding(false);
    // The choices are collected after the snap above, so the week box and c.WeekDate agree.
    m_run->RunJobReport(RunChoices());
}

void TfrmReport::btnPrintClick()
{
    // Print and Create PDF share one path and differ only in the printer flag.
    runReport(true);
}

void TfrmReport::btnPDFClick()
{
    runReport(false);
}

// --- closing ---------------------------------------------------------------------------------

void TfrmReport::WriteReportSettings()
{
    // Saves the checked state of fourteen buttons plus the material file and the PDF name, under
    // the same keys readReportSettings reads. "MonthDateFab" belongs to the second date-basis
    // button, whatever its caption.
    IniStore ini = IniStore::forKey(RegistryKeyName);
    const struct {
        const char *name;
        const QAbstractButton *control;
    } values[] = {
        {"EmailTally", chkEmailTally},
        {"ReportIncludeNotes", chkIncludeNotes},
        {"MonthColStd", rdoMonthColStd},
        {"MonthColView", rdoMonthColView},
        {"MonthColCustom", rdoMonthColCustom},
        {"MonthDateShipped", rdoMonthDateShipped},
        {"MonthDateFab", rdoMonthDateOther},
        {"MonthDateToBeShipped", rdoMonthDateToBeShipped},
        {"MonthDateDone", rdoMonthDateDone},
        {"MultWhse", rdoMultWhse},
        {"MultWhseNewPage", chkMultWhseNewPage},
        {"MultWhseTotalsOnly", chkMultWhseTotalsOnly},
        {"MultWhsePDF", chkMultWhsePDF},
        {"MultWhseXLS", chkMultWhseXLS},
    };
    for (const auto &v : values)
        ini.writeBool(kSection, QLatin1String(v.name), v.control->isChecked());
    ini.writeString(kSection, QStringLiteral("MatlDirFile"), lblMatlDirFile->text());
    ini.writeString(kSection, QStringLiteral("ReportPDFname"), edtPDFname->text());
    // All values are written in one save at the end.
    ini.save();
}

void TfrmReport::closeSteps()
{
    // Set first, so done() and the destructor never run these steps twice.
    m_closed = true;
    // A period being edited is kept.
    if (adsMonthShips->isOpen() && adsMonthShips->isEditing()) {
        try {
            // An edit that cannot be posted is dropped rather than stopping the close.
            adsMonthShips->post();
        } catch (...) {
            adsMonthShips->cancel();
        }
    }
    // The run never changes it; this only guards the window's way out.
    IsSqlServer = SavedIsSqlServer;
    // The timer is stopped before anything is closed so it cannot call close() again. Datasets are
    // closed before their connections.
    CkCloseTimer->stop();
    adsMonthShips->close();
    m_run->adsSchedHeader->close();
    m_run->aconTarnwick.close();
    aconMonthlyReports.close();
    // Settings are written last, from the controls as they stand at close.
    WriteReportSettings();
}

void TfrmReport::done(int result)
{
    // The close steps run before the base class ends the dialog, and only for a window that was
    // shown.
    if (m_shown && !m_closed)
        closeSteps();
    TBaseDialog::done(result);
}
