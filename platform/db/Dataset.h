#pragma once
// A client-side dataset over one query: it holds every row of the result, moves
// a cursor over them, sorts them on the client, and writes edits back to one
// table row by row.
//
// Posting writes only the fields assigned since edit()/append(). An update
// also checks that the row still holds the values those fields were read with
// ("UPDATE t SET a=? WHERE ID=? AND a IS ?"); when another copy changed one of
// them, or deleted the row, the post fails with DbError(RowChanged) and the
// row stays in edit, the database unchanged. That check compares texts
// exactly, case included, though the columns ignore case, and a single as the
// float it reads as. Rows are keyed by the field "ID".
// After a successful post the posted values are the row's values.
//
// Field names are matched ignoring case. Every error is a DbError: an unknown
// field name is FieldNotFound, setting a value outside edit or insert is
// NotEditing. Field types and value forms: see DatasetField.h.
//
// Dates are carried as TDateTime day serials and cross the store as text
// "yyyy-MM-dd HH:mm:ss.zzz" both ways, never through a time zone. A date
// outside 0100-01-01 .. 9999-12-31 is refused when set, as any value the
// field cannot hold.

#include "platform/db/DatasetField.h"
#include "platform/db/DbError.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class Connection;
class DatasetRowValues;
struct DatasetReaderCache;
struct DatasetReadResult;

enum class DatasetState { Inactive, Browse, Edit, Insert };
enum class PostErrorAction { Fail, Abort, Retry };

struct LocateOptions {
    bool caseInsensitive = false;
    bool partialKey = false;   // text fields: the value is a prefix
};

class Dataset : public QObject {
    Q_OBJECT
public:
    using BeforePostHandler = std::function<void(Dataset &)>;
    using PostErrorHandler = std::function<PostErrorAction(Dataset &, const DbError &)>;

    explicit Dataset(QObject *parent = nullptr);
    ~Dataset() override;

    // --- query ------------------------------------------------------------
    void setConnection(Connection *connection);
    Connection *connection() const { return m_conn; }
    // Changing the SQL text closes the dataset. Values are bound to "?".
    void setSql(const QString &sql, const QVariantList &boundValues = {});
    QString sql() const { return m_sql; }
    QVariantList boundValues() const { return m_bound; }
    // The table posts write to; empty means the single table after FROM.
    // Takes effect at the next open or requery.
    void setTableName(const QString &table);
    QString tableName() const;
    // Overrides the type of a field (e.g. Boolean for an integer 0/1 column).
    void setFieldTypeHint(const QString &fieldName, FieldType type);
    static QString keyFieldName() { return QStringLiteral("ID"); }

    // --- opening ----------------------------------------------------------
    void open();      // no-op when open
    void close();     // a pending edit is dropped
    bool isOpen() const { return m_state != DatasetState::Inactive; }
    // Runs the query again (a pending edit is posted first) and returns to the
    // same row: by ID when it is still there, else the same row number.
    void requery();
    DatasetState state() const { return m_state; }
    bool isEditing() const { return m_state == DatasetState::Edit || m_state == DatasetState::Insert; }

    // --- cursor -----------------------------------------------------------
    // Moving posts a pending edit first. next() on the last row and prior()
    // on the first leave the cursor there and set eof()/bof().
    void first();
    void last();
    void next();
    void prior();
    bool eof() const { return m_eof; }
    bool bof() const { return m_bof; }
    int recordCount() const { return int(m_rows.size()); }
    bool isEmpty() const { return m_rows.empty(); }
    int row() const { return m_cur; }             // 0-based; -1 when empty
    int recNo() const { return m_cur + 1; }       // 1-based; 0 when empty
    bool moveTo(int row);                          // false (cursor kept) when out of range
    // Finds the first row (in the current order) whose fields equal the values.
    // fields: one or two names separated by ";". Not found: cursor unchanged.
    bool locate(const QString &fields, const QVariantList &values, LocateOptions options = {});
    bool locate(const QString &field, const QVariant &value, LocateOptions options = {});
    // The row locate would move to, the cursor left where it is; -1 when none.
    int rowOf(const QString &fields, const QVariantList &values, LocateOptions options = {}) const;
    bool locateId(qint64 id);
    int rowOfId(qint64 id) const;                  // -1 when absent

