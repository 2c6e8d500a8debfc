/*
 * Reads the machine-wide site file through one IniStore per SiteSettings object and turns raw
 * values into usable settings: trimmed hosts, defaulted ports and timeouts, and CA file names
 * resolved against the program folder. The two secret values are registered with the secret-text
 * list at the moment they are read, so later scrubbing knows them. SiteSettingsKeys is the single
 * list of every value; SiteSettingsTemplate walks it in order to build a commented, empty site
 * file, and WriteSiteSettingsTemplate saves that text only where no file exists yet. SiteValue and
 * DefaultMaterialFile build a fresh SiteSettings on each call.
 */
#include "common/SiteSettings.h"

#include "common/FileHelpers.h"
#include "common/ProgramGlobals.h"
#include "common/SecretTexts.h"
#include "common/TextParsers.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

// Appends "/" only when it is missing, so "/opt/app" and "/opt/app/" both give
// "/opt/app/Site.ini".
QString SiteSettingsFile()
{
    // Without a program folder there is no site file: never read one from
    // the working folder.
    if (ProgramFolder.isEmpty())
        return QString();
    QString folder = ProgramFolder;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + QStringLiteral("Site.ini");
}

// An empty path, from SiteSettingsFile without a program folder, is passed on as is; isReadable
// below counts that case as readable rather than as a load error.
SiteSettings::SiteSettings(const QString &filePath) : m_ini(filePath) {}

bool SiteSettings::isReadable() const
{
    // No program folder means no site file, which is not an error.
    return m_ini.filePath().isEmpty() || m_ini.isReadable();
}

QString SiteSettings::value(const QString &section, const QString &name,
                            const QString &defaultValue) const
{
    return m_ini.readString(section, name, defaultValue);
}

QString SiteSettings::defaultServerPassword() const
{
    // Registering on every read is harmless: RegisterSecretText skips duplicates and texts under 3
    // characters, so an unset password adds nothing.
    const QString password = value(SiteSection::Database, QStringLiteral("DefaultServerPassword"));
    RegisterSecretText(password);
    return password;
}

QString SiteSettings::supportEmail() const
{
    return value(SiteSection::Support, QStringLiteral("Email"));
}

QString SiteSettings::matlFolder() const
{
    // Trimmed before the slash is added, so " /data/matl " gives "/data/matl/", while an unset
    // value stays empty and DefaultMaterialFile can tell it apart.
    return WithTrailingSlash(value(SiteSection::Lumarest, QStringLiteral("MatlFolder")).trimmed());
}

// Traced: with MatlFolder unset, the program folder's Matl.mdb is returned without any existence
// check. With MatlFolder "/srv/m/", "/srv/m/Matl.mdb" wins when it is a file; otherwise the
// program folder's copy is used only if it exists and ProgramFolder is a network path; failing
// both, "/srv/m/Matl.mdb" is returned even though it does not exist.
QString DefaultMaterialFile()
{
    const QString name = QStringLiteral("Matl.mdb");
    const QString folder = SiteSettings().matlFolder();
    const QString inProgram = ProgramFolder + name;
    if (folder.isEmpty())
        return inProgram;
    const QString inFolder = folder + name;
    if (QFileInfo(inFolder).isFile())
        return inFolder;
    if (QFileInfo(inProgram).isFile() && IsNetworkPath(ProgramFolder))
        return inProgram;
    return inFolder;
}

namespace {
// Example: "  files.example.com:8443// " becomes "files.example.com:8443"; every trailing slash is
// removed, not just one.
QString HostValue(const QString &text)
{
    QString host = text.trimmed();
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    return host;
}
} // namespace

QString SiteSettings::updateMainHost() const
{
    return HostValue(value(SiteSection::Update, QStringLiteral("MainHost")));
}

QString SiteSettings::updateAltHost() const
{
    return HostValue(value(SiteSection::Update, QStringLiteral("AltHost")));
}

QString SiteSettings::updatePublicKey() const
{
    return value(SiteSection::Update, QStringLiteral("PublicKey")).trimmed();
}

QString SiteSettings::itSupportPhone() const
{
    return value(SiteSection::Support, QStringLiteral("ITPhone"));
}

QString SiteSettings::defaultSmtpHost() const
{
    return value(SiteSection::Mail, QStringLiteral("SmtpHost")).trimmed();
}

