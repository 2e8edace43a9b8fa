#!/usr/bin/env python3
"""Reads back what a utm-prune.exe says it is, as Windows and inventory tools read it: the
version resource (fixed versions, product, description, original file name, and the libraries
linked in, as the Windows libraries' record names them, at the versions pinned) and the
application manifest (run as the invoker, Windows 10 and 11, long paths).

    resource.py PROGRAM.exe VERSION LIBRARIES_DIR [LIBRARY=VERSION...]
"""
import sys
import xml.etree.ElementTree as ElementTree

import pefile

from pins import check_pins

program, version, libraries, *pins = sys.argv[1:]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


pe = pefile.PE(program)
parts = [int(part) for part in version.split(".")] + [0]

# The fixed part: what Explorer's Details tab shows as the file and product versions.
fixed = pe.VS_FIXEDFILEINFO[0]
for name in ("FileVersion", "ProductVersion"):
    got = [getattr(fixed, name + "MS") >> 16, getattr(fixed, name + "MS") & 0xFFFF,
           getattr(fixed, name + "LS") >> 16, getattr(fixed, name + "LS") & 0xFFFF]
    check(got == parts, f"fixed {name} {got}, expected {parts}")
check(fixed.FileType == 1, f"file type {fixed.FileType}, not an application (VFT_APP)")

strings = {}
translations = []
for info in pe.FileInfo[0]:
    if info.Key == b"StringFileInfo":
        for table in info.StringTable:
            strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    elif info.Key == b"VarFileInfo":
        translations += [var.entry for var in info.Var]
with open(f"{libraries}/VERSIONS", encoding="utf-8") as record:
    linked = ", ".join(line.strip() for line in record if line.strip())
expected = {
    "ProductName": "utm-prune",
    "FileVersion": version,
    "ProductVersion": version,
    "OriginalFilename": "utm-prune.exe",
    "InternalName": "utm-prune",
    "Comments": f"Linked statically, from Debian source packages: {linked}",
}
for key, value in expected.items():
    check(strings.get(key) == value, f"{key}: {strings.get(key)!r}, expected {value!r}")
comments = strings.get("Comments", "").split(": ", 1)[-1]
check_pins(check, "Comments", [entry.split(" ", 1) for entry in comments.split(", ")], pins)
check(strings.get("FileDescription", "").startswith("Deletes the remote accounts"),
      f"FileDescription: {strings.get('FileDescription')!r}")
# U.S. English, Unicode: the one table above.
check(["0x0409 0x04b0"] == [value for entry in translations for value in entry.values()],
      f"translation: {translations}")

# The manifest: resource type 24 (RT_MANIFEST), name 1 (the one CreateProcess reads).
manifests = [
    entry.directory.entries[0].data
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries if kind.id == 24
    for entry in kind.directory.entries if entry.id == 1
]
check(len(manifests) == 1, f"{len(manifests)} manifests with id 1")
if manifests:
    data = pe.get_data(manifests[0].struct.OffsetToData, manifests[0].struct.Size)
    root = ElementTree.fromstring(data)
    ns = {
        "v1": "urn:schemas-microsoft-com:asm.v1",
        "v3": "urn:schemas-microsoft-com:asm.v3",
        "compat": "urn:schemas-microsoft-com:compatibility.v1",
        "ws": "http://schemas.microsoft.com/SMI/2016/WindowsSettings",
    }
    identity = root.find("v1:assemblyIdentity", ns)
    check(identity is not None and identity.get("version") == f"{version}.0",
          "assemblyIdentity's version")
    level = root.find(".//v3:requestedExecutionLevel", ns)
    check(level is not None and level.get("level") == "asInvoker"
          and level.get("uiAccess") == "false", "requestedExecutionLevel: not asInvoker")
    supported = [os.get("Id") for os in root.findall(".//compat:supportedOS", ns)]
    check("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" in supported,
          f"Windows 10 and 11 not declared supported: {supported}")
    aware = root.find(".//v3:windowsSettings/ws:longPathAware", ns)
    check(aware is not None and aware.text == "true", "not long paths aware")

if failures:
    sys.exit(f"{program}:\n  " + "\n  ".join(failures))
print(f"{program}: {strings['ProductName']} {strings['ProductVersion']}, "
      f"{strings['OriginalFilename']}; manifest asInvoker, Windows 10/11, long paths; "
      f"{strings['Comments']}")
