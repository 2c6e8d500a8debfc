/*
 * Shows every JobHeader row of one job, the whole-job record and its day rows, in a banded grid,
 * lets users with admin rights edit counts, hours and dates, mark a part, set rows done or not
 * done and move remaining work to another day, and keeps a sum check across the rows. openFamily
 * queries adsSchedHeader, and the grid reads it through tableJob and groupJob. Grid hooks send
 * typed values to ValidateEdit and the Edit.Pending store, whose follow-ups run on row leave or
 * through posted window messages. CheckDistributionTotals writes one BadCk string into every row
 * and sets TotalsOff, which disables Exit and refuses a user close. Every close path settles the
 * open edit before releaseData detaches both datasets from the schedule connection.
 */
#include "jobs/dialogs/MultipleFrm.h"
#include "jobs/dialogs/MultipleFrmDays.h"

#include "common/DateTexts.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/ScheduleHelpers.h"
#include "common/SuppressErrorReportsGuard.h"
#include "common/ValueConversions.h"
#include "grid/JobGridEditRules.h"
#include "grid/JobGridPaint.h"
#include "jobs/DateDialogs.h"
#include "jobs/QuantityEditStore.h"
#include "jobs/rules/SplitTotals.h"
#include "jobs/rules/WorkAreas.h"
#include "platform/DateSerial.h"
#include "platform/MessageNumbers.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/HeldSqliteVfs.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridBandLayout.h"
#include "platform/grid/GridGroupModel.h"
#include "platform/grid/GridTableModel.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QSet>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

// Points at the live dialog. It is set in the constructor and cleared in the destructor only while
// it still points at that instance.
TfrmMultiple *frmMultiple = nullptr;

