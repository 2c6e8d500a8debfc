/*
 * Exercises the rights commands of the Options menu against a Site.ini that the fixture writes
 * with hashed passwords. Each test queues typed answers on a RecordingPrompter, runs a level's
 * command through its click method, its action or RunCommand, and then checks three things: the
 * flag in UserSettings, the menu item's check, and the texts and captions of the boxes shown.
 * Hooks on UserRights stand in for the window's timers, labels and manager command. This lets the
 * tests count the calls the commands make or record the values they pass.
 */
#include "app/UserRights.h"

#include "app/AdminLog.h"
#include "app/ProgramEntry.h"
#include "app/RightsVisibility.h"
#include "app/UserSettings.h"
#include "common/DateTexts.h"
#include "common/PasswordHash.h"
#include "common/SiteSettings.h"
#include "common/ProgramGlobals.h"
#include "common/SystemInfo.h"
#include "platform/DateSerial.h"
#include "platform/IniStore.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/TestFolders.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// The site file of the tests: every level but PLC Administrator has a
// password (few iterations, so the tests stay quick).
class RightsCommands : public ::testing::Test {
protected:
    // The program folder, data folder and SysAdminRights are process-wide globals, so each is
    // saved here and put back in TearDown.
    void SetUp() override
    {
        m_oldProgram = ProgramFolder;
        m_oldData = DataFolder;
        m_oldSysAdmin = SysAdminRights;
        ProgramFolder = tf.programFolder();
        // With no data folder, WriteAdminLog writes to the program folder (see
        // SysAdminLabelAndAdminLog).
        DataFolder.clear();
        SysAdminRights = false;
        QByteArray site = "[Passwords]\n";
        const QList<QPair<QString, QString>> passwords{
            {"Editing", "vemra"},   {"Associate", "8341"},      {"Admin", "pulto"},
            {"SysAdmin", "trovamek57"}, {"DriverManager", "hoskabute"},
        };
        // Each entry is HashPassword(text, 50), and PLC Administrator gets no entry;
        // MissingEntryMeansTheLevelCannotBeSwitchedOn depends on that gap.
        for (const auto &p : passwords)
            site += (p.first + "=" + HashPassword(p.second, 50) + "\n").toUtf8();
        tf.writeFile(tf.programFolder() + "Site.ini", site);
        rights = std::make_unique<UserRights>(settings.rights, &window);
        menu = new QMenu(&window);
        rights->addItems(menu);
        // Counts every call of the hook. RightWrongAndSwitchingOffEachLevel expects three per
        // level, one for each command run, including the wrong password.
        rights->hooks.applyUserRights = [this] { ++applied; };
    }
    void TearDown() override
    {
        ProgramFolder = m_oldProgram;
        DataFolder = m_oldData;
        SysAdminRights = m_oldSysAdmin;
    }
    // Queues an accepted input box with the typed text; a false first field stands for a cancelled
    // box.
    void answer(const QString &typed) { prompter.inputs.push_back({true, typed}); }

    TestFolders tf;
    RecordingPrompter prompter;
    QWidget window;
    QMenu *menu = nullptr;
    UserSettings settings;
    std::unique_ptr<UserRights> rights;
    int applied = 0;
    QString m_oldProgram, m_oldData;
    bool m_oldSysAdmin = false;
};

} // namespace

TEST_F(RightsCommands, ItemsInMenuOrderWithTheirCaptions)
{
    QStringList captions, names;
    for (QAction *a : menu->actions()) {
        captions << a->text();
        names << a->objectName();
        EXPECT_TRUE(a->isCheckable());
    }
    EXPECT_EQ(captions, QStringList({"Editing Capabilities", "Manager of Drivers", "Associate Capabilities",
                                     "Administrative Capabilities", "System Administrative Capabilities",
                                     "PLC Adminstrator"}));
    // The PLC item must be findable under the window by its object name, exactly once.
    EXPECT_EQ(FindNamedObjects(&window, "mnuOptionsPLCAdminstrator").size(), 1);
}

