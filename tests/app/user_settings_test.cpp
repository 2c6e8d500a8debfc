/*
 * Tests for loading and saving the user settings, run against folders and a key file made fresh
 * for each test. The fixture points the program-wide folder globals at the folders from
 * TestFolders and restores them afterwards. It also fixes the clock, supplies a secret store that
 * can refuse writes, and keeps a prompter whose recorded boxes show any message the code under
 * test raised. Most tests write a key file or a side file such as Site.ini, EmailParams.ini or
 * Email.txt, call LoadUserSettings or one of the Save functions with a context from context(), and
 * then check the resulting state or the raw file text. The table helpers visit every
 * UserSettingDef so that a single test can cover all entries.
 */
#include "app/UserSettings.h"

#include "common/SecretStore.h"
#include "common/DateTexts.h"
#include "common/ProgramGlobals.h"
#include "common/SiteSettings.h"
#include "datastore/ScheduleQuery.h"
#include "platform/DateSerial.h"
#include "common/FoundFiles.h"
#include "platform/IniStore.h"
#include "tests/support/Forked.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/SparseFiles.h"
#include "tests/support/TestFolders.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <variant>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Returns the whole file as bytes, or an empty array when the file cannot be opened, so a missing
// file and an empty one look the same to the checks that search raw text.
QByteArray FileText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A secret store that can be told to refuse writes, as a keyring that is locked.
class FakeSecretStore : public MemorySecretStore {
public:
    // When set, write still counts the attempt but stores nothing and reports failure, as a locked
    // keyring would.
    bool refuseWrites = false;
    // Counts every write attempt, refused ones included; the refusing-store test expects exactly
    // one, so the save code must not retry.
    int writes = 0;
    bool write(const QString &key, const QString &value) override
    {
        ++writes;
        if (refuseWrites)
            return false;
        return MemorySecretStore::write(key, value);
    }
};

// Each test gets its own folders through tf; SetUp saves the three globals before overwriting them
// so TearDown can put them back and one test's folders never leak into the next.
class UserSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_oldProgram = ProgramFolder;
        m_oldData = DataFolder;
        m_oldDefaultData = DefaultDataFolder;
        ProgramFolder = tf.programFolder();
        DataFolder = tf.dataFolder();
        // The first-run test expects CustomReportFolder to equal this folder, so the default
        // report folder comes from DefaultDataFolder.
        DefaultDataFolder = tf.root() + "defaultdata/";
    }
    void TearDown() override
    {
        ProgramFolder = m_oldProgram;
        DataFolder = m_oldData;
        DefaultDataFolder = m_oldDefaultData;
    }

    // A new context on every call. The computer name becomes the default user name, and the single
    // huge screen means the default 1000x600 window at 20,20 is never moved by the screen check.
    // Tests copy the context and change single fields.
    UserSettingsContext context()
    {
        UserSettingsContext c;
        c.computerName = "SHOPPC7";
        c.screens = {QRect(0, 0, 100000, 100000)};
        c.secrets = &secrets;
        return c;
    }
    // Path of the key file for the "Tarnwick" key; tests read and write it directly to set up or
    // inspect what LoadUserSettings and SaveUserSettings see.
    QString productFile() const { return IniStore::keyFilePath("Tarnwick"); }

    TestFolders tf;
    RecordingPrompter prompter;
    FakeSecretStore secrets;
    // Pins the clock to a fixed day plus half a day, so day-based defaults are known. The first
    // run expects LastPurgeDate to be the whole day minus 90, so the half day does not reach that
    // value.
    ScopedTestClock clock{EncodeDateSerial(2024, 5, 17) + 0.5};
    QString m_oldProgram, m_oldData, m_oldDefaultData;
};

// Reads one table entry from a state as a QVariant so entries of any type can be compared. An
// entry with no member (monostate) gives an invalid QVariant, so all such entries compare equal.
QVariant EntryValue(const UserSettingDef &d, UserSettings &s)
{
    return std::visit(
        [&s](auto member) -> QVariant {
            if constexpr (std::is_same_v<decltype(member), std::monostate>)
                return QVariant();
            else
                return QVariant::fromValue(member(s));
        },
        d.member);
}

// Gives every value a setting holds something other than its default.
void SetNonDefault(const UserSettingDef &d, UserSettings &s, int index)
{
    // The entry name goes into the text so every text entry gets a different value and a value
    // written under the wrong name would show up.
    const QString name = QString::fromLatin1(d.name);
    std::visit(
        [&](auto member) {
            using M = decltype(member);
            // Bools are flipped, ints become 1000+index and dates 40000+index, so no two set
            // entries share a value and none equals its default. Other member kinds are left
            // untouched.
            if constexpr (std::is_same_v<M, BoolMember>)
                member(s) = !member(s);
            else if constexpr (std::is_same_v<M, IntMember>)
                member(s) = 1000 + index;
            else if constexpr (std::is_same_v<M, TextMember>)
                // Commas, "@", backslashes and "=" must all survive.
                member(s) = QString("%1, x@y.com \\\\srv\\share\\ a=b /").arg(name);
            else if constexpr (std::is_same_v<M, DateMember>)
                member(s) = 40000 + index;
        },
        d.member);
}

// An entry counts as round-tripping only when it is read at load, is written either by the
// close-time save or by the Manager command, and has a member to hold it. Write-only and read-only
// entries are checked separately.
bool RoundTrips(const UserSettingDef &d)
{
    return (d.use & UseRead) && ((d.use & UseWrite) || (d.use & UseManagerCommand))
           && !std::holds_alternative<std::monostate>(d.member);
}

} // namespace

