/*
 * Edits the branch list of a template database (left grid) beside the branch list of a material
 * database (right grid, read-only), and marks each branch whose warehouse code or name has no
 * match on the other side. The constructor builds both panels and their grid hooks, then
 * FormCreate reads the two folders and opens the template; the first showing opens the material
 * file, which runs the first CompareBranchLists. Edits to a code or name post WM_BRANCHCOMPARE, so
 * the comparison reruns once the edit is finished. BranchListChanged, AdminVersionAtOpen and
 * UpdateAbandoned carry state between these steps. FormClose runs once: it posts pending edits,
 * offers to raise the template's AdminVersion when the list changed, closes both stores and saves
 * the folders.
 */
#include "admin/BranchUpdateFrm.h"

#include "common/FileHelpers.h"
#include "common/MessageBoxes.h"
#include "common/NumberFormats.h"
#include "common/ProgramGlobals.h"
#include "common/Prompter.h"
#include "common/SiteSettings.h"
#include "common/TextHelpers.h"
#include "common/UpdateProgress.h"
#include "common/ValueConversions.h"
#include "grid/JobGrid.h"
#include "grid/JobGridPaint.h"
#include "grid/ListHelpers.h"
#include "jobs/JobFileReader.h"
#include "platform/FlagScope.h"
#include "platform/IniStore.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowMessages.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/DbError.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridTableModel.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QSet>
#include <QTimer>

#include <cmath>

namespace {

// Field names shared by the SQL results, the grid columns and the flag updates in
// CompareBranchLists.
const QString kID = QStringLiteral("ID");
const QString kWarehouse = QStringLiteral("Warehouse");
const QString kName = QStringLiteral("Name");
const QString kTarget = QStringLiteral("FolderCopyTarget");
const QString kMainColor = QStringLiteral("MainColor");
const QString kMissing = QStringLiteral("MissingInOtherTable");
const QString kDifferent = QStringLiteral("DifferentLumarestName");
const QString kSatellite = QStringLiteral("Satellite");

// What the right-hand side reads of the sibling's Branches: its grid's
// columns, the comparison's and the flag. A file without any of them is
// refused as too old (a Jet file's rows are copied, IDs given when missing).
const QStringList kMaterialColumns = {kWarehouse, kName, kSatellite, QStringLiteral("VantrelAccountName"),
                                      QStringLiteral("Region"), kMissing};

// True only when every needed name is in the list, compared case-insensitively; an empty needed
// list gives true.
bool HasColumns(const QStringList &have, const QStringList &needed)
{
    for (const QString &c : needed)
        if (!have.contains(c, Qt::CaseInsensitive))
            return false;
    return true;
}

// Both queries sort by the warehouse code; SQLite column names are case-insensitive, so the two
// spellings name the same column.
const QString kTemplateSql = QStringLiteral("SELECT * FROM Branches ORDER BY Warehouse");
const QString kMaterialSql = QStringLiteral("SELECT * FROM Branches ORDER BY WareHouse");

// Columns of the editable template grid; the code column's editor takes at most four characters,
// upper-cased, and the ID and two flag columns get no editor spec.
QVector<ListGridColumn> TemplateColumns()
{
    GridEditorSpec code;
    code.kind = GridEditorKind::Text;
    code.maxLength = 4;
    code.upperCase = true;
    GridEditorSpec text;
    text.kind = GridEditorKind::Text;
    return {
        {QStringLiteral("colWarehouse"), kWarehouse, QStringLiteral("Whse"), 45, true, true, code},
        {QStringLiteral("colName"), kName, QStringLiteral("Name"), 170, true, true, text},
        {QStringLiteral("colFolderCopyTarget"), kTarget, QStringLiteral("FolderCopyTarget"), 200, true, true, text},
        {QStringLiteral("colID"), kID, kID, 40, false, false, {}},
        {QStringLiteral("colMissingInOtherTable"), kMissing, kMissing, 40, false, false, {}},
        {QStringLiteral("colDifferentLumarestName"), kDifferent, kDifferent, 40, false, false, {}},
    };
}

// Columns of the read-only material grid: none has an editor spec, matching the editingStarting
// hook that refuses every edit.
QVector<ListGridColumn> MaterialColumns()
{
    return {
        {QStringLiteral("colWarehouse"), kWarehouse, QStringLiteral("Whse"), 45, false, true, {}},
        {QStringLiteral("colName"), kName, QStringLiteral("Name"), 170, false, true, {}},
        {QStringLiteral("colSatellite"), kSatellite, QStringLiteral("Sat"), 35, false, true, {}},
        {QStringLiteral("colVantrel"), QStringLiteral("VantrelAccountName"), QStringLiteral("Vantrel"), 110, false,
         true, {}},
        {QStringLiteral("colRegion"), QStringLiteral("Region"), QStringLiteral("Region"), 80, false, true, {}},
        {QStringLiteral("colMissingInOtherTable"), kMissing, kMissing, 40, false, false, {}},
    };
}

// Cancels only an edit in progress and swallows any std::exception, so cleanup paths and error
// handlers can call it without throwing again.
void CancelQuietly(Dataset &ds)
{
    try {
        if (ds.isEditing())
            ds.cancel();
    } catch (const std::exception &) {
    }
}

// Connection settings for one SQLite file; the path ":memory:" gives the in-memory store used for
// Jet copies.
ConnectionSettings SqliteFile(const QString &path)
{
    ConnectionSettings s;
    s.kind = StoreKind::Sqlite;
    s.filePath = path;
    return s;
}

// A missing file is refused before SQLite would create it.
void RequireExistingFile(const QString &path)
{
    // Throws a Connection-kind DbError, so callers handle a missing file through the same catch as
    // any other open failure.
    if (!QFileInfo(path).isFile())
        throw DbError(DbErrorKind::Connection, QStringLiteral("Could not find file '") + path + QStringLiteral("'."));
}

// The rows a comparison reads from one side.
struct CompareRow {
    // One side's row as the comparison sees it; only ID, code and name are read.
    qint64 id = 0;
    QString warehouse;
    QString name;
};

// Reads every record by index, so the dataset's current record is not moved; the ID goes through a
// float conversion and is truncated to qint64.
QList<CompareRow> RowsOf(const Dataset &ds)
{
    QList<CompareRow> rows;
    for (int r = 0; r < ds.recordCount(); ++r)
        rows << CompareRow{qint64(VarToFloatDef(ds.value(r, kID))), VarToStrDef(ds.value(r, kWarehouse)),
                           VarToStrDef(ds.value(r, kName))};
    return rows;
}

// -1 marks "no current row", and callers then skip relocating after a requery.
qint64 CurrentId(const Dataset &ds)
{
    if (!ds.isOpen() || ds.isEmpty())
        return -1;
    return qint64(VarToFloatDef(ds.value(kID)));
}

} // namespace

