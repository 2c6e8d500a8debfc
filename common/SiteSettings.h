#pragma once
// The machine-wide site settings file "Site.ini" in the program folder. It
// holds what the program must not build in: the support address, the default
// server settings and the test values of the maker's test mode; the section
// [Passwords] is kept for the rights passwords. The program only reads it;
// an administrator writes it. None of its values is ever logged or shown.
//
// Layout:
//   [Database]   DefaultServerPassword   server password of a branch without its own
//                OwnServerFragments      parts of the names of the firm's own servers
//   [Support]    Email                   the support e-mail address
//                ITPhone                 the customer's IT support telephone number
//   [Mail]       SmtpHost, SmtpPort      the default mail relay (port "25" when not set)
//                Domain                  the customer's mail domain recipients must be in
//                CaFile                  extra CA certificates trusted for mail servers
//                TimeoutSeconds          connect and transfer limit of a sending (60)
//                AllowPlainLogin         1: a login may go without TLS (trusted network only)
//   [Quillo]     Host                    the label service's host[:port]
//                ApiKey                  its key (a secret: the file must be
//                                        readable by the program's users only)
//                TimeoutSeconds          limit of one request (60)
//                CaFile                  extra CA certificates for the service
//                MapHost                 the web map's host for the bundle positions
//   [Passwords]  Editing, Associate, Admin, SysAdmin, PLCAdmin, DriverManager,
//                SqlImport               rights passwords and the SQL Import
//                                        password, each a salted hash of
//                                        the lower-case password (common/PasswordHash.h);
//                                        a missing entry: that level cannot be switched on
//   [Test]       EmailAddress, SmtpHost  replace the send-to address and SMTP host
//                                        in the maker's test mode
//   [Lumarest]   MatlFolder              folder of the material database Matl.mdb
//   [Update]     MainHost                the update server (host[:port]); empty: no update check
//                AltHost                 the alternate update server, with its path part
//                PublicKey               the Ed25519 key (base64) downloaded programs are signed with

#include "platform/IniStore.h"

#include <QList>
#include <QString>

namespace SiteSection {
inline const QString Database = QStringLiteral("Database");
inline const QString Support = QStringLiteral("Support");
inline const QString Passwords = QStringLiteral("Passwords");
inline const QString Test = QStringLiteral("Test");
inline const QString Mail = QStringLiteral("Mail");
inline const QString Lumarest = QStringLiteral("Lumarest");
inline const QString Quillo = QStringLiteral("Quillo");
inline const QString Update = QStringLiteral("Update");
} // namespace SiteSection

// Value names of the rights passwords in [Passwords].
namespace SitePassword {
inline const QString Editing = QStringLiteral("Editing");
inline const QString Associate = QStringLiteral("Associate");
inline const QString Admin = QStringLiteral("Admin");
inline const QString SysAdmin = QStringLiteral("SysAdmin");
inline const QString PlcAdmin = QStringLiteral("PLCAdmin");
inline const QString DriverManager = QStringLiteral("DriverManager");
inline const QString SqlImport = QStringLiteral("SqlImport");
} // namespace SitePassword

// ProgramFolder + "Site.ini"; empty while ProgramFolder is not set.
QString SiteSettingsFile();

class SiteSettings {
public:
    // Reads the file once; a missing file gives every default.
    explicit SiteSettings(const QString &filePath = SiteSettingsFile());

    QString filePath() const { return m_ini.filePath(); }
    // False when the file exists but cannot be read; loadError() says why.
    bool isReadable() const;
    QString loadError() const { return m_ini.loadError(); }

    QString value(const QString &section, const QString &name,
                  const QString &defaultValue = QString()) const;

    // [Database] DefaultServerPassword; empty when not set. Registered as a
    // secret text, so the error handling scrubs it wherever it shows up.
    QString defaultServerPassword() const;
    // [Support] Email; empty when not set.
    QString supportEmail() const;
    // [Support] ITPhone: the IT support telephone number; empty when not set.
    QString itSupportPhone() const;
    // [Mail] SmtpHost: the default mail relay; empty when not set.
    QString defaultSmtpHost() const;
    // [Mail] SmtpPort: the default relay's port; "25" when not set or empty.
    QString defaultSmtpPort() const;
    // [Mail] Domain in lower case, trimmed; empty: recipients are not checked.
    QString mailDomain() const;
    // [Mail] CaFile: a PEM file of extra CA certificates; a relative name is
    // taken in the program folder. Empty when not set.
    QString mailCaFile() const;
    // [Mail] AllowPlainLogin is "1": a login may be sent without TLS.
    bool mailAllowPlainLogin() const;
    // [Mail] TimeoutSeconds; 60 when not set or not above 0.
    int mailTimeoutSeconds() const;
    // [Quillo] Host (host[:port]), trimmed; empty when not set.
    QString quilloHost() const;
    // [Quillo] ApiKey, trimmed; registered as a secret text.
    QString quilloApiKey() const;
    // [Quillo] TimeoutSeconds; 60 when not set or not above 0.
    int quilloTimeoutSeconds() const;
    // [Quillo] CaFile, a relative name taken in the program folder.
    QString quilloCaFile() const;
    // [Test] EmailAddress and SmtpHost; empty when not set.
    QString testEmailAddress() const;
    QString testSmtpHost() const;
    // [Passwords] <name>: the stored hash of a rights password; empty when
    // not set.
    QString passwordHash(const QString &name) const;
    // [Lumarest] MatlFolder: the folder of Matl.mdb with a trailing "/";
    // empty when not set.
    QString matlFolder() const;
    // [Update] MainHost and AltHost (host[:port][/path]), trimmed and without
    // a trailing "/"; empty when not set.
    QString updateMainHost() const;
    QString updateAltHost() const;
    // [Update] PublicKey: the base64 text of the release signing key.
    QString updatePublicKey() const;

private:
    IniStore m_ini;
};

// One value of the site file (read on each call).
QString SiteValue(const QString &section, const QString &name,
                  const QString &defaultValue = QString());

// The material database Matl.mdb: the one in MatlFolder when it exists,
// else the program folder's copy when it exists and the program runs from a
// network path, else the MatlFolder one (the program folder's when
// MatlFolder is not set).
QString DefaultMaterialFile();

// One value the program reads from the site file, with what it is for.
struct SiteSettingsKey {
    QString section;
    QString name;
    QString comment;   // one or more lines, without the comment mark
};
// Every value the program reads, section by section in file order.
const QList<SiteSettingsKey> &SiteSettingsKeys();
// A site file with every section and value of SiteSettingsKeys, each
// explained in comments and left empty: no password set, every default.
QString SiteSettingsTemplate();
// Writes SiteSettingsTemplate to the path. Never replaces a file: false with
// the reason in *error when it exists or cannot be written.
bool WriteSiteSettingsTemplate(const QString &path, QString *error = nullptr);
