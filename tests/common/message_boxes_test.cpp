/*
 * Checks the message-box layer in two modes. While a RecordingPrompter object exists, the
 * routines' requests (kind, flags, time-out, caption, text) are recorded in it and its scripted
 * answers are returned. After InstallQtPrompter, real modal QMessageBox, QInputDialog and
 * QFileDialog windows open, and a polling timer drives them. WhenBoxShows must be armed before the
 * call that opens a box, because that call blocks inside the box's own event loop, which is where
 * the poll fires. The shared globals MessageOwner, MessageTimeoutMs and the installed prompter are
 * set per test and put back at its end. TimeoutGuard restores the time-out.
 */
#include "common/ContrastColor.h"
#include "common/MessageBoxes.h"
#include "common/QtPrompter.h"
#include "common/UpdateProgress.h"
#include "tests/support/RecordingPrompter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>
#include <functional>

namespace {

// Waits for the next modal box and runs the action on it.
void WhenBoxShows(const std::function<void(QWidget *)> &action)
{
    // The timer has no parent and lives on the heap. It deletes itself with deleteLater once it
    // has found a box, so each call runs its action once.
    auto *poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, action] {
        // activeModalWidget is non-null only while a modal box is open. The caller is blocked
        // inside that box's loop, so this poll runs there.
        if (QWidget *w = QApplication::activeModalWidget()) {
            // The timer is stopped before the action runs, so a slow action, or a box the action
            // opens, cannot trigger it a second time.
            poll->stop();
            poll->deleteLater();
            action(w);
        }
    });
    poll->start();
}

// Saves MessageTimeoutMs when constructed and restores it when destroyed. A test that changes the
// time-out therefore leaves the old value for later tests, even when an ASSERT returns early.
struct TimeoutGuard {
    int saved = MessageTimeoutMs;
    ~TimeoutGuard() { MessageTimeoutMs = saved; }
};

} // namespace

TEST(MessageBoxes, RoutinesBuildTheirRequests)
{
    RecordingPrompter prompter;
    QWidget owner;
    // Cleared at the end so that later tests never see this stack widget after it is destroyed.
    MessageOwner = &owner;
    // Answers are handed out in call order, one per box. The fifth call below, AppTimedMessageBox,
    // returns IDTIMEOUT because the fifth answer is IDTIMEOUT.
    prompter.answers = {IDYES, IDNO, IDOK, IDOK, IDTIMEOUT, IDOK};

    EXPECT_EQ(TopMessageBox("Delete it?", "CONFIRM", MB_YESNO | MB_ICONQUESTION), IDYES);
    EXPECT_EQ(TimedMessageBox(nullptr, "Back up now?", "BACKUP NEEDED", MB_YESNO), IDNO);
    EXPECT_EQ(TopMessage("Done", "Info"), IDOK);
    EXPECT_EQ(AppTimedMessage("Saved", "Save"), IDOK);
    EXPECT_EQ(AppTimedMessageBox("Go on?", "Question", MB_OKCANCEL), IDTIMEOUT);
    EXPECT_EQ(TimedNotice("Copy finished", "Auto copy", 3), IDOK);

    ASSERT_EQ(prompter.boxes.size(), 6);
    // Each row holds what one recorded request must contain. The Top routines add 0x51000u to the
    // caller's flags and carry no time-out. The timed routines add MB_TOPMOST and take 8000 ms,
    // the MessageTimeoutMs value in effect here. TimedNotice instead takes its seconds argument
    // times 1000, so 3 gives 3000.
    struct Want { PromptKind kind; unsigned flags; int timeout; const char *caption; };
    const Want want[] = {
        {PromptKind::TopMessageBox, MB_YESNO | MB_ICONQUESTION | 0x51000u, 0, "CONFIRM"},
        {PromptKind::TimedMessageBox, MB_YESNO | MB_TOPMOST, 8000, "BACKUP NEEDED"},
        {PromptKind::TopMessageBox, MB_OK | 0x51000u, 0, "Info"},
        {PromptKind::TimedMessageBox, MB_OK | MB_TOPMOST, 8000, "Save"},
        {PromptKind::TimedMessageBox, MB_OKCANCEL | MB_TOPMOST, 8000, "Question"},
        {PromptKind::Notice, MB_OK | MB_TOPMOST, 3000, "Auto copy"},
    };
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(prompter.boxes[i].kind, want[i].kind);
        EXPECT_EQ(prompter.boxes[i].flags, want[i].flags);
        EXPECT_EQ(prompter.boxes[i].timeoutMs, want[i].timeout);
        EXPECT_EQ(prompter.boxes[i].caption, QString::fromLatin1(want[i].caption));
    }
    // Only the second request's text is checked; the other requests are identified by caption
    // alone.
    EXPECT_EQ(prompter.boxes[1].text, QStringLiteral("Back up now?"));
    MessageOwner = nullptr;
}

