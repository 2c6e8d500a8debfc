/*
 * Shows one job's JobHeader row from the schedule store in a dialog and edits it there, with a
 * branch drop-down filled from a separate read-only SQLite branch list. It also prints the header
 * as a one-page sheet. The constructor builds and links the editors and then runs FormCreate,
 * which opens both datasets; a failure sets ViewUnavailable, and exec then shows a message and
 * returns mrCancel without showing the dialog. Edits go into the row at once through
 * DialogFieldLinks, and SaveHeaderEdits posts them when the dialog hides, in done, after exec and
 * right after a branch choice. Exit requires a project name, and Esc and the window's close run
 * the same rule.
 */
#include "jobs/dialogs/HeaderFrm.h"

#include "common/DateTexts.h"
#include "common/FoundFiles.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/ReportMargins.h"
#include "common/ValueConversions.h"
#include "grid/ListHelpers.h"
#include "jobs/JobStoreRules.h"
#include "jobs/NoteFrm.h"
#include "jobs/dialogs/FieldLinks.h"
#include "platform/DateSerial.h"
#include "platform/FlagScope.h"
#include "platform/HeaderStrip.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowMessages.h"
#include "platform/WindowPlacement.h"
#include "platform/db/Dataset.h"
#include "platform/db/DbError.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

// Set when construction ends. The destructor clears it only while it still points at that
// instance, since a later dialog may have replaced it.
TfrmHeader *frmHeader = nullptr;

namespace {

// Field names read or written in more than one place: loading, the branch choice, the lister check
// and saving.
const QString kProjectName = QStringLiteral("Project Name");
const QString kImportOK = QStringLiteral("ImportOK");
const QString kShipToNew = QStringLiteral("ShipToNew");
const QString kListerName = QStringLiteral("ListerName");
const QString kBidNumber = QStringLiteral("BidNumber");
const QString kWarehouse = QStringLiteral("Warehouse");
const QString kLastUpdated = QStringLiteral("LastUpdated");
const QString kLastModifiedByLister = QStringLiteral("LastModifiedByLister");
const QString kIndent = QStringLiteral("    ");

// Takes the later of a backslash or a slash, so mixed paths work: "C:\jobs/a.job" gives 7. A name
// with no separator gives -1, and mid(0) then keeps the whole name.
int SeparatorPos(const QString &fileName)
{
    return std::max(fileName.lastIndexOf(QLatin1Char('\\')), fileName.lastIndexOf(QLatin1Char('/')));
}

} // namespace

QString JobFileBaseName(const QString &fileName)
{
    return fileName.mid(SeparatorPos(fileName) + 1);
}

// Drops the last extension only: "a.b.job" gives "a.b". Because of dot > 0, a name that starts
// with its only dot, such as ".job", is kept whole.
QString JobFileTitle(const QString &fileName)
{
    const QString base = JobFileBaseName(fileName);
    const int dot = base.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? base.left(dot) : base;
}

// --- creation -------------------------------------------------------------------------------------

TfrmHeader::TfrmHeader(QWidget *caller, const HeaderDialogServices &services)
    : TBaseDialog(caller, HeaderTexts::Header), m_services(services)
{
    setObjectName(QStringLiteral("frmHeader"));
    setWindowTitle(HeaderTexts::Caption);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    adsBranches = new Dataset(this);
    adsBranches->setObjectName(QStringLiteral("adsBranches"));
    adsHeader = new Dataset(this);
    adsHeader->setObjectName(QStringLiteral("adsHeader"));
    // Created before buildControls, which links every editor to its field through it. onError
    // covers single-field writes; a failed post is handled in SaveHeaderEdits.
    m_links = new DialogFieldLinks(*adsHeader, this);
    m_links->onError = [this](const DbError &) {
        TimedMessageBox(this, JobDialogTexts::NotSaved, JobDialogTexts::NotSavedCaption, MB_OK | MB_ICONWARNING);
    };
    buildControls();

    // Ticks every second once the dialog is first shown, and ends the dialog when its modal result
    // is set from outside (see CkCloseTimerTimer).
    CkCloseTimer = new QTimer(this);
    CkCloseTimer->setObjectName(QStringLiteral("CkCloseTimer"));
    CkCloseTimer->setInterval(1000);
    connect(CkCloseTimer, &QTimer::timeout, this, &TfrmHeader::CkCloseTimerTimer);

    // Printing draws through PrintHeaderSheet. FormCreate runs after the controls and links exist,
    // because it loads the editors.
    ReportSystem1.onPrint = [this](ReportCanvas &c) { PrintHeaderSheet(c); };
    FormCreate();
    frmHeader = this;
}

