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

import identity_seal
from e2e_support import Programs, main as run_tests

EXE = ""
SEAL = ""
KEY_PAD = ""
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

    def seal(self, *args, token=None):
        """Writes HOME/conf/assetinfo.conf for this machine with the sealing tool;
        the asset token travels in a file, never on the command line."""
        out = os.path.join(self.home, "conf", "assetinfo.conf")
        if token is not None:
            token_file = os.path.join(self.home, "asset-token.txt")
            with open(token_file, "w") as f:
                f.write(token)
            args = (*args, "-asset-token-file", token_file)
        r = subprocess.run(EMULATOR + [SEAL, *args, "-out", out], capture_output=True, text=True,
                           timeout=120, stdin=subprocess.DEVNULL)
        if r.returncode != 0:
            raise AssertionError("sealidentity failed: " + r.stderr)
        return out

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
        # Without an identity file the run stops at the identity step.
        self.assertRegex(self.inst.log(),
                         re.compile("^" + STAMP + r" E! Error while processing assetinfo\.conf file Error loading ", re.M))
        # The supervisor's closing lines come after the log file is closed.
        self.assertIn("I! completed  runAgent \n", r.stderr)
        self.assertIn("I! calling runAgent  Error loading ", r.stderr)
        self.assertNotIn("runAgent", self.inst.log())

    def test_log_file_is_appended_with_utc_lines(self):
        self.inst.write("conf/serverkey.txt", "server = STAGE\r\nlocation = US\r\n")
        self.assertEqual(self.inst.run("-console").returncode, 0)
        first = self.inst.log()
        self.assertNotEqual(first, "")
        self.assertEqual(self.inst.run("-console").returncode, 0)
        both = self.inst.log()
        # The second run adds its lines after the first run's, which stay.
        self.assertTrue(both.startswith(first), both)
        self.assertGreater(len(both), len(first))
        lines = both.splitlines()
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

    def test_identity_sealed_only_in_the_config_directory_is_used(self):
        other = os.path.join(self.inst.home, "elsewhere")
        os.makedirs(other)
        self.inst.write("elsewhere/serverkey.txt", "server = STAGE\n")
        self.inst.seal("-tenant-id", "4242", "-asset-id", "77", "-enc-type", "1", token="secret-token")
        os.replace(os.path.join(self.inst.home, "conf", "assetinfo.conf"), os.path.join(other, "assetinfo.conf"))
        r = self.inst.run("-config-directory", other, "-console")
        self.assertEqual(r.returncode, 0, r.stderr)
        log = self.inst.log()
        # The identity decrypted from the other folder: the run goes on to
        # the version file, which is missing.
        self.assertNotIn("assetinfo.conf file", log)
        self.assertRegex(log, re.compile("^" + STAMP + r" E! \[updateManager\] unable to parse build version ", re.M))
        self.assertNotIn("secret-token", log + r.stderr)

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


class IdentityRun(unittest.TestCase):
    """Runs with an identity file sealed for this machine."""

    def setUp(self):
        self.inst = Installation()
        self.path = self.inst.seal("-tenant-id", "4242", "-asset-id", "77", "-enc-type", "1",
                                   "-service-name", "Agent Svc", token="secret-token")

    def tearDown(self):
        self.inst.remove()

    def test_sealed_identity_reaches_the_version_file(self):
        r = self.inst.run("--console")
        self.assertEqual(r.returncode, 0, r.stderr)
        log = self.inst.log()
        self.assertNotIn("assetinfo.conf file", log)
        self.assertRegex(log, re.compile("^" + STAMP + r" E! \[updateManager\] unable to parse build version ", re.M))
        self.assertRegex(log, re.compile("^" + STAMP + r" E! Error in Fetching agent version$", re.M))
        self.assertIn("I! [tovrin] Updating windowsservice_name to memory as Agent Svc", r.stderr)
        self.assertNotIn("secret-token", log + r.stderr)

    def test_with_a_version_file_the_run_reaches_the_upgrade_step(self):
        self.inst.write("patch/updateVersion.conf", "1234 upgrade\r\n")
        r = self.inst.run("--console")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn(" E! Error", self.inst.log())
        self.assertIn("I! calling runAgent  <nil>", r.stderr)

    def test_tampered_identity_ends_the_run(self):
        with open(self.path, newline="") as f:
            text = f.read()
        start = text.index('encasset_id = "') + len('encasset_id = "') + 40
        text = text[:start] + ("0" if text[start] != "0" else "1") + text[start + 1:]
        with open(self.path, "w", newline="") as f:
            f.write(text)
        r = self.inst.run("--console")
        self.assertEqual(r.returncode, 0, r.stderr)
        log = self.inst.log()
        self.assertRegex(log, re.compile("^" + STAMP + r" E! Tampered \[tenent\] assetId info\n\n", re.M))
        self.assertRegex(log, re.compile("^" + STAMP + r" E! Error while processing assetinfo.conf file "
                                         r"Error in decrypting tenent assetIdcipher: message authentication failed$",
                                         re.M))
        self.assertNotIn("Fetching agent version", log)


class MachineKey(unittest.TestCase):
    """The machine's keys as the program derives them, against the same
    properties read with the system's own tools."""

    def test_keys_match_what_the_system_reports(self):
        programs = Programs(EMULATOR)
        r = programs.run(SEAL, "-show-machine")
        self.assertEqual(r.returncode, 0, r.stderr)
        shown = dict(line.split("=", 1) for line in r.stdout.splitlines())
        uuid = identity_seal.machine_uuid(programs)
        self.assertIsNotNone(uuid, "the system's UUID cannot be read here")
        self.assertEqual(shown["uuid_key"], identity_seal.uuid_key(KEY_PAD, uuid))
        # Wine lists the host's interfaces with the host's indexes.
        self.assertEqual(shown["mac_address"], identity_seal.adapter_address())


def main():
    global EXE, SEAL, KEY_PAD, EMULATOR
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--seal", required=True)
    parser.add_argument("--key-pad", required=True)
    parser.add_argument("--emulator", default="")
    args, rest = parser.parse_known_args()
    EXE = args.exe
    SEAL = args.seal
    KEY_PAD = args.key_pad
    EMULATOR = shlex.split(args.emulator)
    run_tests([sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
