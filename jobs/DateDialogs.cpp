/*
 * Provides three modal dialogs and one bulk update: a calendar date prompt (TfrmGetDate), a choice
 * between grouping by fab or shipped date (TfrmGetFabShipped), and a dialog (TfrmShippedViaShip)
 * that copies each job's ship date into its empty shipped date across a range of days through
 * AssignShippedDatesFromShipDates. Each dialog starts a one-second CkCloseTimer in its
 * constructor, once its handler is connected. The timer polls modalResult, and once any result is
 * set, by a button or from outside, it stops and runs the dialog's own closing handler. The
 * dialogs reach the rest of the program only through the services structs handed to their
 * constructors, and through the global frmGetDate that the date prompt registers.
 */
#include "jobs/DateDialogs.h"

#include "common/DateTexts.h"
#include "common/ScheduleHelpers.h"
#include "common/SqlDialect.h"
#include "common/ValueConversions.h"
#include "platform/DateSerial.h"
#include "platform/HeaderStrip.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowMessages.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/DbError.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDate>
#include <QDateEdit>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <cmath>

// Set by every TfrmGetDate constructor, so the most recently built prompt wins. It is cleared only
// by the destructor of the dialog it still points to.
TfrmGetDate *frmGetDate = nullptr;

namespace {

QTimer *MakeCloseTimer(QObject *owner)
{
    // Returned stopped. Each constructor connects its timeout handler before starting it.
    auto *t = new QTimer(owner);
    t->setObjectName(QStringLiteral("CkCloseTimer"));
    t->setInterval(1000);
    return t;
}

QPushButton *MakeButton(QWidget *parent, const char *name, const QString &caption)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    // With auto-default off, pressing Enter does not click a button. Width is at least 75 or the
    // caption's hint, and height is fixed at 25.
    b->setAutoDefault(false);
    b->resize(qMax(75, b->sizeHint().width()), 25);
    return b;
}

// The dialogs draw their own background; the header strip's images are not theirs.
void HideCaptionImages(TBaseDialog &d)
{
    d.closeImage()->hide();
    d.minimizeImage()->hide();
}

} // namespace

// --- date prompt ----------------------------------------------------------------------------------

TfrmGetDate::TfrmGetDate(QWidget *caller) : TBaseDialog(caller)
{
    setObjectName(QStringLiteral("frmGetDate"));
    HideCaptionImages(*this);
    // No header strip: the body fills the client area inside the 3-pixel frame.
    layout()->setContentsMargins(3, 3, 3, 3);
    QWidget *b = body();
    b->setAutoFillBackground(false);
    lblSelect = new QLabel(b);
    lblSelect->setObjectName(QStringLiteral("lblSelect"));
    lblSelect->setAlignment(Qt::AlignCenter);
    lblSelect->setWordWrap(true);
    lblSelect->setGeometry(8, 6, 240, 40);
    MonthCalendar1 = new QCalendarWidget(b);
    MonthCalendar1->setObjectName(QStringLiteral("MonthCalendar1"));
    MonthCalendar1->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    MonthCalendar1->setGeometry(8, 50, 240, 180);
    btnSelect = MakeButton(b, "btnSelect", DateDialogTexts::Select);
    btnAbort = MakeButton(b, "btnAbort", DateDialogTexts::Abort);
    btnSelect->move(8, 238);
    // Right-aligned to x 248, the calendar's right edge (8 + 240).
    btnAbort->move(248 - btnAbort->width(), 238);
    connect(btnSelect, &QPushButton::clicked, this, &TfrmGetDate::btnSelectClick);
    connect(btnAbort, &QPushButton::clicked, this, &TfrmGetDate::btnAbortClick);
    CkCloseTimer = MakeCloseTimer(this);
    connect(CkCloseTimer, &QTimer::timeout, this, &TfrmGetDate::CkCloseTimerTimer);
    setFixedSize(262, 276);
    CkCloseTimer->start();
    frmGetDate = this;
}

TfrmGetDate::~TfrmGetDate()
{
    if (frmGetDate == this)
        frmGetDate = nullptr;
}

void TfrmGetDate::SetPromptText(const QString &text)
{
    lblSelect->setText(text);
}

