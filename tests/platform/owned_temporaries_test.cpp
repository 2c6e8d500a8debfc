// Temporaries named for their owner: the name read back, and which leftovers
// the next run of an operation removes.
#include "platform/OwnedTemporaries.h"

#include "platform/TrustedLinks.h"
#include "tests/support/Forked.h"
#include "tests/support/HeldFolderSwap.h"
#include "tests/support/TestFolders.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// No process ever has this id (above the kernel's limit).
constexpr qint64 kGonePid = 2147480000;

QString Stamp(qint64 msAgo)
{
    return QDateTime::currentDateTimeUtc().addMSecs(-msAgo).toString("yyyyMMddHHmmsszzz");
}

void Touch(const QString &path, qint64 msAgo)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addMSecs(-msAgo), QFileDevice::FileModificationTime));
}

} // namespace

TEST(OwnedTemporaries, NameCarriesComputerProcessAndTime)
{
    TestFolders tf;
    const QString path = OwnedTemporaryPath(tf.root(), "job.qsd");
    EXPECT_TRUE(path.startsWith(tf.root() + "job.qsd." + OwnerComputerName() + "."));
    EXPECT_TRUE(path.endsWith(".tmp"));
    EXPECT_NE(path, OwnedTemporaryPath(tf.root(), "job.qsd"));   // never the same twice
    TemporaryOwner o;
    ASSERT_TRUE(ParseOwnedTemporary(QFileInfo(path).fileName(), "job.qsd", &o));
    EXPECT_EQ(o.computer, OwnerComputerName());
    EXPECT_EQ(o.pid, QCoreApplication::applicationPid());
    EXPECT_EQ(o.bootId, OwnerBootId());
    EXPECT_LE(std::abs(o.madeMs - QDateTime::currentMSecsSinceEpoch()), 5000);
    // Other names are never taken for one.
    for (const char *name : {"job.qsd", "job.qsd.tmp", "job.qsd.a.b.tmp", "job.qsd.host.x.20260101000000000-1.tmp",
                             "jobXqsd.host.5.20260101000000000-1.tmp", "job.qsd.host.5.notadate-1.tmp",
                             "other.qsd.host.5.20260101000000000-1.tmp"})
        EXPECT_FALSE(ParseOwnedTemporary(name, "job.qsd")) << name;
    EXPECT_TRUE(ProcessIsRunning(QCoreApplication::applicationPid()));
    EXPECT_FALSE(ProcessIsRunning(kGonePid));
}

TEST(OwnedTemporaries, OnlyStaleOnesOfThePrefixAreRemoved)
{
    TestFolders tf;
    const QString me = OwnerComputerName();
    const qint64 hour = 3600LL * 1000, day = 24 * hour;
    struct Case {
        QString name;
        qint64 age;
        bool removed;
    };
    const QString mine = QString::number(QCoreApplication::applicationPid());
    const QString gone = QString::number(kGonePid);
    const Case cases[] = {
        {"job.qsd." + me + "." + gone + "." + Stamp(hour) + "-1.tmp", hour, true},    // this computer, process gone
        {"job.qsd." + me + "." + mine + "." + Stamp(hour) + "-2.tmp", hour, false},   // a running process's
        {"job.qsd.elsewhere." + gone + "." + Stamp(hour) + "-1.tmp", hour, false},    // another computer's, fresh
        {"job.qsd.elsewhere.5." + Stamp(2 * day) + "-1.tmp", 2 * day, true},           // another's, two days old
        {"job.qsd.elsewhere.5." + Stamp(2 * day) + "-2.tmp", hour, false},             // old name, still written to
        {".job.qsd." + me + "." + gone + "." + Stamp(hour) + "-1.tmp", hour, false},  // another prefix
        {"job.qsd.FIX", 3 * day, false},                                                 // not a temporary
        {"job.qsd", 3 * day, false},
    };
    for (const Case &c : cases)
        Touch(tf.root() + c.name, c.age);
    Touch(tf.root() + cases[0].name + "-journal", hour);
    EXPECT_EQ(RemoveStaleTemporaries(tf.root(), "job.qsd"), 2);
    for (const Case &c : cases)
        EXPECT_EQ(QFileInfo::exists(tf.root() + c.name), !c.removed) << c.name.toStdString();
    EXPECT_FALSE(QFileInfo::exists(tf.root() + cases[0].name + "-journal"));
    EXPECT_EQ(RemoveStaleTemporaries(tf.root(), "job.qsd"), 0);
    EXPECT_EQ(RemoveStaleTemporaries(tf.root() + "missing/", "job.qsd"), 0);
}

