#pragma once
// A box the recording prompter took, shown once more as the program shows it
// (the windowed prompter's QMessageBox on the test screen, 1024 x 768), saved
// as a PNG beside the test program and closed with its first button.
#include "common/Prompter.h"
#include "common/QtPrompter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

struct BoxOnScreen {
    bool shown = false;
    bool saved = false;
    bool whole = false;  // the box lies inside the screen's free area
    QString caption, text;
};

inline BoxOnScreen ShowBoxOnScreen(const PromptRequest &request, const QString &pngName)
{
    BoxOnScreen out;
    PromptRequest r = request;
    r.timeoutMs = 60000;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        poll.stop();
        out.shown = true;
        out.caption = box->windowTitle();
        out.text = box->text();
        const QScreen *screen = box->screen();
        out.whole = screen && screen->availableGeometry().contains(box->frameGeometry());
        out.saved = box->grab().save(QCoreApplication::applicationDirPath() + "/" + pngName);
        if (!box->buttons().isEmpty())
            box->buttons().first()->click();
        else
            box->done(0);
    });
    poll.start();
    QtPrompter().messageBox(r);
    return out;
}
