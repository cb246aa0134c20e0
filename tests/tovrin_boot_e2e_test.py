#!/usr/bin/env python3
"""A power cut in the middle of an upgrade, repaired by the next boot alone.

Under Wine, with the updater and the agent as real services of Wine's
service control manager (the road of upgrade_road.py): the updater, installed
for manual start, is started and cut with `wineserver -k` while the test
installer holds its post-install task, when every new file is already in
place. Then Wine is started again, which is what a boot is to its service
manager: it starts the services set to start automatically. Nobody starts the
updater. Within two minutes the old installation must be back, byte for
byte, the agent must run, the journal must be gone, the server must have
heard of the rolled-back upgrade, and the updater's service must start
manually again, as it did before the upgrade.

The test keeps a Wine prefix of its own beside the build's (made on first
use), so that cutting and booting it touches nothing else.

Runs only with --emulator (the Windows build).
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import upgrade_road as road_lib
from e2e_support import (RUNNING, STOPPED, MockServer, Programs, main as run_tests, parse_service_road_arguments,
                         tree, wait_for)
from upgrade_road import VERSION

ARGS = None
WINE = None
SERVER = None
BUILDS = None
WINESERVER = None

AUTO_START, DEMAND_START = 2, 3
BOOT_LIMIT = 120  # seconds from the boot until the installation is repaired
ROLLED_BACK = (False, "Interrupted upgrade to %d rolled back to previous version" % VERSION)
NOTHING_OFFERED = (False, "Download is not available or version %d" % VERSION)


def boot_prefix_emulator(emulator):
    """The build's emulator with the prefix replaced by this test's own."""
    out = []
    for arg in shlex.split(emulator):
        if arg.startswith("WINEPREFIX="):
            arg += "-boot"
        out.append(arg)
    return out


def wineserver_program(emulator):
    """The wine server beside the emulator's wine64, or the one on PATH."""
    for arg in emulator:
        if os.path.basename(arg) == "wine64":
            for name in ("wineserver64", "wineserver"):
                candidate = os.path.join(os.path.dirname(arg), name)
                if os.access(candidate, os.X_OK):
                    return candidate
    return shutil.which("wineserver")


def wineserver(*args):
    """Runs the wine server program on this test's prefix; its streams stay
    off every pipe (a server it starts would hold one open)."""
    env = dict(os.environ, WINEPREFIX=WINE.prefix)
    return subprocess.run([WINESERVER, *args], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=120).returncode


def power_cut():
    """Every process of the prefix ends at once, the wine server last."""
    # The console that keeps Wine running is started through the test's Wine
    # runner, which would start it again once it ended: the runner goes
    # first, the console itself with the rest.
    WINE.keeper.kill()
    WINE.keeper.wait()
    WINE.keeper.stdin.close()
    WINE.keeper = None
    wineserver("-k")
    wineserver("-w")


def boot():
    """Starts Wine again on the prefix: its service manager starts the
    services set to start automatically. The console kept open meanwhile is
    what keeps Wine, and so the services, running."""
    WINE.keep_alive()


def start_type(name):
    """How a service starts: 2 automatic, 3 manual; None when unreadable.
    This Wine's sc has no "qc": the value is read where the service manager
    keeps it."""
    r = WINE.run("reg", "query", "HKLM\\System\\CurrentControlSet\\Services\\" + name, "/v", "Start")
    m = re.search(r"^\s*Start\s+REG_DWORD\s+0x([0-9a-fA-F]+)\s*$", r.stdout, re.M)
    return int(m.group(1), 16) if m else None


def journal(road):
    try:
        with open(os.path.join(road.home, "patch", "upgrade.journal")) as f:
            return dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
    except FileNotFoundError:
        return None


