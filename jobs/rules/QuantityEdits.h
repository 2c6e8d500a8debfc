#pragma once
// Quantity edits within a split family and the shares of a split by done
// pieces: which quantities follow an edit in proportion, the verdict on a
// typed done or to-do count, how one edit is carried over to the Marked
// part or the whole-job record, and the done fractions that divide a job
// into its done part and its remaining part.
//
// Plain functions over records in memory; the store routines copy the rows
// in, run these and write back what changed.

#include "jobs/rules/RecordAccess.h"
#include "jobs/rules/WorkAreas.h"

#include <QString>

#include <array>
#include <vector>

// --- ratio companions -------------------------------------------------------------

// The other two of an area's operations, hours and pieces, in that order
// (FabCntLine -> FabLine, LinePieces); two empty names for any other field.
struct RatioCompanions {
    QString first;
    QString second;
    bool empty() const { return first.isEmpty() && second.isEmpty(); }
};
RatioCompanions GetRatioCompanionFields(const QString &fieldName);

// An area field or Weight spelt as the rules spell it ("LineTodo" ->
// "LineToDo"), so that the kind tests, which match with case, see it; any
// other name unchanged.
QString CanonicalQuantityField(const QString &fieldName);

// --- done and to-do entries --------------------------------------------------------

extern const QString kDoneAbovePiecesText;   // "Done value can not be greater than number of pieces remaining."
extern const QString kDoneBelowZeroText;     // "Done value can not be less than zero."
extern const QString kToDoAbovePiecesText;   // "To Do value can not be greater than number of pieces remaining."
extern const QString kToDoBelowZeroText;     // "To Do value can not be less than zero."

struct CountEntryVerdict {
    bool refused = false;
    QString text;   // why, when refused
};
// A typed done (kind 0) or to-do (kind 1) count against the row's pieces of
// that area: above the pieces or below 0 is refused.
CountEntryVerdict CheckCountEntry(int kind, int entered, int pieces);

// --- carrying one edit over -----------------------------------------------------------

// Integer columns (operations, pieces, done and to-do counts, crew sizes,
// outlet sizes, Weight) take a value rounded half to even; hours are written
// as computed.
bool IsIntegerQuantityField(const QString &fieldName);
void SetQuantity(RecordAccess &record, const QString &fieldName, double value);
// A quantity as the edit follow-up reads it: single precision.
float QuantityOf(const RecordAccess &record, const QString &fieldName);

// The new value minus the old one, in single precision.
float EditDiff(double newValue, double oldValue);

// A value whose magnitude is below this is written as 0 by "Keep ratio".
inline constexpr float kRatioZeroLimit = 0.012f;

struct QuantityEditInput {
    QString EditFieldName;
    float EditOldValue = 0.0f;
    bool KeepRatio = false;
};

struct QuantityEditOutcome {
    float diff = 0.0f;
    bool markedAbsorbed = false;   // the Marked part took the edit up
    bool wholeTookUp = false;      // the whole-job record took a done or to-do edit up
    bool ratioApplied = false;     // the companions were written
};

// The main window's follow-up of one edit. edited holds the row with its new
// value; marked is the family's Marked part among the loaded rows (none when
// the row is not a day part, is Marked itself, or no loaded part is); whole
// is the whole-job record (needed for a done or to-do edit without a Marked
// part and for "Keep ratio" on a day part; may be absent). Writes into the
// records given; each keeps done + to-do equal to its pieces where it
// changes one of them.
QuantityEditOutcome PropagateQuantityEdit(RecordAccess &edited, RecordAccess *marked, RecordAccess *whole,
                                          const QuantityEditInput &input);

// The multi-day dialog's follow-up over the family it shows: family[0] is
// the whole-job record, edited the index of the edited row. The Marked row
// (or, for a done or to-do edit of a day part, the whole-job record) takes
// the edit up; with "Keep ratio" the companions of a day part follow the
// whole-job record's proportion. Answers the indices of the rows written.
struct DistributionEditOutcome {
    float diff = 0.0f;
    bool markedAbsorbed = false;
    std::vector<int> written;
};
DistributionEditOutcome PropagateDistributionEdit(const std::vector<RecordAccess *> &family, int edited,
                                                  const QuantityEditInput &input);

// --- shares of a split -------------------------------------------------------------------

// Done / pieces of each area (0 for an area without pieces), in single
// precision and held within 0..1, and the largest of them.
struct DoneFractions {
    std::array<float, 8> fraction{};   // by WorkArea
    float MaxDoneFraction = 0.0f;
    float of(WorkArea area) const { return fraction[size_t(area)]; }
};
DoneFractions ComputeDoneFractions(const RecordAccess &row);

enum class SplitShare { Done, Remaining };

struct SplitShareModes {
    bool LinesNipplesCombined = false;
    bool WeldMainsCombined = false;
};

// Writes the share of the snapshot's quantities (operations, hours, pieces,
// outlet sizes where the target has them, Weight) into the target: the done
// part takes each area's fraction (Weight the largest), the remaining part
// the rest. Counts of the done part are rounded half to even; the remaining
// part's counts are the whole minus the done part's, so the two add up. In a combined pair the combined area's share goes to the first
// area and the second is 0; otherwise the combined area is the sum of the
// two. Done and to-do counts are not touched.
void WriteSplitShare(RecordAccess &target, const RecordAccess &snapshot, const DoneFractions &fractions,
                     SplitShare share, const SplitShareModes &modes);

// Every done count equal to its pieces, every to-do count 0.
void SetAllCountsDone(RecordAccess &record);
// Every done count 0, every to-do count equal to its pieces.
void SetAllCountsToDo(RecordAccess &record);
