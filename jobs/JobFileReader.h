#pragma once
// Reading the sibling material-list program's job files (.TK1). A job file is
// a genuine Jet or ACE database, read through libmdb, or a SQLite file with
// the same tables; the reader is chosen by the file's first bytes, never by
// its name. Every file is read only; no database password is needed.
//
// Values come as the program sees database values: null is an invalid
// QVariant; integers int, reals double, booleans bool, text QString (UTF-8,
// line breaks kept), dates TDateTime (day serials read from the stored
// value). A column the table lacks is told apart from a null value.

#include "platform/db/DatasetField.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

// The file cannot be read as a job file: not a Jet nor a SQLite file,
// truncated, or refused by libmdb or SQLite.
class JobFileError : public std::runtime_error {
public:
    explicit JobFileError(const QString &message);
    QString message() const { return m_message; }

private:
    QString m_message;
};

struct JobFileColumn {
    QString name;
    FieldType type = FieldType::Unknown;
};

// One row of a table, with the table's columns.
struct JobFileRow {
    QStringList columns;
    QVariantList values;

    int indexOf(const QString &column) const;   // ignoring case; -1 when absent
    bool hasColumn(const QString &column) const { return indexOf(column) >= 0; }
    // The value; none when the table has no such column (a null value is
    // an invalid QVariant).
    std::optional<QVariant> field(const QString &column) const;
    // The value, an invalid QVariant for a null value or an absent column.
    QVariant value(const QString &column) const { return field(column).value_or(QVariant()); }
};

struct JobFileTable {
    std::vector<JobFileColumn> columns;
    QList<QVariantList> rows;
    QStringList columnNames() const;
    JobFileRow row(int index) const;
};

enum class JobFileFormat { Jet, Sqlite };

class JobFileReader {
public:
    virtual ~JobFileReader();
    virtual JobFileFormat format() const = 0;
    virtual QStringList tableNames() = 0;
    // The columns of a table in their order; empty when there is no such
    // table. Raises JobFileError when the file fails.
    virtual std::vector<JobFileColumn> columns(const QString &table) = 0;
    // Every row of a table, in the file's order. Raises JobFileError for a
    // missing table or a file that fails.
    virtual JobFileTable readTable(const QString &table) = 0;

    bool hasTable(const QString &table);
    QStringList columnNames(const QString &table);
    // Version of the System table's first row; 0 when none.
    int SystemVersion();
    // The first JobHeader row; none when the table has no row.
    std::optional<JobFileRow> FirstJobHeader();
};

// Which reader a file needs, from its first bytes; none for any other file.
std::optional<JobFileFormat> JobFileFormatOf(const QString &path);
// Opens the reader for a job file. Raises JobFileError when the file is
// neither a Jet nor a SQLite file or cannot be opened.
std::unique_ptr<JobFileReader> OpenJobFileReader(const QString &path);

// The two readers (OpenJobFileReader picks one). A Jet file is read by the
// helper program tarnwick-jet-reader, one run per read, within the limits
// below; a run past them raises JobFileError.
std::unique_ptr<JobFileReader> OpenJetJobFile(const QString &path);
std::unique_ptr<JobFileReader> OpenSqliteJobFile(const QString &path);

struct JetReaderLimits {
    qint64 timeMs = 0;        // wall-clock time of one run
    qint64 memoryBytes = 0;   // the helper's address space
    qint64 outputBytes = 0;   // what one run may answer
};
JetReaderLimits JetReaderLimitsFor(qint64 fileSize);
// The helper beside the program, else the one of the build tree; empty when
// neither is there.
QString JetReaderProgram();
