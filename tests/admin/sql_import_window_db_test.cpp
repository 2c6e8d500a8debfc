// The shared-server window against the real server: logging on, the guarded
// deletes, the PLC numbers, the set-up texts, and that no settings file ever
// holds a password.
#include "admin/AdminServices.h"
#include "admin/SQLImportFrm.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/SystemInfo.h"
#include "common/ValueConversions.h"
#include "platform/IniStore.h"
#include "platform/MessageNumbers.h"
#include "platform/grid/BandedGridView.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/support/GridMenuAtPointer.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/TestConnections.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Returns an empty string when the file cannot be opened, so a settings or password file that was
// never written reads as holding nothing, and every "does not contain" check on it passes.
QString ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Each test gets a fresh branch fixture, a connection to the test database with the schedule
// tables created, and the window's hooks pointed at this fixture's own variables. TearDown puts
// back the hooks, the globals and PGPASSFILE, so no test sees another's state.
class SqlImportWindowDb : public ::testing::Test {
protected:
    WarehouseFixture f;
    PgTestDatabase db;
    Connection server;
    std::unique_ptr<Connection> branchList;
    std::unique_ptr<TfrmSQLimport> frm;
    // Read when the fixture is built, before SetUp changes the variable, so TearDown can tell a
    // variable that was unset (null) from one that was set, and restore either.
    QByteArray oldPgPass = qgetenv("PGPASSFILE");
    QString pgpass;
    bool transferred = false;
    QString curServer, curDatabase, curUser, curPassword;

    void SetUp() override
    {
        TARNWICK_REQUIRE_PG(db);
        server.open(PgConnectionSettings(db));
        CreateServerSchedule(server);
        // The password file lives under the fixture's folders. Only its folder is created, through
        // the placeholder, so the file itself exists only if the window writes it.
        pgpass = f.folders.root() + "home/pgpass";
        f.folders.writeFile("home/placeholder", "");
        // PGPASSFILE is the variable libpq reads to find its password file, so whatever the window
        // stores there is what a later logon on this process uses.
        qputenv("PGPASSFILE", pgpass.toUtf8());
        // Branches 0101 and 0202 with their schedule files.
        f.makeList({{"0101", "First", f.folders.root() + "b1/job.qsd"}, {"0202", "Second", f.folders.root() + "b2/job.qsd"}});
        // The window reads the branch list through this connection. It must outlive frm, which
        // TearDown destroys first.
        branchList = OpenSqlite(f.listPath());
        SqlImportHooks &h = TheSqlImportHooks();
        // Reset to defaults before filling, so a field a previous test set does not carry over
        // into this one.
        h = SqlImportHooks();
        h.branchList = branchList.get();
        h.mainWindow = &f.target;
        h.SqlDataTransferred = &transferred;
        h.CurrentSqlServer = &curServer;
        h.CurrentSqlDatabase = &curDatabase;
        h.CurrentSqlUser = &curUser;
        h.CurrentSqlPassword = &curPassword;
        // Settings start with the test database's server, name and user, and no password.
        setLogin(db.user());
    }
    void TearDown() override
    {
        // The window is destroyed first, while the hooks and variables it points at are still
        // valid.
        frm.reset();
        TheSqlImportHooks() = SqlImportHooks();
        IsSqlServer = false;
        DataFolder.clear();
        if (oldPgPass.isNull())
            qunsetenv("PGPASSFILE");
        else
            qputenv("PGPASSFILE", oldPgPass);
    }

    void setLogin(const QString &user)
    {
        // Writes server, database and user only. Any password found in the key later was put there
        // by the window or planted by a test.
        IniStore ini = IniStore::forKey("BrennvikSQL");
        ini.writeString("Settings", "SQLTKServer", db.serverAddress());
        ini.writeString("Settings", "SQLTKDatabase", db.databaseName());
        ini.writeString("Settings", "SQLTKUser", user);
        ini.save();
    }
    QString settingsText() const { return ReadAll(IniStore::keyFilePath("BrennvikSQL")); }

    // Creates the window, shows it and logs on.
    void open(const QString &password = QString())
    {
        // Created with no parent, so the unique_ptr alone owns it and destroys it.
        frm = std::make_unique<TfrmSQLimport>(nullptr);
        // A null password leaves the edit as the window filled it. An empty string would still
        // overwrite it.
        if (!password.isNull())
            frm->edtPassword->setText(password);
        frm->show();
        // Logs on by calling the handler directly, then lets the events the window queued run
        // before the test checks anything.
        frm->btnOpenClick();
        QApplication::processEvents();
    }
    void close()
    {
        // done(mrOk) before the reset runs the window's closing path. LogsOnAndShowsTheServerJobs
        // checks that path through MessageOwner and the Current* values.
        frm->done(mrOk);
        frm.reset();
    }

