#pragma once
// Reads a whole query result into typed values for Dataset, straight from the
// store's own result (SQLite statement, PostgreSQL result text), so that every
// value is converted once and dates never pass through a time zone.

#include "platform/db/DatasetField.h"

#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <memory>
#include <vector>

class Connection;
struct sqlite3;
struct sqlite3_stmt;

// Catalogue facts a dataset looks up once and reuses at every requery.
struct DatasetReaderCache {
    QHash<quint32, QString> pgTypeNames;                  // type oid -> name
    QHash<quint32, QHash<int, QString>> pgColumnNames;    // table oid -> attnum -> name
    QHash<QString, quint32> pgTableOids;                  // lower-case table -> oid (0: none)
};

// Room for the values of many rows, taken a block of rows at a time: a read
// of thousands of rows makes a few allocations instead of one a row. The
// values live as long as the store.
class DatasetRowValues {
public:
    DatasetRowValues() = default;
    DatasetRowValues(DatasetRowValues &&other) noexcept;
    DatasetRowValues &operator=(DatasetRowValues &&other) noexcept;
    DatasetRowValues(const DatasetRowValues &) = delete;
    DatasetRowValues &operator=(const DatasetRowValues &) = delete;
    ~DatasetRowValues();

    // The values of a new row, fields of them, every one null.
    QVariant *add(size_t fields);
    void clear();

private:
    struct Block {
        QVariant *values = nullptr;
        size_t capacity = 0, used = 0;   // in values
    };
    std::vector<Block> m_blocks;
    size_t m_nextRows = 1;   // rows in the next block: doubling, up to a cap
};

struct DatasetReadResult {
    std::vector<DatasetField> fields;
    DatasetRowValues values;
    std::vector<QVariant *> rows;   // into values
};

// hints: lower-case field name -> type. forcedTypes (when not empty) gives
// the type of every column by position and wins over hints.
DatasetReadResult ReadDatasetRows(Connection &connection, const QString &sql,
                                  const QVariantList &boundValues, const QString &writeTable,
                                  const QHash<QString, FieldType> &hints,
                                  const std::vector<FieldType> &forcedTypes,
                                  DatasetReaderCache &cache);

// A query's rows one at a time, each converted as ReadDatasetRows converts
// it, for code that reads every row once and keeps none: the rows read before
// are not held. On SQLite the statement is stepped as it goes (the file's read
// lock is held until the last row is read or the stream is gone); on
// PostgreSQL the result arrives whole and each row is converted when read,
// or, serverRowByRow, the rows arrive one at a time (their count is then not
// known before the end, and the connection runs nothing else meanwhile).
struct DatasetRowSource;

class DatasetRowStream {
public:
    DatasetRowStream(Connection &connection, const QString &sql, const QVariantList &boundValues,
                     const QString &writeTable, const QHash<QString, FieldType> &hints,
                     const std::vector<FieldType> &forcedTypes, DatasetReaderCache &cache,
                     bool serverRowByRow = false);
    ~DatasetRowStream();
    DatasetRowStream(const DatasetRowStream &) = delete;
    DatasetRowStream &operator=(const DatasetRowStream &) = delete;

    const std::vector<DatasetField> &fields() const { return m_fields; }
    int fieldCount() const { return int(m_fields.size()); }
    // The first field of that name in any case, or -1.
    int fieldIndex(const QString &name) const;
    // The rows the query gives, or -1 while not known (SQLite, before its end).
    int knownRowCount() const;
    // The next row's values into values[0 .. fieldCount()), each overwritten;
    // false after the last row.
    bool next(QVariant *values);

private:
    friend class DatasetRowChunk;
    std::unique_ptr<DatasetRowSource> m_source;
    std::vector<DatasetField> m_fields;
};

// Rows of a stream read a chunk at a time and held until the next chunk is
// read. A value is made (as ReadDatasetRows makes it) when first asked for:
// the values of a row passed over are never made.
struct DatasetChunkStore;

class DatasetRowChunk {
public:
    explicit DatasetRowChunk(DatasetRowStream &stream);
    ~DatasetRowChunk();
    DatasetRowChunk(const DatasetRowChunk &) = delete;
    DatasetRowChunk &operator=(const DatasetRowChunk &) = delete;

    // Reads the stream's next count rows (fewer at its end) in place of those
    // held; returns the rows read.
    int read(int count);
    int rows() const { return m_rows; }
    // A field's value in a row of the chunk (0 .. rows() - 1); both in range.
    const QVariant &value(int row, int field) const;

private:
    DatasetRowStream &m_stream;
    std::unique_ptr<DatasetChunkStore> m_store;
    size_t m_fields;
    int m_rows = 0;
    mutable std::vector<QVariant> m_values;
    mutable std::vector<char> m_made;
};

// An integer as a QVariant: int when it fits, else qlonglong.
QVariant DatasetIntVariant(qint64 v);
// Date text of either store ("yyyy-MM-dd[ HH:mm[:ss[.fff]]]", a trailing zone
// ignored) to a day serial; false when it is not such a text.
bool DatasetDateTextToSerial(const char *text, int length, double &serial);
// The table after FROM when the query reads exactly one table, else empty.
QString DatasetTableFromSql(const QString &sql);

// The SQLite handle of an open file connection (DbError when there is none),
// the binding of "?" values as Connection binds them, and the handle's last
// error as a DbError.
sqlite3 *SqliteHandleOf(Connection &connection);
void BindSqliteValues(sqlite3 *db, sqlite3_stmt *statement, const QVariantList &values);
[[noreturn]] void ThrowSqliteError(sqlite3 *db);
