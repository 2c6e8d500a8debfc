#pragma once
// Row-order and copy helpers of the program's small lists (recurring events,
// warehouses, branch lists, crew sizes): rows kept in the order of their
// SortOrder, reordered by dragging a row in the list's grid.

#include <QString>
#include <QVariant>

class BandedGridView;
class Dataset;
struct GridDragInfo;

// Restricts a renumbering to the rows of one value of a field (on the shared
// server a list holds every warehouse's rows: only the caller's warehouse is
// renumbered). The field must be one of the known scope fields.
struct SortOrderScope {
    QString field;   // empty: the whole table
    QVariant value;
};

// The current row in edit, SortOrder set to the value, posted.
void SetSortOrder(Dataset &dataset, int value);

// Opens a gap below the current row for a new one (mode > 0; answers the new
// row's SortOrder) or deletes the current row and closes its gap (mode 0 or
// less; answers the deleted row's SortOrder). An empty list answers 1 and
// changes nothing. The statements go to the dataset's connection in one
// transaction, every value bound; the table must be one of the lists that
// keep a SortOrder. Errors (DbError) go to the caller with nothing changed.
int ShiftSortOrder(Dataset &dataset, const QString &table, int mode, const SortOrderScope &scope = {});

// Moves the dataset's current row (ordered by ascending SortOrder) to the
// place of the row `targetRow` (a dataset row) by renumbering the rows
// between. A dataset without SortOrder raises its missing-field DbError
// before anything changes.
void MoveRowBySortOrder(Dataset &dataset, int targetRow);

// The drop of the grid's own row drag: the dragged row moves to the place of
// the row under the drop point, the dataset is requeried and the dragged row
// made current again. True when a row moved; no row under the point changes
// nothing.
bool DropRowOnGrid(BandedGridView &view, Dataset &dataset, const GridDragInfo &drag);

// Makes the whole-job record of a split family (SplitLevel -1) current; the
// first row when there is none.
void LocateSplitLevelRow(Dataset &dataset);

// Appends a row to the target and copies into it, by name, every field of the
// source's current row that the target has and may modify, then posts. Never
// raises: a field that cannot be copied stays empty; a refused post leaves
// the target in insert state.
void CopyRecordFields(const Dataset &source, Dataset &target);
