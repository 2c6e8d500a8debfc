#pragma once
// Jobs either side of the purge cutoff of 2024-03-15 keeping 14 months
// (2023-01-15), with their scrap and labor rows, for the purge tests of
// both stores.
#include "platform/DateSerial.h"
#include "platform/db/Connection.h"

#include <QString>
#include <QStringList>
#include <QVariant>

namespace purge_test {

inline double Day(int y, int m, int d)
{
    return EncodeDateSerial(y, m, d);
}
inline QVariant At(double serial)
{
    return QVariant::fromValue(TDateTime(serial));
}
constexpr double kNoDate = -1;

// The day of the fixture and the months it keeps.
inline double PurgeToday()
{
    return Day(2024, 3, 15);
}
constexpr int kKeptMonths = 14;

struct FixtureJob {
    QString name;      // "project name", to tell the rows apart
    QString jobId;     // empty text: an empty JobID
    double shipped;    // kNoDate: null
    double toBeShipped;
    bool removed;      // by the purge of the fixture's day
};

inline const QList<FixtureJob> &FixtureJobs()
{
    static const QList<FixtureJob> jobs{
        {"shipped before", "A-1", Day(2023, 1, 14), Day(2023, 1, 10), true},
        {"second part shipped before", "A-1", Day(2022, 11, 2), kNoDate, true},
        {"shipped after", "B-1", Day(2023, 1, 16), Day(2023, 1, 20), false},
        {"not shipped, due long ago", "C-1", kNoDate, Day(2022, 12, 1), true},
        {"shipped late on the cutoff day", "D-1", Day(2023, 1, 15) + 0.75, kNoDate, true},
        {"shipped at midnight after it", "E-1", Day(2023, 1, 16), kNoDate, false},
        {"old part of a split", "F-1", Day(2022, 6, 1), Day(2022, 6, 1), true},
        {"later part of the split", "F-1", kNoDate, Day(2024, 4, 1), false},
        {"old job without JobID", "", Day(2022, 1, 1), kNoDate, true},
        {"no dates at all", "H-1", kNoDate, kNoDate, false},
        {"due soon", "I-1", kNoDate, Day(2024, 3, 20), false},
    };
    return jobs;
}
inline int FixtureRemovedCount()
{
    int n = 0;
    for (const FixtureJob &j : FixtureJobs())
        n += j.removed ? 1 : 0;
    return n;
}

// The fixture's jobs in the warehouse, with two scrap rows and a labor row
// for each JobID (the empty one included). The prefix goes before every
// name and non-empty JobID.
inline void FillPurgeFixture(Connection &c, const QString &warehouse, const QString &prefix = QString())
{
    auto date = [](double d) { return d == kNoDate ? QVariant() : At(d); };
    QStringList families;
    for (const FixtureJob &j : FixtureJobs()) {
        const QString jobId = j.jobId.isEmpty() ? QString("") : prefix + j.jobId;
        c.execute("INSERT INTO JobHeader (\"project name\", JobID, Warehouse, ShippedDate, ToBeShipped, SplitLevel, "
                  "Priority) VALUES (?,?,?,?,?,0,1)",
                  {prefix + j.name, jobId, warehouse, date(j.shipped), date(j.toBeShipped)});
        if (!families.contains(jobId))
            families << jobId;
    }
    for (const QString &family : families) {
        for (const QString &abbr : {QStringLiteral("P1"), QStringLiteral("P2")})
            c.execute("INSERT INTO Scrap (JobID, Abbr, Warehouse) VALUES (?,?,?)", {family, abbr, warehouse});
        c.execute("INSERT INTO LaborTally (JobID, Qty, Warehouse) VALUES (?,1,?)", {family, warehouse});
    }
}

// The names of the jobs the fixture keeps, in order.
inline QStringList KeptNames(const QString &prefix = QString())
{
    QStringList out;
    for (const FixtureJob &j : FixtureJobs())
        if (!j.removed)
            out << prefix + j.name;
    return out;
}

inline QStringList JobNames(Connection &c, const QString &warehouse)
{
    QStringList out;
    for (const QVariantList &r : c.rows("SELECT \"project name\" FROM JobHeader WHERE Warehouse=? ORDER BY ID",
                                        {warehouse}))
        out << r.value(0).toString();
    return out;
}

// "<JobID>:<count>" of the scrap rows of the warehouse, by JobID.
inline QStringList ScrapFamilies(Connection &c, const QString &warehouse)
{
    QStringList out;
    for (const QVariantList &r :
         c.rows("SELECT JobID, COUNT(*) FROM Scrap WHERE Warehouse=? GROUP BY JobID ORDER BY JobID", {warehouse}))
        out << r.value(0).toString() + ':' + r.value(1).toString();
    return out;
}

// After the fixture's purge: the split family keeps its scrap, and so do the
// rows of no JobID; the whole families gone lose theirs.
inline QStringList ScrapFamiliesLeft()
{
    return {":2", "B-1:2", "E-1:2", "F-1:2", "H-1:2", "I-1:2"};
}
inline QStringList ScrapFamiliesBefore()
{
    return {":2", "A-1:2", "B-1:2", "C-1:2", "D-1:2", "E-1:2", "F-1:2", "H-1:2", "I-1:2"};
}

} // namespace purge_test
