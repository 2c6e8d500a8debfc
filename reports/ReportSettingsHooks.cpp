/*
 * Routes the report settings getters and setters through a replaceable set of function hooks, with
 * values kept in memory for the run as the fallback. Run holds those in-memory values, RunHooks
 * wraps them as hooks, and Hooks holds the installed set, which starts as the run's own and is
 * replaced by SetReportSettingsHooks. The six free functions forward through Hooks, so each call
 * sees whatever set was installed last.
 */
#include "reports/ReportSettingsHooks.h"

namespace {

struct RunValues {
    QString folder;
    QString file = QStringLiteral("NONE");
    EmailSettings email;
};

RunValues &Run()
{
    // A function-local static, built on first use and shared by every hook set RunHooks returns.
    static RunValues values;
    return values;
}

ReportSettingsHooks RunHooks()
{
    return {[] { return Run().folder; }, [](const QString &v) { Run().folder = v; },
            [] { return Run().file; }, [](const QString &v) { Run().file = v; },
            [] { return Run().email; }, [](const EmailSettings &v) { Run().email = v; }};
}

ReportSettingsHooks &Hooks()
{
    // Initialised on first use, so a call made before SetReportSettingsHooks reads the run's
    // values.
    static ReportSettingsHooks hooks = RunHooks();
    return hooks;
}

} // namespace

void SetReportSettingsHooks(const ReportSettingsHooks &hooks)
{
    // The folder and file hooks are taken only as a full set of four; if any one is empty, all
    // four revert to the run's, so no forwarded call reaches an empty std::function.
    const bool complete = hooks.customReportFolder && hooks.setCustomReportFolder && hooks.customReportFile
                          && hooks.setCustomReportFile;
    const ReportSettingsHooks run = RunHooks();
    ReportSettingsHooks &h = Hooks();
    h = complete ? hooks : run;
    // The e-mail pair is judged separately: a caller giving only the folder and file hooks keeps
    // those four and gets the run's e-mail pair.
    const bool email = hooks.email && hooks.setEmail;
    h.email = email ? hooks.email : run.email;
    h.setEmail = email ? hooks.setEmail : run.setEmail;
}

QString CustomReportFolder() { return Hooks().customReportFolder(); }
void SetCustomReportFolder(const QString &folder) { Hooks().setCustomReportFolder(folder); }
QString CustomReportFile() { return Hooks().customReportFile(); }
void SetCustomReportFile(const QString &file) { Hooks().setCustomReportFile(file); }
EmailSettings EmailValues() { return Hooks().email(); }
void SetEmailValues(const EmailSettings &email) { Hooks().setEmail(email); }
