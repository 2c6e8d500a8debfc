#include "common/SecretScrubbing.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// Keywords of libpq, ADO and Jet connection strings.
const QString kConnectionKey = QStringLiteral(
    "(?:host|hostaddr|port|dbname|user|password|passfile|sslmode|sslpassword|connect_timeout|"
    "service|provider|data source|initial catalog|user id|uid|pwd|server|database|"
    "persist security info|integrated security|jet oledb:[a-z ]+)");
const QString kValue = QStringLiteral(R"((?:'(?:[^'\\]|\\.)*'|"[^"]*"|[^\s;]*))");

// The value of a password key: quoted ('...', "..." with backslash escapes,
// {...}), or else everything up to the next ";" or the end of the line, so a
// value with blanks goes whole.
const QString kSecretValue =
    QStringLiteral(R"((?:'(?:[^'\\]|\\.)*'|"(?:[^"\\]|\\.)*"|\{[^}]*\}|[^\s;][^;\r\n]*))");

const QRegularExpression &connectionStringPattern()
{
    // Two or more key=value pairs in a row make a connection string.
    static const QRegularExpression re(
        QStringLiteral(R"((?<![\w])(?:%1\s*=\s*%2[\s;]*){2,})").arg(kConnectionKey, kValue),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression &passwordPattern()
{
    // Any key ending in one of these words (DefaultServerPassword, PGPASSWORD,
    // db_pwd, "password" in JSON), then "=" or ":".
    static const QRegularExpression re(
        QStringLiteral(R"((password|passwd|pwd|secret|api[_-]?key)(["']?[ \t]*[=:][ \t]*)%1)").arg(kSecretValue),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression &urlPasswordPattern()
{
    static const QRegularExpression re(
        QStringLiteral(R"(\b([a-z][a-z0-9+.-]*://[^/\s:@]*):[^@\s/]*@)"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// The text with every unpaired surrogate replaced, so that it is valid UTF-16.
QString ValidUtf16(const QString &text)
{
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (c.isHighSurrogate() && i + 1 < out.size() && out.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            out[i] = QChar::ReplacementCharacter;
    }
    return out;
}

} // namespace

QString ScrubSecrets(const QString &text)
{
    QString out = ValidUtf16(text);
    for (const QString &secret : RegisteredSecretTexts()) {
        out.replace(secret, QStringLiteral("***"));
        const QString valid = ValidUtf16(secret);
        if (valid != secret)
            out.replace(valid, QStringLiteral("***"));
    }
    out.replace(passwordPattern(), QStringLiteral("\\1\\2***"));
    out.replace(urlPasswordPattern(), QStringLiteral("\\1:***@"));
    out.replace(connectionStringPattern(), QStringLiteral("<connection settings> "));
    return out;
}
