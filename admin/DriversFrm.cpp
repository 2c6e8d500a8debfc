/*
 * Shows and edits the Drivers table in a list grid, through a dataset lent by the main window,
 * with a popup menu for adding, deleting and colouring rows. The constructor builds the grid over
 * that dataset, hooks display and style callbacks into it and requeries the rows. driverStyle then
 * paints the initials and name cells from each row's Color value. Every dataset action goes
 * through ready(), so a missing or closed dataset turns each one into a no-op. FormClose runs at
 * most once, from done or else the destructor; it posts any pending edit and detaches the grid
 * from the dataset.
 */
#include "admin/DriversFrm.h"

#include "common/ColorValues.h"
#include "common/ContrastColor.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/ValueConversions.h"
#include "grid/JobGrid.h"
#include "platform/db/Dataset.h"
#include "platform/db/DbError.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridTableModel.h"

#include <QAction>
#include <QColorDialog>
#include <QLabel>
#include <QMenu>
#include <QSizeGrip>
#include <QVBoxLayout>

namespace {

// Field name of the row's colour value, used both as the grid column's field and for direct
// dataset reads and writes.
const QString kColor = QStringLiteral("Color");

// Initials are limited to 4 characters and upper-cased by the editor, and the name to 28. The
// colour column gets an empty editor spec and both flags off. The object names given here are what
// column() looks up later.
QVector<ListGridColumn> DriversColumns()
{
    GridEditorSpec initials;
    initials.kind = GridEditorKind::Text;
    initials.maxLength = 4;
    initials.upperCase = true;
    GridEditorSpec name;
    name.kind = GridEditorKind::Text;
    name.maxLength = 28;
    return {
        {QStringLiteral("colInitials"), QStringLiteral("Initials"), QStringLiteral("Initials"), 70, true, true, initials},
        {QStringLiteral("colDrivers"), QStringLiteral("Drivers"), QStringLiteral("Name"), 220, true, true, name},
        {QStringLiteral("colColor"), kColor, kColor, 60, false, false, {}},
    };
}

// Every database error of the window is reported under the window's caption instead of
// propagating.
void ShowDbError(const DbError &e)
{
    TopMessage(e.message(), DriversTexts::Caption);
}

} // namespace

// One shared setup, created on first call. The window copies it in its constructor, so only the
// Dataset pointer stays shared with the caller afterwards.
DriversWindowSetup &TheDriversWindowSetup()
{
    static DriversWindowSetup setup;
    return setup;
}

TfrmDrivers::TfrmDrivers(QWidget *caller, const DriversWindowSetup &setup)
    : TBaseDialog(caller, DriversTexts::Caption), m_setup(setup)
{
    setObjectName(QStringLiteral("frmDrivers"));
    resize(380, 420);
    QWidget *b = body();
    auto *root = new QVBoxLayout(b);
    root->setContentsMargins(6, 4, 2, 2);
    lblDrivers = new QLabel(DriversTexts::Label, b);
    lblDrivers->setObjectName(QStringLiteral("lblDrivers"));
    root->addWidget(lblDrivers);
    m_grid = MakeListGrid(b, QStringLiteral("tvDrivers"), DriversTexts::Caption, DriversColumns(), m_setup.drivers);
    tvDrivers = m_grid.view;
    root->addWidget(tvDrivers, 1);
    root->addWidget(new QSizeGrip(b), 0, Qt::AlignRight | Qt::AlignBottom);

    const int initials = column(QStringLiteral("colInitials"));
    GridHooks &h = tvDrivers->hooks();
    // Initials are shown in capitals whatever case is stored; the stored text is untouched.
    h.displayText = [initials](const GridCellContext &ctx, QString &text) {
        if (ctx.column == initials)
            text = text.toUpper();
    };
    // Every cell's style comes from driverStyle, which hands columns other than initials and name
    // back as the grid passed them.
    h.cellStyle = [this](const GridCellContext &ctx, GridCellStyle &style) {
        style = driverStyle(ctx.sourceRow, ctx.column, style);
    };

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    AddDriver = PopupMenu1->addAction(QStringLiteral("Add Driver"));
    AddDriver->setObjectName(QStringLiteral("AddDriver"));
    DeleteDriver = PopupMenu1->addAction(QStringLiteral("Delete Driver"));
    DeleteDriver->setObjectName(QStringLiteral("DeleteDriver"));
    AssignColor = PopupMenu1->addAction(QStringLiteral("Assign Color"));
    AssignColor->setObjectName(QStringLiteral("AssignColor"));
    connect(AddDriver, &QAction::triggered, this, &TfrmDrivers::AddDriverClick);
    connect(DeleteDriver, &QAction::triggered, this, &TfrmDrivers::DeleteDriverClick);
    connect(AssignColor, &QAction::triggered, this, &TfrmDrivers::AssignColorClick);
    tvDrivers->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu opens at the screen position the view maps from the click point, so it appears
    // where the right-click happened.
    connect(tvDrivers, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { PopupMenu1->popup(tvDrivers->contextMenuScreenPos(pos)); });

    // Creation: the rows as they are now.
    if (ready()) {
        // A requery failure is only reported; the window still opens with whatever rows the
        // dataset holds.
        try {
            m_setup.drivers->requery();
        } catch (const DbError &e) {
            ShowDbError(e);
        }
    }
}

