#pragma once
// The notes dialog: edits the free-text notes of one job in a memo bound to
// the job list's row (every save passes the job record rules) and prints or
// previews them as a paged report.

#include "platform/BaseDialog.h"
#include "platform/ReportCanvas.h"

#include <QString>
#include <QStringList>

class Dataset;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace NotesTexts {
inline const QString Caption = QStringLiteral("Notes for job");
inline const QString HeaderPrefix = QStringLiteral("Notes for Job # ");
inline const QString CtrlZ = QStringLiteral("Ctrl Z will undo last change before leaving this screen.");
inline const QString CtrlShiftZ = QStringLiteral("Ctrl Shift Z to undo the last Ctrl Z");
inline const QString WordWrap =
    QStringLiteral("Do not use extra Enter keys that create multiple lines.  Automatic word wrap will appear on the reports.");
inline const QString NotSavedCaption = QStringLiteral("NOT SAVED");
inline const QString NotSavedText = QStringLiteral("The notes could not be saved:\r\n");
inline const QString PrinterErrorText = QStringLiteral("There was a problem trying to access the default printer.");
inline const QString PrinterErrorCaption = QStringLiteral("PRINTER ERROR");
} // namespace NotesTexts

// The printed pieces of one line of a note: a line of more than 75
// characters is cut within its first 76 characters after the last blank
// there (the piece keeps the blank), or at 76 characters when they hold no
// blank; the last piece has 75 characters or fewer.
QStringList NotesPrintPieces(const QString &line);

struct NotesJobTexts {
    QString jobNumber;
    QString projectName;
    QString companyName;
};

class TfrmNotes : public TBaseDialog {
    Q_OBJECT
public:
    // jobs: the job list, its current row the job whose notes are edited.
    TfrmNotes(QWidget *caller, Dataset &jobs, const NotesJobTexts &texts);
    ~TfrmNotes() override;

    QPlainTextEdit *MemoNotes;
    QLabel *lblCtrlZ;
    QLabel *lblCtrlShiftZ;
    QLabel *lblWordWrap;
    QPushButton *btnPrint;
    QPushButton *btnPreview;
    QPushButton *btnExit;
    QTimer *CkCloseTimer;
    ReportCanvas ReportSystem1;

    bool NotesChanged = false;
    int PageCounter = 0;
    NotesJobTexts JobTexts;
    qint64 JobId = 0;

    void btnExitClick();
    void btnPrintClick();
    void btnPreviewClick();
    // The printout on the default printer, the preview, a PDF file or the
    // canvas's recording back-end.
    enum class NotesDestination { Printer, Preview, PdfFile, Recording };
    ReportRunResult RunNotesReport(NotesDestination destination, const QString &pdfFile = QString());
    void PrintNotesPageHeader(ReportCanvas &canvas);
    void PrintNotesBody(ReportCanvas &canvas);
    void PrintNotesPageFooter(ReportCanvas &canvas);
    // Posts the row when it is being edited; a refusal says "NOT SAVED".
    void FormDeactivate();
    // Posts the row when the notes changed; a refusal is raised.
    void FormClose();

    void done(int result) override;
    // Runs FormClose also when the dialog left its loop by being hidden (Done).
    int exec() override;

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeControls();
    void MemoNotesPropertiesChange();
    void CkCloseTimerTimer();
    bool writeMemoToRow();
    Dataset &m_jobs;
    bool m_loading = false;
    bool m_posting = false;
    bool m_shownOnce = false;
    bool m_formClosed = false;
};

// The open notes dialog (nullptr while none is open).
extern TfrmNotes *frmNotes;