TEST(MessageBoxes, TimeoutFollowsMessageTimeoutMs)
{
    RecordingPrompter prompter;
    TimeoutGuard guard;
    // The recorded timeoutMs must equal whatever is set here, which shows the timed routines read
    // the global at call time.
    MessageTimeoutMs = 1234;
    AppTimedMessage("a", "b");
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.boxes[0].timeoutMs, 1234);
}

// A prompter that fails to show: the timed routines never raise.
TEST(MessageBoxes, TimedBoxesNeverRaise)
{
    // Its messageBox throws on every call, as a prompter with no display would. The other two
    // overrides do nothing.
    struct Broken : Prompter {
        int messageBox(const PromptRequest &) override { throw std::runtime_error("no display"); }
        bool inputBox(const QString &, const QString &, QString &, bool) override { return false; }
        void progressStatus(int, const QString &) override {}
    } broken;
    // The local object is installed here and uninstalled before it goes out of scope.
    SetPrompter(&broken);
    // The exception stays inside the timed routines and comes back as IDTIMEOUT, the same answer
    // as an unanswered box.
    EXPECT_EQ(AppTimedMessage("x", "y"), IDTIMEOUT);
    EXPECT_EQ(TimedNotice("x", "y", 1), IDTIMEOUT);
    SetPrompter(nullptr);
}

TEST(QtPrompter, UnansweredTimedBoxReturnsTheTimeoutAnswer)
{
    // Real boxes are shown, and nothing clicks them, so only their countdown can close them.
    InstallQtPrompter();
    TimeoutGuard guard;
    MessageTimeoutMs = 50;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(AppTimedMessageBox("Back up now?", "BACKUP NEEDED", MB_YESNO | MB_ICONQUESTION), IDTIMEOUT);
    // With a 50 ms time-out, at least 45 ms must pass (slack for timer granularity) but well under
    // 5 s, showing the box closed itself on time.
    EXPECT_GE(clock.elapsed(), 45);
    EXPECT_LT(clock.elapsed(), 5000);
    // A notice given 0 seconds still closes by itself and answers IDTIMEOUT.
    EXPECT_EQ(TimedNotice("Done", "Notice", 0), IDTIMEOUT);
    SetPrompter(nullptr);
}

TEST(QtPrompter, ButtonsIconsAndAnswersFollowTheFlags)
{
    InstallQtPrompter();
    // Each case gives the flags passed in, the button to press, the answer that press must return,
    // and the full button set the flags must produce.
    struct Case {
        unsigned flags;
        QMessageBox::StandardButton press;
        int answer;
        QMessageBox::StandardButtons buttons;
    };
    const Case cases[] = {
        {MB_YESNO | MB_ICONQUESTION, QMessageBox::Yes, IDYES, QMessageBox::Yes | QMessageBox::No},
        {MB_YESNO, QMessageBox::No, IDNO, QMessageBox::Yes | QMessageBox::No},
        {MB_OKCANCEL, QMessageBox::Cancel, IDCANCEL, QMessageBox::Ok | QMessageBox::Cancel},
        {MB_YESNOCANCEL, QMessageBox::Cancel, IDCANCEL,
         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel},
        {MB_ABORTRETRYIGNORE, QMessageBox::Ignore, IDIGNORE,
         QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore},
        {MB_RETRYCANCEL, QMessageBox::Retry, IDRETRY, QMessageBox::Retry | QMessageBox::Cancel},
        {MB_OK | MB_ICONWARNING, QMessageBox::Ok, IDOK, QMessageBox::Ok},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        bool seen = false;
        // Runs inside the box's loop while TopMessageBox is blocked, checks the box and presses
        // c.press.
        WhenBoxShows([&](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            ASSERT_NE(box, nullptr);
            seen = true;
            EXPECT_EQ(box->windowTitle(), QStringLiteral("CONFIRM"));
            EXPECT_EQ(box->text(), QStringLiteral("Remove 3 jobs?"));
            EXPECT_EQ(box->standardButtons(), c.buttons);
            // The extra output prints the window flags, object name and visibility, to help when
            // the stay-on-top check fails.
            EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint) << std::hex << int(box->windowFlags()) << " " << box->objectName().toStdString() << " " << box->isVisible();
            EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
            box->button(c.press)->click();
        });
        EXPECT_EQ(TopMessageBox("Remove 3 jobs?", "CONFIRM", c.flags), c.answer);
        // seen proves the action ran, so a box that never opened cannot satisfy the answer check
        // by chance.
        EXPECT_TRUE(seen);
    }

    // Icons and the default button.
    WhenBoxShows([](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        // MB_DEFBUTTON2 makes the second button of the set the default, which is No in a Yes/No
        // box.
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        box->defaultButton()->click();
    });
    EXPECT_EQ(TopMessageBox("Sure?", "Q", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2), IDNO);

    // A timed box answered before its time gives the button, not the time-out.
    TimeoutGuard guard;
    // 5000 ms leaves ample time for the poll to click first, so the answer must be the button's.
    MessageTimeoutMs = 5000;
    WhenBoxShows([](QWidget *w) { qobject_cast<QMessageBox *>(w)->button(QMessageBox::Yes)->click(); });
    EXPECT_EQ(AppTimedMessageBox("Go?", "Q", MB_YESNO), IDYES);
    SetPrompter(nullptr);
}

