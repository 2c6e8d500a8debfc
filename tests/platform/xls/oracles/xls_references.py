#!/usr/bin/env python3
# Reads the references of a workbook straight from its records, as JSON:
# defined names, conditional formats, data validations and array formulas
# of the first worksheet named on the command line, each reference written
# in A1 form. Offsets (tRefN, tAreaN, the relative parts of a name) are
# printed as signed offsets "R[-1]C[0]" for names and placed against the
# top-left cell of the first range for formats and validations.
# Also: the references of each cell formula, the always-calculate flags of
# formula and array records and whether the globals ask for a
# recalculation (RECALCID, its build, and whether it stands after the sheet
# entries and before the shared strings).
import json
import struct
import sys

import olefile


def col_letters(c):
    s = ""
    c += 1
    while c > 0:
        c, r = divmod(c - 1, 26)
        s = chr(65 + r) + s
    return s


def records(data, at=0):
    while at + 4 <= len(data):
        rt, ln = struct.unpack_from("<HH", data, at)
        yield rt, data[at + 4:at + 4 + ln], at
        at += 4 + ln


def ref_text(row, colf, anchor, in_name):
    """One cell of a reference: row field and column field (with flags)."""
    row_rel, col_rel = bool(colf & 0x8000), bool(colf & 0x4000)
    col = colf & 0xFF
    if in_name and (row_rel or col_rel):
        r = "R[%d]" % struct.unpack("<h", struct.pack("<H", row))[0] if row_rel else "R%d" % (row + 1)
        c = "C[%d]" % struct.unpack("<b", struct.pack("<B", col))[0] if col_rel else "C%d" % (col + 1)
        return r + c
    if anchor is not None:
        if row_rel:
            row = (anchor[0] + struct.unpack("<h", struct.pack("<H", row))[0]) & 0xFFFF
        if col_rel:
            col = (anchor[1] + struct.unpack("<b", struct.pack("<B", col))[0]) & 0xFF
    return ("" if col_rel else "$") + col_letters(col) + ("" if row_rel else "$") + str(row + 1)


def refs(tokens, anchor=None, in_name=False):
    """The references of a token list, in order."""
    out = []
    i = 0
    while i < len(tokens):
        t = tokens[i]
        base = (t & 0x1F) | 0x20 if t >= 0x20 else t
        if base in (0x24, 0x2C):  # tRef, tRefN
            row, colf = struct.unpack_from("<HH", tokens, i + 1)
            out.append(ref_text(row, colf, anchor if base == 0x2C else None, in_name))
            i += 5
        elif base in (0x25, 0x2D):  # tArea, tAreaN
            r1, r2, c1, c2 = struct.unpack_from("<HHHH", tokens, i + 1)
            a = anchor if base == 0x2D else None
            out.append(ref_text(r1, c1, a, in_name) + ":" + ref_text(r2, c2, a, in_name))
            i += 9
        elif base == 0x3A:  # tRef3d
            row, colf = struct.unpack_from("<HH", tokens, i + 3)
            out.append(ref_text(row, colf, None, in_name))
            i += 7
        elif base == 0x3B:  # tArea3d
            r1, r2, c1, c2 = struct.unpack_from("<HHHH", tokens, i + 3)
            out.append(ref_text(r1, c1, None, in_name) + ":" + ref_text(r2, c2, None, in_name))
            i += 11
        else:
            n = {0x01: 5, 0x02: 5, 0x17: None, 0x19: None, 0x1C: 2, 0x1D: 2, 0x1E: 3, 0x1F: 9,
                 0x20: 8, 0x21: 3, 0x22: 4, 0x23: 5, 0x26: 7, 0x27: 7, 0x28: 7, 0x29: 3, 0x2A: 5,
                 0x2B: 9, 0x39: 7, 0x3C: 7, 0x3D: 11}.get(base if t >= 0x20 else t, 1)
            if t == 0x17:
                n = 3 + tokens[i + 1] * (2 if tokens[i + 2] & 1 else 1)
            elif t == 0x19:
                n = 4 + (2 * (struct.unpack_from("<H", tokens, i + 2)[0] + 1) if tokens[i + 1] & 0x04 else 0)
            i += n
    return out


def unicode_at(b, at):
    n = struct.unpack_from("<H", b, at)[0]
    wide = b[at + 2] & 1
    return at + 3 + n * (2 if wide else 1)


