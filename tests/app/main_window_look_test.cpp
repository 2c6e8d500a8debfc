// The look of the main window, the multi-day window and the schedule grid on
// the screens users have: 1024 x 768 and 1600 x 1000, each at 100 % and
// 125 %. A screen and its scale are fixed when the application starts, so
// each screen runs this program again as a child (the suite
// DISABLED_OnOneScreen, run only that way) with the screen and scale in its
// environment. What is drawn is read back from the painting (the texts as
// drawn, the pens they were drawn with); the screenshots are saved beside the
// test program as look_<what>_<screen>.png.
#include "app/MainFrmGridEditing.h"
#include "platform/HeaderStrip.h"
#include "app/MainFrmViews.h"
#include "app/MainFrmViewOptions.h"
#include "app/ProgramEntry.h"
#include "grid/JobGrid.h"
#include "grid/JobGridPaint.h"
#include "jobs/dialogs/MultipleFrm.h"
#include "platform/db/Dataset.h"
#include "platform/grid/BandedGridHeader.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridGroupModel.h"
#include "platform/grid/GridTableModel.h"
#include "tests/app/MainWindowBranchesSupport.h"
#include "tests/support/DrawnTexts.h"
#include "tests/support/TwentyThousandJobs.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QFontMetricsF>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

using namespace branches_test;
using drawn_texts::DrawnText;
using drawn_texts::TextsDrawnBy;

