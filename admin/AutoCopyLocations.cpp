/*
 * Provides the branch list window for the daily copy, bound to the Branches table on the setup's
 * connection through adsBranches. The grid lets the user edit each branch's source and target
 * folders and its Copy flag. The buttons work row by row over the same dataset: copy the focused
 * branch now through AutoCopyWarehouse, read each target's LastCopy.txt into CopyComment and
 * CopyFailure, read who is logged into each copied database, and remove Force.Off from the copy
 * folders. The constructor builds the widgets and hooks, then runs FormCreate and FormShow.
 * FormClose runs once, guarded by m_closed, whether reached from done or from the destructor; it
 * stores the time and check boxes and asks the main window to re-arm its timer.
 */
#include "admin/AutoCopyLocations.h"

#include "admin/AutoCopy.h"
#include "common/DateTexts.h"
#include "common/FileHelpers.h"
#include "common/MarkerFiles.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/Prompter.h"
#include "common/TextHelpers.h"
#include "common/TextParsers.h"
#include "common/UpdateProgress.h"
#include "common/ValueConversions.h"
#include "datastore/HourGlass.h"
#include "grid/JobGrid.h"
#include "platform/DateSerial.h"
#include "platform/MessageNumbers.h"
#include "platform/TrustedLinks.h"
#include "platform/WindowMessages.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/DbError.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridBandLayout.h"
#include "platform/grid/GridTableModel.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QPushButton>
#include <QSizeGrip>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <cmath>
#include <exception>
#include <set>

// Used only for the warnings about Force.Off entries that could not be removed.
Q_LOGGING_CATEGORY(lcAutoCopyLocations, "tarnwick.autocopylocations")

namespace {

// Field names of the Branches rows as adsBranches exposes them; the grid columns and all reads and
// writes go through these.
const QString kWarehouse = QStringLiteral("Warehouse");
const QString kName = QStringLiteral("Name");
const QString kFolder = QStringLiteral("Folder");
const QString kActiveCopy = QStringLiteral("ActiveCopy");
const QString kSource = QStringLiteral("FolderCopySource");
const QString kTarget = QStringLiteral("FolderCopyTarget");
const QString kComment = QStringLiteral("CopyComment");
const QString kFailure = QStringLiteral("CopyFailure");
const QString kLoggedIn = QStringLiteral("LastLoggedIn");
const QString kUserName = QStringLiteral("LastUserName");
// LastDateToday holds 1 for a login today, 0 for another day, 2 for checked with no login, and -1
// after FormCreate's reset; cellStyle colours only 1 and 0.
const QString kDateToday = QStringLiteral("LastDateToday");
const QString kActiveCount = QStringLiteral("LastActiveCount");

// The stored files' TRUE: the creation reset writes it, as the list always has.
constexpr int kStoredTrue = -1;

// Navy marks the focused cell, gold the focused row, and light green a login made today.
const QColor kGold(0xFF, 0xD7, 0x00);
const QColor kNavy(0x00, 0x00, 0x80);
const QColor kLightGreen(0x90, 0xEE, 0x90);

// The grid's columns, looked up later by their first text through column(). Only Name, source and
// target carry a text editor. The three user-status columns are the entries whose sixth value is
// false, and showUserColumns switches them on.
QVector<ListGridColumn> BranchColumns()
{
    GridEditorSpec text;
    text.kind = GridEditorKind::Text;
    return {
        {QStringLiteral("colWarehouse"), kWarehouse, QStringLiteral("Whse"), 45, false, true, {}},
        {QStringLiteral("colName"), kName, QStringLiteral("Name"), 140, true, true, text},
        {QStringLiteral("colFolder"), kFolder, QStringLiteral("Folder for Locations selection"), 200, false, true,
         {}},
        {QStringLiteral("colActiveCopy"), kActiveCopy, QStringLiteral("Copy"), 40, false, true, {}},
        {QStringLiteral("colSource"), kSource, QStringLiteral("Source Location of File to Copy"), 220, true, true,
         text},
        {QStringLiteral("colTarget"), kTarget, QStringLiteral("Target Location for copied file"), 220, true, true,
         text},
        {QStringLiteral("colComment"), kComment, QStringLiteral("Last Copy"), 200, false, true, {}},
        {QStringLiteral("colLoggedIn"), kLoggedIn, QStringLiteral("Oldest Login of Active users"), 150, false, false,
         {}},
        {QStringLiteral("colUserName"), kUserName, QStringLiteral("User Name"), 120, false, false, {}},
        {QStringLiteral("colActiveCount"), kActiveCount, QStringLiteral("Users"), 50, false, false, {}},
    };
}

// The folder a path names: itself when it is a folder (or ends in "/"), else
// its file's folder; empty for an empty path.
QString FolderOfPath(const QString &path)
{
    // Example: "/srv/b1/job.qsd" gives "/srv/b1/", while an existing folder "/srv/b1" also gives
    // "/srv/b1/".
    const QString p = path.trimmed();
    if (p.isEmpty())
        return QString();
    // A trailing "/" counts as a folder even when it does not exist, so a typed target is not cut
    // back to its parent.
    if (p.endsWith(QLatin1Char('/')) || QFileInfo(p).isDir())
        return WithTrailingSlash(p);
    return WithTrailingSlash(QFileInfo(p).path());
}

// The first line is all the window reads of LastCopy.txt.
constexpr qint64 kStatusBytes = 4096;

// A copy's target folder, held; made when missing, as the copy makes it (an
// absolute local path only). A link the rule refuses is logged.
TrustedPath HoldCopyTarget(const QString &target)
{
    // A path starting with "//" is a network share, so it is not counted as local even though it
    // starts with "/".
    const bool local = target.startsWith(QLatin1Char('/')) && !target.startsWith(QLatin1String("//"));
    const TrustedPath held = HoldTrustedFolder(target, local);
    LogUntrustedLink(held, QStringLiteral("reading the copy in ") + target);
    return held;
}

// Drops the dataset's pending edit and swallows any exception, because it is called from catch
// blocks where a second throw would escape the handler.
void CancelQuietly(Dataset &ds)
{
    try {
        ds.cancel();
    } catch (const std::exception &) {
    }
}

} // namespace