// Two computers whose host names share their first 15 characters, or that
// kept one default name: neither removes the other's temporaries while they
// are fresh, live or not; this computer's stale ones still go, also one whose
// process id was given to another process after a restart.
TEST(OwnedTemporaries, AnotherComputersTemporariesAreLeftToTheirAge)
{
    struct BackToThisComputer {
        ~BackToThisComputer() { SetComputerIdentityForTesting({}); }
    } back;
    TestFolders tf;
    const QString boot1 = "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b01", boot2 = "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b02";
    const ComputerIdentity one{"shop-workstation-1", "11111111111111111111111111111111", boot1};
    const ComputerIdentity two{"shop-workstation-2", "22222222222222222222222222222222", boot2};
    const ComputerIdentity twin{"shop-workstation-1", "33333333333333333333333333333333", boot1};
    const ComputerIdentity twoRestarted{two.hostName, two.machineId, boot1};
    const qint64 hour = 3600LL * 1000, day = 24 * hour;
    const qint64 running = QCoreApplication::applicationPid();
    struct Case {
        const char *what;
        ComputerIdentity maker;
        qint64 pid;
        qint64 age;
        bool removed;   // by "two"
    };
    const Case cases[] = {
        {"a computer whose name begins alike, running", one, running, hour, false},
        {"a computer whose name begins alike, process gone", one, kGonePid, hour, false},
        {"a computer of the same name on another machine, process gone", twin, kGonePid, hour, false},
        {"another computer's, two days old", one, kGonePid, 2 * day, true},
        {"this computer, process gone", two, kGonePid, hour, true},
        {"this computer, running", two, running, hour, false},
        {"this computer before its restart, the id given to another process", twoRestarted, running, hour, true},
    };
    QStringList paths;
    for (const Case &c : cases) {
        SetComputerIdentityForTesting(c.maker);
        // The name as the maker writes it, with the case's process and age.
        QString name = QFileInfo(OwnedTemporaryPath(tf.root(), "job.qsd")).fileName();
        QStringList parts = name.split('.');
        ASSERT_EQ(parts.size(), 7) << name.toStdString();   // job qsd computer pid boot stamp-n tmp
        EXPECT_EQ(parts[4], c.maker.bootId);
        parts[3] = QString::number(c.pid);
        parts[5] = Stamp(c.age) + "-1";
        paths << tf.root() + parts.join('.');
        Touch(paths.last(), c.age);
    }
    SetComputerIdentityForTesting(two);
    RemoveStaleTemporaries(tf.root(), "job.qsd");
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(QFileInfo::exists(paths[int(i)]), !cases[i].removed) << cases[i].what;
    // The same from the other side: "one" leaves what "two" left running.
    SetComputerIdentityForTesting(one);
    RemoveStaleTemporaries(tf.root(), "job.qsd");
    EXPECT_TRUE(QFileInfo::exists(paths[5])) << cases[5].what;
}

