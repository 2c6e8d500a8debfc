/*
 * Stores one record's field values by case-insensitive name, next to the values it was loaded
 * with, so that changed fields can be listed. Field names live in a Layout: the name list, each
 * name's folded hash, and a linear-probing table of indexes into the list. Records built from the
 * same list share one Layout, and a record copies it before adding a field of its own. Values and
 * originals are parallel vectors, indexed like the names.
 */
#include "jobs/rules/JobRecord.h"

#include "jobs/rules/JobRecordRules.h"

namespace {

// An invalid variant and a null one both count as the same empty value.
bool IsNullVariant(const QVariant &v)
{
    return !v.isValid() || v.isNull();
}

// Two empties are equal, and an empty never equals a value; in every other case QVariant equality
// decides.
bool SameValue(const QVariant &a, const QVariant &b)
{
    const bool an = IsNullVariant(a), bn = IsNullVariant(b);
    if (an || bn)
        return an == bn;
    return a == b;
}

// ASCII letters fold by adding 32 ('A' becomes 'a'). Other characters compare by their
// single-character case folding, so a difference in length already means the names differ.
bool EqualsIgnoringCase(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    const QChar *pa = a.constData();
    const QChar *pb = b.constData();
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = pa[i].unicode(), y = pb[i].unicode();
        if (x == y)
            continue;
        if (x < 0x80 && y < 0x80) {
            if (x >= 'A' && x <= 'Z')
                x = char16_t(x + 32);
            if (y >= 'A' && y <= 'Z')
                y = char16_t(y + 32);
            if (x != y)
                return false;
        } else if (pa[i].toCaseFolded() != pb[i].toCaseFolded()) {
            return false;
        }
    }
    return true;
}

}   // namespace

// Folds exactly as EqualsIgnoringCase does, so names that compare equal also hash equal;
// "PlcNumber" and "PLCNUMBER" give the same hash.
size_t FoldedHash(QStringView name)
{
    // FNV-1a over the case-folded characters, without building a folded copy.
    size_t h = 1469598103934665603ull;
    for (QChar c : name) {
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

// Probes linearly from the hash's slot and compares the stored hash before the costlier name
// comparison. The loop always ends because add keeps at least half the slots at -1.
int JobRecord::Layout::find(QStringView name) const
{
    if (table.empty())
        return -1;
    const size_t h = FoldedHash(name);
    const size_t mask = table.size() - 1;
    for (size_t s = h & mask;; s = (s + 1) & mask) {
        const int i = table[s];
        if (i < 0)
            return -1;
        if (hashes[size_t(i)] == h && EqualsIgnoringCase(names.at(i), name))
            return i;
    }
}

void JobRecord::Layout::add(const QString &name)
{
    names << name;
    hashes.push_back(FoldedHash(name));
    // Keep the table at most half full.
    if (table.size() < 2 * size_t(names.size())) {
        // Rebuilds into the smallest power of two, starting at 16, that is at least twice the name
        // count. For example, 8 names fit 16 slots and the 9th grows the table to 32. Power-of-two
        // sizes let "& mask" take the place of a modulo.
        size_t capacity = 16;
        while (capacity < 2 * size_t(names.size()))
            capacity *= 2;
        table.assign(capacity, -1);
        for (qsizetype i = 0; i < names.size(); ++i) {
            size_t s = hashes[size_t(i)] & (capacity - 1);
            while (table[s] >= 0)
                s = (s + 1) & (capacity - 1);
            table[s] = int(i);
        }
        return;
    }
    // There is still room, so probe from the new name's hash to the first empty slot.
    const size_t mask = table.size() - 1;
    size_t s = hashes.back() & mask;
    while (table[s] >= 0)
        s = (s + 1) & mask;
    table[s] = int(names.size() - 1);
}

// Names that are equal ignoring case are kept once, and the first spelling wins. Every value and
// original starts invalid, which reads as null.
JobRecord::JobRecord(const QStringList &fieldNames)
{
    auto layout = std::make_shared<Layout>();
    for (const QString &n : fieldNames) {
        if (layout->find(n) < 0)
            layout->add(n);
    }
    m_values.resize(size_t(layout->names.size()));
    m_originals.resize(size_t(layout->names.size()));
    m_layout = std::move(layout);
}

JobRecord JobRecord::ForJobRules()
{
    // Built once; every rule record shares the names and their index.
    static const JobRecord empty(JobRuleFieldNames());
    // Returned copies share the static layout through the shared pointer until one of them adds a
    // field.
    return empty;
}

int JobRecord::indexOf(const QString &name) const
{
    return m_layout ? m_layout->find(name) : -1;
}

// Copies the layout instead of editing it in place, because other records may share it. A new
// field's original is empty, so a non-null value written to it reads as changed.
int JobRecord::indexOrAdd(const QString &name)
{
    const int i = indexOf(name);
    if (i >= 0)
        return i;
    auto layout = m_layout ? std::make_shared<Layout>(*m_layout) : std::make_shared<Layout>();
    const int added = int(layout->names.size());
    layout->add(name);
    m_layout = std::move(layout);
    m_values.emplace_back();
    m_originals.emplace_back();
    return added;
}

bool JobRecord::hasField(const QString &name) const
{
    return indexOf(name) >= 0;
}

QVariant JobRecord::value(const QString &name) const
{
    const int i = indexOf(name);
    return i < 0 ? QVariant() : m_values[size_t(i)];
}

bool JobRecord::isNull(const QString &name) const
{
    const int i = indexOf(name);
    return i < 0 || IsNullVariant(m_values[size_t(i)]);
}

void JobRecord::setValue(const QString &name, const QVariant &value)
{
    m_values[size_t(indexOrAdd(name))] = value;
}

void JobRecord::setNull(const QString &name)
{
    m_values[size_t(indexOrAdd(name))] = QVariant();
}

// Adds unknown names as setValue does, but keeps value and original equal so the field is not
// reported as changed.
void JobRecord::loadValue(const QString &name, const QVariant &value)
{
    const size_t i = size_t(indexOrAdd(name));
    m_values[i] = value;
    m_originals[i] = value;
}

void JobRecord::acceptChanges()
{
    m_originals = m_values;
}

QStringList JobRecord::fieldNames() const
{
    return m_layout ? m_layout->names : QStringList();
}

// Lists names in field order. A null current value against a non-null original, or the reverse,
// counts as changed.
QStringList JobRecord::changedFields() const
{
    QStringList names;
    for (size_t i = 0; i < m_values.size(); ++i) {
        if (!SameValue(m_values[i], m_originals[i]))
            names << m_layout->names.at(qsizetype(i));
    }
    return names;
}

bool JobRecord::isChanged(const QString &name) const
{
    const int i = indexOf(name);
    return i >= 0 && !SameValue(m_values[size_t(i)], m_originals[size_t(i)]);
}

QVariant JobRecord::originalValue(const QString &name) const
{
    const int i = indexOf(name);
    return i < 0 ? QVariant() : m_originals[size_t(i)];
}
