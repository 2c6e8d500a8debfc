#pragma once
// Program-wide values shared by every part of the program (one instance each
// for the whole run). Folder texts end with "/".

#include <QString>

// Folders and files.
extern QString ProgramFolder;        // the executable's folder, or $TARNWICK_PROGRAM_FOLDER
extern QString DataFolder;           // folder of the open file schedule (may be empty)
extern QString DefaultDataFolder;
extern QString ScheduleFileName;     // "job.qsd" unless the branch names another
extern QString AppTitle;             // "Tarnboard"
extern QString RegistryKeyName;      // "Tarnwick"

// The open schedule.
extern bool IsSqlServer;             // the schedule lives on the shared server
extern QString CurrentWarehouse;
extern QString CurrentWarehouseName;
extern bool NoneWarehouseMode;
extern int WeekKeyDay;               // 1 = Sunday
extern QString DataVersionText;
extern QString ReportPdfFile;         // the PDF a report is producing; WM_OPENREPORTPDF opens it      // data version of the schedule template, shown on the splash when set

// Free megabytes of the program folder's disk, measured when the splash
// window is created.
extern qint64 ProgramDriveFreeMB;

// Flags.
extern bool SuppressErrorReports;    // silences the exception filter
extern bool TerminateRequested;
extern bool AbortRequested;          // the progress window's Abort was pressed
extern bool UsersOffRequested;       // this copy holds a Force.Off request
// A done or to-do entry was refused; the exception filter shows
// QuantityErrorText as an invalid entry and clears the flag.
extern bool EditValueRejected;
extern QString QuantityErrorText;

// Computes ProgramFolder from the executable (or TARNWICK_PROGRAM_FOLDER).
QString ResolveProgramFolder();