// With no key file present, loading succeeds without prompting and leaves no file behind; every
// value must equal what DefaultUserSettings gives for the same context.
TEST_F(UserSettingsTest, FirstRunGivesTheDefaults)
{
    UserSettings s;
    ASSERT_TRUE(LoadUserSettings("Tarnwick", s, context()));
    EXPECT_TRUE(prompter.boxes.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(productFile()));  // reading never creates the key

    EXPECT_EQ(s.window.Left, 20);
    EXPECT_EQ(s.window.Top, 20);
    EXPECT_EQ(s.window.MainWidth, 1000);
    EXPECT_EQ(s.window.MainHeight, 600);
    EXPECT_EQ(s.window.MainState, "Normal");
    EXPECT_TRUE(s.options.UpdateCheck);
    EXPECT_TRUE(s.options.AllowMultipleDayDistribution);
    EXPECT_TRUE(s.view.ViewGroupByFabDate);
    EXPECT_TRUE(s.view.GroupByWeek);
    EXPECT_EQ(s.user.CurrentUserName, "SHOPPC7");
    EXPECT_EQ(s.views.StartupView, "A");
    EXPECT_EQ(s.branch.CustomReportFolder, DefaultDataFolder);
    EXPECT_EQ(s.branch.CustomReportFile, "NONE");
    EXPECT_EQ(s.options.LumarestFolder, tf.programFolder());
    EXPECT_EQ(s.options.LastJobFileLocation, tf.programFolder());
    EXPECT_EQ(s.options.BackupReminderDays, 7);
    // Ninety days before the clock's day; the expected value is a whole day, so the half day in
    // the clock is dropped.
    EXPECT_EQ(s.options.LastPurgeDate, EncodeDateSerial(2024, 5, 17) - 90);
    EXPECT_EQ(s.options.LastBackupText, "5/17/2024");  // not a manager: today
    EXPECT_FALSE(s.options.BundlingAllowed);
    EXPECT_TRUE(s.filters.IncludeUnassignedShipDates);
    EXPECT_TRUE(s.views.DisplayViewSelectionbox);
    EXPECT_EQ(s.views.NameViewB, "ViewB");
    EXPECT_TRUE(s.email.EmailSendToChecked);
    EXPECT_EQ(s.email.EmailSMTPPort, "25");
    EXPECT_EQ(s.email.EmailSMTPHost, "");
    EXPECT_EQ(s.email.EmailSMTPAuthPassword, "");
    // The menu caption embeds the current user name, here the computer name, because no name was
    // stored.
    EXPECT_EQ(UserDetailsItemCaption(s.user), "Change user details (currently: SHOPPC7)");

    // Compares the whole state, so a default missing from the checks above is still caught.
    EXPECT_EQ(s, DefaultUserSettings(context()));
}

// Only entries with a fixed default text and a member are compared. A bool default is true only
// for the text "1", ints compare by number, secrets compare as text like plain text, and date
// texts are skipped because their text is not compared.
TEST_F(UserSettingsTest, TableDefaultsMatchAFreshState)
{
    // A state made without loading starts where a first run does.
    UserSettings fresh;
    for (const UserSettingDef &d : UserSettingsTable()) {
        if (d.defaultFrom != SettingDefault::Fixed || std::holds_alternative<std::monostate>(d.member))
            continue;
        const QString text = QString::fromLatin1(d.defaultText);
        const QVariant v = EntryValue(d, fresh);
        switch (d.type) {
        case SettingType::Bool: EXPECT_EQ(v.toBool(), text == "1") << d.name; break;
        case SettingType::Integer: EXPECT_EQ(v.toInt(), text.toInt()) << d.name; break;
        case SettingType::Text:
        case SettingType::Secret: EXPECT_EQ(v.toString(), text) << d.name; break;
        case SettingType::DateText: break;
        }
    }
}

TEST_F(UserSettingsTest, SiteSettingsGiveTheMailRelay)
{
    // The host has spaces around it in the file and is expected without them, so SiteSettings
    // trims values.
    tf.writeFile(tf.programFolder() + "Site.ini", "[Mail]\nSmtpHost = relay.example.com \nSmtpPort=587\n");
    SiteSettings site;
    EXPECT_EQ(site.defaultSmtpHost(), "relay.example.com");
    EXPECT_EQ(site.defaultSmtpPort(), "587");

    UserSettings s;
    LoadUserSettings("Tarnwick", s, context());
    EXPECT_EQ(s.email.DefaultSmtpHost, "relay.example.com");
    // The loaded user state takes both the default host and the current host from Site.ini, and
    // the port as well, when the key file holds none.
    EXPECT_EQ(s.email.EmailSMTPHost, "relay.example.com");
    EXPECT_EQ(s.email.EmailSMTPPort, "587");

    QFile::remove(tf.programFolder() + "Site.ini");
    // A new SiteSettings after the file is removed falls back to port "25" and an empty host, so
    // each instance reads the file when it is made.
    EXPECT_EQ(SiteSettings().defaultSmtpPort(), "25");
    EXPECT_EQ(SiteSettings().defaultSmtpHost(), "");
}

TEST_F(UserSettingsTest, WholeTableRoundTrips)
{
    UserSettings original = DefaultUserSettings(context());
    int i = 0;
    // Every round-tripping entry gets a distinct non-default value. The count guard makes sure the
    // table walk really reached a large number of entries rather than passing on an empty table.
    for (const UserSettingDef &d : UserSettingsTable())
        if (RoundTrips(d))
            SetNonDefault(d, original, i++);
    ASSERT_GT(i, 90);

    // The Manager command's values live apart from the close-time save, so both saves are needed
    // before every entry can come back.
    ASSERT_TRUE(SaveManagerSettings(original, context()));
    ASSERT_TRUE(SaveUserSettings("Tarnwick", original, context()));

    UserSettings loaded;
    ASSERT_TRUE(LoadUserSettings("Tarnwick", loaded, context()));
    for (const UserSettingDef &d : UserSettingsTable()) {
        if (RoundTrips(d)) {
            EXPECT_EQ(EntryValue(d, loaded), EntryValue(d, original)) << d.name;
        }
    }

    // The values derived at load follow what was read.
    UserSettings expected = original;
    // Values derived during load are not round-tripped, so the expected state takes them as load
    // computes them from what was read.
    expected.options.AskBranchLocationPending = true;
    expected.options.LastBackupText = "01/01/2000";  // a manager: BackupLast
    EXPECT_EQ(loaded, expected);

    // The write-only values.
    const IniStore ini(productFile());
    // Write-only entries: the data folder path is stored from DataFolder, and FixOrphanedSplit is
    // always written as "0".
    EXPECT_EQ(ini.readString("Settings", "TarnwicksFolderPath"), tf.dataFolder());
    EXPECT_EQ(ini.readString("Admin", "FixOrphanedSplit"), "0");
    // Read-only values are left to their own windows.
    EXPECT_FALSE(ini.valueExists("Settings", "LastPurgeDate"));
    EXPECT_FALSE(ini.valueExists("Settings", "BackupLast"));
}

// Values are written as they stand, with no quoting or escaping of commas, "@" or backslashes.
// Each check includes the newline so the whole stored value is matched, and the stored names
// differ from the member names (UserName, RptPath).
TEST_F(UserSettingsTest, ValuesAreStoredRaw)
{
    UserSettings s = DefaultUserSettings(context());
    s.user.CurrentUserName = "Smith, John";
    s.user.CurrentUserEmail = "j.smith@example.com";
    s.branch.CustomReportFolder = "\\\\server\\share\\reports\\";
    s.email.EmailSendToCC = "a@b.com, c@d.com";
    ASSERT_TRUE(SaveUserSettings("Tarnwick", s, context()));
    const QByteArray text = FileText(productFile());
    EXPECT_TRUE(text.contains("UserName=Smith, John\n")) << text.constData();
    EXPECT_TRUE(text.contains("UserEmail=j.smith@example.com\n"));
    EXPECT_TRUE(text.contains("RptPath=\\\\server\\share\\reports\\\n"));
    EXPECT_TRUE(text.contains("EmailSendToCC=a@b.com, c@d.com\n"));

    UserSettings back;
    LoadUserSettings("Tarnwick", back, context());
    EXPECT_EQ(back.user.CurrentUserName, "Smith, John");
    EXPECT_EQ(back.branch.CustomReportFolder, "\\\\server\\share\\reports\\");
    EXPECT_EQ(back.email.EmailSendToCC, "a@b.com, c@d.com");
}

