#include "reports/ReportSettingsHooks.h"

namespace {

struct RunValues {
    QString folder;
    QString file = QStringLiteral("NONE");
};

RunValues &Run()
{
    static RunValues values;
    return values;
}

ReportSettingsHooks RunHooks()
{
    return {[] { return Run().folder; }, [](const QString &v) { Run().folder = v; },
            [] { return Run().file; }, [](const QString &v) { Run().file = v; }};
}

ReportSettingsHooks &Hooks()
{
    static ReportSettingsHooks hooks = RunHooks();
    return hooks;
}

} // namespace

void SetReportSettingsHooks(const ReportSettingsHooks &hooks)
{
    const bool complete = hooks.customReportFolder && hooks.setCustomReportFolder && hooks.customReportFile
                          && hooks.setCustomReportFile;
    Hooks() = complete ? hooks : RunHooks();
}

QString CustomReportFolder() { return Hooks().customReportFolder(); }
void SetCustomReportFolder(const QString &folder) { Hooks().setCustomReportFolder(folder); }
QString CustomReportFile() { return Hooks().customReportFile(); }
void SetCustomReportFile(const QString &file) { Hooks().setCustomReportFile(file); }
