#pragma once
// The job header dialog: the customer and delivery data a job's material list
// carried (project, company, ship-to in one of two formats, ship-via, order
// numbers, branch, material options, extra lines), edited on the job's row
// through the dialog's own dataset and printed as a one-page header sheet.
// The dataset runs no record rules: the dialog stamps LastUpdated and clears
// LastModifiedByLister itself whenever it saves.

#include "platform/BaseDialog.h"
#include "platform/ReportCanvas.h"
#include "platform/db/Connection.h"

#include <QString>

#include <memory>

class Dataset;
class DialogFieldLinks;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStandardItemModel;
class QTimer;

namespace HeaderTexts {
inline const QString Caption = QStringLiteral("Header Information");
inline const QString Header = QStringLiteral("Tarnwick Header Information");
inline const QString HeaderPrefix = QStringLiteral("Header: ");
inline const QString NeedProjectName = QStringLiteral("Please enter a Project Name");
inline const QString NeedProjectNameCaption = QStringLiteral("Required entry");
inline const QString PreviewTitle = QStringLiteral("Fab Report");
inline const QString PrintTitle = QStringLiteral("Lumarest Fab Report");
inline const QString DomesticOnly = QStringLiteral("Domestic Only");
inline const QString ImportOkToSub = QStringLiteral("Import OK to Sub");
} // namespace HeaderTexts

// What the launcher hands the dialog.
struct HeaderDialogServices {
    Connection *schedule = nullptr;   // the open schedule's connection
    QString jobId;                     // the focused job's JobID
    QString columns;                   // the header column list
    QString columnsOld;                // the same without BidNumber and ListerName
    QString branchListPath;            // the branch list file beside the program
    bool AdminRights = false;
    bool IsSqlServer = false;
    QString CurrentUserName;
    QObject *mainWindow = nullptr;     // told to requery when the row is unreadable
};

// The job file name's part after its last folder separator ("\" or "/").
QString JobFileBaseName(const QString &fileName);
// That part without its extension (the text from its last ".").
QString JobFileTitle(const QString &fileName);

class TfrmHeader : public TBaseDialog {
    Q_OBJECT
public:
    TfrmHeader(QWidget *caller, const HeaderDialogServices &services);
    ~TfrmHeader() override;

    // --- controls --------------------------------------------------------------------------
    QLineEdit *edtProjectName;
    QLineEdit *edtCompanyName;
    QLineEdit *edtCustomerName;
    QLineEdit *edtShipTo1, *edtShipTo2, *edtShipTo3, *edtShipTo4, *edtShipTo5;
    QLineEdit *edtShipToCity, *edtShipToState, *edtZip, *edtShipToCountry;
    QLabel *lblShipToCity, *lblShipToState, *lblZip, *lblShipToCountry;
    QCheckBox *chkShipToNew;
    QLineEdit *edtShipVia;
    QLineEdit *cboDateReqd;
    QLineEdit *edtPO;
    QLineEdit *edtJobNumber;
    QLineEdit *edtTarnwickPicktTicket;
    QLineEdit *edtCustPhone;
    QLineEdit *edtListerNamePhone;
    QComboBox *cboBranches;
    QLabel *lblBranch;
    QLineEdit *edtSalesCode;
    QLineEdit *edtCustomerID;
    QCheckBox *chkQuoteOnly, *chkSketch, *chkGlvNip, *chkSubMatl, *chkImportNipples;
    QRadioButton *rdoDomestic;
    QRadioButton *rdoImportOK;
    QLineEdit *edtExtra[7];
    QLabel *lblBidNumberDesc;
    QLabel *lblBidNumber;
    QPushButton *btnPrint;
    QPushButton *btnExit;
    QTimer *CkCloseTimer;
    ReportCanvas ReportSystem1;

    // --- data ---------------------------------------------------------------------------------
    Connection aconLocations;
    Dataset *adsBranches;
    Dataset *adsHeader;
    bool OpenedWithOldColumns = false;
    // The row could not be read: exec() tells so and closes at once.
    bool ViewUnavailable = false;
    QString JobFileName;

    // --- routines ------------------------------------------------------------------------------
    void LoadHeaderForFile(const QString &fileName);
    void ShowBranchName();
    void chkShipToNewClick();
    void cboBranchesPropertiesCloseUp(int row);
    void btnExitClick();
    void imgCloseClick() { btnExitClick(); }
    void btnPrintClick();
    void PrintHeaderSheet(ReportCanvas &canvas);
    enum class SheetDestination { Printer, Preview, PdfFile, Recording };
    ReportRunResult RunHeaderSheet(SheetDestination destination, const QString &pdfFile = QString());
    // Stamps and posts a pending edit (and the Domestic/Import choice); a
    // refusal says "Changes not saved". False when the save failed.
    bool SaveHeaderEdits();

    int exec() override;
    void done(int result) override;
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void FormCreate();
    void FormShow();
    void CkCloseTimerTimer();
    void buildControls();
    bool openHeaderRow(const QString &columns);
    void fillBranchList();
    QString branchNameOf(const QString &code) const;
    bool importOkStored() const;

    HeaderDialogServices m_services;
    DialogFieldLinks *m_links;
    QStandardItemModel *m_branchModel;
    bool m_shownOnce = false;
    bool m_saving = false;
};

// The open header dialog (nullptr while none is open).
extern TfrmHeader *frmHeader;