TEST_F(UserSettingsTest, ValueNamesInAnyCaseAreOneValue)
{
    // Section and value names in another letter case, and "true" for a bool, are still read.
    tf.writeFile(productFile(), "[settings]\nshowpiecescolumns=0\nSHOWTOTALS=true\n");
    UserSettings s;
    LoadUserSettings("Tarnwick", s, context());
    EXPECT_FALSE(s.view.ShowPiecesColumns);
    EXPECT_TRUE(s.view.Showtotals);

    s.view.ShowPiecesColumns = true;
    ASSERT_TRUE(SaveUserSettings("Tarnwick", s, context()));
    const QString text = QString::fromUtf8(FileText(productFile()));
    // After saving, exactly one value of each name exists in the file in any case, so the save
    // overwrites the existing value in the file's own spelling instead of adding a second one.
    EXPECT_EQ(text.count("showpiecescolumns", Qt::CaseInsensitive), 1) << qPrintable(text);
    EXPECT_TRUE(text.contains("showpiecescolumns=1\n"));
    EXPECT_EQ(text.count("showtotals", Qt::CaseInsensitive), 1);
    EXPECT_EQ(text.count("[settings]", Qt::CaseInsensitive), 1);
}

// Left and Top are written only in the Normal state with the main window active. Width and height
// are written in the Normal state whether or not the window is active. A maximised window writes
// neither. When the position is not to be saved, the state is stored as "Max" and nothing else is
// written.
TEST_F(UserSettingsTest, WindowPlaceIsWrittenOnlyInTheNormalState)
{
    struct Case {
        const char *what;
        QString state;
        bool savePosition, active;
        const char *expectState;
        bool place, size;
    };
    const Case cases[] = {
        {"normal and active", "Normal", true, true, "Normal", true, true},
        {"another window active", "Normal", true, false, "Normal", false, true},
        {"maximised", "Max", true, true, "Max", false, false},
        {"position not to be saved", "Normal", false, true, "Max", false, false},
    };
    for (const Case &c : cases) {
        // Removing the file makes each case start without values left by the previous one.
        QFile::remove(productFile());
        UserSettings s = DefaultUserSettings(context());
        s.window = {300, 200, 700, 900, c.state};
        UserSettingsContext ctx = context();
        ctx.saveWindowPosition = c.savePosition;
        ctx.mainWindowActive = c.active;
        ASSERT_TRUE(SaveUserSettings("Tarnwick", s, ctx)) << c.what;
        const IniStore ini(productFile());
        EXPECT_EQ(ini.readString("Settings", "MainState"), c.expectState) << c.what;
        EXPECT_EQ(ini.valueExists("Settings", "Left"), c.place) << c.what;
        EXPECT_EQ(ini.valueExists("Settings", "Top"), c.place) << c.what;
        EXPECT_EQ(ini.valueExists("Settings", "MainHeight"), c.size) << c.what;
        EXPECT_EQ(ini.valueExists("Settings", "MainWidth"), c.size) << c.what;
    }
}

TEST_F(UserSettingsTest, WindowIsKeptOnItsScreen)
{
    // Left=2500 lies on the second screen (x 1920 to 3200), but with a width of 1000 the right
    // edge would reach 3500. The window is pulled back to 3200-1000=2200, and Top -50 is pushed to
    // 0.
    tf.writeFile(productFile(), "[Settings]\nLeft=2500\nTop=-50\nMainWidth=1000\nMainHeight=600\n");
    UserSettingsContext ctx = context();
    ctx.screens = {QRect(0, 0, 1920, 1040), QRect(1920, 0, 1280, 1024)};
    UserSettings s;
    LoadUserSettings("Tarnwick", s, ctx);
    // Centre on the second screen: right edge pulled in, top pushed down.
    EXPECT_EQ(s.window.Left, 1920 + 1280 - 1000);
    EXPECT_EQ(s.window.Top, 0);
    // The centre is half the size past the top-left corner: 1000/2=500 across and 0+600/2=300
    // down.
    EXPECT_EQ(WindowCentre(s.window), QPoint(s.window.Left + 500, 300));
}

TEST(KeepRectOnScreens, MovesTheRectBackOntoOneScreen)
{
    const QList<QRect> two = {QRect(0, 0, 1920, 1040), QRect(1920, 0, 1280, 1024)};
    struct Case {
        QRect in;
        QList<QRect> areas;
        QPoint topLeft;
    };
    // Worked clamps: 1500,900 at 1000x600 ends at 1920-1000=920, 1040-600=440 on the first screen.
    // 9000,9000 at 800x600 ends at 1920-800=1120, 440 on the primary. 2500,800 at 600x400 keeps x
    // because 3100 is within 3200 but moves up to 1024-400=624. A rect larger than its screen goes
    // to 0,0. With no screens the rect is unchanged. The size is never changed.
    const Case cases[] = {
        {QRect(20, 20, 1000, 600), two, QPoint(20, 20)},            // already on
        {QRect(1500, 900, 1000, 600), two, QPoint(920, 440)},       // centre on the first
        {QRect(-500, -500, 800, 600), two, QPoint(0, 0)},           // off the top-left: primary
        {QRect(9000, 9000, 800, 600), two, QPoint(1120, 440)},      // nowhere: primary
        {QRect(100, 100, 2500, 1500), {QRect(0, 0, 1920, 1040)}, QPoint(0, 0)},  // too large
        {QRect(2500, 800, 600, 400), two, QPoint(2500, 624)},       // second screen's bottom
        {QRect(5, 5, 10, 10), {}, QPoint(5, 5)},                    // no screens known
    };
    for (const Case &c : cases) {
        const QRect out = KeepRectOnScreens(c.in, c.areas);
        EXPECT_EQ(out.topLeft(), c.topLeft) << c.in.x() << "," << c.in.y();
        EXPECT_EQ(out.size(), c.in.size());
    }
}

