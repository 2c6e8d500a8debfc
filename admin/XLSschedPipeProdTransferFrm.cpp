/*
 * Sends the selected jobs of the job list into one worksheet of a workbook, one row per job. On
 * first show the folder, file, sheet, start row and mode are read from the program's ini section,
 * and the jobs to send are collected into SelectedJobIds, which Transfer later walks. A click on
 * either workbook label opens the import picker to choose a file. Transfer opens the book through
 * TheXlsWorkbookOpener, finds the rows by row number or by the first job's ship date, writes the
 * rows and saves. The location is written on each pick and on close; the row and mode only after a
 * transfer that saved.
 */
#include "admin/XLSschedPipeProdTransferFrm.h"

#include "admin/ImportFrm.h"
#include "common/DateTexts.h"
#include "common/FileHelpers.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/TextParsers.h"
#include "common/UpdateProgress.h"
#include "common/ValueConversions.h"
#include "platform/IniStore.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowPlacement.h"
#include "platform/db/Dataset.h"
#include "platform/grid/BandedGridView.h"
#include "reports/ModXLS.h"
#include "reports/ReportOutput.h"

#include <QDebug>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>

namespace {

const QString CRLF = QStringLiteral("\r\n");

// The wait cursor while the transfer runs; a message in between shows the
// normal one.
class TransferCursor {
public:
    // The destructor restores the cursor on every return or exception out of TransferJobsToXls;
    // off() and on() let a message box show the normal cursor in between.
    TransferCursor() { on(); }
    ~TransferCursor() { off(); }
    void on()
    {
        // Sets the cursor only when a GUI application exists. m_on keeps each setOverrideCursor
        // matched by exactly one restoreOverrideCursor, however often on() or off() is called.
        if (!m_on && qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            m_on = true;
        }
    }
    void off()
    {
        if (m_on) {
            QGuiApplication::restoreOverrideCursor();
            m_on = false;
        }
    }

private:
    bool m_on = false;
};

// Returns the button the user pressed, such as IDYES, which the duplicate-job question compares
// against.
int Message(QWidget *owner, const QString &text, const QString &caption, unsigned flags = MB_OK)
{
    return TimedMessageBox(owner, text, caption, flags);
}

} // namespace

// One setup for the whole program, built on the first call; callers fill it through the returned
// reference.
XlsTransferWindowSetup &TheXlsTransferWindowSetup()
{
    static XlsTransferWindowSetup setup;
    return setup;
}

namespace {

// The workbook module as the transfer's sheet, for one workbook.
class XlsModWorkbook : public XlsWorkbookAccess {
public:
    // Points the global XLSmod at this workbook's module. The destructor clears it only if it
    // still points here, so a workbook made later and still alive keeps its pointer.
    XlsModWorkbook() { XLSmod = &m_mod; }
    ~XlsModWorkbook() override
    {
        if (XLSmod == &m_mod)
            XLSmod = nullptr;
    }
    int CellKind(int row, int column) override { return m_mod.GetXlsCellType(row, column); }
    QVariant Cell(int row, int column) override
    {
        QVariant value;
        // A formula whose text cannot be read back is never repaired.
        if (!m_mod.GetXlsCell(row, column, value))
            return QString();
        return value;
    }
    void SetCell(int row, int column, const QVariant &value, int kind) override
    {
        m_mod.SetXlsCell(row, column, value, kind);
    }
    void SetAlignment(int row, int column, int code) override { m_mod.SetXlsCellAlignment(row, column, code); }
    void SetNumberFormat(int row, int column, int index) override
    {
        m_mod.SetXlsCellNumberFormat(row, column, index);
    }
    void SetFormatString(int row, int column, const QString &format) override
    {
        m_mod.SetXlsCellFormatString(row, column, format);
    }
    // An XlsError from the module becomes XlsRowsRefused, which TransferJobsToXls catches apart
    // from other errors so it can report that nothing was transferred.
    void InsertRows(int row, int count) override
    {
        try {
            m_mod.InsertXlsSheetRows(row, count);
        } catch (const XlsError &e) {
            throw XlsRowsRefused(e.message());
        }
    }
    bool ExtendAreasEndingAt(int row, int column, int lastRow, int count) override
    {
        return m_mod.ExtendXlsAreasEndingAt(row, column, lastRow, count);
    }
    double DateSerialOf(double stored) const override { return m_mod.XlsDateSerial(stored); }
    bool Open(const QString &path, QString &sheetName) override { return m_mod.OpenXlsWorkbook(path, sheetName); }
    void PrepareSheets() override { m_mod.PrepareXlsSheets(); }
    bool Save() override { return m_mod.SaveXlsWorkbook(); }
    void Close() override { m_mod.CloseXlsWorkbooks(); }

private:
    TXLSmod m_mod;
};

} // namespace

