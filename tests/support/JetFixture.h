#pragma once
// The genuine Jet file the project's tests share, beside the project folder
// (or in TARNWICK_JET_FIXTURES). The including test target defines
// TARNWICK_SOURCE_ROOT. Where the file is missing a Jet test skips, unless
// TARNWICK_REQUIRE_FIXTURES=1 (set by the test script) makes that a failure.
#include <QDir>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

inline QString JetFixture()
{
    QString folder = qEnvironmentVariable("TARNWICK_JET_FIXTURES");
    if (folder.isEmpty())
        folder = QStringLiteral(TARNWICK_SOURCE_ROOT "/../shared/fixtures/jet");
    return QDir(folder).absoluteFilePath(QStringLiteral("DateTestDatabase.mdb"));
}

inline bool JetFixturesRequired() { return qEnvironmentVariable("TARNWICK_REQUIRE_FIXTURES") == QLatin1String("1"); }

#define TARNWICK_REQUIRE_JET_FIXTURE(path)                                                         \
    do {                                                                                           \
        if (!QFileInfo(path).isFile()) {                                                           \
            if (JetFixturesRequired())                                                             \
                FAIL() << "Jet fixture missing: " << (path).toStdString();                         \
            GTEST_SKIP() << "SKIPPED LOUDLY: Jet fixture missing: " << (path).toStdString();       \
        }                                                                                          \
    } while (0)
