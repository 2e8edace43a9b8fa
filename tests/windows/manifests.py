#!/usr/bin/env python3
"""Checks the winget and Scoop manifests of a Windows release (scripts/release-windows.sh)
against the release's own files: winget's three against winget's published JSON schemas
(1.10.0, beside this file), the installer's SHA-256 and the executable's path in the zip
right; Scoop's 64-bit url and hash those of the zip, its extract_dir the zip's folder, `bin`
the executable, `checkver` a pattern that finds this version's zip, and `autoupdate` the
same URL for this version.

    manifests.py RELEASE_DIR
"""
import glob
import hashlib
import json
import os
import re
import sys
import zipfile

import jsonschema
import yaml

release = sys.argv[1]
schemas = os.path.join(os.path.dirname(os.path.abspath(__file__)), "winget-schema-1.10.0")
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def sha256(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


[msi] = glob.glob(os.path.join(release, "*.msi"))
[archive] = glob.glob(os.path.join(release, "*.zip"))
with zipfile.ZipFile(archive) as packed:
    packed_names = packed.namelist()
files = {os.path.basename(path): sha256(path) for path in (msi, archive)}

# winget: the three files, each valid by the schema its ManifestType names.
kinds = {"version": "version", "defaultLocale": "defaultLocale", "installer": "installer"}
manifests = {}
for path in sorted(glob.glob(os.path.join(release, "winget", "*.yaml"))):
    with open(path, encoding="utf-8") as file:
        manifest = yaml.safe_load(file)
    kind = manifest.get("ManifestType")
    check(kind in kinds and kind not in manifests, f"{path}: ManifestType {kind}")
    with open(os.path.join(schemas, f"manifest.{kind}.1.10.0.json"), encoding="utf-8") as file:
        schema = json.load(file)
    validator = jsonschema.Draft7Validator(schema, format_checker=jsonschema.FormatChecker())
    for error in validator.iter_errors(manifest):
        failures.append(f"{os.path.basename(path)}: {error.json_path}: {error.message}")
    manifests[kind] = manifest
check(sorted(manifests) == sorted(kinds), f"winget manifests: {sorted(manifests)}")
check(len({(m.get("PackageIdentifier"), m.get("PackageVersion")) for m in manifests.values()})
      == 1, "the three winget manifests name different packages or versions")

installers = manifests.get("installer", {}).get("Installers", [])
by_type = {installer.get("InstallerType"): installer for installer in installers}
check(sorted(by_type) == ["msi", "zip"], f"winget installers: {sorted(by_type)}")
for installer in installers:
    name = installer.get("InstallerUrl", "").rsplit("/", 1)[-1]
    check(installer.get("InstallerSha256", "").lower() == files.get(name),
          f"winget: the SHA-256 of {name} is not the file's")
portable = by_type.get("zip", {})
nested = portable.get("NestedInstallerFiles", [{}])
check(portable.get("NestedInstallerType") == "portable"
      and nested[0].get("PortableCommandAlias") == "utm-prune"
      and nested[0].get("RelativeFilePath") in packed_names,
      f"winget: the zip's portable executable {nested} is not in the zip ({packed_names})")

# Scoop.
with open(os.path.join(release, "scoop", "utm-prune.json"), encoding="utf-8") as file:
    scoop = json.load(file)
version = manifests.get("version", {}).get("PackageVersion")
x64 = scoop.get("architecture", {}).get("64bit", {})
check(scoop.get("version") == version, f"Scoop: version {scoop.get('version')}")
check(x64.get("url", "").rsplit("/", 1)[-1] == os.path.basename(archive)
      and x64.get("hash") == sha256(archive), f"Scoop: 64bit {x64}")
folder = packed_names[0].split("/")[0]
check(x64.get("extract_dir") == folder and scoop.get("bin") == "utm-prune.exe"
      and f"{folder}/utm-prune.exe" in packed_names,
      f"Scoop: extract_dir {x64.get('extract_dir')}, bin {scoop.get('bin')}")
checkver = scoop.get("checkver", {})
found = re.search(checkver.get("regex", "^$"), f'<a href="{os.path.basename(archive)}">')
check(checkver.get("url") and found and found.group(1) == version, f"Scoop: checkver {checkver}")
update = scoop.get("autoupdate", {}).get("architecture", {}).get("64bit", {})
check(update.get("url", "").replace("$version", version or "") == x64.get("url")
      and update.get("extract_dir", "").replace("$version", version or "") == folder
      and scoop.get("autoupdate", {}).get("hash", {}).get("url"), f"Scoop: autoupdate {update}")

if failures:
    sys.exit(f"{release}:\n  " + "\n  ".join(failures))
print(f"manifests of {version}: winget's three valid by schema 1.10.0, Scoop's fields right")