QString SiteSettings::defaultSmtpPort() const
{
    const QString port = value(SiteSection::Mail, QStringLiteral("SmtpPort")).trimmed();
    // Kept as text: an unparsable port passes through unchanged, and only an empty or missing one
    // becomes "25".
    return port.isEmpty() ? QStringLiteral("25") : port;
}

QString SiteSettings::mailDomain() const
{
    return value(SiteSection::Mail, QStringLiteral("Domain")).trimmed().toLower();
}

QString SiteSettings::mailCaFile() const
{
    const QString file = value(SiteSection::Mail, QStringLiteral("CaFile")).trimmed();
    // Example: "ca.pem" with ProgramFolder "/opt/app/" gives "/opt/app/ca.pem"; "/etc/ssl/ca.pem"
    // is kept as is, and without a program folder a relative name is returned unresolved.
    if (file.isEmpty() || QDir::isAbsolutePath(file) || ProgramFolder.isEmpty())
        return file;
    return QDir(ProgramFolder).filePath(file);
}

bool SiteSettings::mailAllowPlainLogin() const
{
    // Only the exact text "1" after trimming turns it on; "true", "yes" or "01" leave it off.
    return value(SiteSection::Mail, QStringLiteral("AllowPlainLogin")).trimmed() == QLatin1String("1");
}

int SiteSettings::mailTimeoutSeconds() const
{
    // A setting of 0, a negative number, or any text ParseIntText turns into 0 or less falls back
    // to 60 seconds.
    const int seconds = ParseIntText(value(SiteSection::Mail, QStringLiteral("TimeoutSeconds")).trimmed());
    return seconds > 0 ? seconds : 60;
}

QString SiteSettings::quilloHost() const
{
    return value(SiteSection::Quillo, QStringLiteral("Host")).trimmed();
}

QString SiteSettings::quilloApiKey() const
{
    const QString key = value(SiteSection::Quillo, QStringLiteral("ApiKey")).trimmed();
    // Trimmed before registering, so the registered secret is exactly the text handed to callers.
    RegisterSecretText(key);
    return key;
}

int SiteSettings::quilloTimeoutSeconds() const
{
    const int seconds = ParseIntText(value(SiteSection::Quillo, QStringLiteral("TimeoutSeconds")).trimmed());
    return seconds > 0 ? seconds : 60;
}

QString SiteSettings::quilloCaFile() const
{
    const QString file = value(SiteSection::Quillo, QStringLiteral("CaFile")).trimmed();
    // Resolved like mailCaFile: a relative name lands in the program folder only when one is set.
    if (file.isEmpty() || QDir::isAbsolutePath(file) || ProgramFolder.isEmpty())
        return file;
    return QDir(ProgramFolder).filePath(file);
}

QString SiteSettings::testEmailAddress() const
{
    return value(SiteSection::Test, QStringLiteral("EmailAddress"));
}

QString SiteSettings::testSmtpHost() const
{
    return value(SiteSection::Test, QStringLiteral("SmtpHost"));
}

QString SiteSettings::passwordHash(const QString &name) const
{
    // The level name is the value name itself, e.g. SitePassword::PlcAdmin reads "PLCAdmin" in
    // [Passwords]; an empty result means that level has no password.
    return value(SiteSection::Passwords, name).trimmed();
}

QString SiteValue(const QString &section, const QString &name, const QString &defaultValue)
{
    // Builds and loads a whole SiteSettings for one value, so repeated calls read the file again
    // each time.
    return SiteSettings().value(section, name, defaultValue);
}

