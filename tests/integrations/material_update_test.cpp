// The material database update against a local HTTP server: archives the
// tests build with libzip around SQLite material files they make, the
// working file's chain, the alternate name, and what every failure leaves.
#include "integrations/MaterialUpdate.h"

#include "integrations/ProgramUpdate.h"

#include "common/InternetDownloads.h"
#include "common/ProgramGlobals.h"
#include "common/UpdateProgress.h"
#include "platform/IniStore.h"
#include "platform/db/Connection.h"
#include "tests/support/DamagedJet.h"
#include "tests/support/JetFixture.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/TestFolders.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <zip.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr const char *kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy",
                                           "HTTPS_PROXY", "no_proxy", "NO_PROXY"};

QByteArray RandomBytes(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

ino_t Inode(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

void Exec(sqlite3 *db, const char *sql)
{
    char *message = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << sql << ": " << (message ? message : "");
}

// A SQLite material file with its version, a few branches and a padding
// blob, so that its archive is well above the size of an error page.
void MakeMaterialFile(const QString &path, int adminVersion, const char *branch = "Main")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile::remove(path);
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    Exec(db, "CREATE TABLE System (AdminVersion INTEGER)");
    Exec(db, "CREATE TABLE Branches (ID INTEGER PRIMARY KEY, Warehouse TEXT, Name TEXT)");
    Exec(db, ("INSERT INTO System (AdminVersion) VALUES (" + std::to_string(adminVersion) + ")").c_str());
    Exec(db, (std::string("INSERT INTO Branches (Warehouse, Name) VALUES ('0001', '") + branch + "')").c_str());
    Exec(db, "CREATE TABLE Pad (b BLOB)");
    Exec(db, "INSERT INTO Pad (b) VALUES (randomblob(30000))");
    sqlite3_close(db);
}

QByteArray MaterialBytes(const QString &scratch, int adminVersion, const char *branch = "Main")
{
    MakeMaterialFile(scratch, adminVersion, branch);
    const QByteArray bytes = ReadAll(scratch);
    QFile::remove(scratch);
    return bytes;
}

// A material file whose index no longer matches its table: it opens and
// reads, but fails PRAGMA integrity_check.
QByteArray DamagedMaterialBytes(const QString &scratch, int adminVersion)
{
    MakeMaterialFile(scratch, adminVersion);
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open(QFile::encodeName(scratch).constData(), &db), SQLITE_OK);
    for (const char *sql : {"CREATE INDEX ix_damage ON Branches(Warehouse)", "PRAGMA writable_schema=ON",
                            "UPDATE sqlite_master SET sql='CREATE INDEX ix_damage ON Branches(Name)' "
                            "WHERE name='ix_damage'",
                            "PRAGMA writable_schema=OFF"})
        Exec(db, sql);
    sqlite3_close(db);
    const QByteArray bytes = ReadAll(scratch);
    QFile::remove(scratch);
    return bytes;
}

struct ZipItem {
    QString name;
    QByteArray bytes;
};

