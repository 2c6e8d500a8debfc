/*
 * Edits the Branches table through a dataset on the setup's locations connection, shown in a list
 * grid whose hooks send display text, colours, check-box drawing, clicks, edits and drops to this
 * window's methods. Single-row edits are stored by postPending, while work that touches other rows
 * or asks the user something is queued with PostMessage and run from the message table, so it
 * happens after the hook that queued it has returned. BadFolderCheckSuspended stops beforePost
 * from queuing validation while the window's own multi-row updates post rows. Report selection
 * mode rebinds the Select column to ReportMultWhse, and the location check runs each folder or
 * server test on a detached thread under a time limit. Closing saves the geometry, may restore the
 * opening selection in manager mode, and reopens the main window's branch list.
 */
#include "admin/BranchesFrm.h"

#include "admin/SQLImportFrm.h"
#include "common/ColorValues.h"
#include "common/FileHelpers.h"
#include "common/HeldRefusalBox.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/Prompter.h"
#include "common/TextHelpers.h"
#include "common/TextParsers.h"
#include "common/UpdateProgress.h"
#include "common/ValueConversions.h"
#include "datastore/BranchList.h"
#include "datastore/HourGlass.h"
#include "grid/JobGrid.h"
#include "grid/JobGridPaint.h"
#include "grid/ListHelpers.h"
#include "platform/IniStore.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowMessages.h"
#include "platform/WindowPlacement.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/DbError.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridBandLayout.h"
#include "platform/grid/GridTableModel.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSizeGrip>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Branches field names, shared by the column bindings, the dataset reads and the SQL text below.
const QString kID = QStringLiteral("ID");
const QString kWarehouse = QStringLiteral("Warehouse");
const QString kName = QStringLiteral("Name");
const QString kFolder = QStringLiteral("Folder");
const QString kSelected = QStringLiteral("Selected");
const QString kReport = QStringLiteral("ReportMultWhse");
const QString kMainColor = QStringLiteral("MainColor");
const QString kBadFolder = QStringLiteral("BadFolder");
const QString kSqlSvr = QStringLiteral("SqlSvr");
const QString kSQLServer = QStringLiteral("SQLServer");
const QString kSQLDatabase = QStringLiteral("SQLDatabase");
const QString kSQLUser = QStringLiteral("SQLUser");
const QString kSQLPassword = QStringLiteral("SQLPassword");
const QString kPasscode = QStringLiteral("Passcode");
const QString kAutoTruckRun = QStringLiteral("AutoTruckRun");
const QString kAutoTruckRunDay = QStringLiteral("AutoTruckRunDay");
const QString kSynch = QStringLiteral("SynchWithSQL");
// The stored AutoTruckRunDay text that means no day: the grid shows it blank and TruckRunDaysOf
// reads it as an empty list.
const QString kNoneSelected = QStringLiteral("None selected");

// Gold fills the focused row and navy the focused cell in cellStyle.
const QColor kGold(0xE8, 0xB7, 0x0D);
const QColor kNavy(0x00, 0x00, 0x80);

// Each entry gives the column name, bound field, caption, width, two flags passed to MakeListGrid
// as they stand, and an editor spec. The code editor takes at most four upper-case characters.
// Columns with the None editor are not typed into: the mouseDown hook opens their check box,
// colour, day, password or passcode editing instead. FormShow calls this again to restore the
// widths.
QVector<ListGridColumn> BranchesColumns()
{
    GridEditorSpec code;
    code.kind = GridEditorKind::Text;
    code.maxLength = 4;
    code.upperCase = true;
    GridEditorSpec text;
    text.kind = GridEditorKind::Text;
    GridEditorSpec none;
    none.kind = GridEditorKind::None;
    return {
        {QStringLiteral("colBranchesSelected"), kSelected, QStringLiteral("Select"), 50, false, true, none},
        {QStringLiteral("colBranchesWarehouse"), kWarehouse, QStringLiteral("Whse"), 50, true, true, code},
        {QStringLiteral("colBranchesName"), kName, QStringLiteral("Name"), 180, true, true, text},
        {QStringLiteral("colBranchesFolder"), kFolder, QStringLiteral("Location (and file)"), 330, true, true, text},
        {QStringLiteral("colBranchesMainColor"), kMainColor, QStringLiteral("Color"), 50, false, true, none},
        {QStringLiteral("colBranchesSortOrder"), QStringLiteral("SortOrder"), QString(), 40, false, false, none},
        {QStringLiteral("colBranchesID"), kID, QString(), 40, false, false, none},
        {QStringLiteral("colBranchesBadFolder"), kBadFolder, QString(), 40, false, false, none},
        {QStringLiteral("colBranchesAutoTruckRun"), kAutoTruckRun, QStringLiteral("Auto Truck Run"), 60, false, true,
         none},
        {QStringLiteral("colBranchesAutoTruckRunDay"), kAutoTruckRunDay, QStringLiteral("Auto Truck Run Day"), 150,
         false, true, none},
        {QStringLiteral("colSqlSvr"), kSqlSvr, QStringLiteral("SqlSvr"), 50, false, true, none},
        {QStringLiteral("colSQLServer"), kSQLServer, QStringLiteral("SQL Server"), 130, true, true, text},
        {QStringLiteral("colSQLDatabase"), kSQLDatabase, QStringLiteral("SQL Database"), 110, true, true, text},
        {QStringLiteral("colSQLUser"), kSQLUser, QStringLiteral("SQL User"), 90, true, true, text},
        {QStringLiteral("colSQLPassword"), kSQLPassword, QStringLiteral("SQL Password"), 90, false, true, none},
        {QStringLiteral("colBranchesSynchWithSQL"), kSynch, QStringLiteral("Synch With SQL"), 60, false, true, none},
        {QStringLiteral("colPasscode"), kPasscode, QStringLiteral("Passcode"), 80, false, true, none},
    };
}

// True when the row reaches its branch through a SQL server; such rows skip the folder checks and
// the file chooser.
bool IsSqlRow(const Dataset &ds, int row)
{
    return VarToBoolDef(ds.value(row, kSqlSvr));
}

} // namespace

// One setup for the process, built on first use; CurrentBranchesWindowSetup refreshes it and hands
// each window a copy.
BranchesWindowSetup &TheBranchesWindowSetup()
{
    static BranchesWindowSetup setup;
    return setup;
}

// 1 gives "1 Location Unavailable" and 3 gives "3 Locations Unavailable"; for 0 the text is "0
// Locations Unavailable", but showBadFolderLabel hides the label then.
QString BadFolderText(int n)
{
    return QString::number(n) + QStringLiteral(" Location") + (n == 1 ? QString() : QStringLiteral("s"))
           + QStringLiteral(" Unavailable");
}

// Codes of four or more characters come back trimmed and otherwise unchanged. A shorter code is
// read by ParseIntText, raised to 0 when negative, padded on the left with zeros and cut to its
// last four characters: "7" gives "0007", "42" gives "0042", "-3" gives "0000".
QString PaddedBranchCode(const QString &code)
{
    const QString trimmed = code.trimmed();
    if (trimmed.length() >= 4)
        return trimmed;
    return QString::number(qMax(0, ParseIntText(trimmed))).rightJustified(4, QLatin1Char('0')).right(4);
}

// Short day names in the stored order; SetTruckRunDays writes days in this order, and the day
// dialog pairs index i here with its long name at the same index.
const QStringList &TruckRunDayNames()
{
    static const QStringList names = {QStringLiteral("Mon"), QStringLiteral("Tue"), QStringLiteral("Wed"),
                                      QStringLiteral("Thu"), QStringLiteral("Fri"), QStringLiteral("Sat"),
                                      QStringLiteral("Sun")};
    return names;
}

