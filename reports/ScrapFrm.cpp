/*
 * Shows the pipe scrap rows of a schedule store joined to their job headers in a grouped grid that
 * an administrator may edit, and keeps each job's highest scrap percentage on its JobHeader rows.
 * OpenScrapData builds a bound query from the filter boxes. It then binds the detail rows to the
 * grid or, in Summary scope, copies one summed row per Finish, Abbr and Size run into a private
 * SQLite file and binds that instead. An edit to Pipe Ft or Lengths posts a recalculation by row
 * ID that rewrites ScrapFt and ScrapPercent; RollUpScrapPercent then writes each job's maximum
 * into JobHeader inside one transaction. Most reactions travel as posted window messages, so
 * reloads, sort checks and focus moves run after the signal that caused them has returned.
 * FormClose runs once: it saves the settings, rolls up when anything was recalculated, deletes the
 * summary file and asks the main window to requery when a maximum changed.
 */
#include "reports/ScrapFrm.h"

#include "common/DateTexts.h"
#include "common/MessageBoxes.h"
#include "common/NumberFormats.h"
#include "common/PipeLengths.h"
#include "common/ProgramGlobals.h"
#include "common/Prompter.h"
#include "common/ReportCellFitting.h"
#include "common/SqlDialect.h"
#include "common/TextParsers.h"
#include "common/UpdateProgress.h"
#include "common/ValueConversions.h"
#include "datastore/HourGlass.h"
#include "datastore/SchemaCatalogue.h"
#include "datastore/SchemaDdl.h"
#include "grid/JobGridPaint.h"
#include "grid/ListHelpers.h"
#include "platform/DateSerial.h"
#include "platform/HeaderStrip.h"
#include "platform/IniStore.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowPlacement.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridBandLayout.h"
#include "platform/grid/GridGroupModel.h"
#include "platform/grid/GridTableModel.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryFile>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>

// Set by the constructor; QPointer becomes null when the window is destroyed, which is what
// ScrapWindowOpen tests.
QPointer<TfrmScrap> frmScrap;

namespace {

// The settings key and section that LoadScrapSettings and SaveScrapSettings both use, so each
// reads back what the other wrote.
const QString kSettingsKey = QStringLiteral("Tarnwick");
const QString kSection = QStringLiteral("Scrap");
const QColor kCream(0xFF, 0xFB, 0xF0);
const GridCellStyle cxSAquaBlack{QColor(0x00, 0xFF, 0xFF), Qt::black, false};
const GridCellStyle cxLtLtBluBlk{QColor(0xE0, 0xF0, 0xFF), Qt::black, false};

// The date-basis columns the query may name.
QString CheckedDateField(const QString &name)
{
    // Any name other than ToBeShipped (compared without case) becomes PlannedDlvDate. The result
    // is therefore always one of two fixed column names, which is what lets f() be spliced into
    // the SQL text.
    return name.compare(QStringLiteral("ToBeShipped"), Qt::CaseInsensitive) == 0 ? QStringLiteral("ToBeShipped")
                                                                                 : QStringLiteral("PlannedDlvDate");
}

// Pipe Ft as typed: feet, with decimals or a fraction ("58 1/2").
double FeetTyped(const QVariant &value)
{
    // Text with a slash goes to the fraction parser, so "58 1/2" reads as 58.5; anything else is
    // read as a plain number.
    const QString text = value.toString().trimmed();
    if (text.contains('/'))
        return ParseFractionText(text);
    return ParseNumber(text);
}

} // namespace

// --- pure figures ---------------------------------------------------------------------------

int ScrapPercentOf(double scrapFt, double divisor)
{
    // A divisor that is zero, negative or NaN fails the > test, and an infinite or NaN scrap gives
    // 0 instead of reaching the ceiling.
    if (!(divisor > 0) || !std::isfinite(scrapFt))
        return 0;
    try {
        // Rounds up, so any fraction of a percent counts as a whole one: 5 ft of scrap over 42 ft
        // is 11.9, shown as 12. An overflowing value that makes CeilInt throw also ends as 0.
        return CeilInt(float(scrapFt / divisor * 100.0));
    } catch (const std::exception &) {
        return 0;
    }
}

// Scrap is the feet bought (lengths times the full pipe length) minus the feet used. For example,
// 500 inches round to 42 ft; 3 lengths of 20 ft is 60 ft bought; scrap is 18 ft and the percent is
// ceil(18 / 60 * 100) = 30.
ScrapFigures ComputeScrapFigures(double totalPipeInches, int lengths, double pipeMaxLen)
{
    ScrapFigures r;
    // Inches become whole feet, rounded to no decimals and then truncated, before the subtraction.
    const double feet = std::trunc(RoundDecimals(0, totalPipeInches / 12.0));
    const double bought = double(lengths) * pipeMaxLen;
    try {
        r.scrapFt = CeilInt(float(bought - feet));
    } catch (const std::exception &) {
        r.scrapFt = 0;
    }
    // Takes the whole-foot scrap already stored in r, so the percentage matches the ScrapFt that
    // is shown.
    r.percent = ScrapPercentOf(r.scrapFt, bought);
    return r;
}

// --- the window ------------------------------------------------------------------------------

TfrmScrap::TfrmScrap(QWidget *caller) : TBaseDialog(caller, QStringLiteral("Pipe Scrap"))
{
    setObjectName(QStringLiteral("frmScrap"));
    setWindowTitle(QStringLiteral("Scrap"));
    // The three datasets are parented to the window, so they go with it. They are created before
    // buildControls and buildGrid, which bind to them.
    adsScrap = new Dataset(this);
    adsScrap->setObjectName(QStringLiteral("adsScrap"));
    adsSummary = new Dataset(this);
    adsSummary->setObjectName(QStringLiteral("adsSummary"));
    adsReport = new Dataset(this);
    adsReport->setObjectName(QStringLiteral("adsReport"));
    buildControls();
    buildGrid();
    setUpScrapReport();
    registerMessages();
    // Comes last, because it loads the saved settings into the boxes that buildControls made.
    FormCreate();
    frmScrap = this;
}

TfrmScrap::~TfrmScrap()
{
    // The window can be destroyed without a close event; FormClose's own m_closed guard keeps it
    // to one run either way.
    if (!m_closed)
        FormClose();
    // Leaves no global report pointer aimed at this window's canvas once it is gone.
    if (CurrentReport == &ReportSystem1)
        CurrentReport = nullptr;
}

