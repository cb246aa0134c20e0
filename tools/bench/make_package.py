#!/usr/bin/env python3
"""Writes a deterministic upgrade-package-like zip archive of about the given
size: many files in nested folders, sizes from a few bytes to tens of MiB,
every file deflated. Content is a mix of text (logs, configuration, scripts),
binary-like data (random blocks broken by zero runs and small tables, as in
executables) and incompressible data (already-compressed resources), so the
archive compresses moderately (about 3:2 overall).

    make_package.py OUT.zip SIZE_MIB

The same arguments always give the same bytes. Prints the archive's MD5 sum.
"""
import hashlib
import math
import os
import random
import sys
import zipfile

# Bump when the content recipe changes, so cached packages are rebuilt.
RECIPE = 1

MIB = 1 << 20
POOL = 8 * MIB
WORDS = ("update service agent install package version config error warning info debug path file "
         "folder registry value key token request response status download checksum extract backup "
         "restore rollback start stop process handle thread memory timeout retry server client "
         "windows system program data module library function return result message event").split()


def text_pool(rng):
    """Log-, config- and script-like lines."""
    out, size = [], 0
    n = 0
    while size < POOL:
        n += 1
        kind = rng.random()
        if kind < 0.5:
            line = "2024-%02d-%02d %02d:%02d:%02d.%03d %s [%s] %s %d\n" % (
                rng.randint(1, 12), rng.randint(1, 28), rng.randint(0, 23), rng.randint(0, 59),
                rng.randint(0, 59), rng.randint(0, 999), rng.choice(("I!", "W!", "E!", "D!")),
                rng.choice(WORDS), " ".join(rng.choices(WORDS, k=rng.randint(3, 14))), rng.randint(0, 99999))
        elif kind < 0.8:
            line = "%s_%s = \"%s/%08x\"\n" % (rng.choice(WORDS), rng.choice(WORDS), rng.choice(WORDS),
                                             rng.getrandbits(32))
        else:
            line = "    if (%s(%s, %d) != %s) { return %s_%s(%s); }\n" % (
                rng.choice(WORDS), rng.choice(WORDS), rng.randint(0, 4096), rng.choice(WORDS),
                rng.choice(WORDS), rng.choice(WORDS), rng.choice(WORDS))
        b = line.encode()
        out.append(b)
        size += len(b)
    return b"".join(out)[:POOL]


def binary_pool(rng):
    """Random code-like blocks, zero padding and small-integer tables."""
    out, size = [], 0
    while size < POOL:
        kind = rng.random()
        n = rng.randint(256, 4096)
        if kind < 0.65:
            b = rng.randbytes(n)
        elif kind < 0.85:
            b = bytes(n)
        else:
            b = bytes(rng.choices(range(16), k=n))
        out.append(b)
        size += len(b)
    return b"".join(out)[:POOL]


def file_size(rng):
    # Mostly small and medium files, log-uniform from 64 B to 4 MiB, and now
    # and then a large one (installers, databases).
    if rng.random() < 0.01:
        return rng.randint(16 * MIB, 48 * MIB)
    return int(math.exp(rng.uniform(math.log(64), math.log(4 * MIB))))


def content(rng, pools, kind, size):
    """Yields the file's bytes in pieces, sliced from the pools."""
    left = size
    while left > 0:
        piece = min(left, rng.randint(4096, 256 * 1024))
        pool = pools[kind] if kind != "mixed" else pools[rng.choice(("text", "binary", "random"))]
        off = rng.randint(0, POOL - piece)
        yield pool[off:off + piece]
        left -= piece


def write_package(path, size_mib):
    rng = random.Random(f"package-{RECIPE}-{size_mib}")
    pools = {"text": text_pool(rng), "binary": binary_pool(rng), "random": rng.randbytes(POOL)}
    target = size_mib * MIB
    date = (2024, 5, 17, 12, 0, 0)
    tmp = path + ".part"
    folders = set()
    with zipfile.ZipFile(tmp, "w", compression=zipfile.ZIP_DEFLATED) as zf:
        n = 0
        while zf.fp.tell() < target:
            n += 1
            folder = "agent/%s/%s_%02d" % (rng.choice(("bin", "lib", "conf", "data", "web", "plugins")),
                                           rng.choice(WORDS), rng.randint(0, 15))
            if folder not in folders:
                folders.add(folder)
                d = zipfile.ZipInfo(folder + "/", date)
                d.create_system = 3
                d.external_attr = (0o40755 << 16) | 0x10
                zf.writestr(d, b"")
            kind = rng.choices(("text", "binary", "random", "mixed"), weights=(35, 35, 15, 15))[0]
            ext = {"text": "txt", "binary": "dll", "random": "pak", "mixed": "dat"}[kind]
            info = zipfile.ZipInfo("%s/%s_%05d.%s" % (folder, rng.choice(WORDS), n, ext), date)
            info.create_system = 3
            info.external_attr = (0o100644 if kind != "binary" else 0o100755) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            size = file_size(rng)
            with zf.open(info, "w", force_zip64=size >= (1 << 31)) as out:
                for piece in content(rng, pools, kind, size):
                    out.write(piece)
    os.replace(tmp, path)


def md5_of(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        while chunk := f.read(MIB):
            h.update(chunk)
    return h.hexdigest()


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    path, size_mib = sys.argv[1], int(sys.argv[2])
    write_package(path, size_mib)
    print(md5_of(path))


if __name__ == "__main__":
    main()