// Reads a stored comma list into short names, ignoring case and spacing and dropping repeats, in
// the order first met: "tue, Mon,TUE" gives Tue, Mon. An empty text or "None selected" gives an
// empty list, and one unknown part empties the whole result, so "Mon,Funday" gives no days.
QStringList TruckRunDaysOf(const QString &stored)
{
    QStringList out;
    const QString text = stored.trimmed();
    if (text.isEmpty() || text == kNoneSelected)
        return out;
    for (const QString &part : text.split(QLatin1Char(','))) {
        const QString day = part.trimmed();
        bool known = false;
        for (const QString &name : TruckRunDayNames())
            if (name.compare(day, Qt::CaseInsensitive) == 0) {
                if (!out.contains(name))
                    out << name;
                known = true;
            }
        if (!known)
            return {};
    }
    return out;
}

// Everything up to and including the last "/", or empty when the location has none:
// "//srv/share/data.qsd" gives "//srv/share/", "data.qsd" gives "". A backslash is not taken as a
// separator.
QString BranchFolderPart(const QString &location)
{
    const QString text = location.trimmed();
    const int slash = text.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : text.left(slash + 1);
}

// With no "/" lastIndexOf returns -1, so mid(0) takes the whole text; a location ending in "/"
// yields an empty name and the default file name: "//srv/share/" gives BranchesTexts::DefaultFile.
QString BranchFilePart(const QString &location)
{
    const QString text = location.trimmed();
    const QString name = text.mid(text.lastIndexOf(QLatin1Char('/')) + 1);
    return name.isEmpty() ? BranchesTexts::DefaultFile : name;
}