void TfrmScrap::buildControls()
{
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kCream);
    setPalette(pal);
    setAutoFillBackground(true);
    setMinimumSize(954, 200);
    setMaximumWidth(1345);

    auto *root = new QVBoxLayout(body());
    root->setContentsMargins(4, 4, 2, 2);
    auto *top = new QHBoxLayout;
    root->addLayout(top);
    // Names each widget and sets its tooltip only when a hint is given; it returns the widget for
    // use inline.
    auto named = [](QWidget *w, const char *name, const QString &hint = QString()) {
        w->setObjectName(QLatin1String(name));
        if (!hint.isEmpty())
            w->setToolTip(hint);
        return w;
    };
    lblDateFrom = new QLabel(QStringLiteral("Fab Dates From:"), body());
    named(lblDateFrom, "lblDateFrom");
    cxDateEditFrom = new QDateEdit(body());
    named(cxDateEditFrom, "cxDateEditFrom", QStringLiteral("Click to change first Fab date to display"));
    lblDateTo = new QLabel(QStringLiteral("To:"), body());
    named(lblDateTo, "lblDateTo");
    cxDateEditTo = new QDateEdit(body());
    named(cxDateEditTo, "cxDateEditTo", QStringLiteral("Click to change last Fab date to display"));
    for (QDateEdit *d : {cxDateEditFrom, cxDateEditTo}) {
        d->setCalendarPopup(true);
        d->setDisplayFormat(QStringLiteral("M/d/yyyy"));
        // Both dates start on today, so a first open shows only the current day's Fab dates until
        // they are changed.
        d->setDate(QDate::currentDate());
    }
    chkIncludeUnassigned = new QCheckBox(QStringLiteral("Include Unassigned"), body());
    named(chkIncludeUnassigned, "chkIncludeUnassigned");
    chkOnlyUnassigned = new QCheckBox(QStringLiteral("Show Only Unassigned"), body());
    named(chkOnlyUnassigned, "chkOnlyUnassigned");
    chkLinePipe = new QCheckBox(QStringLiteral("Line pipe"), body());
    named(chkLinePipe, "chkLinePipe");
    chkMainPipe = new QCheckBox(QStringLiteral("Weld/Non-Weld pipe"), body());
    named(chkMainPipe, "chkMainPipe");
    chkOneJob = new QCheckBox(QStringLiteral("One job"), body());
    named(chkOneJob, "chkOneJob");
    grpScope = new QGroupBox(QStringLiteral("Scope"), body());
    named(grpScope, "grpScope");
    auto *scope = new QVBoxLayout(grpScope);
    rdoDetail = new QRadioButton(QStringLiteral("Detail"), grpScope);
    named(rdoDetail, "rdoDetail");
    rdoSummary = new QRadioButton(QStringLiteral("Summary"), grpScope);
    named(rdoSummary, "rdoSummary");
    rdoDetail->setChecked(true);
    scope->addWidget(rdoDetail);
    scope->addWidget(rdoSummary);
    btnPDF = new QPushButton(QStringLiteral("Create PDF"), body());
    named(btnPDF, "btnPDF", QStringLiteral("Press here to create the PDF file"));
    btnPrint = new QPushButton(QStringLiteral("Print"), body());
    named(btnPrint, "btnPrint", QStringLiteral("Press here to send the report to the printer"));
    edtPDFname = new QLineEdit(body());
    named(edtPDFname, "edtPDFname", QStringLiteral("Double click to select a folder and possible PDF file name."));
    auto *filters = new QHBoxLayout;
    auto *outputs = new QHBoxLayout;
    auto *left = new QVBoxLayout;
    left->addLayout(filters);
    left->addLayout(outputs);
    top->addLayout(left, 1);
    top->addWidget(grpScope);
    // The pipe and job boxes share the second row, so that every caption
    // shows whole at the window's smallest width.
    for (QWidget *w : std::initializer_list<QWidget *>{lblDateFrom, cxDateEditFrom, lblDateTo, cxDateEditTo,
                                                       chkIncludeUnassigned, chkOnlyUnassigned})
        filters->addWidget(w);
    filters->addStretch(1);
    outputs->addWidget(btnPDF);
    outputs->addWidget(btnPrint);
    outputs->addWidget(edtPDFname, 1);
    for (QWidget *w : std::initializer_list<QWidget *>{chkLinePipe, chkMainPipe, chkOneJob})
        outputs->addWidget(w);

    drgPnlScrap = new QFrame(body());
    named(drgPnlScrap, "drgPnlScrap");
    root->addWidget(drgPnlScrap, 1);
    auto *panel = new QVBoxLayout(drgPnlScrap);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setSpacing(0);
    auto *strip = new QHBoxLayout;
    panel->addLayout(strip);
    lblScrap = new QLabel(drgPnlScrap);
    named(lblScrap, "lblScrap");
    lblScrap->setAutoFillBackground(true);
    QPalette sp = lblScrap->palette();
    sp.setColor(QPalette::Window, cxLtLtBluBlk.background);
    lblScrap->setPalette(sp);
    lblScrap->setFixedHeight(16);
    lblSortDescription = new QLabel(ScrapTexts::SortedAll, drgPnlScrap);
    named(lblSortDescription, "lblSortDescription");
    strip->addWidget(lblScrap, 1);
    strip->addWidget(lblSortDescription);
    tvScrap = new BandedGridView(drgPnlScrap);
    named(tvScrap, "tvScrap");
    panel->addWidget(tvScrap, 1);
    shpScrapResize = new QFrame(drgPnlScrap);
    named(shpScrapResize, "shpScrapResize");
    shpScrapResize->setFrameShape(QFrame::Box);
    shpScrapResize->resize(6, 6);
    // The filter only keeps the resize grip in the panel's bottom-right corner (see eventFilter).
    drgPnlScrap->installEventFilter(this);

    popScrap = new QMenu(tvScrap);
    mnuPopUpRemoveScrapForJob = popScrap->addAction(QStringLiteral("Remove all scrap for this job"));
    mnuPopUpRemoveScrapForJob->setObjectName(QStringLiteral("mnuPopUpRemoveScrapForJob"));
    connect(mnuPopUpRemoveScrapForJob, &QAction::triggered, this, [this] { mnuPopUpRemoveScrapForJobClick(); });
    tvScrap->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tvScrap, &QWidget::customContextMenuRequested, this, [this](const QPoint &p) {
        // The action's visibility doubles as the permission flag: FormShow and rdoSummaryClick
        // show it only to administrators in Detail scope, and otherwise no menu appears at all.
        if (mnuPopUpRemoveScrapForJob->isVisible())
            popScrap->popup(tvScrap->contextMenuScreenPos(p));
    });

    for (QCheckBox *c : {chkIncludeUnassigned, chkLinePipe, chkMainPipe})
        connect(c, &QCheckBox::toggled, this, [this] { filterChanged(); });
    // Besides reloading, this box enables or disables the date range and the Include Unassigned
    // box.
    connect(chkOnlyUnassigned, &QCheckBox::toggled, this, [this] { chkOnlyUnassignedPropertiesChange(); });
    // Qt emits toggled before clicked, so the reload that filterChanged posts on the next line is
    // queued first. It only runs when the message is handled, by which time chkOneJobClick has set
    // or cleared ScrapJobID.
    connect(chkOneJob, &QCheckBox::clicked, this, [this] { chkOneJobClick(); });
    connect(chkOneJob, &QCheckBox::toggled, this, [this] { filterChanged(); });
    for (QDateEdit *d : {cxDateEditFrom, cxDateEditTo})
        connect(d, &QDateEdit::dateChanged, this, [this] { filterChanged(); });
    // Both buttons reopen the data even when the clicked one was already checked; OpenScrapData
    // reads the scope from rdoSummary.
    connect(rdoDetail, &QRadioButton::clicked, this, [this] { rdoSummaryClick(); });
    connect(rdoSummary, &QRadioButton::clicked, this, [this] { rdoSummaryClick(); });
    connect(btnPDF, &QPushButton::clicked, this, [this] { btnPDFClick(); });
    connect(btnPrint, &QPushButton::clicked, this, [this] { btnPrintClick(); });
    // Double-clicking the PDF name field is caught in eventFilter and opens the folder and name
    // picker.
    edtPDFname->installEventFilter(this);
}

