/*
 * Keeps the branch list database and the user's libpq password file in step with what the program
 * expects. MergeBranchTemplate reads both lists' versions, columns and rows before changing
 * anything. Then, under one transaction guard, it adds missing columns, replaces every row with
 * the template's rows patched from the installed row of the same code, and writes the versions
 * last. PgPassHasEntry and WritePgPassEntry build the same four keys (host, port, database, user)
 * and split lines the same way, so lookup and writing agree with libpq's first-match rule.
 * ServerPasswordFor chooses between the list's password, the password file and the site default,
 * and every password seen is registered with RegisterSecretText.
 */
#include "datastore/BranchList.h"

#include "common/SecretTexts.h"
#include "common/SiteSettings.h"
#include "datastore/SchemaCatalogue.h"
#include "datastore/SchemaDdl.h"
#include "platform/db/Connection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

namespace {

const QString kBranches = QStringLiteral("Branches");
const QString kSystem = QStringLiteral("system");

// Returns the position of the first entry equal to name ignoring case, or -1 when there is none,
// so column names from either database match whatever their case.
int IndexOfIgnoringCase(const QStringList &list, const QString &name)
{
    for (int i = 0; i < list.size(); ++i)
        if (list.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// A column name read from another file is only written back when it is a
// plain name.
bool IsPlainColumnName(const QString &name)
{
    // A letter or underscore, then at most 63 letters, digits, underscores or blanks; a template
    // column named otherwise is not added to the list.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_ ]{0,63}$"));
    return re.match(name).hasMatch();
}

QString FolderPartOf(const QString &path)
{
    // Keeps everything up to and including the last "/": "/data/br/x.mdb" gives "/data/br/"; a
    // path without "/" gives empty text, which FolderPartExists reports as missing.
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash + 1);
}

bool FolderPartExists(const QString &folderPart)
{
    if (folderPart.isEmpty())
        return false;
    QString bare = folderPart;
    // Also tests the folder without its trailing slashes ("/data/br//" as "/data/br"); a lone "/"
    // stays, since the loop stops at size 1.
    while (bare.size() > 1 && bare.endsWith(QLatin1Char('/')))
        bare.chop(1);
    return QFileInfo(bare).isDir() || QFileInfo(folderPart).isDir();
}

// Adds a column the list lacks: with the catalogue's definition for this store when it knows the
// column, else as a bare name when plain; an unknown name that is not plain is left out.
void EnsureColumn(Connection &list, const QString &table, SchemaStore store, const QString &column)
{
    if (list.columnExists(table, column))
        return;
    const SchemaTable *t = FindSchemaTable(store, table);
    const SchemaColumn *c = t ? t->column(column) : nullptr;
    if (c)
        list.execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2")
                         .arg(SqlIdentifier(table), ColumnDefinitionSql(*c, DialectOf(list))));
    else if (IsPlainColumnName(column))
        list.execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(SqlIdentifier(table), SqlIdentifier(column)));
}

// The columns are selected in the given order, so each row's values index like the columns list;
// order is appended as it is and so carries its own leading blank.
QList<QVariantList> SelectAll(Connection &c, const QString &table, const QStringList &columns, const QString &order)
{
    QStringList ids;
    for (const QString &col : columns)
        ids << SqlIdentifier(col);
    return c.rows(QStringLiteral("SELECT %1 FROM %2%3").arg(ids.join(QStringLiteral(", ")), SqlIdentifier(table), order));
}

// Drops each backslash and keeps the character after it ("a\:b" gives "a:b"); a lone backslash at
// the end is kept.
QString Unescape(const QString &field)
{
    QString out;
    for (int i = 0; i < field.size(); ++i) {
        if (field.at(i) == QLatin1Char('\\') && i + 1 < field.size())
            ++i;
        out += field.at(i);
    }
    return out;
}

