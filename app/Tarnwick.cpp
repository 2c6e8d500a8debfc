// Program entry.
#include <QApplication>
#include <QLabel>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QLabel w(QStringLiteral("Tarnwick"));
    w.setWindowTitle(QStringLiteral("Tarnboard"));
    w.resize(1020, 400);
    w.show();
    return app.exec();
}
