#!/usr/bin/env python3
# Reads a workbook with xlrd (formatting information on) and prints what it
# holds as JSON: sheets, cells with their type, value, font and format, column
# widths, default sizes and frozen panes.
import json
import sys

import xlrd

book = xlrd.open_workbook(sys.argv[1], formatting_info=True, ragged_rows=True)
out = {"sheets": []}
for sh in book.sheets():
    cells = []
    for r in range(sh.nrows):
        for c in range(sh.row_len(r)):
            cell = sh.cell(r, c)
            if cell.ctype == xlrd.XL_CELL_EMPTY:
                continue
            xf = book.xf_list[cell.xf_index]
            font = book.font_list[xf.font_index]
            cells.append({
                "row": r, "col": c,
                "type": {xlrd.XL_CELL_TEXT: "text", xlrd.XL_CELL_NUMBER: "number",
                         xlrd.XL_CELL_DATE: "date", xlrd.XL_CELL_BLANK: "blank"}.get(cell.ctype, str(cell.ctype)),
                "value": cell.value,
                "bold": bool(font.bold), "weight": font.weight,
                "align": xf.alignment.hor_align,
                "format": book.format_map[xf.format_key].format_str,
            })
    out["sheets"].append({
        "name": sh.name, "nrows": sh.nrows, "ncols": sh.ncols, "cells": cells,
        "widths": {str(c): ci.width for c, ci in sh.colinfo_map.items()},
        "defcolwidth": sh.defcolwidth, "default_row_height": sh.default_row_height,
        "frozen": bool(sh.panes_are_frozen), "horz_split_pos": sh.horz_split_pos,
    })
json.dump(out, sys.stdout, ensure_ascii=True)
