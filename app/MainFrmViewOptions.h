#pragma once
// The main window's view options: the Show Options panel, the View menu's
// filter, sort-basis, caption and grouping commands, the date range editors,
// the crew-size label and the overlay panels.

struct MainWindowHooks;

// Install after the schedule wiring.
void InstallViewOptionsWiring(MainWindowHooks &hooks);
