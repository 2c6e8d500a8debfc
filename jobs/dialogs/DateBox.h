#pragma once
// A date box that takes the date as typed in the program's short form
// (month/day/year with "/") or from its drop-down calendar. It may stay
// empty; the calendar of an empty box opens on today. A text that is no
// date is not taken: the box reports it and keeps its last date.

#include <QDate>
#include <QWidget>

class QCalendarWidget;
class QFrame;
class QLineEdit;
class QToolButton;

class TDateBox : public QWidget {
    Q_OBJECT
public:
    explicit TDateBox(QWidget *parent = nullptr);

    // Null while the box is empty.
    QDate date() const { return m_date; }
    void setDate(const QDate &date);
    // Takes the typed text: true when it is empty (no date) or a date,
    // false when it is not understood (the date stays as it was).
    bool readText();

    QLineEdit *lineEdit() const { return m_edit; }
    QToolButton *dropButton() const { return m_button; }
    QCalendarWidget *calendarWidget() const { return m_calendar; }
    QFrame *calendarPopup() const { return m_popup; }
    void showCalendar();

signals:
    void dateChanged(const QDate &date);
    // Leaving the box or Enter with a text that is no date (once per text).
    void textNotUnderstood(const QString &text);

private:
    void editingFinished();
    void showDateText();

    QLineEdit *m_edit;
    QToolButton *m_button;
    QFrame *m_popup;
    QCalendarWidget *m_calendar;
    QDate m_date;
    QString m_reportedText;
};
