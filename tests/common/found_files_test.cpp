// Files to read and markers found by name in a folder the shop users write:
// what stands at the name decides, links by the rule for links.
#include "common/FoundFiles.h"

#include "common/MarkerFiles.h"
#include "tests/support/Forked.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OtherAccounts.h"
#include "tests/support/TestFolders.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray Enc(const QString &path)
{
    return QFile::encodeName(path);
}

// program/ (root:users 2775, the users write it), etc/ (root's own files),
// private/ (root 0700, a 0600 file), shop/ (the shop user's own folder and
// file).
struct Folders {
    TestFolders tf;
    QString program, etc, secret, shop;
    std::optional<OtherAccounts> other;

    explicit Folders(const std::optional<OtherAccounts> &accounts) : other(accounts)
    {
        program = tf.root() + "program/";
        etc = tf.root() + "etc/";
        secret = tf.root() + "private/";
        shop = tf.root() + "shop/";
        for (const QString &f : {program, etc, secret, shop})
            QDir().mkpath(f);
        tf.writeFile(etc + "real.txt", "root's file\n");
        tf.writeFile(secret + "secret.txt", "root only\n");
        ::chmod(Enc(secret + "secret.txt").constData(), 0600);
        ::chmod(Enc(secret).constData(), 0700);
        tf.writeFile(shop + "own.txt", "the shop user's file\n");
        if (other) {
            ::chown(Enc(program).constData(), 0, other->usersGid);
            ::chmod(Enc(program).constData(), 02775);
            ::chown(Enc(shop).constData(), other->nobodyUid, other->usersGid);
            ::chown(Enc(shop + "own.txt").constData(), other->nobodyUid, other->usersGid);
        }
    }
    // A link at the name in program/, made by that account.
    void link(const QString &name, const QString &to, uid_t maker) const
    {
        ASSERT_EQ(::symlink(Enc(to).constData(), Enc(program + name).constData()), 0);
        ASSERT_EQ(::lchown(Enc(program + name).constData(), maker, gid_t(-1)), 0);
    }
};

} // namespace

// Each kind of entry at a marker's name, looked for twice: present only for a
// regular file or a link the rule follows to one, read there; nothing else
// is opened or waited on (each case runs in a child bounded by its alarm);
// another account's link the rule refuses is logged once.
TEST(FoundFiles, WhatStandsAtTheNameDecides)
{
    QString why;
    const std::optional<OtherAccounts> accounts = NobodyAndUsers(&why);
    const uid_t me = ::geteuid();
    struct Case {
        const char *what;
        std::function<void(const Folders &)> plant;
        const char *found;  // the name found in program/; null: none
        QByteArray bytes;   // what reading it gives
        int logged;         // lines naming the refused link
        bool otherAccount;  // needs the shop user
    };
    const Case cases[] = {
        {"a regular file", [](const Folders &f) { f.tf.writeFile(f.program + "Marker.xxx", "mine\n"); },
         "Marker.xxx", "mine\n", 0, false},
        {"a regular file spelt otherwise", [](const Folders &f) { f.tf.writeFile(f.program + "MARKER.XXX", "x"); },
         "MARKER.XXX", "x", 0, false},
        {"a folder at the exact spelling, a file spelt otherwise", [](const Folders &f) {
             QDir().mkpath(f.program + "Marker.xxx");
             f.tf.writeFile(f.program + "marker.XXX", "y");
         }, "marker.XXX", "y", 0, false},
        {"a folder", [](const Folders &f) { QDir().mkpath(f.program + "Marker.xxx"); }, nullptr, "", 0, false},
        {"a FIFO", [](const Folders &f) { ::mkfifo(Enc(f.program + "Marker.xxx").constData(), 0666); }, nullptr, "",
         0, false},
        {"the program's own link to a file", [me](const Folders &f) { f.link("Marker.xxx", f.etc + "real.txt", me); },
         "Marker.xxx", "root's file\n", 0, false},
        {"the program's own dangling link", [me](const Folders &f) { f.link("Marker.xxx", f.etc + "gone.txt", me); },
         nullptr, "", 0, false},
        {"the program's own link to /dev/zero", [me](const Folders &f) { f.link("Marker.xxx", "/dev/zero", me); },
         nullptr, "", 0, false},
        {"the program's own link to a FIFO", [me](const Folders &f) {
             ::mkfifo(Enc(f.etc + "fifo").constData(), 0666);
             f.link("Marker.xxx", f.etc + "fifo", me);
         }, nullptr, "", 0, false},
        {"the program's own link to a folder", [me](const Folders &f) { f.link("Marker.xxx", f.etc, me); }, nullptr,
         "", 0, false},
        {"the shop user's link to a root-only file", [](const Folders &f) {
             f.link("Marker.xxx", f.secret + "secret.txt", f.other->nobodyUid);
         }, nullptr, "", 1, true},
        {"the shop user's dangling link into the root-only folder", [](const Folders &f) {
             f.link("Marker.xxx", f.secret + "new.txt", f.other->nobodyUid);
         }, nullptr, "", 1, true},
        {"the shop user's link to the shop user's own file", [](const Folders &f) {
             f.link("Marker.xxx", f.shop + "own.txt", f.other->nobodyUid);
         }, "Marker.xxx", "the shop user's file\n", 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.otherAccount && !accounts) {
            std::cout << "[  SKIPPED ] " << c.what << ": " << why.toStdString() << "\n";
            continue;
        }
        const Folders f(accounts);
        c.plant(f);
        const ForkedResult r = RunForked([&] {
            LogCapture log;
            const bool present = MarkerFilePresent(f.program, "Marker.xxx");
            const FoundFile found = FindFileToRead(f.program, "marker.XXX");
            QByteArray bytes;
            const NameRead read = ReadFoundFile(found, &bytes);
            const int logged = int(LogCapture::Lines().filter("tarnwick.links").size());
            return QByteArray::number(present) + "|" + Enc(found.path) + "|" + QByteArray::number(int(read)) + "|"
                   + bytes + "|" + QByteArray::number(logged);
        });
        ASSERT_FALSE(r.timedOut) << "the look-up waited on what stands at the name";
        ASSERT_TRUE(r.completed) << r.status;
        const QByteArray expected =
            QByteArray::number(c.found != nullptr) + "|" + (c.found ? Enc(f.program + c.found) : QByteArray()) + "|"
            + QByteArray::number(int(c.found ? NameRead::Read : NameRead::Missing)) + "|" + c.bytes + "|"
            + QByteArray::number(c.logged);
        EXPECT_EQ(r.answer, expected);
        // Whatever its kind, the lookup itself sees the entry.
        EXPECT_FALSE(FindMarkerIgnoringCase(f.program, "marker.xxx").isEmpty());
    }
}
