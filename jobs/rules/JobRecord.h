#pragma once
// A job record held in memory: the values of one JobHeader row by field
// name (ignoring case), with the values it was loaded with, so that it can
// say which fields a run of the rules changed.

#include "jobs/rules/RecordAccess.h"

#include <QStringList>
#include <memory>
#include <vector>

class JobRecord final : public RecordAccess {
public:
    JobRecord() = default;
    // A record with these fields, all null.
    explicit JobRecord(const QStringList &fieldNames);
    // A record with every field the job record rules read or write, all null.
    static JobRecord ForJobRules();

    bool hasField(const QString &name) const override;
    QVariant value(const QString &name) const override;
    bool isNull(const QString &name) const override;
    // Writing a field the record does not have adds it (as changed).
    void setValue(const QString &name, const QVariant &value) override;
    void setNull(const QString &name) override;

    // Sets a field as loaded from the store: value and original alike.
    void loadValue(const QString &name, const QVariant &value);
    // The current values become the original ones.
    void acceptChanges();

    // Field names as first spelled, in the order the fields were added.
    QStringList fieldNames() const;
    // The fields whose value differs from the loaded one (null differs from
    // every value; numbers compare by value whatever their type).
    QStringList changedFields() const;
    bool isChanged(const QString &name) const;
    QVariant originalValue(const QString &name) const;

private:
    // Field names and an open-addressed index over them (case-folded hash),
    // shared by every record built from the same list and copied when one
    // record adds a field of its own.
    struct Layout {
        QStringList names;
        std::vector<size_t> hashes;
        std::vector<int> table;   // -1 empty, else an index into names
        int find(QStringView name) const;
        void add(const QString &name);
    };

    int indexOf(const QString &name) const;
    int indexOrAdd(const QString &name);

    std::shared_ptr<const Layout> m_layout;
    std::vector<QVariant> m_values;
    std::vector<QVariant> m_originals;
};
