#pragma once
// Job rows for the report tests, written straight into a schedule: any
// fields of the job table by name, dates as the stores keep them.
#include "platform/DateSerial.h"
#include "platform/db/Connection.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <utility>

inline QString DateText(int m, int d, int y = 2026)
{
    return QDate(y, m, d).toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00.000");
}
inline double Serial(int m, int d, int y = 2026) { return EncodeDateSerial(y, m, d); }

// A job row: its fields by name (names of the job table only).
using JobFields = QList<std::pair<QString, QVariant>>;

// The job id (also its number) of the warehouse, with a project name of its
// own unless the fields give one.
inline void InsertJob(Connection &c, const QString &id, JobFields fields,
                      const QString &warehouse = QStringLiteral("0101"))
{
    fields.prepend({"Warehouse", warehouse});
    fields.prepend({"JobNumber", id});
    fields.prepend({"JobID", id});
    bool named = false;
    for (const auto &f : fields)
        named = named || f.first == "Project Name";
    if (!named)
        fields.append({"Project Name", "Project " + id});
    QStringList names, marks;
    QVariantList values;
    for (const auto &[name, value] : fields) {
        names << (name == "Project Name" ? QStringLiteral("\"project name\"") : name);
        marks << "?";
        values << value;
    }
    c.execute("INSERT INTO JobHeader (" + names.join(',') + ") VALUES (" + marks.join(',') + ")", values);
}
