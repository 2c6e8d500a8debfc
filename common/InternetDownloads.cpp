#include "common/InternetDownloads.h"

#include "common/ProgramGlobals.h"
#include "common/Prompter.h"
#include "common/Rounding.h"
#include "platform/IniStore.h"
#include "platform/OwnedTemporaries.h"
#include "platform/TrustedLinks.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <memory>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr qint64 kBlockSize = 1024;
// A connection that brings nothing for this long has timed out.
constexpr qint64 kIdleTimeoutMs = 30000;
// How often a wait looks at AbortRequested.
constexpr int kPollMs = 50;

const QString kHostAgent = QStringLiteral("Host Agent");
const QString kProxyPromptCaption = QStringLiteral("Proxy info");
const QString kProxyPromptText =
    QStringLiteral("Please enter the proxy address and port (for example 192.168.1.10:8080)");

// Asked once per run: the update check repeats every few minutes, and a
// machine without a connection must not be asked each time.
bool g_proxyPromptAsked = false;

QString ProgramAgent()
{
    if (!QCoreApplication::instance())
        return QStringLiteral("Tarnwick");
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

// A proxy as an environment value or a typed "Proxy info" answer names it.
struct ProxyAddress {
    QString host;
    int port = 80;
    // Used for the connection only; never stored or logged.
    QString user;
    QString password;

    bool isEmpty() const { return host.isEmpty(); }
    QString hostAndPort() const { return host + ':' + QString::number(port); }
    QNetworkProxy proxy() const
    {
        return QNetworkProxy(QNetworkProxy::HttpProxy, host, quint16(port), user, password);
    }
};

// "[scheme://][user[:password]@]host[:port][/...]"; port 80 when missing or
// not a number.
ProxyAddress ParseProxyAddress(QString text)
{
    ProxyAddress a;
    text = text.trimmed();
    const int scheme = text.indexOf(QLatin1String("://"));
    if (scheme >= 0)
        text = text.mid(scheme + 3);
    const int slash = text.indexOf('/');
    if (slash >= 0)
        text.truncate(slash);
    const int at = text.lastIndexOf('@');
    if (at >= 0) {
        const QString credentials = text.left(at);
        text = text.mid(at + 1);
        const int colon = credentials.indexOf(':');
        a.user = QUrl::fromPercentEncoding(
            (colon < 0 ? credentials : credentials.left(colon)).toUtf8());
        if (colon >= 0)
            a.password = QUrl::fromPercentEncoding(credentials.mid(colon + 1).toUtf8());
    }
    QString portText;
    if (text.startsWith('[') && text.indexOf(']') > 0) {  // IPv6 literal
        const int close = text.indexOf(']');
        a.host = text.mid(1, close - 1);
        if (text.mid(close + 1).startsWith(':'))
            portText = text.mid(close + 2);
    } else {
        const int colon = text.indexOf(':');
        a.host = colon < 0 ? text : text.left(colon);
        if (colon >= 0)
            portText = text.mid(colon + 1);
    }
    a.host = a.host.trimmed();
    bool ok = false;
    const int port = portText.trimmed().toInt(&ok);
    a.port = ok && port > 0 && port <= 65535 ? port : 80;
    return a;
}

QString EnvironmentValue(const char *lowerName, const char *upperName)
{
    QString value = qEnvironmentVariable(lowerName).trimmed();
    if (value.isEmpty())
        value = qEnvironmentVariable(upperName).trimmed();
    return value;
}

ProxyAddress SystemProxy(const QString &scheme)
{
    const bool https = scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const QString value = https ? EnvironmentValue("https_proxy", "HTTPS_PROXY")
                                : EnvironmentValue("http_proxy", "HTTP_PROXY");
    return value.isEmpty() ? ProxyAddress() : ParseProxyAddress(value);
}

// no_proxy: names separated by commas or blanks; "*" stands for every host,
// a name covers its sub-domains, a leading "." or "*." and a ":port" are
// ignored.
bool BypassesProxy(const QString &host)
{
    const QString list = EnvironmentValue("no_proxy", "NO_PROXY");
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    for (QString entry : list.split(separators, Qt::SkipEmptyParts)) {
        if (entry == QLatin1String("*"))
            return true;
        if (entry.startsWith(QLatin1String("*.")))
            entry = entry.mid(1);
        if (entry.startsWith('.'))
            entry = entry.mid(1);
        if (entry.count(':') == 1)
            entry.truncate(entry.indexOf(':'));
        if (entry.startsWith('[') && entry.endsWith(']'))
            entry = entry.mid(1, entry.size() - 2);
        if (entry.isEmpty())
            continue;
        if (host.compare(entry, Qt::CaseInsensitive) == 0
            || host.endsWith('.' + entry, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Plain http and https only; anything else is a URL that cannot be opened.
QUrl HttpUrl(const QString &text)
{
    const QUrl url(text.trimmed());
    if (!url.isValid() || url.host().isEmpty())
        return QUrl();
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        return QUrl();
    return url;
}

// The connection the system's configuration gives for a URL.
QNetworkProxy SystemConnection(const QUrl &url, bool *viaProxy = nullptr)
{
    const ProxyAddress system = SystemProxy(url.scheme());
    const bool useProxy = !system.isEmpty() && !BypassesProxy(url.host());
    if (viaProxy)
        *viaProxy = useProxy;
    return useProxy ? system.proxy() : QNetworkProxy(QNetworkProxy::NoProxy);
}

enum class Verb { Get, Head, Delete };

enum class Opening {
    Opened,        // the server answered (whatever its status)
    ProxyFailure,  // the proxy refused, was not found, timed out or wants credentials
    HostNotFound,  // the target's name did not resolve (direct connection)
    Failed,        // anything else: refused, timed out, TLS error, aborted
};

// One request on its own access manager, driven by a local event loop. The
// reply is aborted and every handle released when the object goes.
class Transfer {
public:
    Transfer(const QUrl &url, Verb verb, const QString &agent, const QNetworkProxy &proxy)
        : m_viaProxy(proxy.type() != QNetworkProxy::NoProxy)
    {
        m_manager.setProxy(proxy);
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::UserAgentHeader, agent);
        // Always from the server, never from a cache on the way.
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                             QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setRawHeader("Cache-Control", "no-cache");
        request.setRawHeader("Pragma", "no-cache");
        // The bytes and lengths as the server holds them, not recompressed.
        request.setRawHeader("Accept-Encoding", "identity");

        m_tick.setInterval(kPollMs);
        QObject::connect(&m_tick, &QTimer::timeout, &m_loop, &QEventLoop::quit);

        switch (verb) {
        case Verb::Get: m_reply.reset(m_manager.get(request)); break;
        case Verb::Head: m_reply.reset(m_manager.head(request)); break;
        case Verb::Delete: m_reply.reset(m_manager.deleteResource(request)); break;
        }
        QNetworkReply *reply = m_reply.get();
        auto progress = [this] {
            m_idle.restart();
            m_loop.quit();
        };
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &m_loop, progress);
        QObject::connect(reply, &QNetworkReply::readyRead, &m_loop, progress);
        QObject::connect(reply, &QNetworkReply::requestSent, &m_loop, [this, progress] {
            m_requestSent = true;
            progress();
        });
        QObject::connect(reply, &QNetworkReply::finished, &m_loop, &QEventLoop::quit);
        m_idle.start();
    }

    QNetworkReply *reply() const { return m_reply.get(); }

    // Waits for the response head.
    Opening open()
    {
        waitUntil([this] { return headArrived(); });
        if (headArrived())
            return Opening::Opened;
        if (!m_reply->isFinished() && !m_timedOut)  // aborted by the user
            return Opening::Failed;
        return classify();
    }

    // Runs the event loop until the condition holds, the reply has finished,
    // AbortRequested is set or nothing arrived for the idle time.
    void waitUntil(const std::function<bool()> &done)
    {
        m_tick.start();
        while (!done() && !m_reply->isFinished() && !AbortRequested) {
            if (m_idle.elapsed() > kIdleTimeoutMs) {
                m_timedOut = true;
                m_reply->abort();
                break;
            }
            m_loop.exec();
        }
        m_tick.stop();
    }

private:
    struct ReplyDeleter {
        void operator()(QNetworkReply *reply) const
        {
            reply->abort();
            delete reply;
        }
    };

    bool headArrived() const
    {
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return false;
        // A proxy asking for credentials has not let the request through.
        return !(m_viaProxy && status.toInt() == 407);
    }

    Opening classify() const
    {
        if (m_timedOut)  // before the request went out through a proxy: the proxy's fault
            return m_viaProxy && !m_requestSent ? Opening::ProxyFailure : Opening::Failed;
        switch (m_reply->error()) {
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyNotFoundError:
        case QNetworkReply::ProxyTimeoutError:
        case QNetworkReply::ProxyAuthenticationRequiredError:
            return Opening::ProxyFailure;
        // Through a proxy the only connection made is the one to the proxy.
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::TimeoutError:
            return m_viaProxy ? Opening::ProxyFailure : Opening::Failed;
        case QNetworkReply::HostNotFoundError:
            return m_viaProxy ? Opening::ProxyFailure : Opening::HostNotFound;
        default:
            return Opening::Failed;
        }
    }

    // Declared in this order so the reply goes first and the manager last.
    QNetworkAccessManager m_manager;
    QEventLoop m_loop;
    QTimer m_tick;
    QElapsedTimer m_idle;
    std::unique_ptr<QNetworkReply, ReplyDeleter> m_reply;
    bool m_viaProxy = false;
    bool m_requestSent = false;
    bool m_timedOut = false;
};

bool WindowExists()
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return false;
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(),
                       [](const QWidget *w) { return w->isVisible(); });
}

QString ManualProxyAddress()
{
    return IniStore::forKey(QStringLiteral("ManualProxy"))
        .readString(QStringLiteral("Proxy"), QStringLiteral("Address"))
        .trimmed();
}

void StoreManualProxyAddress(const ProxyAddress &proxy)
{
    IniStore store = IniStore::forKey(QStringLiteral("ManualProxy"));
    // Host and port only: credentials are never kept.
    store.writeString(QStringLiteral("Proxy"), QStringLiteral("Address"), proxy.hostAndPort());
    store.save();  // not remembered when it cannot be saved; the download goes on
}

using TransferPtr = std::unique_ptr<Transfer>;

// Opens the URL for a GET: first with the system's configuration, then, after
// a proxy failure or an unknown host on a direct connection, through the
// system proxy, the remembered manual proxy and a typed "Proxy info" answer.
// Null when nothing opened it.
TransferPtr OpenUrl(const QUrl &url, const QString &agent)
{
    bool usedSystemProxy = false;
    const QNetworkProxy first = SystemConnection(url, &usedSystemProxy);
    auto transfer = std::make_unique<Transfer>(url, Verb::Get, agent, first);
    const Opening opening = transfer->open();
    if (opening == Opening::Opened)
        return transfer;
    const bool fallBack = opening == Opening::ProxyFailure
                          || (opening == Opening::HostNotFound && !usedSystemProxy);
    transfer.reset();
    if (!fallBack)
        return nullptr;

    QStringList tried;
    if (usedSystemProxy)
        tried << first.hostName() + ':' + QString::number(first.port());
    // Null with keepGoing false when the attempt failed other than at the proxy.
    auto through = [&](const ProxyAddress &proxy, bool &keepGoing) -> TransferPtr {
        keepGoing = true;
        if (proxy.isEmpty() || tried.contains(proxy.hostAndPort(), Qt::CaseInsensitive))
            return nullptr;
        tried << proxy.hostAndPort();
        auto t = std::make_unique<Transfer>(url, Verb::Get, agent, proxy.proxy());
        const Opening o = t->open();
        if (o == Opening::Opened)
            return t;
        keepGoing = o == Opening::ProxyFailure;
        return nullptr;
    };

    bool keepGoing = true;
    if (!usedSystemProxy) {
        if (TransferPtr t = through(SystemProxy(url.scheme()), keepGoing))
            return t;
        if (!keepGoing)
            return nullptr;
    }
    if (TransferPtr t = through(ParseProxyAddress(ManualProxyAddress()), keepGoing))
        return t;
    if (!keepGoing)
        return nullptr;

    if (g_proxyPromptAsked || !WindowExists())
        return nullptr;
    g_proxyPromptAsked = true;
    QString typed;
    if (!ThePrompter().inputBox(kProxyPromptCaption, kProxyPromptText, typed))
        return nullptr;
    const ProxyAddress answer = ParseProxyAddress(typed);
    if (answer.isEmpty())
        return nullptr;
    auto t = std::make_unique<Transfer>(url, Verb::Get, agent, answer.proxy());
    if (t->open() != Opening::Opened)
        return nullptr;
    StoreManualProxyAddress(answer);
    return t;
}

// Deletes whatever stands at the target's name in its held folder (a link
// itself, never what it leads to); a target that cannot be deleted cannot be
// replaced, which the caller is told.
void DeleteExistingTarget(const HeldFolder &folder, const QString &name, const QString &fileName)
{
    struct stat st {};
    if (!folder.statAt(name, &st))
        return;
    if (S_ISDIR(st.st_mode))
        throw DownloadError(QStringLiteral("Cannot create file %1: a folder of that name exists").arg(fileName));
    if (!folder.removeAt(name) && errno != ENOENT)
        throw DownloadError(QStringLiteral("Cannot replace file %1: %2")
                                .arg(fileName, QString::fromLocal8Bit(std::strerror(errno))));
}

} // namespace

