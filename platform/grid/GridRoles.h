#pragma once
// Item roles and row kinds shared by the grid models and the grid view.

#include <Qt>

enum class GridRowKind { Record = 0, GroupHeader = 1, GroupFooter = 2 };

enum GridRole {
    GridRowKindRole = Qt::UserRole + 100,   // int(GridRowKind)
    GridGroupLevelRole,                     // group rows: the level (0 = outermost); records: the level count
    GridGroupIdRole,                        // the group of a group row, the leaf group of a record (-1: none)
    GridSourceRowRole,                      // records: the source (dataset) row; -1 otherwise
    GridGroupValueRole,                     // group rows: the group's value (TDateTime day, or null);
                                            // DisplayRole of column 0 holds the day as a QDate
    GridGroupExpandedRole,                  // group rows: bool
    GridGroupRecordCountRole,               // group rows: records in the group
    GridSummaryValuesRole,                  // footer rows: QVariantList of the column's summary values
    GridColumnNameRole,                     // header data: the column's component name
};
