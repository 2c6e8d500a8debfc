/*
 * Checks IniStore, which loads one INI file, serves reads and writes in memory with section and
 * value names matched regardless of case, and writes back on save() or when destroyed while dirty.
 * Each test sets up a TestFolders scope for its scratch and config folders and compares the saved
 * bytes through fileText. The expectations show that hand-written lines, comments, line endings
 * and a leading byte order mark are kept, that only changed or new lines are rewritten, that names
 * a file cannot hold are refused, and that a file the store could not read is never overwritten. A
 * failed save leaves nothing behind, and BesideSchedule stores save into the folder they opened.
 */
#include "platform/IniStore.h"

#include "platform/DateSerial.h"
#include "tests/support/Forked.h"
#include "tests/support/TestFolders.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns the file's bytes, or an empty array when it cannot be opened, so a missing file and an
// empty file compare alike.
QByteArray fileText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(IniStore, KeyNamesMapToFilesUnderTheConfigFolder)
{
    TestFolders tf;
    // The settings folder is the config folder plus the program's own subfolder, ending in a
    // slash.
    EXPECT_EQ(IniStore::settingsFolder(), tf.configFolder() + "Tarnwick/");
    EXPECT_EQ(IniStore::keyFilePath("Tarnwick"), tf.configFolder() + "Tarnwick/Tarnwick.ini");
    // Each part of a backslash-separated key becomes a nested folder, and the last part gets
    // ".ini".
    EXPECT_EQ(IniStore::keyFilePath("Software\\Tarnwick\\My View"),
              tf.configFolder() + "Tarnwick/Software/Tarnwick/My View.ini");
    // A key can never leave the settings folder.
    EXPECT_EQ(IniStore::keyFilePath(""), QString());
    // An empty key, a lone separator, or any ".." part, written with backslashes or slashes, gives
    // an empty path.
    EXPECT_EQ(IniStore::keyFilePath("\\"), QString());
    EXPECT_EQ(IniStore::keyFilePath("..\\..\\etc\\passwd"), QString());
    EXPECT_EQ(IniStore::keyFilePath("Software/../../x"), QString());

    // Without XDG_CONFIG_HOME (or with a relative one) the home folder's .config is used.
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is treated the same as an unset one.
    qputenv("XDG_CONFIG_HOME", "relative/dir");
    EXPECT_EQ(IniStore::settingsFolder(), QDir::homePath() + "/.config/Tarnwick/");
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(IniStore::settingsFolder(), QDir::homePath() + "/.config/Tarnwick/");
    // Puts the variable back so later tests see the environment as before.
    qputenv("XDG_CONFIG_HOME", old);

    // forKey("..") gets no file path: the store cannot be read, writes are kept in memory, and
    // save() fails.
    IniStore bad = IniStore::forKey("..");
    EXPECT_FALSE(bad.isReadable());
    EXPECT_TRUE(bad.writeString("S", "A", "x"));  // kept in memory only
    EXPECT_FALSE(bad.save());
}