// A single setup for the process, built on first use and handed out by reference, so changes made
// by callers persist.
AutoCopyWindowSetup &TheAutoCopyWindowSetup()
{
    static AutoCopyWindowSetup setup;
    return setup;
}

// Drops zero seconds only from text longer than 8 characters. Example: "10:00:00 PM" becomes
// "10:00 PM". "12:00 AM" has 8 characters and is left alone, so it does not become "12 AM".
QString AutoCopyTimeWithoutSeconds(const QString &text)
{
    QString t = text.trimmed();
    if (t.length() > 8) {
        t.replace(QStringLiteral(":00 A"), QStringLiteral(" A"));
        t.replace(QStringLiteral(":00 P"), QStringLiteral(" P"));
    }
    return t;
}

QTime AutoCopyEditorTime(const QString &stored)
{
    // Text shorter than 7 characters after trimming cannot be a full time such as "3:00 AM", so
    // the default time is used instead.
    const QString text = stored.trimmed().length() < 7 ? AutoCopyTexts::DefaultTime : stored.trimmed();
    const double hours = ParseHoursText(text);
    // The negated range test also catches a NaN result and falls back to 3:00.
    if (!(hours >= 0.0 && hours < 24.0))
        return QTime(3, 0);
    // The small epsilon keeps a product such as 869.9999999 from flooring to one minute early. If
    // the parse yields 14.5 hours, this gives 870 minutes, which is 14:30.
    const int minutes = int(std::floor(hours * 60.0 + 1e-6));
    return QTime(minutes / 60, minutes % 60);
}

// Text naming a .qsd file, in any case, is kept as the file. Anything else is a folder and gets a
// trailing "/", and empty text stays empty.
QString NormaliseCopySource(const QString &value)
{
    const QString v = value.trimmed();
    if (v.isEmpty() || v.contains(QStringLiteral(".qsd"), Qt::CaseInsensitive))
        return v;
    return WithTrailingSlash(v);
}

// A file path is cut back to its folder, so "/srv/b1/job.qsd" gives "/srv/b1/". Text with no "/"
// at all is cut to empty by left(0) and stays empty.
QString NormaliseCopyTarget(const QString &value)
{
    QString v = value.trimmed();
    if (v.contains(QStringLiteral(".mdb"), Qt::CaseInsensitive) || v.contains(QStringLiteral(".qsd"), Qt::CaseInsensitive))
        v = v.left(v.lastIndexOf(QLatin1Char('/')) + 1);
    return v.isEmpty() ? v : WithTrailingSlash(v);
}

// Turns LastCopy.txt's first line into the row's failure flag and comment. "Copy failure: disk
// full" is kept as it is and flagged as a failure. Any line without those markers is shown
// prefixed with "Copied: ".
CopiedStatus CopiedStatusOfLine(const QString &line)
{
    const QString l = line.trimmed();
    // A failed copy writes "... : Failed"; an error during one "Copy failure: ...".
    if (l.contains(QStringLiteral("failure"), Qt::CaseInsensitive)
        || l.endsWith(QStringLiteral("Failed"), Qt::CaseInsensitive))
        return {true, l};
    return {false, QStringLiteral("Copied: ") + l};
}

// Example: 1 gives "1 Force off flag removed" and 0 gives "0 Force off flags removed". Entries
// left behind follow a blank line, one per line.
QString SuspensionsRemovedText(int n, const QStringList &left)
{
    QString text = QString::number(n) + QStringLiteral(" Force off flag") + (n == 1 ? QString() : QStringLiteral("s"))
                   + QStringLiteral(" removed");
    if (!left.isEmpty())
        text += CRLF + CRLF + QStringLiteral("Not removed, each must be removed by hand:") + CRLF + left.join(CRLF);
    return text;
}

