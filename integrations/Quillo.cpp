/*
 * Talks to the Quillo label service over HTTPS. Every public operation first calls BeginOperation
 * to reset the shared flags, then Send. Send checks the Site.ini host and key, turns the path
 * parts into a URL, runs RunExchange on a new worker thread and waits for it, then sorts the
 * result into Answered, HttpError or NoAnswer. Answers are parsed by ParseObject or ParseArray,
 * which throw QuilloAnswerError on text they cannot read, and each value is passed on through
 * QuilloValueText. Callers read the globals after each call, since a later operation overwrites
 * them.
 */
#include "integrations/Quillo.h"

#include "common/DateTexts.h"
#include "common/SiteSettings.h"
#include "common/SuppressErrorReportsGuard.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QRegularExpression>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <cmath>

// Set true by BeginOperation and only ever cleared by Send, so it stays false once any request of
// the operation has failed.
bool QuilloRequestOk = false;
bool QuilloTransportFailed = false;
QString QuilloLastResponse;
QString QuilloLastJson;
QString QuilloOrgId;
QString QuilloOrgAdmins;
QStringList QuilloOrgAdminIds;
QString QuilloPid;
QString QuilloJobID;
QString QuilloUserUid;
QString QuilloServiceProblem;

namespace {

// Answered is a 2xx status, HttpError is any other status or a refused redirect, and NoAnswer
// means no HTTP status arrived or the body was cut off.
enum class Outcome { Answered, HttpError, NoAnswer };

struct Answer {
    // HttpError is the default, so the `failed` answer that Send returns before any request counts
    // as a failure without marking a transport failure.
    Outcome outcome = Outcome::HttpError;
    QString body;
    QString reason;  // NoAnswer: why
};

struct Exchange {
    QByteArray method;
    QUrl url;
    QByteArray apiKey;
    QByteArray body;  // POST only
    QString caFile;
    int timeoutSeconds = 60;
};

// Runs on the worker thread: everything it touches is its own.
Answer RunExchange(const Exchange &x)
{
    // The manager is created on the worker thread that uses it and is destroyed when the exchange
    // returns, so the caller's thread shares no network objects.
    QNetworkAccessManager manager;
    // Redirects are followed only to the same scheme, host and port. Any other redirect ends with
    // InsecureRedirectError, which is handled below.
    manager.setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    QNetworkRequest request(x.url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("x-api-key", x.apiKey);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // The certificates in caFile are added to the default ones, not put in their place, and the
    // peer is always verified.
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!x.caFile.isEmpty())
        tls.addCaCertificates(x.caFile);
    request.setSslConfiguration(tls);

    QNetworkReply *reply = nullptr;
    if (x.method == "POST") {
        request.setHeader(QNetworkRequest::ContentLengthHeader, x.body.size());
        reply = manager.post(request, x.body);
    } else if (x.method == "DELETE") {
        reply = manager.deleteResource(request);
    } else {
        reply = manager.get(request);
    }

    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    bool timedOut = false;
    // When the time limit runs out, aborting the reply makes it emit finished, which quits the
    // loop. timedOut records why the reply ended, for the reason text.
    QObject::connect(&limit, &QTimer::timeout, reply, [&timedOut, reply] {
        timedOut = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    limit.start(x.timeoutSeconds * 1000);
    // A reply that has already finished would never emit finished again, so the loop is entered
    // only while it is still running.
    if (!reply->isFinished())
        loop.exec();
    limit.stop();

    Answer answer;
    // The status attribute is invalid when no HTTP response header arrived, for example on a
    // refused connection, a failed TLS handshake or a time-out before the header.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::InsecureRedirectError || error == QNetworkReply::TooManyRedirectsError) {
        answer.outcome = Outcome::HttpError;  // the server answered, but elsewhere
    } else if (!status.isValid()) {
        answer.outcome = Outcome::NoAnswer;
    } else {
        const int code = status.toInt();
        if (error == QNetworkReply::NoError && code >= 200 && code < 300) {
            answer.outcome = Outcome::Answered;
            answer.body = QString::fromUtf8(reply->readAll());
        } else if ((error != QNetworkReply::NoError && int(error) < QNetworkReply::UnknownNetworkError) || code <= 0) {
            // Cut off or abandoned while the body came in.
            answer.outcome = Outcome::NoAnswer;
        } else {
            answer.outcome = Outcome::HttpError;
        }
    }
    if (answer.outcome == Outcome::NoAnswer)
        answer.reason = timedOut ? QStringLiteral("no answer within %1 seconds").arg(x.timeoutSeconds)
                                 : reply->errorString();
    delete reply;
    return answer;
}

// An e-mail or id as one path segment; empty when it cannot be one (an empty,
// "." or ".." segment would be normalised away by the URL).
QString PathSegment(const QString &text)
{
    if (text.isEmpty() || text == QLatin1String(".") || text == QLatin1String(".."))
        return QString();
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!$&'()*+,;=:@")));
}

// Sends one request and waits for it on a worker thread. Sets the request
// flags; the caller gives the failure result unless Answered.
Answer Send(const QByteArray &method, const QStringList &segments, const QByteArray &body = QByteArray())
{
    Answer failed;
    QString path;
    for (const QString &segment : segments) {
        // Fixed parts of the path are passed with a leading "/" and kept.
        const QString part = segment.startsWith(QLatin1Char('/')) ? segment.mid(1) : PathSegment(segment);
        // The request stops before any network use. Only QuilloRequestOk is cleared, and
        // QuilloServiceProblem stays empty.
        if (part.isEmpty()) {
            QuilloRequestOk = false;
            return failed;
        }
        // Parts are joined with "/": {"/bits", "42", "/attachments"} gives "bits/42/attachments".
        path += (path.isEmpty() ? QString() : QStringLiteral("/")) + part;
    }

    const SiteSettings site;
    const QString host = site.quilloHost();
    const QString key = site.quilloApiKey();
    // Allows only letters, digits, dots and hyphens, with an optional port of up to 5 digits. The
    // host text therefore cannot add a path, user part or query to the URL.
    static const QRegularExpression hostPattern(QStringLiteral("^[A-Za-z0-9.\\-]+(:[0-9]{1,5})?$"));
    if (host.isEmpty() || key.isEmpty() || !hostPattern.match(host).hasMatch()) {
        // Names the first problem found, checking the host, then the key, then the host's form.
        const QString what = host.isEmpty() ? QStringLiteral("[Quillo] Host is empty")
                             : key.isEmpty() ? QStringLiteral("[Quillo] ApiKey is empty")
                                             : QStringLiteral("[Quillo] Host is no host name");
        QuilloServiceProblem = QStringLiteral("The Quillo label service is not configured: Site.ini ") + what + '.';
        QuilloRequestOk = false;
        return failed;
    }

    Exchange x;
    x.method = method;
    // StrictMode makes malformed URL text invalid instead of corrected, which the check below
    // catches.
    x.url = QUrl(QStringLiteral("https://") + host + QStringLiteral("/v1/") + path, QUrl::StrictMode);
    x.apiKey = key.toUtf8();
    x.body = body;
    x.caFile = site.quilloCaFile();
    x.timeoutSeconds = site.quilloTimeoutSeconds();
    if (!x.url.isValid()) {
        QuilloRequestOk = false;
        return failed;
    }

    Answer answer;
    // The lambda writes `answer` and reads `x` by reference. Both outlive the thread because wait
    // has no time limit; the exchange's own timer bounds how long it runs.
    QThread *worker = QThread::create([&] { answer = RunExchange(x); });
    worker->start();
    worker->wait();
    delete worker;

    if (answer.outcome != Outcome::Answered)
        QuilloRequestOk = false;
    // Assigned on every request, so it describes only the last one.
    QuilloTransportFailed = answer.outcome == Outcome::NoAnswer;
    if (QuilloTransportFailed)
        QuilloServiceProblem = QStringLiteral("The Quillo label service at ") + host
                               + QStringLiteral(" could not be reached: ") + answer.reason + '.';
    return answer;
}

// Start of every operation.
void BeginOperation()
{
    // Must run before each operation's first Send, because Send never sets these back after a
    // failure.
    QuilloRequestOk = true;
    QuilloTransportFailed = false;
    QuilloServiceProblem.clear();
}

QJsonDocument ParseAnswer(const QString &body)
{
    // The message gives Qt's reason and the character offset where parsing stopped.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw QuilloAnswerError(QStringLiteral("The label service's answer could not be read: %1 at character %2.")
                                    .arg(error.errorString())
                                    .arg(error.offset));
    return document;
}

// Empty text (a failed request's body handed on) reads as an object without members.
QJsonObject ParseObject(const QString &body)
{
    // A blank body gives an empty object, so a member read from it comes out as empty text.
    if (body.trimmed().isEmpty())
        return QJsonObject();
    const QJsonDocument document = ParseAnswer(body);
    if (!document.isObject())
        throw QuilloAnswerError(QStringLiteral("The label service's answer is not a JSON object."));
    return document.object();
}

QJsonArray ParseArray(const QString &body)
{
    if (body.trimmed().isEmpty())
        return QJsonArray();
    const QJsonDocument document = ParseAnswer(body);
    if (!document.isArray())
        throw QuilloAnswerError(QStringLiteral("The label service's answer is not a JSON array."));
    return document.array();
}

QJsonObject ItemObject(const QJsonValue &item)
{
    if (!item.isObject())
        throw QuilloAnswerError(QStringLiteral("An item of the label service's answer is not a JSON object."));
    return item.toObject();
}

// A missing member is undefined, which QuilloValueText turns into empty text.
QString MemberText(const QString &body, const QString &name)
{
    return QuilloValueText(ParseObject(body).value(name));
}

// A JSON string literal.
QString JsonString(const QString &text)
{
    // Qt's JSON writer does the escaping. The one-item array `["a\"b"]` is cut to `"a\"b"` by
    // dropping its first and last characters.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // ["..."] -> "..."
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// Fetches one member of an object answer and stores the body when told.
QString MemberOperation(const QStringList &segments, const QString &member, bool store)
{
    // The body is stored only after a 2xx answer, so a failed request leaves QuilloLastResponse
    // unchanged.
    const Answer answer = Send("GET", segments);
    if (answer.outcome != Outcome::Answered)
        return QString();
    if (store)
        QuilloLastResponse = answer.body;
    return MemberText(answer.body, member);
}

} // namespace

QString QuilloValueText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        // Integers stay whole: Qt keeps them as qint64.
        const QVariant variant = value.toVariant();
        // A JSON integer such as 12345678901 comes back as "12345678901" and not in double form.
        if (variant.typeId() == QMetaType::LongLong)
            return QString::number(variant.toLongLong());
        // Other numbers use the shortest text that reads back the same, without an exponent: 0.1
        // gives "0.1" and 1e-7 gives "0.0000001".
        return QString::number(value.toDouble(), 'f', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default:
        return QString();
    }
}