XlsWorkbookOpener &TheXlsWorkbookOpener()
{
    // By default each call makes a new XlsModWorkbook; the returned reference lets the opener be
    // replaced, and an empty one is caught in TransferJobsToXls.
    static XlsWorkbookOpener opener = [] { return std::unique_ptr<XlsWorkbookAccess>(new XlsModWorkbook); };
    return opener;
}

// Only builds the widgets and wires the buttons; the settings and the job list are read on first
// show.
TfrmXLSschedPipeProdTransfer::TfrmXLSschedPipeProdTransfer(QWidget *caller, const XlsTransferWindowSetup &setup)
    : TBaseDialog(caller, XlsTransferTexts::Caption), m_setup(setup)
{
    setObjectName(QStringLiteral("frmXLSschedPipeProdTransfer"));
    QWidget *b = body();
    auto label = [b](const char *name, const QString &text) {
        auto *l = new QLabel(text, b);
        l->setObjectName(QLatin1String(name));
        return l;
    };
    lblXLSdesc = label("lblXLSdesc", XlsTransferTexts::Desc);
    lblXLS = label("lblXLS", XlsTransferTexts::NotDefined);
    lblSheetHelp = label("lblSheetHelp", XlsTransferTexts::SheetHelp);
    lblSheetHelp->setWordWrap(true);
    lblRowsToEnter = label("lblRowsToEnter", QString());
    // Both labels take the pointing cursor and this window's event filter, so a left click on
    // either opens the workbook picker.
    for (QLabel *l : {lblXLS, lblXLSdesc}) {
        l->setCursor(Qt::PointingHandCursor);
        l->installEventFilter(this);
    }
    edtXLSworksheet = new QLineEdit(b);
    edtXLSworksheet->setObjectName(QStringLiteral("edtXLSworksheet"));
    edtXLSRow = new QLineEdit(b);
    edtXLSRow->setObjectName(QStringLiteral("edtXLSRow"));
    rdoRowEnter = new QRadioButton(XlsTransferTexts::RowEnter, b);
    rdoRowEnter->setObjectName(QStringLiteral("rdoRowEnter"));
    rdoDateEnter = new QRadioButton(b);
    rdoDateEnter->setObjectName(QStringLiteral("rdoDateEnter"));
    auto button = [b](const char *name, const QString &text) {
        auto *p = new QPushButton(text, b);
        p->setObjectName(QLatin1String(name));
        return p;
    };
    btnTransfer = button("btnTransfer", QStringLiteral("Transfer"));
    btnOpenXLS = button("btnOpenXLS", QStringLiteral("Open XLS"));
    btnExit = button("btnExit", QStringLiteral("Exit"));

    auto *grid = new QGridLayout(b);
    grid->addWidget(lblXLSdesc, 0, 0, 1, 2);
    grid->addWidget(lblXLS, 1, 0, 1, 2);
    grid->addWidget(edtXLSworksheet, 2, 0);
    grid->addWidget(lblSheetHelp, 2, 1);
    grid->addWidget(rdoRowEnter, 3, 0);
    grid->addWidget(edtXLSRow, 3, 1);
    grid->addWidget(rdoDateEnter, 4, 0, 1, 2);
    grid->addWidget(lblRowsToEnter, 5, 0, 1, 2);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btnTransfer);
    buttons->addWidget(btnOpenXLS);
    buttons->addStretch();
    buttons->addWidget(btnExit);
    grid->addLayout(buttons, 6, 0, 1, 2);
    resize(520, 300);

    connect(btnTransfer, &QPushButton::clicked, this, [this] { btnTransferClick(); });
    connect(btnOpenXLS, &QPushButton::clicked, this, [this] { btnOpenXLSClick(); });
    connect(btnExit, &QPushButton::clicked, this, [this] { btnExitClick(); });
}

