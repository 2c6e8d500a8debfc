#pragma once
// Shared set-up of the report column tests: a CPR folder named through the
// report settings hooks, with helpers to write files into it.

#include "reports/CprSettings.h"
#include "reports/ReportSettingsHooks.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/TestFolders.h"

#include <QDir>
#include <gtest/gtest.h>
#include <QFile>

struct CprFolderFixture {
    TestFolders folders;
    RecordingPrompter prompter;
    QString folder;                      // with a trailing "/"
    QString hookFolder;                  // what the hooks hold
    QString hookFile = QStringLiteral("NONE");

    CprFolderFixture()
    {
        folder = folders.root() + QStringLiteral("cpr/");
        QDir().mkpath(folder);
        hookFolder = folder;
        SetReportSettingsHooks({[this] { return hookFolder; }, [this](const QString &v) { hookFolder = v; },
                                [this] { return hookFile; }, [this](const QString &v) { hookFile = v; }, {}, {}});
    }
    ~CprFolderFixture() { SetReportSettingsHooks({}); }

    // Writes raw bytes as a CPR file and makes it the current one.
    QString useFile(const QString &name, const QByteArray &content)
    {
        QFile f(folder + name);
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        hookFile = name;
        return folder + name;
    }
    // A file of a marker line and the given lines (CR LF each).
    QString useLines(const QString &name, const QStringList &lines,
                     const QString &first = QStringLiteral("Tarnboard Custom Period Report settings:"))
    {
        QByteArray bytes = first.toUtf8() + "\r\n";
        for (const QString &l : lines)
            bytes += l.toUtf8() + "\r\n";
        return useFile(name, bytes);
    }
};

// Every setting checked.
inline QVector<bool> AllChecked() { return QVector<bool>(kCprSettingCount, true); }