// The datasets are closed before aconLocations, the connection adsBranches reads through.
TfrmHeader::~TfrmHeader()
{
    if (frmHeader == this)
        frmHeader = nullptr;
    CloseQuietly(adsHeader);
    CloseQuietly(adsBranches);
    aconLocations.close();
}

void TfrmHeader::buildControls()
{
    QWidget *b = body();
    // A maxLength of 0 leaves the line edit's own default length.
    auto edit = [b](const char *name, int maxLength = 0) {
        auto *e = new QLineEdit(b);
        e->setObjectName(QLatin1String(name));
        if (maxLength > 0)
            e->setMaxLength(maxLength);
        return e;
    };
    auto label = [b](const QString &text, const char *name = nullptr) {
        auto *l = new QLabel(text, b);
        if (name)
            l->setObjectName(QLatin1String(name));
        return l;
    };
    auto check = [b](const char *name, const QString &text) {
        auto *c = new QCheckBox(text, b);
        c->setObjectName(QLatin1String(name));
        return c;
    };
    edtProjectName = edit("edtProjectName");
    edtCompanyName = edit("edtCompanyName");
    edtCustomerName = edit("edtCustomerName");
    edtShipTo1 = edit("edtShipTo1", 40);
    edtShipTo2 = edit("edtShipTo2", 40);
    edtShipTo3 = edit("edtShipTo3", 40);
    edtShipTo4 = edit("edtShipTo4", 40);
    edtShipTo5 = edit("edtShipTo5", 40);
    edtShipToCity = edit("edtShipToCity", 30);
    edtShipToState = edit("edtShipToState", 2);
    edtZip = edit("edtZip", 6);
    edtShipToCountry = edit("edtShipToCountry", 5);
    lblShipToCity = label(QStringLiteral("City"), "lblShipToCity");
    lblShipToState = label(QStringLiteral("State"), "lblShipToState");
    lblZip = label(QStringLiteral("Postal code"), "lblZip");
    lblShipToCountry = label(QStringLiteral("Country"), "lblShipToCountry");
    chkShipToNew = check("chkShipToNew", QStringLiteral("City, State, Zip format"));
    edtShipVia = edit("edtShipVia", 40);
    // A line edit that accepts only digits and "/", matching the short date form. It is linked as
    // a Date field, so its text is stored only when the box is left.
    cboDateReqd = edit("cboDateReqd", 10);
    cboDateReqd->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9/]*")), cboDateReqd));
    edtPO = edit("edtPO", 25);
    edtJobNumber = edit("edtJobNumber", 15);
    edtTarnwickPicktTicket = edit("edtTarnwickPicktTicket", 9);
    edtCustPhone = edit("edtCustPhone", 20);
    edtListerNamePhone = edit("edtListerNamePhone", 30);
    edtSalesCode = edit("edtSalesCode", 6);
    edtCustomerID = edit("edtCustomerID", 6);
    // The store keeps the customer ID as a number.
    edtCustomerID->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edtCustomerID));
    // Seven extra lines of 120 characters, named edtExtra1 to edtExtra7 and stored in fields
    // Extra1 to Extra7.
    for (int i = 0; i < 7; ++i)
        edtExtra[i] = edit(QStringLiteral("edtExtra%1").arg(i + 1).toLatin1().constData(), 120);

    // Editable with a read-only line edit, so setCurrentText can show a stored warehouse code even
    // when the list lacks it, while typing stays blocked. The table view shows code and name, and
    // the box shows column 0, the code.
    cboBranches = new QComboBox(b);
    cboBranches->setObjectName(QStringLiteral("cboBranches"));
    cboBranches->setEditable(true);
    cboBranches->lineEdit()->setReadOnly(true);
    cboBranches->setMaxVisibleItems(20);
    m_branchModel = new QStandardItemModel(0, 2, cboBranches);
    m_branchModel->setHorizontalHeaderLabels({QStringLiteral("Whse"), QStringLiteral("Name")});
    auto *list = new QTableView(cboBranches);
    list->setObjectName(QStringLiteral("cboBranchesList"));
    list->verticalHeader()->hide();
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->horizontalHeader()->setStretchLastSection(true);
    cboBranches->setModel(m_branchModel);
    cboBranches->setView(list);
    cboBranches->setModelColumn(0);
    cboBranches->setMinimumWidth(90);
    list->setMinimumWidth(260);
    // activated is emitted only for a user's choice, not for setCurrentText during loading.
    connect(cboBranches, qOverload<int>(&QComboBox::activated), this, &TfrmHeader::cboBranchesPropertiesCloseUp);
    lblBranch = label(QString(), "lblBranch");

    chkQuoteOnly = check("chkQuoteOnly", QStringLiteral("Quote Only"));
    chkSketch = check("chkSketch", QStringLiteral("See Sketch"));
    chkGlvNip = check("chkGlvNip", QStringLiteral("Use GLV nipples on XL pipe"));
    chkSubMatl = check("chkSubMatl", QStringLiteral("Ok to Substitute least expensive material"));
    chkImportNipples = check("chkImportNipples", QStringLiteral("Use Import nipples for short pipe"));
    rdoDomestic = new QRadioButton(HeaderTexts::DomesticOnly, b);
    rdoDomestic->setObjectName(QStringLiteral("rdoDomestic"));
    rdoImportOK = new QRadioButton(HeaderTexts::ImportOkToSub, b);
    rdoImportOK->setObjectName(QStringLiteral("rdoImportOK"));
    // Stay hidden unless LoadHeaderForFile finds a bid number.
    lblBidNumberDesc = label(QStringLiteral("Bid #"), "lblBidNumberDesc");
    lblBidNumber = label(QString(), "lblBidNumber");
    lblBidNumberDesc->hide();
    lblBidNumber->hide();

    btnPrint = new QPushButton(QStringLiteral("Print"), b);
    btnPrint->setObjectName(QStringLiteral("btnPrint"));
    btnExit = new QPushButton(QStringLiteral("Exit"), b);
    btnExit->setObjectName(QStringLiteral("btnExit"));
    // Without auto-default, Enter in an editor presses neither button.
    for (QPushButton *p : {btnPrint, btnExit})
        p->setAutoDefault(false);
    connect(btnPrint, &QPushButton::clicked, this, &TfrmHeader::btnPrintClick);
    connect(btnExit, &QPushButton::clicked, this, &TfrmHeader::btnExitClick);
    // Drops every earlier connection from the close image to this dialog, so its click runs
    // imgCloseClick only.
    closeImage()->disconnect(this);
    connect(closeImage(), &QAbstractButton::clicked, this, &TfrmHeader::imgCloseClick);
    minimizeImage()->hide();

    // Left: names and the ship-to address; right: numbers, branch, options.
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(3);
    int row = 0;
    auto left = [&](const QString &caption, QWidget *w) {
        grid->addWidget(label(caption), row, 0);
        grid->addWidget(w, row, 1);
        ++row;
    };
    left(QStringLiteral("Project Name"), edtProjectName);
    left(QStringLiteral("Company Name"), edtCompanyName);
    left(QStringLiteral("Company Contact"), edtCustomerName);
    grid->addWidget(label(QStringLiteral("Ship To")), row, 0);
    for (QLineEdit *e : {edtShipTo1, edtShipTo2, edtShipTo3, edtShipTo4, edtShipTo5})
        grid->addWidget(e, row++, 1);
    grid->addWidget(lblShipToCity, row, 0);
    grid->addWidget(edtShipToCity, row++, 1);
    auto *stateZip = new QHBoxLayout;
    stateZip->addWidget(edtShipToState);
    stateZip->addWidget(lblZip);
    stateZip->addWidget(edtZip);
    stateZip->addWidget(lblShipToCountry);
    stateZip->addWidget(edtShipToCountry);
    edtShipToState->setMaximumWidth(40);
    edtZip->setMaximumWidth(70);
    edtShipToCountry->setMaximumWidth(60);
    grid->addWidget(lblShipToState, row, 0);
    grid->addLayout(stateZip, row++, 1);
    grid->addWidget(chkShipToNew, row++, 1);
    left(QStringLiteral("Ship Via"), edtShipVia);
    left(QStringLiteral("Date Required on site"), cboDateReqd);
    const int leftRows = row;

    row = 0;
    auto right = [&](const QString &caption, QWidget *w) {
        grid->addWidget(label(caption), row, 2);
        grid->addWidget(w, row, 3);
        ++row;
    };
    right(QStringLiteral("PO Number"), edtPO);
    right(QStringLiteral("Job Number"), edtJobNumber);
    right(QStringLiteral("Pick Ticket Number"), edtTarnwickPicktTicket);
    right(QStringLiteral("Company Phone number"), edtCustPhone);
    right(QStringLiteral("Lister Name & Phone number"), edtListerNamePhone);
    auto *branch = new QHBoxLayout;
    branch->addWidget(cboBranches);
    branch->addWidget(lblBranch, 1);
    grid->addWidget(label(QStringLiteral("Shop Location")), row, 2);
    grid->addLayout(branch, row++, 3);
    right(QStringLiteral("Salesman Code"), edtSalesCode);
    right(QStringLiteral("Customer ID"), edtCustomerID);
    for (QCheckBox *c : {chkQuoteOnly, chkSketch, chkGlvNip, chkSubMatl, chkImportNipples})
        grid->addWidget(c, row++, 3);
    auto *radios = new QHBoxLayout;
    radios->addWidget(rdoDomestic);
    radios->addWidget(rdoImportOK);
    radios->addStretch();
    grid->addLayout(radios, row++, 3);
    auto *bid = new QHBoxLayout;
    bid->addWidget(lblBidNumberDesc);
    bid->addWidget(lblBidNumber, 1);
    grid->addLayout(bid, row++, 3);
    row = std::max(row, leftRows);
    grid->addWidget(label(QStringLiteral("Extra Information")), row++, 0, 1, 4);
    for (QLineEdit *e : edtExtra)
        grid->addWidget(e, row++, 0, 1, 4);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnPrint);
    buttons->addWidget(btnExit);
    auto *outer = new QVBoxLayout(b);
    outer->setContentsMargins(8, 6, 8, 8);
    outer->addLayout(grid);
    outer->addStretch();
    outer->addLayout(buttons);

    using K = DialogFieldLinks::Kind;
    m_links->link(edtProjectName, kProjectName);
    m_links->link(edtCompanyName, QStringLiteral("CompanyName"));
    m_links->link(edtCustomerName, QStringLiteral("CustomerName"));
    // Fields ShipTo1 to ShipTo5 match the five ship-to edits in order.
    const QLineEdit *const shipTo[] = {edtShipTo1, edtShipTo2, edtShipTo3, edtShipTo4, edtShipTo5};
    for (int i = 0; i < 5; ++i)
        m_links->link(const_cast<QLineEdit *>(shipTo[i]), QStringLiteral("ShipTo%1").arg(i + 1));
    m_links->link(edtShipToCity, QStringLiteral("ShipToCity"));
    // The state is upper-cased as typed. The date field is written on leaving, and the customer ID
    // is stored as a number or as null when blank.
    m_links->link(edtShipToState, QStringLiteral("ShipToState"), K::UpperText);
    m_links->link(edtZip, QStringLiteral("ShipToZip"));
    m_links->link(edtShipToCountry, QStringLiteral("ShipToCountry"));
    m_links->link(chkShipToNew, kShipToNew);
    m_links->link(edtShipVia, QStringLiteral("ShipVia"));
    m_links->link(cboDateReqd, QStringLiteral("DateReqd"), K::Date);
    m_links->link(edtPO, QStringLiteral("PONumber"));
    m_links->link(edtJobNumber, QStringLiteral("JobNumber"));
    m_links->link(edtTarnwickPicktTicket, QStringLiteral("Orrery"));
    m_links->link(edtCustPhone, QStringLiteral("CustPhone"));
    m_links->link(edtListerNamePhone, QStringLiteral("ListerNamePhone"));
    m_links->link(edtSalesCode, QStringLiteral("SalesCode"));
    m_links->link(edtCustomerID, QStringLiteral("CustomerID"), K::Integer);
    m_links->link(chkQuoteOnly, QStringLiteral("QuoteOnly"));
    m_links->link(chkSketch, QStringLiteral("Sketch"));
    m_links->link(chkGlvNip, QStringLiteral("GlvNip"));
    m_links->link(chkSubMatl, QStringLiteral("SubMatl"));
    m_links->link(chkImportNipples, QStringLiteral("ImportNip"));
    for (int i = 0; i < 7; ++i)
        m_links->link(edtExtra[i], QStringLiteral("Extra%1").arg(i + 1));
    // Connected after the link made above, so the ShipToNew write runs before the address lines
    // are shown or hidden.
    connect(chkShipToNew, &QCheckBox::clicked, this, &TfrmHeader::chkShipToNewClick);
}