namespace {

// Set before the QApplication exists: a child's screen from its environment.
const bool kScreenChosen = [] {
    const QByteArray config = qgetenv("TARNWICK_LOOK_SCREEN_CONFIG");
    if (!config.isEmpty())
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen:configfile=") + config);
    return true;
}();

struct Screen {
    const char *name;
    int width, height;
    const char *scale;
};
const Screen kScreens[] = {
    {"1024x768_100", 1024, 768, "1"},
    {"1024x768_125", 1024, 768, "1.25"},
    {"1600x1000_100", 1600, 1000, "1"},
    {"1600x1000_125", 1600, 1000, "1.25"},
};

QString ScreenName()
{
    const QString n = qEnvironmentVariable("TARNWICK_LOOK_SCREEN_NAME");
    return n.isEmpty() ? QStringLiteral("default") : n;
}

QString ShotPath(const QString &what)
{
    return QCoreApplication::applicationDirPath() + "/look_" + what + "_" + ScreenName() + ".png";
}

// The texts drawn as "#" marks: a value that did not fit its cell.
QStringList FilledWithHashes(const QVector<DrawnText> &texts)
{
    QStringList out;
    for (const DrawnText &t : texts) {
        const QString s = t.text.trimmed();
        if (!s.isEmpty() && s.count(QLatin1Char('#')) == s.size())
            out << t.text;
    }
    return out;
}

// Captions drawn cut short ("…").
QStringList Elided(const QVector<DrawnText> &texts)
{
    QStringList out;
    for (const DrawnText &t : texts)
        if (t.text.contains(QChar(0x2026)))
            out << t.text;
    return out;
}

QRect OnScreen(const QWidget *w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

// What a scrolled grid drew at the left, where the fixed bands (and the row
// indicator) stay: each text is put down to the column whose cell drew it
// (the cell hooks are called for every cell, so a text drawn after one
// cell's call and before the next is that cell's), then cut to the clip it
// was drawn under.
struct FixedPartCheck {
    QStringList over;    // scrolled columns' texts that show over the fixed part
    int underneath = 0;  // scrolled columns' texts that started under it
    int scrolled = 0;    // scrolled columns' texts looked at
};

void CheckFixedPart(BandedGridView *tv, QWidget *target, FixedPartCheck &out)
{
    const GridGeometry &geo = tv->gridGeometry();
    QSet<int> fixedColumns;
    for (const GridBandGeometry &b : geo.bands)
        for (const auto &row : b.rows)
            for (const GridColumnGeometry &c : row)
                if (b.fixedLeft)
                    fixedColumns.insert(c.column);
    const qreal fixedRight = tv->rowIndicatorWidth() + geo.fixedWidth;

    std::vector<std::pair<int, int>> marks;   // first text index, column
    auto mark = [&marks](QPainter &p, int column) {
        if (auto *e = dynamic_cast<drawn_texts::RecordingEngine *>(p.paintEngine()))
            marks.emplace_back(int(e->texts.size()), column);
    };
    GridHooks &h = tv->hooks();
    const auto cell = h.customDrawCell;
    const auto footer = h.customDrawFooterCell;
    h.customDrawCell = [&mark, cell](QPainter &p, const QRect &r, const GridCellContext &c, const GridCellStyle &st,
                                     const QString &t) {
        mark(p, c.column);
        return cell && cell(p, r, c, st, t);
    };
    h.customDrawFooterCell = [&mark, footer](QPainter &p, const QRect &r, const GridFooterCellContext &c,
                                             GridCellStyle &st, QString &t) {
        mark(p, c.column);
        return footer && footer(p, r, c, st, t);
    };
    drawn_texts::RecordingDevice device(target->size(), target->logicalDpiX());
    target->render(&device, QPoint(), QRegion(), QWidget::DrawChildren);
    h.customDrawCell = cell;
    h.customDrawFooterCell = footer;

    const QVector<DrawnText> texts = device.texts();
    size_t m = 0;
    int column = -1;
    for (int i = 0; i < texts.size(); ++i) {
        while (m < marks.size() && marks[m].first <= i)
            column = marks[m++].second;
        const DrawnText &t = texts[i];
        if (column < 0 || fixedColumns.contains(column) || t.text.trimmed().isEmpty())
            continue;
        // Group rows draw their own text after the row's last cell.
        if (target == tv->viewport()) {
            const GridHitKind kind = tv->hitTest(t.at.toPoint()).kind;
            if (kind == GridHitKind::GroupRow || kind == GridHitKind::ExpandButton)
                continue;
        }
        ++out.scrolled;
        const QFontMetricsF fm(t.font);
        QRectF box(t.at.x(), t.at.y() - fm.ascent(), fm.horizontalAdvance(t.text), fm.height());
        if (box.left() < fixedRight)
            ++out.underneath;
        if (t.clipped)
            box = box.intersected(t.clip);
        if (!box.isEmpty() && box.left() < fixedRight - 0.5)
            out.over << QStringLiteral("%1 (column %2, shows from x %3)")
                            .arg(t.text, tv->bandLayout()->column(column).name)
                            .arg(box.left());
    }
}

// The grid at its right end and with each scrolled column half under the
// fixed part: nothing a scrolled column draws shows there.
FixedPartCheck CheckScrolledGrid(BandedGridView *tv)
{
    FixedPartCheck out;
    QScrollBar *hs = tv->horizontalScrollBar();
    const GridGeometry &geo = tv->gridGeometry();
    QList<int> offsets{hs->maximum()};
    for (const GridBandGeometry &b : geo.bands) {
        if (b.fixedLeft)
            continue;
        for (const auto &row : b.rows)
            for (const GridColumnGeometry &c : row) {
                const int ho = b.x + c.x + c.width / 2 - geo.fixedWidth;
                if (ho > 0 && ho <= hs->maximum() && !offsets.contains(ho))
                    offsets << ho;
            }
    }
    for (int ho : offsets) {
        hs->setValue(ho);
        QCoreApplication::processEvents();
        CheckFixedPart(tv, tv->viewport(), out);
        if (tv->footerBar() && tv->footerBar()->isVisible())
            CheckFixedPart(tv, tv->footerBar(), out);
    }
    hs->setValue(hs->maximum());
    QCoreApplication::processEvents();
    return out;
}

// --- the parent: one child run per screen ------------------------------------------------------

class LookOnScreens : public ::testing::TestWithParam<Screen> {};

TEST_P(LookOnScreens, MainWindowMultiDayWindowAndWeekTotalsReadInFull)
{
    ASSERT_TRUE(kScreenChosen);
    const Screen s = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString config = dir.filePath(QStringLiteral("screen.json"));
    {
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("{ \"synchronousWindowSystemEvents\": false, \"windowFrameMargins\": true, "
                               "\"screens\": [ { \"name\": \"Look\", \"x\": 0, \"y\": 0, \"width\": %1, "
                               "\"height\": %2, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1 } ] }")
                    .arg(s.width)
                    .arg(s.height)
                    .toUtf8());
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TARNWICK_LOOK_SCREEN_CONFIG"), config);
    env.insert(QStringLiteral("TARNWICK_LOOK_SCREEN_NAME"), QString::fromLatin1(s.name));
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(s.scale));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=DISABLED_OnOneScreen.*")});
    ASSERT_TRUE(child.waitForStarted(30000));
    ASSERT_TRUE(child.waitForFinished(280000)) << "the screen run did not end";
    const QString out = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 5 tests"))) << out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Screens, LookOnScreens, ::testing::ValuesIn(kScreens),
                         [](const ::testing::TestParamInfo<Screen> &info) {
                             return std::string(info.param.name);
                         });

// --- one screen --------------------------------------------------------------------------------------

class DISABLED_OnOneScreen : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        SetPrompter(&prompter);
        DefaultMainWindowHooks() = MainWindowHooks();
        InstallMainWindowWiring(DefaultMainWindowHooks());
    }
    void TearDown() override
    {
        MainWindowFixture::TearDown();
        SetPrompter(nullptr);
    }
    // A first start on the sample: the window where and as large as the
    // program puts it.
    TfrmMain &firstStart(bool admin)
    {
        sample = WriteSampleProgramFolder(folders.programFolder(), QDate::currentDate());
        window = std::make_unique<TfrmMain>();
        TfrmMain &w = *window;
        w.QuitOnClose = false;
        w.Settings.options.UpdateCheck = false;
        w.Settings.user.CurrentUserPhone = QStringLiteral("555-0100");
        w.Settings.rights.AdminRights = admin;
        w.showStartPlace();
        Drain();
        return w;
    }
    static void saveScreen(TfrmMain &w, const QString &what)
    {
        QImage screen(QGuiApplication::primaryScreen()->geometry().size(), QImage::Format_RGB32);
        screen.fill(QColor(0x2F, 0x4F, 0x4F));
        QPainter p(&screen);
        p.drawPixmap(w.frameGeometry().topLeft(), w.grab());
        p.end();
        ASSERT_TRUE(screen.save(ShotPath(what)));
    }
};