// The setup is copied into m_setup, and its connection and main-window list are kept as pointers
// for the dialog's whole life.
TfrmAutoCopyLocations::TfrmAutoCopyLocations(QWidget *caller, const AutoCopyWindowSetup &setup)
    : TBaseDialog(caller, AutoCopyLocationsTexts::Header), m_setup(setup)
{
    using namespace AutoCopyLocationsTexts;
    setObjectName(QStringLiteral("frmAutoCopyLocations"));
    setWindowTitle(Caption);
    resize(1100, 460);

    // Owned by the dialog as its parent. It is not opened here; openList opens it once the
    // connection is open.
    adsBranches = new Dataset(this);
    adsBranches->setObjectName(QStringLiteral("adsBranches"));
    adsBranches->setConnection(m_setup.aconLocations);
    adsBranches->setSql(ListSql);

    QWidget *b = body();
    auto *root = new QVBoxLayout(b);
    root->setContentsMargins(6, 4, 2, 2);

    // The grid sits on its panel, the resize grip at the panel's corner.
    auto *pnlGrid = new QWidget(b);
    pnlGrid->setObjectName(QStringLiteral("pnlGrid"));
    auto *gridLayout = new QVBoxLayout(pnlGrid);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    // m_grid keeps the view, the table model and the band layout. toggleActiveCopy,
    // showUserColumns and FormClose use them later.
    m_grid = MakeListGrid(pnlGrid, QStringLiteral("tvBranches"), Caption, BranchColumns(), adsBranches);
    tvBranches = m_grid.view;
    gridLayout->addWidget(tvBranches, 1);
    root->addWidget(pnlGrid, 1);

    auto *pnlBottom = new QWidget(b);
    pnlBottom->setObjectName(QStringLiteral("pnlBottom"));
    // The settings above the buttons: side by side they would be wider than
    // a 1024 pixel screen.
    auto *rows = new QVBoxLayout(pnlBottom);
    rows->setContentsMargins(0, 4, 0, 0);
    rows->setSpacing(4);
    auto *settings = new QHBoxLayout;
    auto *bottom = new QHBoxLayout;
    rows->addLayout(settings);
    rows->addLayout(bottom);
    lblTime = new QLabel(QStringLiteral("Copy Time"), pnlBottom);
    lblTime->setObjectName(QStringLiteral("lblTime"));
    edtTime = new QTimeEdit(pnlBottom);
    edtTime->setObjectName(QStringLiteral("edtTime"));
    // The C locale keeps "AP" as "AM"/"PM" whatever the system language, because FormClose stores
    // edtTime->text() as the copy time.
    edtTime->setLocale(QLocale::c());
    edtTime->setDisplayFormat(QStringLiteral("h:mm AP"));
    chkCopyActive = new QCheckBox(QStringLiteral("Copy Active"), pnlBottom);
    chkCopyActive->setObjectName(QStringLiteral("chkCopyActive"));
    chkTimeStamped = new QCheckBox(QStringLiteral("Time Stamped backups"), pnlBottom);
    chkTimeStamped->setObjectName(QStringLiteral("chkTimeStamped"));
    // Auto-default is off so none of these buttons becomes the dialog's default button and fires
    // on Enter.
    auto button = [pnlBottom](const char *name, const QString &text, const QString &hint) {
        auto *btn = new QPushButton(text, pnlBottom);
        btn->setObjectName(QString::fromLatin1(name));
        btn->setToolTip(hint);
        btn->setAutoDefault(false);
        return btn;
    };
    btnCopyNow = button("btnCopyNow", QStringLiteral("Copy highlighted Now"),
                        QStringLiteral("Copies the highlighted location's database now"));
    btnCheckStatus = button("btnCheckStatus", QStringLiteral("Check copied status"),
                            QStringLiteral("Reads the result of the last copy in each Target location"));
    btnUserStatus = button("btnUserStatus", QStringLiteral("User status"),
                           QStringLiteral("Shows the users logged into each copied database"));
    btnRemoveSuspensions = button("btnRemoveSuspensions", QStringLiteral("Remove all Suspensions"),
                                  QStringLiteral("Removes force.off file in Target location"));
    btnExit = button("btnExit", QStringLiteral("Exit"), QString());
    settings->addWidget(lblTime);
    settings->addWidget(edtTime);
    settings->addSpacing(12);
    settings->addWidget(chkCopyActive);
    settings->addWidget(chkTimeStamped);
    settings->addStretch(1);
    bottom->addStretch(1);
    for (QPushButton *btn : {btnCopyNow, btnCheckStatus, btnUserStatus, btnRemoveSuspensions, btnExit})
        bottom->addWidget(btn);
    bottom->addWidget(new QSizeGrip(pnlBottom), 0, Qt::AlignRight | Qt::AlignBottom);
    root->addWidget(pnlBottom);

    connect(btnCopyNow, &QPushButton::clicked, this, &TfrmAutoCopyLocations::btnCopyNowClick);
    connect(btnCheckStatus, &QPushButton::clicked, this, &TfrmAutoCopyLocations::btnCheckStatusClick);
    connect(btnUserStatus, &QPushButton::clicked, this, &TfrmAutoCopyLocations::btnUserStatusClick);
    connect(btnRemoveSuspensions, &QPushButton::clicked, this, &TfrmAutoCopyLocations::btnRemoveSuspensionsClick);
    connect(btnExit, &QPushButton::clicked, this, &TfrmAutoCopyLocations::btnExitClick);

    // The menu pops up only while its action is visible, and choosing it runs the same code as
    // Copy highlighted Now.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    mnuCopyThisLocationNow = PopupMenu1->addAction(QStringLiteral("Copy this location Now"));
    mnuCopyThisLocationNow->setObjectName(QStringLiteral("mnuCopyThisLocationNow"));
    mnuCopyThisLocationNow->setVisible(false);
    connect(mnuCopyThisLocationNow, &QAction::triggered, this, &TfrmAutoCopyLocations::btnCopyNowClick);

    // Column indexes are resolved once here and copied into the hook lambdas by the [=] captures.
    const int colWarehouse = column(QStringLiteral("colWarehouse"));
    const int colActive = column(QStringLiteral("colActiveCopy"));
    const int colSource = column(QStringLiteral("colSource"));
    const int colTarget = column(QStringLiteral("colTarget"));
    const int colLoggedIn = column(QStringLiteral("colLoggedIn"));
    const int colCount = column(QStringLiteral("colActiveCount"));
    GridHooks &h = tvBranches->hooks();
    // A user count of 0 shows blank. The login column shows text only when it holds a TDateTime,
    // so the NULL left by FormCreate or User status shows nothing.
    h.displayText = [=, this](const GridCellContext &ctx, QString &text) {
        if (ctx.column == colWarehouse) {
            text = text.trimmed();
        } else if (ctx.column == colCount) {
            if (VarToIntDef(adsBranches->value(ctx.sourceRow, kActiveCount)) == 0)
                text.clear();
        } else if (ctx.column == colLoggedIn) {
            const QVariant v = adsBranches->value(ctx.sourceRow, kLoggedIn);
            text = v.metaType() == QMetaType::fromType<TDateTime>() ? DateTimeText(v.value<TDateTime>().value)
                                                                    : QString();
        }
    };
    h.cellStyle = [this](const GridCellContext &ctx, GridCellStyle &style) {
        style = cellStyle(ctx.sourceRow, ctx.column, ctx.focusedRow, ctx.focusedCell, style);
    };
    // Only the Copy column is drawn here, as a check box from the row's ActiveCopy. Returning
    // false leaves every other cell to the default drawing.
    h.customDrawCell = [=, this](QPainter &p, const QRect &r, const GridCellContext &ctx,
                                 const GridCellStyle &style, const QString &) {
        if (ctx.column != colActive)
            return false;
        DrawGridCheckCell(p, r, style, VarToBoolDef(adsBranches->value(ctx.sourceRow, kActiveCopy)));
        return true;
    };
    // Typed source and target text is normalised before it is stored, and the value is always
    // accepted.
    h.validate = [=](const GridCellContext &ctx, QVariant &value) {
        if (ctx.column == colSource)
            value = NormaliseCopySource(VarToStrDef(value));
        else if (ctx.column == colTarget)
            value = NormaliseCopyTarget(VarToStrDef(value));
        return GridValidation::Accept();
    };
    // The Copy column has no editor: a left click toggles it at once. A right click on source or
    // target opens the browse dialog. Returning true stops the grid's own handling.
    h.mouseDown = [=, this](GridMouseDownInfo &info) {
        if (info.hit.kind != GridHitKind::Cell)
            return false;
        if (info.button == Qt::LeftButton && info.hit.column == colActive) {
            toggleActiveCopy(info.hit.sourceRow);
            return true;
        }
        if (info.button == Qt::RightButton && (info.hit.column == colSource || info.hit.column == colTarget)) {
            BrowseCell(info.hit.sourceRow, info.hit.column);
            return true;
        }
        return false;
    };
    // Space toggles the Copy flag only with no modifier held and only on the focused Copy column,
    // so typing elsewhere is not swallowed.
    h.keyPress = [=, this](QKeyEvent *e) {
        if (e->key() != Qt::Key_Space || e->modifiers() != Qt::NoModifier || tvBranches->focusedColumn() != colActive)
            return false;
        toggleActiveCopy(tvBranches->focusedSourceRow());
        return true;
    };
    tvBranches->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tvBranches, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        if (mnuCopyThisLocationNow->isVisible())
            PopupMenu1->popup(tvBranches->contextMenuScreenPos(pos));
    });
    // Watched for FocusOut so edits are stored when the grid loses focus.
    tvBranches->installEventFilter(this);

    // The list is opened before the stored settings are loaded into the time editor and the check
    // boxes.
    FormCreate();
    FormShow();
}