QString GetOrganization()
{
    SuppressErrorReportsGuard quiet;
    BeginOperation();
    const Answer answer = Send("GET", {QStringLiteral("/organizations")});
    if (answer.outcome != Outcome::Answered)
        return QString();
    QuilloLastResponse = answer.body;
    // The body is parsed twice, once here and once in JSonStringArray. QuilloOrgAdminIds keeps
    // only the string items, while QuilloOrgAdmins keeps the whole member as JSON text. The id is
    // returned but not stored in QuilloOrgId.
    const QJsonObject object = ParseObject(answer.body);
    QStringList admins;
    JsonStringArray(answer.body, QStringLiteral("admins"), admins);
    QuilloOrgAdmins = QuilloValueText(object.value(QStringLiteral("admins")));
    QuilloOrgAdminIds = admins;
    return QuilloValueText(object.value(QStringLiteral("id")));
}

QString FindUserIdByEmail(const QString &email)
{
    SuppressErrorReportsGuard quiet;
    BeginOperation();
    // Only A-Z are lowered: the service keeps other letters as they are.
    QString lowered = email;
    for (QChar &c : lowered)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    return MemberOperation({QStringLiteral("/users"), lowered}, QStringLiteral("uuid"), true);
}

QString GetUserEmail(const QString &uid)
{
    SuppressErrorReportsGuard quiet;
    BeginOperation();
    return MemberOperation({QStringLiteral("/users"), uid}, QStringLiteral("email"), true);
}

