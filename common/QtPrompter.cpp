/*
 * Implements the prompter with Qt dialogs. Message box flags are decoded in their classic bit
 * fields: the low four bits choose the buttons, the next four the icon, and bits 8 to 11 the
 * default button. Every dialog runs modally through exec inside an OpenBoxScope, which keeps it in
 * g_openBoxes so closeOpenBoxes can end it from a nested event loop. Each caller then maps the
 * dialog's outcome to its own answer.
 */
#include "common/QtPrompter.h"

#include "common/MessageBoxes.h"
#include "common/UpdateProgress.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QHash>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <utility>
#include <vector>

namespace {

std::vector<std::pair<QMessageBox::StandardButton, int>> ButtonsOf(unsigned flags)
{
    using B = QMessageBox;
    // Each button is paired with the answer it returns, in display order, which the default-button
    // index counts. MB_OK and unknown values give a single Ok.
    switch (flags & 0xFu) {
    case MB_OKCANCEL:
        return {{B::Ok, IDOK}, {B::Cancel, IDCANCEL}};
    case MB_ABORTRETRYIGNORE:
        return {{B::Abort, IDABORT}, {B::Retry, IDRETRY}, {B::Ignore, IDIGNORE}};
    case MB_YESNOCANCEL:
        return {{B::Yes, IDYES}, {B::No, IDNO}, {B::Cancel, IDCANCEL}};
    case MB_YESNO:
        return {{B::Yes, IDYES}, {B::No, IDNO}};
    case MB_RETRYCANCEL:
        return {{B::Retry, IDRETRY}, {B::Cancel, IDCANCEL}};
    default:
        return {{B::Ok, IDOK}};
    }
}

QMessageBox::Icon IconOf(unsigned flags)
{
    // Aliases such as MB_ICONHAND or MB_ICONASTERISK share a value with a listed case; other
    // values show no icon.
    switch (flags & 0xF0u) {
    case MB_ICONERROR:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONWARNING:
        return QMessageBox::Warning;
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

// The boxes and input boxes being shown, innermost last.
QList<QPointer<QDialog>> g_openBoxes;

// Keeps a box in the list of open boxes while it runs.
class OpenBoxScope {
public:
    // The box is appended on construction and removed on destruction, so nested boxes leave the
    // list innermost last.
    explicit OpenBoxScope(QDialog *box) : m_box(box) { g_openBoxes.append(box); }
    ~OpenBoxScope() { g_openBoxes.removeAll(m_box); }
    OpenBoxScope(const OpenBoxScope &) = delete;
    OpenBoxScope &operator=(const OpenBoxScope &) = delete;

private:
    QPointer<QDialog> m_box;
};

} // namespace

int QtPrompter::messageBox(const PromptRequest &request)
{
    const bool timed = request.kind == PromptKind::TimedMessageBox || request.kind == PromptKind::Notice;
    const bool top = request.kind == PromptKind::TopMessageBox;
    // A notice drops the button bits, so it gets the single Ok of MB_OK.
    const unsigned flags = request.kind == PromptKind::Notice ? (request.flags & ~0xFu) : request.flags;

    // Top boxes belong to the application; timed boxes to their owner.
    QWidget *parent = top ? nullptr : PromptOwner();
    QMessageBox box(IconOf(flags), request.caption, request.text, QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.setTextFormat(Qt::PlainText);

    QHash<QAbstractButton *, int> answers;
    QList<QAbstractButton *> order;
    for (const auto &[standard, answer] : ButtonsOf(flags)) {
        QAbstractButton *b = box.addButton(standard);
        answers.insert(b, answer);
        order.append(b);
        // Escape gives Cancel where the box has one, or the Ok of a plain MB_OK box.
        if (answer == IDCANCEL || (answer == IDOK && (flags & 0xFu) == MB_OK))
            box.setEscapeButton(b);
    }
    // Bits 8 to 11 index the button list: MB_DEFBUTTON2 (0x100) selects the second button, and an
    // index past the last button is ignored.
    const int defaultIndex = int((flags >> 8) & 0xFu);
    if (defaultIndex < order.size())
        if (auto *push = qobject_cast<QPushButton *>(order[defaultIndex]))
            box.setDefaultButton(push);

    // Modality first: setting it resets the window flags.
    box.setWindowModality(Qt::ApplicationModal);
    if (flags & (MB_TOPMOST | MB_SYSTEMMODAL))
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);

    bool timedOut = false;
    QTimer timer;
    if (timed) {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &box, [&] {
            // A click the box has taken is its answer, even when its loop has
            // not yet returned it (the time-out due in the same pass).
            if (box.clickedButton())
                return;
            timedOut = true;
            box.done(0);
        });
        // A negative time-out counts as 0, which fires as soon as the box's loop runs.
        timer.start(qMax(0, request.timeoutMs));
    }
    if (flags & MB_SETFOREGROUND) {
        // This is deferred with a zero timer so it runs after exec has shown the box.
        QTimer::singleShot(0, &box, [&box] {
            box.raise();
            box.activateWindow();
        });
    }

    {
        OpenBoxScope open(&box);
        box.exec();
    }
    timer.stop();
    // A button clicked gives its answer at any moment of the countdown: a
    // click taken in the pass that also ran the time-out still counts.
    const auto it = answers.constFind(box.clickedButton());
    if (it != answers.constEnd())
        return it.value();
    if (timedOut)
        return IDTIMEOUT;
    // Closed without a button (by the program, or because the application is
    // ending): the answer a timed box gives when unanswered; Cancel, else No,
    // where the box has one; else its first button. Never a Yes nobody gave.
    if (timed)
        return IDTIMEOUT;
    // Cancel is preferred over No. A Yes/No/Cancel box closed this way answers IDCANCEL, a Yes/No
    // box answers IDNO, and an Abort/Retry/Ignore box falls to its first button, IDABORT.
    for (const int refusal : {int(IDCANCEL), int(IDNO)})
        for (QAbstractButton *b : order)
            if (answers.value(b) == refusal)
                return refusal;
    return answers.value(order.value(0), IDOK);
}

bool QtPrompter::inputBox(const QString &caption, const QString &prompt, QString &value, bool masked)
{
    // The active window owns the dialog. value both proposes the text and receives the answer, and
    // it stays unchanged on cancel.
    QInputDialog dialog(QApplication::activeWindow());
    dialog.setObjectName(QStringLiteral("InputBox"));
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
    dialog.setTextValue(value);
    int result = QDialog::Rejected;
    {
        OpenBoxScope open(&dialog);
        result = dialog.exec();
    }
    if (result != QDialog::Accepted)
        return false;
    value = dialog.textValue();
    return true;
}

QString QtFileDialogFilter(const QString &filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList choices;
    // Parts are read in pairs, so an odd last part with no patterns is dropped. Each pattern is
    // added once as given and once in lower case: "INI Files|*.INI" becomes "INI Files (*.INI
    // *.ini)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString &p : parts.at(i + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString t = p.trimmed();
            if (!patterns.contains(t))
                patterns << t;
            if (!patterns.contains(t.toLower()))
                patterns << t.toLower();
        }
        choices << parts.at(i).trimmed() + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return choices.join(QStringLiteral(";;"));
}

