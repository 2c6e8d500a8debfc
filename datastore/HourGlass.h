#pragma once
// Shows the wait cursor for the life of the object. Without a GUI application
// (command-line tools, some tests) it does nothing.

#include <QCoreApplication>
#include <QGuiApplication>

class HourGlass {
public:
    HourGlass()
    {
        if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            QGuiApplication::setOverrideCursor(Qt::WaitCursor), m_on = true;
    }
    ~HourGlass()
    {
        if (m_on)
            QGuiApplication::restoreOverrideCursor();
    }
    HourGlass(const HourGlass &) = delete;
    HourGlass &operator=(const HourGlass &) = delete;

private:
    bool m_on = false;
};
