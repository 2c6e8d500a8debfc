#include "jobs/rules/RecordAccess.h"

#include "common/Rounding.h"
#include "common/ValueConversions.h"
#include "platform/DateSerial.h"

#include <cmath>
#include <limits>

int RecordAccess::intValue(const QString &name) const
{
    if (const QVariant *v = valueInPlace(name))
        return VarToIntDef(*v);
    return VarToIntDef(value(name));
}

double RecordAccess::floatValue(const QString &name) const
{
    if (const QVariant *v = valueInPlace(name))
        return VarToFloatDef(*v);
    return VarToFloatDef(value(name));
}

bool RecordAccess::boolValue(const QString &name) const
{
    if (const QVariant *v = valueInPlace(name))
        return VarToBoolDef(*v);
    return VarToBoolDef(value(name));
}

QString RecordAccess::textValue(const QString &name) const
{
    if (const QVariant *v = valueInPlace(name))
        return VarToStrDef(*v);
    return VarToStrDef(value(name));
}

QString RecordAccess::trimmedText(const QString &name) const
{
    if (const QVariant *v = valueInPlace(name))
        return VarToTrimmedStr(*v);
    return VarToTrimmedStr(value(name));
}

double RecordAccess::dateValue(const QString &name) const
{
    if (const QVariant *v = valueInPlace(name))
        return VarToDateDef(*v);
    return VarToDateDef(value(name));
}

void RecordAccess::setInt(const QString &name, qint64 v)
{
    constexpr qint64 lo = std::numeric_limits<int>::min();
    constexpr qint64 hi = std::numeric_limits<int>::max();
    setValue(name, QVariant(int(v < lo ? lo : v > hi ? hi : v)));
}

void RecordAccess::setRoundedInt(const QString &name, double v)
{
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
    setValue(name, QVariant::fromValue(TDateTime(serial)));
}
