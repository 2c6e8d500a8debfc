#pragma once
// The per-user report settings the reports read and change: the folder and
// name of the current custom period report file, and the e-mail parameters
// the tally mailing completes. The main window sets the
// hooks once at start over its own settings, so a change shows there at once
// and is saved at exit with the rest; nothing here keeps a copy.

#include "common/EmailSettings.h"

#include <QString>

#include <functional>

struct ReportSettingsHooks {
    std::function<QString()> customReportFolder;            // with a trailing "/"
    std::function<void(const QString &)> setCustomReportFolder;
    std::function<QString()> customReportFile;              // name only, or "NONE"
    std::function<void(const QString &)> setCustomReportFile;
    // The user's e-mail parameters; a change is written back at once.
    std::function<EmailSettings()> email;
    std::function<void(const EmailSettings &)> setEmail;
};

// Installs the hooks; empty hooks go back to values held for the run only
// (folder empty, file "NONE", default e-mail parameters). The e-mail pair
// stands on its own: without it the e-mail values are the run's.
void SetReportSettingsHooks(const ReportSettingsHooks &hooks);

QString CustomReportFolder();
void SetCustomReportFolder(const QString &folder);
QString CustomReportFile();
void SetCustomReportFile(const QString &file);
EmailSettings EmailValues();
void SetEmailValues(const EmailSettings &email);
