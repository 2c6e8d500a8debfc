/*
 * Runs the SQL import window. The log-on row opens a PostgreSQL connection, aconJob, over which
 * two datasets read JobHeader and JobSystem. A job grid shows the jobs, and the transfer buttons
 * pass a snapshot of the window's choices to an SqlTransfer object that moves jobs between a
 * job.qsd file and the server. SqlSynchRepeat repeats the synch on a timer and drives the transfer
 * buttons and the next-synch label through callbacks set in the constructor. The shared
 * SqlImportHooks carry the server, database, user and password to the rest of the program.
 * FormClose, guarded by m_closed so it runs once, stores the settings row, writes the settings and
 * restores MessageOwner.
 */
#include "admin/SQLImportFrm.h"

#include "common/FileHelpers.h"
#include "common/FoundFiles.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/SecretTexts.h"
#include "common/SuppressErrorReportsGuard.h"
#include "common/SystemInfo.h"
#include "common/TextHelpers.h"
#include "common/UpdateProgress.h"
#include "common/ValueConversions.h"
#include "common/VersionNumbers.h"
#include "datastore/BranchList.h"
#include "datastore/HourGlass.h"
#include "datastore/SchemaDdl.h"
#include "grid/JobGridPaint.h"
#include "jobs/JobStoreRules.h"
#include "platform/IniStore.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowMessages.h"
#include "platform/WindowPlacement.h"
#include "platform/db/DbError.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridBandLayout.h"
#include "platform/grid/GridGroupModel.h"
#include "platform/grid/GridTableModel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const GridCellStyle &StyleGoldBlack = JobGridStyles::cxSGoldBlk;

// Sorted by warehouse, then project name; that column name is quoted because it holds a space.
const QString kJobsSql = QStringLiteral("SELECT * FROM JobHeader ORDER BY Warehouse, \"project name\"");
const QString kSystemSql = QStringLiteral("SELECT * FROM JobSystem");
// Branches with an empty Folder are left out of the combo.
const QString kBranchesSql =
    QStringLiteral("SELECT * FROM Branches WHERE LENGTH(Folder)>0 ORDER BY Warehouse");
// The PLC rows whose number a job of the warehouse carries.
const QString kPlcOfWarehouse =
    QStringLiteral(" FROM PLC LEFT JOIN JobHeader ON PLC.PlcNumber = JobHeader.PlcNumber WHERE JobHeader.Warehouse = ?");

// Every control gets an object name, the same as its member.
QLabel *MakeLabel(const QString &name, const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

QPushButton *MakeButton(const QString &name, const QString &text, QWidget *parent, const QString &hint = QString())
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    // autoDefault is off, so no button becomes the dialog's default on Return; the edits connect
    // returnPressed to btnOpenClick instead.
    b->setAutoDefault(false);
    if (!hint.isEmpty())
        b->setToolTip(hint);
    return b;
}

QLineEdit *MakeEdit(const QString &name, QWidget *parent)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(name);
    return e;
}

// The schedule file of a branch's Folder.
QString BranchFileOf(const QVariant &folder)
{
    const QString f = VarToTrimmedStr(folder);
    // The check on the last four characters ignores letter case: "D:/x/Job.QSD" is kept as it is,
    // while "D:/x/" becomes "D:/x/job.qsd".
    return TakeRight(f, 4).toLower() == QLatin1String(".qsd") ? f : f + QStringLiteral("job.qsd");
}

} // namespace

SqlImportHooks &TheSqlImportHooks()
{
    // A single instance for the program. The constructor reads branchList, mainWindow and
    // SqlDataTransferred from it, so these must be set before a window is created.
    static SqlImportHooks hooks;
    return hooks;
}

// --- set-up texts ------------------------------------------------------------------

QString SqlSetupInstructions()
{
    using namespace SqlImportTexts;
    // Shown in double quotes for the SQL statements, so PostgreSQL keeps their letter case; the
    // pgpass and psql lines use the names bare.
    const QString db = QLatin1Char('"') + DefaultDatabase + QLatin1Char('"');
    const QString user = QLatin1Char('"') + DefaultUser + QLatin1Char('"');
    QStringList t;
    t << QStringLiteral("The names and passwords below are suggestions only, but they must match those used when "
                        "connecting later.")
      << QString()
      << QStringLiteral("1. Install the PostgreSQL server (Debian: apt install postgresql).")
      << QStringLiteral("2. As the server's administrator (sudo -u postgres psql) create the login role and the "
                        "database:")
      << QStringLiteral("     CREATE ROLE %1 LOGIN PASSWORD '<password>';").arg(user)
      << QStringLiteral("     CREATE DATABASE %1 OWNER %2 TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C.UTF-8' "
                        "LC_CTYPE 'C.UTF-8';")
             .arg(db, user)
      << QStringLiteral("   (a UTF-8 character type: the filters then ignore the case of accented letters too)")
      << QStringLiteral("   Replace <password> with a password of your own choice.")
      << QStringLiteral("3. On each computer that connects, put the password into the user's password file "
                        "~/.pgpass (mode 0600), one line:")
      << QStringLiteral("     <server>:5432:%1:%2:<password>").arg(DefaultDatabase, DefaultUser)
      << QStringLiteral("   (typing the password into this window once also writes that line).")
      << QStringLiteral("4. In this program open Options, SQL Import, press \"SQL Server Setup\", choose \"Query "
                        "script to create database\", copy the whole text and run it in the new database "
                        "(psql -h <server> -U %1 -d %2 -f script.sql).")
             .arg(DefaultUser, DefaultDatabase)
      << QStringLiteral("5. After that \"Open SQL Data\" opens the database once the server boxes are filled, and a "
                        "job.qsd file can be chosen and its contents imported.");
    // Lines joined with CRLF, as the notes box shows them.
    return t.join(CRLF);
}

QString SqlSetupScript()
{
    // The same number goes into the schema creation and into the JobSystem Version row, which the
    // window later shows as the SQL version.
    QStringList statements = CreateSchemaSql(ScheduleServerStore, SqlDialect::Postgres, 30114);
    statements << QStringLiteral("INSERT INTO JobSystem (Version, PlcNumber) VALUES (30114, 0)");
    QString out;
    // Each statement ends with a semicolon and a blank line, so the whole text can be run as one
    // script.
    for (const QString &s : std::as_const(statements))
        out += s + QStringLiteral(";") + CRLF + CRLF;
    return out;
}

// --- creation ----------------------------------------------------------------------