void TfrmScrap::buildGrid()
{
    m_layout = new GridBandLayout(this);
    const int band = m_layout->addBand(GridBand{});
    struct Def {
        const char *name, *field, *caption;
        int width;
        bool editable;
    };
    // The row order must match the column index constants (colAbbr through colLine), because each
    // entry's position becomes its column index. The date column starts with no field or caption;
    // setScrapSetup gives it both.
    const Def defs[ColCount] = {
        {"colAbbr", "Abbr", "Abbr", 80, false},
        {"colDesc", "Desc", "Desc", 200, false},
        {"colFinish", "Finish", "Finish", 80, false},
        {"colSizeP", "SizeP", "Size", 32, false},
        {"colPieces", "Pieces", "Pieces", 38, false},
        {"colTotalPipeInches", "TotalPipeInches", "Pipe Ft", 46, true},
        {"colLengths", "Lengths", "Lengths", 44, true},
        {"colScrapFt", "ScrapFt", "Scrap Ft", 40, false},
        {"colScrapPercent", "ScrapPercent", "Scrap %", 40, false},
        {"colProjectName", "Project Name", "Project Name", kGridDefaultColumnWidth, false},
        {"colCompanyName", "CompanyName", "Company Name", kGridDefaultColumnWidth, false},
        {"colPrimaryDate", "", "", 44, false},
        {"colPipeMaxLen", "PipeMaxLen", "PipeMaxLen", 0, true},
        {"colLine", "Line", "Line", kGridDefaultColumnWidth, false},
    };
    for (int i = 0; i < ColCount; ++i) {
        GridColumn c;
        c.name = QLatin1String(defs[i].name);
        c.field = QLatin1String(defs[i].field);
        c.caption = QLatin1String(defs[i].caption);
        c.band = band;
        c.index = i;
        c.width = defs[i].width;
        // A zero width also gets a zero minimum, so PipeMaxLen stays bound, and readable by the
        // footer and recalculation, while taking no room.
        c.minWidth = defs[i].width == 0 ? 0 : kGridDefaultMinWidth;
        c.visible = i != colLine;
        // The flag only allows editing; editingStarting narrows it further to Pipe Ft and Lengths
        // for administrators in Detail scope.
        c.flags = GridColumnSortable | GridColumnGroupFooter | (defs[i].editable ? GridColumnEditable : 0);
        m_layout->addColumn(c);
    }
    m_table = new GridTableModel(this);
    m_table->setColumns(m_layout->columnBindings());
    m_group = new GridGroupModel(this);
    m_group->setSourceModel(m_table);
    m_group->setExpandAllOnRegroup(true);
    tvScrap->setModel(m_group);
    tvScrap->setBandLayout(m_layout);
    tvScrap->setBandHeadersVisible(false);
    tvScrap->setFooterVisible(true);
    tvScrap->setUserCanHideColumns(false);
    tvScrap->setContentStyle(JobGridStyles::cxSWhiBlk);
    tvScrap->setSelectionStyle(cxSAquaBlack);
    tvScrap->setHeaderStyle(cxLtLtBluBlk);
    for (int c : {colPieces, colTotalPipeInches, colLengths, colScrapFt, colScrapPercent}) {
        tvScrap->setColumnAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
        tvScrap->setColumnHeaderAlignment(c, Qt::AlignRight | Qt::AlignBottom);
    }
    tvScrap->setColumnAlignment(colSizeP, Qt::AlignHCenter | Qt::AlignVCenter);
    // Every caption sits at the bottom of its header cell.
    for (int c = 0; c < m_layout->columnCount(); ++c)
        if (c != colSizeP && tvScrap->columnHeaderAlignment(c) == (Qt::AlignLeft | Qt::AlignVCenter))
            tvScrap->setColumnHeaderAlignment(c, Qt::AlignLeft | Qt::AlignBottom);
    tvScrap->setColumnHeaderAlignment(colSizeP, Qt::AlignHCenter | Qt::AlignBottom);

    // Footer: sums, with the drawn percentage under Scrap %.
    using K = GridSummaryKind;
    // The Scrap % item is a Count only to give the footer a cell; customDrawFooterCell replaces
    // its text with a percentage worked from the sums.
    m_group->setFooterSummary({{colPieces, K::Sum, QStringLiteral(",0")},
                               {colTotalPipeInches, K::Sum, QString()},
                               {colLengths, K::Sum, QStringLiteral(",0")},
                               {colScrapFt, K::Sum, QStringLiteral(",0")},
                               {colScrapPercent, K::Count, QString()}});
    // The group items include a PipeMaxLen sum, whose text is cleared, and a SizeP count, whose
    // text is also cleared in the footer draw.
    const QVector<GridSummaryItem> groupItems{{colPieces, K::Sum, QStringLiteral("0")},
                                              {colTotalPipeInches, K::Sum, QString()},
                                              {colLengths, K::Sum, QStringLiteral("0")},
                                              {colScrapFt, K::Sum, QStringLiteral(",0")},
                                              {colPipeMaxLen, K::Sum, QString()},
                                              {colSizeP, K::Count, QStringLiteral("\"\"")},
                                              {colScrapPercent, K::Count, QString()}};
    // The same footer items are used for both grouping levels, Finish and then Abbr within it.
    m_group->setGroupSummary(colFinish, groupItems);
    m_group->setGroupSummary(colAbbr, groupItems);

    GridHooks &h = tvScrap->hooks();
    h.displayText = [this](const GridCellContext &ctx, QString &text) {
        if (ctx.column == colTotalPipeInches) {
            const QVariant v = m_table->sourceValue(ctx.sourceRow, colTotalPipeInches);
            // TotalPipeInches holds inches but is shown as feet and inches. The value is read from
            // the source row, so the text does not depend on any formatting applied before this
            // hook.
            text = v.isNull() ? QString() : InchesToFeetInches(float(VarToFloatDef(v)));
        } else if (ctx.column == colPrimaryDate) {
            text = primaryDateText(text);
        }
    };
    h.cellStyle = [this](const GridCellContext &ctx, GridCellStyle &style) {
        // Only the Scrap % cell is colored, and only when it is strictly above the warning percent
        // from the setup; a value equal to the limit keeps the normal style.
        if (ctx.column == colScrapPercent
            && VarToIntDef(m_table->sourceValue(ctx.sourceRow, colScrapPercent)) > m_setup.pipeScrapWarningPercent)
            style = JobGridStyles::StyleScrapOverLimit;
    };
    h.customDrawFooterCell = [this](QPainter &, const QRect &, const GridFooterCellContext &ctx, GridCellStyle &,
                                    QString &text) {
        switch (ctx.column) {
        case colTotalPipeInches: {
            // The footer sum is inches, converted the same way as the cells; a group with no value
            // shows zero.
            const double inches = ctx.values.isEmpty() ? 0.0 : ctx.values.first().toDouble();
            text = InchesToFeetInches(float(inches));
            break;
        }
        case colScrapPercent: text = footerPercentText(ctx.group); break;
        case colSizeP: text.clear(); break;
        case colPipeMaxLen: text.clear(); break;
        default: break;
        }
        // Returning false leaves the drawing to the grid, with the text changed here.
        return false;
    };
    h.editingStarting = [this](const GridCellContext &ctx) {
        // Summary rows are sums held in the temporary file, so they are never editable; only Pipe
        // Ft and Lengths start an edit.
        return m_setup.sysAdminRights && !summaryScope()
               && (ctx.column == colTotalPipeInches || ctx.column == colLengths);
    };
    h.validate = [](const GridCellContext &ctx, QVariant &value) {
        // The typed feet are stored as inches: "58 1/2" becomes 58.5 * 12 = 702.
        if (ctx.column == colTotalPipeInches)
            value = VarToFloatStr(FeetTyped(value) * 12.0);
        return GridValidation::Accept();
    };
    h.valueChanged = [this](const GridCellContext &ctx, const QVariant &) {
        if (ctx.column == colTotalPipeInches || ctx.column == colLengths)
            PostMessage(this, WM_SCRAPRECALC, WPARAM(m_table->rowId(ctx.sourceRow)));
    };
    h.headerClicked = [this](int, Qt::KeyboardModifiers) {
        // Only notes the click; the sort check waits for the mouse release seen in eventFilter,
        // once the sort has been applied.
        HeaderClicked = true;
        return false;
    };
    tvScrap->viewport()->installEventFilter(this);
    tvScrap->installEventFilter(this);
    // Sort changes made by other means also post the same check, so the sort label follows every
    // way of sorting.
    connect(m_layout, &GridBandLayout::sortingChanged, this, [this] { PostMessage(this, WM_SCRAPSORTCHECK); });
}