// A zip archive of the items, stored uncompressed.
QByteArray MakeZip(const QString &scratch, const std::vector<ZipItem> &items)
{
    QFile::remove(scratch);
    int code = 0;
    zip_t *zip = zip_open(QFile::encodeName(scratch).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    EXPECT_NE(zip, nullptr);
    if (!zip)
        return {};
    for (const ZipItem &item : items) {
        zip_source_t *source = zip_source_buffer(zip, item.bytes.constData(), zip_uint64_t(item.bytes.size()), 0);
        const zip_int64_t index = zip_file_add(zip, item.name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        EXPECT_GE(index, 0) << item.name.toStdString();
        zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_STORE, 0);
    }
    EXPECT_EQ(zip_close(zip), 0);
    const QByteArray bytes = ReadAll(scratch);
    QFile::remove(scratch);
    return bytes;
}

// Every file under the folder (hidden ones too), as paths relative to it.
QStringList FilesUnder(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

class MaterialUpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *name : kProxyVariables) {
            m_savedProxy[name] = qgetenv(name);
            qunsetenv(name);
        }
        ResetProxyPrompt();
        ASSERT_TRUE(server.isListening());
        ProgramFolder = folders.programFolder();
        DefaultDataFolder = folders.dataFolder();
        TerminateRequested = false;
        AbortRequested = false;
        MatlAdminVersion = 0;
        matlFolder = folders.root() + "lumarest/";
        QDir().mkpath(matlFolder);
        folders.writeFile("program/Site.ini", ("[Lumarest]\nMatlFolder=" + matlFolder + "\n").toUtf8());
        material = matlFolder + "Matl.mdb";
        scratch = folders.root() + "scratch/made";
        QDir().mkpath(folders.root() + "scratch");
    }
    void TearDown() override
    {
        CloseProgress();
        TerminateRequested = false;
        for (const auto &[name, value] : m_savedProxy) {
            if (value.isNull())
                qunsetenv(name.c_str());
            else
                qputenv(name.c_str(), value);
        }
    }

    static void SetRegistry(const QString &matlDirFile, int matlAdminVersion)
    {
        IniStore ini = IniStore::forKey(RegistryKeyName);
        ini.writeString("Report", "MatlDirFile", matlDirFile);
        ini.writeInteger("Report", "MatlAdminVersion", matlAdminVersion);
        ini.save();
    }
    static int StoredVersion() { return IniStore::forKey(RegistryKeyName).readInteger("Report", "MatlAdminVersion", -1); }

    MaterialUpdateSource Source(int version)
    {
        MaterialUpdateSource s;
        s.updateHost = server.authority();
        s.lumarestDataVersion = version;
        s.lumarestDataSize = 40000;
        s.owner = &owner;
        s.requestClose = [this] { ++closeRequests; };
        s.openUrl = [this](const QString &url) {
            openedUrls << url;
            return true;
        };
        return s;
    }

    QByteArray ZipOf(const std::vector<ZipItem> &items) { return MakeZip(scratch + ".zip", items); }
    void Serve(const QByteArray &path, const QByteArray &body) { server.setRoute(path, HttpRoute{200, body}); }
    QStringList RequestedPaths() const
    {
        QStringList paths;
        for (const HttpRequestSeen &r : server.requests())
            paths << QString::fromLatin1(r.path);
        return paths;
    }
    static int VersionIn(Connection &c) { return c.scalar("SELECT AdminVersion FROM System").toInt(); }

    TestFolders folders;
    RecordingPrompter prompter;
    LocalHttpServer server;
    QWidget owner;
    QString matlFolder, material, scratch;
    int closeRequests = 0;
    QStringList openedUrls;

private:
    std::map<std::string, QByteArray> m_savedProxy;
};

