/*
 * Builds and runs a dialog that edits one job row's scheduling data through its own single-row
 * dataset. The constructor builds the widgets and binds most boxes to row fields through the
 * field-link helper. FormCreate then adapts the layout to the combined and board modes and opens
 * the row; any failure sets ViewUnavailable, and exec reports that instead of showing the dialog.
 * Crew and hours boxes write to the row when editing finishes and post WM_DETAILRECALC, which
 * rescales hours after crew changes and refreshes the boxes and totals. SaveDetailEdits stamps the
 * row, runs the record rules and posts it, and is reached from hide, done, exec and the
 * destructor.
 */
#include "jobs/dialogs/SchedDetailFrm.h"

#include "common/DateTexts.h"
#include "common/MessageBoxes.h"
#include "common/TextHelpers.h"
#include "common/TextParsers.h"
#include "common/ValueConversions.h"
#include "grid/ListHelpers.h"
#include "jobs/JobStoreRules.h"
#include "jobs/dialogs/FieldLinks.h"
#include "platform/DateSerial.h"
#include "platform/FlagScope.h"
#include "platform/HeaderStrip.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowMessages.h"
#include "platform/WindowPlacement.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/DbError.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

// Set at the end of the constructor and cleared by the destructor only while it still points at
// that dialog, so a newer dialog's pointer is never cleared.
TfrmSchedDetail *frmSchedDetail = nullptr;

namespace {

// Three parallel tables indexed by the Area enum: the word used in widget and field names, the row
// caption, and the crew area handed to the rescale rules; their order must match the enum.
const char *const kAreaWords[] = {"Line", "Nipple", "Welded", "NonWelded", "Outlets", "Hanger"};
const char *const kAreaCaptions[] = {"Branchline", "Nipple", "Welded", "Non Welded", "Outlets", "Hangers"};
constexpr WorkArea kCrewArea[] = {WorkArea::Line,      WorkArea::Nipple,  WorkArea::Welded,
                                  WorkArea::NonWelded, WorkArea::Outlets, WorkArea::Hanger};

// For example, Word(Nipple) gives "Nipple", which builds field names such as "FabCntNipple",
// "NipplePieces" and "MenNipple".
QString Word(int area) { return QLatin1String(kAreaWords[area]); }

const QString kLastUpdated = QStringLiteral("LastUpdated");
const QString kLastModifiedByLister = QStringLiteral("LastModifiedByLister");
const QString kNotes = QStringLiteral("Notes");

// The actual-hours columns a crew rescale writes besides the listed ones.
const QStringList &RescaleColumns()
{
    // Built once on the first call and shared by every later call.
    static const QStringList list{QStringLiteral("FabHoursLine"),      QStringLiteral("FabHoursLineCombined"),
                                  QStringLiteral("FabHoursNipple"),    QStringLiteral("FabHoursWelded"),
                                  QStringLiteral("FabHoursWeldedCombined"), QStringLiteral("FabHoursNonWelded"),
                                  QStringLiteral("FabHoursOutlets"),   QStringLiteral("FabHoursHanger")};
    return list;
}

// The listed columns, the actual hours a rescale writes and every column
// the record rules read or write (the row is derived when it is saved).
QString WithRescaleColumns(const QString &columns)
{
    // Names are compared trimmed and lower-cased. For example, "ID, fabhoursline" keeps both
    // names, skips FabHoursLine, and appends ", FabHoursLineCombined" and the rest. Each added
    // name joins the list, so a name present in both lists is added only once.
    QStringList present;
    for (const QString &c : columns.split(QLatin1Char(',')))
        present << c.trimmed().toLower();
    QString out = columns;
    for (const QStringList *list : {&RescaleColumns(), &JobRuleFieldNames()})
        for (const QString &c : *list)
            if (!present.contains(c.toLower())) {
                present << c.toLower();
                out += QStringLiteral(", ") + c;
            }
    return out;
}

// The validator is owned by its parent and accepts only text the whole pattern matches, so a
// partial entry such as "7:" still passes the hours pattern.
QValidator *Pattern(const char *pattern, QObject *parent)
{
    return new QRegularExpressionValidator(QRegularExpression(QLatin1String(pattern)), parent);
}

} // namespace

// Order matters: the dataset exists before the links that bind to it, the combine flags reach
// DetailRules before any rescale, and FormCreate opens the row only after the controls and links
// are built.
TfrmSchedDetail::TfrmSchedDetail(QWidget *caller, const SchedDetailServices &services)
    : TBaseDialog(caller, SchedDetailTexts::Header), m_services(services)
{
    setObjectName(QStringLiteral("frmSchedDetail"));
    setWindowTitle(SchedDetailTexts::Caption);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    adsHeader = new Dataset(this);
    adsHeader->setObjectName(QStringLiteral("adsHeader"));
    m_links = new DialogFieldLinks(*adsHeader, this);
    // Any write the links fail to make shows the timed "not saved" warning rather than throwing
    // out of the edit.
    m_links->onError = [this](const DbError &) {
        TimedMessageBox(this, JobDialogTexts::NotSaved, JobDialogTexts::NotSavedCaption, MB_OK | MB_ICONWARNING);
    };
    DetailRules.LinesNipplesCombined = services.LinesNipplesCombined;
    DetailRules.WeldMainsCombined = services.WeldMainsCombined;
    DetailRules.NoneWarehouseMode = services.NoneWarehouseMode;
    buildControls();
    // Handlers post this message instead of recalculating inline, so the rescale and totals run
    // after the current edit event has finished.
    messages().add(WM_DETAILRECALC, [this](WindowMessage &) { DetailRecalc(); });

    CkCloseTimer = new QTimer(this);
    CkCloseTimer->setObjectName(QStringLiteral("CkCloseTimer"));
    // Polls once a second; the first showEvent starts it.
    CkCloseTimer->setInterval(1000);
    connect(CkCloseTimer, &QTimer::timeout, this, &TfrmSchedDetail::CkCloseTimerTimer);
    FormCreate();
    frmSchedDetail = this;
}

