#include "common/SqlDialect.h"

#include "common/ProgramGlobals.h"

QString SqlDateOnly(const QString &column)
{
    return SqlDateOnly(column, IsSqlServer);
}

QString SqlDateOnly(const QString &column, bool server)
{
    if (server)
        return QStringLiteral("(CAST(%1 AS date) - DATE '1899-12-30')").arg(column);
    // date() drops the time first, so the day is whole before the cast and a
    // day before 1899-12-30 is not rounded toward zero.
    return QStringLiteral("CAST(julianday(date(%1)) - 2415018.5 AS INTEGER)").arg(column);
}

QString SqlIsNullTest(const QString &column)
{
    return SqlIsNullTest(column, IsSqlServer);
}

QString SqlIsNullTest(const QString &column, bool /*server*/)
{
    return QStringLiteral("(%1 IS NULL)").arg(column);
}

QString SqlIsTrue(const QString &column)
{
    return SqlIsTrue(column, IsSqlServer);
}

QString SqlIsTrue(const QString &column, bool /*server*/)
{
    return column + QStringLiteral("=1");
}

QString SqlBoolEquals(const QString &column, bool flag)
{
    return SqlBoolEquals(column, flag, IsSqlServer);
}

QString SqlBoolEquals(const QString &column, bool flag, bool /*server*/)
{
    return column.trimmed() + (flag ? QStringLiteral("=1") : QStringLiteral("=0"));
}