TfrmSQLimport::TfrmSQLimport(QWidget *caller)
    : TBaseDialog(caller, SqlImportTexts::Caption), m_hooks(TheSqlImportHooks())
{
    setObjectName(QStringLiteral("frmSQLimport"));
    // 1. The caption with the version.
    ReadProgramVersion();
    setCaptionText(SqlImportTexts::Caption + QStringLiteral("    Version: ") + ProgramVersion + BetaSuffix);
    resize(1200, 962);
    setMinimumWidth(1200);

    adsJobs = new Dataset(this);
    adsJobs->setObjectName(QStringLiteral("adsJobs"));
    // Both datasets use the window's own connection, which btnOpenClick opens later; until then
    // they stay closed.
    adsJobs->setConnection(&aconJob);
    adsJobs->setSql(kJobsSql);
    adsSystem = new Dataset(this);
    adsSystem->setObjectName(QStringLiteral("adsSystem"));
    adsSystem->setConnection(&aconJob);
    adsSystem->setSql(kSystemSql);

    // Controls first, then the grid: buildGrid uses tvJobs from buildControls and adsJobs from
    // above.
    buildControls();
    buildGrid();

    // Without a branch-list connection in the hooks, the transfer gets the window's own
    // m_noBranchList. Without a shared SqlDataTransferred flag, it writes to m_ownTransferred
    // instead.
    Transfer = new SqlTransfer(aconJob, m_hooks.branchList ? *m_hooks.branchList : m_noBranchList, this);
    Transfer->progressOwner = this;
    Transfer->mainWindow = m_hooks.mainWindow;
    Transfer->SqlDataTransferred = m_hooks.SqlDataTransferred ? m_hooks.SqlDataTransferred : &m_ownTransferred;
    Transfer->adsJobs = adsJobs;
    Transfer->adsSystem = adsSystem;
    // Each callback captures this; Transfer and SynchRepeat are children of the window and are
    // only called while it exists.
    Transfer->focusJobGrid = [this] { tvJobs->setFocus(); };
    SynchRepeat = new SqlSynchRepeat(this);
    SynchRepeat->runSynch = [this] { btnSynchSQLMDBClick(); };
    SynchRepeat->setTransferButtons = [this](bool on) {
        // The buttons can be turned on only while connected, whatever the repeat asks for.
        for (QPushButton *b : {btnAddToSql, btnAddToMDB, btnSynchSQLMDB})
            b->setEnabled(on && m_connected);
    };
    SynchRepeat->showSynchNext = [this](bool visible, const QString &text) {
        lblSynchNext->setText(text);
        lblSynchNext->setVisible(visible);
        if (visible)
            lblSynchNext->repaint();
    };

    // 2. Settings; 4. the owner of the timed boxes; 5. the branches.
    readSettings();
    // MessageOwner is saved here and put back in FormClose; while the window is open, timed boxes
    // are owned by it.
    m_savedOwner = MessageOwner;
    MessageOwner = this;
    fillBranches();
    // Starts disconnected: the transfer controls are disabled and the PLC group and labels hidden.
    setConnectedControls(false);
}

TfrmSQLimport::~TfrmSQLimport()
{
    // Closes only when exec or done didn't already, so FormClose runs once per window.
    if (!m_closed)
        FormClose();
}

