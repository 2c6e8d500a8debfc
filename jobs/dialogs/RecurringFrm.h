#pragma once
// The "Recurring Events" dialog: the weekly standing orders of the open
// warehouse, edited on the main window's events dataset, with the automatic
// addition switch and "Add ALL events Now" for a range of dates; opened in
// its picker mode it lists each order once and closes on the one chosen.

#include "platform/BaseDialog.h"
#include "platform/grid/GridHooks.h"

#include <QColor>
#include <QString>
#include <QVariantList>

#include <exception>
#include <functional>

class BandedGridView;
class Dataset;
class GridBandLayout;
class GridGroupModel;
class GridTableModel;
class QCheckBox;
class TDateBox;
class QFrame;
class QGroupBox;
class QLabel;
class QMenu;
class QAction;
class QPushButton;
class QTimer;

namespace RecurringTexts {
inline const QString Caption = QStringLiteral("Recurring Events");
inline const QString Header = QStringLiteral("Scheduling Recurring Events");
inline const QString Banner = QStringLiteral("Events must have a Project Name to be relevant");
inline const QString PickerHeader = QStringLiteral("Adding a Recurring Event Manually to the Jobs database");
inline const QString PickerBanner = QStringLiteral(
    "Click on Select of an event to Add it to the Jobs database or close the screen with the X button in the upper right");
inline const QString AutoAdd =
    QStringLiteral("Automatically add to Jobs if an event has not yet been included after last addition");
inline const QString ManualAdd = QStringLiteral(" Manual Add ");
inline const QString AddNow = QStringLiteral("Add ALL events Now to the Jobs database with events for dates:");
inline const QString Add = QStringLiteral("Add");
inline const QString Delete = QStringLiteral("Delete");
inline const QString SetColor = QStringLiteral("Set a custom background color");
inline const QString DeleteQuestion = QStringLiteral("Are you sure you want to remove: ");
inline const QString RemoveColor = QStringLiteral("Do you want to remove the color setting?");
inline const QString Confirmation = QStringLiteral("Confirmation");
inline const QString ToBeforeFrom = QStringLiteral("To date is earlier than From date.");
inline const QString NotCompleted = QStringLiteral("Process not completed");
inline const QString Problem = QStringLiteral("Problem");
inline const QString DateNotUnderstood =
    QStringLiteral("Please enter a Valid date or use the selection options on the Down arrow of the calendar");
inline const QString NotAValidDate = QStringLiteral("Not a valid date");
} // namespace RecurringTexts

// What the launchers hand the dialog.
struct RecurringServices {
    Dataset *events = nullptr;     // adsRecurring
    Dataset *settings = nullptr;   // the schedule's settings row (RecurringAuto, RecurringFrom, RecurringTo)
    bool *RecurringAutoAdd = nullptr;   // the main window's switch
    QString Warehouse;             // CurrentWarehouse
    bool server = false;           // the schedule lives on the shared server
    QString programFolder;         // where Dunel.xxx is looked for
    QString iniKey;                // the per-user key of the sizes (the application title)
    QObject *mainWindow = nullptr; // gets WM_CLOSEJOBDATABASE
    QStringList TruckColorNames;
    // "Add ALL events Now" for the days From to To (the main window's engine).
    std::function<void(double from, double to)> addAllNow;
    // A failure of "Add ALL events Now" (the program's exception filter).
    std::function<void(std::exception_ptr)> reportFailure;
    std::function<bool()> dialogsForcedClosed;
    // The colour choice; answers false when cancelled. Unset: a colour dialog.
    std::function<bool(const QColor &initial, QColor &chosen)> chooseColor;
};

class TfrmRecurring : public TBaseDialog {
    Q_OBJECT
public:
    TfrmRecurring(QWidget *caller, const RecurringServices &services);
    ~TfrmRecurring() override;

    QLabel *lblDescription;
    QWidget *drgPnlRecurring;
    BandedGridView *tvRecurring;
    QFrame *shpRecurringResize;
    QCheckBox *chkAutoAdd;
    QGroupBox *grbManualAdd;
    QPushButton *btnAddNow;
    TDateBox *cxDateEditFrom, *cxDateEditTo;
    QMenu *PopupMenuRecurring;
    QAction *mnuPopUpRecurringAdd, *mnuPopUpRecurringDelete, *mnuPopUpRecurringColor;
    QTimer *CkCloseTimer;

    bool ManualAddMode = false;
    bool EventChosen = false;
    qint64 ChosenEventId = 0;

    int column(const QString &name) const;   // column id of colRecurring...; -1

    void SetManualAddMode(bool on);
    void mnuPopUpRecurringAddClick();
    void mnuPopUpRecurringDeleteClick();
    void mnuPopUpRecurringColorClick();
    void btnAddNowClick();
    void colRecurringSelectedPropertiesChange(int sourceRow);
    // The drop of a dragged row on another (not in the picker).
    bool DropRow(const GridDragInfo &drag);
    // The resize square dragged to (x, y) of the event panel.
    void ResizeListTo(int x, int y);
    // A date edit's day; 0 when it holds none.
    static double DateOf(const TDateBox *edit);
    static void SetDate(TDateBox *edit, double day);
    // A typed date that is no date.
    void SayDateNotUnderstood();

    void done(int result) override;
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void FormCreate();
    void FormShow();
    void FormClose();
    void PostPendingEdit();
    void CkCloseTimerTimer();
    void reopenEvents(const QString &sql, const QVariantList &binds);
    bool eventsOpen() const;
    GridCellStyle EventContentStyle(const GridCellContext &cell) const;
    void cellStyle(const GridCellContext &cell, GridCellStyle &style) const;
    void showFailure(const std::exception &e);
    QVariantList warehouseBinds() const;
    QString warehouseWhere() const;    // " WHERE Warehouse=?" on the server
    QString warehouseFilter() const;   // " AND Warehouse=?" on the server

    RecurringServices m_services;
    Dataset *m_events = nullptr;
    GridBandLayout *m_layout = nullptr;
    GridTableModel *m_table = nullptr;
    GridGroupModel *m_grouped = nullptr;
    QString m_ownSql;
    QVariantList m_ownBinds;
    bool m_shownOnce = false;
    bool m_closed = false;
    bool m_resizing = false;
};

extern TfrmRecurring *frmRecurring;