def setUpModule():
    global WINE, SERVER, BUILDS, WINESERVER
    if not ARGS.emulator:
        raise AssertionError("this test drives the Windows build: give --emulator")
    WINE = Programs(boot_prefix_emulator(ARGS.emulator))
    WINESERVER = wineserver_program(WINE.emulator)
    if WINESERVER is None:
        raise unittest.SkipTest("no wineserver program to cut and boot Wine with")
    BUILDS = road_lib.Builds(ARGS.exe, ARGS.seal, ARGS.agent, ARGS.installer, ARGS.stage_url, ARGS.lambda_url,
                             ARGS.shutdown_timeout)
    wineserver("-k")  # a session of this prefix left by an earlier run
    if not os.path.exists(os.path.join(WINE.prefix, "system.reg")):
        os.makedirs(WINE.prefix, exist_ok=True)
        # No Mono or Gecko installers: nothing here needs them.
        WINE.run("wineboot", "-i", timeout=300, env=dict(os.environ, WINEDLLOVERRIDES="mscoree,mshtml="))
        wineserver("-w")  # the registry files are written when the server ends
        if not os.path.exists(os.path.join(WINE.prefix, "system.reg")):
            raise AssertionError("wineboot did not make the prefix %s" % WINE.prefix)
    SERVER = MockServer()
    WINE.keep_alive()


def tearDownModule():
    if WINE is not None:
        WINE.release()
        wineserver("-k")  # nothing of this prefix stays behind
    if SERVER is not None:
        SERVER.stop()


class PowerCut(unittest.TestCase):
    def test_a_power_cut_during_the_installer_is_repaired_by_the_boot(self):
        work = tempfile.mkdtemp(prefix="qm_boot_")
        road = road_lib.Road(WINE, SERVER, BUILDS, os.path.join(work, "Quill Mar"), "b1", 60)
        hold = road.home + ".installer-hold"
        try:
            self.cut_and_boot(road, hold)
        finally:
            if os.path.exists(hold):
                os.remove(hold)
            removal = road.remove_services()
            left = [name for name in (road.updater_name, road.agent_name)
                    if not wait_for(lambda: WINE.service_state(name) is None, 10)]
            shutil.rmtree(work, ignore_errors=True)
        self.assertEqual(removal.returncode, 0, removal.stderr)
        self.assertEqual(left, [], "services left behind")

    def cut_and_boot(self, road, hold):
        road.lay_out()
        # The package adds no file, so the old installation is the same tree.
        road.offer(road.package(confirm=False))
        # The agent's service starts at boot too, as installed on endpoints:
        # the service manager may start it while the updater restores.
        road.install_services(agent_start="auto")
        self.assertEqual(start_type(road.agent_name), AUTO_START)
        self.assertEqual(start_type(road.updater_name), DEMAND_START)
        with open(hold, "w") as f:
            f.write("postupgrde")
        road.start_updater()
        in_installer = wait_for(lambda: "postupgrde" in road.installer_tasks(), 90, step=0.1)
        self.assertTrue(in_installer, road.log())
        self.assertEqual((journal(road) or {}).get("phase"), "installing", road.log())
        self.assertEqual(tree(road.home)["bin/agent.dll"], b"agent library 2.0")
        # While the journal exists the updater starts at boot.
        self.assertEqual(start_type(road.updater_name), AUTO_START, road.log())

        power_cut()
        self.assertFalse(road.updater_running())
        os.remove(hold)
        # The server has nothing new to offer by the time the machine is back.
        SERVER.answer(road.scenario, "getpatch", json={"action": "", "version": 0, "downloadurl": "", "mdsum": ""})
        booted = time.monotonic()
        boot()

        repaired = wait_for(lambda: journal(road) is None and WINE.service_state(road.updater_name) == STOPPED
                            and len(road.reports()) >= 2, BOOT_LIMIT, step=0.5)
        took = time.monotonic() - booted
        log = road.log()
        self.assertTrue(repaired, "not repaired %.0f s after the boot:\n%s" % (took, log))
        self.assertRegex(log, r"recovering the interrupted upgrade to\s+%d\s+cut while\s+installing" % VERSION)
        self.assertEqual(tree(road.home), road.before, log)
        self.assertEqual(road.reports(), [ROLLED_BACK, NOTHING_OFFERED], log)
        self.assertEqual(road.installer_tasks(), ["preupgrade", "postupgrde", "prerevert", "postrevert"])
        self.assertTrue(wait_for(lambda: WINE.service_state(road.agent_name) == RUNNING, 30), road.agent_events())
        self.assertEqual(start_type(road.updater_name), DEMAND_START, log)


def main():
    global ARGS
    ARGS, rest = parse_service_road_arguments()
    run_tests([sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
