#pragma once
// Field definitions of a Dataset: logical types and how they are recognised.
//
// SQLite: the declared type of the column (upper-cased, any "(n)" dropped):
//   "DATETIME", "DATE", "TIMESTAMP"                      -> DateTime
//   "REAL", "DOUBLE", "DOUBLE PRECISION", "NUMERIC",
//   "DECIMAL", "CURRENCY"                                -> Real
//   "FLOAT", "SINGLE"                                    -> Single
//   "INTEGER", "INT", "SMALLINT", "BIGINT", "TINYINT",
//   "LONG"                                               -> Integer
//   "BOOLEAN", "BIT"                                     -> Boolean (stored 0/1)
//   "TEXT", "VARCHAR", "CHAR", "NVARCHAR", "MEMO"        -> Text
//   "BLOB"                                               -> Blob
//   no declared type (an expression) or anything else    -> Unknown
// PostgreSQL: the column's type: timestamp, timestamptz, date -> DateTime;
// float4 -> Single; float8, numeric -> Real; int4, int8 -> Integer;
// int2 (smallint) and bool -> Boolean; text, varchar, bpchar, citext -> Text; bytea -> Blob.
//
// Booleans are integer 0/1 columns in both stores: "BOOLEAN" in SQLite and
// smallint in PostgreSQL, which the schema uses for nothing else.
// Dataset::setFieldTypeHint(name, type) overrides the type found in the store.
//
// Values as the program sees them (QVariant; null is an invalid QVariant):
//   Integer -> int (qlonglong beyond its range); Real -> double;
//   Single -> double holding a float-precision value (narrowed on read and
//   write); Boolean -> bool; Text -> QString; DateTime -> TDateTime (day
//   serial); Blob -> QByteArray; Unknown -> whatever the store holds.
// A stored value that does not fit the field's type is passed on as stored.

#include <QString>

enum class FieldType { Integer, Real, Single, Boolean, Text, DateTime, Blob, Unknown };

struct DatasetField {
    QString name;          // as the query names it (PostgreSQL: lower case)
    QString baseColumn;    // the table column it comes from; empty for an expression
    FieldType type = FieldType::Unknown;
    bool fromWriteTable = false;  // a column of the table that posts write to
    bool pgNativeBool = false;    // PostgreSQL "boolean" column
    bool pgPaddedChar = false;    // PostgreSQL "character(n)" column: read blank-padded
};

// The logical type of a SQLite declared type name (see the list above).
FieldType FieldTypeFromDeclaredType(const QString &declared);
