#pragma once
// The schedule detail dialog: one job row's scheduling data (names, the
// operations, pieces, estimated hours and crew of each work area with their
// totals, the dates, weight, lister, material-list references and notes),
// edited through the dialog's own dataset. In the warehouse "None" the board's
// pipe-production boxes stand in for the area table.
//
// The dataset runs no record rules: the dialog stamps the row itself when it
// saves. A crew change rescales the area's hours on the dialog's own row, so
// the boxes show the result and one post stores it.

#include "jobs/rules/JobRecordRules.h"
#include "platform/BaseDialog.h"

#include <QString>

class Connection;
class Dataset;
class DialogFieldLinks;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QWidget;
class QGridLayout;

namespace SchedDetailTexts {
inline const QString Caption = QStringLiteral("Tarnwick  - Schedule Information");
inline const QString Header = QStringLiteral("Tarnwick - Schedule Information");
inline const QString LastModifiedByLister = QStringLiteral("This entry was last modifed by the Lister via Lumarest");
} // namespace SchedDetailTexts

// What the launcher hands the dialog.
struct SchedDetailServices {
    Connection *schedule = nullptr;   // the open schedule's connection
    qint64 jobRowId = 0;               // the job list's current row
    QString columns;                   // the detail column list
    bool AdminRights = false;
    bool ShowFabNotLoad = true;        // "Fab Date", else "Load Date"
    bool LinesNipplesCombined = false;
    bool WeldMainsCombined = false;
    bool NoneWarehouseMode = false;
    QObject *mainWindow = nullptr;     // told to reopen when the row is unreadable
};

class TfrmSchedDetail : public TBaseDialog {
    Q_OBJECT
public:
    // The six rows of the area table, in their order.
    enum Area { Line, Nipple, Welded, NonWelded, Outlets, Hanger, AreaCount };

    TfrmSchedDetail(QWidget *caller, const SchedDetailServices &services);
    ~TfrmSchedDetail() override;

    QLineEdit *edtProjectName, *edtCompanyName, *edtJobNumber, *cboUploadDate, *edtShipVia;
    QLabel *lblUploadDate, *lblShipVia;
    QWidget *pnlRegNumbers;
    QLabel *lblArea[AreaCount];
    QLineEdit *edtFabCnt[AreaCount];
    QLineEdit *edtPieces[AreaCount];
    QLineEdit *edtFab[AreaCount];   // hours, not bound
    QLineEdit *edtMen[AreaCount];
    QLabel *lblOperTotal, *lblPcTotal, *lblHrTotal;
    QLineEdit *cboDateReqd, *edtPlannedDlvDate, *edtToBeShipped, *edtActualDlvDate;
    QLabel *lblDateReqd, *lblPlannedDlvDate, *lblToBeShipped, *lblActualDlvDate;
    QLineEdit *edtWeight, *edtListerName, *edtFileName, *edtPackSlip, *edtVessaly;
    QLabel *lblListerName, *lblFileName, *lblPackSlip, *lblVessaly;
    QPlainTextEdit *edtNotes;
    QLabel *lblLastModifiedByLister;
    QWidget *pnlPipeProd;
    QLineEdit *edtColorText, *edtHds, *edtNip, *edtDrops, *edtMThrd, *edtThrd, *edtMainLines, *edtHere, *edtLoose,
        *edtMains, *edtLineWeld, *edtMWeld, *edtGrv, *edtHangers;
    QPushButton *btnPrint, *btnExit;
    QTimer *CkCloseTimer;

    Dataset *adsHeader;
    // The dialog's own crew flags and combine modes for the rescale.
    JobRuleContext DetailRules;
    bool ViewUnavailable = false;

    void UpdateDetailTotals();
    // WM_DETAILRECALC: the rescale of a crew change on the dialog's row, the
    // hours boxes and the totals.
    void DetailRecalc();
    void edtMenPropertiesValidate(int area);
    void edtFabPropertiesValidate(int area);
    void btnExitClick();
    void imgCloseClick() { btnExitClick(); }
    // Stamps and posts a pending edit; a refusal says "Changes not saved".
    bool SaveDetailEdits();
    // The field an hours box writes (the combined area's in a combined mode).
    QString HoursFieldOf(int area) const;

    int exec() override;
    void done(int result) override;
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void buildControls();
    void FormCreate();
    void FormShow();
    void ApplyBoardLayout();
    void ShowHoursAndCrewBoxes();
    void CkCloseTimerTimer();
    double rowFloat(const QString &field) const;

    SchedDetailServices m_services;
    DialogFieldLinks *m_links;
    QGridLayout *m_topGrid = nullptr;
    bool m_shownOnce = false;
    bool m_saving = false;
};

// The open detail dialog (nullptr while none is open).
extern TfrmSchedDetail *frmSchedDetail;
