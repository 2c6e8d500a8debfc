// The branch update window over a LocationsInit.mdb template and a Matl.mdb
// made by the tests (and the genuine Jet file read in place): the flags of
// the comparison read back from both files, the code entry, the version
// question and reminder at closing, and the ways out when a file or folder
// is missing.
#include "admin/AdminServices.h"
#include "admin/BranchUpdateFrm.h"
#include "common/ProgramGlobals.h"
#include "datastore/ScheduleDatabase.h"
#include "jobs/JobFileReader.h"
#include "platform/IniStore.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/grid/BandedGridView.h"
#include "tests/support/DamagedJet.h"
#include "tests/support/JetFixture.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/TestConnections.h"
#include "tests/support/TestFolders.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

// --- the rules --------------------------------------------------------------------------------

TEST(BranchUpdateRules, CodeEntryPadsShortPositiveNumbers)
{
    // Each pair is the typed text and the code it is stored as, traced through BranchCodeEntry.
    // "7" and "123" are padded with leading zeros to four characters. "1234" and "12345" already
    // have four or more and stay as they are. "AB" is no number and stays as typed. "0" stays "0",
    // since only positive numbers are padded. " 9" loses its space and is padded to "0009".
    const std::pair<const char *, const char *> cases[] = {
        {"7", "0007"}, {"12", "0012"}, {"AB", "AB"}, {"12345", "12345"},
        {"0", "0"},    {"123", "0123"}, {"1234", "1234"}, {" 9", "0009"},
        // The shared number reading drops what is no digit: the sign too.
        {"-3", "0003"},
    };
    // The typed text is streamed into the failure message, so a failing pair names itself.
    for (const auto &[typed, stored] : cases)
        EXPECT_EQ(BranchCodeEntry(typed), stored) << typed;
}

// The texts are compared character for character, so any change to the wording, spelling or line
// breaks of these messages must be made here too.
TEST(BranchUpdateRules, MessageTexts)
{
    // ProgramFolder is a global read by MissingTemplateFolderText. It is saved and put back so
    // other tests see it unchanged. The check in between uses EXPECT, not ASSERT, so the restore
    // is always reached.
    const QString saved = ProgramFolder;
    ProgramFolder = "/opt/tarnwick/";
    // The folder passed in is named as the missing one. The current ProgramFolder appears as the
    // place to copy LocationsInit.MDB from.
    EXPECT_EQ(MissingTemplateFolderText("/opt/tarnwick/Install/"),
              "The expected folder does not exist:\r\n/opt/tarnwick/Install/\r\n\r\n"
              "Please create this folder, run TarnwickSetup.EXE, then copy the LocationsInit.MDB from "
              "/opt/tarnwick/ to that folder before running Tarnwick again.");
    ProgramFolder = saved;
    // The question offers one above the version given: 41 gives 42.
    EXPECT_EQ(VersionNotRaisedText(41), "LocattionsInit Version has not been udpated, although changes were made\r\n"
                                        "Do you want to change it to 42");
    // The reminder takes the version itself, not the one above it.
    EXPECT_EQ(WebUpdateReminderText(42),
              "Be sure to update the Vesions.TXT file that is placed on the web with TarnwickLocationsFile=42");
}

// --- the window -------------------------------------------------------------------------------

std::unique_ptr<Connection> Open(const QString &path)
{
    // Each call opens its own connection to the file. The tests mostly use the result as a
    // temporary, so it is destroyed at the end of that statement.
    auto c = std::make_unique<Connection>();
    c->open(SqliteConnectionSettings(path));
    return c;
}

// One row of a branch list: the code goes to the Warehouse column and the name to Name.
struct Branch {
    QString code, name;
};

