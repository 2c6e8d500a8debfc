/*
 * The constructor saves four environment variables, creates the test's folders under a temporary
 * root and points those variables at them. The destructor puts the saved values back, so a
 * TestFolders must outlive any code in the test that reads those variables. writeFile resolves
 * relative paths against root().
 */
#include "tests/support/TestFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// qgetenv gives a null QByteArray for an unset variable, which the destructor relies on to tell
// "unset" apart from "set but empty".
TestFolders::TestFolders()
    : m_oldConfig(qgetenv("XDG_CONFIG_HOME")), m_oldProgram(qgetenv("TARNWICK_PROGRAM_FOLDER")),
      m_oldDataHome(qgetenv("XDG_DATA_HOME")), m_oldRuntime(qgetenv("XDG_RUNTIME_DIR"))
{
    QDir().mkpath(programFolder());
    QDir().mkpath(dataFolder());
    QDir().mkpath(configFolder());
    QDir().mkpath(root() + "datahome");
    qputenv("XDG_CONFIG_HOME", configFolder().toUtf8());
    qputenv("XDG_DATA_HOME", (root() + "datahome").toUtf8());
    qputenv("TARNWICK_PROGRAM_FOLDER", programFolder().toUtf8());
    // The per-user lock files of running copies: a test's own, as another
    // test running at the same time is no copy of its program.
    QDir().mkpath(runtimeFolder());
    // Owner-only access (0700), as the XDG base directory spec expects of a runtime folder.
    QFile::setPermissions(runtimeFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtimeFolder().toUtf8());
}

TestFolders::~TestFolders()
{
    auto restore = [](const char *name, const QByteArray &old) {
        // A null saved value means the variable did not exist before, so it is removed rather than
        // set to an empty string.
        if (old.isNull())
            qunsetenv(name);
        else
            qputenv(name, old);
    };
    restore("XDG_CONFIG_HOME", m_oldConfig);
    restore("XDG_DATA_HOME", m_oldDataHome);
    restore("TARNWICK_PROGRAM_FOLDER", m_oldProgram);
    restore("XDG_RUNTIME_DIR", m_oldRuntime);
}

QByteArray TestFolders::readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString TestFolders::writeFile(const QString &relativePath, const QByteArray &content) const
{
    // A relative path such as "program/Site.ini" becomes root() + "program/Site.ini"; an absolute
    // path is used as given.
    const QString path = QFileInfo(relativePath).isAbsolute() ? relativePath : root() + relativePath;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // If the file cannot be opened, nothing is written, but the path is still returned.
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(content);
    return path;
}
