#pragma once
// A small INI file store. It keeps the per-user settings (one file per key
// name under $XDG_CONFIG_HOME/Tarnwick/) and reads and writes the program's
// INI-style files (view files, EmailParams.ini, Site.ini).
//
// Section and value names are matched ignoring case; the file keeps the case
// a name was first written with. Values are stored raw: commas, "@", "\" and
// any "=" after the first survive. Leading and trailing blanks of a value are
// trimmed on read, and a value enclosed in double quotes is read without them.
// A value holding a line break (or itself enclosed in quotes) is written in
// double quotes with \r, \n, \" and \\ escaped, so no value can break a line
// or start a section of its own.
//
// Comment lines (";" or "#") and lines the store does not understand are kept
// in place when the file is saved again. Changes are written atomically, by
// save() or when the store is destroyed with unsaved changes.

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// How a store meets a link at its file's name. BesideSchedule: a file in a
// folder every user of a schedule may write (the manager's view file): its
// folder is resolved by the rule for links (TrustedLinks.h) once, when the
// store is opened, and held; the file is read there (a link at its name, or
// anything but a regular file, counts as no file) and saved there by a
// temporary renamed over the name (the mode the old regular file's, or a new
// file's), so that what is saved is never read from another folder.
enum class IniPlace { Own, BesideSchedule };

class HeldFolder;

class IniStore {
public:
    // Opens an INI file by path (a missing file is an empty store).
    explicit IniStore(const QString &filePath, IniPlace place = IniPlace::Own);
    // A file at a name in a folder the caller's walk holds (as
    // BesideSchedule, without a walk of its own); filePath names it in
    // messages. maxBytes (when not negative): a longer file is not read and
    // the store is not readable (never saved over it).
    IniStore(std::shared_ptr<const HeldFolder> folder, const QString &name, const QString &filePath,
             qint64 maxBytes = -1);
    // The per-user file of a registry-style key name, e.g. "Tarnwick" or
    // "Software\Tarnwick\Default".
    static IniStore forKey(const QString &keyName);
    ~IniStore();

    IniStore(const IniStore &) = delete;
    IniStore &operator=(const IniStore &) = delete;

    // $XDG_CONFIG_HOME/Tarnwick/ (or ~/.config/Tarnwick/), with a trailing "/".
    static QString settingsFolder();
    // The file of a key name: settingsFolder() + key + ".ini", the key's levels
    // ("\" or "/") becoming sub-folders. Empty for a key that is empty or has a
    // "." or ".." level, so a key can never point outside the folder.
    static QString keyFilePath(const QString &keyName);

    QString filePath() const { return m_path; }
    // False when the file exists but could not be read (or no path was given);
    // loadError() then says why. Such a store is never saved over the file.
    bool isReadable() const { return m_readable; }
    QString loadError() const { return m_loadError; }

    // Values. A missing value, or one that does not convert, gives the default.
    QString readString(const QString &section, const QString &name,
                       const QString &defaultValue = QString()) const;
    int readInteger(const QString &section, const QString &name, int defaultValue = 0) const;
    // "1", "0", "true", "false" in any case; anything else gives the default.
    bool readBool(const QString &section, const QString &name, bool defaultValue = false) const;
    double readFloat(const QString &section, const QString &name, double defaultValue = 0.0) const;
    // A day serial, stored as "yyyy-MM-dd HH:mm:ss.zzz"; a plain number is read too.
    double readDate(const QString &section, const QString &name, double defaultValue) const;

    // Writes return false (and change nothing) for a name the file cannot hold:
    // empty, or a section name with "]" or a line break, or a value name with
    // "=" or a line break or starting with "[", ";" or "#".
    bool writeString(const QString &section, const QString &name, const QString &value);
    bool writeInteger(const QString &section, const QString &name, int value);
    bool writeBool(const QString &section, const QString &name, bool value);  // "1"/"0"
    bool writeFloat(const QString &section, const QString &name, double value);
    bool writeDate(const QString &section, const QString &name, double serial);

    bool sectionExists(const QString &section) const;
    bool valueExists(const QString &section, const QString &name) const;
    // Value names of a section in file order (first spelling of each), empty
    // when the section is missing.
    QStringList readSection(const QString &section) const;
    QStringList readSections() const;
    void eraseSection(const QString &section);
    void deleteKey(const QString &section, const QString &name);

    bool isDirty() const { return m_dirty; }
    // Writes the file atomically when something changed (creating its folder);
    // true when the file holds the store's content afterwards.
    bool save();
    QString saveError() const { return m_saveError; }

private:
    struct Line {
        enum Kind { Other, Value };
        Kind kind = Other;
        QString text;   // the line as read or as last written
        QString name;   // Value lines: the name, trimmed
        QString value;  // Value lines: the raw text after the first "="
    };
    struct Section {
        QString name;
        QString header;     // the header line as read
        QList<Line> lines;  // values, comments, blanks, unknown lines
    };

    void load();
    Section *findSection(const QString &name);
    const Section *findSection(const QString &name) const;
    const Line *findValue(const QString &section, const QString &name) const;
    bool lookup(const QString &section, const QString &name, QString &value) const;
    static bool validSectionName(const QString &name);
    static bool validValueName(const QString &name);

    QString m_path;
    IniPlace m_place = IniPlace::Own;
    // BesideSchedule: the folder the walk held and the file's name there.
    std::shared_ptr<const HeldFolder> m_folder;
    QString m_name;
    qint64 m_maxBytes = -1;
    QList<Line> m_preamble;  // lines before the first section
    QList<Section> m_sections;
    QString m_newline = QStringLiteral("\n");
    bool m_bom = false;
    bool m_readable = true;
    bool m_dirty = false;
    QString m_loadError;
    QString m_saveError;
};
