#include "common/SiteSettings.h"

#include "common/ProgramGlobals.h"
#include "common/SecretTexts.h"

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
    const QString password = value(SiteSection::Database, QStringLiteral("DefaultServerPassword"));
    RegisterSecretText(password);
    return password;
}

QString SiteSettings::supportEmail() const
{
    return value(SiteSection::Support, QStringLiteral("Email"));
}

QString SiteSettings::defaultSmtpHost() const
{
    return value(SiteSection::Mail, QStringLiteral("SmtpHost")).trimmed();
}

QString SiteSettings::defaultSmtpPort() const
{
    const QString port = value(SiteSection::Mail, QStringLiteral("SmtpPort")).trimmed();
    return port.isEmpty() ? QStringLiteral("25") : port;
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
    return value(SiteSection::Passwords, name).trimmed();
}

QString SiteValue(const QString &section, const QString &name, const QString &defaultValue)
{
    return SiteSettings().value(section, name, defaultValue);
}
