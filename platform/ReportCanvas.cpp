/*
 * Lays out a report in inches and sends it to a PDF, the default or a given printer, a print
 * preview, or a recording of operations. Every output goes through run(), which resets the page,
 * font, tabs and pen, starts page one, calls onPrint and ends the last page; each page start and
 * end fires the header and footer callbacks. Positions are kept in inches and turned into device
 * units with m_dpi only when drawing. Text widths come from font metrics on the output device, or
 * on a 1200 dpi image when there is none, cached per font. m_busy refuses a second run while one
 * is going, and drawing outside a run does nothing.
 */
#include "platform/ReportCanvas.h"

#include "platform/FlagScope.h"
#include "platform/OwnedTemporaries.h"

#include <QFontMetricsF>
#include <QImage>
#include <QLoggingCategory>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

Q_LOGGING_CATEGORY(lcReportCanvas, "tarnwick.report")

// Resolution of the PDF output and of measuring without a device.
constexpr int kPdfDpi = 1200;

// Solid, and any value the switch does not name, falls through to a solid line.
Qt::PenStyle QtPenStyle(ReportPenStyle style)
{
    switch (style) {
    case ReportPenStyle::Dotted: return Qt::DotLine;
    case ReportPenStyle::DashDot: return Qt::DashDotLine;
    case ReportPenStyle::Dashed: return Qt::DashLine;
    case ReportPenStyle::Solid: break;
    }
    return Qt::SolidLine;
}

// Lines of a text; CR LF, LF and CR each end a line.
QStringList TextLines(const QString &text)
{
    QString t = text;
    // CR LF must become LF before lone CRs do: "a\r\nb" gives "a", "b", where the other order
    // would give "a", "", "b". A trailing break still yields a last empty line.
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t.split(QLatin1Char('\n'));
}

} // namespace

