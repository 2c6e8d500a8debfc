#pragma once
// The main window's view options: the Show Options panel, the View menu's
// filter, sort-basis, caption and grouping commands, the date range editors,
// the crew-size label and the overlay panels. The grid's own part of each
// operation is TJobGrid's (grid/JobGrid.h); this part keeps the window's
// controls, the user's settings and the schedule's filter in step with it.

#include "grid/JobGridOptions.h"

#include <QObject>
#include <QString>
#include <QVector>

class QAction;
class QCheckBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QPushButton;
class QToolButton;
class TJobGrid;
class TMainSchedule;
class TfrmMain;
struct MainWindowHooks;

class TMainViewOptions : public QObject {
    Q_OBJECT
public:
    explicit TMainViewOptions(TfrmMain &main);

    TfrmMain &main;

    // --- controls -------------------------------------------------------------------
    QGroupBox *grbShowOptions;
    QPushButton *btnShowExit;
    // The panel's boxes, by component name ("chkViewShowPieces"); null when absent.
    QCheckBox *box(const QString &name) const;
    QDateEdit *cxDateEditFrom;
    QToolButton *btnDateFromToday;   // in the first date's calendar
    QDateEdit *cxDateEditTo;
    QLabel *lblDateFrom;
    QLabel *lblDateTo;
    QLabel *lblViews;

    QAction *mnuViewIncludeUnassignedShipDates;
    QAction *mnuViewIncludeOnlyUnassignedShipDates;
    QAction *mnuViewExcludeUnassignedShipDates;
    QAction *mnuViewIncludeShippedJobs;
    QAction *mnuViewIncludeOnlyShippedJobs;
    QAction *mnuViewIncludeDone;
    QAction *mnuViewLimittoaCompanyName;
    QAction *mnuViewShow;
    QAction *mnuViewDashAboveRestorehiddencolumns;
    QAction *mnuViewRestorehiddencolumns;
    QAction *mnuViewRestoresortorder;
    QAction *mnuViewDashAboveSort;
    QAction *mnuViewGroupbyFabDate;
    QAction *mnuViewGroupByShipDate;
    QAction *mnuViewGroupbyWeek;
    QAction *mnuViewDashAboveCaptions;
    QAction *mnuViewShipViaOrCity;
    QAction *mnuViewPickTicketNumberOrLoose;
    QAction *mnuViewFabDatetoLoadDate;
    QAction *mnuViewDashAboveExpand;
    QAction *mnuViewExpandAll;
    QAction *mnuViewCollapseAll;

    // --- state ------------------------------------------------------------------------
    // A saved view is being restored: box clicks do not re-apply the view.
    bool ViewRestoring = false;

    // --- operations -------------------------------------------------------------------
    // The grid's state from the settings and the open branch.
    JobGridState GridState() const;
    void ApplyView();
    void ApplyBandVisibility();
    void ApplyDateBasis();
    // restoreStartupView: the mode changed (the view is applied again).
    void ApplyModeLayout(bool restoreStartupView = false);
    void UpdateMenPerAreaLabel();
    void SaveSortBasisGlobally(bool byFabDate);
    void HideOverlayPanels();
    // After the settings were read: checks, boxes, filters and date range.
    void SettingsLoaded();

    // --- handlers -----------------------------------------------------------------------
    void mnuViewIncludeUnassignedShipDatesClick();
    void mnuViewIncludeOnlyUnassignedShipDatesClick();
    void mnuViewExcludeUnassignedShipDatesClick();
    void mnuViewIncludeShippedJobsClick();
    void mnuViewIncludeDoneClick();
    void mnuViewLimittoaCompanyNameClick();
    void mnuViewShowClick();
    void mnuViewRestorehiddencolumnsClick();
    void mnuViewRestoresortorderClick();
    void mnuViewGroupbyFabDateClick();
    void mnuViewGroupByShipDateClick();
    void mnuViewGroupbyWeekClick();
    void mnuViewShipViaOrCityClick();
    void mnuViewPickTicketNumberOrLooseClick();
    void mnuViewFabDatetoLoadDateClick();
    void mnuViewExpandAllClick();
    void mnuViewCollapseAllClick();
    // A click on the Priority header: priority order again.
    void colPriorityHeaderClick();
    void chkViewShowVisibleColumnClick();
    void chkViewShowUploadNameClick();
    void chkViewShowtotalsClick();
    void btnShowExitClick();
    void lblViewsClick();
    void cxDateEditFromEnter();
    void cxDateEditToEnter();
    void cxDateEditFromPropertiesEditValueChanged();
    void cxDateEditToPropertiesEditValueChanged();
    void tvJobBandPosChanged(int band);
    void tvJobColumnPosChanged(int column);

    // The job to keep focused across a reload: 0 when the connection is
    // down or the job list is closed or empty.
    qint64 FocusedIdForReload() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TMainSchedule *schedule() const;
    TJobGrid *grid() const;
    void buildShowOptions();
    void buildViewMenu();
    void buildDateEditors();
    void placeDateEditors();
    void wireWindow();
    void syncBoxes();
    void storeFilters();
    void postLoad(qint64 id);
    void unassignedItemClicked(QAction *item, QAction *fallback, void (TMainViewOptions::*fallbackClick)(),
                               bool keepFocus);
    void applyWindowCaptions();
    void setSortBasis(bool fabDate);
    void dateChanged(QDateEdit *editor, double &serial);
    void menuOpening();

    struct Box {
        QCheckBox *check;
        QString name;
        bool ViewSwitches::*member;
        bool boardHidden;
    };
    QVector<Box> m_boxes;
};

// Makes every main window created from these hooks own a TMainViewOptions
// (named "ViewOptions"). Install after the schedule and rights wiring.
void InstallViewOptionsWiring(MainWindowHooks &hooks);
// The window's view options (null when not installed).
TMainViewOptions *ViewOptionsOf(TfrmMain &main);

// Texts of the view options.
namespace ViewOptionTexts {
inline const QString CompanyCaption = QStringLiteral("View Company");
inline const QString CompanyPrompt = QStringLiteral(
    "Enter the Company Name (or beginning of such) that you wish to restrict the Display to show.");
inline const QString GlobalSortText =
    QStringLiteral("Do you wish to save this setting in the databse for all other users to use?");
inline const QString GlobalSortCaption = QStringLiteral("Confirm global setting as System Administrator");
} // namespace ViewOptionTexts
