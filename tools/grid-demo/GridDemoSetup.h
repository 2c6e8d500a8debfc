/*
 * GridDemoData writes random orders to a SQLite file in a temporary folder and opens a Dataset
 * over them. GridDemoGrouped and GridDemoPlain each bind a GridTableModel to that dataset, wrap it
 * in a GridGroupModel and show it in a BandedGridView they own. The grouped view gets its
 * behaviour from hook lambdas that capture this and read the table model. The view holds pointers
 * to the struct's own model and layout. The dataset passed in must therefore outlive both structs.
 */
#pragma once
// The grid demo's data and views: a generated table of orders in a SQLite
// file, shown grouped by week and day in three bands (a fixed one, two rows
// of cells, footers with counts and sums, editors of every kind, drag between
// days), and the same widget as a plain one-band table. Shared by the demo
// program, its screenshot test and the view benchmark.

#include "common/DateTexts.h"
#include "common/ValueConversions.h"
#include "platform/DateSerial.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridBandLayout.h"
#include "platform/grid/GridGroupModel.h"
#include "platform/grid/GridTableModel.h"

#include <QLocale>
#include <QPainter>
#include <QStringList>
#include <QTemporaryDir>

#include <cmath>
#include <memory>
#include <random>

// Each field holds the layout index returned by addColumn, and stays -1 until that column is
// added.
struct GridDemoColumns {
    int customer = -1, item = -1, priority = -1, note = -1, qty = -1, weight = -1, done = -1, shipped = -1,
        status = -1, code = -1, day = -1, week = -1, id = -1;
};

// One data set and the models over it.
class GridDemoData {
public:
    // The default seed is 11. Equal seeds and row counts give identical files, which the
    // screenshot test and the benchmark depend on.
    explicit GridDemoData(int rows, unsigned seed = 11)
    {
        ConnectionSettings s;
        // m_dir is declared before m_conn, so the folder exists before the file is opened. Members
        // are destroyed in reverse order: dataset first, then the connection, and the folder last.
        s.filePath = m_dir.path() + QStringLiteral("/demo.qsd");
        m_conn.open(s);
        m_conn.execute(QStringLiteral(
            "CREATE TABLE Orders (ID INTEGER PRIMARY KEY AUTOINCREMENT, Day DATETIME, Week DATETIME, "
            "Customer TEXT, Item TEXT, Priority INTEGER, Note TEXT, Qty INTEGER, Weight REAL, Done INTEGER, "
            "Shipped DATETIME, Status TEXT, Code TEXT)"));
        std::mt19937 rng(seed);
        const double first = EncodeDateSerial(2024, 3, 3);   // a Sunday
        const QStringList customers = {"Abbott Supply", "Birch & Sons", "Carver Mills", "Dunmore Works",
                                       "Elm Street Depot", "Fairhaven Co", "Granite Hall", "Harbor Trade"};
        const QStringList items = {"Fittings", "Brackets", "Valves", "Flanges", "Couplings", "Hangers"};
        const QStringList status = {"Red", "Blue", "Green", "Yellow"};
        m_conn.begin();
        for (int r = 0; r < rows; ++r) {
            // About one row in twelve gets no day and no week; these rows form the null groups
            // painted by the group hooks.
            const bool dated = rng() % 12 != 0;
            const int offset = int(rng() % 28);
            const double day = first + offset;
            // The week value is the Saturday that ends the order's week. Offset 15 gives floor(15
            // / 7) * 7 + 6 = 20.
            const double week = first + std::floor(offset / 7.0) * 7 + 6;
            const int qty = int(rng() % 120);
            m_conn.execute(
                QStringLiteral("INSERT INTO Orders (Day, Week, Customer, Item, Priority, Note, Qty, Weight, Done, "
                               "Shipped, Status, Code) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)"),
                {dated ? QVariant::fromValue(TDateTime(day)) : QVariant(),
                 dated ? QVariant::fromValue(TDateTime(week)) : QVariant(), customers[int(rng() % customers.size())],
                 items[int(rng() % items.size())] + QStringLiteral(" %1").arg(100 + r), int(r % 40 + 1),
                 r % 5 == 0 ? QStringLiteral("Call before delivery") : QString(), qty,
                 double(rng() % 50000) / 10.0, int(qty * (rng() % 100) / 100),
                 r % 9 == 0 ? QVariant::fromValue(TDateTime(day + 2)) : QVariant(), status[int(rng() % status.size())],
                 QStringLiteral("C%1").arg(rng() % 4 + 1)});
        }
        m_conn.commit();
        dataset.setConnection(&m_conn);
        // The rows are sorted by Day, then Priority, then ID, which fixes their order within each
        // day group.
        dataset.setSql(QStringLiteral("SELECT * FROM Orders ORDER BY Day, Priority, ID"));
        dataset.open();
    }
    Connection &connection() { return m_conn; }

private:
    QTemporaryDir m_dir;
    Connection m_conn;

public:
    // dataset is declared after m_conn, so it is built after the connection and destroyed before
    // it.
    Dataset dataset;
};

