// A hook that throws while the view paints: the part is drawn empty, the
// rest of the grid as ever, and the fault is logged once however often the
// grid is painted again; nothing leaves the paint.
#include "platform/db/DbError.h"
#include "tests/platform/grid/GridViewTestSupport.h"
#include "tests/support/RecordingPrompter.h"

#include <QImage>
#include <QPainter>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>

namespace {

using F = GridViewFixture;

// Messages logged under the tarnwick.grid category, collected so each case can count them.
// Messages in other categories go on to the previous handler.
QStringList gLogged;
QtMessageHandler gPrevious = nullptr;

void Record(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // The category pointer may be null, so it is checked before being compared.
    if (context.category && QByteArray(context.category) == "tarnwick.grid")
        gLogged << text;
    else if (gPrevious)
        gPrevious(type, context, text);
}

// Clears the log and installs Record on construction, and puts the previous handler back on
// destruction. Each case therefore counts only its own messages.
struct LogCapture {
    LogCapture()
    {
        gLogged.clear();
        gPrevious = qInstallMessageHandler(Record);
    }
    ~LogCapture() { qInstallMessageHandler(gPrevious); }
};

// Every pixel of the rectangle the same colour.
bool Plain(const QImage &img, const QRect &r)
{
    // Compares every pixel with the top-left one. On an empty rectangle the loops do not run,
    // which is why the caller asserts a non-empty rectangle first.
    const QColor first = img.pixelColor(r.topLeft());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (img.pixelColor(x, y) != first)
                return false;
    return true;
}

TEST(GridPaintGuard, AThrowingHookDrawsItsPartEmptyAndIsLoggedOnce)
{
    const QString fault = "Field 'Satellite' not found";
    struct Case {
        const char *name;
        std::function<void(GridHooks &)> install;
        // A part that must come out empty: its inside, clear of grid lines.
        std::function<QRect(const GridViewFixture &)> emptyPart;
    };
    auto cellInside = [](int vrow, int column) {
        // Insets by 1 on top and left and 2 on bottom and right to keep the grid lines out of the
        // checked area.
        return [=](const GridViewFixture &f) { return f.view.cellRect(vrow, column).adjusted(1, 1, -2, -2); };
    };
    // The text of group row 0, right of its expand button.
    auto groupText = [](const GridViewFixture &f) {
        const QRect r = f.view.rowRect(0);
        // Skips 40 pixels on the left for the expand button and trims the right and bottom edges.
        return QRect(r.left() + 40, r.top() + 2, r.width() - 60, r.height() - 5);
    };
    // The hooks throw a DbError, a std::runtime_error and a plain int, so the guard must catch
    // exceptions of any type.
    const Case cases[] = {
        {"custom draw of a cell, after drawing part of it",
         [&](GridHooks &h) {
             h.customDrawCell = [&](QPainter &p, const QRect &r, const GridCellContext &c, const GridCellStyle &,
                                    const QString &) {
                 if (c.column != F::Extra)
                     return false;
                 p.fillRect(r, Qt::red);
                 throw DbError(DbErrorKind::FieldNotFound, fault);
             };
         },
         cellInside(1, F::Extra)},
        {"style of a cell",
         [&](GridHooks &h) {
             h.cellStyle = [&](const GridCellContext &c, GridCellStyle &) {
                 if (c.column == F::Extra)
                     throw DbError(DbErrorKind::FieldNotFound, fault);
             };
         },
         cellInside(1, F::Extra)},
        {"text of a cell",
         [&](GridHooks &h) {
             h.displayText = [&](const GridCellContext &c, QString &) {
                 if (c.column == F::Extra)
                     throw std::runtime_error(fault.toStdString());
             };
         },
         cellInside(1, F::Extra)},
        {"text of a group row",
         [&](GridHooks &h) { h.groupText = [&](const GridGroupContext &, QString &) { throw 42; }; }, groupText},
        {"custom draw of a footer cell",
         [&](GridHooks &h) {
             h.customDrawFooterCell = [&](QPainter &p, const QRect &r, const GridFooterCellContext &, GridCellStyle &,
                                          QString &) -> bool {
                 p.fillRect(r, Qt::red);
                 throw DbError(DbErrorKind::Other, fault);
             };
         },
         cellInside(4, F::Label)},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        GridViewFixture f;
        RecordingPrompter prompter;
        LogCapture log;
        k.install(f.view.hooks());
        QImage img;
        // Five grabs and repaints check that the fault is still logged only once.
        for (int i = 0; i < 5; ++i) {
            EXPECT_NO_THROW(img = f.vp()->grab().toImage());
            f.vp()->repaint();
            QCoreApplication::processEvents();
        }
        // Only the first case's image is saved, next to the executable.
        if (&k == &cases[0])
            img.save(QCoreApplication::applicationDirPath() + "/grid_paint_guard_cell.png");
        // The fault must not surface as a message box through the prompter.
        EXPECT_TRUE(prompter.boxes.isEmpty());
        ASSERT_EQ(gLogged.size(), 1) << gLogged.join('\n').toStdString();
        // A thrown int carries no text, so its log entry says "unknown exception". The other cases
        // must log the fault text.
        EXPECT_TRUE(gLogged[0].contains(k.name == std::string("text of a group row") ? "unknown exception" : fault))
            << gLogged[0].toStdString();

        // The faulty part is empty (less its grid lines); a sound record
        // cell still shows its text.
        const QRect inside = k.emptyPart(f);
        ASSERT_FALSE(inside.isEmpty());
        EXPECT_TRUE(Plain(img, inside));
        EXPECT_NE(img.pixelColor(inside.center()), QColor(Qt::red));
        // The Label cell of the same record must still show its text.
        const QRect label = f.view.cellRect(1, F::Label).adjusted(1, 1, -2, -2);
        EXPECT_FALSE(Plain(img, label)) << "the cell beside it is drawn as ever";
    }
}

} // namespace
