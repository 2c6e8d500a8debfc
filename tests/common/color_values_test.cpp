/*
 * Checks that ColorFromValue and ColorToValue turn a stored integer into a QColor and back, with
 * red in the low byte and blue in the high byte. It also checks the edge cases: negative values
 * and values above 0xFFFFFF give an invalid colour, an invalid colour gives -1, and alpha is
 * dropped.
 */
#include "common/ColorValues.h"

#include <gtest/gtest.h>

namespace {

TEST(ColorValues, StoredValuesAndColoursBothWays)
{
    struct Case {
        qint64 value;
        QColor color;
    };
    // Each case must hold both ways. For example, 7516602 is 0x72B1BA, which is read low byte
    // first as red 0xBA, green 0xB1 and blue 0x72.
    const Case cases[] = {
        {255, QColor(255, 0, 0)},             // red in the low byte
        {0xFF00, QColor(0, 255, 0)},
        {0xFF0000, QColor(0, 0, 255)},        // blue in the high byte
        {0, QColor(0, 0, 0)},
        {0xFFFFFF, QColor(255, 255, 255)},
        {7516602, QColor(0xBA, 0xB1, 0x72)},  // the displayed-totals colour
        {0x123456, QColor(0x56, 0x34, 0x12)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ColorFromValue(c.value), c.color) << c.value;
        EXPECT_EQ(ColorToValue(c.color), c.value) << c.value;
    }
}

TEST(ColorValues, NoColour)
{
    for (qint64 v : {qint64(-1), qint64(-2147483643), qint64(0x1000000), qint64(0x1FFFFFFF)})
        EXPECT_FALSE(ColorFromValue(v).isValid()) << v;
    EXPECT_EQ(ColorToValue(QColor()), -1);
    // Transparency is not stored.
    EXPECT_EQ(ColorToValue(QColor(255, 0, 0, 10)), 255);
    // Hue 240 at full saturation and value is pure blue, so any colour spec is reduced to its RGB
    // bytes and stored as 0xFF0000.
    EXPECT_EQ(ColorToValue(QColor::fromHsv(240, 255, 255)), 0xFF0000);
}

} // namespace
