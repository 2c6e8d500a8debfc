#pragma once
// A folder swapped after the program's walk has held it: the layout of a
// share the shop users write, a root-only folder beside it, the shop user's
// link to that folder, and the exchange (renameat2 RENAME_EXCHANGE) of a
// folder of the share with that link. Root only (the caller skips
// otherwise, see OtherAccounts.h).
#include "tests/support/OtherAccounts.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Every entry of a folder as lstat tells it (owner, group, mode, size) with a
// digest of a regular file's bytes; what a folder swapped into a root-only
// one would change there.
inline QStringList FolderState(const QString &folder)
{
    QStringList out;
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        const QString path = QDir(folder).filePath(name);
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            out << name + " unreadable";
            continue;
        }
        QString line = QStringLiteral("%1 %2:%3 %4 %5").arg(name).arg(st.st_uid).arg(st.st_gid).arg(st.st_mode, 0, 8).arg(
            qint64(st.st_size));
        if (S_ISREG(st.st_mode)) {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly))
                line += " " + QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
        }
        out << line;
        if (S_ISDIR(st.st_mode))
            for (const QString &inner : FolderState(path))
                out << name + "/" + inner;
    }
    return out;
}

// root/share/ (0777: the users write it) holding data/ (root:users 2775)
// with Backup/ in it; root/secret/ (root 0700) with Backup/ in it, both for
// root's 0600 files; share/swap, the shop user's link to secret/, and
// data/bswap, the shop user's link to secret/Backup/.
struct HeldFolderSwap {
    QString share, data, backup, secret, secretBackup;
    OtherAccounts accounts{};
    bool swappedData = false, swappedBackup = false;

    HeldFolderSwap(const QString &root, const OtherAccounts &other) : accounts(other)
    {
        share = root + "share/";
        data = share + "data/";
        backup = data + "Backup/";
        secret = root + "secret/";
        secretBackup = secret + "Backup/";
        for (const QString &f : {backup, secretBackup})
            QDir().mkpath(f);
        ::chmod(QFile::encodeName(share).constData(), 0777);
        for (const QString &f : {data, backup}) {
            ::chown(QFile::encodeName(f).constData(), 0, accounts.usersGid);
            ::chmod(QFile::encodeName(f).constData(), 02775);
        }
        for (const QString &f : {secret, secretBackup})
            ::chmod(QFile::encodeName(f).constData(), 0700);
        link(secret, share + "swap");
        link(secretBackup, data + "bswap");
    }
    ~HeldFolderSwap() { restore(); }

    // Root's file, 0600, in the root-only folder.
    void secretFile(const QString &path, const QByteArray &bytes) const
    {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(bytes);
        f.close();
        ::chmod(QFile::encodeName(path).constData(), 0600);
    }

    // data/ exchanged with share/swap (the link), or back. The state follows
    // only an exchange that took place, so restore() never swaps on its own.
    bool swapData()
    {
        if (!exchange(share + "data", share + "swap"))
            return false;
        swappedData = !swappedData;
        return true;
    }
    // data/Backup/ exchanged with data/bswap, or back.
    bool swapBackup()
    {
        if (!exchange(data + "Backup", data + "bswap"))
            return false;
        swappedBackup = !swappedBackup;
        return true;
    }
    // Every swap undone.
    void restore()
    {
        if (swappedData)
            swapData();
        if (swappedBackup)
            swapBackup();
    }

private:
    void link(const QString &to, const QString &at) const
    {
        const QByteArray name = QFile::encodeName(at);
        ::symlink(QFile::encodeName(to).constData(), name.constData());
        ::lchown(name.constData(), accounts.nobodyUid, accounts.nobodyGid);
    }
    static bool exchange(const QString &a, const QString &b)
    {
        return ::renameat2(AT_FDCWD, QFile::encodeName(a).constData(), AT_FDCWD, QFile::encodeName(b).constData(),
                           RENAME_EXCHANGE)
               == 0;
    }
};
