// Shows the banded grid view over generated orders: grouped by week and day
// in bands with two rows of cells, footers, editors, selection and drag; and
// the same widget as a plain one-band table.
//   grid-demo [rows] [--screenshot <file.png>]
#include "tools/grid-demo/GridDemoSetup.h"

#include <QApplication>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("grid-demo"));
    const QStringList args = QApplication::arguments();
    int rows = 400;
    QString shot;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--screenshot") && i + 1 < args.size())
            shot = args[++i];
        else if (args[i].toInt() > 0)
            rows = args[i].toInt();
    }

    GridDemoData data(rows);
    GridDemoGrouped grouped(data.dataset);
    GridDemoPlain plain(data.dataset);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Banded grid demo"));
    auto *lay = new QVBoxLayout(&window);
    auto *tabs = new QTabWidget(&window);
    tabs->addTab(grouped.view.release(), QStringLiteral("Grouped and banded"));
    tabs->addTab(plain.view.release(), QStringLiteral("Plain table"));
    lay->addWidget(tabs);
    auto *status = new QLabel(&window);
    lay->addWidget(status);
    auto *view = static_cast<BandedGridView *>(tabs->widget(0));
    QObject::connect(view, &BandedGridView::selectionOrderChanged, status, [view, status] {
        QStringList ids;
        for (qint64 id : view->selectedIds())
            ids << QString::number(id);
        status->setText(QStringLiteral("Selected IDs in order: ") + ids.join(QStringLiteral(", ")));
    });
    window.resize(1000, 600);
    window.show();
    if (!shot.isEmpty()) {
        QApplication::processEvents();
        const bool ok = window.grab().save(shot);
        return ok ? 0 : 1;
    }
    return QApplication::exec();
}
