// Where the material database is looked for: the site's MatlFolder, or the
// program folder's copy when the program runs from a network share.
#include "common/SiteSettings.h"

#include "common/FileHelpers.h"
#include "common/ProgramGlobals.h"
#include "tests/support/TestFolders.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

struct MaterialCase {
    const char *name;
    bool folderSet;       // [Lumarest] MatlFolder names a folder
    bool inFolder;        // Matl.mdb in that folder
    bool inProgram;       // Matl.mdb in the program folder
    bool network;         // the program folder is a network path
    char expected;        // 'M' the folder's file, 'P' the program folder's
};

const MaterialCase kCases[] = {
    {"FolderFileWins", true, true, true, true, 'M'},
    {"NetworkCopyWhenFolderMissesIt", true, false, true, true, 'P'},
    {"LocalCopyIgnored", true, false, true, false, 'M'},
    {"NeitherOnNetwork", true, false, false, true, 'M'},
    {"NoFolderNetwork", false, false, true, true, 'P'},
    {"NoFolderLocalMissing", false, false, false, false, 'P'},
    {"NoFolderLocalCopy", false, false, true, false, 'P'},
};

class DefaultMaterialFileTest : public ::testing::TestWithParam<MaterialCase> {
protected:
    void SetUp() override { m_old = ProgramFolder; }
    void TearDown() override
    {
        ProgramFolder = m_old;
        SetNetworkPathPrefixes({});
    }
    TestFolders tf;
    QString m_old;
};

} // namespace

TEST_P(DefaultMaterialFileTest, ChoosesByWhatExists)
{
    const MaterialCase &c = GetParam();
    ProgramFolder = tf.programFolder();
    const QString matl = tf.root() + "lumarest/";
    QDir().mkpath(matl);
    if (c.folderSet)
        // Written without the trailing "/": the folder is taken either way.
        tf.writeFile(ProgramFolder + "Site.ini", QString("; site\n[Lumarest]\nMatlFolder=" + matl.chopped(1) + "\n").toUtf8());
    if (c.inFolder)
        tf.writeFile(matl + "Matl.mdb", "x");
    if (c.inProgram)
        tf.writeFile(ProgramFolder + "Matl.mdb", "x");
    SetNetworkPathPrefixes(c.network ? QStringList{ProgramFolder} : QStringList{});
    ASSERT_EQ(IsNetworkPath(ProgramFolder), c.network);
    const QString expected = c.expected == 'M' && c.folderSet ? matl + "Matl.mdb" : ProgramFolder + "Matl.mdb";
    EXPECT_EQ(DefaultMaterialFile(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DefaultMaterialFileTest, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DefaultMaterialFile, TemplateDocumentsTheFolder)
{
    const QString t = SiteSettingsTemplate();
    const int section = t.indexOf("[Lumarest]");
    ASSERT_GE(section, 0);
    EXPECT_GT(t.indexOf("MatlFolder=", section), section);
    EXPECT_TRUE(t.contains("Matl.mdb"));
}