TEST(IniStore, RawValuesRoundTripThroughTheFile)
{
    TestFolders tf;
    const QString path = IniStore::keyFilePath("Tarnwick");
    // The values cover INI hazards: commas, '=', quotes, '@', ';' and '#', brackets, backslashes,
    // non-ASCII text, and CR/LF inside a value.
    const QStringList values = {
        "Smith, John", "C:\\Data\\x", "@", "a=b=c", "user@example.com", "\\\\server\\share\\",
        "", "x;y#z", "[not a section]", "Müller ÄÖÜ €", "\"", "say \"hi\" there",
        "\"quoted\"", "two\r\nlines", "line\nbreak", "back\\slash \"and\" quote\r\n",
    };
    {
        // The file does not exist yet, and a missing file still counts as readable and empty.
        IniStore ini = IniStore::forKey("Tarnwick");
        ASSERT_TRUE(ini.isReadable()) << qPrintable(ini.loadError());
        for (int i = 0; i < values.size(); ++i)
            ASSERT_TRUE(ini.writeString("Settings", QString("V%1").arg(i), values[i]));
        EXPECT_TRUE(ini.writeString("Settings", "UserName", "Smith, John"));
        EXPECT_TRUE(ini.isDirty());
        ASSERT_TRUE(ini.save()) << qPrintable(ini.saveError());
        EXPECT_FALSE(ini.isDirty());
    }
    const QByteArray text = fileText(path);
    // Plain values are written as they are, with no quoting or escaping.
    EXPECT_TRUE(text.contains("UserName=Smith, John\n")) << text.constData();
    EXPECT_TRUE(text.contains("V1=C:\\Data\\x\n"));
    EXPECT_TRUE(text.contains("V3=a=b=c\n"));
    // Line breaks never reach the file raw: no value can start a section.
    EXPECT_FALSE(text.contains("\n[not"));
    // There is one line per value, plus the section header, plus UserName: 16 values give 18 line
    // breaks, so no embedded break was written raw.
    EXPECT_EQ(text.count('\n'), values.size() + 2);

    IniStore again(path);
    ASSERT_TRUE(again.isReadable());
    for (int i = 0; i < values.size(); ++i)
        EXPECT_EQ(again.readString("Settings", QString("V%1").arg(i), "DEFAULT"), values[i]) << i;
    // Section and value lookups ignore case.
    EXPECT_EQ(again.readString("settings", "username"), "Smith, John");
    EXPECT_FALSE(again.isDirty());
}

TEST(IniStore, NamesIgnoreCaseAndKeepTheFirstSpelling)
{
    TestFolders tf;
    const QString path = tf.root() + "case.ini";
    {
        IniStore ini(path);
        ini.writeString("Settings", "ShowPiecesColumns", "1");
        // This overwrites the first entry's value but keeps its first spelling, both for the
        // section and for the name.
        ini.writeString("SETTINGS", "showpiecescolumns", "0");  // same value
        ini.writeInteger("settings", "MainHeight", 600);
        // Three spellings still make only one section.
        EXPECT_EQ(ini.readSections(), QStringList{"Settings"});
        // Names are listed in the order they were first written.
        EXPECT_EQ(ini.readSection("sEtTiNgS"), (QStringList{"ShowPiecesColumns", "MainHeight"}));
        EXPECT_TRUE(ini.valueExists("SETTINGS", "SHOWPIECESCOLUMNS"));
        EXPECT_TRUE(ini.sectionExists("settings"));
        // Names must match whole; a prefix such as "Setting" is not found.
        EXPECT_FALSE(ini.sectionExists("Setting"));
        EXPECT_FALSE(ini.valueExists("Settings", "ShowPieces"));
    }
    // The store was destroyed while dirty, so it saved: the file has the first spellings and the
    // last value.
    EXPECT_EQ(fileText(path), "[Settings]\nShowPiecesColumns=0\nMainHeight=600\n");
}