TfrmSchedDetail::~TfrmSchedDetail()
{
    // FormDestroy: the last chance to keep what was typed.
    SaveDetailEdits();
    // Another dialog may already have replaced the global, in which case it is left alone.
    if (frmSchedDetail == this)
        frmSchedDetail = nullptr;
    // Closed only after the save above, which still needs the open dataset.
    CloseQuietly(adsHeader);
}

void TfrmSchedDetail::buildControls()
{
    QWidget *b = body();
    // A maxLength of 0 leaves Qt's default limit in place.
    auto edit = [](QWidget *parent, const QString &name, int maxLength = 0) {
        auto *e = new QLineEdit(parent);
        e->setObjectName(name);
        if (maxLength > 0)
            e->setMaxLength(maxLength);
        return e;
    };
    auto label = [](QWidget *parent, const QString &text, const QString &name = QString()) {
        auto *l = new QLabel(text, parent);
        if (!name.isEmpty())
            l->setObjectName(name);
        return l;
    };
    // Date boxes take at most 10 characters of digits and slashes; the Date link kind converts the
    // text.
    auto date = [&](const QString &name) {
        QLineEdit *e = edit(b, name, 10);
        e->setValidator(Pattern("[0-9/]*", e));
        return e;
    };
    edtProjectName = edit(b, QStringLiteral("edtProjectName"));
    edtCompanyName = edit(b, QStringLiteral("edtCompanyName"));
    edtJobNumber = edit(b, QStringLiteral("edtJobNumber"), 15);
    cboUploadDate = date(QStringLiteral("cboUploadDate"));
    edtShipVia = edit(b, QStringLiteral("edtShipVia"), 40);
    lblUploadDate = label(b, QStringLiteral("Date uploaded"), QStringLiteral("lblUploadDate"));
    lblShipVia = label(b, QStringLiteral("Ship Via"), QStringLiteral("lblShipVia"));

    // The area table.
    pnlRegNumbers = new QWidget(b);
    pnlRegNumbers->setObjectName(QStringLiteral("pnlRegNumbers"));
    auto *areas = new QGridLayout(pnlRegNumbers);
    areas->setContentsMargins(0, 0, 0, 0);
    areas->setVerticalSpacing(2);
    const char *const heads[] = {"Operations", "Pieces", "Hours", "Men"};
    // Headers sit in row 0, columns 1 to 4; area rows use rows 1 to AreaCount, and the totals row
    // is AreaCount + 1, that is 7.
    for (int col = 0; col < 4; ++col)
        areas->addWidget(label(pnlRegNumbers, QLatin1String(heads[col])), 0, col + 1, Qt::AlignRight);
    for (int a = 0; a < AreaCount; ++a) {
        lblArea[a] = label(pnlRegNumbers, QLatin1String(kAreaCaptions[a]), QStringLiteral("lbl") + Word(a));
        // Object names follow Word, for example edtFabCntLine, edtLinePieces, edtFabLine and
        // edtMenLine.
        edtFabCnt[a] = edit(pnlRegNumbers, QStringLiteral("edtFabCnt") + Word(a), 9);
        edtPieces[a] = edit(pnlRegNumbers, QStringLiteral("edt") + Word(a) + QStringLiteral("Pieces"), 9);
        edtFab[a] = edit(pnlRegNumbers, QStringLiteral("edtFab") + Word(a), 9);
        edtMen[a] = edit(pnlRegNumbers, QStringLiteral("edtMen") + Word(a), 6);
        edtFabCnt[a]->setValidator(Pattern("[0-9]*", edtFabCnt[a]));
        edtPieces[a]->setValidator(Pattern("[0-9]*", edtPieces[a]));
        // Hours are typed as hours and optional minutes ("7:30"); crew allows up to two decimals
        // in the text.
        edtFab[a]->setValidator(Pattern("[0-9]*(:[0-9]{0,2})?", edtFab[a]));
        edtMen[a]->setValidator(Pattern("[0-9]*(\\.[0-9]{0,2})?", edtMen[a]));
        areas->addWidget(lblArea[a], a + 1, 0);
        int col = 1;
        for (QLineEdit *e : {edtFabCnt[a], edtPieces[a], edtFab[a], edtMen[a]}) {
            e->setAlignment(Qt::AlignRight);
            e->setFixedWidth(80);
            areas->addWidget(e, a + 1, col++);
        }
        // editingFinished drives the two unbound columns; the area index is captured by value so
        // each box reports its own row.
        connect(edtMen[a], &QLineEdit::editingFinished, this, [this, a] { edtMenPropertiesValidate(a); });
        connect(edtFab[a], &QLineEdit::editingFinished, this, [this, a] { edtFabPropertiesValidate(a); });
    }
    QFont bold = font();
    bold.setBold(true);
    lblOperTotal = label(pnlRegNumbers, QString(), QStringLiteral("lblOperTotal"));
    lblPcTotal = label(pnlRegNumbers, QString(), QStringLiteral("lblPcTotal"));
    lblHrTotal = label(pnlRegNumbers, QString(), QStringLiteral("lblHrTotal"));
    areas->addWidget(label(pnlRegNumbers, QStringLiteral("Totals:")), AreaCount + 1, 0);
    int col = 1;
    for (QLabel *l : {lblOperTotal, lblPcTotal, lblHrTotal}) {
        l->setFont(bold);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        areas->addWidget(l, AreaCount + 1, col++);
    }
    // The empty column 5 takes the spare width, so the table stays packed to the left.
    areas->setColumnStretch(5, 1);

    // The board's pipe-production boxes.
    pnlPipeProd = new QWidget(b);
    pnlPipeProd->setObjectName(QStringLiteral("pnlPipeProd"));
    pnlPipeProd->hide();
    auto *board = new QGridLayout(pnlPipeProd);
    board->setContentsMargins(8, 0, 0, 0);
    board->setVerticalSpacing(2);
    // Count boxes get a digits-only validator, and afterWrite uses that validator to decide which
    // board boxes trigger a recalc.
    struct BoardBox {
        QLineEdit **editor;
        const char *name;
        const char *caption;
        int maxLength;
        bool count;
    };
    const BoardBox boxes[] = {
        {&edtColorText, "edtColorText", "Color", 10, false}, {&edtHds, "edtHds", "Heads", 9, true},
        {&edtNip, "edtNip", "Nipples", 9, true},             {&edtDrops, "edtDrops", "Drops", 9, true},
        {&edtMThrd, "edtMThrd", "Main Threaded", 9, true},   {&edtThrd, "edtThrd", "Threaded", 9, true},
        {&edtMainLines, "edtMainLines", "Main Lines", 9, true}, {&edtHere, "edtHere", "Here", 3, false},
        {&edtLoose, "edtLoose", "Loose", 1, false},          {&edtMains, "edtMains", "Mains", 9, true},
        {&edtLineWeld, "edtLineWeld", "Line Weld", 9, true}, {&edtMWeld, "edtMWeld", "Main Weld", 9, true},
        {&edtGrv, "edtGrv", "Grooved", 9, true},             {&edtHangers, "edtHangers", "Hangers", 9, true},
    };
    int i = 0;
    for (const BoardBox &box : boxes) {
        QLineEdit *e = edit(pnlPipeProd, QLatin1String(box.name), box.maxLength);
        if (box.count)
            e->setValidator(Pattern("[0-9]*", e));
        e->setFixedWidth(80);
        *box.editor = e;
        // Boxes fill two columns of seven: box i goes to row i % 7 and column pair (i / 7) * 2.
        // For example, edtLoose (i = 8) lands in row 1, with its label in column 2 and its editor
        // in column 3.
        board->addWidget(label(pnlPipeProd, QLatin1String(box.caption)), i % 7, (i / 7) * 2);
        board->addWidget(e, i % 7, (i / 7) * 2 + 1);
        ++i;
    }
    board->setColumnStretch(4, 1);

    cboDateReqd = date(QStringLiteral("cboDateReqd"));
    edtPlannedDlvDate = date(QStringLiteral("edtPlannedDlvDate"));
    edtToBeShipped = date(QStringLiteral("edtToBeShipped"));
    edtActualDlvDate = date(QStringLiteral("edtActualDlvDate"));
    lblDateReqd = label(b, QStringLiteral("Date Required on site"), QStringLiteral("lblDateReqd"));
    lblPlannedDlvDate = label(b, QString(), QStringLiteral("lblPlannedDlvDate"));
    lblToBeShipped = label(b, QStringLiteral("To Be Shipped Date"), QStringLiteral("lblToBeShipped"));
    lblActualDlvDate = label(b, QStringLiteral("Shipped Date"), QStringLiteral("lblActualDlvDate"));
    edtWeight = edit(b, QStringLiteral("edtWeight"), 9);
    edtWeight->setValidator(Pattern("[0-9]*", edtWeight));
    edtListerName = edit(b, QStringLiteral("edtListerName"), 30);
    edtFileName = edit(b, QStringLiteral("edtFileName"));
    edtPackSlip = edit(b, QStringLiteral("edtPackSlip"), 25);
    edtVessaly = edit(b, QStringLiteral("edtVessaly"), 25);
    lblListerName = label(b, QStringLiteral("Lister Name"), QStringLiteral("lblListerName"));
    lblFileName = label(b, QStringLiteral("Lumarest job"), QStringLiteral("lblFileName"));
    lblPackSlip = label(b, QStringLiteral("Pack Slip"), QStringLiteral("lblPackSlip"));
    lblVessaly = label(b, QStringLiteral("Vessaly"), QStringLiteral("lblVessaly"));
    edtNotes = new QPlainTextEdit(b);
    edtNotes->setObjectName(QStringLiteral("edtNotes"));
    // Tab moves focus to the next box instead of inserting a tab into the notes.
    edtNotes->setTabChangesFocus(true);
    lblLastModifiedByLister = label(b, SchedDetailTexts::LastModifiedByLister, QStringLiteral("lblLastModifiedByLister"));
    lblLastModifiedByLister->setFont(bold);
    lblLastModifiedByLister->setStyleSheet(QStringLiteral("color: red"));
    // FormShow shows it only when the row's LastModifiedByLister flag is true.
    lblLastModifiedByLister->hide();

    btnPrint = new QPushButton(QStringLiteral("Print"), b);
    btnPrint->setObjectName(QStringLiteral("btnPrint"));
    // Print stays hidden and has no handler connected here.
    btnPrint->hide();
    btnExit = new QPushButton(QStringLiteral("Exit"), b);
    btnExit->setObjectName(QStringLiteral("btnExit"));
    // With autoDefault off, pressing Enter in a box does not click Print or Exit.
    for (QPushButton *p : {btnPrint, btnExit})
        p->setAutoDefault(false);
    connect(btnExit, &QPushButton::clicked, this, &TfrmSchedDetail::btnExitClick);
    // Drops the base dialog's connections from the close image to this dialog, so the close image
    // reaches only imgCloseClick and therefore the same exit path as the Exit button.
    closeImage()->disconnect(this);
    connect(closeImage(), &QAbstractButton::clicked, this, &TfrmSchedDetail::imgCloseClick);

    // Kept as a member so ApplyBoardLayout can move the Out date and Ship Via boxes within it.
    m_topGrid = new QGridLayout;
    m_topGrid->setVerticalSpacing(3);
    m_topGrid->addWidget(label(b, QStringLiteral("Project Name")), 0, 0);
    m_topGrid->addWidget(edtProjectName, 0, 1, 1, 3);
    m_topGrid->addWidget(label(b, QStringLiteral("Company Name")), 1, 0);
    m_topGrid->addWidget(edtCompanyName, 1, 1, 1, 3);
    m_topGrid->addWidget(label(b, QStringLiteral("Job Number")), 2, 0);
    m_topGrid->addWidget(edtJobNumber, 2, 1);
    m_topGrid->addWidget(lblUploadDate, 2, 2);
    m_topGrid->addWidget(cboUploadDate, 2, 3);
    m_topGrid->addWidget(lblShipVia, 3, 0);
    m_topGrid->addWidget(edtShipVia, 3, 1, 1, 3);

    auto *dates = new QGridLayout;
    dates->setVerticalSpacing(3);
    dates->addWidget(lblDateReqd, 0, 0);
    dates->addWidget(cboDateReqd, 0, 1);
    dates->addWidget(lblPlannedDlvDate, 0, 2);
    dates->addWidget(edtPlannedDlvDate, 0, 3);
    dates->addWidget(lblToBeShipped, 1, 0);
    dates->addWidget(edtToBeShipped, 1, 1);
    dates->addWidget(lblActualDlvDate, 1, 2);
    dates->addWidget(edtActualDlvDate, 1, 3);
    dates->addWidget(label(b, QStringLiteral("Weight")), 2, 0);
    dates->addWidget(edtWeight, 2, 1);
    dates->addWidget(lblListerName, 2, 2);
    dates->addWidget(edtListerName, 2, 3);
    dates->addWidget(lblFileName, 3, 0);
    dates->addWidget(edtFileName, 3, 1, 1, 3);
    dates->addWidget(lblPackSlip, 4, 0);
    dates->addWidget(edtPackSlip, 4, 1);
    dates->addWidget(lblVessaly, 4, 2);
    dates->addWidget(edtVessaly, 4, 3);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btnPrint);
    buttons->addStretch();
    buttons->addWidget(btnExit);
    auto *outer = new QVBoxLayout(b);
    outer->setContentsMargins(8, 6, 12, 8);
    outer->setSpacing(4);
    outer->addLayout(m_topGrid);
    outer->addWidget(pnlRegNumbers);
    outer->addWidget(pnlPipeProd);
    outer->addLayout(dates);
    outer->addWidget(lblLastModifiedByLister);
    outer->addWidget(label(b, QStringLiteral("Notes:")));
    outer->addWidget(edtNotes, 1);
    outer->addLayout(buttons);

    using K = DialogFieldLinks::Kind;
    // Each link binds an editor to a row field; the Kind argument chooses the conversion, and
    // plain text is the default.
    m_links->link(edtProjectName, QStringLiteral("Project Name"));
    m_links->link(edtCompanyName, QStringLiteral("CompanyName"));
    m_links->link(edtJobNumber, QStringLiteral("JobNumber"));
    m_links->link(cboUploadDate, QStringLiteral("UploadDate"), K::Date);
    m_links->link(edtShipVia, QStringLiteral("ShipVia"));
    // Only operations and pieces are bound here. Hours and crew boxes are unbound and are written
    // by their validators, which need the old value and the combined field choice.
    for (int a = 0; a < AreaCount; ++a) {
        m_links->link(edtFabCnt[a], QStringLiteral("FabCnt") + Word(a), K::Integer);
        m_links->link(edtPieces[a], Word(a) + QStringLiteral("Pieces"), K::Integer);
    }
    m_links->link(cboDateReqd, QStringLiteral("DateReqd"), K::Date);
    m_links->link(edtPlannedDlvDate, QStringLiteral("PlannedDlvDate"), K::Date);
    m_links->link(edtToBeShipped, QStringLiteral("ToBeShipped"), K::Date);
    m_links->link(edtActualDlvDate, QStringLiteral("ShippedDate"), K::Date);
    m_links->link(edtWeight, QStringLiteral("Weight"), K::Integer);
    m_links->link(edtListerName, QStringLiteral("ListerName"));
    m_links->link(edtFileName, QStringLiteral("FileName"));
    m_links->link(edtPackSlip, QStringLiteral("PackSlip"));
    m_links->link(edtVessaly, QStringLiteral("Vessaly"));
    m_links->link(edtNotes, kNotes);
    m_links->link(edtColorText, QStringLiteral("ColorText"));
    m_links->link(edtHds, QStringLiteral("Hds"), K::Integer);
    m_links->link(edtNip, QStringLiteral("Nip"), K::Integer);
    m_links->link(edtDrops, QStringLiteral("Drops"), K::Integer);
    m_links->link(edtMThrd, QStringLiteral("MThrd"), K::Integer);
    m_links->link(edtThrd, QStringLiteral("Thrd"), K::Integer);
    m_links->link(edtMainLines, QStringLiteral("MainLines"), K::Integer);
    m_links->link(edtHere, QStringLiteral("Here"), K::UpperText);
    m_links->link(edtLoose, QStringLiteral("LooseYN"), K::UpperText);
    m_links->link(edtMains, QStringLiteral("Mains"), K::Integer);
    m_links->link(edtLineWeld, QStringLiteral("LineWeld"), K::Integer);
    m_links->link(edtMWeld, QStringLiteral("MWeld"), K::Integer);
    m_links->link(edtGrv, QStringLiteral("Grv"), K::Integer);
    m_links->link(edtHangers, QStringLiteral("HangerPieces"), K::Integer);

    // A Loose entry other than Y, N or a blank is cleared.
    m_links->beforeWrite = [this](QWidget *editor, const QVariant &value) {
        // Returning true lets the links make their normal write for every editor other than Loose.
        if (editor != edtLoose)
            return true;
        const QString typed = value.toString();
        // The typed value passes if it occurs within "YN ", so with a one-character limit, Y, N or
        // a space is kept.
        if (typed.isEmpty() || HasSubstr(QStringLiteral("YN "), typed))
            return true;
        edtLoose->clear();
        // The field is blanked directly, and the false return stops the links from writing the
        // refused value.
        m_links->writeField(QStringLiteral("LooseYN"), QString());
        return false;
    };
    // Counts changed: the totals follow.
    m_links->afterWrite = [this](QWidget *editor) {
        // Only line edits can change a total; the notes editor is not a QLineEdit and is ignored.
        auto *e = qobject_cast<QLineEdit *>(editor);
        if (!e)
            return;
        for (int a = 0; a < AreaCount; ++a) {
            if (e == edtFabCnt[a] || e == edtPieces[a]) {
                PostMessage(this, WM_DETAILRECALC);
                return;
            }
        }
        // Among board boxes, only the count boxes carry a validator, so Color, Here and Loose
        // never trigger a recalc.
        if (e->parentWidget() == pnlPipeProd && e->validator())
            PostMessage(this, WM_DETAILRECALC);
    };
}