// Builds the labels, the grid and its hooks, the bottom buttons and the message table, then places
// the window from the ini store, opens the list and sets which text columns can be edited.
TfrmBranches::TfrmBranches(QWidget *caller, const BranchesWindowSetup &setup)
    : TBaseDialog(caller, BranchesTexts::Caption), m_setup(setup)
{
    setObjectName(BranchesTexts::Caption);
    QWidget *b = body();
    auto *root = new QVBoxLayout(b);
    root->setContentsMargins(6, 4, 2, 2);
    lblCaption = new QLabel(BranchesTexts::CaptionDatabase, b);
    lblCaption->setObjectName(QStringLiteral("lblCaption"));
    QFont big = lblCaption->font();
    big.setBold(true);
    lblCaption->setFont(big);
    lblBranches = new QLabel(BranchesTexts::LabelDatabase, b);
    lblBranches->setObjectName(QStringLiteral("lblBranches"));
    root->addWidget(lblCaption);
    root->addWidget(lblBranches);

    // The dataset lists rows by warehouse code; its before-post hook is beforePost, which may
    // queue a validation of the row just stored.
    adsBranches = new Dataset(this);
    adsBranches->setConnection(m_setup.aconLocations);
    adsBranches->setSql(QStringLiteral("SELECT * FROM Branches ORDER BY Warehouse"));
    adsBranches->setBeforePost([this](Dataset &ds) { beforePost(ds); });
    m_grid = MakeListGrid(b, QStringLiteral("tvBranches"), BranchesTexts::Caption, BranchesColumns(), adsBranches);
    tvBranches = m_grid.view;
    root->addWidget(tvBranches, 1);

    auto *bottom = new QHBoxLayout();
    lblColor = new QLabel(BranchesTexts::ColorLabel, b);
    lblColor->setObjectName(QStringLiteral("lblColor"));
    lblBadFolder = new QLabel(b);
    lblBadFolder->setObjectName(QStringLiteral("lblBadFolder"));
    lblBadFolder->setStyleSheet(QStringLiteral("color: silver"));
    lblBadFolder->setVisible(false);
    auto button = [b](const char *name, const QString &text, const QString &hint) {
        auto *btn = new QPushButton(text, b);
        btn->setObjectName(QString::fromLatin1(name));
        btn->setToolTip(hint);
        btn->setAutoDefault(false);
        return btn;
    };
    btnchkValidLocations = button("btnchkValidLocations", BranchesTexts::CheckButton,
                                  QStringLiteral("Press here to check Location column validity"));
    btnMultWhseSelectAll =
        button("btnMultWhseSelectAll", QStringLiteral("Select All"), QStringLiteral("Press here to set Select on for all"));
    btnMultWhseSelectNone =
        button("btnMultWhseSelectNone", QStringLiteral("Clear All"), QStringLiteral("Press here to set Select OFF for all"));
    btnViewAllSQL = button("btnViewAllSQL", QStringLiteral("View All SQL parameters"),
                           QStringLiteral("Press here to view all SQL parameters"));
    // The select-all and clear-all buttons appear only in report selection mode, which turns them
    // on.
    btnMultWhseSelectAll->setVisible(false);
    btnMultWhseSelectNone->setVisible(false);
    bottom->addWidget(lblColor);
    bottom->addWidget(lblBadFolder);
    bottom->addStretch(1);
    for (QPushButton *btn : {btnMultWhseSelectAll, btnMultWhseSelectNone, btnViewAllSQL, btnchkValidLocations})
        bottom->addWidget(btn);
    bottom->addWidget(new QSizeGrip(b), 0, Qt::AlignRight | Qt::AlignBottom);
    root->addLayout(bottom);

    connect(btnchkValidLocations, &QPushButton::clicked, this, &TfrmBranches::btnchkValidLocationsClick);
    connect(btnMultWhseSelectAll, &QPushButton::clicked, this, &TfrmBranches::btnMultWhseSelectAllClick);
    connect(btnMultWhseSelectNone, &QPushButton::clicked, this, &TfrmBranches::btnMultWhseSelectNoneClick);
    connect(btnViewAllSQL, &QPushButton::clicked, this, &TfrmBranches::btnViewAllSQLClick);

    // Column indexes are resolved once here and captured by value in the hooks below, so the hooks
    // do not look names up per cell.
    const int colSelected = column(QStringLiteral("colBranchesSelected"));
    const int colWarehouse = column(QStringLiteral("colBranchesWarehouse"));
    const int colFolder = column(QStringLiteral("colBranchesFolder"));
    const int colColor = column(QStringLiteral("colBranchesMainColor"));
    const int colDays = column(QStringLiteral("colBranchesAutoTruckRunDay"));
    const int colPassword = column(QStringLiteral("colSQLPassword"));
    const int colPasscode = column(QStringLiteral("colPasscode"));
    const QList<int> checkColumns = {colSelected, column(QStringLiteral("colBranchesAutoTruckRun")),
                                     column(QStringLiteral("colSqlSvr")),
                                     column(QStringLiteral("colBranchesSynchWithSQL"))};
    const QList<int> serverColumns = {column(QStringLiteral("colSQLServer")), column(QStringLiteral("colSQLDatabase")),
                                      column(QStringLiteral("colSQLUser"))};
    tvBranches->setColumnAlignment(colWarehouse, Qt::AlignCenter);

    GridHooks &h = tvBranches->hooks();
    // Warehouse codes are shown trimmed, the colour cell shows only its fill, "None selected" is
    // shown blank and a set passcode as the mask. The password column shows the mask only when the
    // row has host, database and user and the pgpass file holds an entry for them; the SQLPassword
    // field itself is never shown.
    h.displayText = [=, this](const GridCellContext &ctx, QString &text) {
        if (ctx.column == colWarehouse) {
            text = text.trimmed();
        } else if (ctx.column == colColor) {
            text.clear();
        } else if (ctx.column == colDays) {
            if (text.trimmed() == kNoneSelected)
                text.clear();
        } else if (ctx.column == colPasscode) {
            text = text.isEmpty() ? QString() : BranchesTexts::PasswordMask;
        } else if (ctx.column == colPassword) {
            QString host;
            int port = 0;
            ParseServerAddress(VarToTrimmedStr(adsBranches->value(ctx.sourceRow, kSQLServer)), host, port);
            const QString db = VarToTrimmedStr(adsBranches->value(ctx.sourceRow, kSQLDatabase));
            const QString user = VarToTrimmedStr(adsBranches->value(ctx.sourceRow, kSQLUser));
            text = !host.isEmpty() && !db.isEmpty() && !user.isEmpty() && PgPassHasEntry(host, port, db, user)
                       ? BranchesTexts::PasswordMask
                       : QString();
        }
    };
    h.cellStyle = [this](const GridCellContext &ctx, GridCellStyle &style) { style = cellStyle(ctx, style); };
    // Check columns are painted as check boxes from the row's field; returning false for other
    // columns leaves them to the grid's own drawing.
    h.customDrawCell = [=, this](QPainter &p, const QRect &r, const GridCellContext &ctx, const GridCellStyle &style,
                                 const QString &) {
        if (!checkColumns.contains(ctx.column))
            return false;
        QString field = m_grid.layout->column(ctx.column).field;
        DrawGridCheckCell(p, r, style, VarToBoolDef(adsBranches->value(ctx.sourceRow, field)));
        return true;
    };
    h.editingStarting = [this](const GridCellContext &) { return editable(); };
    // Codes are padded through PaddedBranchCode. A location with no ".qsd" in it, in any case, is
    // taken as a folder and gets a trailing slash: "//srv/data" gives "//srv/data/", while
    // "//srv/data/x.QSD" is kept as typed, trimmed.
    h.validate = [=](const GridCellContext &ctx, QVariant &value) {
        if (ctx.column == colWarehouse) {
            value = PaddedBranchCode(VarToStrDef(value));
        } else if (ctx.column == colFolder) {
            // A folder typed without a file name.
            const QString text = VarToStrDef(value).trimmed();
            if (!text.isEmpty() && !text.contains(QStringLiteral(".qsd"), Qt::CaseInsensitive))
                value = WithTrailingSlash(text);
            else
                value = text;
        }
        return GridValidation::Accept();
    };
    // A location edit is stored and then checked on disk through a queued WM_BRANCHLOCATIONCHECK.
    // A server, database or user edit shows the install-file note and queues WM_BRANCHPOSTCHANGE.
    // Any other edit is just stored.
    h.valueChanged = [=, this](const GridCellContext &ctx, const QVariant &) {
        if (ctx.column == colFolder) {
            postPending();
            PostMessage(this, WM_BRANCHLOCATIONCHECK);
        } else if (serverColumns.contains(ctx.column)) {
            postChange(true);
        } else {
            postPending();
        }
    };
    // Only left-button clicks on cells are handled. Check columns toggle for anyone, toggleCell
    // applying the rights test itself; the other special columns need editable(). A click on the
    // already focused location cell, outside its editor, queues the file chooser. Otherwise
    // dragging is allowed outside manager mode, and returning false leaves the click to the grid.
    h.mouseDown = [=, this](GridMouseDownInfo &info) {
        if (info.hit.kind != GridHitKind::Cell || info.button != Qt::LeftButton)
            return false;
        const int col = info.hit.column;
        const int row = info.hit.sourceRow;
        if (checkColumns.contains(col)) {
            toggleCell(row, col);
            return true;
        }
        if (!editable())
            return false;
        if (col == colColor && !ManagerMode) {
            ChooseColor(row);
            return true;
        }
        if (col == colDays) {
            EditTruckRunDays(row);
            return true;
        }
        if (col == colPassword) {
            EditPassword(row);
            return true;
        }
        if (col == colPasscode) {
            EditPasscode(row);
            return true;
        }
        if (col == colFolder && tvBranches->focusedColumn() == colFolder && !tvBranches->isEditing())
            PostMessage(this, WM_BRANCHVALIDATE);
        info.startDrag = !ManagerMode;
        return false;
    };
    // The list stays in code order: the code's header never sorts it.
    h.headerClicked = [colWarehouse, this](int col, Qt::KeyboardModifiers) {
        if (col != colWarehouse)
            return false;
        PostMessage(this, WM_BRANCHUNSORTWHSE);
        return true;
    };
    // A dropped row is moved through DropRowOnGrid; nothing moves in manager mode or without edit
    // rights, and a database error is shown rather than thrown.
    h.drop = [this](const GridDragInfo &drag) {
        if (ManagerMode || !editable())
            return;
        try {
            DropRowOnGrid(*tvBranches, *adsBranches, drag);
        } catch (const DbError &e) {
            TopMessage(e.message(), BranchesTexts::Caption);
        }
    };

    // The hooks post these messages instead of calling the methods, so each runs after the click
    // or edit that queued it has been handled by the grid.
    messages = new MessageHandlerTable(this);
    messages->add(WM_BRANCHVALIDATE, [this] { ValidateSelectedBranch(); });
    messages->add(WM_BRANCHSINGLESELECT, [this](WindowMessage &m) { singleSelection(m.wParam); });
    messages->add(WM_BRANCHLOCATIONCHECK, [this] { locationCheck(); });
    // The id is read before the post so that the single-selection pass works on the row the user
    // changed, even if the post moves the current row.
    messages->add(WM_BRANCHPOSTCHANGE, [this] {
        const qint64 id = currentId();
        postPending();
        PostMessage(this, WM_BRANCHSINGLESELECT, id);
    });
    // Clicking the code header clears its sort order, keeping the rows in the dataset's own order;
    // the hook above returns true so the grid does not sort itself.
    messages->add(WM_BRANCHUNSORTWHSE, [this] {
        m_grid.layout->setColumnSortOrder(column(QStringLiteral("colBranchesWarehouse")), GridSortOrder::None);
        tvBranches->viewport()->update();
    });

    // Creation: the position, then the list.
    const IniStore ini = IniStore::forKey(RegistryKeyName);
    setGeometry(ini.readInteger(BranchesTexts::Section, QStringLiteral("Left"), 20),
                ini.readInteger(BranchesTexts::Section, QStringLiteral("Top"), 20),
                ini.readInteger(BranchesTexts::Section, QStringLiteral("Width"), 1200),
                ini.readInteger(BranchesTexts::Section, QStringLiteral("Height"), 700));
    openList();
    // Code and name are editable only with admin or sysadmin rights in an editable session, while
    // the location is editable in any unrestricted session: an unrestricted user without those
    // rights can change locations but not codes or names.
    const bool rights = editable() && (m_setup.AdminRights || m_setup.SysAdminRights);
    const int colName = column(QStringLiteral("colBranchesName"));
    for (int col : {colWarehouse, colName}) {
        GridColumn c = m_grid.layout->column(col);
        m_grid.layout->setColumnFlags(col, rights ? (c.flags | GridColumnEditable) : (c.flags & ~GridColumnEditable));
    }
    GridColumn f = m_grid.layout->column(colFolder);
    m_grid.layout->setColumnFlags(colFolder, !m_setup.RestrictedSession ? (f.flags | GridColumnEditable)
                                                                        : (f.flags & ~GridColumnEditable));
}

// Closing through done() already ran FormClose; m_closed stops it running twice.
TfrmBranches::~TfrmBranches()
{
    if (!m_closed)
        FormClose();
}

// Any unrestricted session, or a restricted one with admin or sysadmin rights.
bool TfrmBranches::editable() const
{
    return !m_setup.RestrictedSession || m_setup.AdminRights || m_setup.SysAdminRights;
}