    // A null plc (QVariant()) stores NULL and the default stores 0. The PLC tests treat both as
    // "no number yet". Returns the new row's ID for select() and locateId.
    qint64 addJob(const QString &warehouse, const QString &project, const QString &jobId, const QVariant &plc = 0)
    {
        return server.insertReturningId(
            "INSERT INTO JobHeader (Warehouse, \"project name\", JobID, PlcNumber, Priority) VALUES (?, ?, ?, ?, 3)",
            {warehouse, project, jobId, plc});
    }
    // Side rows always go in under warehouse 0101. The table name is spliced into the text and the
    // values are bound.
    void addSide(const QString &table, const QString &jobId, const QString &abbr)
    {
        server.execute(QString("INSERT INTO %1 (JobID, Abbr, Warehouse) VALUES (?, ?, '0101')").arg(table),
                       {jobId, abbr});
    }
    // Sorted so comparisons do not depend on the order the server returns rows in.
    QStringList column(const QString &sql)
    {
        QStringList out;
        for (const QVariantList &r : server.rows(sql))
            out << r.value(0).toString();
        out.sort();
        return out;
    }
    int count(const QString &sql) { return VarToIntDef(server.scalar(sql)); }
    // Maps a job ID to its row in the window's dataset and adds that row to the grid's selection.
    // Called several times, it builds a selection of several rows.
    void select(qint64 id) { frm->tvJobs->selectSourceRow(frm->adsJobs->rowOfId(id), true); }
};

} // namespace

TEST_F(SqlImportWindowDb, LogsOnAndShowsTheServerJobs)
{
    addJob("0101", "Bravo", "J1", 5);
    addJob("0202", "Alpha", "J2");
    server.execute("INSERT INTO PLC (PlcNumber) VALUES (5), (77)");
    open();
    // On failure the message prints the last box shown, which holds the server's error.
    ASSERT_TRUE(frm->connected()) << f.prompter.lastText().toStdString();
    EXPECT_TRUE(f.prompter.boxes.isEmpty());
    EXPECT_EQ(frm->captionText(), "Import Tarnwick data to SQL Server    Version: " + ProgramVersion + BetaSuffix);
    EXPECT_EQ(frm->width(), 1200);
    // These five controls are enabled only after a successful logon. BadCredentialsEnableNothing
    // checks the same five disabled.
    for (QWidget *w : std::initializer_list<QWidget *>{frm->btnDeleteAll, frm->btnAddToSql, frm->btnAddToMDB,
                                                        frm->btnSynchSQLMDB, frm->edtSynchMinutes})
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(frm->gbPLC->isVisible());
    EXPECT_EQ(frm->lblRecordCount->text(), "Record Count: 2");
    EXPECT_EQ(frm->lblSQLversion->text(), "SQL Version: 3.1.14");
    // Counts the whole PLC table: 5 and 77 give 2.
    EXPECT_EQ(frm->lblPLCrecordCnt->text(), "PLC Rows: 2");
    EXPECT_EQ(frm->edtPassword->echoMode(), QLineEdit::Password);
    // The branch combo: the code padded to four, then the file; choosing one
    // fills the file edit and counts its PLC rows.
    ASSERT_EQ(frm->cboBranchDisplay->count(), 2);
    EXPECT_EQ(frm->cboBranchDisplay->itemText(0), "0101 : " + f.folders.root() + "b1/job.qsd");
    // Worked: J1 of 0101 carries PLC 5, the table holds 5 and 77, so only 5 counts for warehouse
    // 0101, giving 1. J2 of 0202 has none.
    EXPECT_EQ(frm->lblPLCrecordCntWhse->text(), "PLC Rows for Whse 0101: 1");
    EXPECT_EQ(frm->edtSQLTarnwickMDB->text(), f.folders.root() + "b1/job.qsd");
    // Every warehouse's jobs, by warehouse, in the grid.
    EXPECT_EQ(frm->tvJobs->visibleRowCount(), 2);
    // The grid is ordered by warehouse, not by project, so Bravo of 0101 is row 0 though Alpha
    // sorts first.
    EXPECT_EQ(frm->tvJobs->cellText(0, 1), "Bravo");
    EXPECT_EQ(frm->tvJobs->cellText(1, 0), "0202");
    EXPECT_FALSE(frm->tvJobs->isColumnEditable(1));
    // Saves a picture of the window next to the test executable. Nothing checks it.
    frm->grab().save(QCoreApplication::applicationDirPath() + "/sql_import_window.png");
    // While open, the window is the owner of message boxes. Closing it must clear that owner.
    EXPECT_EQ(MessageOwner.data(), frm.get());
    close();
    EXPECT_EQ(MessageOwner.data(), nullptr);
    EXPECT_EQ(curServer, db.serverAddress());
    EXPECT_EQ(curDatabase, db.databaseName());
    // Logging on with no typed password must not create the password file.
    EXPECT_FALSE(QFile::exists(pgpass));   // nothing typed, nothing kept
}