const QList<SiteSettingsKey> &SiteSettingsKeys()
{
    using S = SiteSettingsKey;
    // Built once, on the first call. Keys of one section must stay next to each other:
    // SiteSettingsTemplate opens a new header whenever the section changes, so a key placed away
    // from its section would produce a second block with the same header. MapHost and
    // OwnServerFragments are listed here although SiteSettings has no getter of its own for them.
    static const QList<S> keys{
        {SiteSection::Database, QStringLiteral("DefaultServerPassword"),
         QStringLiteral("Password a server branch logs in with when neither the branch list nor the\n"
                        "user's ~/.pgpass has one for it. Kept here as typed: let only the program's\n"
                        "users read this file when it is set.")},
        {SiteSection::Database, QStringLiteral("OwnServerFragments"),
         QStringLiteral("Comma-separated parts of the names of the firm's own database servers: a\n"
                        "branch on one of them keeps its server settings when a new branch list is\n"
                        "merged in.")},
        {SiteSection::Support, QStringLiteral("Email"),
         QStringLiteral("Support address of error reports and passcode requests.")},
        {SiteSection::Support, QStringLiteral("ITPhone"),
         QStringLiteral("The customer's IT support telephone number (Help > \"Brennvik IT phone\").")},
        {SiteSection::Mail, QStringLiteral("SmtpHost"), QStringLiteral("Default mail relay of a user who has set none.")},
        {SiteSection::Mail, QStringLiteral("SmtpPort"), QStringLiteral("Its port; 25 when empty.")},
        {SiteSection::Mail, QStringLiteral("Domain"),
         QStringLiteral("The firm's mail domain (e.g. example.com): a user without Administrative\n"
                        "Capabilities may only send the tally report to addresses of it. Empty: any\n"
                        "address.")},
        {SiteSection::Mail, QStringLiteral("CaFile"),
         QStringLiteral("A PEM file of extra CA certificates to trust for mail servers, besides the\n"
                        "system's (a name without folder is taken beside the program).")},
        {SiteSection::Mail, QStringLiteral("TimeoutSeconds"),
         QStringLiteral("Seconds a mail server may take to connect, and to take a message; 60 when\n"
                        "empty.")},
        {SiteSection::Mail, QStringLiteral("AllowPlainLogin"),
         QStringLiteral("1: a user's own mail server may take the login and password without TLS\n"
                        "(only for a relay on a trusted network). Otherwise a login needs SSL or\n"
                        "STARTTLS, and the password is never sent in the clear.")},
        {SiteSection::Quillo, QStringLiteral("Host"),
         QStringLiteral("Host of the label service, with \":port\" when not 443. Empty: the label\n"
                        "service is not used.")},
        {SiteSection::Quillo, QStringLiteral("ApiKey"),
         QStringLiteral("The label service's API key. Let only the program's users read this file\n"
                        "when it is set.")},
        {SiteSection::Quillo, QStringLiteral("TimeoutSeconds"),
         QStringLiteral("Seconds the label service may take to answer one request; 60 when empty.")},
        {SiteSection::Quillo, QStringLiteral("CaFile"),
         QStringLiteral("A PEM file of extra CA certificates to trust for the label service, besides\n"
                        "the system's (a name without folder is taken beside the program).")},
        {SiteSection::Quillo, QStringLiteral("MapHost"),
         QStringLiteral("Host of the web map that the \"Where\" commands open a bundle's position on.\n"
                        "Empty: they open nothing.")},
        {SiteSection::Passwords, SitePassword::Editing, QStringLiteral("Editing Capabilities.")},
        {SiteSection::Passwords, SitePassword::Associate, QStringLiteral("Associate Capabilities.")},
        {SiteSection::Passwords, SitePassword::Admin, QStringLiteral("Administrative Capabilities.")},
        {SiteSection::Passwords, SitePassword::SysAdmin, QStringLiteral("System Administrative Capabilities.")},
        {SiteSection::Passwords, SitePassword::PlcAdmin, QStringLiteral("PLC Administrator.")},
        {SiteSection::Passwords, SitePassword::DriverManager, QStringLiteral("Manager of Drivers.")},
        {SiteSection::Passwords, SitePassword::SqlImport, QStringLiteral("Options > \"SQL Import\".")},
        {SiteSection::Lumarest, QStringLiteral("MatlFolder"),
         QStringLiteral("Folder of the sibling program's material database Matl.mdb (costs and\n"
                        "burden rates of the tally report, the material database update). Empty:\n"
                        "the program folder's Matl.mdb.")},
        {SiteSection::Update, QStringLiteral("MainHost"),
         QStringLiteral("The update server, host[:port], checked over https (plain http when that\n"
                        "fails) for newer versions. Leave it empty where the program's\n"
                        "users cannot write the program folder: the program is then updated by an\n"
                        "administrator, and never checks.")},
        {SiteSection::Update, QStringLiteral("AltHost"),
         QStringLiteral("The alternate update server with its path part (host[:port]/path), tried\n"
                        "when the main one gives no answer.")},
        {SiteSection::Update, QStringLiteral("PublicKey"),
         QStringLiteral("The Ed25519 public key (base64, from tarnwick-sign) that the manifest of\n"
                        "every downloaded program (its name, version and SHA-256) must be signed\n"
                        "with; empty: nothing downloaded is ever run.")},
        {SiteSection::Test, QStringLiteral("EmailAddress"), QStringLiteral("The address all mail goes to.")},
        {SiteSection::Test, QStringLiteral("SmtpHost"), QStringLiteral("The relay all mail goes through.")},
    };
    return keys;
}