// A newer archive: the working file is written into in place (same inode),
// a connection that holds it open sees the new content, and the version is
// stored.
TEST_F(MaterialUpdateTest, NewerArchiveIsWrittenIntoTheOpenFile)
{
    MakeMaterialFile(material, 3);
    SetRegistry(material, 3);
    // Slowly, so that the progress window can be read while it downloads.
    HttpRoute slow{200, ZipOf({{"Matl.mdb", MaterialBytes(scratch, 5, "Harbour")}})};
    slow.pieceSize = 4096;
    slow.pieceDelayMs = 5;
    server.setRoute("/BrenMatl.zip", slow);
    const ino_t inode = Inode(material);
    QStringList seen;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (seen.isEmpty() && frmUpdating && frmUpdating->lblStatus2->text().startsWith("Downloading"))
            seen << frmUpdating->lblCaption->text() << frmUpdating->lblStatus->text()
                 << frmUpdating->lblStatus2->text() << QString::number(frmUpdating->btnAbort->isVisible());
    });
    watch.start(2);

    Connection holder;
    ConnectionSettings settings;
    settings.filePath = material;
    holder.open(settings);
    ASSERT_EQ(VersionIn(holder), 3);

    EXPECT_TRUE(UpdateMaterialDatabaseFrom(Source(5)));
    EXPECT_EQ(seen, (QStringList{"Updating Material file", "Version 5 available", "Downloading material file . .", "1"}));
    EXPECT_EQ(Inode(material), inode);
    EXPECT_EQ(VersionIn(holder), 5);
    EXPECT_EQ(holder.scalar("SELECT Name FROM Branches").toString(), "Harbour");
    EXPECT_EQ(MatlAdminVersion, 5);
    EXPECT_EQ(StoredVersion(), 5);
    EXPECT_EQ(RequestedPaths(), QStringList{"/BrenMatl.zip"});
    EXPECT_TRUE(prompter.boxes.isEmpty());
    EXPECT_EQ(FilesUnder(matlFolder), QStringList{"Matl.mdb"});
    EXPECT_TRUE(QFileInfo(folders.dataFolder() + "BrenMatl.zip").isFile());
    EXPECT_EQ(frmUpdating, nullptr);

    // Up to date now: nothing more is fetched.
    server.clearRequests();
    EXPECT_FALSE(UpdateMaterialDatabaseFrom(Source(5)));
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(prompter.boxes.isEmpty());
}

// Archives whose entry is taken by its base name, ignoring case, wherever it
// sits in the archive; other .mdb entries are never written.
TEST_F(MaterialUpdateTest, EntryIsTakenByItsBaseName)
{
    struct Case {
        const char *label;
        std::vector<const char *> names;  // the first carries the new file, the others junk
    };
    const std::vector<Case> cases = {
        {"upper case", {"MATL.MDB"}},
        {"with another database", {"Matl.mdb", "Other.mdb"}},
        {"other database first", {"Matl.mdb", "Other.mdb"}},
        {"in a folder", {"data/Matl.mdb"}},
        {"climbing out", {"../../Matl.mdb"}},
    };
    int version = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        MakeMaterialFile(material, version);
        SetRegistry(material, version);
        const ino_t inode = Inode(material);
        std::vector<ZipItem> items;
        for (const char *name : c.names)
            items.push_back({name, items.empty() ? MaterialBytes(scratch, version + 1) : RandomBytes(12000, 7)});
        if (std::string(c.label) == "other database first")
            std::swap(items[0], items[1]);
        Serve("/BrenMatl.zip", ZipOf(items));

        EXPECT_TRUE(UpdateMaterialDatabaseFrom(Source(version + 1)));
        EXPECT_EQ(Inode(material), inode);
        EXPECT_EQ(FilesUnder(matlFolder), QStringList{"Matl.mdb"});
        EXPECT_EQ(FilesUnder(folders.root() + "scratch"), QStringList{});
        EXPECT_FALSE(QFileInfo::exists(folders.root() + "Matl.mdb"));
        EXPECT_EQ(ReadMaterialAdminVersion(material), version + 1);
        EXPECT_EQ(StoredVersion(), version + 1);
        EXPECT_TRUE(prompter.boxes.isEmpty());
        ++version;
    }
}