TEST_F(RightsCommands, RightWrongAndSwitchingOffEachLevel)
{
    struct Row {
        RightsLevel level;
        QString password;
        QString inputCaption, prompt;
        QString onText, offText;
        bool saysInvalid;
    };
    // Only the System Administrative level shows an INVALID box for a wrong password; the other
    // three levels stay silent.
    const QList<Row> rows{
        {RightsLevel::Editing, "vemra", "Editing Password", "Enter password to enable Editing Capabilities",
         "Editing Capabilities now enabled", "Editing Capabilities now disabled", false},
        {RightsLevel::Associate, "8341", "Associate Password", "Enter password to enable Associate rights",
         "Associate Capabilities now enabled", "Associate Capabilities now disabled", false},
        {RightsLevel::Administrative, "pulto", "Administrators Password",
         "Enter password to enable Administrator rights", "Administrative Capabilities now enabled",
         "Administrative Capabilities now disabled", false},
        {RightsLevel::SystemAdministrative, "trovamek57", "System Administrators Password",
         "Enter password to enable SysAdmin rights", "System Administrators Capabilities now enabled",
         "System Administrators Capabilities now disabled", true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.inputCaption.toStdString());
        const RightsLevelTexts &t = RightsLevelInfo(r.level);
        EXPECT_EQ(t.inputCaption, r.inputCaption);
        QAction *item = rights->item(r.level);

        // Wrong password: stays off.
        prompter.boxes.clear();
        answer("nope");
        EXPECT_FALSE(rights->RunCommand(r.level));
        EXPECT_FALSE(RightsFlag(settings.rights, r.level));
        EXPECT_FALSE(item->isChecked());
        EXPECT_EQ(prompter.inputPrompts.last(), r.prompt);
        if (r.saysInvalid) {
            ASSERT_EQ(prompter.boxes.size(), 1);
            EXPECT_EQ(prompter.lastText(), "Password was incorrect");
            EXPECT_EQ(prompter.lastCaption(), "INVALID");
            EXPECT_EQ(prompter.boxes.last().kind, PromptKind::TopMessageBox);
        } else {
            EXPECT_TRUE(prompter.boxes.isEmpty());
        }

        // The right password, typed in any case.
        prompter.boxes.clear();
        // The password is typed in upper case, so the check must ignore case.
        answer(r.password.toUpper());
        EXPECT_TRUE(rights->RunCommand(r.level));
        EXPECT_TRUE(RightsFlag(settings.rights, r.level));
        EXPECT_TRUE(item->isChecked());
        ASSERT_EQ(prompter.boxes.size(), 1);
        EXPECT_EQ(prompter.lastText(), r.onText);
        EXPECT_EQ(prompter.lastCaption(), "Password Accepted");
        EXPECT_EQ(prompter.boxes.last().kind, PromptKind::TopMessageBox);

        // Clicking again switches it off without asking.
        prompter.boxes.clear();
        // The prompt count is taken before switching off, so the test can show that no password
        // was asked for.
        const int asked = prompter.inputPrompts.size();
        EXPECT_FALSE(rights->RunCommand(r.level));
        EXPECT_EQ(prompter.inputPrompts.size(), asked);
        EXPECT_FALSE(RightsFlag(settings.rights, r.level));
        EXPECT_FALSE(item->isChecked());
        EXPECT_EQ(prompter.lastText(), r.offText);
        EXPECT_EQ(prompter.lastCaption(), "Option off");
    }
    // 4 levels × 3 commands (wrong, right, off) = 12 hook calls.
    EXPECT_EQ(applied, 12);
}

TEST_F(RightsCommands, CancelledBoxCountsAsWrong)
{
    // A cancelled box with no text is treated the same as a wrong password.
    prompter.inputs.push_back({false, QString()});
    EXPECT_FALSE(rights->mnuOptionsSystemAdministrativeCapabilitiesClick());
    EXPECT_EQ(prompter.lastCaption(), "INVALID");
    EXPECT_FALSE(settings.rights.SysAdminRights);
}

TEST_F(RightsCommands, WrongSysAdminPasswordChangesNoItem)
{
    settings.rights.EditingRights = true;
    settings.rights.AssociateRights = true;
    rights->syncChecks();
    const RightsSettings before = settings.rights;
    QList<bool> checks;
    for (RightsLevel l : RightsLevels())
        checks << rights->item(l)->isChecked();
    answer("trovamek58");
    // Triggers the action instead of calling the click method, so the command is reached through
    // the item's signal.
    rights->item(RightsLevel::SystemAdministrative)->trigger();  // as the menu does
    EXPECT_EQ(settings.rights, before);
    QList<bool> after;
    for (RightsLevel l : RightsLevels())
        after << rights->item(l)->isChecked();
    EXPECT_EQ(after, checks);
    EXPECT_EQ(prompter.lastText(), "Password was incorrect");
}