bool QtPrompter::fileQuestion(const FileQuestion &q, QString &chosen)
{
    QFileDialog dialog(QApplication::activeWindow(), q.caption, q.folder);
    dialog.setObjectName(QStringLiteral("FileQuestion"));
    switch (q.kind) {
    case FileQuestionKind::OpenFile:
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        break;
    case FileQuestionKind::SaveFile:
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        break;
    case FileQuestionKind::Folder:
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        break;
    }
    // Folder questions take neither a filter nor a proposed name.
    if (q.kind != FileQuestionKind::Folder) {
        if (!q.filter.isEmpty())
            dialog.setNameFilter(QtFileDialogFilter(q.filter));
        if (!q.fileName.isEmpty())
            dialog.selectFile(q.fileName);
    }
    int result = QDialog::Rejected;
    {
        OpenBoxScope open(&dialog);
        result = dialog.exec();
    }
    const QStringList files = dialog.selectedFiles();
    // An accepted dialog with no selection counts as cancelled, and chosen is left unchanged.
    if (result != QDialog::Accepted || files.isEmpty())
        return false;
    chosen = files.first();
    // The trailing "/" is cut, except when the whole path is "/".
    if (q.kind == FileQuestionKind::Folder && chosen.size() > 1 && chosen.endsWith(QLatin1Char('/')))
        chosen.chop(1);
    return true;
}

void QtPrompter::progressStatus(int line, const QString &text)
{
    // Any line other than 2 or 3, including out-of-range numbers, goes to the first status line.
    switch (line) {
    case 2:
        SetProgressStatus2(text);
        break;
    case 3:
        SetProgressStatus3(text);
        break;
    default:
        SetProgressStatus(text);
        break;
    }
}

void QtPrompter::closeOpenBoxes()
{
    // Innermost first; each box's loop ends when control returns to it.
    const QList<QPointer<QDialog>> boxes = g_openBoxes;
    for (qsizetype i = boxes.size() - 1; i >= 0; --i)
        if (QDialog *box = boxes.at(i))
            box->done(QDialog::Rejected);
}

void InstallQtPrompter()
{
    // A function-local static lives until program exit, so the pointer SetPrompter keeps stays
    // valid. Repeated calls reinstall the same object.
    static QtPrompter prompter;
    SetPrompter(&prompter);
}
