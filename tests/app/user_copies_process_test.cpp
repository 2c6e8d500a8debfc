// Two copies of one user in two processes on the file store: each schedule's
// Users row goes when the last copy of the user on that schedule closes.
#include "datastore/ScheduleDatabase.h"
#include "platform/db/Connection.h"
#include "tests/app/UserCopyProcessSupport.h"
#include "tests/support/TestFolders.h"

#include <QDir>
#include <QFile>

using namespace user_copies_test;

TEST(UserCopiesFileStore, EachSchedulesRowGoesWithItsLastCopy)
{
    TestFolders tf;
    const QMap<QString, QString> files{{"A", tf.root() + "a/job.qsd"}, {"B", tf.root() + "b/job.qsd"}};
    for (const QString &path : files) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        CreateScheduleFile(path);
    }
    // A second way to the first schedule: the same file, so the same row.
    ASSERT_TRUE(QFile::link(tf.root() + "a", tf.root() + "a-link"));
    auto rowsOf = [&](const QString &label) {
        Connection c;
        ConnectionSettings cs;
        cs.filePath = files.value(label);
        c.open(cs);
        return c.scalar("SELECT count(*) FROM Users WHERE UserName = ?", {"Pat Lowry"}).toInt();
    };
    for (const CopiesCase &c : CopiesCases())
        RunCopiesCase(c, "Pat Lowry", [&](const QString &l) { return "file:" + files.value(l); }, rowsOf);

    // The copy that reached the file through the link shares the lock.
    CopiesCase linked{"one schedule by two paths", {{"A"}, {"A2"}}, {0, 1},
                      {QMap<QString, int>{{"A", 1}}, QMap<QString, int>{{"A", 0}}}};
    RunCopiesCase(
        linked, "Pat Lowry",
        [&](const QString &l) { return l == "A2" ? "file:" + tf.root() + "a-link/job.qsd" : "file:" + files.value(l); },
        [&](const QString &l) { return rowsOf(l == "A2" ? "A" : l); });
}