// Applies the mode settings before the row opens, then opens the row and loads the boxes. Any
// missing precondition or database error leaves ViewUnavailable set and nothing loaded.
void TfrmSchedDetail::FormCreate()
{
    // The combined modes: the combined area's box stands for its pair.
    if (m_services.LinesNipplesCombined) {
        lblArea[Line]->setText(QStringLiteral("Line/Nipple"));
        // The Line count box is bound to the combined field, so it stands for Line and Nipple
        // together.
        m_links->link(edtFabCnt[Line], QStringLiteral("FabCntLineCombined"), DialogFieldLinks::Kind::Integer);
        // Nipple's pieces box stays visible, so its pieces are still shown and totalled.
        for (QWidget *w : std::initializer_list<QWidget *>{lblArea[Nipple], edtFabCnt[Nipple], edtFab[Nipple], edtMen[Nipple]})
            w->hide();
    }
    if (m_services.WeldMainsCombined) {
        lblArea[Welded]->setText(QStringLiteral("Weld/NonWeld"));
        m_links->link(edtFabCnt[Welded], QStringLiteral("FabCntWeldedCombined"), DialogFieldLinks::Kind::Integer);
        for (QWidget *w :
             std::initializer_list<QWidget *>{lblArea[NonWelded], edtFabCnt[NonWelded], edtFab[NonWelded], edtMen[NonWelded]})
            w->hide();
    }
    // The Planned Delivery label reads "Fab Date" or "Load Date" according to the launcher's
    // setting.
    lblPlannedDlvDate->setText(m_services.ShowFabNotLoad ? QStringLiteral("Fab Date") : QStringLiteral("Load Date"));
    if (m_services.NoneWarehouseMode)
        ApplyBoardLayout();

    ApplyFormScale(this);
    setFixedWidth(546);
    setMinimumHeight(450);
    // Width is fixed at 546 and height is at least 640 after scaling.
    resize(546, std::max(height(), 640));

    // Checked before any SQL runs: an open connection, a positive row id, and a column list that
    // passes IsPlainColumnList, because that list is pasted into the SQL text.
    if (!m_services.schedule || !m_services.schedule->isOpen() || m_services.jobRowId <= 0
        || !IsPlainColumnList(m_services.columns)) {
        ViewUnavailable = true;
        return;
    }
    try {
        adsHeader->setConnection(m_services.schedule);
        ApplyJobHeaderFieldTypes(*adsHeader);
        // The row id is bound as a parameter; the column list is widened so the rescale and the
        // record rules find every column they touch.
        adsHeader->setSql(QStringLiteral("SELECT %1 FROM JobHeader WHERE ID = ?").arg(WithRescaleColumns(m_services.columns)),
                          {m_services.jobRowId});
        adsHeader->open();
        LocateSplitLevelRow(*adsHeader);
        // An empty result or a row without a positive ID counts as unreadable.
        if (adsHeader->isEmpty() || VarToIntDef(adsHeader->value(QStringLiteral("ID"))) <= 0)
            ViewUnavailable = true;
    } catch (const DbError &) {
        // The dataset is closed on any database error, so later calls see it closed and return
        // early.
        CloseQuietly(adsHeader);
        ViewUnavailable = true;
    }
    if (!ViewUnavailable)
        m_links->load();
}

