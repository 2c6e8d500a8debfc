#include "common/SecretStore.h"

#include "tests/support/TestFolders.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

TEST(SecretStore, MemoryStoreKeepsSecretsByKey)
{
    MemorySecretStore store;
    EXPECT_FALSE(store.read("a").has_value());
    EXPECT_TRUE(store.write("a", "one"));
    EXPECT_TRUE(store.write("b", ""));
    EXPECT_EQ(store.read("a"), QString("one"));
    EXPECT_EQ(store.read("b"), QString(""));  // an empty secret is still one
    EXPECT_TRUE(store.write("a", "two"));
    EXPECT_EQ(store.read("a"), QString("two"));
    EXPECT_TRUE(store.remove("a"));
    EXPECT_TRUE(store.remove("never"));
    EXPECT_FALSE(store.read("a").has_value());
    EXPECT_EQ(store.size(), 1);
}

TEST(SecretStore, ProgramStoreCanBeReplaced)
{
    MemorySecretStore mine;
    SetUserSecretStore(&mine);
    EXPECT_EQ(&UserSecretStore(), &mine);
    SetUserSecretStore(nullptr);
    EXPECT_NE(&UserSecretStore(), &mine);
}

// Without a keyring service (no session bus here) a secret lives for the run
// only and is never written to a file in its place.
TEST(SecretStore, WithoutAKeyringSecretsLiveForTheRunOnly)
{
    TestFolders tf;
    const QByteArray oldBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarnwick-test-bus");

    KeychainSecretStore store(QStringLiteral("TarnwickTest"), 5000);
    QElapsedTimer timer;
    timer.start();
    const bool kept = store.write("EmailSMTPAuthPassword", "keyring-test-pw");
    EXPECT_LT(timer.elapsed(), 5000);  // answers, never hangs on a missing service
    EXPECT_EQ(store.read("EmailSMTPAuthPassword"), QString("keyring-test-pw"));
    EXPECT_FALSE(kept);  // nowhere to keep it beyond the run
    store.remove("EmailSMTPAuthPassword");
    EXPECT_FALSE(store.read("EmailSMTPAuthPassword").has_value());

    for (const QString &root : {tf.root()}) {
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            if (f.size() < 1 << 20 && f.open(QIODevice::ReadOnly)) {
                EXPECT_FALSE(f.readAll().contains("keyring-test-pw")) << qPrintable(path);
            }
        }
    }

    if (oldBus.isNull())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", oldBus);
}
