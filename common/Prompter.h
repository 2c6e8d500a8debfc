#pragma once
// Every message box, timed box, notice, input box and progress status of the
// program goes through one replaceable prompter. The windowed program installs
// the Qt prompter; tests install a recording one that scripts the answers and
// keeps the exact captions and texts.

#include <QString>

// Flags and answers, numbered as the classic message box API numbers them.
enum MessageBoxFlags : unsigned {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_ABORTRETRYIGNORE = 0x2,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5,
    MB_ICONHAND = 0x10,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONEXCLAMATION = 0x30,
    MB_ICONWARNING = 0x30,
    MB_ICONASTERISK = 0x40,
    MB_ICONINFORMATION = 0x40,
    MB_DEFBUTTON1 = 0x0,
    MB_DEFBUTTON2 = 0x100,
    MB_DEFBUTTON3 = 0x200,
    MB_APPLMODAL = 0x0,
    MB_SYSTEMMODAL = 0x1000,
    MB_TASKMODAL = 0x2000,
    MB_SETFOREGROUND = 0x10000,
    MB_TOPMOST = 0x40000,
};

enum MessageBoxAnswer : int {
    IDOK = 1,
    IDCANCEL = 2,
    IDABORT = 3,
    IDRETRY = 4,
    IDIGNORE = 5,
    IDYES = 6,
    IDNO = 7,
    IDTIMEOUT = 32000,  // a timed box that nobody answered
};

enum class PromptKind {
    MessageBox,       // plain application message box
    TopMessageBox,    // top-most, foreground, system-modal
    TimedMessageBox,  // closes itself after timeoutMs, answering IDTIMEOUT
    Notice,           // timed notice without buttons
};

struct PromptRequest {
    PromptKind kind = PromptKind::MessageBox;
    QString text;
    QString caption;
    unsigned flags = MB_OK;
    int timeoutMs = 0;  // timed kinds only
};

// A file or folder question: which file to open, where to save, which folder.
enum class FileQuestionKind { OpenFile, SaveFile, Folder };

struct FileQuestion {
    FileQuestionKind kind = FileQuestionKind::OpenFile;
    QString caption;
    QString folder;    // where the dialog starts; empty: the dialog's own choice
    QString fileName;  // the proposed name (file questions only)
    // Choices as "Description|patterns|Description|patterns", patterns split
    // by ";" (e.g. "INI Files|*.INI"); empty: every file.
    QString filter;
};

class Prompter {
public:
    virtual ~Prompter() = default;
    // Shows a box and returns the button pressed (IDOK ...), or IDTIMEOUT.
    virtual int messageBox(const PromptRequest &request) = 0;
    // An input box; false when cancelled. A masked box hides what is typed.
    virtual bool inputBox(const QString &caption, const QString &prompt, QString &value,
                          bool masked = false) = 0;
    // A file or folder question. True with the chosen path (a folder without
    // a trailing "/") in `chosen`; false when cancelled, `chosen` unchanged.
    // Every file dialog of the program asks through here; a prompter that
    // does not answer them cancels.
    virtual bool fileQuestion(const FileQuestion &question, QString &chosen)
    {
        (void)question;
        (void)chosen;
        return false;
    }
    // A status line of the shared progress window (line 1 to 3).
    virtual void progressStatus(int line, const QString &text) = 0;
    // Closes every box and input box it has open (the program is closing
    // itself); each gives the answer of a box left unanswered. A prompter
    // whose boxes return at once has nothing to close.
    virtual void closeOpenBoxes() {}
};

// The three questions in short. Each returns false when cancelled.
bool AskOpenFile(const QString &caption, const QString &folder, const QString &filter, QString &path);
bool AskSaveFile(const QString &caption, const QString &folder, const QString &proposedName, const QString &filter,
                 QString &path);
bool AskFolder(const QString &caption, const QString &folder, QString &chosen);

// The prompter in force. Until one is installed, boxes are written to standard
// error and answered with their default (IDOK, or IDTIMEOUT for timed boxes).
Prompter &ThePrompter();
// Installs a prompter (not owned); nullptr goes back to the default.
void SetPrompter(Prompter *prompter);