// Any earlier open row is closed first. The column list is pasted into the SQL text, so it must
// pass IsPlainColumnList, while the job ID is bound as a parameter. Any DbError leaves the dataset
// closed and gives false.
bool TfrmHeader::openHeaderRow(const QString &columns)
{
    CloseQuietly(adsHeader);
    if (!IsPlainColumnList(columns))
        return false;
    try {
        adsHeader->setConnection(m_services.schedule);
        ApplyJobHeaderFieldTypes(*adsHeader);
        adsHeader->setSql(QStringLiteral("SELECT %1 FROM JobHeader WHERE JobID = ?").arg(columns), {m_services.jobId});
        adsHeader->open();
        return true;
    } catch (const DbError &) {
        CloseQuietly(adsHeader);
        return false;
    }
}

// The branch list may fail without harm: the drop-down just stays empty. Every failure on the
// header side sets ViewUnavailable and stops here, before the editors are loaded.
void TfrmHeader::FormCreate()
{
    // The branch list of the drop-down, from the list file beside the program.
    try {
        ConnectionSettings s;
        s.kind = StoreKind::Sqlite;
        s.filePath = m_services.branchListPath;
        s.readOnly = true;
        aconLocations.open(s);
        adsBranches->setConnection(&aconLocations);
        adsBranches->setSql(QStringLiteral("SELECT * FROM Branches ORDER BY SortOrder"));
        adsBranches->open();
    } catch (const DbError &) {
        CloseQuietly(adsBranches);
    }
    fillBranchList();

    // A missing or closed schedule connection, or a blank job ID, leaves nothing to show.
    if (!m_services.schedule || !m_services.schedule->isOpen() || m_services.jobId.trimmed().isEmpty()) {
        ViewUnavailable = true;
        return;
    }
    // If the current column list fails, the older list is tried, and OpenedWithOldColumns records
    // that it was used.
    if (!openHeaderRow(m_services.columns)) {
        OpenedWithOldColumns = openHeaderRow(m_services.columnsOld);
        if (!OpenedWithOldColumns) {
            ViewUnavailable = true;
            return;
        }
    }
    // The whole-job record of a family, else the only row.
    LocateSplitLevelRow(*adsHeader);
    // No row, or an ID that is not positive, counts as unavailable.
    if (adsHeader->isEmpty() || VarToIntDef(adsHeader->value(QStringLiteral("ID"))) <= 0) {
        ViewUnavailable = true;
        return;
    }
    cboBranches->setCurrentText(VarToTrimmedStr(adsHeader->value(kWarehouse)));
    // A job of the current user's own list opens in the city-state-zip
    // format. A list without the lister's name (older stores) leaves the
    // format alone rather than refusing the job.
    if (adsHeader->hasField(kListerName) && !VarToBoolDef(adsHeader->value(kShipToNew))) {
        const QString lister = VarToTrimmedStr(adsHeader->value(kListerName));
        if (!lister.isEmpty() && lister.compare(m_services.CurrentUserName.trimmed(), Qt::CaseInsensitive) == 0) {
            try {
                adsHeader->edit();
                adsHeader->setValue(kShipToNew, true);
                adsHeader->post();
            } catch (const DbError &) {
                try {
                    adsHeader->cancel();
                } catch (...) {
                }
                ViewUnavailable = true;
                return;
            }
        }
    }
    // Loaded after the possible ShipToNew post, so the tick box shows the stored value.
    m_links->load();
    ShowBranchName();
    ApplyFormScale(this);
    // Scaling comes first; the size is then raised to at least 860 by 640.
    resize(std::max(width(), 860), std::max(height(), 640));
}