// The board layout: the area table gives way to the pipe-production panel, some dates and the
// lister are hidden, Ship Via becomes a Location box, and three reference boxes become override
// notes bound to other fields.
void TfrmSchedDetail::ApplyBoardLayout()
{
    pnlRegNumbers->hide();
    pnlPipeProd->show();
    lblUploadDate->setText(QStringLiteral("IN"));
    lblToBeShipped->setText(QStringLiteral("Out"));
    // The Out date beside IN.
    m_topGrid->addWidget(lblToBeShipped, 3, 2);
    m_topGrid->addWidget(edtToBeShipped, 3, 3);
    // Ship Via is re-added with a one-column span instead of three, leaving columns 2 and 3 of row
    // 3 free for the Out date.
    m_topGrid->removeWidget(edtShipVia);
    m_topGrid->addWidget(edtShipVia, 3, 1);
    lblShipVia->setText(QStringLiteral("Location"));
    edtShipVia->setMaxLength(20);
    m_links->link(edtShipVia, QStringLiteral("Location"));
    for (QWidget *w : std::initializer_list<QWidget *>{lblDateReqd, cboDateReqd, lblPlannedDlvDate, edtPlannedDlvDate,
                                                      lblListerName, edtListerName})
        w->hide();
    struct Note {
        QLabel *label;
        QLineEdit *editor;
        const char *caption;
        const char *field;
        int maxLength;
    };
    const Note notes[] = {{lblFileName, edtFileName, "Heads Override Note", "HdsNote", 6},
                          {lblPackSlip, edtPackSlip, "Out Override Note", "OutNote", 12},
                          {lblVessaly, edtVessaly, "Location Override Note", "LocationNote", 16}};
    for (const Note &n : notes) {
        n.label->setText(QLatin1String(n.caption));
        n.editor->setMaxLength(n.maxLength);
        // Each note box is sized to match the weight box.
        n.editor->setFixedWidth(edtWeight->sizeHint().width());
        m_links->link(n.editor, QLatin1String(n.field));
    }
}