QString AddLabelAttachment(const QString &lid, const QString &title, const QString &file)
{
    SuppressErrorReportsGuard quiet;
    BeginOperation();
    const QString json = QStringLiteral("{\"type\":\"DOCUMENT\",\"title\":") + JsonString(title)
                         + QStringLiteral(",\"file\":") + JsonString(file) + QLatin1Char('}');
    QuilloLastJson = json;
    const Answer answer = Send("POST", {QStringLiteral("/bits"), lid, QStringLiteral("/attachments")}, json.toUtf8());
    if (answer.outcome != Outcome::Answered)
        return QString();
    QuilloLastResponse = answer.body;
    // The id stands between the answer's first 11 and last 10 characters.
    const qsizetype length = answer.body.size() - 21;
    return length > 0 ? answer.body.mid(11, length) : QString();
}

QString GetLabel(const QString &lid)
{
    SuppressErrorReportsGuard quiet;
    BeginOperation();
    const Answer answer = Send("GET", {QStringLiteral("/bits"), lid});
    // The body is returned without being stored in QuilloLastResponse.
    return answer.outcome == Outcome::Answered ? answer.body : QString();
}

QString CreateProject(const QString &name)
{
    SuppressErrorReportsGuard quiet;
    BeginOperation();
    QJsonArray admins;
    // QuilloOrgAdmins is the text GetOrganization stored and must be a JSON array. When it is
    // blank the project is created with "admins":[].
    if (!QuilloOrgAdmins.trimmed().isEmpty()) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(QuilloOrgAdmins.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !document.isArray())
            throw QuilloAnswerError(QStringLiteral("The organization's administrators could not be read."));
        admins = document.array();
    }
    const QString json = QStringLiteral("{\"name\":") + JsonString(name)
                         + QStringLiteral(",\"privateLabels\":false,\"membersCanInvite\":true,\"admins\":")
                         + QString::fromUtf8(QJsonDocument(admins).toJson(QJsonDocument::Compact))
                         + QLatin1Char('}');
    QuilloLastJson = json;
    const Answer answer = Send("POST", {QStringLiteral("/projects")}, json.toUtf8());
    if (answer.outcome != Outcome::Answered)
        return QString();
    QuilloLastResponse = answer.body;
    // A 2xx answer with an empty body gives an empty id, with QuilloRequestOk still true.
    if (answer.body.isEmpty())
        return QString();
    return MemberText(answer.body, QStringLiteral("id"));
}