// Runs FormClose when the dialog is destroyed without passing through done, so edits and settings
// are still stored.
TfrmAutoCopyLocations::~TfrmAutoCopyLocations()
{
    if (!m_closed)
        FormClose();
}

// Clears every row's login results before the list is read. Errors are ignored so the window still
// opens.
void TfrmAutoCopyLocations::FormCreate()
{
    // Who was logged into the copies is read afresh by "User status".
    if (m_setup.aconLocations && m_setup.aconLocations->isOpen()) {
        try {
            // Sets LastDateToday to -1 and LastUserName to empty text for all rows; cellStyle
            // colours neither.
            m_setup.aconLocations->execute(
                QStringLiteral("UPDATE Branches SET LastLoggedIn = NULL, LastUserName = ?, LastDateToday = ?"),
                {QString(), kStoredTrue});
        } catch (const std::exception &) {
        }
    }
    openList();
}

void TfrmAutoCopyLocations::FormShow()
{
    const AutoCopySettings s = ReadAutoCopySettings();
    edtTime->setTime(AutoCopyEditorTime(s.AutoCopyTime));
    chkCopyActive->setChecked(s.AutoCopyActive);
    chkTimeStamped->setChecked(s.TimeStampedBackups);
}

// Does nothing while there is no open connection or the list is already open, so it can run on
// every activation. A failed open leaves the list closed, and the buttons check isOpen.
void TfrmAutoCopyLocations::openList()
{
    if (!m_setup.aconLocations || !m_setup.aconLocations->isOpen() || adsBranches->isOpen())
        return;
    try {
        adsBranches->open();
    } catch (const std::exception &) {
    }
}

