// One QApplication per test program, headless unless told otherwise.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    // Offscreen on the smallest screen the program is made for (1024 x 768),
    // not the plugin's default 800 x 600, where dialogs shrink to fit.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen")
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen:configfile=") + TARNWICK_TEST_SCREEN_CONFIG);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TarnwickTests"));
    return RUN_ALL_TESTS();
}