// Splits at unescaped colons into at most five fields, so colons after the fourth stay in the
// password ("h:5432:db:u:p:q" gives password "p:q"); escaped pairs stay whole until Unescape runs
// on each field.
QStringList SplitPgPassLine(const QString &line)
{
    QStringList fields;
    QString cur;
    for (int i = 0; i < line.size(); ++i) {
        const QChar ch = line.at(i);
        if (ch == QLatin1Char('\\') && i + 1 < line.size()) {
            cur += ch;
            cur += line.at(++i);
        } else if (ch == QLatin1Char(':') && fields.size() < 4) {
            fields << Unescape(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    fields << Unescape(cur);
    return fields;
}

} // namespace

// Only the first row counts; a list without the target version column reads 0 for it, and a
// missing or empty table gives both zeros.
BranchListVersions ReadBranchListVersions(Connection &list)
{
    BranchListVersions v;
    if (!list.tableExists(kSystem))
        return v;
    const bool hasTarget = list.columnExists(kSystem, QStringLiteral("FolderCopyTargetVersion"));
    const QList<QVariantList> rows =
        list.rows(hasTarget ? QStringLiteral("SELECT AdminVersion, FolderCopyTargetVersion FROM system")
                            : QStringLiteral("SELECT AdminVersion FROM system"));
    if (rows.isEmpty())
        return v;
    v.adminVersion = rows.first().value(0).toInt();
    if (hasTarget)
        v.folderCopyTargetVersion = rows.first().value(1).toInt();
    return v;
}

const QStringList &CarriedBranchColumns()
{
    static const QStringList cols{
        QStringLiteral("MainColor"),      QStringLiteral("FolderCopySource"), QStringLiteral("FolderCopyTarget"),
        QStringLiteral("ActiveCopy"),     QStringLiteral("LastCopySuccess"),  QStringLiteral("CopyFailure"),
        QStringLiteral("CopyComment"),    QStringLiteral("ReportMultWhse"),   QStringLiteral("SynchWithSQL")};
    return cols;
}

QStringList OwnServerFragments()
{
    QStringList out;
    // " a, ,b" gives {"A", "B"}: blank parts are skipped, and the upper case matches the
    // upper-cased server name the merge compares against.
    const QString text = SiteValue(SiteSection::Database, QStringLiteral("OwnServerFragments"));
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (!part.trimmed().isEmpty())
            out << part.trimmed().toUpper();
    return out;
}

void MergeBranchTemplate(Connection &list, Connection &templ, const QStringList &ownServerFragments)
{
    const BranchListVersions listVersions = ReadBranchListVersions(list);
    const BranchListVersions templVersions = ReadBranchListVersions(templ);

    const QStringList templCols = templ.columnNames(kBranches);
    // The list's columns before any are added; installed rows are read and indexed by these, not
    // by the template's.
    const QStringList listColsBefore = list.columnNames(kBranches);
    const QList<QVariantList> templRows =
        SelectAll(templ, kBranches, templCols, QStringLiteral(" ORDER BY Warehouse"));
    const QList<QVariantList> listRows = SelectAll(list, kBranches, listColsBefore, QStringLiteral(" ORDER BY Warehouse"));

    // The first installed row of each code (ignoring case).
    const int listCode = IndexOfIgnoringCase(listColsBefore, QStringLiteral("Warehouse"));
    // Later duplicates of a code are ignored; a list without a Warehouse column gives -1 here and
    // every installed row the empty code.
    QHash<QString, int> installedOfCode;
    for (int i = 0; i < listRows.size(); ++i) {
        const QString code = listRows.at(i).value(listCode).toString().trimmed().toUpper();
        if (!installedOfCode.contains(code))
            installedOfCode.insert(code, i);
    }

    // Looks up a column of an installed row by name; present tells a missing column apart from a
    // null value, as both return a null QVariant.
    auto listValue = [&](const QVariantList &row, const QString &col, bool *present = nullptr) {
        const int i = IndexOfIgnoringCase(listColsBefore, col);
        if (present)
            *present = i >= 0;
        return i >= 0 ? row.value(i) : QVariant();
    };

    const int tCode = IndexOfIgnoringCase(templCols, QStringLiteral("Warehouse"));
    const int tFolder = IndexOfIgnoringCase(templCols, QStringLiteral("Folder"));
    const int tBad = IndexOfIgnoringCase(templCols, QStringLiteral("BadFolder"));
    const int tSelected = IndexOfIgnoringCase(templCols, QStringLiteral("Selected"));
    const int tPassword = IndexOfIgnoringCase(templCols, QStringLiteral("SQLPassword"));

    // Column additions, the row replacement and the version writes all come after this guard and
    // before the commit at the end.
    TransactionGuard tx(list);
    for (const QString &col : templCols)
        EnsureColumn(list, kBranches, BranchListStore, col);

    QStringList insertCols, marks;
    for (const QString &col : templCols) {
        insertCols << SqlIdentifier(col);
        marks << QStringLiteral("?");
    }
    const QString insertSql = QStringLiteral("INSERT INTO Branches (%1) VALUES (%2)")
                                  .arg(insertCols.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));

    // Every row goes, then each template row is inserted in the template's column order; installed
    // rows whose code the template lacks are not kept.
    list.execute(QStringLiteral("DELETE FROM Branches"));
    for (QVariantList row : templRows) {
        // Passwords never go into the shared list.
        if (tPassword >= 0)
            row[tPassword] = QVariant();
        // Both sides are trimmed and upper-cased, so a template code " cont" finds an installed
        // "CONT".
        const QString code = row.value(tCode).toString().trimmed().toUpper();
        const auto match = installedOfCode.constFind(code);
        if (match != installedOfCode.constEnd()) {
            const QVariantList &inst = listRows.at(match.value());
            if (tFolder >= 0) {
                // An empty template folder takes the installed one; BadFolder is then 1 when the
                // folder's directory part does not exist ("/data/x/b.mdb" without /data/x gives
                // 1), and 0 for an empty folder.
                if (row.value(tFolder).toString().trimmed().isEmpty())
                    row[tFolder] = listValue(inst, QStringLiteral("Folder"));
                const QString folder = row.value(tFolder).toString().trimmed();
                if (tBad >= 0)
                    row[tBad] = (folder.isEmpty() || FolderPartExists(FolderPartOf(folder))) ? 0 : 1;
            }
            // Selected always comes from the installed row, and is null when that list lacks the
            // column.
            if (tSelected >= 0)
                row[tSelected] = listValue(inst, QStringLiteral("Selected"));
            for (const QString &col : CarriedBranchColumns()) {
                const int ti = IndexOfIgnoringCase(templCols, col);
                bool present = false;
                const QVariant v = listValue(inst, col, &present);
                if (ti < 0 || !present)
                    continue;   // an older list without the column
                // The installed target is kept only when its version is at least the template's: a
                // list at 2 and a template at 3 keep the template's FolderCopyTarget.
                if (col == QLatin1String("FolderCopyTarget")
                    && listVersions.folderCopyTargetVersion < templVersions.folderCopyTargetVersion)
                    continue;
                row[ti] = v;
            }
            // A branch on one of the firm's own servers keeps its server
            // settings; the password stays out of the list.
            if (listValue(inst, QStringLiteral("SqlSvr")).toInt() != 0) {
                // Only rows with SqlSvr other than 0 are checked; a fragment may match anywhere in
                // the upper-cased server name, so "SRV" matches "db-srv-01".
                const QString server = listValue(inst, QStringLiteral("SQLServer")).toString().toUpper();
                bool own = false;
                for (const QString &frag : ownServerFragments)
                    own = own || (!frag.isEmpty() && server.contains(frag));
                if (own) {
                    // These four overwrite the template's values; SQLPassword is not among them
                    // and stays cleared.
                    for (const QString &col : {QStringLiteral("SqlSvr"), QStringLiteral("SQLUser"),
                                               QStringLiteral("SQLDatabase"), QStringLiteral("SQLServer")}) {
                        const int ti = IndexOfIgnoringCase(templCols, col);
                        bool present = false;
                        const QVariant v = listValue(inst, col, &present);
                        if (ti >= 0 && present)
                            row[ti] = v;
                    }
                }
            }
        }
        list.execute(insertSql, row);
    }

    // The versions last, so that a failure above leaves the old version and
    // the merge runs again at the next start.
    EnsureColumn(list, kSystem, BranchListStore, QStringLiteral("AdminVersion"));
    // Both version columns are ensured first, so the UPDATE and INSERT below can name them on
    // lists that lack them.
    EnsureColumn(list, kSystem, BranchListStore, QStringLiteral("FolderCopyTargetVersion"));
    const int updated = list.execute(QStringLiteral("UPDATE system SET AdminVersion = ?, FolderCopyTargetVersion = ?"),
                                     {templVersions.adminVersion, templVersions.folderCopyTargetVersion});
    // When the update touched no row, the list had no system row, and one is inserted with the
    // template's versions.
    if (updated == 0)
        list.execute(QStringLiteral("INSERT INTO system (AdminVersion, FolderCopyTargetVersion) VALUES (?, ?)"),
                     {templVersions.adminVersion, templVersions.folderCopyTargetVersion});
    tx.commit();
}

void FixContBranch(Connection &list)
{
    // Only rows coded "CONT" change, so a second run finds nothing left to change.
    list.execute(QStringLiteral("UPDATE Branches SET Warehouse = ?, Name = ? WHERE Warehouse = ?"),
                 {QStringLiteral("NNA"), QStringLiteral("Vuzav Uvuviver Ivorevu"), QStringLiteral("CONT")});
}

// The text after the last colon is a port only when it is a whole number from 1 to 65535:
// "db1:5433" gives "db1" and 5433; "db1:x", "db1:0" or ":5433" keep the whole text as host, with
// port 0.
void ParseServerAddress(const QString &server, QString &host, int &port)
{
    host = server.trimmed();
    port = 0;
    const int colon = host.lastIndexOf(QLatin1Char(':'));
    if (colon > 0) {
        bool ok = false;
        const int p = host.mid(colon + 1).toInt(&ok);
        if (ok && p > 0 && p < 65536) {
            port = p;
            host = host.left(colon);
        }
    }
}

namespace {

QString PgPassFilePath()
{
    // $PGPASSFILE when set and not empty, else .pgpass in the home folder.
    QString path = qEnvironmentVariable("PGPASSFILE");
    if (path.isEmpty())
        path = QDir::homePath() + QStringLiteral("/.pgpass");
    return path;
}

// libpq matches a socket connection against "localhost", and a missing port
// against PGPORT, else 5432.
QString PgPassHostKey(const QString &host)
{
    const bool socket = host.isEmpty() || host.startsWith(QLatin1Char('/'));
    return socket ? QStringLiteral("localhost") : host;
}

QString PgPassPortKey(int port)
{
    // Port 0, as ParseServerAddress gives for no port, falls back to PGPORT, then 5432: without a
    // port and without PGPORT the key is "5432".
    int effPort = port;
    if (effPort <= 0)
        effPort = qEnvironmentVariableIntValue("PGPORT");
    if (effPort <= 0)
        effPort = 5432;
    return QString::number(effPort);
}

bool PgPassLineMatches(const QStringList &fields, const QStringList &keys)
{
    // A line of fewer than five fields never matches; each of the first four fields must be "*" or
    // equal its key exactly, case included.
    if (fields.size() < 5)
        return false;
    for (int i = 0; i < 4; ++i)
        if (fields.at(i) != QLatin1String("*") && fields.at(i) != keys.at(i))
            return false;
    return true;
}

QString EscapePgPassField(const QString &field)
{
    // Puts a backslash before each backslash and colon, which SplitPgPassLine undoes: "a:b" is
    // written "a\:b".
    QString out;
    for (const QChar ch : field) {
        if (ch == QLatin1Char('\\') || ch == QLatin1Char(':'))
            out += QLatin1Char('\\');
        out += ch;
    }
    return out;
}

} // namespace

bool PgPassHasEntry(const QString &host, int port, const QString &database, const QString &user)
{
    QFile f(PgPassFilePath());
    // libpq ignores a password file that others may read.
    const QFileDevice::Permissions open =
        QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
        | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // An absent file, one with any group or other permission bit set, or one that does not open
    // gives false.
    if (!f.exists() || (f.permissions() & open) || !f.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    const QStringList keys{PgPassHostKey(host), PgPassPortKey(port), database, user};
    QTextStream in(&f);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        // Blank lines and lines starting with "#" are skipped; a "#" after leading blanks is read
        // as an entry.
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList fields = SplitPgPassLine(line);
        if (PgPassLineMatches(fields, keys)) {
            // libpq takes the first matching entry: its password is now in use.
            RegisterSecretText(fields.at(4));
            return true;
        }
    }
    return false;
}

bool WritePgPassEntry(const QString &host, int port, const QString &database, const QString &user,
                      const QString &password, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    // An empty password is refused before the file is read or written.
    if (password.isEmpty())
        return fail(QStringLiteral("No password to keep"));
    // Registered before any file work, so the password counts as secret even when writing fails.
    RegisterSecretText(password);
    // Through a symbolic link into the file it names.
    QString path = PgPassFilePath();
    const QFileInfo link(path);
    if (link.isSymLink())
        path = link.exists() ? link.canonicalFilePath() : link.symLinkTarget();

    QStringList lines;
    QFile in(path);
    // A missing file leaves lines empty, and the new entry becomes the file's only line.
    if (in.exists()) {
        if (!in.open(QIODevice::ReadOnly | QIODevice::Text))
            return fail(QStringLiteral("The password file could not be read: ") + in.errorString());
        QTextStream ts(&in);
        while (!ts.atEnd())
            lines << ts.readLine();
        in.close();
    }

    const QStringList keys{PgPassHostKey(host), PgPassPortKey(port), database, user};
    QStringList escaped;
    for (const QString &k : keys)
        escaped << EscapePgPassField(k);
    escaped << EscapePgPassField(password);
    const QString entry = escaped.join(QLatin1Char(':'));

    // The new line goes where libpq would find the first line matching it
    // (wildcards too), so it is the one used; an old line for exactly these
    // four values goes.
    QStringList out;
    bool placed = false;
    // With the lines "*:*:*:*:old" and "h:5432:db:u:p1" and the keys h, 5432, db, u: the entry
    // goes before the wildcard line, the wildcard line stays, and the exact line is dropped.
    for (const QString &line : std::as_const(lines)) {
        const bool comment = line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#'));
        const QStringList fields = comment ? QStringList() : SplitPgPassLine(line);
        const bool matches = !comment && PgPassLineMatches(fields, keys);
        if (matches && !placed) {
            out << entry;
            placed = true;
        }
        // The unescaped first four fields must equal the keys exactly, so only a line for these
        // very four values is removed, never a wildcard line.
        if (matches && fields.mid(0, 4) == keys)
            continue;
        out << line;
    }
    if (!placed)
        out << entry;

    // Written beside the file and renamed over it; readable by the owner only.
    const QFileInfo target(path);
    // Created in the target's own folder, so the rename below stays within one file system.
    QTemporaryFile tmp(target.absolutePath() + QStringLiteral("/.pgpass.XXXXXX"));
    tmp.setAutoRemove(true);
    if (!tmp.open())
        return fail(QStringLiteral("The password file could not be written: ") + tmp.errorString());
    // The owner-only mode is set before any content is written.
    tmp.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = (out.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
    // The text is flushed and synced to disk before the rename, so the renamed file holds all of
    // it.
    if (tmp.write(bytes) != bytes.size() || !tmp.flush() || ::fsync(tmp.handle()) != 0)
        return fail(QStringLiteral("The password file could not be written: ") + tmp.errorString());
    const QString tmpName = tmp.fileName();
    tmp.close();
    // On failure the temporary file is still removed by its auto-remove, and the old file stays as
    // it was.
    if (::rename(QFile::encodeName(tmpName).constData(), QFile::encodeName(target.absoluteFilePath()).constData())
        != 0)
        return fail(QStringLiteral("The password file could not be replaced"));
    // After the rename nothing exists at the temporary name any more, so nothing is to be removed
    // there.
    tmp.setAutoRemove(false);
    return true;
}

QString ServerPasswordFor(const QString &listPassword, const QString &host, int port, const QString &database,
                          const QString &user)
{
    if (!listPassword.isEmpty()) {
        RegisterSecretText(listPassword);
        return listPassword;
    }
    // Empty text leaves the password to libpq's own password file lookup; PgPassHasEntry has
    // already registered that password.
    if (PgPassHasEntry(host, port, database, user))
        return QString();
    return SiteSettings().defaultServerPassword();
}

void ClearBranchPassword(Connection &list, qint64 branchId)
{
    // Without secure delete the old row's bytes stay in the file's free space
    // on SQLite builds that do not turn it on by default.
    if (!list.isServer())
        list.execute(QStringLiteral("PRAGMA secure_delete=ON"));
    // Bound by ID, so only that branch's row is cleared.
    list.execute(QStringLiteral("UPDATE Branches SET SQLPassword = NULL WHERE ID = ?"), {branchId});
}