TEST_F(UserSettingsTest, NoBundlingArgumentKeepsBundlingOffAndStoresIt)
{
    // The argument is matched in any letter case. It turns off a stored AllowBundling=1 for the
    // run, and the following save stores "0".
    for (const QString arg : {"NOBUNDLING", "nobundling", "NoBundling"}) {
        tf.writeFile(productFile(), "[Settings]\nAllowBundling=1\n");
        UserSettingsContext ctx = context();
        ctx.commandLineArgument = arg;
        UserSettings s;
        LoadUserSettings("Tarnwick", s, ctx);
        EXPECT_FALSE(s.options.BundlingAllowed) << qPrintable(arg);
        ASSERT_TRUE(SaveUserSettings("Tarnwick", s, ctx));
        EXPECT_EQ(IniStore(productFile()).readString("Settings", "AllowBundling"), "0");
    }
    // Any other argument leaves the stored choice alone.
    tf.writeFile(productFile(), "[Settings]\nAllowBundling=1\n");
    UserSettingsContext ctx = context();
    // Only the whole word counts: a longer argument leaves the stored choice, and a leading space
    // also fails the match, so the argument is not trimmed.
    ctx.commandLineArgument = "NOBUNDLING2";
    UserSettings s;
    LoadUserSettings("Tarnwick", s, ctx);
    EXPECT_TRUE(s.options.BundlingAllowed);
    EXPECT_FALSE(IsNoBundlingArgument(" NOBUNDLING"));
}

TEST_F(UserSettingsTest, ViewKeysHoldSwitchesAndTheDefaultKeyGivesEveryDefault)
{
    UserSettings s = DefaultUserSettings(context());
    int i = 0;
    for (const UserSettingDef &d : UserSettingsTable())
        if (RoundTrips(d))
            SetNonDefault(d, s, i++);
    // The same non-default state is saved under the main key and under a view key, so the two
    // files can be compared for what each holds.
    ASSERT_TRUE(SaveUserSettings("Tarnwick", s, context()));
    ASSERT_TRUE(SaveUserSettings("TarnwickSavedB", s, context()));

    // A view key holds the switches, the filters and AskforBranchLocation only.
    const IniStore view(IniStore::keyFilePath("TarnwickSavedB"));
    EXPECT_TRUE(view.valueExists("Settings", "ShowDateReqdDate"));
    EXPECT_TRUE(view.valueExists("Settings", "ShowDriver"));
    EXPECT_TRUE(view.valueExists("Settings", "LimitCompanyNameInput"));
    EXPECT_TRUE(view.valueExists("Settings", "AskforBranchLocation"));
    EXPECT_FALSE(view.valueExists("Settings", "UserName"));
    EXPECT_FALSE(view.valueExists("Settings", "Left"));
    EXPECT_FALSE(view.valueExists("Settings", "EmailName"));
    EXPECT_FALSE(view.valueExists("Settings", "EmailSMTPAuthPassword"));

    UserSettings loaded;
    LoadUserSettings("Tarnwick", loaded, context());
    const UserSettings before = loaded;
    // Guards that the loaded switches differ from the defaults; without this the reset below could
    // not be seen.
    ASSERT_NE(loaded.view, ViewSwitches());

    // Restoring the default view: every switch back to its default, nothing else moves.
    ASSERT_TRUE(LoadUserSettings("Default", loaded, context()));
    EXPECT_EQ(loaded.view, ViewSwitches());
    UserSettings rest = loaded;
    rest.view = before.view;
    EXPECT_EQ(rest, before);

    // Restoring view B takes its switches but not its filters.
    UserSettings other = DefaultUserSettings(context());
    // Loading a view key into a default state takes its switches, but its filters stay at their
    // defaults and the user values are untouched, even though the key file holds filters.
    ASSERT_TRUE(LoadUserSettings("TarnwickSavedB", other, context()));
    EXPECT_EQ(other.view, s.view);
    EXPECT_EQ(other.filters, ViewFilters());
    EXPECT_EQ(other.user, DefaultUserSettings(context()).user);

    // The default key is never written.
    EXPECT_FALSE(SaveUserSettings("Default", s, context()));
    EXPECT_FALSE(QFileInfo::exists(IniStore::keyFilePath("Default")));
}

TEST_F(UserSettingsTest, DateRequiredSwitchIsIndependentOfUploadDate)
{
    UserSettings s = DefaultUserSettings(context());
    s.view.ShowDateReqdDate = true;
    s.view.ShowUploadDate = false;
    SaveUserSettings("TarnwickSavedA", s, context());
    UserSettings back;
    LoadUserSettings("TarnwickSavedA", back, context());
    EXPECT_TRUE(back.view.ShowDateReqdDate);
    EXPECT_FALSE(back.view.ShowUploadDate);
}

TEST_F(UserSettingsTest, TitleSwitchesGiveTheirCaptions)
{
    // Each item caption names the title now shown and the one it switches to, and the column
    // caption follows the same flag.
    EXPECT_EQ(ShipViaItemCaption(true), "Change \"Ship Via\" title to \"City\"");
    EXPECT_EQ(ShipViaItemCaption(false), "Change \"City\" title to \"Ship Via\"");
    EXPECT_EQ(ShipViaColumnCaption(true), "Ship Via");
    EXPECT_EQ(ShipViaColumnCaption(false), "City");
    EXPECT_EQ(PickTicketItemCaption(true), "Change \"Pick Ticket Number\" title to \"Loose\"");
    EXPECT_EQ(PickTicketItemCaption(false), "Change \"Loose\" title to \"Pick Ticket Number\"");
    EXPECT_EQ(PickTicketCheckCaption(true), "Show Pick Ticket Number column");
    EXPECT_EQ(PickTicketCheckCaption(false), "Show Loose column");
    EXPECT_EQ(PickTicketColumnCaption(true), "Pick Ticket Number");
    EXPECT_EQ(PickTicketColumnCaption(false), "Loose");
    EXPECT_EQ(FabDateItemCaption(true), "Change \"Fab Date\" to \"Load Date\"");
    EXPECT_EQ(FabDateItemCaption(false), "Change \"Load Date\" to \"Fab Date\"");

    RightsSettings r;
    // The warehouse code is added to the manager caption only when ManagerRights is set; setting
    // the warehouse alone changes nothing.
    EXPECT_EQ(ManagerItemCaption(r), "Manager of a Schedule database");
    r.ManagedWarehouse = "0053";
    EXPECT_EQ(ManagerItemCaption(r), "Manager of a Schedule database");
    r.ManagerRights = true;
    EXPECT_EQ(ManagerItemCaption(r), "Manager of a Schedule database (0053)");
}

