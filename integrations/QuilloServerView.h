#pragma once
// Every project and label the Quillo label service holds, whatever branch
// they belong to, copied into two memory tables (an in-memory SQLite
// connection of their own behind the usual Dataset), the projects some
// schedule knows marked; and the web-map address of a scanned position.

#include <QString>
#include <QUrl>

#include <memory>

#include "platform/db/Connection.h"

class Dataset;
class QObject;
class QWidget;
class WarehouseSession;

// ServerProjects and ServerLabels with the columns of Project and
// QuilloLabels (and InTarnwick). Each server load makes a new pair; dropping
// the object frees the old tables with their connection.
class QuilloServerTables {
public:
    QuilloServerTables();   // throws DbError when the memory store cannot be made
    ~QuilloServerTables();
    QuilloServerTables(const QuilloServerTables &) = delete;
    QuilloServerTables &operator=(const QuilloServerTables &) = delete;

    Connection memory;
    Dataset *ServerProjects;
    Dataset *ServerLabels;

private:
    std::unique_ptr<QObject> m_owner;
};

// Fills the two tables from the service: the project list, then each
// project's labels and members. A failed project list gives no projects; once
// the service stops answering no further request is sent.
void SyncAllProjects(Dataset &projects, Dataset &labels);

// The server load: the schedule's Project rows of every warehouse, the memory
// tables made anew (tables holds them; the earlier pair is freed) and filled,
// the known projects given their job's names and dates and the stored scan
// values. False when it stopped (no Project table, or Abort pressed); the
// progress window is then closed. On success the progress window stays for
// the projects window to close.
bool LoadQuilloServerProjects(WarehouseSession &session, std::unique_ptr<QuilloServerTables> &tables,
                              QWidget *progressOwner);

// Site.ini [Quillo] MapHost, trimmed; empty when not set.
QString QuilloMapHost();

// "https://" + host + "/maps/search/?api=1&query=" + latitude + "%2C" +
// longitude. Empty when no host is set or either position is not a decimal
// number (such a position counts as none).
QString MapSearchUrl(const QString &latitude, const QString &longitude);

// Opens the address of the position in the web browser. False (and logged)
// when there is no address to open.
bool OpenMapSearch(const QString &latitude, const QString &longitude);

// A position text that reads as a plain decimal number ("47.61", "-122.33").
bool IsDecimalPosition(const QString &text);
