#pragma once
// The program's message boxes. Every box goes through ThePrompter(): a
// top-most box that waits for an answer, and timed boxes that close
// themselves so that an unattended copy of the program is never held up by a
// question.

#include "common/Prompter.h"

#include <QPointer>
#include <QString>
#include <QWidget>

// Owner of the timed boxes: the main window, or a window that makes itself the
// owner while it is open (it restores the previous owner when it closes).
extern QPointer<QWidget> MessageOwner;
// Life time of a timed box in milliseconds.
extern int MessageTimeoutMs;

// Top-most, foreground and system-modal together.
constexpr unsigned MB_TOPBOX = MB_TOPMOST | MB_SETFOREGROUND | MB_SYSTEMMODAL;  // 0x51000

// The standard question and alert box: the flags plus MB_TOPBOX; waits for the
// answer and returns the button pressed.
int TopMessageBox(const QString &text, const QString &caption, unsigned flags);
int TopMessage(const QString &text, const QString &caption);
// The flags plus MB_TOPMOST; closes itself after MessageTimeoutMs and then
// answers IDTIMEOUT. Never raises.
int TimedMessageBox(QWidget *owner, const QString &text, const QString &caption, unsigned flags);
int AppTimedMessageBox(const QString &text, const QString &caption, unsigned flags);
int AppTimedMessage(const QString &text, const QString &caption);
// An OK box owned by MessageOwner that closes itself after the seconds given.
int TimedNotice(const QString &text, const QString &caption, int seconds);

// The owner of the box being shown (for the prompter); nullptr outside a box
// or for boxes owned by the application.
QWidget *PromptOwner();
