/*
 * Deletes old jobs from the open schedule. PurgeOldData is the interactive command: it asks for a
 * month count, turns it into a cutoff day with PurgeCutoffDay, and runs PurgeOldJobs on the
 * session's connection. It then records the purge date, compacts the schedule and has the main
 * window reopen and regroup it. From the deletion onwards, the job list display is suspended
 * through the hooks, and it is turned back on by every path out.
 */
#include "admin/PurgeOldData.h"

#include "common/DateTexts.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/SqlDialect.h"
#include "common/TextParsers.h"
#include "common/UpdateProgress.h"
#include "datastore/HourGlass.h"
#include "datastore/WarehouseSession.h"
#include "platform/DateSerial.h"
#include "platform/IniStore.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowMessages.h"
#include "platform/db/Connection.h"
#include "platform/db/DbError.h"

#include <QDate>
#include <QLoggingCategory>

#include <cmath>

Q_LOGGING_CATEGORY(lcPurge, "tarnwick.purge")

int PurgeCutoffDay(double today, int months)
{
    // The fraction of the day serial is the time of day, and floor drops it.
    const int day = int(std::floor(today));
    QDate d = DateSerialToQDate(day);
    d = d.addDays(-d.day());   // the last day of the previous month
    int days = 0;
    // Each pass adds the length of the month d lies in and steps back by that many days, so d
    // stays on a month end. From 2024-02-29 keeping 2, it adds 29, then 31 for January, giving 60
    // days.
    for (int i = 0; i < months; ++i) {
        const int length = d.daysInMonth();
        days += length;
        d = d.addDays(-length);
    }
    // With zero months the cutoff is today itself.
    return day - days;
}

int PurgeOldJobs(Connection &c, int cutoffDay, const SqlCondition &warehouseFilter)
{
    // Each date is compared only when it is not null. The warehouse condition's text is appended
    // after the closing parenthesis, so its placeholders come after the two cutoff placeholders.
    const QString old = QStringLiteral("((") + SqlDateOnly(QStringLiteral("ShippedDate"), c.isServer())
                        + QStringLiteral(" <= ? AND NOT ") + SqlIsNullTest(QStringLiteral("ShippedDate"), c.isServer())
                        + QStringLiteral(") OR (") + SqlDateOnly(QStringLiteral("ToBeShipped"), c.isServer())
                        + QStringLiteral(" <= ? AND NOT ") + SqlIsNullTest(QStringLiteral("ToBeShipped"), c.isServer())
                        + QStringLiteral("))") + warehouseFilter.sql;
    // One value for each "?", in order: the two cutoffs, then the warehouse condition's own
    // values.
    QVariantList values{cutoffDay, cutoffDay};
    values += warehouseFilter.values;

    // Both deletes share this transaction; commit is reached only when both statements succeeded.
    TransactionGuard tx(c);
    // Scrap rows belong to the whole split family: they go with its last
    // part, that is for every JobID all of whose jobs are purged now. One
    // statement per table, each over the whole set (a statement per family
    // grew with the square of the jobs); a row whose condition is unknown
    // (no warehouse) counts as kept, as it is not deleted.
    c.execute(QStringLiteral("DELETE FROM Scrap WHERE JobID IN (SELECT JobID FROM JobHeader WHERE JobID IS NOT NULL "
                             "AND TRIM(JobID) <> '' GROUP BY JobID HAVING MIN(CASE WHEN ")
                  + old + QStringLiteral(" THEN 1 ELSE 0 END) = 1)"),
              values);
    // The answer counts JobHeader rows only; the Scrap rows deleted above are not included.
    const int removed = c.execute(QStringLiteral("DELETE FROM JobHeader WHERE ") + old, values);
    tx.commit();
    return removed;
}

int PurgeOldData(WarehouseSession &session, const ScheduleMaintenanceHooks &hooks)
{
    // Checked again after the question, as the state may have changed while the box was open.
    if (session.ScheduleSuspended || !session.scheduleConnected())
        return -1;
    QString answer = PurgeTexts::MonthsDefault;
    if (!ThePrompter().inputBox(PurgeTexts::MonthsCaption, PurgeTexts::MonthsPrompt, answer)
        || session.ScheduleSuspended || !session.scheduleConnected())
        return -1;
    const int months = ParseIntText(answer);
    // An answer that parses below the minimum is refused with a warning, and nothing is purged.
    if (months < kPurgeMinimumMonths) {
        AppTimedMessageBox(PurgeTexts::InvalidText, PurgeTexts::InvalidCaption, MB_OK | MB_ICONWARNING);
        return -1;
    }
    const double today = Today();
    const int cutoff = PurgeCutoffDay(today, months);

    // The job list shows nothing of the deletion until the branch is read again.
    struct Display {
        const ScheduleMaintenanceHooks &hooks;
        bool suspended = false;
        void set(bool suspend)
        {
            if (hooks.jobListDisplay && suspended != suspend)
                hooks.jobListDisplay(suspend);
            suspended = suspend;
        }
        ~Display() { set(false); }
    } display{hooks};

    int removed = 0;
    {
        // The hourglass lasts only for the deletion's block.
        HourGlass hourglass;
        display.set(true);
        try {
            removed = PurgeOldJobs(*session.aconTarnwick(), cutoff, session.WarehouseSqlFilter());
        } catch (...) {
            qCWarning(lcPurge).noquote() << "purge rolled back";
            // Turned back on before the error is reported, so the list is live while the report
            // shows.
            display.set(false);
            if (hooks.reportError)
                hooks.reportError(std::current_exception());
            return -1;
        }
    }
    SetProgressVisible(false);
    AppTimedMessageBox(QString::number(removed) + PurgeTexts::RemovedSuffix, PurgeTexts::CompleteCaption,
                       MB_OK | MB_ICONINFORMATION);

    HourGlass hourglass;
    IniStore settings = IniStore::forKey(RegistryKeyName);
    // Written as short date text under Settings of the product key.
    settings.writeString(QStringLiteral("Settings"), QStringLiteral("LastPurgeDate"), ShortDateText(today));
    // A failed save is only logged; the window's copy below is still updated.
    if (!settings.save())
        qCWarning(lcPurge).noquote() << "LastPurgeDate could not be saved:" << settings.saveError();
    if (hooks.LastPurgeDate)
        *hooks.LastPurgeDate = today;

    // The display is turned on before compacting and reopening, which then show the purged
    // schedule.
    display.set(false);
    if (hooks.ClearUsersOnReopen)
        *hooks.ClearUsersOnReopen = true;
    CompactScheduleFile(session, true, hooks);
    if (hooks.openWarehouseDatabase)
        hooks.openWarehouseDatabase();
    if (hooks.messageTarget)
        PostMessage(hooks.messageTarget, WM_REGROUP);
    return removed;
}
