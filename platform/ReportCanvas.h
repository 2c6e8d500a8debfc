#pragma once
// A paged report canvas over QPainter. One run calls the print event once;
// every page gets the page-header event at its start and the page-footer
// event at its end, also the pages a new-page request or a page break starts.
// Positions are in inches from the page's top-left corner, y downward; the
// current position is the baseline of the current line.
//
// Destinations: a PDF file (exact page size), the default printer, a preview
// window that runs the report again whenever it repaints, and a recording
// back-end that logs every operation (for tests). All measure text on their
// output device.

#include <QFont>
#include <QHash>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <vector>

class QFontMetricsF;
class QPainter;
class QPaintDevice;
class QPrinter;
class QWidget;

enum class ReportJustify { Left, Center, Right };
enum class ReportPenStyle { Solid, Dotted, DashDot, Dashed };

enum class ReportRunResult {
    Done,
    NoPrinter,   // no default printer, or it refused to start
    Busy,        // a run of this canvas is under way
    Failed,      // the output could not be opened (a PDF file that cannot be written)
};

struct ReportTab {
    double left = 0;     // absolute x of the cell's left edge
    double width = 0;
    ReportJustify justify = ReportJustify::Left;
    double margin = 0;   // kept free inside both edges of the cell
};

// One logged operation of the recording back-end.
struct ReportOp {
    enum Kind { PageStart, PageEnd, HeaderEvent, FooterEvent, Text, Line };
    Kind kind = Text;
    int page = 0;
    double x = 0, y = 0;       // text: where the text starts (left edge, baseline); line: from
    double x2 = 0, y2 = 0;     // line: to
    double width = 0;          // text: measured width
    QString text;
    QString fontName;          // as asked for ("Arial")
    double fontSize = 0;
    bool bold = false, italic = false, underline = false;
    int tab = -1;              // 0-based tab the text was printed in, -1 none
    double penWidth = 0;
    ReportPenStyle penStyle = ReportPenStyle::Solid;
};

// The rows of a detail shell: before, print and after each row; the shell
// goes on while the after event leaves the valid flag true.
struct ReportDetailShell {
    std::function<void(class ReportCanvas &, bool &valid)> rowBefore;
    std::function<void(class ReportCanvas &, bool &valid)> rowPrint;
    std::function<void(class ReportCanvas &, bool &valid)> rowAfter;
};

// A text as the key of the measured widths. Cell texts are short and mostly
// new (job numbers, names): Qt's own string hash costs more than measuring
// them, so the key hashes its characters plainly.
struct ReportMeasuredText {
    QString text;
    bool operator==(const ReportMeasuredText &other) const { return text == other.text; }
};

inline size_t qHash(const ReportMeasuredText &key, size_t seed) noexcept
{
    // FNV-1a over the UTF-16 units, seeded per table.
    quint64 h = 14695981039346656037ULL ^ seed;
    for (const QChar c : key.text) {
        h ^= c.unicode();
        h *= 1099511628211ULL;
    }
    return size_t(h ^ (h >> 32));
}

// "Arial" and kin are drawn with their metric-compatible faces.
QString ResolveReportFontFamily(const QString &name);

class ReportCanvas {
public:
    using Event = std::function<void(ReportCanvas &)>;

    ReportCanvas();
    ~ReportCanvas();
    ReportCanvas(const ReportCanvas &) = delete;
    ReportCanvas &operator=(const ReportCanvas &) = delete;

    // --- events and set-up (before a run) ------------------------------------------------
    Event onPrint;
    Event onPrintHeader;
    Event onPrintFooter;
    void setPageSize(double widthInches, double heightInches);
    void setLandscape(bool landscape);   // the longer side across
    bool landscape() const { return m_landscape; }
    void setMargins(double left, double right, double top, double bottom);
    void setLinesPerInch(double lines);
    double linesPerInch() const { return m_linesPerInch; }
    // On: a new line moves down by the current font's line spacing rather
    // than by 1 / lines per inch.
    void setLineHeightFromFont(bool on) { m_lineHeightFromFont = on; }
    void setTitle(const QString &title) { m_title = title; }
    void setPreviewZoom(double percent) { m_previewZoom = percent; }
    double previewZoom() const { return m_previewZoom; }

    // --- runs -----------------------------------------------------------------------------
    // The PDF is written into an owned temporary beside the name and renamed
    // over it when complete (OwnedTemporaries.h); Failed when its folder
    // cannot be held or written.
    ReportRunResult runToPdf(const QString &fileName);
    ReportRunResult runToPrinter();
    // Modal preview; the report runs again whenever the preview repaints.
    ReportRunResult runToPreview(QWidget *parent);
    ReportRunResult runToRecording();
    // Runs the report on a printer already set up (a preview's).
    ReportRunResult runOnPrinter(QPrinter &printer);
    bool busy() const { return m_busy; }
    const QVector<ReportOp> &recording() const { return m_ops; }
    int pageCount() const { return m_pageCount; }

    // Drives the rows of a detail shell on this canvas.
    void runDetailShell(const ReportDetailShell &shell);

    // --- pages -------------------------------------------------------------------------------
    // Ends the page (footer event) and starts the next one (header event).
    void newPage();
    int pageNumber() const { return m_page; }
    double pageWidth() const;
    double pageHeight() const;
    double leftMargin() const { return m_left; }
    double rightMargin() const { return m_right; }
    double topMargin() const { return m_top; }
    double bottomMargin() const { return m_bottom; }
    // The lowest baseline above the bottom margin, the right margin's x.
    double bottomLimit() const { return pageHeight() - m_bottom; }
    double rightLimit() const { return pageWidth() - m_right; }