// An unreadable or absent file hashes to an empty array, so a file missing both before and after
// also compares equal. The tests use the hash to show that a file was left byte for byte as it
// was.
QByteArray Sha(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Each test gets a fresh fixture with its own folder tree. Its prompter records every box and file
// question and hands back queued answers. The window is created only by open().
class BranchUpdateWindow : public ::testing::Test {
protected:
    TestFolders folders;
    RecordingPrompter prompter;
    // This is initialised when the fixture is constructed, before SetUp points ProgramFolder at
    // the test's folder, so it holds the value from before the test.
    QString savedProgramFolder = ProgramFolder;
    QString initFolder, matlFolder;
    // Null until open(). Tests that open the window more than once reset it between passes.
    std::unique_ptr<TfrmBranchUpdate> frm;

    void SetUp() override
    {
        // The program folder, the template folder and the material folder all live under the
        // test's own root. Both stored folders are created, so only the files inside them decide
        // the outcome.
        ProgramFolder = folders.programFolder();
        initFolder = folders.root() + "install/";
        matlFolder = folders.root() + "lumarest/";
        QDir().mkpath(initFolder);
        QDir().mkpath(matlFolder);
    }
    void TearDown() override
    {
        // The window is destroyed first, while ProgramFolder still names the test's folder, and
        // only then is the global put back.
        frm.reset();
        ProgramFolder = savedProgramFolder;
    }

    QString initPath() const { return initFolder + "LocationsInit.mdb"; }
    QString matlPath() const { return matlFolder + "Matl.mdb"; }

    void makeTemplate(const QList<Branch> &rows, int version = 5, const QString &path = QString())
    {
        // An empty path means the default template in install/. The defaults test and the
        // long-path test pass their own path.
        const QString file = path.isEmpty() ? initPath() : path;
        CreateBranchTemplate(file);
        auto c = Open(file);
        // SortOrder numbers the rows 1, 2, 3 in list order, which the dragging test relies on.
        c->execute("UPDATE system SET AdminVersion = ?", {version});
        int order = 1;
        for (const Branch &b : rows)
            c->execute("INSERT INTO Branches (Warehouse, Name, SortOrder) VALUES (?, ?, ?)", {b.code, b.name, order++});
    }
    void makeMaterial(const QList<Branch> &rows, int version = 77)
    {
        auto c = Open(matlPath());
        // The material file is built by hand, with the columns the right-hand grid shows and the
        // flag the comparison writes. The refused-column test builds it again with one column left
        // out.
        c->execute("CREATE TABLE Branches (ID INTEGER PRIMARY KEY AUTOINCREMENT, Warehouse TEXT, Name TEXT, "
                   "Satellite BOOLEAN, VantrelAccountName TEXT, Region TEXT, MissingInOtherTable BOOLEAN)");
        c->execute("CREATE TABLE System (AdminVersion INTEGER)");
        // Every row gets Satellite 1, Region 'East' and a cleared flag. The copy test reads these
        // values back.
        c->execute("INSERT INTO System (AdminVersion) VALUES (?)", {version});
        for (const Branch &b : rows)
            c->execute("INSERT INTO Branches (Warehouse, Name, Satellite, Region, MissingInOtherTable) "
                       "VALUES (?, ?, 1, 'East', 0)",
                       {b.code, b.name});
    }
    void writeFolders(const QString &init, const QString &matl)
    {
        IniStore ini = IniStore::forKey(RegistryKeyName);
        // The window takes its two folders from the Update section under RegistryKeyName. save()
        // writes them out so that a store opened later reads them.
        ini.writeString("Update", "LocationsInitDirectory", init);
        ini.writeString("Update", "MatlDirectory", matl);
        ini.save();
    }
    void open()
    {
        // The window is created fresh and shown. The pass of events lets the work started by
        // showing run, so boxes raised while opening are already recorded when the test looks.
        frm = std::make_unique<TfrmBranchUpdate>();
        frm->show();
        QCoreApplication::processEvents();
    }
    void closeWindow()
    {
        // Two rounds of events are pumped, so work queued while the first round is handled also
        // runs before the test checks the closing boxes and the stored version.
        frm->setModalResult(mrOk);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // Code -> "missing,different" of the template.
    std::map<QString, QString> templateFlags()
    {
        // Read from the file on disk, not from the window's dataset, so these checks see only what
        // was written. A row with both flags set reads "1,1".
        std::map<QString, QString> out;
        for (const QVariantList &r :
             Open(initPath())->rows("SELECT Warehouse, MissingInOtherTable, DifferentLumarestName FROM Branches"))
            out[r[0].toString()] = QString::number(r[1].toInt()) + "," + QString::number(r[2].toInt());
        return out;
    }
    std::map<QString, int> materialFlags()
    {
        // Also read from disk. Only the missing flag is kept, because the material side carries no
        // name flag.
        std::map<QString, int> out;
        for (const QVariantList &r : Open(matlPath())->rows("SELECT Warehouse, MissingInOtherTable FROM Branches"))
            out[r[0].toString()] = r[1].toInt();
        return out;
    }
    // Reads the stored version from the template file, not from the version box.
    int storedVersion() { return Open(initPath())->scalar("SELECT AdminVersion FROM system").toInt(); }
    QStringList captions() const
    {
        QStringList out;
        // Captions come in the order the boxes were raised.
        for (const PromptRequest &r : prompter.boxes)
            out << r.caption;
        return out;
    }
    // Focuses the template row of a code and the column.
    void focusCell(const QString &code, const QString &column)
    {
        // locate makes the row with that code the dataset's current row. The grid's visible order
        // may differ from the dataset's, so the source row is mapped to its visible row before it
        // is focused. An ASSERT failure here returns only from this helper, and the calling test
        // goes on.
        ASSERT_TRUE(frm->adsBranches->locate("Warehouse", code));
        BandedGridView *v = frm->tvBranches;
        ASSERT_TRUE(v->setFocusedVisibleRow(v->visibleRowOfSource(frm->adsBranches->row())));
        v->setFocusedColumn(frm->branchColumn(column));
    }
    void typeInto(const QString &code, const QString &column, const QString &text)
    {
        focusCell(code, column);
        // startEditing opens the cell's editor with the text, and commitEditing writes it into the
        // row. The two rounds of events then let the window store the row and compare again; the
        // flag checks after each typeInto rely on this.
        ASSERT_TRUE(frm->tvBranches->startEditing(text));
        ASSERT_TRUE(frm->tvBranches->commitEditing());
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    GridCellStyle styleOf(bool templateSide, const QString &code, const QString &column)
    {
        Dataset *ds = templateSide ? frm->adsBranches : frm->adsLumarest;
        // Scans the dataset for the code. The last match wins, and the row stays -1 when the code
        // is absent.
        int row = -1;
        for (int r = 0; r < ds->recordCount(); ++r)
            if (ds->value(r, "Warehouse").toString() == code)
                row = r;
        GridCellContext cell;
        cell.sourceRow = row;
        cell.column = templateSide ? frm->branchColumn(column) : frm->lumarestColumn(column);
        // Calls the window's style handler directly with a default style, so the colour is known
        // without painting the grid.
        return templateSide ? frm->branchCellStyle(cell, GridCellStyle{}) : frm->lumarestCellStyle(cell, GridCellStyle{});
    }
    bool red(bool templateSide, const QString &code, const QString &column)
    {
        // Only a pure red background counts as a flagged cell.
        return styleOf(templateSide, code, column).background == QColor(0xFF, 0, 0);
    }
};

TEST_F(BranchUpdateWindow, ComparisonFlagsReadBackFromBothFiles)
{
    // Traced: 0001 matches on both sides. 0002's name differs ("South Yard" against "South"). 0003
    // exists only in the template, and 0004 only in Matl.mdb.
    makeTemplate({{"0001", "North"}, {"0002", "South Yard"}, {"0003", "East"}});
    makeMaterial({{"0001", "North"}, {"0002", "South"}, {"0004", "West"}});
    // A stale flag of an earlier comparison is cleared.
    Open(matlPath())->execute("UPDATE Branches SET MissingInOtherTable = 1 WHERE Warehouse = '0001'");
    writeFolders(initFolder, matlFolder);
    open();

    // A good pair raises no box. If one was raised, its last text is printed to show what it said.
    EXPECT_TRUE(prompter.boxes.isEmpty()) << prompter.lastText().toStdString();
    EXPECT_EQ(frm->lblBranches->text(), initPath());
    EXPECT_EQ(frm->lblLumarest->text(), matlPath());
    // Matl.mdb's version is shown in a label with the "Vers: " prefix, while the template's
    // version sits in an edit box.
    EXPECT_EQ(frm->lblMatlVersion->text(), "Vers: 77");
    EXPECT_EQ(frm->edtInitAdminVersion->text(), "5");
    EXPECT_TRUE(frm->edtInitAdminVersion->isEnabled());
    // This is the version read at opening; the version box test shows it does not follow later
    // edits.
    EXPECT_EQ(frm->AdminVersionAtOpen, 5);
    // The material file made by the tests is SQLite, not Jet.
    EXPECT_FALSE(frm->materialIsJet());

    // "missing,different": a code only here, a name Lumarest spells otherwise.
    const std::map<QString, QString> expected{{"0001", "0,0"}, {"0002", "0,1"}, {"0003", "1,1"}};
    // 0003 is both missing and counted as different, so it reads "1,1". 0002 differs only by name,
    // so it reads "0,1".
    EXPECT_EQ(templateFlags(), expected);
    // On the material side, 0001's stale flag has been cleared to 0. 0004 is absent from the
    // template, so it is set to 1.
    const std::map<QString, int> expectedMaterial{{"0001", 0}, {"0002", 0}, {"0004", 1}};
    EXPECT_EQ(materialFlags(), expectedMaterial);

    // The flagged cells are drawn red, on both sides.
    EXPECT_TRUE(red(true, "0002", "colName"));
    // A name mismatch marks only the name cell. A missing code marks the code cell, as 0003 shows.
    EXPECT_FALSE(red(true, "0002", "colWarehouse"));
    EXPECT_TRUE(red(true, "0003", "colWarehouse"));
    EXPECT_FALSE(red(true, "0001", "colName"));
    EXPECT_TRUE(red(false, "0004", "colWarehouse"));
    EXPECT_FALSE(red(false, "0001", "colWarehouse"));
    // The material side marks only codes, so 0004's name stays uncoloured.
    EXPECT_FALSE(red(false, "0004", "colName"));
    // The picture is saved beside the test binary for a person to look at; nothing checks it.
    frm->grab().save(QCoreApplication::applicationDirPath() + "/branch_update_window.png");

    // Correcting the name and leaving the cell clears its mark.
    typeInto("0002", "colName", "South");
    // After "South" is typed, the comparison runs again. 0002 goes from "0,1" to "0,0", while 0003
    // keeps "1,1".
    const std::map<QString, QString> corrected{{"0001", "0,0"}, {"0002", "0,0"}, {"0003", "1,1"}};
    EXPECT_EQ(templateFlags(), corrected);
    EXPECT_FALSE(red(true, "0002", "colName"));
    // The closing test below shows that an edit like this leads to the version question at
    // closing.
    EXPECT_TRUE(frm->BranchListChanged);
    // The edited row stays the current one.
    EXPECT_EQ(frm->adsBranches->value("Warehouse").toString(), "0002");
}

TEST_F(BranchUpdateWindow, AFailingResetLeavesBothFilesFlagsAsTheyWere)
{
    // At this point LOCK exists only in Matl.mdb and is flagged 1, and 0002 exists only in the
    // template and reads "1,1".
    makeTemplate({{"0001", "North"}, {"0002", "South"}});
    makeMaterial({{"0001", "North"}, {"LOCK", "Locked"}});
    writeFolders(initFolder, matlFolder);
    open();
    const std::map<QString, QString> before{{"0001", "0,0"}, {"0002", "1,1"}};
    ASSERT_EQ(templateFlags(), before);
    ASSERT_EQ(materialFlags()["LOCK"], 1);

    // Matl.mdb now refuses its reset; the template's names would flag otherwise.
    Open(matlPath())->execute("CREATE TRIGGER refuse BEFORE UPDATE OF MissingInOtherTable ON Branches "
                              "WHEN OLD.Warehouse = 'LOCK' AND NEW.MissingInOtherTable = 0 "
                              "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    Open(initPath())->execute("UPDATE Branches SET Name = 'Elsewhere' WHERE Warehouse = '0001'");
    // CompareBranchLists reports the failure as false. Neither file keeps any part of the new
    // comparison: the template's flags are as before, 0001 included even though its name now
    // differs, and LOCK keeps 1.
    EXPECT_FALSE(frm->CompareBranchLists());
    EXPECT_EQ(templateFlags(), before);
    EXPECT_EQ(materialFlags()["LOCK"], 1);
}

TEST_F(BranchUpdateWindow, GenuineJetFileWithoutBranchesIsTooOldAndUntouched)
{
    const QString fixture = JetFixture();
    TARNWICK_REQUIRE_JET_FIXTURE(fixture);
    makeTemplate({{"0001", "North"}});
    // QFile::link lets the window read the fixture in place. The hash is taken of the fixture
    // itself, so any write through the link would show.
    ASSERT_TRUE(QFile::link(fixture, matlPath()));
    const QByteArray hash = Sha(fixture);
    writeFolders(initFolder, matlFolder);
    open();

    // Only one box is raised: the too-old notice, with no search question after it.
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.boxes[0].text, "Matl.mdb file version is too old");
    EXPECT_EQ(prompter.boxes[0].caption, "Select more current version");
    // The label falls back to its placeholder, and the version label is emptied.
    EXPECT_EQ(frm->lblLumarest->text(), "Matl.mdb location not defined");
    EXPECT_EQ(frm->lblMatlVersion->text(), "");
    EXPECT_FALSE(frm->adsLumarest->isOpen());
    // The left side works on.
    EXPECT_TRUE(frm->adsBranches->isOpen());
    // With no material file open, 0001 is not marked missing.
    EXPECT_EQ(templateFlags().at("0001"), "0,0");
    closeWindow();
    // Closing must not write the Jet file either.
    EXPECT_EQ(Sha(fixture), hash);
}

// A Matl.mdb with the flag column but without a column the right-hand grid
// shows (or the key the comparison writes by) is refused as a too-old one,
// once; the grid it would have filled is never painted from it, and the
// template side works on.
TEST_F(BranchUpdateWindow, MaterialFileLackingAShownColumnIsRefusedOnce)
{
    for (const QString &missing : QStringList{"Satellite", "VantrelAccountName", "Region", "ID"}) {
        SCOPED_TRACE(missing.toStdString());
        // Each pass starts from nothing. Earlier boxes are forgotten, and both files are deleted
        // so the template and the hand-made Matl.mdb are created anew.
        prompter.boxes.clear();
        QFile::remove(initPath());
        QFile::remove(matlPath());
        makeTemplate({{"0001", "North"}, {"0002", "South"}});
        {
            QStringList columns{"ID INTEGER PRIMARY KEY AUTOINCREMENT", "Warehouse TEXT", "Name TEXT",
                                "Satellite BOOLEAN", "VantrelAccountName TEXT", "Region TEXT",
                                "MissingInOtherTable BOOLEAN"};
            // The trailing space keeps the name from matching a longer column that merely starts
            // with it.
            columns.removeIf([&](const QString &c) { return c.startsWith(missing + " "); });
            auto c = Open(matlPath());
            c->execute("CREATE TABLE Branches (" + columns.join(", ") + ")");
            c->execute("CREATE TABLE System (AdminVersion INTEGER)");
            c->execute("INSERT INTO System (AdminVersion) VALUES (77)");
            // The row names only columns present in every pass.
            c->execute("INSERT INTO Branches (Warehouse, Name, MissingInOtherTable) VALUES ('0001', 'North', 0)");
        }
        const QByteArray hash = Sha(matlPath());
        writeFolders(initFolder, matlFolder);
        open();
        // Painted again and again, as after closing a box.
        for (int i = 0; i < 5; ++i) {
            // The right-hand grid is repainted and the window grabbed five times. The single box
            // checked below shows that painting never raises the notice again.
            frm->tvLumarest->viewport()->repaint();
            (void)frm->grab();
            QCoreApplication::processEvents();
        }
        ASSERT_EQ(prompter.boxes.size(), 1);
        EXPECT_EQ(prompter.boxes[0].text, "Matl.mdb file version is too old");
        EXPECT_EQ(prompter.boxes[0].caption, "Select more current version");
        EXPECT_EQ(frm->lblLumarest->text(), "Matl.mdb location not defined");
        EXPECT_EQ(frm->lblMatlVersion->text(), "");
        EXPECT_FALSE(frm->adsLumarest->isOpen());
        // No row is shown from the refused file.
        EXPECT_EQ(frm->tvLumarest->visibleRowCount(), 0);
        if (missing == "Satellite")
            frm->grab().save(QCoreApplication::applicationDirPath() + "/branch_update_material_refused.png");

        // The template side works on: a name typed is stored.
        typeInto("0001", "colName", "North Yard");
        // The typed name reached the template file even though the material side is closed.
        EXPECT_EQ(Open(initPath())->scalar("SELECT Name FROM Branches WHERE Warehouse = '0001'").toString(),
                  "North Yard");
        // Typing raises no further box.
        EXPECT_EQ(prompter.boxes.size(), 1);
        // This answer is queued for the version question that closing asks after the edit; No
        // keeps the stored version.
        prompter.answers.push_back(IDNO);   // the version stays
        closeWindow();
        // The notice from opening comes first, then the version question and the reminder, in that
        // order.
        EXPECT_EQ(captions(), QStringList({"Select more current version", "Warning", "Web Update"}));
        EXPECT_EQ(Sha(matlPath()), hash);
        // The window is destroyed before the next pass, so open() builds a new window on the new
        // files.
        frm.reset();
    }
}

// A Jet material file that hangs the reader: the window's own problem box,
// within the reader's time limit, and the file untouched.
TEST_F(BranchUpdateWindow, DamagedJetMaterialFileIsAProblemNotAHang)
{
    const QString fixture = JetFixture();
    TARNWICK_REQUIRE_JET_FIXTURE(fixture);
    makeTemplate({{"0001", "North"}});
    QFile genuine(fixture);
    ASSERT_TRUE(genuine.open(QIODevice::ReadOnly));
    {
        // The damaged file is written as a copy, so the fixture itself is never given to the
        // window.
        QFile out(matlPath());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // JetWithLoopingCatalog builds the damaged bytes from the genuine file's bytes.
        out.write(JetWithLoopingCatalog(genuine.readAll()));
    }
    const QByteArray hash = Sha(matlPath());
    writeFolders(initFolder, matlFolder);
    // Queued before open(), because the problem box is raised while opening.
    prompter.answers.push_back(IDNO);   // no search for another file
    open();

    ASSERT_EQ(prompter.boxes.size(), 1);
    // Only the fixed part of the text is checked; on failure the whole text is printed.
    EXPECT_TRUE(prompter.boxes[0].text.contains("could not be read within")) << prompter.boxes[0].text.toStdString();
    EXPECT_EQ(frm->lblLumarest->text(), "Matl.mdb location not defined");
    EXPECT_FALSE(frm->adsLumarest->isOpen());
    // The template side stays open.
    EXPECT_TRUE(frm->adsBranches->isOpen());
    closeWindow();
    // Closing leaves the damaged file as it was.
    EXPECT_EQ(Sha(matlPath()), hash);
}

// The window's copy of a material file read through the job file reader (a
// Jet file's way in): every row and the version, the file left as it was.
TEST_F(BranchUpdateWindow, MaterialCopyHoldsTheReadersRowsAndLeavesTheFile)
{
    // Version 12 and two rows. 0004 is then given a flag and an account name, so every copied
    // column has a value to check.
    makeMaterial({{"0001", "North"}, {"0004", "West"}}, 12);
    Open(matlPath())->execute("UPDATE Branches SET MissingInOtherTable = 1, VantrelAccountName = 'V1' "
                              "WHERE Warehouse = '0004'");
    const QByteArray hash = Sha(matlPath());
    // This connection is filled only through CopyMaterialBranches, never from the file directly.
    Connection memory;
    {
        // The reader lives in its own scope, so it is destroyed before the copy is checked and the
        // file is hashed.
        std::unique_ptr<JobFileReader> reader = OpenSqliteJobFile(matlPath());
        CopyMaterialBranches(*reader, memory);
    }
    const QList<QVariantList> rows = memory.rows(
        "SELECT Warehouse, Name, Satellite, VantrelAccountName, Region, MissingInOtherTable FROM Branches ORDER BY ID");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0][0].toString(), "0001");
    EXPECT_EQ(rows[1][1].toString(), "West");
    // Satellite 1 and Region 'East' come from makeMaterial's defaults.
    EXPECT_EQ(rows[1][2].toInt(), 1);
    EXPECT_EQ(rows[1][3].toString(), "V1");
    EXPECT_EQ(rows[1][4].toString(), "East");
    EXPECT_EQ(rows[1][5].toInt(), 1);
    EXPECT_EQ(memory.scalar("SELECT AdminVersion FROM System").toInt(), 12);
    // Flags set on the copy stay there.
    memory.execute("UPDATE Branches SET MissingInOtherTable = ?", {false});
    // The copy is closed before hashing. An unchanged hash shows the cleared flag never reached
    // Matl.mdb.
    memory.close();
    EXPECT_EQ(Sha(matlPath()), hash);
}

TEST_F(BranchUpdateWindow, CodesTypedAreStoredAsTheyAreEntered)
{
    makeTemplate({{"0001", "North"}, {"0002", "South"}});
    makeMaterial({{"0001", "North"}, {"0002", "South"}});
    writeFolders(initFolder, matlFolder);
    open();
    // "7" goes through the code entry rule and is stored as "0007".
    typeInto("0002", "colWarehouse", "7");
    EXPECT_EQ(templateFlags().count("0007"), 1u);
    // Traced: 0007 has no match in Matl.mdb, so the missing flag is set, while the name flag stays
    // 0.
    EXPECT_EQ(templateFlags().at("0007"), "1,0");   // no such code in Matl.mdb
    // 0002 has left the template, so Matl.mdb's 0002 is now flagged.
    EXPECT_EQ(materialFlags().at("0002"), 1);
    // Letters are stored as typed, so the code becomes "AB".
    typeInto("0007", "colWarehouse", "AB");
    EXPECT_EQ(templateFlags().count("AB"), 1u);
    EXPECT_TRUE(frm->BranchListChanged);
    // The sibling's rows are never edited.
    frm->tvLumarest->setFocusedColumn(frm->lumarestColumn("colName"));
    // startEditing fails on the right-hand grid.
    EXPECT_FALSE(frm->tvLumarest->startEditing("X"));
}

TEST_F(BranchUpdateWindow, AddAndDeleteChangeTheTemplateAtOnce)
{
    makeTemplate({{"0001", "North"}, {"0002", "South"}});
    makeMaterial({{"0001", "North"}, {"0002", "South"}});
    writeFolders(initFolder, matlFolder);
    open();
    frm->mnuAddClick();
    QCoreApplication::processEvents();
    // Read from disk, with the code passed as a bound value.
    const QList<QVariantList> added =
        Open(initPath())->rows("SELECT MainColor, MissingInOtherTable FROM Branches WHERE Warehouse = ?", {"????"});
    ASSERT_EQ(added.size(), 1);
    EXPECT_EQ(added[0][0].toInt(), 16777215);
    EXPECT_EQ(added[0][1].toInt(), 1);   // compared at once
    // The new row becomes the current one.
    EXPECT_EQ(frm->adsBranches->value("Warehouse").toString(), "????");
    EXPECT_TRUE(frm->BranchListChanged);

    focusCell("0001", "colName");
    // The focused row, 0001, is deleted without any question and is gone from the file straight
    // away.
    frm->mnuDeleteClick();
    EXPECT_TRUE(prompter.boxes.isEmpty());
    EXPECT_EQ(Open(initPath())->scalar("SELECT COUNT(*) FROM Branches WHERE Warehouse = '0001'").toInt(), 0);
}

TEST_F(BranchUpdateWindow, PendingTemplateEditIsStoredWhenTheFocusLeaves)
{
    makeTemplate({{"0001", "North"}, {"0002", "South"}});
    makeMaterial({{"0001", "North"}, {"0002", "South"}});
    writeFolders(initFolder, matlFolder);
    open();
    // Reads the column straight from the file each time it is called.
    auto target = [this] {
        return Open(initPath())->scalar("SELECT FolderCopyTarget FROM Branches WHERE Warehouse = ?", {"0001"});
    };
    frm->activateWindow();
    // The window is made active so that the focus changes below deliver focus events to its grids.
    QApplication::setActiveWindow(frm.get());
    // Typed and left open in its editor: the other grid takes the focus.
    focusCell("0001", "colFolderCopyTarget");
    frm->tvBranches->setFocus();
    // The editor is left open with the text. Moving the focus to the material grid has to store
    // it.
    ASSERT_TRUE(frm->tvBranches->startEditing("/srv/one/"));
    frm->tvLumarest->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(target().toString(), "/srv/one/");
    // After storing, the dataset has left its edit state.
    EXPECT_FALSE(frm->adsBranches->isEditing());
    // Typed and written into the row, then the template grid loses the focus.
    frm->tvBranches->setFocus();
    focusCell("0001", "colFolderCopyTarget");
    ASSERT_TRUE(frm->tvBranches->startEditing("/srv/two/"));
    // This time the text is committed into the row but not yet stored; moving the focus to the
    // version box stores it.
    ASSERT_TRUE(frm->tvBranches->commitEditing());
    frm->edtInitAdminVersion->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(target().toString(), "/srv/two/");
    EXPECT_TRUE(frm->BranchListChanged);
}

TEST_F(BranchUpdateWindow, ActivationReopensAClosedTemplateUnlessAbandoned)
{
    makeTemplate({{"0001", "North"}});
    makeMaterial({{"0001", "North"}});
    writeFolders(initFolder, matlFolder);
    open();
    QWidget other;
    auto activate = [&](QWidget *w) {
        w->show();
        w->activateWindow();
        QApplication::setActiveWindow(w);
        QCoreApplication::processEvents();
    };
    activate(frm.get());
    // After the first activation, the template dataset is closed by hand.
    frm->adsBranches->close();
    activate(&other);
    activate(frm.get());
    // Activating the window again, after another window had the focus, reopens the template.
    EXPECT_TRUE(frm->adsBranches->isOpen());

    frm->adsBranches->close();
    // With UpdateAbandoned set, the next activation leaves the template closed.
    frm->UpdateAbandoned = true;
    activate(&other);
    activate(frm.get());
    EXPECT_FALSE(frm->adsBranches->isOpen());
}

TEST_F(BranchUpdateWindow, DraggingATemplateRowRenumbersTheList)
{
    makeTemplate({{"0001", "North"}, {"0002", "South"}, {"0003", "East"}});
    makeMaterial({{"0001", "North"}});
    writeFolders(initFolder, matlFolder);
    open();
    focusCell("0003", "colName");
    GridHooks &h = frm->tvBranches->hooks();
    GridDragInfo drag;
    // The focused row, 0003, is the one dragged.
    drag.sourceRow = frm->adsBranches->row();
    drag.target.kind = GridHitKind::Cell;
    drag.target.sourceRow = drag.sourceRow;   // over the dragged (focused) row itself
    // Dropping a row on itself is refused.
    EXPECT_FALSE(h.dragOver(drag));
    drag.target.kind = GridHitKind::Header;
    drag.target.sourceRow = 0;
    // A header is no drop target.
    EXPECT_FALSE(h.dragOver(drag));
    drag.target.kind = GridHitKind::Cell;
    // A cell of source row 0 is accepted as a target.
    ASSERT_TRUE(h.dragOver(drag));
    h.drop(drag);
    QStringList order;
    for (const QVariantList &r : Open(initPath())->rows("SELECT Warehouse, SortOrder FROM Branches ORDER BY SortOrder"))
        order << r[0].toString() + ":" + r[1].toString();
    // Traced: 0003 moves in front of the target row, and SortOrder is rewritten 1, 2, 3 with no
    // gaps, giving 0003:1, 0001:2, 0002:3.
    EXPECT_EQ(order.join(' '), "0003:1 0001:2 0002:3");
    // The moved row stays current.
    EXPECT_EQ(frm->adsBranches->value("Warehouse").toString(), "0003");
    EXPECT_TRUE(frm->BranchListChanged);
}

TEST_F(BranchUpdateWindow, VersionBoxStoresWhatIsTypedAndKeepsTheVersionWhenCleared)
{
    makeTemplate({{"0001", "North"}}, 5);
    makeMaterial({{"0001", "North"}});
    writeFolders(initFolder, matlFolder);
    open();
    QLineEdit *box = frm->edtInitAdminVersion;
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, "8");
    // Return stores the typed 8 at once.
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(storedVersion(), 8);
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    ASSERT_EQ(box->text(), "");
    // The cleared box is not stored as a value: the version stays 8, and the box shows 8 again.
    frm->PostPendingEdits();
    EXPECT_EQ(storedVersion(), 8);
    EXPECT_EQ(box->text(), "8");
    // AdminVersionAtOpen still holds the 5 read at opening.
    EXPECT_EQ(frm->AdminVersionAtOpen, 5);
}

