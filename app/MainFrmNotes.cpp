// The grid menu's "Edit Note" command: the notes dialog on the focused job.
#include "app/MainFrm.h"
#include "app/MainFrmGridEditing.h"
#include "app/MainFrmSchedule.h"
#include "common/ValueConversions.h"
#include "datastore/WarehouseSession.h"
#include "jobs/NoteFrm.h"
#include "platform/WindowPlacement.h"
#include "platform/db/Dataset.h"

#include <QApplication>
#include <QPointer>

void TMainGridEditing::mnuPopUpEditNoteClick()
{
    Dataset &ds = *schedule.session.adsSchedHeader;
    if (!ds.isOpen() || ds.isEmpty())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The dialog runs without the regrouping idle handler.
    main.RemoveRegroupOnIdle();
    main.PauseBackgroundTimers(false);
    QPointer<TfrmNotes> dialog = frmNotes;
    if (!dialog) {
        NotesJobTexts texts;
        texts.jobNumber = VarToTrimmedStr(ds.value(QStringLiteral("JobNumber")));
        texts.projectName = VarToTrimmedStr(ds.value(QStringLiteral("Project Name")));
        texts.companyName = VarToTrimmedStr(ds.value(QStringLiteral("CompanyName")));
        dialog = new TfrmNotes(&main, ds, texts);
        CenterFormOver(dialog, &main);
        KeepFormOnMonitor(dialog);
        dialog->setCaptionText(NotesTexts::HeaderPrefix + texts.jobNumber);
        dialog->setWindowTitle(NotesTexts::Caption);
    }
    // The normal cursor while the dialog shows.
    QApplication::restoreOverrideCursor();
    dialog->exec();
    delete dialog.data();
    main.InstallRegroupOnIdle();
    if (!main.ScheduleSuspended)
        main.PauseBackgroundTimers(true);
}