// Rebuilds the model from scratch. A closed branch dataset leaves the list empty.
void TfrmHeader::fillBranchList()
{
    m_branchModel->removeRows(0, m_branchModel->rowCount());
    if (!adsBranches->isOpen())
        return;
    for (int r = 0; r < adsBranches->recordCount(); ++r) {
        QList<QStandardItem *> items;
        items << new QStandardItem(VarToTrimmedStr(adsBranches->value(r, kWarehouse)))
              << new QStandardItem(VarToTrimmedStr(adsBranches->value(r, QStringLiteral("Name"))));
        m_branchModel->appendRow(items);
    }
}

// The first branch whose trimmed warehouse code matches, ignoring case, gives the name. A closed
// list, an empty code or no match all give an empty string.
QString TfrmHeader::branchNameOf(const QString &code) const
{
    if (!adsBranches->isOpen() || code.isEmpty())
        return QString();
    for (int r = 0; r < adsBranches->recordCount(); ++r)
        if (VarToTrimmedStr(adsBranches->value(r, kWarehouse)).compare(code, Qt::CaseInsensitive) == 0)
            return VarToTrimmedStr(adsBranches->value(r, QStringLiteral("Name")));
    return QString();
}

// --- LoadHeaderForFile, branch --------------------------------------------------------------------