// The closing cases: what was changed, how the version box was left, the
// answer to the version question; then the messages and the stored version.
TEST_F(BranchUpdateWindow, ClosingRaisesTheVersionWhenTheListChanged)
{
    struct Case {
        const char *name;
        bool change;
        const char *typedVersion;   // nullptr: the box left alone
        int answer;
        QStringList captions;
        int version;
    };
    // Traced from version 5. Answering Yes raises it to 6, the version VersionNotRaisedText(5)
    // offers, and No keeps 5. A version typed by hand (9) skips the warning, and only the reminder
    // shows 9. With no change, no box is raised at all.
    const Case cases[] = {
        {"changed, answered Yes", true, nullptr, IDYES, {"Warning", "Web Update"}, 6},
        {"changed, answered No", true, nullptr, IDNO, {"Warning", "Web Update"}, 5},
        {"changed, raised by hand", true, "9", IDYES, {"Web Update"}, 9},
        {"no change", false, nullptr, IDYES, {}, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(initPath());
        QFile::remove(matlPath());
        makeTemplate({{"0001", "North"}}, 5);
        makeMaterial({{"0001", "North"}});
        writeFolders(initFolder, matlFolder);
        prompter.boxes.clear();
        open();
        // The version is typed into the box without Return, before any edit to the list.
        if (c.typedVersion) {
            frm->edtInitAdminVersion->setFocus();
            frm->edtInitAdminVersion->selectAll();
            QTest::keyClicks(frm->edtInitAdminVersion, c.typedVersion);
        }
        if (c.change)
            typeInto("0001", "colFolderCopyTarget", "/srv/north/");
        // A single answer is queued for the version question; in the cases that never ask it, it
        // goes unused.
        prompter.answers = {c.answer};
        closeWindow();
        // Closing hides the window.
        EXPECT_FALSE(frm->isVisible());
        EXPECT_EQ(captions(), c.captions);
        EXPECT_EQ(storedVersion(), c.version);
        // When the warning appears it is the first box, and it names the version read at opening.
        if (c.captions.contains("Warning")) {
            EXPECT_EQ(prompter.boxes[0].text, VersionNotRaisedText(5));
        }
        // The reminder is the last box, and it names the version finally stored.
        if (c.captions.contains("Web Update")) {
            EXPECT_EQ(prompter.boxes.last().text, WebUpdateReminderText(c.version));
        }
        // The window is destroyed so the next case opens a new one on fresh files.
        frm.reset();
    }
}

TEST_F(BranchUpdateWindow, DefaultFoldersAreWrittenAtClosingWithoutAnyMessage)
{
    // No stored folders: the program folder's Install/ and Matl.mdb's folder.
    const QString install = folders.programFolder() + "Install/";
    // The template is placed where the default template folder points, with version 3.
    QDir().mkpath(install);
    makeTemplate({{"0001", "North"}}, 3, install + "LocationsInit.mdb");
    open();
    EXPECT_EQ(frm->LocationsInitFolder, install);
    EXPECT_EQ(frm->MatlFolder, folders.programFolder());
    // No Matl.mdb there: the search question, answered No; nothing is created.
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.boxes[0].caption, "Problem opening file");
    EXPECT_TRUE(prompter.boxes[0].text.endsWith("\r\n\r\nDo you want to search for the file?"));
    // Answering No creates no Matl.mdb.
    EXPECT_FALSE(QFileInfo::exists(folders.programFolder() + "Matl.mdb"));
    EXPECT_EQ(frm->lblLumarest->text(), "Matl.mdb location not defined");
    prompter.boxes.clear();
    closeWindow();
    // Closing raises no box, as nothing was changed.
    EXPECT_TRUE(prompter.boxes.isEmpty());
    const IniStore ini = IniStore::forKey(RegistryKeyName);
    // The folders used by default are written to the store at closing.
    EXPECT_EQ(ini.readString("Update", "LocationsInitDirectory"), install);
    EXPECT_EQ(ini.readString("Update", "MatlDirectory"), folders.programFolder());
}

