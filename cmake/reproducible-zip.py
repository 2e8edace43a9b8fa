#!/usr/bin/env python3
"""Writes a zip that is the same bytes whenever and wherever it is made from the same files.

    reproducible-zip.py OUTPUT.zip TOP FOLDER

Every file of FOLDER (no subfolder) is stored as TOP/<name>, in name order, deflated, with the
time SOURCE_DATE_EPOCH (UTC; 1980-01-01, the earliest a zip holds, when unset), mode 0755 for
.exe files and 0644 for the others, and no owner, extra field or comment.
"""
import os
import sys
import time
import zipfile

output, top, folder = sys.argv[1:]
epoch = max(int(os.environ.get("SOURCE_DATE_EPOCH", "0")), 315532800)
date = time.gmtime(epoch)[:6]
names = sorted(os.listdir(folder))
with zipfile.ZipFile(output, "w") as archive:
    for name in names:
        path = os.path.join(folder, name)
        if not os.path.isfile(path) or os.path.islink(path):
            sys.exit(f"reproducible-zip.py: {path} is not a plain file")
        entry = zipfile.ZipInfo(f"{top}/{name}", date_time=date)
        entry.create_system = 3  # Unix, so that the mode below is read
        mode = 0o755 if name.endswith(".exe") else 0o644
        entry.external_attr = (0o100000 | mode) << 16
        entry.compress_type = zipfile.ZIP_DEFLATED
        with open(path, "rb") as source:
            archive.writestr(entry, source.read(), compresslevel=9)