// The count is kept in m_badCount and the label is hidden when no location is flagged.
void TfrmBranches::showBadFolderLabel(int n)
{
    m_badCount = n;
    lblBadFolder->setText(BadFolderText(n));
    lblBadFolder->setVisible(n > 0);
}

// Does nothing without an open connection or when the list is already open, so activation can call
// it repeatedly. The flagged-location count is read with its own query before the dataset opens; a
// database error is shown and leaves the list closed.
void TfrmBranches::openList()
{
    if (!m_setup.aconLocations || !m_setup.aconLocations->isOpen() || adsBranches->isOpen())
        return;
    try {
        const QVariant n = m_setup.aconLocations->scalar(
            QStringLiteral("SELECT COUNT(*) FROM Branches WHERE BadFolder <> ?"), {0});
        showBadFolderLabel(VarToIntDef(n));
        adsBranches->open();
    } catch (const DbError &e) {
        TopMessage(e.message(), BranchesTexts::Caption);
    }
}

// The grid's open editor is committed into the dataset first, so a typed value is not lost, then
// the row is posted. When the post fails its message is shown and the row is cancelled, dropping
// its unsaved changes; an error from the cancel is ignored.
void TfrmBranches::postPending()
{
    if (tvBranches->isEditing())
        tvBranches->commitEditing();
    if (!adsBranches->isEditing())
        return;
    try {
        adsBranches->post();
    } catch (const DbError &e) {
        TopMessage(e.message(), BranchesTexts::Caption);
        try {
            adsBranches->cancel();
        } catch (const DbError &) {
        }
    }
}

// 0 when the list is closed or empty; singleSelection treats an id of 0 or less as no row.
qint64 TfrmBranches::currentId() const
{
    if (!adsBranches->isOpen() || adsBranches->isEmpty())
        return 0;
    return adsBranches->value(kID).toLongLong();
}

// Moves the dataset to the id and then the grid focus to that row, when the row is visible in the
// grid; false when the list is closed or the id is gone.
bool TfrmBranches::locateId(qint64 id)
{
    if (!adsBranches->isOpen() || !adsBranches->locateId(id))
        return false;
    const int visible = tvBranches->visibleRowOfSource(adsBranches->row());
    if (visible >= 0 && tvBranches->focusedVisibleRow() != visible)
        tvBranches->setFocusedVisibleRow(visible);
    return true;
}

// Edits, sets and posts the current row; a DbError goes to the caller, which shows it or cancels.
void TfrmBranches::setFieldAndPost(const QString &field, const QVariant &value)
{
    adsBranches->edit();
    adsBranches->setValue(field, value);
    adsBranches->post();
}

// Turning the mode on rebinds the Select column to ReportMultWhse and rebuilds the table's
// bindings, so ticks choose branches for the report and leave Selected alone. Colour and truck-run
// columns are hidden, code, name and location become read only, and the select-all and clear-all
// buttons appear. Turning it off only clears the flag; nothing above is undone.
void TfrmBranches::SetBranchesReportSelectionMode(bool on)
{
    ReportSelectionMode = on;
    if (!on)
        return;
    const int colSelected = column(QStringLiteral("colBranchesSelected"));
    m_grid.layout->setColumnField(colSelected, kReport);
    m_grid.table->setColumns(m_grid.layout->columnBindings());
    for (const char *name : {"colBranchesMainColor", "colBranchesAutoTruckRun", "colBranchesAutoTruckRunDay"})
        m_grid.layout->setColumnVisible(column(QString::fromLatin1(name)), false);
    lblCaption->setText(BranchesTexts::CaptionReport);
    lblBranches->setText(BranchesTexts::LabelReport);
    for (const char *name : {"colBranchesWarehouse", "colBranchesName", "colBranchesFolder"}) {
        const int col = column(QString::fromLatin1(name));
        m_grid.layout->setColumnFlags(col, m_grid.layout->column(col).flags & ~GridColumnEditable);
    }
    lblColor->setVisible(false);
    btnMultWhseSelectAll->setVisible(true);
    btnMultWhseSelectNone->setVisible(true);
    applyColumnVisibility();
}

// Truck-run columns need admin or sysadmin rights in an unrestricted session and no report mode;
// SQL columns need the shared show-SQL flag set and plain mode; the passcode needs sysadmin rights
// outside report mode. The View All SQL button shows only while SQL columns are hidden in plain
// mode.
void TfrmBranches::applyColumnVisibility()
{
    const bool rights = !m_setup.RestrictedSession && (m_setup.AdminRights || m_setup.SysAdminRights);
    const bool sqlShown = m_setup.ShowBranchSqlSettings && *m_setup.ShowBranchSqlSettings;
    const bool plain = !ManagerMode && !ReportSelectionMode;
    GridBandLayout *l = m_grid.layout;
    l->setColumnVisible(column(QStringLiteral("colBranchesAutoTruckRun")), rights && !ReportSelectionMode);
    l->setColumnVisible(column(QStringLiteral("colBranchesAutoTruckRunDay")), rights && !ReportSelectionMode);
    for (const char *name : {"colSQLServer", "colSQLDatabase", "colSQLUser", "colSQLPassword", "colBranchesSynchWithSQL"})
        l->setColumnVisible(column(QString::fromLatin1(name)), sqlShown && plain);
    l->setColumnVisible(column(QStringLiteral("colPasscode")), m_setup.SysAdminRights && !ReportSelectionMode);
    l->setColumnVisible(column(QStringLiteral("colBranchesMainColor")), plain);
    btnViewAllSQL->setVisible(!sqlShown && plain);
    tvBranches->relayout();
}

// m_shown makes FormShow run on the first show only.
void TfrmBranches::showEvent(QShowEvent *event)
{
    TBaseDialog::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
}

// Opens the list and moves to the Selected row. In manager mode the captions change and
// OpeningBranchId records that row, so FormClose can put the selection back. Admin users in an
// unrestricted session get a width of 1614, cut to the screen's available width.
void TfrmBranches::FormShow()
{
    openList();
    if (adsBranches->isOpen()) {
        try {
            adsBranches->locate(kSelected, true);
        } catch (const DbError &) {
        }
    }
    if (ManagerMode) {
        lblCaption->setText(BranchesTexts::CaptionManager);
        lblBranches->setText(BranchesTexts::LabelManager);
        lblColor->setVisible(false);
        OpeningBranchId = int(currentId());
    }
    // Codes and captions whole; the grid scrolls sideways where the screen
    // is narrower than the columns.
    KeepListGridWidths(m_grid, BranchesColumns(), {{QStringLiteral("colBranchesWarehouse"), QStringLiteral("WWWW")}});
    applyColumnVisibility();
    const int visible = adsBranches->isOpen() ? tvBranches->visibleRowOfSource(adsBranches->row()) : -1;
    if (visible >= 0)
        tvBranches->setFocusedVisibleRow(visible);
    int w = width();
    if (!m_setup.RestrictedSession && (m_setup.AdminRights || m_setup.SysAdminRights))
        w = 1614;
    if (QScreen *s = screen())
        w = qMin(w, s->availableGeometry().width());
    resize(w, height());
    KeepFormOnMonitor(this);
    tvBranches->setFocus();
}

// Each time the window becomes active the list is opened if it is closed; after closing, nothing
// is reopened.
void TfrmBranches::changeEvent(QEvent *event)
{
    TBaseDialog::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || m_closed)
        return;
    if (isActiveWindow())
        openList();
}

// Writes through the setup's pointer, so the shared flag stays on after this window closes, then
// shows the SQL columns and hides the button.
void TfrmBranches::btnViewAllSQLClick()
{
    if (m_setup.ShowBranchSqlSettings)
        *m_setup.ShowBranchSqlSettings = true;
    applyColumnVisibility();
}

