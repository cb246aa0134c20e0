#!/usr/bin/env python3
"""Writes archives made by other zip writers than our own, for the reader's
tests. Every archive holds the same files (see CONTENT); the tests compare
what they extract with it.

  make_foreign_zips.py OUTDIR             Python's zipfile (run by the build)
  make_foreign_zips.py --info-zip OUTDIR  Info-ZIP zip, needs the zip program;
                                          its output is kept in testdata/
"""
import io
import os
import subprocess
import sys
import tempfile
import zipfile

# name -> bytes; a name ending in "/" is a folder.
CONTENT = {
    "readme.txt": b"hello\n",
    "bin/": None,
    "bin/installer.txt": b"".join(b"line %d\n" % i for i in range(2000)),
    "empty.txt": b"",
}
# Entries in the archive with 65,535 entries: the files above, then empty
# files up to that count, so the end record holds 0xFFFF.
MANY = 65535


class Unseekable(io.RawIOBase):
    """A write-only stream without seek: zipfile then writes data descriptors."""

    def __init__(self, f):
        self.f = f

    def writable(self):
        return True

    def write(self, b):
        return self.f.write(b)


def write_members(z, force_zip64=False):
    for name, data in CONTENT.items():
        if data is None:
            z.mkdir(name[:-1]) if hasattr(z, "mkdir") else z.writestr(name, b"")
            continue
        info = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
        info.compress_type = zipfile.ZIP_DEFLATED if len(data) > 100 else zipfile.ZIP_STORED
        with z.open(info, "w", force_zip64=force_zip64) as w:
            w.write(data)


def python_archives(out):
    with open(os.path.join(out, "python_descriptors.zip"), "wb") as f:
        with zipfile.ZipFile(Unseekable(f), "w") as z:
            write_members(z)
    with zipfile.ZipFile(os.path.join(out, "python_zip64.zip"), "w") as z:
        write_members(z, force_zip64=True)
    with zipfile.ZipFile(os.path.join(out, "python_65535.zip"), "w") as z:
        write_members(z)
        for i in range(MANY - len(CONTENT)):
            z.writestr("many/%05d" % i, b"")


def info_zip_archives(out):
    with tempfile.TemporaryDirectory() as tree:
        for name, data in CONTENT.items():
            path = os.path.join(tree, name)
            if data is None:
                os.makedirs(path, exist_ok=True)
                continue
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        names = list(CONTENT)
        # Written to a pipe: zip cannot seek back and writes data descriptors.
        streamed = subprocess.run(["zip", "-q", "-X", "-", *names], cwd=tree, check=True, stdout=subprocess.PIPE)
        with open(os.path.join(out, "infozip_streamed.zip"), "wb") as f:
            f.write(streamed.stdout)
        # -fz: ZIP64 extra fields, ZIP64 end record and locator.
        target = os.path.abspath(os.path.join(out, "infozip_zip64.zip"))
        if os.path.exists(target):
            os.remove(target)
        subprocess.run(["zip", "-q", "-X", "-fz", target, *names], cwd=tree, check=True)


def main():
    args = sys.argv[1:]
    if args[:1] == ["--info-zip"]:
        os.makedirs(args[1], exist_ok=True)
        info_zip_archives(args[1])
    else:
        os.makedirs(args[0], exist_ok=True)
        python_archives(args[0])


if __name__ == "__main__":
    main()
