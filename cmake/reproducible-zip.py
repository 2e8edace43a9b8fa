#!/usr/bin/env python3
"""Writes a zip that is the same bytes whenever and wherever it is made from the same files.

    reproducible-zip.py OUTPUT.zip TOP FOLDER

Every file of FOLDER, its subfolders' too, is stored as TOP/<its path in FOLDER>, in path
order, deflated, with the time SOURCE_DATE_EPOCH (UTC; 1980-01-01, the earliest a zip holds,
when unset), mode 0755 for .exe files and 0644 for the others, and no owner, extra field or
comment. Folders have no entry of their own: unzipping makes them from the files' paths.
"""
import os
import sys
import time
import zipfile

from packed_files import packed_files

output, top, folder = sys.argv[1:]
epoch = max(int(os.environ.get("SOURCE_DATE_EPOCH", "0")), 315532800)
date = time.gmtime(epoch)[:6]
with zipfile.ZipFile(output, "w") as archive:
    for name in packed_files(folder, "reproducible-zip.py"):
        path = os.path.join(folder, name)
        entry = zipfile.ZipInfo(f"{top}/{name}", date_time=date)
        entry.create_system = 3  # Unix, so that the mode below is read
        mode = 0o755 if name.endswith(".exe") else 0o644
        entry.external_attr = (0o100000 | mode) << 16
        entry.compress_type = zipfile.ZIP_DEFLATED
        with open(path, "rb") as source:
            archive.writestr(entry, source.read(), compresslevel=9)