void TfrmSQLimport::buildControls()
{
    QWidget *b = body();
    auto *root = new QVBoxLayout(b);
    root->setContentsMargins(8, 6, 8, 8);

    // Log-on row.
    auto *login = new QHBoxLayout;
    btnOpen = MakeButton(QStringLiteral("btnOpen"), QStringLiteral("Open SQL Data"), b);
    login->addWidget(btnOpen);
    edtServer = MakeEdit(QStringLiteral("edtServer"), b);
    edtDatabase = MakeEdit(QStringLiteral("edtDatabase"), b);
    edtUser = MakeEdit(QStringLiteral("edtUser"), b);
    edtPassword = MakeEdit(QStringLiteral("edtPassword"), b);
    edtPassword->setEchoMode(QLineEdit::Password);
    const QList<QPair<QString, QLineEdit *>> edits{{QStringLiteral("Server"), edtServer},
                                                   {QStringLiteral("Database"), edtDatabase},
                                                   {QStringLiteral("User"), edtUser},
                                                   {QStringLiteral("Password"), edtPassword}};
    // Each edit gets a label named after its caption, and Return in any of them opens the
    // connection.
    for (const auto &[caption, edit] : edits) {
        login->addWidget(MakeLabel(QStringLiteral("lbl") + caption, caption, b));
        login->addWidget(edit, 1);
        connect(edit, &QLineEdit::returnPressed, this, &TfrmSQLimport::btnOpenClick);
    }
    lblRecordCount = MakeLabel(QStringLiteral("lblRecordCount"), QString(), b);
    login->addWidget(lblRecordCount);
    root->addLayout(login);

    // File row.
    auto *file = new QHBoxLayout;
    file->addWidget(MakeLabel(QStringLiteral("lblSQLTarnwickMDB"), QStringLiteral("Job.QSD file"), b));
    edtSQLTarnwickMDB = MakeEdit(QStringLiteral("edtSQLTarnwickMDB"), b);
    edtSQLTarnwickMDB->setToolTip(QStringLiteral("Double click to browse"));
    // Double clicks on the file edit are caught by eventFilter, which opens the file browser.
    edtSQLTarnwickMDB->installEventFilter(this);
    file->addWidget(edtSQLTarnwickMDB, 3);
    btnMDBrecordCnt = MakeButton(QStringLiteral("btnMDBrecordCnt"), QStringLiteral("QSD Records"), b);
    file->addWidget(btnMDBrecordCnt);
    lblMDBrecordCnt = MakeLabel(QStringLiteral("lblMDBrecordCnt"), QString(), b);
    lblMDBrecordCnt->hide();
    file->addWidget(lblMDBrecordCnt);
    btnDeleteAll = MakeButton(QStringLiteral("btnDeleteAll"), QStringLiteral("Delete SQL records"), b,
                              QStringLiteral("A confirmation will be prompted before proceeding"));
    file->addWidget(btnDeleteAll);
    root->addLayout(file);

    // Branch and transfer rows.
    auto *branch = new QHBoxLayout;
    branch->addWidget(MakeLabel(QStringLiteral("lblBranchDisplay"), QStringLiteral("Whse files:"), b));
    cboBranchDisplay = new QComboBox(b);
    cboBranchDisplay->setObjectName(QStringLiteral("cboBranchDisplay"));
    cboBranchDisplay->setMaxVisibleItems(30);
    branch->addWidget(cboBranchDisplay, 3);
    chkForceWarehouse = new QCheckBox(QStringLiteral("Force Import Warehouse column to  this Whse"), b);
    chkForceWarehouse->setObjectName(QStringLiteral("chkForceWarehouse"));
    branch->addWidget(chkForceWarehouse);
    chkAllSynch = new QCheckBox(QStringLiteral("All Warehouses assigned to Synch"), b);
    chkAllSynch->setObjectName(QStringLiteral("chkAllSynch"));
    branch->addWidget(chkAllSynch);
    root->addLayout(branch);

    auto *transfer = new QHBoxLayout;
    btnAddToSql = MakeButton(QStringLiteral("btnAddToSql"), QStringLiteral("Import From QSD to SQL"), b);
    btnAddToMDB = MakeButton(QStringLiteral("btnAddToMDB"), QStringLiteral("Export To QSD From SQL"), b);
    btnSynchSQLMDB = MakeButton(QStringLiteral("btnSynchSQLMDB"), QStringLiteral("Synch QSD and SQL"), b);
    transfer->addWidget(btnAddToSql);
    transfer->addWidget(btnAddToMDB);
    transfer->addWidget(btnSynchSQLMDB);
    lblSynchMinutes = MakeLabel(QStringLiteral("lblSynchMinutes"), QStringLiteral("Repeat synch minutes"), b);
    transfer->addWidget(lblSynchMinutes);
    edtSynchMinutes = MakeEdit(QStringLiteral("edtSynchMinutes"), b);
    edtSynchMinutes->setText(QStringLiteral("0"));
    edtSynchMinutes->setMaximumWidth(60);
    transfer->addWidget(edtSynchMinutes);
    lblSynchNext = MakeLabel(QStringLiteral("lblSynchNext"), QString(), b);
    lblSynchNext->setStyleSheet(QStringLiteral("color: blue"));
    lblSynchNext->hide();
    transfer->addWidget(lblSynchNext);
    transfer->addStretch(1);
    lblSQLversion = MakeLabel(QStringLiteral("lblSQLversion"), QString(), b);
    // Right-button releases on the version label are caught by eventFilter.
    lblSQLversion->installEventFilter(this);
    transfer->addWidget(lblSQLversion);
    btnSqlSetup = MakeButton(QStringLiteral("btnSqlSetup"), QStringLiteral("SQL Server Setup"), b);
    transfer->addWidget(btnSqlSetup);
    root->addLayout(transfer);

    PopupMenuSqlSetup = new QMenu(this);
    PopupMenuSqlSetup->setObjectName(QStringLiteral("PopupMenuSqlSetup"));
    QAction *instr = PopupMenuSqlSetup->addAction(QStringLiteral("Initial SQL Database creation instructions"));
    instr->setObjectName(QStringLiteral("mnuSetupInstructions"));
    QAction *script = PopupMenuSqlSetup->addAction(QStringLiteral("Query script to create database"));
    script->setObjectName(QStringLiteral("mnuSetupScript"));
    connect(instr, &QAction::triggered, this, &TfrmSQLimport::mnuSetupInstructionsClick);
    connect(script, &QAction::triggered, this, &TfrmSQLimport::mnuSetupScriptClick);
    connect(btnSqlSetup, &QPushButton::clicked, this,
            [this] { PopupMenuSqlSetup->popup(btnSqlSetup->mapToGlobal(QPoint(0, btnSqlSetup->height()))); });

    // PLC group.
    gbPLC = new QGroupBox(QStringLiteral("PLC testing "), b);
    gbPLC->setObjectName(QStringLiteral("gbPLC"));
    auto *plc = new QGridLayout(gbPLC);
    btnClearPLCtable = MakeButton(QStringLiteral("btnClearPLCtable"), QStringLiteral("Delete All in PLC table"), gbPLC);
    lblPLCrecordCnt = MakeLabel(QStringLiteral("lblPLCrecordCnt"), QString(), gbPLC);
    btnClearPLCtableWhse =
        MakeButton(QStringLiteral("btnClearPLCtableWhse"), QStringLiteral("Delete PLC table for above Whse"), gbPLC);
    lblPLCrecordCntWhse = MakeLabel(QStringLiteral("lblPLCrecordCntWhse"), QString(), gbPLC);
    lblSysPlcNumber = MakeLabel(QStringLiteral("lblSysPlcNumber"), QStringLiteral("Next System PLC #"), gbPLC);
    edtSysPlcNumber = MakeEdit(QStringLiteral("edtSysPlcNumber"), gbPLC);
    edtSysPlcNumber->setMaximumWidth(100);
    btnClearJobPLC =
        MakeButton(QStringLiteral("btnClearJobPLC"), QStringLiteral("Clear PlcNumber column of all jobs"), gbPLC);
    btnJobAssignPLC =
        MakeButton(QStringLiteral("btnJobAssignPLC"), QStringLiteral("Assign PlcNumber to all jobs"), gbPLC);
    plc->addWidget(btnClearPLCtable, 0, 0);
    plc->addWidget(lblPLCrecordCnt, 0, 1);
    plc->addWidget(btnClearPLCtableWhse, 0, 2);
    plc->addWidget(lblPLCrecordCntWhse, 0, 3);
    plc->addWidget(lblSysPlcNumber, 1, 0);
    plc->addWidget(edtSysPlcNumber, 1, 1);
    plc->addWidget(btnClearJobPLC, 1, 2);
    plc->addWidget(btnJobAssignPLC, 1, 3);
    root->addWidget(gbPLC);

    // The job grid and the notes panel beside it.
    auto *lower = new QHBoxLayout;
    tvJobs = new BandedGridView(b);
    tvJobs->setObjectName(QStringLiteral("tvJobs"));
    lower->addWidget(tvJobs, 3);
    grbNotes = new QGroupBox(QStringLiteral("Notes"), b);
    grbNotes->setObjectName(QStringLiteral("grbNotes"));
    auto *notes = new QVBoxLayout(grbNotes);
    MemoNotes = new QPlainTextEdit(grbNotes);
    MemoNotes->setObjectName(QStringLiteral("MemoNotes"));
    MemoNotes->setLineWrapMode(QPlainTextEdit::NoWrap);
    notes->addWidget(MemoNotes, 1);
    btnExit = MakeButton(QStringLiteral("btnExit"), QStringLiteral("Done"), grbNotes, QStringLiteral("Leave this screen"));
    notes->addWidget(btnExit);
    // The notes panel stays hidden until a set-up menu entry fills it; Done hides it again.
    grbNotes->hide();
    lower->addWidget(grbNotes, 2);
    root->addLayout(lower, 1);

    connect(btnOpen, &QPushButton::clicked, this, &TfrmSQLimport::btnOpenClick);
    // Any change to the file path hides a record count that belonged to the previous file.
    connect(edtSQLTarnwickMDB, &QLineEdit::textChanged, this, [this] { lblMDBrecordCnt->hide(); });
    connect(btnMDBrecordCnt, &QPushButton::clicked, this, &TfrmSQLimport::btnMDBrecordCntClick);
    connect(btnDeleteAll, &QPushButton::clicked, this, &TfrmSQLimport::btnDeleteAllClick);
    // fillBranches fills and selects with signals blocked, so this runs only for later changes of
    // the branch.
    connect(cboBranchDisplay, &QComboBox::currentIndexChanged, this, [this] {
        cboBranchDisplayPropertiesValidate();
        cboBranchDisplayPropertiesChange();
    });
    connect(chkForceWarehouse, &QCheckBox::clicked, this, &TfrmSQLimport::chkForceWarehouseClick);
    connect(btnAddToSql, &QPushButton::clicked, this, &TfrmSQLimport::btnAddToSqlClick);
    connect(btnAddToMDB, &QPushButton::clicked, this, &TfrmSQLimport::btnAddToMDBClick);
    connect(btnSynchSQLMDB, &QPushButton::clicked, this, &TfrmSQLimport::btnSynchSQLMDBClick);
    connect(edtSynchMinutes, &QLineEdit::editingFinished, this,
            [this] { edtSynchMinutes->setText(SynchRepeat->edtSynchMinutesExit(edtSynchMinutes->text())); });
    connect(btnClearPLCtable, &QPushButton::clicked, this, &TfrmSQLimport::btnClearPLCtableClick);
    connect(btnClearPLCtableWhse, &QPushButton::clicked, this, &TfrmSQLimport::btnClearPLCtableWhseClick);
    connect(btnClearJobPLC, &QPushButton::clicked, this, &TfrmSQLimport::btnClearJobPLCClick);
    connect(btnJobAssignPLC, &QPushButton::clicked, this, &TfrmSQLimport::btnJobAssignPLCClick);
    connect(edtSysPlcNumber, &QLineEdit::editingFinished, this, &TfrmSQLimport::takeSysPlcNumberEdit);
    connect(btnExit, &QPushButton::clicked, this, &TfrmSQLimport::btnExitClick);
}

