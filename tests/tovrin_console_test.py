#!/usr/bin/env python3
"""End-to-end runs of the built updater from a console, in a sandboxed
installation folder: HOME/bin/tovrin, HOME/conf, HOME/patch, HOME/logs.

The same script runs the native binary and, given --emulator, the Windows
binary under Wine.
"""
import argparse
import os
import re
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

EXE = ""
EMULATOR = []

STAMP = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"


class Installation:
    """A throwaway installation folder with the updater in HOME/bin."""

    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="qm_home_")
        for sub in ("bin", "conf", "patch"):
            os.makedirs(os.path.join(self.home, sub))
        self.exe = os.path.join(self.home, "bin", os.path.basename(EXE))
        shutil.copy2(EXE, self.exe)

    def write(self, relpath, text):
        path = os.path.join(self.home, relpath)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", newline="") as f:
            f.write(text)
        return path

    def run(self, *args):
        return subprocess.run(EMULATOR + [self.exe, *args], capture_output=True, text=True,
                              timeout=120, stdin=subprocess.DEVNULL, cwd=self.home)

    def log(self):
        path = os.path.join(self.home, "logs", "upgrade.log")
        with open(path, newline="") as f:
            return f.read()

    def remove(self):
        shutil.rmtree(self.home, ignore_errors=True)


class ConsoleRun(unittest.TestCase):
    def setUp(self):
        self.inst = Installation()

    def tearDown(self):
        self.inst.remove()

    def test_missing_serverkey_is_logged_and_the_run_ends_with_zero(self):
        r = self.inst.run("--console")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(self.inst.log(),
                         re.compile("^" + STAMP + r" E! \[tovrin\] Unable to get serverkey\.txt  "
                                    r"assetinfo\.conf - File Not Found\n", re.M))
        # The supervisor's closing lines come after the log file is closed.
        self.assertIn("I! completed  runAgent ", r.stderr)
        self.assertIn("I! calling runAgent  <nil>", r.stderr)
        self.assertNotIn("runAgent", self.inst.log())

    def test_log_file_is_appended_with_utc_lines(self):
        self.inst.write("conf/serverkey.txt", "server = STAGE\r\nlocation = US\r\n")
        for _ in range(2):
            self.assertEqual(self.inst.run("-console").returncode, 0)
        lines = self.inst.log().splitlines()
        self.assertTrue(all(re.match(STAMP + " ", line) for line in lines if line), lines)
        if os.name == "posix" and not EMULATOR:
            mode = stat.S_IMODE(os.stat(os.path.join(self.inst.home, "logs", "upgrade.log")).st_mode)
            self.assertEqual(mode & 0o022, 0)

    def test_config_directory_replaces_conf_for_the_run_only(self):
        other = os.path.join(self.inst.home, "elsewhere")
        self.inst.write("elsewhere/serverkey.txt", "server = STAGE\n")
        r = self.inst.run("-config-directory", other, "-console")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("Unable to get serverkey.txt", self.inst.log())
        # The entry still looked for the service names in the default folder.
        self.assertIn("E! [Tovrin] updateServiceInfo -  assetinfo.conf - File Not Found", r.stderr)

    def test_service_names_come_from_assetinfo_or_defaults(self):
        self.inst.write("conf/assetinfo.conf",
                        '[tenent]\nwindowsservice_name = "Agent X"\nwindowsservice_name_tovrin = ""\n')
        r = self.inst.run("--console")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("I! [tovrin] Updating windowsservice_name to memory as Agent X\n", r.stderr)
        self.assertIn("I! [tovrin] Updating windowsservice_name_tovrin to memory as \n", r.stderr)
        self.assertIn("I! [tovrin] windowsservice_displayname is set to default - QuillMar Agent\n", r.stderr)

    def test_help_exits_zero_and_prints_only_the_first_line(self):
        for flag in ("-h", "--help"):
            r = self.inst.run(flag)
            self.assertEqual(r.returncode, 0)
            self.assertEqual(r.stdout, "")
            lines = r.stderr.splitlines()
            self.assertEqual(len(lines), 1, r.stderr)
            self.assertIn("Main method is called", lines[0])
            self.assertFalse(os.path.exists(os.path.join(self.inst.home, "logs")))

    def test_undefined_flag_complains_and_exits_zero(self):
        r = self.inst.run("-nosuchflag")
        self.assertEqual(r.returncode, 0)
        self.assertIn("flag provided but not defined: -nosuchflag\n", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.inst.home, "logs")))


def main():
    global EXE, EMULATOR
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--emulator", default="")
    args, rest = parser.parse_known_args()
    EXE = args.exe
    EMULATOR = shlex.split(args.emulator)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
