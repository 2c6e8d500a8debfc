#pragma once
// The users window: who is probably working with the open schedule database
// (the main window's Users rows), with "Version" and "Force Off" editable.
// A "Force Off" set here makes that user's copy leave at its next poll. A
// system administrator may remove a stale row, and on the server look at
// every warehouse's users; the main window's own dataset keeps its query
// (this warehouse only) throughout, since its poll finds the user by name.

#include "admin/ListGrid.h"
#include "platform/BaseDialog.h"

#include <QString>

class Dataset;
class QAction;
class QLabel;
class QMenu;
class QPushButton;

// What the main window lends the window while it is open.
struct UsersWindowSetup {
    Dataset *users = nullptr;     // adsUsers, open on the schedule connection
    QString caption;              // the schedule's name (UsersWindowCaption)
    bool sysAdminRights = false;
};
UsersWindowSetup &TheUsersWindowSetup();

namespace UsersTexts {
inline const QString Label =
    QStringLiteral("Users that are probably using this database at this time (including yourself)");
inline const QString WarehousePart = QStringLiteral("    Warehouse: ");
inline const QString ViewAll = QStringLiteral("View All warehouses");
inline const QString ViewAllHint = QStringLiteral("Press here to see all warehouses");
inline const QString RemoveEntry = QStringLiteral("Remove erroneous user entry (not actually using program)");
inline const QString AllUsersSql = QStringLiteral("SELECT * FROM Users ORDER BY UserName");
} // namespace UsersTexts

class TfrmUsers : public TBaseDialog {
    Q_OBJECT
public:
    TfrmUsers(QWidget *caller, const UsersWindowSetup &setup);
    ~TfrmUsers() override;

    QLabel *lblUsers;
    QPushButton *btnViewAll;
    BandedGridView *tvUsers;
    QMenu *PopupMenu1;
    QAction *Removeerroneoususerentrynotactuallyusingprogram;
    // The window's own dataset of every warehouse's rows ("View All warehouses").
    Dataset *adsAllUsers;

    // The dataset the grid shows.
    Dataset *shownUsers() const;
    int column(const QString &name) const { return m_grid.column(name); }

    void btnViewAllClick();
    // Deletes the row that was focused when the menu opened (a right click
    // focuses its row), found again by its ID: the request poll may requery
    // the main window's dataset while the menu is open. Without a menu, the
    // focused row.
    void RemoveerroneoususerentrynotactuallyusingprogramClick();
    // Ticks or unticks "Force Off" of the grid's row (a dataset row).
    void toggleForceOff(int sourceRow);

    void done(int result) override;

private:
    void FormShow();
    void FormClose();
    void postPending(Dataset *ds);
    qint64 focusedRowId() const;

    UsersWindowSetup m_setup;
    ListGrid m_grid;
    int m_colForceOff = -1;
    qint64 m_menuRowId = -1;   // ID of the row the menu was opened on
    bool m_closed = false;
};
