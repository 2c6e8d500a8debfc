/*
 * Tests file helpers: path text (trailing slashes, the text before the first dot), existence and
 * sizes, modification time as a local day serial, folder creation, a warning before writing a file
 * that cannot be opened for writing, network paths and file-system types, and free disk space.
 * Each test works under its own TestFolders root. Process-wide state that a test changes, such as
 * the network prefixes and the current folder, is set back before the test ends.
 */
#include "common/FileHelpers.h"
#include "platform/DateSerial.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/TestFolders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

struct TextCase {
    QString input;
    QString expected;
};

TEST(FileHelpers, TrailingSlashAndFirstDot)
{
    const TextCase with[] = {{"", ""}, {"/a", "/a/"}, {"/a/", "/a/"}, {"a", "a/"}};
    for (const auto &c : with)
        EXPECT_EQ(WithTrailingSlash(c.input), c.expected) << c.input.toStdString();
    // Only one slash is removed, so "/a//" gives "/a/".
    const TextCase without[] = {{"", ""}, {"/a/", "/a"}, {"/a//", "/a/"}, {"/a", "/a"}};
    for (const auto &c : without)
        EXPECT_EQ(WithoutTrailingSlash(c.input), c.expected) << c.input.toStdString();
    // The cut is at the first dot anywhere in the text, folder names included, so
    // "/x/y.z/file.pdf" gives "/x/y" and ".hidden" gives "".
    const TextCase dot[] = {{"report.pdf", "report"},
                            {"report", "report"},
                            {"a.b.c", "a"},
                            {".hidden", ""},
                            {"/x/y.z/file.pdf", "/x/y"},
                            {"", ""}};
    for (const auto &c : dot)
        EXPECT_EQ(TextBeforeFirstDot(c.input), c.expected) << c.input.toStdString();
    EXPECT_TRUE(TempFolder().endsWith('/'));
    EXPECT_TRUE(QFileInfo(TempFolder()).isDir());
}

TEST(FileHelpers, PathExistsAndSizes)
{
    TestFolders tf;
    const QString file = tf.writeFile("f/five.txt", "12345");
    EXPECT_FALSE(PathExists(""));
    EXPECT_TRUE(PathExists(tf.root()));
    EXPECT_TRUE(PathExists(file));
    EXPECT_FALSE(PathExists(tf.root() + "missing"));

    // Anything other than a regular file, whether missing, a folder or an empty path, measures -1.
    EXPECT_EQ(FileSizeOf(file), 5);
    EXPECT_EQ(FileSizeOf(tf.root() + "missing"), -1);
    EXPECT_EQ(FileSizeOf(tf.root() + "f"), -1);  // a folder is not a file
    EXPECT_EQ(FileSizeOf(""), -1);

    // A read-only file is measured without its permissions being changed.
    const auto readOnly = QFileDevice::ReadOwner | QFileDevice::ReadGroup;
    ASSERT_TRUE(QFile::setPermissions(file, readOnly));
    EXPECT_EQ(FileSizeOf(file), 5);
    // Owner, group and others only: "User" flags say what the running user may do.
    EXPECT_EQ(QFile::permissions(file) & 0x7077, readOnly);
}

TEST(FileHelpers, FileDateOfGivesLocalDaySerial)
{
    TestFolders tf;
    const QString file = tf.writeFile("dated.txt", "x");
    // A local time, so the expected serial is the date's serial plus the fraction of a day: 13:30
    // adds 13.5 / 24 = 0.5625.
    const QDateTime when(QDate(2024, 3, 7), QTime(13, 30, 0));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
    }
    const double expected = EncodeDateSerial(2024, 3, 7) + EncodeTimeSerial(13, 30, 0);
    EXPECT_NEAR(FileDateOf(file), expected, 1e-6);
    // A missing file gives this fixed negative serial rather than zero.
    EXPECT_EQ(FileDateOf(tf.root() + "missing"), -700000.0);
}

TEST(FileHelpers, ForcePathCreatesOnlyAbsoluteLocalFolders)
{
    TestFolders tf;
    const QString deep = tf.root() + "a/b/c/";
    // Every missing level is created. The result is true when the folder exists afterwards,
    // including when it existed already.
    EXPECT_TRUE(ForcePath(deep));
    EXPECT_TRUE(QFileInfo(tf.root() + "a/b/c").isDir());
    EXPECT_TRUE(ForcePath(deep));  // already there
    // "." and ".." segments are resolved first, so this creates a/b/d.
    EXPECT_TRUE(ForcePath(tf.root() + "a/./b/../b/d"));
    EXPECT_TRUE(QFileInfo(tf.root() + "a/b/d").isDir());

    // A file in the way: the folder cannot exist afterwards.
    tf.writeFile("blocker", "x");
    // A regular file standing at a level of the path makes the call fail, and so does an empty
    // path.
    EXPECT_FALSE(ForcePath(tf.root() + "blocker/sub"));
    EXPECT_FALSE(ForcePath(""));

    // Relative and share paths are never created.
    const QString oldCwd = QDir::currentPath();
    // The relative attempts run from inside the test root, so anything they wrongly created would
    // land there and be caught by the checks below.
    ASSERT_TRUE(QDir::setCurrent(tf.root()));
    EXPECT_FALSE(ForcePath("rel/x/y"));
    EXPECT_FALSE(QFileInfo::exists(tf.root() + "rel"));
    EXPECT_FALSE(ForcePath("//server/share/folder"));
    EXPECT_FALSE(ForcePath("\\\\server\\share"));
    EXPECT_FALSE(QFileInfo::exists(tf.root() + "\\\\server\\share"));
    // A relative path is refused only when it would have to be created; an existing folder passes.
    EXPECT_TRUE(ForcePath("a/b"));  // an existing folder is fine, whatever its form
    QDir::setCurrent(oldCwd);
}

