// The user details window: what closing it does with blank fields, normally
// and when the program closes every dialog, and what leaving a blank edit says.
#include "admin/AdminServices.h"
#include "admin/UserFrm.h"
#include "common/MessageBoxes.h"
#include "platform/HeaderStrip.h"
#include "tests/support/RecordingPrompter.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// The details handed to every window. A refused close must leave details() equal to these.
const UserWindowDetails kHanded{"Pat", "555-0101", "pat@example.com", "Shop 2"};

// One close attempt: the four typed fields, the first blank one, and the message that blank must
// give.
struct CloseCase {
    const char *what;
    UserWindowDetails typed;
    int firstEmpty;   // edit index in the order name, phone, e-mail, location; -1: none
    QString message;
};

// A field is blank when it holds only spaces or tabs, while filled fields are kept untrimmed. With
// several blanks, the first in the order name, phone, e-mail, location is reported, so phone comes
// before location.
QList<CloseCase> CloseCases()
{
    return {
        {"all filled, blanks kept", {" Kim ", "555 0199 ", "kim@example.com", "  Yard"}, -1, QString()},
        {"name blanks", {"   ", "555", "k@e", "Yard"}, 0, "The Name can not be empty"},
        {"phone blanks", {"Kim", " ", "k@e", "Yard"}, 1, "The Phone can not be empty"},
        {"email empty", {"Kim", "555", "", "Yard"}, 2, "The Email can not be empty"},
        {"location blanks", {"Kim", "555", "k@e", "\t "}, 3, "The Location can not be empty"},
        {"phone and location blank: phone first", {"Kim", "", "k@e", ""}, 1, "The Phone can not be empty"},
    };
}

class UserWindow : public ::testing::Test {
protected:
    RecordingPrompter prompter;
    // Read by the dialogsForcedClosed callback at closing time, so a test sets it before the
    // window closes.
    bool forced = false;

    // Each window gets its own setup holding kHanded. The callback captures this, so the window
    // must not outlive the fixture.
    std::unique_ptr<TfrmUser> open()
    {
        UserWindowSetup setup;
        setup.details = kHanded;
        setup.dialogsForcedClosed = [this] { return forced; };
        auto w = std::make_unique<TfrmUser>(nullptr, setup);
        w->show();
        return w;
    }
    static void type(TfrmUser &w, const UserWindowDetails &d)
    {
        w.edtUserName->setText(d.CurrentUserName);
        w.edtPhone->setText(d.CurrentUserPhone);
        w.edtEmail->setText(d.CurrentUserEmail);
        w.edtLocation->setText(d.CurrentUserLocation);
    }
    static QLineEdit *edit(TfrmUser &w, int i)
    {
        // value(i) returns null for -1 or any index outside 0 to 3.
        return QList<QLineEdit *>{w.edtUserName, w.edtPhone, w.edtEmail, w.edtLocation}.value(i);
    }
};

} // namespace

// Checks that the handed details are shown, the length limits of 30, 20, 50 and 30, the
// stay-on-top flag, and the button and label texts. The screenshot is saved next to the test
// binary.
TEST_F(UserWindow, ShowsTheHandedDetailsWithTheirLimits)
{
    auto w = open();
    EXPECT_EQ(w->edtUserName->text(), "Pat");
    EXPECT_EQ(w->edtPhone->text(), "555-0101");
    EXPECT_EQ(w->edtEmail->text(), "pat@example.com");
    EXPECT_EQ(w->edtLocation->text(), "Shop 2");
    EXPECT_EQ(w->edtUserName->maxLength(), 30);
    EXPECT_EQ(w->edtPhone->maxLength(), 20);
    EXPECT_EQ(w->edtEmail->maxLength(), 50);
    EXPECT_EQ(w->edtLocation->maxLength(), 30);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(w->btnExit->text(), "Exit");
    EXPECT_EQ(w->lblPhone->text(), "Phone number");
    EXPECT_EQ(w->lblLocation->text(), "Physical Location");
    EXPECT_EQ(w->lblWhere->text(), "(Where you work from)");
    w->grab().save(QCoreApplication::applicationDirPath() + "/user_window.png");
}