// The jobs' menu opens at the pointer on any row.
TEST_F(SqlImportWindowDb, TheJobsMenuOpensAtThePointer)
{
    addJob("0101", "Bravo", "J1");
    addJob("0202", "Alpha", "J2");
    open();
    ASSERT_TRUE(frm->connected()) << f.prompter.lastText().toStdString();
    for (int row : {0, 1}) {
        SCOPED_TRACE(row);
        // Checks the popup for a cell in column 1 of each row, so the menu must follow the row
        // under the pointer, not one fixed place.
        grid_menu_test::ExpectMenuAtPointer(*frm->tvJobs, frm->tvJobs->cellRect(row, 1), *frm->mnuPopupTvJobs);
    }
    close();
}

TEST_F(SqlImportWindowDb, BadCredentialsEnableNothing)
{
    // A user the server does not know, and a password holding a colon, the character the password
    // file escapes.
    setLogin("nobody_at_all");
    open("Wr0ng:pw");
    EXPECT_FALSE(frm->connected());
    ASSERT_EQ(f.prompter.boxes.size(), 1);
    // The failure is reported in one box with this prefix, and the typed password must not appear
    // in it.
    EXPECT_TRUE(f.prompter.lastText().startsWith("Exception message = ")) << f.prompter.lastText().toStdString();
    EXPECT_FALSE(f.prompter.lastText().contains("Wr0ng"));
    for (QWidget *w : std::initializer_list<QWidget *>{frm->btnDeleteAll, frm->btnAddToSql, frm->btnAddToMDB,
                                                        frm->btnSynchSQLMDB, frm->edtSynchMinutes})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_FALSE(frm->gbPLC->isVisible());
    EXPECT_FALSE(frm->lblSQLversion->isVisible());
    // Enter in a login edit logs on again.
    frm->edtUser->setText(db.user());
    // Cleared so the retry logs on as the test user the same way SetUp's settings do, with no
    // typed password.
    frm->edtPassword->clear();
    // Return in the user edit starts a new logon without a button click.
    QTest::keyClick(frm->edtUser, Qt::Key_Return);
    EXPECT_TRUE(frm->connected());
    EXPECT_TRUE(frm->btnDeleteAll->isEnabled());
    close();
    // The failed password reaches neither the settings key nor the password file, while curUser
    // holds the user of the logon that worked.
    EXPECT_FALSE(settingsText().contains("Wr0ng"));
    EXPECT_FALSE(QFile::exists(pgpass));   // a password that did not connect is not kept
    EXPECT_EQ(curUser, db.user());
}

// A database made on the server but never set up: one clear message naming
// the window's own set-up script, nothing enabled, no raw error.
TEST_F(SqlImportWindowDb, AnEmptyDatabaseSaysHowToSetItUp)
{
    // A second, empty database. Only its name replaces the one in the settings. Server and user
    // stay.
    PgTestDatabase empty;
    ASSERT_TRUE(empty.ok()) << empty.error().toStdString();
    IniStore ini = IniStore::forKey("BrennvikSQL");
    ini.writeString("Settings", "SQLTKDatabase", empty.databaseName());
    ini.save();
    open();
    EXPECT_FALSE(frm->connected());
    ASSERT_EQ(f.prompter.boxes.size(), 1) << f.prompter.lastText().toStdString();
    EXPECT_EQ(f.prompter.lastCaption(), "No schedule tables");
    // The whole text is compared, so the message must name the empty database and the window's own
    // menu entries, and must not show the server's raw error.
    EXPECT_EQ(f.prompter.lastText(),
              "The database " + empty.databaseName() + " has no schedule tables yet.\r\n\r\n"
              "To create them press \"SQL Server Setup\" in this window, choose \"Query script to create "
              "database\" and run that script in the database.");
    for (QWidget *w : std::initializer_list<QWidget *>{frm->btnDeleteAll, frm->btnAddToSql, frm->btnAddToMDB,
                                                        frm->btnSynchSQLMDB, frm->edtSynchMinutes})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_FALSE(frm->gbPLC->isVisible());
    close();
}

