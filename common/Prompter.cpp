#include "common/Prompter.h"

#include <cstdio>

namespace {
class StderrPrompter final : public Prompter {
public:
    int messageBox(const PromptRequest &r) override
    {
        std::fprintf(stderr, "[%s] %s\n", qPrintable(r.caption), qPrintable(r.text));
        const bool timed = r.kind == PromptKind::TimedMessageBox || r.kind == PromptKind::Notice;
        return timed ? IDTIMEOUT : IDOK;
    }
    bool inputBox(const QString &, const QString &, QString &, bool) override { return false; }
    void progressStatus(int, const QString &) override {}
};

StderrPrompter g_stderrPrompter;
Prompter *g_prompter = nullptr;
} // namespace

Prompter &ThePrompter()
{
    return g_prompter ? *g_prompter : g_stderrPrompter;
}

void SetPrompter(Prompter *prompter)
{
    g_prompter = prompter;
}