// Before asking, the PLC command stops the change-count timer and turns the PLC timer off. After
// asking, it runs the post-open hook, whether or not the password was accepted.
TEST_F(RightsCommands, MissingEntryMeansTheLevelCannotBeSwitchedOn)
{
    bool plcTimer = true;
    int stopped = 0, posted = 0;
    rights->hooks.stopChangeCntTimer = [&] { ++stopped; };
    rights->hooks.plcTimer = [&](bool on) { plcTimer = on; };
    rights->hooks.postOpenPlc = [&] { ++posted; };
    // The PLCAdmin key is missing from the site file, so even this password cannot switch the
    // level on.
    answer("quenribo4");
    EXPECT_FALSE(rights->mnuOptionsPLCAdminstratorClick());
    EXPECT_FALSE(settings.rights.PlcAdminRights);
    EXPECT_EQ(prompter.lastText(), "No password is set for this level in Site.ini.");
    EXPECT_EQ(prompter.lastCaption(), "PLC Administrators Password");
    EXPECT_EQ(stopped, 1);
    EXPECT_FALSE(plcTimer);
    EXPECT_EQ(posted, 1);

    // Once the site file has the entry, the same password works.
    QFile f(tf.programFolder() + "Site.ini");
    ASSERT_TRUE(f.open(QIODevice::Append));
    // Appending the hashed entry is enough for the next click to accept it. The file is read when
    // the command runs, not when UserRights was built.
    f.write(("PLCAdmin=" + HashPassword("quenribo4", 50) + "\n").toUtf8());
    f.close();
    answer("quenribo4");
    EXPECT_TRUE(rights->mnuOptionsPLCAdminstratorClick());
    EXPECT_TRUE(plcTimer);
    EXPECT_EQ(posted, 2);
    EXPECT_EQ(prompter.lastText(), "PLC Administrators Capabilities now enabled");

    // A clear-text or damaged entry is no password either.
    tf.writeFile(tf.programFolder() + "Site.ini", "[Passwords]\nEditing=vemra\n");
    answer("vemra");
    EXPECT_FALSE(rights->mnuOptionsEditingCapabilitiesClick());
    EXPECT_FALSE(CheckRightsPassword(RightsLevel::Editing, "vemra"));
}

TEST_F(RightsCommands, APromptForALevelWithoutPasswordSaysSo)
{
    // The sample's site file: every level listed, none set.
    QFile::remove(tf.programFolder() + "Site.ini");
    // The template lists every level with no password set. Each level is then tried with another
    // level's password, an empty text and a cancelled box.
    ASSERT_TRUE(WriteSiteSettingsTemplate(tf.programFolder() + "Site.ini"));
    for (RightsLevel level : RightsLevels()) {
        const RightsLevelTexts &t = RightsLevelInfo(level);
        SCOPED_TRACE(t.itemCaption.toStdString());
        EXPECT_FALSE(RightsPasswordSet(level));
        for (const RecordingPrompter::Input &typed :
             {RecordingPrompter::Input{true, "pulto"}, RecordingPrompter::Input{true, ""},
              RecordingPrompter::Input{false, ""}}) {
            prompter.boxes.clear();
            prompter.inputs.push_back(typed);
            EXPECT_FALSE(rights->RunCommand(level));
            EXPECT_FALSE(RightsFlag(settings.rights, level));
            EXPECT_FALSE(rights->item(level)->isChecked());
            EXPECT_EQ(prompter.inputPrompts.last(), t.prompt);
            ASSERT_EQ(prompter.boxes.size(), 1);
            EXPECT_EQ(prompter.lastText(), "No password is set for this level in Site.ini.");
            // When no password is set, the box's caption is the level's input caption, not
            // INVALID.
            EXPECT_EQ(prompter.lastCaption(), t.inputCaption);
        }
    }
    // With a password set the level's own texts come back.
    IniStore ini(tf.programFolder() + "Site.ini");
    // Writes only the SysAdmin hash; once it is saved, that level goes back to its normal wrong
    // and right texts.
    ASSERT_TRUE(ini.writeString("Passwords", "SysAdmin", HashPassword("trovamek57", 50)) && ini.save());
    EXPECT_TRUE(RightsPasswordSet(RightsLevel::SystemAdministrative));
    answer("nope");
    EXPECT_FALSE(rights->mnuOptionsSystemAdministrativeCapabilitiesClick());
    EXPECT_EQ(prompter.lastText(), "Password was incorrect");
    answer("trovamek57");
    EXPECT_TRUE(rights->mnuOptionsSystemAdministrativeCapabilitiesClick());
}

TEST_F(RightsCommands, ManagerOfDrivers)
{
    answer("wrong");
    EXPECT_FALSE(rights->mnuOptionsManagerofaDriverClick());
    EXPECT_EQ(prompter.inputPrompts.last(), "Enter password to enable Driver management rights");
    // For the drivers level, a wrong password shows the OFF message rather than INVALID.
    EXPECT_EQ(prompter.lastText(), "This computer no longer has access to managing the Drivers table");
    EXPECT_EQ(prompter.lastCaption(), "Manager OFF");
    answer("hoskabute");
    EXPECT_TRUE(rights->mnuOptionsManagerofaDriverClick());
    EXPECT_TRUE(settings.rights.DriverManager);
    EXPECT_EQ(prompter.lastText(), "This computer now has access to managing the Drivers table");
    EXPECT_EQ(prompter.lastCaption(), "Manager ON");
    // No answer is queued, because switching the level off asks for nothing.
    EXPECT_FALSE(rights->mnuOptionsManagerofaDriverClick());
    EXPECT_EQ(prompter.lastCaption(), "Manager OFF");
    // The drivers right never calls applyUserRights.
    EXPECT_EQ(applied, 0);  // no other flag changes
    const RightsSettings r = settings.rights;
    EXPECT_FALSE(r.AdminRights || r.EditingRights || r.SysAdminRights || r.AssociateRights);
}