    // --- position --------------------------------------------------------------------------
    double xPos() const { return m_x; }
    double yPos() const { return m_y; }
    double lineHeight() const;
    // The current font's ascent above and descent below the baseline, inches.
    double ascent() const;
    double descent() const;
    void newLine();          // carriage return and line feed
    void lineFeed();         // one line down, x kept
    void carriageReturn();   // back to the left margin
    void moveDown(double inches);
    void moveUp(double inches);
    void gotoX(double x);
    void gotoY(double y);
    void gotoXY(double x, double y);
    void home();             // left margin, first line of the page

    // --- fonts -------------------------------------------------------------------------------
    // Name and size; bold, italic and underline are cleared.
    void setFont(const QString &name, double size);
    // The size alone; name, bold, italic and underline are kept.
    void setFontSize(double size);
    void setBold(bool on);
    void setItalic(bool on);
    void setUnderline(bool on);
    QString fontName() const { return m_fontName; }
    double fontSize() const { return m_fontSize; }
    bool bold() const { return m_bold; }
    void saveFont(int slot);
    void restoreFont(int slot);   // an unknown slot leaves the font alone

    // --- measuring ---------------------------------------------------------------------------
    double textWidth(const QString &text) const;
    bool fitsInWidth(const QString &text, double width) const { return textWidth(text) <= width + 1e-9; }
    // The longest start of the text that fits the width: a cell's text cut
    // at its tab rather than running into the next cell.
    QString cutToWidth(const QString &text, double width) const;

    // --- tabs -----------------------------------------------------------------------------------
    void clearTabs();
    void setTab(double left, double width, ReportJustify justify = ReportJustify::Left, double margin = 0);
    // The next cell right after the previous one (the first at the left margin).
    void addTab(double width, ReportJustify justify = ReportJustify::Left, double margin = 0);
    const QVector<ReportTab> &tabs() const { return m_tabs; }
    void saveTabs(int slot);
    void restoreTabs(int slot);   // an unknown slot leaves the tabs alone
    // Prints into the next cell; past the last cell the text goes on at x.
    // A left-aligned text starts `indent` in from the cell's inner edge.
    void printTab(const QString &text, double indent = 0);
    // Prints the next cell's text starting at x, wherever its cell's
    // alignment would place it (a text given room beside its cell).
    void printTabAt(const QString &text, double x);
    void skipTab();
    int tabCursor() const { return m_tabCursor; }

    // --- text -------------------------------------------------------------------------------------
    void print(const QString &text);                       // at the current position; x moves on
    void printLeft(const QString &text, double x);
    void printRight(const QString &text, double x);
    void printCenter(const QString &text, double x);
    // Footer texts within the margins, on the line of the bottom margin.
    void printFooter(const QString &text, ReportJustify justify);
    // Word-wrapped lines between two x positions, from the current line on;
    // a line that would pass the bottom margin starts a new page first.
    void printParagraph(const QString &text, double left, double right);

    // --- lines ------------------------------------------------------------------------------------
    void setPen(double width, ReportPenStyle style = ReportPenStyle::Solid);
    double penWidth() const { return m_penWidth; }
    ReportPenStyle penStyle() const { return m_penStyle; }
    void line(double x1, double y1, double x2, double y2);

private:
    struct SavedFont {
        QString name;
        double size = 0;
        bool bold = false, italic = false, underline = false;
        bool operator==(const SavedFont &) const = default;
    };
    ReportRunResult run(QPainter *painter, QPaintDevice *device);
    void startPage();
    void endPage();
    void drawText(const QString &text, double x, int tab);
    QFont currentFont() const;
    void fontChanged();
    QPaintDevice *measureDevice() const;
    const QFontMetricsF &metrics() const;
    void log(ReportOp op);
    ReportOp opHere(ReportOp::Kind kind) const;

    // set-up
    double m_paperWidth = 8.5, m_paperHeight = 11;
    bool m_landscape = false;
    double m_left = 0.5, m_right = 0.5, m_top = 0.5, m_bottom = 0.5;
    double m_linesPerInch = 10;
    bool m_lineHeightFromFont = false;
    double m_previewZoom = 100;
    QString m_title;

    // run state
    bool m_busy = false;
    bool m_recording = false;
    bool m_inPageEvent = false;
    QPainter *m_painter = nullptr;
    QPaintDevice *m_device = nullptr;
    mutable std::unique_ptr<QPaintDevice> m_measureDevice;
    mutable std::unique_ptr<QFontMetricsF> m_metrics;   // of the current font on the device
    mutable QHash<ReportMeasuredText, double> m_widths; // texts measured in the current font
    // The metrics and widths of the fonts used before in this run: a page's
    // header and footer fonts leave the row font's widths measured.
    struct MeasuredFont {
        SavedFont font;
        std::unique_ptr<QFontMetricsF> metrics;
        QHash<ReportMeasuredText, double> widths;
    };
    std::vector<MeasuredFont> m_otherFonts;
    // The text measured last: a cell is measured to fit it and again to place it.
    mutable QString m_lastMeasured;
    mutable double m_lastWidth = 0;
    SavedFont m_measuredFont;                           // the font m_metrics and m_widths are of
    bool m_measuredValid = false;
    bool m_painterFontDirty = true;
    double m_dpi = 1200;
    int m_page = 0;
    int m_pageCount = 0;
    double m_x = 0, m_y = 0;
    QString m_fontName = QStringLiteral("Arial");
    double m_fontSize = 10;
    bool m_bold = false, m_italic = false, m_underline = false;
    QHash<int, SavedFont> m_savedFonts;
    QVector<ReportTab> m_tabs;
    QHash<int, QVector<ReportTab>> m_savedTabs;
    int m_tabCursor = 0;
    double m_penWidth = 1;
    ReportPenStyle m_penStyle = ReportPenStyle::Solid;
    QVector<ReportOp> m_ops;
};
