#!/usr/bin/env python3
"""Reads the resources of a built Windows program back with windres and
checks that the version resource and the manifest say what the build set.

  check_windows_metadata.py --windres W --exe P --name N --version 1,2,3,4
      --version-text 1.2.3.4 --company C --product P --description D
"""
import argparse
import re
import subprocess
import sys


def main():
    p = argparse.ArgumentParser()
    for name in ("windres", "exe", "name", "version", "version-text", "company", "product", "description"):
        p.add_argument("--" + name, required=True)
    a = p.parse_args()
    rc = subprocess.run([a.windres, "-i", a.exe, "-O", "rc"], capture_output=True, text=True)
    if rc.returncode != 0:
        print(rc.stderr)
        return 1
    text = rc.stdout
    numbers = ", ".join(a.version.split(","))
    wanted = [
        "FILEVERSION " + numbers,
        "PRODUCTVERSION " + numbers,
        'VALUE "CompanyName", "%s"' % a.company,
        'VALUE "FileDescription", "%s"' % a.description,
        'VALUE "FileVersion", "%s"' % a.version_text,
        'VALUE "ProductName", "%s"' % a.product,
        'VALUE "ProductVersion", "%s"' % a.version_text,
        'VALUE "OriginalFilename", "%s.exe"' % a.name,
        # The manifest, as windres shows its text (quotes doubled).
        'level=""asInvoker""',
        '<supportedOS Id=""{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}""/>',
    ]
    missing = [w for w in wanted if w not in text]
    manifests = len(re.findall(r"^1 24 ", text, re.M))
    if missing or manifests != 1:
        print("resources of %s:\n%s" % (a.exe, text))
        for w in missing:
            print("missing: " + w)
        if manifests != 1:
            print("expected one manifest with id 1, found %d" % manifests)
        return 1
    print("%s: version %s, manifest asInvoker for Windows 10/11" % (a.exe, a.version_text))
    return 0


if __name__ == "__main__":
    sys.exit(main())