namespace {

// Black with light green text: the whole-job record.
const GridCellStyle kStyleBlackLightGreen{Qt::black, QColor(0xC0, 0xDC, 0xC0), false};
// Aliases for shared job-grid styles, named by colour, so DistributionCellStyle reads as a list of
// colour choices.
const GridCellStyle &kStyleGoldBlack = JobGridStyles::cxSGoldBlk;
const GridCellStyle &kStyleGrayWhite = JobGridStyles::cxSGrayWh;
const GridCellStyle &kStyleNavyWhite = JobGridStyles::cxNavyBlueWht;
const QColor kSkyBlue(0xA6, 0xCA, 0xF0);

// A column's kind picks its editor, alignment, editability, readable width, text formatting and
// custom drawing. Hours columns take typing only through the popup hours editor. Aux columns are
// never matched to the main grid, so they stay hidden and are not editable.
enum class ColumnKind { Text, Memo, Count, Hours, Stored, Date, PlannedDate, Aux };

// name is the grid column's name, and StyleField strips "col" from it. field is the dataset field
// it binds, caption is the header text, and width is the designed width in pixels.
struct DialogColumn {
    QString name, field, caption;
    ColumnKind kind;
    int width;
};

// The dialog's columns in design order.
QVector<DialogColumn> DialogColumns()
{
    // A column's position in this vector is its index in layoutJob, because buildGrid adds the
    // columns in this order. KindOf, IsDoneOrToDoColumn and ValidateEdit index Columns() with grid
    // column numbers and rely on that match.
    QVector<DialogColumn> cols;
    auto add = [&cols](const QString &name, const QString &field, const QString &caption, ColumnKind kind,
                       int width) { cols.append({name, field, caption, kind, width}); };
    add("colJobNumber", "JobNumber", "Job #", ColumnKind::Text, 70);
    add("colOrrery", "Orrery", "Pick Ticket #", ColumnKind::Text, 60);
    add("colProjectName", "Project Name", "Project Name", ColumnKind::Memo, 170);
    add("colCompanyName", "CompanyName", "Company Name", ColumnKind::Text, 130);
    add("colPriority", "Priority", "Priority", ColumnKind::Stored, 40);
    // word builds the field and column names. prefix captions the operations, hours and men
    // columns, and piecesPrefix captions the pieces, done and to-do columns. men says whether the
    // area gets a Men column.
    struct Area {
        const char *word;
        const char *prefix;        // operations, hours and crew
        const char *piecesPrefix;  // pieces, done and to-do
        bool men;
    };
    const Area areas[] = {
        {"Line", "Line", "Line", true},
        {"LineCombined", "Branchline / Nipple", "Branchline / Nipple", false},
        {"Nipple", "Nipple", "Nipple", true},
        {"Welded", "Welded Main", "Welded Main", true},
        {"WeldedCombined", "Weld / Non Weld Main", "Weld / Non Weld Main", false},
        {"NonWelded", "Non Welded Main", "Non Welded Main", true},
        {"Outlets", "Weld", "Outlets", true},
        {"Hanger", "Hanger", "Hanger", true},
    };
    // Each area adds five columns, plus a Men column when men is set. For Outlets this gives
    // FabCntOutlets "Weld Oper", FabOutlets "Weld Hours", OutletsPieces "Outlets Pieces",
    // OutletsDone, OutletsToDo "Outlets Pieces To Do" and MenOutlets "Weld Men". Six areas with
    // men and two without make 46 area columns.
    for (const Area &a : areas) {
        const QString w = QString::fromLatin1(a.word);
        const QString p = QString::fromLatin1(a.prefix);
        const QString pp = QString::fromLatin1(a.piecesPrefix);
        add("colFabCnt" + w, "FabCnt" + w, p + " Oper", ColumnKind::Count, 50);
        add("colFab" + w, "Fab" + w, p + " Hours", ColumnKind::Hours, 50);
        add("col" + w + "Pieces", w + "Pieces", pp + " Pieces", ColumnKind::Count, 50);
        add("col" + w + "Done", w + "Done", pp + " Done", ColumnKind::Count, 50);
        add("col" + w + "ToDo", w + "ToDo", pp + " Pieces To Do", ColumnKind::Count, 50);
        if (a.men)
            add("colMen" + w, "Men" + w, p + " Men", ColumnKind::Stored, 40);
    }
    add("colWeight", "Weight", "Weight", ColumnKind::Stored, 60);
    add("colPlannedDlvDate", "PlannedDlvDate", "Fab Date", ColumnKind::PlannedDate, 56);
    add("colToBeShipped", "ToBeShipped", "To Be Shipped Date", ColumnKind::Date, 56);
    add("colShippedDate", "ShippedDate", "Shipped Date", ColumnKind::Date, 56);
    add("colDateReqd", "DateReqd", "Date Required", ColumnKind::Date, 56);
    add("colShipVia", "ShipVia", "Ship Via", ColumnKind::Text, 80);
    add("colNotes", "Notes", "Notes", ColumnKind::Memo, 80);
    add("colLastModifiedByLister", "LastModifiedByLister", "LastModifiedByLister", ColumnKind::Aux, 40);
    // This column shares the PlannedDlvDate field with colPlannedDlvDate. It is Aux, so
    // MirrorGridColumns and columnHidden skip it, and a lookup by field finds the Fab Date column.
    add("colPlannedDlvDateFull", "PlannedDlvDate", "Day", ColumnKind::Aux, 60);
    // Bookkeeping fields are bound as hidden, non-editable columns. cellStyle reads some of these
    // fields straight from the dataset.
    for (const char *f : {"PlannedDlvWeek", "Color", "ID", "SplitLevel", "Marked", "BadCk", "Done"})
        add("col" + QString::fromLatin1(f), QString::fromLatin1(f), QString::fromLatin1(f), ColumnKind::Aux, 40);
    return cols;
}

const QVector<DialogColumn> &Columns()
{
    // The vector is built on the first call. The function-local static makes it one shared
    // instance with thread-safe initialisation.
    static const QVector<DialogColumn> cols = DialogColumns();
    return cols;
}

ColumnKind KindOf(int column)
{
    // An out-of-range column, such as -1 when nothing is focused, reads as Aux. Every caller
    // treats Aux as "no special handling".
    return column >= 0 && column < Columns().size() ? Columns()[column].kind : ColumnKind::Aux;
}

// The field a column's style reads: its name without "col".
QString StyleField(const QString &columnName)
{
    // For example, "colLineDone" gives "LineDone". Every name built in DialogColumns starts with
    // "col".
    return columnName.mid(3);
}

bool IsDoneOrToDoColumn(int column)
{
    // True only for Count columns whose field QuantityFieldKind puts in kind 0 or 1.
    // DistributionCellStyle colours exactly these kinds against the area's pieces, and
    // ValidateEdit sends them to ValidateCountEntry.
    if (KindOf(column) != ColumnKind::Count)
        return false;
    return QuantityFieldKind(StyleField(Columns()[column].name)) < 2;
}

int DialogReadableWidth(const DialogColumn &c, const QFont &font)
{
    // The sample is measured in both plain and bold, and the wider result is kept, so a cell drawn
    // in either weight fits.
    QFont bold = font;
    bold.setBold(true);
    const QFontMetrics plain(font), strong(bold);
    QString value;
    switch (c.kind) {
    case ColumnKind::Count: value = QStringLiteral("99,999"); break;
    case ColumnKind::Hours: value = QStringLiteral("9,999:59"); break;
    case ColumnKind::Stored:
        value = c.field.compare(QLatin1String("Weight"), Qt::CaseInsensitive) == 0 ? QStringLiteral("999,999")
                                                                                     : QStringLiteral("999");
        break;
    case ColumnKind::Date:
    case ColumnKind::PlannedDate: value = QStringLiteral("12/31"); break;
    case ColumnKind::Text:
    case ColumnKind::Memo:
        // Job and pick ticket numbers whole; names keep their designed room
        // when the grid fits its columns to the window.
        value = QStringLiteral("99999999");
        break;
    default: break;
    }
    // An empty sample (Aux) leaves only the caption words to measure.
    int w = value.isEmpty() ? 0 : std::max(plain.horizontalAdvance(value), strong.horizontalAdvance(value));
    for (const QString &word : c.caption.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        w = std::max(w, plain.horizontalAdvance(word));
    // For text columns the result is the larger of the measured width plus padding and the
    // designed width. For example, with width 70 and a sample measuring 56: max(66, 70) - 10 = 60,
    // and the function returns 70. A sample of 80 returns 90.
    if (c.kind == ColumnKind::Text || c.kind == ColumnKind::Memo)
        w = std::max(w + 10, c.width) - 10;
    // Adds 10 pixels of padding. The function returns 0 only when neither a sample nor a caption
    // word measured anything.
    return w > 0 ? w + 10 : 0;
}

} // namespace

GridCellStyle DistributionCellStyle(const DistributionCellInput &cell, const GridCellStyle &base)
{
    // Later rules override earlier ones, so the last match wins. The order runs from the base
    // style to the focused row, the whole-job row, a marked row, a BadCk flag, the done or to-do
    // colouring, Ship Via on a done row, and finally the focused cell. Any exception leaves the
    // style chosen so far, and the guard keeps errors from being reported while painting.
    GridCellStyle s = base;
    SuppressErrorReportsGuard quiet;
    try {
        if (cell.focusedRow)
            s = kStyleGoldBlack;
        // A negative split level takes the whole-job colours.
        if (cell.splitLevel < 0)
            s = kStyleBlackLightGreen;
        if (cell.marked)
            s = JobGridStyles::StyleMarkedPart;
        const QString field = StyleField(cell.columnName);
        if (IsQuantityField(field)) {
            // The trimmed BadCk is padded with 60 spaces so positions past the stored text read as
            // a space, not as a flag. A '1' at the field's 1-based position marks the cell. For
            // example, BadCk "0010" with position 3 gives light orange.
            const QString badCk = cell.badCk.trimmed().leftJustified(cell.badCk.trimmed().size() + 60, QLatin1Char(' '));
            const int pos = BadCkFlagPosition(field);
            if (pos >= 1 && pos <= badCk.size() && badCk.at(pos - 1) == QLatin1Char('1'))
                s = JobGridStyles::cxStyleLtOrgWhite;
        }
        const int kind = QuantityFieldKind(field);
        // Kind 0 applies on every row and kind 1 only on day rows (level >= 0). For kind 0, value
        // 3 with pieces 10 is yellow, and value -2 with pieces 10 is also yellow because the first
        // test matches. Only a negative value with pieces <= 0 is over-done. For kind 1, value 10
        // with pieces 10 is yellow, value 0 is left alone, and -1 is over-done.
        if (kind == 0 || (kind == 1 && cell.splitLevel >= 0)) {
            if (cell.done) {
                s = kStyleGrayWhite;
            } else if (kind == 0) {
                if (cell.value < cell.pieces && cell.pieces > 0)
                    s = JobGridStyles::StyleToDoYellow;
                else if (cell.value < 0)
                    s = JobGridStyles::StyleOverDone;
            } else {
                if (cell.value <= cell.pieces && cell.pieces > 0 && cell.value > 0)
                    s = JobGridStyles::StyleToDoYellow;
                else if (cell.value < 0)
                    s = JobGridStyles::StyleOverDone;
            }
        }
        // Ship Via on a done row is greyed while done rows are not being shown.
        if (cell.columnName.compare(QLatin1String("colShipVia"), Qt::CaseInsensitive) == 0 && !cell.ShowDone
            && cell.done)
            s = kStyleGrayWhite;
        // The focused cell takes navy over everything else except while its editor is open.
        if (cell.focusedCell && !cell.editing)
            s = kStyleNavyWhite;
    } catch (...) {
    }
    // A style that leaves a colour open (the Marked part's) keeps the base one.
    if (!s.text.isValid())
        s.text = base.text.isValid() ? base.text : QColor(Qt::black);
    if (!s.background.isValid())
        s.background = base.background;
    return s;
}

// --- creation ----------------------------------------------------------------------------------

TfrmMultiple::TfrmMultiple(QWidget *caller, const MultipleServices &services)
    : TBaseDialog(caller, MultipleTexts::Caption), m_services(services)
{
    // Order matters here. Both datasets exist before buildGrid binds tableJob to adsSchedHeader,
    // and the distribution rules are read before the field list built from them. openFamily runs
    // last, once the grid exists. Its failures only set ViewUnavailable, which FormShow reports.
    setObjectName(QStringLiteral("frmMultiple"));
    UseSystemFrame();
    frmMultiple = this;
    adsSchedHeader = new Dataset(this);
    adsSchedHeader->setObjectName(QStringLiteral("adsSchedHeader"));
    adsSchedHeaderTemp = new Dataset(this);
    adsSchedHeaderTemp->setObjectName(QStringLiteral("adsSchedHeaderTemp"));
    ReadProgramSettings(DistributionRules);
    DistributionFieldList = BuildDistributionFieldList();
    buildControls();
    buildMenus();

    // Polls once a second for a modal result set from outside the dialog. FormShow starts it, and
    // done and exec stop it.
    CkCloseTimer = new QTimer(this);
    CkCloseTimer->setObjectName(QStringLiteral("CkCloseTimer"));
    CkCloseTimer->setInterval(1000);
    connect(CkCloseTimer, &QTimer::timeout, this, &TfrmMultiple::CkCloseTimerTimer);

    // These handlers run from the event loop after the current grid edit or validation returns.
    // ValidateEdit, ShowSaveError, runCommand and edtPopupHoursEnter post to them so the work
    // happens later.
    MessageHandlerTable &m = messages();
    m.add(WM_CHECKSPLITTOTALS, [this](WindowMessage &) { CheckDistributionTotals(); });
    m.add(WM_DIALOGTOFRONT, [this](WindowMessage &) { DialogToFront(); });
    m.add(WM_FOCUSCOLUMN, [this](WindowMessage &w) { FocusColumn(int(w.wParam)); });
    m.add(WM_APPLYQUANTITYEDIT, [this](WindowMessage &w) { ApplyEditToMarked(w.wParam, w.lParam); });
    m.add(WM_CLOSEDIALOGDATA, [this](WindowMessage &) { CloseDialogData(); });
    m.add(WM_REQUERYSCHEDULE, [this](WindowMessage &) { RequeryDistribution(); });

    // FormCreate: the main window's width less 20, the grid filling the rest.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kSkyBlue);
    setPalette(pal);
    setAutoFillBackground(true);
    setMinimumSize(940, 300);
    // The main window's width less 20, but never below 940. An unknown width (<= 0) uses 960,
    // which also gives 940. A main window 1280 wide gives 1260.
    const int width = std::max(940, (m_services.mainWidth > 0 ? m_services.mainWidth : 960) - 20);
    resize(width, 600);
    setSizeGripEnabled(true);
    openFamily();
}

// Clears the dataset callbacks and closes both datasets before Qt deletes the child objects.
TfrmMultiple::~TfrmMultiple()
{
    releaseData();
    if (frmMultiple == this)
        frmMultiple = nullptr;
}

void TfrmMultiple::buildControls()
{
    QWidget *b = body();
    auto *outer = new QVBoxLayout(b);
    outer->setContentsMargins(8, 8, 8, 8);
    outer->setSpacing(6);

    auto label = [b](const char *name, const QString &text, bool bold = false) {
        auto *l = new QLabel(text, b);
        l->setObjectName(QString::fromLatin1(name));
        if (bold) {
            QFont f = l->font();
            f.setBold(true);
            l->setFont(f);
        }
        return l;
    };
    auto *top = new QHBoxLayout;
    lblJobNo = label("lblJobNo", QStringLiteral("Job #"));
    lblAdsJobNo = label("lblAdsJobNo", QString(), true);
    lblCompanyName = label("lblCompanyName", QStringLiteral("Company Name"));
    lblAdsCompanyName = label("lblAdsCompanyName", QString(), true);
    lblOrrery = label("lblOrrery", QStringLiteral("Pick Ticket #"));
    lbladsOrrery = label("lbladsOrrery", QString(), true);
    lblOptions = label("lblOptions", QStringLiteral("Options"), true);
    {
        QFont f = lblOptions->font();
        f.setUnderline(true);
        lblOptions->setFont(f);
        lblOptions->setStyleSheet(QStringLiteral("color: white;"));
        lblOptions->setCursor(Qt::PointingHandCursor);
        // The filter turns a release over the label into lblOptionsClick, so the label acts as a
        // button.
        lblOptions->installEventFilter(this);
    }
    for (QWidget *w : std::initializer_list<QWidget *>{lblJobNo, lblAdsJobNo, lblCompanyName, lblAdsCompanyName,
                                                        lblOrrery, lbladsOrrery})
        top->addWidget(w);
    top->addStretch(1);
    top->addWidget(lblOptions);
    outer->addLayout(top);

    buildGrid();
    outer->addWidget(tvJob, 1);

    pnlBottom = new QWidget(b);
    pnlBottom->setObjectName(QStringLiteral("pnlBottom"));
    auto *bottom = new QHBoxLayout(pnlBottom);
    bottom->setContentsMargins(0, 0, 0, 0);
    auto *legends = new QVBoxLayout;
    // Legends start hidden. CheckDistributionTotals shows Marked, Done and Totals Off when they
    // apply.
    auto legend = [&](const char *name, const QString &text, const QColor &bg, const QColor &fg) {
        QLabel *l = label(name, text, true);
        l->setAutoFillBackground(true);
        l->setStyleSheet(QStringLiteral("background-color: %1; color: %2; padding: 2px;").arg(bg.name(), fg.name()));
        l->setVisible(false);
        legends->addWidget(l);
        return l;
    };
    lblMarked = legend("lblMarked", QStringLiteral("Marked"), QColor(0x80, 0x80, 0xE6), Qt::black);
    lblTotalsOff = legend("lblTotalsOff", QStringLiteral("Totals Off"), QColor(0xE7, 0x83, 0x14), Qt::black);
    lblDone = legend("lblDone", QStringLiteral("Done"), QColor(0x80, 0x80, 0x80), Qt::white);
    legends->addStretch(1);
    bottom->addLayout(legends);
    auto *texts = new QVBoxLayout;
    lblBadSum = label("lblBadSum", MultipleTexts::BadSum);
    lblProjDesc = label("lblProjDesc", MultipleTexts::ProjDesc);
    lblTotalDesc = label("lblTotalDesc", MultipleTexts::TotalDesc);
    lblMarkDesc = label("lblMarkDesc", MultipleTexts::MarkDesc);
    lblParentDesc = label("lblParentDesc", MultipleTexts::ParentDesc);
    for (QLabel *l : {lblBadSum, lblProjDesc, lblTotalDesc, lblMarkDesc, lblParentDesc}) {
        l->setWordWrap(true);
        texts->addWidget(l);
    }
    bottom->addLayout(texts, 1);

    // The add panel and the delete buttons.
    pnlAdd = new QWidget(pnlBottom);
    pnlAdd->setObjectName(QStringLiteral("pnlAdd"));
    // buildAddPanel fills the add panel, which FormShow shows only to users with admin rights.
    buildAddPanel(pnlAdd);
    bottom->addWidget(pnlAdd);
    auto *buttons = new QVBoxLayout;
    btnDeleteSplit = new QPushButton(MultipleTexts::DeleteDay, pnlBottom);
    btnDeleteSplit->setObjectName(QStringLiteral("btnDeleteSplit"));
    btnDeleteAll = new QPushButton(MultipleTexts::DeleteAll, pnlBottom);
    btnDeleteAll->setObjectName(QStringLiteral("btnDeleteAll"));
    btnExit = new QPushButton(QStringLiteral("Exit"), pnlBottom);
    btnExit->setObjectName(QStringLiteral("btnExit"));
    connect(btnExit, &QPushButton::clicked, this, &TfrmMultiple::btnExitClick);
    connect(btnDeleteSplit, &QPushButton::clicked, this, &TfrmMultiple::btnDeleteSplitClick);
    connect(btnDeleteAll, &QPushButton::clicked, this, &TfrmMultiple::btnDeleteAllClick);
    for (QPushButton *p : {btnDeleteSplit, btnDeleteAll, btnExit}) {
        // With autoDefault off, Return in the grid or the hours editor cannot press Exit or a
        // delete button as the dialog's default button.
        p->setAutoDefault(false);
        buttons->addWidget(p);
    }
    bottom->addLayout(buttons);
    outer->addWidget(pnlBottom);

    // The editor is a child of the grid's viewport, so the cellRect placement in OpenHoursEditor
    // uses viewport coordinates. The validator accepts text such as "7", "12:30" or ":45": digits,
    // an optional colon, and at most two digits after it.
    edtPopupHours = new QLineEdit(tvJob->viewport());
    edtPopupHours->setObjectName(QStringLiteral("edtPopupHours"));
    edtPopupHours->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]*[:]?[0-9]{0,2}")), edtPopupHours));
    edtPopupHours->setStyleSheet(QStringLiteral("background-color: #E8B70D;"));
    edtPopupHours->hide();
    edtPopupHours->installEventFilter(this);
}

