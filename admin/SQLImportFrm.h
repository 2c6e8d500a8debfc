#pragma once
// The administrator's window onto the shared server schedule: it logs on with
// its own server, database, user and password, lists every warehouse's jobs,
// runs the transfers between schedule files and the server, deletes jobs
// (guarded), maintains the PLC numbers and shows the server set-up texts.
//
// Passwords: none is kept in a settings file. An empty password edit connects
// with the user's password file entry, else the site's default server
// password; a typed password that connected is written into the user's
// password file when the window closes.

#include "admin/SqlTransfer.h"
#include "platform/BaseDialog.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"

#include <QPointer>
#include <QString>

class BandedGridView;
class GridBandLayout;
class GridGroupModel;
class GridTableModel;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;

// What the main window lends the window while it is open (each optional).
struct SqlImportHooks {
    Connection *branchList = nullptr;       // the branch list (aconLocations)
    QPointer<QObject> mainWindow;           // gets WM_REQUERYSCHEDULE
    bool *SqlDataTransferred = nullptr;     // set by an import or an export into the open file
    // The program's server login, replaced by the window's values.
    QString *CurrentSqlServer = nullptr;
    QString *CurrentSqlDatabase = nullptr;
    QString *CurrentSqlUser = nullptr;
    QString *CurrentSqlPassword = nullptr;
};
SqlImportHooks &TheSqlImportHooks();

namespace SqlImportTexts {
inline const QString Caption = QStringLiteral("Import Tarnwick data to SQL Server");
inline const QString DefaultDatabase = QStringLiteral("Tarnwick");
inline const QString DefaultUser = QStringLiteral("tarnwickuser");
inline const QString DefaultServer = QStringLiteral("localhost");   // the main window's default
inline const QString DeleteAllWord = QStringLiteral("HOIEIZAZXK");
inline const QString RegistryKey = QStringLiteral("BrennvikSQL");
inline const QString Section = QStringLiteral("Settings");
inline const QString InstructionsCaption = QStringLiteral("SQL creation instructions:");
inline const QString ScriptsCaption = QStringLiteral("SQL creation scripts:");
} // namespace SqlImportTexts

// The set-up texts behind "SQL Server Setup": how to make the role and the
// database (with a placeholder, never a password), and the script of the
// server schema with its settings row.
QString SqlSetupInstructions();
QString SqlSetupScript();

// The warning against keeping shared data in the program folder, shown when
// the file lies in it or below; true when it was shown. It recommends the
// data folder the program falls back to (FallbackDataFolder) only when that
// lies outside the program folder.
bool WarnDataInProgramFolder(const QString &file);

class TfrmSQLimport : public TBaseDialog {
    Q_OBJECT
public:
    explicit TfrmSQLimport(QWidget *caller);
    ~TfrmSQLimport() override;

    // --- controls ---------------------------------------------------------------
    QPushButton *btnOpen;
    QLineEdit *edtServer, *edtDatabase, *edtUser, *edtPassword;
    QLabel *lblRecordCount;
    QLineEdit *edtSQLTarnwickMDB;
    QPushButton *btnMDBrecordCnt;
    QLabel *lblMDBrecordCnt;
    QPushButton *btnDeleteAll;
    QComboBox *cboBranchDisplay;
    QCheckBox *chkForceWarehouse;
    QPushButton *btnAddToSql, *btnAddToMDB, *btnSynchSQLMDB;
    QCheckBox *chkAllSynch;
    QLineEdit *edtSynchMinutes;
    QLabel *lblSynchMinutes, *lblSynchNext;
    QLabel *lblSQLversion;
    QPushButton *btnSqlSetup;
    QMenu *PopupMenuSqlSetup;
    QGroupBox *gbPLC;
    QPushButton *btnClearPLCtable;
    QLabel *lblPLCrecordCnt;
    QPushButton *btnClearPLCtableWhse;
    QLabel *lblPLCrecordCntWhse;
    QLabel *lblSysPlcNumber;
    QLineEdit *edtSysPlcNumber;
    QPushButton *btnClearJobPLC, *btnJobAssignPLC;
    BandedGridView *tvJobs;
    QMenu *mnuPopupTvJobs;
    QGroupBox *grbNotes;
    QPlainTextEdit *MemoNotes;
    QPushButton *btnExit;

    // --- data -------------------------------------------------------------------
    Connection aconJob;
    Dataset *adsJobs;
    Dataset *adsSystem;
    SqlTransfer *Transfer;
    SqlSynchRepeat *SynchRepeat;
    bool connected() const { return m_connected; }

    // --- handlers ---------------------------------------------------------------
    void btnOpenClick();
    void edtSQLTarnwickMDBDblClick();
    void cboBranchDisplayPropertiesChange();
    void cboBranchDisplayPropertiesValidate();
    void chkForceWarehouseClick();
    void btnDeleteAllClick();
    void mnuPopupTvJobsAddClick();
    void mnuPopupTvJobsDeleteClick();
    void btnClearPLCtableClick();
    void btnClearPLCtableWhseClick();
    void btnClearJobPLCClick();
    void btnJobAssignPLCClick();
    void lblSQLversionMouseUp(Qt::MouseButton button);
    void mnuSetupInstructionsClick();
    void mnuSetupScriptClick();
    void btnExitClick();
    void btnAddToSqlClick();
    void btnAddToMDBClick();
    void btnSynchSQLMDBClick();
    void btnMDBrecordCntClick();
    // The window's PLC counter step: one atomic statement on the settings row.
    int NextSystemPlcNumber();

    int exec() override;
    void done(int result) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void buildGrid();
    void readSettings();
    void writeSettings();
    void fillBranches();
    void setConnectedControls(bool on);
    void showRecordCount();
    void refreshPlcCounts();
    void showSysPlcNumber();
    void takeSysPlcNumberEdit();
    // Posts the settings row when it is being edited or appended.
    void postSettingsRow();
    void requerySchedule();
    QString chosenCode() const;
    SqlTransferWindowState transferState() const;
    void FormClose();

    SqlImportHooks m_hooks;
    Connection m_noBranchList;
    GridBandLayout *m_layout;
    GridTableModel *m_table;
    GridGroupModel *m_grouped;
    QPointer<QWidget> m_savedOwner;
    bool m_connected = false;
    bool m_closed = false;
    QString m_connectedPassword;   // a typed password that connected
    QString m_connectedHost;
    int m_connectedPort = 0;
    bool m_ownTransferred = false;
};
