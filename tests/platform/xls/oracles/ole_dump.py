#!/usr/bin/env python3
# Lists every storage and stream of a compound file as olefile reads it:
# "kind<TAB>path<TAB>size<TAB>sha256" per line, the root's class ID first.
import hashlib
import sys

import olefile

ole = olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)
print("root\t\t0\t" + (ole.root.clsid or ""))
for entry in ole.listdir(streams=True, storages=True):
    path = "/".join(entry)
    kind = ole.get_type(entry)
    if kind == olefile.STGTY_STREAM:
        data = ole.openstream(entry).read()
        print("stream\t%s\t%d\t%s" % (path, len(data), hashlib.sha256(data).hexdigest()))
    else:
        print("storage\t%s\t0\t%s" % (path, ole.getclsid(entry)))
ole.close()
