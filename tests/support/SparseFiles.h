#pragma once
// A file far larger than any the program reads whole, that takes no room on
// the disk (its tail a hole), and the count of bytes this process has read:
// a reader that stops at its bound reads a little of it, one that does not
// reads it all (or runs out of memory first).
#include <QByteArray>
#include <QFile>
#include <QString>

// Writes head at the start of the file and extends it to size bytes.
inline bool WriteSparseFile(const QString &path, const QByteArray &head, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(head) != head.size())
        return false;
    return f.resize(size);
}

// The bytes read() has answered this process so far (/proc/self/io
// "rchar"); -1 when the kernel does not say.
inline qint64 BytesReadSoFar()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

// 64 GiB: reading it whole would take minutes and more memory than a test
// machine has.
constexpr qint64 kHugeSparseSize = qint64(64) << 30;
