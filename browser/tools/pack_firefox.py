#!/usr/bin/env python3
"""Builds the Firefox package of the extension from the one source folder: the manifest gets a
background script instead of a service worker and the fixed gecko id instead of the Chromium key;
every other file is copied as it is. Usage: pack_firefox.py EXTENSION_DIR OUT.xpi [IDENTITY_H]"""
import json
import os
import re
import sys
import zipfile

GECKO_ID_DEFAULT = "orvanth@pelldrom.net"
# The oldest Firefox with Manifest V3 background scripts, scripting.executeScript(func) and
# the data-collection declaration.
MIN_FIREFOX = "140.0"


def gecko_id(identity_header):
    if identity_header and os.path.exists(identity_header):
        with open(identity_header, encoding="utf-8") as f:
            found = re.search(r'kFirefoxExtensionId\[\]\s*=\s*"([^"]+)"', f.read())
            if found:
                return found.group(1)
    return GECKO_ID_DEFAULT


def firefox_manifest(manifest, extension_id):
    out = dict(manifest)
    out.pop("key", None)
    background = manifest.get("background", {})
    out["background"] = {"scripts": [background.get("service_worker", "background.js")]}
    out["browser_specific_settings"] = {
        "gecko": {
            "id": extension_id,
            "strict_min_version": MIN_FIREFOX,
            # The extension sends page data only to a program on the same machine.
            "data_collection_permissions": {"required": ["none"]},
        }
    }
    return out


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: pack_firefox.py EXTENSION_DIR OUT.xpi [IDENTITY_H]")
    source, target = sys.argv[1], sys.argv[2]
    identity = sys.argv[3] if len(sys.argv) > 3 else None
    with open(os.path.join(source, "manifest.json"), encoding="utf-8") as f:
        manifest = json.load(f)
    text = json.dumps(firefox_manifest(manifest, gecko_id(identity)), indent=2) + "\n"
    files = []
    for root, dirs, names in os.walk(source):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(root, name)
            rel = os.path.relpath(path, source).replace(os.sep, "/")
            if rel != "manifest.json":
                files.append((rel, path))
    # Fixed timestamps: the same sources give the same package.
    stamp = (2020, 1, 1, 0, 0, 0)
    os.makedirs(os.path.dirname(os.path.abspath(target)), exist_ok=True)
    partial = target + ".part"
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as xpi:
        xpi.writestr(zipfile.ZipInfo("manifest.json", stamp), text, zipfile.ZIP_DEFLATED)
        for rel, path in files:
            with open(path, "rb") as f:
                xpi.writestr(zipfile.ZipInfo(rel, stamp), f.read(), zipfile.ZIP_DEFLATED)
    os.replace(partial, target)


if __name__ == "__main__":
    main()
