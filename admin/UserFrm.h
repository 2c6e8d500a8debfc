#pragma once
// The user details window: the current user's name, phone, e-mail and
// location, which the main window writes into its session rows and keeps in
// the user's settings. None of the four may be left empty: leaving an empty
// edit says so, and the window does not close while one is empty, unless the
// program closes every dialog itself (the values it was handed then go back
// unchanged, so an unattended close is never held up).

#include "platform/BaseDialog.h"

#include <QString>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

// The four program-wide texts the window edits.
struct UserWindowDetails {
    QString CurrentUserName;
    QString CurrentUserPhone;
    QString CurrentUserEmail;
    QString CurrentUserLocation;
    bool operator==(const UserWindowDetails &) const = default;
};

// What the main window hands the window and takes back.
struct UserWindowSetup {
    UserWindowDetails details;
    // True while the program closes every dialog (DialogsForcedClosed).
    std::function<bool()> dialogsForcedClosed;
};
UserWindowSetup &TheUserWindowSetup();

namespace UserTexts {
inline const QString Caption = QStringLiteral("User details");
inline const QString Invalid = QStringLiteral("INVALID");
inline const QString NameEmpty = QStringLiteral("The Name can not be empty");
inline const QString PhoneEmpty = QStringLiteral("The Phone can not be empty");
inline const QString EmailEmpty = QStringLiteral("The Email can not be empty");
inline const QString LocationEmpty = QStringLiteral("The Location can not be empty");
} // namespace UserTexts

class TfrmUser : public TBaseDialog {
    Q_OBJECT
public:
    TfrmUser(QWidget *caller, const UserWindowSetup &setup);

    QLineEdit *edtUserName, *edtPhone, *edtEmail, *edtLocation;
    QLabel *lblUserName, *lblPhone, *lblEmail, *lblLocation, *lblWhere;
    QPushButton *btnExit;

    // What the window gives back: the four edits as typed once it closed
    // with all of them filled; after a forced close with one empty, the
    // values it was handed.
    UserWindowDetails details() const { return m_details; }

    void btnExitClick();
    void done(int result) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The edits in the order they are checked, with their messages.
    QList<QLineEdit *> edits() const;
    QString emptyMessage(QLineEdit *edit) const;
    // Message captioned "INVALID", then the focus back into the edit.
    void complainEmpty(QLineEdit *edit);
    void checkLeftEdit(QLineEdit *edit);

    UserWindowSetup m_setup;
    UserWindowDetails m_details;
    bool m_complaining = false;
};
