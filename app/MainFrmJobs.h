#pragma once
// The main window's adding and deleting of jobs: the grid menu's "Add Job",
// "Delete Job" and "Add Recurring Event", the File menu's "Recurring event
// management" and the automatic addition of the recurring events of a day
// given to a job (WM_RECURRINGAUTOADD).

#include "jobs/JobListCommands.h"

#include <QObject>

#include <functional>

class TfrmMain;
class TfrmRecurring;
class TMainGridEditing;
class TMainSchedule;
struct MainWindowHooks;

class TMainJobs : public QObject {
    Q_OBJECT
public:
    TMainJobs(TfrmMain &main, TMainSchedule &schedule, TMainGridEditing &editing);
    ~TMainJobs() override;

    TfrmMain &main;
    TMainSchedule &schedule;
    TMainGridEditing &editing;

    // What the commands work on, as the window stands now.
    JobListEnv Env();

    void mnuPopUpAddJobClick();
    void mnuPopUpDeleteJobClick();
    void mnuPopUpAddRecurringClick();
    void mnuFileRecurringEventClick();
    void RecurringAutoAdd();   // WM_RECURRINGAUTOADD

    // "Add ALL events Now" of the dialog: every day From to To, each day's
    // group renumbered with its new jobs first.
    void AddRecurringRange(double from, double to);

    // How the dialog is shown (tests replace it); default: exec.
    std::function<int(TfrmRecurring &)> showDialog;

private:
    TfrmRecurring *createDialog();
    void reportFailure(const QString &where, std::exception_ptr failure);
};

// Makes every main window created from these hooks own a TMainJobs (object
// name "Jobs"). Install after the grid-editing and menus wiring.
void InstallJobsWiring(MainWindowHooks &hooks);
TMainJobs *JobsOf(TfrmMain &main);