// A small file written in place of whatever its name holds: a link or a
// second name is replaced, never written through; a folder at the name
// refuses it and leaves nothing behind.
TEST(OwnedTemporaries, AFileReplacedAtItsNameNeverWritesThroughIt)
{
    TestFolders tf;
    const QString dir = tf.root() + "target/";
    QDir().mkpath(dir);
    const QString other = tf.writeFile("elsewhere/other.txt", "someone else's\n");
    struct Case {
        const char *name;
        std::function<void(const QString &at)> plant;
        bool replaced;
    };
    const QList<Case> cases{
        {"nothing", [](const QString &) {}, true},
        {"a file", [&](const QString &at) { tf.writeFile(at, "older\n"); }, true},
        {"a link", [&](const QString &at) { ASSERT_TRUE(QFile::link(other, at)); }, true},
        {"a dangling link", [&](const QString &at) { ASSERT_TRUE(QFile::link(tf.root() + "elsewhere/none", at)); },
         true},
        {"a second name",
         [&](const QString &at) {
             ASSERT_EQ(::link(QFile::encodeName(other).constData(), QFile::encodeName(at).constData()), 0);
         },
         true},
        {"a folder", [](const QString &at) { QDir().mkpath(at); }, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString at = dir + QStringLiteral("LastCopy%1.txt").arg(++n);
        c.plant(at);
        QString error;
        EXPECT_EQ(ReplaceFileAtName(at, "the new line\n", ".TarnwickTest", &error), c.replaced)
            << error.toStdString();
        if (c.replaced) {
            EXPECT_FALSE(QFileInfo(at).isSymLink());
            EXPECT_EQ(TestFolders::readFile(at), "the new line\n");
        } else {
            EXPECT_TRUE(QFileInfo(at).isDir());
            EXPECT_TRUE(error.startsWith("Could not write " + at)) << error.toStdString();
        }
        EXPECT_EQ(TestFolders::readFile(other), "someone else's\n");
        EXPECT_FALSE(QFileInfo::exists(tf.root() + "elsewhere/none"));
    }
    EXPECT_TRUE(QDir(dir).entryList({".TarnwickTest*"}, QDir::Files | QDir::Hidden).isEmpty());
}

// The folder swapped for the shop user's link to a root-only folder once the
// walk has held it: the clean-up and the replacement at a name work in the
// real folder; the root-only folder's stale-looking files of the same names
// stay as they were. Only regular files go: a link or a FIFO at a stale
// temporary's name is left.
TEST(OwnedTemporaries, AFolderSwappedAfterItsWalkIsCleanedAndWrittenWhereItWas)
{
    QString why;
    const std::optional<OtherAccounts> accounts = NobodyAndUsers(&why);
    if (!accounts)
        GTEST_SKIP() << why.toStdString();
    TestFolders tf;
    HeldFolderSwap swap(tf.root(), *accounts);
    const QString gone = QStringLiteral("job.qsd.%1.%2.0.%3-1.tmp")
                             .arg(OwnerComputerName())
                             .arg(kGonePid)
                             .arg(Stamp(1000));
    const QString link = QString(gone).replace("-1.tmp", "-2.tmp");
    const QString fifo = QString(gone).replace("-1.tmp", "-3.tmp");
    Touch(swap.data + gone, 1000);
    Touch(swap.data + gone + "-journal", 1000);
    ASSERT_EQ(::symlink("elsewhere", QFile::encodeName(swap.data + link).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(swap.data + fifo).constData(), 0600), 0);
    for (const QString &name : {gone, gone + "-journal", QString("view.ini")})
        swap.secretFile(swap.secret + name, "root's " + name.toUtf8());
    const QStringList secretBefore = FolderState(swap.secret);

    bool swapped = false;
    SetTrustedWalkSeam([&](const TrustedPath &walked) {
        if (!swapped && walked.path.startsWith(swap.data.chopped(1)))
            swapped = swap.swapData();
    });
    EXPECT_EQ(RemoveStaleTemporaries(swap.data, "job.qsd"), 1);
    EXPECT_TRUE(swapped);
    swap.restore();
    swapped = false;
    QString error;
    EXPECT_TRUE(ReplaceFileAtName(swap.data + "view.ini", "mine\n", ".TarnwickIni", &error)) << error.toStdString();
    SetTrustedWalkSeam({});
    EXPECT_TRUE(swapped);
    swap.restore();

    EXPECT_EQ(FolderState(swap.secret), secretBefore);
    EXPECT_EQ(TestFolders::readFile(swap.data + "view.ini"), "mine\n");
    QStringList left = QDir(swap.data).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    left.sort();
    QStringList expected{"Backup", "bswap", fifo, link, "view.ini"};
    expected.sort();
    EXPECT_EQ(left, expected);
}

// A file written through a writer: its content streamed into the temporary
// (a writer may close the device itself, as a PDF writer does), the mode of
// the regular file it replaces kept, a new file's otherwise; a writer that
// fails or throws leaves the name as it was and no temporary behind.
TEST(OwnedTemporaries, AWrittenFileTakesItsPlaceOnlyWhenTheWriterCompletes)
{
    TestFolders tf;
    const QString dir = tf.root() + "target/";
    QDir().mkpath(dir);
    struct Case {
        const char *name;
        QByteArray old;          // a regular file at the name first; null: nothing
        mode_t oldMode;
        FileContentWriter write;
        bool throws;
        bool written;
        QByteArray expected;     // what the name holds afterwards
        mode_t expectedMode;
    };
    const auto streams = [](QIODevice &f) {
        f.write("first part, ");
        f.write("second part");
        f.close();
        return QString();
    };
    const std::vector<Case> cases{
        {"a new file", QByteArray(), 0, streams, false, true, "first part, second part", NewFileMode()},
        {"over a file of its own mode", "older", 0640, streams, false, true, "first part, second part", 0640},
        {"a writer that fails", "older", 0640,
         [](QIODevice &f) {
             f.write("half");
             return QStringLiteral("the source ended early");
         },
         false, false, "older", 0640},
        {"a writer that throws", "older", 0640,
         [](QIODevice &f) -> QString {
             f.write("half");
             throw std::runtime_error("the report failed");
         },
         true, false, "older", 0640},
        {"a writer that fails on nothing", QByteArray(), 0, [](QIODevice &) { return QStringLiteral("no data"); },
         false, false, QByteArray(), 0},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString at = dir + QStringLiteral("Report%1.pdf").arg(++n);
        if (!c.old.isNull()) {
            tf.writeFile(at, c.old);
            ASSERT_EQ(::chmod(QFile::encodeName(at).constData(), c.oldMode), 0);
        }
        QString error;
        bool result = false;
        bool thrown = false;
        try {
            result = WriteFileAtName(at, c.write, ".TarnwickTest", &error);
        } catch (const std::runtime_error &) {
            thrown = true;
        }
        EXPECT_EQ(thrown, c.throws);
        EXPECT_EQ(result, c.written) << error.toStdString();
        if (!c.written && !c.throws) {
            EXPECT_TRUE(error.startsWith("Could not write " + at)) << error.toStdString();
        }
        struct stat st {};
        if (c.expected.isNull()) {
            EXPECT_NE(::lstat(QFile::encodeName(at).constData(), &st), 0);
        } else {
            ASSERT_EQ(::lstat(QFile::encodeName(at).constData(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, c.expectedMode);
            EXPECT_EQ(TestFolders::readFile(at), c.expected);
        }
    }
    EXPECT_TRUE(QDir(dir).entryList({".TarnwickTest*"}, QDir::Files | QDir::Hidden).isEmpty());
}

// A replaced file hands on its mode only when it is the writer's own or
// root's: another account's 0666 file in a shared folder would make every
// file written over it writable by all. Each case runs in a child (as root
// or as nobody, umask 022, bounded by its alarm) writing into a folder every
// account may write.
TEST(OwnedTemporaries, AReplacedFilesModeIsKeptOnlyFromItsWriterOrRoot)
{
    QString why;
    const std::optional<OtherAccounts> accounts = NobodyAndUsers(&why);
    if (!accounts)
        GTEST_SKIP() << why.toStdString();
    const OtherAccounts a = *accounts;
    TestFolders tf;
    ASSERT_EQ(::chmod(QFile::encodeName(tf.root()).constData(), 0755), 0);
    const QString dir = tf.root() + "shared/";
    QDir().mkpath(dir);
    ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0777), 0);
    const ForkedAccount asNobody{a.nobodyUid, a.nobodyGid, {a.nobodyGid}};
    struct Case {
        const char *what;
        std::optional<ForkedAccount> writer;  // none: root
        uid_t oldOwner;
        mode_t oldMode;
        mode_t expectedMode;
    };
    const std::vector<Case> cases{
        {"root over another account's 0666 file", std::nullopt, a.nobodyUid, 0666, 0644},
        {"root over another account's 0600 file", std::nullopt, a.nobodyUid, 0600, 0644},
        {"root over its own 0666 file", std::nullopt, 0, 0666, 0666},
        {"root over its own 0640 file", std::nullopt, 0, 0640, 0640},
        {"nobody over its own 0666 file", asNobody, a.nobodyUid, 0666, 0666},
        {"nobody over root's 0666 file", asNobody, 0, 0666, 0666},
        {"nobody over daemon's 0666 file", asNobody, a.daemonUid, 0666, 0644},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString at = dir + QStringLiteral("View%1.ini").arg(++n);
        tf.writeFile(at, "old\n");
        ASSERT_EQ(::chown(QFile::encodeName(at).constData(), c.oldOwner, gid_t(-1)), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(at).constData(), c.oldMode), 0);
        const ForkedResult r = RunForked(
            [&] {
                ::umask(022);
                QString error;
                const bool written = ReplaceFileAtName(at, "new\n", ".TarnwickTest", &error);
                struct stat st {};
                if (::lstat(QFile::encodeName(at).constData(), &st) != 0)
                    return QByteArray("gone");
                return QByteArray::number(written) + "|" + QByteArray::number(st.st_mode & 07777, 8) + "|"
                       + QByteArray::number(st.st_uid) + "|" + error.toUtf8();
            },
            c.writer);
        ASSERT_FALSE(r.timedOut);
        ASSERT_TRUE(r.completed) << r.status;
        const uid_t writer = c.writer ? c.writer->uid : 0;
        EXPECT_EQ(r.answer, "1|" + QByteArray::number(c.expectedMode, 8) + "|" + QByteArray::number(writer) + "|");
        EXPECT_EQ(TestFolders::readFile(at), "new\n");
    }
}

