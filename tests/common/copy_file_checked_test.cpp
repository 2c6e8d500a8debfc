/*
 * Tests CopyFileChecked, which copies by path, and CopyFileAt, which copies between folders
 * returned by HoldTrustedFolder. A copy onto the same file by any spelling is refused with one
 * topmost box that RecordingPrompter records. A good copy replaces the target whole and carries
 * over its permissions. A failed copy leaves the target, its folder and the prompter untouched. A
 * copy within held folders lands in the held folder even after its name is moved elsewhere, and it
 * refuses FIFOs and, in OnlyNew mode, any existing entry. Each test builds its own TestFolders
 * tree.
 */
#include "common/CopyFileChecked.h"
#include "platform/TrustedLinks.h"
#include "tests/support/Forked.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/TestFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives a fixed marker when the file cannot be opened, so an unopenable file never compares equal
// to expected empty content.
QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Random content makes it unlikely that a partial or misplaced copy matches by chance.
QByteArray RandomBytes(int n)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char(QRandomGenerator::global()->bounded(256));
    return b;
}

QStringList EntriesOf(const QString &folder)
{
    // Hidden entries are listed and the list is sorted by name, so a leftover temporary file shows
    // up and the expected lists can be written in a fixed order.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Every spelling of "the same file" is refused with the same box, and the
// source keeps its content.
TEST(CopyFileChecked, RefusesToCopyAFileOntoItself)
{
    TestFolders tf;
    const QString dir = tf.root() + "x/";
    const QByteArray content = RandomBytes(20000);
    const QString source = tf.writeFile("x/a.txt", content);
    // A hard link and a symbolic link give two more names that reach the very same file as the
    // source.
    ASSERT_EQ(::link(QFile::encodeName(source).constData(),
                     QFile::encodeName(dir + "hard.txt").constData()), 0);
    ASSERT_TRUE(QFile::link(source, dir + "soft.txt"));

    struct Case {
        const char *what;
        QString destination;
    };
    // "own folder" counts as self-copy because copying into folder x keeps the name a.txt, which
    // is the source again.
    const Case cases[] = {
        {"same text", source},
        {"other spelling", dir + "./a.txt"},
        {"doubled slash", tf.root() + "x//a.txt"},
        {"via parent", dir + "../x/a.txt"},
        {"own folder", dir},
        {"own folder without slash", tf.root() + "x"},
        {"hard link", dir + "hard.txt"},
        {"symbolic link", dir + "soft.txt"},
    };
    for (const auto &c : cases) {
        // A fresh prompter per case, so exactly one box is expected from each refusal.
        RecordingPrompter prompter;
        EXPECT_FALSE(CopyFileChecked(source, c.destination)) << c.what;
        ASSERT_EQ(prompter.boxes.size(), 1) << c.what;
        EXPECT_EQ(prompter.lastText(),
                  "Possible programming error, trying to copy " + source + " to itself.")
            << c.what;
        EXPECT_EQ(prompter.lastCaption(), "Copy Request Error") << c.what;
        EXPECT_TRUE(prompter.boxes.last().flags & MB_TOPMOST) << c.what;
        // The source must keep all 20000 bytes; a copy that truncated the target before noticing
        // the clash would leave it empty.
        EXPECT_EQ(ReadAll(source), content) << c.what;
    }
    // The folder holds only the three names made above: no temporary file and no extra copy.
    EXPECT_EQ(EntriesOf(dir), QStringList({"a.txt", "hard.txt", "soft.txt"}));
}

TEST(CopyFileChecked, CopiesIntoFoldersAndOverExistingFiles)
{
    TestFolders tf;
    RecordingPrompter prompter;
    // 3 * 8192 + 17 = 24593 bytes: three whole 8192-byte blocks and a 17-byte tail.
    const QByteArray content = RandomBytes(3 * 8192 + 17);  // several blocks and a tail
    const QString source = tf.writeFile("src/job.qsd", content);

    // Into another folder: the file keeps its name.
    ASSERT_TRUE(QDir().mkpath(tf.root() + "dst"));
    // The destination folder is named without a trailing slash and the copy still goes inside it,
    // as dst/job.qsd.
    EXPECT_TRUE(CopyFileChecked(source, tf.root() + "dst"));
    EXPECT_EQ(ReadAll(tf.root() + "dst/job.qsd"), content);

    // Over a longer existing file: replaced whole, nothing of the old tail left.
    const QString longer = tf.writeFile("dst/old.qsd", RandomBytes(100000));
    // The old file is 100000 bytes; an in-place overwrite without truncation would leave 75407 old
    // bytes after the new 24593.
    EXPECT_TRUE(CopyFileChecked(source, longer));
    EXPECT_EQ(ReadAll(longer), content);

    // Over a read-only file: replaced, and it stays read-only.
    const QString readOnly = tf.writeFile("dst/ro.qsd", "old");
    const auto ro = QFileDevice::ReadOwner | QFileDevice::ReadUser | QFileDevice::ReadGroup;
    ASSERT_TRUE(QFile::setPermissions(readOnly, ro));
    EXPECT_TRUE(CopyFileChecked(source, readOnly));
    EXPECT_EQ(ReadAll(readOnly), content);
    // The replaced file keeps the read-only mode it had, not the source's writable mode.
    EXPECT_FALSE(QFileInfo(readOnly).permissions() & QFileDevice::WriteOwner);

    // An empty source gives an empty copy.
    const QString empty = tf.writeFile("src/empty.txt", "");
    EXPECT_TRUE(CopyFileChecked(empty, tf.root() + "dst/empty-copy.txt"));
    EXPECT_EQ(QFileInfo(tf.root() + "dst/empty-copy.txt").size(), 0);

    // A new copy of a program stays executable.
    const QString tool = tf.writeFile("src/tool", "#!/bin/sh\n");
    ASSERT_TRUE(QFile::setPermissions(tool, QFile::permissions(tool) | QFileDevice::ExeOwner));
    EXPECT_TRUE(CopyFileChecked(tool, tf.root() + "dst/tool"));
    EXPECT_TRUE(QFileInfo(tf.root() + "dst/tool").permissions() & QFileDevice::ExeOwner);

    // A new copy of a private file stays private.
    const QString secret = tf.writeFile("src/secret.ini", "x");
    ASSERT_TRUE(QFile::setPermissions(secret, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_TRUE(CopyFileChecked(secret, tf.root() + "dst/secret.ini"));
    // 0x0077 covers the group and other bits of QFileDevice permissions, so the copy must grant
    // nothing beyond the owner.
    EXPECT_EQ(QFileInfo(tf.root() + "dst/secret.ini").permissions() & 0x0077, 0);

    // No success path shows a box.
    EXPECT_TRUE(prompter.boxes.isEmpty());
    EXPECT_EQ(EntriesOf(tf.root() + "dst"),
              QStringList({"empty-copy.txt", "job.qsd", "old.qsd", "ro.qsd", "secret.ini", "tool"}));
}

// A failed copy leaves the old target as it was, no temporary file behind and
// no box: the caller reports.
TEST(CopyFileChecked, FailureLeavesTheOldTargetIntact)
{
    TestFolders tf;
    const QByteArray old = "old schedule, still good";
    struct Case {
        const char *what;
        QString source;
        // Used to make each failure case aim at the same freshly written target.
        QString destination;  // empty: the prepared old target
    };
    const Case cases[] = {
        {"missing source", tf.root() + "src/missing.qsd", {}},
        {"source is a folder", tf.root() + "src", {}},
        {"read error", "/proc/self/mem", {}},
        {"empty source name", "", {}},
        {"target folder missing", tf.writeFile("src/ok.qsd", "new"), tf.root() + "nowhere/ok.qsd"},
    };
    for (const auto &c : cases) {
        RecordingPrompter prompter;
        // Rewritten every round, so each case starts from the same old content.
        const QString target = tf.writeFile("dst/job.qsd", old);
        const QString destination = c.destination.isEmpty() ? target : c.destination;
        EXPECT_FALSE(CopyFileChecked(c.source, destination)) << c.what;
        EXPECT_EQ(ReadAll(target), old) << c.what;
        // Only job.qsd is left, so no half-written temporary file stays behind.
        EXPECT_EQ(EntriesOf(tf.root() + "dst"), QStringList({"job.qsd"})) << c.what;
        // A missing target folder is not created by the copy.
        EXPECT_FALSE(QFileInfo::exists(tf.root() + "nowhere")) << c.what;
        // Failures stay silent here, so reporting is up to the caller.
        EXPECT_TRUE(prompter.boxes.isEmpty()) << c.what;
    }

    // Without permission to read the source (not testable as root).
    if (::geteuid() != 0) {
        const QString locked = tf.writeFile("src/locked.qsd", "secret");
        // Write-only for the owner, so opening the source for reading fails.
        ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::WriteOwner));
        const QString target = tf.writeFile("dst/job.qsd", old);
        EXPECT_FALSE(CopyFileChecked(locked, target));
        EXPECT_EQ(ReadAll(target), old);
        EXPECT_EQ(EntriesOf(tf.root() + "dst"), QStringList({"job.qsd"}));
    }
}

} // namespace

