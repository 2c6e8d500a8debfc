// The schedule grid painted with its rules over a SQLite schedule holding one
// job per state, in the normal and the board layout: the colour of named
// cells is sampled from the grabbed view, and each screenshot is saved as a
// PNG in the test's temporary folder.

#include "grid/JobGridPaint.h"

#include "jobs/rules/SplitTotals.h"
#include "platform/DateSerial.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/grid/BandedGridHeader.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridGroupModel.h"
#include "platform/grid/GridTableModel.h"
#include "tests/support/TestFolders.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

// A job seeded into the schedule: key becomes the row's "project name", which the checks later use
// to find the row again, and values override the defaults that the Schedule constructor gives
// every row.
struct Job {
    const char *key;
    QVariantHash values;
};

// Wraps the serial date of day d of December 2026 as a QVariant for the database layer. Day(14) is
// the planned delivery date that the normal layout shows as "12/14", and Day(15) is the out date
// that the board layout shows as "Tue 12/15".
QVariant Day(int d) { return QVariant::fromValue(TDateTime(EncodeDateSerial(2026, 12, d))); }

// Builds the 51-character BadCk string of '0's with a single '1' at the flag position of field.
// BadCkFlagPosition counts from 1, hence the minus one, and it must fall within 1..51 for the
// index to be in range.
QString BadCkWith(const QString &field)
{
    QString s(51, QLatin1Char('0'));
    s[BadCkFlagPosition(field) - 1] = QLatin1Char('1');
    return s;
}

// One job per state the rules paint.
QVector<Job> Jobs()
{
    // Rows are inserted in this order, so the job at position n gets JobID J-(1000+n), Weight
    // 1200+n and Priority n+1. The revision and lister rows clear all four planned dates and
    // differ only in JobID, and only the revision one starts with REV.
    return {
        {"plain", {}},
        {"shipped", {{"ShippedDate", Day(9)}}},
        {"shippedFocusedFlagged", {{"ShippedDate", Day(9)}, {"Flagged", 1}, {"Color", 0x0000FF}}},
        {"done", {{"Done", 1}, {"LineDone", 3}, {"LinePieces", 5}}},
        {"toDo", {{"LineToDo", 3}, {"LinePieces", 5}}},
        {"overDone", {{"LineToDo", -2}, {"LinePieces", 5}}},
        {"badTotals", {{"BadCk", BadCkWith("LinePieces")}, {"LinePieces", 5}}},
        {"flaggedLight", {{"Flagged", 1}, {"Color", 0x00FFFF}}},
        {"flaggedDark", {{"Flagged", 1}, {"Color", 0x800000}}},
        {"split", {{"SplitLevel", 1}}},
        {"marked", {{"SplitLevel", 2}, {"Marked", 1}}},
        {"note", {{"Notes", "Call before delivery"}}},
        {"revision",
         {{"LastModifiedByLister", 1}, {"JobID", "REV-2291"}, {"PlannedDlvDate", QVariant()},
          {"ToBeShipped", QVariant()}, {"PlannedDlvWeek", QVariant()}, {"ToBeShippedWeek", QVariant()}}},
        {"lister",
         {{"LastModifiedByLister", 1}, {"JobID", "J-3001"}, {"PlannedDlvDate", QVariant()},
          {"ToBeShipped", QVariant()}, {"PlannedDlvWeek", QVariant()}, {"ToBeShippedWeek", QVariant()}}},
    };
}