TfrmXLSschedPipeProdTransfer::~TfrmXLSschedPipeProdTransfer() = default;

// Settings load on the first show only, so a later show neither rereads them nor repeats the
// missing-folder or missing-file warnings.
void TfrmXLSschedPipeProdTransfer::showEvent(QShowEvent *event)
{
    TBaseDialog::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        LoadXlsTransferSettings();
    }
}

bool TfrmXLSschedPipeProdTransfer::eventFilter(QObject *watched, QEvent *event)
{
    // Only a left-button release counts. Returning true keeps the label from handling the click
    // itself.
    if ((watched == lblXLS || watched == lblXLSdesc) && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        ChooseWorkbook();
        return true;
    }
    return TBaseDialog::eventFilter(watched, event);
}

void TfrmXLSschedPipeProdTransfer::ShowFolderMissing(const QString &folder)
{
    QString text = QStringLiteral("The folder ") + folder + QStringLiteral(" could not be found.");
    // A path starting with "//" is taken as a network share and gets a hint that the other
    // computer must be on.
    if (folder.startsWith(QStringLiteral("//")))
        text += QStringLiteral("\r\n\r\nPlease make sure that the computer on the network is on and available.");
    text += CRLF + QStringLiteral("Please re-assign.");
    Message(this, text, XlsTransferTexts::NoFolderCaption, MB_OK | MB_ICONWARNING);
}

void TfrmXLSschedPipeProdTransfer::ShowFileMissing(const QString &path)
{
    Message(this, QStringLiteral("The file ") + path + QStringLiteral(" could not be found."),
            XlsTransferTexts::NoFileCaption, MB_OK | MB_ICONWARNING);
}

// Always returns true. A missing folder is reported and replaced by the default data folder. A
// missing file is only reported, and its name is kept so the user can still pick another.
bool TfrmXLSschedPipeProdTransfer::LoadXlsTransferSettings()
{
    {
        const IniStore ini = IniStore::forKey(AppTitle);
        const QString &s = XlsTransferTexts::Section;
        XlsFolder = WithTrailingSlash(ini.readString(s, QStringLiteral("XLSdir"), DefaultDataFolder));
        XlsFileName = ini.readString(s, QStringLiteral("XLSfile"), XlsTransferTexts::DefaultFile);
        XlsSheetName = ini.readString(s, QStringLiteral("XLSsheet"));
        // The start row defaults to 3 and the row option to checked when the section holds no
        // value.
        edtXLSRow->setText(ini.readString(s, QStringLiteral("XLSPProw"), QStringLiteral("3")));
        const bool rowChecked = ini.readBool(s, QStringLiteral("XLSPProwChecked"), true);
        rdoRowEnter->setChecked(rowChecked);
        rdoDateEnter->setChecked(!rowChecked);
    }
    if (QFileInfo(XlsFolder).isDir()) {
        if (!QFileInfo::exists(XlsFolder + XlsFileName))
            ShowFileMissing(XlsFolder + XlsFileName);
    } else {
        ShowFolderMissing(XlsFolder);
        XlsFolder = WithTrailingSlash(DefaultDataFolder);
    }
    lblXLS->setText(XlsFolder + XlsFileName);
    btnOpenXLS->setEnabled(!XlsFileName.isEmpty());
    edtXLSworksheet->setText(XlsSheetName);

    // The jobs are collected here, at first show, so a later change of selection in the job list
    // is not seen until the window is reopened.
    const int count = CollectSelectedJobIds();
    // One job gives "1 job to export", two give "2 jobs to export"; zero reads "0 job to export".
    lblRowsToEnter->setText(QString::number(count) + QStringLiteral(" job") + (count > 1 ? QStringLiteral("s") : QString())
                            + QStringLiteral(" to export"));
    // Reset so a first job without a ship date leaves no date from before.
    TargetOutDate = 0;
    Dataset *jobs = m_setup.jobs;
    QVariant shipped;
    // locateId moves the job list's current record to the first selected job, and that job's
    // ToBeShipped decides whether the date option can be used.
    if (count > 0 && jobs && jobs->locateId(SelectedJobIds.first()))
        shipped = jobs->value(QStringLiteral("ToBeShipped"));
    if (count < 1 || IsBlankDate(shipped)) {
        // No first job, or one without a ship date: only the row option.
        rdoDateEnter->setText(QStringLiteral("Find \"Out Date\" to enter selected data"));
        rdoDateEnter->setEnabled(false);
        rdoRowEnter->setChecked(true);
    } else {
        // The date option is enabled and named after this date; TransferJobsToXls searches the
        // sheet for it.
        TargetOutDate = VarToDateDef(shipped);
        rdoDateEnter->setEnabled(true);
        rdoDateEnter->setText(QStringLiteral("Find \"Out Date\" of ") + ShortDateText(TargetOutDate)
                              + QStringLiteral(" to enter selected data"));
    }
    return true;
}