TEST_F(DISABLED_OnOneScreen, FirstStartTheViewsPanelLeavesTheTitleStripFree)
{
    TfrmMain &w = firstStart(false);
    TMainViews *views = ViewsOf(w);
    ASSERT_NE(views, nullptr);
    ASSERT_TRUE(views->pnlViews->isVisible()) << "the views panel shows on a first start";
    saveScreen(w, "main_window");

    // The panel beside the caption images and every part of the title strip,
    // also after the views are renamed (longer names, a longer one for C).
    auto overlaps = [&] {
        QStringList out;
        const QRect panel = OnScreen(views->pnlViews);
        for (QWidget *c : w.pnlHeader->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            if (c->isVisible() && OnScreen(c).intersects(panel))
                out << c->objectName();
        QList<QWidget *> parts;
        for (QWidget *c : views->pnlViews->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            if (c->isVisibleTo(views->pnlViews))
                parts << c;
        for (int i = 0; i < parts.size(); ++i)
            for (int j = i + 1; j < parts.size(); ++j)
                if (parts[i]->geometry().intersects(parts[j]->geometry()))
                    out << parts[i]->objectName() + " / " + parts[j]->objectName();
        if (OnScreen(views->pnlViews).bottom() >= OnScreen(w.grdJob).top())
            out << QStringLiteral("grdJob");
        return out.join(", ");
    };
    const QList<QWidget *> images{w.imgRefresh, w.imgMinimize, w.imgMaximize, w.imgClose};
    for (QWidget *img : images)
        EXPECT_FALSE(OnScreen(views->pnlViews).intersects(OnScreen(img))) << img->objectName().toStdString();
    EXPECT_EQ(overlaps().toStdString(), "");

    // The "Views:" caption (the lock of the views' saves) went with the
    // panel: inside it, at the left of the views' first line, whole, and
    // there also when it reads "Locked".
    TMainViewOptions *options = ViewOptionsOf(w);
    ASSERT_NE(options, nullptr);
    auto captionBesideTheViews = [&] {
        QStringList out;
        QLabel *caption = options->lblViews;
        if (!caption->isVisible())
            out << QStringLiteral("not shown");
        const QRect c = OnScreen(caption);
        if (!OnScreen(views->pnlViews).contains(c))
            out << QStringLiteral("outside the panel");
        if (OnScreen(w.pnlHeader).intersects(c))
            out << QStringLiteral("in the title strip");
        const QRect a = OnScreen(views->lblViewA);
        if (c.right() >= a.left() || a.left() - c.right() > 12)
            out << QStringLiteral("not just left of the first view");
        if (std::abs(c.center().y() - a.center().y()) > 3)
            out << QStringLiteral("not on the first view's line");
        if (caption->fontMetrics().horizontalAdvance(caption->text()) > caption->contentsRect().width())
            out << QStringLiteral("cut");
        return out.join(", ");
    };
    EXPECT_EQ(captionBesideTheViews().toStdString(), "");
    options->lblViewsClick();
    Drain();
    EXPECT_EQ(options->lblViews->text(), "Locked");
    EXPECT_EQ(captionBesideTheViews().toStdString(), "");
    EXPECT_EQ(overlaps().toStdString(), "");
    saveScreen(w, "main_window_views_locked");
    options->lblViewsClick();
    Drain();
    EXPECT_EQ(options->lblViews->text(), "Views:");
    prompter.inputs.push_back({true, QStringLiteral("Shipping")});
    views->lblViewAClick();
    prompter.inputs.push_back({true, QStringLiteral("Welding crew view")});
    views->lblViewCClick();
    Drain();
    EXPECT_EQ(overlaps().toStdString(), "");
    saveScreen(w, "main_window_renamed_views");

    // The grid: no value filled with "#", no caption cut.
    BandedGridView *tv = ScheduleOf(w)->tvJob;
    EXPECT_EQ(FilledWithHashes(TextsDrawnBy(tv->viewport())).join(" | ").toStdString(), "");
    EXPECT_EQ(Elided(TextsDrawnBy(tv->header())).join(" | ").toStdString(), "");
}

TEST_F(DISABLED_OnOneScreen, MultiDayWindowShowsTheMarkedRowsValues)
{
    TfrmMain &w = firstStart(true);
    TMainSchedule &schedule = *ScheduleOf(w);
    Dataset &list = *schedule.session.adsSchedHeader;
    ASSERT_TRUE(list.isOpen());
    ASSERT_FALSE(list.isEmpty());
    BandedGridView *main = schedule.tvJob;
    int first = -1;
    for (int v = 0; v < main->visibleRowCount() && first < 0; ++v)
        if (main->sourceRowOf(v) >= 0)
            first = v;
    ASSERT_GE(first, 0);
    ASSERT_TRUE(main->setFocusedVisibleRow(first));

    bool ran = false;
    QTimer::singleShot(0, &w, [&] {
        TfrmMultiple *d = frmMultiple;
        if (!d)
            return;
        ran = true;
        // Two more days: the job's row becomes the whole-job record and its
        // first part the Marked one.
        d->edtDays->setText(QStringLiteral("2"));
        d->btnAddSplitClick();
        Drain();
        BandedGridView *tv = d->tvJob;
        // The whole-job record focused: the Marked row is not.
        tv->setFocusedVisibleRow(0);
        Drain();
        int marked = -1;
        for (int v = 0; v < tv->visibleRowCount(); ++v) {
            const int src = tv->sourceRowOf(v);
            if (src >= 0 && d->adsSchedHeader->value(src, QStringLiteral("Marked")).toBool())
                marked = v;
        }
        EXPECT_GE(marked, 1);
        const QRect row = tv->rowRect(marked);
        // Its cells in the Marked colour draw their values in black (cells
        // whose parts do not add up yet draw white on orange).
        int values = 0;
        const QColor markedColour = JobGridStyles::StyleMarkedPart.background;
        for (const DrawnText &t : TextsDrawnBy(tv->viewport())) {
            if (!row.contains(t.at.toPoint()) || t.text.trimmed().isEmpty())
                continue;
            EXPECT_NE(t.pen, markedColour) << t.text.toStdString();
            values += t.pen.lightness() < 80;
        }
        EXPECT_GE(values, 3) << "the Marked row's cells show their values";
        EXPECT_EQ(FilledWithHashes(TextsDrawnBy(tv->viewport())).join(" | ").toStdString(), "");
        // Job and pick ticket numbers and the sample's names are shown whole.
        EXPECT_EQ(Elided(TextsDrawnBy(tv->viewport())).join(" | ").toStdString(), "");
        EXPECT_EQ(Elided(TextsDrawnBy(tv->header())).join(" | ").toStdString(), "");
        EXPECT_TRUE(d->grab().save(ShotPath("multi_day_window")));
        d->btnExitClick();
    });
    GridEditingOf(w)->mnuPopUpManageMultipleClick();
    Drain();
    EXPECT_TRUE(ran);
}

TEST_F(DISABLED_OnOneScreen, MainGridScrolledSidewaysKeepsTheFixedBandClear)
{
    TfrmMain &w = firstStart(false);
    BandedGridView *tv = ScheduleOf(w)->tvJob;
    ASSERT_GT(tv->gridGeometry().fixedWidth, 0) << "the Project band stays at the left";
    tv->expandAll();
    QCoreApplication::processEvents();
    const FixedPartCheck check = CheckScrolledGrid(tv);
    EXPECT_EQ(check.over.join(" | ").toStdString(), "");
    EXPECT_GT(check.scrolled, 0);
    if (tv->horizontalScrollBar()->maximum() > 0) {
        EXPECT_GT(check.underneath, 0) << "some scrolled cell lay half under the fixed band";
    }
    saveScreen(w, "main_window_scrolled_right");
}

TEST_F(DISABLED_OnOneScreen, MultiDayWindowScrolledSidewaysKeepsTheIndicatorClear)
{
    TfrmMain &w = firstStart(true);
    TMainSchedule &schedule = *ScheduleOf(w);
    BandedGridView *main = schedule.tvJob;
    int first = -1;
    for (int v = 0; v < main->visibleRowCount() && first < 0; ++v)
        if (main->sourceRowOf(v) >= 0)
            first = v;
    ASSERT_GE(first, 0);
    ASSERT_TRUE(main->setFocusedVisibleRow(first));
    // Every column the main grid can show, so the window's grid scrolls.
    for (int c = 0; c < schedule.layoutJob.columnCount(); ++c)
        schedule.layoutJob.setColumnVisible(c, true);
    Drain();

    bool ran = false;
    QTimer::singleShot(0, &w, [&] {
        TfrmMultiple *d = frmMultiple;
        if (!d)
            return;
        ran = true;
        d->edtDays->setText(QStringLiteral("2"));
        d->btnAddSplitClick();
        Drain();
        BandedGridView *tv = d->tvJob;
        const FixedPartCheck check = CheckScrolledGrid(tv);
        EXPECT_EQ(check.over.join(" | ").toStdString(), "");
        EXPECT_GT(check.scrolled, 0);
        if (tv->horizontalScrollBar()->maximum() > 0) {
            EXPECT_GT(check.underneath, 0) << "some scrolled cell lay half under the row indicator";
        }
        EXPECT_TRUE(d->grab().save(ShotPath("multi_day_window_scrolled_right")));
        d->btnExitClick();
    });
    GridEditingOf(w)->mnuPopUpManageMultipleClick();
    Drain();
    EXPECT_TRUE(ran);
}

TEST_F(DISABLED_OnOneScreen, WeekTotalsOfTwentyThousandJobsShowNoHashes)
{
    QTemporaryDir dir;
    Connection conn;
    ConnectionSettings cs;
    cs.filePath = dir.filePath(QStringLiteral("job.qsd"));
    conn.open(cs);
    schedule_fixture::WriteJobSchedule(conn);
    Dataset dataset;
    dataset.setConnection(&conn);
    dataset.setSql(QStringLiteral("SELECT * FROM JobHeader ORDER BY PlannedDlvDate, Priority, ID"));
    dataset.open();

    GridBandLayout layout;
    GridTableModel table;
    GridGroupModel groups;
    groups.setSourceModel(&table);
    BandedGridView view;
    view.setModel(&groups);
    TJobGrid grid(layout, table, groups, &view);
    table.setDataset(&dataset);
    JobGridState state;   // the default view
    grid.ApplyModeLayout(state);
    grid.ApplyView(state);
    grid.ApplyDateBasis(state);
    grid.SetShowGrandTotals(true);
    bool running = false;
    JobGridPaintEnv env;
    env.RecordRulesRunning = &running;
    env.view = &state.view;
    env.showLegend = [](const QString &) {};
    env.post = [](unsigned, int) {};
    auto painter = InstallJobGridPaint(grid, env);
    // As wide as the main window's grid on this screen.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    view.resize(std::max(1020, area.width()) - 10, std::min(700, area.height() - 60));
    view.show();
    view.expandAll();
    QCoreApplication::processEvents();

    // Every week's footer scrolled into view and its cells read back.
    int weeks = 0;
    QStringList hashes;
    for (int v = 0; v < view.visibleRowCount(); ++v) {
        if (view.rowKind(v) != GridRowKind::GroupFooter || groups.visibleRow(v).level != 0)
            continue;
        ++weeks;
        view.scrollToRow(v);
        QCoreApplication::processEvents();
        QVector<DrawnText> inRow;
        const QRect footer = view.rowRect(v);
        for (const DrawnText &t : TextsDrawnBy(view.viewport()))
            if (footer.contains(t.at.toPoint()))
                inRow << t;
        EXPECT_GE(inRow.size(), 6) << "week footer " << weeks;
        hashes << FilledWithHashes(inRow);
        if (weeks == 1) {
            EXPECT_TRUE(view.grab().save(ShotPath("week_totals")));
        }
    }
    EXPECT_GE(weeks, 8);
    EXPECT_EQ(hashes.join(" | ").toStdString(), "");
    EXPECT_EQ(Elided(TextsDrawnBy(view.header())).join(" | ").toStdString(), "");
}

} // namespace