// Holds every column the grid binds. "project name" contains a space, so it is double-quoted here
// and again when the INSERT names its columns.
const char *kSchema =
    "CREATE TABLE JobHeader (ID INTEGER PRIMARY KEY AUTOINCREMENT, JobID TEXT, JobNumber TEXT, Orrery TEXT, "
    "\"project name\" TEXT, CompanyName TEXT, Weight REAL, ShipVia TEXT, PlannedDlvDate DATETIME, "
    "ToBeShipped DATETIME, PlannedDlvWeek DATETIME, ToBeShippedWeek DATETIME, ShippedDate DATETIME, "
    "UploadDate DATETIME, DateReqd DATETIME, Flagged BOOLEAN, Color INTEGER, Done BOOLEAN, Marked BOOLEAN, "
    "SplitLevel INTEGER, BadCk TEXT, Notes TEXT, LastModifiedByLister BOOLEAN, LinePieces INTEGER, "
    "LineToDo INTEGER, LineDone INTEGER, FabCntLine INTEGER, FabLine REAL, Priority INTEGER, Special TEXT, "
    "OutNote TEXT, Hds INTEGER, HdsNote TEXT, Location TEXT, LocationNote TEXT, BadFabHoursSum BOOLEAN)";

// Creates and opens the SQLite schedule file, inserts one JobHeader row per entry of Jobs(), then
// opens a dataset ordered by ID. Dataset record r is therefore the r-th job of Jobs().
class Schedule {
public:
    explicit Schedule(const QString &file)
    {
        ConnectionSettings s;
        s.filePath = file;
        conn.open(s);
        conn.execute(QString::fromLatin1(kSchema));
        // n counts rows from 0 and feeds the derived values; with 14 jobs the weights run from
        // 1200 to 1213.
        int n = 0;
        for (const Job &job : Jobs()) {
            // Each row starts unflagged, not done, unsplit, with 5 pieces all done and the same
            // planned week, so only the values a job overrides change its colours.
            QVariantHash v{{"JobID", QStringLiteral("J-%1").arg(1000 + n)},
                           {"JobNumber", QStringLiteral("%1").arg(5000 + n)},
                           {"project name", QString::fromLatin1(job.key)},
                           {"CompanyName", "Harbor Trade"},
                           {"Weight", 1200 + n},
                           {"ShipVia", "UPS"},
                           {"PlannedDlvDate", Day(14)},
                           {"ToBeShipped", Day(15)},
                           {"PlannedDlvWeek", Day(19)},
                           {"ToBeShippedWeek", Day(19)},
                           {"Priority", n + 1},
                           {"Flagged", 0},
                           {"Color", 0},
                           {"Done", 0},
                           {"SplitLevel", 0},
                           {"LinePieces", 5},
                           {"LineToDo", 0},
                           {"LineDone", 5},
                           {"FabCntLine", 1234}};
            // Job values replace the defaults key by key. A key spelled "Project Name" is folded
            // onto the schema's lower-case "project name" so it does not become a second column.
            for (auto it = job.values.cbegin(); it != job.values.cend(); ++it)
                v.insert(it.key() == "Project Name" ? QStringLiteral("project name") : it.key(), it.value());
            QStringList names;
            QVariantList values;
            // Names and values are taken in the same walk over the hash, so their orders match
            // even though QVariantHash order is unspecified. Names containing a space are
            // double-quoted for SQLite.
            for (auto it = v.cbegin(); it != v.cend(); ++it) {
                names << (it.key().contains(' ') ? QStringLiteral("\"%1\"").arg(it.key()) : it.key());
                values << it.value();
            }
            // One positional "?" per column, bound from values in the same order as names.
            conn.execute(QStringLiteral("INSERT INTO JobHeader (%1) VALUES (%2)")
                             .arg(names.join(','), QStringList(names.size(), QStringLiteral("?")).join(',')),
                         values);
            ++n;
        }
        // The connection is set before the SQL and the open. Ordering by ID keeps the records in
        // insertion order.
        dataset.setConnection(&conn);
        dataset.setSql(QStringLiteral("SELECT * FROM JobHeader ORDER BY ID"));
        dataset.open();
    }
    Connection conn;
    Dataset dataset;
};

