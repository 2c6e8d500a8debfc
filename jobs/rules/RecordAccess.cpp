/*
 * Implements the typed reads and writes of RecordAccess using only its virtual value, valueInPlace
 * and setValue. Every getter goes through Read, which converts the stored QVariant where the
 * record exposes it in place and otherwise converts the copy that value returns. Each setter wraps
 * its argument in a QVariant and hands it to setValue; the two integer setters first force the
 * number into the int range.
 */
#include "jobs/rules/RecordAccess.h"

#include "common/Rounding.h"
#include "common/ValueConversions.h"
#include "platform/DateSerial.h"

#include <cmath>
#include <limits>

namespace {

// A typed read of the value in place where the record holds it so, else of
// a copy.
template <typename Convert>
auto Read(const RecordAccess &r, const QString &name, Convert convert)
{
    // valueInPlace returns null unless an implementation overrides it, so such a record always
    // takes the copying path below; the converted result is the same on both paths.
    if (const QVariant *v = r.valueInPlace(name))
        return convert(*v);
    return convert(r.value(name));
}

} // namespace

int RecordAccess::intValue(const QString &name) const
{
    return Read(*this, name, [](const QVariant &v) { return VarToIntDef(v); });
}

double RecordAccess::floatValue(const QString &name) const
{
    return Read(*this, name, [](const QVariant &v) { return VarToFloatDef(v); });
}

bool RecordAccess::boolValue(const QString &name) const
{
    return Read(*this, name, [](const QVariant &v) { return VarToBoolDef(v); });
}

QString RecordAccess::textValue(const QString &name) const
{
    return Read(*this, name, [](const QVariant &v) { return VarToStrDef(v); });
}

QString RecordAccess::trimmedText(const QString &name) const
{
    return Read(*this, name, [](const QVariant &v) { return VarToTrimmedStr(v); });
}

double RecordAccess::dateValue(const QString &name) const
{
    return Read(*this, name, [](const QVariant &v) { return VarToDateDef(v); });
}

void RecordAccess::setInt(const QString &name, qint64 v)
{
    // Out-of-range values are held at the ends: setInt with 3000000000 writes 2147483647, and with
    // -3000000000 writes -2147483648.
    constexpr qint64 lo = std::numeric_limits<int>::min();
    constexpr qint64 hi = std::numeric_limits<int>::max();
    setValue(name, QVariant(int(v < lo ? lo : v > hi ? hi : v)));
}

void RecordAccess::setRoundedInt(const QString &name, double v)
{
    // Rounding and clamping both happen in long double, before the int conversion. For example,
    // 2.5 becomes 2, 3.5 becomes 4, and 1e12 is held at the int maximum. NaN and the infinities
    // stay non-finite after rounding, so they write 0 and never reach the conversion.
    const long double r = RoundHalfEven(static_cast<long double>(v));
    if (!std::isfinite(r)) {
        setValue(name, QVariant(0));
        return;
    }
    constexpr long double lo = std::numeric_limits<int>::min();
    constexpr long double hi = std::numeric_limits<int>::max();
    setValue(name, QVariant(int(r < lo ? lo : r > hi ? hi : r)));
}

void RecordAccess::setFloat(const QString &name, double v)
{
    setValue(name, QVariant(v));
}

void RecordAccess::setBool(const QString &name, bool v)
{
    setValue(name, QVariant(v));
}

void RecordAccess::setText(const QString &name, const QString &v)
{
    setValue(name, QVariant(v));
}

void RecordAccess::setDate(const QString &name, double serial)
{
    // The serial is stored wrapped as a TDateTime, not as a plain double.
    setValue(name, QVariant::fromValue(TDateTime(serial)));
}
