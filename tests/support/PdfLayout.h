#pragma once
// Where a PDF's words lie: the word boxes of poppler's `pdftotext
// -bbox-layout`, and the layout faults every report test looks for: two
// words of a page whose boxes overlap, a word outside the page's margins.
#include <QProcess>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QXmlStreamReader>

namespace pdf_layout {

struct Word {
    QString text;
    QRectF box;   // in points, y downward
};

struct Page {
    double width = 0, height = 0;   // points
    QVector<Word> words;
};

// The pages and their words; empty when pdftotext fails.
inline QVector<Page> ReadPages(const QString &file)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox-layout"), file, QStringLiteral("-")});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    QVector<Page> pages;
    QXmlStreamReader xml(p.readAllStandardOutput());
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto a = xml.attributes();
        if (xml.name() == QLatin1String("page")) {
            Page page;
            page.width = a.value(QLatin1String("width")).toDouble();
            page.height = a.value(QLatin1String("height")).toDouble();
            pages << page;
        } else if (xml.name() == QLatin1String("word") && !pages.isEmpty()) {
            const double x0 = a.value(QLatin1String("xMin")).toDouble();
            const double y0 = a.value(QLatin1String("yMin")).toDouble();
            const double x1 = a.value(QLatin1String("xMax")).toDouble();
            const double y1 = a.value(QLatin1String("yMax")).toDouble();
            pages.last().words << Word{xml.readElementText(), QRectF(QPointF(x0, y0), QPointF(x1, y1))};
        }
    }
    return pages;
}

// The margins a report's words must keep, in inches.
struct Margins {
    double left = 0, top = 0, right = 0, bottom = 0;
};

// Every fault of the layout, one line each ("page 2: "Day" overlaps
// "Totals""); empty when the PDF reads cleanly. A footer stands on the bottom
// margin, so the descenders of its words may reach footerDescent points
// below it; the other margins allow half a point. Boxes that overlap by less
// than a quarter point count as touching.
inline QStringList LayoutProblems(const QString &file, const Margins &m, double footerDescent = 3.5)
{
    const double slack = 0.5;
    const QVector<Page> pages = ReadPages(file);
    if (pages.isEmpty())
        return {QStringLiteral("no pages read from ") + file};
    QStringList out;
    const double tolerance = 0.25;
    for (int n = 0; n < pages.size(); ++n) {
        const Page &page = pages[n];
        const QString where = QStringLiteral("page %1: ").arg(n + 1);
        const QRectF inside(QPointF(m.left * 72 - slack, m.top * 72 - slack),
                            QPointF(page.width - m.right * 72 + slack, page.height - m.bottom * 72 + footerDescent));
        for (int i = 0; i < page.words.size(); ++i) {
            const Word &a = page.words[i];
            if (!inside.contains(a.box))
                out << where + QStringLiteral("\"%1\" (%2,%3)-(%4,%5) outside the margins")
                                   .arg(a.text)
                                   .arg(a.box.left(), 0, 'f', 1)
                                   .arg(a.box.top(), 0, 'f', 1)
                                   .arg(a.box.right(), 0, 'f', 1)
                                   .arg(a.box.bottom(), 0, 'f', 1);
            for (int j = i + 1; j < page.words.size(); ++j) {
                const QRectF both = a.box & page.words[j].box;
                if (both.width() > tolerance && both.height() > tolerance)
                    out << where + QStringLiteral("\"%1\" overlaps \"%2\" at (%3,%4)")
                                       .arg(a.text, page.words[j].text)
                                       .arg(both.left(), 0, 'f', 1)
                                       .arg(both.top(), 0, 'f', 1);
            }
        }
    }
    return out;
}

// The words of a page (0-based) in reading order, joined by blanks.
inline QString PageWords(const QString &file, int page)
{
    const QVector<Page> pages = ReadPages(file);
    if (page < 0 || page >= pages.size())
        return {};
    QStringList words;
    for (const Word &w : pages[page].words)
        words << w.text;
    return words.join(QLatin1Char(' '));
}

} // namespace pdf_layout