// Bad archives: the working file, its inode and the stored version stay as
// they were, no temporary copy stays behind, and the web-site question
// follows.
TEST_F(MaterialUpdateTest, BadArchiveChangesNothing)
{
    const QByteArray good = ZipOf({{"Matl.mdb", MaterialBytes(scratch, 5)}});
    QByteArray jetLike = RandomBytes(20000, 3);
    jetLike.replace(0, 19, QByteArray("\0\1\0\0Standard Jet DB", 19));
    const std::vector<std::pair<const char *, QByteArray>> cases = {
        {"broken zip", RandomBytes(20000, 1)},
        {"truncated zip", good.left(good.size() * 2 / 3)},
        {"too low a version", ZipOf({{"Matl.mdb", MaterialBytes(scratch, 4)}})},
        {"damaged copy", ZipOf({{"Matl.mdb", DamagedMaterialBytes(scratch, 5)}})},
        {"only a climbing entry", ZipOf({{"../x.mdb", MaterialBytes(scratch, 5)}})},
        {"no material entry", ZipOf({{"Other.mdb", MaterialBytes(scratch, 5)}, {"readme.txt", RandomBytes(100, 2)}})},
        {"not a database", ZipOf({{"Matl.mdb", RandomBytes(20000, 4)}})},
        {"the other format", ZipOf({{"Matl.mdb", jetLike}})},
    };
    ASSERT_GT(good.size(), 30000);
    for (const auto &[label, archive] : cases) {
        SCOPED_TRACE(label);
        MakeMaterialFile(material, 3);
        SetRegistry(material, 3);
        const QByteArray before = ReadAll(material);
        const ino_t inode = Inode(material);
        const QStringList outside = FilesUnder(folders.root());
        Serve("/BrenMatl.zip", archive);
        prompter.boxes.clear();

        EXPECT_FALSE(UpdateMaterialDatabaseFrom(Source(5)));
        EXPECT_EQ(ReadAll(material), before);
        EXPECT_EQ(Inode(material), inode);
        EXPECT_EQ(StoredVersion(), 3);
        EXPECT_EQ(MatlAdminVersion, 3);
        EXPECT_EQ(FilesUnder(matlFolder), QStringList{"Matl.mdb"});
        // Only the downloaded archive is new anywhere.
        QStringList expected = outside;
        if (!expected.contains("data/BrenMatl.zip"))
            expected << "data/BrenMatl.zip";
        expected.sort();
        EXPECT_EQ(FilesUnder(folders.root()).filter(QRegularExpression("^(?!config/)")),
                  expected.filter(QRegularExpression("^(?!config/)")));
        ASSERT_EQ(prompter.boxes.size(), 1);
        EXPECT_EQ(prompter.lastCaption(), "Update needed to Data Version 5");
        EXPECT_EQ(prompter.lastText(), "Data Version 5 is available.\r\n"
                                       "Do you wish to leave this program and go to the update web site?");
        EXPECT_TRUE(openedUrls.isEmpty());
        EXPECT_FALSE(TerminateRequested);
    }
}

// The main name answered by a small error page: the alternate name is
// fetched. Neither there: the question, and Yes leaves for the web site.
TEST_F(MaterialUpdateTest, AlternateNameAfterAnErrorPage)
{
    MakeMaterialFile(material, 3);
    SetRegistry(material, 3);
    Serve("/BrenMatl_Alt.zip", ZipOf({{"Matl.mdb", MaterialBytes(scratch, 6)}}));
    EXPECT_TRUE(UpdateMaterialDatabaseFrom(Source(6)));
    EXPECT_EQ((QStringList{"/BrenMatl.zip", "/BrenMatl_Alt.zip"}), RequestedPaths());
    EXPECT_EQ(ReadMaterialAdminVersion(material), 6);
    EXPECT_EQ(StoredVersion(), 6);

    // A different suffix names a file the server does not have.
    server.clearRequests();
    prompter.answers.push_back(IDYES);
    MaterialUpdateSource source = Source(7);
    source.altSuffix = "_Other";
    const QByteArray before = ReadAll(material);
    EXPECT_FALSE(UpdateMaterialDatabaseFrom(source));
    EXPECT_EQ((QStringList{"/BrenMatl.zip", "/BrenMatl_Other.zip"}), RequestedPaths());
    EXPECT_EQ(ReadAll(material), before);
    EXPECT_EQ(StoredVersion(), 6);
    EXPECT_EQ(prompter.lastCaption(), "Update needed to Data Version 7");
    EXPECT_EQ(openedUrls, QStringList{"http://" + server.authority()});
    EXPECT_TRUE(TerminateRequested);
    EXPECT_EQ(closeRequests, 1);

    // Once the program is leaving, a failure asks nothing.
    prompter.boxes.clear();
    EXPECT_FALSE(UpdateMaterialDatabaseFrom(source));
    EXPECT_TRUE(prompter.boxes.isEmpty());
    EXPECT_EQ(closeRequests, 1);
}

