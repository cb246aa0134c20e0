#!/usr/bin/env python3
"""The whole upgrade road from a console run: the built updater in a sandbox
installation folder (with a blank in its path) against the mock management
server, with the test installer in each package and a real agent service
(the test agent service in Wine's service manager; on Linux a systemctl
stand-in named by TOVRIN_SYSTEMCTL).

The updater reaches the server through its built-in environment table. The
test points the STAGE_US entry at the mock server by rewriting, in its own
copy of the executable, the configured URL text with a local URL of the same
length (the scenario prefix of the mock server takes up the difference), and
shortens the built-in confirmation wait the same way. Nothing else of the
program is changed.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import e2e_support as support
import identity_seal
from e2e_support import (MockServer, Programs, check_identity_wire, local_url, main as run_tests, patched_copy, patched_wait,
                         tree, unique_name, wait_for, zip_bytes)

ARGS = None
PROGRAMS = None
SERVER = None
UUID_KEY = ""
WAIT_SECONDS = 3
ASSET_TOKEN = "e2e-asset-token-81d4a7"


def wine():
    return PROGRAMS.wine


def host_to_program(path):
    """A host path as the program under test sees it."""
    return PROGRAMS.path(path)


def mock(path, body):
    return SERVER.post(path, body)


def reports(scenario):
    return SERVER.reports(scenario)


class AgentService:
    """The agent's service as the updater controls it: a service of Wine's
    service control manager under a name of this test's own, or on Linux a
    systemctl stand-in placed first on PATH."""

    def __init__(self, work):
        self.work = work
        self.name = unique_name("QuillMar E2E Agent")
        if wine():
            PROGRAMS.create_service(self.name, '"%s" --name="%s" --log="%s"' % (
                host_to_program(ARGS.agent), self.name, host_to_program(os.path.join(work, "agent.log"))))
            PROGRAMS.start_service(self.name)
        else:
            self.bin = os.path.join(work, "systemctl-bin")
            os.makedirs(self.bin)
            path = os.path.join(self.bin, "systemctl")
            with open(path, "w") as f:
                f.write(SYSTEMCTL_STAND_IN)
            os.chmod(path, 0o755)
            with open(os.path.join(self.bin, "state"), "w") as f:
                f.write("active")

    def env(self):
        env = dict(os.environ)
        if not wine():
            env["TOVRIN_SYSTEMCTL"] = os.path.join(self.bin, "systemctl")
        return env

    def running(self):
        if wine():
            return PROGRAMS.service_state(self.name) == 4
        with open(os.path.join(self.bin, "state")) as f:
            return f.read().strip() == "active"

    def requests(self):
        """The stop and start requests the service received, in order."""
        if wine():
            try:
                with open(os.path.join(self.work, "agent.log")) as f:
                    lines = f.read().splitlines()
            except OSError:
                return []
            return [{"stop requested": "stop", "running": "start"}[l] for l in lines
                    if l in ("stop requested", "running")][1:]  # the first start is the test's own
        try:
            with open(os.path.join(self.bin, "calls")) as f:
                return [l.split()[1] for l in f.read().splitlines() if l.split()[0] == "--no-block"]
        except OSError:
            return []

    def remove(self):
        if wine() and not PROGRAMS.delete_service(self.name):
            raise AssertionError("the agent service %r stays installed" % self.name)


# A systemd stand-in for one service: "show" reports the state kept in the
# file "state", "start" and "stop" change it; every call is recorded.
SYSTEMCTL_STAND_IN = r"""#!/bin/sh
d=$(dirname "$0")
echo "$*" >> "$d/calls"
case "$1" in
  show) printf 'LoadState=loaded\nActiveState=%s\nSubState=x\nMainPID=0\n' "$(cat "$d/state")" ;;
  --no-block)
    case "$2" in
      start) echo active > "$d/state" ;;
      stop) echo inactive > "$d/state" ;;
    esac ;;
