#!/usr/bin/env python3
"""The updater as its own Windows service, under Wine with the real service
control manager: install, control commands, a service start that performs
the run in a sandboxed installation, uninstall. Every test deletes the
service it installed.

Runs only with --emulator (the Windows build); Linux has no service manager
to test against here.
"""
import argparse
import os
import re
import shutil
import sys
import tempfile
import unittest

from e2e_support import Programs, main as run_tests, unique_name, wait_for

EXE = ""
PROGRAMS = None

SERVICES_KEY = "HKLM\\System\\CurrentControlSet\\Services\\"
EVENTLOG_KEY = SERVICES_KEY + "EventLog\\Application\\"


def wine(*args):
    return PROGRAMS.run(*args)


def registry_values(key):
    """The values of a registry key as {name: (type, data)}; None when the key is absent."""
    r = wine("reg", "query", key)
    if r.returncode != 0:
        return None
    values = {}
    for line in r.stdout.splitlines():
        m = re.match(r"^\s+(\S+)\s+(REG_\w+)\s+(.*)$", line)
        if m:
            values[m.group(1)] = (m.group(2), m.group(3))
    return values


def service_state(name):
    return PROGRAMS.service_state(name)


class UpdaterService(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Wine ends services once no ordinary Wine process is left.
        PROGRAMS.keep_alive()

    @classmethod
    def tearDownClass(cls):
        PROGRAMS.release()

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="qm_svc_home_")
        for sub in ("bin", "conf", "patch"):
            os.makedirs(os.path.join(self.home, sub))
        self.exe = os.path.join(self.home, "bin", os.path.basename(EXE))
        shutil.copy2(EXE, self.exe)
        self.name = unique_name("qm e2e updater")

    def tearDown(self):
        self.tovrin("-service", "uninstall", "-noerror", "true")
        self.assertIsNone(service_state(self.name), "service left behind")
        shutil.rmtree(self.home, ignore_errors=True)

    def tovrin(self, *args):
        return PROGRAMS.run(self.exe, "-service-name", self.name, *args, cwd=self.home)

    def log(self):
        try:
            with open(os.path.join(self.home, "logs", "upgrade.log"), newline="") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def test_install_registers_a_manual_start_service_once(self):
        r = self.tovrin("-service", "install")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("Installing Updater Service", r.stderr)
        self.assertIn("I! service name is coming as %s in changeServiceToManual\n" % self.name, r.stderr)
        self.assertIn("I! [tovrin] Successfully executed changeServiceToManual\n", r.stderr)

        values = registry_values(SERVICES_KEY + self.name)
        self.assertIsNotNone(values)
        self.assertEqual(values["Start"], ("REG_DWORD", "0x3"))
        self.assertEqual(values["DisplayName"][1], self.name)
        self.assertEqual(values["Description"][1], "RMM agent upgrade")
        self.assertEqual(values["ObjectName"][1], "LocalSystem")
        self.assertRegex(values["ImagePath"][1], r'tovrin\.exe"? --service-name "%s"$' % re.escape(self.name))
        self.assertIsNotNone(registry_values(EVENTLOG_KEY + self.name))

        again = "Failed to install %s: service %s already exists" % (self.name, self.name)
        r = self.tovrin("-service", "install")
        self.assertEqual(r.returncode, 1)
        self.assertRegex(r.stderr, r"fatal +E!  " + re.escape(again) + "\n")
        self.assertNotIn("Installing Updater Service", r.stderr)

        r = self.tovrin("-service", "install", "-noerror", "true")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("E! Error while stopping service  " + again + "\n", r.stderr)
        # The switch to manual start still runs, on the service that exists.
        self.assertIn("I! [tovrin] Successfully executed changeServiceToManual\n", r.stderr)

    def test_capitalised_action_is_unknown(self):
        r = self.tovrin("-service", "Install")
        self.assertEqual(r.returncode, 1)
        self.assertIn("E!  Unknown action Install\n", r.stderr)
        self.assertNotIn("changeServiceToManual", r.stderr)
        self.assertIsNone(service_state(self.name))

    def test_uninstall_removes_the_service_and_its_event_source(self):
        self.assertEqual(self.tovrin("-service", "install").returncode, 0)
        r = self.tovrin("-service", "uninstall")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("I! status is  2\n", r.stderr)
        self.assertIsNone(registry_values(SERVICES_KEY + self.name))
        self.assertIsNone(registry_values(EVENTLOG_KEY + self.name))

        missing = "Failed to uninstall %s: service %s is not installed" % (self.name, self.name)
        r = self.tovrin("-service", "uninstall")
        self.assertEqual(r.returncode, 1)
        self.assertIn("I! status is  0\n", r.stderr)
        self.assertRegex(r.stderr, r"info +E![^ ]")  # the failed status query, no blank after "E!"
        self.assertIn("E!  " + missing + "\n", r.stderr)
        r = self.tovrin("-service", "uninstall", "-noerror", "true")
        self.assertEqual(r.returncode, 0)
        self.assertIn("E! Error while stopping service  " + missing + "\n", r.stderr)

    def test_start_performs_one_run_as_the_service_and_stops(self):
        self.assertEqual(self.tovrin("-service", "install").returncode, 0)
        r = self.tovrin("-service", "start")
        self.assertEqual(r.returncode, 0, r.stderr)
        # Without an identity file the run ends at the identity step; the
        # service then reports itself stopped and its process ends.
        self.assertTrue(wait_for(lambda: "Error while processing assetinfo.conf file" in self.log()), self.log())
        self.assertTrue(wait_for(lambda: service_state(self.name) == 1), service_state(self.name))
        self.assertIn(" E! [tovrin] Unable to get serverkey.txt  assetinfo.conf - File Not Found\n", self.log())

        # A second start is a second run, in a new process.
        self.assertEqual(self.tovrin("-service", "start").returncode, 0)
        self.assertTrue(wait_for(lambda: self.log().count("Error while processing assetinfo.conf file") == 2))
        self.assertTrue(wait_for(lambda: service_state(self.name) == 1))


def main():
    global EXE, PROGRAMS
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--emulator", required=True, help="the Windows build's emulator (Wine)")
    args, rest = parser.parse_known_args()
    EXE = args.exe
    PROGRAMS = Programs(args.emulator)
    if not PROGRAMS.wine:
        parser.error("these tests drive the Windows build under Wine")
    run_tests([sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