TEST_F(BranchUpdateWindow, MissingTemplateFolderEndsTheWindowAndWritesNothing)
{
    // The stored template folder does not exist.
    writeFolders(folders.root() + "nowhere/", matlFolder);
    const QString iniPath = IniStore::keyFilePath(RegistryKeyName);
    // The store is hashed beforehand to show that the window writes nothing to it.
    const QByteArray iniBefore = Sha(iniPath);
    // The window ends with mrOk after its single box.
    EXPECT_EQ(ShowAdminWindow(AdminWindow::BranchUpdate, nullptr), mrOk);
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.boxes[0].caption, "MISSING FOLDER");
    EXPECT_EQ(prompter.boxes[0].text, MissingTemplateFolderText(folders.root() + "nowhere/"));
    EXPECT_EQ(Sha(iniPath), iniBefore);
    // The window does not create the missing folder.
    EXPECT_FALSE(QFileInfo::exists(folders.root() + "nowhere"));
}

TEST_F(BranchUpdateWindow, MissingTemplateFileAsksToSearchAndIsNeverCreated)
{
    makeMaterial({{"0001", "North"}});
    writeFolders(initFolder, matlFolder);
    // No: the window gives up and closes.
    prompter.answers = {IDNO};
    // ShowAdminWindow returns mrOk even though the window gave up.
    EXPECT_EQ(ShowAdminWindow(AdminWindow::BranchUpdate, nullptr), mrOk);
    // At least one box is required; only the first is checked, and it names the missing template's
    // path.
    ASSERT_GE(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.boxes[0].caption, "Problem opening file");
    EXPECT_TRUE(prompter.boxes[0].text.contains(initPath()));
    EXPECT_FALSE(QFileInfo::exists(initPath()));

    // Yes: the file question, starting in the folder, finds the template elsewhere.
    const QString elsewhere = folders.root() + "other/";
    QDir().mkpath(elsewhere);
    // A template with two rows in another folder, so the record count below shows which file was
    // loaded.
    makeTemplate({{"0001", "North"}, {"0009", "Far"}}, 2, elsewhere + "LocationsInit.mdb");
    prompter.boxes.clear();
    prompter.answers = {IDYES};
    // The file question answers with that template.
    prompter.files = {{true, elsewhere + "LocationsInit.mdb"}};
    open();
    ASSERT_EQ(prompter.fileQuestions.size(), 1);
    EXPECT_EQ(prompter.fileQuestions[0].filter, "Locations Files|LocationsInit.mdb");
    // The file question starts in the stored folder, even though the file is not there.
    EXPECT_EQ(prompter.fileQuestions[0].folder, initFolder);
    // The window's folder follows the chosen file.
    EXPECT_EQ(frm->LocationsInitFolder, elsewhere);
    EXPECT_EQ(frm->lblBranches->text(), elsewhere + "LocationsInit.mdb");
    EXPECT_FALSE(frm->UpdateAbandoned);
    EXPECT_EQ(frm->adsBranches->recordCount(), 2);
    // Nothing is created at the stored path.
    EXPECT_FALSE(QFileInfo::exists(initPath()));
    closeWindow();
    // The chosen folder is written at closing.
    EXPECT_EQ(IniStore::forKey(RegistryKeyName).readString("Update", "LocationsInitDirectory"), elsewhere);
}