TEST_F(UserSettingsTest, ViewIniFileHoldsTheListedSwitches)
{
    UserSettings s = DefaultUserSettings(context());
    s.view.ViewGroupByFabDate = false;
    s.view.ShowDriver = false;
    s.view.ShowHdHours = true;
    s.view.ShowPostedHours = true;
    s.filters.ShowDoneJobs = true;
    s.view.PickTicketTitle = false;
    const QString path = tf.dataFolder() + "View_SHOPPC7.ini";
    ASSERT_TRUE(SaveViewToIni(path, s));
    EXPECT_TRUE(prompter.boxes.isEmpty());

    const IniStore file(path);
    const QStringList names = file.readSection("Settings");
    // A view file holds exactly 34 names in Settings; the join lists them if the count is wrong.
    // User values such as UserName are not among them.
    EXPECT_EQ(names.size(), 34) << qPrintable(names.join(","));
    // The driver and head-count switches travel with the view.
    EXPECT_EQ(file.readString("Settings", "ShowDriver"), "0");
    EXPECT_EQ(file.readString("Settings", "ShowHdHours"), "1");
    EXPECT_FALSE(file.valueExists("Settings", "UserName"));
    EXPECT_EQ(file.readString("Settings", "ShowDoneJobs"), "1");
    EXPECT_EQ(file.readString("Settings", "ViewGroupbyFabDate"), "0");
    EXPECT_EQ(file.readString("Settings", "PickTicket"), "0");

    // Reading back: the switches as saved; ViewGroupbyFabDate is not taken
    // from the file.
    UserSettings back = DefaultUserSettings(context());
    ASSERT_TRUE(ReadViewSwitchesFromIni(path, back));
    EXPECT_FALSE(back.view.ShowDriver);
    EXPECT_TRUE(back.view.ShowHdHours);
    // ViewGroupbyFabDate was saved as "0" but reading leaves the state's true value, so that
    // switch is written to the file but never read from it.
    EXPECT_TRUE(back.view.ViewGroupByFabDate);
    EXPECT_TRUE(back.view.ShowPostedHours);
    EXPECT_TRUE(back.filters.ShowDoneJobs);
    EXPECT_FALSE(back.view.PickTicketTitle);

    // A file written before these two switches were kept gives their defaults.
    {
        IniStore old(path);
        old.deleteKey("Settings", "ShowDriver");
        old.deleteKey("Settings", "ShowHdHours");
        ASSERT_TRUE(old.save());
    }
    UserSettings fromOld = DefaultUserSettings(context());
    fromOld.view.ShowDriver = false;
    fromOld.view.ShowHdHours = true;
    // The state is set opposite to the defaults first. Both switches come back at their defaults,
    // so a missing value resets to the default rather than keeping the state's value.
    ASSERT_TRUE(ReadViewSwitchesFromIni(path, fromOld));
    EXPECT_TRUE(fromOld.view.ShowDriver);
    EXPECT_FALSE(fromOld.view.ShowHdHours);
}

TEST_F(UserSettingsTest, ViewIniFileThatCannotBeWrittenIsReported)
{
    // A folder in place of the file makes the write fail without touching permissions.
    QDir().mkpath(tf.dataFolder() + "Blocked.ini");  // a folder where the file should go
    UserSettings s = DefaultUserSettings(context());
    EXPECT_FALSE(SaveViewToIni(tf.dataFolder() + "Blocked.ini", s));
    ASSERT_EQ(prompter.boxes.size(), 1);
    // A single top message box carries the path after a CRLF, and the folder is left in place.
    EXPECT_EQ(prompter.lastText(), "The view file could not be written:\r\n" + tf.dataFolder() + "Blocked.ini");
    EXPECT_EQ(prompter.lastCaption(), "View not saved");
    EXPECT_EQ(prompter.boxes.last().kind, PromptKind::TopMessageBox);
    EXPECT_TRUE(QFileInfo(tf.dataFolder() + "Blocked.ini").isDir());
}

TEST_F(UserSettingsTest, ManagersViewGoesToTheManagedFolderOnly)
{
    UserSettings s = DefaultUserSettings(context());
    s.rights.ManagerRights = true;
    s.rights.ManagedDatabaseFolder = tf.dataFolder();
    s.view.ShowTruck = true;
    UserSettingsContext ctx = context();
    // With savingManagerView set, the view goes to DefaultLayout.ini in the managed folder, which
    // here is DataFolder, and no message is shown.
    ctx.savingManagerView = true;
    ASSERT_TRUE(SaveUserSettings("Tarnwick", s, ctx));
    EXPECT_TRUE(prompter.boxes.isEmpty());
    EXPECT_EQ(IniStore(tf.dataFolder() + "DefaultLayout.ini").readString("Settings", "ShowTruck"), "1");

    // Another folder: refused with a message, and silently while closing.
    QFile::remove(tf.dataFolder() + "DefaultLayout.ini");
    // A managed folder other than DataFolder makes the save refuse to write the layout. It shows
    // one message, or none when the save runs while closing; the box count stays at one.
    s.rights.ManagedDatabaseFolder = tf.root() + "elsewhere/";
    SaveUserSettings("Tarnwick", s, ctx);
    EXPECT_FALSE(QFileInfo::exists(tf.dataFolder() + "DefaultLayout.ini"));
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.lastText(), "Only the Manger of this database can save the view for this file.");
    EXPECT_EQ(prompter.lastCaption(), "Invalid Action");
    ctx.closing = true;
    SaveUserSettings("Tarnwick", s, ctx);
    EXPECT_EQ(prompter.boxes.size(), 1);
}

TEST_F(UserSettingsTest, ManagerChoiceComesBackNextRun)
{
    UserSettings s = DefaultUserSettings(context());
    s.rights.ManagerRights = true;
    s.rights.ManagedDatabaseFolder = tf.dataFolder();
    s.rights.ManagedWarehouse = "0053";
    // Saving at close does not write the Manager command's values.
    ASSERT_TRUE(SaveUserSettings("Tarnwick", s, context()));
    EXPECT_FALSE(IniStore(productFile()).valueExists("Manager", "ManagerFolderPath"));
    ASSERT_TRUE(SaveManagerSettings(s, context()));

    UserSettings next;
    LoadUserSettings("Tarnwick", next, context());
    EXPECT_TRUE(next.rights.ManagerRights);
    EXPECT_EQ(next.rights.ManagedDatabaseFolder, tf.dataFolder());
    EXPECT_EQ(next.rights.ManagedWarehouse, "0053");
    // ManagerItemEnabled is derived at load from the restored manager right.
    EXPECT_TRUE(next.rights.ManagerItemEnabled);

    // A stored file path gives its folder; a folder without "/" gets one.
    tf.writeFile(tf.dataFolder() + "job.qsd", "x");
    IniStore ini(productFile());
    // A stored path naming an existing file gives the file's folder. A folder stored without a
    // trailing "/" gets one added.
    ini.writeString("Manager", "ManagerFolderPath", tf.dataFolder() + "job.qsd");
    ASSERT_TRUE(ini.save());
    LoadUserSettings("Tarnwick", next, context());
    EXPECT_EQ(next.rights.ManagedDatabaseFolder, tf.dataFolder());
    ini.writeString("Manager", "ManagerFolderPath", tf.root() + "data");
    ASSERT_TRUE(ini.save());
    LoadUserSettings("Tarnwick", next, context());
    EXPECT_EQ(next.rights.ManagedDatabaseFolder, tf.root() + "data/");

    // NoManager.xxx takes the right away, except in shared-executable mode.
    tf.writeFile(tf.programFolder() + "nomanager.XXX", "");
    LoadUserSettings("Tarnwick", next, context());
    EXPECT_FALSE(next.rights.ManagerRights);
    EXPECT_FALSE(next.rights.ManagerItemEnabled);
    UserSettingsContext shared = context();
    shared.sharedExe = true;
    LoadUserSettings("Tarnwick", next, shared);
    EXPECT_TRUE(next.rights.ManagerRights);
    EXPECT_TRUE(next.rights.ManagerItemEnabled);
}

