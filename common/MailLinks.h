#pragma once
// mailto: links handed to the desktop's mail program.
#include <QString>
#include <QUrl>

// A mailto: link to one plain address with the subject and body fully
// encoded ("&", "=", "#", "+" and line breaks reach the mail program as they
// are; line breaks become CR LF). An address with blanks, a second header or
// not exactly one "@" gives an invalid URL, so nothing can be slipped in.
// An empty address gives a mail without a recipient unless one is required.
QUrl MailToUrl(const QString &address, const QString &subject, const QString &body = QString(),
               bool recipientRequired = true);