TEST_F(BranchUpdateWindow, MaterialFileChosenByItsLabel)
{
    makeTemplate({{"0001", "North"}, {"0002", "South"}});
    // The stored material folder is never created.
    writeFolders(initFolder, folders.root() + "empty/");
    // This answers No to the search question.
    prompter.answers = {IDNO};   // no Matl.mdb in the stored folder
    open();
    EXPECT_FALSE(frm->adsLumarest->isOpen());
    EXPECT_TRUE(frm->adsBranches->isOpen());

    makeMaterial({{"0001", "North"}});
    prompter.files = {{true, matlPath()}};
    // Clicking the material label asks for the file, and the queued answer chooses the new
    // Matl.mdb.
    QTest::mouseClick(frm->lblLumarest, Qt::LeftButton);
    ASSERT_EQ(prompter.fileQuestions.size(), 1);
    EXPECT_EQ(prompter.fileQuestions[0].filter, "Material Files|Matl.mdb");
    // The folder is taken from the chosen file.
    EXPECT_EQ(frm->MatlFolder, matlFolder);
    EXPECT_TRUE(frm->adsLumarest->isOpen());
    // Loading the file runs the comparison: 0002 is absent from Matl.mdb and reads "1,1".
    EXPECT_EQ(templateFlags().at("0002"), "1,1");
}