// The name is trimmed and matched ignoring case against the common families, which are given their
// Liberation counterparts: " arial " gives "Liberation Sans". Any other name is returned trimmed
// but otherwise unchanged.
QString ResolveReportFontFamily(const QString &name)
{
    const QString n = name.trimmed();
    if (n.compare(QLatin1String("Arial"), Qt::CaseInsensitive) == 0
        || n.compare(QLatin1String("Helvetica"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Liberation Sans");
    if (n.compare(QLatin1String("Arial Narrow"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Liberation Sans Narrow");
    if (n.compare(QLatin1String("Courier New"), Qt::CaseInsensitive) == 0
        || n.compare(QLatin1String("Courier"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Liberation Mono");
    if (n.compare(QLatin1String("Times New Roman"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Liberation Serif");
    return n;
}

ReportCanvas::ReportCanvas() = default;
ReportCanvas::~ReportCanvas() = default;

// --- set-up ---------------------------------------------------------------------------------------

void ReportCanvas::setPageSize(double widthInches, double heightInches)
{
    // A zero or negative side is ignored, and the previous size stays.
    if (widthInches > 0 && heightInches > 0) {
        m_paperWidth = widthInches;
        m_paperHeight = heightInches;
    }
}

void ReportCanvas::setLandscape(bool landscape) { m_landscape = landscape; }

void ReportCanvas::setMargins(double left, double right, double top, double bottom)
{
    // Negative margins are clamped to zero.
    m_left = std::max(0.0, left);
    m_right = std::max(0.0, right);
    m_top = std::max(0.0, top);
    m_bottom = std::max(0.0, bottom);
}

void ReportCanvas::setLinesPerInch(double lines)
{
    // A non-positive value is ignored, so lineHeight() never divides by zero.
    if (lines > 0)
        m_linesPerInch = lines;
}

double ReportCanvas::pageWidth() const
{
    // The paper's sides may be given in either order; the orientation alone picks which one is the
    // width. 8.5 by 11 gives a width of 8.5 upright and 11 in landscape.
    return m_landscape ? std::max(m_paperWidth, m_paperHeight) : std::min(m_paperWidth, m_paperHeight);
}

double ReportCanvas::pageHeight() const
{
    return m_landscape ? std::min(m_paperWidth, m_paperHeight) : std::max(m_paperWidth, m_paperHeight);
}

// --- runs -------------------------------------------------------------------------------------------

namespace {

// Callers pass the already turned width and height; min and max make the size upright again before
// the orientation is applied. ExactMatch keeps an odd size from being snapped to a standard paper,
// and the zero margins let report inches count from the paper's edge, as m_left and m_top do.
QPageLayout LayoutOf(double width, double height, bool landscape)
{
    // The page size is given upright; the orientation turns it.
    const QSizeF upright(std::min(width, height), std::max(width, height));
    return QPageLayout(QPageSize(upright, QPageSize::Inch, QString(), QPageSize::ExactMatch),
                       landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
}

} // namespace

ReportRunResult ReportCanvas::runToPdf(const QString &fileName)
{
    // A callback inside a run that asks for another output is refused here.
    if (m_busy)
        return ReportRunResult::Busy;
    // A report's folder may be one every user writes (the program folder):
    // the PDF goes into an owned temporary there, renamed over the name when
    // complete, so that nobody's link at the name is written through.
    ReportRunResult result = ReportRunResult::Failed;
    // The writer runs inside WriteFileAtName with the temporary open for writing. result is
    // captured by reference, so it stays Failed whenever run() is never reached.
    const auto write = [&](QIODevice &file) {
        QPdfWriter writer(&file);
        writer.setResolution(kPdfDpi);
        writer.setPageLayout(LayoutOf(pageWidth(), pageHeight(), m_landscape));
        writer.setTitle(m_title);
        writer.setCreator(QStringLiteral("Tarnwick"));
        QPainter painter;
        if (!painter.begin(&writer))
            return QStringLiteral("The PDF could not be started.");
        result = run(&painter, &writer);
        painter.end();
        return QString();
    };
    QString error;
    if (!WriteFileAtName(fileName, write, QStringLiteral(".TarnwickReport"), &error)) {
        qCWarning(lcReportCanvas).noquote() << error;
        return ReportRunResult::Failed;
    }
    return result;
}

ReportRunResult ReportCanvas::runToPrinter()
{
    if (m_busy)
        return ReportRunResult::Busy;
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    // A missing default printer, or one without a name, answers NoPrinter before any page is laid
    // out.
    if (info.isNull() || info.printerName().isEmpty())
        return ReportRunResult::NoPrinter;
    QPrinter printer(info, QPrinter::HighResolution);
    if (!printer.isValid())
        return ReportRunResult::NoPrinter;
    printer.setDocName(m_title);
    return runOnPrinter(printer);
}

// The preview dialog also calls this method for each of its renderings. setFullPage puts the
// painter's origin at the paper's corner rather than at the printable area, matching the zero
// margins of LayoutOf.
ReportRunResult ReportCanvas::runOnPrinter(QPrinter &printer)
{
    if (m_busy)
        return ReportRunResult::Busy;
    printer.setFullPage(true);
    printer.setPageLayout(LayoutOf(pageWidth(), pageHeight(), m_landscape));
    QPainter painter;
    if (!painter.begin(&printer))
        return ReportRunResult::NoPrinter;
    const ReportRunResult result = run(&painter, &printer);
    painter.end();
    return result;
}

// The dialog is modal, and it answers Done whatever the user does in it. Each time it asks for
// pages, a whole run is made through runOnPrinter.
ReportRunResult ReportCanvas::runToPreview(QWidget *parent)
{
    if (m_busy)
        return ReportRunResult::Busy;
    QPrintPreviewDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("ReportPreview"));
    if (!m_title.isEmpty())
        dialog.setWindowTitle(m_title);
    dialog.printer()->setFullPage(true);
    dialog.printer()->setPageLayout(LayoutOf(pageWidth(), pageHeight(), m_landscape));
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                     [this](QPrinter *printer) { runOnPrinter(*printer); });
    if (auto *preview = dialog.findChild<QPrintPreviewWidget *>()) {
        // m_previewZoom is a percentage: 150 gives a factor of 1.5.
        const double zoom = m_previewZoom / 100.0;
        preview->setZoomMode(QPrintPreviewWidget::CustomZoom);
        preview->setZoomFactor(zoom);
        // The dialog fits the page at its first showing; the zoom asked for wins.
        QTimer::singleShot(0, preview, [preview, zoom] {
            preview->setZoomMode(QPrintPreviewWidget::CustomZoom);
            preview->setZoomFactor(zoom);
        });
    }
    dialog.exec();
    return ReportRunResult::Done;
}

ReportRunResult ReportCanvas::runToRecording()
{
    if (m_busy)
        return ReportRunResult::Busy;
    // With no painter or device, nothing is drawn; text is measured on the 1200 dpi image and
    // every operation is logged.
    FlagScope recording(m_recording, true);
    return run(nullptr, nullptr);
}

ReportRunResult ReportCanvas::run(QPainter *painter, QPaintDevice *device)
{
    FlagScope busy(m_busy, true);
    // The destructor clears the run's device pointers and font caches on every way out of run(),
    // including an exception from a callback. It is declared after busy, so it runs before m_busy
    // is released.
    struct Reset {
        ReportCanvas &c;
        ~Reset()
        {
            c.m_painter = nullptr;
            c.m_device = nullptr;
            c.m_metrics.reset();
            c.m_widths.clear();
            c.m_otherFonts.clear();
            c.m_lastMeasured.clear();
            c.m_measuredValid = false;
            c.m_inPageEvent = false;
        }
    } reset{*this};
    m_painter = painter;
    m_device = device;
    // Drawing multiplies inches by this value: device pixels per inch, or 1200 when only
    // recording.
    m_dpi = device ? device->logicalDpiX() : kPdfDpi;
    // m_ops is emptied at the start rather than the end, so the last recording can still be read
    // after the run.
    m_ops.clear();
    m_page = 0;
    m_pageCount = 0;
    m_fontName = QStringLiteral("Arial");
    m_fontSize = 10;
    m_bold = m_italic = m_underline = false;
    m_savedFonts.clear();
    m_tabs.clear();
    m_savedTabs.clear();
    m_penWidth = 1;
    m_penStyle = ReportPenStyle::Solid;
    m_measuredValid = false;   // another device measures differently
    // Widths kept for other fonts were measured on the previous device too. With both cleared, the
    // first fontChanged() of the run stores nothing.
    m_otherFonts.clear();
    fontChanged();
    startPage();
    if (onPrint)
        onPrint(*this);
    endPage();
    m_pageCount = m_page;
    return ReportRunResult::Done;
}

// rowBefore may clear valid to skip printing the row, and rowAfter decides whether another row
// follows by leaving valid true. valid is set true again before rowAfter, so a row skipped by
// rowBefore does not stop the loop.
void ReportCanvas::runDetailShell(const ReportDetailShell &shell)
{
    bool valid = true;
    do {
        if (shell.rowBefore)
            shell.rowBefore(*this, valid);
        if (valid && shell.rowPrint)
            shell.rowPrint(*this, valid);
        if (!shell.rowAfter)
            break;   // nothing moves the rows on: one row
        valid = true;
        shell.rowAfter(*this, valid);
    } while (valid);
}

// --- pages ------------------------------------------------------------------------------------------

void ReportCanvas::startPage()
{
    // The first page is already open on the device; later ones are asked for. The cast holds for
    // QPdfWriter and QPrinter, the only devices the run methods pass.
    if (m_page > 0 && m_device)
        static_cast<QPagedPaintDevice *>(m_device)->newPage();
    ++m_page;
    // The font is applied to the painter again before the first text of the new page.
    m_painterFontDirty = true;
    m_tabCursor = 0;
    home();
    log(opHere(ReportOp::PageStart));
    // The flag holds until the function returns, so newPage() called from the header does nothing.
    FlagScope inEvent(m_inPageEvent, true);
    log(opHere(ReportOp::HeaderEvent));
    if (onPrintHeader)
        onPrintHeader(*this);
}

void ReportCanvas::endPage()
{
    {
        // Scoped so that the flag is cleared before PageEnd is logged.
        FlagScope inEvent(m_inPageEvent, true);
        log(opHere(ReportOp::FooterEvent));
        if (onPrintFooter)
            onPrintFooter(*this);
    }
    log(opHere(ReportOp::PageEnd));
}

void ReportCanvas::newPage()
{
    // A page event cannot start a page of its own.
    if (!m_busy || m_inPageEvent)
        return;
    endPage();
    startPage();
}

// --- position -----------------------------------------------------------------------------------------

void ReportCanvas::newLine()
{
    m_x = m_left;
    lineFeed();
}

void ReportCanvas::lineFeed()
{
    m_y += lineHeight();
    m_tabCursor = 0;
}

void ReportCanvas::carriageReturn()
{
    m_x = m_left;
    m_tabCursor = 0;
}

void ReportCanvas::moveDown(double inches) { m_y += inches; }
void ReportCanvas::moveUp(double inches) { m_y -= inches; }
void ReportCanvas::gotoX(double x) { m_x = x; }
void ReportCanvas::gotoY(double y) { m_y = y; }

void ReportCanvas::gotoXY(double x, double y)
{
    m_x = x;
    m_y = y;
}

// m_y is a text baseline, since QPainter::drawText at a point draws on it. The first line
// therefore sits one line below the top margin: top 0.5 at 6 lines per inch gives 0.6667.
void ReportCanvas::home()
{
    m_x = m_left;
    m_y = m_top + lineHeight();
    m_tabCursor = 0;
}

// --- fonts ----------------------------------------------------------------------------------------------

QFont ReportCanvas::currentFont() const
{
    QFont f(ResolveReportFontFamily(m_fontName));
    // QFont needs a positive size, so zero or negative becomes 1 point.
    f.setPointSizeF(m_fontSize > 0 ? m_fontSize : 1);
    f.setBold(m_bold);
    f.setItalic(m_italic);
    f.setUnderline(m_underline);
    // Hinting and kerning are off, so widths follow the font's own advances and a text's width
    // does not depend on its neighbouring letters.
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setKerning(false);
    return f;
}

namespace {

// Fonts whose widths are kept besides the current one.
constexpr size_t kOtherFontsKept = 8;

} // namespace

// Keeps one cache of metrics and widths per font. The cache of the font being left goes to
// m_otherFonts, where the oldest is dropped past eight, and a font used before takes its cache
// back. Turning bold on and off again stores the regular cache, then the bold one, and reuses the
// regular widths.
void ReportCanvas::fontChanged()
{
    const SavedFont wanted{m_fontName, m_fontSize, m_bold, m_italic, m_underline};
    // The same font set again (each row restores its font) keeps its
    // metrics and measured widths.
    if (m_measuredValid && m_measuredFont == wanted)
        return;
    // The font left keeps its widths; one used before gets its own back.
    if (m_measuredValid && (m_metrics || !m_widths.isEmpty())) {
        // Only a font that has measured something is stored, so unmeasured fonts do not push
        // useful caches out.
        if (m_otherFonts.size() >= kOtherFontsKept)
            m_otherFonts.erase(m_otherFonts.begin());
        m_otherFonts.push_back({m_measuredFont, std::move(m_metrics), std::move(m_widths)});
    }
    m_metrics.reset();
    m_widths.clear();
    for (auto it = m_otherFonts.begin(); it != m_otherFonts.end(); ++it)
        if (it->font == wanted) {
            m_metrics = std::move(it->metrics);
            m_widths = std::move(it->widths);
            m_otherFonts.erase(it);
            break;
        }
    // The single-text cache belongs to the font being left, so it is dropped.
    m_lastMeasured.clear();
    m_painterFontDirty = true;
    m_measuredFont = wanted;
    m_measuredValid = true;
}

void ReportCanvas::setFont(const QString &name, double size)
{
    m_fontName = name;
    m_fontSize = size;
    // Bold, italic and underline are reset by a new font; setFontSize keeps them.
    m_bold = m_italic = m_underline = false;
    fontChanged();
}

void ReportCanvas::setFontSize(double size)
{
    m_fontSize = size;
    fontChanged();
}

void ReportCanvas::setBold(bool on)
{
    // An unchanged setting costs nothing; fontChanged also returns early when the whole font is
    // the same.
    if (m_bold != on) {
        m_bold = on;
        fontChanged();
    }
}

void ReportCanvas::setItalic(bool on)
{
    if (m_italic != on) {
        m_italic = on;
        fontChanged();
    }
}

void ReportCanvas::setUnderline(bool on)
{
    if (m_underline != on) {
        m_underline = on;
        fontChanged();
    }
}

void ReportCanvas::saveFont(int slot) { m_savedFonts.insert(slot, {m_fontName, m_fontSize, m_bold, m_italic, m_underline}); }

// A slot never saved is ignored, and the font stays as it is.
void ReportCanvas::restoreFont(int slot)
{
    const auto it = m_savedFonts.constFind(slot);
    if (it == m_savedFonts.constEnd())
        return;
    m_fontName = it->name;
    m_fontSize = it->size;
    m_bold = it->bold;
    m_italic = it->italic;
    m_underline = it->underline;
    fontChanged();
}

QPaintDevice *ReportCanvas::measureDevice() const
{
    if (m_device)
        return m_device;
    // The image is made once and kept across runs. 1200 / 0.0254 = 47244.09, rounded to 47244 dots
    // per metre, which reads back as 1200 dpi.
    if (!m_measureDevice) {
        auto image = std::make_unique<QImage>(1, 1, QImage::Format_RGB32);
        const int dpm = int(std::lround(kPdfDpi / 0.0254));
        image->setDotsPerMeterX(dpm);
        image->setDotsPerMeterY(dpm);
        m_measureDevice = std::move(image);
    }
    return m_measureDevice.get();
}

const QFontMetricsF &ReportCanvas::metrics() const
{
    // Made on first use for the present font and device; fontChanged and the end of a run drop it.
    if (!m_metrics)
        m_metrics = std::make_unique<QFontMetricsF>(currentFont(), measureDevice());
    return *m_metrics;
}

double ReportCanvas::textWidth(const QString &text) const
{
    if (text.isEmpty())
        return 0;
    if (text == m_lastMeasured)
        return m_lastWidth;
    // Reports print the same texts (numbers, names) over and over.
    const ReportMeasuredText key{text};
    const auto it = m_widths.constFind(key);
    double width;
    if (it != m_widths.constEnd()) {
        width = *it;
    } else {
        // Device pixels over device dpi give inches: 600 pixels at 1200 dpi is 0.5 inch.
        width = metrics().horizontalAdvance(text) / double(measureDevice()->logicalDpiX());
        // When full, the cache is emptied whole rather than trimmed.
        if (m_widths.size() >= 8192)
            m_widths.clear();
        m_widths.insert(key, width);
    }
    m_lastMeasured = text;
    m_lastWidth = width;
    return width;
}

// Answers the longest prefix of the text that fits. The search keeps text.left(lo) fitting and
// starts hi one short of the whole, which is known not to fit. mid rounds up, so lo always moves:
// if four letters of "abcdef" fit, mid is 3, then 4, then 5, and the answer is "abcd".
QString ReportCanvas::cutToWidth(const QString &text, double width) const
{
    if (fitsInWidth(text, width))
        return text;
    // Binary search over the length; widths grow with the length.
    qsizetype lo = 0, hi = text.size() - 1;
    while (lo < hi) {
        const qsizetype mid = (lo + hi + 1) / 2;
        if (fitsInWidth(text.left(mid), width))
            lo = mid;
        else
            hi = mid - 1;
    }
    return text.left(lo);
}

double ReportCanvas::lineHeight() const
{
    // With the flag set, the font's line spacing is used; otherwise 1 / m_linesPerInch, which
    // gives 0.1667 inch at 6 lines per inch.
    if (m_lineHeightFromFont)
        return metrics().lineSpacing() / double(measureDevice()->logicalDpiY());
    return 1.0 / m_linesPerInch;
}

double ReportCanvas::ascent() const
{
    return metrics().ascent() / double(measureDevice()->logicalDpiY());
}

double ReportCanvas::descent() const
{
    return metrics().descent() / double(measureDevice()->logicalDpiY());
}

// --- tabs ----------------------------------------------------------------------------------------------------

void ReportCanvas::clearTabs()
{
    m_tabs.clear();
    m_tabCursor = 0;
}

void ReportCanvas::setTab(double left, double width, ReportJustify justify, double margin)
{
    // Width and margin are clamped to zero or more, and tabs are used in the order they are added.
    m_tabs.push_back({left, std::max(0.0, width), justify, std::max(0.0, margin)});
}

void ReportCanvas::addTab(double width, ReportJustify justify, double margin)
{
    // The first tab starts at the left margin and each next one where the last ends: with a margin
    // of 0.5, addTab(2) then addTab(1) gives tabs at 0.5 and 2.5.
    const double left = m_tabs.isEmpty() ? m_left : m_tabs.last().left + m_tabs.last().width;
    setTab(left, width, justify, margin);
}

void ReportCanvas::saveTabs(int slot) { m_savedTabs.insert(slot, m_tabs); }

void ReportCanvas::restoreTabs(int slot)
{
    const auto it = m_savedTabs.constFind(slot);
    if (it == m_savedTabs.constEnd())
        return;
    m_tabs = *it;
    m_tabCursor = 0;
}

void ReportCanvas::printTab(const QString &text, double indent)
{
    // Past the last tab, text is printed at the current position like print().
    if (m_tabCursor >= m_tabs.size()) {
        print(text);
        return;
    }
    const ReportTab &t = m_tabs[m_tabCursor];
    const double inLeft = t.left + t.margin;
    const double inRight = t.left + t.width - t.margin;
    const double w = textWidth(text);
    // indent applies only to left-justified text. A tab at 1 of width 2 with margin 0.1, for a
    // 0.5-inch text, puts right-justified text at 2.4 and centred text at 1.75. Text wider than
    // the tab is not cut.
    double x = inLeft + indent;
    if (t.justify == ReportJustify::Right)
        x = inRight - w;
    else if (t.justify == ReportJustify::Center)
        x = (inLeft + inRight - w) / 2;
    drawText(text, x, m_tabCursor);
    // The position moves to the tab's right edge, whatever the text's width.
    m_x = t.left + t.width;
    ++m_tabCursor;
}

void ReportCanvas::printTabAt(const QString &text, double x)
{
    if (m_tabCursor >= m_tabs.size()) {
        print(text);
        return;
    }
    drawText(text, x, m_tabCursor);
    m_x = m_tabs[m_tabCursor].left + m_tabs[m_tabCursor].width;
    ++m_tabCursor;
}

// Leaves the column empty and moves on to the next tab.
void ReportCanvas::skipTab()
{
    if (m_tabCursor >= m_tabs.size())
        return;
    m_x = m_tabs[m_tabCursor].left + m_tabs[m_tabCursor].width;
    ++m_tabCursor;
}

// --- text ---------------------------------------------------------------------------------------------------

void ReportCanvas::drawText(const QString &text, double x, int tab)
{
    // Empty text and drawing outside a run are ignored.
    if (text.isEmpty() || !m_busy)
        return;
    if (m_painter) {
        if (m_painterFontDirty) {
            m_painter->setFont(currentFont());
            m_painterFontDirty = false;
        }
        // The font is set lazily, only when it changed since the last text; y is the baseline.
        m_painter->drawText(QPointF(x * m_dpi, m_y * m_dpi), text);
    }
    if (m_recording) {
        ReportOp op = opHere(ReportOp::Text);
        op.x = x;
        op.text = text;
        op.width = textWidth(text);
        // -1 marks text that was not printed in a tab column.
        op.tab = tab;
        log(op);
    }
}

void ReportCanvas::print(const QString &text)
{
    const double w = textWidth(text);
    drawText(text, m_x, -1);
    m_x += w;
}

void ReportCanvas::printLeft(const QString &text, double x)
{
    drawText(text, x, -1);
    m_x = x + textWidth(text);
}

void ReportCanvas::printRight(const QString &text, double x)
{
    // The text ends at x, and the position is left there.
    drawText(text, x - textWidth(text), -1);
    m_x = x;
}

void ReportCanvas::printCenter(const QString &text, double x)
{
    const double w = textWidth(text);
    drawText(text, x - w / 2, -1);
    m_x = x + w / 2;
}

// Draws on the baseline at bottomLimit() and restores m_y; the current x is not moved.
void ReportCanvas::printFooter(const QString &text, ReportJustify justify)
{
    const double keepY = m_y;
    const double w = textWidth(text);
    m_y = bottomLimit();
    double x = m_left;
    if (justify == ReportJustify::Right)
        x = rightLimit() - w;
    else if (justify == ReportJustify::Center)
        x = (m_left + rightLimit() - w) / 2;
    drawText(text, x, -1);
    m_y = keepY;
}

// Words are split at single spaces, so runs of spaces keep empty words. Each source line ends its
// own output line, and an empty one becomes a blank line. A word that does not fit starts a new
// line.
void ReportCanvas::printParagraph(const QString &text, double left, double right)
{
    const double width = std::max(0.0, right - left);
    QStringList out;
    for (const QString &source : TextLines(text)) {
        QString line;
        const QStringList words = source.split(QLatin1Char(' '));
        for (int i = 0; i < words.size(); ++i) {
            QString word = words[i];
            const QString candidate = line.isEmpty() && i == 0 ? word : line + QLatin1Char(' ') + word;
            if (fitsInWidth(candidate, width)) {
                line = candidate;
                continue;
            }
            if (!line.isEmpty())
                out << line;
            // A word wider than the lines is cut where it no longer fits.
            while (!word.isEmpty() && !fitsInWidth(word, width)) {
                // At least one letter is taken even when one letter alone does not fit, so the
                // loop always shortens the word.
                int n = 1;
                while (n < word.size() && fitsInWidth(word.left(n + 1), width))
                    ++n;
                out << word.left(n);
                word = word.mid(n);
            }
            line = word;
        }
        out << line;
    }
    for (const QString &l : out) {
        // Past the bottom a new page is started; inside a header or footer newPage() does nothing,
        // and the lines go on down.
        if (m_y > bottomLimit())
            newPage();
        drawText(l, left, -1);
        m_x = left + textWidth(l);
        newLine();
    }
}

// --- lines ------------------------------------------------------------------------------------------------------

void ReportCanvas::setPen(double width, ReportPenStyle style)
{
    // The width is in points, clamped to zero or more.
    m_penWidth = std::max(0.0, width);
    m_penStyle = style;
}

void ReportCanvas::line(double x1, double y1, double x2, double y2)
{
    if (!m_busy)
        return;
    if (m_painter) {
        // Pen widths are in points.
        QPen pen(Qt::black, m_penWidth * m_dpi / 72.0, QtPenStyle(m_penStyle), Qt::FlatCap);
        m_painter->setPen(pen);
        m_painter->drawLine(QPointF(x1 * m_dpi, y1 * m_dpi), QPointF(x2 * m_dpi, y2 * m_dpi));
        // A plain black pen is left for the text that follows.
        m_painter->setPen(QPen(Qt::black));
    }
    if (m_recording) {
        ReportOp op = opHere(ReportOp::Line);
        op.x = x1;
        op.y = y1;
        op.x2 = x2;
        op.y2 = y2;
        log(op);
    }
}

// --- recording ---------------------------------------------------------------------------------------------------

ReportOp ReportCanvas::opHere(ReportOp::Kind kind) const
{
    ReportOp op;
    op.kind = kind;
    op.page = m_page;
    op.x = m_x;
    op.y = m_y;
    op.fontName = m_fontName;
    op.fontSize = m_fontSize;
    op.bold = m_bold;
    op.italic = m_italic;
    op.underline = m_underline;
    op.penWidth = m_penWidth;
    op.penStyle = m_penStyle;
    return op;
}

void ReportCanvas::log(ReportOp op)
{
    // Outside a recording, page events and drawing are not kept.
    if (m_recording)
        m_ops.push_back(std::move(op));
}
