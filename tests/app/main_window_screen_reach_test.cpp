// What a user on a 1024 x 768 screen must be able to reach: every column of
// the board (the warehouse "None"), whose one band is wider than the view,
// by the scroll bar and by Right, the band fixed again once the view holds
// it; the normal layout's fixed band as it always was; every day of a six
// week month in both date calendars, and the From calendar's Today button.
// Each is saved as a picture to look at.
#include "common/DateTexts.h"
#include "platform/grid/BandedGridHeader.h"
#include "tests/app/MainWindowViewOptionsSupport.h"
#include "tests/support/DrawnTexts.h"

#include <QAbstractItemModel>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QToolButton>

using namespace view_options_test;

namespace {

class ScreenReachTest : public ViewOptionsFixture {
protected:
    // The sample started at a size; board: its branch is the warehouse "None".
    TfrmMain &startAt(QSize size, bool board)
    {
        if (sample.branchListPath.isEmpty())
            writeSample();
        if (board)
            OpenSqlite(listPath())->execute("UPDATE Branches SET Warehouse='None'");
        TfrmMain &w = startWindow(size.width(), size.height(), [this](TfrmMain &m) { countLoads(m); });
        EXPECT_EQ(NoneWarehouseMode, board);
        EXPECT_TRUE(list().isOpen()) << boxes().toStdString();
        EXPECT_GT(list().recordCount(), 0);
        return w;
    }
    BandedGridView &tv() { return *schedule().tvJob; }
    GridBandLayout &layout() { return schedule().layoutJob; }
    int viewWidth() { return tv().viewport()->width(); }
    // A column's header lies whole between the row indicator and the view's edge.
    bool whole(int column)
    {
        const QRect r = tv().header()->columnRect(column);
        return !r.isNull() && r.left() >= tv().rowIndicatorWidth() && r.right() < viewWidth();
    }
    QStringList columnsNotWhole()
    {
        QStringList out;
        for (int c : layout().visibleColumns())
            if (!whole(c))
                out << layout().column(c).name;
        return out;
    }
    int firstRecordRow()
    {
        for (int r = 0; r < tv().visibleRowCount(); ++r)
            if (tv().rowKind(r) == GridRowKind::Record)
                return r;
        return -1;
    }
    // The window resized so that the grid's viewport is `width` wide.
    void setViewWidth(TfrmMain &w, int width)
    {
        w.resize(w.width() + width - viewWidth(), w.height());
        Drain();
    }
    // The screen with the window where it is and, when given, a pop-up over it.
    static void saveScreen(TfrmMain &w, const QString &name, QWidget *popup = nullptr)
    {
        QImage screen(QGuiApplication::primaryScreen()->geometry().size(), QImage::Format_RGB32);
        screen.fill(QColor(0x2F, 0x4F, 0x4F));
        QPainter p(&screen);
        p.drawPixmap(w.mapToGlobal(QPoint(0, 0)), w.grab());
        if (popup)
            p.drawPixmap(popup->mapToGlobal(QPoint(0, 0)), popup->grab());
        p.end();
        EXPECT_TRUE(screen.save(QCoreApplication::applicationDirPath() + "/" + name));
    }
};

} // namespace

// --- the board -----------------------------------------------------------------------------------

