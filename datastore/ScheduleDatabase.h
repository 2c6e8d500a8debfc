#pragma once
// Creates every database the program makes, from the schema catalogue: a
// branch's schedule file, the schedule schema on the server, the crew-size
// file, the branch list and its template. Files are SQLite files; a creator
// never replaces an existing file, and a failed creation leaves no file behind.

#include <QString>
#include <QStringList>

class Connection;

// File names.
extern const QString kScheduleFileName;        // "job.qsd"
extern const QString kScheduleTemplateName;    // "TarnwickInit.mdb"
extern const QString kBranchListFileName;      // "Locations.mdb"
extern const QString kBranchTemplateFileName;  // "LocationsInit.mdb"
extern const QString kCrewFileName;            // "MenPerArea.mdb"

// The schedule template's versions (`Version` and `VersionReSynch` of its
// settings row): a schedule file whose values are lower is rebuilt or re-posted.
constexpr int kScheduleTemplateVersion = 30114;
constexpr int kScheduleTemplateReSynch = 1;
// `AdminVersion` of a branch list the program makes.
constexpr int kBranchListAdminVersion = 0;

// The crew areas of a warehouse, in their SortOrder 1 to 6.
const QStringList &DefaultCrewAreas();

// A schedule file with the current tables and its settings row (the template's versions).
void CreateScheduleFile(const QString &path);
// The current schedule schema in a server database that holds none of its
// tables yet, with the settings row at the current version.
void CreateServerSchedule(Connection &connection);
// The crew-size file: `Men` with the six default rows for the warehouse, and
// its `System` row with nothing combined.
void CreateCrewFile(const QString &path, const QString &warehouse = QString());
// The branch list and its template: `Branches` (empty) and the `system` row.
void CreateBranchList(const QString &path);
void CreateBranchTemplate(const QString &path);

// Appends the six default crew rows (Men 1) of the warehouse to `Men`.
void InsertDefaultCrewRows(Connection &connection, const QString &warehouse);
