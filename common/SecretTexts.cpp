/*
 * Keeps one process-wide list of secret texts behind a mutex, so any thread may register, clear or
 * read it. The list holds no duplicates and stays sorted longest first.
 */
#include "common/SecretTexts.h"

#include <QMutex>

#include <algorithm>

namespace {
QMutex g_mutex;
QStringList g_secrets;
} // namespace

void RegisterSecretText(const QString &secret)
{
    if (secret.size() < 3)
        return;
    QMutexLocker lock(&g_mutex);
    if (g_secrets.contains(secret))
        return;
    g_secrets.append(secret);
    // Longer first, so that a secret holding another is replaced whole.
    std::stable_sort(g_secrets.begin(), g_secrets.end(),
                     [](const QString &a, const QString &b) { return a.size() > b.size(); });
}

void ForgetSecretTexts()
{
    QMutexLocker lock(&g_mutex);
    g_secrets.clear();
}

QStringList RegisteredSecretTexts()
{
    QMutexLocker lock(&g_mutex);
    // Returns a copy, so callers scrub without holding the lock.
    return g_secrets;
}