// Skipped while the window's own multi-row work runs or after close. In report mode every post
// queues a validation of the current row. Otherwise a Selected row with an empty location that is
// not a SQL row sets EmptyLocationPending and queues a validation, which then clears its Selected
// flag.
void TfrmBranches::beforePost(Dataset &ds)
{
    if (BadFolderCheckSuspended || m_closed)
        return;
    if (ReportSelectionMode) {
        PostMessage(this, WM_BRANCHVALIDATE);
        return;
    }
    if (VarToBoolDef(ds.value(kSelected)) && VarToTrimmedStr(ds.value(kFolder)).isEmpty()
        && !VarToBoolDef(ds.value(kSqlSvr))) {
        EmptyLocationPending = true;
        PostMessage(this, WM_BRANCHVALIDATE);
    }
}

// With noteInstallFile the install-file message is shown before the change is queued.
void TfrmBranches::postChange(bool noteInstallFile)
{
    if (noteInstallFile)
        TopMessage(BranchesTexts::InstallFile, BranchesTexts::InstallFileCaption);
    PostMessage(this, WM_BRANCHPOSTCHANGE);
}

// The new value goes through the table model, so a refused write is reported from lastWriteError.
// Only the Select column is open to everybody; the others need editable() and admin or sysadmin
// rights. A ticked Select queues the single-selection pass, a SqlSvr change also shows the
// install-file note, and other check columns are just stored.
void TfrmBranches::toggleCell(int sourceRow, int col)
{
    if (!adsBranches->isOpen() || sourceRow < 0 || sourceRow >= adsBranches->recordCount())
        return;
    const int colSelected = column(QStringLiteral("colBranchesSelected"));
    // Only the check box of the selection is open to everybody.
    if (col != colSelected && !(editable() && (m_setup.AdminRights || m_setup.SysAdminRights)))
        return;
    const QString field = m_grid.layout->column(col).field;
    const bool on = VarToBoolDef(adsBranches->value(sourceRow, field));
    if (!m_grid.table->setData(m_grid.table->index(sourceRow, col), !on, Qt::EditRole)) {
        TopMessage(m_grid.table->lastWriteError(), BranchesTexts::Caption);
        return;
    }
    adsBranches->moveTo(sourceRow);
    const int visible = tvBranches->visibleRowOfSource(sourceRow);
    if (visible >= 0)
        tvBranches->setFocusedVisibleRow(visible);
    if (col == colSelected)
        postChange(false);
    else if (field == kSqlSvr)
        postChange(true);
    else
        postPending();
    tvBranches->viewport()->update();
}

// Controls stay disabled while the statement and the requery run; the requery may leave the
// dataset on another row, so the changed row is located again at the end.
void TfrmBranches::singleSelection(qint64 id)
{
    // Only a row that is Selected after the change takes the selection from
    // the others: a ticked report branch, or an edit of an unselected row,
    // must leave the selection as it was.
    if (id <= 0 || ReportSelectionMode || !m_setup.aconLocations || !adsBranches->isOpen())
        return;
    const int row = adsBranches->rowOfId(id);
    if (row < 0 || !VarToBoolDef(adsBranches->value(row, kSelected)))
        return;
    adsBranches->disableControls();
    try {
        m_setup.aconLocations->execute(QStringLiteral("UPDATE Branches SET Selected = ? WHERE ID <> ?"), {false, id});
    } catch (const DbError &) {
        // The reopened list shows what the statement did.
    }
    try {
        adsBranches->requery();
    } catch (const DbError &) {
    }
    adsBranches->enableControls();
    locateId(id);
}

// Flags the current row's location when its folder part is empty or the folder is missing, testing
// the path both with and without its trailing slash. Even with the folder present, a missing file
// shows a timed message and, outside report mode, queues the validation that offers the file
// chooser. "//srv/data/" is tested as "//srv/data/" plus the default file name.
void TfrmBranches::locationCheck()
{
    if (!adsBranches->isOpen() || adsBranches->isEmpty())
        return;
    const QString location = VarToTrimmedStr(adsBranches->value(kFolder));
    const QString folder = WithTrailingSlash(BranchFolderPart(location));
    const QString name = BranchFilePart(location);
    const bool exists = !folder.isEmpty() && (QDir(folder).exists() || QDir(WithoutTrailingSlash(folder)).exists());
    try {
        setFieldAndPost(kBadFolder, !exists);
    } catch (const DbError &e) {
        TopMessage(e.message(), BranchesTexts::Caption);
        return;
    }
    if (!QFileInfo::exists(folder + name)) {
        TimedMessageBox(this, BranchesTexts::FileNotFound + folder + name, BranchesTexts::FileNotFoundCaption, MB_OK);
        if (!ReportSelectionMode)
            PostMessage(this, WM_BRANCHVALIDATE);
    }
}

// The setup's check connection is used when present and is closed first, otherwise a local one.
// The file is opened as SQLite with a 2-second busy wait; the JobHeader query fails on a file
// without that table, and BEGIN IMMEDIATE with ROLLBACK fails when no write lock can be had. The
// connection is closed on every path.
bool TfrmBranches::testOpen(const QString &path, QString *error)
{
    // Never creates the file: the caller has found it.
    Connection *ck = m_setup.aconTarnwickCk;
    Connection local;
    Connection &c = ck ? *ck : local;
    bool ok = false;
    try {
        c.close();
        ConnectionSettings s;
        s.kind = StoreKind::Sqlite;
        s.filePath = path;
        s.busyTimeoutMs = 2000;
        c.open(s);
        c.scalar(QStringLiteral("SELECT 1 FROM JobHeader LIMIT 1"));
        c.execute(QStringLiteral("BEGIN IMMEDIATE"));
        c.execute(QStringLiteral("ROLLBACK"));
        ok = true;
    } catch (const DbError &e) {
        ok = false;
        if (error)
            *error = e.message();
    }
    c.close();
    return ok;
}

