#pragma once
// The job record rules: what every JobHeader row gets derived just before it
// is saved (stamps, the combined work-area pairs, done caps, pieces to do,
// hours left, efficiency, the hours-sum check, week keys, warehouse and PLC
// number), the multi-day dialog's subset of them, and the rescale of hours
// after a crew-size change.
//
// Plain functions over a RecordAccess: they write into the record they are
// given and never save it. The caller (a dataset's before-post handler, the
// load pass, the new-job pass) saves the record afterwards.

#include "jobs/rules/RecordAccess.h"
#include "jobs/rules/WorkAreas.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Crew sizes changed in the grid or a dialog whose area hours still have to
// be rescaled. A validator sets one flag with the old and new crew size;
// each RescaleHoursForMen call takes the first flag set (in the order Line,
// Nipple, Welded, NonWelded, Outlets, Hanger) and clears it.
struct CrewChangeFlags {
    bool MenChangedLine = false;
    bool MenChangedNipple = false;
    bool MenChangedWelded = false;
    bool MenChangedNonWelded = false;
    bool MenChangedOutlets = false;
    bool MenChangedHanger = false;
    int MenOldValue = 0;
    int MenNewValue = 0;

    // The flag of one of the six crew areas (a combined area has none: its
    // call answers the Line or Welded flag of the pair).
    bool &changed(WorkArea area);
    bool changed(WorkArea area) const;
    bool any() const;
    // Sets the area's flag and the old and new crew size.
    void request(WorkArea area, int oldMen, int newMen);
};

// What the rules read of the program and the open schedule, and the few
// flags of the window they run for. The main window keeps one, the
// multi-day dialog another (with its own crew-change flags).
struct JobRuleContext {
    // Owned by the paths that set them; the rules only read them.
    bool SkipRecordRules = false;   // the rules do nothing at all
    bool BulkUpdate = false;        // keep LastModifiedByLister and LastUpdated

    // The open schedule.
    bool NoneWarehouseMode = false;   // the warehouse "None": quantities kept as entered
    bool IsSqlServer = false;         // the schedule lives on the shared server
    QString CurrentWarehouse;
    // From the warehouse's CombineLineNipple / CombineWeldNonWeld: the
    // combined area is the master and its two parts are derived.
    bool LinesNipplesCombined = false;
    bool WeldMainsCombined = false;
    int WeekKeyDay = 1;               // 1 = Sunday ... 7 = Saturday

    // The time stamped into LastUpdated (a day serial); NoDate (the default)
    // reads the program's clock (Now) at every run.
    double Now = -700000.0;

    CrewChangeFlags crew;

    // Flags of the window the rules run for.
    bool InternalEdit = false;         // cleared at the end of every run
    bool RecordRulesRunning = false;   // set only while a run is on

    // PLC numbers on the shared server: the next number from the settings
    // row (advancing it), and whether a loaded row already uses a number.
    // Unset, failing or throwing, a job keeps PlcNumber 0.
    std::function<std::optional<int>()> NextPlcNumber;
    std::function<bool(int)> PlcNumberInUse;
};

// Copies the program-wide values of the open schedule into the context
// (IsSqlServer, CurrentWarehouse, NoneWarehouseMode, WeekKeyDay,
// LinesNipplesCombined, WeldMainsCombined); the flags are left alone.
void ReadProgramSettings(JobRuleContext &ctx);

struct JobRuleOutcome {
    bool ran = false;          // false: SkipRecordRules was set, nothing done
    // The first field the record lacks; the record and the context were left
    // untouched and the save must not go on.
    QString missingField;
    // The record carried a mismatch (BadCk holds a "1" or BadFabHoursSum was
    // set) when the rules began: the window hides its "Error" legend; the
    // grid's painting shows it again for rows still in error.
    bool hideErrorLegend = false;

    bool ok() const { return missingField.isEmpty(); }
};

// The main window's rules, run before every save of a job row.
JobRuleOutcome DeriveJobRecordFields(RecordAccess &record, JobRuleContext &ctx);

// The multi-day dialog's subset (stamps, the pairs, week keys, pieces to
// do), with the dialog's own context.
JobRuleOutcome DeriveDistributionFields(RecordAccess &record, JobRuleContext &ctx);

// Rescales the estimated and actual hours of the first area whose crew flag
// is set by MenOldValue / MenNewValue (nothing when either is 0 or they are
// equal), on the record given, and clears that flag. Answers the area taken.
std::optional<WorkArea> RescaleHoursForMen(RecordAccess &record, JobRuleContext &ctx);

// The multi-day dialog's rescale: the same chain, estimated hours only.
std::optional<WorkArea> DistributionRescaleHoursForMen(RecordAccess &record, JobRuleContext &ctx);

// Sets the eight done counts to 0 (the reset after a first split).
void ResetDoneCounts(RecordAccess &record);

// The week key of a date: the day on or after it whose weekday is
// weekKeyDay (1 = Sunday), without time (NextShipWeekday with the week key
// day given rather than read from the program).
double JobWeekKey(double dateSerial, int weekKeyDay);

// Every field the rules read or write.
const QStringList &JobRuleFieldNames();
// The fields each set of rules needs in the context's mode (bulk, "None",
// the two combine modes); a record lacking one is refused. Warehouse and
// PlcNumber are optional: a record without them keeps them as they are.
const QStringList &RequiredJobRuleFields(const JobRuleContext &ctx);
const QStringList &RequiredDistributionFields(const JobRuleContext &ctx);
