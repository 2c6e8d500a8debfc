/*
 * Checks the address, percent-encodes the subject and body into a mailto: query, and returns an
 * empty QUrl whenever a check fails.
 */
#include "common/MailLinks.h"

QUrl MailToUrl(const QString &address, const QString &subject, const QString &body,
               bool recipientRequired)
{
    const QString to = address.trimmed();
    static const QString forbidden = QStringLiteral("?&#%<>\"\\,; \t\r\n");
    const bool noRecipient = to.isEmpty() && !recipientRequired;
    // An empty address skips the "@" test only when no recipient is required.
    if (!noRecipient && (to.count('@') != 1 || to.startsWith('@') || to.endsWith('@')))
        return QUrl();
    for (const QChar c : to)
        if (forbidden.contains(c) || c.unicode() < 0x20)
            return QUrl();

    QByteArray query = "subject=" + QUrl::toPercentEncoding(subject);
    if (!body.isEmpty()) {
        QString text = body;
        // CR LF is folded to LF first, so "a\r\nb" keeps one CR LF instead of becoming CR CR LF.
        text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace('\n', QLatin1String("\r\n"));
        query += "&body=" + QUrl::toPercentEncoding(text);
    }
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(to);
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}
