#pragma once
// A prompter for tests: answers boxes from a script (first in, first out; the
// box's default when the script is empty) and records every request.
#include "common/Prompter.h"

#include <QList>
#include <QStringList>
#include <deque>

class RecordingPrompter : public Prompter {
public:
    RecordingPrompter() { SetPrompter(this); }
    ~RecordingPrompter() override { SetPrompter(nullptr); }

    struct Input {
        bool accept = true;
        QString value;
    };

    std::deque<int> answers;      // next answers of messageBox
    std::deque<Input> inputs;     // next answers of inputBox
    std::deque<Input> files;      // next answers of fileQuestion (value: the path)
    QList<FileQuestion> fileQuestions;  // every file or folder question, in order
    QList<PromptRequest> boxes;   // every box shown, in order
    QStringList inputPrompts;     // prompt of every input box, in order
    QStringList statusLines;      // "<line>:<text>" of every progress status

    int messageBox(const PromptRequest &r) override
    {
        boxes.append(r);
        if (!answers.empty()) {
            const int a = answers.front();
            answers.pop_front();
            return a;
        }
        const bool timed = r.kind == PromptKind::TimedMessageBox || r.kind == PromptKind::Notice;
        return timed ? IDTIMEOUT : IDOK;
    }
    bool inputBox(const QString &, const QString &prompt, QString &value, bool) override
    {
        inputPrompts.append(prompt);
        if (inputs.empty())
            return false;
        const Input in = inputs.front();
        inputs.pop_front();
        if (in.accept)
            value = in.value;
        return in.accept;
    }
    bool fileQuestion(const FileQuestion &question, QString &chosen) override
    {
        fileQuestions.append(question);
        if (files.empty())
            return false;
        const Input in = files.front();
        files.pop_front();
        if (in.accept)
            chosen = in.value;
        return in.accept;
    }
    void progressStatus(int line, const QString &text) override
    {
        statusLines.append(QString::number(line) + ':' + text);
    }
    void closeOpenBoxes() override { ++closeOpenBoxesCalls; }
    int closeOpenBoxesCalls = 0;

    QString lastText() const { return boxes.isEmpty() ? QString() : boxes.last().text; }
    QString lastCaption() const { return boxes.isEmpty() ? QString() : boxes.last().caption; }
};
