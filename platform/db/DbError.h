#pragma once
// Errors of the data layer. Each carries a kind the program reacts to, the
// driver's own text, and the class name that crash reports and the exception
// filter match ("EDatabaseError" for the layer's own checks, "EOleException"
// for what the database driver reports).

#include <QString>
#include <stdexcept>

enum class DbErrorKind {
    Connection,     // cannot connect, or the connection was lost
    Locked,         // the file or row is locked by another copy
    RowChanged,     // a post or delete found the row changed or gone
    FieldNotFound,  // no field of that name
    NotEditing,     // a value was set outside edit or insert
    Other,          // any other failing statement
};

class DbError : public std::runtime_error {
public:
    DbError(DbErrorKind kind, const QString &message, const QString &driverText = QString(),
            const QString &nativeCode = QString());

    DbErrorKind kind() const { return m_kind; }
    QString message() const { return m_message; }
    QString driverText() const { return m_driverText; }
    // The store's own error code: the SQLSTATE on the server ("40P01" a
    // deadlock), SQLite's result code; empty when the layer raised it.
    QString nativeCode() const { return m_nativeCode; }
    bool isDeadlock() const { return m_nativeCode == QLatin1String("40P01"); }
    // "EDatabaseError" or "EOleException".
    const char *className() const;

    static const QString &RowChangedText();  // "Row cannot be located for updating. ..."

private:
    DbErrorKind m_kind;
    QString m_message;
    QString m_driverText;
    QString m_nativeCode;
};