TEST_F(ScreenReachTest, EveryBoardColumnIsReachedByTheScrollBarAndByRight)
{
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(1024, 768));
    TfrmMain &w = startAt(QSize(1024, 768), true);
    ASSERT_TRUE(NoneWarehouseMode);
    const QVector<int> columns = layout().visibleColumns();
    ASSERT_EQ(columns.size(), 22);
    const GridGeometry &geo = tv().gridGeometry();
    ASSERT_EQ(geo.bands.size(), 1);
    ASSERT_GT(geo.totalWidth, viewWidth() - tv().rowIndicatorWidth()) << "the board is wider than the view";
    EXPECT_FALSE(geo.bands[0].fixedLeft);
    EXPECT_EQ(geo.fixedWidth, 0);
    QScrollBar *hs = tv().horizontalScrollBar();
    EXPECT_TRUE(hs->isVisible());
    EXPECT_EQ(hs->maximum(), geo.totalWidth - (viewWidth() - tv().rowIndicatorWidth()));
    saveScreen(w, "board_1024_left.png");

    // The scroll bar from end to end: each column shows whole at some place.
    QSet<int> seen;
    for (int v = 0;; v = qMin(v + qMax(20, hs->pageStep() / 2), hs->maximum())) {
        hs->setValue(v);
        for (int c : columns)
            if (whole(c))
                seen.insert(c);
        if (v == hs->maximum())
            break;
    }
    QStringList unseen;
    for (int c : columns)
        if (!seen.contains(c))
            unseen << layout().column(c).name;
    EXPECT_TRUE(unseen.isEmpty()) << unseen.join(", ").toStdString();
    // At the right end the last column ends at the view's edge.
    EXPECT_EQ(tv().header()->columnRect(columns.last()).right(), viewWidth() - 1);
    Drain();
    saveScreen(w, "board_1024_right.png");
    // The dates the board exists for read whole there, never as "#" marks.
    int dates = 0;
    for (const char *name : {"colToBeShipped", "colPlannedDlvDate"}) {
        const QRect r = tv().header()->columnRect(layout().columnOf(name));
        for (const drawn_texts::DrawnText &t : drawn_texts::TextsDrawnBy(tv().viewport()))
            if (t.at.x() >= r.left() && t.at.x() < r.right() && !t.text.trimmed().isEmpty()) {
                ++dates;
                EXPECT_FALSE(t.text.contains('#')) << name << ": " << t.text.toStdString();
            }
    }
    EXPECT_GT(dates, 0);

    // Right from the first column: each column in turn, shown whole.
    const int row = firstRecordRow();
    ASSERT_GE(row, 0);
    ASSERT_TRUE(tv().setFocusedVisibleRow(row));
    tv().setFocusedColumn(columns.first());
    EXPECT_EQ(hs->value(), 0);
    tv().setFocus();
    for (int i = 1; i < columns.size(); ++i) {
        QTest::keyClick(&tv(), Qt::Key_Right);
        ASSERT_EQ(tv().focusedColumn(), columns[i]) << "step " << i;
        const QRect cell = tv().cellRect(tv().focusedVisibleRow(), columns[i]);
        EXPECT_TRUE(whole(columns[i]) && cell.left() >= tv().rowIndicatorWidth() && cell.right() < viewWidth())
            << layout().column(columns[i]).name.toStdString();
        // The cell under its header, the click reaching it.
        EXPECT_EQ(tv().hitTest(cell.center()).column, columns[i]);
        if (layout().column(columns[i]).name == "colLocation") {
            Drain();
            saveScreen(w, "board_1024_location_focused.png");
        }
    }
    // And Left all the way back.
    for (int i = columns.size() - 2; i >= 0; --i) {
        QTest::keyClick(&tv(), Qt::Key_Left);
        ASSERT_EQ(tv().focusedColumn(), columns[i]);
        EXPECT_TRUE(whole(columns[i])) << layout().column(columns[i]).name.toStdString();
    }
    EXPECT_EQ(hs->value(), 0);
}

TEST_F(ScreenReachTest, TheBoardBandIsFixedAgainWhereTheViewHoldsIt)
{
    TfrmMain &w = startAt(QSize(1024, 768), true);
    ASSERT_TRUE(NoneWarehouseMode);
    // The band's least width: its columns at their minimum widths.
    const int bandMin = layout().geometry(1).bands.value(0).width;
    const int ind = tv().rowIndicatorWidth();
    ASSERT_GT(bandMin, viewWidth() - ind);

    setViewWidth(w, ind + bandMin);
    ASSERT_EQ(viewWidth(), ind + bandMin);
    EXPECT_TRUE(tv().gridGeometry().bands[0].fixedLeft);
    EXPECT_EQ(tv().gridGeometry().fixedWidth, bandMin);
    EXPECT_EQ(tv().horizontalScrollBar()->maximum(), 0);
    EXPECT_TRUE(columnsNotWhole().isEmpty()) << columnsNotWhole().join(", ").toStdString();

    setViewWidth(w, ind + bandMin - 1);
    ASSERT_EQ(viewWidth(), ind + bandMin - 1);
    EXPECT_FALSE(tv().gridGeometry().bands[0].fixedLeft);
    EXPECT_EQ(tv().horizontalScrollBar()->maximum(), 1);

    // Wider still: fixed, and filling the view.
    setViewWidth(w, ind + bandMin + 200);
    EXPECT_TRUE(tv().gridGeometry().bands[0].fixedLeft);
    EXPECT_EQ(tv().gridGeometry().fixedWidth, bandMin + 200);
}