// Copies a Jet file's Branches into a fresh in-memory SQLite store with the columns the window
// reads, so the rest of the window works on one store kind. All inserts and the System row run
// inside one transaction that is committed only at the end.
void CopyMaterialBranches(JobFileReader &reader, Connection &memory)
{
    memory.open(SqliteFile(QStringLiteral(":memory:")));
    memory.execute(QStringLiteral("CREATE TABLE Branches (ID INTEGER PRIMARY KEY, Warehouse TEXT, Name TEXT, "
                                  "Satellite BOOLEAN, VantrelAccountName TEXT, Region TEXT, "
                                  "MissingInOtherTable BOOLEAN)"));
    memory.execute(QStringLiteral("CREATE TABLE System (AdminVersion INTEGER)"));
    const JobFileTable branches = reader.readTable(QStringLiteral("Branches"));
    TransactionGuard tx(memory);
    for (int i = 0; i < branches.rows.size(); ++i) {
        const JobFileRow row = branches.row(i);
        // A row without an ID gets its 1-based position, e.g. the third row read gets 3, so
        // locateId and the flag updates still have a key.
        const QVariant id = row.value(kID);
        memory.execute(QStringLiteral("INSERT INTO Branches (ID, Warehouse, Name, Satellite, VantrelAccountName, "
                                      "Region, MissingInOtherTable) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                       {id.isValid() ? id : QVariant(i + 1), row.value(kWarehouse), row.value(kName),
                        VarToBoolDef(row.value(kSatellite)), row.value(QStringLiteral("VantrelAccountName")),
                        row.value(QStringLiteral("Region")), VarToBoolDef(row.value(kMissing))});
    }
    // The System table may be absent or empty; the copied version is then 0.
    int version = 0;
    if (reader.hasTable(QStringLiteral("System"))) {
        const JobFileTable system = reader.readTable(QStringLiteral("System"));
        if (!system.rows.isEmpty())
            version = VarToIntDef(system.row(0).value(QStringLiteral("AdminVersion")));
    }
    memory.execute(QStringLiteral("INSERT INTO System (AdminVersion) VALUES (?)"), {version});
    tx.commit();
}

// Text shown when the template folder read from the settings does not exist.
QString MissingTemplateFolderText(const QString &folder)
{
    return QStringLiteral("The expected folder does not exist:") + CRLF + folder + CRLF + CRLF
           + QStringLiteral("Please create this folder, run TarnwickSetup.EXE, then copy the LocationsInit.MDB from ")
           + ProgramFolder + QStringLiteral(" to that folder before running Tarnwick again.");
}

// Offers the version the template had when first opened plus one, e.g. opened at 7 offers 8.
QString VersionNotRaisedText(int adminVersionAtOpen)
{
    return QStringLiteral("LocattionsInit Version has not been udpated, although changes were made\r\n"
                          "Do you want to change it to ")
           + QString::number(adminVersionAtOpen + 1);
}

QString WebUpdateReminderText(int adminVersion)
{
    return QStringLiteral("Be sure to update the Vesions.TXT file that is placed on the web with ") + RegistryKeyName
           + QStringLiteral("LocationsFile=") + QString::number(adminVersion);
}

// A typed code of four or more characters, or one VarFractionPositive refuses, is kept as typed.
// Otherwise the value is parsed, floored and padded on the left with "0" to four characters, so
// "12" becomes "0012".
QString BranchCodeEntry(const QString &typed)
{
    if (typed.length() >= 4 || !VarFractionPositive(typed))
        return typed;
    const int number = int(std::floor(ParseFractionText(typed.trimmed())));
    return PadLeftFixed(QString::number(number), 4, QStringLiteral("0"));
}