void TfrmMultiple::buildGrid()
{
    layoutJob = new GridBandLayout(this);
    GridBand band;
    band.caption = MultipleTexts::Caption;
    layoutJob->addBand(band);
    int index = 0;
    // Every column starts hidden, and MirrorGridColumns shows the ones the main grid shows. Widths
    // are raised to the readable width, and the minimum width keeps that width when auto width
    // shrinks columns to the window.
    for (const DialogColumn &c : Columns()) {
        GridColumn col;
        col.name = c.name;
        col.field = c.field;
        col.caption = c.caption;
        col.band = 0;
        col.index = index++;
        col.visible = false;
        // Wide enough for a whole job's value (a 5-digit count, its hours)
        // and every word of the caption, in the grid's font.
        const int readable = DialogReadableWidth(c, font());
        col.width = std::max(c.width, readable);
        col.minWidth = std::max(col.minWidth, readable);
        col.flags = GridColumnEditable;
        // Hours and Aux columns are not editable in the grid. Hours go through the popup editor
        // opened by tvJobKeyPress.
        if (c.kind == ColumnKind::Hours || c.kind == ColumnKind::Aux)
            col.flags = 0;
        layoutJob->addColumn(col);
    }
    layoutJob->setAutoWidth(true);
    tableJob = new GridTableModel(this);
    tableJob->setColumns(layoutJob->columnBindings());
    tableJob->setDataset(adsSchedHeader);
    // The view shows groupJob's rows. The dataset is read with ctx.sourceRow, never with the view
    // row.
    groupJob = new GridGroupModel(this);
    groupJob->setSourceModel(tableJob);
    tvJob = new BandedGridView(body());
    tvJob->setObjectName(QStringLiteral("tvJob"));
    tvJob->setModel(groupJob);
    tvJob->setBandLayout(layoutJob);
    tvJob->setBandHeadersVisible(false);
    tvJob->setMultiSelect(false);
    tvJob->setIncrementalSearch(false);
    tvJob->setFooterVisible(false);
    tvJob->setUserCanHideColumns(true);
    tvJob->setContentStyle(JobGridStyles::cxSWhiBlk);
    tvJob->setHeaderStyle(JobGridViewStyles::cxSLtLtGoldBlk);
    for (int i = 0; i < Columns().size(); ++i) {
        GridEditorSpec spec;
        switch (Columns()[i].kind) {
        case ColumnKind::Memo:
            spec.kind = GridEditorKind::Memo;
            break;
        case ColumnKind::Date:
        case ColumnKind::PlannedDate:
            // Date editors post at once, so a new Fab Date reaches the dataset before the requery
            // that ValidateEdit posts.
            spec.kind = GridEditorKind::Date;
            spec.postImmediately = true;
            break;
        case ColumnKind::Hours:
        case ColumnKind::Aux:
            spec.kind = GridEditorKind::None;
            break;
        default:
            spec.kind = GridEditorKind::Text;
            break;
        }
        tvJob->setColumnEditor(i, spec);
        const ColumnKind k = Columns()[i].kind;
        // Counts, hours and stored numbers are right-aligned. Text, memo and date columns keep the
        // grid's default.
        if (k == ColumnKind::Count || k == ColumnKind::Hours || k == ColumnKind::Stored)
            tvJob->setColumnAlignment(i, Qt::AlignRight | Qt::AlignVCenter);
    }
    installGridHooks();
    // A new focused row refreshes the delete buttons and the parent description.
    connect(tvJob, &BandedGridView::focusedRowChanged, this, [this](int) { tvJobFocusedRecordChanged(); });
}