void TfrmSQLimport::buildGrid()
{
    m_layout = new GridBandLayout(this);
    GridBand band;
    band.caption = QStringLiteral("SQL Server data");
    m_layout->addBand(band);
    struct Col {
        const char *name, *field, *caption;
        int width;
    };
    const Col cols[] = {
        {"colWarehouse", "Warehouse", "Whse", 50},
        {"colProjectName", "Project Name", "ProjectName", 260},
        {"colCompanyName", "CompanyName", "CompanyName", 200},
        {"colPlcNumber", "PlcNumber", "Plc Number", 80},
        {"colOutletsPieces", "OutletsPieces", "Outlets Pieces", 90},
        {"colOutletsDone", "OutletsDone", "Outlets Done", 90},
        {"colOutletsToDo", "OutletsToDo", "Outlets To Do", 90},
        {"colJobNumber", "JobNumber", "JobNumber", 100},
        {"colBidNumber", "BidNumber", "BidNumber", 100},
        {"colToBeShipped", "ToBeShipped", "ToBeShipped", 90},
        {"colID", "ID", "ID", 60},
    };
    int index = 0;
    for (const Col &c : cols) {
        GridColumn g;
        g.name = QLatin1String(c.name);
        g.field = QLatin1String(c.field);
        g.caption = QLatin1String(c.caption);
        g.band = 0;
        g.index = index++;
        g.width = c.width;
        // The ID column is loaded but hidden; row IDs are what the delete command works with.
        g.visible = g.field != QLatin1String("ID");
        // Read-only grid: the default flags without editable.
        g.flags = GridColumnDefaultFlags & ~GridColumnEditable;
        m_layout->addColumn(g);
    }
    m_table = new GridTableModel(this);
    m_table->setColumns(m_layout->columnBindings());
    m_table->setDataset(adsJobs);
    m_grouped = new GridGroupModel(this);
    m_grouped->setSourceModel(m_table);
    tvJobs->setModel(m_grouped);
    tvJobs->setBandLayout(m_layout);
    // Multi-select, so the Delete command can remove several jobs at once.
    tvJobs->setMultiSelect(true);
    tvJobs->setIncrementalSearch(false);
    tvJobs->setSelectionStyle(StyleGoldBlack);
    tvJobs->setFooterVisible(false);

    mnuPopupTvJobs = new QMenu(this);
    mnuPopupTvJobs->setObjectName(QStringLiteral("mnuPopupTvJobs"));
    QAction *add = mnuPopupTvJobs->addAction(QStringLiteral("Add"));
    add->setObjectName(QStringLiteral("mnuPopupTvJobsAdd"));
    QAction *del = mnuPopupTvJobs->addAction(QStringLiteral("Delete"));
    del->setObjectName(QStringLiteral("mnuPopupTvJobsDelete"));
    connect(add, &QAction::triggered, this, &TfrmSQLimport::mnuPopupTvJobsAddClick);
    connect(del, &QAction::triggered, this, &TfrmSQLimport::mnuPopupTvJobsDeleteClick);
    tvJobs->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tvJobs, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        // The Add and Delete menu is offered only while connected.
        if (m_connected)
            mnuPopupTvJobs->popup(tvJobs->contextMenuScreenPos(pos));
    });
}

// --- settings ----------------------------------------------------------------------

void TfrmSQLimport::readSettings()
{
    using namespace SqlImportTexts;
    // The program's login gets the window's defaults first.
    auto set = [](QString *target, const QString &value) {
        // A hook pointer that is null is skipped. The defaults are set first, then overwritten
        // with the stored values below.
        if (target)
            *target = value;
    };
    set(m_hooks.CurrentSqlServer, DefaultServer);
    set(m_hooks.CurrentSqlDatabase, DefaultDatabase);
    set(m_hooks.CurrentSqlUser, DefaultUser);

    IniStore ini = IniStore::forKey(RegistryKey);
    // Each value falls back to its default when the key is missing.
    edtServer->setText(ini.readString(Section, QStringLiteral("SQLTKServer"), DefaultServer));
    edtDatabase->setText(ini.readString(Section, QStringLiteral("SQLTKDatabase"), DefaultDatabase));
    edtUser->setText(ini.readString(Section, QStringLiteral("SQLTKUser"), DefaultUser));
    edtSQLTarnwickMDB->setText(
        ini.readString(Section, QStringLiteral("SQLTKMDB"), DefaultDataFolder + QStringLiteral("job.qsd")));
    chkAllSynch->setChecked(ini.readBool(Section, QStringLiteral("SQLAllSynch"), false));
    // A password an older copy kept here is used once and taken out.
    const QString absent(QChar(1));
    // A sentinel default tells a missing key from a stored empty password: only a missing key
    // skips the block, and an empty stored one is still removed.
    const QString old = ini.readString(Section, QStringLiteral("SQLTKPassword"), absent);
    if (old != absent) {
        if (!old.isEmpty()) {
            RegisterSecretText(old);
            edtPassword->setText(old);
        }
        // Removed only when the store could be read, and saved at once.
        if (ini.isReadable()) {
            ini.deleteKey(Section, QStringLiteral("SQLTKPassword"));
            ini.save();
        }
    }
    set(m_hooks.CurrentSqlServer, edtServer->text());
    set(m_hooks.CurrentSqlDatabase, edtDatabase->text());
    set(m_hooks.CurrentSqlUser, edtUser->text());
}

void TfrmSQLimport::writeSettings()
{
    using namespace SqlImportTexts;
    IniStore ini = IniStore::forKey(RegistryKey);
    // A store that couldn't be read is left untouched, so nothing in it is overwritten.
    if (!ini.isReadable())
        return;
    ini.writeString(Section, QStringLiteral("SQLTKServer"), edtServer->text());
    ini.writeString(Section, QStringLiteral("SQLTKDatabase"), edtDatabase->text());
    ini.writeString(Section, QStringLiteral("SQLTKUser"), edtUser->text());
    ini.writeString(Section, QStringLiteral("SQLTKMDB"), edtSQLTarnwickMDB->text());
    ini.writeBool(Section, QStringLiteral("SQLAllSynch"), chkAllSynch->isChecked());
    // The password key is deleted on each save, so settings written here hold no password.
    ini.deleteKey(Section, QStringLiteral("SQLTKPassword"));
    ini.save();
}

void TfrmSQLimport::fillBranches()
{
    // Blocked for the whole function, including the selection at its end, so the branch handlers
    // don't run while filling.
    QSignalBlocker block(cboBranchDisplay);
    cboBranchDisplay->clear();
    Connection *list = m_hooks.branchList;
    // With no branch-list connection, or a closed one, the combo stays empty and only the file
    // edit is used.
    if (!list || !list->isOpen())
        return;
    // Index 0 is chosen when no branch file matches the edit.
    int chosen = 0;
    try {
        Dataset *b = Transfer->adsBranches;
        b->close();
        b->setSql(kBranchesSql);
        b->open();
        // Any DbError ends the loop; items added so far stay in the combo.
        for (b->first(); !b->eof(); b->next()) {
            const QString file = BranchFileOf(b->value(QStringLiteral("Folder")));
            // An exact, case-sensitive match with the file edit marks the item to select; the
            // count before addItem is this item's index, and the last match wins.
            if (file == edtSQLTarnwickMDB->text())
                chosen = cboBranchDisplay->count();
            // Items read as the code padded to four, " : ", then the file, e.g. "B1" gives "B1   :
            // /x/job.qsd". chosenCode reads the first four characters back, and the branch
            // handlers read the file part after them.
            cboBranchDisplay->addItem(PadRightFixed(VarToTrimmedStr(b->value(QStringLiteral("Warehouse"))), 4)
                                      + QStringLiteral(" : ") + file);
        }
    } catch (const DbError &) {
        // No branches to choose from; the file edit still works.
    }
    if (cboBranchDisplay->count() > 0)
        cboBranchDisplay->setCurrentIndex(chosen);
}