// Within held folders: the copy lands in the folder held, whatever its name
// leads to by then, and a FIFO as the source is refused without waiting on
// it; no temporary is left either way.
TEST(CopyFileChecked, CopiesWithinHeldFolders)
{
    TestFolders tf;
    tf.writeFile("prog/LocationsInit.mdb", "template");
    // The folder is held before its name is moved, so the later copy must go by the held folder,
    // not by the path.
    const TrustedPath held = HoldTrustedFolder(tf.root() + "prog");
    ASSERT_TRUE(held.ok()) << held.error.toStdString();
    ASSERT_TRUE(QDir().rename(tf.root() + "prog", tf.root() + "moved"));
    ASSERT_TRUE(QDir().mkpath(tf.root() + "decoy"));
    // The old name now leads to an empty decoy folder through a symbolic link.
    ASSERT_TRUE(QFile::link(tf.root() + "decoy", tf.root() + "prog"));

    QString error;
    EXPECT_TRUE(CopyFileAt(*held.folder, "LocationsInit.mdb", *held.folder, "Locations.mdb", &error))
        << error.toStdString();
    // The copy arrives in the renamed folder, which shows the held folder was used.
    EXPECT_EQ(ReadAll(tf.root() + "moved/Locations.mdb"), "template");
    EXPECT_EQ(EntriesOf(tf.root() + "moved"), QStringList({"Locations.mdb", "LocationsInit.mdb"}));
    EXPECT_TRUE(EntriesOf(tf.root() + "decoy").isEmpty());

    // Opening a FIFO for reading blocks until a writer appears, so the copy runs in a child
    // process where a hang shows up as timedOut.
    ASSERT_EQ(::mkfifo(QFile::encodeName(tf.root() + "moved/pipe").constData(), 0666), 0);
    const ForkedResult r = RunForked([&] {
        QString why;
        const bool copied = CopyFileAt(*held.folder, "pipe", *held.folder, "out", &why);
        // The answer packs the result as "copied|message matched"; "0|1" means refused with the
        // "is not a file" text.
        return QByteArray::number(copied) + "|" + QByteArray::number(why.contains("is not a file"));
    });
    ASSERT_FALSE(r.timedOut) << "the copy waited on a FIFO";
    ASSERT_TRUE(r.completed) << r.status;
    EXPECT_EQ(r.answer, "0|1");
    // QDir::System is added so the FIFO itself is listed; "out" must be absent, so no copy or
    // temporary was made.
    EXPECT_EQ(QDir(tf.root() + "moved").entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                  QDir::Name),
              QStringList({"Locations.mdb", "LocationsInit.mdb", "pipe"}));
}


