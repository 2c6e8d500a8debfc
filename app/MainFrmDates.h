#pragma once
// The main window's date commands: the pop-up date editor of the grid menu's
// three date items, "Shipped Today", the shipped-date column's validator,
// dragging a job onto another row (date and place in one gesture), the two
// File menu dialogs about dates, and the exception filter's view of the
// window (a drop in progress).

#include "app/ExcDialogFilter.h"

#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class QCalendarWidget;
class TfrmMain;
class TMainSchedule;
class TMainGridEditing;
struct GridDragInfo;
struct MainWindowHooks;

namespace DateCommandTexts {
inline const QString ConfirmationCaption = QStringLiteral("CONFIRMATION");
inline const QString Unassigned = QStringLiteral("Unassigned");
inline const QString PartialMoveText = QStringLiteral("Do you wish to just move the portions not yet DONE?");
inline const QString PartialMoveCaption = QStringLiteral("Leave Done portions at original date?");
inline const QString ProblemText = QStringLiteral("There was a problem connecting to the database.\r\n\r\n"
                                                  "Change not made.  Please try again.");
inline const QString ProblemCaption = QStringLiteral("Problem");
} // namespace DateCommandTexts

// "Reassign <word> date to" CR LF <date text> " for job:" CR LF <project>.
QString DateReassignQuestion(const QString &word, const QString &dateText, const QString &projectName);

// A date edit that may hold no date, with a month calendar that drops down
// below it. A day picked in the calendar is written into the edit and
// reported; paging months is not.
class TPopupDateEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TPopupDateEdit(QWidget *parent);
    ~TPopupDateEdit() override;

    QCalendarWidget *calendar() const { return m_calendar; }
    // The date held (a whole day serial); none for an empty or unreadable text.
    std::optional<double> date() const;
    void setDate(std::optional<double> day);
    void dropDown();
    void closeUp();
    bool droppedDown() const;

    std::function<void()> onEnter;       // Enter
    std::function<void()> onEscape;      // Esc
    std::function<void()> onDayPicked;   // a day clicked while dropped down
    std::function<void()> onCloseUp;     // the calendar closed
    std::function<void()> onExit;        // the edit lost the focus

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCalendarWidget *m_calendar;
    bool m_closing = false;
};

class TMainDates : public QObject {
    Q_OBJECT
public:
    TMainDates(TfrmMain &main, TMainSchedule &schedule, TMainGridEditing &editing);
    ~TMainDates() override;

    TfrmMain &main;
    TMainSchedule &schedule;
    TMainGridEditing &editing;

    // --- state --------------------------------------------------------------------------
    QString PopupDateField;
    QString PopupDateWord;
    bool PopupDateChanged = false;
    qint64 DraggedJobId = 0;
    TPopupDateEdit *cboPopupShipDate;

    // Splits the job of the list's current row with its remaining pieces
    // going to the date (the move-remaining command fills it); unset: the
    // job is moved whole.
    std::function<void(const QVariant &newDate)> SplitOffRemaining;

    // --- pop-up date editor ----------------------------------------------------------------
    void mnuPopUpFabDateClick();
    void mnuPopUpShipDateClick();
    void mnuPopUpShippedDateClick();
    void ApplyDateReassignment();
    void cboPopupShipDateEnter();   // the editor took the focus
    void cboPopupShipDateEscape();
    void cboPopupShipDatePropertiesCloseUp();
    void cboPopupShipDateExit();

    // --- shipped ---------------------------------------------------------------------------
    void mnuPopUpShippedTodayClick();
    void colShippedDatePropertiesValidate();

    // --- drag and drop ------------------------------------------------------------------------
    void tvJobStartDrag(int sourceRow);
    bool tvJobDragOver(const GridDragInfo &info);
    // The drop of the dragged job on a record row (-1: no record under the
    // point, which moves nothing).
    void tvJobDragDrop(int targetSourceRow);
    void DropDone();   // WM_DROPDONE

    // --- File menu ------------------------------------------------------------------------------
    void mnuFileAssignShippeddatefromShipdateClick();
    void mnuFileSetFabShippedDateGroupingClick();
    // How the two dialogs are shown (tests replace it); default: exec.
    std::function<int(QDialog &)> showDialog;

private:
    void openPopupEditor(const QString &field, const QString &word, const QString &anchorField, int anchorOffset);
    bool confirmed(const QString &word, const QVariant &value, const QString &projectName);
    bool makeCurrent(qint64 id);
    int leftOfField(const QString &field) const;
    bool m_editorOpen = false;
};

// The window's single filter-context provider: the program-wide state with
// the schedule's drop in progress.
ExcFilterContext MainExcFilterContext();

// Makes every main window created from these hooks own a TMainDates (object
// name "Dates") and installs MainExcFilterContext. Install after the grid
// editing and menus wiring.
void InstallDatesWiring(MainWindowHooks &hooks);
TMainDates *DatesOf(TfrmMain &main);