// --- showing -------------------------------------------------------------------------------------------

void TfrmSchedDetail::FormShow()
{
    const bool admin = m_services.AdminRights;
    // Only these boxes require admin rights; pieces and board boxes stay editable for everyone.
    QList<QWidget *> adminOnly{edtProjectName, edtJobNumber, cboUploadDate, edtCompanyName, edtShipVia,
                               cboDateReqd,    edtPlannedDlvDate, edtToBeShipped, edtActualDlvDate, edtWeight,
                               edtListerName,  edtFileName,   edtPackSlip,    edtVessaly,     edtNotes};
    for (int a = 0; a < AreaCount; ++a)
        adminOnly << edtFabCnt[a] << edtFab[a] << edtMen[a];
    for (QWidget *w : adminOnly)
        w->setEnabled(admin);
    // The pieces and the board's boxes stay open to everybody.
    if (!ViewUnavailable) {
        // The row-dependent parts run only when the row loaded.
        lblLastModifiedByLister->setVisible(VarToBoolDef(adsHeader->value(kLastModifiedByLister)));
        ShowHoursAndCrewBoxes();
        UpdateDetailTotals();
    }
    // Focus goes to non-empty, enabled notes, otherwise to the project name if that is enabled.
    const bool notes = !edtNotes->toPlainText().isEmpty();
    if (notes && edtNotes->isEnabled())
        edtNotes->setFocus();
    else if (edtProjectName->isEnabled())
        edtProjectName->setFocus();
}