// Real mouse clicks on every button of the timed boxes (the start-up backup
// question, the restore confirmation, the re-import question and the other
// button sets), through the box's window as the window system delivers them:
// at once when the box shows, when the box is not the active window, and when
// its countdown has run out but its time-out has not yet been handled (the
// click and the time-out in the same pass of the box's loop). Each click gives
// its button's answer.
TEST(QtPrompter, ClickedButtonsOfTimedBoxesGiveTheirAnswers)
{
    InstallQtPrompter();
    TimeoutGuard guard;
    QWidget owner;
    // A shown owner window of real size is used as MessageOwner so the boxes have a visible
    // parent; it is cleared at the end.
    owner.resize(640, 480);
    owner.show();
    MessageOwner = &owner;
    using B = QMessageBox;
    struct Box {
        const char *caption;
        unsigned flags;
        // Each button is paired with the answer its click must return.
        QList<std::pair<B::StandardButton, int>> buttons;
    };
    const Box boxes[] = {
        {"BACKUP NEEDED", MB_YESNO | MB_ICONQUESTION, {{B::Yes, IDYES}, {B::No, IDNO}}},
        {"CONFIRMATION", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, {{B::Yes, IDYES}, {B::No, IDNO}}},
        {"Existing in Scheduler", MB_YESNOCANCEL | MB_ICONQUESTION,
         {{B::Yes, IDYES}, {B::No, IDNO}, {B::Cancel, IDCANCEL}}},
        {"Question", MB_OKCANCEL, {{B::Ok, IDOK}, {B::Cancel, IDCANCEL}}},
        {"Printer Busy", MB_OK, {{B::Ok, IDOK}}},
        {"Retry", MB_RETRYCANCEL, {{B::Retry, IDRETRY}, {B::Cancel, IDCANCEL}}},
        {"Copy", MB_ABORTRETRYIGNORE, {{B::Abort, IDABORT}, {B::Retry, IDRETRY}, {B::Ignore, IDIGNORE}}},
    };
    enum class When { AtOnce, NotActive, AtTimeout };
    for (const Box &b : boxes) {
        for (const auto &[button, answer] : b.buttons) {
            // Every button of every box is clicked at three moments. The seven boxes hold 15
            // buttons, giving 45 boxes in all.
            for (const When when : {When::AtOnce, When::NotActive, When::AtTimeout}) {
                // Indexed by int(when), so the order must match the When enum.
                static const char *const moments[] = {"at once", "while not active", "at the time-out"};
                SCOPED_TRACE(std::string(b.caption) + ", answer " + std::to_string(answer) + ", "
                             + moments[int(when)]);
                // 60000 ms keeps the countdown out of the way for the first two moments. For
                // AtTimeout, 300 ms lets the 400 ms sleep below outlast it.
                MessageTimeoutMs = when == When::AtTimeout ? 300 : 60000;
                bool clicked = false;
                WhenBoxShows([&, button = button](QWidget *w) {
                    auto *box = qobject_cast<QMessageBox *>(w);
                    ASSERT_NE(box, nullptr);
                    QAbstractButton *target = box->button(button);
                    ASSERT_NE(target, nullptr);
                    ASSERT_TRUE(target->isVisible());
                    if (when == When::NotActive) {
                        // With no active window, the click reaches a box without focus, and it
                        // must still be answered.
                        QApplication::setActiveWindow(nullptr);
                        EXPECT_FALSE(box->isActiveWindow());
                    }
                    if (when == When::AtTimeout) {
                        // The program busy until the countdown has run out:
                        // the time-out is due when the click comes.
                        QThread::msleep(MessageTimeoutMs + 100);
                    }
                    // Clicking through the QWindow sends the press and release along the
                    // window-system path rather than calling click(), as a real mouse would.
                    QWindow *window = box->windowHandle();
                    ASSERT_NE(window, nullptr);
                    // This is the button's centre in box coordinates. childAt confirms nothing
                    // covers the button at that point, so the click lands on it.
                    const QPoint at = target->mapTo(box, target->rect().center());
                    ASSERT_EQ(box->childAt(at), target);
                    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at);
                    clicked = true;
                });
                EXPECT_EQ(AppTimedMessageBox("Do you wish to do so now?", b.caption, b.flags), answer);
                EXPECT_TRUE(clicked);
                // No modal box may be left open once the call returns.
                EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
            }
        }
    }
    // The notice's one button.
    bool clicked = false;
    WhenBoxShows([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        ASSERT_NE(box, nullptr);
        QAbstractButton *ok = box->button(QMessageBox::Ok);
        ASSERT_NE(ok, nullptr);
        // Sleeping 1100 ms runs past the notice's 1-second time-out. The click and the due
        // time-out then meet in the same pass, and the click must win with IDOK.
        QThread::msleep(1100);
        QTest::mouseClick(box->windowHandle(), Qt::LeftButton, Qt::NoModifier, ok->mapTo(box, ok->rect().center()));
        clicked = true;
    });
    EXPECT_EQ(TimedNotice("Copy finished", "Auto copy", 1), IDOK);
    EXPECT_TRUE(clicked);
    MessageOwner = nullptr;
    SetPrompter(nullptr);
}