TEST_F(SqlImportWindowDb, TypedPasswordGoesToThePasswordFileNeverTheSettings)
{
    // An older copy left a password in the key: used once, then taken out.
    IniStore ini = IniStore::forKey("BrennvikSQL");
    // A password left in the settings key: opening must read it into the edit, log on with it, and
    // take the entry out of the key.
    ini.writeString("Settings", "SQLTKPassword", "0ld:Secret");
    ini.save();
    open();
    EXPECT_FALSE(settingsText().contains("SQLTKPassword"));
    EXPECT_EQ(frm->edtPassword->text(), "0ld:Secret");
    ASSERT_TRUE(frm->connected());
    // A second logon with a newly typed password. Only this one, once it has connected, goes to
    // the password file.
    frm->edtPassword->setText("N3w:Secret");
    frm->btnOpenClick();
    ASSERT_TRUE(frm->connected());
    close();
    EXPECT_FALSE(settingsText().contains("Secret"));
    const QString kept = ReadAll(pgpass);
    // The kept line ends in database, user and password separated by colons, with the password's
    // own colon written as "\:" as the libpq password file format requires.
    EXPECT_TRUE(kept.contains(":" + db.databaseName() + ":" + db.user() + ":N3w\\:Secret\n")) << kept.toStdString();
    // Neither the plain nor the escaped form of the old password survives in the file.
    EXPECT_FALSE(kept.contains("0ld:Secret") || kept.contains("0ld\\:Secret"));
    // Owner read and write only. libpq does not use a password file that group or others can read.
    EXPECT_EQ(QFileInfo(pgpass).permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
}

TEST_F(SqlImportWindowDb, DeleteAllNeedsTheExactWord)
{
    struct Case {
        const char *name;
        bool accept;
        QString typed;
        bool deletes;
    };
    // Only the exact word, accepted, deletes. Lower case and empty fail, and cancelling fails even
    // when the word was typed.
    const QList<Case> cases = {
        {"lower case", true, "hoieizazxk", false},
        {"empty", true, "", false},
        {"cancelled", false, "HOIEIZAZXK", false},
        {"the word", true, "HOIEIZAZXK", true},
    };
    addJob("0101", "A", "J1");
    addJob("0202", "B", "J2");
    addSide("Scrap", "J1", "S1");
    // With IsSqlServer set, a deletion also tells the main window to requery its schedule.
    IsSqlServer = true;
    open();
    ASSERT_TRUE(frm->connected());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no boxes and nothing received, and queues one answer for the input
        // prompt.
        f.prompter.boxes.clear();
        f.target.clear();
        f.prompter.inputs.push_back({c.accept, c.typed});
        frm->btnDeleteAllClick();
        EXPECT_EQ(f.prompter.inputPrompts.last(), "Type HOIEIZAZXK to continue with deletion.");
        EXPECT_EQ(count("SELECT COUNT(*) FROM JobHeader"), c.deletes ? 0 : 2);
        // The Scrap row survives every case: Delete All empties JobHeader only.
        EXPECT_EQ(count("SELECT COUNT(*) FROM Scrap"), 1);   // other tables stay
        EXPECT_EQ(f.target.received(WM_REQUERYSCHEDULE), c.deletes);
        if (c.deletes) {
            EXPECT_TRUE(f.prompter.boxes.isEmpty());
            EXPECT_EQ(frm->lblRecordCount->text(), "Record Count: 0");
        } else {
            ASSERT_EQ(f.prompter.boxes.size(), 1);
            // The abort box quotes what was typed. A cancelled prompt quotes nothing.
            EXPECT_EQ(f.prompter.lastText(), "Answer " + (c.accept ? c.typed : QString()) + " aborted deletion.");
            EXPECT_EQ(f.prompter.lastCaption(), "NO DELETION");
        }
    }
}

TEST_F(SqlImportWindowDb, DeletingSelectedJobsKeepsSideRowsOfFamiliesThatStay)
{
    // part1 and part 2 share the JobID SPLIT, whole alone carries WHOLE, noId has an empty JobID,
    // and OTHER is never selected.
    const qint64 part1 = addJob("0101", "A part 1", "SPLIT");
    addJob("0101", "A part 2", "SPLIT");
    const qint64 whole = addJob("0101", "B whole", "WHOLE");
    const qint64 noId = addJob("0101", "C no id", "");
    addJob("0101", "D other", "OTHER");
    for (const QString &t : {QString("Scrap"), QString("LaborTally")}) {
        addSide(t, "SPLIT", "s");
        addSide(t, "WHOLE", "w");
        addSide(t, "", "e1");
        addSide(t, "", "e2");
        addSide(t, "OTHER", "o");
    }
    open();
    ASSERT_TRUE(frm->connected());
    // Three jobs are selected: the only WHOLE row, one of the two SPLIT rows and the row with no
    // ID.
    select(whole);
    select(part1);
    select(noId);
    f.prompter.answers.push_back(IDYES);
    frm->mnuPopupTvJobsDeleteClick();
    ASSERT_EQ(f.prompter.boxes.size(), 1);
    EXPECT_EQ(f.prompter.lastText(), "Are you sure you want to remove the selected 3 Jobs");
    EXPECT_EQ(f.prompter.lastCaption(), "Confirmation");
    // The confirmation is a timed box. The queued IDYES answers it.
    EXPECT_EQ(f.prompter.boxes.last().kind, PromptKind::TimedMessageBox);
    EXPECT_EQ(column("SELECT \"project name\" FROM JobHeader"), QStringList({"A part 2", "D other"}));
    // Worked: WHOLE loses its only job, so its side row w goes. SPLIT keeps part 2, so s stays.
    // Rows with an empty JobID (e1, e2) stay, and so does o of the untouched OTHER.
    for (const QString &t : {QString("Scrap"), QString("LaborTally")})
        EXPECT_EQ(column("SELECT Abbr FROM " + t), QStringList({"e1", "e2", "o", "s"})) << t.toStdString();
    EXPECT_EQ(frm->lblRecordCount->text(), "Record Count: 2");
    // After the delete no row is left selected.
    EXPECT_EQ(frm->tvJobs->selectedCount(), 0);
}

