#pragma once
// The "Men Per Area" dialog: the open warehouse's crew size of each work area
// and its two combine settings, edited on the main window's crew datasets,
// and the command that gives every job on screen those crews, rescaling the
// hours of each area.
//
// The crew list keeps all six rows of the warehouse: while a pair is
// combined, only the dialog's grid leaves the partner row out, so the crew
// lookup still finds it (with the partner's crew) for new and imported jobs.

#include "platform/BaseDialog.h"

#include <QString>
#include <QVariantList>

#include <functional>

class BandedGridView;
class Dataset;
class GridBandLayout;
class GridGroupModel;
class GridTableModel;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QTimer;
class WarehouseSession;
struct JobRuleContext;

namespace MenPerAreaTexts {
inline const QString Caption = QStringLiteral("Men Per Area");
inline const QString Header = QStringLiteral("Tarnwick");
inline const QString GridHeader = QStringLiteral("Men Per Area  Warehouse: ");
inline const QString LinesNipplesGroup = QStringLiteral("Branchlines and Nipples");
inline const QString CombineLinesNipples = QStringLiteral("Combine Branchlines and Nipples");
inline const QString WeldMainsGroup = QStringLiteral("Welds and Mains");
inline const QString CombineWeldMains = QStringLiteral("Combine Weld Mains and Non-Welded Mains");
inline const QString Apply = QStringLiteral("Apply to Viewable Jobs");
inline const QString Exit = QStringLiteral("Exit");
inline const QString ChangesPerformed = QStringLiteral("Changes performed.");
inline const QString Done = QStringLiteral("Done");
} // namespace MenPerAreaTexts

// What the launcher hands the dialog.
struct MenPerAreaServices {
    // The crew datasets (adsMenPerArea, adsMenSystem), the job list
    // (adsSchedHeader) and the crew lookup.
    WarehouseSession *session = nullptr;
    // The main window's rule context: its crew flags drive the rescale.
    JobRuleContext *rules = nullptr;
    bool AdminRights = false;
    QObject *mainWindow = nullptr;    // gets WM_LOADSCHEDULE, owns the closing box
    std::function<bool()> backgroundPaused;      // the main window's BackgroundPaused
    std::function<bool()> dialogsForcedClosed;   // DialogsForcedClosed
};

class TfrmMenPerArea : public TBaseDialog {
    Q_OBJECT
public:
    TfrmMenPerArea(QWidget *caller, const MenPerAreaServices &services);
    ~TfrmMenPerArea() override;

    QWidget *pnlGrid;
    QLabel *lblGridHdr;
    BandedGridView *tvMPA;
    QGroupBox *grpLinesNipples, *grpWeldMains;
    QCheckBox *chkSchedCombineLinesNipples, *chkSchedCombineWeldMains;
    QPushButton *btnApply, *btnExit;
    QTimer *CkCloseTimer;

    // The SQL text (and its bound warehouse) of the crew list when the
    // dialog was made.
    QString SavedCrewSql;
    QVariantList SavedCrewBinds;

    int column(const QString &name) const;   // column id of colMPA...; -1

    void SyncCombinedAreaMen();
    void RefreshCrewList();
    void ApplyMenToViewableJobs();

    void chkSchedCombineLinesNipplesClick();
    void chkSchedCombineWeldMainsClick();
    void btnApplyClick();
    void btnExitClick();
    void CkCloseTimerTimer();

    void done(int result) override;
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildControls();
    void FormCreate();
    void FormShow();
    void FormClose();
    bool crewOpen() const;
    bool systemOpen() const;
    bool systemFlag(const QString &field) const;
    void showCombineBoxes();
    void combineBoxClicked(QCheckBox *box, const QString &field);
    void focusCrewGrid();
    bool rowShown(int sourceRow) const;

    MenPerAreaServices m_services;
    Dataset *m_crew = nullptr;
    Dataset *m_system = nullptr;
    GridBandLayout *m_layout = nullptr;
    GridTableModel *m_table = nullptr;
    GridGroupModel *m_grouped = nullptr;
    bool m_hideNipple = false, m_hideNonWelded = false;
    bool m_shownOnce = false;
    bool m_closed = false;
    bool m_refreshingAfterFailure = false;
};

extern TfrmMenPerArea *frmMenPerArea;
