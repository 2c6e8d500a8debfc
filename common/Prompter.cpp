/*
 * Holds the prompter in force, falling back to a built-in one that writes each box to standard
 * error and answers without asking. It also turns the short file questions into FileQuestion
 * requests for that prompter.
 */
#include "common/Prompter.h"

#include <cstdio>

namespace {
class StderrPrompter final : public Prompter {
public:
    int messageBox(const PromptRequest &r) override
    {
        std::fprintf(stderr, "[%s] %s\n", qPrintable(r.caption), qPrintable(r.text));
        const bool timed = r.kind == PromptKind::TimedMessageBox || r.kind == PromptKind::Notice;
        // The fallback answers IDOK whatever buttons are asked for, even for MB_YESNO. Timed boxes
        // and notices get IDTIMEOUT.
        return timed ? IDTIMEOUT : IDOK;
    }
    // Input boxes are cancelled, and file questions fall to the base class, which also cancels;
    // the value is left unchanged.
    bool inputBox(const QString &, const QString &, QString &, bool) override { return false; }
    void progressStatus(int, const QString &) override {}
};

StderrPrompter g_stderrPrompter;
Prompter *g_prompter = nullptr;
} // namespace

Prompter &ThePrompter()
{
    // Only the pointer is stored, so an installed prompter must outlive its use.
    return g_prompter ? *g_prompter : g_stderrPrompter;
}

void SetPrompter(Prompter *prompter)
{
    g_prompter = prompter;
}

namespace {
bool Ask(FileQuestionKind kind, const QString &caption, const QString &folder, const QString &name,
         const QString &filter, QString &chosen)
{
    FileQuestion q;
    q.kind = kind;
    q.caption = caption;
    q.folder = folder;
    q.fileName = name;
    q.filter = filter;
    return ThePrompter().fileQuestion(q, chosen);
}
} // namespace

bool AskOpenFile(const QString &caption, const QString &folder, const QString &filter, QString &path)
{
    return Ask(FileQuestionKind::OpenFile, caption, folder, QString(), filter, path);
}

bool AskSaveFile(const QString &caption, const QString &folder, const QString &proposedName, const QString &filter,
                 QString &path)
{
    return Ask(FileQuestionKind::SaveFile, caption, folder, proposedName, filter, path);
}

bool AskFolder(const QString &caption, const QString &folder, QString &chosen)
{
    return Ask(FileQuestionKind::Folder, caption, folder, QString(), QString(), chosen);
}