TfrmDrivers::~TfrmDrivers()
{
    // Runs FormClose when the window is destroyed without going through done, so a pending edit is
    // still posted.
    if (!m_closed)
        FormClose();
}

bool TfrmDrivers::ready() const
{
    // Both the pointer and the open state are checked, because the setup may carry a null dataset.
    return m_setup.drivers && m_setup.drivers->isOpen();
}

GridCellStyle TfrmDrivers::driverStyle(int sourceRow, int column, const GridCellStyle &style) const
{
    // Only the initials and name columns are coloured; the colour cell itself keeps the grid's
    // style.
    if (column != this->column(QStringLiteral("colInitials")) && column != this->column(QStringLiteral("colDrivers")))
        return style;
    if (!ready())
        return style;
    // StyleDriverColour: the row's own colour; StyleBaseContent otherwise.
    const qint64 value = VarToIntDef(m_setup.drivers->value(sourceRow, kColor));
    // A value of 0 or less means no colour: the invalid QColor makes the base content background
    // apply instead.
    const QColor colour = value > 0 ? ColorFromValue(value) : QColor();
    // The text reads on the colour painted, also in the focused row (whose
    // own text colour is meant for the selection's background).
    const QColor background = colour.isValid() ? colour : JobGridModeColours().StyleBaseContent.background;
    // Only bold is carried over from the incoming style. Background and text colour are replaced,
    // so the text stays readable even in the focused row.
    return GridCellStyle{background, ContrastTextColor(background), style.bold};
}

void TfrmDrivers::AddDriverClick()
{
    if (!ready())
        return;
    Dataset *ds = m_setup.drivers;
    try {
        // On SQL Server the new row gets the current warehouse and is posted at once. Otherwise it
        // stays in insert state for the user to fill in through the grid.
        ds->append();
        if (IsSqlServer) {
            ds->setValue(QStringLiteral("Warehouse"), CurrentWarehouse);
            ds->post();
        }
    } catch (const DbError &e) {
        ShowDbError(e);
        try {
            // The pending insert is dropped. An error from the cancel is swallowed so only the
            // first message is shown.
            ds->cancel();
        } catch (const DbError &) {
        }
        return;
    }
    // Focus goes to the initials cell so typing starts there.
    tvDrivers->setFocusedColumn(column(QStringLiteral("colInitials")));
    tvDrivers->setFocus();
}

void TfrmDrivers::DeleteDriverClick()
{
    // An empty table has no current row to remove.
    if (!ready() || m_setup.drivers->isEmpty())
        return;
    try {
        m_setup.drivers->remove();
    } catch (const DbError &e) {
        ShowDbError(e);
    }
}

void TfrmDrivers::AssignColorClick()
{
    if (!ready() || m_setup.drivers->isEmpty())
        return;
    Dataset *ds = m_setup.drivers;
    try {
        // The row is put in edit state before the dialog opens, so the cancel on error has an edit
        // to undo.
        ds->edit();
        QColorDialog dialog(ColorFromValue(VarToIntDef(ds->value(kColor))), this);
        dialog.setObjectName(QStringLiteral("ColorDialog1"));
        int value = 0;
        // Cancelling the dialog stores 0, which driverStyle reads as no colour. A negative
        // conversion result is also clamped to 0.
        if (dialog.exec() == QDialog::Accepted)
            value = qMax(0, ColorToValue(dialog.selectedColor()));
        ds->setValue(kColor, value);
        ds->post();
    } catch (const DbError &e) {
        ShowDbError(e);
        try {
            ds->cancel();
        } catch (const DbError &) {
        }
    }
    // Repaints so the new row colour shows at once.
    tvDrivers->viewport()->update();
}

void TfrmDrivers::done(int result)
{
    // A cell still being edited is committed first, so the post in FormClose includes it.
    if (tvDrivers->isEditing())
        tvDrivers->commitEditing();
    (void)result;
    if (!m_closed)
        FormClose();
    // However it is closed (the close image too).
    TBaseDialog::done(mrOk);
}

void TfrmDrivers::FormClose()
{
    // Set first, so the destructor does not run this again.
    m_closed = true;
    Dataset *ds = m_setup.drivers;
    if (ds && ds->isEditing()) {
        try {
            ds->post();
        } catch (const DbError &e) {
            ShowDbError(e);
            try {
                ds->cancel();
            } catch (const DbError &) {
            }
        }
    }
    // The grid stops reading the dataset, which the window only borrows from its caller.
    m_grid.table->setDataset(nullptr);
}
