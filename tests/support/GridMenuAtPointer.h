#pragma once
// A right click on a row of a window's grid, sent as the window system sends
// it (the press, the context-menu event to the grid's viewport, the release),
// and where the menu it opens stands: its top-left corner at the pointer.
// The screen with the menu can be saved as a picture, the pointer marked.

#include "platform/grid/BandedGridView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace grid_menu_test {

// The right click at a point of the view's viewport; the pointer on the screen.
inline QPoint RightClick(QAbstractScrollArea &view, const QPoint &at)
{
    QWidget *viewport = view.viewport();
    const QPoint global = viewport->mapToGlobal(at);
    QTest::mousePress(viewport, Qt::RightButton, {}, at);
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, global);
    QApplication::sendEvent(viewport, &menuEvent);
    QTest::mouseRelease(viewport, Qt::RightButton, {}, at);
    QApplication::processEvents();
    return global;
}

// The screen as it shows now, the pointer marked with a red cross, saved
// next to the test program.
inline void SaveScreen(const QString &name, const QPoint &pointer)
{
    QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    QPainter p(&shot);
    p.setPen(QPen(Qt::red, 1));
    p.drawLine(pointer - QPoint(8, 0), pointer + QPoint(8, 0));
    p.drawLine(pointer - QPoint(0, 8), pointer + QPoint(0, 8));
    p.end();
    shot.save(QCoreApplication::applicationDirPath() + "/" + name + ".png");
}

// A right click on the cell's centre (a cell of the grid's viewport) opens
// the menu with its top-left corner at the pointer, within a pixel or two;
// the menu is closed again. With a name the screen is saved.
inline void ExpectMenuAtPointer(BandedGridView &tv, const QRect &cell, QMenu &menu, const QString &screenshot = {})
{
    ASSERT_FALSE(cell.isEmpty());
    const QPoint at = cell.center();
    ASSERT_TRUE(tv.viewport()->rect().contains(at)) << "cell not in view";
    const QPoint pointer = RightClick(tv, at);
    ASSERT_TRUE(menu.isVisible()) << "no menu";
    const QPoint corner = menu.geometry().topLeft();
    EXPECT_LE(std::abs(corner.x() - pointer.x()), 2) << "menu at " << corner.x() << "," << corner.y()
                                                     << ", pointer at " << pointer.x() << "," << pointer.y();
    EXPECT_LE(std::abs(corner.y() - pointer.y()), 2) << "menu at " << corner.x() << "," << corner.y()
                                                     << ", pointer at " << pointer.x() << "," << pointer.y();
    if (!screenshot.isEmpty())
        SaveScreen(screenshot, pointer);
    menu.hide();
    QApplication::processEvents();
}

} // namespace grid_menu_test
