#pragma once
// "Purge old data": the jobs shipped, or to be shipped, on or before a cutoff
// some months back are deleted from the open schedule with their pipe scrap
// rows, and the file is compacted.

#include "admin/AdminServices.h"

#include <QString>

class Connection;
struct SqlCondition;
class WarehouseSession;

namespace PurgeTexts {
inline const QString MonthsCaption = QStringLiteral("Enter number of Months");
inline const QString MonthsPrompt =
    QStringLiteral("Enter how many months of data to keep\r\n(must be 12 or greater)");
inline const QString MonthsDefault = QStringLiteral("14");
inline const QString InvalidText = QStringLiteral("Invalid entry");
inline const QString InvalidCaption = QStringLiteral("Entry must be a number of 12 or greater");
inline const QString RemovedSuffix = QStringLiteral(" records were removed.");
inline const QString CompleteCaption = QStringLiteral("Purge Complete");
} // namespace PurgeTexts

// The fewest months a purge keeps.
constexpr int kPurgeMinimumMonths = 12;

// The last day a purge keeping `months` whole months removes, as a day
// serial: counting back from the last day of the month before today's, the
// lengths of those months are added up and taken from today. 2024-03-15
// keeping 14 gives 2023-01-15 (425 days); 2024-05-31 keeping 13 gives
// 2023-05-01. today's time of day is ignored.
int PurgeCutoffDay(double today, int months);

// Deletes, in one transaction, the jobs whose ShippedDate or ToBeShipped
// falls on or before the cutoff day (its time of day ignored), within the
// warehouse condition (" AND Warehouse=?" on the server, empty on a file),
// and the Scrap rows of every JobID of theirs that no job holds any more
// (an empty JobID deletes none). Answers the jobs deleted. Throws DbError
// with everything rolled back.
int PurgeOldJobs(Connection &c, int cutoffDay, const SqlCondition &warehouseFilter);

// The command: asks how many months to keep, purges the open schedule,
// writes LastPurgeDate (the product key's Settings and the window's copy),
// compacts the file and opens the branch again. Nothing while the schedule
// is suspended or not connected; a cancelled or refused answer changes
// nothing. A failed purge is reported through hooks.reportError and leaves
// the schedule as it was, open, with LastPurgeDate unchanged. Answers the
// jobs deleted, or -1 when nothing was purged.
int PurgeOldData(WarehouseSession &session, const ScheduleMaintenanceHooks &hooks);
