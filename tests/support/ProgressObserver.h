#pragma once
// Catches what the shared progress window shows at the first moment a long
// loop lets queued work run: armed before the run, it proves that the window
// was open and the program kept repainting mid-run.

#include "common/UpdateProgress.h"

#include <QCoreApplication>
#include <QLabel>
#include <QObject>

struct ProgressObserver {
    bool ran = false;
    bool shown = false;
    QString caption, status, status2, status3;

    void arm()
    {
        QMetaObject::invokeMethod(
            &m_context,
            [this] {
                ran = true;
                shown = ProgressVisible();
                if (shown) {
                    caption = frmUpdating->lblCaption->text();
                    status = frmUpdating->lblStatus->text();
                    status2 = frmUpdating->lblStatus2->text();
                    status3 = frmUpdating->lblStatus3->text();
                }
            },
            Qt::QueuedConnection);
    }

private:
    QObject m_context;
};
