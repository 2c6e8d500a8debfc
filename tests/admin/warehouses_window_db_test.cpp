// The warehouses window on a server schedule (the throwaway PostgreSQL
// server), opened through a real warehouse session: code edits that rename
// the side rows, a code in use refused, adding and deleting warehouses, the
// reload asked for the open warehouse only, and the label-service account
// looked up on a scripted stand-in of the service.
#include "admin/AdminServices.h"
#include "admin/WarehousesFrm.h"
#include "common/ValueConversions.h"
#include "integrations/Quillo.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowMessages.h"
#include "platform/db/Dataset.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridBandLayout.h"
#include "tests/admin/AdminWindowEvents.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/support/FakeLabelService.h"
#include "tests/support/GridMenuAtPointer.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestConnections.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Typed codes are zero-padded to four digits: "7" becomes 0007 and "123" becomes 0123. Text that
// is not a number, and empty text, becomes 0000.
TEST(WarehousesRules, ValidatedCodes)
{
    const std::pair<const char *, const char *> codes[] = {
        {"7", "0007"}, {"12", "0012"}, {"AB", "0000"}, {"", "0000"}, {"0500", "0500"}, {"123", "0123"}};
    for (const auto &[typed, stored] : codes)
        EXPECT_EQ(ValidatedWarehouseCode(typed), stored) << typed;
}

// The main window's part: the rename of the side rows, and what it was sent.
class MainStandIn : public QObject {
public:
    // Registers two handlers. A rename message is counted and calls the session's RenameWarehouse;
    // a load-schedule message records its wParam. The table has this object as its Qt parent, so
    // it is deleted with the object.
    explicit MainStandIn(WarehouseSession *session)
    {
        auto *table = new MessageHandlerTable(this);
        table->add(WM_RENAMEWAREHOUSE, [this, session] {
            ++renames;
            session->RenameWarehouse();
        });
        table->add(WM_LOADSCHEDULE, [this](WindowMessage &m) { loads << m.wParam; });
    }
    int renames = 0;
    // The wParam of each load message received; a reload of the open warehouse shows up here as 0.
    QList<qintptr> loads;
};

// Creates the server schedule on a scratch PostgreSQL database and a branch list with server
// warehouse 0500 and file branch 0101, then opens a real session on 0500.
class WarehousesWindow : public ::testing::Test {
protected:
    PgTestDatabase db;
    std::unique_ptr<WarehouseFixture> fx;
    std::unique_ptr<WarehouseSession> s;
    std::unique_ptr<MainStandIn> mainWindow;
    std::unique_ptr<TfrmWarehouses> frm;
    QList<std::exception_ptr> reported;
    // The session's server connection, used to seed and read rows directly.
    Connection *c = nullptr;

    void SetUp() override
    {
        TARNWICK_REQUIRE_PG(db);
        {
            // The setup connection lives in its own scope, so it is gone before the session opens.
            Connection setup;
            setup.open(PgConnectionSettings(db));
            CreateServerSchedule(setup);
        }
        fx = std::make_unique<WarehouseFixture>();
        const QString file = fx->makeFileBranch("0101");
        // 0500 carries the test database's address, name and user; 0101 points at the file made
        // above.
        fx->makeList({{"0500", "Server", "", true, true, db.serverAddress(), db.databaseName(), db.user()},
                      {"0101", "File", file, false}});
        s = fx->session();
        ASSERT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
        ASSERT_EQ(s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened) << fx->prompter.lastText().toStdString();
        c = s->aconTarnwick();
        s->adsSchedHeader->setConnection(c);
        s->adsSchedHeader->setSql("SELECT ID FROM JobHeader");
        s->adsSchedHeader->open();
        s->OpenMenPerAreaTable();
        ASSERT_EQ(CurrentWarehouse, "0500");
        // Marks every warehouse as a server warehouse, so both appear in the window's default
        // list, which shows IsSQL rows only.
        c->execute("UPDATE Warehouses SET IsSQL = ?", {true});
        // Gives each warehouse one driver and one scrap row, so renames and deletes can be checked
        // on those side tables.
        for (const char *code : {"0500", "0101"}) {
            c->execute("INSERT INTO Drivers (Initials, Warehouse) VALUES (?, ?)", {QString("D") + code, code});
            c->execute("INSERT INTO Scrap (Warehouse) VALUES (?)", {code});
        }
        // Created after the session is open, because it keeps a pointer to the session.
        mainWindow = std::make_unique<MainStandIn>(s.get());
    }
    // Tears down in dependency order: window, then message handlers, then session.
    void TearDown() override
    {
        frm.reset();
        mainWindow.reset();
        s.reset();
    }

