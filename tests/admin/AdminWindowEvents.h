#pragma once
// Letting an administration window under test finish what its show or close
// posted.
#include "platform/BaseDialog.h"

#include <QApplication>

inline void SettleWindowEvents()
{
    for (int i = 0; i < 6; ++i)
        QApplication::processEvents();
}

// Closes the window as its OK would.
inline void CloseWithOk(TBaseDialog &window)
{
    window.setModalResult(mrOk);
    SettleWindowEvents();
}
