#pragma once
// Downloads over HTTP(S): a blocking download streamed into a file in 1024-byte
// blocks (moving a progress bar and watching AbortRequested), the proxy
// fall-backs tried when the system's settings give no connection, a
// content-length query and two checks on downloaded text files.
//
// The HTTP status is not examined: a server's error page is saved like any
// file, and the callers judge what arrived (FileHas404, file sizes). TLS
// certificate errors are never ignored. Proxy credentials are used for the
// connection only, never stored or logged.

#include <QString>
#include <QtGlobal>
#include <stdexcept>
#include <string>

class QProgressBar;
class QWidget;

// Raised for a target file that cannot be created or written (its folder
// refused by the rule for links too), an existing file that cannot be read,
// and a response without a readable length.
class DownloadError : public std::runtime_error {
public:
    explicit DownloadError(const QString &reason) : std::runtime_error(reason.toStdString()) {}
};

// Downloads the URL into the file. Whatever stands at the name is deleted
// first (a link itself, never what it leads to), also when the download then
// fails; the data goes into an owned temporary beside it in the folder the
// rule for links holds (TrustedLinks.h), renamed to the name at the end.
// With a bar and an expected size above 0 the bar follows the blocks read
// and the warning control is hidden once data arrives; a given bar ends at
// 100. True unless no connection could be made, the URL could not be
// opened, or AbortRequested was set (the part read then stays in the file).
// Network failures never raise.
bool DownloadUrlToFile(const QString &url, const QString &fileName, QProgressBar *bar,
                       QWidget *warning, qint64 expectedSize);
bool DownloadUrl(const QString &url, const QString &fileName);
bool DownloadUrlWithBar(const QString &url, const QString &fileName, QProgressBar *bar,
                        qint64 expectedSize);

// The proxy the environment names for a scheme: https_proxy for "https",
// http_proxy otherwise (the lower-case name first, then the upper-case one).
// Host and port are taken from it (scheme, path and a user:password@ part
// dropped; port 80 when missing or not a number). enabled is set whenever a
// server is named. True when a server is named.
bool ReadSystemProxy(QString &host, int &port, bool &enabled,
                     const QString &scheme = QStringLiteral("http"));

// The Content-Length of the URL's response to a HEAD request; -1 when no
// connection could be made or the URL could not be opened. A response without
// a readable length raises DownloadError with the reason.
qint64 UrlContentLength(const QString &url);

// Asks the server to delete the file the whole URL names (HTTP DELETE).
// Always false; never raises.
bool DeleteUrlFile(const QString &url);

// The text after the last "/" or ":" (the whole text when there is none).
QString UrlFileName(const QString &url);

// True when the file exists and its first line is a non-empty part of
// "[Version][ZipVersion]". An existing file that cannot be read raises
// DownloadError.
bool IsVersionListFile(const QString &fileName);

// True when a line of the file contains "404" (an error page saved in place
// of the wanted file); false at its end or when it cannot be read.
bool FileHas404(const QString &fileName);

// "Proxy info" is asked at most once per run; this makes the next download
// that needs it ask again, as at the start of a run.
void ResetProxyPrompt();