// --- showing and closing -------------------------------------------------------------

int TfrmSQLimport::exec()
{
    // Never past the monitor's free area: the set-up texts at the right would be cut.
    FitFormOnMonitor(this);
    // The window is fitted to the monitor before it is shown; focus starts on the open button.
    btnOpen->setFocus();
    const int result = TBaseDialog::exec();
    // FormClose runs here if done didn't already run it.
    if (!m_closed)
        FormClose();
    return result;
}

void TfrmSQLimport::done(int result)
{
    // FormClose runs before the base class closes the dialog.
    if (!m_closed)
        FormClose();
    (void)result;
    TBaseDialog::done(mrOk);   // however it was closed
}

void TfrmSQLimport::FormClose()
{
    // Set first, so the destructor, exec and done don't run FormClose again.
    m_closed = true;
    // Both timers are stopped before the connection closes, so no repeated synch runs against a
    // closed connection.
    SynchRepeat->TimerSynch->setEnabled(false);
    SynchRepeat->TimerSynchNext->setEnabled(false);
    adsJobs->close();
    if (m_connected) {
        // A typed PLC number goes into the settings row, and the row is stored while the
        // connection is still open. This includes a row that btnOpenClick appended.
        takeSysPlcNumberEdit();
        try {
            postSettingsRow();
        } catch (const DbError &e) {
            TopMessage(QStringLiteral("Exception message = ") + e.message(), QStringLiteral("Error"));
        }
    }
    adsSystem->close();
    aconJob.close();
    writeSettings();
    // A typed password that connected is kept where libpq looks for it.
    if (!m_connectedPassword.isEmpty()) {
        QString error;
        if (!WritePgPassEntry(m_connectedHost, m_connectedPort, edtDatabase->text(), edtUser->text(),
                              m_connectedPassword, &error))
            TopMessage(error, QStringLiteral("Password not kept"));
        m_connectedPassword.fill(QLatin1Char(' '));
        m_connectedPassword.clear();
    }
    if (m_hooks.CurrentSqlServer)
        *m_hooks.CurrentSqlServer = edtServer->text();
    if (m_hooks.CurrentSqlDatabase)
        *m_hooks.CurrentSqlDatabase = edtDatabase->text();
    if (m_hooks.CurrentSqlUser)
        *m_hooks.CurrentSqlUser = edtUser->text();
    // The password is passed on only when the edit holds one; an empty edit keeps whatever the
    // hook already held.
    if (m_hooks.CurrentSqlPassword && !edtPassword->text().isEmpty())
        *m_hooks.CurrentSqlPassword = edtPassword->text();
    // Restores the owner saved in the constructor.
    MessageOwner = m_savedOwner;
}

// --- connecting --------------------------------------------------------------------------

void TfrmSQLimport::setConnectedControls(bool on)
{
    // With a repeat interval above zero, the three transfer buttons stay disabled even when
    // connected.
    for (QWidget *w : std::initializer_list<QWidget *>{btnDeleteAll, btnAddToSql, btnAddToMDB, btnSynchSQLMDB,
                                                        edtSynchMinutes, lblSynchMinutes})
        w->setEnabled(on);
    if (on && SynchRepeat->minutes() > 0)
        for (QPushButton *b : {btnAddToSql, btnAddToMDB, btnSynchSQLMDB})
            b->setEnabled(false);
    gbPLC->setVisible(on);
    lblSQLversion->setVisible(on);
    lblRecordCount->setVisible(on);
}

void TfrmSQLimport::btnOpenClick()
{
    HourGlass hg;
    ShowProgress(this, QStringLiteral("Server Login"));
    // The hooks get the edits' values before connecting, whether or not the attempt succeeds.
    if (m_hooks.CurrentSqlServer)
        *m_hooks.CurrentSqlServer = edtServer->text();
    if (m_hooks.CurrentSqlDatabase)
        *m_hooks.CurrentSqlDatabase = edtDatabase->text();
    if (m_hooks.CurrentSqlUser)
        *m_hooks.CurrentSqlUser = edtUser->text();
    // Everything is closed first, so a failed attempt leaves the window disconnected, with its
    // controls off.
    m_connected = false;
    setConnectedControls(false);
    adsJobs->close();
    adsSystem->close();
    aconJob.close();
    m_connectedPassword.clear();

    ConnectionSettings s;
    s.kind = StoreKind::Postgres;
    // The server text is split into host and port for the settings.
    ParseServerAddress(edtServer->text().trimmed(), s.host, s.port);
    s.database = edtDatabase->text().trimmed();
    s.user = edtUser->text().trimmed();
    const QString typed = edtPassword->text();
    if (!typed.isEmpty())
        RegisterSecretText(typed);
    // With the password edit empty, ServerPasswordFor looks one up for this host, port, database
    // and user. A typed password is registered as secret text and used as it is.
    s.password = typed.isEmpty() ? ServerPasswordFor(QString(), s.host, s.port, s.database, s.user) : typed;
    CloseProgress();
    try {
        aconJob.open(s);
        // A database made but not set up yet: no raw error, the way to set it up.
        if (!aconJob.tableExists(QStringLiteral("JobHeader")) || !aconJob.tableExists(QStringLiteral("JobSystem"))) {
            aconJob.close();
            TopMessage(QStringLiteral("The database ") + s.database + QStringLiteral(" has no schedule tables yet.")
                           + CRLF + CRLF
                           + QStringLiteral("To create them press \"SQL Server Setup\" in this window, choose \"Query "
                                            "script to create database\" and run that script in the database."),
                       QStringLiteral("No schedule tables"));
            // Still calls the branch handler; with m_connected false it returns at once.
            cboBranchDisplayPropertiesChange();
            return;
        }
        m_connected = true;
        // Same controls as setConnectedControls(true); the PLC group and labels are shown further
        // down, once the datasets opened.
        for (QWidget *w : std::initializer_list<QWidget *>{btnDeleteAll, btnAddToSql, btnAddToMDB, btnSynchSQLMDB,
                                                            edtSynchMinutes, lblSynchMinutes})
            w->setEnabled(true);
        if (SynchRepeat->minutes() > 0)
            SynchRepeat->setTransferButtons(false);
        if (!typed.isEmpty()) {
            // Only a typed password that worked is kept, for the pgpass entry that FormClose
            // writes.
            m_connectedPassword = typed;
            m_connectedHost = s.host;
            m_connectedPort = s.port;
        }
        adsJobs->open();
        showRecordCount();
        adsSystem->open();
        // The appended row is not posted yet, so its PlcNumber is null in insert state;
        // takeSysPlcNumberEdit stores a typed number in it even then.
        if (adsSystem->isEmpty())
            adsSystem->append();   // stored when the window closes
        lblSQLversion->setText(QStringLiteral("SQL Version: ")
                               + IntToVersion(VarToIntDef(adsSystem->value(QStringLiteral("Version")))));
        lblSQLversion->show();
        showSysPlcNumber();
        refreshPlcCounts();
        gbPLC->show();
    } catch (const DbError &e) {
        PromptRequest r;
        r.kind = PromptKind::MessageBox;
        r.text = QStringLiteral("Exception message = ") + e.message();
        r.caption = AppTitle;
        ThePrompter().messageBox(r);
    }
    cboBranchDisplayPropertiesChange();
    tvJobs->setFocus();
    if (tvJobs->visibleRowCount() > 0)
        tvJobs->setTopVisibleRow(0);
}