void TfrmMultiple::buildMenus()
{
    PopupMenuMultiple = new QMenu(this);
    PopupMenuMultiple->setObjectName(QStringLiteral("PopupMenuMultiple"));
    auto item = [this](QMenu *menu, const char *name, const QString &caption) {
        QAction *a = menu->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    mnuPopUpMark = item(PopupMenuMultiple, "mnuPopUpMark", MultipleTexts::Mark);
    mnuPopupUnMark = item(PopupMenuMultiple, "mnuPopupUnMark", MultipleTexts::UnMark);
    // The separator is kept as an action so MirrorGridColumns can hide it, together with Set as
    // NOT DONE, for users without admin rights.
    mnuPopUpDashAboveDone = PopupMenuMultiple->addSeparator();
    mnuPopUpDashAboveDone->setObjectName(QStringLiteral("mnuPopUpDashAboveDone"));
    mnuPopUpSetasDONEandmoveremainingtoanotherday =
        item(PopupMenuMultiple, "mnuPopUpSetasDONEandmoveremainingtoanotherday", MultipleTexts::MoveRemaining);
    mnuPopupSetasDONE = item(PopupMenuMultiple, "mnuPopupSetasDONE", MultipleTexts::SetDone);
    mnuPopupSetasNOTDONE = item(PopupMenuMultiple, "mnuPopupSetasNOTDONE", MultipleTexts::SetNotDone);
    connect(PopupMenuMultiple, &QMenu::aboutToShow, this, &TfrmMultiple::PopupMenuMultiplePopup);
    connect(mnuPopUpMark, &QAction::triggered, this, &TfrmMultiple::mnuPopUpMarkClick);
    connect(mnuPopupUnMark, &QAction::triggered, this, &TfrmMultiple::mnuPopupUnMarkClick);
    connect(mnuPopUpSetasDONEandmoveremainingtoanotherday, &QAction::triggered, this,
            &TfrmMultiple::mnuPopUpSetasDONEandmoveremainingtoanotherdayClick);
    connect(mnuPopupSetasDONE, &QAction::triggered, this, &TfrmMultiple::mnuPopupSetasDONEClick);
    connect(mnuPopupSetasNOTDONE, &QAction::triggered, this, &TfrmMultiple::mnuPopupSetasNOTDONEClick);

    PopupOptions = new QMenu(this);
    PopupOptions->setObjectName(QStringLiteral("PopupOptions"));
    mnuOptionsKeepratio = item(PopupOptions, "mnuOptionsKeepratio", MultipleTexts::KeepRatio);
    mnuOptionsKeepratio->setCheckable(true);
    // Keep ratio is on by default. applyEdit reads it for every quantity follow-up.
    mnuOptionsKeepratio->setChecked(true);
    PopupOptions->addSeparator();
    mnuOptionsUnMarkMarkedentry = item(PopupOptions, "mnuOptionsUnMarkMarkedentry", MultipleTexts::UnMarkMarkedEntry);
    connect(mnuOptionsUnMarkMarkedentry, &QAction::triggered, this, &TfrmMultiple::mnuOptionsUnMarkMarkedentryClick);
}

int TfrmMultiple::Column(const QString &name) const
{
    return layoutJob->columnOf(name);
}

// --- the family dataset --------------------------------------------------------------------------

void TfrmMultiple::openFamily()
{
    // The job ID is trimmed, and an empty one makes the view unavailable below.
    DistributionJobID = m_services.JobID.trimmed();
    QString columns = m_services.columns.JobGridColumns;
    // The split and the even division write the outlet sizes: they are read on every store.
    QStringList names;
    // The outlet size fields are added once, even when the caller's list lacks them. For example,
    // "JobID, FabLine" becomes "JobID, FabLine, OutletsPiecesS, OutletsPiecesM, OutletsPiecesL".
    for (const QString &n : columns.split(QLatin1Char(',')))
        names << n.trimmed();
    for (const char *f : {"OutletsPiecesS", "OutletsPiecesM", "OutletsPiecesL"}) {
        const QString name = QString::fromLatin1(f);
        if (!names.contains(name, Qt::CaseInsensitive))
            columns += QStringLiteral(", ") + name;
    }
    QString dateField = m_services.DateGroupField;
    // Only ToBeShipped or PlannedDlvDate can reach the ORDER BY. Any other name falls back to
    // PlannedDlvDate.
    if (dateField.compare(QLatin1String("ToBeShipped"), Qt::CaseInsensitive) != 0)
        dateField = QStringLiteral("PlannedDlvDate");
    // The column list is spliced into the SQL text, so it must pass IsPlainColumnList. Without a
    // usable connection, a plain list and a job ID, nothing is opened and ViewUnavailable is left
    // for FormShow to report.
    if (!m_services.schedule || !m_services.schedule->isOpen() || !IsPlainColumnList(columns)
        || DistributionJobID.isEmpty()) {
        ViewUnavailable = true;
        return;
    }
    adsSchedHeader->setConnection(m_services.schedule);
    adsSchedHeaderTemp->setConnection(m_services.schedule);
    ApplyJobHeaderFieldTypes(*adsSchedHeader);
    // Whole-job record first: an empty SplitLevel sorts first on both stores.
    adsSchedHeader->setSql(QStringLiteral("SELECT %1 FROM JobHeader WHERE JobID = ? ORDER BY "
                                          "CASE WHEN SplitLevel IS NULL THEN 0 ELSE 1 END, SplitLevel, "
                                          "CASE WHEN %2 IS NULL THEN 0 ELSE 1 END, %2, "
                                          "CASE WHEN Priority IS NULL THEN 0 ELSE 1 END, Priority, ID")
                               .arg(columns, dateField),
                           {DistributionJobID});
    // Every post through this dataset, from the grid, the day commands or the totals check,
    // recomputes the derived fields from the row first.
    adsSchedHeader->setBeforePost([this](Dataset &d) {
        DatasetRecord r(d);
        DeriveDistributionFields(r, DistributionRules);
    });
    // Post errors are always turned into a failure of the post, after the message in
    // adsSchedHeaderPostError.
    adsSchedHeader->setOnPostError([this](Dataset &ds, const DbError &e) { return adsSchedHeaderPostError(ds, e); });
    try {
        adsSchedHeader->open();
        // A job with no rows left counts as unavailable, the same as a failed open.
        if (adsSchedHeader->isEmpty())
            ViewUnavailable = true;
    } catch (const DbError &) {
        CloseQuietly(adsSchedHeader);
        ViewUnavailable = true;
    }
}

void TfrmMultiple::releaseData()
{
    // Callbacks are cleared before the close, so closing cannot run the derive or post-error code.
    // The connection is dropped so the dialog keeps no link to the schedule. done, exec and the
    // destructor all call this method, so the null check and the quiet close keep repeat calls
    // harmless.
    for (Dataset *d : {adsSchedHeader, adsSchedHeaderTemp}) {
        if (!d)
            continue;
        d->setBeforePost(nullptr);
        d->setOnPostError(nullptr);
        CloseQuietly(d);
        d->setConnection(nullptr);
    }
}

bool TfrmMultiple::postPending()
{
    // Returns false when the editor refuses its value or the row's post throws. Callers stop on
    // false, so a refused row blocks marking, the day commands, the totals check and a requery.
    if (tvJob->isEditing() && !tvJob->commitEditing())
        return false;
    // The edit's follow-up posts the row with it, as after Return.
    ApplyPendingEdits();
    // Nothing is in edit, so there is nothing to post.
    if (!adsSchedHeader->isOpen() || !adsSchedHeader->isEditing())
        return true;
    try {
        adsSchedHeader->post();
        return true;
    } catch (const DbError &) {
        try {
            // The row's changes are cancelled so the dataset is not left in edit state after a
            // failed post.
            if (adsSchedHeader->isOpen() && adsSchedHeader->isEditing())
                adsSchedHeader->cancel();
        } catch (...) {
        }
        return false;
    }
}

PostErrorAction TfrmMultiple::adsSchedHeaderPostError(Dataset &, const DbError &error)
{
    // A day command rolls back first and reports afterwards.
    if (!m_dayCommand)
        ShowSaveError(HeldSqliteRefusalIn(error.message()));
    return PostErrorAction::Fail;
}

void TfrmMultiple::ShowSaveError(const QString &refusal)
{
    // The busy cursor is restored before the message box.
    QApplication::restoreOverrideCursor();
    // Only the first save error is shown. Setting m_postErrorShown also makes userClose false, so
    // the close posted here skips settling and the totals refusal.
    if (!m_postErrorShown) {
        m_postErrorShown = true;
        // A refusal in words is told as it is, not as an outside change.
        TimedMessageBox(this, refusal.isEmpty() ? MultipleTexts::OutsideChange : refusal,
                        MultipleTexts::SaveErrorCaption, MB_OK | MB_ICONWARNING);
        // WM_CLOSEDIALOGDATA is queued before WM_CLOSE, so the dataset is closed and the editor
        // dropped before the close rules run. The main window is asked to read the schedule again.
        PostMessage(this, WM_CLOSEDIALOGDATA);
        PostMessage(this, WM_CLOSE);
        if (m_services.mainWindow)
            PostMessage(m_services.mainWindow, WM_REQUERYSCHEDULE);
    }
}

// --- showing and closing --------------------------------------------------------------------------

void TfrmMultiple::showEvent(QShowEvent *event)
{
    TBaseDialog::showEvent(event);
    // FormShow runs only on the first show. A later hide and show does not reset labels or restart
    // checks.
    if (!m_shownOnce) {
        m_shownOnce = true;
        FormShow();
    }
}

void TfrmMultiple::FormShow()
{
    lblAdsJobNo->setText(m_services.JobNumber.trimmed());
    // Each caption label is hidden when there is no value beside it.
    lblJobNo->setVisible(!lblAdsJobNo->text().isEmpty());
    lblAdsCompanyName->setText(m_services.CompanyName);
    lbladsOrrery->setText(m_services.Orrery);
    lblOrrery->setVisible(!m_services.Orrery.trimmed().isEmpty());
    // An unavailable view is told of, closed through a posted WM_CLOSE, and followed by a requery
    // in the main window. None of the grid setup below runs.
    if (ViewUnavailable) {
        QApplication::restoreOverrideCursor();
        TimedMessageBox(this, MultipleTexts::OutsideChange, MultipleTexts::ViewUnavailableCaption,
                        MB_OK | MB_ICONWARNING);
        PostMessage(this, WM_CLOSE);
        if (m_services.mainWindow)
            PostMessage(m_services.mainWindow, WM_REQUERYSCHEDULE);
        return;
    }
    MirrorGridColumns();
    CheckDistributionTotals();
    // TotalsOff is cleared after the first check, so a mismatch already present on open does not
    // refuse a close until a later check sets it again. Exit and the Totals Off legend keep what
    // the check set.
    TotalsOff = false;
    const bool admin = m_services.AdminRights;
    // Adding days, deleting rows and the options menu are shown only to users with admin rights.
    pnlAdd->setVisible(admin);
    btnDeleteSplit->setVisible(admin);
    btnDeleteAll->setVisible(admin);
    lblOptions->setVisible(admin);
    tvJobFocusedRecordChanged();
    CkCloseTimer->start();
    QApplication::restoreOverrideCursor();
}

void TfrmMultiple::btnExitClick()
{
    // What was typed is saved with its follow-up first; sums it leaves wrong
    // keep the window open, as they disable Exit.
    if (!m_forcedClose && (tvJob->isEditing() || !Edit.Pending.isEmpty())) {
        if (!settleEdits())
            return;
        if (closeRefused()) {
            TimedMessageBox(this, MultipleTexts::TotalsMismatch, MultipleTexts::TotalsMismatchCaption, MB_OK);
            return;
        }
    }
    // Hides the dialog and records mrOk. processEvents lets the hide and any posted messages take
    // effect before the caller continues.
    hide();
    setModalResult(mrOk);
    QApplication::processEvents();
}

void TfrmMultiple::CkCloseTimerTimer()
{
    // The timer acts only once some other code has set a modal result.
    if (modalResult() == mrNone)
        return;
    CkCloseTimer->stop();
    // A close from outside always closes; a mismatch stays recorded in BadCk.
    m_forcedClose = true;
    PostMessage(this, WM_CLOSE);
    btnExitClick();
}

// True only for a close the user starts on an available dialog with no save error and no modal
// result yet. Only such a close settles edits first and can be refused for totals.
bool TfrmMultiple::userClose() const
{
    // A close from outside, an unavailable view and a save error always close.
    return !ViewUnavailable && !m_forcedClose && !m_postErrorShown && modalResult() == mrNone;
}

bool TfrmMultiple::closeRefused() const
{
    return TotalsOff && userClose();
}

bool TfrmMultiple::settleEdits()
{
    // Nothing to settle when the dataset is closed or there is neither an open editor nor a
    // pending follow-up.
    if (!adsSchedHeader->isOpen() || (!tvJob->isEditing() && Edit.Pending.isEmpty()))
        return true;
    // Hiding the popup hours editor drops any hours typed but not confirmed.
    edtPopupHours->hide();
    if (!postPending())
        return false;
    // The family's sums as the follow-up left them, before the close reads them.
    CheckDistributionTotals();
    return true;
}

void TfrmMultiple::settleOnClose()
{
    edtPopupHours->hide();
    // A refused entry was told of and is not posted again.
    if (settleEdits())
        postPending();
}

void TfrmMultiple::closeEvent(QCloseEvent *event)
{
    // A user close that cannot post its edit keeps the dialog open. The refusal was already
    // reported by the save-error path or the validator.
    if (userClose() && !settleEdits()) {
        event->ignore();
        return;
    }
    if (closeRefused()) {
        TimedMessageBox(this, MultipleTexts::TotalsMismatch, MultipleTexts::TotalsMismatchCaption, MB_OK);
        event->ignore();
        return;
    }
    event->accept();
    // Runs done only while visible, with mrCancel when no result was recorded, so a close after
    // Exit's hide does not run done a second time.
    if (isVisible())
        done(modalResult() != mrNone ? modalResult() : mrCancel);
}

void TfrmMultiple::reject()
{
    // Esc and the close box go through the close rules.
    close();
}

void TfrmMultiple::done(int result)
{
    // Guards against re-entry, since settling and the base done can lead back here through a
    // posted or nested close.
    if (m_closing)
        return;
    m_closing = true;
    // The timer is stopped first so it cannot post another close while this one runs.
    CkCloseTimer->stop();
    settleOnClose();
    TBaseDialog::done(result);
    // Both datasets let go of the schedule once the window is closed.
    if (!isVisible())
        releaseData();
    m_closing = false;
}

int TfrmMultiple::exec()
{
    const int result = TBaseDialog::exec();
    CkCloseTimer->stop();
    // Nothing was opened for an unavailable view, so there is nothing to settle.
    if (!ViewUnavailable)
        settleOnClose();
    releaseData();
    // A result recorded earlier, such as mrOk from Exit or the timer, takes precedence over the
    // event loop's return value.
    return modalResult() != mrNone ? modalResult() : result;
}

// --- columns ----------------------------------------------------------------------------------------

void TfrmMultiple::MirrorGridColumns()
{
    // Every column is hidden first. Then the main grid's bands are walked row by row, and each
    // matching dialog column is moved to the next position, so the dialog follows the main grid's
    // order. The begin/end pair batches the relayout, and without a main grid every column stays
    // hidden.
    layoutJob->beginUpdate();
    for (int i = 0; i < layoutJob->columnCount(); ++i)
        layoutJob->setColumnVisible(i, false);
    int position = 0;
    if (const GridBandLayout *main = m_services.mainGrid) {
        QSet<int> shown;
        for (int band : main->displayBands(false)) {
            for (int row = 0; row < kGridBandRows; ++row) {
                for (int id : main->bandRowColumns(band, row, false)) {
                    const GridColumn &mc = main->column(id);
                    // Hidden, grouped and field-less main columns are skipped. Company name and
                    // job number already show in the header labels.
                    if (!mc.visible || mc.groupIndex >= 0 || mc.field.isEmpty())
                        continue;
                    if (mc.field.compare(QLatin1String("CompanyName"), Qt::CaseInsensitive) == 0
                        || mc.field.compare(QLatin1String("JobNumber"), Qt::CaseInsensitive) == 0)
                        continue;
                    int mine = -1;
                    for (int c = 0; c < Columns().size(); ++c) {
                        if (Columns()[c].kind != ColumnKind::Aux
                            && Columns()[c].field.compare(mc.field, Qt::CaseInsensitive) == 0) {
                            mine = c;
                            break;
                        }
                    }
                    // The first match wins. The set stops a field bound by two main-grid columns
                    // from being moved twice.
                    if (mine < 0 || shown.contains(mine))
                        continue;
                    shown.insert(mine);
                    layoutJob->moveColumn(mine, 0, 0, position++);
                    layoutJob->setColumnVisible(mine, true);
                }
            }
        }
    }
    layoutJob->setColumnCaption(Column(QStringLiteral("colPlannedDlvDate")),
                                m_services.ShowFabNotLoad ? QStringLiteral("Fab Date") : QStringLiteral("Load Date"));
    layoutJob->endUpdate();
    // The Set Done caption gets the shipped tail whenever done or to-do rows are being shown.
    mnuPopupSetasDONE->setText(m_services.ShowDone || m_services.ShowToDo
                                   ? MultipleTexts::SetDone + MultipleTexts::SetDoneShippedTail
                                   : MultipleTexts::SetDone);
    mnuPopupSetasNOTDONE->setVisible(m_services.AdminRights);
    mnuPopUpDashAboveDone->setVisible(m_services.AdminRights);
    // When the focused column is now hidden, or nothing is focused, focus goes to the first
    // visible column.
    if (tvJob->focusedColumn() < 0 || !layoutJob->isColumnShown(tvJob->focusedColumn())) {
        const QVector<int> visible = layoutJob->visibleColumns();
        if (!visible.isEmpty())
            tvJob->setFocusedColumn(visible.first());
    }
}

bool TfrmMultiple::columnHidden(const QString &field) const
{
    // Tells DistributionTotalsOff whether a field's column is shown. A field with no dialog
    // column, and any Aux field, counts as hidden.
    for (int c = 0; c < Columns().size(); ++c)
        if (Columns()[c].kind != ColumnKind::Aux && Columns()[c].field.compare(field, Qt::CaseInsensitive) == 0)
            return !layoutJob->isColumnShown(c);
    return true;
}

// --- totals check ------------------------------------------------------------------------------------

void TfrmMultiple::CheckDistributionTotals()
{
    // Skipped in NoneWarehouseMode, on a closed or empty dataset, or when the open edit cannot be
    // posted.
    if (NoneWarehouseMode)
        return;
    Dataset &ds = *adsSchedHeader;
    if (!ds.isOpen() || ds.isEmpty())
        return;
    if (!postPending())
        return;
    // The focused row is remembered by ID, since the loop below moves the current row.
    const qint64 focused = VarToIntDef(ds.value(QStringLiteral("ID")));
    bool marked = false;
    bool done = false;
    QString badCk;
    // Controls stay disabled while every row is written, so the grid does not refresh row by row.
    ds.disableControls();
    try {
        // All rows are copied before the family pointers are taken. The vector does not grow after
        // that, so the pointers stay valid.
        std::vector<JobRecord> rows;
        for (int r = 0; r < ds.recordCount(); ++r)
            rows.push_back(RecordOfRow(ds, r));
        std::vector<const RecordAccess *> family;
        for (const JobRecord &r : rows)
            family.push_back(&r);
        // One BadCk string is computed for the whole family and written into every row. Each post
        // runs the before-post derive. While writing, the loop also notes whether any row is
        // marked or done.
        badCk = ComputeSplitBadCk(family);
        for (int r = 0; r < ds.recordCount(); ++r) {
            ds.moveTo(r);
            ds.edit();
            ds.setValue(QStringLiteral("BadCk"), badCk);
            ds.post();
            marked = marked || VarToBoolDef(ds.value(QStringLiteral("Marked")));
            done = done || VarToBoolDef(ds.value(QStringLiteral("Done")));
        }
    } catch (const DbError &) {
        // A failed post is cancelled. The flags then reflect only the rows reached before it.
        try {
            if (ds.isOpen() && ds.isEditing())
                ds.cancel();
        } catch (...) {
        }
    }
    try {
        if (ds.isOpen() && focused > 0)
            ds.locateId(focused);
    } catch (const DbError &) {
    }
    ds.enableControls();
    if (!ds.isOpen())
        return;
    HasMarkedPart = marked;
    lblMarked->setVisible(marked);
    lblDone->setVisible(done);
    // TotalsOff disables Exit and shows its legend. Even division is allowed only while the job
    // has a single row.
    TotalsOff = DistributionTotalsOff(badCk, LinesNipplesCombined, WeldMainsCombined,
                                      [this](const QString &field) { return columnHidden(field); });
    btnExit->setEnabled(!TotalsOff);
    lblTotalsOff->setVisible(TotalsOff);
    chkDivide->setEnabled(ds.recordCount() == 1);
    tvJob->viewport()->update();
}

// --- Mark and UnMark --------------------------------------------------------------------------------

void TfrmMultiple::mnuPopUpMarkClick()
{
    // Marking keeps at most one marked row: every other marked row is cleared, then the focused
    // row is found by ID and marked. If that row cannot be found, none is left marked and
    // HasMarkedPart and the legend keep their old state.
    Dataset &ds = *adsSchedHeader;
    if (!ds.isOpen() || ds.isEmpty() || !postPending())
        return;
    const qint64 focused = VarToIntDef(ds.value(QStringLiteral("ID")));
    ds.disableControls();
    try {
        for (int r = 0; r < ds.recordCount(); ++r) {
            if (!VarToBoolDef(ds.value(r, QStringLiteral("Marked"))))
                continue;
            ds.moveTo(r);
            ds.edit();
            ds.setValue(QStringLiteral("Marked"), false);
            ds.post();
        }
        if (ds.locateId(focused)) {
            ds.edit();
            ds.setValue(QStringLiteral("Marked"), true);
            ds.post();
            HasMarkedPart = true;
            lblMarked->show();
        }
    } catch (const DbError &) {
        try {
            if (ds.isOpen() && ds.isEditing())
                ds.cancel();
        } catch (...) {
        }
    }
    ds.enableControls();
}

void TfrmMultiple::mnuPopupUnMarkClick()
{
    // Clears only the focused row. The menu allows this only on a marked row, and Mark leaves a
    // single marked row, so none is left afterwards.
    Dataset &ds = *adsSchedHeader;
    if (!ds.isOpen() || ds.isEmpty() || !postPending())
        return;
    try {
        ds.edit();
        ds.setValue(QStringLiteral("Marked"), false);
        ds.post();
    } catch (const DbError &) {
        try {
            if (ds.isOpen() && ds.isEditing())
                ds.cancel();
        } catch (...) {
        }
        return;
    }
    HasMarkedPart = false;
    lblMarked->hide();
}

void TfrmMultiple::mnuOptionsUnMarkMarkedentryClick()
{
    // Clears every marked row whatever the focus, then returns to the focused row by ID. A failure
    // leaves HasMarkedPart and the legend as they were.
    Dataset &ds = *adsSchedHeader;
    if (!ds.isOpen() || ds.isEmpty() || !postPending())
        return;
    const qint64 focused = VarToIntDef(ds.value(QStringLiteral("ID")));
    ds.disableControls();
    bool ok = true;
    try {
        for (int r = 0; r < ds.recordCount(); ++r) {
            if (!VarToBoolDef(ds.value(r, QStringLiteral("Marked"))))
                continue;
            ds.moveTo(r);
            ds.edit();
            ds.setValue(QStringLiteral("Marked"), false);
            ds.post();
        }
        if (ds.isOpen())
            ds.locateId(focused);
    } catch (const DbError &) {
        ok = false;
        try {
            if (ds.isOpen() && ds.isEditing())
                ds.cancel();
        } catch (...) {
        }
    }
    ds.enableControls();
    if (!ok)
        return;
    HasMarkedPart = false;
    lblMarked->hide();
}

// --- row menu ---------------------------------------------------------------------------------------

void TfrmMultiple::PopupMenuMultiplePopup()
{
    // Every command needs admin rights and a row. Mark and UnMark need a split level above 0. The
    // done commands need a level of 0 or more, so a row with a negative level gets none of them.
    // UnMark and Set Not Done also follow the row's current Marked and Done state.
    Dataset &ds = *adsSchedHeader;
    const bool rows = ds.isOpen() && !ds.isEmpty();
    const bool A = m_services.AdminRights;
    const int level = rows ? VarToIntDef(ds.value(QStringLiteral("SplitLevel"))) : -1;
    const bool marked = rows && VarToBoolDef(ds.value(QStringLiteral("Marked")));
    const bool done = rows && VarToBoolDef(ds.value(QStringLiteral("Done")));
    mnuPopUpMark->setEnabled(rows && level > 0 && !marked && A);
    mnuPopupUnMark->setEnabled(rows && level > 0 && marked && A);
    mnuPopUpSetasDONEandmoveremainingtoanotherday->setEnabled(rows && !done && level >= 0 && A);
    mnuPopupSetasDONE->setEnabled(rows && !done && level >= 0 && A);
    mnuPopupSetasNOTDONE->setEnabled(rows && done && level >= 0 && A);
}

void TfrmMultiple::lblOptionsClick()
{
    // Unmarking from the options menu is offered only while some row is marked.
    mnuOptionsUnMarkMarkedentry->setEnabled(HasMarkedPart);
    PopupOptions->popup(lblOptions->mapToGlobal(QPoint(0, lblOptions->height() + 19)));
}

// --- done commands ------------------------------------------------------------------------------------

DistributionCommandEnv TfrmMultiple::commandEnv()
{
    // Bundles the family dataset, the schedule connection, the column set, the date grouping, the
    // rules and the dialog for the day-command functions.
    DistributionCommandEnv env;
    env.family = adsSchedHeader;
    env.connection = m_services.schedule;
    env.columns = m_services.columns;
    env.DateGroupField = m_services.DateGroupField;
    env.ctx = &DistributionRules;
    env.dialog = this;
    return env;
}

std::optional<double> TfrmMultiple::askDate(const QString &text, double initial)
{
    TfrmGetDate prompt(this);
    prompt.SetPromptText(text);
    prompt.SetPromptDate(QVariant::fromValue(TDateTime(initial)));
    // A showDatePrompt hook, when given, runs the prompt in place of exec.
    const int answer = m_services.showDatePrompt ? m_services.showDatePrompt(prompt) : prompt.exec();
    if (answer != mrOk)
        return std::nullopt;
    double day = 0;
    if (!TryVarToDateTime(prompt.PromptDate, day))
        return std::nullopt;
    // Cancel or an unreadable date gives no value. Otherwise the date is truncated to a whole day,
    // for example 45000.75 becomes 45000.
    return std::trunc(day);
}

void TfrmMultiple::runCommand(const char *where, const std::function<void()> &command)
{
    // Any exception is reported under the command's name and not rethrown. WM_CHECKSPLITTOTALS is
    // posted in every case, so the sums are checked again after whatever the command managed to
    // post.
    try {
        command();
    } catch (...) {
        if (m_services.reportFailure)
            m_services.reportFailure(QString::fromLatin1(where));
    }
    PostMessage(this, WM_CHECKSPLITTOTALS);
}

void TfrmMultiple::mnuPopUpSetasDONEandmoveremainingtoanotherdayClick()
{
    Dataset &ds = *adsSchedHeader;
    if (!ds.isOpen() || ds.isEmpty() || !postPending())
        return;
    // The date moved is the one the schedule groups by: Fab date unless grouping is by
    // ToBeShipped.
    const bool byFab = m_services.DateGroupField.compare(QLatin1String("ToBeShipped"), Qt::CaseInsensitive) != 0;
    const QString field = byFab ? QStringLiteral("PlannedDlvDate") : QStringLiteral("ToBeShipped");
    // The day after the stored date is offered, or tomorrow when the date is blank. For example, a
    // stored 45000.75 offers 45001.
    double initial = std::trunc(Now()) + 1;
    double stored = 0;
    if (TryVarToDateTime(ds.value(field), stored) && !IsBlankDate(ds.value(field)))
        initial = std::trunc(stored) + 1;
    const std::optional<double> day =
        askDate(byFab ? DoneCommandTexts::NewFabDate : DoneCommandTexts::NewShipDate, initial);
    if (!day)
        return;
    runCommand("MoveRemainingToAnotherDay", [this, day] {
        DistributionCommandEnv env = commandEnv();
        // The requery is posted before runCommand posts the totals check, so the check runs on the
        // reloaded rows. It is posted only when the move did not throw.
        MoveRemainingToAnotherDay(env, *day);
        // The new day is read again in the family's order.
        PostMessage(this, WM_REQUERYSCHEDULE);
    });
}

void TfrmMultiple::mnuPopupSetasDONEClick()
{
    Dataset &ds = *adsSchedHeader;
    if (!ds.isOpen() || ds.isEmpty() || !postPending())
        return;
    std::optional<double> shipped;
    // A shipped date is asked for only when the row has none, and cancelling the prompt drops the
    // command. Otherwise no date is passed.
    if (IsBlankDate(ds.value(QStringLiteral("ShippedDate")))) {
        shipped = askDate(DoneCommandTexts::ShippedDate, std::trunc(Now()));
        if (!shipped)
            return;
    }
    runCommand("SetDistributionDoneAndShipped", [this, shipped] {
        DistributionCommandEnv env = commandEnv();
        SetDistributionDoneAndShipped(env, shipped);
    });
}

void TfrmMultiple::mnuPopupSetasNOTDONEClick()
{
    Dataset &ds = *adsSchedHeader;
    if (!ds.isOpen() || ds.isEmpty() || !postPending())
        return;
    runCommand("SetDistributionNotDone", [this] {
        DistributionCommandEnv env = commandEnv();
        SetDistributionNotDone(env);
    });
}

// --- messages -------------------------------------------------------------------------------------------

void TfrmMultiple::DialogToFront()
{
    if (!isVisible())
        return;
    raise();
    activateWindow();
}

void TfrmMultiple::FocusColumn(int visibleIndex)
{
    SuppressErrorReportsGuard quiet;
    try {
        // Index 0 is ignored. edtPopupHoursEnter sends the focused visible column plus one, which
        // moves focus one column to the right.
        if (visibleIndex > 0)
            tvJob->setFocusedVisibleColumn(visibleIndex);
    } catch (...) {
    }
}

void TfrmMultiple::ApplyEditToMarked(WPARAM wParam, LPARAM lParam)
{
    // Runs the pending follow-up this message refers to. ApplyPendingEdits below runs the one for
    // the current row. Both go through applyEdit.
    Edit.Pending.runMessage(wParam, lParam, [this](const PendingQuantityEdit *e, WPARAM w) { applyEdit(e, w); });
}

void TfrmMultiple::ApplyPendingEdits()
{
    Edit.Pending.runRow(*adsSchedHeader, [this](const PendingQuantityEdit *e, WPARAM w) { applyEdit(e, w); });
}

void TfrmMultiple::applyEdit(const PendingQuantityEdit *edit, WPARAM wParam)
{
    DistributionEditEnv env;
    env.family = adsSchedHeader;
    env.dialog = this;
    env.KeepRatio = mnuOptionsKeepratio->isChecked();
    ::ApplyEditToMarked(env, edit, wParam);
}

void TfrmMultiple::CloseDialogData()
{
    // Runs after a save error. The editor is dropped without posting and the dataset closed, so
    // nothing more is written.
    edtPopupHours->hide();
    if (tvJob->isEditing())
        tvJob->cancelEditing();
    CloseQuietly(adsSchedHeader);
}

void TfrmMultiple::RequeryDistribution()
{
    Dataset &ds = *adsSchedHeader;
    // A requery is possible while the dataset is open, or closed but still connected.
    if (!ds.isOpen() && !ds.connection())
        return;
    qint64 id = 0;
    if (ds.isOpen() && !ds.isEmpty() && !ds.eof())
        id = VarToIntDef(ds.value(QStringLiteral("ID")));
    // A refused edit leaves the rows as they are.
    if (!postPending())
        return;
    try {
        // Reopening reads the rows again in the query's order, for example after a Fab date
        // change, and returns to the same row by ID. Errors on reopen are ignored.
        ds.close();
        ds.open();
        if (id > 0)
            ds.locateId(id);
    } catch (const DbError &) {
    }
    tvJobFocusedRecordChanged();
}

// --- grid ---------------------------------------------------------------------------------------------

void TfrmMultiple::tvJobFocusedRecordChanged()
{
    Dataset &ds = *adsSchedHeader;
    if (!ds.isOpen())
        return;
    const bool rows = !ds.isEmpty();
    const int level = rows ? VarToIntDef(ds.value(QStringLiteral("SplitLevel"))) : 0;
    // Delete Day needs a split row (level above 0). Delete All is enabled on any row whose level
    // is not 0. The parent description shows only when the job has more than one row.
    btnDeleteSplit->setEnabled(rows && level > 0);
    btnDeleteAll->setEnabled(rows && level != 0);
    lblParentDesc->setVisible(ds.recordCount() > 1);
}

void TfrmMultiple::installGridHooks()
{
    GridHooks &h = tvJob->hooks();
    h.editingStarting = [this](const GridCellContext &cell) {
        // Editing is only for users with admin rights. The field and column are recorded for the
        // validators and the follow-up.
        if (!m_services.AdminRights || cell.column < 0)
            return false;
        // tvJobEditing
        Edit.EditFieldName = layoutJob->column(cell.column).field;
        Edit.EditColumnIndex = cell.column;
        return true;
    };
    h.validate = [this](const GridCellContext &cell, QVariant &value) { return ValidateEdit(cell, value); };
    // An edit's follow-up runs on its day row before the row is left.
    h.rowLeaving = [this] { ApplyPendingEdits(); };
    h.mouseDown = [this](GridMouseDownInfo &info) { return tvJobMouseDown(info); };
    h.keyPress = [this](QKeyEvent *event) { return tvJobKeyPress(event); };
    // No drop target is accepted here. A drop is handled like a cancel and only tells the caller
    // the drag ended.
    h.dragOver = [](const GridDragInfo &) { return false; };
    h.dragCancelled = [this](const GridDragInfo &) {
        if (m_services.dragEnded)
            m_services.dragEnded();
    };
    h.drop = h.dragCancelled;
    // A refused post was told of by the save-error message.
    h.writeFailed = [this](const GridCellContext &, const QString &message) {
        // A grid write failure is shown only if no save-error message has been shown yet.
        if (!m_postErrorShown)
            TimedMessageBox(this, message, MultipleTexts::SaveErrorCaption, MB_OK | MB_ICONWARNING);
    };
    h.cellStyle = [this](const GridCellContext &ctx, GridCellStyle &style) { cellStyle(ctx, style); };
    h.displayText = [this](const GridCellContext &ctx, QString &text) { displayText(ctx, text); };
    h.shownText = [this](const GridCellContext &ctx, GridShownText &shown) { shownText(ctx, shown); };
    h.customDrawCell = [this](QPainter &p, const QRect &r, const GridCellContext &ctx, const GridCellStyle &style,
                              const QString &text) { return drawCell(p, r, ctx, style, text); };
}

GridValidation TfrmMultiple::ValidateEdit(const GridCellContext &cell, QVariant &value)
{
    if (cell.column < 0 || cell.column >= Columns().size())
        return GridValidation::Accept();
    const DialogColumn &col = Columns()[cell.column];
    Edit.EditFieldName = col.field;
    Edit.EditColumnIndex = cell.column;
    Dataset &ds = *adsSchedHeader;
    // Done and to-do cells go through ValidateCountEntry. A refusal is flagged, its text kept and
    // reported by hook or message box. The grid then gets an empty refusal text because the
    // message was already given.
    if (IsDoneOrToDoColumn(cell.column)) {
        // colDonePropertiesValidate / colToDoPropertiesValidate
        const CountEntryResult r = ValidateCountEntry(ds, Edit, value, this);
        if (!r.refused)
            return GridValidation::Accept();
        EditValueRejected = true;
        QuantityErrorText = r.text;
        if (m_services.reportInvalidEntry)
            m_services.reportInvalidEntry(r.text);
        else
            TimedMessageBox(this, r.text, QStringLiteral("INVALID ENTRY"), MB_OK | MB_ICONHAND);
        return GridValidation::Refuse(QString());
    }
    switch (col.kind) {
    case ColumnKind::Count:
    case ColumnKind::Stored: {
        // Priority is taken as typed.
        if (col.field.compare(QLatin1String("Priority"), Qt::CaseInsensitive) == 0)
            return GridValidation::Accept();
        // colTypicalPropertiesValidate
        const ValidatorVerdict verdict = ValidateQuantityEdit(ds, Edit, value, this);
        if (verdict.refused)
            return GridValidation::Refuse(QString());
        // The quantity validator can replace the typed value, and its value is the one stored.
        value = verdict.value;
        return GridValidation::Accept();
    }
    case ColumnKind::PlannedDate:
        // colPlannedDlvDatePropertiesValidate: the rows are sorted by the new date.
        PostMessage(this, WM_APPLYQUANTITYEDIT, 0);
        PostMessage(this, WM_REQUERYSCHEDULE);
        return GridValidation::Accept();
    default:
        return GridValidation::Accept();
    }
}

bool TfrmMultiple::tvJobMouseDown(GridMouseDownInfo &info)
{
    // Clicks on expand buttons are swallowed.
    if (info.hit.kind == GridHitKind::ExpandButton)
        return true;
    if (info.hit.kind == GridHitKind::RowIndicator || info.hit.kind == GridHitKind::RecordGap) {
        info.startDrag = true;
        return false;
    }
    if (info.hit.kind != GridHitKind::Cell)
        return false;
    // A right click on a cell is always consumed. Only users with admin rights get the row menu,
    // offset from the pointer.
    if (info.button == Qt::RightButton) {
        if (m_services.AdminRights)
            PopupMenuMultiple->popup(info.globalPos + QPoint(10, 10));
        return true;
    }
    // A left click on a cell may start a drag, and returning false lets the grid handle the click
    // as usual.
    info.startDrag = true;
    return false;
}

bool TfrmMultiple::tvJobKeyPress(QKeyEvent *event)
{
    // Only for users with admin rights, outside the grid editor, and for a typed digit or colon.
    if (!m_services.AdminRights || tvJob->isEditing() || event->text().isEmpty())
        return false;
    const QChar c = event->text().front();
    if (!QStringLiteral("0123456789:").contains(c))
        return false;
    const int column = tvJob->focusedColumn();
    if (column < 0 || tvJob->focusedSourceRow() < 0)
        return false;
    // Only the Hours columns have "Hours" in their caption. They are not editable in the grid, so
    // this is the only way to type hours.
    if (!layoutJob->column(column).caption.contains(QLatin1String("Hours")))
        return false;
    return OpenHoursEditor(c);
}

bool TfrmMultiple::OpenHoursEditor(QChar typed)
{
    Dataset &ds = *adsSchedHeader;
    const int column = tvJob->focusedColumn();
    if (!ds.isOpen() || ds.isEmpty() || column < 0 || tvJob->focusedSourceRow() < 0)
        return false;
    const QString field = layoutJob->column(column).field;
    // Fails when there is no usable row or the dataset lacks the column's field, so the key falls
    // through to the grid.
    if (field.isEmpty() || !ds.hasField(field))
        return false;
    Edit.EditFieldName = field;
    Edit.EditColumnIndex = column;
    // The old value, the visible column and the row's ID are recorded so Enter can post the
    // follow-up and move on from the same cell.
    Edit.EditOldValue = VarToFloatDef(ds.value(field));
    EditColumnPosition = tvJob->focusedVisibleColumn();
    m_popupRowId = CurrentJobRowId(ds);
    edtPopupHours->setText(QString(typed));
    // The row is scrolled into view before cellRect is read, so the editor lands over the visible
    // cell.
    tvJob->scrollToRow(tvJob->focusedVisibleRow());
    edtPopupHours->setGeometry(tvJob->cellRect(tvJob->focusedVisibleRow(), column).adjusted(0, -1, 0, 0));
    edtPopupHours->show();
    edtPopupHours->raise();
    edtPopupHours->setFocus(Qt::OtherFocusReason);
    // The cursor goes after the first typed character so further keys append to it.
    edtPopupHours->setCursorPosition(edtPopupHours->text().size());
    return true;
}

void TfrmMultiple::edtPopupHoursEnter()
{
    Dataset &ds = *adsSchedHeader;
    // Into the day row the editor was opened on, and no other.
    if (!OnJobRow(ds, m_popupRowId)) {
        edtPopupHoursEscape();
        return;
    }
    if (ds.hasField(Edit.EditFieldName)) {
        try {
            if (!ds.isEditing())
                ds.edit();
            // HoursEntryValue converts the typed text. A refused write is ignored, and the
            // follow-up below still runs.
            ds.setValue(Edit.EditFieldName, HoursEntryValue(edtPopupHours->text()));
        } catch (const DbError &) {
        }
    }
    PostQuantityEdit(ds, Edit, this);
    PostMessage(this, WM_FOCUSCOLUMN, WPARAM(tvJob->focusedVisibleColumn() + 1));
    edtPopupHours->hide();
    tvJob->setFocus(Qt::OtherFocusReason);
}

void TfrmMultiple::edtPopupHoursEscape()
{
    edtPopupHours->hide();
    tvJob->setFocus(Qt::OtherFocusReason);
}

// In the popup hours editor, Return or Enter commits, Escape discards, and row-move keys are
// swallowed. Losing focus hides the editor without writing. The Options label opens its menu on
// release. The days and max-hours boxes check their range on Return, Enter or focus loss, and
// Return is consumed so it goes no further.
bool TfrmMultiple::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == edtPopupHours) {
        if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                edtPopupHoursEnter();
                return true;
            }
            if (key->key() == Qt::Key_Escape) {
                edtPopupHoursEscape();
                return true;
            }
            if (IsRowMoveKey(key->key()))
                return true;
        } else if (event->type() == QEvent::FocusOut) {
            edtPopupHours->hide();
        }
    } else if (watched == lblOptions && event->type() == QEvent::MouseButtonRelease) {
        lblOptionsClick();
        return true;
    } else if (watched == edtDays || watched == edtMaxHrs) {
        // Leaving or confirming a box checks its range.
        bool confirm = false;
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            confirm = key == Qt::Key_Return || key == Qt::Key_Enter;
        }
        if (confirm || event->type() == QEvent::FocusOut) {
            if (watched == edtDays)
                edtDaysPropertiesValidate();
            else
                edtMaxHrsPropertiesValidate();
        }
        if (confirm)
            return true;
    }
    return TBaseDialog::eventFilter(watched, event);
}