TEST(IniStore, HandWrittenFileKeepsCommentsAndUnknownLines)
{
    TestFolders tf;
    const QByteArray original =
        "; site file, edited by hand\n"
        "stray line before any section\n"
        "\n"
        "[Database]\n"
        "# the server\n"
        "  Server Name  =   db1.local   \n"
        "Path=\"C:\\Program Files\\x\"\n"
        "Empty=\n"
        "=no name\n"
        "garbage without equals\n"
        "\n"
        "[Support] ; trailing note\n"
        "Email = help@example.com\n"
        "\n"
        "[database]\n"
        "Server Name=shadowed\n"
        "Second=2\n";
    const QString path = tf.writeFile("hand.ini", original);
    IniStore ini(path);
    ASSERT_TRUE(ini.isReadable());
    // Spaces around the name and the value are trimmed, so "  Server Name  =   db1.local   " reads
    // as "Server Name" = "db1.local".
    EXPECT_EQ(ini.readString("Database", "server name"), "db1.local");
    // Surrounding double quotes are removed when the value is read.
    EXPECT_EQ(ini.readString("Database", "Path"), "C:\\Program Files\\x");
    // An empty value exists and returns "" instead of the default.
    EXPECT_EQ(ini.readString("Database", "Empty", "dflt"), "");
    EXPECT_TRUE(ini.valueExists("Database", "Empty"));
    EXPECT_EQ(ini.readString("Support", "Email"), "help@example.com");
    // A repeated section: the first value wins, later names are still found.
    EXPECT_EQ(ini.readInteger("DATABASE", "Second"), 2);
    // The later "[database]" adds no new section name.
    EXPECT_EQ(ini.readSections(), (QStringList{"Database", "Support"}));
    // Lines such as "=no name" and lines without '=' are kept in the file but are not values.
    EXPECT_EQ(ini.readSection("Database"), (QStringList{"Server Name", "Path", "Empty", "Second"}));

    // Writing an unchanged value rewrites nothing.
    ini.writeString("Database", "Server Name", "db1.local");
    EXPECT_FALSE(ini.isDirty());

    // A changed value is rewritten in place as name=value, a new name is added at the end of its
    // section, and a new section goes at the end of the file after a blank line.
    ini.writeString("Support", "Email", "support@example.com");
    ini.writeString("Support", "Phone", "555-0100");
    ini.writeString("New", "Key", "v");
    ASSERT_TRUE(ini.save());
    const QByteArray expected =
        "; site file, edited by hand\n"
        "stray line before any section\n"
        "\n"
        "[Database]\n"
        "# the server\n"
        "  Server Name  =   db1.local   \n"
        "Path=\"C:\\Program Files\\x\"\n"
        "Empty=\n"
        "=no name\n"
        "garbage without equals\n"
        "\n"
        "[Support] ; trailing note\n"
        "Email=support@example.com\n"
        "Phone=555-0100\n"
        "\n"
        "[database]\n"
        "Server Name=shadowed\n"
        "Second=2\n"
        "\n"
        "[New]\n"
        "Key=v\n";
    // Every untouched line stays byte for byte; only the changed Email line loses its spacing.
    EXPECT_EQ(fileText(path), expected);
}

TEST(IniStore, WindowsLineEndingsAndByteOrderMarkAreKept)
{
    TestFolders tf;
    const QString path = tf.writeFile("crlf.ini", "\xEF\xBB\xBF[Settings]\r\nA=1\r\n");
    {
        IniStore ini(path);
        EXPECT_EQ(ini.readInteger("Settings", "A"), 1);
        // Adds a value and saves when the store is destroyed.
        ini.writeInteger("Settings", "B", 2);
    }
    // The byte order mark stays, and the new line takes the file's CR/LF ending.
    EXPECT_EQ(fileText(path), "\xEF\xBB\xBF[Settings]\r\nA=1\r\nB=2\r\n");

    // A file in a single-byte code page is read rather than mangled.
    const QString latin = tf.writeFile("latin.ini", "[S]\nName=M\xFCller\n");
    // A byte that is not valid UTF-8 is read back here as "Müller".
    EXPECT_EQ(IniStore(latin).readString("S", "Name"), QString::fromUtf8("Müller"));
}