// The program closing itself closes the boxes it has open, nested ones too;
// each gives the answer of a box nobody answered, never a Yes.
TEST(QtPrompter, ClosedBoxesGiveTheirUnansweredAnswer)
{
    InstallQtPrompter();
    TimeoutGuard guard;
    // 60000 ms means the timed case can only end by being closed, not by its countdown.
    MessageTimeoutMs = 60000;
    struct Case {
        unsigned flags;
        bool timed;
        int answer;
    };
    // Each row gives the answer a closed box must return: No for Yes/No, Cancel where the set has
    // a Cancel, Abort for Abort/Retry/Ignore, Ok for Ok alone, and IDTIMEOUT for the timed box.
    const Case cases[] = {
        {MB_YESNO | MB_ICONQUESTION, false, IDNO},
        {MB_YESNOCANCEL, false, IDCANCEL},
        {MB_OKCANCEL, false, IDCANCEL},
        {MB_RETRYCANCEL, false, IDCANCEL},
        {MB_ABORTRETRYIGNORE, false, IDABORT},
        {MB_OK, false, IDOK},
        {MB_YESNO, true, IDTIMEOUT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        int inner = 0;
        bool innerInput = true;
        // A box, and inside it (as a timer's handler would) an input box and a
        // second box; closing closes all three.
        // Each timer fires in the loop of the box opened right after it starts.
        QTimer::singleShot(50, [&] {
            QTimer::singleShot(50, [&] {
                QTimer::singleShot(50, [] { ThePrompter().closeOpenBoxes(); });
                // Closing this inner Yes/No box must give IDNO.
                inner = TopMessageBox("Return to Database settings?", "Error recovery", MB_YESNO);
            });
            QString value = QStringLiteral("typed");
            // A closed input box answers false.
            innerInput = ThePrompter().inputBox("Passcode", "Passcode for BR01", value, true);
        });
        QElapsedTimer clock;
        clock.start();
        const int answer = c.timed ? AppTimedMessageBox("Go on?", "Q", c.flags)
                                   : TopMessageBox("Go on?", "Q", c.flags);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(inner, IDNO);
        EXPECT_FALSE(innerInput);
        // Finishing under 30 s shows the boxes were closed rather than left to the 60 s countdown.
        EXPECT_LT(clock.elapsed(), 30000);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    SetPrompter(nullptr);
}

TEST(QtPrompter, InputBoxMasksAndReturnsTheText)
{
    InstallQtPrompter();
    WhenBoxShows([](QWidget *w) {
        auto *dialog = qobject_cast<QInputDialog *>(w);
        ASSERT_NE(dialog, nullptr);
        // The last argument, true, asks for masked password entry.
        EXPECT_EQ(dialog->textEchoMode(), QLineEdit::Password);
        EXPECT_EQ(dialog->labelText(), QStringLiteral("Passcode for BR01"));
        dialog->setTextValue(QStringLiteral("s3cret"));
        dialog->accept();
    });
    QString value;
    EXPECT_TRUE(ThePrompter().inputBox("Passcode", "Passcode for BR01", value, true));
    EXPECT_EQ(value, QStringLiteral("s3cret"));

    WhenBoxShows([](QWidget *w) {
        auto *dialog = qobject_cast<QInputDialog *>(w);
        EXPECT_EQ(dialog->textEchoMode(), QLineEdit::Normal);
        EXPECT_EQ(dialog->textValue(), QStringLiteral("old"));
        dialog->setTextValue(QStringLiteral("typed"));
        // Text is typed and then rejected, so the caller's value must keep its old text.
        dialog->reject();
    });
    // The value passed in is the dialog's starting text, as checked above, and Cancel leaves it
    // untouched.
    value = QStringLiteral("old");
    EXPECT_FALSE(ThePrompter().inputBox("Proxy info", "Proxy address", value));
    EXPECT_EQ(value, QStringLiteral("old"));
    SetPrompter(nullptr);
}

TEST(FileQuestions, FilterTextsBecomeQtFilters)
{
    // A "name|patterns" pair becomes "name (patterns)". An uppercase pattern gains its lowercase
    // form, so *.INI gives *.INI *.ini.
    EXPECT_EQ(QtFileDialogFilter("INI Files|*.INI"), QStringLiteral("INI Files (*.INI *.ini)"));
    // Patterns split on ';' and pairs are joined with ';;'. *.txt is already lowercase and is not
    // doubled; *.CSV gains *.csv; * is left alone.
    EXPECT_EQ(QtFileDialogFilter("Text|*.txt;*.CSV|All|*"),
              QStringLiteral("Text (*.txt *.CSV *.csv);;All (*)"));
    EXPECT_EQ(QtFileDialogFilter(""), QString());
}

TEST(FileQuestions, TheDefaultPrompterCancelsEveryQuestion)
{
    // With no prompter installed, each of the three questions answers false and leaves path as it
    // was.
    SetPrompter(nullptr);
    QString path = QStringLiteral("unchanged");
    EXPECT_FALSE(AskOpenFile("Open", "/tmp", "INI Files|*.INI", path));
    EXPECT_FALSE(AskSaveFile("Save", "/tmp", "a.ini", "INI Files|*.INI", path));
    EXPECT_FALSE(AskFolder("Folder", "/tmp", path));
    EXPECT_EQ(path, QStringLiteral("unchanged"));
}

TEST(FileQuestions, TheRecordingPrompterAnswersFromItsScript)
{
    RecordingPrompter p;
    // Scripted answers are used in order: the first gives true with a path, the second false, and
    // the third question finds none left.
    p.files.push_back({true, "/data/View_A.ini"});
    p.files.push_back({false, "ignored"});
    QString path;
    EXPECT_TRUE(AskSaveFile("Save view", "/data", "View_A.ini", "INI Files|*.INI", path));
    EXPECT_EQ(path, QStringLiteral("/data/View_A.ini"));
    EXPECT_FALSE(AskOpenFile("Open view", "/data", "INI Files|*.INI", path));
    EXPECT_FALSE(AskFolder("Folder", "/data", path));   // nothing left: Cancel
    EXPECT_EQ(path, QStringLiteral("/data/View_A.ini"));
    // Each question is recorded, including the one that found no answer.
    ASSERT_EQ(p.fileQuestions.size(), 3);
    EXPECT_EQ(p.fileQuestions[0].kind, FileQuestionKind::SaveFile);
    EXPECT_EQ(p.fileQuestions[0].fileName, QStringLiteral("View_A.ini"));
    EXPECT_EQ(p.fileQuestions[0].folder, QStringLiteral("/data"));
    EXPECT_EQ(p.fileQuestions[1].kind, FileQuestionKind::OpenFile);
    EXPECT_EQ(p.fileQuestions[1].filter, QStringLiteral("INI Files|*.INI"));
    EXPECT_EQ(p.fileQuestions[2].kind, FileQuestionKind::Folder);
}

TEST(QtPrompter, FileQuestionsShowTheQtDialogs)
{
    InstallQtPrompter();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path();
    QFile f(folder + "/View_B.INI");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // The sub folder gives the folder question something to choose.
    QDir(folder).mkdir("sub");

    // Open: the caption, folder and filter; choosing a file answers its path.
    WhenBoxShows([folder](QWidget *w) {
        auto *d = qobject_cast<QFileDialog *>(w);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Open view"));
        EXPECT_EQ(d->fileMode(), QFileDialog::ExistingFile);
        // Canonical paths are compared so that different spellings of the same temporary folder
        // count as equal.
        EXPECT_EQ(QDir(d->directory()).canonicalPath(), QDir(folder).canonicalPath());
        EXPECT_EQ(d->nameFilters(), QStringList{QStringLiteral("INI Files (*.INI *.ini)")});
        d->selectFile(folder + "/View_B.INI");
        static_cast<QDialog *>(d)->accept();
    });
    QString path;
    EXPECT_TRUE(AskOpenFile("Open view", folder, "INI Files|*.INI", path));
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("View_B.INI"));

    // Save: the proposed name is offered; Cancel leaves the path.
    WhenBoxShows([](QWidget *w) {
        auto *d = qobject_cast<QFileDialog *>(w);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
        d->reject();
    });
    path = QStringLiteral("kept");
    EXPECT_FALSE(AskSaveFile("Save view", folder, "View_C.ini", "INI Files|*.INI", path));
    EXPECT_EQ(path, QStringLiteral("kept"));

    // Folder: a folder answers without a trailing "/".
    WhenBoxShows([folder](QWidget *w) {
        auto *d = qobject_cast<QFileDialog *>(w);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->fileMode(), QFileDialog::Directory);
        d->selectFile(folder + "/sub");
        static_cast<QDialog *>(d)->accept();
    });
    EXPECT_TRUE(AskFolder("Choose folder", folder, path));
    EXPECT_FALSE(path.endsWith('/'));
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("sub"));

    // Closing the program's boxes closes a file dialog too.
    QTimer::singleShot(100, [] { ThePrompter().closeOpenBoxes(); });
    // The timer above closes the open dialog after 100 ms, and the question answers false.
    EXPECT_FALSE(AskOpenFile("Open view", folder, "INI Files|*.INI", path));
    SetPrompter(nullptr);
}

