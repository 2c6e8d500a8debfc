/*
 * A date field built from a line edit, a drop-down button and a popup calendar. When editing
 * finishes, readText parses the text: an empty box clears the date, a readable date is set, and
 * unreadable text is reported through textNotUnderstood. Choosing a day in the calendar hides the
 * popup, sets the date and gives the focus back to the edit. setDate emits dateChanged only when
 * the stored date actually changes.
 */
#include "jobs/dialogs/DateBox.h"

#include "common/DateTexts.h"
#include "platform/DateSerial.h"

#include <QCalendarWidget>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

TDateBox::TDateBox(QWidget *parent)
    : QWidget(parent), m_edit(new QLineEdit(this)), m_button(new QToolButton(this)),
      m_popup(new QFrame(this, Qt::Popup)), m_calendar(new QCalendarWidget(m_popup))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_edit->setObjectName(QStringLiteral("edtDate"));
    row->addWidget(m_edit, 1);
    m_button->setObjectName(QStringLiteral("btnDropDown"));
    m_button->setArrowType(Qt::DownArrow);
    m_button->setFocusPolicy(Qt::NoFocus);
    row->addWidget(m_button);
    setFocusProxy(m_edit);

    m_popup->setObjectName(QStringLiteral("popCalendar"));
    m_popup->setFrameShape(QFrame::Box);
    auto *inner = new QVBoxLayout(m_popup);
    inner->setContentsMargins(1, 1, 1, 1);
    inner->addWidget(m_calendar);

    connect(m_edit, &QLineEdit::editingFinished, this, &TDateBox::editingFinished);
    // Any typed change clears the remembered text, so an unreadable text is reported again once
    // the user has edited it.
    connect(m_edit, &QLineEdit::textEdited, this, [this] { m_reportedText.clear(); });
    connect(m_button, &QToolButton::clicked, this, &TDateBox::showCalendar);
    connect(m_calendar, &QCalendarWidget::clicked, this, [this](const QDate &d) {
        m_popup->hide();
        setDate(d);
        m_edit->setFocus(Qt::PopupFocusReason);
    });
    // Activating a day (Enter or double-click) is routed through clicked, so both close the popup
    // and set the date the same way.
    connect(m_calendar, &QCalendarWidget::activated, m_calendar, &QCalendarWidget::clicked);
}

void TDateBox::setDate(const QDate &date)
{
    // Every invalid date is stored as a null QDate, so clearing an already empty box emits no
    // dateChanged.
    const QDate d = date.isValid() ? date : QDate();
    const bool changed = d != m_date;
    m_date = d;
    m_reportedText.clear();
    showDateText();
    if (changed)
        emit dateChanged(m_date);
}

void TDateBox::showDateText()
{
    m_edit->setText(m_date.isValid() ? ShortDateText(DateSerialFromQDate(m_date)) : QString());
}

bool TDateBox::readText()
{
    const QString text = m_edit->text().trimmed();
    if (text.isEmpty()) {
        setDate(QDate());
        return true;
    }
    double serial = 0;
    // Unreadable text leaves the date unchanged; editingFinished decides whether to report the
    // text.
    if (!TryReadShortDate(text, serial))
        return false;
    setDate(DateSerialToQDate(serial));
    return true;
}

void TDateBox::editingFinished()
{
    if (readText())
        return;
    // A box that says so takes the focus away: the same text is told once.
    const QString text = m_edit->text();
    if (text == m_reportedText)
        return;
    m_reportedText = text;
    emit textNotUnderstood(text);
}

void TDateBox::showCalendar()
{
    // A typed date is where the calendar opens; an empty box opens on today.
    readText();
    const QDate shown = m_date.isValid() ? m_date : DateSerialToQDate(Today());
    m_calendar->setSelectedDate(shown);
    m_calendar->setCurrentPage(shown.year(), shown.month());
    m_popup->adjustSize();
    // The popup is a top-level window, so it is placed in screen coordinates, just below the box's
    // left edge.
    m_popup->move(mapToGlobal(QPoint(0, height())));
    m_popup->show();
    m_calendar->setFocus(Qt::PopupFocusReason);
}
