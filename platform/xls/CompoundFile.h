#pragma once
// Writes an OLE2 compound file (version 3, 512-byte sectors), the container
// of an Excel 97 workbook: a FAT (with DIFAT sectors past 109 FAT sectors),
// the mini FAT and mini stream for streams under 4,096 bytes, and a directory
// kept as a red-black tree.
//
// Paths name storages and streams with "/" between levels ("Workbook",
// "Store/Sub/Stream"); a storage is created by the first path through it.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class CompoundFile {
public:
    CompoundFile();
    ~CompoundFile();
    CompoundFile(const CompoundFile &) = delete;
    CompoundFile &operator=(const CompoundFile &) = delete;

    // Class ID of the root storage, 16 bytes (e.g. the workbook's).
    bool setRootClassId(const QByteArray &clsid, QString *error);
    // Time stamped on storages (not on streams, not the root's creation time).
    void setStorageTime(const QDateTime &time) { m_time = time; }

    bool addStorage(const QString &path, QString *error);
    bool addStream(const QString &path, const QByteArray &data, QString *error);

    // Reads a compound file (version 3 or 4 sectors); every storage and
    // stream, known or not, is kept with its class ID, times and state, and
    // written back by toBytes (as version 3). Damaged input (chains out of
    // bounds or looping, sizes past the limits) gives nothing.
    static std::unique_ptr<CompoundFile> fromBytes(const QByteArray &bytes, QString *error);
    // A stream's bytes; path parts are compared ignoring case.
    std::optional<QByteArray> streamData(const QString &path) const;
    // Replaces the bytes of an existing stream.
    bool replaceStream(const QString &path, const QByteArray &data, QString *error);
    // The largest file the reader takes.
    static constexpr qint64 MaxReadSize = qint64(1) << 30;

    // The whole file; nothing on error.
    std::optional<QByteArray> toBytes(QString *error) const;

    // Writes the file through a temporary file beside it: a failed save leaves
    // whatever file was there unchanged.
    bool save(const QString &fileName, QString *error) const;

    // The longest stream the writer accepts (a version-3 file keeps sizes
    // below 2 GB).
    static constexpr qint64 MaxStreamSize = 0x7FFFFFFF - 0x200000;

private:
    struct Entry;
    Entry *findOrCreate(const QString &path, bool stream, QString *error);
    Entry *find(const QString &path) const;

    std::unique_ptr<Entry> m_root;
    QDateTime m_time;
};

// Writes bytes to a temporary file beside the file (named for this process,
// see OwnedTemporaries.h) and renames it over the file: the old file stays
// whole until the new one is, whatever stops the write.
bool saveFileReplacing(const QString &fileName, const QByteArray &bytes, QString *error);