void TfrmScrap::registerMessages()
{
    MessageHandlerTable &m = messages();
    // The wParam carries the ID of the row that was focused, so the reload can bring the focus
    // back to it.
    m.add(WM_SCRAPRELOAD, [this](WindowMessage &msg) { reloadAndFocus(qint64(msg.wParam)); });
    m.add(WM_SCRAPFOCUSGRID, [this] { tvScrap->setFocus(); });
    m.add(WM_SCRAPTOFRONT, [this] {
        raise();
        activateWindow();
    });
    m.add(WM_SCRAPEXPAND, [this] { expandGroups(); });
    m.add(WM_SCRAPSORTCHECK, [this] {
        // With no sort key left, the built-in query order applies again, and the label describing
        // that order is shown.
        SortedByUser = !m_layout->sortKeys().isEmpty();
        lblSortDescription->setVisible(!SortedByUser);
    });
    m.add(WM_SCRAPFOCUSMAX, [this] { focusMax(); });
    m.add(WM_SCRAPRECALC, [this](WindowMessage &msg) { RecalculateScrapRow(qint64(msg.wParam)); });
}

void TfrmScrap::setScrapSetup(const ScrapWindowSetup &setup)
{
    m_setup = setup;
    // Normalized before it is used as a field name in the SQL and in the column binding.
    m_setup.dateGroupField = CheckedDateField(setup.dateGroupField);
    adsScrap->setConnection(m_setup.connection);
    m_layout->setColumnCaption(colPrimaryDate, primaryDateCaption());
    m_layout->setColumnField(colPrimaryDate, m_setup.dateGroupField);
    // The bindings are rebuilt after the date column's field changes, so the table model reads the
    // new field.
    m_table->setColumns(m_layout->columnBindings());
}

void TfrmScrap::SetScrapJob(const QString &jobId)
{
    ScrapJobID = jobId;
    // The saved copy lets chkOneJobClick go back to this job after One job has been unchecked and
    // checked again.
    SavedScrapJobID = jobId;
}

bool TfrmScrap::summaryScope() const
{
    return rdoSummary->isChecked();
}

QString TfrmScrap::f() const
{
    return m_setup.dateGroupField;
}

QString TfrmScrap::primaryDateCaption() const
{
    // The caption follows the main window's grouping: ToBe Shipped when not grouped by Fab date,
    // otherwise Fab or Load.
    const QString basis = !m_setup.viewGroupByFabDate ? QStringLiteral("ToBe Shipped")
                          : m_setup.showFabNotLoad    ? QStringLiteral("Fab")
                                                      : QStringLiteral("Load");
    return basis + QStringLiteral(" date");
}

QString TfrmScrap::primaryDateText(const QString &shown) const
{
    QString text = shown;
    // The year after the last slash is dropped, so a month/day/year text shows as month/day. Text
    // without a slash, such as an empty date, is returned as it came.
    const int slash = text.lastIndexOf('/');
    if (slash >= 0) {
        const double date = ParseDate(shown);
        text = text.left(slash);
        // The weekday is prefixed only in NoneWarehouseMode and only when the text parsed to a
        // nonzero date.
        if (NoneWarehouseMode && date != 0)
            text = WeekdayName(date).left(3) + ' ' + text;
    }
    return text;
}

QString TfrmScrap::footerPercentText(int group) const
{
    // Sums of the whole view or of the group, by the items' places.
    auto sum = [&](int column) {
        // Group and footer sums are found by the item's position in its own list. A column that
        // has no Sum item counts as 0.
        const QVector<GridSummaryItem> &items =
            group < 0 ? m_group->footerSummaryItems() : m_group->groupSummaryItems(group);
        for (int i = 0; i < items.size(); ++i)
            if (items[i].column == column && items[i].kind == GridSummaryKind::Sum)
                return group < 0 ? m_group->footerSummaryValue(i) : m_group->groupSummaryValue(group, i);
        return 0.0;
    };
    const double scrapFt = sum(colScrapFt);
    if (group < 0) {
        // For the whole view, the percent is scrap over scrap plus used pipe. For example, 18 ft
        // of scrap and 504 inches (42 ft) give 18 / 60, which is 30%.
        const double pipeFt = sum(colTotalPipeInches) / 12.0;
        // With nothing at all, the cell stays blank rather than showing 0%.
        if (!(scrapFt + pipeFt > 0))
            return QString();
        return QString::number(ScrapPercentOf(scrapFt, scrapFt + pipeFt)) + '%';
    }
    const QVector<int> rows = m_group->groupSourceRows(group);
    if (rows.isEmpty())
        return QString();
    // Groups use the bought footage: summed Lengths times the average PipeMaxLen of the group's
    // rows. For example, rows with 20 and 24 ft average 22; with 5 lengths that gives 110 ft, and
    // 11 ft of scrap is 10%.
    double maxLen = 0;
    for (int r : rows)
        maxLen += VarToFloatDef(m_table->sourceValue(r, colPipeMaxLen));
    maxLen /= rows.size();
    const double divisor = sum(colLengths) * maxLen;
    if (!(divisor > 0))
        return QString();
    return QString::number(ScrapPercentOf(scrapFt, divisor)) + '%';
}

// --- opening ------------------------------------------------------------------------------------

void TfrmScrap::OpenScrapData()
{
    // Without an open connection the grid keeps whatever it showed before.
    if (!conn() || !conn()->isOpen())
        return;
    HourGlass hg;
    const bool server = conn()->isServer();
    const QString date = QStringLiteral("JobHeader.") + f();
    // Project Name contains a space and Desc is a reserved word, so both pass through the
    // dialect's identifier quoting.
    const QString pn = SqlIdentifier(QStringLiteral("Project Name"));
    // Both tables carry a JobID, so it is read under aliases; the header's date is read under the
    // bare name f(), which is the name the grid column binds to.
    ScrapFieldList = QStringLiteral("Scrap.JobID AS JobID, Scrap.Abbr, Scrap.SizeP, Scrap.Finish, Scrap.")
                     + SqlIdentifier(QStringLiteral("Desc"))
                     + QStringLiteral(", Scrap.Kind, Scrap.Type, Scrap.ListNo, Scrap.ID AS ID, Scrap.Pieces, "
                                      "Scrap.TotalPipeInches, Scrap.Lengths, Scrap.ScrapFt, Scrap.ScrapPercent, "
                                      "Scrap.PipeMaxLen, Scrap.Line, Scrap.MainWeld, JobHeader.JobID AS HeaderJobID, ")
                     + date + QStringLiteral(" AS ") + f() + QStringLiteral(", JobHeader.") + pn + QStringLiteral(" AS ")
                     + pn + QStringLiteral(", JobHeader.CompanyName AS CompanyName, JobHeader.Warehouse AS HeaderWarehouse");
    QVariantList binds;
    QString d;
    if (chkOnlyUnassigned->isChecked()) {
        // Only Unassigned ignores the date range and keeps rows whose date is null.
        d = SqlIsNullTest(date, server);
    } else {
        d = QStringLiteral("(") + SqlDateOnly(date, server) + QStringLiteral(" >= ?) AND (") + SqlDateOnly(date, server)
            + QStringLiteral(" <= ?)");
        // The range is bound as whole day numbers and compared with the date column's day part, so
        // both end days are included whatever the time of day. These two values take the first two
        // placeholders.
        binds << int(std::trunc(DateSerialFromQDate(cxDateEditFrom->date())))
              << int(std::trunc(DateSerialFromQDate(cxDateEditTo->date())));
        if (chkIncludeUnassigned->isChecked())
            d += QStringLiteral(" OR ") + SqlIsNullTest(date, server);
    }
    // The whole date test, with a null date also passing, is parenthesized so that the job, pipe
    // and branch conditions appended below are ANDed onto all of it.
    d = QStringLiteral("((") + d + QStringLiteral(") OR ") + date + QStringLiteral(" IS NULL)");
    QString p;
    // A pipe condition is added only when exactly one of Line pipe and Weld/Non-Weld is checked;
    // with both checked, or neither, every kind of pipe is shown.
    if (chkLinePipe->isChecked() != chkMainPipe->isChecked())
        p = QStringLiteral(" AND (")
            + SqlIsTrue(chkLinePipe->isChecked() ? QStringLiteral("Scrap.Line") : QStringLiteral("Scrap.MainWeld"), server)
            + ')';
    // The binds are appended in the order their placeholders appear in the text: dates, then job,
    // then warehouse. The pipe condition binds nothing.
    if (!ScrapJobID.isEmpty()) {
        d += QStringLiteral(" AND Scrap.JobID=?");
        binds << ScrapJobID;
    }
    QString b;
    // Only a server store holds several branches, so only there are rows limited to the current
    // warehouse.
    if (server) {
        b = QStringLiteral(" AND JobHeader.Warehouse=?");
        binds << CurrentWarehouse;
    }
    const bool summary = summaryScope();
    // The summary order puts the rows of each Finish, Abbr and Size run next to each other; detail
    // lists by date and project first.
    const QString order = summary ? QStringLiteral(" ORDER BY Scrap.Finish, Scrap.Line, Scrap.Abbr, Scrap.SizeP")
                                  : QStringLiteral(" ORDER BY ") + date + QStringLiteral(", JobHeader.") + pn
                                        + QStringLiteral(", Scrap.Finish, Scrap.Line, Scrap.Abbr, Scrap.SizeP");
    // The grid is detached before the dataset closes, so it never reads from a closed or
    // half-built set.
    bindGrid(nullptr, summary);
    adsScrap->close();
    adsScrap->setTableName(QStringLiteral("Scrap"));
    // The hints make the date and the two flags read as typed values whatever the store reports,
    // which the date display and the boolean conditions rely on.
    adsScrap->setFieldTypeHint(f(), FieldType::DateTime);
    adsScrap->setFieldTypeHint(QStringLiteral("Line"), FieldType::Boolean);
    adsScrap->setFieldTypeHint(QStringLiteral("MainWeld"), FieldType::Boolean);
    adsScrap->setSql(QStringLiteral("SELECT ") + ScrapFieldList
                         + QStringLiteral(" FROM Scrap LEFT JOIN JobHeader ON Scrap.JobID = JobHeader.JobID WHERE ") + d
                         + p + b + order,
                     binds);
    const bool oneJob = !ScrapJobID.isEmpty();
    lblSortDescription->setText(summary || oneJob ? ScrapTexts::SortedItems : ScrapTexts::SortedAll);
    // Project, company and date vary within a summed run, so they are hidden in Summary scope.
    for (int c : {colProjectName, colCompanyName, colPrimaryDate})
        m_layout->setColumnVisible(c, !summary);
    adsScrap->open();
    if (!summary) {
        bindGrid(adsScrap, false);
        return;
    }
    // If the summary file cannot be built, the window falls back to Detail. That call cannot come
    // back here, because summaryScope is then false.
    if (!buildSummary()) {
        rdoDetail->setChecked(true);
        OpenScrapData();
        return;
    }
    bindGrid(adsSummary, true);
    // Expanding is posted, so it runs after the grid has taken in the new grouping.
    PostMessage(this, WM_SCRAPEXPAND);
}