bool DownloadUrlToFile(const QString &urlText, const QString &fileName, QProgressBar *bar,
                       QWidget *warning, qint64 expectedSize)
{
    // Downloads land in folders every user may write (the program folder,
    // the default data folder): the target's folder is held by the rule for
    // links, and the file streamed into an owned temporary there and renamed
    // over the name, never written through a link at it.
    const TrustedPath target = ResolveTrustedFolder(fileName);
    if (!target.ok()) {
        LogUntrustedLink(target, QStringLiteral("downloading to ") + fileName);
        throw DownloadError(QStringLiteral("Cannot create file %1: %2").arg(fileName, target.error));
    }
    DeleteExistingTarget(*target.folder, target.name, fileName);
    const QUrl url = HttpUrl(urlText);
    if (url.isEmpty())
        return false;
    const TransferPtr transfer = OpenUrl(url, ProgramAgent());
    if (!transfer)
        return false;

    const auto stream = [&](QIODevice &out) {
        // The bar and the warning may belong to a window closed while events run.
        const QPointer<QProgressBar> progressBar(bar);
        const QPointer<QWidget> warningControl(warning);
        const bool moveBar = bar && expectedSize > 0;
        QNetworkReply *reply = transfer->reply();
        qint64 blocks = 0;
        while (!AbortRequested) {
            transfer->waitUntil([reply] { return reply->bytesAvailable() >= kBlockSize; });
            if (AbortRequested)
                break;
            const QByteArray block = reply->read(kBlockSize);
            if (block.isEmpty())
                break;  // the response has ended
            ++blocks;
            if (moveBar && progressBar) {
                // Every block counts as 1024 bytes, so a small expected size runs
                // past 100; the bar takes no value above its maximum.
                const long double percent =
                    RoundHalfEven(static_cast<long double>(blocks) * kBlockSize * 100 / expectedSize);
                progressBar->setValue(percent > 100 ? 100 : static_cast<int>(percent));
                progressBar->repaint();
                if (warningControl && !warningControl->isHidden())
                    warningControl->hide();
            }
            if (out.write(block) != block.size())
                return out.errorString();
            QCoreApplication::processEvents();
        }
        if (progressBar)
            progressBar->setValue(100);
        // An aborted download keeps the part read under the name.
        return QString();
    };
    QString error;
    if (!WriteFileAt(*target.folder, target.name, fileName, stream, QStringLiteral(".TarnwickDownload"), &error))
        throw DownloadError(error);
    return !AbortRequested;
}