// --- the normal layout ---------------------------------------------------------------------------

// The normal layout keeps band 0 fixed at every width the window takes: its
// least width (every Show Options box checked) is well inside the view of the
// narrowest window. Band 0 stays put while the others scroll under it.
TEST_F(ScreenReachTest, TheNormalLayoutKeepsItsFixedBand)
{
    struct Case {
        QSize size;
        const char *shot;
    };
    for (const Case &c : {Case{QSize(1024, 768), "main_layout_1024"}, Case{QSize(1600, 1000), "main_layout_1600"}}) {
        SCOPED_TRACE(c.shot);
        TfrmMain &w = startAt(c.size, false);
        ASSERT_EQ(w.size(), c.size);
        const GridGeometry &geo = tv().gridGeometry();
        ASSERT_GT(geo.bands.size(), 1);
        EXPECT_EQ(geo.bands[0].band, 0);
        EXPECT_TRUE(geo.bands[0].fixedLeft);
        EXPECT_EQ(geo.fixedWidth, geo.bands[0].width);
        for (int b = 1; b < geo.bands.size(); ++b)
            EXPECT_FALSE(geo.bands[b].fixedLeft);
        const int job = layout().columnOf("colJobNumber");
        const QRect jobHeader = tv().header()->columnRect(job);
        EXPECT_EQ(jobHeader.left(), tv().rowIndicatorWidth());
        EXPECT_TRUE(w.grab().save(QCoreApplication::applicationDirPath() + "/" + c.shot + ".png"));
        QScrollBar *hs = tv().horizontalScrollBar();
        if (hs->maximum() > 0) {
            hs->setValue(hs->maximum());
            Drain();
            EXPECT_EQ(tv().header()->columnRect(job), jobHeader) << "band 0 does not scroll";
            EXPECT_TRUE(w.grab().save(QCoreApplication::applicationDirPath() + "/" + c.shot + "_scrolled.png"));
            hs->setValue(0);
        }
        window.reset();
        Drain();
    }

    // The narrowest window, every box checked.
    TfrmMain &w = startAt(QSize(1024, 768), false);
    for (const ShowOptionBox &b : ShowOptionBoxes())
        if (QCheckBox *box = options().box(b.name); box && box->isEnabled() && !box->isChecked())
            box->click();
    Drain();
    w.resize(w.minimumWidth(), w.height());
    Drain();
    const int bandMin = layout().geometry(1).bands.value(0).width;
    EXPECT_LT(bandMin, viewWidth() - tv().rowIndicatorWidth());
    EXPECT_TRUE(tv().gridGeometry().bands[0].fixedLeft);
}

// --- the date calendars --------------------------------------------------------------------------