// The grid's editor is committed into the dataset first, so posting stores what is on screen. Only
// DbError is caught: it is shown and the edit is cancelled, so the row goes back to its stored
// values.
void TfrmAutoCopyLocations::postPending()
{
    if (tvBranches->isEditing())
        tvBranches->commitEditing();
    if (!adsBranches->isEditing())
        return;
    try {
        adsBranches->post();
    } catch (const DbError &e) {
        TopMessage(e.message(), AutoCopyLocationsTexts::Caption);
        CancelQuietly(*adsBranches);
    }
}

// Rules are applied in order: a focused cell overrides everything; editable columns and the Copy
// column get the content background; failures turn the comment red; the login colours follow; the
// focused row's gold is set last and wins over them.
GridCellStyle TfrmAutoCopyLocations::cellStyle(int sourceRow, int col, bool focusedRow, bool focusedCell,
                                               const GridCellStyle &base) const
{
    if (focusedCell)
        return GridCellStyle{kNavy, QColor(Qt::white), base.bold};
    GridCellStyle style = base;
    style.background = tvBranches->isColumnEditable(col) || col == column(QStringLiteral("colActiveCopy"))
                           ? JobGridModeColours().StyleBaseContent.background
                           : QColor(Qt::white);
    if (adsBranches->isOpen() && sourceRow >= 0 && sourceRow < adsBranches->recordCount()) {
        if (col == column(QStringLiteral("colComment")) && VarToBoolDef(adsBranches->value(sourceRow, kFailure)))
            style.text = QColor(Qt::red);
        // Login colours apply only after User status has run and only to rows that have a target.
        // Example: LastDateToday 1 gives green, 0 gives red, and 2 or -1 keep the background.
        if (col == column(QStringLiteral("colLoggedIn")) && m_userStatusShown
            && !VarToStrDef(adsBranches->value(sourceRow, kTarget)).trimmed().isEmpty()) {
            const int today = VarToIntDef(adsBranches->value(sourceRow, kDateToday));
            if (today == 1)
                style.background = kLightGreen;
            else if (today == 0)
                style.background = QColor(Qt::red);
        }
    }
    if (focusedRow)
        style.background = kGold;
    return style;
}

// Writes through the grid's table model, as an edit would, and posts at once. A write the model
// refuses is shown with its error and nothing is posted.
void TfrmAutoCopyLocations::toggleActiveCopy(int sourceRow)
{
    const int col = column(QStringLiteral("colActiveCopy"));
    if (!adsBranches->isOpen() || sourceRow < 0 || sourceRow >= adsBranches->recordCount())
        return;
    const bool on = VarToBoolDef(adsBranches->value(sourceRow, kActiveCopy));
    if (!m_grid.table->setData(m_grid.table->index(sourceRow, col), !on, Qt::EditRole)) {
        TopMessage(m_grid.table->lastWriteError(), AutoCopyLocationsTexts::Caption);
        return;
    }
    // The change is stored at once.
    postPending();
    tvBranches->viewport()->update();
}

// Falls back from the cell's own path to the row's Folder, then to the program folder. Example:
// with an empty source and Folder "/srv/b1/job.qsd", browsing starts in "/srv/b1/" if that folder
// exists.
QString TfrmAutoCopyLocations::startFolderOf(int sourceRow, int col) const
{
    const QString field = col == column(QStringLiteral("colSource")) ? kSource : kTarget;
    QString start = FolderOfPath(VarToStrDef(adsBranches->value(sourceRow, field)));
    if (start.isEmpty())
        start = FolderOfPath(VarToStrDef(adsBranches->value(sourceRow, kFolder)));
    if (start.isEmpty() || !QDir(start).exists())
        start = ProgramFolder;
    return start;
}

