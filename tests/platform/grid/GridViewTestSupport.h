#pragma once
// A small grouped, banded grid view over a SQLite dataset for the view tests.
//
// Rows, by ID (source row = ID - 1): A1 A2 A3 on day 1, B1 B2 on day 2,
// C1 C2 on day 3. Visible rows, grouped by day with footers:
//   0 [day 1]  1 A1  2 A2  3 A3  4 (footer)
//   5 [day 2]  6 B1  7 B2  8 (footer)
//   9 [day 3] 10 C1 11 C2 12 (footer)
// Bands: "Main" (fixed) with Label and Qty in its first row of cells and Note
// in its second; "More" with Extra alone; the Day column is hidden (grouping).

#include "platform/DateSerial.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridBandLayout.h"
#include "platform/grid/GridGroupModel.h"
#include "platform/grid/GridTableModel.h"
#include "tests/support/TestFolders.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

struct GridViewFixture {
    enum Col { Label, Qty, Note, Extra, Day };
    enum Band { Main, More };

    TestFolders folders;
    Connection conn;
    Dataset ds;
    GridTableModel table;
    GridGroupModel grouped;
    GridBandLayout layout;
    BandedGridView view;

    GridViewFixture()
    {
        ConnectionSettings s;
        s.filePath = folders.dataFolder() + "view.qsd";
        conn.open(s);
        conn.execute("CREATE TABLE Items (ID INTEGER PRIMARY KEY AUTOINCREMENT, Day DATETIME, Label TEXT, "
                     "Qty INTEGER, Note TEXT, Extra INTEGER)");
        const char *labels[] = {"A1", "A2", "A3", "B1", "B2", "C1", "C2"};
        const int days[] = {1, 1, 1, 2, 2, 3, 3};
        for (int i = 0; i < 7; ++i)
            conn.execute("INSERT INTO Items (Day, Label, Qty, Note, Extra) VALUES (?, ?, ?, ?, ?)",
                         {QVariant::fromValue(TDateTime(EncodeDateSerial(2024, 5, days[i]))), labels[i], (i + 1) * 10,
                          QString("note %1").arg(labels[i]), i});
        ds.setConnection(&conn);
        ds.setSql("SELECT * FROM Items ORDER BY ID");
        ds.open();

        GridBand main;
        main.caption = "Main";
        main.fixedLeft = true;
        layout.addBand(main);
        GridBand more;
        more.caption = "More";
        layout.addBand(more);
        addColumn("colLabel", "Label", "Label", Main, 0, 0, 80);
        addColumn("colQty", "Qty", "Qty", Main, 0, 1, 60);
        addColumn("colNote", "Note", "Note", Main, 1, 0, 140);
        addColumn("colExtra", "Extra", "Extra", More, 0, 0, 80);
        addColumn("colDay", "Day", "Day", More, 0, 1, 40, false);
        table.setColumns(layout.columnBindings());
        table.setDataset(&ds);
        grouped.setSourceModel(&table);
        grouped.setGroupSummary(Day, {{Label, GridSummaryKind::Count, "Day totals"}, {Qty, GridSummaryKind::Sum, ",0"}});
        layout.setColumnGroupIndex(Day, 0);
        view.setModel(&grouped);
        view.setBandLayout(&layout);
        view.resize(520, 700);
        view.show();
        QApplication::setActiveWindow(&view);
        (void)QTest::qWaitForWindowExposed(&view);
        view.setFocus();
    }

    void addColumn(const char *name, const char *field, const char *caption, int band, int row, int index, int width,
                   bool visible = true)
    {
        GridColumn c;
        c.name = name;
        c.field = field;
        c.caption = caption;
        c.band = band;
        c.row = row;
        c.index = index;
        c.width = width;
        c.visible = visible;
        layout.addColumn(c);
    }

    QWidget *vp() { return view.viewport(); }
    QPoint cellCenter(int vrow, int column) { return view.cellRect(vrow, column).center(); }
    QPoint indicatorPoint(int vrow) { return QPoint(4, view.rowRect(vrow).center().y()); }

    // Mouse events sent straight to the viewport, with the buttons held.
    void mouse(QEvent::Type type, const QPoint &pos, Qt::MouseButton button, Qt::MouseButtons held,
               Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QMouseEvent e(type, QPointF(pos), QPointF(vp()->mapToGlobal(pos)), button, held, mods);
        QApplication::sendEvent(vp(), &e);
    }
    void click(const QPoint &pos, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        mouse(QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton, mods);
        mouse(QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton, mods);
    }
    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString &text = QString())
    {
        QKeyEvent press(QEvent::KeyPress, k, mods, text);
        QApplication::sendEvent(&view, &press);
        QKeyEvent release(QEvent::KeyRelease, k, mods, text);
        QApplication::sendEvent(&view, &release);
    }
    QString labelOf(int sourceRow) const { return ds.value(sourceRow, "Label").toString(); }
};