// Owns one connection for the template and one for the material store; the datasets below are
// bound to them when the files open.
TfrmBranchUpdate::TfrmBranchUpdate(QWidget *caller)
    : TBaseDialog(caller, BranchUpdateTexts::Caption), m_init(std::make_unique<Connection>()),
      m_matl(std::make_unique<Connection>())
{
    using namespace BranchUpdateTexts;
    setObjectName(QStringLiteral("frmBranchUpdate"));
    resize(1000, 520);

    // The type hints make the flag columns read as booleans, for the red painting and the check
    // cell.
    adsBranches = new Dataset(this);
    adsBranches->setObjectName(QStringLiteral("adsBranches"));
    adsBranches->setFieldTypeHint(kMissing, FieldType::Boolean);
    adsBranches->setFieldTypeHint(kDifferent, FieldType::Boolean);
    adsLumarest = new Dataset(this);
    adsLumarest->setObjectName(QStringLiteral("adsLumarest"));
    adsLumarest->setFieldTypeHint(kMissing, FieldType::Boolean);
    adsLumarest->setFieldTypeHint(kSatellite, FieldType::Boolean);

    QWidget *b = body();
    // A framed panel on the body, one per side.
    auto panel = [b](const char *name) {
        auto *p = new QFrame(b);
        p->setObjectName(QString::fromLatin1(name));
        p->setFrameShape(QFrame::StyledPanel);
        return p;
    };
    // An 8×8 grip in a panel's corner; the event filter turns a left drag on it into resizing that
    // panel.
    auto grip = [this](QWidget *parent, const char *name) {
        auto *g = new QFrame(parent);
        g->setObjectName(QString::fromLatin1(name));
        g->setFrameShape(QFrame::Box);
        g->setCursor(Qt::SizeFDiagCursor);
        g->resize(8, 8);
        g->installEventFilter(this);
        return g;
    };

    pnlBranches = panel("pnlBranches");
    // Clicks on this label reach lblBranchesClick through the event filter, to choose another
    // template folder.
    lblBranches = new TElidedPathLabel(InitNotDefined, pnlBranches);
    lblBranches->setObjectName(QStringLiteral("lblBranches"));
    lblBranches->setHint(InitHint);
    lblBranches->setCursor(Qt::PointingHandCursor);
    lblBranches->installEventFilter(this);
    lblVers = new QLabel(QStringLiteral("Vers:"), pnlBranches);
    lblVers->setObjectName(QStringLiteral("lblVers"));
    edtInitAdminVersion = new QLineEdit(pnlBranches);
    edtInitAdminVersion->setObjectName(QStringLiteral("edtInitAdminVersion"));
    // The version box takes 0 to 999999 and stays disabled until a template opens.
    edtInitAdminVersion->setValidator(new QIntValidator(0, 999999, edtInitAdminVersion));
    edtInitAdminVersion->setEnabled(false);
    // textEdited fires only for typing, not for setText, so m_versionEdited marks user changes
    // only, and storeVersionBox writes nothing for text the code put there itself.
    connect(edtInitAdminVersion, &QLineEdit::textEdited, this, [this] { m_versionEdited = true; });
    connect(edtInitAdminVersion, &QLineEdit::editingFinished, this, &TfrmBranchUpdate::storeVersionBox);
    // MakeListGrid binds the dataset to a new grid view; the view is then moved into the panel.
    m_branchGrid = MakeListGrid(pnlBranches, QStringLiteral("tvBranches"), Caption, TemplateColumns(), adsBranches);
    tvBranches = m_branchGrid.view;
    tvBranches->setParent(pnlBranches);
    tvBranches->setColumnAlignment(branchColumn(QStringLiteral("colWarehouse")), Qt::AlignCenter);
    tvBranches->installEventFilter(this);
    shpBranchesResize = grip(pnlBranches, "shpBranchesResize");

    pnlLumarest = panel("pnlLumarest");
    lblLumarest = new TElidedPathLabel(MatlNotDefined, pnlLumarest);
    lblLumarest->setObjectName(QStringLiteral("lblLumarest"));
    lblLumarest->setHint(MatlHint);
    lblLumarest->setCursor(Qt::PointingHandCursor);
    lblLumarest->installEventFilter(this);
    lblMatlVersion = new QLabel(pnlLumarest);
    lblMatlVersion->setObjectName(QStringLiteral("lblMatlVersion"));
    m_lumarestGrid = MakeListGrid(pnlLumarest, QStringLiteral("tvLumarest"), Caption, MaterialColumns(), adsLumarest);
    tvLumarest = m_lumarestGrid.view;
    tvLumarest->setParent(pnlLumarest);
    tvLumarest->installEventFilter(this);
    shpLumarestResize = grip(pnlLumarest, "shpLumarestResize");

    // The body's resize events reach the filter, which lays the panels out again.
    lblBottom = new QLabel(BottomLabel, b);
    lblBottom->setObjectName(QStringLiteral("lblBottom"));
    b->installEventFilter(this);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    mnuAdd = PopupMenu1->addAction(QStringLiteral("Add"));
    mnuAdd->setObjectName(QStringLiteral("mnuAdd"));
    mnuDelete = PopupMenu1->addAction(QStringLiteral("Delete"));
    mnuDelete->setObjectName(QStringLiteral("mnuDelete"));
    connect(mnuAdd, &QAction::triggered, this, &TfrmBranchUpdate::mnuAddClick);
    connect(mnuDelete, &QAction::triggered, this, &TfrmBranchUpdate::mnuDeleteClick);

    // Column indexes are looked up once and captured by value in the hooks below.
    const int colCode = branchColumn(QStringLiteral("colWarehouse"));
    const int colName = branchColumn(QStringLiteral("colName"));
    const int colTarget = branchColumn(QStringLiteral("colFolderCopyTarget"));
    GridHooks &h = tvBranches->hooks();
    // Stored codes may carry padding; the grid shows them trimmed.
    h.displayText = [colCode](const GridCellContext &cell, QString &text) {
        if (cell.column == colCode)
            text = text.trimmed();
    };
    h.cellStyle = [this](const GridCellContext &cell, GridCellStyle &style) { style = branchCellStyle(cell, style); };
    // Every entry in the code column is normalised by BranchCodeEntry before it is stored; no
    // value is refused.
    h.validate = [colCode](const GridCellContext &cell, QVariant &value) {
        if (cell.column == colCode)
            value = BranchCodeEntry(VarToStrDef(value));
        return GridValidation::Accept();
    };
    // A code or name change alters the comparison, so one is posted to run after the edit
    // completes. A folder-target change only marks the list changed, because the comparison does
    // not read it.
    h.valueChanged = [=, this](const GridCellContext &cell, const QVariant &) {
        if (cell.column == colCode || cell.column == colName) {
            BranchListChanged = true;
            PostMessage(this, WM_BRANCHCOMPARE);
        } else if (cell.column == colTarget) {
            BranchListChanged = true;
        }
    };
    // A right click opens the Add/Delete menu and consumes the press. A left click on a cell asks
    // for a drag but still lets normal handling go on.
    h.mouseDown = [this](GridMouseDownInfo &info) {
        if (info.button == Qt::RightButton) {
            PopupMenu1->popup(info.globalPos);
            return true;
        }
        if (info.button == Qt::LeftButton && info.hit.kind == GridHitKind::Cell)
            info.startDrag = true;
        return false;
    };
    // A drop is allowed only onto a cell of a row other than the focused one.
    h.dragOver = [this](const GridDragInfo &drag) {
        return drag.target.kind == GridHitKind::Cell && drag.target.sourceRow != tvBranches->focusedSourceRow();
    };
    // Pending edits are posted first so the dragged row's typed value is not lost; only a
    // successful move marks the list changed.
    h.drop = [this](const GridDragInfo &drag) {
        try {
            PostPendingEdits();
            if (DropRowOnGrid(*tvBranches, *adsBranches, drag))
                BranchListChanged = true;
        } catch (const DbError &e) {
            TopMessage(e.message(), BranchUpdateTexts::Caption);
        }
    };

    const int colMatlCode = lumarestColumn(QStringLiteral("colWarehouse"));
    const int colSat = lumarestColumn(QStringLiteral("colSatellite"));
    GridHooks &l = tvLumarest->hooks();
    l.displayText = [colMatlCode](const GridCellContext &cell, QString &text) {
        if (cell.column == colMatlCode)
            text = text.trimmed();
    };
    l.cellStyle = [this](const GridCellContext &cell, GridCellStyle &style) { style = lumarestCellStyle(cell, style); };
    // The satellite column is drawn as a check box from the boolean field; every other column
    // returns false and is painted normally.
    l.customDrawCell = [=, this](QPainter &p, const QRect &r, const GridCellContext &cell, const GridCellStyle &style,
                                 const QString &) {
        if (cell.column != colSat)
            return false;
        DrawGridCheckCell(p, r, style, VarToBoolDef(adsLumarest->value(cell.sourceRow, kSatellite)));
        return true;
    };
    // The sibling's rows are never edited here.
    l.editingStarting = [](const GridCellContext &) { return false; };

    // WM_BRANCHCOMPARE is posted by edits, additions and the code/name hook.
    messages().add(WM_BRANCHCOMPARE, [this](WindowMessage &) { ReopenAndCompare(); });
    // A close that arrives before the window is visible, e.g. one posted during FormCreate, is
    // held in m_closePending and carried out by showEvent.
    messages().add(WM_CLOSE, [this](WindowMessage &) {
        if (isVisible())
            done(mrOk);
        else
            m_closePending = true;
    });

    // FormCreate runs after every widget and hook exists, since it may open the template and fill
    // the grid.
    layoutPanels();
    FormCreate();
}

