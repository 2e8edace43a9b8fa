#!/usr/bin/env python3
"""Checks the bill of materials in the Windows zip against the record of the Windows
libraries it was built with (VERSIONS, SOURCES): every library linked in (and Boost's headers), with its Debian
source version and package, each patch applied (Debian's, then the project's own) and those
taken off, with their SHA-256, the libraries at the versions pinned. And the zip itself:
entries in name order, one time for all.

    bom.py PACKAGE.zip VERSION LIBRARIES_DIR [LIBRARY=VERSION...]
"""
import json
import sys
import zipfile

from pins import check_pins

package, version, libraries, *pins = sys.argv[1:]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


with zipfile.ZipFile(package) as archive:
    entries = archive.infolist()
    names = [entry.filename for entry in entries]
    check(names == sorted(names), f"entries not in name order: {names}")
    check(len({entry.date_time for entry in entries}) == 1, "entries of different times")
    [bom_name] = [name for name in names if name.endswith("/utm-prune.cdx.json")]
    bom = json.loads(archive.read(bom_name))

with open(f"{libraries}/VERSIONS", encoding="utf-8") as record:
    versions = [line.split() for line in record if line.strip()]
with open(f"{libraries}/SOURCES", encoding="utf-8") as record:
    sources = [line.split() for line in record if line.strip()]

check(bom.get("bomFormat") == "CycloneDX" and bom.get("specVersion") == "1.5", "not CycloneDX 1.5")
top = bom.get("metadata", {}).get("component", {})
check((top.get("name"), top.get("version")) == ("utm-prune", version), f"metadata: {top}")
components = bom.get("components", [])
# Boost's headers are compiled in from Debian's installed package: named, with no record here.
headers = [c for c in components if c.get("name") == "boost1.81"]
check(len(headers) == 1 and headers[0].get("purl", "").startswith("pkg:deb/debian/boost1.81@")
      and headers[0].get("version"), f"Boost's headers: {headers}")
components = [c for c in components if c not in headers]
check([(c.get("name"), c.get("version")) for c in components] == [tuple(v) for v in versions],
      f"components {[(c.get('name'), c.get('version')) for c in components]}, "
      f"the libraries' record {versions}")
check_pins(check, "components", [(c.get("name"), c.get("version")) for c in components], pins)
for component in components:
    name = component.get("name")
    mine = [source for source in sources if source[0] == name]
    check(any(kind == "dsc" for _, kind, _, _ in mine), f"{name}: no source package recorded")
    recorded = sorted(f"{kind} {file} sha256:{sha}" for _, kind, file, sha in mine)
    listed = sorted(p["value"] for p in component.get("properties", [])
                    if p.get("name") == "utm-prune:source")
    check(listed == recorded, f"{name}: sources {listed}, recorded {recorded}")
    applied = [file if kind == "debian" else f"scripts/patches/{file}"
               for _, kind, file, _ in mine if kind in ("debian", "project")]
    patches = [p.get("diff", {}).get("url") for p in component.get("pedigree", {}).get("patches", [])]
    check(patches == applied, f"{name}: patches {patches}, recorded {applied}")
    notes = component.get("pedigree", {}).get("notes", "")
    for _, kind, file, _ in mine:
        if kind == "taken-off":
            check(file in notes and file not in patches, f"{name}: {file} not said taken off")
    check(component.get("purl", "").startswith(f"pkg:deb/debian/{name}@"), f"{name}: purl")
dependencies = {d.get("ref"): d.get("dependsOn") for d in bom.get("dependencies", [])}
check(dependencies.get("utm-prune") == [v[0] for v in versions] + ["boost1.81"],
      f"dependencies {dependencies}")

if failures:
    sys.exit(f"{package}:\n  " + "\n  ".join(failures))
counts = {kind: sum(1 for s in sources if s[1] == kind) for kind in ("debian", "taken-off", "project")}
print(f"{bom_name}: {', '.join(' '.join(v) for v in versions)}; patches: {counts['debian']} "
      f"Debian's, {counts['taken-off']} taken off, {counts['project']} the project's own")