bool TfrmHeader::importOkStored() const
{
    // False when there is no row to read.
    return adsHeader->isOpen() && !adsHeader->isEmpty() && VarToBoolDef(adsHeader->value(kImportOK));
}

// The file name and caption are set even when the view is unavailable, but nothing else is.
void TfrmHeader::LoadHeaderForFile(const QString &fileName)
{
    JobFileName = fileName;
    setCaptionText(HeaderTexts::HeaderPrefix + JobFileBaseName(fileName));
    if (ViewUnavailable)
        return;
    // ImportOK is not linked to an editor. The radio buttons are set from the stored value here
    // and written back by SaveHeaderEdits.
    const bool importOk = importOkStored();
    rdoDomestic->setChecked(!importOk);
    rdoImportOK->setChecked(importOk);
    ShowBranchName();
    // An empty project name is filled in from the file title: "C:/jobs/Main St.job" gives "Main
    // St". The value goes into the row (it is posted later) and is then shown again through
    // loadOne.
    if (edtProjectName->text().isEmpty()) {
        const QString title = JobFileTitle(fileName);
        if (!title.isEmpty() && m_links->writeField(kProjectName, title))
            m_links->loadOne(edtProjectName);
    }
    // The labels are shown only when the field exists and holds text; nothing here hides them
    // again.
    if (adsHeader->hasField(kBidNumber)) {
        const QString bid = VarToTrimmedStr(adsHeader->value(kBidNumber));
        if (!bid.isEmpty()) {
            lblBidNumber->setText(bid);
            lblBidNumberDesc->show();
            lblBidNumber->show();
        }
    }
}