// FormClose runs here only if done never ran. The datasets are detached from the table models
// before members and children are destroyed.
TfrmBranchUpdate::~TfrmBranchUpdate()
{
    if (!m_closed)
        FormClose();
    m_branchGrid.table->setDataset(nullptr);
    m_lumarestGrid.table->setDataset(nullptr);
}

// --- folders -------------------------------------------------------------------------------

bool TfrmBranchUpdate::ReadBranchUpdateFolders()
{
    using namespace BranchUpdateTexts;
    // The template folder defaults to "Install/" under the program folder.
    const IniStore ini = IniStore::forKey(RegistryKeyName);
    LocationsInitFolder =
        WithTrailingSlash(ini.readString(Section, InitDirectoryValue, ProgramFolder + QStringLiteral("Install/")));
    // A missing template folder abandons the update: the window is marked to close with OK, and
    // false keeps m_created unset, so FormClose writes no settings.
    if (!QFileInfo(LocationsInitFolder).isDir()) {
        TopMessage(MissingTemplateFolderText(LocationsInitFolder), MissingFolderCaption);
        UpdateAbandoned = true;
        setModalResult(mrOk);
        PostMessage(this, WM_CLOSE);
        return false;
    }
    // The material folder defaults to the folder of the default material file.
    const QString materialFolder = WithTrailingSlash(QFileInfo(DefaultMaterialFile()).path());
    MatlFolder = WithTrailingSlash(ini.readString(Section, MatlDirectoryValue, materialFolder));
    return true;
}

// Writes both folders back under the same section and values they were read from.
void TfrmBranchUpdate::SaveBranchUpdateFolders()
{
    using namespace BranchUpdateTexts;
    IniStore ini = IniStore::forKey(RegistryKeyName);
    ini.writeString(Section, InitDirectoryValue, LocationsInitFolder);
    ini.writeString(Section, MatlDirectoryValue, MatlFolder);
    ini.save();
}

// m_created is set only after the folders are read; FormClose and changeEvent check it before
// touching the stores.
void TfrmBranchUpdate::FormCreate()
{
    if (!ReadBranchUpdateFolders())
        return;
    m_created = true;
    lblMatlVersion->clear();
    BranchListChanged = false;
    UpdateAbandoned = false;
    // AdminVersionAtOpen stays 0 until a template opens; while it is 0, the next successful open
    // records that file's version.
    AdminVersionAtOpen = 0;
    OpenLocationsInit();
}

// Restores the cursor and hides progress before the modal question; returns true on Yes.
bool TfrmBranchUpdate::askSearch(const QString &error)
{
    QApplication::restoreOverrideCursor();
    SetProgressVisible(false);
    return TopMessageBox(error + QStringLiteral("\r\n\r\n") + BranchUpdateTexts::SearchQuestion,
                         BranchUpdateTexts::ProblemCaption, MB_YESNO | MB_ICONQUESTION)
           == IDYES;
}

// --- the template ------------------------------------------------------------------------------