void TfrmGetDate::SetPromptDate(const QVariant &value)
{
    // The raw value is kept even when it is not a date. In that case the calendar keeps whatever
    // date it already showed.
    PromptDate = value;
    double serial = 0;
    if (TryVarToDateTime(value, serial))
        MonthCalendar1->setSelectedDate(DateSerialToQDate(serial));
}

void TfrmGetDate::btnSelectClick()
{
    // PromptDate becomes a date serial only on Select. m_selected is set before setModalResult so
    // that done() keeps the Ok.
    PromptDate = DateSerialFromQDate(MonthCalendar1->selectedDate());
    m_selected = true;
    setModalResult(mrOk);
}

void TfrmGetDate::done(int result)
{
    // Any close that did not pass through Select reaches the base class as Cancel.
    if (!m_selected)
        result = mrCancel;
    TBaseDialog::done(result);
}

int TfrmGetDate::exec()
{
    // Reset so that a reused dialog does not report an earlier Select. The base exec's return
    // value is ignored, and the result comes from m_selected alone.
    m_selected = false;
    TBaseDialog::exec();
    return m_selected ? mrOk : mrCancel;
}

void TfrmGetDate::btnAbortClick()
{
    setModalResult(mrCancel);
    hide();
    // Lets the hide be processed before control returns to the caller.
    QApplication::processEvents();
}

void TfrmGetDate::CkCloseTimerTimer()
{
    if (modalResult() == mrNone)
        return;
    // Stopped first so a later tick cannot call btnAbortClick a second time. exec still answers
    // from m_selected, so a Select followed by this tick reports Ok.
    CkCloseTimer->stop();
    // A close from outside: whatever was chosen, the caller sees Cancel.
    btnAbortClick();
}

void TfrmGetDate::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    const QColor light(0xC0, 0xC0, 0xC0), dark(0x80, 0x80, 0x80);
    const int w = width(), h = height();
    // Draws a 3-pixel bevel matching the constructor's 3-pixel margins, light on top and left,
    // dark on bottom and right. For i = 0: the top row spans x 0..w-1, the left column spans y
    // 0..h-1, the bottom row sits at y h-1 from x 1, and the right column sits at x w-1 from y 1.
    // Each further i moves one pixel inward and one shorter.
    for (int i = 0; i < 3; ++i) {
        p.fillRect(QRect(0, i, w - i, 1), light);
        p.fillRect(QRect(i, 0, 1, h - i), light);
        p.fillRect(QRect(i + 1, h - 1 - i, w - i - 1, 1), dark);
        p.fillRect(QRect(w - 1 - i, i + 1, 1, h - i - 1), dark);
    }
}

// --- default grouping -------------------------------------------------------------------------------

TfrmGetFabShipped::TfrmGetFabShipped(QWidget *caller, FabShippedServices services)
    : TBaseDialog(caller, DateDialogTexts::AdminSetting), m_services(std::move(services))
{
    setObjectName(QStringLiteral("frmGetFabShipped"));
    // A fixed frame with a title and no title-bar buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(DateDialogTexts::AdminSetting);
    HideCaptionImages(*this);
    layout()->setContentsMargins(0, 0, 0, 0);
    QWidget *b = body();
    lblTitle = new QLabel(DateDialogTexts::GroupingTitle, b);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    lblTitle->setWordWrap(true);
    lblTitle->setGeometry(12, 10, 276, 40);
    rdoFab = new QRadioButton(DateDialogTexts::FabDate, b);
    rdoFab->setObjectName(QStringLiteral("rdoFab"));
    rdoFab->setGeometry(24, 56, 200, 22);
    rdoShippedDate = new QRadioButton(DateDialogTexts::ShippedDate, b);
    rdoShippedDate->setObjectName(QStringLiteral("rdoShippedDate"));
    rdoShippedDate->setGeometry(24, 82, 200, 22);
    btnSet = MakeButton(b, "btnSet", DateDialogTexts::Set);
    btnAbort = MakeButton(b, "btnAbort", DateDialogTexts::Abort);
    connect(btnSet, &QPushButton::clicked, this, &TfrmGetFabShipped::btnSetClick);
    connect(btnAbort, &QPushButton::clicked, this, &TfrmGetFabShipped::btnAbortClick);
    CkCloseTimer = MakeCloseTimer(this);
    connect(CkCloseTimer, &QTimer::timeout, this, &TfrmGetFabShipped::CkCloseTimerTimer);
    setFixedSize(300, 150);
    CkCloseTimer->start();
}