// Builds a live grid over a dataset with the job paint rules installed, shows it, and collects the
// legends the rules ask for. The layout and both models are declared before grid, so they already
// exist when TJobGrid is built from them.
struct PaintedGrid {
    GridBandLayout layout;
    GridTableModel table;
    GridGroupModel groups;
    // Held by raw pointer and deleted in the destructor, only after the grid that was built on it.
    BandedGridView *view = new BandedGridView;
    std::unique_ptr<TJobGrid> grid;
    bool running = false;
    JobGridState state;
    JobGridPaintEnv env;
    QStringList legends;
    std::shared_ptr<JobGridPainter> painter;

    // board sets NoneWarehouseMode. Pieces, To Do and Done are shown so the quantity rules have
    // cells to paint; hours, hanger and priority columns are hidden and the planned date is shown.
    PaintedGrid(Dataset &ds, bool board)
    {
        groups.setSourceModel(&table);
        view->setModel(&groups);
        grid = std::make_unique<TJobGrid>(layout, table, groups, view);
        table.setDataset(&ds);
        state.NoneWarehouseMode = board;
        state.view.ShowPieces = state.view.ShowToDo = state.view.ShowDone = true;
        state.view.ShowHoursColumns = false;
        state.view.ShowHangerdata = false;
        state.view.ShowPriority = false;
        state.view.ShowPlannedDlvDate = true;
        // Mode layout, view switches and date basis are applied before the painter is installed,
        // so the painter starts from the final column set.
        grid->ApplyModeLayout(state);
        grid->ApplyView(state);
        grid->ApplyDateBasis(state);
        // The painter's environment points at running and state.view, so both must live as long as
        // the painter; they are members of this object.
        env.RecordRulesRunning = &running;
        env.view = &state.view;
        // Each legend name is recorded once; the tests only ask whether a name is present.
        env.showLegend = [this](const QString &l) {
            if (!legends.contains(l))
                legends << l;
        };
        painter = InstallJobGridPaint(*grid, env);
        view->resize(2600, 560);   // every shown column in view
        // The view is shown, expanded and given one event pass before any test reads cell
        // rectangles or grabs pixels.
        view->show();
        view->expandAll();
        QApplication::processEvents();
    }
    // The grid is released before the view is deleted, because the grid was built on the view.
    ~PaintedGrid()
    {
        grid.reset();
        delete view;
    }
    // Finds the dataset record whose project name equals key and translates it with
    // visibleRowOfSource, which accounts for the group rows above it. Returns -1 when no record
    // matches.
    int visibleRowOfJob(Dataset &ds, const char *key) const
    {
        for (int r = 0; r < ds.recordCount(); ++r)
            if (ds.value(r, QStringLiteral("Project Name")).toString() == QLatin1String(key))
                return view->visibleRowOfSource(r);
        return -1;
    }
    // The colour inside a cell, away from its text and grid lines.
    QColor sample(const QImage &shot, int vrow, const char *column) const
    {
        // Cell rectangles are in viewport coordinates, while the grab covers the whole view
        // including its headers. The point 2 pixels in from the cell's top-left corner is
        // therefore mapped to view coordinates before sampling. An empty rectangle yields an
        // invalid QColor.
        const QRect r = view->cellRect(vrow, grid->Column(QString::fromLatin1(column)));
        if (r.isEmpty())
            return QColor();
        const QPoint p = view->viewport()->mapTo(view, r.topLeft() + QPoint(2, 2));
        return shot.pixelColor(p);
    }
};

// One sampled cell of one job, with the colour expected in each layout.
struct PaintCase {
    const char *job;
    const char *column;
    QString normal;   // empty: not checked
    QString board;    // empty: not checked; "base" for the window colour
};