void TfrmBranchUpdate::closeTemplate()
{
    // Any unposted template edit is dropped, then the dataset and the connection are closed and
    // the version box is disabled.
    if (adsBranches->isEditing())
        CancelQuietly(*adsBranches);
    CloseQuietly(adsBranches);
    m_init->close();
    edtInitAdminVersion->setEnabled(false);
}

// 0 when the template is closed or the System query fails.
int TfrmBranchUpdate::templateVersion()
{
    if (!m_init->isOpen())
        return 0;
    try {
        return VarToIntDef(m_init->scalar(QStringLiteral("SELECT AdminVersion FROM system")));
    } catch (const DbError &) {
        return 0;
    }
}

// The file is always InitFileName in LocationsInitFolder. A failure resets the label and asks
// whether to search: Yes opens the file chooser, whose choice reopens through this method; No
// abandons the update and posts a close.
void TfrmBranchUpdate::OpenLocationsInit()
{
    closeTemplate();
    const QString path = LocationsInitFolder + BranchUpdateTexts::InitFileName;
    try {
        RequireExistingFile(path);
        m_init->open(SqliteFile(path));
        UpdateAbandoned = false;
        adsBranches->setConnection(m_init.get());
        adsBranches->setSql(kTemplateSql);
        adsBranches->open();
        // The version box's table must be there too.
        m_init->scalar(QStringLiteral("SELECT AdminVersion FROM system"));
    } catch (const DbError &e) {
        closeTemplate();
        lblBranches->setNoPath(BranchUpdateTexts::InitNotDefined);
        if (askSearch(e.message())) {
            lblBranchesClick();
        } else {
            UpdateAbandoned = true;
            PostMessage(this, WM_CLOSE);
        }
        return;
    }
    lblBranches->setPath(path);
    const int version = templateVersion();
    // Later opens of other templates keep the first recorded version, so the closing check
    // compares against the version seen at the start.
    if (AdminVersionAtOpen == 0)
        AdminVersionAtOpen = version;
    edtInitAdminVersion->setText(QString::number(version));
    // setText does not count as an edit; the flag is cleared so the shown version is not written
    // back.
    m_versionEdited = false;
    edtInitAdminVersion->setEnabled(true);
}

// Writes the typed version only after a user edit with the template open. The UPDATE returns the
// rows it changed; 0, e.g. for an empty System table, falls back to inserting the row.
void TfrmBranchUpdate::storeVersionBox()
{
    if (!m_versionEdited || !m_init->isOpen())
        return;
    m_versionEdited = false;
    bool ok = false;
    const int version = edtInitAdminVersion->text().trimmed().toInt(&ok);
    if (!ok) {
        // A cleared box is no version: the stored one stays and shows again.
        edtInitAdminVersion->setText(QString::number(templateVersion()));
        return;
    }
    try {
        if (m_init->execute(QStringLiteral("UPDATE system SET AdminVersion = ?"), {version}) == 0)
            m_init->execute(QStringLiteral("INSERT INTO system (AdminVersion) VALUES (?)"), {version});
    } catch (const DbError &e) {
        TopMessage(e.message(), BranchUpdateTexts::Caption);
    }
}

// Moves whatever is typed into the grid's editor into the dataset, then posts it. A failed post is
// reported and the row's edit cancelled. Callers run this before requeries, comparisons and
// closing so typed values are not lost.
void TfrmBranchUpdate::PostPendingEdits()
{
    if (tvBranches->isEditing())
        tvBranches->commitEditing();
    if (adsBranches->isEditing()) {
        try {
            adsBranches->post();
        } catch (const DbError &e) {
            TopMessage(e.message(), BranchUpdateTexts::Caption);
            CancelQuietly(*adsBranches);
        }
    }
    storeVersionBox();
}

// --- the material database -------------------------------------------------------------------

void TfrmBranchUpdate::closeMaterial()
{
    // Also resets m_materialIsJet, so the next open starts from a closed in-memory or file store.
    CloseQuietly(adsLumarest);
    m_matl->close();
    m_materialIsJet = false;
}

// Throws for a missing file or an unrecognised format. It returns false, with *tooOld set, when
// the Branches table or a needed column is absent. A Jet file is copied into m_matl's in-memory
// store, so its missing IDs are supplied. A SQLite file must carry its own ID column as well.
bool TfrmBranchUpdate::openMaterialConnection(const QString &path, QString *tooOld)
{
    RequireExistingFile(path);
    const std::optional<JobFileFormat> format = JobFileFormatOf(path);
    if (!format)
        throw DbError(DbErrorKind::Connection,
                      QStringLiteral("Unrecognized database format '") + path + QStringLiteral("'."));
    if (*format == JobFileFormat::Jet) {
        std::unique_ptr<JobFileReader> reader = OpenJetJobFile(path);
        const bool current = reader->hasTable(QStringLiteral("Branches"))
                             && HasColumns(reader->columnNames(QStringLiteral("Branches")), kMaterialColumns);
        if (!current) {
            *tooOld = BranchUpdateTexts::TooOld;
            return false;
        }
        CopyMaterialBranches(*reader, *m_matl);
        m_materialIsJet = true;
        return true;
    }
    m_matl->open(SqliteFile(path));
    if (!m_matl->tableExists(QStringLiteral("Branches"))
        || !HasColumns(m_matl->columnNames(QStringLiteral("Branches")), kMaterialColumns + QStringList{kID})) {
        *tooOld = BranchUpdateTexts::TooOld;
        return false;
    }
    return true;
}