    void open(bool admin = true)
    {
        WarehousesWindowSetup setup;
        setup.session = s.get();
        setup.mainWindow = mainWindow.get();
        setup.AdminRights = admin;
        // Errors the window reports are collected here, so a failing side delete can be counted.
        setup.reportError = [this](std::exception_ptr e) { reported << e; };
        frm = std::make_unique<TfrmWarehouses>(nullptr, setup);
        frm->show();
        settle();
    }
    void close() { CloseWithOk(*frm); }
    static void settle() { SettleWindowEvents(); }
    int count(const QString &sql, const QVariantList &values = {})
    {
        return VarToIntDef(c->scalar(sql, values));
    }
    BandedGridView &tv() { return *frm->tvWarehouses; }
    // Compares trimmed codes, so stored values with padding still match; returns -1 when the code
    // is absent.
    int rowOf(const QString &code)
    {
        for (int r = 0; r < frm->adsWarehouses->recordCount(); ++r)
            if (VarToTrimmedStr(frm->adsWarehouses->value(r, "Warehouse")) == code)
                return r;
        return -1;
    }
    void focus(const QString &code, const char *column)
    {
        ASSERT_GE(rowOf(code), 0) << code.toStdString();
        ASSERT_TRUE(tv().setFocusedVisibleRow(tv().visibleRowOfSource(rowOf(code))));
        tv().setFocusedColumn(frm->column(column));
    }
    // Focuses the cell, opens its line editor, sets the text, commits and lets posted events run.
    // Returns false when the cell cannot be edited or the commit fails, so a refused edit is
    // visible to the caller.
    bool typeInto(const QString &code, const char *column, const QString &text)
    {
        focus(code, column);
        if (!tv().startEditing())
            return false;
        auto *editor = qobject_cast<QLineEdit *>(tv().activeEditor()->widget());
        if (!editor)
            return false;
        editor->setText(text);
        const bool ok = tv().commitEditing();
        settle();
        return ok;
    }
    // Clicks the cell centre, then lets the window's events settle so any write has happened
    // before the store is read.
    void click(const QString &code, const char *column)
    {
        const QRect r = tv().cellRect(tv().visibleRowOfSource(rowOf(code)), frm->column(column));
        ASSERT_TRUE(r.isValid()) << column;
        QTest::mouseClick(tv().viewport(), Qt::LeftButton, {}, r.center());
        settle();
    }
    // With duplicate codes, such as two 0000 rows, ORDER BY ID puts the lowest ID first.
    QVariant stored(const QString &code, const char *field)
    {
        return c->scalar(QStringLiteral("SELECT %1 FROM Warehouses WHERE Warehouse = ? ORDER BY ID")
                             .arg(QLatin1String(field)),
                         {code});
    }
    // Scans every box shown, not just the last, since one action can show more than one box.
    bool shownBox(const QString &caption)
    {
        for (const PromptRequest &b : fx->prompter.boxes)
            if (b.caption == caption)
                return true;
        return false;
    }
};

