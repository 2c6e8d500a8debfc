#pragma once
// Runs one of the reader scripts on a written file and returns what it
// printed; a failing script fails the calling test.
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

inline QString runOracle(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(120000)) {
        ADD_FAILURE() << "reader did not finish: " << program.toStdString();
        p.kill();
        p.waitForFinished();
        return {};
    }
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The Debian interpreter, which has the Debian reader packages.
inline QString debianPython() { return QStringLiteral("/usr/bin/python3"); }

inline QString oracleScript(const char *name)
{
    return QStringLiteral(XLS_ORACLE_DIR "/") + QLatin1String(name);
}