// With no rows selected in the grid, only the list's current job is taken, if the list is open,
// not empty and not past its end. Otherwise the grid's selected ids are taken in the order
// selectedIds gives. For example, no selection with current ID 57 gives one id, 57, and a count of
// 1.
int TfrmXLSschedPipeProdTransfer::CollectSelectedJobIds()
{
    SelectedJobIds.clear();
    Dataset *jobs = m_setup.jobs;
    const int selected = m_setup.tvJob ? m_setup.tvJob->selectedCount() : 0;
    if (selected < 1) {
        if (jobs && jobs->isOpen() && !jobs->isEmpty() && !jobs->eof())
            SelectedJobIds.append(VarToIntDef(jobs->value(QStringLiteral("ID"))));
    } else {
        for (qint64 id : m_setup.tvJob->selectedIds())
            SelectedJobIds.append(id);
    }
    SelectedJobCount = int(SelectedJobIds.size());
    return SelectedJobCount;
}

// Stores the sheet as typed in the edit, not XlsSheetName. The start row and mode are written only
// after a saved transfer.
void TfrmXLSschedPipeProdTransfer::WriteLocationSettings()
{
    IniStore ini = IniStore::forKey(AppTitle);
    const QString &s = XlsTransferTexts::Section;
    ini.writeString(s, QStringLiteral("XLSdir"), XlsFolder);
    ini.writeString(s, QStringLiteral("XLSfile"), XlsFileName);
    ini.writeString(s, QStringLiteral("XLSsheet"), edtXLSworksheet->text());
    ini.save();
}

void TfrmXLSschedPipeProdTransfer::ChooseWorkbook()
{
    // Seeds the picker with the current folder. After the picker closes, PickerFolder and
    // PickerFileName are read as the choice.
    PickerFolder = XlsFolder;
    int result = mrNone;
    {
        // The picker lives in its own block, so it is destroyed before any message below is shown.
        TfrmImport picker(this, m_setup.mainWindow, m_setup.dialogsForcedClosed);
        picker.SetImportFormCaption(XlsTransferTexts::PickerCaption);
        CenterFormOver(&picker, this);
        result = picker.exec();
    }
    if (result == mrCancel)
        return;
    const QString folder = WithTrailingSlash(PickerFolder);
    // On Cancel, or when the chosen file does not exist, the previous location stays as it was.
    if (!QFileInfo::exists(folder + PickerFileName)) {
        Message(this, QStringLiteral("The specified file ") + folder + PickerFileName + QStringLiteral(" could not be found."),
                QStringLiteral("File not found"), MB_OK | MB_ICONWARNING);
        return;
    }
    XlsFolder = folder;
    XlsFileName = PickerFileName;
    // An empty file name passes the check above when the folder exists; the label then shows the
    // not-defined text and Open XLS is disabled.
    if (XlsFileName.isEmpty()) {
        lblXLS->setText(XlsTransferTexts::NotDefined);
        XlsFileName.clear();
    } else {
        lblXLS->setText(XlsFolder + XlsFileName);
    }
    btnOpenXLS->setEnabled(lblXLS->text() != XlsTransferTexts::NotDefined);
    // Written right away, not only on close.
    WriteLocationSettings();
    (btnTransfer->isVisible() ? btnTransfer : btnExit)->setFocus();
}