// August 2026 spans six week rows: both calendars show its 31st whole and a
// click on it sets the date and reloads; the From calendar's Today button is
// whole and starts the range today.
TEST_F(ScreenReachTest, BothCalendarsShowEveryDayOfAugust2026)
{
    TfrmMain &w = startAt(QSize(1024, 768), false);
    TMainViewOptions &v = options();
    struct Case {
        const char *what;
        QDateEdit *edit;
        const double *date;   // the range end it sets
        bool today;
    };
    const QList<Case> cases = {{"From", v.cxDateEditFrom, &w.DateFrom, true},
                               {"To", v.cxDateEditTo, &w.DateTo, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.edit->setDate(QDate(2026, 8, 12));
        // The drop-down opens by a click on the editor's arrow.
        QTest::mouseClick(c.edit, Qt::LeftButton, {}, QPoint(c.edit->width() - 6, c.edit->height() / 2));
        QCalendarWidget *cal = c.edit->calendarWidget();
        QWidget *popup = cal->window();
        ASSERT_NE(popup, &w);
        ASSERT_TRUE(popup->isVisible());
        EXPECT_EQ(cal->yearShown(), 2026);
        EXPECT_EQ(cal->monthShown(), 8);
        EXPECT_TRUE(QGuiApplication::primaryScreen()->geometry().contains(popup->frameGeometry()));
        auto *days = cal->findChild<QTableView *>("qt_calendar_calendarview");
        ASSERT_NE(days, nullptr);
        // Every day of the month whole in the drop-down: the cells from the
        // first "1" to the day before the next month's (the day names' row
        // and the week numbers' column left out).
        QAbstractItemModel *m = days->model();
        const int firstRow = cal->horizontalHeaderFormat() == QCalendarWidget::NoHorizontalHeader ? 0 : 1;
        const int firstCol = cal->verticalHeaderFormat() == QCalendarWidget::NoVerticalHeader ? 0 : 1;
        const QList<QModelIndex> month = [&] {
            QList<QModelIndex> out;
            for (int r = firstRow; r < m->rowCount(); ++r)
                for (int col = firstCol; col < m->columnCount(); ++col) {
                    const QModelIndex i = m->index(r, col);
                    const int day = m->data(i).toInt();
                    if (day == 1 && !out.isEmpty())
                        return out;
                    if (day == 1 || !out.isEmpty())
                        out << i;
                }
            return out;
        }();
        int inMonth = 0;
        QModelIndex last;
        const QRegion shown = days->viewport()->visibleRegion();
        for (const QModelIndex &i : month) {
            ++inMonth;
            EXPECT_EQ(m->data(i).toInt(), inMonth);
            EXPECT_TRUE(QRegion(days->visualRect(i)).subtracted(shown).isEmpty()) << "day " << inMonth << " cut";
            last = i;
        }
        ASSERT_EQ(inMonth, 31);
        EXPECT_EQ(m->data(last).toInt(), 31);
        if (c.today) {
            QToolButton *today = v.btnDateFromToday;
            ASSERT_TRUE(today->isVisible());
            EXPECT_EQ(today->visibleRegion(), QRegion(today->rect())) << "the Today button cut";
            EXPECT_GE(today->width(), today->sizeHint().width());
            EXPECT_GE(today->height(), today->sizeHint().height());
            EXPECT_LE(days->mapTo(popup, QPoint(0, days->height())).y(), today->mapTo(popup, QPoint(0, 0)).y())
                << "the button lies over the days";
        }
        saveScreen(w, QStringLiteral("calendar_%1_august_2026_1024.png").arg(QString::fromLatin1(c.what).toLower()),
                   popup);

        const int before = loads;
        QTest::mouseClick(days->viewport(), Qt::LeftButton, {}, days->visualRect(last).center());
        Drain();
        EXPECT_FALSE(popup->isVisible());
        EXPECT_EQ(c.edit->date(), QDate(2026, 8, 31));
        EXPECT_EQ(DateSerialToQDate(*c.date), QDate(2026, 8, 31));
        EXPECT_EQ(loads, before + 1);
    }

    // Today, from the drop-down.
    QDateEdit *from = v.cxDateEditFrom;
    QTest::mouseClick(from, Qt::LeftButton, {}, QPoint(from->width() - 6, from->height() / 2));
    QWidget *popup = from->calendarWidget()->window();
    ASSERT_TRUE(popup->isVisible());
    const int before = loads;
    QTest::mouseClick(v.btnDateFromToday, Qt::LeftButton);
    Drain();
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(from->date(), DateSerialToQDate(Today()));
    EXPECT_EQ(w.DateFrom, Today());
    EXPECT_EQ(loads, before + 1);
}
