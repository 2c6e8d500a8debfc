#pragma once
// The File menu's "Import TK1 file": a job file from the sibling
// material-list program imported into the open schedule.

#include <QObject>

struct JobFileImportEnv;
struct JobFileImportResult;
class TfrmMain;
class TMainSchedule;
struct MainWindowHooks;

class TMainImport : public QObject {
    Q_OBJECT
public:
    TMainImport(TfrmMain &main, TMainSchedule &schedule);
    ~TMainImport() override;

    TfrmMain &main;
    TMainSchedule &schedule;

    void mnuFileImportTK1Click();
    // The import with the window's schedule, crews and flags.
    JobFileImportResult ImportJobFile();
};

// Makes every main window created from these hooks own a TMainImport (object
// name "Import"). Install after the menus wiring.
void InstallImportWiring(MainWindowHooks &hooks);
TMainImport *ImportOf(TfrmMain &main);