TEST_F(SqlImportWindowDb, DeletingOneJobAsksForJobAndSkipsOneDeletedMeanwhile)
{
    const qint64 gone = addJob("0101", "A", "J1");
    addJob("0101", "B", "J2");
    open();
    ASSERT_TRUE(frm->connected());
    // Nothing selected: the focused row; a timed-out question deletes nothing.
    frm->adsJobs->locateId(gone);
    frm->mnuPopupTvJobsDeleteClick();
    EXPECT_EQ(f.prompter.lastText(), "Are you sure you want to remove the selected Job");
    EXPECT_EQ(count("SELECT COUNT(*) FROM JobHeader"), 2);
    // Another copy deletes it first: skipped without a box.
    server.execute("DELETE FROM JobHeader WHERE ID = ?", {gone});
    select(gone);
    f.prompter.answers.push_back(IDYES);
    frm->mnuPopupTvJobsDeleteClick();
    // Only the second question is added. The row already gone is passed over without an error box.
    EXPECT_EQ(f.prompter.boxes.size(), 2);
    EXPECT_EQ(column("SELECT \"project name\" FROM JobHeader"), QStringList({"B"}));
}

TEST_F(SqlImportWindowDb, AddAppendsANewJob)
{
    open();
    ASSERT_TRUE(frm->connected());
    // Inserts one job named "New" on the server, and the count label follows.
    frm->mnuPopupTvJobsAddClick();
    EXPECT_EQ(column("SELECT \"project name\" FROM JobHeader"), QStringList({"New"}));
    EXPECT_EQ(frm->lblRecordCount->text(), "Record Count: 1");
}

