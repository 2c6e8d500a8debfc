#pragma once
// The SQL fragments that differ between the two schedule stores: the file
// store (SQLite) and the shared server (PostgreSQL, when IsSqlServer is set).
// Dates are stored as text "yyyy-MM-dd HH:mm:ss.zzz" in SQLite and as
// timestamp(3) in PostgreSQL; booleans are integer 0/1 in both. The column
// expression is pasted as given: pass only column names and expressions the
// program builds itself, never outside input.

#include <QString>

// The whole day serial (days since 1899-12-30) of a date-time column, so that
// date ranges compare as whole day numbers; the time of day is dropped.
QString SqlDateOnly(const QString &column);
QString SqlDateOnly(const QString &column, bool server);
// A condition true when the column is null: "(c IS NULL)".
QString SqlIsNullTest(const QString &column);
QString SqlIsNullTest(const QString &column, bool server);
// A condition true when the boolean column is set: "c=1".
QString SqlIsTrue(const QString &column);
QString SqlIsTrue(const QString &column, bool server);
// The trimmed column compared with the flag: "c=1" or "c=0".
QString SqlBoolEquals(const QString &column, bool flag);
QString SqlBoolEquals(const QString &column, bool flag, bool server);