    // Client sort: "A;B DESC" (blank: query order). Stable; nulls first (a
    // DESC field reverses that too); text compared ignoring case.
    void setIndexFieldNames(const QString &names);
    QString indexFieldNames() const { return m_indexFieldNames; }

    // --- fields -----------------------------------------------------------
    int fieldCount() const { return int(m_fields.size()); }
    // Changes whenever the fields do, never the same in two datasets:
    // positions found by name stay valid while it stays the same.
    quint64 fieldsGeneration() const { return m_fieldsGeneration; }
    QString fieldName(int index) const;
    int fieldIndex(const QString &name) const;    // -1 when missing
    bool hasField(const QString &name) const { return fieldIndex(name) >= 0; }
    FieldType fieldType(const QString &name) const;
    FieldType fieldType(int index) const;
    const DatasetField &field(int index) const;
    bool canModify(const QString &name) const;    // false for ID and expressions
    bool canModify(int index) const;

    // Current row (with the pending edit's assignments).
    QVariant value(const QString &name) const;
    QVariant value(int fieldIndex) const;
    bool isNull(const QString &name) const;
    // Any row, as last read or posted (the pending edit shows on its row);
    // null for a row out of range.
    QVariant value(int row, const QString &name) const;
    QVariant value(int row, int fieldIndex) const;
    // As value(row, fieldIndex) without the copy, for code reading every row
    // (grouping, summaries): valid until the dataset next changes.
    const QVariant &valueRef(int row, int fieldIndex) const;
    // The row's values as read or posted, for code reading every row: null
    // for a row out of range or being edited (read those through valueRef).
    // Valid until the dataset next changes.
    const QVariant *storedValues(int row) const;
    // As storedValues, to change in memory only: for a pass that edits every
    // row first and saves each later through updateRow with checkOriginals
    // off (which compares nothing with what was read). Values put there must
    // be as convertedValue gives them.
    QVariant *heldValues(int row);
    void setValue(const QString &name, const QVariant &value);
    void setValue(int fieldIndex, const QVariant &value);
    // The value as a post would bind it for the field: converted to the
    // field's type (DbError when the field cannot hold it), in the store's
    // form. For code that writes many rows with a prepared statement of its own.
    QVariant valueForStore(int fieldIndex, const QVariant &value) const;
    // The value as the field holds it once set (as setValue converts it);
    // DbError when the field cannot hold it.
    QVariant convertedValue(int fieldIndex, const QVariant &value) const;

    // --- editing ----------------------------------------------------------
    void edit();      // on an empty dataset: append()
    void append();    // new row at the end, every value null
    void post();      // writes the assigned fields; see the class comment
    void cancel();    // an unposted new row is dropped, the row before it current again
    void remove();    // deletes the current row (an unposted new row is dropped)
    // Writes values (converted as convertedValue does, one a field) into the
    // fields marked assigned of a row not being edited, with the statement
    // and checks of a post, without the before-post handler, the error
    // handler or signals: for passes that edit many rows in memory. The row
    // holds the values afterwards. checkOriginals off: on SQLite the row is
    // found by its key alone and must be exactly one, for a pass that read
    // the row inside the write transaction it writes in (no one else can
    // have changed it); the server always compares the values read as well.
    void updateRow(int row, const QVector<QVariant> &values, const QVector<bool> &assigned,
                   bool checkOriginals = true);

    void setBeforePost(BeforePostHandler handler) { m_beforePost = std::move(handler); }
    const BeforePostHandler &beforePost() const { return m_beforePost; }
    // Called when a post's statement fails: Fail rethrows, Abort cancels the
    // edit without an error, Retry runs the statement again (the handler is
    // asked again if it fails again).
    void setOnPostError(PostErrorHandler handler) { m_onPostError = std::move(handler); }
    const PostErrorHandler &onPostError() const { return m_onPostError; }

