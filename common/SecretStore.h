#pragma once
// Secrets the user types (the SMTP password) never go into a settings file.
// They are kept in the user's secret store (the desktop keyring through
// QtKeychain where the program was built with it); when no secret store
// answers, a secret lives in memory for the run only.

#include <QHash>
#include <QString>

#include <optional>

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The stored secret; nullopt when none is stored or the store cannot be reached.
    virtual std::optional<QString> read(const QString &key) = 0;
    // True when the secret was stored where it outlives the run.
    virtual bool write(const QString &key, const QString &value) = 0;
    // True when no secret of that key is left (also when there was none).
    virtual bool remove(const QString &key) = 0;
};

// Secrets held in memory: the run-only store, and the store of tests.
class MemorySecretStore : public SecretStore {
public:
    std::optional<QString> read(const QString &key) override;
    bool write(const QString &key, const QString &value) override;
    bool remove(const QString &key) override;

    bool contains(const QString &key) const { return m_values.contains(key); }
    qsizetype size() const { return m_values.size(); }

private:
    QHash<QString, QString> m_values;
};

// The user's keyring (service "Tarnwick"). A secret the keyring refuses is
// kept in memory for the run; write() then answers false. Only built with
// QtKeychain (KeychainSecretStoreAvailable()).
class KeychainSecretStore : public SecretStore {
public:
    explicit KeychainSecretStore(const QString &service = QStringLiteral("Tarnwick"),
                                 int timeoutMs = 10000);
    std::optional<QString> read(const QString &key) override;
    bool write(const QString &key, const QString &value) override;
    bool remove(const QString &key) override;

private:
    QString m_service;
    int m_timeoutMs;
    MemorySecretStore m_runOnly;  // secrets the keyring did not take
};

// True when the program was built with QtKeychain.
bool KeychainSecretStoreAvailable();

// The program's secret store: the keyring when built with QtKeychain,
// otherwise one that keeps secrets for the run only.
SecretStore &UserSecretStore();
// Replaces the program's store (not owned); nullptr goes back to the default.
void SetUserSecretStore(SecretStore *store);
