#pragma once
// A scripted stand-in for the label service: HTTPS on 127.0.0.1 (a free
// port) served from its own thread, so a client that blocks its caller's
// thread is still answered. Routes map (method, path) to a status, body,
// delay or redirect; an unknown route gets 404. Each request is recorded with
// its method, path, headers and body. Header-only; link Qt6::Network.
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <memory>

struct FakeRoute {
    int status = 200;
    QByteArray body;
    int delayMs = 0;        // the answer waits this long
    QByteArray redirectTo = {};  // non-empty: a 302 to this address
};

struct FakeRequest {
    QByteArray method;
    QByteArray path;  // as sent, percent-encoding kept
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
};

class FakeLabelService {
public:
    explicit FakeLabelService(const QSslConfiguration &tls)
    {
        m_thread.start();
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            m_context,
            [this, tls] {
                m_server = new QSslServer(m_context);
                m_server->setSslConfiguration(tls);
                // Failed handshakes are the client's business; the socket just goes.
                QObject::connect(m_server, &QTcpServer::pendingConnectionAvailable, m_server,
                                 [this] { accept(); });
                m_server->listen(QHostAddress::LocalHost, 0);
                m_port = m_server->serverPort();
            },
            Qt::BlockingQueuedConnection);
    }
    ~FakeLabelService()
    {
        QMetaObject::invokeMethod(m_context, [this] { delete m_context; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    FakeLabelService(const FakeLabelService &) = delete;
    FakeLabelService &operator=(const FakeLabelService &) = delete;

    bool isListening() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

    // path as the client sends it, e.g. "/v1/organizations".
    void setRoute(const QByteArray &method, const QByteArray &path, const FakeRoute &route)
    {
        QMutexLocker lock(&m_mutex);
        m_routes.insert({method, path}, route);
    }
    void clearRoutes()
    {
        QMutexLocker lock(&m_mutex);
        m_routes.clear();
    }
    QList<FakeRequest> requests() const
    {
        QMutexLocker lock(&m_mutex);
        return m_requests;
    }
    void clearRequests()
    {
        QMutexLocker lock(&m_mutex);
        m_requests.clear();
    }

private:
    void accept()
    {
        while (QTcpSocket *plain = m_server->nextPendingConnection()) {
            auto *socket = qobject_cast<QSslSocket *>(plain);
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                serve(socket, *buffer);
            });
        }
    }

    // Answers once the whole request is in; keeps reading otherwise.
    void serve(QSslSocket *socket, QByteArray &buffer)
    {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        FakeRequest request;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = request.header("content-length").toLongLong();
        if (buffer.size() < end + 4 + length)
            return;
        request.body = buffer.mid(end + 4, length);
        buffer.remove(0, end + 4 + length);

        FakeRoute route;
        route.status = 404;
        {
            QMutexLocker lock(&m_mutex);
            m_requests << request;
            route = m_routes.value({request.method, request.path}, route);
        }
        QPointer<QSslSocket> guarded(socket);
        auto answer = [guarded, route] {
            if (!guarded)
                return;
            QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) + " Status\r\n";
            if (!route.redirectTo.isEmpty())
                head += "Location: " + route.redirectTo + "\r\n";
            head += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(route.body.size())
                    + "\r\nConnection: close\r\n\r\n";
            guarded->write(head + route.body);
            guarded->disconnectFromHost();
        };
        if (route.delayMs > 0)
            QTimer::singleShot(route.delayMs, socket, answer);
        else
            answer();
    }

    QThread m_thread;
    QObject *m_context = nullptr;
    QSslServer *m_server = nullptr;
    quint16 m_port = 0;
    mutable QMutex m_mutex;
    QHash<QPair<QByteArray, QByteArray>, FakeRoute> m_routes;
    QList<FakeRequest> m_requests;
};