// Paints the same schedule twice, normal then board. Each pass focuses the shippedFocusedFlagged
// row, grabs the view, saves it as a PNG, samples the listed cells and checks the legends and two
// date texts.
TEST(JobGridPaintScreenshot, NamedCellsTakeTheirStateColours)
{
    TestFolders folders;
    Schedule schedule(folders.dataFolder() + "job.qsd");
    // Color is read with red in the low byte: 0x0000FF gives #ff0000, 0x00FFFF gives #ffff00 and
    // 0x800000 gives #000080. On the focused row the shipped Weight is grey, the focused Ship Via
    // cell is navy, and Company Name keeps the flag colour.
    const QVector<PaintCase> cases = {
        {"plain", "colWeight", "#e8dd95", "base"},
        {"plain", "colPlannedDlvDate", "#e8b70d", ""},
        {"shipped", "colWeight", "#c0c0c0", "#c0c0c0"},
        {"shippedFocusedFlagged", "colWeight", "#808080", "#808080"},
        {"shippedFocusedFlagged", "colShipVia", "#000080", ""},
        {"shippedFocusedFlagged", "colCompanyName", "#ff0000", "#ff0000"},
        {"done", "colLineDone", "#808080", ""},
        {"toDo", "colLineToDo", "#ffff00", ""},
        {"overDone", "colLineToDo", "#fa857e", ""},
        {"badTotals", "colLinePieces", "#e78314", ""},
        {"flaggedLight", "colWeight", "#ffff00", "#ffff00"},
        {"flaggedDark", "colWeight", "#000080", "#000080"},
        {"split", "colJobNumber", "#a6caf0", "#a6caf0"},
        {"marked", "colJobNumber", "#8080e6", "#8080e6"},
        {"note", "colProjectName", "#800080", "#800080"},
        {"revision", "colProjectName", "#f76017", "#f76017"},
        {"lister", "colJobNumber", "#ff0000", "#ff0000"},
        {"plain", "colFabCntLine", "#e8dd95", ""},
    };
    for (bool board : {false, true}) {
        // A fresh grid each pass, over the same schedule and dataset.
        PaintedGrid g(schedule.dataset, board);
        const int focused = g.visibleRowOfJob(schedule.dataset, "shippedFocusedFlagged");
        ASSERT_GE(focused, 0);
        // Every focused-row case depends on this focus, so a failure stops the pass.
        ASSERT_TRUE(g.view->setFocusedVisibleRow(focused));
        // The focused cell differs by layout: Ship Via in normal, where it is checked for navy,
        // and Job # in the board.
        g.view->setFocusedColumn(g.grid->Column(board ? "colJobNumber" : "colShipVia"));
        // Lets the focus change repaint before the grab.
        QApplication::processEvents();
        const QImage shot = g.view->grab().toImage();
        // The PNG goes next to the test executable, and its path is printed so it can be opened
        // after a run.
        const QString file = QDir(QCoreApplication::applicationDirPath()).filePath(board ? "job-grid-board.png" : "job-grid-normal.png");
        ASSERT_TRUE(shot.save(file));
        std::printf("screenshot: %s\n", qPrintable(file));

        // "base" is resolved against the view's own palette at run time, so the board's plain cell
        // is compared with whatever Base colour the platform provides.
        const QString base = g.view->palette().color(QPalette::Base).name();
        for (const PaintCase &c : cases) {
            QString want = board ? c.board : c.normal;
            // An empty expectation means this layout does not check the cell.
            if (want.isEmpty())
                continue;
            if (want == "base")
                want = base;
            const int vrow = g.visibleRowOfJob(schedule.dataset, c.job);
            ASSERT_GE(vrow, 0) << c.job;
            EXPECT_EQ(g.sample(shot, vrow, c.column).name().toStdString(), want.toStdString())
                << (board ? "board " : "normal ") << c.job << " " << c.column;
        }
        // Legends are only asserted in the normal pass.
        if (!board) {
            EXPECT_TRUE(g.legends.contains("lblShipped"));
            EXPECT_TRUE(g.legends.contains("lblToDo"));
            EXPECT_TRUE(g.legends.contains("lblError"));
            EXPECT_TRUE(g.legends.contains("lblRevision"));
        }
        // Number cells are drawn with thousands separators; dates lose their year.
        const int plain = g.visibleRowOfJob(schedule.dataset, "plain");
        // The plain row's dates come from Day(14) and Day(15). Normal shows the planned date as
        // month/day; the board shows the out date with its weekday.
        if (!board)
            EXPECT_EQ(g.view->cellText(plain, g.grid->Column("colPlannedDlvDate")), "12/14");
        else
            EXPECT_EQ(g.view->cellText(plain, g.grid->Column("colToBeShipped")), "Tue 12/15");
    }
}