TEST_F(BranchUpdateWindow, LongPathsAreCutInTheMiddleAndWholeInTheirTooltips)
{
    // A template deep in an install tree: wider than its label.
    const QString deep = folders.root() + "Shared Installs/Branch Programs/Tarnwick/Version 3/Install/Locations/";
    // The path is long enough to be wider than its label.
    QDir().mkpath(deep);
    makeTemplate({{"0001", "North"}}, 5, deep + "LocationsInit.mdb");
    makeMaterial({{"0001", "North"}});
    writeFolders(deep, matlFolder);
    open();
    // If the template did not open, the last box's text is printed.
    ASSERT_TRUE(frm->adsBranches->isOpen()) << prompter.lastText().toStdString();
    // One more round of events, so the labels have their widths before they are measured.
    QCoreApplication::processEvents();

    struct Case {
        const char *what;
        TElidedPathLabel *label;
        QString path, hint;
    };
    const QList<Case> cases = {
        {"template", frm->lblBranches, deep + "LocationsInit.mdb", "Click to select location of LocationsInit.mdb"},
        {"material", frm->lblLumarest, matlPath(), "Click to select location of Matl.mdb"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // text() keeps the full path, while shownText() is what fits in the label.
        EXPECT_EQ(c.label->text(), c.path);
        // The click hint first, then the whole path.
        EXPECT_EQ(c.label->toolTip(), c.hint + "\n" + c.path);
        // The shown text must fit the label's contents width and still end in the file's name.
        const QString shown = c.label->shownText();
        EXPECT_LE(c.label->fontMetrics().horizontalAdvance(shown), c.label->contentsRect().width());
        // The file's name stays in sight.
        EXPECT_TRUE(shown.endsWith(QFileInfo(c.path).fileName())) << shown.toStdString();
    }
    // The template's path is cut in the middle: its start and its name show.
    const QString shown = frm->lblBranches->shownText();
    // U+2026, the ellipsis, marks where the path was cut.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(deep.left(8))) << shown.toStdString();
    // The shown text is shorter than the folder path alone.
    EXPECT_LT(shown.size(), deep.size());
    // Unlike the other pictures, this save is checked.
    ASSERT_TRUE(frm->grab().save(QCoreApplication::applicationDirPath() + "/branch_update_long_path.png"));

    // A file not found: the placeholder, and the hint alone.
    frm->lblLumarest->setNoPath("Matl.mdb location not defined");
    // With no path, the tooltip is the hint alone, with no newline.
    EXPECT_EQ(frm->lblLumarest->toolTip(), "Click to select location of Matl.mdb");
    closeWindow();
}

} // namespace