void TfrmHeader::ShowBranchName()
{
    lblBranch->clear();
    const QString code = cboBranches->currentText().trimmed();
    if (!code.isEmpty())
        lblBranch->setText(branchNameOf(code));
}

// row comes from activated and is checked against the model. The code is written into Warehouse
// and posted straight away. The branch name is refreshed even when nothing was chosen or the view
// is unavailable.
void TfrmHeader::cboBranchesPropertiesCloseUp(int row)
{
    if (row >= 0 && row < m_branchModel->rowCount() && !ViewUnavailable) {
        const QString code = m_branchModel->item(row, 0)->text();
        cboBranches->setCurrentText(code);
        // The choice is stored at once.
        if (m_links->writeField(kWarehouse, code))
            SaveHeaderEdits();
    }
    ShowBranchName();
}

void TfrmHeader::chkShipToNewClick()
{
    const bool cityStateZip = chkShipToNew->isChecked();
    edtShipTo4->setVisible(!cityStateZip);
    edtShipTo5->setVisible(!cityStateZip);
    for (QWidget *w : std::initializer_list<QWidget *>{edtShipToCity, edtShipToState, edtZip, edtShipToCountry,
                                                      lblShipToCity, lblShipToState, lblZip, lblShipToCountry})
        w->setVisible(cityStateZip);
}

// --- showing, leaving, saving -----------------------------------------------------------------------

void TfrmHeader::FormShow()
{
    const bool admin = m_services.AdminRights;
    for (QLineEdit *e : findChildren<QLineEdit *>())
        e->setEnabled(admin);
    for (QCheckBox *c : findChildren<QCheckBox *>())
        c->setEnabled(admin);
    for (QRadioButton *r : {rdoDomestic, rdoImportOK})
        r->setEnabled(admin);
    chkShipToNew->setEnabled(true);
    cboBranches->setEnabled(admin && m_services.IsSqlServer);
    cboBranches->lineEdit()->setEnabled(cboBranches->isEnabled());
    // Applies the stored format, which the load set without a click.
    chkShipToNewClick();
    if (edtProjectName->isVisible() && edtProjectName->isEnabled())
        edtProjectName->setFocus();
}

// FormShow, placement on a monitor and the close timer run on the first show only.
void TfrmHeader::showEvent(QShowEvent *event)
{
    TBaseDialog::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        FormShow();
        KeepFormOnMonitor(this);
        CkCloseTimer->start();
    }
}

// Hiding, including the hide done by Exit, posts any pending edits.
void TfrmHeader::hideEvent(QHideEvent *event)
{
    SaveHeaderEdits();
    TBaseDialog::hideEvent(event);
}

// m_saving makes the calls nested inside a save (from hide, done or exec) return at once. A
// closed, empty or unavailable row counts as saved.
bool TfrmHeader::SaveHeaderEdits()
{
    if (m_saving || ViewUnavailable || !adsHeader->isOpen() || adsHeader->isEmpty())
        return true;
    FlagScope saving(m_saving, true);
    try {
        // The Domestic/Import choice goes with the other edits.
        const bool importOk = rdoImportOK->isChecked();
        // ImportOK is written only when exactly one radio button is checked and the choice differs
        // from the stored value.
        if (rdoImportOK->isChecked() != rdoDomestic->isChecked() && importOk != importOkStored()) {
            if (!adsHeader->isEditing())
                adsHeader->edit();
            adsHeader->setValue(kImportOK, importOk);
        }
        // With no pending edit nothing is posted, and LastUpdated and LastModifiedByLister stay
        // untouched.
        if (!adsHeader->isEditing())
            return true;
        adsHeader->setValue(kLastUpdated, QVariant::fromValue(TDateTime(Now())));
        adsHeader->setValue(kLastModifiedByLister, false);
        adsHeader->post();
        return true;
    } catch (const DbError &) {
        // Nothing is written: the row keeps what it held, and the boxes show
        // it, so that a later save does not write half of the refused edit.
        try {
            adsHeader->cancel();
        } catch (...) {
        }
        m_links->load();
        const bool stored = importOkStored();
        rdoDomestic->setChecked(!stored);
        rdoImportOK->setChecked(stored);
        TimedMessageBox(this, JobDialogTexts::NotSaved, JobDialogTexts::NotSavedCaption, MB_OK | MB_ICONWARNING);
        return false;
    }
}

