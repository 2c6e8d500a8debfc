/*
 * Rewrites one portion of the FileFolder value of every JobHeader row, and shows the distinct
 * stored folders in a read-only grid. The constructor opens that list on the lent connection and
 * seeds both edits with the computer part of the first listed folder. btnChangeClick checks the
 * two edits, then walks every job row on a separate dataset and replaces the first
 * case-insensitive match. The list is requeried however that loop ends. FoldersChanged records
 * whether any row was written, and FormClose, run at most once from done or the destructor, then
 * asks the main window to reopen the schedule.
 */
#include "admin/FolderChangeFrm.h"

#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/TextHelpers.h"
#include "common/ValueConversions.h"
#include "datastore/HourGlass.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowMessages.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/DbError.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridTableModel.h"

#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Column name shared by the list grid, the list dataset and the job rows being rewritten.
const QString kFileFolder = QStringLiteral("FileFolder");
// Every job of the database, whichever warehouse it belongs to.
const QString kFolderListSql =
    QStringLiteral("SELECT DISTINCT FileFolder FROM JobHeader WHERE LENGTH(TRIM(FileFolder))>0 ORDER BY FileFolder");
// Gives each job its own row, unlike the distinct list, so every job is written separately.
const QString kJobFoldersSql =
    QStringLiteral("SELECT FileFolder, ID FROM JobHeader WHERE LENGTH(TRIM(FileFolder))>0 ORDER BY FileFolder");

} // namespace

// One shared setup, created on first call; each window keeps its own copy.
FolderChangeWindowSetup &TheFolderChangeWindowSetup()
{
    static FolderChangeWindowSetup setup;
    return setup;
}

QString FolderStartPart(const QString &path)
{
    // Only paths naming a computer are cut; "C:/jobs" comes back unchanged.
    if (!path.startsWith(QStringLiteral("//")))
        return path;
    // Walk leftwards remembering the last two "/" seen; at the "/" of the
    // leading pair the older one closes the computer name.
    const int n = int(path.size());
    // Both marks start at n-2, so the last character is never taken as a separator: "//PC1" (n 5)
    // returns left(4), "//PC".
    int newer = n - 2, older = n - 2;
    for (int i = n - 3; i >= 0; --i) {
        if (path.at(i) != QLatin1Char('/'))
            continue;
        older = newer;
        newer = i;
        // Worked example: in "//PC1/share/x" the loop meets "/" at 5, then at 1. At 1 the
        // character before is also "/", older is 5, and left(6) gives "//PC1/".
        if (i > 0 && path.at(i - 1) == QLatin1Char('/'))
            return path.left(older + 1);
    }
    return path;
}