TEST_F(UserSettingsTest, SystemAdministratorDefaultComesFromTheMarker)
{
    UserSettingsContext ctx = context();
    // The marker only sets the default; a stored SA=0 overrides it on the next load.
    ctx.sysAdminMarker = true;
    UserSettings s;
    LoadUserSettings("Tarnwick", s, ctx);
    EXPECT_TRUE(s.rights.SysAdminRights);
    tf.writeFile(productFile(), "[Settings]\nSA=0\n");
    LoadUserSettings("Tarnwick", s, ctx);
    EXPECT_FALSE(s.rights.SysAdminRights);
}

TEST_F(UserSettingsTest, NoUserInfoModeUsesTheComputerNameAndKeepsTheStoredName)
{
    tf.writeFile(productFile(), "[Settings]\nUserName=Jane Doe\nUserPhone=555-0100\n");
    tf.writeFile(tf.programFolder() + "EmailParams.ini", "[Settings]\nEmailName=From File\n");
    UserSettingsContext ctx = context();
    // In a no-user-info session the user name comes from the computer name, while other user
    // values such as the phone are still read. EmailParams.ini is neither read at load nor updated
    // at save.
    ctx.noUserInfoSession = true;
    UserSettings s;
    LoadUserSettings("Tarnwick", s, ctx);
    EXPECT_EQ(s.user.CurrentUserName, "SHOPPC7");
    EXPECT_EQ(s.user.CurrentUserPhone, "555-0100");
    EXPECT_EQ(s.email.EmailName, "");  // EmailParams.ini is not read

    s.email.EmailName = "Changed";
    ASSERT_TRUE(SaveUserSettings("Tarnwick", s, ctx));
    // The save does not overwrite the stored name with the computer name, so the user's own name
    // survives the session.
    EXPECT_EQ(IniStore(productFile()).readString("Settings", "UserName"), "Jane Doe");
    EXPECT_EQ(IniStore(tf.programFolder() + "EmailParams.ini").readString("Settings", "EmailName"),
              "From File");  // nor written
}

TEST_F(UserSettingsTest, EmailParamsFileReplacesAndIsOnlyUpdated)
{
    UserSettings s = DefaultUserSettings(context());
    s.email.EmailBody = "Line one\r\nLine two";
    s.email.EmailName = "Shop, Main";
    // No file: none is made.
    ASSERT_TRUE(SaveUserSettings("Tarnwick", s, context()));
    EXPECT_FALSE(QFileInfo::exists(tf.programFolder() + "EmailParams.ini"));

    const QString path = tf.writeFile(tf.programFolder() + "EmailParams.ini", "[Settings]\n");
    ASSERT_TRUE(SaveUserSettings("Tarnwick", s, context()));
    const QByteArray text = FileText(path);
    // The body's CRLF is stored as a backquote. Fifteen names are written to the file, and the
    // SMTP password is not among them.
    EXPECT_TRUE(text.contains("EmailBody=Line one`Line two\n")) << text.constData();
    EXPECT_EQ(IniStore(path).readSection("Settings").size(), 15);  // the password stays out

    // The file's values replace the user's own; the body's backquote is a line break.
    IniStore own(productFile());
    own.writeString("Settings", "EmailBody", "Mine");
    own.writeString("Settings", "EmailName", "Mine");
    ASSERT_TRUE(own.save());
    UserSettings back;
    LoadUserSettings("Tarnwick", back, context());
    // Values from EmailParams.ini override the user's own key file values at load, and the
    // backquote turns back into a CRLF.
    EXPECT_EQ(back.email.EmailBody, "Line one\r\nLine two");
    EXPECT_EQ(back.email.EmailName, "Shop, Main");

    // Each CRLF maps to one backquote and back, so a blank line becomes two backquotes in a row.
    EXPECT_EQ(EmailBodyToParamsText("a\r\nb\r\n\r\nc"), "a`b``c");
    EXPECT_EQ(EmailBodyFromParamsText("a`b``c"), "a\r\nb\r\n\r\nc");
}

// EmailParams.ini is bounded as the other small files the program reads
// whole: a longer one is neither read nor replaced at closing, and the reason
// is told; one at the bound is read. Each case runs in a child bounded by
// its alarm, which counts what it read.
TEST_F(UserSettingsTest, AnEmailParamsFileLongerThanTheBoundIsNotRead)
{
    // The trailing ";" starts a comment line, so the hole that follows adds no values when the
    // file is read.
    const QByteArray head = "[Settings]\nEmailName=From File\n;";
    struct Case {
        const char *what;
        qint64 size;  // the file's length: its head, then a hole
        bool read;
    };
    const Case cases[] = {
        {"a file at the bound", kSmallFileBytes, true},
        {"a file one byte past the bound", kSmallFileBytes + 1, false},
        {"a sparse file of 64 GiB", kHugeSparseSize, false},
    };
    const QString path = tf.programFolder() + "EmailParams.ini";
    const QString said = tf.root() + "stderr.txt";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QDir().mkpath(tf.programFolder());
        // The file is the head followed by a hole up to the case's size, so a 64 GiB file needs no
        // real disk space.
        ASSERT_TRUE(WriteSparseFile(path, head, c.size));
        // The child redirects its stderr to a file the parent can read, then loads and saves. It
        // returns the loaded EmailName and whether fewer than four times the bound were read in
        // all. If the child times out, the file was read whole.
        const ForkedResult r = RunForked(
            [&] {
                const int err = ::open(QFile::encodeName(said).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                // If the redirect fails, the child answers "no stderr", which can never match the
                // expected answer.
                if (err < 0 || ::dup2(err, STDERR_FILENO) < 0)
                    return QByteArray("no stderr");
                // The user's own values from an earlier case go: only the file's are asked about.
                QFile::remove(productFile());
                const qint64 before = BytesReadSoFar();
                UserSettings s;
                LoadUserSettings("Tarnwick", s, context());
                const QByteArray loaded = s.email.EmailName.toUtf8();
                s.email.EmailName = "Changed";
                SaveUserSettings("Tarnwick", s, context());
                const qint64 read = BytesReadSoFar() - before;
                // The bound leaves room for the key file and the file at the bound, but a
                // whole-file read of any larger case would exceed it.
                return loaded + "|" + QByteArray::number(read < 4 * kSmallFileBytes);
            },
            std::nullopt, 60);
        ASSERT_FALSE(r.timedOut) << "the file was read whole";
        ASSERT_TRUE(r.completed) << r.status;
        EXPECT_EQ(r.answer, (c.read ? QByteArray("From File") : DefaultUserSettings(context()).email.EmailName.toUtf8())
                                + "|1");
        const QByteArray told = FileText(said);
        if (c.read) {
            EXPECT_FALSE(told.contains("was not read")) << told.constData();
            EXPECT_TRUE(FileText(path).contains("EmailName=Changed"));
        } else {
            const QByteArray reason = "The file is larger than " + QByteArray::number(kSmallFileBytes)
                                      + " bytes and was not read.";
            // The oversize case must report both the skipped read and the skipped update with the
            // same reason, and must leave the file's size and head unchanged.
            EXPECT_TRUE(told.contains("Could not read " + path.toUtf8() + ": " + reason)) << told.constData();
            EXPECT_TRUE(told.contains("Could not update " + path.toUtf8() + ": " + reason)) << told.constData();
            // Left as it was.
            EXPECT_EQ(QFileInfo(path).size(), c.size);
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.read(head.size()), head);
        }
    }
}