TfrmGetFabShipped::~TfrmGetFabShipped() = default;

void TfrmGetFabShipped::resizeEvent(QResizeEvent *event)
{
    TBaseDialog::resizeEvent(event);
    // FormCreate: Abort 8 pixels from the bottom and right, Set at its height.
    const QWidget *b = body();
    // Example: with a 300-wide body and 75-wide buttons, Abort lands at x 217 and Set at 217 - 8 -
    // 75 = 134.
    btnAbort->move(b->width() - 8 - btnAbort->width(), b->height() - 8 - btnAbort->height());
    btnSet->move(btnAbort->x() - 8 - btnSet->width(), btnAbort->y());
}

void TfrmGetFabShipped::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
}

void TfrmGetFabShipped::showEvent(QShowEvent *event)
{
    TBaseDialog::showEvent(event);
    // Runs on every show, so the radio buttons are reloaded from the current setting each time the
    // dialog appears.
    FormShow();
}

void TfrmGetFabShipped::FormShow()
{
    // Kept so btnSetClick can tell whether the user changed the choice.
    InitialFabGrouping = m_services.SortByFabDate;
    rdoFab->setChecked(InitialFabGrouping);
    rdoShippedDate->setChecked(!InitialFabGrouping);
}

void TfrmGetFabShipped::btnSetClick()
{
    const bool fab = rdoFab->isChecked();
    // The choice is saved even when unchanged. A schedule reload and the DateBasisChanged flag
    // follow only a real change.
    if (m_services.saveSortBasisGlobally)
        m_services.saveSortBasisGlobally(fab);
    if (fab != InitialFabGrouping) {
        if (m_services.mainWindow)
            PostMessage(m_services.mainWindow, WM_LOADSCHEDULE, WPARAM(-1));
        if (m_services.DateBasisChanged)
            *m_services.DateBasisChanged = true;
    }
    setModalResult(mrOk);
}

void TfrmGetFabShipped::btnAbortClick()
{
    setModalResult(mrCancel);
    hide();
    QApplication::processEvents();
}

void TfrmGetFabShipped::CkCloseTimerTimer()
{
    if (modalResult() == mrNone)
        return;
    CkCloseTimer->stop();
    btnAbortClick();
}

// --- bulk shipped date -----------------------------------------------------------------------------------

int AssignShippedDatesFromShipDates(Connection &c, const SqlCondition &warehouseFilter, double fromDay, double toDay,
                                    const std::function<void(const QString &)> &status)
{
    const bool server = c.isServer();
    // Selects jobs with no shipped date whose ship date, compared as a date only, falls within the
    // inclusive day range. Ordering by ToBeShipped then ID makes the status callback report days
    // in ascending order.
    const QString sql = QStringLiteral("SELECT ID, ToBeShipped, ShippedDate, LastModifiedByLister, LastUpdated "
                                       "FROM JobHeader WHERE ")
                        + SqlIsNullTest(QStringLiteral("ShippedDate"), server) + QStringLiteral(" AND ")
                        + SqlDateOnly(QStringLiteral("ToBeShipped"), server) + QStringLiteral(" >= ? AND ")
                        + SqlDateOnly(QStringLiteral("ToBeShipped"), server) + QStringLiteral(" <= ?")
                        + warehouseFilter.sql + QStringLiteral(" ORDER BY ToBeShipped, ID");
    // Bounds are truncated to whole days, so 45000.75 becomes 45000. The filter's values follow
    // these two, so its placeholders must come after the two "?" in the SQL.
    QVariantList values{qint64(std::trunc(fromDay)), qint64(std::trunc(toDay))};
    values += warehouseFilter.values;

    Dataset ds;
    ds.setConnection(&c);
    ds.setTableName(QStringLiteral("JobHeader"));
    ds.setSql(sql, values);
    // commit is reached only after every row has posted. A throw from open, edit or post leaves
    // the transaction uncommitted.
    TransactionGuard transaction(c);
    ds.open();
    int shipped = 0;
    for (ds.first(); !ds.eof(); ds.next()) {
        const QVariant due = ds.value(QStringLiteral("ToBeShipped"));
        if (status)
            status(ShortDateText(VarToDateDef(due)));
        ds.edit();
        // The full ToBeShipped value is copied, including any time part. The status text shows
        // only the short date.
        ds.setValue(QStringLiteral("ShippedDate"), due);
        ds.setValue(QStringLiteral("LastModifiedByLister"), false);
        ds.setValue(QStringLiteral("LastUpdated"), QVariant::fromValue(TDateTime(Now())));
        ds.post();
        ++shipped;
    }
    ds.close();
    transaction.commit();
    // Number of rows updated; 0 when none matched.
    return shipped;
}