// The grouped, banded view over the data.
struct GridDemoGrouped {
    GridTableModel table;
    GridGroupModel grouped;
    GridBandLayout layout;
    GridDemoColumns col;
    std::unique_ptr<BandedGridView> view;

    explicit GridDemoGrouped(Dataset &ds, QWidget *parent = nullptr)
    {
        // Returns the band's index from the layout, which the column calls below refer to.
        auto band = [&](const char *caption, bool fixed) {
            GridBand b;
            b.caption = QString::fromLatin1(caption);
            b.fixedLeft = fixed;
            return layout.addBand(b);
        };
        auto column = [&](const char *name, const char *field, const char *caption, int b, int row, int index,
                          int width, bool visible = true) {
            GridColumn c;
            c.name = QString::fromLatin1(name);
            c.field = QString::fromLatin1(field);
            c.caption = QString::fromLatin1(caption);
            c.band = b;
            c.row = row;
            c.index = index;
            c.width = width;
            c.minWidth = 24;
            c.visible = visible;
            return layout.addColumn(c);
        };
        const int order = band("Order", true);
        const int amounts = band("Amounts", false);
        const int dates = band("Delivery", false);
        col.customer = column("colCustomer", "Customer", "Customer", order, 0, 0, 120);
        col.item = column("colItem", "Item", "Item", order, 0, 1, 110);
        col.priority = column("colPriority", "Priority", "Priority", order, 0, 2, 50);
        // Row 1 places Note on the second line of cells under the Order band.
        col.note = column("colNote", "Note", "Note", order, 1, 0, 200);
        col.qty = column("colQty", "Qty", "Quantity Ordered", amounts, 0, 0, 70);
        col.weight = column("colWeight", "Weight", "Weight", amounts, 0, 1, 70);
        col.done = column("colDone", "Done", "Done", amounts, 1, 0, 70);
        col.shipped = column("colShipped", "Shipped", "Shipped Date", dates, 0, 0, 80);
        col.status = column("colStatus", "Status", "Status", dates, 0, 1, 70);
        col.code = column("colCode", "Code", "Code", dates, 0, 2, 50);
        // Day, Week and ID are hidden. Day and Week still drive the grouping and the drop hook.
        col.day = column("colDay", "Day", "Day", dates, 0, 3, 40, false);
        col.week = column("colWeek", "Week", "Week", dates, 0, 4, 40, false);
        col.id = column("colID", "ID", "ID", dates, 0, 5, 40, false);
        // The bindings are taken only after every column has been added, so the table sees all 13
        // columns.
        table.setColumns(layout.columnBindings());
        table.setDataset(&ds);
        grouped.setExpandAllOnRegroup(true);
        grouped.setSourceModel(&table);
        // Each summary entry gives a column, a kind and a text: "Day totals" is the count's
        // caption, and ",0" is the format for the sums.
        grouped.setGroupSummary(col.day, {{col.customer, GridSummaryKind::Count, "Day totals"},
                                          {col.qty, GridSummaryKind::Sum, ",0"},
                                          {col.weight, GridSummaryKind::Sum, ",0"},
                                          {col.done, GridSummaryKind::Sum, ",0"}});
        grouped.setGroupSummary(col.week, {{col.customer, GridSummaryKind::Count, "Week totals"},
                                           {col.qty, GridSummaryKind::Sum, ",0"},
                                           {col.weight, GridSummaryKind::Sum, ",0"},
                                           {col.done, GridSummaryKind::Sum, ",0"}});
        grouped.setFooterSummary({{col.customer, GridSummaryKind::Count, "Displayed Totals"},
                                  {col.item, GridSummaryKind::Count, ",0"},
                                  {col.qty, GridSummaryKind::Sum, ",0"},
                                  {col.weight, GridSummaryKind::Sum, ",0"}});
        // Week is the outer group (index 0) and Day the inner one (index 1). Together with
        // setExpandAllOnRegroup, every day is shown open.
        layout.setColumnGroupIndex(col.week, 0);
        layout.setColumnGroupIndex(col.day, 1);

        view = std::make_unique<BandedGridView>(parent);
        view->setModel(&grouped);
        view->setBandLayout(&layout);
        view->setFooterVisible(true);
        view->setContentStyle({QColor(0xF4, 0xEF, 0xD0), Qt::black, false});
        view->setGroupStyle({QColor(0xE8, 0xDD, 0x95), Qt::black, true});
        view->setHeaderStyle({QColor(0xDB, 0xA6, 0x75), Qt::black, false});
        view->setBandHeaderStyle({QColor(0xD9, 0xD3, 0x91), Qt::black, true});
        view->setFooterStyle({QColor(0xC0, 0xDC, 0xC0), Qt::black, false});
        view->setEditorStyle({QColor(0xE8, 0xB7, 0x0D), Qt::black, false});
        view->setEmptyText(QStringLiteral("Data not available"));
        view->setColumnAlignment(col.priority, Qt::AlignCenter);
        GridEditorSpec text;
        text.maxLength = 30;
        view->setColumnEditor(col.customer, text);
        GridEditorSpec memo;
        memo.kind = GridEditorKind::Memo;
        view->setColumnEditor(col.note, memo);
        GridEditorSpec date;
        date.kind = GridEditorKind::Date;
        date.postImmediately = true;
        view->setColumnEditor(col.shipped, date);
        GridEditorSpec list;
        list.kind = GridEditorKind::List;
        list.items = {"Red", "Blue", "Green", "Yellow", "Purple"};
        view->setColumnEditor(col.status, list);
        GridEditorSpec lookup;
        lookup.kind = GridEditorKind::Lookup;
        lookup.upperCase = true;
        lookup.lookup = {{"C1", "Counter pick-up"}, {"C2", "Own truck"}, {"C3", "Carrier"}, {"C4", "Mail"}};
        view->setColumnEditor(col.code, lookup);

        GridHooks &h = view->hooks();
        // Later rules override earlier ones. A focused cell that is not being edited always wins.
        // Otherwise a shipped row's grey replaces the focused-row colour. The yellow for done
        // below qty changes only the background, so it also shows on grey rows.
        h.cellStyle = [this](const GridCellContext &c, GridCellStyle &s) {
            if (c.focusedRow)
                s = {QColor(0xE8, 0xB7, 0x0D), Qt::black, false};
            if (!table.sourceValue(c.sourceRow, col.shipped).isNull())
                s = {QColor(0xC0, 0xC0, 0xC0), Qt::black, false};
            if (c.column == col.done && VarToIntDef(table.sourceValue(c.sourceRow, col.done))
                                            < VarToIntDef(table.sourceValue(c.sourceRow, col.qty)))
                s.background = QColor(0xFF, 0xFF, 0x00);
            if (c.focusedCell && !c.editing)
                s = {QColor(0x00, 0x00, 0x80), Qt::white, false};
        };
        h.displayText = [this](const GridCellContext &c, QString &t) {
            // A date with two slashes loses its last part, so "03/05/24" is shown as "03/05".
            if (c.column == col.shipped && t.count(QLatin1Char('/')) == 2)
                t = t.left(t.lastIndexOf(QLatin1Char('/')));
        };
        // Amounts are drawn with thousands separators.
        auto amount = [this](int column) { return column == col.qty || column == col.weight || column == col.done; };
        h.shownText = [amount](const GridCellContext &c, GridShownText &s) {
            if (amount(c.column))
                s = {VarToGroupedIntStr(s.text.isEmpty() ? QVariant(0) : QVariant(s.text)), GridTextFit::Fill, false};
        };
        h.customDrawCell = [amount](QPainter &p, const QRect &r, const GridCellContext &c, const GridCellStyle &s,
                                    const QString &t) {
            if (!amount(c.column))
                return false;
            // Amount cells are drawn right-aligned here and return true. Other columns return
            // false.
            GridDrawCellRightAligned(p, r, s, VarToGroupedIntStr(t.isEmpty() ? QVariant(0) : QVariant(t)));
            return true;
        };
        h.groupStyle = [this](const GridGroupContext &g, GridCellStyle &s) {
            // Null groups get a magenta background, but a top-level group is always navy with
            // white bold text.
            if (g.value.isNull())
                s.background = QColor(0xFF, 0x00, 0xFF);
            if (g.level == 0)
                s = {QColor(0x00, 0x00, 0x80), Qt::white, true};
        };
        h.groupText = [this](const GridGroupContext &g, QString &t) {
            if (g.value.isNull()) {
                t = g.column == col.week ? QStringLiteral("Week not yet assigned") : QStringLiteral("Unassigned Date");
                return;
            }
            // The week value is a Saturday, so d - 6 is its Sunday. The week ending 2024-03-09
            // reads "Week: 03/03/24 through 3/9".
            const double d = g.value.value<TDateTime>().value;
            const QDate q = DateSerialToQDate(d);
            t = g.column == col.week
                    ? QStringLiteral("Week: %1 through %2")
                          .arg(DateSerialToQDate(d - 6).toString(QStringLiteral("MM/dd/yy")), q.toString(QStringLiteral("M/d")))
                    : QLocale(QLocale::English).dayName(q.dayOfWeek()) + QLatin1Char(' ') + q.toString(QStringLiteral("M/d"));
        };
        // The colour is shared across calls so that the first cell of a footer row sets it for the
        // rest of that row. It is reset at cell 0. "Day" is tested before "Week", and "Displayed
        // Totals" contains neither word.
        auto footerColour = std::make_shared<QColor>();
        h.customDrawFooterCell = [footerColour](QPainter &, const QRect &, const GridFooterCellContext &c,
                                                GridCellStyle &s, QString &t) {
            if (c.cellIndex == 0)
                *footerColour = QColor();
            if (t.contains(QLatin1String("Day")))
                *footerColour = QColor(0xC0, 0xDC, 0xC0);
            else if (t.contains(QLatin1String("Week")))
                *footerColour = Qt::white;
            else if (t.contains(QLatin1String("Displayed Totals")))
                *footerColour = QColor(0xBA, 0xB1, 0x72);
            if (footerColour->isValid())
                s.background = *footerColour;
            // Only cells whose text contains "totals", in any case, are drawn bold.
            s.bold = t.contains(QLatin1String("totals"), Qt::CaseInsensitive);
            // Returning false leaves the drawing to the view, with the changed style and text.
            return false;
        };
        // A drop on another day's row moves the order to that day.
        h.drop = [this](const GridDragInfo &d) {
            const int target = d.target.sourceRow;
            // Drops outside any row, or onto the dragged row itself, are ignored.
            if (target < 0 || target == d.sourceRow)
                return;
            Dataset *set = table.dataset();
            const qint64 id = table.rowId(d.sourceRow);
            // The target's own values are copied. A drop onto a row with no day moves the order
            // into the unassigned groups.
            const QVariant day = table.sourceValue(target, col.day);
            const QVariant week = table.sourceValue(target, col.week);
            // If the order's ID is no longer in the dataset, nothing is changed.
            if (!set->locateId(id))
                return;
            set->edit();
            set->setValue(QStringLiteral("Day"), day);
            set->setValue(QStringLiteral("Week"), week);
            // Day and Week are changed in one edit and posted together, so the order never has a
            // day from one week and a week value from another.
            set->post();
        };
    }
};