bool TfrmXLSschedPipeProdTransfer::RowMode() const
{
    // Date mode needs the date option to be both enabled and checked. If the first job has no ship
    // date, row mode is used even when the saved setting chose date mode.
    return !(rdoDateEnter->isEnabled() && rdoDateEnter->isChecked());
}

void TfrmXLSschedPipeProdTransfer::btnTransferClick()
{
    // Missing file and folder are checked again here, since they can vanish after loading; with no
    // jobs it returns before the progress window is shown.
    if (lblXLS->text() == XlsTransferTexts::NotDefined || XlsFileName.isEmpty()) {
        Message(this, XlsTransferTexts::NotSelected, XlsTransferTexts::NotSelectedCaption, MB_OK | MB_ICONWARNING);
        return;
    }
    if (!QFileInfo(XlsFolder).isDir()) {
        ShowFolderMissing(XlsFolder);
        return;
    }
    if (!QFileInfo(XlsFolder + XlsFileName).isFile()) {
        ShowFileMissing(XlsFolder + XlsFileName);
        return;
    }
    if (SelectedJobCount < 1)
        return;  // nothing to export
    ShowProgress(this, QStringLiteral("Transferring"));
    if (TransferJobsToXls()) {
        // After a saved transfer, the row moves past the rows just filled: start row 3 with 2 jobs
        // gives 5. The mode is stored along with it.
        edtXLSRow->setText(QString::number(ParseIntText(edtXLSRow->text()) + SelectedJobCount));
        IniStore ini = IniStore::forKey(AppTitle);
        ini.writeString(XlsTransferTexts::Section, QStringLiteral("XLSPProw"), edtXLSRow->text());
        ini.writeBool(XlsTransferTexts::Section, QStringLiteral("XLSPProwChecked"), rdoRowEnter->isChecked());
        ini.save();
    }
    CloseProgress();
}

void TfrmXLSschedPipeProdTransfer::CellNotSaved(const QString &cell)
{
    Message(this, QStringLiteral("Could not save to cell: ") + cell + QStringLiteral(".") + CRLF
                      + QStringLiteral("Possibly the cell is protected."),
            QStringLiteral("VALUE NOT SAVED"), MB_OK | MB_ICONWARNING);
}

