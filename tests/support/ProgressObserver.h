#pragma once
// Catches what the shared progress window shows each time a long operation
// lets queued work run: armed before the run, it proves that the window was
// shown and the program kept repainting mid-run. It arms itself again after
// each pass (up to a limit), so that later loops are seen too.

#include "common/UpdateProgress.h"

#include <QCoreApplication>
#include <QLabel>
#include <QObject>
#include <QStringList>

struct ProgressObserver {
    int passes = 0;
    bool shown = false;          // the window was open at some pass
    QString caption, status, status2, status3;   // at the first pass that saw it open
    QStringList statuses;        // "status line 1|status line 3" of every pass that saw it open

    void arm(int limit = 200)
    {
        QMetaObject::invokeMethod(
            &m_context,
            [this, limit] {
                ++passes;
                if (ProgressVisible()) {
                    if (!shown) {
                        caption = frmUpdating->lblCaption->text();
                        status = frmUpdating->lblStatus->text();
                        status2 = frmUpdating->lblStatus2->text();
                        status3 = frmUpdating->lblStatus3->text();
                    }
                    shown = true;
                    statuses << frmUpdating->lblStatus->text() + "|" + frmUpdating->lblStatus3->text();
                }
                if (passes < limit)
                    arm(limit);
            },
            Qt::QueuedConnection);
    }

private:
    QObject m_context;
};