// Typing "7" stores 0007 and sends one rename message; Warehouses, Drivers, Scrap and all six Men
// rows then carry 0007, and none keep 0101. Typing "AB" moves the rows to 0000 the same way, and
// 0500's rows stay put.
TEST_F(WarehousesWindow, ACodeTypedRenamesTheSideRowsAndLettersGiveZeros)
{
    open();
    EXPECT_EQ(frm->captionText(), "SQL Warehouse values");
    ASSERT_TRUE(typeInto("0101", "colWarehouse", "7"));
    EXPECT_EQ(mainWindow->renames, 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM Warehouses WHERE Warehouse = '0007'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM Drivers WHERE Warehouse = '0007'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM Scrap WHERE Warehouse = '0007'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM Men WHERE Warehouse = '0007'"), 6);
    EXPECT_EQ(count("SELECT COUNT(*) FROM Drivers WHERE Warehouse = '0101'"), 0);
    EXPECT_EQ(VarToTrimmedStr(frm->adsWarehouses->value("Warehouse")), "0007");   // its row stays current
    ASSERT_TRUE(typeInto("0007", "colWarehouse", "AB"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM Warehouses WHERE Warehouse = '0000'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM Drivers WHERE Warehouse = '0000'"), 1);
    // The other warehouse's rows never moved.
    EXPECT_EQ(count("SELECT COUNT(*) FROM Drivers WHERE Warehouse = '0500'"), 1);
    close();
}

// "500" pads to 0500, which is already used, so the edit is refused with an INVALID box and no
// rename message. Both warehouses keep their rows and the grid shows 0101 again. Retyping a row's
// own code is not a rename either.
TEST_F(WarehousesWindow, ACodeInUseIsRefusedAndNothingIsRenamed)
{
    open();
    ASSERT_TRUE(typeInto("0101", "colWarehouse", "500"));
    ASSERT_TRUE(shownBox("INVALID"));
    EXPECT_EQ(fx->prompter.boxes.last().text, "Warehouse 0500 is already in use.");
    EXPECT_EQ(mainWindow->renames, 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM Warehouses WHERE Warehouse = '0101'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM Warehouses WHERE Warehouse = '0500'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM Drivers WHERE Warehouse = '0500'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM Men WHERE Warehouse = '0500'"), 6);
    EXPECT_EQ(tv().cellText(tv().visibleRowOfSource(rowOf("0101")), frm->column("colWarehouse")), "0101");
    // Its own code again is no rename either.
    ASSERT_TRUE(typeInto("0101", "colWarehouse", "0101"));
    EXPECT_EQ(mainWindow->renames, 0);
    close();
}

// Each add inserts a row with code 0000, name New, IsSQL set and OutletsGroupsShow off, and makes
// it current. After two adds, 0000 still has six Men rows, not twelve.
TEST_F(WarehousesWindow, AddingTwiceGivesTwoNewRowsAndOneCrewSet)
{
    open();
    frm->mnuPopUpWarehouseAdd->trigger();
    settle();
    frm->mnuPopUpWarehouseAdd->trigger();
    settle();
    EXPECT_EQ(count("SELECT COUNT(*) FROM Warehouses WHERE Warehouse = '0000' AND Name = 'New'"), 2);
    EXPECT_TRUE(VarToBoolDef(stored("0000", "IsSQL")));
    EXPECT_FALSE(VarToBoolDef(stored("0000", "OutletsGroupsShow")));
    EXPECT_EQ(count("SELECT COUNT(*) FROM Men WHERE Warehouse = '0000'"), 6);
    EXPECT_EQ(VarToTrimmedStr(frm->adsWarehouses->value("Warehouse")), "0000");
    close();
}

// After Yes, the warehouse row and its drivers are removed but its jobs remain, and No keeps the
// row. When a side table cannot be deleted from, the error goes once to reportError and the row
// and its drivers stay.
TEST_F(WarehousesWindow, DeleteKeepsTheJobsAndAFailingSideDeleteKeepsTheRow)
{
    c->execute("INSERT INTO JobHeader (JobNumber, Warehouse) VALUES (?, ?)", {QString("J-1"), QString("0101")});
    open();
    focus("0101", "colName");
    frm->adsWarehouses->moveTo(rowOf("0101"));
    // The queued answer to the confirmation box; IDYES lets the delete go ahead.
    fx->prompter.answers.push_back(IDYES);
    frm->mnuPopUpWarehouseDelete->trigger();
    settle();
    EXPECT_TRUE(shownBox("Confirmation"));
    EXPECT_EQ(fx->prompter.boxes.last().text, "Are you sure you want to delete Warehouse 0101");
    EXPECT_EQ(count("SELECT COUNT(*) FROM Warehouses WHERE Warehouse = '0101'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM Drivers WHERE Warehouse = '0101'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM JobHeader WHERE Warehouse = '0101'"), 1);
    // No answer: nothing goes.
    focus("0500", "colName");
    frm->adsWarehouses->moveTo(rowOf("0500"));
    fx->prompter.answers.push_back(IDNO);
    frm->mnuPopUpWarehouseDelete->trigger();
    settle();
    EXPECT_EQ(count("SELECT COUNT(*) FROM Warehouses WHERE Warehouse = '0500'"), 1);
    // The side rows cannot go: the row stays, the error goes to the filter.
    c->execute("DROP TABLE Scrap");
    fx->prompter.answers.push_back(IDYES);
    frm->mnuPopUpWarehouseDelete->trigger();
    settle();
    EXPECT_EQ(reported.size(), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM Warehouses WHERE Warehouse = '0500'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM Drivers WHERE Warehouse = '0500'"), 1);
    close();
}

// Ticking an option of 0101 is stored without setting Changed. Ticking one of 0500, the open
// warehouse, sets Changed, and closing then sends one load-schedule message with wParam 0.
TEST_F(WarehousesWindow, OnlyTheOpenWarehousesOptionsAskForAReload)
{
    open();
    click("0101", "colOutletsGroupsShow");
    EXPECT_TRUE(VarToBoolDef(stored("0101", "OutletsGroupsShow")));
    EXPECT_FALSE(frm->Changed);
    click("0500", "colBundlingOutletsDone");
    EXPECT_TRUE(VarToBoolDef(stored("0500", "BundlingOutletsDone")));
    EXPECT_TRUE(frm->Changed);
    close();
    EXPECT_EQ(mainWindow->loads, QList<qintptr>({0}));
}

// Renaming another warehouse sends no load message at close.
TEST_F(WarehousesWindow, NoReloadWithoutAChangeOfTheOpenWarehouse)
{
    open();
    ASSERT_TRUE(typeInto("0101", "colName", "Renamed"));
    EXPECT_EQ(stored("0101", "Name").toString(), "Renamed");
    close();
    EXPECT_TRUE(mainWindow->loads.isEmpty());
}

// Only IsSQL rows show by default, so 0101 is hidden. View All shows it with the IsSQL column and
// a grey background, and the button text switches between the two views.
TEST_F(WarehousesWindow, TheAllWarehousesViewShowsTheSqlColumn)
{
    c->execute("UPDATE Warehouses SET IsSQL = ? WHERE Warehouse = '0101'", {false});
    open();
    EXPECT_EQ(rowOf("0101"), -1);
    EXPECT_EQ(frm->btnViewAllSQL->text(), "View All warehouses");
    EXPECT_FALSE(tv().bandLayout()->column(frm->column("colIsSQL")).visible);
    frm->btnViewAllSQL->click();
    settle();
    EXPECT_EQ(frm->btnViewAllSQL->text(), "View SQL warehouses");
    EXPECT_TRUE(tv().bandLayout()->column(frm->column("colIsSQL")).visible);
    ASSERT_GE(rowOf("0101"), 0);
    // Asks for the cell style directly, with a default option.
    GridCellContext ctx;
    ctx.sourceRow = rowOf("0101");
    ctx.column = frm->column("colName");
    EXPECT_EQ(frm->cellStyle(ctx, {}).background, QColor(0xC0, 0xC0, 0xC0));
    frm->grab().save(QCoreApplication::applicationDirPath() + "/warehouses_window.png");
    frm->btnViewAllSQL->click();
    settle();
    EXPECT_EQ(rowOf("0101"), -1);
    close();
}

// The administrator's menu opens at the pointer on any row.
TEST_F(WarehousesWindow, TheMenuOpensAtThePointer)
{
    open();
    for (const char *code : {"0500", "0101"}) {
        SCOPED_TRACE(code);
        grid_menu_test::ExpectMenuAtPointer(tv(), tv().cellRect(tv().visibleRowOfSource(rowOf(code)),
                                                                frm->column("colName")),
                                            *frm->PopupMenuWarehouse);
    }
    close();
}

// Without admin rights no column is editable, the add item adds nothing, and a click on a check
// cell stores nothing.
TEST_F(WarehousesWindow, WithoutRightsNothingIsEditable)
{
    open(false);
    EXPECT_FALSE(tv().isColumnEditable(frm->column("colWarehouse")));
    EXPECT_FALSE(tv().isColumnEditable(frm->column("colEmail")));
    frm->mnuPopUpWarehouseAdd->trigger();
    settle();
    EXPECT_EQ(count("SELECT COUNT(*) FROM Warehouses WHERE Warehouse = '0000'"), 0);
    click("0500", "colOutletsGroupsShow");
    EXPECT_FALSE(VarToBoolDef(stored("0500", "OutletsGroupsShow")));
    close();
}

// A list that cannot be read says so once: activating the window again
// (as closing the box does) does not bring the box back.
TEST_F(WarehousesWindow, AnUnreadableListSaysSoOnce)
{
    // Renaming the table makes the window's query fail while the connection stays usable.
    c->execute("ALTER TABLE Warehouses RENAME TO WarehousesAway");
    fx->prompter.boxes.clear();
    open();
    ASSERT_EQ(fx->prompter.boxes.size(), 1) << fx->prompter.lastText().toStdString();
    EXPECT_EQ(fx->prompter.lastCaption(), WarehousesTexts::Caption);
    EXPECT_FALSE(frm->adsWarehouses->isOpen());
    // Moves activation to another window and back three times; the box must not come back.
    QWidget other;
    for (int i = 0; i < 3; ++i) {
        other.show();
        other.activateWindow();
        settle();
        frm->activateWindow();
        settle();
    }
    EXPECT_EQ(fx->prompter.boxes.size(), 1) << fx->prompter.lastText().toStdString();
    frm->hide();
    // Restores the table name before the fixture is torn down.
    c->execute("ALTER TABLE WarehousesAway RENAME TO Warehouses");
}

// --- the label-service account ---------------------------------------------------------------

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    // Returns an empty array when the file cannot be opened, and an empty array gives a null
    // certificate or key.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Serves TLS with a generated certificate and a scripted route for one address, and writes
// Site.ini with the service host, a key, a timeout and the certificate as CA file.
TEST_F(WarehousesWindow, TheEmailIsLookedUpOnTheLabelService)
{
    QTemporaryDir certs;
    const TestCertificate cert = MakeTestCertificate(certs.path() + "/service");
    ASSERT_TRUE(cert.ok()) << cert.error.toStdString();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(ReadAll(cert.certificate), QSsl::Pem));
    tls.setPrivateKey(QSslKey(ReadAll(cert.key), QSsl::Ec, QSsl::Pem));
    // Verification is off on the serving side, so it asks the client for no certificate.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    FakeLabelService service(tls);
    ASSERT_TRUE(service.isListening());
    service.setRoute("GET", "/v1/users/ann@x.com", {200, R"({"uuid":"u-7"})"});
    fx->folders.writeFile("program/Site.ini", "[Quillo]\nHost=" + service.host().toUtf8()
                                                  + "\nApiFlb=8d6m2b2i-5d6l-8e2b-8x2u-s6m4k9f2t1z8\nLdavmlwUcphwrj=56"
                                                  + "\nCaFile=" + cert.certificate.toUtf8() + "\n");
    open();
    GridCellContext email;
    email.sourceRow = rowOf("0500");
    email.column = frm->column("colEmail");
    // On without an address.
    click("0500", "colQuillo");
    EXPECT_TRUE(VarToBoolDef(stored("0500", "Quillo")));
    EXPECT_TRUE(shownBox("Email assignment"));
    EXPECT_TRUE(VarToStrDef(stored("0500", "uid")).isEmpty());
    EXPECT_EQ(frm->cellStyle(email, {}).background, QColor(Qt::red));
    // A known address.
    ASSERT_TRUE(typeInto("0500", "colEmail", "Ann@x.com"));
    EXPECT_EQ(VarToStrDef(stored("0500", "uid")), "u-7");
    EXPECT_NE(frm->cellStyle(email, {}).background, QColor(Qt::red));
    // An unknown one: empty and red.
    fx->prompter.boxes.clear();
    // There is no route for this address, so "Email incorrect" is shown, uid is cleared and the
    // cell is red again.
    ASSERT_TRUE(typeInto("0500", "colEmail", "bob@x.com"));
    EXPECT_TRUE(shownBox("Email incorrect"));
    EXPECT_TRUE(VarToStrDef(stored("0500", "uid")).isEmpty());
    EXPECT_EQ(frm->cellStyle(email, {}).background, QColor(Qt::red));
    // Off clears the account and the red.
    ASSERT_TRUE(typeInto("0500", "colEmail", "ann@x.com"));
    EXPECT_EQ(VarToStrDef(stored("0500", "uid")), "u-7");
    click("0500", "colQuillo");
    // Clicking the option off clears uid and the red background.
    EXPECT_TRUE(VarToStrDef(stored("0500", "uid")).isEmpty());
    EXPECT_NE(frm->cellStyle(email, {}).background, QColor(Qt::red));
    close();
}

// No service set up, or none listening: the account stays empty, and the
// one box says why after its own text.
TEST_F(WarehousesWindow, NoServiceLeavesTheAccountEmptyAndSaysWhy)
{
    // Listening on port 0 gets a free port from the system. The listener closes at the end of the
    // scope, so connections to that port are refused.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    struct Case {
        QByteArray site;
        QString reason;
    };
    // The first case has an empty Host and the second a port nothing listens on. Each must add its
    // reason line after the fixed "not found" text.
    const Case cases[] = {
        {"[Quillo]\nHost=\nApiKey=k\n", "The Quillo label service is not configured: Site.ini [Quillo] Host is empty."},
        {"[Quillo]\nHost=127.0.0.1:" + QByteArray::number(closedPort) + "\nApiKey=k\nTimeoutSeconds=5\n",
         QString("The Quillo label service at 127.0.0.1:%1 could not be reached: Connection refused.").arg(closedPort)},
    };
    open();
    // Turns the option on once; the cases below only change the address.
    click("0500", "colQuillo");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason.toStdString());
        // Site.ini is rewritten for each case and each reason differs, so the settings are read at
        // each lookup.
        fx->folders.writeFile("program/Site.ini", c.site);
        fx->prompter.boxes.clear();
        // Picks one of two addresses by the reason's length. Either way no service answers, so the
        // outcome is the same.
        ASSERT_TRUE(typeInto("0500", "colEmail", c.reason.size() % 2 ? "ann@x.com" : "bob@x.com"));
        ASSERT_EQ(fx->prompter.boxes.size(), 1);
        EXPECT_EQ(fx->prompter.lastCaption(), "Email incorrect");
        EXPECT_EQ(fx->prompter.lastText(), "Email address not found in Quillo accounts\r\n" + c.reason);
        EXPECT_TRUE(VarToStrDef(stored("0500", "uid")).isEmpty());
    }
    close();
}

} // namespace