// Returns true only when every selected job found a place and the book was saved. Each failure
// path closes the progress window that btnTransferClick opened before it shows its message.
bool TfrmXLSschedPipeProdTransfer::TransferJobsToXls()
{
    using namespace XlsOrderList;
    const bool rowMode = RowMode();
    const int firstRowNumber = ParseIntText(edtXLSRow->text());
    if (SelectedJobCount < 1)
        return false;
    // The row number matters only in row mode; below 1 it is refused before the workbook is
    // touched.
    if (rowMode && firstRowNumber < 1) {
        CloseProgress();
        Message(this, XlsTransferTexts::BadRow, XlsTransferTexts::BadRowCaption, MB_OK | MB_ICONWARNING);
        return false;
    }
    TransferCursor cursor;
    Dataset *jobs = m_setup.jobs;
    // The first job's number (an earlier transfer left the list on its last).
    if (jobs && !jobs->isEmpty() && VarToIntDef(jobs->value(QStringLiteral("ID"))) != SelectedJobIds.first())
        jobs->locateId(SelectedJobIds.first());
    // Taken from the first job after it has been located, for the duplicate-job question in date
    // mode.
    const QString jobNumber = jobs && !jobs->isEmpty() ? VarToTrimmedStr(jobs->value(QStringLiteral("JobNumber")))
                                                       : QString();
    const QString typed = edtXLSworksheet->text().trimmed();
    const QString path = XlsFolder + XlsFileName;

    const XlsWorkbookOpener &opener = TheXlsWorkbookOpener();
    // With no opener, book stays null and the failure is reported like a file that cannot be
    // opened.
    if (!opener)
        qWarning() << "XLS Transfer: no workbook opener (TheXlsWorkbookOpener unset)";
    std::unique_ptr<XlsWorkbookAccess> book = opener ? opener() : nullptr;
    SetProgressStatus(QStringLiteral("Opening spreadsheet"));
    // Open gets the typed name by reference and may replace it with the sheet it actually opened;
    // the two are compared below.
    QString sheet = typed;
    bool opened = false;
    try {
        opened = book && book->Open(path, sheet);
    } catch (const std::exception &) {
        opened = false;
    }
    if (!opened) {
        CloseProgress();
        cursor.off();
        Message(this,
                QStringLiteral("Unable to open file:") + CRLF + QStringLiteral("  ") + path + CRLF
                    + QStringLiteral("and worksheet:") + CRLF + QStringLiteral("  ") + typed,
                QStringLiteral("Problem"), MB_OK | MB_ICONWARNING);
        return false;
    }
    // Declared only after a good open, so the book is closed on every later return, including
    // exceptions. A Close error is swallowed because it happens in a destructor.
    struct CloseBook {
        XlsWorkbookAccess *book;
        ~CloseBook()
        {
            try {
                book->Close();
            } catch (...) {
            }
        }
    } closeBook{book.get()};

    bool placed = false;
    bool saved = false;
    try {
        // An empty typed name takes whatever sheet Open chose, with no message. A name that
        // differs is reported, the progress window is hidden while the box is up, and the edit
        // then shows the sheet used.
        if (!typed.isEmpty() && typed != sheet) {
            SetProgressVisible(false);
            cursor.off();
            Message(this,
                    QStringLiteral("Unable to find worksheet :") + CRLF + QStringLiteral("  ") + typed + CRLF
                        + QStringLiteral("instead, using worksheet:") + CRLF + QStringLiteral("  ") + sheet,
                    QStringLiteral("Change"), MB_OK | MB_ICONINFORMATION);
            cursor.on();
            SetProgressVisible(true);
            edtXLSworksheet->setText(sheet);
        }
        SetProgressStatus2(QString());
        SetProgressStatus(QStringLiteral("Changing spreadsheet"));

        int startRow = -1;
        if (rowMode) {
            // Rows that hold anything get new rows inserted before them.
            startRow = RoomAtRow(*book, firstRowNumber - 1, SelectedJobCount);
        } else {
            // The callback runs when the first job's number is found at a row. The message shows
            // that row 1-based, and the answer goes back to FindOutDatePlacement.
            Placement p = FindOutDatePlacement(*book, TargetOutDate, SelectedJobCount, jobNumber, [&](int row) {
                cursor.off();
                const int a = Message(this,
                                      QStringLiteral("Job ") + jobNumber + QStringLiteral(" exists at Row ")
                                          + QString::number(row + 1) + QStringLiteral(".") + CRLF
                                          + QStringLiteral("Do you wish to continue exporting it to the XLS?"),
                                      QStringLiteral("Possibly already in XLS"), MB_YESNO | MB_ICONQUESTION);
                cursor.on();
                return a == IDYES;
            });
            SettlePlacement(*book, p, SelectedJobCount);
            switch (p.kind) {
            // Abandoned closes quietly; the user has already answered.
            case Placement::Abandoned:
                CloseProgress();
                return false;
            case Placement::Nothing:
                CloseProgress();
                cursor.off();
                Message(this,
                        QStringLiteral("Could not find the appropriate row in the worksheet ") + sheet
                            + QStringLiteral("."),
                        QStringLiteral("NOTHING DONE"), MB_OK | MB_ICONWARNING);
                return false;
            case Placement::Fill:
                startRow = p.startRow;
                break;
            // Insert adds the rows before they are filled; Fill writes into rows that already
            // exist.
            case Placement::Insert:
                InsertJobRows(*book, p.startRow, SelectedJobCount);
                startRow = p.startRow;
                break;
            }
        }

        // The jobs, in the order collected, one row each.
        if (m_setup.tvJob)
            m_setup.tvJob->clearRowSelection();
        // The list is moved record by record below; controls stay disabled until the Enable guard
        // turns them back on, on every exit from the try block.
        if (jobs)
            jobs->disableControls();
        struct Enable {
            Dataset *jobs;
            ~Enable()
            {
                if (jobs)
                    jobs->enableControls();
            }
        } enable{jobs};
        int row = startRow;
        // A job that cannot be located takes no row, so the rows written stay together with no
        // gap. An empty list stops the loop.
        for (qint64 id : std::as_const(SelectedJobIds)) {
            if (!jobs || jobs->isEmpty())
                break;
            if (VarToIntDef(jobs->value(QStringLiteral("ID"))) != id && !jobs->locateId(id))
                continue;  // a job gone from the list takes no row
            // A cell that cannot be written is reported one cell at a time, and the job's other
            // cells are still written.
            WriteJobRow(
                *book, row, [jobs](const QString &field) { return jobs->value(field); },
                [&](const QString &cell) {
                    cursor.off();
                    CellNotSaved(cell);
                    cursor.on();
                });
            ++row;
            // Keeps the progress window responsive between rows.
            ProgressPump();
        }
        // Set after the rows are written and before saving, so a failed save still returns false
        // through saved.
        placed = true;

        SetProgressStatus(QStringLiteral("Saving spreadsheet"));
        book->PrepareSheets();
        saved = book->Save();
    } catch (const XlsRowsRefused &e) {
        // Refused before anything was written: the file stays as it was.
        CloseProgress();
        cursor.off();
        Message(this,
                QStringLiteral("No rows could be inserted into the worksheet ") + sheet + QStringLiteral(":") + CRLF
                    + QStringLiteral("  ") + e.reason() + CRLF + QStringLiteral("Nothing was transferred."),
                QStringLiteral("Problem"), MB_OK | MB_ICONWARNING);
        return false;
    } catch (const std::exception &) {
        CloseProgress();
        cursor.off();
        Message(this, QStringLiteral("The spreadsheet may not have been properly saved."),
                QStringLiteral("POSSIBLE PROBLEM"), MB_OK | MB_ICONWARNING);
        return false;
    }
    CloseProgress();
    cursor.off();
    if (saved)
        Message(this, QStringLiteral("Transfer to Spreadsheet completed"), QStringLiteral("Success"),
                MB_OK | MB_ICONINFORMATION);
    else
        Message(this,
                QStringLiteral("The worksheet ") + sheet + QStringLiteral(" could not be saved.") + CRLF
                    + QStringLiteral("Possibly you have it open with another application."),
                QStringLiteral("NOTHING DONE"), MB_OK | MB_ICONWARNING);
    // True only when saved, which is what lets btnTransferClick move the row on.
    return placed && saved;
}

void TfrmXLSschedPipeProdTransfer::btnOpenXLSClick()
{
    // Opens the path the label shows; the button stays disabled while that text is the not-defined
    // one.
    OpenReportFile(lblXLS->text());
}

void TfrmXLSschedPipeProdTransfer::btnExitClick()
{
    // Goes through done(), so FormClose writes the settings.
    done(mrAbort);
}

void TfrmXLSschedPipeProdTransfer::FormClose()
{
    // m_closed makes the close steps run once even when done() is reached more than once.
    if (m_closed)
        return;
    m_closed = true;
    CloseProgress();
    WriteLocationSettings();
    // WM_CLOSEJOBDATABASE is posted only when dialogsForcedClosed is set and returns true and a
    // main window is known.
    if (m_setup.dialogsForcedClosed && m_setup.dialogsForcedClosed() && m_setup.mainWindow)
        PostMessage(m_setup.mainWindow, WM_CLOSEJOBDATABASE);
}

void TfrmXLSschedPipeProdTransfer::done(int result)
{
    // Every way of closing runs through here, so the settings are written before the base class
    // closes the dialog.
    FormClose();
    TBaseDialog::done(result);
}