// Columns too narrow for their values: numbers, hours and dates fill with
// "#", names end in "…", and the hint holds what the cell would show.
TEST(JobGridPaintScreenshot, NarrowCellsNeverShowACutNumber)
{
    TestFolders folders;
    Schedule schedule(folders.dataFolder() + "job.qsd");
    PaintedGrid g(schedule.dataset, false);
    // Turns the footer bar on so the weight sum and its label have cells to check.
    g.grid->SetShowGrandTotals(true);
    // Auto width is switched off before the widths are set. The minimum width of 12 lets the width
    // of 24 be applied to every listed column.
    g.layout.setAutoWidth(false);
    const char *narrow[] = {"colFabCntLine", "colWeight", "colPlannedDlvDate", "colProjectName", "colLinePieces"};
    for (const char *name : narrow) {
        const int id = g.grid->Column(QString::fromLatin1(name));
        // A missing column would give -1 and invalid layout calls, so the test stops there.
        ASSERT_GE(id, 0) << name;
        g.layout.setColumnMinWidth(id, 12);
        g.layout.setColumnWidth(id, 24);
    }
    QApplication::processEvents();
    const QImage shot = g.view->grab().toImage();
    const QString file = QDir(QCoreApplication::applicationDirPath()).filePath("job-grid-narrow.png");
    ASSERT_TRUE(shot.save(file));
    std::printf("screenshot: %s\n", qPrintable(file));

    const int plain = g.visibleRowOfJob(schedule.dataset, "plain");
    ASSERT_GE(plain, 0);
    // Cells too narrow for number, hours or date columns must draw nothing but '#', never a cut
    // number. The hint at the cell centre carries the full text, e.g. FabCntLine 1234 as "1,234".
    const struct {
        const char *column;
        QString full;   // what a wide cell shows
    } numbers[] = {
        {"colFabCntLine", "1,234"},
        {"colWeight", "1,200"},
        {"colPlannedDlvDate", "12/14"},
    };
    for (const auto &n : numbers) {
        const int id = g.grid->Column(QString::fromLatin1(n.column));
        const QString drawn = g.view->drawnCellText(plain, id);
        EXPECT_FALSE(drawn.isEmpty()) << n.column;
        EXPECT_EQ(drawn, QString(drawn.size(), QLatin1Char('#'))) << n.column << " shows " << drawn.toStdString();
        EXPECT_EQ(g.view->hintAt(g.view->cellRect(plain, id).center()), n.full) << n.column;
    }
    // Name columns elide instead: the drawn text ends in U+2026, and the hint gives the whole
    // project name.
    const int project = g.grid->Column("colProjectName");
    const QString name = g.view->drawnCellText(plain, project);
    EXPECT_TRUE(name.endsWith(QChar(0x2026))) << name.toStdString();
    EXPECT_EQ(g.view->hintAt(g.view->cellRect(plain, project).center()), "plain");

    // The grand totals: the weight's sum fills, the label elides.
    BandedGridFooter *bar = g.view->footerBar();
    // Visible only because grand totals were switched on above.
    ASSERT_TRUE(bar->isVisible());
    const QRect weightSum = bar->cellRect(g.grid->Column("colWeight"));
    // 16,891 is the sum of all 14 seeded weights: 14 × 1200 plus 0+1+…+13, i.e. 16,800 + 91.
    EXPECT_EQ(bar->hintAt(weightSum.center()), "16,891");
    EXPECT_EQ(bar->hintAt(bar->cellRect(project).center()), "Displayed Totals");
}

