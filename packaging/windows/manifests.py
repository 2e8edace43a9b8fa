#!/usr/bin/env python3
"""Writes the winget and Scoop manifests of a Windows release, from the release's own files:
the MSI (its name, version, publisher, product and upgrade codes, read from its Property
table with msitools' msiinfo) and the zip (its folder), with the SHA-256 of each.

    manifests.py RELEASE_DIR URL

RELEASE_DIR holds one utm-prune-<version>-win64.msi and one .zip (scripts/release-windows.sh);
URL is where they will be published, each file as URL/<version>/<file name>, with a page at URL/
that names them (Scoop looks there for a newer version). Writes into RELEASE_DIR:
  winget/<id>.yaml, winget/<id>.locale.en-US.yaml, winget/<id>.installer.yaml  (schema 1.10.0:
      the MSI, and the zip as a portable package whose command alias is utm-prune)
  scoop/utm-prune.json  (64-bit, the executable on the shim path, checkver and autoupdate)
"""
import glob
import hashlib
import json
import os
import subprocess
import sys
import zipfile

IDENTIFIER = "utm-prune.utm-prune"
SCHEMA = "1.10.0"
LICENSE = "No license chosen yet"


def only(pattern):
    found = glob.glob(pattern)
    if len(found) != 1:
        sys.exit(f"manifests.py: {len(found)} files match {pattern}, not one")
    return found[0]


def sha256(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


def msi_properties(msi):
    table = subprocess.run(["msiinfo", "export", msi, "Property"], capture_output=True,
                           text=True, check=True).stdout
    # After three lines of header (names, types, key): one "Property<TAB>Value" a line.
    return dict(line.split("\t", 1) for line in table.splitlines()[3:] if line)


def yaml(value, indent=""):
    """YAML in block style for mappings and lists of strings or mappings; every string as a
    double-quoted scalar (JSON's escapes are YAML's)."""
    lines = []
    for key, item in value.items():
        if isinstance(item, dict):
            lines += [f"{indent}{key}:", *yaml(item, indent + "  ")]
        elif isinstance(item, list):
            lines.append(f"{indent}{key}:")
            for element in item:
                if isinstance(element, dict):
                    first, *rest = yaml(element, indent + "  ")
                    lines += [f"{indent}- {first.lstrip()}", *rest]
                else:
                    lines.append(f"{indent}- {json.dumps(element, ensure_ascii=False)}")
        else:
            lines.append(f"{indent}{key}: {json.dumps(item, ensure_ascii=False)}")
    return lines


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as file:
        file.write(text)


def main():
    release, url = sys.argv[1:]
    url = url.rstrip("/")
    msi = only(os.path.join(release, "utm-prune-*-win64.msi"))
    archive = only(os.path.join(release, "utm-prune-*-win64.zip"))
    properties = msi_properties(msi)
    version = properties["ProductVersion"]
    with zipfile.ZipFile(archive) as packed:
        folder = packed.namelist()[0].split("/")[0]
    published = {path: f"{url}/{version}/{os.path.basename(path)}" for path in (msi, archive)}

    common = {"PackageIdentifier": IDENTIFIER, "PackageVersion": version}
    winget = {
        "": {**common, "DefaultLocale": "en-US", "ManifestType": "version"},
        ".locale.en-US": {
            **common, "PackageLocale": "en-US", "Publisher": properties["Manufacturer"],
            "PackageName": properties["ProductName"], "License": LICENSE,
            "ShortDescription": properties["ARPCOMMENTS"], "Moniker": "utm-prune",
            "Tags": ["sophos", "utm", "firewall", "accounts", "cli"],
            "ManifestType": "defaultLocale"},
        ".installer": {
            **common, "MinimumOSVersion": "10.0.0.0",
            "Installers": [
                {"Architecture": "x64", "InstallerType": "msi", "Scope": "machine",
                 "InstallerUrl": published[msi], "InstallerSha256": sha256(msi).upper(),
                 "InstallModes": ["silent", "silentWithProgress"], "UpgradeBehavior": "install",
                 "ProductCode": properties["ProductCode"],
                 "AppsAndFeaturesEntries": [{
                     "DisplayName": properties["ProductName"],
                     "Publisher": properties["Manufacturer"], "DisplayVersion": version,
                     "ProductCode": properties["ProductCode"],
                     "UpgradeCode": properties["UpgradeCode"]}]},
                {"Architecture": "x64", "InstallerType": "zip", "NestedInstallerType": "portable",
                 "NestedInstallerFiles": [{"RelativeFilePath": f"{folder}/utm-prune.exe",
                                           "PortableCommandAlias": "utm-prune"}],
                 "InstallerUrl": published[archive],
                 "InstallerSha256": sha256(archive).upper()}],
            "ManifestType": "installer"},
    }
    for suffix, manifest in winget.items():
        kind = manifest["ManifestType"]
        header = (f"# yaml-language-server: $schema=https://aka.ms/winget-manifest.{kind}."
                  f"{SCHEMA}.schema.json\n")
        body = yaml({**manifest, "ManifestVersion": SCHEMA})
        write(os.path.join(release, "winget", f"{IDENTIFIER}{suffix}.yaml"),
              header + "\n".join(body) + "\n")

    autoupdate = f"{url}/$version/utm-prune-$version-win64.zip"
    scoop = {
        "version": version,
        "description": properties["ARPCOMMENTS"],
        "homepage": f"{url}/",
        "license": "Unknown",
        "architecture": {"64bit": {"url": published[archive], "hash": sha256(archive),
                                   "extract_dir": folder}},
        "bin": "utm-prune.exe",
        "checkver": {"url": f"{url}/", "regex": r"utm-prune-([\d.]+)-win64\.zip"},
        # The release's SHA256SUMS beside the zip names its sum.
        "autoupdate": {"architecture": {"64bit": {
            "url": autoupdate, "extract_dir": "utm-prune-$version-win64"}},
            "hash": {"url": "$baseurl/SHA256SUMS"}},
    }
    write(os.path.join(release, "scoop", "utm-prune.json"), json.dumps(scoop, indent=2) + "\n")


main()