// --- painting -----------------------------------------------------------------------------------------

void TfrmMultiple::cellStyle(const GridCellContext &ctx, GridCellStyle &style)
{
    const Dataset &ds = *adsSchedHeader;
    // Rows outside the dataset are skipped, since painting can ask for rows the dataset no longer
    // has.
    if (ctx.sourceRow < 0 || ctx.column < 0 || !ds.isOpen() || ctx.sourceRow >= ds.recordCount())
        return;
    SuppressErrorReportsGuard quiet;
    try {
        DistributionCellInput in;
        in.columnName = layoutJob->column(ctx.column).name;
        in.splitLevel = VarToIntDef(ds.value(ctx.sourceRow, QStringLiteral("SplitLevel")));
        in.marked = VarToBoolDef(ds.value(ctx.sourceRow, QStringLiteral("Marked")));
        in.done = VarToBoolDef(ds.value(ctx.sourceRow, QStringLiteral("Done")));
        in.badCk = VarToStrDef(ds.value(ctx.sourceRow, QStringLiteral("BadCk")));
        const QString field = StyleField(in.columnName);
        // The value and the area's pieces are read only for done and to-do fields. A missing
        // pieces field leaves the input's pieces unset.
        if (QuantityFieldKind(field) < 2) {
            in.value = VarToIntDef(ds.value(ctx.sourceRow, layoutJob->column(ctx.column).field));
            const QString pieces = AreaPiecesField(field);
            if (ds.hasField(pieces))
                in.pieces = VarToIntDef(ds.value(ctx.sourceRow, pieces));
        }
        in.focusedRow = ctx.focusedRow;
        in.focusedCell = ctx.focusedCell;
        in.editing = ctx.editing;
        in.ShowDone = m_services.ShowDone;
        style = DistributionCellStyle(in, style);
    } catch (...) {
    }
}