void TfrmSQLimport::showRecordCount()
{
    lblRecordCount->setText(QStringLiteral("Record Count: ") + QString::number(adsJobs->recordCount()));
    lblRecordCount->show();
}

void TfrmSQLimport::refreshPlcCounts()
{
    if (!m_connected)
        return;
    const QString code = chosenCode();
    int all = 0, whse = 0;
    try {
        // If the first query fails, neither count is taken and both stay 0.
        all = VarToIntDef(aconJob.scalar(QStringLiteral("SELECT COUNT(*) FROM PLC")));
        // The chosen warehouse code fills the one placeholder. The count is of joined rows, one
        // for each PLC row and matching job.
        whse = VarToIntDef(aconJob.scalar(QStringLiteral("SELECT COUNT(*)") + kPlcOfWarehouse, {code}));
    } catch (const DbError &) {
        // The labels show what could be counted.
    }
    lblPLCrecordCnt->setText(QStringLiteral("PLC Rows: ") + QString::number(all));
    lblPLCrecordCntWhse->setText(QStringLiteral("PLC Rows for Whse ") + code + QStringLiteral(": ")
                                 + QString::number(whse));
}

void TfrmSQLimport::showSysPlcNumber()
{
    // Empty when the settings row isn't open or has no PlcNumber field.
    edtSysPlcNumber->setText(adsSystem->isOpen() && adsSystem->hasField(QStringLiteral("PlcNumber"))
                                 ? VarToIntStr(adsSystem->value(QStringLiteral("PlcNumber")))
                                 : QString());
}

void TfrmSQLimport::takeSysPlcNumberEdit()
{
    if (!adsSystem->isOpen() || !adsSystem->hasField(QStringLiteral("PlcNumber")))
        return;
    const QString text = edtSysPlcNumber->text().trimmed();
    const QVariant now = adsSystem->value(QStringLiteral("PlcNumber"));
    // No change when the text matches the stored number. The exception is a new, unposted row
    // still holding null, which gets the typed number anyway.
    if (text == VarToIntStr(now) && !(now.isNull() && adsSystem->state() == DatasetState::Insert))
        return;
    bool ok = false;
    const int n = text.toInt(&ok);
    // Text that isn't a whole number is replaced by the stored value, and the row stays unchanged.
    if (!ok) {
        showSysPlcNumber();
        return;
    }
    // Only edits the row; postSettingsRow stores it later.
    if (!adsSystem->isEditing())
        adsSystem->edit();
    adsSystem->setValue(QStringLiteral("PlcNumber"), n);
}

void TfrmSQLimport::postSettingsRow()
{
    // Stores only while the row is being edited or inserted.
    if (adsSystem->isOpen() && adsSystem->isEditing())
        adsSystem->post();
}

void TfrmSQLimport::requerySchedule()
{
    // Only when the program runs on the SQL server is the main window told to requery its
    // schedule.
    if (IsSqlServer && m_hooks.mainWindow)
        PostMessage(m_hooks.mainWindow, WM_REQUERYSCHEDULE);
}

QString TfrmSQLimport::chosenCode() const
{
    // The first four characters of the branch item, which are its padded code.
    return cboBranchDisplay->currentText().left(4).trimmed();
}

SqlTransferWindowState TfrmSQLimport::transferState() const
{
    SqlTransferWindowState s;
    s.branchDisplay = cboBranchDisplay->currentText();
    s.scheduleFile = edtSQLTarnwickMDB->text();
    s.allSynch = chkAllSynch->isChecked();
    s.forceWarehouse = chkForceWarehouse->isChecked();
    return s;
}

// --- branch, file and force ------------------------------------------------------------

void TfrmSQLimport::cboBranchDisplayPropertiesChange()
{
    if (!m_connected)
        return;
    refreshPlcCounts();
    if (cboBranchDisplay->currentIndex() >= 0) {
        // The file edit takes the item's text after the code and the separator, and then gets
        // focus.
        edtSQLTarnwickMDB->setText(MidFrom(cboBranchDisplay->currentText(), 8));
        edtSQLTarnwickMDB->setFocus();
    }
}

void TfrmSQLimport::cboBranchDisplayPropertiesValidate()
{
    // Only while the window is visible. Unlike the change handler, this one sets the file edit
    // even when not connected.
    if (isVisible() && cboBranchDisplay->currentIndex() >= 0)
        edtSQLTarnwickMDB->setText(MidFrom(cboBranchDisplay->currentText(), 8));
}

void TfrmSQLimport::edtSQLTarnwickMDBDblClick()
{
    FileQuestion q;
    q.kind = FileQuestionKind::OpenFile;
    // The browser starts in the folder of the current file text.
    q.folder = QFileInfo(edtSQLTarnwickMDB->text()).absolutePath();
    // The filter matches names ending in job.qsd in any letter case.
    q.filter = QStringLiteral("Job.Qsd database|*[Jj][Oo][Bb].[Qq][Ss][Dd]");
    QString chosen;
    // A cancelled question, or a chosen name that doesn't exist, leaves the edit as it was.
    if (!ThePrompter().fileQuestion(q, chosen) || !QFileInfo::exists(chosen))
        return;
    // The warning doesn't stop the choice; the file is set in either case.
    WarnDataInProgramFolder(chosen);
    edtSQLTarnwickMDB->setText(chosen);
}

namespace {

// The path with links resolved as far as it exists, the rest kept as
// written; absolute and clean.
QString ResolvedAsFarAsItExists(const QString &path)
{
    // Walks up from the full path until a part exists, then resolves links in that part only. For
    // /a/link/new/f where /a/link exists, the answer is canonical(/a/link) + /new/f.
    QString head = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString tail;
    while (!head.isEmpty() && !QFileInfo::exists(head)) {
        const qsizetype slash = head.lastIndexOf(QLatin1Char('/'));
        // No existing part was found before the root, so the cleaned absolute path is answered
        // without resolving.
        if (slash <= 0)
            return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        tail = head.mid(slash) + tail;
        head = head.left(slash);
    }
    const QString canonical = QFileInfo(head).canonicalFilePath();
    // canonicalFilePath answers empty when it fails; the unresolved head is used then.
    return QDir::cleanPath((canonical.isEmpty() ? head : canonical) + tail);
}

bool SameOrInside(const QString &path, const QString &folder)
{
    // The prefix must end with a slash, so /opt/prog2 does not count as inside /opt/prog.
    return path == folder || path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + '/');
}

// The folder to recommend in its place: the data folder the program falls
// back to, unless that too is the program folder or inside it (the program
// folder may itself be that folder); empty then.
QString FolderOutsideProgramFolder()
{
    const QString fallback = FallbackDataFolder(AppTitle);
    const QString program = QFileInfo(ProgramFolder).absoluteFilePath();
    // Compared as written and again with links resolved, so a fallback that reaches the program
    // folder through a link also answers empty.
    if (SameOrInside(QDir::cleanPath(QFileInfo(fallback).absoluteFilePath()), QDir::cleanPath(program))
        || SameOrInside(ResolvedAsFarAsItExists(fallback), ResolvedAsFarAsItExists(program)))
        return QString();
    return fallback;
}

} // namespace