esac
exit 0
"""


class Installation(support.Installation):
    """HOME with the updater in HOME/bin, an agent and its identity. The
    updater copy talks to the mock server for both the management server and
    the log collector, and waits wait_seconds for the confirmation."""

    counter = 0

    def __init__(self, name, wait_seconds=WAIT_SECONDS):
        Installation.counter += 1
        self.name = name
        self.wait_seconds = wait_seconds
        self.work = tempfile.mkdtemp(prefix="qm_e2e_")
        super().__init__(os.path.join(self.work, "Quill Mar"))
        # Scenario names are short: they fill the configured URL's length.
        stage_url, self.scenario = local_url(SERVER.base, ARGS.stage_url, "e%d" % Installation.counter)
        lambda_url, self.collector_scenario = local_url(SERVER.base, ARGS.lambda_url, "e%d" % Installation.counter)
        self.exe = os.path.join(self.home, "bin", "tovrin.exe" if wine() else "tovrin")
        patched_copy(ARGS.exe, self.exe, [
            (ARGS.stage_url.encode(), stage_url.encode()),
            (ARGS.lambda_url.encode(), lambda_url.encode()),
            (ARGS.shutdown_timeout.encode(), patched_wait(ARGS.shutdown_timeout, wait_seconds).encode())])
        self.agent_program = os.path.join(self.home, "bin", "quillmar.exe")
        shutil.copy2(ARGS.sleeper, self.agent_program)
        self.write("bin/agent.dll", b"agent library 1.0")
        self.write("conf/serverkey.txt", b"server = STAGE\r\nlocation = US\r\n")
        self.write("patch/updateVersion.conf", b"1234 upgrade\r\n")
        self.agent_process = None
        self.agent = AgentService(self.work)
        self.seal()
        self.before = tree(self.home)

    def seal(self):
        """The identity, sealed for this machine by the independent script:
        what the server receives then shows that the updater decrypted it."""
        identity_seal.write_assetinfo(os.path.join(self.home, "conf", "assetinfo.conf"), UUID_KEY, 4242, 77, ASSET_TOKEN,
                                      self.agent.name)

    def start_agent_process(self):
        """Starts the old agent as a plain process, and returns once it shows
        among the processes the updater will list."""
        self.agent_process = PROGRAMS.launch(self.agent_program, "600")
        if not wait_for(lambda: PROGRAMS.running(self.agent_program), 30):
            raise AssertionError("the agent process did not show")

    def run(self):
        return PROGRAMS.run(self.exe, "--console", timeout=300, cwd=os.path.join(self.home, "bin"),
                            env=self.agent.env())

    def launch(self, out, err):
        """Starts a console run and returns at once; its output goes to the files given."""
        return PROGRAMS.launch(self.exe, "--console", stdout=out, stderr=err, cwd=os.path.join(self.home, "bin"),
                               env=self.agent.env())

    def failed_folders(self):
        return super().failed_folders(1234)

    def requests(self, endpoint):
        return SERVER.received(self.scenario, endpoint)

    def shipments(self):
        return SERVER.received(self.collector_scenario, "/sync")

    def remove(self):
        if self.agent_process is not None and self.agent_process.poll() is None:
            self.agent_process.kill()
            self.agent_process.wait()
        try:
            self.agent.remove()
        finally:
            shutil.rmtree(self.work, ignore_errors=True)
            super().remove()


def package(extra=None, installer_exit=None):
    entries = {
        "bin/quillmar.exe": b"agent 2.0",
        "bin/agent.dll": b"agent library 2.0",
        "bin/added.dll": b"only in 2.0",
        "conf/new.conf": b"new setting",
        "logs/never.log": b"a top-level logs folder is not installed",
    }
    with open(ARGS.installer, "rb") as f:
        entries["bin/installer.exe"] = f.read()
    if installer_exit:
        entries["bin/installer-exit.txt"] = installer_exit.encode()
    entries.update(extra or {})
    return zip_bytes(entries)


def offer(inst, data, md5=None):
    """Registers the package and answers the patch request with it."""
    SERVER.offer(inst.scenario, data, 1234, md5, name="p.zip")


class UpgradeRoad(unittest.TestCase):
    def start(self, scenario, wait_seconds=WAIT_SECONDS):
        inst = Installation(scenario, wait_seconds)
        self.addCleanup(inst.remove)
        return inst

    def assertRunEnds(self, inst, status, message):
        r = inst.run()
        self.assertEqual(r.returncode, 0, r.stderr)
        log = inst.log()
        self.assertEqual(reports(inst.scenario)[-1], (status, message), log)
        self.assertFalse(os.path.exists(os.path.join(inst.home, "patch", "updateVersion.conf")))
        self.assertIn(" I! Calling updAgent.Run \n", log)
        self.assertIn("E! [upgrade] error in Run while sending patch status  <nil> status %s \n"
                      % ("true" if status else "false"), log)
        return log

    def assertInstallationAsBefore(self, inst, may_add=()):
        now = tree(inst.home)
        for name, data in inst.before.items():
            self.assertEqual(now.get(name), data, name)
        self.assertEqual(sorted(set(now) - set(inst.before)), sorted(may_add))

    def test_outcomes_before_the_agent_is_touched(self):
        escape = zip_bytes({"bin/ok.txt": b"ok", "../escape.txt": b"outside"})
        cases = [
            # name, arrange, message, error line, download folder set aside
            ("no-package", lambda inst: None,
             "Download is not available or version 1234", "version download is not available ", False),
            ("patch-404", lambda inst: mock("/_mock/answer", {"scenario": inst.scenario, "endpoint": "getpatch",
                                                              "status": 404, "body": "no"}),
             "Unable to Fetch the patch information", "Error while fetching Updater Information", False),
            ("download-404", lambda inst: mock("/_mock/answer", {
                "scenario": inst.scenario, "endpoint": "getpatch",
                "json": {"action": "upgrade", "version": 1234, "mdsum": "00",
                         "downloadurl": "http://127.0.0.1:%d/t/%s/packages/none.zip" % (SERVER.ports["http"], inst.scenario)}}),
             "Error while downloading file", "Error while downloading filebad status: ", True),
            ("md5-mismatch", lambda inst: offer(inst, package(), md5="0" * 32),
             "Md5Sum mismatches with the file downloaded", "Md5Sum mismatches", True),
            ("zip-escape", lambda inst: offer(inst, escape),
             "Error while extracting zip folder", "is an illegal filepath", True),
        ]
        for name, arrange, message, error, set_aside in cases:
            with self.subTest(name):
                inst = self.start(name)
                arrange(inst)
                log = self.assertRunEnds(inst, False, message)
                self.assertIn(" E! [upgrade] error in Run while getting error message  ", log)
                self.assertIn(error, log)
                self.assertEqual(len(inst.failed_folders()), 1 if set_aside else 0, log)
                self.assertFalse(os.path.exists(os.path.join(inst.home, "patch", "1234")))
                self.assertFalse(os.path.exists(os.path.join(inst.work, "escape.txt")))
                self.assertInstallationAsBefore(inst)
                self.assertEqual(inst.agent.requests(), [])
                self.assertEqual(inst.installer_calls(), [])
                self.assertTrue(inst.agent.running())
                self.assertIn("I! [upgrade] DeleteVersionFile updFile = ", log)

    def test_install_failure_rolls_back(self):
        inst = self.start("install-fails")
        if wine():
            # A program named like a system one beside the updater (also its
            # current folder) records any start in bin/installer-calls.
            shutil.copy2(ARGS.installer, os.path.join(inst.home, "bin", "cmd.exe"))
            inst.before = tree(inst.home)
        inst.start_agent_process()
        offer(inst, package(installer_exit="preupgrade=3\n"))
        log = self.assertRunEnds(inst, False, "Agent upgrade failed and reverted to previous version")
        self.assertIn("PreUprade Invokation failed", log)
        self.assertEqual(reports(inst.scenario), [(False, "Agent upgrade failed and reverted to previous version")])
        self.assertInstallationAsBefore(inst)
        self.assertEqual([c["task"] for c in inst.installer_calls()], ["preupgrade", "prerevert", "postrevert"])
        self.assertInstallerArguments(inst)
        self.assertEqual(inst.agent.requests(), ["stop", "start"])
        self.assertTrue(inst.agent.running())
        self.assertIn("I! [upgrade] Terminating the process with pid and Name ", log)
        self.assertTrue(os.path.isdir(os.path.join(inst.home, "patch", "1234", "backup")))
        self.assertFalse(os.path.exists(os.path.join(inst.home, "bin", "installer-calls")))
        self.assertWire(inst, 1)

    def test_success_without_confirmation_rolls_back_after_the_wait(self):
        inst = self.start("no-confirmation")
        inst.start_agent_process()
        offer(inst, package())
        started = time.monotonic()
        log = self.assertRunEnds(inst, False, "Rolled back to previous version since service didn't communicate ")
        self.assertGreaterEqual(time.monotonic() - started, WAIT_SECONDS)
        self.assertEqual(reports(inst.scenario), [(True, "Successfully upgraded to 1234"),
                                                  (False, "Rolled back to previous version since service didn't communicate ")])
        self.assertIn("I! [upgrade] waitTillAgentRequestStop going to wait for  %ds" % WAIT_SECONDS, log)
        self.assertIn("waitTillAgentRequestStop initiating rollback", log)
        self.assertInstallationAsBefore(inst, may_add=["bin/added.dll", "bin/installer.exe", "conf/new.conf"])
        self.assertEqual([c["task"] for c in inst.installer_calls()],
                         ["preupgrade", "postupgrde", "prerevert", "postrevert"])
        self.assertInstallerArguments(inst)
        self.assertEqual(inst.agent.requests(), ["stop", "start", "stop", "start"])
        self.assertTrue(inst.agent.running())
        self.assertFalse(os.path.exists(os.path.join(inst.home, "logs", "never.log")))
        self.assertWire(inst, 2)

    def test_interrupt_during_the_wait_ends_the_run_as_confirmed(self):
        # The wait is long: only the interrupt can end it in time.
        inst = self.start("interrupt", wait_seconds=120)
        offer(inst, package())
        version_file = os.path.join(inst.home, "patch", "updateVersion.conf")
        log_file = os.path.join(inst.home, "logs", "upgrade.log")
        with tempfile.TemporaryFile() as err:
            proc = inst.launch(subprocess.DEVNULL, err)
            try:
                waiting = wait_for(lambda: os.path.exists(log_file)
                                   and "waitTillAgentRequestStop going to wait" in inst.log(), 60)
                if waiting:
                    proc.send_signal(signal.SIGINT)
                code = proc.wait(timeout=60)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
            err.seek(0)
            stderr = err.read().decode("utf-8", errors="replace")
        log = inst.log()
        self.assertTrue(waiting, log)
        self.assertEqual(code, 0, stderr)
        # The run went on past the interrupt: the version file deleted a
        # second time, the final report, the closing lines.
        self.assertEqual(reports(inst.scenario), [(True, "Successfully upgraded to 1234"), (True, "")], log)
        self.assertEqual(log.count("I! [upgrade] DeleteVersionFile updFile =  %s\n" % host_to_program(version_file)),
                         2, log)
        self.assertIn("I! [upgrade]  %s  already deleted\n" % host_to_program(version_file), log)
        self.assertIn("E! [upgrade] error in Run while sending patch status  <nil> status true \n", log)
        self.assertNotIn("initiating rollback", log)
        self.assertIn("I! completed  runAgent ", stderr)
        self.assertIn("I! calling runAgent  <nil>", stderr)
        self.assertEqual(tree(inst.home)["bin/agent.dll"], b"agent library 2.0")
        self.assertEqual(inst.agent.requests(), ["stop", "start"])
        self.assertTrue(inst.agent.running())

    def assertWire(self, inst, statuses):
        """The sealed identity on the wire: the identity headers on every
        patch request, the asset id in every status body, the asset token
        header and the ids in the body of every shipped entry."""
        patch = inst.requests("/rmm-web/rmmagent/getpatch")
        status = inst.requests("/rmm-web/rmmagent/patchstatus")
        self.assertEqual((len(patch), len(status)), (1, statuses))
        check_identity_wire(self, patch, status, inst.shipments(), ASSET_TOKEN)
        self.assertNotIn(ASSET_TOKEN, inst.log())

    def assertInstallerArguments(self, inst):
        down = host_to_program(os.path.join(inst.home, "patch", "1234"))
        for call in inst.installer_calls():
            self.assertEqual(call["args"], ["--patchDirectory=" + down,
                                            "--installDirectory=" + host_to_program(inst.home),
                                            "--intallType=" + call["task"]])


def setUpModule():
    global PROGRAMS, SERVER, UUID_KEY
    PROGRAMS = Programs(ARGS.emulator)
    uuid = identity_seal.machine_uuid(PROGRAMS)
    if uuid is None:
        raise AssertionError("the machine's UUID cannot be read here, so no identity can be sealed for it")
    UUID_KEY = identity_seal.uuid_key(ARGS.key_pad, uuid)
    SERVER = MockServer()
    # The agent's service must outlive the test's short Wine programs.
    PROGRAMS.keep_alive()


def tearDownModule():
    if PROGRAMS is not None:
        PROGRAMS.release()
    if SERVER is not None:
        SERVER.stop()


def main():
    global ARGS
    ARGS, rest = support.parse_road_arguments()
    run_tests([sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
