#!/usr/bin/env python3
# Compares the records of two .xls files, leaving out what an editor
# regenerates (cells, rows, the cell index, dimensions, the shared strings and
# sheet offsets), format records added after the last of their kind and the
# recalculation request an edited workbook gets when it had none.
# Prints JSON: whether the globals are equal, per sheet name whether its
# records are equal, and the first difference found.
import json
import struct
import sys

import olefile

CELLS = {0x0208, 0x00D7, 0x020B, 0x0200, 0x00FD, 0x0204, 0x00D6, 0x0203, 0x027E, 0x00BD,
         0x0201, 0x00BE, 0x0205, 0x0006, 0x0207, 0x0221, 0x0236, 0x04BC}


def records(path):
    ole = olefile.OleFileIO(path)
    data = ole.openstream("Workbook").read()
    subs, cur, pos, depth = [], None, 0, 0
    while pos + 4 <= len(data):
        t, n = struct.unpack_from("<HH", data, pos)
        body = data[pos + 4:pos + 4 + n]
        if t == 0x0809 and depth == 0:
            cur = []
            subs.append(cur)
        if t == 0x0809:
            depth += 1
        if cur is not None:
            cur.append((t, body))
        pos += 4 + n
        if t == 0x000A:
            depth -= 1
            if depth == 0:
                cur = None
                if len(subs) == 1 + sum(1 for r in subs[0] if r[0] == 0x0085):
                    break
    return ole, subs


def globals_list(recs):
    out, in_sst = [], False
    for t, b in recs:
        if t == 0x00FC:
            in_sst = True
            continue
        if t == 0x003C and in_sst:
            continue
        in_sst = False
        if t == 0x00FF:
            continue
        if t == 0x0085:
            b = b[4:]
        out.append((t, b))
    return out


def without_added(old, new, kind):
    olds = [r for r in old if r[0] == kind]
    news = [r for r in new if r[0] == kind]
    extra = news[len(olds):]
    if news[:len(olds)] != olds:
        return new
    out = list(new)
    for r in extra:
        out.remove(r)
    return out


def names(glob):
    res = []
    for t, b in glob:
        if t == 0x0085:
            n, flags = b[6], b[7]
            res.append(b[8:8 + n * (2 if flags & 1 else 1)].decode("utf-16-le" if flags & 1 else "latin-1"))
    return res


old_ole, old = records(sys.argv[1])
new_ole, new = records(sys.argv[2])
og, ng = globals_list(old[0]), globals_list(new[0])
ng = without_added(og, ng, 0x041E)
ng = without_added(og, ng, 0x00E0)
ng = without_added(og, ng, 0x01C1)
result = {"globals": og == ng, "sheets": {}, "diff": "", "streams": True}
if og != ng:
    for i, (a, b) in enumerate(zip(og, ng)):
        if a != b:
            result["diff"] = "globals record %d: %04x %s / %04x %s" % (i, a[0], a[1].hex(), b[0], b[1].hex())
            break
    else:
        result["diff"] = "globals: %d records against %d" % (len(og), len(ng))
for name, a, b in zip(names(old[0]), old[1:], new[1:]):
    fa = [r for r in a if r[0] not in CELLS]
    fb = [r for r in b if r[0] not in CELLS]
    result["sheets"][name] = fa == fb
    if fa != fb and not result["diff"]:
        for i, (x, y) in enumerate(zip(fa, fb)):
            if x != y:
                result["diff"] = "%s record %d: %04x %s / %04x %s" % (name, i, x[0], x[1].hex(), y[0], y[1].hex())
                break
# Every other stream of the file is carried over unchanged.
for entry in old_ole.listdir():
    path = "/".join(entry)
    if path.lower() == "workbook" or old_ole.get_type(entry) != olefile.STGTY_STREAM:
        continue
    if not new_ole.exists(path) or old_ole.openstream(entry).read() != new_ole.openstream(path).read():
        result["streams"] = False
json.dump(result, sys.stdout)
