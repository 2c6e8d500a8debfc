/*
 * Reads an INI file into preamble lines and sections, with each line keeping its original text, so
 * that saving writes untouched lines back exactly and rewrites only the values that changed or
 * were added. Names are matched without case, and the first match wins. Writes only mark the store
 * dirty; save(), which the destructor calls when the store is dirty and readable, writes out the
 * whole file. A store under a plain path saves through QSaveFile, and one beside a schedule reads
 * and replaces its file through a held folder. A file that could not be read is not overwritten.
 */
#include "platform/IniStore.h"

#include "platform/OwnedTemporaries.h"
#include "platform/TrustedLinks.h"

#include "platform/DateSerial.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QStringDecoder>
#include <QtDebug>

#include <cmath>

namespace {

bool sameName(const QString &a, const QString &b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

bool hasLineBreak(const QString &s)
{
    return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r'));
}

bool enclosedInQuotes(const QString &s)
{
    // At least two characters are needed, so a lone quote is not taken as an empty quoted value.
    return s.size() >= 2 && s.front() == QLatin1Char('"') && s.back() == QLatin1Char('"');
}

// The text written after "name=". Plain values go as they are; only a value
// that would break the line, or that a reader would take for a quoted one,
// is quoted with its breaks, quotes and backslashes escaped.
QString encodeValue(const QString &value)
{
    // Example: the value "a" in quotes would be read back without its quotes, so it is written as
    // "\"a\"", which decodeValue turns back into the original.
    if (!hasLineBreak(value) && !enclosedInQuotes(value.trimmed()))
        return value;
    QString out;
    out.reserve(value.size() + 8);
    out += QLatin1Char('"');
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '"': out += QLatin1String("\\\""); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\n': out += QLatin1String("\\n"); break;
        default: out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

QString decodeValue(const QString &raw)
{
    // An unquoted value loses its surrounding spaces.
    const QString t = raw.trimmed();
    if (!enclosedInQuotes(t))
        return t;
    const QString inner = t.mid(1, t.size() - 2);
    QString out;
    out.reserve(inner.size());
    for (qsizetype i = 0; i < inner.size(); ++i) {
        const QChar c = inner.at(i);
        // Escapes other than backslash, quote, n and r, as well as a trailing lone backslash, are
        // kept as written, backslash included.
        if (c == QLatin1Char('\\') && i + 1 < inner.size()) {
            const QChar n = inner.at(i + 1);
            if (n == QLatin1Char('\\') || n == QLatin1Char('"')) {
                out += n;
                ++i;
                continue;
            }
            if (n == QLatin1Char('n') || n == QLatin1Char('r')) {
                out += QLatin1Char(n == QLatin1Char('n') ? '\n' : '\r');
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// Accepts "$1F" and "0x1F" as hexadecimal (both are 31) as well as plain decimal. On failure,
// value is left as it was.
bool parseInteger(const QString &text, int &value)
{
    const QString t = text.trimmed();
    bool ok = false;
    int v = 0;
    if (t.startsWith(QLatin1Char('$')))
        v = t.mid(1).toInt(&ok, 16);
    else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = t.mid(2).toInt(&ok, 16);
    else
        v = t.toInt(&ok, 10);
    if (ok)
        value = v;
    return ok;
}

bool parseReal(const QString &text, double &value)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    // Non-finite results are refused, so a stored "inf" or "nan" makes the reader return its
    // default.
    if (!ok || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

QString realText(double value)
{
    // The shortest text that converts back to the same double, so writeFloat followed by readFloat
    // returns the value exactly.
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace

IniStore::IniStore(const QString &filePath, IniPlace place) : m_path(filePath), m_place(place)
{
    load();
}

IniStore::IniStore(std::shared_ptr<const HeldFolder> folder, const QString &name, const QString &filePath,
                   qint64 maxBytes)
    : m_path(filePath), m_place(IniPlace::BesideSchedule), m_folder(std::move(folder)), m_name(name),
      m_maxBytes(maxBytes)
{
    // Without a folder the store stays unreadable, so save() refuses and the destructor writes
    // nothing.
    if (!m_folder) {
        m_readable = false;
        m_loadError = QStringLiteral("No settings file name");
        return;
    }
    load();
}

IniStore IniStore::forKey(const QString &keyName)
{
    return IniStore(keyFilePath(keyName));
}

IniStore::~IniStore()
{
    // A failed save here is only logged, because a destructor cannot report it. Callers that need
    // the result call save() themselves.
    if (m_dirty && m_readable && !save())
        qWarning("Could not save the settings file %s: %s", qPrintable(m_path),
                 qPrintable(m_saveError));
}

QString IniStore::settingsFolder()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, and ~/.config is used instead. The result always ends
    // with a slash.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    base = QDir::cleanPath(base);
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base + QStringLiteral("Tarnwick/");
}

QString IniStore::keyFilePath(const QString &keyName)
{
    // Backslashes count as separators too, and empty or blank levels are skipped. Example:
    // "Prefs\Window" becomes the settings folder plus "Prefs/Window.ini". A "." or ".." level, or
    // a NUL character, gives an empty path, which load() treats as no file name.
    QStringList levels;
    const QStringList parts = QString(keyName).replace(QLatin1Char('\\'), QLatin1Char('/'))
                                  .split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const QString p = part.trimmed();
        if (p.isEmpty())
            continue;
        if (p == QLatin1String(".") || p == QLatin1String("..") || p.contains(QChar(0)))
            return QString();
        levels.append(p);
    }
    if (levels.isEmpty())
        return QString();
    return settingsFolder() + levels.join(QLatin1Char('/')) + QStringLiteral(".ini");
}

void IniStore::load()
{
    // Cleared first, so that an early return leaves an empty store rather than stale content.
    m_preamble.clear();
    m_sections.clear();
    if (m_path.isEmpty()) {
        m_readable = false;
        m_loadError = QStringLiteral("No settings file name");
        return;
    }
    QByteArray data;
    if (m_place == IniPlace::BesideSchedule) {
        if (!m_folder) {
            const TrustedPath at = ResolveTrustedFolder(m_path);
            LogUntrustedLink(at, QStringLiteral("reading ") + m_path);
            if (!at.ok()) {
                m_readable = false;
                m_loadError = at.error;
                return;
            }
            m_folder = at.folder;
            m_name = at.name;
        }
        QString error;
        // One byte past the bound tells a longer file, which is not read.
        const NameRead read =
            ReadFileAt(*m_folder, m_name, &data, nullptr, &error, m_maxBytes < 0 ? -1 : m_maxBytes + 1);
        if (read == NameRead::Missing)
            return;  // a new file (a link at the name is none)
        if (read == NameRead::Failed) {
            m_readable = false;
            m_loadError = error;
            return;
        }
        if (m_maxBytes >= 0 && data.size() > m_maxBytes) {
            m_readable = false;
            m_loadError = QStringLiteral("The file is larger than %1 bytes and was not read.").arg(m_maxBytes);
            return;
        }
    } else {
        const QFileInfo info(m_path);
        if (!info.exists())
            return;  // a new file
        if (info.isDir()) {
            m_readable = false;
            m_loadError = QStringLiteral("The path names a folder");
            return;
        }
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly)) {
            m_readable = false;
            m_loadError = file.errorString();
            return;
        }
        data = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            m_readable = false;
            m_loadError = file.errorString();
            return;
        }
    }
    // The byte order mark is remembered so that save() writes it back.
    if (data.startsWith("\xEF\xBB\xBF")) {
        m_bom = true;
        data.remove(0, 3);
    }
    // A single CRLF anywhere makes every line be saved with CRLF; otherwise lines end with LF.
    if (data.contains("\r\n"))
        m_newline = QStringLiteral("\r\n");

    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(data);
    // Bytes that are not valid UTF-8 are read as Latin-1, which maps each byte to one character,
    // so nothing is lost on reading.
    if (utf8.hasError())
        text = QString::fromLatin1(data);  // a file written in a single-byte code page

    QStringList lines = text.split(QLatin1Char('\n'));
    // Dropping the empty piece after a final newline keeps save() from adding a blank line at each
    // round trip.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    Section *current = nullptr;
    for (QString raw : lines) {
        if (raw.endsWith(QLatin1Char('\r')))
            raw.chop(1);
        const QString t = raw.trimmed();
        if (t.startsWith(QLatin1Char('['))) {
            const qsizetype close = t.indexOf(QLatin1Char(']'));
            // A line that starts with "[" but has no "]" falls through and is kept as an ordinary
            // line.
            if (close > 0) {
                m_sections.append(Section{t.mid(1, close - 1).trimmed(), raw, {}});
                current = &m_sections.last();
                continue;
            }
        }
        Line line;
        line.text = raw;
        const bool comment = t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('#'));
        const qsizetype eq = raw.indexOf(QLatin1Char('='));
        // Name=value lines before the first section stay in the preamble as plain text, and so do
        // comment lines. eq > 0 keeps a line such as "=x" from becoming a value with no name.
        if (current && !comment && eq > 0) {
            const QString name = raw.left(eq).trimmed();
            if (!name.isEmpty()) {
                line.kind = Line::Value;
                line.name = name;
                line.value = raw.mid(eq + 1);
            }
        }
        (current ? current->lines : m_preamble).append(line);
    }
}

IniStore::Section *IniStore::findSection(const QString &name)
{
    const QString n = name.trimmed();
    for (Section &s : m_sections)
        if (sameName(s.name, n))
            return &s;
    return nullptr;
}

const IniStore::Section *IniStore::findSection(const QString &name) const
{
    // Shares the lookup of the non-const overload; the pointer it returns is only read through.
    return const_cast<IniStore *>(this)->findSection(name);
}

const IniStore::Line *IniStore::findValue(const QString &section, const QString &name) const
{
    const QString sec = section.trimmed();
    const QString n = name.trimmed();
    // A section may appear more than once in a hand-written file; the first
    // value found wins, as with the classic reader.
    for (const Section &s : m_sections) {
        if (!sameName(s.name, sec))
            continue;
        for (const Line &l : s.lines)
            if (l.kind == Line::Value && sameName(l.name, n))
                return &l;
    }
    return nullptr;
}

bool IniStore::lookup(const QString &section, const QString &name, QString &value) const
{
    const Line *l = findValue(section, name);
    if (!l)
        return false;
    value = decodeValue(l->value);
    return true;
}

QString IniStore::readString(const QString &section, const QString &name,
                             const QString &defaultValue) const
{
    QString v;
    return lookup(section, name, v) ? v : defaultValue;
}

int IniStore::readInteger(const QString &section, const QString &name, int defaultValue) const
{
    QString s;
    int v = defaultValue;
    // Text that is not an integer gives the default, the same as a missing value.
    if (lookup(section, name, s) && parseInteger(s, v))
        return v;
    return defaultValue;
}

bool IniStore::readBool(const QString &section, const QString &name, bool defaultValue) const
{
    QString s;
    if (!lookup(section, name, s))
        return defaultValue;
    s = s.trimmed();
    // Only "1", "0", "true" and "false" (in any case) are understood; for example, "yes" gives the
    // default.
    if (s == QLatin1String("1") || sameName(s, QStringLiteral("true")))
        return true;
    if (s == QLatin1String("0") || sameName(s, QStringLiteral("false")))
        return false;
    return defaultValue;
}

double IniStore::readFloat(const QString &section, const QString &name, double defaultValue) const
{
    QString s;
    double v = defaultValue;
    if (lookup(section, name, s) && parseReal(s, v))
        return v;
    return defaultValue;
}

double IniStore::readDate(const QString &section, const QString &name, double defaultValue) const
{
    QString s;
    if (!lookup(section, name, s))
        return defaultValue;
    double v = defaultValue;
    // Tries the text form first and then a plain number, the two forms writeDate produces.
    if (StorageTextToDateSerial(s, v) || parseReal(s, v))
        return v;
    return defaultValue;
}

bool IniStore::validSectionName(const QString &name)
{
    const QString n = name.trimmed();
    // A "]" would end the header early when it is read back, and a line break would split it.
    return !n.isEmpty() && !n.contains(QLatin1Char(']')) && !hasLineBreak(n);
}

bool IniStore::validValueName(const QString &name)
{
    const QString n = name.trimmed();
    // An "=" would move the split point, and a name starting with "[", ";" or "#" would be read
    // back as a section header or a comment.
    return !n.isEmpty() && !n.contains(QLatin1Char('=')) && !hasLineBreak(n)
           && !n.startsWith(QLatin1Char('[')) && !n.startsWith(QLatin1Char(';'))
           && !n.startsWith(QLatin1Char('#'));
}

bool IniStore::writeString(const QString &section, const QString &name, const QString &value)
{
    if (!validSectionName(section) || !validValueName(name))
        return false;
    const QString sec = section.trimmed();
    const QString n = name.trimmed();
    const QString encoded = encodeValue(value);

    if (const Line *found = findValue(sec, n)) {
        Line &line = const_cast<Line &>(*found);
        // Comparing the decoded texts keeps the line as it was written: an existing "name= abc" is
        // left alone when "abc" is written.
        if (line.value == encoded || decodeValue(line.value) == decodeValue(encoded))
            return true;  // unchanged: keep the line as it was written
        line.value = encoded;
        // A changed value is written as name=value, which drops the spacing around "=" that the
        // original line had.
        line.text = line.name + QLatin1Char('=') + encoded;
        m_dirty = true;
        return true;
    }

    Section *s = findSection(sec);
    if (!s) {
        // Keep one blank line between the last section and the new one.
        QList<Line> &tail = m_sections.isEmpty() ? m_preamble : m_sections.last().lines;
        const bool anyContent = !m_preamble.isEmpty() || !m_sections.isEmpty();
        // A blank line is appended only when the previous part does not already end in one. A
        // preamble with no sections gets one only when its last line has text.
        if (anyContent && (tail.isEmpty() ? !m_sections.isEmpty()
                                          : !tail.last().text.trimmed().isEmpty()))
            tail.append(Line{});
        m_sections.append(Section{sec, QLatin1Char('[') + sec + QLatin1Char(']'), {}});
        s = &m_sections.last();
    }
    Line line;
    line.kind = Line::Value;
    line.name = n;
    line.value = encoded;
    line.text = n + QLatin1Char('=') + encoded;
    // New values go after the section's last non-blank line.
    qsizetype at = s->lines.size();
    // Inserting before the section's trailing blank lines keeps the blank line that separates it
    // from the next section.
    while (at > 0 && s->lines.at(at - 1).text.trimmed().isEmpty())
        --at;
    s->lines.insert(at, line);
    m_dirty = true;
    return true;
}

bool IniStore::writeInteger(const QString &section, const QString &name, int value)
{
    return writeString(section, name, QString::number(value));
}

bool IniStore::writeBool(const QString &section, const QString &name, bool value)
{
    return writeString(section, name, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool IniStore::writeFloat(const QString &section, const QString &name, double value)
{
    return writeString(section, name, realText(value));
}

bool IniStore::writeDate(const QString &section, const QString &name, double serial)
{
    // The readable form holds milliseconds; a serial it cannot carry (outside
    // the years 1 to 9999) is written as a plain number.
    QString text = DateSerialToStorageText(serial);
    double back = 0;
    // The text is read back and compared to within one millisecond; a text that fails to parse or
    // to match falls back to the plain number.
    if (!StorageTextToDateSerial(text, back) || std::fabs(back - serial) > 1.0 / 86400000.0)
        text = realText(serial);
    return writeString(section, name, text);
}

bool IniStore::sectionExists(const QString &section) const
{
    return findSection(section) != nullptr;
}

bool IniStore::valueExists(const QString &section, const QString &name) const
{
    return findValue(section, name) != nullptr;
}

QStringList IniStore::readSection(const QString &section) const
{
    QStringList names;
    const QString sec = section.trimmed();
    for (const Section &s : m_sections) {
        if (!sameName(s.name, sec))
            continue;
        for (const Line &l : s.lines)
            if (l.kind == Line::Value && !names.contains(l.name, Qt::CaseInsensitive))
                names.append(l.name);
    }
    return names;
}

QStringList IniStore::readSections() const
{
    QStringList names;
    for (const Section &s : m_sections)
        if (!s.name.isEmpty() && !names.contains(s.name, Qt::CaseInsensitive))
            names.append(s.name);
    return names;
}

void IniStore::eraseSection(const QString &section)
{
    const QString sec = section.trimmed();
    // Every copy of a section repeated in the file is removed, not only the first.
    const auto removed = m_sections.removeIf([&](const Section &s) { return sameName(s.name, sec); });
    if (removed > 0)
        m_dirty = true;
}

void IniStore::deleteKey(const QString &section, const QString &name)
{
    const QString sec = section.trimmed();
    const QString n = name.trimmed();
    for (Section &s : m_sections) {
        if (!sameName(s.name, sec))
            continue;
        // Removes the value from every copy of the section, so a later copy cannot show through
        // after a delete.
        const auto removed = s.lines.removeIf(
            [&](const Line &l) { return l.kind == Line::Value && sameName(l.name, n); });
        if (removed > 0)
            m_dirty = true;
    }
}

bool IniStore::save()
{
    m_saveError.clear();
    // An unchanged store writes nothing and reports whether it could be read.
    if (!m_dirty)
        return m_readable;
    if (!m_readable) {
        // Never replace a file whose content could not be read.
        m_saveError = m_loadError;
        return false;
    }
    QStringList out;
    for (const Line &l : m_preamble)
        out.append(l.text);
    for (const Section &s : m_sections) {
        out.append(s.header);
        for (const Line &l : s.lines)
            out.append(l.text);
    }
    QByteArray data;
    if (m_bom)
        data = "\xEF\xBB\xBF";
    // An empty store writes only the byte order mark, if the file had one, and otherwise an empty
    // file.
    if (!out.isEmpty())
        data += (out.join(m_newline) + m_newline).toUtf8();

    if (m_place == IniPlace::BesideSchedule) {
        // Into the folder it was read from, whatever its name leads to now.
        if (!m_folder) {
            m_saveError = QStringLiteral("No settings file name");
            return false;
        }
        if (!ReplaceFileAt(*m_folder, m_name, m_folder->shown(m_name), data, QStringLiteral(".TarnwickIni"),
                           &m_saveError))
            return false;
        m_dirty = false;
        return true;
    }
    const QString folder = QFileInfo(m_path).absolutePath();
    // Missing parent folders are created first; without them QSaveFile could not create its
    // temporary file.
    if (!QDir().mkpath(folder)) {
        m_saveError = QStringLiteral("Could not create the folder ") + folder;
        return false;
    }
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        m_saveError = file.errorString();
        return false;
    }
    if (file.write(data) != data.size()) {
        m_saveError = file.errorString();
        // Cancelling leaves the existing file untouched. Only commit() replaces it.
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        m_saveError = file.errorString();
        return false;
    }
    m_dirty = false;
    return true;
}
