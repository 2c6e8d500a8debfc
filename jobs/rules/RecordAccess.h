#pragma once
// One record's fields by name, as the job record rules see it. A plain
// in-memory record (JobRecord) and a dataset's current row implement it, so
// the same rules run on both.
//
// Field names are matched ignoring case. The typed getters never throw: a
// null, missing or unconvertible value reads as 0, 0.0, false, empty text or
// NoDate (the conversions of common/ValueConversions.h).

#include <QString>
#include <QVariant>

class RecordAccess {
public:
    virtual ~RecordAccess() = default;

    virtual bool hasField(const QString &name) const = 0;
    // The stored value; an invalid QVariant for a missing field.
    virtual QVariant value(const QString &name) const = 0;
    // True for a null value and for a missing field.
    virtual bool isNull(const QString &name) const = 0;
    // Writes the value. What a missing field does is the implementation's
    // business; the rules check their fields first and never write one that
    // hasField denies.
    virtual void setValue(const QString &name, const QVariant &value) = 0;
    virtual void setNull(const QString &name) = 0;
    // The stored value where the record holds it in place (an invalid
    // QVariant for a missing field), else null: the typed reads then go
    // without a copy.
    virtual const QVariant *valueInPlace(const QString &name) const
    {
        Q_UNUSED(name);
        return nullptr;
    }

    // Typed reads.
    int intValue(const QString &name) const;
    double floatValue(const QString &name) const;
    bool boolValue(const QString &name) const;
    QString textValue(const QString &name) const;       // untrimmed
    QString trimmedText(const QString &name) const;
    double dateValue(const QString &name) const;        // NoDate when null

    // Typed writes. Integers outside the 32-bit range are held at its ends;
    // setRoundedInt rounds a real with halves to the even neighbour (a
    // non-finite real writes 0). Hours are written as doubles: a store with
    // single-precision columns narrows them when it saves.
    void setInt(const QString &name, qint64 v);
    void setRoundedInt(const QString &name, double v);
    void setFloat(const QString &name, double v);
    void setBool(const QString &name, bool v);
    void setText(const QString &name, const QString &v);
    void setDate(const QString &name, double serial);   // a TDateTime value
};
