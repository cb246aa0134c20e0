#!/usr/bin/env python3
"""Measures the window program's first paint (first_paint_bench ours) against
a bare WebKitGTK page of the same size (first_paint_bench bare), runs
interleaved, one window per process. Run it under an X server of its own:

    xvfb-run -a python3 run_first_paint_bench.py --program build/bench/bin/first_paint_bench [--runs 5]

Prints each run, then the medians, their ratio and the peak RSS as GNU time
reports it: the largest of the program's process and the WebKit processes it
started and waited for. Not a test: asserts nothing.
"""
import argparse
import re
import statistics
import subprocess
import tempfile


def run(program, mode):
    with tempfile.NamedTemporaryFile("r") as rss:
        r = subprocess.run(["/usr/bin/time", "-o", rss.name, "-f", "%M", program, mode], capture_output=True,
                           text=True, timeout=120, stdin=subprocess.DEVNULL)
        m = re.search(r"first paint: ([0-9.]+) ms", r.stdout)
        if r.returncode != 0 or not m:
            raise RuntimeError("%s %s failed (%d): %s" % (program, mode, r.returncode, r.stderr[-2000:]))
        return float(m.group(1)), int(rss.read().split()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    results = {"ours": [], "bare": []}
    for i in range(args.runs):
        for mode in ("ours", "bare"):
            ms, rss = run(args.program, mode)
            results[mode].append((ms, rss))
            print("  run %d  %-4s  %7.1f ms  %7.1f MiB" % (i + 1, mode, ms, rss / 1024), flush=True)
    ours = statistics.median(ms for ms, _ in results["ours"])
    bare = statistics.median(ms for ms, _ in results["bare"])
    print()
    print("| window | runs | first paint (median) | bare page (median) | ratio | our peak RSS | bare peak RSS |")
    print("|---|---|---|---|---|---|---|")
    print("| 550 x 550 | %d | %.0f ms | %.0f ms | %.2f | %.1f MiB | %.1f MiB |" % (
        args.runs, ours, bare, ours / bare, max(r for _, r in results["ours"]) / 1024,
        max(r for _, r in results["bare"]) / 1024))


if __name__ == "__main__":
    main()