// Opens MatlFileName in MatlFolder. On success it shows the path and version, clears
// UpdateAbandoned and runs the comparison. An open error closes the store and offers the file
// chooser; a too-old file is reported and closed.
void TfrmBranchUpdate::OpenLumarestMaterialDb()
{
    using namespace BranchUpdateTexts;
    lblMatlVersion->clear();
    closeMaterial();
    const QString path = MatlFolder + MatlFileName;
    QString tooOld;
    try {
        const bool opened = openMaterialConnection(path, &tooOld);
        if (opened) {
            adsLumarest->setConnection(m_matl.get());
            adsLumarest->setSql(kMaterialSql);
            // Controls are disabled while the dataset opens and re-enabled on both the normal and
            // the throwing path.
            adsLumarest->disableControls();
            try {
                adsLumarest->open();
            } catch (...) {
                adsLumarest->enableControls();
                throw;
            }
            adsLumarest->enableControls();
        }
    } catch (const std::exception &e) {
        closeMaterial();
        lblLumarest->setNoPath(MatlNotDefined);
        // The message comes from a DbError or a JobFileError when the exception is one of them,
        // otherwise from what().
        const auto *db = dynamic_cast<const DbError *>(&e);
        const auto *file = dynamic_cast<const JobFileError *>(&e);
        const QString message = db ? db->message() : file ? file->message() : QString::fromLocal8Bit(e.what());
        if (askSearch(message))
            lblLumarestClick();
        return;
    }
    if (!tooOld.isEmpty()) {
        TopMessage(tooOld, TooOldCaption);
        closeMaterial();
        lblLumarest->setNoPath(MatlNotDefined);
        return;
    }
    lblLumarest->setPath(path);
    // A store without a readable System table shows version 0.
    int version = 0;
    try {
        version = VarToIntDef(m_matl->scalar(QStringLiteral("SELECT AdminVersion FROM System")));
    } catch (const DbError &) {
    }
    lblMatlVersion->setText(QStringLiteral("Vers: ") + QString::number(version));
    UpdateAbandoned = false;
    CompareBranchLists();
}

// --- the comparison -----------------------------------------------------------------------------

bool TfrmBranchUpdate::CompareBranchLists()
{
    // Returns false when either side is closed, a requery fails or any flag update fails; true
    // once both sides' flags are rewritten and shown.
    if (!adsBranches->isOpen() || !adsLumarest->isOpen())
        return false;
    PostPendingEdits();
    // Current IDs are taken before the requeries so both cursors can return to the same rows
    // afterwards.
    const qint64 templateId = CurrentId(*adsBranches);
    const qint64 materialId = CurrentId(*adsLumarest);
    try {
        // The requery makes the rows read below include edits just posted.
        adsBranches->requery();
        adsLumarest->requery();
    } catch (const DbError &) {
        return false;
    }
    const QList<CompareRow> init = RowsOf(*adsBranches);
    const QList<CompareRow> matl = RowsOf(*adsLumarest);
    // The sets hold values as stored, while the lookups below trim the probed value. For example,
    // template code " 0012" trims to "0012" and matches a material code stored as "0012".
    QSet<QString> matlNames, matlCodes, initCodes;
    for (const CompareRow &r : matl) {
        matlNames.insert(r.name);
        matlCodes.insert(r.warehouse);
    }
    for (const CompareRow &r : init)
        initCodes.insert(r.warehouse);

    // Each file's reset and its flags land together or not at all.
    try {
        TransactionGuard initTx(*m_init);
        TransactionGuard matlTx(*m_matl);
        // Every flag is reset first, so only rows that miss a match in this pass end up flagged.
        m_init->execute(QStringLiteral("UPDATE Branches SET MissingInOtherTable = ?, DifferentLumarestName = ?"),
                        {false, false});
        m_matl->execute(QStringLiteral("UPDATE Branches SET MissingInOtherTable = ?"), {false});
        // A template row can get two flags: one for a name not found among the material names, one
        // for a code whose first four trimmed characters are not a material code.
        for (const CompareRow &r : init) {
            if (!matlNames.contains(r.name.trimmed()))
                m_init->execute(QStringLiteral("UPDATE Branches SET DifferentLumarestName = ? WHERE ID = ?"),
                                {true, r.id});
            if (!matlCodes.contains(r.warehouse.trimmed().left(4)))
                m_init->execute(QStringLiteral("UPDATE Branches SET MissingInOtherTable = ? WHERE ID = ?"),
                                {true, r.id});
        }
        // Material rows are flagged only for a code with no template counterpart.
        for (const CompareRow &r : matl) {
            if (!initCodes.contains(r.warehouse.trimmed()))
                m_matl->execute(QStringLiteral("UPDATE Branches SET MissingInOtherTable = ? WHERE ID = ?"),
                                {true, r.id});
        }
        initTx.commit();
        matlTx.commit();
    } catch (const DbError &) {
        return false;
    }

    // A second requery brings in the new flags. The remembered rows are located again with
    // repainting held off; a failure here leaves the grids as they are.
    try {
        adsBranches->disableControls();
        adsLumarest->disableControls();
        adsBranches->requery();
        adsLumarest->requery();
        if (templateId >= 0)
            adsBranches->locateId(templateId);
        if (materialId >= 0)
            adsLumarest->locateId(materialId);
    } catch (const DbError &) {
    }
    adsBranches->enableControls();
    adsLumarest->enableControls();
    // The viewports are repainted so the cell styles read the new flags.
    tvBranches->viewport()->update();
    tvLumarest->viewport()->update();
    return true;
}

// Handler for WM_BRANCHCOMPARE. The template is requeried even when the material side is closed,
// and the comparison then returns early, so the final locate keeps the cursor on the same row in
// that case too.
void TfrmBranchUpdate::ReopenAndCompare()
{
    PostPendingEdits();
    if (!adsBranches->isOpen())
        return;
    const qint64 id = CurrentId(*adsBranches);
    try {
        adsBranches->requery();
    } catch (const DbError &e) {
        TopMessage(e.message(), BranchUpdateTexts::Caption);
        return;
    }
    CompareBranchLists();
    if (id >= 0)
        adsBranches->locateId(id);
}

// --- the popup menu and the labels --------------------------------------------------------------

