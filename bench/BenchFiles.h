#pragma once
// The settings of a schedule file the benches open.
#include "platform/db/Connection.h"

#include <QString>

inline ConnectionSettings FileSettings(const QString &path)
{
    ConnectionSettings s;
    s.filePath = path;
    return s;
}
