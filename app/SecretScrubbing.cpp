/*
 * Masks secrets in text. Registered secret strings are replaced by *** first; they are kept in one
 * mutex-guarded list shared by every caller. Connection strings, passwords in URLs and key=value
 * passwords are then found by pattern. RegisterSecretText and ForgetSecretTexts manage the list,
 * while ScrubSecrets works on a copy of its input.
 */
#include "app/SecretScrubbing.h"

#include <QMutex>
#include <QRegularExpression>
#include <QStringList>

namespace {

QMutex g_mutex;
QStringList g_secrets;

// Keywords of libpq, ADO and Jet connection strings.
const QString kConnectionKey = QStringLiteral(
    "(?:host|hostaddr|port|dbname|user|password|passfile|sslmode|sslpassword|connect_timeout|"
    "service|provider|data source|initial catalog|user id|uid|pwd|server|database|"
    "persist security info|integrated security|jet oledb:[a-z ]+)");
// A value is a single-quoted string with backslash escapes, a double-quoted string, or a run up to
// whitespace or a semicolon; that last form may be empty.
const QString kValue = QStringLiteral(R"((?:'(?:[^'\\]|\\.)*'|"[^"]*"|[^\s;]*))");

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
    static const QRegularExpression re(
        QStringLiteral(R"(\b(password|passwd|pwd|sslpassword|secret|api[_-]?key)(\s*[=:]\s*)%1)")
            .arg(kValue),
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

} // namespace

QString ScrubSecrets(const QString &text)
{
    QString out = text;
    {
        QMutexLocker lock(&g_mutex);
        for (const QString &secret : std::as_const(g_secrets))
            out.replace(secret, QStringLiteral("***"));
    }
    out.replace(connectionStringPattern(), QStringLiteral("<connection settings> "));
    out.replace(urlPasswordPattern(), QStringLiteral("\\1:***@"));
    out.replace(passwordPattern(), QStringLiteral("\\1\\2***"));
    return out;
}

void RegisterSecretText(const QString &secret)
{
    // Texts shorter than three characters are never registered, so they are never masked.
    if (secret.size() < 3)
        return;
    QMutexLocker lock(&g_mutex);
    if (!g_secrets.contains(secret)) {
        g_secrets.append(secret);
        // Longer first, so that a secret holding another is replaced whole.
        std::sort(g_secrets.begin(), g_secrets.end(),
                  [](const QString &a, const QString &b) { return a.size() > b.size(); });
    }
}

void ForgetSecretTexts()
{
    QMutexLocker lock(&g_mutex);
    g_secrets.clear();
}
