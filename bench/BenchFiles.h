#pragma once
// The schedule files the benches make and open.
#include "datastore/SchemaDdl.h"
#include "platform/db/Connection.h"

#include <QFile>
#include <QString>

#include <functional>

inline ConnectionSettings FileSettings(const QString &path)
{
    ConnectionSettings s;
    s.filePath = path;
    return s;
}

// The file at path with the tables of the schema level, filled by fill in one
// transaction; made once, a file already there is kept.
inline QString MadeScheduleFile(const QString &path, int level, const std::function<void(Connection &)> &fill)
{
    if (QFile::exists(path))
        return path;
    Connection c;
    c.open(FileSettings(path));
    TransactionGuard tx(c);
    CreateSchemaTables(c, ScheduleFileStore, level);
    fill(c);
    tx.commit();
    return path;
}