void TfrmScrap::bindGrid(Dataset *ds, bool summary)
{
    // Grouping and its clearing are batched between begin and end, so the view regroups once
    // rather than after each column.
    m_layout->beginUpdate();
    if (summary && ds) {
        // Groups by Finish, then Abbr, only when a summary dataset is bound; detail and a detached
        // grid are ungrouped.
        m_group->setGroupColumns({colFinish, colAbbr}, {GridGroupKeyKind::Text, GridGroupKeyKind::Text});
        m_layout->setColumnGroupIndex(colFinish, 0);
        m_layout->setColumnGroupIndex(colAbbr, 1);
    } else {
        m_layout->setColumnGroupIndex(colAbbr, -1);
        m_layout->setColumnGroupIndex(colFinish, -1);
    }
    m_layout->endUpdate();
    // The dataset is set after the layout, so the first read already sees the final grouping.
    m_table->setDataset(ds);
}

bool TfrmScrap::makeSummaryFile()
{
    // A file already made by this window is reused for each rebuild; buildSummary empties it
    // first.
    if (!ScrapSummaryFile.isEmpty() && aconSummary.isOpen())
        return true;
    // A private file with a unique name: two windows never share one.
    const QString folder = QDir::tempPath();
    QTemporaryFile file(folder + QStringLiteral("/ScrapSummary-XXXXXX.sqlite"));
    // The file must outlive this object: the SQLite connection reopens it by path, and
    // removeSummaryFile deletes it on close.
    file.setAutoRemove(false);
    // The message shows a readable name rather than the random one, since that one does not exist
    // when creation fails.
    const QString shown = folder + QStringLiteral("/ScrapSummary.sqlite");
    if (folder.isEmpty() || !file.open()) {
        TopMessage(ScrapTexts::UnableToCreate + shown, ScrapTexts::FileProblem);
        return false;
    }
    const QString path = file.fileName();
    file.close();
    try {
        ConnectionSettings settings;
        settings.filePath = path;
        aconSummary.open(settings);
        const SchemaTable *t = FindSchemaTable(ScheduleFileStore, QStringLiteral("Scrap"));
        // The summary table copies the Scrap table's layout from the schema catalogue, so
        // CopyRecordFields can match fields by name.
        aconSummary.execute(CreateTableSql(*t, ScheduleFileStore, SqlDialect::Sqlite));
    } catch (const DbError &) {
        // A half-made file is closed and deleted, so no empty database is left in the temp folder.
        aconSummary.close();
        QFile::remove(path);
        TopMessage(ScrapTexts::UnableToCreate + path, ScrapTexts::FileProblem);
        return false;
    }
    ScrapSummaryFile = path;
    adsSummary->setConnection(&aconSummary);
    return true;
}

bool TfrmScrap::buildSummary()
{
    adsSummary->close();
    if (!makeSummaryFile())
        return false;
    try {
        TransactionGuard tx(aconSummary);
        // Clears the previous build; the delete and all the copies below land in one transaction.
        aconSummary.execute(QStringLiteral("DELETE FROM Scrap"));
        adsSummary->setSql(QStringLiteral("SELECT * FROM Scrap ORDER BY Finish, Abbr, SizeP"));
        adsSummary->open();
        // Controls are disabled while the cursor jumps from row to row, so the grid does not
        // follow each move.
        adsScrap->disableControls();
        const int cur = adsScrap->row();
        const QVector<SummaryRun> runs = SummaryRuns();
        // Only the row standing for each run is written, in the detail order,
        // then given the run's sums.
        for (const SummaryRun &run : runs) {
            adsScrap->moveTo(run.keep);
            CopyRecordFields(*adsScrap, *adsSummary);
            // A copy that is still in edit state was not posted; it is cancelled and its run is
            // left out.
            if (adsSummary->isEditing()) {   // a refused row is left out
                adsSummary->cancel();
                continue;
            }
            // A run of one row already holds its own figures, so only longer runs are rewritten
            // with sums.
            if (run.count < 2)
                continue;
            adsSummary->edit();
            adsSummary->setValue(QStringLiteral("Pieces"), int(run.pieces));
            adsSummary->setValue(QStringLiteral("TotalPipeInches"), run.inches);
            adsSummary->setValue(QStringLiteral("Lengths"), int(run.lengths));
            adsSummary->setValue(QStringLiteral("ScrapFt"), int(run.scrapFt));
            // The percentage uses the kept row's pipe length. For example, two rows with 6 and 4
            // ft of scrap, 2 and 3 lengths and a kept PipeMaxLen of 20 give 10 over 100 ft, which
            // is 10%.
            adsSummary->setValue(QStringLiteral("ScrapPercent"), ScrapPercentOf(run.scrapFt, run.lengths * run.maxLen));
            adsSummary->post();
        }
        // The detail cursor goes back to where it stood before the copies.
        if (cur >= 0)
            adsScrap->moveTo(cur);
        adsScrap->enableControls();
        // Closed before the commit and reopened after it, so the grid reads committed rows.
        adsSummary->close();
        tx.commit();
    } catch (const DbError &) {
        // The guard is left without a commit, and the caller then falls back to Detail.
        adsScrap->enableControls();
        return false;
    }
    adsSummary->setSql(QStringLiteral("SELECT * FROM Scrap ORDER BY Finish, Abbr, SizeP"));
    adsSummary->open();
    return true;
}