// The working file: MatlDirFile when it names a file, else the site's
// material folder; with no file anywhere nothing is fetched.
TEST_F(MaterialUpdateTest, MaterialFileChain)
{
    MakeMaterialFile(material, 3);
    SetRegistry(matlFolder + "gone/Matl.mdb", 3);
    EXPECT_EQ(MaterialDatabaseFile(), material);
    Serve("/BrenMatl.zip", ZipOf({{"Matl.mdb", MaterialBytes(scratch, 4)}}));
    EXPECT_TRUE(UpdateMaterialDatabaseFrom(Source(4)));
    EXPECT_EQ(ReadMaterialAdminVersion(material), 4);

    const QString named = folders.root() + "elsewhere/Matl.mdb";
    MakeMaterialFile(named, 4);
    SetRegistry(named, 4);
    EXPECT_EQ(MaterialDatabaseFile(), named);
    Serve("/BrenMatl.zip", ZipOf({{"Matl.mdb", MaterialBytes(scratch, 5)}}));
    EXPECT_TRUE(UpdateMaterialDatabaseFrom(Source(5)));
    EXPECT_EQ(ReadMaterialAdminVersion(named), 5);
    EXPECT_EQ(ReadMaterialAdminVersion(material), 4);

    QFile::remove(named);
    QFile::remove(material);
    SetRegistry(named, 0);
    EXPECT_EQ(MaterialDatabaseFile(), QString());
    server.clearRequests();
    EXPECT_FALSE(UpdateMaterialDatabaseFrom(Source(9)));
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(prompter.boxes.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(material));
    EXPECT_EQ(StoredVersion(), 0);
}

// A stored version of 0 is read from the file and stored; a file that
// cannot be read leaves it at 0 and the server's version decides.
TEST_F(MaterialUpdateTest, ZeroVersionIsReadFromTheFile)
{
    MakeMaterialFile(material, 7);
    SetRegistry(material, 0);
    EXPECT_FALSE(UpdateMaterialDatabaseFrom(Source(7)));
    EXPECT_EQ(MatlAdminVersion, 7);
    EXPECT_EQ(StoredVersion(), 7);
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(prompter.boxes.isEmpty());

    // No version list in this run: still read and stored.
    SetRegistry(material, 0);
    EXPECT_FALSE(UpdateMaterialDatabaseFrom(Source(0)));
    EXPECT_EQ(StoredVersion(), 7);

    // Unreadable: the update is tried, and a good archive replaces it.
    WriteAll(material, RandomBytes(5000, 9));
    SetRegistry(material, 0);
    Serve("/BrenMatl.zip", ZipOf({{"Matl.mdb", MaterialBytes(scratch, 8)}}));
    EXPECT_FALSE(UpdateMaterialDatabaseFrom(Source(8)));
    EXPECT_EQ(RequestedPaths(), QStringList{"/BrenMatl.zip"});
    EXPECT_EQ(StoredVersion(), 0);
    EXPECT_EQ(ReadAll(material).size(), 5000);
}

// Reading the version: SQLite without trusting the schema, a missing System
// table, and the integrity check only when asked.
TEST_F(MaterialUpdateTest, ReadsTheVersion)
{
    MakeMaterialFile(material, 12);
    EXPECT_EQ(ReadMaterialAdminVersion(material), 12);
    EXPECT_EQ(ReadMaterialAdminVersion(material, true), 12);

    const QString damaged = matlFolder + "Damaged.mdb";
    WriteAll(damaged, DamagedMaterialBytes(scratch, 4));
    EXPECT_EQ(ReadMaterialAdminVersion(damaged), 4);
    QString error;
    EXPECT_EQ(ReadMaterialAdminVersion(damaged, true, &error), std::nullopt);
    EXPECT_TRUE(error.startsWith("Integrity check failed")) << error.toStdString();

    const QString empty = matlFolder + "Empty.mdb";
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(empty).constData(), &db), SQLITE_OK);
        Exec(db, "CREATE TABLE Other (x INTEGER)");
        sqlite3_close(db);
    }
    EXPECT_EQ(ReadMaterialAdminVersion(empty), std::nullopt);
    EXPECT_EQ(ReadMaterialAdminVersion(matlFolder + "missing.mdb"), std::nullopt);
}

} // namespace

