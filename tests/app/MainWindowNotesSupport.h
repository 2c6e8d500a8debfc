#pragma once
// Edits the focused job's notes through the grid menu's "Edit Note" command as
// a user would: the dialog opens on the job, the user types a line, leaves the
// dialog (it posts) and clicks Done. Shared by the file and server tests.
#include "app/MainFrm.h"
#include "app/MainFrmGridEditing.h"
#include "jobs/NoteFrm.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <functional>

namespace notes_test {

struct NotesVisit {
    QString caption;          // the dialog's header
    QString memoAtStart;
    bool postedOnLeaving = false;
    bool timersPausedMeanwhile = false;
};

inline NotesVisit EditNoteThroughTheMenu(TfrmMain &main, TMainGridEditing &editing, const QString &typed,
                                         const std::function<bool()> &postedOnLeaving,
                                         const std::function<void()> &whileOpen = {})
{
    NotesVisit visit;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        TfrmNotes *d = frmNotes;
        if (!d || !d->isVisible())
            return;
        poll.stop();
        visit.caption = d->captionText();
        visit.memoAtStart = d->MemoNotes->toPlainText();
        visit.timersPausedMeanwhile = main.BackgroundPaused;
        if (whileOpen)
            whileOpen();
        QTest::keyClick(d->MemoNotes, Qt::Key_Return);
        QTest::keyClicks(d->MemoNotes, typed);
        // The user clicks into the main window: the dialog loses the focus.
        d->FormDeactivate();
        visit.postedOnLeaving = postedOnLeaving();
        d->btnExitClick();
    });
    poll.start(20);
    editing.mnuPopUpEditNoteClick();
    return visit;
}

} // namespace notes_test