bool DownloadUrl(const QString &url, const QString &fileName)
{
    return DownloadUrlToFile(url, fileName, nullptr, nullptr, 0);
}

bool DownloadUrlWithBar(const QString &url, const QString &fileName, QProgressBar *bar,
                        qint64 expectedSize)
{
    return DownloadUrlToFile(url, fileName, bar, nullptr, expectedSize);
}

bool ReadSystemProxy(QString &host, int &port, bool &enabled, const QString &scheme)
{
    const ProxyAddress proxy = SystemProxy(scheme);
    enabled = !proxy.isEmpty();
    if (proxy.isEmpty())
        return false;
    host = proxy.host;
    port = proxy.port;
    return true;
}

qint64 UrlContentLength(const QString &urlText)
{
    const QUrl url = HttpUrl(urlText);
    if (url.isEmpty())
        return -1;
    Transfer transfer(url, Verb::Head, kHostAgent, SystemConnection(url));
    if (transfer.open() != Opening::Opened)
        return -1;
    const QVariant length = transfer.reply()->header(QNetworkRequest::ContentLengthHeader);
    bool ok = false;
    const qint64 value = length.toLongLong(&ok);
    if (!length.isValid() || !ok || value < 0)
        throw DownloadError(QStringLiteral("The requested header was not found"));
    return value;
}