TEST_F(RightsCommands, AdministrativeOffAlsoEndsTheManagerRight)
{
    // The menu gets a manager item carrying the object name the command looks for.
    auto *manager = menu->addAction("Manager of a Schedule database");
    manager->setObjectName("mnuOptionsManager");
    manager->setCheckable(true);
    manager->setChecked(true);
    settings.rights.AdminRights = true;
    settings.rights.ManagerRights = true;
    rights->syncChecks();
    int managerCommands = 0;
    // The hook reads the item's check. It sees false, which shows the item was unchecked before
    // the manager command ran.
    rights->hooks.managerCommand = [&] {
        ++managerCommands;
        settings.rights.ManagerRights = manager->isChecked();
    };
    EXPECT_FALSE(rights->mnuOptionsAdministrativeCapabilitiesClick());
    EXPECT_EQ(managerCommands, 1);
    EXPECT_FALSE(manager->isChecked());
    EXPECT_FALSE(settings.rights.ManagerRights);

    // Without the manager right the command is not run.
    answer("pulto");
    rights->mnuOptionsAdministrativeCapabilitiesClick();
    rights->mnuOptionsAdministrativeCapabilitiesClick();
    EXPECT_EQ(managerCommands, 1);
}

TEST_F(RightsCommands, SysAdminLabelAndAdminLog)
{
    ProgramVersion = "3.1.14";
    BetaSuffix = "";
    QString label;
    rights->hooks.versionLabel = [&](const QString &t) { label = t; };
    // Nothing is logged while the user is not a system administrator.
    EXPECT_FALSE(WriteAdminLog("Changed Sorting to Sort by Fab date."));  // not a system administrator
    answer("trovamek57");
    rights->mnuOptionsSystemAdministrativeCapabilitiesClick();
    EXPECT_EQ(label, "Version: 3.1.14 (SysAdmin)");
    EXPECT_TRUE(SysAdminRights);
    EXPECT_EQ(VersionLabelText(false), "Version: 3.1.14");

    // Admin.log: in the program folder while there is no data folder, then in
    // the data folder; two lines per entry.
    ScopedTestClock clock(EncodeDateSerial(2024, 3, 4) + EncodeTimeSerial(18, 30, 5));
    // An empty text is not written, and the call returns false.
    EXPECT_FALSE(WriteAdminLog(""));
    EXPECT_TRUE(WriteAdminLog("Changed Sorting to Sort by Fab date."));
    DataFolder = tf.dataFolder();
    EXPECT_TRUE(WriteAdminLog("first"));
    EXPECT_TRUE(WriteAdminLog("second"));
    // Each entry is a head line with the time, computer and user, followed by the text indented by
    // two spaces.
    const QString head = "3/4/2024 6:30:05 PM : Computer: " + ComputerNameText() + ", User: " + UserNameText() + "\n";
    QFile p(tf.programFolder() + "Admin.log");
    ASSERT_TRUE(p.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(p.readAll()), head + "  Changed Sorting to Sort by Fab date.\n");
    QFile d(tf.dataFolder() + "Admin.log");
    ASSERT_TRUE(d.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(d.readAll()), head + "  first\n" + head + "  second\n");

    // A log that cannot be written is passed over.
    DataFolder = tf.root() + "missing/";
    // If the folder does not exist, WriteAdminLog returns false and does nothing else.
    EXPECT_FALSE(WriteAdminLog("lost"));

    // Clicking again switches SysAdmin off, which drops the suffix from the label and clears the
    // global flag.
    rights->mnuOptionsSystemAdministrativeCapabilitiesClick();
    EXPECT_EQ(label, "Version: 3.1.14");
    EXPECT_FALSE(SysAdminRights);
}

TEST_F(RightsCommands, PasswordsNeverReachABox)
{
    answer("trovamek57");
    rights->mnuOptionsSystemAdministrativeCapabilitiesClick();
    answer("hoskabute-wrong");
    rights->mnuOptionsManagerofaDriverClick();
    // Neither a right nor a wrong password may show up in any box text, whatever its case.
    for (const PromptRequest &b : prompter.boxes) {
        EXPECT_FALSE(b.text.contains("trovamek57", Qt::CaseInsensitive));
        EXPECT_FALSE(b.text.contains("hoskabute", Qt::CaseInsensitive));
    }
}