namespace {

// A Jet working file: a SQLite copy is the wrong kind, and a Jet copy must
// read through the Jet reader (the fixture has no System table, so it
// cannot give a version). The file stays as it was either way.
TEST_F(MaterialUpdateTest, JetWorkingFileTakesOnlyACheckedJetCopy)
{
    const QString fixture = JetFixture();
    TARNWICK_REQUIRE_JET_FIXTURE(fixture);
    const QByteArray jet = ReadAll(fixture);
    WriteAll(material, jet);
    SetRegistry(material, 0);
    QString error;
    EXPECT_EQ(ReadMaterialAdminVersion(material, false, &error), std::nullopt);
    EXPECT_FALSE(error.isEmpty());
    const ino_t inode = Inode(material);

    // A SQLite copy, a Jet copy without a version, and a damaged Jet copy
    // that hangs the reader (given up at its time limit).
    for (const QByteArray &entry : {MaterialBytes(scratch, 5), jet, JetWithLoopingCatalog(jet)}) {
        Serve("/BrenMatl.zip", ZipOf({{"Matl.mdb", entry}}));
        prompter.boxes.clear();
        EXPECT_FALSE(UpdateMaterialDatabaseFrom(Source(5)));
        EXPECT_EQ(ReadAll(material), jet);
        EXPECT_EQ(Inode(material), inode);
        EXPECT_EQ(StoredVersion(), 0);
        EXPECT_EQ(FilesUnder(matlFolder), QStringList{"Matl.mdb"});
        EXPECT_EQ(prompter.boxes.size(), 1);
    }
}

} // namespace

namespace {

// The update check's routine takes the values of the last check: its host,
// alternate suffix, version and size; the caller's close and browser hooks.
TEST_F(MaterialUpdateTest, RunsWithTheLastCheckValues)
{
    MakeMaterialFile(material, 3);
    SetRegistry(material, 3);
    Serve("/BrenMatl_Spare.zip", ZipOf({{"Matl.mdb", MaterialBytes(scratch, 6)}}));
    UpdateHost = server.authority();
    AltSuffix = "_Spare";
    LumarestDataVersion = 6;
    LumarestDataSize = 40000;
    ProgramUpdateContext context;
    context.owner = &owner;
    UpdateMaterialDatabase(context);
    EXPECT_EQ((QStringList{"/BrenMatl.zip", "/BrenMatl_Spare.zip"}), RequestedPaths());
    EXPECT_EQ(ReadMaterialAdminVersion(material), 6);
    EXPECT_EQ(StoredVersion(), 6);

    // Newer again, nowhere to be had: the question, and Yes uses the hooks.
    server.clearRequests();
    LumarestDataVersion = 7;
    context.requestClose = [this] { ++closeRequests; };
    context.openUrl = [this](const QString &url) {
        openedUrls << url;
        return true;
    };
    prompter.answers.push_back(IDYES);
    UpdateMaterialDatabase(context);
    EXPECT_EQ(StoredVersion(), 6);
    EXPECT_EQ(prompter.lastCaption(), "Update needed to Data Version 7");
    EXPECT_EQ(openedUrls, QStringList{"http://" + server.authority()});
    EXPECT_EQ(closeRequests, 1);
    UpdateHost.clear();
    AltSuffix = "_Alt";
    LumarestDataVersion = 0;
    LumarestDataSize = 0;
}

} // namespace