TfrmFolderChange::TfrmFolderChange(QWidget *caller, const FolderChangeWindowSetup &setup)
    : TBaseDialog(caller, FolderChangeTexts::Caption), m_setup(setup)
{
    using namespace FolderChangeTexts;
    setObjectName(QStringLiteral("frmFolderChange"));
    resize(640, 480);
    // Parented to the window, so it is deleted with it; FormClose closes it first.
    adsFolders = new Dataset(this);
    adsFolders->setObjectName(QStringLiteral("adsFolders"));

    QWidget *b = body();
    auto *root = new QVBoxLayout(b);
    root->setContentsMargins(12, 8, 12, 8);
    auto label = [b](const QString &name, const QString &text) {
        auto *l = new QLabel(text, b);
        l->setObjectName(name);
        return l;
    };
    lblCurrent = label(QStringLiteral("lblCurrent"), CurrentLabel);
    edtCurrent = new QLineEdit(b);
    edtCurrent->setObjectName(QStringLiteral("edtCurrent"));
    lblNew = label(QStringLiteral("lblNew"), NewLabel);
    edtNew = new QLineEdit(b);
    edtNew->setObjectName(QStringLiteral("edtNew"));
    edtNew->setToolTip(NewHint);
    lblDescription = label(QStringLiteral("lblDescription"), Description);
    lblDescription->setWordWrap(true);
    btnChange = new QPushButton(QStringLiteral("Change"), b);
    btnChange->setObjectName(QStringLiteral("btnChange"));
    btnChange->setAutoDefault(false);
    btnExit = new QPushButton(QStringLiteral("Exit"), b);
    btnExit->setObjectName(QStringLiteral("btnExit"));
    btnExit->setAutoDefault(false);
    lblFolders = label(QStringLiteral("lblFolders"), ListCaption);
    root->addWidget(lblCurrent);
    root->addWidget(edtCurrent);
    root->addWidget(lblNew);
    root->addWidget(edtNew);
    root->addWidget(lblDescription);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btnChange);
    buttons->addStretch(1);
    buttons->addWidget(btnExit);
    root->addLayout(buttons);
    root->addWidget(lblFolders);

    GridEditorSpec text;
    text.kind = GridEditorKind::Text;
    m_grid = MakeListGrid(b, QStringLiteral("tvFolders"), ListCaption,
                          {{QStringLiteral("colFileFolder"), kFileFolder, ListCaption, 560, true, true, text}},
                          adsFolders);
    tvFolders = m_grid.view;
    root->addWidget(tvFolders, 1);
    // The list is for reading: an edit is refused and undone.
    tvFolders->hooks().validate = [this](const GridCellContext &ctx, QVariant &value) {
        // The message appears only when the value really changed; committing an unchanged cell is
        // refused silently.
        if (VarToStrDef(value) != VarToStrDef(adsFolders->value(ctx.sourceRow, kFileFolder)))
            TopMessage(ListEdited, ListEditedCaption);
        // The editor is cancelled on the next event-loop pass, after this hook has returned its
        // refusal.
        QTimer::singleShot(0, tvFolders, [this] { tvFolders->cancelEditing(); });
        return GridValidation::Refuse(QString());
    };

    // The filter turns a double-click on the new-folder edit into the browse dialog.
    edtNew->installEventFilter(this);
    connect(edtNew, &QLineEdit::editingFinished, this, &TfrmFolderChange::edtNewValidate);
    connect(btnChange, &QPushButton::clicked, this, &TfrmFolderChange::btnChangeClick);
    connect(btnExit, &QPushButton::clicked, this, &TfrmFolderChange::btnExitClick);

    // Creation: the list, and both edits from its first folder.
    openFolderList();
    // Empty when the connection was missing or the open failed, which leaves both edits blank.
    const QStringList folders = listedFolders();
    if (!folders.isEmpty()) {
        const QString start = FolderStartPart(folders.first());
        edtCurrent->setText(start);
        edtNew->setText(start);
    }
    FoldersChanged = false;
}

TfrmFolderChange::~TfrmFolderChange()
{
    if (!m_closed)
        FormClose();
}

void TfrmFolderChange::openFolderList()
{
    // Without an open connection the list stays closed and shows nothing.
    if (!m_setup.connection || !m_setup.connection->isOpen())
        return;
    adsFolders->setConnection(m_setup.connection);
    adsFolders->setSql(kFolderListSql);
    try {
        adsFolders->open();
    } catch (const DbError &e) {
        // An open failure is reported, and the window still opens with an empty list.
        TopMessage(e.message(), FolderChangeTexts::Caption);
    }
}

QStringList TfrmFolderChange::listedFolders() const
{
    QStringList out;
    if (adsFolders->isOpen())
        for (int r = 0; r < adsFolders->recordCount(); ++r)
            out << VarToStrDef(adsFolders->value(r, kFileFolder));
    return out;
}

bool TfrmFolderChange::eventFilter(QObject *watched, QEvent *event)
{
    // The double-click is consumed, so the edit does not also handle it itself.
    if (watched == edtNew && event->type() == QEvent::MouseButtonDblClick) {
        edtNewDblClick();
        return true;
    }
    return TBaseDialog::eventFilter(watched, event);
}

void TfrmFolderChange::edtNewValidate()
{
    const QString slash = QStringLiteral("/");
    // Keeps the replacement shaped like the current portion. With current "//PC1/" and new
    // "//PC2", new becomes "//PC2/", so "//PC1/share" turns into "//PC2/share" rather than
    // "//PC2share".
    if (edtCurrent->text().endsWith(slash) && !edtNew->text().endsWith(slash))
        edtNew->setText(edtNew->text() + slash);
}

