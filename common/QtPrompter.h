#pragma once
// The windowed program's prompter: real message boxes and input boxes, and
// progress statuses shown on the shared progress window.

#include "common/Prompter.h"

class QMessageBox;

class QtPrompter : public Prompter {
public:
    int messageBox(const PromptRequest &request) override;
    bool inputBox(const QString &caption, const QString &prompt, QString &value,
                  bool masked = false) override;
    void progressStatus(int line, const QString &text) override;
    void closeOpenBoxes() override;
};

// Installs one program-wide QtPrompter as ThePrompter().
void InstallQtPrompter();
