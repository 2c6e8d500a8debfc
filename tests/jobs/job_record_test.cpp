// The in-memory job record: names ignoring case, tolerant reads, rounding of
// integer writes, and the changed-field set a save writes from.

#include "jobs/rules/JobRecord.h"
#include "jobs/rules/JobRecordRules.h"

#include "common/ValueConversions.h"
#include "platform/DateSerial.h"

#include <QSet>

#include <cmath>

#include <gtest/gtest.h>

// The record is built with two names: a write through a different case lands on the first
// spelling, fieldNames keeps that spelling and order, and only the field written since
// construction is reported as changed, so JobID is absent.
TEST(JobRecordTest, FieldNamesMatchIgnoringCaseAndKeepFirstSpelling)
{
    JobRecord r(QStringList{"LineToDo", "JobID"});
    r.setInt("linetodo", 7);
    EXPECT_EQ(r.intValue("LINETODO"), 7);
    EXPECT_TRUE(r.hasField("jobid"));
    EXPECT_FALSE(r.hasField("JobIDs"));
    EXPECT_EQ(r.fieldNames(), (QStringList{"LineToDo", "JobID"}));
    EXPECT_EQ(r.changedFields(), QStringList{"LineToDo"});
}

// A declared but unset field and a name the record never declared both read as null, with the
// zero, false, empty-text and NoDate defaults, so readers need no existence check first.
TEST(JobRecordTest, NullAndMissingFieldsReadAsDefaults)
{
    JobRecord r(QStringList{"LinePieces", "FabLine", "Marked", "JobID", "PlannedDlvDate"});
    for (const QString &name : {QStringLiteral("LinePieces"), QStringLiteral("Nowhere")}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(r.isNull(name));
        EXPECT_EQ(r.intValue(name), 0);
        EXPECT_EQ(r.floatValue(name), 0.0);
        EXPECT_FALSE(r.boolValue(name));
        EXPECT_TRUE(r.textValue(name).isEmpty());
        EXPECT_EQ(r.dateValue(name), NoDate);
    }
    // Text that is not a number makes the field non-null but still reads as 0 through the numeric
    // getters.
    r.setText("LinePieces", "abc");
    EXPECT_FALSE(r.isNull("LinePieces"));
    EXPECT_EQ(r.intValue("LinePieces"), 0);
    EXPECT_EQ(r.floatValue("LinePieces"), 0.0);
}

// Each write stores an Int variant: exact halves go to the even neighbour (2.5→2, 3.5→4, -2.5→-2,
// 0.5→0), values past the int range clamp to its ends, and NaN becomes 0.
TEST(JobRecordTest, RoundedIntegerWritesTakeHalvesToEven)
{
    struct Case {
        double in;
        int out;
    } cases[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {-3.5, -4}, {2.4999, 2}, {0.5, 0}, {1.5, 2},
                 {1e12, 2147483647}, {-1e12, -2147483647 - 1}, {std::nan(""), 0}};
    // A record built with no names still accepts writes to LinePieces.
    JobRecord r;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        r.setRoundedInt("LinePieces", c.in);
        EXPECT_EQ(r.value("LinePieces").typeId(), QMetaType::Int);
        EXPECT_EQ(r.intValue("LinePieces"), c.out);
    }
    // A real held in an integer field reads rounded the same way.
    r.setFloat("LinePieces", 4.5);
    // 4.5 reads as 4, the even neighbour, as setRoundedInt would give.
    EXPECT_EQ(r.intValue("LinePieces"), 4);
}

// setFloat keeps a full Double, so 0.1 compares equal exactly, and setDate stores a
// TDateTime-typed variant whose dateValue returns the same serial.
TEST(JobRecordTest, HoursStayDoublesAndDatesAreDateValues)
{
    JobRecord r;
    r.setFloat("FabLine", 0.1);
    EXPECT_EQ(r.value("FabLine").typeId(), QMetaType::Double);
    EXPECT_EQ(r.floatValue("FabLine"), 0.1);   // not narrowed to single precision
    const double d = EncodeDateSerial(2021, 3, 3);
    r.setDate("PlannedDlvDate", d);
    EXPECT_EQ(r.value("PlannedDlvDate").metaType(), QMetaType::fromType<TDateTime>());
    EXPECT_EQ(r.dateValue("PlannedDlvDate"), d);
}

// loadValue sets the baseline without marking anything changed, and changedFields compares values
// by number, so 10.0 against a loaded int 10 is no change while null to empty text is.
TEST(JobRecordTest, ChangedFieldsCompareWithLoadedValues)
{
    JobRecord r;
    r.loadValue("LinePieces", QVariant(10));
    r.loadValue("FabLine", QVariant(2.0));
    r.loadValue("Warehouse", QVariant());
    EXPECT_TRUE(r.changedFields().isEmpty());

    r.setFloat("LinePieces", 10.0);   // same number, other type
    r.setInt("FabLine", 2);
    EXPECT_TRUE(r.changedFields().isEmpty());

    r.setText("Warehouse", "");   // null -> empty text is a change
    r.setInt("LinePieces", 11);
    // Warehouse was written first, yet LinePieces is listed first: the list follows field order,
    // not write order.
    EXPECT_EQ(r.changedFields(), (QStringList{"LinePieces", "Warehouse"}));
    EXPECT_EQ(r.originalValue("LinePieces").toInt(), 10);

    // Returning to the loaded value drops the field from the changed set.
    r.setInt("LinePieces", 10);   // back to the loaded value
    EXPECT_FALSE(r.isChanged("LinePieces"));

    // acceptChanges makes the current values the new baseline, so Warehouse, now empty text,
    // changes again when set back to null.
    r.acceptChanges();
    EXPECT_TRUE(r.changedFields().isEmpty());
    r.setNull("Warehouse");
    EXPECT_TRUE(r.isChanged("warehouse"));
}

// The rule record declares each name of JobRuleFieldNames exactly once: the counts match and a set
// of the names is no smaller, so there are no duplicate spellings.
TEST(JobRecordTest, RuleRecordHoldsEveryRuleFieldOnce)
{
    const JobRecord r = JobRecord::ForJobRules();
    const QStringList names = r.fieldNames();
    EXPECT_EQ(names.size(), JobRuleFieldNames().size());
    EXPECT_EQ(names.size(), QSet<QString>(names.begin(), names.end()).size());
    for (const char *f : {"FabCntWeldedCombined", "FabHoursOutlets", "FabLeftHanger", "MenNonWelded",
                          "LineCombinedToDo", "PlannedDlvWeek", "PlcNumber", "BadCk"})
        EXPECT_TRUE(r.hasField(f)) << f;
    EXPECT_FALSE(r.hasField("MenLineCombined"));
}
