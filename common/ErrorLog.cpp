#include "common/ErrorLog.h"

#include "common/FileHelpers.h"
#include "common/FoundFiles.h"
#include "common/ProgramGlobals.h"
#include "common/SystemInfo.h"
#include "common/TextHelpers.h"
#include "platform/OwnedTemporaries.h"
#include "platform/TrustedLinks.h"

#include <QDateTime>
#include <QFile>
#include <QLoggingCategory>
#include <QStringDecoder>
#include <QStringList>

QString LastErrorLine;
QString LastErrorLocation;

namespace {

Q_LOGGING_CATEGORY(lcErrorLog, "tarnwick.errorlog")

// The log holds one report: a file longer than the bound was not written by
// the program and is not read at all (a sparse one would fill the memory).
QString TooLongText(const QString &shown)
{
    return QStringLiteral("The file %1 is larger than %2 bytes and was not read.").arg(shown).arg(kSmallFileBytes);
}

// Reads the log at the name in the folder, bounded: Failed with the reason in
// error when it is longer than the bound.
NameRead ReadLogAt(const HeldFolder &folder, const QString &name, QByteArray *bytes, QString *error)
{
    QByteArray data;
    const NameRead read = ReadFileAt(folder, name, &data, nullptr, error, kSmallFileBytes + 1);
    if (read == NameRead::Read && data.size() > kSmallFileBytes) {
        const QString why = TooLongText(folder.shown(name));
        qCWarning(lcErrorLog).noquote() << why;
        if (error)
            *error = why;
        return NameRead::Failed;
    }
    if (bytes)
        *bytes = data;
    return read;
}

bool containsAny(const QString &line, std::initializer_list<const char *> words)
{
    for (const char *w : words)
        if (line.contains(QLatin1String(w)))
            return true;
    return false;
}

QString decodeText(const QByteArray &data)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(data);
    return utf8.hasError() ? QString::fromLatin1(data) : text;
}

} // namespace

QString ErrorLogPath()
{
    if (ProgramFolder.isEmpty())
        return QString();
    return WithTrailingSlash(ProgramFolder) + ErrorLogFileName;
}

QString TextBefore(const QString &text, const QString &marker)
{
    if (marker.isEmpty())
        return text;
    const qsizetype at = text.indexOf(marker, 0, Qt::CaseInsensitive);
    return at < 0 ? text : text.left(at);
}

QString FromFirstParen(const QString &text)
{
    const qsizetype at = text.indexOf(QLatin1Char('('));
    return at < 0 ? text : text.mid(at);
}

QString RemoveUnitRefs(const QString &text, const QString &marker)
{
    if (marker.isEmpty())
        return text;
    QString out = text;
    qsizetype from = 0;
    for (;;) {
        const qsizetype start = out.indexOf(marker, from, Qt::CaseInsensitive);
        if (start < 0)
            break;
        const qsizetype close = out.indexOf(QLatin1Char(')'), start + marker.size());
        if (close < 0)
            break;  // no group after this one can close either
        out.remove(start, close + 1 - start);
        from = start;
    }
    return out;
}

QString CondenseStackText(const QString &text)
{
    static const char *const units[] = {
        " (Classes",   " (Controls", " (Stdctrls", " (variants.", " (sysutils.",  " (Forms",
        " (Registry",  " (Menus",    " (Graphics", " (DB.",       " (ADODB.",     " (OleCtrls.",
        " (Comobj.",   " (Dialogs",  " (FmxUtils", " (FileCtrl",  " (ExtCtrls",   " (System",
        " (GETMEM.INC", " (cx",      " (dx",       " (RPShell.",  " (Rpbase.",    " (RPSystem.",
    };
    QString out = TextBefore(text, QStringLiteral("Main Thread ID ="));
    for (const char *unit : units)
        out = RemoveUnitRefs(out, QLatin1String(unit));
    return out;
}

QString CollapseBlankLines(const QString &text)
{
    QString out;
    out.reserve(text.size());
    auto breakAt = [&text](qsizetype i) -> qsizetype {
        if (text.at(i) == QLatin1Char('\n'))
            return 1;
        if (text.at(i) == QLatin1Char('\r') && i + 1 < text.size()
            && text.at(i + 1) == QLatin1Char('\n'))
            return 2;
        return 0;
    };
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype len = breakAt(i);
        if (len == 0) {
            out += text.at(i++);
            continue;
        }
        out += text.mid(i, len);
        i += len;
        while (i < text.size()) {
            const qsizetype more = breakAt(i);
            if (more == 0)
                break;
            i += more;
        }
    }
    return out;
}

