#pragma once
// Client of the Quillo label and project service: one routine per remote
// operation, each one HTTPS request with a JSON answer, handing back plain
// texts. The state the callers read lives in the globals below.
//
// Every operation blocks its caller until the answer is in, but the request
// runs on a worker thread with its own network manager, so no timer, input
// or posted message of the caller's thread runs in the middle of one.
//
// Failures:
// - an HTTP error answer (and a redirect that is not followed): the failure
//   result, QuilloRequestOk false, QuilloLastResponse unchanged, no message;
// - no answer (time-out, refused connection, failed TLS handshake), no host
//   or key in Site.ini, or an id that is no path segment: the same, and for
//   the network cases QuilloTransportFailed as well;
// - an answer that cannot be read (malformed JSON, a top level of the wrong
//   kind) raises QuilloAnswerError.
// SuppressErrorReports is set for each operation and restored on every way out.

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <stdexcept>

extern bool QuilloRequestOk;        // false after an operation that failed
extern bool QuilloTransportFailed;  // the last operation got no answer at all
extern QString QuilloLastResponse;  // body of the last stored successful answer
extern QString QuilloLastJson;      // the last POST body built
extern QString QuilloOrgId;
extern QString QuilloOrgAdmins;     // JSON text of the organization's "admins"
extern QStringList QuilloOrgAdminIds;
extern QString QuilloPid;
extern QString QuilloJobID;
extern QString QuilloUserUid;
// Why the last operation could not reach the service, as one line for the
// user (the Site.ini key that is missing, or the network's reason); empty
// when it was answered or failed otherwise.
extern QString QuilloServiceProblem;
inline const QString QuilloServiceCaption = QStringLiteral("Quillo label service");

class QuilloAnswerError : public std::runtime_error {
public:
    explicit QuilloAnswerError(const QString &reason) : std::runtime_error(reason.toStdString()) {}
};

QString GetOrganization();
QString FindUserIdByEmail(const QString &email);
QString GetUserEmail(const QString &uid);
QString AddLabelAttachment(const QString &lid, const QString &title, const QString &file);
QString GetLabel(const QString &lid);
QString CreateProject(const QString &name);
QString GetProjects();
QString GetProject(const QString &pid);
bool DeleteLabel(const QString &lid);
bool DeleteProject(const QString &pid);
// ids is emptied first; -1 after a failure.
int GetProjectLabelIds(const QString &pid, QStringList &ids);
// The strictly largest "time" above 0 and the "loggerName" of the first item
// that has it; 0 and empty when there is none or after a failure.
void GetLatestLabelScan(const QString &lid, qint64 &time, QString &logger);
bool DeleteLabelAttachment(const QString &lid, const QString &attachmentId);

// Unix seconds as a local day serial.
double UnixTimeToLocal(qint64 seconds);
// Great-circle distance in km between two points given in degrees.
double GreatCircleKm(double lat1, double lon1, double lat2, double lon2);
// The string items of the named array member of a JSON object, in order.
// Empty text gives none; malformed JSON raises QuilloAnswerError.
void JsonStringArray(const QString &json, const QString &name, QStringList &items);

// A JSON value as the operations hand it on: strings as they are, integers as
// their decimal digits, other numbers in the shortest decimal text that reads
// back the same (never in exponent form), arrays and objects as compact JSON,
// null or missing as empty text.
class QJsonValue;
QString QuilloValueText(const QJsonValue &value);