TEST_F(SqlImportWindowDb, AssigningPlcNumbersStartsAtTheCounter)
{
    struct Case {
        const char *name;
        bool emptySettings;
        QString typed;   // "Next System PLC #" typed, not posted
        int first;
    };
    // Worked for the typed case: a gets 50, b keeps 7, c gets 51, and the next number is 52. With
    // a counter of 0 or no settings row, the numbers start at 1 and the next is 3.
    const QList<Case> cases = {
        {"a counter of 0", false, "", 1},
        {"no settings row", true, "", 1},
        {"a typed next number", false, "50", 50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both tables are emptied so every case starts from the same rows. The settings row goes
        // back only when the case wants one.
        server.execute("DELETE FROM JobHeader");
        server.execute("DELETE FROM JobSystem");
        if (!c.emptySettings)
            server.execute("INSERT INTO JobSystem (Version, PlcNumber) VALUES (30114, 0)");
        // a (0) and c (NULL) lack a number. b already has 7 and must keep it.
        addJob("0101", "a", "J1", 0);
        addJob("0101", "b", "J2", 7);
        addJob("0101", "c", "J3", QVariant());
        IsSqlServer = true;
        f.target.clear();
        open();
        ASSERT_TRUE(frm->connected());
        if (!c.typed.isEmpty())
            frm->edtSysPlcNumber->setText(c.typed);
        frm->btnJobAssignPLCClick();
        EXPECT_EQ(column("SELECT \"project name\" || '=' || PlcNumber FROM JobHeader"),
                  QStringList({QString("a=%1").arg(c.first), "b=7", QString("c=%1").arg(c.first + 1)}));
        // The edit shows the next free number after the two that were assigned.
        EXPECT_EQ(frm->edtSysPlcNumber->text(), QString::number(c.first + 2));
        EXPECT_TRUE(f.target.received(WM_REQUERYSCHEDULE));
        close();
        // Closing writes the counter back as exactly one JobSystem row, whether a row existed
        // before or not.
        EXPECT_EQ(count("SELECT COUNT(*) FROM JobSystem"), 1);
        EXPECT_EQ(count("SELECT PlcNumber FROM JobSystem"), c.first + 2);
    }
}

TEST_F(SqlImportWindowDb, PlcDeleteForAWarehouseKeepsOtherRows)
{
    addJob("0101", "a", "J1", 1);
    addJob("0101", "b", "J2", 2);
    addJob("0202", "c", "J3", 3);
    // PLC rows 1 and 2 belong to 0101 jobs, 3 to a 0202 job, and 99 to no job.
    server.execute("INSERT INTO PLC (PlcNumber) VALUES (1), (2), (3), (99)");
    open();
    ASSERT_TRUE(frm->connected());
    EXPECT_EQ(frm->lblPLCrecordCntWhse->text(), "PLC Rows for Whse 0101: 2");
    // Answering No leaves all four rows.
    f.prompter.answers.push_back(IDNO);
    frm->btnClearPLCtableWhseClick();
    EXPECT_EQ(f.prompter.lastText(), "Delete ALL PLC entries for warehouse 0101?");
    EXPECT_EQ(f.prompter.lastCaption(), "CONFIRM");
    EXPECT_EQ(count("SELECT COUNT(*) FROM PLC"), 4);
    f.prompter.answers.push_back(IDYES);
    frm->btnClearPLCtableWhseClick();
    // Only numbers held by the chosen warehouse's jobs go. 3 of 0202 and the unowned 99 stay.
    EXPECT_EQ(column("SELECT PlcNumber FROM PLC"), QStringList({"3", "99"}));
    EXPECT_EQ(frm->lblPLCrecordCnt->text(), "PLC Rows: 2");
    EXPECT_EQ(frm->lblPLCrecordCntWhse->text(), "PLC Rows for Whse 0101: 0");
    // Clearing the jobs' numbers, then the whole table.
    frm->btnClearJobPLCClick();
    EXPECT_EQ(count("SELECT COUNT(*) FROM JobHeader WHERE PlcNumber <> 0"), 0);
    f.prompter.answers.push_back(IDYES);
    // Clearing the whole table asks its own question and empties every warehouse's rows.
    frm->btnClearPLCtableClick();
    EXPECT_EQ(f.prompter.lastText(), "Delete ALL PLC entries for ALL warehouses?");
    EXPECT_EQ(frm->lblPLCrecordCnt->text(), "PLC Rows: 0");
}

TEST_F(SqlImportWindowDb, SetupTextsAndTheMakersReset)
{
    open();
    ASSERT_TRUE(frm->connected());
    frm->mnuSetupInstructionsClick();
    EXPECT_TRUE(frm->grbNotes->isVisible());
    EXPECT_EQ(frm->grbNotes->title(), "SQL creation instructions:");
    const QString instructions = frm->MemoNotes->toPlainText();
    // The instructions carry placeholders, not the password of this logon.
    EXPECT_TRUE(instructions.contains("CREATE ROLE \"tarnwickuser\" LOGIN PASSWORD '<password>';"));
    EXPECT_TRUE(instructions.contains("CREATE DATABASE \"Tarnwick\" OWNER \"tarnwickuser\" TEMPLATE template0 "
                                      "ENCODING 'UTF8' LC_COLLATE 'C.UTF-8' LC_CTYPE 'C.UTF-8';"));
    EXPECT_TRUE(instructions.contains(":5432:Tarnwick:tarnwickuser:<password>"));
    // The script replaces the instructions in the same notes box, under another title.
    frm->mnuSetupScriptClick();
    EXPECT_EQ(frm->grbNotes->title(), "SQL creation scripts:");
    const QString script = frm->MemoNotes->toPlainText();
    EXPECT_TRUE(script.contains("CREATE TABLE JobHeader", Qt::CaseInsensitive));
    EXPECT_TRUE(script.contains("CREATE TABLE PLC", Qt::CaseInsensitive));
    EXPECT_TRUE(script.contains("INSERT INTO JobSystem (Version, PlcNumber) VALUES (30114, 0);"));
    // Leaving hides the notes box again.
    frm->btnExitClick();
    EXPECT_FALSE(frm->grbNotes->isVisible());

    // The maker's reset on a settings row without JobNumber: nothing, no error.
    f.folders.writeFile("program/Dunel.xxx", "");
    frm->lblSQLversionMouseUp(Qt::RightButton);
    EXPECT_TRUE(f.prompter.boxes.isEmpty());
}

TEST_F(SqlImportWindowDb, ForceWarehouseNeedsConfirmation)
{
    open();
    f.prompter.answers.push_back(IDNO);
    // The box is checked first, as a click would do, then the handler runs. Answering No unchecks
    // it again.
    frm->chkForceWarehouse->setChecked(true);
    frm->chkForceWarehouseClick();
    EXPECT_FALSE(frm->chkForceWarehouse->isChecked());
    EXPECT_EQ(f.prompter.lastCaption(), "Confirmation");
    EXPECT_TRUE(f.prompter.lastText().startsWith("The import to SQL will assign this warehouse to the jobs\r\n"));
}

TEST_F(SqlImportWindowDb, BrowsingWarnsAboutTheProgramFolder)
{
    open();
    // One file under the program folder and one outside it. writeFile returns each full path.
    const QString inside = f.folders.writeFile("program/sub/Job.qsd", "x");
    const QString outside = f.folders.writeFile("elsewhere/JOB.QSD", "x");
    // Queues the answer the next open-file question receives.
    f.prompter.files.push_back({true, inside});
    frm->edtSQLTarnwickMDBDblClick();
    ASSERT_EQ(f.prompter.fileQuestions.size(), 1);
    EXPECT_EQ(f.prompter.fileQuestions.last().kind, FileQuestionKind::OpenFile);
    EXPECT_EQ(frm->edtSQLTarnwickMDB->text(), inside);
    ASSERT_EQ(f.prompter.boxes.size(), 1);
    EXPECT_EQ(f.prompter.lastCaption(), "Warning");
    // A file inside the program folder is still taken, but with one warning naming that folder.
    EXPECT_TRUE(f.prompter.lastText().contains(ProgramFolder));
    f.prompter.files.push_back({true, outside});
    frm->edtSQLTarnwickMDBDblClick();
    EXPECT_EQ(frm->edtSQLTarnwickMDB->text(), outside);
    // The file outside adds no box.
    EXPECT_EQ(f.prompter.boxes.size(), 1);
}

TEST_F(SqlImportWindowDb, ImportThroughTheWindowStoresANewSettingsRowFirst)
{
    // With no settings row on the server, the edit shows 0. The import must add the row, and after
    // close there is exactly one.
    server.execute("DELETE FROM JobSystem");
    const QString file = f.makeFileBranch("0101");
    OpenSqlite(file)->execute("INSERT INTO JobHeader (\"project name\", JobID, Warehouse, Priority) VALUES ('Imp', 'J9', '0101', 3)");
    open();
    ASSERT_TRUE(frm->connected());
    // Set after logging on, so this import marks the data as transferred.
    IsSqlServer = true;
    EXPECT_EQ(frm->edtSysPlcNumber->text(), "0");
    frm->edtSQLTarnwickMDB->setText(file);
    frm->btnAddToSqlClick();
    EXPECT_EQ(f.prompter.lastCaption(), "Jobs Imported");
    EXPECT_EQ(column("SELECT JobID FROM JobHeader"), QStringList({"J9"}));
    EXPECT_EQ(frm->lblRecordCount->text(), "Record Count: 1");
    EXPECT_TRUE(transferred);
    close();
    EXPECT_EQ(count("SELECT COUNT(*) FROM JobSystem"), 1);
}

TEST_F(SqlImportWindowDb, ASplitJobGoesToTheServerAndBackWholeThroughTheWindow)
{
    // One job over three days with its whole-job record and a Marked part,
    // and one job not split.
    const QString file = f.makeFileBranch("0101");
    struct Row {
        const char *jobId;
        int splitLevel;
        bool marked;
        const char *project;
    };
    // The whole-job record (level -1), a Marked part 1, parts 2 and 3, and an unsplit job at level
    // 0, all in 0101.
    const Row rows[] = {{"S", -1, false, "Split whole"}, {"S", 1, true, "Split Marked"}, {"S", 2, false, "Split day 2"},
                        {"S", 3, false, "Split day 3"},  {"U", 0, false, "Unsplit"}};
    {
        auto c = OpenSqlite(file);
        for (const Row &r : rows)
            c->execute("INSERT INTO JobHeader (JobID, SplitLevel, Marked, \"project name\", Warehouse, Priority) "
                       "VALUES (?, ?, ?, ?, '0101', 3)",
                       {r.jobId, r.splitLevel, r.marked ? 1 : 0, r.project});
    }
    // JobID, level, Marked and project as one text per row, so a round trip can be compared row
    // for row.
    const QString fileRows = "SELECT JobID || ':' || SplitLevel || ':' || Marked || ':' || \"project name\" FROM JobHeader";
    const QStringList before = [&] {
        QStringList out;
        for (const QVariantList &r : OpenSqlite(file)->rows(fileRows))
            out << r.value(0).toString();
        out.sort();
        return out;
    }();
    open();
    ASSERT_TRUE(frm->connected());
    IsSqlServer = true;
    frm->resize(1024, 768);
    frm->edtSQLTarnwickMDB->setText(file);
    // A real mouse click through the button, with the window at a smaller size.
    QTest::mouseClick(frm->btnAddToSql, Qt::LeftButton);
    EXPECT_EQ(f.prompter.lastCaption(), "Jobs Imported");
    // All five rows are counted for 0101, the whole-job record included.
    EXPECT_TRUE(f.prompter.lastText().endsWith("    0101: 5\r\nTotal added to SQL Server data: 5"))
        << f.prompter.lastText().toStdString();
    EXPECT_EQ(column("SELECT JobID || ':' || SplitLevel || ':' || Marked || ':' || \"project name\" FROM JobHeader"),
              before);
    EXPECT_EQ(frm->lblRecordCount->text(), "Record Count: 5");

    // A synch answered Yes: the file comes back with every row of the job.
    f.prompter.answers = {IDOK, IDYES};
    QTest::mouseClick(frm->btnSynchSQLMDB, Qt::LeftButton);
    EXPECT_EQ(f.prompter.lastText(), "Added 5 entries to Job.Qsd");
    QStringList after;
    for (const QVariantList &r : OpenSqlite(file)->rows(fileRows))
        after << r.value(0).toString();
    after.sort();
    // After clearing, all five server rows come back into the file unchanged.
    EXPECT_EQ(after, before);
    // The synch's own import adds nothing, so the server still holds five rows.
    EXPECT_EQ(column("SELECT COUNT(*) FROM JobHeader"), QStringList({"5"}));
    frm->grab().save(QCoreApplication::applicationDirPath() + "/sql_import_split_job.png");
    close();
}

// The export rewrites a file under new IDs: when that file is the one the
// main window has open (the same file, whatever its name), the main window
// is to open the branch again; another branch's file is none of its business.
TEST_F(SqlImportWindowDb, AnExportIntoTheMainWindowsOwnFileHasItReopened)
{
    const QString own = f.makeFileBranch("0101");
    const QString elsewhere = f.makeFileBranch("0202");
    // The main window's name of its file: another name of the same file.
    const QString mainFolder = f.folders.root() + "main/";
    QDir().mkpath(mainFolder);
    // A hard link makes the main window's path and the branch file one file under two names, so
    // only a check on the files themselves, not on their names, sees them as the same. link
    // returns 0 on success.
    ASSERT_EQ(::link(QFile::encodeName(own).constData(), QFile::encodeName(mainFolder + "job.qsd").constData()), 0);
    addJob("0101", "Served", "S1");
    addJob("0202", "Served", "S2");
    struct Case {
        const char *name;
        const QString &file;
        int clearFirst;
        bool jobOnServerOnly;   // the export has a job to add
        bool reopened;
    };
    // Clearing rewrites the own file, so it is reopened even with nothing to add. Not cleared, it
    // is reopened only when a job was added. Another branch's file never is.
    const Case cases[] = {
        {"the own file, cleared first", own, IDYES, false, true},
        {"the own file, not cleared, a job added", own, IDNO, true, true},
        {"the own file, not cleared, nothing to add", own, IDNO, false, false},
        {"another branch's file, cleared first", elsewhere, IDYES, true, false},
    };
    open();
    ASSERT_TRUE(frm->connected());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every server job already in the file, unless one is to be added.
        for (const QString &file : {own, elsewhere}) {
            auto fc = OpenSqlite(file);
            fc->execute("DELETE FROM JobHeader");
            const QString code = file == own ? "0101" : "0202";
            if (!c.jobOnServerOnly)
                fc->execute("INSERT INTO JobHeader (\"project name\", JobID, Warehouse, Priority) VALUES ('Served', ?, ?, 3)",
                            {file == own ? "S1" : "S2", code});
        }
        // DataFolder and ScheduleFileName name the main window's file by the link's path, not by
        // the branch's.
        DataFolder = mainFolder;
        ScheduleFileName = "job.qsd";
        // Reset per case so the flag shows this export only.
        transferred = false;
        // Index 0 is 0101 and 1 is 0202, in the list's order from SetUp.
        frm->cboBranchDisplay->setCurrentIndex(c.file == own ? 0 : 1);
        frm->edtSQLTarnwickMDB->setText(c.file);
        // The only question answered is "Clear first?".
        f.prompter.answers = {c.clearFirst};
        QTest::mouseClick(frm->btnAddToMDB, Qt::LeftButton);
        EXPECT_EQ(f.prompter.lastCaption(), "Export complete") << f.prompter.lastText().toStdString();
        EXPECT_EQ(transferred, c.reopened);
    }
    close();
}
