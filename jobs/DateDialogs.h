#pragma once
// The small date dialogs: the date prompt of the done and split commands,
// the default grouping of the schedule (Fab or shipped date) and the bulk
// assignment of shipped dates from the to-be-shipped dates of a range.
// Each is created on demand, shown modally and freed by its opener; a close
// forced from outside (close-all) ends it through its close-check timer.

#include "datastore/WarehouseSession.h"
#include "platform/BaseDialog.h"

#include <QString>
#include <QVariant>

#include <exception>
#include <functional>

class Connection;
class Dataset;
class QCalendarWidget;
class QDateEdit;
class QLabel;
class QPushButton;
class QRadioButton;
class QTimer;

namespace DateDialogTexts {
inline const QString Select = QStringLiteral("Select");
inline const QString Abort = QStringLiteral("Abort");
inline const QString AdminSetting = QStringLiteral("Admin setting");
inline const QString GroupingTitle =
    QStringLiteral("Sets the default grouping of the current schedule file for every user.");
inline const QString FabDate = QStringLiteral("Fab Date");
inline const QString ShippedDate = QStringLiteral("Shipped Date");
inline const QString Set = QStringLiteral("Set");
inline const QString ShippedViaShipCaption = QStringLiteral("Assign Shipped date as Ship date");
inline const QString CurrentShipDate = QStringLiteral("Currently assigned Ship date");
inline const QString To = QStringLiteral("To:");
inline const QString Today = QStringLiteral("Today");
inline const QString SetShippedDate = QStringLiteral("Set Shipped Date");
inline const QString Exit = QStringLiteral("Exit");
inline const QString ExitHint = QStringLiteral("Press here to search for criteria in Filter box");
inline const QString OpeningData = QStringLiteral("Opening data");
inline const QString Completed = QStringLiteral("Completed");
} // namespace DateDialogTexts

// --- date prompt ----------------------------------------------------------------------------------

class TfrmGetDate : public TBaseDialog {
    Q_OBJECT
public:
    explicit TfrmGetDate(QWidget *caller = nullptr);
    ~TfrmGetDate() override;

    QLabel *lblSelect;
    QCalendarWidget *MonthCalendar1;
    QPushButton *btnSelect;
    QPushButton *btnAbort;
    QTimer *CkCloseTimer;

    // The caller's date; after Select the chosen whole day (a day serial).
    QVariant PromptDate;

    void SetPromptText(const QString &text);
    void SetPromptDate(const QVariant &value);
    void btnSelectClick();
    void btnAbortClick();
    void CkCloseTimerTimer();
    // Only Select answers OK: any other close (from outside) answers Cancel.
    void done(int result) override;
    int exec() override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_selected = false;
};

// The open date prompt (nullptr while none shows).
extern TfrmGetDate *frmGetDate;

// --- default grouping -------------------------------------------------------------------------------

struct FabShippedServices {
    bool SortByFabDate = true;                         // the open warehouse groups by Fab date
    std::function<void(bool byFabDate)> saveSortBasisGlobally;
    QObject *mainWindow = nullptr;                     // gets WM_LOADSCHEDULE (-1)
    bool *DateBasisChanged = nullptr;
};

class TfrmGetFabShipped : public TBaseDialog {
    Q_OBJECT
public:
    TfrmGetFabShipped(QWidget *caller, FabShippedServices services);
    ~TfrmGetFabShipped() override;

    QLabel *lblTitle;
    QRadioButton *rdoFab;
    QRadioButton *rdoShippedDate;
    QPushButton *btnSet;
    QPushButton *btnAbort;
    QTimer *CkCloseTimer;
    bool InitialFabGrouping = true;

    void FormShow();
    void btnSetClick();
    void btnAbortClick();
    void CkCloseTimerTimer();

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    FabShippedServices m_services;
};

// --- bulk shipped date -----------------------------------------------------------------------------------

// Gives every unshipped job of the warehouse condition whose to-be-shipped
// day lies in [fromDay, toDay] that day as its shipped date, with
// LastModifiedByLister cleared and LastUpdated now; nothing else of the row
// changes (no record rules). One transaction through its own dataset: a
// failure raises and writes nothing. status gets each job's to-be-shipped
// date as a short date. Answers the number of jobs shipped.
int AssignShippedDatesFromShipDates(Connection &c, const SqlCondition &warehouseFilter, double fromDay, double toDay,
                                    const std::function<void(const QString &)> &status = {});

struct ShippedViaShipServices {
    Dataset *jobList = nullptr;          // the main job list, reopened after the work
    bool *SkipRecordRules = nullptr;
    SqlCondition warehouseFilter;        // the open warehouse (" AND Warehouse=?"); empty for a file store
    // A failure of the assignment (after everything was put back).
    std::function<void(std::exception_ptr)> reportError;
};

class TfrmShippedViaShip : public TBaseDialog {
    Q_OBJECT
public:
    TfrmShippedViaShip(QWidget *caller, ShippedViaShipServices services);
    ~TfrmShippedViaShip() override;

    QLabel *lblFrom;
    QDateEdit *cxDateEditFrom;
    QPushButton *btnFromToday;
    QLabel *lblTo;
    QDateEdit *cxDateEditTo;
    QPushButton *btnSetShippedDate;
    QPushButton *btnExit;
    QLabel *lblStatus;
    QTimer *CkCloseTimer;

    // The days of the range (day serials).
    double FromDay() const;
    double ToDay() const;
    void SetRange(double fromDay, double toDay);

    void FormShow();
    void btnSetShippedDateClick();
    void btnExitClick();
    void imgCloseClick();
    void CkCloseTimerTimer();
    // Jobs shipped by the last assignment (-1 when it failed).
    int LastShippedCount = 0;

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeControls();
    ShippedViaShipServices m_services;
    bool m_shownOnce = false;
};
