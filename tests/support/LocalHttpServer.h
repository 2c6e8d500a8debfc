#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for download tests: fixed routes (an
// unknown path gets a 404 page), answers without Content-Length, slow streams,
// and requests in absolute form as a forward proxy receives them (served from
// the same routes by their path, so one instance can stand in for a proxy).
// Given a TLS configuration it serves https. It runs on the test's thread: the code under test waits in a local event
// loop, which serves it. One request per connection ("Connection: close").
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <memory>

struct HttpRoute {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/octet-stream";
    bool sendLength = true;  // false: no Content-Length; closing ends the body
    int pieceSize = 0;       // above 0: the body goes out in pieces of this size,
    int pieceDelayMs = 0;    // this many milliseconds apart
};

struct HttpRequestSeen {
    QByteArray method;
    QByteArray target;  // as in the request line: absolute when sent to a proxy
    QByteArray path;
    QMap<QByteArray, QByteArray> headers;  // names in lower case

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
};

class LocalHttpServer {
public:
    explicit LocalHttpServer(const QSslConfiguration *tls = nullptr)
    {
        if (tls) {
            auto *server = new QSslServer;
            server->setSslConfiguration(*tls);
            QObject::connect(server, &QSslServer::startedEncryptionHandshake, server,
                             [this] { ++m_handshakes; });
            m_server.reset(server);
        } else {
            m_server.reset(new QTcpServer);
        }
        m_tls = tls != nullptr;
        // Emitted once a connection is ready (for TLS: after the handshake).
        QObject::connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, m_server.get(),
                         [this] { accept(); });
        m_server->listen(QHostAddress::LocalHost, 0);
    }
    LocalHttpServer(const LocalHttpServer &) = delete;
    LocalHttpServer &operator=(const LocalHttpServer &) = delete;

    bool isListening() const { return m_server->isListening(); }
    quint16 port() const { return m_server->serverPort(); }
    QString authority() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }
    QString url(const QString &path) const
    {
        return (m_tls ? "https://" : "http://") + authority() + path;
    }
    // TLS handshakes clients began (served or not).
    int handshakesStarted() const { return m_handshakes; }
    // TLS hellos that reached this plain server (each answered 400).
    int tlsHellosRefused() const { return m_tlsHellos; }

    void setRoute(const QByteArray &path, const HttpRoute &route) { m_routes.insert(path, route); }
    // As a proxy that wants "user:password" (Basic): other requests get 407.
    void requireProxyCredentials(const QByteArray &userAndPassword)
    {
        m_proxyAuthorization = "Basic " + userAndPassword.toBase64();
    }
    const QList<HttpRequestSeen> &requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

    // A port on 127.0.0.1 that nobody listens on (connections are refused).
    static quint16 closedPort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        return port;
    }

    static QByteArray reason(int status)
    {
        switch (status) {
        case 200: return "OK";
        case 404: return "Not Found";
        case 407: return "Proxy Authentication Required";
        default: return "Status";
        }
    }

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            struct State {
                QByteArray buffer;
                bool answered = false;  // one request per connection
            };
            auto state = std::make_shared<State>();
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, state] {
                if (state->answered) {
                    socket->readAll();
                    return;
                }
                state->buffer.append(socket->readAll());
                // A TLS hello on the plain port: refused at once, as an http
                // server does, so that an https attempt fails without a wait.
                if (!m_tls && state->buffer.startsWith('\x16')) {
                    state->answered = true;
                    ++m_tlsHellos;
                    socket->write("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                    return;
                }
                const qsizetype end = state->buffer.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                state->answered = true;
                const HttpRequestSeen request = parse(state->buffer.left(end));
                m_requests.append(request);
                answer(socket, request);
            });
        }
    }

    static HttpRequestSeen parse(const QByteArray &head)
    {
        HttpRequestSeen r;
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        r.method = first.value(0);
        r.target = first.value(1);
        r.path = r.target.startsWith("http://") || r.target.startsWith("https://")
                     ? QUrl(QString::fromLatin1(r.target)).path(QUrl::FullyEncoded).toLatin1()
                     : r.target;
        const qsizetype query = r.path.indexOf('?');
        if (query >= 0)
            r.path.truncate(query);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                r.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                 lines[i].mid(colon + 1).trimmed());
        }
        return r;
    }

    void answer(QTcpSocket *socket, const HttpRequestSeen &request)
    {
        HttpRoute route;
        QByteArray extraHeaders;
        if (!m_proxyAuthorization.isEmpty()
            && request.header("Proxy-Authorization") != m_proxyAuthorization) {
            route.status = 407;
            route.contentType = "text/html";
            route.body = "<html><body>Proxy credentials wanted</body></html>";
            extraHeaders = "Proxy-Authenticate: Basic realm=\"proxy\"\r\n";
        } else if (m_routes.contains(request.path)) {
            route = m_routes.value(request.path);
        } else {
            route.status = 404;
            route.contentType = "text/html";
            route.body = "<html><head><title>404 Not Found</title></head>\r\n"
                         "<body><h1>Not Found</h1></body></html>\r\n";
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) + ' '
                          + reason(route.status) + "\r\nContent-Type: " + route.contentType
                          + "\r\nConnection: close\r\n" + extraHeaders;
        if (route.sendLength)
            head += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n";
        head += "\r\n";
        socket->write(head);
        if (request.method == "HEAD") {
            socket->disconnectFromHost();
            return;
        }
        if (route.pieceSize <= 0) {
            socket->write(route.body);
            socket->disconnectFromHost();
            return;
        }
        auto *timer = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, sent, route] {
            socket->write(route.body.mid(*sent, route.pieceSize));
            *sent += route.pieceSize;
            if (*sent >= route.body.size()) {
                timer->stop();
                socket->disconnectFromHost();
            }
        });
        timer->start(route.pieceDelayMs);
    }

    bool m_tls = false;
    int m_handshakes = 0;
    int m_tlsHellos = 0;
    QHash<QByteArray, HttpRoute> m_routes;
    QList<HttpRequestSeen> m_requests;
    QByteArray m_proxyAuthorization;
    // Last, so that its connections go before the state they use.
    std::unique_ptr<QTcpServer> m_server;
};