void TfrmHeader::btnExitClick()
{
    // An empty project name blocks Exit only while no modal result is set, so a close that comes
    // from the timer always goes through.
    if (edtProjectName->text().trimmed().isEmpty() && modalResult() == mrNone) {
        TimedMessageBox(this, HeaderTexts::NeedProjectName, HeaderTexts::NeedProjectNameCaption,
                        MB_OK | MB_ICONWARNING);
        edtProjectName->setFocus();
        return;
    }
    // Hiding saves through hideEvent before the result is set.
    hide();
    setModalResult(mrOk);
    QApplication::processEvents();
}

void TfrmHeader::reject()
{
    // Esc and the window's close run the Exit rule.
    btnExitClick();
}

// Polls once a second from the first show. When something else has set a modal result, the timer
// stops and a still-visible dialog runs Exit, which skips the project-name check because the
// result is set.
void TfrmHeader::CkCloseTimerTimer()
{
    if (modalResult() == mrNone)
        return;
    CkCloseTimer->stop();
    if (isVisible())
        btnExitClick();
}

// Edits are posted before the base dialog closes.
void TfrmHeader::done(int result)
{
    SaveHeaderEdits();
    TBaseDialog::done(result);
}

// An unavailable view is never shown. The message appears, the main window is asked to requery the
// schedule, and mrCancel is returned.
int TfrmHeader::exec()
{
    if (ViewUnavailable) {
        TimedMessageBox(this, JobDialogTexts::Unavailable, JobDialogTexts::UnavailableCaption, MB_OK | MB_ICONWARNING);
        if (m_services.mainWindow)
            PostMessage(m_services.mainWindow, WM_REQUERYSCHEDULE);
        return mrCancel;
    }
    // The save after the loop writes only what is still pending. A modal result set by Exit or the
    // timer takes precedence over the loop's own return value.
    const int result = TBaseDialog::exec();
    SaveHeaderEdits();
    return modalResult() != mrNone ? modalResult() : result;
}

// --- printout -----------------------------------------------------------------------------------------

void TfrmHeader::btnPrintClick()
{
    const bool preview = MarkerFilePresent(ProgramFolder, QStringLiteral("Dunel.txt"));
    const ReportRunResult r = RunHeaderSheet(preview ? SheetDestination::Preview : SheetDestination::Printer);
    if (r == ReportRunResult::NoPrinter)
        TimedMessageBox(this, NotesTexts::PrinterErrorText, NotesTexts::PrinterErrorCaption, MB_OK | MB_ICONWARNING);
}

// A letter-size portrait page with margins in inches; the bottom margin is given in tenths, so 5
// gives 0.5. The page itself is drawn by PrintHeaderSheet, which the constructor set as onPrint.
ReportRunResult TfrmHeader::RunHeaderSheet(SheetDestination destination, const QString &pdfFile)
{
    ReportCanvas &r = ReportSystem1;
    r.setPageSize(8.5, 11);
    r.setLandscape(false);
    r.setMargins(ReportLeftMargin, 0.5, 0.5, ReportBottomMarginTenths / 10.0);
    r.setLineHeightFromFont(true);
    r.setTitle(destination == SheetDestination::Preview ? HeaderTexts::PreviewTitle : HeaderTexts::PrintTitle);
    switch (destination) {
    case SheetDestination::Printer: return r.runToPrinter();
    case SheetDestination::Preview: return r.runToPreview(this);
    case SheetDestination::PdfFile: return r.runToPdf(pdfFile);
    case SheetDestination::Recording: return r.runToRecording();
    }
    return ReportRunResult::Failed;
}

