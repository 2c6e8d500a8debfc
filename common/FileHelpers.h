#pragma once
// Failure-tolerant file and folder helpers. None of them raises: existence
// tests answer false, sizes -1, and a folder that cannot be made gives false.
// Folder texts carry a trailing "/".

#include <QString>
#include <QStringList>

class QWidget;

// True when a file or folder of that name exists; false for empty text.
bool PathExists(const QString &path);

// Size in bytes of a readable file; -1 when it is missing, a folder, or cannot
// be opened. The file's permissions are left as they are.
qint64 FileSizeOf(const QString &fileName);

// Last-write time of a file as a local day serial; NoDate (the blank date)
// when the file does not exist.
double FileDateOf(const QString &fileName);

// "/" appended unless the text is empty or already ends with it.
QString WithTrailingSlash(const QString &path);
// One trailing "/" removed.
QString WithoutTrailingSlash(const QString &path);

// The data folder the program falls back to when its program folder cannot
// be written: dataHome (when empty $XDG_DATA_HOME, or else ~/.local/share)
// + "/" + appTitle + "/".
QString FallbackDataFolder(const QString &appTitle, const QString &dataHome = QString());

// The text before its first "." (all of it when there is none). Note that a
// dot in a folder name cuts a full path there.
QString TextBeforeFirstDot(const QString &text);

// The user's temporary folder, with a trailing "/".
QString TempFolder();

// Creates a folder with every missing level. True when the folder exists
// afterwards. Only absolute local paths are created: relative paths and
// "//server/share" paths are never created (false when missing).
bool ForcePath(const QString &folder);

// Shows "<file> currently open by another application!" captioned "Can not
// create file" and returns true when the file exists and cannot be opened for
// writing; false when it is missing or writable. Nothing is deleted: the file
// is left as it was (a new one is written beside it and renamed over it).
bool WarnIfCannotWrite(const QString &fileName);

// Free bytes for this user on the file system holding the path (the nearest
// existing folder above it when it does not exist yet); -1 when unknown.
qint64 FolderFreeBytes(const QString &path);
// Free megabytes of the path's file system, plus one (so a full disk gives 1);
// 0 for a network path, for empty text and when it cannot be measured.
qint64 FreeDiskMB(const QString &path);

// True for "//server/share" paths, for paths starting with one of the
// configured network prefixes, and for paths on a network file system (NFS,
// SMB/CIFS, sshfs, ...).
bool IsNetworkPath(const QString &path);
// Local folders known to be network shares (mount points of the site). Empty
// by default.
void SetNetworkPathPrefixes(const QStringList &prefixes);
QStringList NetworkPathPrefixes();
// True when a file system type as the mount table names it ("nfs4", "cifs",
// "fuse.sshfs", ...) is a network file system.
bool IsNetworkFileSystemType(const QString &fsType);

// The folder picker (folders only, a new folder may be made in it), asked
// through the prompter's folder question. Returns the chosen folder, or empty
// text when cancelled.
QString BrowseForFolder(const QString &title, const QString &startFolder = QString());