// With a blank field, both Exit and the close image keep the window open, show one timed "INVALID"
// box each, focus the first blank edit and leave details() at kHanded. Once every field is filled,
// the close goes through and details() takes the typed text.
TEST_F(UserWindow, ExitClosesOnlyWithEveryFieldFilled)
{
    for (const CloseCase &c : CloseCases()) {
        SCOPED_TRACE(c.what);
        prompter.boxes.clear();
        auto w = open();
        type(*w, c.typed);
        w->btnExit->click();
        // Lets a posted close complete before visibility is checked.
        QApplication::processEvents();
        if (c.firstEmpty < 0) {
            EXPECT_FALSE(w->isVisible());
            EXPECT_EQ(w->details(), c.typed);   // untrimmed
            EXPECT_TRUE(prompter.boxes.isEmpty());
            continue;
        }
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(w->modalResult(), mrNone);   // a later close is not skipped
        ASSERT_EQ(prompter.boxes.size(), 1);
        EXPECT_EQ(prompter.lastText(), c.message);
        EXPECT_EQ(prompter.lastCaption(), "INVALID");
        EXPECT_EQ(prompter.boxes.last().kind, PromptKind::TimedMessageBox);
        EXPECT_EQ(w->focusWidget(), edit(*w, c.firstEmpty));
        EXPECT_EQ(w->details(), kHanded);
        // The close image is refused the same way; filling the field lets it go.
        w->closeImage()->click();
        QApplication::processEvents();
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(prompter.boxes.size(), 2);
        type(*w, {"Kim", "555", "k@e", "Yard"});
        w->closeImage()->click();
        QApplication::processEvents();
        EXPECT_FALSE(w->isVisible());
        EXPECT_EQ(w->details(), (UserWindowDetails{"Kim", "555", "k@e", "Yard"}));
    }
}

// When dialogsForcedClosed returns true, setting a modal result closes the window with no box,
// even with blank fields. details() takes the typed values only when every field was filled;
// otherwise it keeps kHanded.
TEST_F(UserWindow, ForcedCloseIsNeverRefused)
{
    forced = true;
    for (const CloseCase &c : CloseCases()) {
        SCOPED_TRACE(c.what);
        prompter.boxes.clear();
        auto w = open();
        type(*w, c.typed);
        // As CloseAllDialogs closes a dialog.
        w->setModalResult(mrOk);
        QApplication::processEvents();
        EXPECT_FALSE(w->isVisible());
        EXPECT_TRUE(prompter.boxes.isEmpty());
        EXPECT_EQ(w->details(), c.firstEmpty < 0 ? c.typed : kHanded);
    }
}

// The window is made active first, so the focus changes below take effect. Leaving a blank edit
// shows the INVALID box and returns focus to that edit.
TEST_F(UserWindow, LeavingABlankEditSaysSoAndComesBack)
{
    auto w = open();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    w->edtPhone->setFocus(Qt::TabFocusReason);
    w->edtPhone->setText("  ");
    w->edtEmail->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.lastText(), "The Phone can not be empty");
    EXPECT_EQ(prompter.lastCaption(), "INVALID");
    EXPECT_EQ(QApplication::focusWidget(), w->edtPhone);
    // A filled edit is left without a word.
    w->edtPhone->setText("555");
    w->edtEmail->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(QApplication::focusWidget(), w->edtEmail);
}

// ShowAdminWindow runs the user window over the shared setup. The single-shot timer fires inside
// that run, types a name with a trailing space and clicks Exit. The call must return mrOk and
// write the untrimmed name back to the setup.
TEST_F(UserWindow, ShowAdminWindowHandsTheDetailsBack)
{
    UserWindowSetup &setup = TheUserWindowSetup();
    setup.details = kHanded;
    setup.dialogsForcedClosed = [] { return false; };
    QTimer::singleShot(0, [] {
        for (TBaseDialog *d : TBaseDialog::openDialogs()) {
            if (auto *w = qobject_cast<TfrmUser *>(d)) {
                w->edtUserName->setText("Robin ");
                w->btnExit->click();
            }
        }
    });
    EXPECT_EQ(ShowAdminWindow(AdminWindow::User, nullptr), mrOk);
    EXPECT_EQ(TheUserWindowSetup().details, (UserWindowDetails{"Robin ", "555-0101", "pat@example.com", "Shop 2"}));
    // Resets the shared setup so later tests do not see these details.
    TheUserWindowSetup() = UserWindowSetup();
}