void TfrmSchedDetail::showEvent(QShowEvent *event)
{
    TBaseDialog::showEvent(event);
    // Runs FormShow, the monitor placement and the close timer on the first show only, since the
    // dialog can be hidden and shown again.
    if (!m_shownOnce) {
        m_shownOnce = true;
        FormShow();
        KeepFormOnMonitor(this);
        CkCloseTimer->start();
    }
}

double TfrmSchedDetail::rowFloat(const QString &field) const
{
    // Returns 0 when the dataset is closed or empty or the field is not in the query, so a missing
    // column reads as zero hours.
    if (!adsHeader->isOpen() || adsHeader->isEmpty() || !adsHeader->hasField(field))
        return 0.0;
    return VarToFloatDef(adsHeader->value(field));
}

QString TfrmSchedDetail::HoursFieldOf(int area) const
{
    // For example, Line in the Line/Nipple mode reads FabLineCombined, while Nipple reads
    // FabNipple.
    if (area == Line && m_services.LinesNipplesCombined)
        return QStringLiteral("FabLineCombined");
    if (area == Welded && m_services.WeldMainsCombined)
        return QStringLiteral("FabWeldedCombined");
    return QStringLiteral("Fab") + Word(area);
}

void TfrmSchedDetail::ShowHoursAndCrewBoxes()
{
    for (int a = 0; a < AreaCount; ++a) {
        // The hours boxes always show the stored row values, so after a rescale they reflect the
        // new hours.
        edtFab[a]->setText(HoursToHMM(rowFloat(HoursFieldOf(a))));
        // The crew boxes too: a rescale of a combined pair sets the partner's.
        const QString men = QStringLiteral("Men") + Word(a);
        const bool known = adsHeader->isOpen() && !adsHeader->isEmpty() && adsHeader->hasField(men);
        // A crew box shows blank when the field is missing from the query or null.
        edtMen[a]->setText(known && !adsHeader->isNull(men) ? VarToIntStr(adsHeader->value(men)) : QString());
    }
}