// SQL rows are skipped. The suspended flag keeps this method's own posts from queuing it again
// through beforePost, and is restored afterwards. In report mode only rows ticked for the report
// are acted on: an empty folder or a missing folder unticks the row with a message, and a found
// folder clears its flag. Otherwise the user chooses the schedule file, which is test-opened
// before its full path is stored.
void TfrmBranches::ValidateSelectedBranch()
{
    if (m_closed || !adsBranches->isOpen() || adsBranches->isEmpty())
        return;
    if (VarToBoolDef(adsBranches->value(kSqlSvr)))
        return;
    const bool saved = BadFolderCheckSuspended;
    BadFolderCheckSuspended = true;
    try {
        const QString location = VarToTrimmedStr(adsBranches->value(kFolder));
        QString folder = WithTrailingSlash(BranchFolderPart(location));
        if (ReportSelectionMode) {
            if (VarToBoolDef(adsBranches->value(kReport))) {
                // A location without any "/" has an empty folder part and counts as empty here.
                if (BranchFolderPart(location).isEmpty()) {
                    adsBranches->edit();
                    adsBranches->setValue(kReport, false);
                    adsBranches->setValue(kBadFolder, false);
                    adsBranches->post();
                    TimedMessageBox(this, BranchesTexts::LocationEmpty, BranchesTexts::LocationEmptyCaption, MB_OK);
                } else if (QDir(folder).exists()) {
                    setFieldAndPost(kBadFolder, false);
                } else {
                    adsBranches->edit();
                    adsBranches->setValue(kReport, false);
                    adsBranches->setValue(kBadFolder, true);
                    adsBranches->post();
                    QString text = QStringLiteral("The folder ") + folder + QStringLiteral(" could not be found.");
                    // Paths beginning with two slashes or two backslashes are network paths, so
                    // the message adds a note about the remote computer.
                    if (folder.startsWith(QStringLiteral("//")) || folder.startsWith(QStringLiteral("\\\\")))
                        text += QStringLiteral("\r\n\r\nPlease make sure that the computer on the network is on and "
                                               "available.");
                    TimedMessageBox(this, text, BranchesTexts::FolderMissingCaption, MB_OK);
                }
            }
        } else {
            // The pending empty-location case from beforePost: the row loses its Selected flag and
            // its bad-folder flag before the chooser opens.
            if (EmptyLocationPending) {
                adsBranches->edit();
                adsBranches->setValue(kSelected, false);
                adsBranches->setValue(kBadFolder, false);
                adsBranches->post();
                TimedMessageBox(this, BranchesTexts::LocationEmpty, BranchesTexts::LocationEmptyCaption, MB_OK);
                EmptyLocationPending = false;
            }
            FileQuestion q;
            q.kind = FileQuestionKind::OpenFile;
            // The chooser starts in the row's folder, or in the program folder when the row has
            // none.
            q.folder = folder.isEmpty() ? ProgramFolder : folder;
            q.fileName = BranchesTexts::ScheduleFileName;
            q.filter = BranchesTexts::ScheduleFilter;
            QString chosen;
            if (!ThePrompter().fileQuestion(q, chosen)) {
                // Cancelling the chooser asks whether to omit the location; yes clears it, no
                // leaves the row as it was.
                if (TimedMessageBox(this, BranchesTexts::Omit, BranchesTexts::OmitCaption, MB_YESNO) == IDYES)
                    setFieldAndPost(kFolder, QString());
            } else {
                const QFileInfo info(chosen);
                folder = WithTrailingSlash(info.absolutePath());
                QString name = info.fileName();
                if (name.isEmpty())
                    name = BranchesTexts::DefaultFile;
                // The chosen folder is compared with the program folder's absolute path, ignoring
                // case; declining the question deselects the row, but the location may still be
                // stored below.
                if (!ProgramFolder.isEmpty()
                    && folder.toLower() == WithTrailingSlash(QFileInfo(ProgramFolder).absoluteFilePath()).toLower()) {
                    if (TimedMessageBox(this, BranchesTexts::ProgramFolderQuestion + folder,
                                        BranchesTexts::ConfirmCaption, MB_YESNO)
                        != IDYES)
                        setFieldAndPost(kSelected, false);
                }
                // A chosen file that is not there only marks the row bad; the location text is
                // kept unchanged.
                if (!QFileInfo::exists(folder + name)) {
                    setFieldAndPost(kBadFolder, true);
                } else {
                    WarnDataInProgramFolder(folder + name);
                    QString failure;
                    // Only a file that opens for writing is stored, as folder plus name, with its
                    // flag cleared.
                    if (testOpen(folder + name, &failure)) {
                        adsBranches->edit();
                        adsBranches->setValue(kFolder, folder + name);
                        adsBranches->setValue(kBadFolder, false);
                        adsBranches->post();
                    } else if (const QString refused = HeldRefusalBoxText(failure, folder + name);
                               !refused.isEmpty()) {
                        // A file beside it refused: its reason and what to do,
                        // not security settings or a restore from a backup.
                        TimedMessageBox(this, refused, BranchesTexts::SecurityCaption, MB_OK);
                    } else {
                        TimedMessageBox(this,
                                        QStringLiteral("Please check the security settings for file\r\n\r\n") + folder
                                            + name + QStringLiteral("\r\n\r\n")
                                            + QStringLiteral("as this computer can not open the file for writing.")
                                            + QStringLiteral("\r\n\r\n")
                                            + QStringLiteral("It is also possible that the database is corrupted,")
                                            + QStringLiteral("\r\n")
                                            + QStringLiteral("in which case you should contact your administrator to "
                                                             "restore this database from a backup."),
                                        BranchesTexts::SecurityCaption, MB_OK);
                    }
                }
            }
        }
    } catch (const DbError &e) {
        // A failed edit is cancelled first, so the row leaves edit mode before the message shows.
        try {
            adsBranches->cancel();
        } catch (const DbError &) {
        }
        TopMessage(e.message(), BranchesTexts::Caption);
    }
    BadFolderCheckSuspended = saved;
    tvBranches->viewport()->update();
}

// When set, called on the test thread with the location before each test runs; runLocationTest
// copies it per call.
std::function<void(const QString &)> BranchLocationTestHook;

namespace {

// One location test on a thread of its own. The state is shared with the
// thread, which may outlive the wait for it (a share or server that hangs).
struct LocationTestState {
    std::mutex mutex;
    std::condition_variable ended;
    // done tells the waiting loop that ok has been written; both are written and read under mutex.
    bool done = false;
    bool ok = false;
};

} // namespace

// Builds Postgres settings from the row: the address is split by ParseServerAddress, and the
// password comes from ServerPasswordFor given the stored field and the address. True only when
// host and database are both set; an empty user does not fail here.
bool TfrmBranches::serverSettings(int row, ConnectionSettings &s) const
{
    s.kind = StoreKind::Postgres;
    ParseServerAddress(VarToTrimmedStr(adsBranches->value(row, kSQLServer)), s.host, s.port);
    s.database = VarToTrimmedStr(adsBranches->value(row, kSQLDatabase));
    s.user = VarToTrimmedStr(adsBranches->value(row, kSQLUser));
    s.password = ServerPasswordFor(VarToStrDef(adsBranches->value(row, kSQLPassword)), s.host, s.port, s.database,
                                   s.user);
    return !s.host.isEmpty() && !s.database.isEmpty();
}

// The shared state lets the detached thread finish after this method has returned. Each round lets
// events run for up to 20 ms, then waits up to 15 ms or the time left, clamped at zero: with 40 ms
// left it waits 15, with 10 left it waits 10, and with -5 left it checks done once and returns
// false. Closing the window also ends the wait with false.
bool TfrmBranches::runLocationTest(const QString &location, std::function<bool()> test)
{
    auto state = std::make_shared<LocationTestState>();
    const std::function<void(const QString &)> hook = BranchLocationTestHook;
    std::thread([state, test = std::move(test), hook, location] {
        if (hook)
            hook(location);
        const bool ok = test();
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->ok = ok;
            state->done = true;
        }
        state->ended.notify_all();
    }).detach();
    // The window's events go on meanwhile (it is disabled against input);
    // a test not ended within the limit counts as unavailable.
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::unique_lock<std::mutex> lock(state->mutex);
        const qint64 left = LocationTestLimitMs - clock.elapsed();
        if (state->ended.wait_for(lock, std::chrono::milliseconds(std::clamp<qint64>(left, 0, 15)),
                                  [&] { return state->done; }))
            return state->ok;
        if (left <= 0 || m_closed)
            return false;
    }
}

