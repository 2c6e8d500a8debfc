#pragma once
// The view options over a small job list: the same jobs and the same table of
// filter combinations on a file schedule and on the server, each case driven
// through the View menu and checked by the IDs the grid lists and the count
// in the "Displayed Totals" footer's Company Name cell.
#include "app/MainFrm.h"
#include "app/MainFrmBranches.h"
#include "app/MainFrmGridPaint.h"
#include "app/MainFrmRights.h"
#include "app/MainFrmSchedule.h"
#include "app/MainFrmViewOptions.h"
#include "grid/JobGrid.h"
#include "platform/DateSerial.h"
#include "platform/grid/BandedGridView.h"
#include "tests/app/MainWindowBranchesSupport.h"

#include <QAction>
#include <QCheckBox>

#include <cmath>
#include <functional>

namespace view_options_test {

using namespace branches_test;

// The fixture's jobs, by project name.
struct FixtureJob {
    const char *name;
    const char *company;
    int dateOffset;      // days after DateFrom; kNoDate: no date-basis date
    bool shipped;
    bool done;
};
constexpr int kNoDate = -100000;

inline const QList<FixtureJob> &FixtureJobs()
{
    static const QList<FixtureJob> jobs = {
        {"In range", "Acme Fire", 1, false, false},
        {"Out of range", "Acme Fire", 60, false, false},
        {"No date", "Acme Fire", kNoDate, false, false},
        {"Shipped", "Acme Fire", 2, true, false},
        {"Done", "Acme Fire", 2, false, true},
        {"Percent", "O'Br%_ Sprinkler", 3, false, false},
        {"Brien", "O'Brien", 3, false, false},
        {"Ecole", "\xC3\x89" "cole Pipe", 3, false, false},   // "École Pipe"
    };
    return jobs;
}

// Replaces every job of the schedule (of the warehouse, when given).
inline void WriteFixtureJobs(Connection &c, double dateFrom, const QString &warehouse = QString())
{
    if (warehouse.isEmpty())
        c.execute("DELETE FROM JobHeader");
    else
        c.execute("DELETE FROM JobHeader WHERE Warehouse=?", {warehouse});
    const double from = std::floor(dateFrom);
    for (const FixtureJob &j : FixtureJobs()) {
        const QVariant date = j.dateOffset == kNoDate ? QVariant() : QVariant::fromValue(TDateTime(from + j.dateOffset));
        const QVariant shipped = j.shipped ? QVariant::fromValue(TDateTime(from)) : QVariant();
        QString sql = "INSERT INTO JobHeader (PlannedDlvDate, ShippedDate, Done, Priority, LastModifiedByLister, "
                      "PostedInTarnwick, \"project name\", CompanyName, JobID, SplitLevel";
        QVariantList values{date, shipped, j.done ? 1 : 0, 1, 0, 1, QString::fromLatin1(j.name),
                            QString::fromUtf8(j.company), QString::fromLatin1(j.name), 0};
        if (!warehouse.isEmpty()) {
            sql += ", Warehouse) VALUES (?,?,?,?,?,?,?,?,?,?,?)";
            values << warehouse;
        } else {
            sql += ") VALUES (?,?,?,?,?,?,?,?,?,?)";
        }
        c.execute(sql, values);
    }
}

// One combination of the View menu's filters.
struct FilterCase {
    const char *what;
    std::function<void(TMainViewOptions &, RecordingPrompter &)> choose;
    QStringList listed;   // project names, sorted
};

inline void Trigger(QAction *a)
{
    a->trigger();
    Drain();
}

inline void LimitToCompany(TMainViewOptions &v, RecordingPrompter &p, const QString &typed)
{
    p.inputs.push_back({true, typed});
    Trigger(v.mnuViewLimittoaCompanyName);
}

inline QList<FilterCase> FilterCases()
{
    using V = TMainViewOptions;
    using P = RecordingPrompter;
    return {
        {"defaults: in range and undated, not shipped, not done", [](V &, P &) {},
         {"Brien", "Ecole", "In range", "No date", "Percent"}},
        {"only undated", [](V &v, P &) { Trigger(v.mnuViewIncludeOnlyUnassignedShipDates); }, {"No date"}},
        {"undated excluded", [](V &v, P &) { Trigger(v.mnuViewExcludeUnassignedShipDates); },
         {"Brien", "Ecole", "In range", "Percent"}},
        {"shipped included", [](V &v, P &) { Trigger(v.mnuViewIncludeShippedJobs); },
         {"Brien", "Ecole", "In range", "No date", "Percent", "Shipped"}},
        {"only shipped", [](V &v, P &) { Trigger(v.mnuViewIncludeOnlyShippedJobs); }, {"Shipped"}},
        {"done included", [](V &v, P &) { Trigger(v.mnuViewIncludeDone); },
         {"Brien", "Done", "Ecole", "In range", "No date", "Percent"}},
        {"done and shipped, undated excluded",
         [](V &v, P &) {
             Trigger(v.mnuViewIncludeDone);
             Trigger(v.mnuViewIncludeShippedJobs);
             Trigger(v.mnuViewExcludeUnassignedShipDates);
         },
         {"Brien", "Done", "Ecole", "In range", "Percent", "Shipped"}},
        // The typed prefix is bound and escaped: % and _ match only themselves.
        {"company O'Br%_", [](V &v, P &p) { LimitToCompany(v, p, "O'Br%_"); }, {"Percent"}},
        {"company o'br, any case", [](V &v, P &p) { LimitToCompany(v, p, "  o'br "); }, {"Brien", "Percent"}},
        {"company O'B_ien matches nothing", [](V &v, P &p) { LimitToCompany(v, p, "O'B_ien"); }, {}},
        // Case folds beyond ASCII on both stores.
        {"company accented, other case", [](V &v, P &p) { LimitToCompany(v, p, QString::fromUtf8("\xC3\xA9" "COLE")); },
         {"Ecole"}},
        // Control characters are dropped as typed; a text longer than the
        // field is cut to it instead of making the store refuse the query.
        {"company with control characters",
         [](V &v, P &p) { LimitToCompany(v, p, QStringLiteral("o'b") + QChar(0) + QStringLiteral("r\t\x1b")); },
         {"Brien", "Percent"}},
        {"company longer than the field",
         [](V &v, P &p) { LimitToCompany(v, p, QStringLiteral("O'Brien ") + QString(50000, QLatin1Char('x'))); }, {}},
        {"company acme with done", [](V &v, P &p) {
             Trigger(v.mnuViewIncludeDone);
             LimitToCompany(v, p, "acme");
         },
         {"Done", "In range", "No date"}},
    };
}

// A window with the program's parts for the view options.
class ViewOptionsFixture : public MainWindowBranchesTest {
protected:
    void SetUp() override
    {
        MainWindowBranchesTest::SetUp();
        InstallScheduleWiring(DefaultMainWindowHooks());
        InstallRightsWiring(DefaultMainWindowHooks());
        InstallViewOptionsWiring(DefaultMainWindowHooks());
        InstallGridPaintWiring(DefaultMainWindowHooks());
    }
    TMainSchedule &schedule() { return *ScheduleOf(*window); }
    TMainViewOptions &options() { return *ViewOptionsOf(*window); }
    Dataset &list() { return *schedule().session.adsSchedHeader; }

