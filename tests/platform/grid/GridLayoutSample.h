/*
 * Builds a fixed test layout in a GridBandLayout: four bands and thirteen columns, added in a set
 * order. The trailing numbers give each column's index. SampleColumn and SampleBand list the same
 * columns and bands in that same order. Changing the order of the calls therefore means changing
 * the enumerators with it.
 */
#pragma once
// A small banded layout shaped like the schedule grid's: a fixed "Project"
// band, two area bands with a second row of cells, and an "Other" band with
// the hidden grouping columns.

#include "platform/grid/GridBandLayout.h"

inline void BuildSampleLayout(GridBandLayout &l)
{
    // Only caption, tag and fixedLeft are set, and the rest of GridBand keeps its defaults. The
    // value addBand returns is what the columns below take as their band.
    auto band = [&](const char *caption, int tag, bool fixed = false) {
        GridBand b;
        b.caption = caption;
        b.tag = tag;
        b.fixedLeft = fixed;
        return l.addBand(b);
    };
    // row is the row of cells inside the band, index the place within that row, and visible
    // defaults to true.
    auto column = [&](const char *name, const char *field, const char *caption, int bandId, int row, int index,
                      int width, int minWidth, int tag, bool visible = true) {
        GridColumn c;
        c.name = name;
        c.field = field;
        c.caption = caption;
        c.band = bandId;
        c.row = row;
        c.index = index;
        c.width = width;
        c.minWidth = minWidth;
        c.tag = tag;
        c.visible = visible;
        return l.addColumn(c);
    };
    // Only Project is fixed at the left.
    const int project = band("Project", 0, true);
    const int line = band("Branchline", 1);
    const int nipple = band("Nipple", 2);
    const int other = band("Other", 3);
    column("colJobNumber", "JobNumber", "Job #", project, 0, 0, 60, 30, 0);            // 0
    column("colProjectName", "Project Name", "Project Name", project, 0, 1, 120, 40, 0); // 1
    column("colCompanyName", "CompanyName", "Company Name", project, 0, 2, 100, 40, 0);  // 2
    // FabHours sits alone in Project's second row of cells.
    column("colFabHours", "FabHours", "Total Fab Related Hours", project, 1, 0, 80, 20, 0); // 3
    column("colFabCntLine", "FabCntLine", "Oper", line, 0, 0, 40, 20, 1);              // 4
    column("colLinePieces", "LinePieces", "Pieces", line, 0, 1, 40, 20, 1);            // 5
    // Its tag is 0, unlike the other Branchline columns with tag 1.
    column("colFabLeftLine", "FabLeftLine", "Hours Left", line, 0, 2, 40, 20, 0);      // 6 (tag 0)
    column("colFabHoursLine", "FabHoursLine", "Actual Hours", line, 1, 0, 60, 20, 1);  // 7
    column("colFabCntNipple", "FabCntNipple", "Oper", nipple, 0, 0, 40, 20, 2);        // 8
    column("colNipplePieces", "NipplePieces", "Pieces", nipple, 0, 1, 40, 20, 2);      // 9
    column("colWeight", "Weight", "Weight", other, 0, 0, 50, 20, 3);                   // 10
    // The two hidden columns have empty captions.
    column("colPlannedDlvDateFull", "PlannedDlvDate", "", other, 0, 1, 40, 20, 3, false);  // 11
    column("colPlannedDlvWeek", "PlannedDlvWeek", "", other, 0, 2, 40, 20, 3, false);      // 12
}

// Enumerators follow the addColumn calls, from cJobNumber 0 to cWeek 12. cDayFull and cWeek are
// the two hidden columns.
enum SampleColumn {
    cJobNumber, cProjectName, cCompanyName, cFabHours, cFabCntLine, cLinePieces, cFabLeftLine, cFabHoursLine,
    cFabCntNipple, cNipplePieces, cWeight, cDayFull, cWeek
};
// In the order the bands are added above.
enum SampleBand { bProject, bLine, bNipple, bOther };