// A location with its note is drawn bold by the program; without one the
// view draws it. What the painter kept from styling a cell serves only that
// cell, and a changed note counts at once.
TEST(JobGridPaintScreenshot, ALocationCellIsDrawnByItsOwnRowAndNote)
{
    TestFolders folders;
    Schedule schedule(folders.dataFolder() + "job.qsd");
    Dataset &ds = schedule.dataset;
    PaintedGrid g(ds, false);
    // The location column must exist in the normal layout.
    const int column = g.grid->Column("colLocation");
    ASSERT_GE(column, 0);
    // Returns the dataset record index, not the visible row, because the painter's cell context
    // takes source rows.
    auto rowOf = [&ds](const char *key) {
        for (int r = 0; r < ds.recordCount(); ++r)
            if (ds.value(r, QStringLiteral("Project Name")).toString() == QLatin1String(key))
                return r;
        return -1;
    };
    // Moves the dataset to the job and posts a new LocationNote through edit/post.
    auto setNote = [&ds](const char *key, const QVariant &note) {
        ASSERT_TRUE(ds.locate(QStringLiteral("project name"), QString::fromLatin1(key)));
        ds.edit();
        ds.setValue(QStringLiteral("LocationNote"), note);
        ds.post();
    };
    const int plain = rowOf("plain"), noted = rowOf("done");
    ASSERT_GE(plain, 0);
    ASSERT_GE(noted, 0);
    setNote("done", QStringLiteral("Bay 4"));

    // Only a scratch target for DrawCell. Its pixels are never checked; only DrawCell's result is,
    // and the test name reads true as the program drawing the cell itself.
    QImage image(200, 40, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    const QRect r(0, 0, 200, 40);
    // Optionally runs ShownText for the same row first, as a view would before drawing, then draws
    // with a fixed style and the text "A1".
    auto draws = [&](int sourceRow, bool styledFirst) {
        GridCellContext ctx;
        ctx.sourceRow = sourceRow;
        ctx.column = column;
        if (styledFirst) {
            GridShownText shown{QStringLiteral("A1"), GridTextFit::Elide, false};
            g.painter->ShownText(ctx, shown);
        }
        return g.painter->DrawCell(p, r, ctx, JobGridStyles::cxSWhiBlk, QStringLiteral("A1"));
    };
    // Styled one row, drawn another: each row's own note decides.
    GridCellContext first;
    // Styles the plain row first. Drawing the noted row right after must still report true, so
    // what the painter kept from one row does not decide another's drawing.
    first.sourceRow = plain;
    first.column = column;
    GridShownText shown{QStringLiteral("A1"), GridTextFit::Elide, false};
    g.painter->ShownText(first, shown);
    EXPECT_TRUE(draws(noted, false));
    // Styled and drawn on the same row, each row gives its own answer: false without a note, true
    // with one.
    EXPECT_FALSE(draws(plain, true));
    EXPECT_TRUE(draws(noted, true));

    // Styled with its note, then the note cleared before the drawing.
    GridCellContext cell;
    cell.sourceRow = noted;
    cell.column = column;
    GridShownText before{QStringLiteral("A1"), GridTextFit::Elide, false};
    g.painter->ShownText(cell, before);
    // The note makes the shown text bold.
    EXPECT_TRUE(before.bold);
    // Clears the note after styling; DrawCell must follow the cleared note rather than what
    // ShownText saw, so it returns false.
    setNote("done", QVariant());
    EXPECT_FALSE(g.painter->DrawCell(p, r, cell, JobGridStyles::cxSWhiBlk, QStringLiteral("A1")));
}

}   // namespace