void TfrmBranchUpdate::mnuAddClick()
{
    // Adding needs an open template; any edit in progress is posted before the new row is
    // appended.
    if (!adsBranches->isOpen())
        return;
    PostPendingEdits();
    try {
        adsBranches->append();
        adsBranches->setValue(kWarehouse, BranchUpdateTexts::NewWarehouse);
        adsBranches->setValue(kMainColor, BranchUpdateTexts::WhiteColor);
        // The new row is posted at once, with a placeholder code and white colour, so it has an ID
        // and takes part in the comparison posted below.
        adsBranches->post();
    } catch (const DbError &e) {
        CancelQuietly(*adsBranches);
        TopMessage(e.message(), BranchUpdateTexts::Caption);
        return;
    }
    BranchListChanged = true;
    tvBranches->setFocusedColumn(branchColumn(QStringLiteral("colWarehouse")));
    tvBranches->setFocus();
    PostMessage(this, WM_BRANCHCOMPARE);
}

// Deleting the current row only marks the list changed; its flags are refreshed at the next
// comparison.
void TfrmBranchUpdate::mnuDeleteClick()
{
    if (!adsBranches->isOpen() || adsBranches->isEmpty())
        return;
    try {
        adsBranches->remove();
    } catch (const DbError &e) {
        TopMessage(e.message(), BranchUpdateTexts::Caption);
        return;
    }
    BranchListChanged = true;
}

// Only the chosen file's folder is kept; OpenLocationsInit then opens InitFileName inside it.
// Cancelling while no template is open abandons the update.
void TfrmBranchUpdate::lblBranchesClick()
{
    QString chosen;
    if (AskOpenFile(QStringLiteral("Open"), LocationsInitFolder, BranchUpdateTexts::InitFilter, chosen)) {
        LocationsInitFolder = WithTrailingSlash(QFileInfo(chosen).path());
        OpenLocationsInit();
        if (adsBranches->isOpen())
            CompareBranchLists();
    } else if (!adsBranches->isOpen()) {
        UpdateAbandoned = true;
    }
}

// Cancelling the chooser leaves the material side as it was.
void TfrmBranchUpdate::lblLumarestClick()
{
    QString chosen;
    if (!AskOpenFile(QStringLiteral("Open"), MatlFolder, BranchUpdateTexts::MatlFilter, chosen))
        return;
    MatlFolder = WithTrailingSlash(QFileInfo(chosen).path());
    OpenLumarestMaterialDb();
}

// --- painting -------------------------------------------------------------------------------------

GridCellStyle TfrmBranchUpdate::branchCellStyle(const GridCellContext &cell, const GridCellStyle &base) const
{
    using namespace JobGridStyles;
    // A fault while painting must not raise a report box per cell.
    FlagScope quiet(SuppressErrorReports, true);
    // The flag colours apply only for a row inside the dataset's range: a flagged code cell or
    // name cell keeps the base style with a red background.
    if (adsBranches->isOpen() && cell.sourceRow >= 0 && cell.sourceRow < adsBranches->recordCount()) {
        const bool flagged =
            (cell.column == branchColumn(QStringLiteral("colWarehouse"))
             && VarToBoolDef(adsBranches->value(cell.sourceRow, kMissing)))
            || (cell.column == branchColumn(QStringLiteral("colName"))
                && VarToBoolDef(adsBranches->value(cell.sourceRow, kDifferent)));
        if (flagged) {
            GridCellStyle style = base;
            style.background = StyleRedFlag.background;
            return style;
        }
    }
    // With no flag, the focused cell outside editing is navy, the rest of the focused row gold,
    // and other cells use the base content style with black text.
    if (cell.focusedCell && !cell.editing)
        return cxNavyBlueWht;   // StyleNavyWhite
    if (cell.focusedRow)
        return cxSGoldBlk;      // StyleGoldBlack
    GridCellStyle style = JobGridModeColours().StyleBaseContent;
    style.text = Qt::black;
    return style;
}

GridCellStyle TfrmBranchUpdate::lumarestCellStyle(const GridCellContext &cell, const GridCellStyle &base) const
{
    // Only the material code column is flagged, when its row is missing from the template.
    if (cell.column == lumarestColumn(QStringLiteral("colWarehouse")) && adsLumarest->isOpen()
        && VarToBoolDef(adsLumarest->value(cell.sourceRow, kMissing))) {
        GridCellStyle style = base;
        style.background = JobGridStyles::StyleRedFlag.background;
        return style;
    }
    return base;
}

// --- layout and window events ---------------------------------------------------------------------

void TfrmBranchUpdate::layoutPanels()
{
    // The body is split into two equal panels with a 4-pixel gap, each at least 60 pixels. For
    // example, a body 1000 wide and 500 high gives panels 496 wide and 482 high, the right one
    // starting at x = 500.
    QWidget *b = body();
    const int top = 2;
    const int width = qMax(60, b->width() / 2 - 4);
    const int height = qMax(60, b->height() - top - 16);
    pnlBranches->setGeometry(0, top, width, height);
    pnlLumarest->setGeometry(width + 4, top, width, height);
    lblBottom->adjustSize();
    lblBottom->move(4, b->height() - lblBottom->height() - 2);
    for (QWidget *p : {pnlBranches, pnlLumarest}) {
        const bool left = p == pnlBranches;
        BandedGridView *grid = left ? tvBranches : tvLumarest;
        QLabel *path = left ? lblBranches : lblLumarest;
        // The path label leaves 130 pixels at the right for the version label and box.
        path->setGeometry(4, 4, p->width() - 130, 18);
        if (left) {
            lblVers->setGeometry(p->width() - 120, 4, 36, 18);
            edtInitAdminVersion->setGeometry(p->width() - 80, 2, 70, 22);
        } else {
            lblMatlVersion->setGeometry(p->width() - 120, 4, 110, 18);
        }
        // The grid starts below the 28-pixel header row and leaves 8 pixels at the bottom for the
        // grip.
        grid->setGeometry(4, 28, p->width() - 8, p->height() - 28 - 4 - 8);
        QFrame *g = left ? shpBranchesResize : shpLumarestResize;
        // The grip sits in the panel's bottom-right corner and is raised above the grid so it
        // stays clickable.
        g->move(p->width() - g->width() - 1, p->height() - g->height() - 1);
        g->raise();
    }
}