TEST(IniStore, Booleans)
{
    TestFolders tf;
    // Each text is read with a default of false and with a default of true; the two answers differ
    // exactly where the text is not recognised.
    struct Case {
        const char *text;
        bool withDefaultFalse;
        bool withDefaultTrue;
    };
    // Only "1", "0", "true" and "false" in any case, with spaces trimmed, give fixed answers; for
    // example, "yes" gives false with default false and true with default true.
    const Case cases[] = {
        {"1", true, true},       {"0", false, false},      {"true", true, true},
        {"TRUE", true, true},    {"True", true, true},     {"false", false, false},
        {"FALSE", false, false}, {" 1 ", true, true},      {"yes", false, true},
        {"-1", false, true},     {"2", false, true},       {"", false, true},
        {"on", false, true},     {"01", false, true},
    };
    QByteArray content = "[B]\n";
    for (int i = 0; i < int(std::size(cases)); ++i)
        content += "K" + QByteArray::number(i) + "=" + cases[i].text + "\n";
    const QString path = tf.writeFile("bool.ini", content);
    IniStore ini(path);
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const QString name = QString("K%1").arg(i);
        EXPECT_EQ(ini.readBool("B", name, false), cases[i].withDefaultFalse) << cases[i].text;
        EXPECT_EQ(ini.readBool("B", name, true), cases[i].withDefaultTrue) << cases[i].text;
    }
    // A missing value or a missing section gives the default.
    EXPECT_TRUE(ini.readBool("B", "Missing", true));
    EXPECT_FALSE(ini.readBool("Nope", "K0", false));

    // writeBool stores "1" or "0".
    ini.writeBool("W", "On", true);
    ini.writeBool("W", "Off", false);
    EXPECT_EQ(ini.readString("W", "On"), "1");
    EXPECT_EQ(ini.readString("W", "Off"), "0");
    EXPECT_TRUE(ini.readBool("W", "On", false));
    EXPECT_FALSE(ini.readBool("W", "Off", true));
}

TEST(IniStore, NumbersAndDates)
{
    TestFolders tf;
    const QString path = tf.root() + "num.ini";
    // The day serial plus the time-of-day fraction, down to milliseconds.
    const double when = EncodeDateSerial(2021, 3, 4) + EncodeTimeSerial(10, 30, 15, 250);
    {
        IniStore ini(path);
        ini.writeInteger("N", "Int", -42);
        ini.writeFloat("N", "Real", 0.1);
        ini.writeFloat("N", "Big", 1.0e300);
        ini.writeDate("N", "When", when);
        ini.writeDate("N", "Day", 44259.0);
        ini.writeDate("N", "NoDate", -700000.0);
        ASSERT_TRUE(ini.save());
    }
    const QByteArray text = fileText(path);
    // Dates are written as yyyy-MM-dd hh:mm:ss.zzz.
    EXPECT_TRUE(text.contains("When=2021-03-04 10:30:15.250\n")) << text.constData();
    // 0.1 is written in its shortest form and reads back exactly equal.
    EXPECT_TRUE(text.contains("Real=0.1\n"));

    IniStore ini(path);
    EXPECT_EQ(ini.readInteger("N", "Int", 7), -42);
    EXPECT_EQ(ini.readFloat("N", "Real", 7), 0.1);
    EXPECT_EQ(ini.readFloat("N", "Big", 7), 1.0e300);
    // Compared within a tolerance, because milliseconds are not exact in a binary fraction.
    EXPECT_NEAR(ini.readDate("N", "When", 0), when, 1e-9);
    EXPECT_EQ(ini.readDate("N", "Day", 0), 44259.0);
    // A serial far outside the dated range still round-trips exactly.
    EXPECT_EQ(ini.readDate("N", "NoDate", 0), -700000.0);

    const QString hand = tf.writeFile("hand.ini",
                                      "[N]\nA= 12 \nB=$1F\nC=0x10\nD=12abc\nE=3.5\nF=99999999999\n"
                                      "G=44259.75\nH=2021-03-04\nI=nan\nJ=3/4/2021\nK=1e3\n");
    IniStore h(hand);
    // Integers allow surrounding spaces and hex written as "$1F" (31) or "0x10" (16); they reject
    // trailing junk, decimals, and a value as large as 99999999999.
    EXPECT_EQ(h.readInteger("N", "A", 0), 12);
    EXPECT_EQ(h.readInteger("N", "B", 0), 31);
    EXPECT_EQ(h.readInteger("N", "C", 0), 16);
    EXPECT_EQ(h.readInteger("N", "D", -1), -1);
    EXPECT_EQ(h.readInteger("N", "E", -1), -1);
    EXPECT_EQ(h.readInteger("N", "F", -1), -1);
    // Floats accept "3.5" and "1e3" (1000) and reject "12abc" and "nan".
    EXPECT_EQ(h.readFloat("N", "E", 0), 3.5);
    EXPECT_EQ(h.readFloat("N", "D", -1), -1);
    EXPECT_EQ(h.readFloat("N", "I", -1), -1);
    EXPECT_EQ(h.readFloat("N", "K", -1), 1000);
    // Dates accept a plain serial or yyyy-MM-dd, so "2021-03-04" gives 44259.0, the same serial
    // written above; "3/4/2021" gives the default.
    EXPECT_EQ(h.readDate("N", "G", 0), 44259.75);
    EXPECT_EQ(h.readDate("N", "H", 0), 44259.0);
    EXPECT_EQ(h.readDate("N", "J", -700000), -700000);
    EXPECT_EQ(h.readDate("N", "Missing", -700000), -700000);
}

