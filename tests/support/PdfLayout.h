#pragma once
// Where a PDF's words lie: the word boxes of poppler's `pdftotext
// -bbox-layout`, and the layout faults every report test looks for: two
// words of a page whose boxes overlap, a word outside the page's margins.
// Also the page's straight rules, read from poppler's `pdftocairo -svg`, and
// the words that a rule strikes.
#include <QFile>
#include <QProcess>
#include <QRectF>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTransform>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>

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

// A horizontal rule of a page, in points, y downward.
struct Rule {
    double x1 = 0, x2 = 0, y = 0;
    double width = 0;   // the pen's width
};

// The horizontal rules of every page (stroked straight lines at least an
// inch long); empty pages where pdftocairo fails.
inline QVector<QVector<Rule>> ReadRules(const QString &file)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return {};
    const QString svg = dir.filePath(QStringLiteral("pages.svg"));
    QProcess p;
    p.start(QStringLiteral("pdftocairo"), {QStringLiteral("-svg"), file, svg});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    QFile f(svg);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const auto matrixOf = [](QStringView text) {
        static const QRegularExpression m(QStringLiteral(R"(matrix\(([^)]*)\))"));
        const QRegularExpressionMatch hit = m.match(text);
        if (!hit.hasMatch())
            return QTransform();
        const QStringList v = hit.captured(1).split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
        if (v.size() != 6)
            return QTransform();
        return QTransform(v[0].toDouble(), v[1].toDouble(), v[2].toDouble(), v[3].toDouble(), v[4].toDouble(),
                          v[5].toDouble());
    };
    QVector<QVector<Rule>> pages;
    QVector<QTransform> stack;   // of the open groups, innermost last
    int defsDepth = 0;           // glyph shapes are defined, not drawn
    QXmlStreamReader xml(&f);
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            if (xml.name() == QLatin1String("g") && !stack.isEmpty())
                stack.removeLast();
            else if (xml.name() == QLatin1String("defs"))
                --defsDepth;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        const auto a = xml.attributes();
        const QTransform own = matrixOf(a.value(QLatin1String("transform")));
        if (xml.name() == QLatin1String("defs")) {
            ++defsDepth;
        } else if (xml.name() == QLatin1String("page")) {
            pages << QVector<Rule>();
        } else if (xml.name() == QLatin1String("g")) {
            stack << (own * (stack.isEmpty() ? QTransform() : stack.last()));
        } else if (xml.name() == QLatin1String("path") && defsDepth == 0) {
            const QString style = a.value(QLatin1String("style")).toString();
            if (!style.contains(QLatin1String("stroke-width")) || style.contains(QLatin1String("stroke:none")))
                continue;
            static const QRegularExpression line(
                QStringLiteral(R"(^\s*M\s*([-\d.eE]+)[\s,]+([-\d.eE]+)\s*L\s*([-\d.eE]+)[\s,]+([-\d.eE]+)\s*$)"));
            const QRegularExpressionMatch m = line.match(a.value(QLatin1String("d")));
            if (!m.hasMatch())
                continue;
            static const QRegularExpression widthOf(QStringLiteral(R"(stroke-width:\s*([-\d.eE]+))"));
            const QTransform t = own * (stack.isEmpty() ? QTransform() : stack.last());
            const QPointF from = t.map(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()));
            const QPointF to = t.map(QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()));
            if (std::abs(from.y() - to.y()) > 0.01 || std::abs(from.x() - to.x()) < 72)
                continue;
            const double width = widthOf.match(style).captured(1).toDouble() * std::sqrt(std::abs(t.determinant()));
            if (pages.isEmpty())
                pages << QVector<Rule>();
            pages.last() << Rule{std::min(from.x(), to.x()), std::max(from.x(), to.x()), from.y(), width};
        }
    }
    return pages;
}

// The words a rule strikes: a word whose box reaches more than a tenth of a
// point (the rounding of the boxes) into the band the rule's pen covers,
// where the two lie across each other; one line each ("page 2: "Totals:"
// (42.0,...) struck by the rule at 310.5"). Empty when every word clears
// every rule.
inline QStringList StruckWords(const QString &file)
{
    const double tolerance = 0.1;
    const QVector<Page> pages = ReadPages(file);
    const QVector<QVector<Rule>> rules = ReadRules(file);
    if (pages.isEmpty())
        return {QStringLiteral("no pages read from ") + file};
    QStringList out;
    for (int n = 0; n < pages.size() && n < rules.size(); ++n) {
        for (const Rule &r : rules[n]) {
            for (const Word &w : pages[n].words) {
                if (w.box.right() <= r.x1 || w.box.left() >= r.x2)
                    continue;
                if (w.box.bottom() > r.y - r.width / 2 + tolerance && w.box.top() < r.y + r.width / 2 - tolerance)
                    out << QStringLiteral("page %1: \"%2\" (%3,%4)-(%5,%6) struck by the rule at %7")
                               .arg(n + 1)
                               .arg(w.text)
                               .arg(w.box.left(), 0, 'f', 1)
                               .arg(w.box.top(), 0, 'f', 1)
                               .arg(w.box.right(), 0, 'f', 1)
                               .arg(w.box.bottom(), 0, 'f', 1)
                               .arg(r.y, 0, 'f', 1);
            }
        }
    }
    return out;
}

// Two words of a line closer than the gap (in points), or a word that runs
// over one of the given cell edges (x in points, from the left of the page):
// neighbouring cells' texts that touch, which pdftotext reads as one word.
// Only the words whose box lies within [top, bottom] of a page (of every
// page, or of the one 0-based page given) are looked at. Empty when every gap
// holds.
inline QStringList TouchingWords(const QString &file, double minGap, const QVector<double> &cellEdges = {},
                                 double top = 0, double bottom = 1e9, int onlyPage = -1)
{
    const QVector<Page> pages = ReadPages(file);
    if (pages.isEmpty())
        return {QStringLiteral("no pages read from ") + file};
    QStringList out;
    for (int n = 0; n < pages.size(); ++n) {
        if (onlyPage >= 0 && n != onlyPage)
            continue;
        QVector<Word> words;
        for (const Word &w : pages[n].words)
            if (w.box.top() >= top && w.box.bottom() <= bottom)
                words << w;
        std::sort(words.begin(), words.end(),
                  [](const Word &a, const Word &b) { return a.box.left() < b.box.left(); });
        for (int i = 0; i < words.size(); ++i) {
            const Word &a = words[i];
            for (double edge : cellEdges)
                if (a.box.left() < edge - 0.25 && a.box.right() > edge + 0.25)
                    out << QStringLiteral("page %1: \"%2\" runs over the cell edge at %3")
                               .arg(n + 1)
                               .arg(a.text)
                               .arg(edge, 0, 'f', 1);
            // The next word to the right on the same line.
            for (int j = i + 1; j < words.size(); ++j) {
                const Word &b = words[j];
                const double shared = std::min(a.box.bottom(), b.box.bottom()) - std::max(a.box.top(), b.box.top());
                if (shared < 0.5 * std::min(a.box.height(), b.box.height()))
                    continue;
                if (b.box.left() - a.box.right() < minGap)
                    out << QStringLiteral("page %1: \"%2\" and \"%3\" %4 pt apart")
                               .arg(n + 1)
                               .arg(a.text, b.text)
                               .arg(b.box.left() - a.box.right(), 0, 'f', 2);
                break;
            }
        }
    }
    return out;
}

} // namespace pdf_layout