void TfrmFolderChange::edtNewDblClick()
{
    FileQuestion q;
    q.kind = FileQuestionKind::OpenFile;
    q.caption = FolderChangeTexts::BrowseCaption;
    // The browse starts from the typed folder.
    q.folder = edtNew->text().trimmed();
    q.filter = FolderChangeTexts::BrowseFilter;
    QString chosen;
    if (!ThePrompter().fileQuestion(q, chosen) || chosen.isEmpty())
        return;
    // Only the folder of the chosen file is kept, followed by a "/".
    edtNew->setText(QFileInfo(chosen).absolutePath() + QLatin1Char('/'));
}

void TfrmFolderChange::btnChangeClick()
{
    using namespace FolderChangeTexts;
    // The trailing "/" rule is applied again, in case the edit never finished editing before the
    // click.
    edtNewValidate();
    const QString current = edtCurrent->text().trimmed();
    const QString replacement = edtNew->text().trimmed();
    // a. Nothing to do.
    if (current.toLower() == replacement.toLower()) {
        TopMessage(Same, SameCaption);
        edtNew->setFocus();
        return;
    }
    // b. A new folder that is not there is written only when the user says so.
    if (!QFileInfo(replacement).isDir()
        && TopMessageBox(QStringLiteral("Path ") + replacement + QStringLiteral(" not found") + CRLF
                             + QStringLiteral("Change anyway?"),
                         NoFolderCaption, MB_YESNO | MB_ICONQUESTION)
               != IDYES)
        return;
    // Checked after both questions, so a missing or closed connection ends the command without a
    // message.
    Connection *c = m_setup.connection;
    if (!c || !c->isOpen())
        return;

    // c. Every job's first occurrence of the current portion.
    int changed = 0;
    {
        HourGlass hourGlass;
        // The list stops following its dataset while the rows are written.
        adsFolders->disableControls();
        // Whatever happens to the rewrite, the list shows what is stored.
        struct Restore {
            TfrmFolderChange *w;
            // Runs on leaving the block, including when open, edit or post throws, so the list is
            // always requeried and re-enabled. A requery error is swallowed so it cannot replace
            // the error already leaving the method.
            ~Restore()
            {
                try {
                    if (w->adsFolders->isOpen())
                        w->adsFolders->requery();
                } catch (const DbError &) {
                }
                w->adsFolders->enableControls();
            }
        } restore{this};
        Dataset jobs;
        jobs.setConnection(c);
        jobs.setSql(kJobFoldersSql);
        // An open error leaves the method here and reaches the caller, after Restore has run.
        jobs.open();
        // An empty current portion matches no row, so nothing is written.
        for (int r = 0; !current.isEmpty() && r < jobs.recordCount(); ++r) {
            jobs.moveTo(r);
            const QString stored = VarToStrDef(jobs.value(kFileFolder)).trimmed();
            // Only the first match is replaced. Stored "//pc1/share/A" with current "//PC1/" gives
            // p 0, and the row becomes the replacement followed by "share/A". Because stored was
            // trimmed, a rewritten row also loses its outer spaces.
            const int p = int(stored.indexOf(current, 0, Qt::CaseInsensitive));
            if (p < 0)
                continue;
            // Each row is edited and posted on its own, so a failing post stops the loop with the
            // earlier rows already stored.
            jobs.edit();
            jobs.setValue(kFileFolder, stored.left(p) + replacement + stored.mid(p + current.size()));
            jobs.post();
            ++changed;
            // Written rows stay written even if a later one fails.
            FoldersChanged = true;
        }
    }
    // d.
    if (changed == 0) {
        // No row contained the portion, so focus returns to the current edit to correct it.
        TopMessage(NoMatch, NoMatchCaption);
        edtCurrent->setFocus();
    } else {
        btnExit->setFocus();
    }
}

void TfrmFolderChange::btnExitClick()
{
    // Exit ends the dialog with mrAbort, the only result this window hands on.
    setModalResult(mrAbort);
}

void TfrmFolderChange::done(int result)
{
    (void)result;
    if (!m_closed)
        FormClose();
    // Whatever result was asked for, the base dialog receives mrAbort.
    TBaseDialog::done(mrAbort);
}

void TfrmFolderChange::FormClose()
{
    m_closed = true;
    // The main window reloads the schedule only when some row was rewritten.
    if (FoldersChanged && m_setup.mainWindow)
        PostMessage(m_setup.mainWindow, WM_REOPENSCHEDULE);
    // Error reports are switched back on whenever the window closes.
    SuppressErrorReports = false;
    CloseQuietly(adsFolders);
}