TEST(IniStore, EraseSectionAndDeleteValue)
{
    TestFolders tf;
    const QString path =
        tf.writeFile("e.ini", "[A]\nX=1\nY=2\n; keep\n\n[B]\nZ=3\n[a]\nX=4\nW=5\n");
    {
        IniStore ini(path);
        ini.deleteKey("a", "x");  // every X of every [A]
        EXPECT_TRUE(ini.isDirty());
        EXPECT_FALSE(ini.valueExists("A", "X"));
        // X is gone from both [A] and [a], leaving Y from the first and W from the repeat.
        EXPECT_EQ(ini.readSection("A"), (QStringList{"Y", "W"}));
        // Erasing a section removes its header and its lines; the comment and the blank line
        // before it stay.
        ini.eraseSection("B");
        EXPECT_FALSE(ini.sectionExists("B"));
        EXPECT_EQ(ini.readInteger("B", "Z", -1), -1);
        ASSERT_TRUE(ini.save());
    }
    EXPECT_EQ(fileText(path), "[A]\nY=2\n; keep\n\n[a]\nW=5\n");
    {
        IniStore ini(path);
        // Deleting or erasing names that do not exist leaves the store clean.
        ini.deleteKey("A", "Nothing");
        ini.eraseSection("Nothing");
        EXPECT_FALSE(ini.isDirty());
        // This erases both [A] and [a], their comment included, so nothing remains of the file's
        // contents.
        ini.eraseSection("A");
        EXPECT_TRUE(ini.readSections().isEmpty());
        EXPECT_TRUE(ini.readSection("A").isEmpty());
    }
    EXPECT_EQ(fileText(path), "");
}

TEST(IniStore, RefusesNamesTheFileCannotHold)
{
    TestFolders tf;
    IniStore ini(tf.root() + "names.ini");
    // Refused: an empty or blank section, or one holding ']' or a line break; an empty name, or
    // one with '=', a line break, or a leading '[', ';' or '#'.
    EXPECT_FALSE(ini.writeString("", "A", "x"));
    EXPECT_FALSE(ini.writeString("  ", "A", "x"));
    EXPECT_FALSE(ini.writeString("Bad]Section", "A", "x"));
    EXPECT_FALSE(ini.writeString("Line\nBreak", "A", "x"));
    EXPECT_FALSE(ini.writeString("S", "", "x"));
    EXPECT_FALSE(ini.writeString("S", "A=B", "x"));
    EXPECT_FALSE(ini.writeString("S", "[A]", "x"));
    EXPECT_FALSE(ini.writeString("S", ";A", "x"));
    EXPECT_FALSE(ini.writeString("S", "#A", "x"));
    EXPECT_FALSE(ini.writeString("S", "A\nB", "x"));
    // Refused writes leave the store clean.
    EXPECT_FALSE(ini.isDirty());
    // Spaces are trimmed from section and value names before they are stored.
    EXPECT_TRUE(ini.writeString(" S ", " A ", "x"));
    EXPECT_EQ(ini.readString("S", "A"), "x");
    EXPECT_EQ(ini.readSections(), QStringList{"S"});
}

