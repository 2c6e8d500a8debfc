#pragma once
// The main window's parts of the grid's look: the legend labels, the hover
// pop-ups, the flag colour and override-note commands and the small
// messages that belong to the grid's appearance.

struct MainWindowHooks;

// Install after the schedule wiring.
void InstallGridPaintWiring(MainWindowHooks &hooks);
