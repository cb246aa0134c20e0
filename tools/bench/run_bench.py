#!/usr/bin/env python3
"""Measures the updater's package pipeline (download, MD5 check, extraction;
package_bench) against curl -o + md5sum + unzip -q of the same package from
the same local mock server, in the same run, runs interleaved.

    run_bench.py --program build/bench/bin/package_bench --work build/bench/run \
        --packages build/bench/packages [--runs 5] [--sizes 256,1024] [--rss-only-above 256]

Packages are generated once into the packages folder and reused. For each size
up to --rss-only-above it makes --runs runs of each pipeline; larger sizes get
one run each (they are there for the memory figure). Wall times are medians;
peak RSS is the child's as GNU time reports it (for the baseline, the largest
of its processes).
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SERVER = os.path.join(ROOT, "tools", "testserver", "server.py")
sys.path.insert(0, HERE)

import make_package  # noqa: E402

BASELINE = r'''
set -e
curl -sS -f -o "$1/package.zip" "$2"
echo "$3  $1/package.zip" | md5sum -c --status -
unzip -q "$1/package.zip" -d "$4"
'''


def package(folder, size_mib):
    """The cached package of this size and its MD5 sum."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "package-%dM-r%d.zip" % (size_mib, make_package.RECIPE))
    sum_path = path + ".md5"
    if not (os.path.exists(path) and os.path.exists(sum_path)):
        print("generating %s ..." % os.path.relpath(path), flush=True)
        started = time.monotonic()
        make_package.write_package(path, size_mib)
        with open(sum_path, "w") as f:
            f.write(make_package.md5_of(path) + "\n")
        print("  done in %.0f s" % (time.monotonic() - started), flush=True)
    with open(sum_path) as f:
        return path, f.read().strip()


class Server:
    def __init__(self, folder):
        self.proc = subprocess.Popen([sys.executable, SERVER, "--dir", folder],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.ports = json.loads(self.proc.stdout.readline())
        self.base = "http://127.0.0.1:%d" % self.ports["http"]

    def register(self, name, path):
        body = json.dumps({"scenario": "bench", "name": name, "path": os.path.abspath(path)}).encode()
        req = urllib.request.Request(self.base + "/_mock/package-file", data=body, method="POST")
        urllib.request.urlopen(req).read()
        return "%s/t/bench/packages/%s" % (self.base, name)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


def fresh(*folders):
    for f in folders:
        shutil.rmtree(f, ignore_errors=True)
        os.makedirs(f)


def run(argv):
    """Runs argv; returns wall seconds, peak RSS in KiB and its output.
    Stops the benchmark when it fails.

    The peak comes from GNU time, a small C program: Linux keeps a process's
    peak RSS across exec, so a child forked from this (much larger) Python
    process would report ours instead of its own."""
    with tempfile.TemporaryFile() as out, tempfile.NamedTemporaryFile("r") as rss:
        started = time.perf_counter()
        proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss.name] + argv, stdout=out,
                              stderr=subprocess.STDOUT)
        wall = time.perf_counter() - started
        out.seek(0)
        text = out.read().decode(errors="replace").strip()
        if proc.returncode != 0:
            sys.exit("%s failed (%d):\n%s" % (argv[0], proc.returncode, text))
        return wall, int(rss.read().split()[-1]), text


def tree(folder):
    """Relative path -> size of every file below folder."""
    found = {}
    for dirpath, _, files in os.walk(folder):
        for name in files:
            p = os.path.join(dirpath, name)
            found[os.path.relpath(p, folder)] = os.path.getsize(p)
    return found


def bench_size(args, server, size_mib, runs):
    path, md5 = package(args.packages, size_mib)
    url = server.register(os.path.basename(path), path)
    ours_dl, ours_ex = os.path.join(args.work, "ours-dl"), os.path.join(args.work, "ours-ex")
    base_dl, base_ex = os.path.join(args.work, "base-dl"), os.path.join(args.work, "base-ex")

    def ours():
        fresh(ours_dl, ours_ex)
        subprocess.run(["sync"], check=True)
        return run([args.program, url, md5, ours_dl, ours_ex])

    def baseline():
        fresh(base_dl, base_ex)
        subprocess.run(["sync"], check=True)
        return run(["bash", "-c", BASELINE, "baseline", base_dl, url, md5, base_ex])

    results = {"ours": [], "baseline": []}
    for i in range(runs):
        # Alternate which pipeline goes first, so neither always meets the
        # other's write-back.
        order = [("ours", ours), ("baseline", baseline)]
        if i % 2:
            order.reverse()
        for name, fn in order:
            wall, rss, text = fn()
            results[name].append((wall, rss))
            print("  %4d MiB  run %d  %-8s  %7.2f s  %7.1f MiB  %s" % (size_mib, i + 1, name, wall, rss / 1024,
                                                                       text), flush=True)
        if i == 0:
            # Both must have produced the same files.
            if tree(ours_ex) != tree(base_ex):
                sys.exit("the extracted trees differ")
    fresh(ours_dl, ours_ex, base_dl, base_ex)
    return os.path.getsize(path), results


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True, help="scratch folder for downloads and extractions")
    parser.add_argument("--packages", required=True, help="cache of generated packages")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--sizes", default="256,1024")
    parser.add_argument("--rss-only-above", type=int, default=256)
    args = parser.parse_args()
    args.work = os.path.abspath(args.work)
    os.makedirs(args.work, exist_ok=True)

    sizes = [int(s) for s in args.sizes.split(",")]
    for s in sizes:  # generate before starting the clock on anything
        package(args.packages, s)

    server = Server(os.path.join(args.work, "server"))
    rows = []
    try:
        for s in sizes:
            runs = args.runs if s <= args.rss_only_above else 1
            rows.append((s, runs) + bench_size(args, server, s, runs))
    finally:
        server.close()

    print()
    print("| package | runs | ours (median) | baseline (median) | ratio | our peak RSS | baseline peak RSS |")
    print("|---|---|---|---|---|---|---|")
    for size_mib, runs, archive_bytes, r in rows:
        ours = statistics.median(w for w, _ in r["ours"])
        base = statistics.median(w for w, _ in r["baseline"])
        print("| %d MiB (%.0f MiB on disk) | %d | %.2f s | %.2f s | %.3f | %.1f MiB | %.1f MiB |" % (
            size_mib, archive_bytes / (1 << 20), runs, ours, base, ours / base,
            max(m for _, m in r["ours"]) / 1024, max(m for _, m in r["baseline"]) / 1024))


if __name__ == "__main__":
    main()
