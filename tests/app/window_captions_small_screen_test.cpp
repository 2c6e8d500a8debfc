// Windows on a 1024 x 768 screen: every caption of a check box, radio
// button or push button has the room its text needs, the set-up
// instructions wrap inside their box, the drivers grid's header reads dark
// on its colour, and the warehouses window opens width first, its height
// kept inside the screen. Each window is saved as a picture to look at.
#include "admin/DriversFrm.h"
#include "admin/SQLImportFrm.h"
#include "admin/UsersFrm.h"
#include "admin/WarehousesFrm.h"
#include "datastore/ScheduleDatabase.h"
#include "platform/BaseDialog.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridBandLayout.h"
#include "reports/ReportFrm.h"
#include "reports/ScrapFrm.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/TestFolders.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

const bool kSmallScreen = [] {
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen:configfile=") + TARNWICK_SMALL_SCREEN_CONFIG);
    return true;
}();

void Save(QWidget &w, const QString &name)
{
    ASSERT_TRUE(w.grab().save(QCoreApplication::applicationDirPath() + "/" + name));
}

// The buttons whose text is cut: shown narrower than their text needs.
QStringList CutCaptions(QWidget &w)
{
    QStringList cut;
    for (QAbstractButton *b : w.findChildren<QAbstractButton *>()) {
        if (!b->isVisibleTo(&w) || b->text().isEmpty())
            continue;
        if (b->width() < b->sizeHint().width())
            cut << b->objectName() + " \"" + b->text() + "\" " + QString::number(b->width()) + " < "
                       + QString::number(b->sizeHint().width());
    }
    return cut;
}

class WindowCaptionsTest : public ::testing::Test {
protected:
    TestFolders folders;
    RecordingPrompter prompter;
};

} // namespace

TEST_F(WindowCaptionsTest, ReportAndScrapWindowsShowWholeCaptions)
{
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(1024, 768));
    {
        TfrmReport w(nullptr);
        w.show();
        QApplication::processEvents();
        Save(w, "reports_window_1024.png");
        EXPECT_TRUE(CutCaptions(w).isEmpty()) << CutCaptions(w).join("; ").toStdString();
    }
    {
        TfrmScrap w(nullptr);
        w.show();
        QApplication::processEvents();
        Save(w, "scrap_window_1024.png");
        EXPECT_TRUE(CutCaptions(w).isEmpty()) << CutCaptions(w).join("; ").toStdString();
    }
}

TEST_F(WindowCaptionsTest, AdministrationWindowsAt1024)
{
    const QString path = folders.root() + "job.qsd";
    CreateScheduleFile(path);
    Connection c;
    ConnectionSettings cs;
    cs.kind = StoreKind::Sqlite;
    cs.filePath = path;
    c.open(cs);
    c.execute("INSERT INTO Users (UserName, Phone, Email, Location, LoggedIn, Ident, Warehouse) "
              "VALUES ('Pat Lowry', '555-0100', 'pat@example.com', 'Shop', '2026-12-28 10:48:59.000', 'x', '0001')");
    c.execute("INSERT INTO Drivers (Drivers, Color) VALUES ('Ann Beck', 0)");
    c.execute("INSERT INTO Drivers (Drivers, Color) VALUES ('Sam Ortega', 255)");

    // The users window: the log-in time whole.
    {
        Dataset users;
        users.setConnection(&c);
        users.setSql("SELECT * FROM Users ORDER BY UserName");
        users.open();
        UsersWindowSetup setup;
        setup.users = &users;
        setup.caption = path;
        TfrmUsers w(nullptr, setup);
        w.show();
        QApplication::processEvents();
        Save(w, "users_window_1024.png");
        EXPECT_TRUE(CutCaptions(w).isEmpty()) << CutCaptions(w).join("; ").toStdString();
        const int col = w.tvUsers->bandLayout()->columnOf("colLoggedIn");
        ASSERT_GE(col, 0);
        const QString shown = w.tvUsers->drawnCellText(0, col);
        EXPECT_EQ(shown.toStdString(), w.tvUsers->cellText(0, col).toStdString());
    }
    // The drivers window.
    {
        Dataset drivers;
        drivers.setConnection(&c);
        drivers.setSql("SELECT * FROM Drivers ORDER BY Drivers");
        drivers.open();
        DriversWindowSetup setup;
        setup.drivers = &drivers;
        TfrmDrivers w(nullptr, setup);
        w.show();
        QApplication::processEvents();
        w.activateWindow();
        w.findChild<BandedGridView *>()->setFocus();
        QApplication::processEvents();
        Save(w, "drivers_window_1024.png");
        EXPECT_TRUE(CutCaptions(w).isEmpty()) << CutCaptions(w).join("; ").toStdString();
    }
    // The SQL import window's set-up instructions, the window inside the screen.
    {
        TfrmSQLimport w(nullptr);
        bool checked = false;
        QTimer::singleShot(50, &w, [&] {
            w.mnuSetupInstructionsClick();
            QApplication::processEvents();
            Save(w, "sql_setup_instructions_1024.png");
            const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
            EXPECT_TRUE(free.contains(w.frameGeometry())) << w.frameGeometry().width();
            EXPECT_EQ(w.MemoNotes->horizontalScrollBar()->maximum(), 0) << "the instructions run past the right edge";
            EXPECT_TRUE(CutCaptions(w).isEmpty()) << CutCaptions(w).join("; ").toStdString();
            checked = true;
            w.done(mrOk);
        });
        w.exec();
        EXPECT_TRUE(checked);
    }
    // The warehouses window: 734 wide, as tall as the screen lets it.
    {
        WarehousesWindowSetup setup;
        TfrmWarehouses w(nullptr, setup);
        w.show();
        QApplication::processEvents();
        Save(w, "warehouses_window_1024.png");
        const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
        EXPECT_EQ(w.width(), 734);
        EXPECT_EQ(w.height(), qMin(894, free.height()));
        EXPECT_TRUE(free.contains(w.frameGeometry())) << w.frameGeometry().height();
    }
}
