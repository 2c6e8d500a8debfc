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

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray Enc(const QString &path)
{
    return QFile::encodeName(path);
}

} // namespace

TEST(WriteRight, ReadFromTheKernelForTheAccountAndFromTheFailure)
{
    QString why;
    const auto found = NobodyAndUsers(&why);
    if (!found)
        GTEST_SKIP() << why.toStdString();
    const OtherAccounts a = *found;
    const ForkedAccount nobody{a.nobodyUid, a.nobodyGid, {a.usersGid}};
    struct Case {
        const char *what;
        uid_t fileOwner;
        mode_t fileMode, folderMode;
        const char *failure;
        bool asNobody;
        MissingWriteRight expected;
    };
    const Case cases[] = {
        {"both writable", 0, 0666, 0777, "file is not a database", true, MissingWriteRight::None},
        {"root's file read-only to others", 0, 0644, 0777, "", true, MissingWriteRight::File},
        {"the folder root's alone", 0, 0666, 0755, "", true, MissingWriteRight::Folder},
        {"neither", 0, 0644, 0755, "", true, MissingWriteRight::FileAndFolder},
        {"root: SQLite's read-only refusal", 0, 0644, 0755, "attempt to write a readonly database", false,
         MissingWriteRight::File},
        {"root: permission denied", 0, 0644, 0755, "Could not create a file in /x: Permission denied", false,
         MissingWriteRight::File},
        {"root: a damaged file", 0, 0644, 0755, "file is not a database", false, MissingWriteRight::None},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestFolders folders;
        ::chmod(Enc(folders.root()).constData(), 0755);
        const QString folder = folders.root() + "shop/";
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString file = folders.writeFile(folder + "job.qsd", "x");
        ASSERT_EQ(::chown(Enc(file).constData(), c.fileOwner, 0), 0);
        ASSERT_EQ(::chmod(Enc(file).constData(), c.fileMode), 0);
        ASSERT_EQ(::chmod(Enc(folder).constData(), c.folderMode), 0);
        auto ask = [&] {
            return QByteArray::number(int(MissingWriteRightOf(file, c.failure))) + "|"
                   + WriteRightBoxText(file, c.failure).toUtf8();
        };
        const QByteArray said = c.asNobody ? RunForked(ask, nobody).answer : ask();
        const QList<QByteArray> parts = said.split('|');
        ASSERT_EQ(parts.size(), 2) << said.constData();
        EXPECT_EQ(parts[0].toInt(), int(c.expected));
        EXPECT_EQ(parts[1].isEmpty(), c.expected == MissingWriteRight::None) << parts[1].constData();
        if (c.expected == MissingWriteRight::Folder) {
            EXPECT_EQ(QString::fromUtf8(parts[1]).toStdString(),
                      ("This computer can not write the file\r\n\r\n" + file
                       + "\r\n\r\nas this account (nobody) may not write its folder, so it could not be repaired; it "
                         "was left as it was.\r\n\r\nPlease ask root, who owns the folder, or your administrator to "
                         "let nobody write its folder.")
                          .toStdString());
        }
    }
}
