#pragma once
// The warehouses window: the per-warehouse rows of a server schedule
// (`Warehouses`): code and name, the outlet-group and bundling switches, the
// date basis of grouping, and the label-service account of the warehouse.
// A code edit renames the warehouse's side rows through the main window; a
// code another row holds is refused, as two warehouses' rows would merge.

#include "admin/ListGrid.h"
#include "platform/BaseDialog.h"

#include <QPointer>
#include <QString>

#include <exception>
#include <functional>

class Dataset;
class MessageHandlerTable;
class QAction;
class QLabel;
class QMenu;
class QPushButton;
class WarehouseSession;

// What the main window lends the window while it is open.
struct WarehousesWindowSetup {
    WarehouseSession *session = nullptr;   // adsWarehouses' connection, the side-row routines, the two codes
    QPointer<QObject> mainWindow;          // gets WM_RENAMEWAREHOUSE and WM_LOADSCHEDULE
    bool AdminRights = false;
    bool SysAdminRights = false;
    bool RestrictedSession = false;
    // The account id of an e-mail; unset: the label service's FindUserIdByEmail.
    std::function<QString(const QString &email)> findUserIdByEmail;
    // An error the window cannot handle itself (the program's exception
    // filter); unset: shown in a box.
    std::function<void(std::exception_ptr)> reportError;
};
WarehousesWindowSetup &TheWarehousesWindowSetup();

constexpr unsigned WM_WAREHOUSECODEDONE = 0x472;
constexpr unsigned WM_WAREHOUSEQUILLO = 0x47C;

namespace WarehousesTexts {
inline const QString Caption = QStringLiteral("SQL Warehouse values");
inline const QString Title = QStringLiteral("Warehouse values stored in the SQL database");
inline const QString ViewAll = QStringLiteral("View All warehouses");
inline const QString ViewSql = QStringLiteral("View SQL warehouses");
inline const QString InUseCaption = QStringLiteral("INVALID");
inline const QString EmailIncorrectCaption = QStringLiteral("Email incorrect");
inline const QString EmailIncorrect = QStringLiteral("Email address not found in Quillo accounts");
inline const QString EmailAssignmentCaption = QStringLiteral("Email assignment");
inline const QString EmailAssignment = QStringLiteral("Email address must be assigned to a valid Quillo account");
} // namespace WarehousesTexts

// A validated code: shorter than 4 characters, the last four of "0000" and
// the number in it (12 gives 0012, letters alone 0000).
QString ValidatedWarehouseCode(const QString &code);

class TfrmWarehouses : public TBaseDialog {
    Q_OBJECT
public:
    TfrmWarehouses(QWidget *caller, const WarehousesWindowSetup &setup);
    ~TfrmWarehouses() override;

    QLabel *lblTitle;
    QPushButton *btnViewAllSQL;
    BandedGridView *tvWarehouses;
    QMenu *PopupMenuWarehouse;
    QAction *mnuPopUpWarehouseAdd, *mnuPopUpWarehouseDelete;
    Dataset *adsWarehouses;
    MessageHandlerTable *messages;
    bool Changed = false;

    int column(const QString &name) const { return m_grid.column(name); }
    bool editable() const;

    void btnViewAllSQLClick();
    void mnuPopUpWarehouseAddClick();
    void mnuPopUpWarehouseDeleteClick();
    void toggleCell(int sourceRow, int column);
    void QuilloLookup();

    GridCellStyle cellStyle(const GridCellContext &ctx, const GridCellStyle &base) const;
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void openList(bool sqlOnly);
    void postPending();
    void optionChanged(int sourceRow);
    void codeDone(qint64 id);
    void FormClose();
    bool codeInUse(const QString &code, qint64 id) const;

    WarehousesWindowSetup m_setup;
    ListGrid m_grid;
    QString m_oldCode;
    bool m_closed = false;
    bool m_shown = false;
    bool m_openFailed = false;  // the list could not be read: no retry on activation
    bool m_sqlOnly = true;
};
