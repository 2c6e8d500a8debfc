// What an account may not write of a file, read from the kernel's answer
// for the file and its folder and from a failure's text, and the box that
// tells it with whom to ask. The kernel's rows run as nobody in a forked
// child (root may write everything); run as root.
#include "datastore/WriteRight.h"
#include "tests/support/Forked.h"
#include "tests/support/OtherAccounts.h"
#include "tests/support/TestFolders.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns a path into the local 8-bit byte form that the POSIX calls chmod and chown take, so names
// outside ASCII reach the kernel as the file system stores them.
QByteArray Enc(const QString &path)
{
    return QFile::encodeName(path);
}

} // namespace

// Each case sets the file's owner and modes and the folder's mode, then asks for the verdict and
// the box text, either in a child running as nobody or in this process as root, and checks both.
TEST(WriteRight, ReadFromTheKernelForTheAccountAndFromTheFailure)
{
    // NobodyAndUsers gives no accounts when it cannot find them, and then why holds the reason the
    // test is skipped with.
    QString why;
    const auto found = NobodyAndUsers(&why);
    if (!found)
        GTEST_SKIP() << why.toStdString();
    const OtherAccounts a = *found;
    // The child runs with nobody's user and group and with the users group added, so the group
    // bits of the modes below apply to it.
    const ForkedAccount nobody{a.nobodyUid, a.nobodyGid, {a.usersGid}};
    struct Case {
        const char *what;
        uid_t fileOwner;
        mode_t fileMode, folderMode;
        const char *failure;
        bool asNobody;
        MissingWriteRight expected;
        const char *box;  // what the box says of the account; empty: no box (the caller's own)
    };
    // One text shared by four rows, since SQLite gives this same text whatever kept the file from
    // opening.
    const char *const cantOpen = "unable to open database file";
    // Rows with asNobody false run in this process as root, who may write everything, so any
    // missing right they expect can come only from the failure's text.
    const Case cases[] = {
        {"both writable", 0, 0666, 0777, "file is not a database", true, MissingWriteRight::None, ""},
        {"root's file read-only to others", 0, 0644, 0777, "", true, MissingWriteRight::File, "may not write it,"},
        {"the folder root's alone", 0, 0666, 0755, "", true, MissingWriteRight::Folder, "may not write its folder"},
        {"neither", 0, 0644, 0755, "", true, MissingWriteRight::FileAndFolder, "may write neither it nor its folder"},
        {"root: SQLite's read-only refusal", 0, 0644, 0755, "attempt to write a readonly database", false,
         MissingWriteRight::File, "may not write it,"},
        {"root: permission denied", 0, 0644, 0755, "Could not create a file in /x: Permission denied", false,
         MissingWriteRight::File, "may not write it,"},
        {"root: a damaged file", 0, 0644, 0755, "file is not a database", false, MissingWriteRight::None, ""},
        // SQLite's cannot-open carries no reason: the kernel's answer tells.
        {"root's 0600 file, cannot open", 0, 0600, 0777, cantOpen, true, MissingWriteRight::File,
         "may not read it, so it could not be repaired"},
        {"root's 0640 file, cannot open, the folder root's", 0, 0640, 0755, cantOpen, true,
         MissingWriteRight::FileAndFolder, "may neither read it nor write its folder"},
        {"a file it may read, cannot open", 0, 0644, 0777, cantOpen, true, MissingWriteRight::File,
         "may not write it,"},
        {"every right granted, cannot open", 0, 0666, 0777, cantOpen, true, MissingWriteRight::None, ""},
        // Damage stays damage, whatever the account may not write.
        {"a malformed schema it may not write", 0, 0644, 0777, "malformed database schema (JobHeader)", true,
         MissingWriteRight::File, ""},
        {"a failed integrity check it may not write", 0, 0644, 0777,
         "Integrity check failed: row 3 missing from index", true, MissingWriteRight::File, ""},
        {"damage it may not read the reason of", 0, 0644, 0777, "database disk image is malformed", true,
         MissingWriteRight::File, ""},
    };
    // Each case gets its own folders, so no row's modes or owner carry over to the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestFolders folders;
        ::chmod(Enc(folders.root()).constData(), 0755);
        const QString folder = folders.root() + "shop/";
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString file = folders.writeFile(folder + "job.qsd", "x");
        // Group 0 together with the mode bits keeps the file's group rights away from nobody,
        // whose groups are its own and users.
        ASSERT_EQ(::chown(Enc(file).constData(), c.fileOwner, 0), 0);
        ASSERT_EQ(::chmod(Enc(file).constData(), c.fileMode), 0);
        ASSERT_EQ(::chmod(Enc(folder).constData(), c.folderMode), 0);
        // The verdict as a number and the box text are joined by '|' into one byte string, the
        // only thing that comes back from the forked child.
        auto ask = [&] {
            return QByteArray::number(int(MissingWriteRightOf(file, c.failure))) + "|"
                   + WriteRightBoxText(file, c.failure).toUtf8();
        };
        const QByteArray said = c.asNobody ? RunForked(ask, nobody).answer : ask();
        const QList<QByteArray> parts = said.split('|');
        // Exactly two parts means the box text itself must hold no '|'; one more would split it
        // and fail here.
        ASSERT_EQ(parts.size(), 2) << said.constData();
        EXPECT_EQ(parts[0].toInt(), int(c.expected));
        // An empty expected box means the text must be empty too; a non-empty one means there must
        // be some text.
        EXPECT_EQ(parts[1].isEmpty(), !*c.box) << parts[1].constData();
        // contains("") holds for any text, so for rows expecting no box only the check above
        // decides.
        EXPECT_TRUE(parts[1].contains(c.box)) << parts[1].constData();
        // No row's box may use the word "corrupt", not even the rows whose failure is damage.
        EXPECT_FALSE(parts[1].contains("corrupt")) << parts[1].constData();
        // Only the "the folder root's alone" row expects Folder, so its whole text is checked:
        // paragraphs split by \r\n\r\n, naming the account (nobody) and the folder's owner (root).
        if (c.expected == MissingWriteRight::Folder) {
            EXPECT_EQ(QString::fromUtf8(parts[1]).toStdString(),
                      ("This computer can not write the file\r\n\r\n" + file
                       + "\r\n\r\nas this account (nobody) may not write its folder, so it could not be repaired; it "
                         "was left as it was.\r\n\r\nPlease ask root, who owns the folder, or your administrator to "
                         "let nobody write its folder.")
                          .toStdString());
        }
        // Only the "root's 0600 file, cannot open" row has mode 0600; since nobody may not read
        // the file at all, the text asks for read and write rights together.
        if (c.fileMode == 0600) {
            EXPECT_EQ(QString::fromUtf8(parts[1]).toStdString(),
                      ("This computer can not read the file\r\n\r\n" + file
                       + "\r\n\r\nas this account (nobody) may not read it, so it could not be repaired; it was "
                         "left as it was.\r\n\r\nPlease ask root, who owns the file, or your administrator to let "
                         "nobody read and write the file.")
                          .toStdString());
        }
    }
}

// Damage by SQLite's code (every extended code of its two) or its words and
// the integrity check's; a cannot-open or a busy file is none.
TEST(WriteRight, DamageIsToldByCodeOrWords)
{
    struct Case {
        const char *failure;
        int code;
        bool corrupt;
    };
    // The first two rows give no text, so the code alone must tell the damage; the worded rows
    // give code 0, so the text alone must tell it; cannot-open, busy and read-only are not damage.
    const Case cases[] = {
        {"", SQLITE_CORRUPT_INDEX, true},
        {"", SQLITE_NOTADB, true},
        {"unable to open database file", SQLITE_CANTOPEN, false},
        {"database is locked", SQLITE_BUSY, false},
        {"malformed database schema (x) - no such table: y", 0, true},
        {"Integrity check failed: *** in database main ***", 0, true},
        {"attempt to write a readonly database", SQLITE_READONLY_ROLLBACK, false},
    };
    // Each case reports its text and its code when it fails.
    for (const Case &c : cases)
        EXPECT_EQ(FailureSaysCorrupt(c.failure, c.code), c.corrupt) << c.failure << " " << c.code;
}