TEST(IniStore, AtomicSaveAndSaveOnDestruction)
{
    TestFolders tf;
    // A path under folders that do not exist yet.
    const QString path = IniStore::keyFilePath("Software\\Tarnwick\\View 1");
    {
        IniStore ini(path);
        EXPECT_TRUE(ini.isReadable());
        // Opening the store creates no file.
        EXPECT_FALSE(QFileInfo::exists(path));
        ini.writeString("Settings", "GroupbyWeek", "1");
        // Destroyed dirty: saved, folders created.
    }
    ASSERT_TRUE(QFileInfo::exists(path));
    // Hidden files are listed too, so a leftover dot-file from the save would show up.
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList{"View 1.ini"});
    {
        IniStore ini(path);
        EXPECT_TRUE(ini.readBool("Settings", "GroupbyWeek", false));
        ini.writeString("Settings", "GroupbyWeek", "0");
        ASSERT_TRUE(ini.save());
        ASSERT_TRUE(ini.save());  // nothing left to write
    }
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList{"View 1.ini"});
    EXPECT_FALSE(IniStore(path).readBool("Settings", "GroupbyWeek", true));

    // Reading alone never writes.
    const QDateTime before = QFileInfo(path).lastModified();
    {
        IniStore ini(path);
        (void)ini.readString("Settings", "GroupbyWeek");
        // Writing false over a stored "0" is no change, so destruction saves nothing.
        ini.writeBool("Settings", "GroupbyWeek", false);
    }
    EXPECT_EQ(QFileInfo(path).lastModified(), before);
}