    // Loads go to the schedule and are counted.
    void countLoads(TfrmMain &w)
    {
        w.SetMessageWork(WM_LOADSCHEDULE, [this](WindowMessage &m) {
            ++loads;
            loadIds << qint64(m.wParam);
            schedule().LoadScheduleData(qint64(m.wParam));
        });
    }

    QStringList listedNames()
    {
        QStringList out;
        for (int r = 0; r < list().recordCount(); ++r)
            out << list().value(r, "Project Name").toString();
        out.sort();
        return out;
    }
    // The "Displayed Totals" footer's Company Name count.
    QString companyCount()
    {
        GridGroupModel &g = schedule().groupJob;
        const int company = schedule().layoutJob.columnOf("colCompanyName");
        const QVector<GridSummaryItem> &items = g.footerSummaryItems();
        for (int i = 0; i < items.size(); ++i)
            if (items[i].column == company && items[i].kind == GridSummaryKind::Count)
                return g.footerSummaryText(i);
        return "no count";
    }
    // Back to the View menu's defaults, reloaded.
    void resetFilters()
    {
        window->Settings.filters = ViewFilters();
        options().SettingsLoaded();
        schedule().CompanyNameFilter.clear();
        schedule().LoadScheduleData(0);
        Drain();
    }
    void runFilterCases()
    {
        for (const FilterCase &c : FilterCases()) {
            SCOPED_TRACE(c.what);
            resetFilters();
            c.choose(options(), prompter);
            QStringList expected = c.listed;
            expected.sort();
            EXPECT_EQ(listedNames(), expected);
            EXPECT_EQ(companyCount(), QString::number(expected.size()));
            EXPECT_TRUE(list().isOpen());
        }
    }

    QList<qint64> loadIds;   // wParam of every load
};

} // namespace view_options_test
