#!/usr/bin/env python3
"""Writes the small seed archives of the zip reader's fuzz target into corpus/.

Each seed shows the fuzzer one shape the reader must handle: stored and
deflated entries, folders, data descriptors, ZIP64 records, Unix modes and
names that try to leave the destination. Python's own zipfile writes them, so
the seeds also come from a writer other than ours.
"""
import io
import os
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")


class Unseekable(io.RawIOBase):
    """A write-only stream without seek, so zipfile emits data descriptors."""

    def __init__(self):
        self.buf = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.buf += b
        return len(b)


def info(name, mode=None):
    zi = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
    if mode is not None:
        zi.create_system = 3
        zi.external_attr = mode << 16
    return zi


def build(entries, stream=None, force_zip64=False, comment=b""):
    target = stream if stream is not None else io.BytesIO()
    with zipfile.ZipFile(target, "w") as zf:
        zf.comment = comment
        for name, data, method, mode in entries:
            zi = info(name, mode)
            zi.compress_type = method
            if force_zip64:
                with zf.open(zi, "w", force_zip64=True) as f:
                    f.write(data)
            else:
                zf.writestr(zi, data)
    return bytes(target.buf) if stream is not None else target.getvalue()


S, D = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED
seeds = {
    "stored_deflated.zip": build(
        [("bin/", b"", S, 0o40755), ("bin/installer.exe", b"MZ" + b"\0" * 30, D, 0o100755),
         ("readme.txt", b"hello hello hello", S, None)],
        comment=b"seed"),
    "descriptor.zip": build([("a.txt", b"abc" * 20, D, None), ("b.txt", b"plain", S, None)], stream=Unseekable()),
    "zip64.zip": build([("z.txt", b"sixty-four " * 8, D, None)], force_zip64=True),
    "names.zip": build([("a/../b.txt", b"b", S, None), ("../evil.txt", b"evil", S, None),
                        ("win\\style.txt", b"w", S, None)]),
}

os.makedirs(OUT, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
    print(f"{name}: {len(data)} bytes")