// What stands at a name goes itself, never what a link there leads to: every
// spelling of the name, up to a folder; a mode is given only to a regular
// file at the name, never through a link.
TEST(OwnedTemporaries, NamesAreClearedAndModesSetWithoutFollowingALink)
{
    TestFolders tf;
    const QString dir = tf.root() + "program/";
    const QString other = tf.writeFile("elsewhere/other.txt", "someone else's\n");
    ASSERT_EQ(::chmod(QFile::encodeName(other).constData(), 0600), 0);
    QDir().mkpath(dir);
    const auto entries = [&] { return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); };

    tf.writeFile(dir + "Error.Log", "old\n");
    ASSERT_TRUE(QFile::link(other, dir + "error.log"));
    ASSERT_TRUE(QFile::link(tf.root() + "elsewhere/none", dir + "ERROR.LOG"));
    tf.writeFile(dir + "Error.Log.keep", "kept\n");
    {
        const TrustedPath held = HoldTrustedFolder(dir);
        ASSERT_TRUE(held.ok());
        bool ok = false;
        EXPECT_EQ(RemoveEverySpellingAt(*held.folder, "Error.Log", &ok), 3);
        EXPECT_TRUE(ok);
        EXPECT_EQ(entries(), QStringList{"Error.Log.keep"});
        QDir().mkpath(dir + "error.LOG");
        EXPECT_EQ(RemoveEverySpellingAt(*held.folder, "Error.Log", &ok), 0);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(QFileInfo(dir + "error.LOG").isDir());
    }

    ASSERT_TRUE(QFile::link(other, dir + "InstDir.ini"));
    EXPECT_TRUE(RemoveFileAtName(dir + "InstDir.ini"));
    EXPECT_TRUE(RemoveFileAtName(dir + "InstDir.ini"));  // nothing there: nothing to do
    QString error;
    EXPECT_FALSE(RemoveFileAtName(dir + "error.LOG", &error));
    EXPECT_TRUE(error.contains("a folder of that name exists")) << error.toStdString();

    const auto executable = [](mode_t present) { return present | S_IRUSR | S_IXUSR; };
    ASSERT_TRUE(QFile::link(other, dir + "Setup.exe"));
    EXPECT_FALSE(ChangeFileModeAtName(dir + "Setup.exe", executable, &error));
    EXPECT_TRUE(error.startsWith("Could not set the mode of " + dir + "Setup.exe")) << error.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(other).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    QFile::remove(dir + "Setup.exe");
    tf.writeFile(dir + "Setup.exe", "#!/bin/sh\n");
    ASSERT_EQ(::chmod(QFile::encodeName(dir + "Setup.exe").constData(), 0644), 0);
    EXPECT_TRUE(ChangeFileModeAtName(dir + "Setup.exe", executable, &error)) << error.toStdString();
    ASSERT_EQ(::stat(QFile::encodeName(dir + "Setup.exe").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0744u);
    EXPECT_EQ(TestFolders::readFile(other), "someone else's\n");
    EXPECT_FALSE(QFileInfo::exists(tf.root() + "elsewhere/none"));
}