QVector<TfrmScrap::SummaryRun> TfrmScrap::SummaryRuns() const
{
    // Each run of equal Finish, Abbr and Size (trimmed, exact) ends as one row
    // holding the sums: the last of the run in the summary file's order
    // (Finish, Abbr, SizeP as the file compares them, case folded, then the
    // detail order), with that row's pipe length for the percentage.
    const int iFinish = adsScrap->fieldIndex(QStringLiteral("Finish"));
    const int iAbbr = adsScrap->fieldIndex(QStringLiteral("Abbr"));
    const int iSize = adsScrap->fieldIndex(QStringLiteral("SizeP"));
    const int iPieces = adsScrap->fieldIndex(QStringLiteral("Pieces"));
    const int iInches = adsScrap->fieldIndex(QStringLiteral("TotalPipeInches"));
    const int iLengths = adsScrap->fieldIndex(QStringLiteral("Lengths"));
    const int iScrapFt = adsScrap->fieldIndex(QStringLiteral("ScrapFt"));
    const int iMaxLen = adsScrap->fieldIndex(QStringLiteral("PipeMaxLen"));
    auto text = [this](int row, int field) { return field < 0 ? QString() : adsScrap->valueRef(row, field).toString(); };
    // Orders two rows by Finish, Abbr and SizeP without case, as the summary file sorts them, then
    // by detail position, so the last row of a run in the file's order becomes its kept row.
    auto later = [&](int a, int b) {   // row a after row b in the file's order
        for (int field : {iFinish, iAbbr, iSize}) {
            const int c = text(a, field).compare(text(b, field), Qt::CaseInsensitive);
            if (c != 0)
                return c > 0;
        }
        return a > b;
    };
    auto number = [this](int row, int field) { return field < 0 ? QVariant() : adsScrap->valueRef(row, field); };
    // The key uses trimmed text compared exactly, so "Red " and "Red" join one run while "red"
    // starts its own.
    std::map<std::tuple<QString, QString, QString>, SummaryRun> byKey;
    // A closed dataset gives no runs, and the summary is then empty.
    const int rows = adsScrap->isOpen() ? adsScrap->recordCount() : 0;
    for (int r = 0; r < rows; ++r) {
        // A field missing from the query reads as an empty key or a null number, never as an
        // invalid field index.
        auto key = [&](int field) { return field < 0 ? QString() : VarToTrimmedStr(adsScrap->valueRef(r, field)); };
        SummaryRun &run = byKey[{key(iFinish), key(iAbbr), key(iSize)}];
        ++run.count;
        run.pieces += VarToIntDef(number(r, iPieces));
        run.inches += VarToFloatDef(number(r, iInches));
        run.lengths += VarToIntDef(number(r, iLengths));
        run.scrapFt += VarToIntDef(number(r, iScrapFt));
        // The first row of a run is always kept; a later one replaces it only when it sorts after
        // it, and it brings its own PipeMaxLen.
        if (run.keep < 0 || later(r, run.keep)) {
            run.keep = r;
            run.maxLen = VarToFloatDef(number(r, iMaxLen));
        }
    }
    QVector<SummaryRun> out;
    out.reserve(int(byKey.size()));
    for (const auto &entry : byKey)
        out << entry.second;
    // Runs are written in the order of their kept rows, so the file's rows are inserted in detail
    // order.
    std::sort(out.begin(), out.end(), [](const SummaryRun &a, const SummaryRun &b) { return a.keep < b.keep; });
    return out;
}

void TfrmScrap::removeSummaryFile()
{
    // The dataset and the connection are closed before the file is deleted; otherwise SQLite would
    // still hold it open.
    adsSummary->close();
    aconSummary.close();
    if (!ScrapSummaryFile.isEmpty() && QFile::exists(ScrapSummaryFile))
        QFile::remove(ScrapSummaryFile);
    // Also removes any SQLite side files that might sit next to the database.
    for (const char *side : {"-journal", "-wal", "-shm"})
        QFile::remove(ScrapSummaryFile + QLatin1String(side));
}

// --- roll-up ---------------------------------------------------------------------------------------

void TfrmScrap::RollUpScrapPercent()
{
    // Counts the rows written in this roll-up; it is reset to 0 when the roll-up fails.
    m_rollUpWrites = 0;
    if (!conn() || !conn()->isOpen())
        return;
    Connection &c = *conn();
    try {
        TransactionGuard tx(c);
        QString where;
        QVariantList binds;
        if (c.isServer()) {
            where = QStringLiteral(" WHERE Warehouse=?");
            binds << CurrentWarehouse;
        }
        // Empty PipeMaxLen values are filled first, inside the same transaction as the maxima.
        // Without a warehouse filter the text is " WHERE PipeMaxLen IS NULL"; with one it is "
        // WHERE Warehouse=? AND PipeMaxLen IS NULL".
        m_rollUpWrites += c.execute(QStringLiteral("UPDATE Scrap SET PipeMaxLen=21")
                                        + (where.isEmpty() ? QStringLiteral(" WHERE") : where + QStringLiteral(" AND"))
                                        + QStringLiteral(" PipeMaxLen IS NULL"),
                                    binds);
        writeJobMaxima(c);
        tx.commit();
    } catch (const DbError &) {
        // Any failure leaves the transaction uncommitted, and the count reports nothing written.
        m_rollUpWrites = 0;
    }
}

void TfrmScrap::writeJobMaxima(Connection &c)
{
    QString where;
    QVariantList binds;
    if (c.isServer()) {
        where = QStringLiteral(" WHERE Warehouse=?");
        binds << CurrentWarehouse;
    }
    // A job first seen gets 0 from the map, so the maximum never goes below 0 even when all its
    // percentages are negative or null.
    std::map<QString, int> maxima;   // trimmed JobID -> highest percentage
    QSqlQuery q = c.query(QStringLiteral("SELECT JobID, ScrapPercent FROM Scrap") + where, binds);
    while (q.next()) {
        int &m = maxima[VarToTrimmedStr(q.value(0))];
        m = std::max(m, VarToIntDef(q.value(1)));
    }
    // The rows of each job's family with their stored maxima, so that only
    // differing ones are written (by ID: one bound update per row).
    struct Stored {
        qint64 id;
        int max;
    };
    // Every JobHeader row is read, without a branch filter, and grouped by trimmed JobID folded to
    // lower case, so scrap for "ab1" finds a header stored as "AB1 ".
    QHash<QString, QVector<Stored>> stored;   // trimmed JobID, case folded as the store compares it
    QSqlQuery h = c.query(QStringLiteral("SELECT ID, JobID, MaxPipeScrapPercent FROM JobHeader"));
    while (h.next())
        stored[VarToTrimmedStr(h.value(1)).toCaseFolded()] << Stored{h.value(0).toLongLong(), VarToIntDef(h.value(2))};
    QSqlQuery update(c.database());
    update.prepare(QStringLiteral("UPDATE JobHeader SET MaxPipeScrapPercent=? WHERE ID=? AND "
                                  "(MaxPipeScrapPercent IS NULL OR MaxPipeScrapPercent<>?)"));
    // Only jobs that have scrap rows are visited; headers without scrap keep their stored value.
    for (const auto &[job, max] : maxima) {
        const auto it = stored.constFind(job.toCaseFolded());
        if (it == stored.constEnd())
            continue;   // a job without a JobHeader row
        for (const Stored &row : *it) {
            if (row.max == max)
                continue;
            update.addBindValue(max);
            update.addBindValue(row.id);
            update.addBindValue(max);
            if (!update.exec())
                throw Connection::MakeError(update.lastError(), QStringLiteral("JobHeader"));
            // Only real writes count and mark MaxScrapChanged, which decides whether FormClose
            // asks the main window to requery.
            if (update.numRowsAffected() > 0) {
                m_rollUpWrites += update.numRowsAffected();
                MaxScrapChanged = true;
            }
        }
    }
}

