#!/usr/bin/env python3
"""Prints, from ctest's JUnit report, one line per skipped or failed test
with its reason, one line per GoogleTest case skipped inside a test program
that ctest counts as one test, then the count of each outcome. A missing
report is itself a line, so that nothing vanishes from the test command's
summary.

  test_outcomes.py build/linux-tests.xml
"""
import re
import sys
import xml.etree.ElementTree as ET


def outcomes(path):
    lines = []
    counts = {"passed": 0, "skipped": 0, "failed": 0, "skipped inside": 0}
    for case in ET.parse(path).getroot().iter("testcase"):
        name = case.get("name")
        skipped = case.find("skipped")
        failure = case.find("failure")
        if skipped is not None:
            counts["skipped"] += 1
            reason = (skipped.get("message") or "").strip()
            # ctest's own message is generic: the test's last output line says why.
            out = (case.findtext("system-out") or "").strip().splitlines()
            why = next((l for l in reversed(out) if "SKIP" in l.upper()), reason)
            lines.append("skipped %s: %s" % (name, why.strip()))
        elif failure is not None or case.get("status") == "fail":
            counts["failed"] += 1
            lines.append("failed  %s" % name)
        else:
            counts["passed"] += 1
            out = case.findtext("system-out") or ""
            inner = sorted(set(re.findall(r"^\[  SKIPPED \] (\S+\.\S+)", out, re.M)))
            for test in inner:
                lines.append("skipped inside %s: %s" % (name, test))
            counts["skipped inside"] += len(inner)
    lines.append("%(passed)d passed, %(skipped)d skipped, %(failed)d failed; %(skipped inside)d cases skipped inside "
                 "passed programs" % counts)
    return lines


def main():
    try:
        lines = outcomes(sys.argv[1])
    except (OSError, ET.ParseError) as e:
        lines = ["no test report (%s)" % e]
    print("\n".join(lines))


if __name__ == "__main__":
    main()
