#pragma once
// Reads a PDF back with poppler's tools (pdftotext, pdfinfo, pdffonts).
#include <QProcess>
#include <QString>
#include <QStringList>

namespace pdf_tools {

inline QString Run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("<%1 failed: %2>").arg(program, QString::fromUtf8(p.readAllStandardError()));
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The text of every page, laid out; pages are separated by form feeds.
inline QString LayoutText(const QString &file) { return Run("pdftotext", {"-layout", file, "-"}); }
// The text of one page (1-based).
inline QString PageText(const QString &file, int page)
{
    return Run("pdftotext", {"-layout", "-f", QString::number(page), "-l", QString::number(page), file, "-"});
}
inline QString Info(const QString &file) { return Run("pdfinfo", {file}); }
inline QString Fonts(const QString &file) { return Run("pdffonts", {file}); }

// The value of a line "Name:   value" of pdfinfo's output.
inline QString InfoValue(const QString &info, const QString &name)
{
    for (const QString &line : info.split('\n'))
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed();
    return QString();
}

} // namespace pdf_tools
