"""The files that the Windows packages hold, shared by their writers (reproducible-zip.py and
windows-msi.py), so that the zip and the MSI are made of the same list."""
import os
import sys


def packed_files(folder, writer):
    """Every file under FOLDER, as its path in FOLDER with "/" between folders, in path order.
    Anything but plain files and folders (a link, say) ends WRITER's run."""
    found = []
    for parent, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(parent, name)
            if os.path.islink(path) or not (os.path.isfile(path) or os.path.isdir(path)):
                sys.exit(f"{writer}: {path} is not a plain file")
        found += [os.path.relpath(os.path.join(parent, name), folder).replace(os.sep, "/")
                  for name in files]
    return sorted(found)
