#pragma once
// The SQL that makes the catalogue's tables, in the dialect of each store.
// Identifiers are unquoted, except names with a blank or a reserved word
// (SqlIdentifier). The type names are the ones the dataset maps back to field
// types: declared SQLite type names and PostgreSQL type oids.

#include "datastore/SchemaCatalogue.h"

#include <QStringList>

class Connection;

enum class SqlDialect { Sqlite, Postgres };

SqlDialect DialectOf(const Connection &connection);

// The type of a column, with its default.
QString ColumnTypeSql(const SchemaColumn &column, SqlDialect dialect);
// "<name> <type>" as in a CREATE TABLE or ADD COLUMN.
QString ColumnDefinitionSql(const SchemaColumn &column, SqlDialect dialect);
QString CreateTableSql(const SchemaTable &table, SchemaStore store, SqlDialect dialect,
                       int uptoVersion = kCurrentSchemaVersion);
QString AddColumnSql(const SchemaTable &table, SchemaStore store, const SchemaColumn &column, SqlDialect dialect);
// What a store needs before its tables (the case-blind text type on the server).
QStringList SchemaPreludeSql(SqlDialect dialect);
// Runs the prelude where it is still needed.
void ApplySchemaPrelude(Connection &connection);
// The prelude and every table of the store as it stands at the version.
QStringList CreateSchemaSql(SchemaStore store, SqlDialect dialect, int uptoVersion = kCurrentSchemaVersion);

// Takes the lock that serialises schema changes, for the rest of the caller's
// transaction: an advisory lock on the server; on a file the transaction's
// BEGIN IMMEDIATE holds the write lock already.
void LockSchemaForTransaction(Connection &connection);

// Creates every table of the store at the version on the connection (after
// the prelude), in the caller's transaction (or none). Tables are not checked
// for existence.
void CreateSchemaTables(Connection &connection, SchemaStore store, int uptoVersion = kCurrentSchemaVersion);