bool DeleteUrlFile(const QString &urlText)
{
    const QUrl url = HttpUrl(urlText);
    if (url.isEmpty())
        return false;
    Transfer transfer(url, Verb::Delete, kHostAgent, SystemConnection(url));
    if (transfer.open() == Opening::Opened)
        transfer.waitUntil([] { return false; });  // until the answer is complete
    return false;
}

QString UrlFileName(const QString &url)
{
    const qsizetype last = std::max(url.lastIndexOf('/'), url.lastIndexOf(':'));
    return last < 0 ? url : url.mid(last + 1);
}

bool IsVersionListFile(const QString &fileName)
{
    const QFileInfo info(fileName);
    if (!info.exists() || info.isDir())
        return false;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw DownloadError(
            QStringLiteral("Cannot read file %1: %2").arg(fileName, file.errorString()));
    // A longer first line cannot be part of the text anyway.
    QByteArray line = file.readLine(256);
    if (file.error() != QFileDevice::NoError)
        throw DownloadError(
            QStringLiteral("Cannot read file %1: %2").arg(fileName, file.errorString()));
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return !line.isEmpty() && QByteArrayLiteral("[Version][ZipVersion]").contains(line);
}

bool FileHas404(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // In chunks that overlap by two bytes, so a "404" across a chunk border is
    // found and a large file is never held whole.
    QByteArray tail;
    for (;;) {
        const QByteArray chunk = file.read(64 * 1024);
        if (file.error() != QFileDevice::NoError)
            return false;
        if (chunk.isEmpty())
            return false;
        const QByteArray text = tail + chunk;
        if (text.contains("404"))
            return true;
        tail = text.right(2);
    }
}

void ResetProxyPrompt()
{
    g_proxyPromptAsked = false;
}
