#pragma once
// The "XLS Transfer" window: writes the jobs selected in the schedule grid
// into the customer's order-list workbook, one row per job, either from a row
// number the user gives or next to the rows of the first job's Out Date (rows
// are inserted for them where the sheet holds anything, and the day's
// subtotal takes them in). The schedule
// itself is never written. The workbook file is changed only by a save after
// the jobs were placed: a transfer that places nothing leaves it untouched.

#include "admin/XlsOrderList.h"
#include "platform/BaseDialog.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class BandedGridView;
class Dataset;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// What the main window lends the window while it is open.
struct XlsTransferWindowSetup {
    Dataset *jobs = nullptr;           // adsSchedHeader
    BandedGridView *tvJob = nullptr;   // the job grid's view (its selection)
    QPointer<QObject> mainWindow;      // gets WM_CLOSEJOBDATABASE / WM_PICKERFILECOPIED
    std::function<bool()> dialogsForcedClosed;
};
XlsTransferWindowSetup &TheXlsTransferWindowSetup();

// Opens workbooks for the transfer: the workbook module, which the program
// always uses; tests put a sheet of their own in its place. A test that
// unsets it gets the box of a workbook that cannot be opened, and the missing
// opener is logged as a programming error.
using XlsWorkbookOpener = std::function<std::unique_ptr<XlsWorkbookAccess>()>;
XlsWorkbookOpener &TheXlsWorkbookOpener();

namespace XlsTransferTexts {
inline const QString Caption = QStringLiteral("XLS Transfer");
inline const QString NotDefined = QStringLiteral("Spreadsheet not yet defined");
inline const QString Desc = QStringLiteral("XLS Spreadsheet (click to change)");
inline const QString SheetHelp = QStringLiteral(
    "This is the work sheet name displayed in the tab at the bottom of the Excel display.  If blank, the first "
    "worksheet will be used.");
inline const QString RowEnter = QStringLiteral("Row to enter selected data");
inline const QString DefaultFile = QStringLiteral("orderlist 2011.xls");
inline const QString Section = QStringLiteral("XLSSettings");
inline const QString PickerCaption = QStringLiteral("Select Spreadsheet file");
inline const QString NotSelected = QStringLiteral("The spreadsheet has not been selected.");
inline const QString NotSelectedCaption = QStringLiteral("Click \"XLS Spreadsheet\" to find a spreadsheet");
inline const QString NoFolderCaption = QStringLiteral("UNABLE TO LOCATE FOLDER");
inline const QString NoFileCaption = QStringLiteral("UNABLE TO LOCATE FILE");
inline const QString BadRow = QStringLiteral("The row number must be 1 or greater.");
inline const QString BadRowCaption = QStringLiteral("INVALID");
} // namespace XlsTransferTexts

class TfrmXLSschedPipeProdTransfer : public TBaseDialog {
    Q_OBJECT
public:
    TfrmXLSschedPipeProdTransfer(QWidget *caller, const XlsTransferWindowSetup &setup);
    ~TfrmXLSschedPipeProdTransfer() override;

    QLabel *lblXLS, *lblXLSdesc, *lblSheetHelp, *lblRowsToEnter;
    QLineEdit *edtXLSworksheet, *edtXLSRow;
    QRadioButton *rdoRowEnter, *rdoDateEnter;
    QPushButton *btnTransfer, *btnOpenXLS, *btnExit;

    QString XlsFolder;     // with a trailing "/"
    QString XlsFileName;
    QString XlsSheetName;
    QList<qint64> SelectedJobIds;
    int SelectedJobCount = 0;
    double TargetOutDate = 0;

    bool LoadXlsTransferSettings();
    int CollectSelectedJobIds();
    // The workbook choice through the picker (a click on lblXLS or lblXLSdesc).
    void ChooseWorkbook();
    void btnTransferClick();
    bool TransferJobsToXls();
    void btnOpenXLSClick();
    void btnExitClick();

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void WriteLocationSettings();
    void ShowFolderMissing(const QString &folder);
    void ShowFileMissing(const QString &path);
    bool RowMode() const;
    void CellNotSaved(const QString &cell);
    void FormClose();

    XlsTransferWindowSetup m_setup;
    bool m_shown = false;
    bool m_closed = false;
};
