#pragma once
// The main window's side of the program update: the check at start-up and
// from File > "Program Update Check at Startup", the periodic check of
// TimerUpdateCk and Help > "Install latest version".

#include "integrations/ProgramUpdate.h"

class TfrmMain;
struct MainWindowHooks;

// What the check needs of the main window.
ProgramUpdateContext MainUpdateContext(TfrmMain &main);
// One tick of TimerUpdateCk: nothing while the schedule loads or a check
// runs; otherwise the timer goes off, and (not in shared-executable mode, nor
// once the check found it cannot update) the check runs and the timer goes on again.
void TimerUpdateCkTimer(TfrmMain &main);
void InstallProgramUpdateWiring(MainWindowHooks &hooks);