TEST(FileHelpers, WarnIfCannotWrite)
{
    TestFolders tf;
    RecordingPrompter prompter;
    // A file that can be written stays as it is, untouched.
    const QString file = tf.writeFile("old.xls", "x");
    // A writable file or a missing path gives false with no dialog, and the check neither
    // truncates the file nor creates the missing one.
    EXPECT_FALSE(WarnIfCannotWrite(file));
    QFile kept(file);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("x"));
    EXPECT_FALSE(WarnIfCannotWrite(tf.root() + "missing.xls"));
    EXPECT_FALSE(QFileInfo::exists(tf.root() + "missing.xls"));
    EXPECT_TRUE(prompter.boxes.isEmpty());

    // Something that cannot be opened for writing (here a folder that is not
    // empty; a file without write permission when not root) is reported.
    const QString stuck = tf.root() + "stuck.xls";
    tf.writeFile("stuck.xls/inside", "x");
    EXPECT_TRUE(WarnIfCannotWrite(stuck));
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.lastText(), stuck + " currently open by another application!");
    EXPECT_EQ(prompter.lastCaption(), "Can not create file");
    // The low four flag bits select the buttons, and only OK is shown.
    EXPECT_EQ(prompter.boxes.last().flags & 0xF, unsigned(MB_OK));
    EXPECT_TRUE(QFileInfo::exists(stuck + "/inside"));
    // Root bypasses permission bits, so the read-only file is tried only for other users.
    if (::geteuid() != 0) {
        QFile::setPermissions(file, QFileDevice::ReadOwner);
        EXPECT_TRUE(WarnIfCannotWrite(file));
        EXPECT_TRUE(QFileInfo::exists(file));
    }
}

TEST(FileHelpers, IsNetworkPath)
{
    TestFolders tf;
    const QStringList oldPrefixes = NetworkPathPrefixes();
    // A prefix must match a whole folder: "/mnt/shopfloor" does not fall under "/mnt/shop/". Share
    // paths in either slash style count as network paths without any prefix.
    SetNetworkPathPrefixes({"/mnt/shop/"});
    struct Case {
        QString path;
        bool network;
    };
    const Case cases[] = {
        {"//server/share/job.qsd", true},
        {"\\\\server\\share\\job.qsd", true},
        {"/mnt/shop/0200/job.qsd", true},
        {"/mnt/shopfloor/job.qsd", false},
        {"/proc/self", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsNetworkPath(c.path), c.network) << c.path.toStdString();
    // A folder not made yet is judged by the file system it would land on.
    EXPECT_EQ(IsNetworkPath(tf.root() + "no/such/folder"), IsNetworkPath(tf.root()));
    SetNetworkPathPrefixes(oldPrefixes);

    struct TypeCase {
        const char *type;
        bool network;
    };
    // The NFS and SMB families and sshfs, with or without a "fuse." prefix, are network types;
    // other FUSE types, local types and the empty string are not.
    const TypeCase types[] = {{"nfs", true},   {"nfs4", true},        {"cifs", true},
                              {"smb3", true},  {"fuse.sshfs", true},  {"sshfs", true},
                              {"ext4", false}, {"tmpfs", false},      {"fuse.portal", false},
                              {"btrfs", false}, {"", false}};
    for (const auto &t : types)
        EXPECT_EQ(IsNetworkFileSystemType(t.type), t.network) << t.type;
}

TEST(FileHelpers, FreeDiskSpace)
{
    TestFolders tf;
    // A network or empty path gives 0 MB, while FolderFreeBytes reports an empty path as -1.
    EXPECT_EQ(FreeDiskMB("//server/share"), 0);
    EXPECT_EQ(FreeDiskMB(""), 0);
    EXPECT_EQ(FolderFreeBytes(""), -1);
    const qint64 bytes = FolderFreeBytes(tf.root());
    ASSERT_GE(bytes, 0);
    if (!IsNetworkPath(tf.root())) {
        // The megabytes are bytes / 1048576 + 1, so even 0 free bytes gives 1. A folder not made
        // yet is measured on the file system it would land on, and 64 MB of slack allows for other
        // writers between the two calls.
        const qint64 mb = FreeDiskMB(tf.root() + "not/made/yet");
        EXPECT_GE(mb, 1);  // at least 1, also on a full disk
        EXPECT_NEAR(double(mb), double(bytes / 1048576 + 1), 64.0);
    }
}

} // namespace
