#pragma once
// A throwaway self-signed certificate for TLS tests, made at test time with
// openssl by tests/support/make-test-certificate: cert.pem and key.pem in the
// folder, for IP 127.0.0.1 and DNS localhost, so clients keep verifying the
// server and trust it through cert.pem alone. Link tarnwick_test_certificates.
#include <QProcess>
#include <QString>

struct TestCertificate {
    QString certificate;  // PEM
    QString key;          // PEM, unencrypted
    QString error;        // why none was made; empty on success
    bool ok() const { return error.isEmpty(); }
};

inline TestCertificate MakeTestCertificate(const QString &folder)
{
    TestCertificate out;
    QProcess make;
    make.start(QStringLiteral(TARNWICK_TEST_CERTIFICATE_SCRIPT), {folder});
    if (!make.waitForFinished(60000) || make.exitStatus() != QProcess::NormalExit || make.exitCode() != 0) {
        out.error = QStringLiteral("openssl could not make the test certificate: ")
                    + QString::fromLocal8Bit(make.readAllStandardError()) + make.errorString();
        return out;
    }
    out.certificate = folder + QStringLiteral("/cert.pem");
    out.key = folder + QStringLiteral("/key.pem");
    return out;
}