TEST(IniStore, UnreadableFileIsReportedAndNeverOverwritten)
{
    TestFolders tf;
    // A folder where the file should be cannot be read.
    QDir().mkpath(tf.root() + "dir.ini");
    {
        IniStore dir(tf.root() + "dir.ini");
        // A folder at the file's path makes the load fail with an error text.
        EXPECT_FALSE(dir.isReadable());
        EXPECT_FALSE(dir.loadError().isEmpty());
        dir.writeString("S", "A", "x");
        // The store refuses to save over what it could not read, and the folder stays as it was.
        EXPECT_FALSE(dir.save());
    }
    EXPECT_TRUE(QFileInfo(tf.root() + "dir.ini").isDir());

    // A save whose folder cannot be made says so and leaves nothing behind.
    tf.writeFile("blocker", "a file, not a folder");
    {
        IniStore ini(tf.root() + "blocker/x.ini");
        // A missing file is readable and empty.
        EXPECT_TRUE(ini.isReadable());
        ini.writeString("S", "A", "1");
        EXPECT_FALSE(ini.save());
        EXPECT_FALSE(ini.saveError().isEmpty());
        // A failed save keeps the store dirty, so the changes are not treated as written.
        EXPECT_TRUE(ini.isDirty());
    }
    EXPECT_EQ(fileText(tf.root() + "blocker"), "a file, not a folder");

    // Permission checks do not apply to root, so the unreadable file cannot be made.
    if (::geteuid() == 0)
        GTEST_SKIP() << "file permissions do not bind root; the unreadable-file case needs a user";
    const QString path = tf.writeFile("locked.ini", "[S]\nA=secret\n");
    // Write-only for the owner: the load fails.
    QFile::setPermissions(path, QFileDevice::WriteOwner);
    {
        IniStore ini(path);
        EXPECT_FALSE(ini.isReadable());
        EXPECT_FALSE(ini.loadError().isEmpty());
        // An unreadable store answers every read with its default.
        EXPECT_EQ(ini.readString("S", "A", "dflt"), "dflt");
        ini.writeString("S", "B", "x");
        // Although the file is writable, it is never overwritten.
        EXPECT_FALSE(ini.save());
        EXPECT_FALSE(ini.saveError().isEmpty());
    }
    // Read permission is restored so fileText can check the contents and cleanup can remove the
    // file.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(fileText(path), "[S]\nA=secret\n");

    // A save into a folder it may not write to leaves no temporary file.
    const QString roFolder = tf.root() + "ro/";
    QDir().mkpath(roFolder);
    // The folder can be listed and entered but not written to.
    QFile::setPermissions(roFolder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    {
        IniStore ini(roFolder + "x.ini");
        ini.writeString("S", "A", "1");
        EXPECT_FALSE(ini.save());
    }
    QFile::setPermissions(roFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                        | QFileDevice::ExeOwner);
    // Hidden files are included to catch any temporary file left behind.
    EXPECT_TRUE(QDir(roFolder).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// Beside the schedule the store reads and saves in the folder its walk held
// when it was opened: a folder renamed away meanwhile and another put at its
// name gets nothing, and nothing of the other folder's file is carried over.
// A link, a FIFO or a folder at the file's name counts as no file and is
// never waited on.
TEST(IniStore, BesideTheScheduleSavesWhereItRead)
{
    TestFolders tf;
    const QString folder = tf.root() + "branch/";
    tf.writeFile("branch/DefaultLayout.ini", "; the manager's\n[Layout]\nShown=1\n");
    {
        // BesideSchedule opens the file's folder and saves into that folder.
        IniStore ini(folder + "DefaultLayout.ini", IniPlace::BesideSchedule);
        ASSERT_TRUE(ini.isReadable());
        // The folder is renamed away after the store has opened it.
        ASSERT_TRUE(QDir().rename(folder, tf.root() + "moved"));
        // A different folder and file take the old name.
        tf.writeFile("branch/DefaultLayout.ini", "[Other]\nSecret=payroll\n");
        ini.writeString("Layout", "Width", "640");
        ASSERT_TRUE(ini.save()) << ini.saveError().toStdString();
    }
    // The save went to the moved folder: its file has the original lines plus Width and nothing
    // from the other file.
    EXPECT_EQ(fileText(tf.root() + "moved/DefaultLayout.ini"), "; the manager's\n[Layout]\nShown=1\nWidth=640\n");
    EXPECT_EQ(fileText(folder + "DefaultLayout.ini"), "[Other]\nSecret=payroll\n");
    // Neither folder has a stray or temporary file.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"DefaultLayout.ini"});
    EXPECT_EQ(QDir(tf.root() + "moved").entryList(QDir::Files | QDir::Hidden), QStringList{"DefaultLayout.ini"});

    struct Case {
        const char *name;
        std::function<void(const QString &at)> plant;
    };
    const Case cases[] = {
        {"a link", [&](const QString &at) { QFile::link(tf.writeFile("elsewhere.ini", "[S]\nA=1\n"), at); }},
        {"a FIFO", [](const QString &at) { ASSERT_EQ(::mkfifo(QFile::encodeName(at).constData(), 0644), 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString at = tf.root() + "plant.ini";
        // Clears what the previous case planted.
        QFile::remove(at);
        c.plant(at);
        // In a child that a hang would end, failing the case.
        const ForkedResult run = RunForked([&] {
            ::alarm(30);
            IniStore ini(at, IniPlace::BesideSchedule);
            // A link or FIFO counts as no file: the store is readable and empty.
            const bool empty = ini.isReadable() && ini.readSections().isEmpty();
            ini.writeString("S", "B", "2");
            // The answer string is what the parent sees.
            return QByteArray(empty && ini.save() ? "saved" : "not saved: ") + ini.saveError().toUtf8();
        });
        ASSERT_TRUE(run.completed) << "status " << run.status;
        EXPECT_EQ(run.answer, "saved");
        // Replaced by a file of its own, never written through.
        EXPECT_FALSE(QFileInfo(at).isSymLink());
        // The plant is replaced by a regular file holding only the new value.
        EXPECT_EQ(fileText(at), "[S]\nB=2\n");
    }
    // The link's target keeps its contents.
    EXPECT_EQ(fileText(tf.root() + "elsewhere.ini"), "[S]\nA=1\n");
}
