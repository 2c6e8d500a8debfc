#pragma once
// The work areas of a job, the field names built from them, and the small
// field-name helpers the quantity edits, the grid painting and the totals
// check share.

#include <QString>

#include <array>

enum class WorkArea { Line, Nipple, LineCombined, Welded, NonWelded, WeldedCombined, Outlets, Hanger };

// In the order the to-do counts are derived: Line, Nipple, LineCombined,
// Welded, NonWelded, WeldedCombined, Outlets, Hanger.
inline constexpr std::array<WorkArea, 8> kWorkAreas = {
    WorkArea::Line,   WorkArea::Nipple,    WorkArea::LineCombined, WorkArea::Welded,
    WorkArea::NonWelded, WorkArea::WeldedCombined, WorkArea::Outlets, WorkArea::Hanger};

// The six areas with a crew size, in the order the crew-change flags are taken.
inline constexpr std::array<WorkArea, 6> kCrewAreas = {WorkArea::Line,      WorkArea::Nipple,
                                                       WorkArea::Welded,    WorkArea::NonWelded,
                                                       WorkArea::Outlets,   WorkArea::Hanger};

// "Line", "Nipple", "LineCombined", ...
QString AreaWord(WorkArea area);
bool AreaHasCrew(WorkArea area);

// Every field name of one area, built once: Fab<area>, FabCnt<area>,
// FabHours<area>, FabLeft<area>, <area>Pieces, <area>Done, <area>ToDo and,
// for the six base areas, Men<area> (empty for the two combined areas).
struct AreaFieldNames {
    QString fab;
    QString fabCnt;
    QString fabHours;
    QString fabLeft;
    QString pieces;
    QString done;
    QString toDo;
    QString men;
};
const AreaFieldNames &AreaFields(WorkArea area);

// A pair of areas recorded either separately or as their combined area:
// Line + Nipple = LineCombined, Welded + NonWelded = WeldedCombined.
struct AreaPair {
    WorkArea first;      // Line / Welded
    WorkArea second;     // Nipple / NonWelded
    WorkArea combined;   // LineCombined / WeldedCombined
};
inline constexpr AreaPair kLinePair{WorkArea::Line, WorkArea::Nipple, WorkArea::LineCombined};
inline constexpr AreaPair kWeldedPair{WorkArea::Welded, WorkArea::NonWelded, WorkArea::WeldedCombined};

// For a name of the form <area>Done or <area>ToDo: the name without its last
// four characters followed by "Pieces", "Done" or "ToDo". A shorter name
// gives the bare suffix.
QString AreaPiecesField(const QString &fieldName);
QString AreaDoneField(const QString &fieldName);
QString AreaToDoField(const QString &fieldName);

// A quantity column: the name contains "Fab", "Pieces", "ToDo", "Done", "Men"
// or "Weight" (matched with case).
bool IsQuantityField(const QString &fieldName);

// 0 for a done column (name contains "Done"), 1 for a to-do column (contains
// "ToDo"), 2 for anything else, the empty name included.
int QuantityFieldKind(const QString &fieldName);