// The same widget as a plain table: one band, no grouping, no band captions.
struct GridDemoPlain {
    GridTableModel table;
    // No grouping is set up and group footers are hidden, so this model just passes the table's
    // rows through.
    GridGroupModel rows;
    GridBandLayout layout;
    std::unique_ptr<BandedGridView> view;

    explicit GridDemoPlain(Dataset &ds, QWidget *parent = nullptr)
    {
        GridBand b;
        b.caption = QStringLiteral("Orders");
        const int band = layout.addBand(b);
        int index = 0;
        // The nine columns sit in one band at indexes 0–8, each 70 pixels wide, with the field
        // name as the caption.
        for (const char *field : {"ID", "Customer", "Item", "Priority", "Qty", "Weight", "Done", "Day", "Status"}) {
            GridColumn c;
            c.name = QStringLiteral("col") + QString::fromLatin1(field);
            c.field = QString::fromLatin1(field);
            c.caption = QString::fromLatin1(field);
            c.band = band;
            c.index = index++;
            c.width = 70;
            layout.addColumn(c);
        }
        table.setColumns(layout.columnBindings());
        table.setDataset(&ds);
        rows.setGroupFooterMode(GridFooterMode::Hidden);
        rows.setSourceModel(&table);
        view = std::make_unique<BandedGridView>(parent);
        view->setModel(&rows);
        view->setBandLayout(&layout);
        view->setBandHeadersVisible(false);
        GridEditorSpec date;
        date.kind = GridEditorKind::Date;
        // The column is found by its name "colDay", which the loop builds from "col" plus the
        // field name.
        view->setColumnEditor(layout.columnOf(QStringLiteral("colDay")), date);
    }
};
