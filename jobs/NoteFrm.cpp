#include "jobs/NoteFrm.h"

#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/ReportMargins.h"
#include "common/StoredNotes.h"
#include "common/SystemInfo.h"
#include "common/ValueConversions.h"
#include "platform/FlagScope.h"
#include "platform/HeaderStrip.h"
#include "platform/WindowPlacement.h"
#include "platform/db/Dataset.h"
#include "platform/db/DbError.h"

#include <algorithm>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

TfrmNotes *frmNotes = nullptr;

namespace {
const QString kNotes = QStringLiteral("Notes");
constexpr int kMaxLine = 75;
constexpr int kPieceLength = 76;
} // namespace

QStringList NotesPrintPieces(const QString &line)
{
    QStringList pieces;
    QString rest = line;
    while (rest.size() > kMaxLine) {
        QString piece = rest.left(kPieceLength);
        while (!piece.isEmpty() && !piece.endsWith(QLatin1Char(' ')))
            piece.chop(1);
        // No blank to break at: the piece is cut at its full length.
        if (piece.isEmpty())
            piece = rest.left(kPieceLength);
        pieces << piece;
        rest = rest.mid(piece.size());
    }
    pieces << rest;
    return pieces;
}

TfrmNotes::TfrmNotes(QWidget *caller, Dataset &jobs, const NotesJobTexts &texts)
    : TBaseDialog(caller, NotesTexts::Caption), m_jobs(jobs)
{
    setObjectName(QStringLiteral("frmNotes"));
    JobTexts = texts;
    // The notes in a fixed-pitch face; the hints and buttons keep the
    // program's own, so the long hint fits the dialog's width.
    QFont courier(ResolveReportFontFamily(QStringLiteral("Courier New")));
    courier.setPointSize(10);

    QWidget *b = body();
    MemoNotes = new QPlainTextEdit(b);
    MemoNotes->setObjectName(QStringLiteral("MemoNotes"));
    MemoNotes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoNotes->setFont(courier);
    MemoNotes->installEventFilter(this);
    auto label = [b](const char *name, const QString &text) {
        auto *l = new QLabel(text, b);
        l->setObjectName(QLatin1String(name));
        l->adjustSize();
        return l;
    };
    lblCtrlZ = label("lblCtrlZ", NotesTexts::CtrlZ);
    lblCtrlShiftZ = label("lblCtrlShiftZ", NotesTexts::CtrlShiftZ);
    lblWordWrap = label("lblWordWrap", NotesTexts::WordWrap);
    auto button = [b](const char *name, const QString &text) {
        auto *p = new QPushButton(text, b);
        p->setObjectName(QLatin1String(name));
        p->setAutoDefault(false);
        return p;
    };
    btnPrint = button("btnPrint", QStringLiteral("Print"));
    btnPreview = button("btnPreview", QStringLiteral("Preview"));
    btnExit = button("btnExit", QStringLiteral("Done"));
    connect(btnPrint, &QPushButton::clicked, this, &TfrmNotes::btnPrintClick);
    connect(btnPreview, &QPushButton::clicked, this, &TfrmNotes::btnPreviewClick);
    connect(btnExit, &QPushButton::clicked, this, &TfrmNotes::btnExitClick);
    // The close image does what Done does.
    closeImage()->disconnect(this);
    connect(closeImage(), &QAbstractButton::clicked, this, &TfrmNotes::btnExitClick);

    CkCloseTimer = new QTimer(this);
    CkCloseTimer->setObjectName(QStringLiteral("CkCloseTimer"));
    CkCloseTimer->setInterval(1000);
    connect(CkCloseTimer, &QTimer::timeout, this, &TfrmNotes::CkCloseTimerTimer);

    ReportSystem1.setPreviewZoom(85);
    ReportSystem1.setTitle(NotesTexts::Caption);
    ReportSystem1.onPrint = [this](ReportCanvas &c) { PrintNotesBody(c); };
    ReportSystem1.onPrintHeader = [this](ReportCanvas &c) { PrintNotesPageHeader(c); };
    ReportSystem1.onPrintFooter = [this](ReportCanvas &c) { PrintNotesPageFooter(c); };

    // The memo shows the row's notes; from here on it writes into that row.
    JobId = m_jobs.isOpen() && !m_jobs.isEmpty()
                ? m_jobs.value(Dataset::keyFieldName()).toLongLong()
                : 0;
    {
        FlagScope loading(m_loading, true);
        if (m_jobs.isOpen() && !m_jobs.isEmpty())
            MemoNotes->setPlainText(EditableNoteValue(m_jobs.value(kNotes)));
    }
    connect(MemoNotes, &QPlainTextEdit::textChanged, this, &TfrmNotes::MemoNotesPropertiesChange);
    NotesChanged = false;

    ApplyFormScale(this);
    setMinimumSize(650, 200);
    setMaximumWidth(807);
    resize(720, 420);
    b->installEventFilter(this);
    CkCloseTimer->start();
    frmNotes = this;
}