TEST_F(UserSettingsTest, EmailListFileGivesTheAddresses)
{
    // Lines are trimmed. The first line is used as the send-to address when it has an "@". The CC
    // address is cleared, and the second line has no "@", so it stays empty. The third line gives
    // CC2.
    tf.writeFile(tf.programFolder() + "Email.txt",
                 "  first@example.com  \r\nnot an address\r\nthird@example.com\r\nfourth@example.com\r\n");
    tf.writeFile(productFile(), "[Settings]\nEmailSendTo=mine@example.com\nEmailSendToCC=cc@example.com\n");
    UserSettings s;
    LoadUserSettings("Tarnwick", s, context());
    EXPECT_EQ(s.email.EmailSendTo, "first@example.com");
    EXPECT_EQ(s.email.EmailSendToCC, "");  // cleared, and line 2 has no "@"
    EXPECT_EQ(s.email.EmailSendToCC2, "third@example.com");

    // A first line without "@" leaves the send-to address as it was.
    tf.writeFile(tf.programFolder() + "Email.txt", "nobody\n");
    // A first line without "@" keeps the stored send-to address, but the stored CC is still
    // cleared.
    LoadUserSettings("Tarnwick", s, context());
    EXPECT_EQ(s.email.EmailSendTo, "mine@example.com");
    EXPECT_EQ(s.email.EmailSendToCC, "");
}

TEST_F(UserSettingsTest, MakersTestModeUsesTheTestAddressAndRelay)
{
    tf.writeFile(tf.programFolder() + "Site.ini",
                 "[Mail]\nSmtpHost=relay.example.com\n"
                 "[Test]\nEmailAddress=test@example.com\nSmtpHost=smtp.test.local\n");
    // With the marker file present, the send-to address and the default host come from Site.ini's
    // Test section and override Email.txt. The current SMTP host still comes from the Mail
    // section.
    tf.writeFile(tf.programFolder() + "Dunel.xxx", "");
    tf.writeFile(tf.programFolder() + "Email.txt", "first@example.com\n");
    UserSettings s;
    LoadUserSettings("Tarnwick", s, context());
    EXPECT_EQ(s.email.EmailSendTo, "test@example.com");
    EXPECT_EQ(s.email.DefaultSmtpHost, "smtp.test.local");
    EXPECT_EQ(s.email.EmailSMTPHost, "relay.example.com");
}

TEST_F(UserSettingsTest, SmtpPasswordNeverReachesAFile)
{
    const QString password = "S3cr3t-pa55word!";
    tf.writeFile(tf.programFolder() + "EmailParams.ini", "[Settings]\nEmailName=Shop\n");
    UserSettings s = DefaultUserSettings(context());
    s.email.EmailSMTPAuthorization = true;
    s.email.EmailSMTPAuthAccount = "shop@example.com";
    s.email.EmailSMTPAuthPassword = password;
    UserSettingsContext ctx = context();
    ctx.savingManagerView = true;
    s.rights.ManagedDatabaseFolder = tf.dataFolder();
    // The password goes through every save path: the user key, a view key, the Manager command and
    // a view file.
    ASSERT_TRUE(SaveUserSettings("Tarnwick", s, ctx));
    ASSERT_TRUE(SaveUserSettings("TarnwickSavedA", s, ctx));
    ASSERT_TRUE(SaveManagerSettings(s, ctx));
    ASSERT_TRUE(SaveViewToIni(tf.dataFolder() + "View.ini", s));

    int files = 0;
    // Every file under the three roots is searched, hidden ones and subfolders included. At least
    // five files must be found, so the scan really reached what the saves wrote.
    for (const QString &root : {tf.configFolder(), tf.programFolder(), tf.dataFolder()}) {
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            ++files;
            EXPECT_FALSE(FileText(path).contains(password.toUtf8())) << qPrintable(path);
        }
    }
    EXPECT_GE(files, 5);
    EXPECT_EQ(secrets.read(SmtpPasswordSecretKey), password);

    UserSettings back;
    LoadUserSettings("Tarnwick", back, context());
    EXPECT_EQ(back.email.EmailSMTPAuthPassword, password);
    EXPECT_EQ(back.email.EmailSMTPAuthAccount, "shop@example.com");

    // An emptied password leaves the secret store too.
    back.email.EmailSMTPAuthPassword.clear();
    SaveUserSettings("Tarnwick", back, context());
    EXPECT_FALSE(secrets.contains(SmtpPasswordSecretKey));
}

TEST_F(UserSettingsTest, PasswordFoundInAFileIsUsedAndMovedOut)
{
    tf.writeFile(productFile(), "[Settings]\nEmailSMTPAuthPassword=old-user-pw\nUserName=Jane\n");
    UserSettings s;
    // A password found in the key file is used at load. The next save removes it from the file and
    // moves it into the secret store.
    LoadUserSettings("Tarnwick", s, context());
    EXPECT_EQ(s.email.EmailSMTPAuthPassword, "old-user-pw");
    ASSERT_TRUE(SaveUserSettings("Tarnwick", s, context()));
    EXPECT_FALSE(IniStore(productFile()).valueExists("Settings", "EmailSMTPAuthPassword"));
    EXPECT_FALSE(FileText(productFile()).contains("old-user-pw"));
    EXPECT_EQ(secrets.read(SmtpPasswordSecretKey), "old-user-pw");

    // A shared EmailParams.ini that holds one: used, then removed at its update.
    const QString params = tf.writeFile(tf.programFolder() + "EmailParams.ini",
                                        "[Settings]\nEmailSMTPAuthPassword=shared-pw\n");
    // A password in a shared EmailParams.ini overrides the stored one, and the next update of that
    // file drops it.
    LoadUserSettings("Tarnwick", s, context());
    EXPECT_EQ(s.email.EmailSMTPAuthPassword, "shared-pw");
    ASSERT_TRUE(SaveUserSettings("Tarnwick", s, context()));
    EXPECT_FALSE(FileText(params).contains("shared-pw"));
    EXPECT_EQ(secrets.read(SmtpPasswordSecretKey), "shared-pw");

    // Without a password in the file the user's own stays.
    LoadUserSettings("Tarnwick", s, context());
    EXPECT_EQ(s.email.EmailSMTPAuthPassword, "shared-pw");
}