void TfrmAutoCopyLocations::BrowseCell(int sourceRow, int col)
{
    try {
        if (!adsBranches->isOpen() || sourceRow < 0 || sourceRow >= adsBranches->recordCount())
            return;
        // Pending edits are posted first, because the dialog moves the dataset to this row and
        // starts its own edit.
        postPending();
        const bool source = col == column(QStringLiteral("colSource"));
        const QString start = startFolderOf(sourceRow, col);
        // When the dialog is cancelled, stored stays as the start folder, and that is what is
        // written into the field.
        QString stored = start;
        if (source) {
            FileQuestion q;
            q.kind = FileQuestionKind::OpenFile;
            q.caption = QStringLiteral("Source Location of File to Copy");
            q.folder = start;
            q.fileName = AutoCopyLocationsTexts::SourceFileName;
            q.filter = AutoCopyLocationsTexts::SourceFilter;
            QString chosen;
            if (ThePrompter().fileQuestion(q, chosen) && !chosen.isEmpty())
                stored = QFileInfo(chosen).absoluteFilePath();
        } else {
            const QString chosen = BrowseForFolder(AutoCopyLocationsTexts::TargetBrowse, start);
            if (!chosen.isEmpty())
                stored = WithTrailingSlash(chosen);
        }
        // Positions the dataset on the clicked row so edit, setValue and post apply to it.
        adsBranches->moveTo(sourceRow);
        adsBranches->edit();
        adsBranches->setValue(source ? kSource : kTarget, stored);
        adsBranches->post();
    } catch (const std::exception &) {
        CancelQuietly(*adsBranches);
    }
    tvBranches->viewport()->update();
}

// The focused branch is copied now. AutoCopyWarehouse writes its outcome into the row of the list
// it is given, so the outcome value itself is not used here.
void TfrmAutoCopyLocations::btnCopyNowClick()
{
    postPending();
    const int row = tvBranches->focusedSourceRow();
    if (!adsBranches->isOpen() || row < 0 || row >= adsBranches->recordCount())
        return;
    const QString W = VarToStrDef(adsBranches->value(row, kWarehouse));
    // The main window's list is used when there is one, so it gets the outcome; otherwise this
    // window's own list takes it.
    Dataset *branches = m_setup.mainBranches ? m_setup.mainBranches : adsBranches;
    try {
        // The main window's list is read again: this window may have changed
        // the branch's folders since it was opened.
        if (branches != adsBranches && branches->isOpen())
            branches->requery();
    } catch (const std::exception &) {
    }
    AutoCopyHooks hooks;
    hooks.adsBranches = branches;
    hooks.progressOwner = this;
    hooks.requestTimer = m_setup.requestTimer;
    AutoCopyWarehouse(W, hooks);
    // The list is read again to show the new CopyComment. The branch is then found again by
    // warehouse and refocused, because requery resets the position.
    try {
        adsBranches->requery();
        if (adsBranches->locate(kWarehouse, W)) {
            const int vrow = tvBranches->visibleRowOfSource(adsBranches->row());
            if (vrow >= 0)
                tvBranches->setFocusedVisibleRow(vrow);
        }
    } catch (const std::exception &) {
    }
    tvBranches->viewport()->update();
}

// Rewrites every row's CopyComment and CopyFailure from what its target folder holds.
void TfrmAutoCopyLocations::btnCheckStatusClick()
{
    postPending();
    if (!adsBranches->isOpen())
        return;
    HourGlass hourGlass;
    ShowProgress(this, AutoCopyLocationsTexts::CheckProgress);
    try {
        for (int r = 0; r < adsBranches->recordCount(); ++r) {
            adsBranches->moveTo(r);
            const QString W = VarToStrDef(adsBranches->value(kWarehouse)).trimmed();
            SetProgressStatus(QStringLiteral("Location: ") + W + QStringLiteral("  ")
                              + VarToStrDef(adsBranches->value(kName)));
            const QString target = VarToStrDef(adsBranches->value(kTarget)).trimmed();
            CopiedStatus status;
            // A row with no target is flagged only when its Copy flag is on; otherwise status
            // keeps its default-constructed value.
            if (target.isEmpty()) {
                if (VarToBoolDef(adsBranches->value(kActiveCopy)))
                    status = {true, QStringLiteral("Target not defined")};
            } else if (const TrustedPath held = HoldCopyTarget(WithTrailingSlash(target)); !held.ok()) {
                status = {true, QStringLiteral("Target not found")};
            } else {
                // Read in the folder the walk holds, from a regular file only.
                const QString file = held.folder->findIgnoringCase(AutoCopyTexts::StatusFile);
                // At most kStatusBytes are read. Only the text before the first "\n" is used, and
                // any "\r" left on it is trimmed by CopiedStatusOfLine.
                QByteArray bytes;
                if (file.isEmpty()
                    || ReadFileAt(*held.folder, file, &bytes, nullptr, nullptr, kStatusBytes) != NameRead::Read)
                    status = {true, QStringLiteral("Target verifier not found")};
                else
                    status = CopiedStatusOfLine(QString::fromUtf8(bytes.split('\n').value(0)));
            }
            adsBranches->edit();
            adsBranches->setValue(kComment, status.comment);
            adsBranches->setValue(kFailure, status.failure ? 1 : 0);
            adsBranches->post();
        }
    } catch (const std::exception &) {
        // the walk ends where it failed
        CancelQuietly(*adsBranches);
    }
    CloseProgress();
    tvBranches->viewport()->update();
}