def main():
    ole = olefile.OleFileIO(sys.argv[1])
    stream = "Workbook" if ole.exists("Workbook") else "Book"
    data = ole.openstream(stream).read()
    want = sys.argv[2] if len(sys.argv) > 2 else None
    out = {"names": {}, "recalc": None, "sheet": {}}
    sheets = []
    seen_sheets = False
    seen_strings = False
    for rt, b, at in records(data):
        if rt == 0x0085:
            sheets.append((struct.unpack_from("<I", b, 0)[0], b[8:8 + b[6]].decode("latin-1")))
            seen_sheets = True
        elif rt == 0x0018:
            ln, cce = b[3], struct.unpack_from("<H", b, 4)[0]
            start = 15 + ln * (2 if b[14] & 1 else 1)
            name = b[15:15 + ln].decode("latin-1") if not b[14] & 1 else b[15:start].decode("utf-16-le")
            if b[0] & 0x20:
                name = "builtin%d" % ord(name[0])
            out["names"][name] = refs(b[start:start + cce], in_name=True)
        elif rt == 0x01C1:
            out["recalc"] = {"build": struct.unpack_from("<I", b, 4)[0], "after_sheets": seen_sheets,
                             "before_strings": not seen_strings}
        elif rt == 0x00FC:
            seen_strings = True
        elif rt == 0x000A:
            break
    for offset, name in sheets:
        if want is not None and name != want:
            continue
        sheet = {"formats": [], "validations": [], "arrays": [], "always": [], "formulas": {}}
        anchor = None
        last_formula = None
        for rt, b, at in records(data, offset):
            if rt == 0x000A:
                break
            if rt == 0x01B0:  # CONDFMT
                n = struct.unpack_from("<H", b, 12)[0]
                ranges = [struct.unpack_from("<HHHH", b, 14 + 8 * k) for k in range(n)]
                anchor = (ranges[0][0], ranges[0][2])
                sheet["formats"].append({"ranges": ["%s%d:%s%d" % (col_letters(r[2]), r[0] + 1, col_letters(r[3]), r[1] + 1)
                                                    for r in ranges], "rules": []})
            elif rt == 0x01B1:  # CF
                cce1, cce2 = struct.unpack_from("<HH", b, 2)
                first = len(b) - cce1 - cce2
                sheet["formats"][-1]["rules"].append(refs(b[first:first + cce1], anchor)
                                                     + refs(b[first + cce1:], anchor))
            elif rt == 0x01BE:  # DV
                p = 4
                for _ in range(4):
                    p = unicode_at(b, p)
                formulas = []
                for _ in range(2):
                    cce = struct.unpack_from("<H", b, p)[0]
                    formulas.append(b[p + 4:p + 4 + cce])
                    p += 4 + cce
                n = struct.unpack_from("<H", b, p)[0]
                ranges = [struct.unpack_from("<HHHH", b, p + 2 + 8 * k) for k in range(n)]
                a = (ranges[0][0], ranges[0][2])
                sheet["validations"].append({"ranges": ["%s%d:%s%d" % (col_letters(r[2]), r[0] + 1, col_letters(r[3]), r[1] + 1)
                                                        for r in ranges],
                                             "refs": refs(formulas[0], a) + refs(formulas[1], a)})
            elif rt == 0x0006:  # FORMULA
                row, col = struct.unpack_from("<HH", b, 0)
                last_formula = "%s%d" % (col_letters(col), row + 1)
                cce = struct.unpack_from("<H", b, 20)[0]
                sheet["formulas"][last_formula] = refs(b[22:22 + cce])
                if struct.unpack_from("<H", b, 14)[0] & 1:
                    sheet["always"].append(last_formula)
            elif rt == 0x0221:  # ARRAY
                r1, r2, c1, c2, flags = struct.unpack_from("<HHBBH", b, 0)
                cce = struct.unpack_from("<H", b, 12)[0]
                sheet["arrays"].append({"range": "%s%d:%s%d" % (col_letters(c1), r1 + 1, col_letters(c2), r2 + 1),
                                        "always": bool(flags & 1), "refs": refs(b[14:14 + cce])})
        out["sheet"][name] = sheet
    json.dump(out, sys.stdout, indent=1)


main()