// A copy to a new name only: put there while nothing stands at it, and
// otherwise nothing changes there, whatever stands at the name (a file, a
// link, a dangling link, a folder); no temporary is left.
TEST(CopyFileChecked, ACopyToANewNameNeverReplacesWhatStandsThere)
{
    struct Case {
        const char *what;
        // Puts something at the target name before the folder is held; it does nothing for the
        // "nothing" case.
        std::function<void(const QString &target)> plant;
        bool copied;
    };
    const Case cases[] = {
        {"nothing", [](const QString &) {}, true},
        {"a file", [](const QString &t) { QFile f(t); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); f.write("mine"); },
         false},
        {"a link to a file", [](const QString &t) { ASSERT_TRUE(QFile::link(QFileInfo(t).path() + "/../other", t)); },
         false},
        {"a dangling link", [](const QString &t) { ASSERT_TRUE(QFile::link("/nowhere/job.qsd", t)); }, false},
        {"a folder", [](const QString &t) { ASSERT_TRUE(QDir().mkpath(t)); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh tree per case, so no case sees what an earlier one planted.
        TestFolders tf;
        tf.writeFile("prog/TarnwickInit.mdb", "template");
        tf.writeFile("other", "the link's file");
        const QString target = tf.root() + "prog/job.qsd";
        c.plant(target);
        const TrustedPath held = HoldTrustedFolder(tf.root() + "prog");
        ASSERT_TRUE(held.ok()) << held.error.toStdString();
        // lstat records the link itself, not what it points to. For "nothing" it fails and leaves
        // before zeroed, which the copied branch never reads.
        struct stat before {};
        ::lstat(QFile::encodeName(target).constData(), &before);

        QString error;
        EXPECT_EQ(CopyFileAt(*held.folder, "TarnwickInit.mdb", *held.folder, "job.qsd", &error, CopyTarget::OnlyNew),
                  c.copied)
            << error.toStdString();
        // Exactly two entries in every case: job.qsd is either planted or copied, and no temporary
        // stays.
        EXPECT_EQ(QDir(tf.root() + "prog").entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                         | QDir::NoDotAndDotDot, QDir::Name),
                  QStringList({"TarnwickInit.mdb", "job.qsd"}));
        struct stat after {};
        ASSERT_EQ(::lstat(QFile::encodeName(target).constData(), &after), 0);
        if (c.copied) {
            EXPECT_TRUE(S_ISREG(after.st_mode));
            EXPECT_EQ(ReadAll(target), "template");
        } else {
            // Same inode and mode means the planted entry was left in place, not replaced by a new
            // file.
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_TRUE(error.contains("something else stands at that name")) << error.toStdString();
            // The copy did not write through the link into its target.
            EXPECT_EQ(ReadAll(tf.root() + "other"), "the link's file");
        }
    }
}