bool WarnDataInProgramFolder(const QString &chosen)
{
    const QString program = QFileInfo(ProgramFolder).absoluteFilePath();
    const QString file = QFileInfo(chosen).absoluteFilePath();
    // No warning when ProgramFolder is empty or the file is not strictly inside it. Answers true
    // only when the warning was shown.
    if (ProgramFolder.isEmpty() || !file.startsWith(program.endsWith(QLatin1Char('/')) ? program : program + '/'))
        return false;
    QString text = QStringLiteral("Be aware that if you will be sharing this data over a network with others that "
                                  "the data can NOT exist in the program folder \"")
                   + ProgramFolder + QStringLiteral("\" or any of its sub folders.");
    // Never the program folder itself: the default data folder is that
    // folder whenever it can be written.
    if (const QString outside = FolderOutsideProgramFolder(); !outside.isEmpty())
        text += CRLF + QLatin1Char('"') + outside + QStringLiteral("\" would be a more appropriate folder.");
    TopMessageBox(text, QStringLiteral("Warning"), MB_OK | MB_ICONEXCLAMATION);
    return true;
}

void TfrmSQLimport::chkForceWarehouseClick()
{
    // Unticking needs no confirmation; ticking is undone unless the answer is Yes.
    if (!chkForceWarehouse->isChecked())
        return;
    const int a = TopMessageBox(QStringLiteral("The import to SQL will assign this warehouse to the jobs") + CRLF
                                    + QStringLiteral("irregardless of the assignment in the QSD file.") + CRLF
                                    + QStringLiteral("Please confirm that this is what you want."),
                                QStringLiteral("Confirmation"), MB_YESNO);
    if (a != IDYES)
        chkForceWarehouse->setChecked(false);
}

// --- transfers -------------------------------------------------------------------------------

void TfrmSQLimport::btnAddToSqlClick()
{
    // The import rereads the settings row: a new one must be stored first.
    try {
        takeSysPlcNumberEdit();
        postSettingsRow();
    } catch (const DbError &) {
    }
    // The transfer gets a snapshot of the branch, file, synch and force choices as they stand now.
    Transfer->btnAddToSqlClick(transferState());
    showRecordCount();
    // The system PLC number is shown again from the settings row after the transfer.
    showSysPlcNumber();
}

void TfrmSQLimport::btnAddToMDBClick()
{
    // No settings row is stored before the export.
    Transfer->btnAddToMDBClick(transferState());
    showRecordCount();
}

void TfrmSQLimport::btnSynchSQLMDBClick()
{
    try {
        takeSysPlcNumberEdit();
        postSettingsRow();
    } catch (const DbError &) {
    }
    Transfer->btnSynchSQLMDBClick(transferState());
    showRecordCount();
    showSysPlcNumber();
}

void TfrmSQLimport::btnMDBrecordCntClick()
{
    lblMDBrecordCnt->hide();
    // A negative answer means no count, and the label stays hidden.
    const int n = Transfer->btnMDBrecordCntClick(edtSQLTarnwickMDB->text());
    if (n >= 0) {
        lblMDBrecordCnt->setText(QString::number(n));
        lblMDBrecordCnt->show();
    }
}

// --- deleting jobs ---------------------------------------------------------------------------

void TfrmSQLimport::btnDeleteAllClick()
{
    if (!m_connected)
        return;
    QString answer;
    // A cancelled box continues with an empty answer through the same comparison.
    if (!ThePrompter().inputBox(QStringLiteral("CONFIRMATION TO DELETE ALL"),
                                QStringLiteral("Type HOIEIZAZXK to continue with deletion."), answer))
        answer.clear();
    // Only an exact, case-sensitive match with SqlImportTexts::DeleteAllWord goes on; any other
    // answer is echoed back in the message.
    if (answer != SqlImportTexts::DeleteAllWord) {
        TopMessage(QStringLiteral("Answer ") + answer + QStringLiteral(" aborted deletion."),
                   QStringLiteral("NO DELETION"));
        return;
    }
    HourGlass hg;
    // The dataset is closed before the table is emptied and reopened after it; a failure of either
    // is swallowed.
    adsJobs->close();
    try {
        aconJob.execute(QStringLiteral("DELETE FROM JobHeader"));
    } catch (const DbError &) {
        // The count below shows what is left.
    }
    try {
        adsJobs->open();
    } catch (const DbError &) {
    }
    // The main schedule is told to requery, as it may show the deleted jobs.
    requerySchedule();
    showRecordCount();
}

void TfrmSQLimport::mnuPopupTvJobsAddClick()
{
    if (!m_connected)
        return;
    try {
        // The new job gets only the project name "New"; its other columns take whatever the table
        // gives them.
        adsJobs->append();
        adsJobs->setValue(QStringLiteral("Project Name"), QStringLiteral("New"));
        adsJobs->post();
    } catch (const DbError &e) {
        // A failed append or post can leave the row being inserted; it is cancelled so the dataset
        // doesn't stay in that state.
        if (adsJobs->isEditing())
            adsJobs->cancel();
        TopMessage(e.message(), QStringLiteral("Error"));
    }
    showRecordCount();
}

void TfrmSQLimport::mnuPopupTvJobsDeleteClick()
{
    if (!m_connected || !adsJobs->isOpen())
        return;
    QVector<qint64> ids;
    {
        // The selection is read with error reports suppressed. With nothing selected, the current
        // row's ID is used, unless the dataset is empty.
        SuppressErrorReportsGuard quiet;
        ids = tvJobs->selectedIds();
        if (ids.isEmpty() && !adsJobs->isEmpty())
            ids << adsJobs->value(QStringLiteral("ID")).toLongLong();
    }
    if (ids.isEmpty())
        return;
    // "Job" for one, otherwise the count: three selected gives "the selected 3 Jobs".
    const QString what = ids.size() < 2 ? QStringLiteral("Job") : QString::number(ids.size()) + QStringLiteral(" Jobs");
    if (AppTimedMessageBox(QStringLiteral("Are you sure you want to remove the selected ") + what,
                           QStringLiteral("Confirmation"), MB_YESNO | MB_ICONQUESTION)
        != IDYES)
        return;
    HourGlass hg;
    for (const qint64 id : std::as_const(ids)) {
        // An ID no longer in the dataset is skipped.
        if (adsJobs->rowOfId(id) < 0)
            continue;
        // JobID is read before the delete, while the row is still there.
        const QString jobId = VarToTrimmedStr(adsJobs->value(adsJobs->rowOfId(id), QStringLiteral("JobID")));
        try {
            // The job and its side rows together; the side rows of a split
            // family go with its last part only.
            TransactionGuard guard(aconJob);
            // continue leaves the guard uncommitted, so this job's transaction is not committed.
            if (aconJob.execute(QStringLiteral("DELETE FROM JobHeader WHERE ID = ?"), {id}) == 0)
                continue;   // deleted meanwhile
            // Scrap and LaborTally rows go only when no job with that JobID is left. An empty
            // JobID deletes no side rows.
            if (!jobId.isEmpty()
                && VarToIntDef(aconJob.scalar(QStringLiteral("SELECT COUNT(*) FROM JobHeader WHERE JobID = ?"),
                                              {jobId}))
                       == 0) {
                aconJob.execute(QStringLiteral("DELETE FROM Scrap WHERE JobID = ?"), {jobId});
                aconJob.execute(QStringLiteral("DELETE FROM LaborTally WHERE JobID = ?"), {jobId});
            }
            guard.commit();
        } catch (const DbError &e) {
            TopMessage(e.message(), QStringLiteral("Error"));
            // The first failure stops the loop; jobs handled before it stay deleted, each one
            // committed on its own.
            break;
        }
    }
    try {
        // Requeried after the loop, so the grid shows what is stored even after a break.
        adsJobs->requery();
    } catch (const DbError &) {
    }
    tvJobs->clearRowSelection();
    showRecordCount();
}