TfrmNotes::~TfrmNotes()
{
    if (frmNotes == this)
        frmNotes = nullptr;
}

// --- placement ------------------------------------------------------------------------------------

void TfrmNotes::placeControls()
{
    QWidget *b = body();
    const int w = b->width();
    const int h = b->height();
    const int bh = btnExit->sizeHint().height();
    const int bw = std::max(75, btnPreview->sizeHint().width());
    const int top = h - 8 - bh;
    btnExit->setGeometry(w - 8 - bw, top, bw, bh);
    btnPreview->setGeometry(btnExit->x() - 8 - bw, top, bw, bh);
    btnPrint->setGeometry(btnPreview->x() - 8 - bw, top, bw, bh);
    // The two undo hints left of the buttons, one above the other.
    const int lh = lblCtrlZ->sizeHint().height();
    lblCtrlZ->setGeometry(8, top + bh / 2 - lh, btnPrint->x() - 16, lh);
    lblCtrlShiftZ->setGeometry(8, top + bh / 2, btnPrint->x() - 16, lh);
    lblWordWrap->setGeometry(8, top - 4 - lh, w - 16, lh);
    // The memo reaches down to 10 pixels above the line of texts and buttons.
    MemoNotes->setGeometry(8, 4, w - 16, std::max(20, lblWordWrap->y() - 10 - 4));
}

bool TfrmNotes::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == body() && event->type() == QEvent::Resize)
        placeControls();
    if (watched == MemoNotes && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            // Esc forgets that the notes changed; the dialog stays open.
            NotesChanged = false;
            return true;
        }
    }
    return TBaseDialog::eventFilter(watched, event);
}

// --- showing, focus ---------------------------------------------------------------------------------

void TfrmNotes::showEvent(QShowEvent *event)
{
    TBaseDialog::showEvent(event);
    placeControls();
    if (!m_shownOnce) {
        m_shownOnce = true;
        MemoNotes->setFocus();
        // The end of the notes in view, the caret after the last character.
        MemoNotes->moveCursor(QTextCursor::End);
        MemoNotes->ensureCursorVisible();
        if (QScrollBar *bar = MemoNotes->verticalScrollBar())
            bar->setValue(bar->maximum());
        KeepFormOnMonitor(this);
    }
}

void TfrmNotes::changeEvent(QEvent *event)
{
    TBaseDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible())
        FormDeactivate();
}

void TfrmNotes::MemoNotesPropertiesChange()
{
    if (m_loading)
        return;
    NotesChanged = true;
    writeMemoToRow();
}

bool TfrmNotes::writeMemoToRow()
{
    if (!m_jobs.isOpen() || m_jobs.isEmpty() || JobId == 0)
        return false;
    // The row of this job, never whichever row is current after a reload;
    // a job gone from the list keeps its text in the memo only.
    if (m_jobs.value(Dataset::keyFieldName()).toLongLong() != JobId) {
        if (m_jobs.isEditing() || !m_jobs.locateId(JobId))
            return false;
    }
    try {
        if (!m_jobs.isEditing())
            m_jobs.edit();
        m_jobs.setValue(kNotes, StoredNoteText(MemoNotes->toPlainText()));
        return true;
    } catch (const DbError &) {
        return false;
    }
}

void TfrmNotes::FormDeactivate()
{
    if (m_posting || !m_jobs.isEditing())
        return;
    FlagScope posting(m_posting, true);
    try {
        m_jobs.post();
    } catch (const DbError &e) {
        // The row stays in edit and the notes stay in the memo.
        TimedMessageBox(this, NotesTexts::NotSavedText + e.message(), NotesTexts::NotSavedCaption,
                        MB_OK | MB_ICONWARNING);
    }
}

void TfrmNotes::FormClose()
{
    m_formClosed = true;
    CkCloseTimer->stop();
    if (NotesChanged && m_jobs.isEditing()) {
        FlagScope posting(m_posting, true);
        m_jobs.post();
    }
}

void TfrmNotes::done(int result)
{
    if (!m_formClosed)
        FormClose();
    TBaseDialog::done(result);
}

int TfrmNotes::exec()
{
    m_formClosed = false;
    const int result = TBaseDialog::exec();
    if (!m_formClosed)
        FormClose();
    return modalResult() != mrNone ? modalResult() : result;
}