TfrmShippedViaShip::TfrmShippedViaShip(QWidget *caller, ShippedViaShipServices services)
    : TBaseDialog(caller, DateDialogTexts::ShippedViaShipCaption), m_services(std::move(services))
{
    setObjectName(QStringLiteral("frmShippedViaShip"));
    QWidget *b = body();
    b->setAutoFillBackground(true);
    QPalette pal = b->palette();
    pal.setColor(QPalette::Window, QColor(0xFF, 0xFB, 0xF0));   // cream
    b->setPalette(pal);

    lblFrom = new QLabel(DateDialogTexts::CurrentShipDate, b);
    lblFrom->setObjectName(QStringLiteral("lblFrom"));
    lblFrom->setGeometry(12, 12, 200, 20);
    cxDateEditFrom = new QDateEdit(b);
    cxDateEditFrom->setObjectName(QStringLiteral("cxDateEditFrom"));
    cxDateEditFrom->setCalendarPopup(true);
    cxDateEditFrom->setDisplayFormat(QStringLiteral("M/d/yyyy"));
    cxDateEditFrom->setGeometry(12, 34, 120, 24);
    btnFromToday = MakeButton(b, "btnFromToday", DateDialogTexts::Today);
    btnFromToday->move(138, 34);
    connect(btnFromToday, &QPushButton::clicked, this,
            [this] { cxDateEditFrom->setDate(DateSerialToQDate(Today())); });
    lblTo = new QLabel(DateDialogTexts::To, b);
    lblTo->setObjectName(QStringLiteral("lblTo"));
    lblTo->setGeometry(12, 66, 200, 20);
    cxDateEditTo = new QDateEdit(b);
    cxDateEditTo->setObjectName(QStringLiteral("cxDateEditTo"));
    cxDateEditTo->setCalendarPopup(true);
    cxDateEditTo->setDisplayFormat(QStringLiteral("M/d/yyyy"));
    cxDateEditTo->setGeometry(12, 88, 120, 24);

    btnSetShippedDate = MakeButton(b, "btnSetShippedDate", DateDialogTexts::SetShippedDate);
    btnExit = MakeButton(b, "btnExit", DateDialogTexts::Exit);
    btnExit->setToolTip(DateDialogTexts::ExitHint);
    lblStatus = new QLabel(b);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->hide();
    connect(btnSetShippedDate, &QPushButton::clicked, this, &TfrmShippedViaShip::btnSetShippedDateClick);
    connect(btnExit, &QPushButton::clicked, this, &TfrmShippedViaShip::btnExitClick);
    // Drops the base class's own connection on the close image, so clicking it runs only
    // imgCloseClick.
    closeImage()->disconnect(this);
    connect(closeImage(), &QAbstractButton::clicked, this, &TfrmShippedViaShip::imgCloseClick);
    minimizeImage()->hide();

    CkCloseTimer = MakeCloseTimer(this);
    connect(CkCloseTimer, &QTimer::timeout, this, &TfrmShippedViaShip::CkCloseTimerTimer);
    resize(320, 200);
    CkCloseTimer->start();
}

TfrmShippedViaShip::~TfrmShippedViaShip() = default;