void TfrmBranchUpdate::resizeEvent(QResizeEvent *event)
{
    TBaseDialog::resizeEvent(event);
    layoutPanels();
}

void TfrmBranchUpdate::showEvent(QShowEvent *event)
{
    TBaseDialog::showEvent(event);
    // The work below runs only on the first showing.
    if (m_shown)
        return;
    m_shown = true;
    // A close that arrived before showing is carried out on the next event-loop pass, after the
    // show completes.
    if (m_closePending) {
        QTimer::singleShot(0, this, [this] { done(mrOk); });
        return;
    }
    // The material side opens only after the folders were read and while the update is not
    // abandoned.
    if (m_created && !UpdateAbandoned)
        OpenLumarestMaterialDb();
    // A pixel more so that the layout is applied once shown.
    resize(width(), height() + 1);
    layoutPanels();
    tvBranches->setFocus();
}

void TfrmBranchUpdate::changeEvent(QEvent *event)
{
    TBaseDialog::changeEvent(event);
    // Activation changes before creation or after closing are ignored.
    if (event->type() != QEvent::ActivationChange || m_closed || !m_created)
        return;
    // Regaining activation reopens the template when it is closed and the update is not abandoned.
    // Losing activation posts pending edits.
    if (isActiveWindow()) {
        if (!UpdateAbandoned && !adsBranches->isOpen())
            OpenLocationsInit();
    } else {
        PostPendingEdits();
    }
}

bool TfrmBranchUpdate::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == body() && event->type() == QEvent::Resize) {
        layoutPanels();
    } else if ((watched == lblBranches || watched == lblLumarest) && event->type() == QEvent::MouseButtonRelease) {
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            if (watched == lblBranches)
                lblBranchesClick();
            else
                lblLumarestClick();
            return true;
        }
    } else if ((watched == tvBranches || watched == tvLumarest) && event->type() == QEvent::FocusOut) {
        // Focus leaving a grid posts edits, unless the template grid's editor is still open, as
        // happens when focus moves into that editor.
        if (!tvBranches->isEditing())
            PostPendingEdits();
    } else if (watched == tvLumarest && event->type() == QEvent::FocusIn) {
        // Straight from a template cell's editor to the other grid.
        PostPendingEdits();
    } else if (watched == shpBranchesResize || watched == shpLumarestResize) {
        // Grip drag: a left press captures the grip, each move resizes its panel, and release lets
        // go. The press and matching moves are consumed.
        auto *panel = watched == shpBranchesResize ? pnlBranches : pnlLumarest;
        auto *m = static_cast<QMouseEvent *>(event);
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            m_resizing = m->button() == Qt::LeftButton ? static_cast<QFrame *>(watched) : nullptr;
            return m_resizing != nullptr;
        case QEvent::MouseMove:
            if (m_resizing == watched) {
                const QPoint p = panel->mapFromGlobal(m->globalPosition().toPoint());
                // The panel's corner follows the cursor plus 9 pixels, at least 60 each way; a
                // cursor at (300, 200) in panel coordinates gives 309 × 209.
                panel->resize(qMax(60, p.x() + 9), qMax(60, p.y() + 9));
                BandedGridView *grid = panel == pnlBranches ? tvBranches : tvLumarest;
                grid->setGeometry(4, 28, panel->width() - 8, panel->height() - 28 - 4 - 8);
                m_resizing->move(panel->width() - m_resizing->width() - 1, panel->height() - m_resizing->height() - 1);
                return true;
            }
            break;
        case QEvent::MouseButtonRelease:
            m_resizing = nullptr;
            break;
        default:
            break;
        }
    }
    return TBaseDialog::eventFilter(watched, event);
}

// --- closing -----------------------------------------------------------------------------------------

void TfrmBranchUpdate::done(int result)
{
    // FormClose runs once, whichever path closes first. A result of mrNone is turned into mrOk.
    if (!m_closed)
        FormClose();
    TBaseDialog::done(result == mrNone ? mrOk : result);
}

void TfrmBranchUpdate::FormClose()
{
    using namespace BranchUpdateTexts;
    // m_closed is set first, so done, the destructor and changeEvent skip the closing work on a
    // second call.
    m_closed = true;
    if (!m_created) {
        // The folders were never read: nothing is written.
        closeTemplate();
        closeMaterial();
        return;
    }
    PostPendingEdits();
    // The dataset is closed before the version is read; the query runs on the connection directly.
    CloseQuietly(adsBranches);
    if (m_init->isOpen()) {
        int version = templateVersion();
        // A changed list whose version did not rise is offered the opening version plus one. For
        // example, opened at 7 and still 7: Yes stores 8 through the version box, and the reminder
        // then shows 8.
        if (BranchListChanged && version <= AdminVersionAtOpen) {
            if (TopMessageBox(VersionNotRaisedText(AdminVersionAtOpen), WarningCaption, MB_YESNO | MB_ICONQUESTION)
                == IDYES) {
                edtInitAdminVersion->setText(QString::number(AdminVersionAtOpen + 1));
                m_versionEdited = true;
                storeVersionBox();
                version = templateVersion();
            }
        }
        // The reminder shows whatever version is stored, raised or not.
        if (BranchListChanged)
            TopMessage(WebUpdateReminderText(version), WebUpdateCaption);
    }
    closeTemplate();
    closeMaterial();
    // The folders are saved only when they were read at creation.
    SaveBranchUpdateFolders();
}
