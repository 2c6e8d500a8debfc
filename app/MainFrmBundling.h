#pragma once
// The main window's part of the bundling sessions: the session messages
// booked into the job list, the label of open sessions and the shop controls
// a session holds disabled.

class BundlingSessions;
class TfrmMain;
class TMainSchedule;

// Points the sessions at the window's label of open sessions and its shop
// controls; once is enough.
void WireBundlingSessions(TfrmMain &main, BundlingSessions &b);

// Gives WM_BUNDLINGWINDOW, WM_BUNDLINGDONE and WM_BUNDLINGCLOSED their work.
void RegisterBundlingHandlers(TfrmMain &main, TMainSchedule &schedule);
