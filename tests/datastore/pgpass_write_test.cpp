// Keeping a server password in the user's password file: the new line is the
// one libpq finds first, other lines stay, and the file is the owner's alone.
#include "datastore/BranchList.h"
#include "tests/support/TestFolders.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// Reads the file as UTF-8 and splits on newlines, dropping the single empty entry that a trailing
// newline leaves, so "a\nb\n" gives {"a","b"}. A file that cannot be opened yields the one line
// "<unreadable>", so a comparison fails visibly instead of matching an empty expectation.
QStringList Lines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {"<unreadable>"};
    QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Points PGPASSFILE at the test's file for the object's lifetime. On destruction it restores the
// earlier value, or unsets the variable if there was none, so one case's path does not carry into
// the next case or test.
class PgPassEnv {
public:
    explicit PgPassEnv(const QString &path) : m_old(qgetenv("PGPASSFILE")) { qputenv("PGPASSFILE", path.toUtf8()); }
    ~PgPassEnv()
    {
        if (m_old.isNull())
            qunsetenv("PGPASSFILE");
        else
            qputenv("PGPASSFILE", m_old);
    }

private:
    QByteArray m_old;
};

// Colon and backslash inside a field are escaped with a backslash, so the password n:ew\pw appears
// in the file as n\:ew\\pw.
const QString kNew = "dbhost:5433:sched:app:n\\:ew\\\\pw";   // the password n:ew\pw, escaped

struct Case {
    const char *name;
    QStringList before;   // empty: no file
    QStringList after;
    // When set, PGPASSFILE names a symbolic link to the real file. The write must change the
    // target and leave the link in place.
    bool throughLink = false;
};

} // namespace

TEST(PgPassWrite, NewLineMatchesFirstAndOtherLinesStay)
{
    // The expected results show the placement rules. An old line for the same host, port, database
    // and user is replaced where it stood. If a wildcard line would match first, the new line goes
    // before it and the old line is dropped. A line for another user is kept, and the new line is
    // appended after it.
    const QList<Case> cases = {
        {"no file", {}, {kNew}},
        {"an old line", {"other:1:x:y:keep", "dbhost:5433:sched:app:old", "# note"},
         {"other:1:x:y:keep", kNew, "# note"}},
        {"a wildcard line before it", {"# note", "*:*:*:*:wild", "dbhost:5433:sched:app:old"},
         {"# note", kNew, "*:*:*:*:wild"}},
        {"another user's line", {"dbhost:5433:sched:boss:b"}, {"dbhost:5433:sched:boss:b", kNew}},
        {"a symbolic link", {"a:1:b:c:d"}, {"a:1:b:c:d", kNew}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestFolders folders;
        const QString real = folders.root() + "store/pgpass";
        QString path = real;
        folders.writeFile("store/placeholder", "");
        if (!c.before.isEmpty())
            folders.writeFile("store/pgpass", (c.before.join('\n') + '\n').toUtf8());
        // In the no-file case there is nothing to set yet, so the mode checked below must come
        // from the writer itself.
        QFile(real).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        if (c.throughLink) {
            path = folders.root() + "home/.pgpass";
            folders.writeFile("home/placeholder", "");
            ASSERT_TRUE(QFile::link(real, path));
        }
        PgPassEnv env(path);
        QString error;
        ASSERT_TRUE(WritePgPassEntry("dbhost", 5433, "sched", "app", "n:ew\\pw", &error)) << error.toStdString();
        EXPECT_EQ(Lines(real), c.after);
        // Qt reports the owner bits a second time as User bits when the test runs as the file's
        // owner. The expected set therefore means owner read and write only.
        EXPECT_EQ(QFileInfo(real).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                              | QFileDevice::ReadUser | QFileDevice::WriteUser);
        // The path handed to PGPASSFILE must still be a link afterwards, not a regular file
        // written in its place.
        EXPECT_EQ(QFileInfo(path).isSymLink(), c.throughLink);
        EXPECT_TRUE(PgPassHasEntry("dbhost", 5433, "sched", "app"));
        // The error text must never carry the password.
        EXPECT_FALSE(error.contains("n:ew"));
    }
}

TEST(PgPassWrite, SocketHostIsKeptAsLocalhostAndNoPasswordWritesNothing)
{
    TestFolders folders;
    const QString path = folders.root() + "pgpass";
    PgPassEnv env(path);
    // An empty password is refused, and no file is created.
    EXPECT_FALSE(WritePgPassEntry("dbhost", 5433, "sched", "app", ""));
    EXPECT_FALSE(QFileInfo::exists(path));
    // A host starting with "/" is a socket directory, and it is stored as localhost with the given
    // port.
    ASSERT_TRUE(WritePgPassEntry("/run/postgresql", 6000, "sched", "app", "pw"));
    EXPECT_EQ(Lines(path), QStringList{"localhost:6000:sched:app:pw"});
}
