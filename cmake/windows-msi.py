#!/usr/bin/env python3
"""Writes the Windows Installer package of utm-prune: every file of FOLDER installed into
Program Files\\utm-prune (its subfolders' into the same subfolders there), and that folder put
on the system PATH.

    windows-msi.py OUTPUT.msi VERSION SUMMARY FOLDER

SUMMARY is the line that Apps & features shows beside the name.

Built by Debian's wixl from packaging/windows/utm-prune.wxs.in, then completed with msitools'
msibuild where wixl falls short, so that the same files and version make the same bytes
whenever and wherever they are packed:
- the PATH entry, a row of the Environment table, which wixl 0.101 cannot write;
- the summary information, where wixl writes a random package code and the wall-clock time:
  the package code is derived from the version and the files' contents, the times are
  SOURCE_DATE_EPOCH (1980-01-01 when unset);
- the files go into the cabinet with their dates set to that time, not their build's.
The product code is derived from the version alone: a newer version is another product of the
same upgrade code, which replaces the older one.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
import uuid
from xml.sax.saxutils import escape

from packed_files import packed_files

# The product across all its versions: Windows Installer finds the version to replace by it.
UPGRADE_CODE = uuid.UUID("2BA6FDDA-00D7-41E3-B24A-BF9657978411")
TEMPLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "packaging",
                        "windows", "utm-prune.wxs.in")

# The machine's PATH (*), set on install (=) and taken back on uninstall (-): the folder, then
# what the PATH held ([~]). Prepended, not appended: the uninstall then gives the PATH back
# exactly as it was under Wine too, whose Windows Installer takes an appended entry away but
# leaves its separator behind. The folder holds no other program, so it shadows nothing.
ENVIRONMENT = "PATH\t=-*PATH\t[INSTALLDIR];[~]\t{component}"


def attribute(value):
    """A text as it stands between an XML attribute's double quotes."""
    return escape(value, {'"': "&quot;"})


def braced(code):
    return "{" + str(code).upper() + "}"


def identifier(path):
    """A Windows Installer identifier made from a file's path (letters, digits, _ and .)."""
    return "_" + "".join(c if c.isalnum() or c in "._" else "_" for c in path)


def directory(paths, indent, folder=""):
    """The WiX elements of the files in FOLDER ("" or a path ending in "/"), all of PATHS lying
    under it: its own files, each in a component of its own, then each subfolder's in a
    Directory element."""
    own = [path for path in paths if "/" not in path[len(folder):]]
    lines = []
    for path in own:
        lines += [f'{indent}<Component Id="{identifier(path)}" Guid="*" Win64="yes">',
                  f'{indent}  <File Id="{identifier(path)}" Name="{attribute(path[len(folder):])}" '
                  f'Source="files/{attribute(path)}" KeyPath="yes"/>',
                  f'{indent}</Component>']
    for sub in sorted({path[len(folder):].split("/")[0] for path in paths if path not in own}):
        inner = f"{folder}{sub}/"
        lines += [f'{indent}<Directory Id="D{identifier(inner[:-1])}" Name="{attribute(sub)}">',
                  *directory([path for path in paths if path.startswith(inner)], indent + "  ",
                             inner),
                  f'{indent}</Directory>']
    return lines


def idt(name, columns, types, rows):
    """A table in msibuild's import format: names, types, then the key's line."""
    lines = ["\t".join(columns), "\t".join(types), f"{name}\t{columns[0]}", *rows]
    return "".join(line + "\r\n" for line in lines)


def run(*command, **options):
    result = subprocess.run(command, capture_output=True, text=True, **options)
    if result.returncode != 0:
        sys.exit(f"windows-msi.py: {command[0]} failed:\n{result.stdout}{result.stderr}")


def main():
    output, version, summary, folder = sys.argv[1:]
    epoch = max(int(os.environ.get("SOURCE_DATE_EPOCH", "0")), 315532800)
    names = packed_files(folder, "windows-msi.py")
    if "utm-prune.exe" not in names:
        sys.exit(f"windows-msi.py: no utm-prune.exe in {folder}")
    contents = hashlib.sha256()
    with tempfile.TemporaryDirectory() as work:
        files = os.path.join(work, "files")
        os.mkdir(files)
        for name in names:
            copy = os.path.join(files, name)
            os.makedirs(os.path.dirname(copy), exist_ok=True)
            shutil.copyfile(os.path.join(folder, name), copy)
            os.utime(copy, (epoch, epoch))
            with open(copy, "rb") as data:
                contents.update(f"{name}\0".encode() + hashlib.sha256(data.read()).digest())

        components = "\n".join(directory(names, " " * 10))
        refs = "\n".join(f'      <ComponentRef Id="{identifier(n)}"/>' for n in names)
        with open(TEMPLATE, encoding="utf-8") as template:
            wxs = template.read()
        fields = {"VERSION": attribute(version), "SUMMARY": attribute(summary),
                  "UPGRADE_CODE": braced(UPGRADE_CODE),
                  "PRODUCT_CODE": braced(uuid.uuid5(UPGRADE_CODE, f"product {version}")),
                  "COMPONENTS": components, "COMPONENT_REFS": refs}
        for field, value in fields.items():
            wxs = wxs.replace(f"@{field}@", value)
        with open(os.path.join(work, "utm-prune.wxs"), "w", encoding="utf-8") as source:
            source.write(wxs)

        msi = os.path.join(work, "utm-prune.msi")
        # x64: wixl ignores the Package element's Platform and takes the architecture from here.
        run("wixl", "--arch", "x64", "--output", msi, "utm-prune.wxs", cwd=work)

        package_code = uuid.uuid5(UPGRADE_CODE, f"package {version} {contents.hexdigest()}")
        # msibuild reads these times in the local time zone: UTC, set below.
        date = time.strftime("%Y/%m/%d %H:%M:%S", time.gmtime(epoch))
        tables = {
            "Environment.idt": idt("Environment", ["Environment", "Name", "Value", "Component_"],
                                   ["s72", "l255", "L255", "s72"],
                                   [ENVIRONMENT.format(component=identifier("utm-prune.exe"))]),
            # 9: the package code; 12 and 13: created and last saved.
            "_SummaryInformation.idt": idt("_SummaryInformation", ["PropertyId", "Value"],
                                           ["i2", "l255"],
                                           [f"9\t{braced(package_code)}", f"12\t{date}",
                                            f"13\t{date}"]),
        }
        for name, table in tables.items():
            with open(os.path.join(work, name), "w", encoding="ascii", newline="") as file:
                file.write(table)
        run("msibuild", msi, *[arg for name in tables for arg in ("-i", name)], cwd=work,
            env={**os.environ, "TZ": "UTC0"})
        shutil.move(msi, output)


main()