void TfrmShippedViaShip::placeControls()
{
    const QWidget *b = body();
    btnExit->move(b->width() - 8 - btnExit->width(), b->height() - 8 - btnExit->height());
    btnSetShippedDate->move(8, b->height() - 8 - btnSetShippedDate->height());
    // The status line sits 22 pixels above the Set button and spans the body width minus 8 pixels
    // on each side.
    lblStatus->setGeometry(8, btnSetShippedDate->y() - 22, b->width() - 16, 20);
}

void TfrmShippedViaShip::resizeEvent(QResizeEvent *event)
{
    TBaseDialog::resizeEvent(event);
    placeControls();
}

void TfrmShippedViaShip::showEvent(QShowEvent *event)
{
    TBaseDialog::showEvent(event);
    placeControls();
    // The default range is set on the first show only, so dates the user edited survive a hide and
    // re-show.
    if (!m_shownOnce) {
        m_shownOnce = true;
        FormShow();
    }
}

void TfrmShippedViaShip::FormShow()
{
    const double now = Now();
    // The From date is one day past the value computed from eight days ago; the To date is
    // computed from fifteen days ahead.
    SetRange(NextShipWeekdaySerial(now - 8) + 1, NextShipWeekdaySerial(now + 15));
}

double TfrmShippedViaShip::FromDay() const
{
    // A whole-day serial. AssignShippedDatesFromShipDates truncates it again.
    return DateSerialFromQDate(cxDateEditFrom->date());
}

double TfrmShippedViaShip::ToDay() const
{
    return DateSerialFromQDate(cxDateEditTo->date());
}

void TfrmShippedViaShip::SetRange(double fromDay, double toDay)
{
    cxDateEditFrom->setDate(DateSerialToQDate(fromDay));
    cxDateEditTo->setDate(DateSerialToQDate(toDay));
}

void TfrmShippedViaShip::btnSetShippedDateClick()
{
    Dataset *list = m_services.jobList;
    // Without a job list or its connection, nothing happens: no cursor change and no status text.
    if (!list || !list->connection())
        return;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    lblStatus->show();
    lblStatus->setText(DateDialogTexts::OpeningData);
    bool skipBefore = false;
    if (m_services.SkipRecordRules) {
        // The caller's flag is saved, forced true for the update, and restored afterwards even
        // when the update fails.
        skipBefore = *m_services.SkipRecordRules;
        *m_services.SkipRecordRules = true;
    }
    // The job list's pending edit goes first; its controls rest while the rows change.
    std::exception_ptr failure;
    list->disableControls();
    try {
        // Posted before the update because the close/open below would discard a pending edit.
        if (list->isEditing())
            list->post();
        LastShippedCount = AssignShippedDatesFromShipDates(
            *list->connection(), m_services.warehouseFilter, FromDay(), ToDay(), [this](const QString &day) {
                lblStatus->setText(day);
                lblStatus->repaint();
            });
    } catch (...) {
        failure = std::current_exception();
        // -1 marks a failed run. On success it is the number of rows updated, which may be 0.
        LastShippedCount = -1;
    }
    try {
        // The list is reloaded even after a failed update, so it shows the database's current
        // state. The first exception is the one reported.
        list->close();
        list->open();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    list->enableControls();
    if (m_services.SkipRecordRules)
        *m_services.SkipRecordRules = skipBefore;
    QGuiApplication::restoreOverrideCursor();
    // Controls, the skip flag and the cursor are all restored before the error is reported. The
    // dialog stays open with its result unset.
    if (failure) {
        lblStatus->setText(QString());
        if (m_services.reportError)
            m_services.reportError(failure);
        return;
    }
    lblStatus->setText(DateDialogTexts::Completed);
    setModalResult(mrOk);
}

void TfrmShippedViaShip::btnExitClick()
{
    setModalResult(mrCancel);
}

void TfrmShippedViaShip::imgCloseClick()
{
    hide();
    // Closing through the header image reports Ok, whereas Exit reports Cancel.
    setModalResult(mrOk);
    QApplication::processEvents();
}

void TfrmShippedViaShip::CkCloseTimerTimer()
{
    if (modalResult() == mrNone)
        return;
    CkCloseTimer->stop();
    // Once any result is set, a still-visible dialog is closed through imgCloseClick, which hides
    // it and sets the result to Ok.
    if (isVisible())
        imgCloseClick();
}