void TfrmSchedDetail::UpdateDetailTotals()
{
    int operations = 0;
    int pieces = 0;
    // isHidden reflects only an explicit hide, so this also works before the dialog is visible and
    // while the whole area panel is hidden in board mode.
    for (int a = 0; a < AreaCount; ++a) {
        // A hidden box of a combined pair is counted in the combined one.
        if (!edtFabCnt[a]->isHidden())
            operations += ParseIntText(edtFabCnt[a]->text());
        // Pieces are summed from every row, including the Nipple pieces box that stays visible in
        // the combined mode.
        pieces += ParseIntText(edtPieces[a]->text());
    }
    // The estimated hours as the boxes show them: a combined pair's hours are
    // its combined area's.
    long double hours = 0;
    for (int a = 0; a < AreaCount; ++a)
        if (!edtFab[a]->isHidden())
            hours += rowFloat(HoursFieldOf(a));
    lblOperTotal->setText(QString::number(operations));
    lblPcTotal->setText(QString::number(pieces));
    lblHrTotal->setText(HoursToHMM(double(hours)));
}

// --- validators ----------------------------------------------------------------------------------------

void TfrmSchedDetail::edtMenPropertiesValidate(int area)
{
    QLineEdit *e = edtMen[area];
    // isModified is set only by user typing. Clearing it makes a repeat call (hideEvent calls
    // every box, then re-emits the focused one) do nothing.
    if (!e->isModified() || ViewUnavailable)
        return;
    e->setModified(false);
    const QString field = QStringLiteral("Men") + Word(area);
    const int typed = VarToIntDef(e->text().trimmed());
    const int current = VarToIntDef(adsHeader->value(field));
    // No write and no rescale happen when the number is unchanged, for example from 2 to "02".
    if (typed == current)
        return;
    // A blank box writes null. If the write is refused, the box goes back to the stored crew.
    if (!m_links->writeField(field, e->text().trimmed().isEmpty() ? QVariant() : QVariant(typed))) {
        e->setText(QString::number(current));
        return;
    }
    // Records the change, for example Line from 2 to 4 men, for the rescale that DetailRecalc runs
    // on this row.
    DetailRules.crew.request(kCrewArea[area], current, typed);
    PostMessage(this, WM_DETAILRECALC);
}

void TfrmSchedDetail::edtFabPropertiesValidate(int area)
{
    QLineEdit *e = edtFab[area];
    if (!e->isModified() || ViewUnavailable)
        return;
    e->setModified(false);
    // Writes to the combined field in a combined mode, so the hidden partner's hours are never
    // written from here.
    if (m_links->writeField(HoursFieldOf(area), ParseHoursText(e->text())))
        PostMessage(this, WM_DETAILRECALC);
}