namespace {

// What a section is for, written above its first value.
QString SectionComment(const QString &section)
{
    // Matched by equality against the section names; a section with no case here, such as
    // [Update], gets an empty text.
    if (section == SiteSection::Passwords)
        return QStringLiteral(
            "Rights passwords of the Options menu and the SQL Import password, each\n"
            "stored as a salted hash, never as the password itself. A level left empty\n"
            "has no password and cannot be switched on. Set one with the password tool:\n"
            "  tarnwick-passwd <this file> <level>\n"
            "level: Editing, Associate, Admin, SysAdmin, PLCAdmin, DriverManager or\n"
            "SqlImport; the password is read from standard input.");
    if (section == SiteSection::Database)
        return QStringLiteral("Server branches.");
    if (section == SiteSection::Support)
        return QStringLiteral("Technical support.");
    if (section == SiteSection::Mail)
        return QStringLiteral("Sending mail.");
    if (section == SiteSection::Lumarest)
        return QStringLiteral("The sibling program's files.");
    if (section == SiteSection::Quillo)
        return QStringLiteral("The label service.");
    if (section == SiteSection::Test)
        return QStringLiteral("Only in the maker's test mode (Dunel.xxx beside the program).");
    // Commented turns this empty text into a single ";" line, so such a section's header is
    // followed by a bare comment mark.
    return QString();
}

QString Commented(const QString &text)
{
    QString out;
    // Example: "a\n\nb" becomes "; a\n;\n; b\n"; an empty line gets a bare ";" with no trailing
    // space, and every line, the last included, ends in a newline.
    for (const QString &line : text.split(QLatin1Char('\n')))
        out += (line.isEmpty() ? QStringLiteral(";") : QStringLiteral("; ") + line) + QLatin1Char('\n');
    return out;
}

} // namespace

QString SiteSettingsTemplate()
{
    QString out = Commented(QStringLiteral(
        "Site settings of Tarnwick, read from the program folder by every copy of the\n"
        "program started from it. Each value is explained above it; an empty value\n"
        "means its default. Only an administrator should be able to change this file."));
    // Starts empty, which no key's section equals, so the first key always opens its header.
    QString section;
    for (const SiteSettingsKey &k : SiteSettingsKeys()) {
        if (k.section != section) {
            section = k.section;
            // The blank line before each header separates it from the previous section's values
            // and from the opening comment.
            out += QStringLiteral("\n[") + section + QStringLiteral("]\n");
            out += Commented(SectionComment(section));
        }
        out += Commented(k.comment);
        // Every value is written empty, as "Name=", so the file sets no password and leaves each
        // default in force.
        out += k.name + QStringLiteral("=\n");
    }
    return out;
}

bool WriteSiteSettingsTemplate(const QString &path, QString *error)
{
    // Sets *error only when the caller passed one, and always yields false, so each failure path
    // is a single return.
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (path.isEmpty())
        return fail(QStringLiteral("No site file given."));
    // Refuses any existing path, even an empty or unreadable file, so settings already in place
    // are never overwritten.
    if (QFileInfo::exists(path))
        return fail(QStringLiteral("%1 exists already.").arg(path));
    // QSaveFile writes to a temporary file and moves it onto the path only at commit, so a failed
    // write leaves no partial site file behind.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return fail(QStringLiteral("%1 could not be written: %2").arg(path, file.errorString()));
    file.write(SiteSettingsTemplate().toUtf8());
    if (!file.commit())
        return fail(QStringLiteral("%1 could not be written: %2").arg(path, file.errorString()));
    return true;
}
