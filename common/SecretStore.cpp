/*
 * Keeps named secrets in the system keyring through QtKeychain jobs run to their end on a local
 * event loop. An in-memory store holds, for this run, any value the keyring would not save, and
 * reads consult it first. Built without QtKeychain, the keychain store is only that memory.
 * UserSecretStore answers a store set by SetUserSecretStore, else one shared keychain store.
 */
#include "common/SecretStore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#ifdef TARNWICK_HAVE_QTKEYCHAIN
#include <qt6keychain/keychain.h>
#endif

std::optional<QString> MemorySecretStore::read(const QString &key)
{
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return it.value();
}

bool MemorySecretStore::write(const QString &key, const QString &value)
{
    m_values.insert(key, value);
    return true;
}

bool MemorySecretStore::remove(const QString &key)
{
    // A missing key still counts as removed.
    m_values.remove(key);
    return true;
}

KeychainSecretStore::KeychainSecretStore(const QString &service, int timeoutMs)
    : m_service(service), m_timeoutMs(timeoutMs)
{
}

#ifdef TARNWICK_HAVE_QTKEYCHAIN
namespace {

// Runs a keychain job to its end (or the time-out) and answers its error.
// The job deletes itself; a job still running at the time-out is left to
// finish on its own, its late answer going nowhere.
QKeychain::Error RunJob(QKeychain::Job *job, int timeoutMs, QString *text = nullptr)
{
    if (!QCoreApplication::instance()) {
        // Without an application object no event loop can run, so the job is never started and is
        // deleted here.
        delete job;
        return QKeychain::NoBackendAvailable;
    }
    job->setAutoDelete(true);
    job->setInsecureFallback(false);  // never a plain-text file in place of the keyring
    QEventLoop loop;
    QKeychain::Error result = QKeychain::OtherError;
    bool finished = false;
    // The loop is the receiver, so the connection goes with the loop when RunJob returns, and a
    // late answer cannot touch these locals.
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job *done) {
        finished = true;
        result = done->error();
        if (text && result == QKeychain::NoError)
            if (auto *reader = qobject_cast<QKeychain::ReadPasswordJob *>(done))
                *text = reader->textData();
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    job->start();
    // A job that finished inside start has already quit; exec is skipped so the call does not wait
    // for the time-out.
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return result;
}

} // namespace

std::optional<QString> KeychainSecretStore::read(const QString &key)
{
    // A value kept from a failed write comes before the keyring's.
    if (auto kept = m_runOnly.read(key))
        return kept;
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(key);
    QString value;
    if (RunJob(job, m_timeoutMs, &value) != QKeychain::NoError)
        return std::nullopt;
    return value;
}

bool KeychainSecretStore::write(const QString &key, const QString &value)
{
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(key);
    job->setTextData(value);
    if (RunJob(job, m_timeoutMs) == QKeychain::NoError) {
        m_runOnly.remove(key);
        return true;
    }
    // The keyring refused the value, so it is kept for this run only and the write reports false.
    m_runOnly.write(key, value);
    return false;
}

bool KeychainSecretStore::remove(const QString &key)
{
    // The run-only copy goes first, whatever the keyring answers; an entry the keyring never had
    // counts as removed.
    m_runOnly.remove(key);
    auto *job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    const QKeychain::Error error = RunJob(job, m_timeoutMs);
    return error == QKeychain::NoError || error == QKeychain::EntryNotFound;
}

bool KeychainSecretStoreAvailable()
{
    return true;
}

#else

std::optional<QString> KeychainSecretStore::read(const QString &key)
{
    return m_runOnly.read(key);
}

bool KeychainSecretStore::write(const QString &key, const QString &value)
{
    m_runOnly.write(key, value);
    return false;
}

bool KeychainSecretStore::remove(const QString &key)
{
    return m_runOnly.remove(key);
}

bool KeychainSecretStoreAvailable()
{
    return false;
}

#endif

namespace {
SecretStore *g_store = nullptr;
} // namespace

SecretStore &UserSecretStore()
{
    if (g_store)
        return *g_store;
    // Created on first use when no store has been set.
    static KeychainSecretStore keyring;
    return keyring;
}

void SetUserSecretStore(SecretStore *store)
{
    // Not owned, so the caller keeps it alive; null brings back the keyring store.
    g_store = store;
}