QString GetProjects()
{
    SuppressErrorReportsGuard quiet;
    BeginOperation();
    const Answer answer = Send("GET", {QStringLiteral("/projects")});
    if (answer.outcome != Outcome::Answered)
        return QString();
    QuilloLastResponse = answer.body;
    return answer.body;
}

QString GetProject(const QString &pid)
{
    SuppressErrorReportsGuard quiet;
    BeginOperation();
    const Answer answer = Send("GET", {QStringLiteral("/projects"), pid});
    return answer.outcome == Outcome::Answered ? answer.body : QString();
}

bool DeleteLabel(const QString &lid)
{
    SuppressErrorReportsGuard quiet;
    BeginOperation();
    // Any 2xx status counts as deleted, and the body is ignored.
    return Send("DELETE", {QStringLiteral("/bits"), lid}).outcome == Outcome::Answered;
}

bool DeleteProject(const QString &pid)
{
    SuppressErrorReportsGuard quiet;
    BeginOperation();
    return Send("DELETE", {QStringLiteral("/projects"), pid}).outcome == Outcome::Answered;
}

int GetProjectLabelIds(const QString &pid, QStringList &ids)
{
    SuppressErrorReportsGuard quiet;
    ids.clear();
    BeginOperation();
    const Answer answer = Send("GET", {QStringLiteral("/projects"), pid, QStringLiteral("/bits")});
    if (answer.outcome != Outcome::Answered)
        return -1;
    QuilloLastResponse = answer.body;
    QStringList found;
    for (const QJsonValue &item : ParseArray(answer.body))
        found << QuilloValueText(ItemObject(item).value(QStringLiteral("id")));
    ids = found;
    return int(ids.size());
}

