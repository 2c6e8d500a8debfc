#pragma once
// The JobHeader column lists the job dialogs read (built with the main window).

#include <QString>

extern QString JobHeaderInfoColumnsOld;
extern QString JobHeaderInfoColumns;
extern QString JobDetailColumns;

// Fills the three lists.
void BuildJobDialogColumnLists();