// m_checkingLocations blocks a second run while events are processed during the tests. The window
// and the grid's controls are disabled for the run, and every row gets its flag written: SQL rows
// by opening a connection, folder rows by a folder existence test, rows with an empty location as
// not bad. The count replaces the label's number and the first row is located again at the end.
void TfrmBranches::btnchkValidLocationsClick()
{
    if (!adsBranches->isOpen() || m_checkingLocations)
        return;
    postPending();
    HourGlass hourglass;
    lblBadFolder->setVisible(false);
    ShowProgress(this, BranchesTexts::CheckProgress);
    const qint64 remembered = currentId();
    const bool saved = BadFolderCheckSuspended;
    BadFolderCheckSuspended = true;
    m_checkingLocations = true;
    setEnabled(false);
    adsBranches->disableControls();
    int bad = 0;
    try {
        for (int row = 0; row < adsBranches->recordCount() && !m_closed; ++row) {
            adsBranches->moveTo(row);
            SetProgressStatus2(QStringLiteral("Warehouse: ") + VarToTrimmedStr(adsBranches->value(kWarehouse)));
            bool isBad = false;
            // Only the tests leave this thread; the row edits stay on it.
            if (IsSqlRow(*adsBranches, row)) {
                const QString server = VarToTrimmedStr(adsBranches->value(kSQLServer));
                SetProgressStatus3(server);
                ConnectionSettings s;
                // When serverSettings fails no test is started; the lambda holds its own copy of
                // the settings for the thread.
                isBad = !serverSettings(row, s) || !runLocationTest(server, [s] {
                    try {
                        Connection c;
                        c.open(s);
                        c.close();
                        return true;
                    } catch (const DbError &) {
                        return false;
                    }
                });
            } else {
                const QString location = VarToTrimmedStr(adsBranches->value(kFolder));
                SetProgressStatus3(location);
                if (!location.isEmpty()) {
                    const QString folder = WithTrailingSlash(BranchFolderPart(location));
                    // A location without "/" has no folder part and counts as bad without a test.
                    isBad = folder.isEmpty() || !runLocationTest(folder, [folder] { return QDir(folder).exists(); });
                }
            }
            // A window closed during a test stops the run before the row is written.
            if (m_closed)
                break;
            if (isBad)
                ++bad;
            setFieldAndPost(kBadFolder, isBad);
        }
    } catch (const DbError &e) {
        try {
            adsBranches->cancel();
        } catch (const DbError &) {
        }
        TopMessage(e.message(), BranchesTexts::Caption);
    }
    SetProgressStatus2(QString());
    SetProgressStatus3(QStringLiteral("Completed"));
    adsBranches->enableControls();
    setEnabled(true);
    m_checkingLocations = false;
    locateId(remembered);
    BadFolderCheckSuspended = saved;
    CloseProgress();
    showBadFolderLabel(bad);
    tvBranches->setFocus();
}

// Ticks ReportMultWhse on SQL rows and on rows whose folder exists; other rows keep whatever tick
// they had.
void TfrmBranches::btnMultWhseSelectAllClick()
{
    if (!adsBranches->isOpen())
        return;
    postPending();
    const qint64 remembered = currentId();
    const bool saved = BadFolderCheckSuspended;
    BadFolderCheckSuspended = true;
    adsBranches->disableControls();
    try {
        for (int row = 0; row < adsBranches->recordCount(); ++row) {
            const QString location = VarToTrimmedStr(adsBranches->value(row, kFolder));
            const bool take = IsSqlRow(*adsBranches, row)
                              || (!location.isEmpty() && !BranchFolderPart(location).isEmpty()
                                  && QDir(BranchFolderPart(location)).exists());
            if (!take)
                continue;
            adsBranches->moveTo(row);
            setFieldAndPost(kReport, true);
        }
    } catch (const DbError &e) {
        try {
            adsBranches->cancel();
        } catch (const DbError &) {
        }
        TopMessage(e.message(), BranchesTexts::Caption);
    }
    adsBranches->enableControls();
    locateId(remembered);
    BadFolderCheckSuspended = saved;
}

// One statement clears ReportMultWhse on every row; the list is closed around it and reopened,
// which also recounts the flagged locations.
void TfrmBranches::btnMultWhseSelectNoneClick()
{
    if (!m_setup.aconLocations)
        return;
    postPending();
    const qint64 remembered = currentId();
    adsBranches->close();
    try {
        m_setup.aconLocations->execute(QStringLiteral("UPDATE Branches SET ReportMultWhse = ?"), {false});
    } catch (const DbError &) {
        // The reopened list shows what the statement did.
    }
    openList();
    locateId(remembered);
}