// --- recalculation and removal ----------------------------------------------------------------------

void TfrmScrap::RecalculateScrapRow(qint64 rowId)
{
    // Summary rows are sums in the temporary file, so they are never recalculated.
    if (!adsScrap->isOpen() || summaryScope())
        return;
    const qint64 focused = focusedId();
    try {
        // While the focused row is still being edited it is used as it stands, so the figures come
        // from the typed values before they are posted. Any other ID is first located, and an ID
        // that is gone ends the call quietly.
        if (!adsScrap->isEditing() || focused != rowId) {
            if (!adsScrap->locateId(rowId))
                return;
        }
        const ScrapFigures fig = ComputeScrapFigures(VarToFloatDef(adsScrap->value(QStringLiteral("TotalPipeInches"))),
                                                     VarToIntDef(adsScrap->value(QStringLiteral("Lengths"))),
                                                     VarToFloatDef(adsScrap->value(QStringLiteral("PipeMaxLen"))));
        if (!adsScrap->isEditing())
            adsScrap->edit();
        // The flag is set only when the percentage really moves, so the main schedule requeries
        // only when a maximum could have changed.
        if (fig.percent != VarToIntDef(adsScrap->value(QStringLiteral("ScrapPercent"))))
            MaxScrapChanged = true;
        adsScrap->setValue(QStringLiteral("ScrapPercent"), fig.percent);
        adsScrap->setValue(QStringLiteral("ScrapFt"), fig.scrapFt);
        adsScrap->post();
        // Makes FormClose run the roll-up, which carries the new percentages into JobHeader.
        ScrapRecalculated = true;
        // The focus goes back to the row the user was on when a different row was recalculated.
        if (focused != rowId && focused > 0)
            adsScrap->locateId(focused);
    } catch (const DbError &e) {
        // A failed post is cancelled, so the dataset does not stay in edit state with values that
        // were refused.
        if (adsScrap->isEditing())
            adsScrap->cancel();
        TopMessage(e.message(), QStringLiteral("Scrap"));
    }
}

void TfrmScrap::RemoveJobScrap()
{
    // Removal needs administrator rights, Detail scope and a focused row.
    if (!adsScrap->isOpen() || adsScrap->isEmpty() || summaryScope() || !m_setup.sysAdminRights)
        return;
    const QString text = ScrapTexts::RemoveQuestion + QStringLiteral("\r\n")
                         + VarToTrimmedStr(adsScrap->value(QStringLiteral("Project Name")));
    // The question names the project, read from the focused row, before anything is deleted.
    if (TimedMessageBox(this, text, ScrapTexts::RemoveCaption, MB_YESNO) == IDYES) {
        const QString job = VarToTrimmedStr(adsScrap->value(QStringLiteral("JobID")));
        Connection &c = *conn();
        try {
            TransactionGuard tx(c);
            c.execute(QStringLiteral("DELETE FROM Scrap WHERE JobID=?"), {job});
            // The main list's row goes through the job rules; a row the list
            // holds stale is reset by the update below all the same.
            Dataset *list = m_setup.jobList;
            // The main list is edited only when it shares this connection and so this transaction;
            // the job is matched with the locate options given here.
            if (list && list->isOpen() && list->connection() == &c
                && list->locate(QStringLiteral("JobID"), job, LocateOptions{true, false})) {
                try {
                    list->edit();
                    list->setValue(QStringLiteral("MaxPipeScrapPercent"), 0);
                    list->post();
                } catch (const DbError &) {
                    if (list->isEditing())
                        list->cancel();
                }
            }
            // Resets every header row of the job that is not already 0, including rows whose value
            // is null.
            if (c.execute(QStringLiteral("UPDATE JobHeader SET MaxPipeScrapPercent=0 WHERE JobID=? AND "
                                         "(MaxPipeScrapPercent IS NULL OR MaxPipeScrapPercent<>0)"),
                          {job})
                > 0)
                MaxScrapChanged = true;
            tx.commit();
            // Set after any successful commit, so the main window requeries even when no header
            // row needed a change.
            MaxScrapChanged = true;
        } catch (const DbError &) {
            // Both stay as they were.
        }
        try {
            // Reloads the grid whether or not the removal committed; a failed requery is ignored.
            adsScrap->requery();
        } catch (const DbError &) {
        }
    }
    // Posted so the window comes back to the front after the message box has closed.
    PostMessage(this, WM_SCRAPTOFRONT);
}

// --- caption and settings ------------------------------------------------------------------------------

void TfrmScrap::ShowScrapCaption()
{
    const bool one = !ScrapJobID.isEmpty();
    // With one job shown, the date and unassigned filters do not apply, so they are hidden.
    for (QWidget *w : std::initializer_list<QWidget *>{lblDateFrom, lblDateTo, cxDateEditFrom, cxDateEditTo,
                                                       chkIncludeUnassigned, chkOnlyUnassigned})
        w->setVisible(!one);
    // The job caption uses the focused row's project; a closed dataset gives an empty name.
    if (one)
        setCaptionText(QStringLiteral("Scrap for job: ")
                       + VarToTrimmedStr(adsScrap->isOpen() ? adsScrap->value(QStringLiteral("Project Name")) : QVariant()));
    else
        setCaptionText(QStringLiteral("Scrap for location: ") + CurrentWarehouseName + ' ' + CurrentWarehouse);
}

void TfrmScrap::LoadScrapSettings()
{
    const IniStore ini = IniStore::forKey(kSettingsKey);
    const QString folder = DataFolder.isEmpty() ? ProgramFolder : DataFolder;
    resize(ini.readInteger(kSection, QStringLiteral("MainWidth"), 1000),
           ini.readInteger(kSection, QStringLiteral("MainHeight"), 600));
    // The flag makes filterChanged return while the boxes are restored, so loading the settings
    // does not post reloads.
    m_loading = true;
    chkIncludeUnassigned->setChecked(ini.readBool(kSection, QStringLiteral("IncludeUnassigned"), false));
    chkOnlyUnassigned->setChecked(ini.readBool(kSection, QStringLiteral("OnlyUnassigned"), false));
    chkLinePipe->setChecked(ini.readBool(kSection, QStringLiteral("LinePipe"), true));
    chkMainPipe->setChecked(ini.readBool(kSection, QStringLiteral("MainPipe"), true));
    edtPDFname->setText(ini.readString(kSection, QStringLiteral("edtPDFname"), folder + QStringLiteral("Scrap.pdf")));
    m_loading = false;
    // Repeated here because toggled, and so chkOnlyUnassignedPropertiesChange, fires only when the
    // box actually changes state.
    const bool dates = !chkOnlyUnassigned->isChecked();
    cxDateEditFrom->setEnabled(dates);
    cxDateEditTo->setEnabled(dates);
    chkIncludeUnassigned->setEnabled(dates);
}

void TfrmScrap::SaveScrapSettings()
{
    IniStore ini = IniStore::forKey(kSettingsKey);
    // Size is saved only in the normal state, so a maximized or minimized window does not replace
    // the saved size.
    if (!isMaximized() && !isMinimized()) {
        ini.writeInteger(kSection, QStringLiteral("MainHeight"), height());
        ini.writeInteger(kSection, QStringLiteral("MainWidth"), width());
    }
    ini.writeBool(kSection, QStringLiteral("IncludeUnassigned"), chkIncludeUnassigned->isChecked());
    ini.writeBool(kSection, QStringLiteral("OnlyUnassigned"), chkOnlyUnassigned->isChecked());
    ini.writeBool(kSection, QStringLiteral("LinePipe"), chkLinePipe->isChecked());
    ini.writeBool(kSection, QStringLiteral("MainPipe"), chkMainPipe->isChecked());
    ini.writeString(kSection, QStringLiteral("edtPDFname"), edtPDFname->text());
    ini.save();
}

