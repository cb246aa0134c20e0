#!/usr/bin/env python3
"""Measures the updater's backup copy (backup_bench) against cp -a of the
same tree, in the same run, runs interleaved (alternating which goes first), each into a fresh target.

    run_backup_bench.py --program build/bench/bin/backup_bench --work build/bench/backup [--runs 5]

The tree is generated once into WORK/tree and reused: 5,000 files, 300 MiB in
all, in nested folders, sizes from 1 KiB to 8 MiB, deterministic content.
Times are wall-clock medians, with the page cache warm for both.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import time

FILES = 5000
TOTAL = 300 << 20


def sizes():
    """FILES sizes, skewed small as an installation's files are, summing to TOTAL."""
    rng = random.Random(9)
    raw = [rng.paretovariate(1.2) for _ in range(FILES)]
    scale = TOTAL / sum(raw)
    out = [max(1024, min(8 << 20, int(r * scale))) for r in raw]
    out[0] += TOTAL - sum(out)
    return out


def generate(tree):
    marker = os.path.join(tree, ".complete")
    if os.path.exists(marker):
        return
    shutil.rmtree(tree, ignore_errors=True)
    rng = random.Random(3)
    block = rng.randbytes(1 << 20)
    for i, size in enumerate(sizes()):
        folder = os.path.join(tree, "d%02d" % (i % 40), "s%d" % (i % 7))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "f%04d.bin" % i), "wb") as f:
            f.write(i.to_bytes(4, "little"))  # no two files alike
            left = size - 4
            while left > 0:
                f.write(block[:min(left, len(block))])
                left -= len(block)
    with open(marker, "w") as f:
        f.write("%d files\n" % FILES)


def timed(cmd):
    started = time.monotonic()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    tree = os.path.join(args.work, "tree")
    print("tree: %d files, %d MiB (%s)" % (FILES, TOTAL >> 20, tree), flush=True)
    generate(tree)
    target = os.path.join(args.work, "target")
    ours, baseline = [], []
    for run in range(args.runs):
        pair = [("backup", [args.program, tree, target], ours), ("cp -a", ["cp", "-a", tree, target], baseline)]
        # Alternate which goes first, so that neither always follows the other's clean-up.
        for name, cmd, out in pair if run % 2 == 0 else reversed(pair):
            shutil.rmtree(target, ignore_errors=True)
            subprocess.run(["sync"], check=True)
            out.append(timed(cmd))
            print("run %d %-7s %.3f s" % (run + 1, name, out[-1]), flush=True)
    shutil.rmtree(target, ignore_errors=True)
    a, b = statistics.median(ours), statistics.median(baseline)
    print("\n| tree | runs | BackupFolder | cp -a | ratio |")
    print("| --- | --- | --- | --- | --- |")
    print("| %d files, %d MiB | %d | %.2f s | %.2f s | %.2f |" % (FILES, TOTAL >> 20, args.runs, a, b, a / b))


if __name__ == "__main__":
    main()