void GetLatestLabelScan(const QString &lid, qint64 &time, QString &logger)
{
    SuppressErrorReportsGuard quiet;
    time = 0;
    logger.clear();
    BeginOperation();
    const Answer answer = Send("GET", {QStringLiteral("/bits"), lid, QStringLiteral("/logs")});
    if (answer.outcome != Outcome::Answered)
        return;
    qint64 latest = 0;
    QString latestLogger;
    for (const QJsonValue &item : ParseArray(answer.body)) {
        const QJsonObject scan = ItemObject(item);
        // "time" may be a number or a string of digits. Any other text reads as 0 and is therefore
        // never taken as the latest.
        const qint64 seen = QuilloValueText(scan.value(QStringLiteral("time"))).toLongLong();
        if (seen > latest) {
            latest = seen;
            latestLogger = QuilloValueText(scan.value(QStringLiteral("loggerName")));
        }
    }
    time = latest;
    logger = latestLogger;
}

bool DeleteLabelAttachment(const QString &lid, const QString &attachmentId)
{
    SuppressErrorReportsGuard quiet;
    BeginOperation();
    return Send("DELETE", {QStringLiteral("/bits"), lid, QStringLiteral("/attachments"), attachmentId}).outcome
           == Outcome::Answered;
}

double UnixTimeToLocal(qint64 seconds)
{
    // Day 25569 is 1970-01-01.
    return UtcToLocal(25569.0) + double(seconds) / 86400.0;
}

double GreatCircleKm(double lat1, double lon1, double lat2, double lon2)
{
    // Places both points on a unit sphere and takes the straight chord between them. asin(chord /
    // 2) is half the central angle, so the factor is twice the sphere's radius in km. For (0,0)
    // and (0,180) the chord is 2, asin(1) is π/2, and the result is about 20021 km.
    const double toRadians = M_PI / 180.0;
    const double dlon = (lon1 - lon2) * toRadians;
    const double a = lat1 * toRadians;
    const double b = lat2 * toRadians;
    const double dz = std::sin(a) - std::sin(b);
    const double dx = std::cos(dlon) * std::cos(a) - std::cos(b);
    const double dy = std::sin(dlon) * std::cos(a);
    return std::asin(std::sqrt(dx * dx + dy * dy + dz * dz) / 2.0) * 12745.6;
}

void JsonStringArray(const QString &json, const QString &name, QStringList &items)
{
    items.clear();
    // A missing member or one that is not an array gives no items, and items that are not strings
    // are skipped. A blank text gives no items, and unreadable text throws through ParseObject.
    for (const QJsonValue &item : ParseObject(json).value(name).toArray())
        if (item.isString())
            items << item.toString();
}