// --- lifecycle --------------------------------------------------------------------------------------------

void TfrmScrap::FormCreate()
{
    ApplyFormScale(this);
    ScrapSummaryFile.clear();
    // All four flags start false; each later decides a sort label, a roll-up or a requery for this
    // window's lifetime.
    SortedByUser = HeaderClicked = ScrapRecalculated = MaxScrapChanged = false;
    minimizeImage()->hide();
    LoadScrapSettings();
}

void TfrmScrap::FormShow()
{
    OpenScrapData();
    // The roll-up also runs on opening, so the JobHeader maxima match the scrap rows before any
    // edit.
    RollUpScrapPercent();
    mnuPopUpRemoveScrapForJob->setVisible(m_setup.sysAdminRights && !summaryScope());
    // Posted, so the focus move to the job's highest percentage happens after the grid has been
    // filled.
    PostMessage(this, WM_SCRAPFOCUSMAX);
    ShowScrapCaption();
    // Only administrators may select several rows.
    tvScrap->setMultiSelect(m_setup.sysAdminRights);
    CloseProgress();
}

void TfrmScrap::FormClose()
{
    // Called from closeEvent, done and the destructor; only the first call does the work.
    if (m_closed)
        return;
    m_closed = true;
    try {
        if (adsScrap->isEditing())
            adsScrap->post();
    } catch (const DbError &) {
        adsScrap->cancel();
    }
    SaveScrapSettings();
    // The roll-up runs only when rows were recalculated in this session; the one run on opening
    // already covers the rows as they were then.
    if (ScrapRecalculated)
        RollUpScrapPercent();
    // The grid is detached before its datasets close.
    m_table->setDataset(nullptr);
    adsReport->close();
    adsScrap->close();
    removeSummaryFile();
    // The main window is told to requery only when a header maximum may have changed.
    if (MaxScrapChanged && m_setup.mainWindow)
        PostMessage(m_setup.mainWindow, WM_REQUERYSCHEDULE);
}

void TfrmScrap::showEvent(QShowEvent *event)
{
    TBaseDialog::showEvent(event);
    // showEvent runs on every show; FormShow is wanted only the first time.
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
}

void TfrmScrap::closeEvent(QCloseEvent *event)
{
    FormClose();
    TBaseDialog::closeEvent(event);
}

void TfrmScrap::done(int result)
{
    FormClose();
    TBaseDialog::done(result);
}

void TfrmScrap::resizeEvent(QResizeEvent *event)
{
    TBaseDialog::resizeEvent(event);
    placeResizeGrip();
}

void TfrmScrap::placeResizeGrip()
{
    // Keeps the grip 8 pixels in from the panel's bottom-right corner at any size.
    shpScrapResize->move(drgPnlScrap->width() - 8 - shpScrapResize->width(),
                         drgPnlScrap->height() - 8 - shpScrapResize->height());
    // Raised above the grid, which fills the same panel.
    shpScrapResize->raise();
}

// --- handlers --------------------------------------------------------------------------------------------------

qint64 TfrmScrap::focusedId() const
{
    if (!adsScrap->isOpen() || adsScrap->isEmpty())
        return 0;
    // The row's ID, or 0 when there is no row; 0 never matches a real row in the callers' checks.
    return VarToIntDef(adsScrap->value(QStringLiteral("ID")));
}

void TfrmScrap::filterChanged()
{
    // Ignored while settings load and before the first open, since FormShow opens the data itself.
    if (m_loading || !adsScrap->isOpen())
        return;
    // The reload is posted with the focused ID, so the same row is focused again once the new
    // query has run.
    PostMessage(this, WM_SCRAPRELOAD, WPARAM(focusedId()));
    PostMessage(this, WM_SCRAPFOCUSGRID);
}

void TfrmScrap::chkOnlyUnassignedPropertiesChange()
{
    const bool dates = !chkOnlyUnassigned->isChecked();
    cxDateEditFrom->setEnabled(dates);
    cxDateEditTo->setEnabled(dates);
    chkIncludeUnassigned->setEnabled(dates);
    filterChanged();
}

void TfrmScrap::chkOneJobClick()
{
    if (!adsScrap->isOpen())
        return;
    if (!chkOneJob->isChecked())
        ScrapJobID.clear();
    else
        ScrapJobID = !SavedScrapJobID.isEmpty()
                         ? SavedScrapJobID
                         : VarToTrimmedStr(adsScrap->isEmpty() ? QVariant() : adsScrap->value(QStringLiteral("JobID")));
    ShowScrapCaption();
}

void TfrmScrap::rdoSummaryClick()
{
    OpenScrapData();
    // Shown only for administrators in Detail, which matches the checks in RemoveJobScrap.
    mnuPopUpRemoveScrapForJob->setVisible(m_setup.sysAdminRights && rdoDetail->isChecked());
    PostMessage(this, WM_SCRAPFOCUSGRID);
}

void TfrmScrap::reloadAndFocus(qint64 focusId)
{
    OpenScrapData();
    // If the row that was focused is no longer among the results, the focus goes to the first row.
    if (focusId > 0 && adsScrap->isOpen() && focusedId() != focusId && !adsScrap->locateId(focusId))
        adsScrap->first();
    ShowScrapCaption();
}

void TfrmScrap::expandGroups()
{
    try {
        if (!m_table->dataset() || !m_table->dataset()->isOpen())
            return;
        tvScrap->expandAll();
        const int row = tvScrap->focusedVisibleRow();
        // After expanding, a focused group header passes the focus to the first record below it.
        if (row >= 0 && tvScrap->rowKind(row) == GridRowKind::GroupHeader) {
            for (int r = row + 1; r < tvScrap->visibleRowCount(); ++r)
                if (tvScrap->rowKind(r) == GridRowKind::Record) {
                    tvScrap->setFocusedVisibleRow(r);
                    break;
                }
        }
        if (tvScrap->focusedVisibleRow() >= 0)
            tvScrap->scrollToRow(tvScrap->focusedVisibleRow());
    } catch (...) {
    }
}

void TfrmScrap::focusMax()
{
    if (ScrapJobID.isEmpty() || !conn() || !adsScrap->isOpen())
        return;
    try {
        // Sorted by percent and then by ID, so the last row is the highest percentage, with ties
        // going to the highest ID. With no scrap rows the ID is 0.
        const auto rows = conn()->rows(
            QStringLiteral("SELECT JobId, ID, ScrapPercent FROM Scrap WHERE JobID=? ORDER BY ScrapPercent, ID"),
            {ScrapJobID});
        const qint64 id = rows.isEmpty() ? 0 : rows.last().value(1).toLongLong();
        // Only the detail grid is moved; in Summary scope the IDs belong to the temporary file.
        if (m_table->dataset() == adsScrap)
            adsScrap->locateId(id);
    } catch (const DbError &) {
    }
}

bool TfrmScrap::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == drgPnlScrap && event->type() == QEvent::Resize)
        placeResizeGrip();
    if (watched == edtPDFname && event->type() == QEvent::MouseButtonDblClick) {
        edtPDFnameDblClick();
        // The double click is consumed here and opens the PDF name picker instead of selecting
        // text.
        return true;
    }
    if (watched == tvScrap->viewport() || watched == tvScrap)
        if (event->type() == QEvent::MouseButtonRelease && HeaderClicked) {
            PostMessage(this, WM_SCRAPSORTCHECK);
            HeaderClicked = false;
        }
    return TBaseDialog::eventFilter(watched, event);
}

bool ScrapWindowOpen()
{
    // True from construction until the window is destroyed, including while it is hidden.
    return !frmScrap.isNull();
}
