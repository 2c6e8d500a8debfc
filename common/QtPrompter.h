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
    bool fileQuestion(const FileQuestion &question, QString &chosen) override;
    void progressStatus(int line, const QString &text) override;
    void closeOpenBoxes() override;
};

// A filter of a file question ("INI Files|*.INI") as the Qt file dialog takes
// it ("INI Files (*.INI *.ini)"): each pattern also in lower case, since the
// dialog matches names by case here.
QString QtFileDialogFilter(const QString &filter);

// Installs one program-wide QtPrompter as ThePrompter().
void InstallQtPrompter();