void TfrmNotes::btnExitClick()
{
    hide();
    setModalResult(mrOk);
    QApplication::processEvents();
}

void TfrmNotes::CkCloseTimerTimer()
{
    if (modalResult() == mrNone)
        return;
    CkCloseTimer->stop();
    if (isVisible())
        btnExitClick();
}

// --- printout ---------------------------------------------------------------------------------------------

void TfrmNotes::btnPrintClick()
{
    if (RunNotesReport(NotesDestination::Printer) == ReportRunResult::NoPrinter)
        TimedMessageBox(this, NotesTexts::PrinterErrorText, NotesTexts::PrinterErrorCaption, MB_OK | MB_ICONWARNING);
}

void TfrmNotes::btnPreviewClick() { RunNotesReport(NotesDestination::Preview); }

ReportRunResult TfrmNotes::RunNotesReport(NotesDestination destination, const QString &pdfFile)
{
    ReportCanvas &r = ReportSystem1;
    r.setPageSize(8.5, 11);
    r.setLandscape(false);
    r.setMargins(ReportLeftMargin, 0.5, 0.5, ReportBottomMarginTenths / 10.0);
    r.setLinesPerInch(10);
    // Twelve-point lines 0.1 in apart would overlap: a new line moves down
    // by the font's own line spacing; the page-break test keeps 0.1 in.
    r.setLineHeightFromFont(true);
    PageCounter = 0;
    switch (destination) {
    case NotesDestination::Printer: return r.runToPrinter();
    case NotesDestination::Preview: return r.runToPreview(this);
    case NotesDestination::PdfFile: return r.runToPdf(pdfFile);
    case NotesDestination::Recording: return r.runToRecording();
    }
    return ReportRunResult::Failed;
}

void TfrmNotes::PrintNotesPageHeader(ReportCanvas &c)
{
    // The preview runs the report again at every repaint and at its print:
    // each run's first page counts from the start.
    if (c.pageNumber() <= 1)
        PageCounter = 0;
    ++PageCounter;
    c.clearTabs();
    c.setFont(QStringLiteral("Arial"), 12);
    // The first line in the header's font: a continuation page starts in the
    // body's, whose line would put the header above the top margin.
    c.home();
    if (!JobTexts.jobNumber.isEmpty()) {
        c.print(QStringLiteral("Job # "));
        c.setBold(true);
        c.print(JobTexts.jobNumber);
        c.setBold(false);
        c.newLine();
        c.newLine();
    }
    c.setTab(c.leftMargin(), 4.0);
    c.addTab(3.5);
    c.printTab(QStringLiteral("Project Name"));
    c.printTab(QStringLiteral("Company Name"));
    c.newLine();
    c.setBold(true);
    // Long names are cut a blank short of their cells rather than run into
    // the next one or past the margin.
    for (const QString &name : {JobTexts.projectName, JobTexts.companyName}) {
        const ReportTab &tab = c.tabs().value(c.tabCursor());
        const double room = std::min(tab.width, c.rightLimit() - tab.left) - 2 * tab.margin;
        c.printTab(c.fitsInWidth(name, room) ? name : c.cutToWidth(name, room - c.textWidth(QStringLiteral(" "))));
    }
    c.setBold(false);
    c.newLine();
    c.newLine();
    c.print(PageCounter > 1 ? QStringLiteral("Note  (continued)") : QStringLiteral("Note"));
    c.newLine();
}

void TfrmNotes::PrintNotesBody(ReportCanvas &c)
{
    auto bodyFont = [&c] {
        c.setFont(QStringLiteral("Courier New"), 12);
        c.setBold(true);
    };
    bodyFont();
    const double limit = c.pageHeight() - c.bottomMargin() - 0.1;
    for (const QString &line : NoteLines(MemoNotes->toPlainText())) {
        for (const QString &piece : NotesPrintPieces(line)) {
            c.print(piece);
            c.newLine();
            if (c.yPos() + 1.0 / c.linesPerInch() > limit) {
                c.newPage();
                // A continuation page goes on in the body's font.
                bodyFont();
            }
        }
    }
}

void TfrmNotes::PrintNotesPageFooter(ReportCanvas &c)
{
    c.setFont(QStringLiteral("Arial"), 8);
    c.printFooter(QStringLiteral("Page ") + QString::number(c.pageNumber()), ReportJustify::Left);
    c.printFooter(AppTitle + QLatin1Char(' ') + ProgramVersion + BetaSuffix, ReportJustify::Right);
    PageCounter = c.pageNumber();
}
