#pragma once
// The branch list `Locations.mdb` beside the program: its versions, the merge
// of a newer distributed template into it, the fixed data correction of its
// rows, and the server password rules of its branches.
//
// Server passwords are not kept in the shared list: a server branch connects
// with the user's ~/.pgpass entry, or the site's default server password. A
// password still found in a list written elsewhere is used once and cleared.

#include <QString>
#include <QStringList>
#include <QVariant>

class Connection;
struct ConnectionSettings;

struct BranchListVersions {
    int adminVersion = 0;             // `AdminVersion` of the `system` row
    int folderCopyTargetVersion = 0;  // 0 when the column is missing
};

// The versions of the list's `system` row; zeros when the row is missing.
BranchListVersions ReadBranchListVersions(Connection &list);

// The columns the merge carries from an installed row to the template's row of
// the same code (each only when both lists have it). `FolderCopyTarget` also
// needs the installed target version to be at least the template's.
const QStringList &CarriedBranchColumns();

// Server-name fragments (upper case) of the firm's own servers: a branch on
// one of them keeps its server settings (never the password) through a merge.
// Read from the site settings, [Database] OwnServerFragments, comma separated.
QStringList OwnServerFragments();

// Merges the template into the open list, in place and in one transaction:
// the list's rows become the template's rows, each with the installed row of
// the same code (ignoring case) carried over as listed above; the list gains
// the template's columns it lacks; then its `system` row takes the template's
// versions. Rows of the list the template lacks are dropped. Throws DbError
// with the list unchanged.
void MergeBranchTemplate(Connection &list, Connection &templ, const QStringList &ownServerFragments);

// The fixed correction: the branch "CONT" becomes "NNA" "Vuzav Uvuviver Ivorevu".
void FixContBranch(Connection &list);

// Server address of a branch: "host", "host:port" or a socket folder.
void ParseServerAddress(const QString &server, QString &host, int &port);

// True when the user's password file ($PGPASSFILE, else ~/.pgpass) has an
// entry for the server, database and user (with libpq's "*" wildcards); the
// entry's password is then registered as a secret text.
bool PgPassHasEntry(const QString &host, int port, const QString &database, const QString &user);

// Keeps the password for the server, database and user in that file, as
// libpq reads it: escaped; put where the first line matching them stood
// (libpq takes the first match, wildcard lines too), an old line for the
// same four values removed, else appended; other lines kept. Written
// atomically with mode 0600, through a symbolic link into the file it names.
// False, with the reason in error (never the password), on any failure; the
// file is then left as it was.
bool WritePgPassEntry(const QString &host, int port, const QString &database, const QString &user,
                      const QString &password, QString *error = nullptr);

// The password a server branch connects with: the list's own (one written
// elsewhere), else empty when ~/.pgpass has an entry (libpq reads it), else the
// site's default server password. A password from the list is registered as a
// secret text.
QString ServerPasswordFor(const QString &listPassword, const QString &host, int port,
                          const QString &database, const QString &user);

// Clears a password left in the list (bound by the row's ID); on SQLite with
// secure delete on, so its bytes do not stay in the file.
void ClearBranchPassword(Connection &list, qint64 branchId);