void TfrmMultiple::displayText(const GridCellContext &ctx, QString &text)
{
    const ColumnKind k = KindOf(ctx.column);
    // Date columns show text containing a slash without its year, the form DialogReadableWidth
    // sizes for with "12/31".
    if ((k == ColumnKind::Date || k == ColumnKind::PlannedDate) && text.contains(QLatin1Char('/')))
        text = DateTextWithoutYear(text);
}

void TfrmMultiple::shownText(const GridCellContext &ctx, GridShownText &shown)
{
    switch (KindOf(ctx.column)) {
    case ColumnKind::Count:
        // Counts get thousands commas, to the "99,999" width sized above. Hours go through
        // DrawnHoursText, and both fill their cell.
        if (!shown.text.isEmpty())
            shown.text = CommaNumberText(shown.text);
        shown.fit = GridTextFit::Fill;
        break;
    case ColumnKind::Hours:
        shown.text = DrawnHoursText(shown.text);
        shown.fit = GridTextFit::Fill;
        break;
    default:
        break;
    }
}

bool TfrmMultiple::drawCell(QPainter &p, const QRect &r, const GridCellContext &ctx, const GridCellStyle &style,
                            const QString &)
{
    const ColumnKind k = KindOf(ctx.column);
    if (k != ColumnKind::Count && k != ColumnKind::Hours)
        return false;
    // Count and Hours cells are drawn right-aligned here, with the text shownText produced rather
    // than the grid's text argument. Every other kind returns false and is drawn by the grid.
    const GridShownText shown = tvJob->shownCellText(ctx.visibleRow, ctx.column);
    GridDrawCellRightAligned(p, r, style, shown.text, GridTextFit::Fill);
    return true;
}
