// tarnwick-sign: the signing key of the program's releases and the detached
// signatures the update check wants beside each downloadable program.
//
//   tarnwick-sign keygen <secret-key-file>   makes a key pair: the secret key
//                                            goes into the new file (mode 0600,
//                                            never over an existing file), the
//                                            public key (base64, for Site.ini
//                                            [Update] PublicKey) to standard output
//   tarnwick-sign sign <secret-key-file> <file>...   writes <file>.sig for each file
//   tarnwick-sign verify <public-key> <file>...      checks <file>.sig; exit 1 when one fails
//   tarnwick-sign manifest <secret-key-file> <file> <version> [<published-name>]
//                                            writes <file>.manifest: the name the
//                                            server offers the file under (default:
//                                            its own), its version (3 or 4
//                                            numbers without leading zeros)
//                                            and SHA-256, signed; the update check
//                                            installs nothing without it
//
// The secret key is never printed.

#include "integrations/ProgramUpdate.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int Usage()
{
    std::cerr << "usage: tarnwick-sign keygen <secret-key-file>\n"
                 "       tarnwick-sign sign <secret-key-file> <file>...\n"
                 "       tarnwick-sign verify <public-key-base64> <file>...\n"
                 "       tarnwick-sign manifest <secret-key-file> <file> <version> [<published-name>]\n";
    return 2;
}

bool WriteSecretKey(const char *path, const QByteArray &secretKey)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::cerr << "tarnwick-sign: cannot create " << path << ": " << std::strerror(errno) << "\n";
        return false;
    }
    ::fchmod(fd, 0600);  // whatever the umask says
    QByteArray text = secretKey.toBase64() + '\n';
    const bool ok = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    sodium_memzero(text.data(), size_t(text.size()));
    const bool closed = ::close(fd) == 0;
    if (!ok || !closed) {
        std::cerr << "tarnwick-sign: cannot write " << path << "\n";
        ::unlink(path);
        return false;
    }
    return true;
}

QByteArray ReadSecretKey(const char *path)
{
    QFile f(QString::fromLocal8Bit(path));
    if (!f.open(QIODevice::ReadOnly)) {
        std::cerr << "tarnwick-sign: cannot read " << path << "\n";
        return QByteArray();
    }
    QByteArray text = f.readAll().trimmed();
    const QByteArray key = QByteArray::fromBase64(text);
    sodium_memzero(text.data(), size_t(text.size()));
    if (key.size() != crypto_sign_SECRETKEYBYTES) {
        std::cerr << "tarnwick-sign: " << path << " holds no secret key\n";
        return QByteArray();
    }
    return key;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return Usage();
    const std::string command = argv[1];
    if (command == "keygen" && argc == 3) {
        QByteArray publicKey, secretKey;
        if (!MakeSigningKeyPair(publicKey, secretKey))
            return 1;
        const bool ok = WriteSecretKey(argv[2], secretKey);
        sodium_memzero(secretKey.data(), size_t(secretKey.size()));
        if (!ok)
            return 1;
        std::cout << publicKey.toBase64().constData() << "\n";
        return 0;
    }
    if (command == "sign" && argc >= 4) {
        QByteArray secretKey = ReadSecretKey(argv[2]);
        if (secretKey.isEmpty())
            return 1;
        int result = 0;
        for (int i = 3; i < argc; ++i) {
            const QString file = QString::fromLocal8Bit(argv[i]);
            const QByteArray signature = SignFile(file, secretKey);
            QFile out(file + QStringLiteral(".sig"));
            if (signature.isEmpty() || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)
                || out.write(signature) != signature.size() || !out.flush()) {
                std::cerr << "tarnwick-sign: cannot sign " << argv[i] << "\n";
                result = 1;
            }
        }
        sodium_memzero(secretKey.data(), size_t(secretKey.size()));
        return result;
    }
    if (command == "manifest" && (argc == 5 || argc == 6)) {
        QByteArray secretKey = ReadSecretKey(argv[2]);
        if (secretKey.isEmpty())
            return 1;
        const QString file = QString::fromLocal8Bit(argv[3]);
        const QString version = QString::fromLocal8Bit(argv[4]);
        const QString name = argc == 6 ? QString::fromLocal8Bit(argv[5]) : QFileInfo(file).fileName();
        const QByteArray manifest = MakeUpdateManifest(file, name, version, secretKey);
        sodium_memzero(secretKey.data(), size_t(secretKey.size()));
        QFile out(file + QStringLiteral(".manifest"));
        if (manifest.isEmpty() || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || out.write(manifest) != manifest.size() || !out.flush()) {
            std::cerr << "tarnwick-sign: cannot write a manifest for " << argv[3]
                      << " (a readable file and a version of 3 or 4 numbers without leading zeros "
                         "are needed)\n";
            return 1;
        }
        return 0;
    }
    if (command == "verify" && argc >= 4) {
        const QByteArray publicKey = QByteArray::fromBase64(QByteArray(argv[2]));
        int result = 0;
        for (int i = 3; i < argc; ++i) {
            const QString file = QString::fromLocal8Bit(argv[i]);
            QFile sig(file + QStringLiteral(".sig"));
            const QByteArray signature = sig.open(QIODevice::ReadOnly) ? sig.read(crypto_sign_BYTES + 1) : QByteArray();
            const bool ok = VerifyFileSignature(file, signature, publicKey);
            std::cout << argv[i] << (ok ? ": good signature\n" : ": BAD signature\n");
            if (!ok)
                result = 1;
        }
        return result;
    }
    return Usage();
}