// The sheet is drawn from the editors and check boxes, not from the row, so text not yet posted is
// printed too.
void TfrmHeader::PrintHeaderSheet(ReportCanvas &c)
{
    const QString arial = QStringLiteral("Arial");
    // One line of cells: each a bold heading part and a plain value part.
    struct Cell {
        QString bold;
        QString plain;
    };
    // Each cell goes to the next tab in order, and cells beyond the last tab are dropped. The
    // plain part continues where the bold part ended.
    auto line = [&c](std::initializer_list<Cell> cells) {
        const QVector<ReportTab> &tabs = c.tabs();
        int i = 0;
        // A long value is cut a blank short of its cell's edge (or the right
        // margin), never run into the next cell.
        auto fitted = [&c](const QString &text, double x, double edge) {
            const double room = edge - x;
            return c.fitsInWidth(text, room) ? text : c.cutToWidth(text, room - c.textWidth(QStringLiteral(" ")));
        };
        for (const Cell &cell : cells) {
            if (i >= tabs.size())
                break;
            // The cell ends at its tab's right edge or the right limit, whichever comes first: a
            // tab at 0.5 that is 4.0 wide ends at 4.5.
            const double edge = std::min(tabs[i].left + tabs[i].width, c.rightLimit());
            double x = tabs[i++].left;
            if (!cell.bold.isEmpty()) {
                c.setBold(true);
                c.printLeft(fitted(cell.bold, x, edge), x);
                c.setBold(false);
                x = c.xPos();
            }
            if (!cell.plain.isEmpty())
                c.printLeft(fitted(cell.plain, x, edge), x);
        }
        c.newLine();
    };
    // Filled values get the four-space indent; empty ones print nothing.
    auto value = [](const QString &text) { return text.isEmpty() ? QString() : kIndent + text; };
    auto text = [](const QLineEdit *e) { return e->text(); };
    const bool cityStateZip = chkShipToNew->isChecked();

    c.clearTabs();
    c.setFont(arial, 12);
    c.setBold(true);
    c.print(QStringLiteral("Job: ") + JobFileTitle(JobFileName));
    c.setBold(false);
    c.newLine();

    c.setFont(arial, 9);
    c.gotoX(6.9);
    c.setBold(true);
    c.print(QStringLiteral("*"));
    c.setBold(false);
    c.print(rdoImportOK->isChecked() ? HeaderTexts::ImportOkToSub : HeaderTexts::DomesticOnly);
    c.setFont(arial, 12);
    c.newLine();

    c.clearTabs();
    // Two tabs, so each line below has a left cell and a right cell.
    c.setTab(c.leftMargin(), 4.0);
    c.addTab(3.5);
    line({{QStringLiteral("Project Name"), {}}, {QStringLiteral("Company Name"), {}}});
    line({{{}, value(text(edtProjectName))}, {{}, value(text(edtCompanyName))}});
    c.newLine();
    line({{QStringLiteral("Ship To"), {}}, {QStringLiteral("Customer Name"), {}}});
    line({{{}, value(text(edtShipTo1))}, {{}, value(text(edtCustomerName))}});
    line({{{}, value(text(edtShipTo2))}});
    line({{{}, value(text(edtShipTo3))}, {QStringLiteral("Customer Phone number"), {}}});
    // In city-state-zip format the fourth address line is built from its parts, for example
    // "Springfield, IL 62701 US", and ShipTo5 is left out. Otherwise ShipTo4 and ShipTo5 print as
    // they are.
    const QString fourth = cityStateZip ? text(edtShipToCity) + QStringLiteral(", ") + text(edtShipToState).trimmed()
                                              + QLatin1Char(' ') + text(edtZip) + QLatin1Char(' ')
                                              + text(edtShipToCountry)
                                        : text(edtShipTo4);
    line({{{}, value(fourth)}, {{}, value(text(edtCustPhone))}});
    if (!cityStateZip)
        line({{{}, value(text(edtShipTo5))}});
    // An empty first cell moves the heading to the second tab.
    line({{{}, {}}, {QStringLiteral("Lister Name & Phone number"), {}}});
    line({{QStringLiteral("Ship Via"), {}}, {{}, value(text(edtListerNamePhone))}});
    line({{{}, value(text(edtShipVia))}});

    c.clearTabs();
    c.setTab(c.leftMargin(), 4.0);
    c.addTab(2.0);
    c.addTab(1.5);
    line({{{}, {}}, {QStringLiteral("Shop Location"), {}}, {QStringLiteral("Salesman Code"), {}}});
    // The date follows its bold heading on the same cell after two blanks, while the branch name
    // comes from the label, not the code.
    line({{QStringLiteral("Date Required on site"), QStringLiteral("  ") + text(cboDateReqd)},
          {{}, value(lblBranch->text())},
          {{}, value(text(edtSalesCode))}});
    c.newLine();

    c.clearTabs();
    c.setTab(c.leftMargin(), 4.0);
    c.addTab(3.5);
    const QString star = QStringLiteral("* ");
    // A ticked option prints a bold star and the box's own caption; an unticked one leaves its
    // cell empty.
    line({{QStringLiteral("PO Number"), QStringLiteral("   ") + text(edtPO)},
          {chkQuoteOnly->isChecked() ? star : QString(), chkQuoteOnly->isChecked() ? chkQuoteOnly->text() : QString()}});
    line({{{}, {}},
          {chkSubMatl->isChecked() ? star : QString(), chkSubMatl->isChecked() ? chkSubMatl->text() : QString()}});
    line({{QStringLiteral("Job Number"), QStringLiteral("  ") + text(edtJobNumber)},
          {chkSketch->isChecked() ? star : QString(), chkSketch->isChecked() ? chkSketch->text() : QString()}});
    c.newLine();

    c.clearTabs();
    // A single tab, so each extra line prints on its own line; an empty one still takes a line.
    c.setTab(c.leftMargin(), 7.0);
    line({{QStringLiteral("Extra Information"), {}}});
    for (const QLineEdit *e : edtExtra)
        line({{{}, value(text(e))}});
}