// Swaps between the copy columns and the user columns. m_userStatusShown switches on the login
// colours in cellStyle.
void TfrmAutoCopyLocations::showUserColumns(bool on)
{
    GridBandLayout *layout = m_grid.layout;
    for (const char *name : {"colLoggedIn", "colUserName", "colActiveCount"})
        layout->setColumnVisible(column(QString::fromLatin1(name)), on);
    for (const char *name : {"colFolder", "colActiveCopy", "colSource", "colComment"})
        layout->setColumnVisible(column(QString::fromLatin1(name)), !on);
    m_userStatusShown = on;
}

// For each row, clears the status fields, sets LastDateToday to 2, then opens the copy at T + W +
// "job.qsd" read-only and reads its Users table.
void TfrmAutoCopyLocations::btnUserStatusClick()
{
    postPending();
    if (!adsBranches->isOpen())
        return;
    HourGlass hourGlass;
    ShowProgress(this, AutoCopyLocationsTexts::UserProgress);
    showUserColumns(true);
    // Taken once before the walk. A login counts as today when its day of the month equals this
    // number.
    const int today = DateSerialToQDateTime(Now()).date().day();
    for (int r = 0; r < adsBranches->recordCount(); ++r) {
        try {
            adsBranches->moveTo(r);
            const QString W = VarToStrDef(adsBranches->value(kWarehouse)).trimmed();
            SetProgressStatus(QStringLiteral("Location: ") + W + QStringLiteral("  ")
                              + VarToStrDef(adsBranches->value(kName)));
            adsBranches->edit();
            adsBranches->setValue(kComment, QString());
            adsBranches->setValue(kFailure, 0);
            adsBranches->setValue(kLoggedIn, QVariant());
            adsBranches->setValue(kUserName, QString());
            adsBranches->setValue(kDateToday, 2);
            adsBranches->setValue(kActiveCount, 0);
            const QString target = VarToStrDef(adsBranches->value(kTarget)).trimmed();
            if (!target.isEmpty()) {
                const QString T = WithTrailingSlash(target);
                const QString file = T + W + QStringLiteral("job.qsd");
                // The copy's status by the rule for links, as its opening follows them.
                const bool folderThere = HoldCopyTarget(T).ok();
                const TrustedPath copied = folderThere ? ResolveTrustedPath(file) : TrustedPath{};
                if (!folderThere) {
                    adsBranches->setValue(kUserName, QStringLiteral("Folder not found"));
                } else if (!copied.ok() || copied.missing || !S_ISREG(copied.st.st_mode)) {
                    adsBranches->setValue(kUserName, QStringLiteral("File not found"));
                } else {
                    // Read only: a copy is looked at, never changed or created.
                    Connection copy;
                    ConnectionSettings settings;
                    settings.kind = StoreKind::Sqlite;
                    settings.filePath = file;
                    settings.readOnly = true;
                    try {
                        copy.open(settings);
                        Dataset users;
                        users.setConnection(&copy);
                        // Ordered by LoggedIn, so row 0 is the oldest login, the value the
                        // column's caption names.
                        users.setSql(QStringLiteral("SELECT * FROM Users ORDER BY LoggedIn"));
                        users.open();
                        if (users.isEmpty()) {
                            adsBranches->setValue(kUserName, QStringLiteral("Unused"));
                        } else {
                            const double loggedIn = VarToDateDef(users.value(0, QStringLiteral("LoggedIn")));
                            adsBranches->setValue(kUserName, VarToStrDef(users.value(0, QStringLiteral("UserName"))));
                            // NoDate marks a login time that could not be read; such a row gets 0
                            // and shows red.
                            if (loggedIn != NoDate) {
                                adsBranches->setValue(kLoggedIn, QVariant::fromValue(TDateTime(loggedIn)));
                                adsBranches->setValue(kDateToday,
                                                      DateSerialToQDateTime(loggedIn).date().day() == today ? 1 : 0);
                            } else {
                                adsBranches->setValue(kDateToday, 0);
                            }
                            // The user count is the number of rows in Users.
                            adsBranches->setValue(kActiveCount, users.recordCount());
                        }
                        users.close();
                    } catch (const std::exception &) {
                        adsBranches->setValue(kUserName, QStringLiteral("Unverified"));
                    }
                    // Closed whether or not the reads above succeeded.
                    copy.close();
                }
            }
            adsBranches->post();
        } catch (const std::exception &) {
            CancelQuietly(*adsBranches);
        }
    }
    CloseProgress();
    // Relayout is needed because showUserColumns changed which columns are visible.
    tvBranches->relayout();
    tvBranches->viewport()->update();
}

