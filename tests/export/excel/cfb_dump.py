"""Reads a compound file with olefile (an independent reader) and prints one
line per stream: path, size, MD5 of the content; then the document
properties it found."""
import hashlib
import sys

import olefile

path = sys.argv[1]
if not olefile.isOleFile(path):
    print("not a compound file")
    sys.exit(1)
ole = olefile.OleFileIO(path, raise_defects=olefile.DEFECT_INCORRECT)
for entry in sorted(ole.listdir(streams=True, storages=False)):
    name = "/".join(entry)
    data = ole.openstream(entry).read()
    print("stream %s %d %s" % (name.replace("\x05", "#"), len(data), hashlib.md5(data).hexdigest()))
if ole.exists("\x05SummaryInformation"):
    meta = ole.get_metadata()
    for attr in ("title", "subject", "author", "keywords", "comments", "last_saved_by", "revision_number",
                 "creating_application", "create_time", "last_saved_time", "security",
                 "category", "company", "manager"):
        value = getattr(meta, attr)
        if value is not None:
            if isinstance(value, bytes):
                value = value.decode("utf-8")
            print("meta %s=%s" % (attr, value))
ole.close()