    // --- bound views ------------------------------------------------------
    // Nested. While disabled no row signals are sent; the last enable sends
    // one aboutToReset()/reset() pair.
    void disableControls();
    void enableControls();
    bool controlsDisabled() const { return m_disableCount > 0; }

signals:
    void aboutToReset();
    void reset();
    void rowAboutToBeInserted(int row);
    void rowInserted(int row);
    void rowAboutToBeRemoved(int row);
    void rowRemoved(int row);
    void rowChanged(int row);
    void currentRowChanged(int row);
    void stateChanged();

public:
    struct Row;   // one record as held by the dataset

private:
    void checkOpen(const char *what) const;
    int requireField(const QString &name) const;
    void checkBrowseMode();                 // posts a pending edit
    DatasetReadResult read();               // runs the query
    void install(DatasetReadResult &&result);
    void discardRows();
    void applySort();
    void reindex();
    void setCursor(int row, bool bof, bool eof);
    void setState(DatasetState s);
    void beginReset();
    void endReset();
    QVariant convertForField(int index, const QVariant &v) const;
    QVariant bindForWrite(int index, const QVariant &v) const;
    void writeUpdate();
    void forgetUpdateStatements();
    void writeRowUpdate(Row &r, const QVector<QVariant> &values, const QVector<bool> &assigned,
                        bool checkOriginals = true);
    void writeInsert();
    void refreshRowFromTable(Row &r, qint64 id);
    enum class WhereForm : char;
    WhereForm whereOriginal(int index, const QVariant &orig, QVariantList &binds) const;
    QString whereText(int index, WhereForm form) const;
    QString writeTable() const;
    QString checkedWriteTable() const;
    int keyIndex() const;
    int lookUpField(const QString &name) const;

    Connection *m_conn = nullptr;
    QString m_sql;
    QString m_sqlTable;   // the table m_sql reads, worked out once per statement
    QVariantList m_bound;
    QString m_table;
    QString m_indexFieldNames;
    QHash<QString, FieldType> m_hints;   // lower-case name -> type

    std::vector<DatasetField> m_fields;
    mutable QHash<QString, int> m_fieldLookup;   // as spelt and lower case -> index
    // Names asked for again and again (the rules' fixed names) found by
    // where their text lies, checked against the text held, instead of by a
    // hash of it. Made at the first lookup, emptied with the fields.
    struct NameSlot {
        const QChar *at = nullptr;
        QString name;   // shares the text it was found with
        int index = -1;
    };
    mutable std::vector<NameSlot> m_nameSlots;
    quint64 m_fieldsGeneration = 0;
    std::vector<std::unique_ptr<Row>> m_rows;
    std::unique_ptr<DatasetRowValues> m_rowValues;   // the values of the rows read
    QHash<qint64, Row *> m_byId;
    qint64 m_nextSeq = 0;

    DatasetState m_state = DatasetState::Inactive;
    int m_cur = -1;
    bool m_bof = true, m_eof = true;

    // pending edit / insert
    QVector<QVariant> m_editValues;
    QVector<bool> m_assigned;
    int m_rowBeforeInsert = -1;   // where cancel() of an append returns

    // Update statements by their shape (see writeRowUpdate), the last one
    // used, and the lists a write fills (kept for their room).
    QHash<QByteArray, QString> m_updateSql;
    QByteArray m_lastShape;
    QString m_lastUpdateSql;
    QByteArray m_shape;
    QVariantList m_writeBinds;
    std::vector<std::pair<int, WhereForm>> m_forms;
    mutable QString m_checkedTable;   // the write table last found plain

    BeforePostHandler m_beforePost;
    PostErrorHandler m_onPostError;
    int m_disableCount = 0;
    std::unique_ptr<DatasetReaderCache> m_cache;
};

// Closes the dataset; a failure to close is of no interest to the caller
// (the connection is going or the dataset is opened afresh next).
void CloseQuietly(Dataset *ds);