// Reads each row by index with no edit, so the list itself is not changed.
void TfrmAutoCopyLocations::btnRemoveSuspensionsClick()
{
    postPending();
    if (!adsBranches->isOpen())
        return;
    HourGlass hourGlass;
    ShowProgress(this, AutoCopyLocationsTexts::SuspensionProgress);
    int n = 0;
    QStringList left;
    // Device and inode pairs of the folders already searched. Two rows, or two names, reaching the
    // same folder are searched only once.
    std::set<std::pair<quint64, quint64>> searched;
    for (int r = 0; r < adsBranches->recordCount(); ++r) {
        const QString W = VarToStrDef(adsBranches->value(r, kWarehouse)).trimmed();
        const QString source = VarToStrDef(adsBranches->value(r, kSource)).trimmed();
        const QString target = VarToStrDef(adsBranches->value(r, kTarget)).trimmed();
        // The copy's own folders: the source's folder (given as a folder or
        // as the file) and the target.
        const QStringList folders{AutoCopyPathsFor(W, source, QString()).source,
                                  target.isEmpty() ? QString() : WithTrailingSlash(target)};
        // A row with neither a source nor a target has no folder to search.
        if (source.isEmpty() && target.isEmpty())
            continue;
        SetProgressStatus(W);
        for (const QString &folder : folders) {
            if (folder.isEmpty())
                continue;
            // Looked for and removed in the folder the walk holds; each folder
            // once, however it is named.
            const TrustedPath held = HoldTrustedFolder(folder);
            LogUntrustedLink(held, QStringLiteral("removing the suspension in ") + folder);
            struct stat st {};
            // A folder that cannot be held or examined, or one already searched, is skipped.
            if (!held.ok() || !held.folder->statSelf(&st)
                || !searched.insert({quint64(st.st_dev), quint64(st.st_ino)}).second)
                continue;
            // Whatever stands at the name goes, never followed; what cannot
            // is named apart, never passed over.
            const ForceOffRemoval removal = RemoveForceOffAt(held.folder);
            // n counts every removal. Errors and entries that stayed are collected in left for the
            // log and the message.
            n += removal.removed;
            if (!removal.error.isEmpty())
                left << removal.error;
            for (const ForceOffLeft &entry : removal.left)
                left << entry.text();
        }
    }
    CloseProgress();
    for (const QString &entry : left)
        qCWarning(lcAutoCopyLocations).noquote() << "Force.Off not removed:" << entry;
    // The icon turns to a warning when anything was left.
    TimedMessageBox(this, SuspensionsRemovedText(n, left), AutoCopyLocationsTexts::Completed,
                    MB_OK | (left.isEmpty() ? MB_ICONINFORMATION : MB_ICONWARNING));
}

void TfrmAutoCopyLocations::btnExitClick()
{
    // Closes the dialog with mrOk; done then runs FormClose.
    setModalResult(mrOk);
}

// Reopens the list when the window is activated. On deactivation, pending edits are posted so they
// are stored before another window takes focus.
void TfrmAutoCopyLocations::changeEvent(QEvent *event)
{
    TBaseDialog::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || m_closed)
        return;
    if (isActiveWindow())
        openList();
    else
        postPending();
}

// The grid also loses focus to its own cell editor. Posting is skipped then, and done only when
// focus has left the grid entirely.
bool TfrmAutoCopyLocations::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == tvBranches && event->type() == QEvent::FocusOut && !m_closed) {
        QWidget *now = QApplication::focusWidget();
        if (!tvBranches->isEditing() && !(now && tvBranches->isAncestorOf(now)))
            postPending();
    }
    return TBaseDialog::eventFilter(watched, event);
}

// The result is ignored: every way of closing ends with mrOk, and FormClose runs at most once.
void TfrmAutoCopyLocations::done(int result)
{
    (void)result;
    if (!m_closed)
        FormClose();
    // However it is closed (the close image too).
    TBaseDialog::done(mrOk);
}

// Posts first, then sets m_closed so changeEvent and eventFilter stop posting during teardown.
void TfrmAutoCopyLocations::FormClose()
{
    postPending();
    m_closed = true;
    // Reads the stored settings first and changes only these three, so the other values are
    // written back as they were.
    AutoCopySettings s = ReadAutoCopySettings();
    s.AutoCopyTime = AutoCopyTimeWithoutSeconds(edtTime->text());
    s.AutoCopyActive = chkCopyActive->isChecked();
    s.TimeStampedBackups = chkTimeStamped->isChecked();
    WriteAutoCopySettings(s);
    if (m_setup.mainWindow)
        PostMessage(m_setup.mainWindow, WM_ARMAUTOCOPY);
    // The table model is detached before the dataset closes, so the grid does not read a closed
    // dataset.
    m_grid.table->setDataset(nullptr);
    adsBranches->close();
}
