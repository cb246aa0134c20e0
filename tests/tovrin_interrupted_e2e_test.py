#!/usr/bin/env python3
"""An upgrade run killed outright (no handler, no cleanup) at each point
where the agent is down or its files change, then the updater started again:
the installation must be the old version or the new one, file for file,
never a mix, and the agent must run.

Natively the run gets SIGKILL. Under Wine the same signal goes to the host
process that runs tovrin.exe, which is what TerminateProcess comes to there:
the process ends where it stands and the Wine server closes what it held.

The road is the console road of tovrin_upgrade_e2e_test.py (mock server,
sealed identity, test installer, and the agent's service: a systemctl
stand-in natively, the test agent service under Wine); its helpers are used
as they are. The installation holds many files, so that a copy takes long
enough to be cut in the middle. The second start is given no version file:
what it does is the recovery alone.
"""
import io
import os
import signal
import subprocess
import sys
import tempfile
import unittest
import zipfile

import tovrin_upgrade_e2e_test as road
from e2e_support import main as run_tests, parse_road_arguments

FILES = 150
OLD = {"data/f%03d.txt" % i: b"old %03d" % i for i in range(FILES)}
NEW = {"data/f%03d.txt" % i: b"new %03d" % i for i in range(FILES)}


def journal_phase(inst):
    try:
        with open(os.path.join(inst.home, "patch", "upgrade.journal")) as f:
            for line in f.read().splitlines():
                if line.startswith("phase="):
                    return line[len("phase="):]
    except OSError:
        pass
    return None


def log_has(inst, text):
    try:
        return text in inst.log()
    except OSError:
        return False


def count_files(root, content_prefix):
    n = 0
    for dirpath, _, names in os.walk(root):
        for name in names:
            try:
                with open(os.path.join(dirpath, name), "rb") as f:
                    if f.read().startswith(content_prefix):
                        n += 1
            except OSError:
                pass
    return n


def version_of(old, new, now):
    """"new" when now is the new installation; "old" when every old file
    holds its old bytes (files only the package has may stay: a restore puts
    back what was and deletes nothing); "mixed" otherwise."""
    if now == new:
        return "new"
    if all(now.get(r) == d for r, d in old.items()) and all(
            r not in old and now[r] == new.get(r) for r in set(now) - set(old)):
        return "old"
    return "mixed"


def installer_in(task):
    return lambda inst: task in [c["task"] for c in inst.installer_calls()]


# (name, task the installer holds or None, the moment to kill)
POINTS = [
    ("after the agent's stop", None, lambda inst: journal_phase(inst) == "backing-up"),
    ("in the middle of the backup", None,
     lambda inst: count_files(os.path.join(inst.home, "patch", "1234", "backup", "data"), b"old") >= 5),
    ("in the pre-install task, before any copy", "preupgrade", installer_in("preupgrade")),
    ("between two install copies", None,
     lambda inst: journal_phase(inst) == "installing" and count_files(os.path.join(inst.home, "data"), b"new") >= 5),
    ("in the post-install task", "postupgrde", installer_in("postupgrde")),
    ("after the agent's start", None, lambda inst: journal_phase(inst) == "awaiting-confirmation"),
    ("in the wait", None, lambda inst: log_has(inst, "waitTillAgentRequestStop going to wait")),
]


class InterruptedUpgrade(unittest.TestCase):
    def test_a_run_killed_anywhere_ends_old_or_new_with_the_agent_running(self):
        for name, hold, moment in POINTS:
            with self.subTest(name):
                inst = road.Installation("cut", wait_seconds=60)
                self.addCleanup(inst.remove)
                hold_file = inst.home + ".installer-hold"
                self.addCleanup(lambda p=hold_file: os.path.exists(p) and os.remove(p))
                for rel, data in OLD.items():
                    inst.write(rel, data)
                old = road.tree(inst.home)
                package = road.package(extra=NEW)
                new = dict(old)
                with zipfile.ZipFile(io.BytesIO(package)) as z:
                    new.update({n: z.read(n) for n in z.namelist() if not n.startswith("logs/")})
                road.offer(inst, package)
                if hold:
                    with open(hold_file, "w") as f:
                        f.write(hold)

                cut = self.killAt(inst, moment)
                self.assertTrue(cut, "the run ended before the moment came:\n" + inst.log())
                for leftover in (hold_file, os.path.join(inst.home, "patch", "updateVersion.conf")):
                    if os.path.exists(leftover):
                        os.remove(leftover)

                inst.run()
                log = inst.log()
                now = road.tree(inst.home)
                confirmed = name in ("after the agent's start", "in the wait")
                self.assertEqual(version_of(old, new, now), "new" if confirmed else "old",
                                 self.diff(old, new, now) + log)
                self.assertTrue(inst.agent.running(), log)
                self.assertIsNone(journal_phase(inst), log)
                expected = (True, "") if confirmed else (
                    False, "Interrupted upgrade to 1234 rolled back to previous version")
                self.assertEqual(road.reports(inst.scenario)[-1], expected, log)

    def diff(self, old, new, now):
        mixed = sorted(r for r in now if now.get(r) != old.get(r) and now.get(r) != new.get(r))
        old_like = sum(1 for r in old if now.get(r) == old[r])
        new_like = sum(1 for r in new if now.get(r) == new[r])
        return "files like old %d, like new %d, like neither %s\n" % (old_like, new_like, mixed[:10])

    def killAt(self, inst, moment):
        with tempfile.TemporaryFile() as err:
            proc = inst.launch(subprocess.DEVNULL, err)
            try:
                reached = road.wait_for(lambda: moment(inst) or proc.poll() is not None, 60, step=0.005)
                if proc.poll() is not None:
                    return False
                self.assertEqual(kill_outright(proc, inst.exe), 1, "not one process ran the updater")
                proc.wait(timeout=30)
                self.assertFalse(road.PROGRAMS.running(inst.exe))
                return reached
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()


def kill_outright(proc, exe):
    """Kills the process that runs exe, at once; returns how many were
    killed. Natively that is proc itself; under Wine proc is the test's
    launcher (tests/wine_run.py), and the program runs in a host process of
    its own, found by its command line."""
    if not road.wine():
        proc.send_signal(signal.SIGKILL)
        return 1
    pids = road.PROGRAMS.pids(exe)
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    return len(pids)


def setUpModule():
    road.setUpModule()


def tearDownModule():
    road.tearDownModule()


def main():
    road.ARGS, rest = parse_road_arguments()
    run_tests([sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
