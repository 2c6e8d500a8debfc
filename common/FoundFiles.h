#pragma once
// Files of a folder found by their name ignoring case (the exact spelling
// first), each caller taking what it needs of what stands at the name.
// FindMarkerIgnoringCase (MarkerFiles.h) answers whatever stands there; the
// routines here answer:
// - a file the program reads (EmailParams.ini, the e-mail list, the template
//   of a schedule, a report's settings file): a regular file at the name, or
//   a link the rule for links (platform/TrustedLinks.h) follows to one. A
//   link made by another account that the rule does not follow counts as no
//   file and is logged once. The file is read without following its name
//   again, only when it is a regular file, and never waited on (O_NONBLOCK).
// - a marker whose presence is its meaning (the session markers, Dunel.xxx,
//   HostDomainName2.xxx): present when such a file stands at the name.
// Where the program makes a file only when its name is free, anything at the
// name (a file, anyone's link, a dangling link, a folder) takes it: see
// FindMarkerIgnoringCase and HeldFolder::findIgnoringCase.

#include "platform/TrustedLinks.h"

#include <QByteArray>
#include <QString>

// A file found to read: the folder it is in (a link's target's folder when a
// link was followed), held, and its name there.
struct FoundFile {
    HeldFolderPtr folder;  // null: none
    QString name;
    QString path;          // the name found in the folder asked, for messages
    bool found() const { return folder != nullptr; }
};

// The file to read at the name in the folder (held by the rule); none when
// the folder cannot be reached so.
FoundFile FindFileToRead(const QString &folder, const QString &name);
// The same in a folder the caller holds.
FoundFile FindFileToReadAt(const HeldFolderPtr &folder, const QString &name);

// The most read of a small file the program reads whole (a report's settings
// file, EmailParams.ini, the error report): a longer one was not written by
// the program, and a sparse or endless file there must not fill the memory.
constexpr qint64 kSmallFileBytes = 1 << 20;

// Reads the found file (at most maxBytes when not negative). Missing when it
// is gone or is no longer a regular file; Failed with the reason in error.
NameRead ReadFoundFile(const FoundFile &file, QByteArray *bytes, QString *error = nullptr, qint64 maxBytes = -1);

// True when a file to read stands at the marker's name in the folder.
bool MarkerFilePresent(const QString &folder, const QString &name);

// LogUntrustedLink, once for each link and account that made it; repeated
// look-ups of the same marker say it once.
void LogUntrustedLinkOnce(const TrustedPath &resolved, const QString &what);