// The dialog starts from the stored colour value; the chosen colour is stored as ColorToValue
// raised to at least 0, and a cancelled dialog changes nothing.
void TfrmBranches::ChooseColor(int sourceRow)
{
    if (!adsBranches->isOpen() || sourceRow < 0 || sourceRow >= adsBranches->recordCount())
        return;
    postPending();
    adsBranches->moveTo(sourceRow);
    QColorDialog dialog(ColorFromValue(VarToIntDef(adsBranches->value(kMainColor))), this);
    dialog.setObjectName(QStringLiteral("ColorDialog1"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    try {
        setFieldAndPost(kMainColor, qMax(0, ColorToValue(dialog.selectedColor())));
    } catch (const DbError &e) {
        TopMessage(e.message(), BranchesTexts::Caption);
        try {
            adsBranches->cancel();
        } catch (const DbError &) {
        }
    }
    tvBranches->viewport()->update();
}

// The row needs host, database and user first. A cancelled or empty entry changes nothing. The
// password is written to the pgpass file; only after that succeeds is any password still stored in
// the row cleared and the list requeried, and the install-file note shown.
void TfrmBranches::EditPassword(int sourceRow)
{
    if (!adsBranches->isOpen() || sourceRow < 0 || sourceRow >= adsBranches->recordCount())
        return;
    postPending();
    QString host;
    int port = 0;
    ParseServerAddress(VarToTrimmedStr(adsBranches->value(sourceRow, kSQLServer)), host, port);
    const QString db = VarToTrimmedStr(adsBranches->value(sourceRow, kSQLDatabase));
    const QString user = VarToTrimmedStr(adsBranches->value(sourceRow, kSQLUser));
    if (host.isEmpty() || db.isEmpty() || user.isEmpty()) {
        TopMessage(QStringLiteral("Fill in the SQL Server, SQL Database and SQL User of this branch first."),
                   BranchesTexts::PasswordCaption);
        return;
    }
    QString password;
    if (!ThePrompter().inputBox(BranchesTexts::PasswordCaption,
                                QStringLiteral("Password of ") + user + QStringLiteral(" on ") + db, password, true)
        || password.isEmpty())
        return;
    QString error;
    if (!WritePgPassEntry(host, port, db, user, password, &error)) {
        TopMessage(QStringLiteral("The password could not be kept: ") + error, BranchesTexts::PasswordCaption);
        return;
    }
    adsBranches->moveTo(sourceRow);
    // A password left by another copy of the list goes now that the file has it.
    if (!VarToStrDef(adsBranches->value(kSQLPassword)).isEmpty() && m_setup.aconLocations) {
        try {
            ClearBranchPassword(*m_setup.aconLocations, currentId());
            adsBranches->requery();
        } catch (const DbError &) {
        }
    }
    postChange(true);
    tvBranches->viewport()->update();
}

// Sysadmin rights only. An accepted empty entry is stored as is, and the grid then shows the
// passcode blank.
void TfrmBranches::EditPasscode(int sourceRow)
{
    if (!m_setup.SysAdminRights || !adsBranches->isOpen() || sourceRow < 0 || sourceRow >= adsBranches->recordCount())
        return;
    postPending();
    QString passcode;
    if (!ThePrompter().inputBox(BranchesTexts::PasscodeCaption, QStringLiteral("Passcode of this branch"), passcode,
                                true))
        return;
    adsBranches->moveTo(sourceRow);
    try {
        setFieldAndPost(kPasscode, passcode);
    } catch (const DbError &e) {
        TopMessage(e.message(), BranchesTexts::Caption);
        try {
            adsBranches->cancel();
        } catch (const DbError &) {
        }
        return;
    }
    postChange(true);
}

// Days are stored in Mon to Sun order whatever order they came in, and names not in
// TruckRunDayNames are dropped: Fri, Mon gives "Mon,Fri"; no days gives an empty text.
void TfrmBranches::SetTruckRunDays(int sourceRow, const QStringList &days)
{
    if (!adsBranches->isOpen() || sourceRow < 0 || sourceRow >= adsBranches->recordCount())
        return;
    QStringList ordered;
    for (const QString &name : TruckRunDayNames())
        if (days.contains(name))
            ordered << name;
    adsBranches->moveTo(sourceRow);
    try {
        setFieldAndPost(kAutoTruckRunDay, ordered.join(QLatin1Char(',')));
    } catch (const DbError &e) {
        TopMessage(e.message(), BranchesTexts::Caption);
        try {
            adsBranches->cancel();
        } catch (const DbError &) {
        }
    }
}

// The boxes are ticked from the stored text; a stored text with any unknown day gives no ticks,
// and OK then stores only what is ticked.
void TfrmBranches::EditTruckRunDays(int sourceRow)
{
    if (!adsBranches->isOpen() || sourceRow < 0 || sourceRow >= adsBranches->recordCount())
        return;
    postPending();
    static const QStringList longNames = {QStringLiteral("Monday"),   QStringLiteral("Tuesday"),
                                          QStringLiteral("Wednesday"), QStringLiteral("Thursday"),
                                          QStringLiteral("Friday"),   QStringLiteral("Saturday"),
                                          QStringLiteral("Sunday")};
    const QStringList ticked = TruckRunDaysOf(VarToStrDef(adsBranches->value(sourceRow, kAutoTruckRunDay)));
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("dlgAutoTruckRunDay"));
    dialog.setWindowTitle(QStringLiteral("Auto Truck Run Day"));
    auto *layout = new QVBoxLayout(&dialog);
    QList<QCheckBox *> boxes;
    for (int i = 0; i < longNames.size(); ++i) {
        auto *box = new QCheckBox(longNames[i], &dialog);
        box->setObjectName(QStringLiteral("chk") + TruckRunDayNames()[i]);
        box->setChecked(ticked.contains(TruckRunDayNames()[i]));
        layout->addWidget(box);
        boxes << box;
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return;
    QStringList days;
    for (int i = 0; i < boxes.size(); ++i)
        if (boxes[i]->isChecked())
            days << TruckRunDayNames()[i];
    SetTruckRunDays(sourceRow, days);
}

// Colour cells take the stored colour as both fill and text. The focused row turns gold and the
// focused cell navy unless it is being edited. A flagged location is red outside the focused row,
// and a SQL row's location silver; the SqlSvr cell is silver when the row has no server and the
// SQL columns are hidden.
GridCellStyle TfrmBranches::cellStyle(const GridCellContext &ctx, const GridCellStyle &base) const
{
    GridCellStyle style = base;
    style.background = JobGridModeColours().StyleBaseContent.background;
    if (!adsBranches->isOpen() || ctx.sourceRow < 0 || ctx.sourceRow >= adsBranches->recordCount())
        return style;
    const int col = ctx.column;
    if (col == column(QStringLiteral("colBranchesMainColor"))) {
        const QColor c = ColorFromValue(VarToIntDef(adsBranches->value(ctx.sourceRow, kMainColor)));
        return GridCellStyle{c, c, false};
    }
    const bool sqlRow = IsSqlRow(*adsBranches, ctx.sourceRow);
    if (ctx.focusedRow)
        style = GridCellStyle{kGold, Qt::black, false};
    if (ctx.focusedCell && !ctx.editing)
        style = GridCellStyle{kNavy, Qt::white, false};
    if (col == column(QStringLiteral("colBranchesFolder"))) {
        if (VarToBoolDef(adsBranches->value(ctx.sourceRow, kBadFolder)) && !ctx.focusedRow)
            return JobGridStyles::StyleRedFlag;
        if (sqlRow)
            return JobGridStyles::cxSSilvrBlk;
    } else if (col == column(QStringLiteral("colSqlSvr"))) {
        const bool sqlShown = m_setup.ShowBranchSqlSettings && *m_setup.ShowBranchSqlSettings;
        if (VarToTrimmedStr(adsBranches->value(ctx.sourceRow, kSQLServer)).isEmpty() && !sqlShown)
            return JobGridStyles::cxSSilvrBlk;
    }
    return style;
}

// The result passed in is ignored: the window always closes with mrOk after FormClose.
void TfrmBranches::done(int result)
{
    (void)result;
    if (!m_closed)
        FormClose();
    TBaseDialog::done(mrOk);
}

// Stores the pending edit and marks the window closed, so later hooks and validations stop, then
// saves the geometry. In manager mode the Selected row's folder and code go to
// ManagedDatabaseFolder and ManagedWarehouse; when the user chose another branch than the opening
// one, the table's Selected flag is moved back to OpeningBranchId. The main window's list is
// posted and reopened, and the table is detached before the dataset closes.
void TfrmBranches::FormClose()
{
    postPending();
    m_closed = true;
    IniStore ini = IniStore::forKey(RegistryKeyName);
    ini.writeInteger(BranchesTexts::Section, QStringLiteral("Left"), x());
    ini.writeInteger(BranchesTexts::Section, QStringLiteral("Top"), y());
    ini.writeInteger(BranchesTexts::Section, QStringLiteral("Height"), height());
    ini.writeInteger(BranchesTexts::Section, QStringLiteral("Width"), width());
    ini.save();
    if (ManagerMode && adsBranches->isOpen()) {
        try {
            if (adsBranches->locate(kSelected, true)) {
                const QString location = VarToTrimmedStr(adsBranches->value(kFolder));
                // An empty location leaves the managed folder empty instead of a bare "/".
                ManagedDatabaseFolder = location.isEmpty() ? QString() : WithTrailingSlash(BranchFolderPart(location));
                ManagedWarehouse = VarToTrimmedStr(adsBranches->value(kWarehouse));
                if (currentId() != OpeningBranchId) {
                    setFieldAndPost(kSelected, false);
                    if (adsBranches->locateId(OpeningBranchId))
                        setFieldAndPost(kSelected, true);
                }
            } else {
                ManagedDatabaseFolder.clear();
                ManagedWarehouse.clear();
            }
        } catch (const DbError &e) {
            TopMessage(e.message(), BranchesTexts::Caption);
        }
    }
    if (Dataset *main = m_setup.mainBranches) {
        try {
            if (main->isEditing())
                main->post();
            main->close();
            main->open();
        } catch (const DbError &) {
            // The main window opens its list again when it needs it.
        }
    }
    m_grid.table->setDataset(nullptr);
    adsBranches->close();
    // When dialogs were forced closed the main window is asked to close its job database.
    if (m_setup.DialogsForcedClosed && *m_setup.DialogsForcedClosed && m_setup.mainWindow)
        PostMessage(m_setup.mainWindow, WM_CLOSEJOBDATABASE);
}

// The refresh callback, when set, brings the shared setup up to date; the caller gets a copy.
BranchesWindowSetup CurrentBranchesWindowSetup()
{
    BranchesWindowSetup &setup = TheBranchesWindowSetup();
    if (setup.refresh)
        setup.refresh(setup);
    return setup;
}

// Modal: the window lives until exec returns.
int ShowBranchesWindow(QWidget *caller)
{
    TfrmBranches frm(caller, CurrentBranchesWindowSetup());
    return frm.exec();
}

// Same window with report selection mode on before it is shown.
void ShowBranchesForReport(QWidget *caller)
{
    TfrmBranches frm(caller, CurrentBranchesWindowSetup());
    frm.SetBranchesReportSelectionMode(true);
    frm.exec();
}
