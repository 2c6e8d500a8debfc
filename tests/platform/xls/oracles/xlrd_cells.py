#!/usr/bin/env python3
# Prints every cell of every sheet as xlrd reads it, as JSON: sheet name,
# and per cell its type, value, number format, alignment and boldness; plus the merged ranges
# notes, links and column widths, and the 1904 flag. Numbers JSON has no
# form for (infinities, NaN) are written as texts "inf", "-inf", "nan".
import json
import math
import sys

import xlrd

book = xlrd.open_workbook(sys.argv[1], formatting_info=True)
out = {"datemode": book.datemode, "sheets": []}
for sh in book.sheets():
    cells = {}
    for r in range(sh.nrows):
        for c in range(sh.ncols):
            cell = sh.cell(r, c)
            if cell.ctype == xlrd.XL_CELL_EMPTY:
                continue
            xf = book.xf_list[cell.xf_index]
            value = cell.value
            if isinstance(value, float) and not math.isfinite(value):
                value = repr(value)
            cells["%d,%d" % (r, c)] = {"type": cell.ctype, "value": value,
                                       "format": book.format_map[xf.format_key].format_str,
                                       "align": xf.alignment.hor_align,
                                       "bold": bool(book.font_list[xf.font_index].bold)}
    out["sheets"].append({"name": sh.name, "cells": cells,
                          "merged": sorted([list(m) for m in sh.merged_cells]),
                          "notes": sorted("%d,%d" % k for k in sh.cell_note_map),
                          "links": sorted("%d,%d" % k for k in sh.hyperlink_map),
                          "widths": {str(c): ci.width for c, ci in sh.colinfo_map.items()},
                          "heights": {str(r): ri.height for r, ri in sh.rowinfo_map.items()
                                      if ri.height != 255},
                          "breaks": [b[0] for b in sh.horizontal_page_breaks]})
# Defined names whose value is a cell range: sheet span, rows and columns
# (end-exclusive) as xlrd reads them.
out["names"] = {}
for n in book.name_obj_list:
    res = n.result
    if res is not None and res.kind == xlrd.oREF:
        out["names"]["%s/%d" % (n.name, n.scope)] = [list(r.coords) for r in res.value]
json.dump(out, sys.stdout)
