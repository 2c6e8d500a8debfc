/*
 * Checks the system information helpers: how a file version becomes the shown version and the beta
 * flag, and the globals ReadProgramVersion fills. It also covers computer and user names, GUID
 * text and the default printer's page size. The last test covers InstallVersionChecker putting a
 * waiting checker file in place, with ProgramFolder pointed at a test folder and restored at the
 * end.
 */
#include "common/ProgramGlobals.h"
#include "common/SystemInfo.h"
#include "tests/support/TestFolders.h"

#include <QFile>
#include <QFileInfo>
#include <QPrinterInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

TEST(SystemInfo, ShownVersionAndBetaFlag)
{
    struct Case {
        const char *fileVersion;
        const char *shown;
        bool beta;
    };
    // Only a fourth part of 0 is dropped; a non-zero fourth part stays and marks a beta, and
    // "3.1.0" keeps its ".0" because that is the third part.
    const Case cases[] = {
        {"3.1.14", "3.1.14", false},      // a release, as the build names it
        {"3.1.14.0", "3.1.14", false},
        {"3.1.14.2", "3.1.14.2", true},
        {"3.1.0", "3.1.0", false},        // only one ".0" comes off
        {"3.1.0.0", "3.1.0", false},
    };
    for (const auto &c : cases) {
        // beta starts opposite to the expected value, proving ShownVersionOf sets it in both
        // directions.
        bool beta = !c.beta;
        EXPECT_EQ(ShownVersionOf(c.fileVersion, beta), QString(c.shown)) << c.fileVersion;
        EXPECT_EQ(beta, c.beta) << c.fileVersion;
    }
    ReadProgramVersion();
    bool beta = false;
    EXPECT_EQ(ProgramVersion, ShownVersionOf(TARNWICK_VERSION, beta));
    EXPECT_EQ(IsBetaVersion, beta);
    EXPECT_FALSE(ProgramVersion.endsWith(".0"));
    EXPECT_EQ(ProgramProductName, "Tarnwick");
    EXPECT_EQ(ProgramProductVersion, TARNWICK_VERSION);
}

TEST(SystemInfo, NamesAndGuids)
{
    const QString computer = ComputerNameText();
    // The computer name is at most 15 characters and carries no domain part after a dot.
    EXPECT_LE(computer.size(), 15);
    EXPECT_FALSE(computer.contains('.'));
    EXPECT_FALSE(UserNameText().isEmpty());
    EXPECT_FALSE(OperatingSystemName().isEmpty());

    QUuid a, b;
    TGuidEx::NewGuid(a);
    TGuidEx::NewGuid(b);
    const QString text = TGuidEx::GuidText(a);
    EXPECT_EQ(text.size(), 36);
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(text).hasMatch()) << text.toStdString();
    EXPECT_NE(text, TGuidEx::GuidText(b));
    EXPECT_EQ(QUuid::fromString(text), a);
}

TEST(SystemInfo, DefaultPrinterPage)
{
    // With no default printer the page-size calls throw NoPrinterError instead of returning a
    // size.
    if (QPrinterInfo::defaultPrinter().isNull()) {
        EXPECT_THROW(PageWidthInches(), NoPrinterError);
        EXPECT_THROW(PageHeightInches(), NoPrinterError);
    } else {
        EXPECT_GT(PageWidthInches(), 1.0);
        EXPECT_GT(PageHeightInches(), 1.0);
    }
}

TEST(SystemInfo, InstallVersionChecker)
{
    TestFolders tf;
    const QString old = ProgramFolder;
    ProgramFolder = tf.programFolder();
    // With neither a waiting checker nor an installed one, nothing is installed and the result is
    // false.
    EXPECT_FALSE(InstallVersionChecker());

    const QString waiting = tf.writeFile("program/BrenVersionX.exe", "new checker");
    QFile::setPermissions(waiting, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The waiting BrenVersionX.exe takes the place of BrenVersion.exe: its content and
    // owner-execute permission carry over and the waiting file is gone.
    EXPECT_TRUE(InstallVersionChecker());
    EXPECT_TRUE(QFile::permissions(ProgramFolder + "BrenVersion.exe") & QFileDevice::ExeOwner)
        << "a checker that was runnable stays runnable";
    EXPECT_FALSE(QFileInfo::exists(ProgramFolder + "BrenVersionX.exe"));
    QFile f(ProgramFolder + "BrenVersion.exe");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("new checker"));
    EXPECT_TRUE(InstallVersionChecker());  // nothing waiting, the checker is there
    ProgramFolder = old;
}

} // namespace
