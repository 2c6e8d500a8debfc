#pragma once
// The drivers window: the rows of the schedule's Drivers table, whose
// initials the schedule grid's driver column offers and whose colours paint
// that column. Drivers are added, deleted and given a colour from the popup
// menu; a row's initials and name show in its colour.

#include "admin/ListGrid.h"
#include "platform/BaseDialog.h"

#include <QString>

class Dataset;
class QAction;
class QLabel;
class QMenu;

// What the main window lends the window while it is open.
struct DriversWindowSetup {
    Dataset *drivers = nullptr;   // adsDrivers, open on the schedule connection
};
DriversWindowSetup &TheDriversWindowSetup();

namespace DriversTexts {
inline const QString Caption = QStringLiteral("Drivers database");
inline const QString Label = QStringLiteral("Selections available in the drop down column of Driver");
} // namespace DriversTexts

class TfrmDrivers : public TBaseDialog {
    Q_OBJECT
public:
    TfrmDrivers(QWidget *caller, const DriversWindowSetup &setup);
    ~TfrmDrivers() override;

    QLabel *lblDrivers;
    BandedGridView *tvDrivers;
    QMenu *PopupMenu1;
    QAction *AddDriver, *DeleteDriver, *AssignColor;

    int column(const QString &name) const { return m_grid.column(name); }
    // The style a cell of the row gets: the driver's colour for the
    // initials and name when it has one, else the base content style.
    GridCellStyle driverStyle(int sourceRow, int column, const GridCellStyle &style) const;

    void AddDriverClick();
    void DeleteDriverClick();
    void AssignColorClick();

    void done(int result) override;

private:
    void FormClose();
    bool ready() const;

    DriversWindowSetup m_setup;
    ListGrid m_grid;
    bool m_closed = false;
};
