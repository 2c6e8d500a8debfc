#pragma once
// Every test gets its own program, data and settings folders, so that no test
// touches the user's real configuration or another test's files.
#include <QString>
#include <QTemporaryDir>

class TestFolders {
public:
    TestFolders();
    ~TestFolders();
    TestFolders(const TestFolders &) = delete;
    TestFolders &operator=(const TestFolders &) = delete;

    QString root() const { return m_root.path() + '/'; }
    QString programFolder() const { return root() + "program/"; }  // trailing "/"
    QString dataFolder() const { return root() + "data/"; }
    QString configFolder() const { return root() + "config/"; }     // $XDG_CONFIG_HOME
    QString runtimeFolder() const { return root() + "runtime/"; }   // $XDG_RUNTIME_DIR
    // Writes a text file (folders created); returns its path.
    QString writeFile(const QString &relativePath, const QByteArray &content) const;
    // The whole of a file (any path); empty when it cannot be read.
    static QByteArray readFile(const QString &path);

private:
    QTemporaryDir m_root;
    QByteArray m_oldConfig, m_oldProgram, m_oldDataHome, m_oldRuntime;
};
