#include "jobs/rules/JobRecord.h"

#include "jobs/rules/JobRecordRules.h"

namespace {

bool IsNullVariant(const QVariant &v)
{
    return !v.isValid() || v.isNull();
}

bool SameValue(const QVariant &a, const QVariant &b)
{
    const bool an = IsNullVariant(a), bn = IsNullVariant(b);
    if (an || bn)
        return an == bn;
    return a == b;
}

}   // namespace

size_t qHash(const JobRecord::Key &key, size_t seed) noexcept
{
    // FNV-1a over the case-folded characters, without building a folded copy.
    size_t h = 1469598103934665603ull ^ seed;
    for (QChar c : key.name) {
        char16_t u = c.unicode();
        if (u < 0x80) {
            if (u >= 'A' && u <= 'Z')
                u = char16_t(u + 32);
        } else {
            u = c.toCaseFolded().unicode();
        }
        h ^= u;
        h *= 1099511628211ull;
    }
    return h;
}

JobRecord::JobRecord(const QStringList &fieldNames)
{
    m_fields.reserve(size_t(fieldNames.size()));
    for (const QString &n : fieldNames)
        findOrAdd(n);
}

JobRecord JobRecord::ForJobRules()
{
    return JobRecord(JobRuleFieldNames());
}

const JobRecord::Field *JobRecord::find(const QString &name) const
{
    const auto it = m_index.constFind(Key{name});
    return it == m_index.cend() ? nullptr : &m_fields[size_t(*it)];
}

JobRecord::Field &JobRecord::findOrAdd(const QString &name)
{
    const auto it = m_index.constFind(Key{name});
    if (it != m_index.cend())
        return m_fields[size_t(*it)];
    m_index.insert(Key{name}, int(m_fields.size()));
    m_fields.push_back(Field{name, QVariant(), QVariant()});
    return m_fields.back();
}

bool JobRecord::hasField(const QString &name) const
{
    return find(name) != nullptr;
}

QVariant JobRecord::value(const QString &name) const
{
    const Field *f = find(name);
    return f ? f->value : QVariant();
}

bool JobRecord::isNull(const QString &name) const
{
    const Field *f = find(name);
    return !f || IsNullVariant(f->value);
}

void JobRecord::setValue(const QString &name, const QVariant &value)
{
    findOrAdd(name).value = value;
}

void JobRecord::setNull(const QString &name)
{
    findOrAdd(name).value = QVariant();
}

void JobRecord::loadValue(const QString &name, const QVariant &value)
{
    Field &f = findOrAdd(name);
    f.value = value;
    f.original = value;
}

void JobRecord::acceptChanges()
{
    for (Field &f : m_fields)
        f.original = f.value;
}

QStringList JobRecord::fieldNames() const
{
    QStringList names;
    names.reserve(qsizetype(m_fields.size()));
    for (const Field &f : m_fields)
        names << f.name;
    return names;
}

QStringList JobRecord::changedFields() const
{
    QStringList names;
    for (const Field &f : m_fields) {
        if (!SameValue(f.value, f.original))
            names << f.name;
    }
    return names;
}

bool JobRecord::isChanged(const QString &name) const
{
    const Field *f = find(name);
    return f && !SameValue(f->value, f->original);
}

QVariant JobRecord::originalValue(const QString &name) const
{
    const Field *f = find(name);
    return f ? f->original : QVariant();
}
