/*
 * Every box is built as a PromptRequest with its kind, text, caption and flags, and handed to
 * ThePrompter(). Timed boxes add MB_TOPMOST and a timeout; the box that waits for an answer adds
 * MB_TOPBOX and no timeout. While a box shows, OwnerScope puts its owner in g_promptOwner, where
 * PromptOwner() reads it, and puts back the previous owner on return, so a box opened from inside
 * another box sees its own owner.
 */
#include "common/MessageBoxes.h"

#include <climits>
#include <cstdio>

QPointer<QWidget> MessageOwner;
int MessageTimeoutMs = 8000;

namespace {
QPointer<QWidget> g_promptOwner;

// Holds the owner for the prompter while one box shows (boxes nest).
class OwnerScope {
public:
    explicit OwnerScope(QWidget *owner) : m_saved(g_promptOwner) { g_promptOwner = owner; }
    ~OwnerScope() { g_promptOwner = m_saved; }

private:
    QPointer<QWidget> m_saved;
};

int ShowTimed(QWidget *owner, PromptKind kind, const QString &text, const QString &caption,
              unsigned flags, int timeoutMs)
{
    PromptRequest r;
    r.kind = kind;
    r.text = text;
    r.caption = caption;
    r.flags = flags | MB_TOPMOST;
    r.timeoutMs = timeoutMs;
    OwnerScope scope(owner);
    try {
        return ThePrompter().messageBox(r);
    } catch (...) {
        // A box that cannot be shown counts as unanswered.
        std::fprintf(stderr, "[%s] %s (box could not be shown)\n", qPrintable(caption), qPrintable(text));
        // The caller gets the same answer as a box that closed itself unanswered.
        return IDTIMEOUT;
    }
}
} // namespace

QWidget *PromptOwner()
{
    return g_promptOwner.data();
}

int TopMessageBox(const QString &text, const QString &caption, unsigned flags)
{
    PromptRequest r;
    r.kind = PromptKind::TopMessageBox;
    r.text = text;
    r.caption = caption;
    r.flags = flags | MB_TOPBOX;
    // A null owner makes PromptOwner() answer nullptr while this box shows.
    OwnerScope scope(nullptr);
    return ThePrompter().messageBox(r);
}

int TopMessage(const QString &text, const QString &caption)
{
    return TopMessageBox(text, caption, MB_OK);
}

int TimedMessageBox(QWidget *owner, const QString &text, const QString &caption, unsigned flags)
{
    return ShowTimed(owner, PromptKind::TimedMessageBox, text, caption, flags, MessageTimeoutMs);
}

int AppTimedMessageBox(const QString &text, const QString &caption, unsigned flags)
{
    return TimedMessageBox(MessageOwner.data(), text, caption, flags);
}

int AppTimedMessage(const QString &text, const QString &caption)
{
    return AppTimedMessageBox(text, caption, MB_OK);
}

int TimedNotice(const QString &text, const QString &caption, int seconds)
{
    // Zero or fewer seconds gives 0; from INT_MAX / 1000 seconds up the product would overflow, so
    // INT_MAX is used instead. For example, 30 seconds gives 30000.
    const int ms = seconds <= 0 ? 0 : seconds >= INT_MAX / 1000 ? INT_MAX : seconds * 1000;
    return ShowTimed(MessageOwner.data(), PromptKind::Notice, text, caption, MB_OK, ms);
}