TEST_F(UserSettingsTest, PasswordLivesForTheRunWhenTheSecretStoreRefusesIt)
{
    secrets.refuseWrites = true;
    UserSettings s = DefaultUserSettings(context());
    s.email.EmailSMTPAuthPassword = "run-only-pw";
    // A refused store makes the save report failure, but the rest of the file is still written,
    // the password is kept out of it, and the in-memory value stays for the run.
    EXPECT_FALSE(SaveUserSettings("Tarnwick", s, context()));  // reported, not fatal
    EXPECT_EQ(secrets.writes, 1);
    EXPECT_FALSE(FileText(productFile()).contains("run-only-pw"));
    // Everything else was still written.
    EXPECT_TRUE(IniStore(productFile()).valueExists("Settings", "UpdateCheck"));
    EXPECT_EQ(s.email.EmailSMTPAuthPassword, "run-only-pw");
}

TEST_F(UserSettingsTest, UnreadableSettingsFileGivesDefaultsAndAMessage)
{
    // A folder at the key file's path makes the read fail.
    QDir().mkpath(productFile());  // a folder where the file should be
    tf.writeFile(tf.programFolder() + "EmailParams.ini", "[Settings]\nEmailName=From File\n");
    UserSettings s;
    s.view.GroupByWeek = false;
    // The failed load returns false and resets the state to the defaults, overwriting the
    // GroupByWeek value set beforehand. It still reads the e-mail values and shows a single top
    // message box.
    EXPECT_FALSE(LoadUserSettings("Tarnwick", s, context()));
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.lastText(), "A problem occurred while reading the settings file " + productFile());
    EXPECT_EQ(prompter.lastCaption(), "Registry Repair may be needed");
    EXPECT_EQ(prompter.boxes.last().kind, PromptKind::TopMessageBox);
    UserSettings expected = DefaultUserSettings(context());
    expected.email.EmailName = "From File";  // the e-mail values are still read
    EXPECT_EQ(s, expected);

    // Closing still works: the failure is reported, nothing is lost or replaced.
    EXPECT_FALSE(SaveUserSettings("Tarnwick", s, context()));
    EXPECT_TRUE(QFileInfo(productFile()).isDir());
    EXPECT_EQ(IniStore(tf.programFolder() + "EmailParams.ini").readString("Settings", "EmailName"),
              "From File");
}

TEST_F(UserSettingsTest, ScheduleTemplateIsCopiedOnlyWithoutASchedule)
{
    // At load, the template is copied to job.qsd when no schedule exists, and the template itself
    // is kept.
    tf.writeFile(tf.programFolder() + "TarnwickInit.mdb", "template");
    UserSettings s;
    LoadUserSettings("Tarnwick", s, context());
    EXPECT_EQ(FileText(tf.programFolder() + "job.qsd"), "template");
    EXPECT_TRUE(QFileInfo::exists(tf.programFolder() + "TarnwickInit.mdb"));

    // An existing schedule, in any letter case, is never replaced.
    QFile::remove(tf.programFolder() + "job.qsd");
    tf.writeFile(tf.programFolder() + "JOB.QSD", "schedule");
    // A schedule whose name differs only in letter case counts as existing, so nothing is copied
    // and the call returns false.
    EXPECT_FALSE(CopyScheduleTemplateIfMissing(tf.programFolder()));
    EXPECT_EQ(FileText(tf.programFolder() + "JOB.QSD"), "schedule");
    EXPECT_FALSE(QFileInfo::exists(tf.programFolder() + "job.qsd"));

    // No template: nothing.
    TestFolders other;
    // An empty program folder with no template, or an empty path, copies nothing and returns
    // false.
    EXPECT_FALSE(CopyScheduleTemplateIfMissing(other.programFolder()));
    EXPECT_FALSE(QFileInfo::exists(other.programFolder() + "job.qsd"));
    EXPECT_FALSE(CopyScheduleTemplateIfMissing(QString()));
}

TEST_F(UserSettingsTest, CompanyEntryIsClearedWhenTheLimitIsOff)
{
    // With the limit switched off, the stored company entry is cleared at load. With it on,
    // companyFilter gives the entry with its surrounding spaces trimmed.
    tf.writeFile(productFile(), "[Settings]\nLimittoaCompanyName=0\nLimitCompanyNameInput=Acme\n");
    UserSettings s;
    LoadUserSettings("Tarnwick", s, context());
    EXPECT_EQ(s.filters.CompanyNameEntry, "");
    tf.writeFile(productFile(), "[Settings]\nLimittoaCompanyName=1\nLimitCompanyNameInput=  Acme Pipe \n");
    LoadUserSettings("Tarnwick", s, context());
    EXPECT_EQ(s.filters.companyFilter(), "Acme Pipe");
}

// The user name, the last warehouse code and the company entry reach queries:
// control characters are dropped as they are read, and the company entry is
// cut to the width a filter may have.
TEST_F(UserSettingsTest, TextsForQueriesLoseControlCharacters)
{
    // Control characters (0x01, ESC, tab, DEL) are dropped, so "00\t42" becomes "0042". The
    // company entry, over 300 characters long, is cut to CompanyFilterMaxLength, and the space
    // inside it is kept.
    tf.writeFile(productFile(), QByteArray("[Settings]\nUserName=Jane\x01 Doe\x1b\nWarehouse=00\t42\n"
                                           "LimittoaCompanyName=1\nLimitCompanyNameInput=Ac\x7fme ")
                                    + QByteArray(300, 'x') + "\n");
    UserSettings s;
    LoadUserSettings("Tarnwick", s, context());
    EXPECT_EQ(s.user.CurrentUserName, "Jane Doe");
    EXPECT_EQ(s.branch.CurrentWarehouse, "0042");
    EXPECT_EQ(s.filters.CompanyNameEntry.size(), CompanyFilterMaxLength());
    EXPECT_TRUE(s.filters.CompanyNameEntry.startsWith("Acme xxx"));
}
