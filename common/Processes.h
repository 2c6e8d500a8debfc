#pragma once
// Starting helper programs and finding running ones. Programs are started
// directly with an argument list, never through a shell, so no argument is
// ever read as shell syntax. Their standard input and output are closed.

#include <QString>
#include <QStringList>

// Starts the program without waiting. True when it started.
bool RunHidden(const QString &program, const QStringList &arguments = QStringList());

// Starts the program and waits until it has ended or the application is
// closing, handling events all the time: timers fire, posted messages run and
// windows repaint while it waits, so callers must expect re-entrant events.
// False only when the program could not be started. A program still running
// when the application closes is left running.
bool RunHiddenAndWait(const QString &program, const QStringList &arguments = QStringList());

// True when a running process's program has that file name (no "/" in the
// argument) or that full path, compared ignoring case.
bool IsProcessRunning(const QString &nameOrPath);

// The message text for a failed program start by its classic shell code.
QString ShellErrorText(int code);
