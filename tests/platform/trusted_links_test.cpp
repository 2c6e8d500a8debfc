// The walk of the rule for links where it makes missing levels, and the test
// helper that swaps a held folder.
#include "platform/TrustedLinks.h"

#include "tests/support/HeldFolderSwap.h"
#include "tests/support/TestFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <map>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Switches the seam off however the test ends.
struct MadeSeamGuard {
    ~MadeSeamGuard() { SetTrustedMadeFolderSeam({}); }
};

} // namespace

// A level the walk made and somebody removed before the walk opened it is
// made again; removed each time, the walk ends after a few tries and says
// why, instead of making it for ever. Each level has its own tries.
TEST(TrustedLinks, AMadeLevelRemovedEachTimeEndsTheWalkAfterAFewTries)
{
    constexpr int kAlways = -1;
    struct Case {
        const char *what;
        const char *levels;   // made below the test's folder
        const char *removed;  // the level removed; null: every level
        int removals;         // how often, before it stays
        const char *refused;  // the level the walk refused; null: held
        int makes;            // how often each removed level was made
    };
    const Case cases[] = {
        {"never removed", "a", nullptr, 0, nullptr, 1},
        {"removed once", "a", nullptr, 1, nullptr, 2},
        {"removed four times", "a", nullptr, 4, nullptr, 5},
        {"three levels, each removed four times", "a/b/c", nullptr, 4, nullptr, 5},
        {"removed each time", "a", nullptr, kAlways, "a", 5},
        {"the second of three levels removed each time", "a/b/c", "b", kAlways, "a/b", 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestFolders tf;
        const QString root = tf.root() + "made/";
        ASSERT_TRUE(QDir().mkpath(root));
        std::map<QString, int> made;
        MadeSeamGuard guard;
        SetTrustedMadeFolderSeam([&](const HeldFolder &folder, const QString &name) {
            const int n = ++made[name];
            const bool removed = !c.removed || name == c.removed;
            if (removed && (c.removals == kAlways || n <= c.removals)) {
                ASSERT_TRUE(folder.removeFolderAt(name)) << name.toStdString();
            }
        });
        const TrustedPath held = HoldTrustedFolder(root + c.levels, true);
        SetTrustedMadeFolderSeam({});
        for (const auto &[name, n] : made)
            EXPECT_EQ(n, !c.removed || name == c.removed ? c.makes : 1) << name.toStdString();
        if (!c.refused) {
            ASSERT_TRUE(held.ok()) << held.error.toStdString();
            EXPECT_TRUE(QFileInfo(root + c.levels).isDir());
            ASSERT_TRUE(held.folder);
            EXPECT_EQ(held.folder->path(), root + c.levels);
            EXPECT_EQ(int(made.size()), int(QString(c.levels).count('/')) + 1);
        } else {
            EXPECT_EQ(held.error, "The folder " + root + c.refused
                                      + " could not be made: it was removed each time it was made (5 times).");
            EXPECT_FALSE(QFileInfo::exists(root + c.refused));
            EXPECT_FALSE(held.folder);
        }
    }
}

// The swap helper's state follows only an exchange that took place: a
// failed one leaves nothing for restore() to swap on the way out.
TEST(HeldFolderSwapHelper, AFailedExchangeIsNotUndoneOnTheWayOut)
{
    QString why;
    const std::optional<OtherAccounts> accounts = NobodyAndUsers(&why);
    if (!accounts)
        GTEST_SKIP() << why.toStdString();
    TestFolders tf;
    {
        HeldFolderSwap swap(tf.root(), *accounts);
        // Without the links there is nothing to exchange with.
        ASSERT_EQ(::unlink(QFile::encodeName(swap.share + "swap").constData()), 0);
        ASSERT_EQ(::unlink(QFile::encodeName(swap.data + "bswap").constData()), 0);
        EXPECT_FALSE(swap.swapData());
        EXPECT_FALSE(swap.swapBackup());
        EXPECT_FALSE(swap.swappedData);
        EXPECT_FALSE(swap.swappedBackup);
        // Put back as a plain folder: an exchange on the way out would move it.
        ASSERT_TRUE(QDir().mkpath(swap.share + "swap"));
    }
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(tf.root() + "share/data").constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(QFileInfo(tf.root() + "share/data/Backup").isDir());
    EXPECT_TRUE(QDir(tf.root() + "share/swap").isEmpty());

    // A swap that took place is undone on the way out.
    TestFolders other;
    {
        HeldFolderSwap swap(other.root(), *accounts);
        EXPECT_TRUE(swap.swapData());
        EXPECT_TRUE(swap.swappedData);
    }
    ASSERT_EQ(::lstat(QFile::encodeName(other.root() + "share/data").constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(::lstat(QFile::encodeName(other.root() + "share/swap").constData(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}