QString SummarizeErrorLog(const QString &reportFile, QString *error)
{
    // The report lies in the program folder other users write: read only
    // from a regular file at its name, never through a link there.
    QByteArray data;
    QString why;
    NameRead read = NameRead::Missing;
    if (!reportFile.isEmpty()) {
        const TrustedPath name = ResolveTrustedFolder(reportFile);
        LogUntrustedLink(name, QStringLiteral("reading ") + reportFile);
        if (!name.ok()) {
            why = name.error;
            read = NameRead::Failed;
        } else {
            read = ReadLogAt(*name.folder, name.name, &data, &why);
        }
    }
    if (read != NameRead::Read) {
        if (error)
            *error = reportFile.isEmpty() ? QStringLiteral("No report file")
                     : why.isEmpty()      ? QStringLiteral("The file ") + reportFile + QStringLiteral(" does not exist.")
                                          : why;
        return QString();
    }
    QStringList lines = decodeText(data).split(QLatin1Char('\n'));

    QString summary;
    QString stack;
    bool inStack = false;
    for (qsizetype number = 0; number < lines.size(); ++number) {
        QString line = lines.at(number);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);

        line = RemoveBetween(QStringLiteral(":"), QStringLiteral("]"), line);
        if (number == 2)
            LastErrorLine = line;
        if (!line.trimmed().isEmpty())
            line = StripNonPrintable(line);
        if (containsAny(line, {"Recursive call", "Procedure: UNKNOWN", "-----"}))
            line.clear();
        if (line.contains(QLatin1String("in module ")))
            line = TextBefore(line, QStringLiteral(" in module")) + QStringLiteral(": ");
        if (line.contains(QLatin1String("Module: ")))
            line = QStringLiteral(" ");
        if (line.contains(QLatin1String("Main Thread ID =")))
            break;
        if (line.contains(QLatin1String("Call stack:"))) {
            line.clear();
            inStack = true;
        }
        if (inStack)
            stack += line;
        if (containsAny(line, {"WndProc", "Procedure", "Control", "Forms", "System", "Sysutils",
                               "Stdctrls", "Classes", "initialization", "Thread"}))
            line.clear();
        if (!summary.contains(line))
            summary += line;
    }

    const QString condensed = CondenseStackText(summary);
    LastErrorLocation = FromFirstParen(condensed);
    QString result = condensed + QStringLiteral(" *** ") + stack;
    result.replace(QStringLiteral(", line "), QStringLiteral(":"));
    result.replace(QStringLiteral(") ("), QStringLiteral(" "));
    result.remove(QStringLiteral(".pas"));
    result.replace(QStringLiteral("  ("), QStringLiteral(" ("));
    return result;
}

QString ArchiveErrorLog()
{
    if (ProgramFolder.isEmpty())
        return QString();
    // Read and written through the program folder as the walk holds it: a
    // shared folder may hold another account's link at either name.
    const TrustedPath program = HoldTrustedFolder(ProgramFolder);
    if (!program.ok()) {
        LogUntrustedLink(program, QStringLiteral("the error log's archive in ") + ProgramFolder);
        return QString();
    }
    const HeldFolder &folder = *program.folder;
    // Only a regular file at the name is the log; a link there is no log. A
    // log longer than the bound counts as one that could not be read.
    QByteArray content;
    const NameRead read = ReadLogAt(folder, ErrorLogFileName, &content, nullptr);
    if (read == NameRead::Missing)
        return QString();

    const QDateTime now = QDateTime::currentDateTime();
    const QString name = now.toString(QStringLiteral("MMddHHmm")) + QStringLiteral(".LOG");
    const QString archivePath = WithTrailingSlash(ProgramFolder) + name;
    if (ProgramVersion.isEmpty())
        ReadProgramVersion();
    // The archive exists from here on even when the log could not be read.
    QByteArray archive;
    if (read == NameRead::Read && !content.isEmpty()) {
        const QByteArray newline = content.contains("\r\n") ? "\r\n" : "\n";
        const QString header = QStringLiteral("Tarnwick Version ") + ProgramVersion + QStringLiteral("  ")
                               + now.toString(QStringLiteral("M/d/yyyy h:mm:ss AP"));
        archive = header.toUtf8() + newline + content;
    }
    // The archive replaces one of the same name; written whole or not at all.
    if (!ReplaceFileAt(folder, name, archivePath, archive, QStringLiteral(".TarnwickErrorArchive")))
        return QString();
    return archivePath;
}