TEST(QtPrompter, ProgressStatusesGoToTheProgressWindow)
{
    InstallQtPrompter();
    QWidget owner;
    owner.resize(600, 400);
    owner.show();
    // ShowProgress creates frmUpdating. progressStatus's first argument picks the label: 1, 2 and
    // 3 go to lblStatus, lblStatus2 and lblStatus3.
    ShowProgress(&owner, "Loading");
    ThePrompter().progressStatus(1, "one");
    ThePrompter().progressStatus(2, "two");
    ThePrompter().progressStatus(3, "three");
    ASSERT_NE(frmUpdating, nullptr);
    EXPECT_EQ(frmUpdating->lblStatus->text(), QStringLiteral("one"));
    EXPECT_EQ(frmUpdating->lblStatus2->text(), QStringLiteral("two"));
    EXPECT_EQ(frmUpdating->lblStatus3->text(), QStringLiteral("three"));
    // The window is closed before its owner widget is destroyed.
    CloseProgress();
    SetPrompter(nullptr);
}

TEST(ContrastTextColor, WhiteOnDarkBlackOnLight)
{
    struct Case { QColor background; QColor text; };
    // The cut-off is on the channel sum. 128+128+128 = 384 still gives white and 129+128+128 = 385
    // gives black, so pure red (255) is dark and yellow (510) is light.
    const Case cases[] = {
        {QColor(255, 0, 0), Qt::white},
        {QColor(192, 192, 192), Qt::black},
        {QColor(128, 128, 128), Qt::white},   // 384: still white
        {QColor(129, 128, 128), Qt::black},   // 385
        {QColor(0, 0, 0), Qt::white},
        {QColor(255, 255, 255), Qt::black},
        {QColor(255, 255, 0), Qt::black},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ContrastTextColor(c.background), c.text) << c.background.name().toStdString();
}
