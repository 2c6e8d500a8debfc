/*
 * Builds the user details dialog, fills its four edits from the handed-in details and does not let
 * any of them stay empty. An event filter on each edit sees its focus-out, and once the focus
 * change has settled, checkLeftEdit complains only if the focus went to another control of this
 * window. done() is the one place a close is decided: with all four edits filled it keeps what was
 * typed, during a forced close it keeps the values handed in, and otherwise it cancels the close
 * and complains about the first empty edit. m_complaining blocks a second complaint while a
 * message box has the focus.
 */
#include "admin/UserFrm.h"

#include "common/MessageBoxes.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace {

QLineEdit *MakeEdit(const QString &name, int maxLength, QWidget *parent)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setMaxLength(maxLength);
    return e;
}

QLabel *MakeLabel(const QString &name, const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

// Whitespace counts as blank, so an edit holding only "   " is refused the same way as an empty
// one.
bool Blank(const QLineEdit *e)
{
    return e->text().trimmed().isEmpty();
}

} // namespace

// Function-local static: it is created on the first call, and every later call returns the same
// object.
UserWindowSetup &TheUserWindowSetup()
{
    static UserWindowSetup setup;
    return setup;
}

TfrmUser::TfrmUser(QWidget *caller, const UserWindowSetup &setup)
    : TBaseDialog(caller, UserTexts::Caption), m_setup(setup), m_details(setup.details)
{
    setObjectName(QStringLiteral("frmUser"));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    QWidget *b = body();
    auto *grid = new QGridLayout(b);
    grid->setContentsMargins(12, 10, 12, 10);
    lblUserName = MakeLabel(QStringLiteral("lblUserName"), QStringLiteral("User Name"), b);
    lblPhone = MakeLabel(QStringLiteral("lblPhone"), QStringLiteral("Phone number"), b);
    lblEmail = MakeLabel(QStringLiteral("lblEmail"), QStringLiteral("Email"), b);
    lblLocation = MakeLabel(QStringLiteral("lblLocation"), QStringLiteral("Physical Location"), b);
    lblWhere = MakeLabel(QStringLiteral("lblWhere"), QStringLiteral("(Where you work from)"), b);
    edtUserName = MakeEdit(QStringLiteral("edtUserName"), 30, b);
    edtPhone = MakeEdit(QStringLiteral("edtPhone"), 20, b);
    edtEmail = MakeEdit(QStringLiteral("edtEmail"), 50, b);
    edtLocation = MakeEdit(QStringLiteral("edtLocation"), 30, b);
    btnExit = new QPushButton(QStringLiteral("Exit"), b);
    btnExit->setObjectName(QStringLiteral("btnExit"));
    btnExit->setAutoDefault(false);
    grid->addWidget(lblUserName, 0, 0);
    grid->addWidget(edtUserName, 0, 1);
    grid->addWidget(lblPhone, 1, 0);
    grid->addWidget(edtPhone, 1, 1);
    grid->addWidget(lblEmail, 2, 0);
    grid->addWidget(edtEmail, 2, 1);
    grid->addWidget(lblLocation, 3, 0);
    grid->addWidget(edtLocation, 3, 1);
    grid->addWidget(lblWhere, 4, 0);
    grid->addWidget(btnExit, 5, 1, Qt::AlignRight);
    grid->setColumnStretch(1, 1);
    resize(430, 210);

    // Showing: the four texts as they are now.
    edtUserName->setText(setup.details.CurrentUserName);
    edtPhone->setText(setup.details.CurrentUserPhone);
    edtEmail->setText(setup.details.CurrentUserEmail);
    edtLocation->setText(setup.details.CurrentUserLocation);
    // Without this filter, eventFilter would never see the edits' FocusOut events.
    for (QLineEdit *e : edits())
        e->installEventFilter(this);
    connect(btnExit, &QPushButton::clicked, this, &TfrmUser::btnExitClick);
}

QList<QLineEdit *> TfrmUser::edits() const
{
    return {edtUserName, edtPhone, edtEmail, edtLocation};
}

QString TfrmUser::emptyMessage(QLineEdit *edit) const
{
    if (edit == edtUserName)
        return UserTexts::NameEmpty;
    if (edit == edtPhone)
        return UserTexts::PhoneEmpty;
    if (edit == edtEmail)
        return UserTexts::EmailEmpty;
    return UserTexts::LocationEmpty;
}

void TfrmUser::complainEmpty(QLineEdit *edit)
{
    // The message box takes the focus from the edit, and that queues another focus-out check. The
    // flag makes that check return early, so only one box appears.
    m_complaining = true;
    TimedMessageBox(this, emptyMessage(edit), UserTexts::Invalid, MB_OK);
    m_complaining = false;
    // The window is shown and raised again because the box may have left it behind other windows.
    // The focus then goes back to the empty edit.
    show();
    raise();
    edit->setFocus(Qt::OtherFocusReason);
}

void TfrmUser::checkLeftEdit(QLineEdit *edit)
{
    // No complaint while one is already showing, while the window is hidden, once a close result
    // is set, or when the edit has text.
    if (m_complaining || !isVisible() || modalResult() != mrNone || !Blank(edit))
        return;
    // Only a move to another control of this window leaves the edit; a box
    // or another window taking the focus does not.
    QWidget *now = QApplication::focusWidget();
    // No focus widget, focus still on the same edit, or focus in another window all mean the user
    // has not moved within this form.
    if (!now || now == edit || now->window() != this)
        return;
    complainEmpty(edit);
}

bool TfrmUser::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusOut) {
        if (auto *edit = qobject_cast<QLineEdit *>(watched)) {
            // The QPointer becomes null if the edit is destroyed before the queued call runs, so
            // the lambda never touches a deleted edit.
            QPointer<QLineEdit> e(edit);
            // The new focus is known once the change has finished.
            QTimer::singleShot(0, this, [this, e] {
                if (e)
                    checkLeftEdit(e);
            });
        }
    }
    return TBaseDialog::eventFilter(watched, event);
}

void TfrmUser::btnExitClick()
{
    // This only sets an OK result. The check for empty edits happens in done().
    setModalResult(mrOk);
}

void TfrmUser::done(int result)
{
    (void)result;
    // The result argument is ignored. A close that is allowed always ends as mrOk, and the typed
    // texts are captured before anything is decided.
    const UserWindowDetails typed{edtUserName->text(), edtPhone->text(), edtEmail->text(), edtLocation->text()};
    QLineEdit *firstEmpty = nullptr;
    // The order of edits() decides which empty edit is named: the name comes first, then phone,
    // email and location.
    for (QLineEdit *e : edits()) {
        if (Blank(e)) {
            firstEmpty = e;
            break;
        }
    }
    // If no callback is set, the close never counts as forced.
    const bool forced = m_setup.dialogsForcedClosed && m_setup.dialogsForcedClosed();
    if (!firstEmpty) {
        m_details = typed;
    } else if (forced) {
        m_details = m_setup.details;
    } else {
        // Refused: the window stays, open to another close.
        setModalResult(mrNone);
        complainEmpty(firstEmpty);
        return;
    }
    TBaseDialog::done(mrOk);
}