// --- PLC numbers ----------------------------------------------------------------------------

void TfrmSQLimport::btnClearPLCtableClick()
{
    if (TopMessageBox(QStringLiteral("Delete ALL PLC entries for ALL warehouses?"), QStringLiteral("CONFIRM"),
                      MB_YESNO)
        != IDYES)
        return;
    try {
        // A failure is ignored; the refreshed counts show what is left.
        aconJob.execute(QStringLiteral("DELETE FROM PLC"));
    } catch (const DbError &) {
    }
    refreshPlcCounts();
}

void TfrmSQLimport::btnClearPLCtableWhseClick()
{
    const QString code = chosenCode();
    if (TopMessageBox(QStringLiteral("Delete ALL PLC entries for warehouse ") + code + QStringLiteral("?"),
                      QStringLiteral("CONFIRM"), MB_YESNO)
        != IDYES)
        return;
    try {
        // Only the rows whose number a job of the warehouse carries; rows
        // matching no job stay.
        aconJob.execute(QStringLiteral("DELETE FROM PLC WHERE PlcNumber IN "
                                       "(SELECT PlcNumber FROM JobHeader WHERE Warehouse = ?)"),
                        {code});
    } catch (const DbError &) {
    }
    refreshPlcCounts();
}

void TfrmSQLimport::btnClearJobPLCClick()
{
    HourGlass hg;
    try {
        // Every job's PlcNumber is set to 0, which the assign command treats as having no number.
        aconJob.execute(QStringLiteral("UPDATE JobHeader SET PlcNumber = 0"));
    } catch (const DbError &) {
    }
    try {
        // Reopened so the grid shows the cleared numbers.
        adsJobs->close();
        adsJobs->open();
    } catch (const DbError &) {
    }
    showRecordCount();
}

int TfrmSQLimport::NextSystemPlcNumber()
{
    // Numbers are taken through the connection, not through adsSystem, which is why the assign
    // command requeries adsSystem afterwards.
    return TakePlcNumber(aconJob);
}

void TfrmSQLimport::btnJobAssignPLCClick()
{
    if (!m_connected || !adsJobs->isOpen())
        return;
    ShowProgress(this, QStringLiteral("Assigning PLC #"));
    HourGlass hg;
    // The top row and the current ID are saved, to put the grid back after the requery.
    const int top = tvJobs->topVisibleRow();
    const qint64 current = adsJobs->isEmpty() ? 0 : adsJobs->value(QStringLiteral("ID")).toLongLong();
    // Controls are disabled while the loop walks the dataset, and enabled again after the requery.
    adsJobs->disableControls();
    try {
        // A new or typed settings row is where numbering starts.
        takeSysPlcNumberEdit();
        postSettingsRow();
        // The isEmpty test ends the loop at once on an empty dataset.
        for (adsJobs->first(); !adsJobs->eof() && !adsJobs->isEmpty(); adsJobs->next()) {
            SetProgressStatus(QStringLiteral("Project Name: ")
                              + VarToTrimmedStr(adsJobs->value(QStringLiteral("Project Name"))));
            // Only jobs whose PlcNumber reads as 0 get a number; the others keep theirs.
            if (VarToIntDef(adsJobs->value(QStringLiteral("PlcNumber"))) == 0) {
                // Each job needing a number gets its own call, in list order, and its row is
                // posted straight away.
                const int n = NextSystemPlcNumber();
                adsJobs->edit();
                adsJobs->setValue(QStringLiteral("PlcNumber"), n);
                adsJobs->post();
                SetProgressStatus2(QStringLiteral("PLC assigned: ") + QString::number(n));
            }
        }
        SetProgressStatus(QStringLiteral("Done"));
    } catch (const DbError &) {
        // Ends the run; the list shows what is stored.
        if (adsJobs->isEditing())
            adsJobs->cancel();
    }
    try {
        adsJobs->requery();   // after a failure the list shows what is stored
    } catch (const DbError &) {
    }
    // current is 0 for an empty dataset, and then no row is located.
    if (current)
        adsJobs->locateId(current);
    adsJobs->enableControls();
    requerySchedule();
    try {
        // Reread so the edit shows the next system number as stored after numbering.
        adsSystem->requery();
    } catch (const DbError &) {
    }
    showSysPlcNumber();
    CloseProgress();
    tvJobs->setTopVisibleRow(top);
}

void TfrmSQLimport::lblSQLversionMouseUp(Qt::MouseButton button)
{
    // Acts only on a right-button release while connected.
    if (button != Qt::RightButton || !m_connected)
        return;
    // The reset also needs this marker file in the program folder.
    if (!MarkerFilePresent(ProgramFolder, QStringLiteral("Dunel.xxx")))
        return;
    // A settings row without the field has nothing to reset.
    if (!adsSystem->isOpen() || !adsSystem->hasField(QStringLiteral("JobNumber")))
        return;
    try {
        // The settings row's JobNumber is set to 0 and posted at once. A failure is shown, and the
        // row is left as the dataset holds it.
        if (!adsSystem->isEditing())
            adsSystem->edit();
        adsSystem->setValue(QStringLiteral("JobNumber"), 0);
        adsSystem->post();
    } catch (const DbError &e) {
        TopMessage(e.message(), QStringLiteral("Error"));
    }
}

// --- set-up texts -------------------------------------------------------------------------

void TfrmSQLimport::mnuSetupInstructionsClick()
{
    MemoNotes->setLineWrapMode(QPlainTextEdit::WidgetWidth);   // prose: wrapped inside the box
    // The instructions text replaces whatever the notes box showed before, and the panel's title
    // names it.
    MemoNotes->setPlainText(SqlSetupInstructions());
    grbNotes->setTitle(SqlImportTexts::InstructionsCaption);
    grbNotes->show();
    MemoNotes->setFocus();
}

void TfrmSQLimport::mnuSetupScriptClick()
{
    MemoNotes->setLineWrapMode(QPlainTextEdit::NoWrap);   // statements: one to a line
    // The script is rebuilt from the schema each time the entry is chosen.
    MemoNotes->setPlainText(SqlSetupScript());
    grbNotes->setTitle(SqlImportTexts::ScriptsCaption);
    grbNotes->show();
    MemoNotes->setFocus();
}

void TfrmSQLimport::btnExitClick()
{
    // Hides only the notes panel; the window stays open.
    grbNotes->hide();
}

bool TfrmSQLimport::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == edtSQLTarnwickMDB && event->type() == QEvent::MouseButtonDblClick) {
        edtSQLTarnwickMDBDblClick();
        // The double click is consumed once the browser has run.
        return true;
    }
    if (watched == lblSQLversion && event->type() == QEvent::MouseButtonRelease)
        lblSQLversionMouseUp(static_cast<QMouseEvent *>(event)->button());
    return TBaseDialog::eventFilter(watched, event);
}