void TfrmSchedDetail::DetailRecalc()
{
    // Does nothing without a readable open row, so a message posted after the dataset closed is
    // harmless.
    if (ViewUnavailable || !adsHeader->isOpen() || adsHeader->isEmpty())
        return;
    // The rescale runs only while a crew change is pending. The dataset is put into edit mode
    // because the rescale writes the hours columns that WithRescaleColumns added to the query.
    if (DetailRules.crew.any()) {
        try {
            if (!adsHeader->isEditing())
                adsHeader->edit();
            DatasetRecord record(*adsHeader);
            RescaleHoursForMen(record, DetailRules);
        } catch (const DbError &) {
            // A failed rescale warns but still refreshes the boxes below from whatever the row
            // holds.
            TimedMessageBox(this, JobDialogTexts::NotSaved, JobDialogTexts::NotSavedCaption, MB_OK | MB_ICONWARNING);
        }
    }
    ShowHoursAndCrewBoxes();
    UpdateDetailTotals();
}

// --- leaving, saving -----------------------------------------------------------------------------------------

bool TfrmSchedDetail::SaveDetailEdits()
{
    // Returns true when there is nothing to post; m_saving stops a nested call while a save is
    // already in progress.
    if (m_saving || ViewUnavailable || !adsHeader->isOpen() || !adsHeader->isEditing())
        return true;
    // FlagScope restores m_saving when the function leaves, including by exception.
    FlagScope saving(m_saving, true);
    try {
        adsHeader->setValue(kLastUpdated, QVariant::fromValue(TDateTime(Now())));
        adsHeader->setValue(kLastModifiedByLister, false);
        // The week keys, to-do counts and combined fields follow the typed
        // values in the same write, so other copies never read them stale;
        // the rules keep the stamps above.
        JobRuleContext rules;
        // The rules combine program settings with this dialog's modes, and use PLC numbering only
        // on a server connection.
        ReadProgramSettings(rules);
        rules.LinesNipplesCombined = m_services.LinesNipplesCombined;
        rules.WeldMainsCombined = m_services.WeldMainsCombined;
        rules.NoneWarehouseMode = m_services.NoneWarehouseMode;
        if (m_services.schedule && m_services.schedule->isServer())
            InstallPlcNumbering(rules, *m_services.schedule);
        // Both stamps are set before the rules run and are posted in the same write.
        RunJobRecordRules(*adsHeader, rules);
        adsHeader->post();
        return true;
    } catch (const DbError &) {
        try {
            // Errors from cancel are ignored so the reload and the warning still happen.
            adsHeader->cancel();
        } catch (...) {
        }
        // The boxes show the row as stored, so a later save writes nothing of
        // the refused edit.
        m_links->load();
        ShowHoursAndCrewBoxes();
        TimedMessageBox(this, JobDialogTexts::NotSaved, JobDialogTexts::NotSavedCaption, MB_OK | MB_ICONWARNING);
        return false;
    }
}

void TfrmSchedDetail::hideEvent(QHideEvent *event)
{
    // Boxes still holding a typed value are validated before the row is saved.
    for (int a = 0; a < AreaCount; ++a) {
        edtMenPropertiesValidate(a);
        edtFabPropertiesValidate(a);
    }
    // Re-sends editingFinished for the focused box so its handlers store what is still being
    // typed.
    if (QWidget *f = focusWidget())
        if (auto *e = qobject_cast<QLineEdit *>(f))
            emit e->editingFinished();
    // Delivers events already posted to the dialog, such as the recalc message, so the rescaled
    // hours reach the row before it is saved.
    QCoreApplication::sendPostedEvents(this);
    SaveDetailEdits();
    TBaseDialog::hideEvent(event);
}

void TfrmSchedDetail::btnExitClick()
{
    // Hiding triggers hideEvent, which saves before the modal result is set.
    hide();
    setModalResult(mrOk);
    QApplication::processEvents();
}

void TfrmSchedDetail::reject()
{
    btnExitClick();
}

void TfrmSchedDetail::CkCloseTimerTimer()
{
    // Acts only after a modal result has been set; it then stops polling and leaves through the
    // normal exit path if the dialog is still visible.
    if (modalResult() == mrNone)
        return;
    CkCloseTimer->stop();
    if (isVisible())
        btnExitClick();
}

void TfrmSchedDetail::done(int result)
{
    // Saves before the base dialog closes, covering every close path that goes through done.
    SaveDetailEdits();
    TBaseDialog::done(result);
}

int TfrmSchedDetail::exec()
{
    // An unreadable row is never shown. The user is warned, the main window is asked to reopen the
    // schedule, and mrCancel is returned.
    if (ViewUnavailable) {
        TimedMessageBox(this, JobDialogTexts::Unavailable, JobDialogTexts::UnavailableCaption, MB_OK | MB_ICONWARNING);
        if (m_services.mainWindow)
            PostMessage(m_services.mainWindow, WM_REOPENSCHEDULE);
        return mrCancel;
    }
    const int result = TBaseDialog::exec();
    SaveDetailEdits();
    // A modal result set by btnExitClick or the timer takes precedence over exec's own return
    // value.
    return modalResult() != mrNone ? modalResult() : result;
}
