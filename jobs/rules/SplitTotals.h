#pragma once
// Split families: the order of a family's rows, the totals check that
// compares the day parts with the whole-job record, the BadCk text it
// writes into every row of the family, and the multi-day dialog's
// "Totals Off" test.

#include "jobs/rules/RecordAccess.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// BadCk: one "0"/"1" flag per quantity at fixed positions, "." between the
// area groups; the to-do and done positions are laid out but always "0".
inline constexpr int kBadCkLength = 51;
// Hours of the parts agree with the whole-job record within this, held in
// single precision as the stored hours are (exactly 0.012 is no mismatch).
inline constexpr float kSplitHoursTolerance = 0.012f;

struct BadCkSlot {
    QString field;
    int position = 1;        // 1-based
    bool compared = false;   // false for the to-do and done positions
    bool hours = false;      // compared within kSplitHoursTolerance
};
// The 41 named positions, in position order.
const std::vector<BadCkSlot> &BadCkLayout();
// The 25 compared quantities: eight Fab<area>, eight FabCnt<area>, eight
// <area>Pieces and Weight.
const QStringList &SplitTotalsFields();

// Position (1 to 51) of a field's flag, ignoring case; 1 (always ".") for
// any other name, so that it never reads as a mismatch.
int BadCkFlagPosition(const QString &fieldName);
// The field's flag in a row's BadCk is "1" (short or empty texts read as
// padded with blanks).
bool IsBadCkFlagSet(const QString &badCk, const QString &fieldName);

// Order of a family's rows, decided here so that every store agrees
// whatever its NULL order: SplitLevel (empty first), then the date-group
// field (no date first), then Priority (empty first), then ID.
struct SplitFamilyOrderKey {
    bool levelEmpty = true;
    int level = 0;
    bool dateEmpty = true;
    double date = 0.0;
    bool priorityEmpty = true;
    int priority = 0;
    qint64 id = 0;
};
SplitFamilyOrderKey SplitFamilyOrderKeyOf(const RecordAccess &row, const QString &dateGroupField);
bool SplitFamilyOrderLess(const SplitFamilyOrderKey &a, const SplitFamilyOrderKey &b);
// Indices of the rows in family order.
std::vector<int> SplitFamilyOrder(const std::vector<const RecordAccess *> &rows,
                                  const QString &dateGroupField);

// The BadCk text of a family given in family order: the first row is taken
// as the whole-job record and compared with the sum of the others (with
// itself when it is alone). Empty for an empty family (nothing to write).
QString ComputeSplitBadCk(const std::vector<const RecordAccess *> &familyInOrder);
// The same for rows in any order.
QString SplitFamilyBadCk(const std::vector<const RecordAccess *> &rows, const QString &dateGroupField);

// The multi-day dialog's test: a flag of BadCk counts unless its pair is
// shown in the other form (Line and Nipple while combined, LineCombined
// while separate; the same for Welded/NonWelded) or its column is hidden
// (columnHidden gets the field name; Weight always counts).
bool DistributionTotalsOff(const QString &badCk, bool linesNipplesCombined, bool weldMainsCombined,
                           const std::function<bool(const QString &)> &columnHidden = {});
