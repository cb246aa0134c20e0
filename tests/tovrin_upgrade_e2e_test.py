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
import argparse
import hashlib
import io
import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER_PY = os.path.join(HERE, "..", "tools", "testserver", "server.py")

ARGS = None
EMULATOR = []
SERVER = {}
SERVER_PROC = None
AGENT_SERVICE = "QuillMar E2E Agent"
WAIT_SECONDS = 3


def wine():
    return bool(EMULATOR)


def host_to_program(path):
    """A host path as the program under test sees it."""
    return "Z:" + path.replace("/", "\\") if wine() else path


def mock(path, body):
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (SERVER["http"], path),
                                 data=body if isinstance(body, bytes) else json.dumps(body).encode(), method="POST")
    with urllib.request.urlopen(req, timeout=30) as r:
        return json.loads(r.read() or b"null")


def received(scenario, endpoint):
    entries = mock("/_requests", {"listener": "http", "path_contains": "/t/%s/" % scenario})
    return [e for e in entries if e["path"].endswith(endpoint)]


def reports(scenario):
    out = []
    for e in received(scenario, "/rmm-web/rmmagent/patchstatus"):
        body = json.loads(e["body"])
        out.append((body["status"], body["message"]))
    return out


def patched_copy(src, dst, replacements):
    with open(src, "rb") as f:
        data = f.read()
    for old, new in replacements:
        assert len(old) == len(new), (old, new)
        count = data.count(old)
        if count == 0:
            raise AssertionError("%r not found in %s" % (old, src))
        data = data.replace(old, new)
    with open(dst, "wb") as f:
        f.write(data)
    shutil.copymode(src, dst)


def wait_for(predicate, seconds, step=0.2):
    """True once predicate holds, False when it still fails after the given seconds."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def tree(root, skip=("logs", "patch")):
    """Every file below root by relative path, with its bytes."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root)
        if rel_dir == ".":
            dirnames[:] = [d for d in dirnames if d not in skip]
        for name in filenames:
            path = os.path.join(dirpath, name)
            with open(path, "rb") as f:
                out[os.path.normpath(os.path.relpath(path, root)).replace(os.sep, "/")] = f.read()
    return out


def zip_bytes(entries):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries.items():
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            info.external_attr = (0o100755 if name.endswith(".exe") else 0o100644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    return buf.getvalue()


class AgentService:
    """The agent's service as the updater controls it."""

    def __init__(self, work):
        self.work = work
        if wine():
            exe = host_to_program(ARGS.agent)
            self.sc("create", AGENT_SERVICE, "binPath=",
                    '"%s" --name="%s" --log="%s"' % (exe, AGENT_SERVICE, host_to_program(os.path.join(work, "agent.log"))))
            self.sc("start", AGENT_SERVICE)
        else:
            self.bin = os.path.join(work, "systemctl-bin")
            os.makedirs(self.bin)
            path = os.path.join(self.bin, "systemctl")
            with open(path, "w") as f:
                f.write(SYSTEMCTL_STAND_IN)
            os.chmod(path, 0o755)
            with open(os.path.join(self.bin, "state"), "w") as f:
                f.write("active")

    def sc(self, *args):
        return subprocess.run(EMULATOR + ["sc", *args], capture_output=True, timeout=60, stdin=subprocess.DEVNULL)

    def env(self):
        env = dict(os.environ)
        if not wine():
            env["TOVRIN_SYSTEMCTL"] = os.path.join(self.bin, "systemctl")
        return env

    def running(self):
        if wine():
            out = self.sc("query", AGENT_SERVICE).stdout.decode("latin-1")
            return "RUNNING" in out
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
        if wine():
            self.sc("stop", AGENT_SERVICE)
            for _ in range(50):
                if not self.running():
                    break
                time.sleep(0.1)
            self.sc("delete", AGENT_SERVICE)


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


class Installation:
    """HOME with the updater in HOME/bin, an agent and its identity."""

    counter = 0

    def __init__(self, name, wait_seconds=WAIT_SECONDS):
        Installation.counter += 1
        self.name = name
        self.wait_seconds = wait_seconds
        # Scenario names are short: they fill the configured URL's length.
        self.scenario = "e%d" % Installation.counter
        self.work = tempfile.mkdtemp(prefix="qm_e2e_")
        self.home = os.path.join(self.work, "Quill Mar")
        for sub in ("bin", "conf", "patch"):
            os.makedirs(os.path.join(self.home, sub))
        exe_name = "tovrin.exe" if wine() else "tovrin"
        self.exe = os.path.join(self.home, "bin", exe_name)
        patched_copy(ARGS.exe, self.exe, self.replacements())
        shutil.copy2(ARGS.sleeper, os.path.join(self.home, "bin", "quillmar.exe"))
        self.write("bin/agent.dll", b"agent library 1.0")
        self.write("conf/serverkey.txt", b"server = STAGE\r\nlocation = US\r\n")
        self.write("patch/updateVersion.conf", b"1234 upgrade\r\n")
        self.seal()
        self.agent = AgentService(self.work)
        self.before = tree(self.home)
        self.agent_process = None

    def replacements(self):
        base = "http://127.0.0.1:%d/t/" % SERVER["http"]
        url = ARGS.stage_url.encode()
        pad = len(url) - len(base)
        self.scenario = (self.scenario + "-" * pad)[:pad]
        new_timeout = ("%ds" % self.wait_seconds).rjust(len(ARGS.shutdown_timeout), "0")
        return [(url, (base + self.scenario).encode()), (ARGS.shutdown_timeout.encode(), new_timeout.encode())]

    def write(self, rel, data):
        path = os.path.join(self.home, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def seal(self):
        out = os.path.join(self.home, "conf", "assetinfo.conf")
        token_file = os.path.join(self.work, "asset-token.txt")
        with open(token_file, "w") as f:
            f.write("tok")
        r = subprocess.run(EMULATOR + [ARGS.seal, "-tenant-id", "4242", "-asset-id", "77",
                                       "-asset-token-file", host_to_program(token_file),
                                       "-enc-type", "1", "-service-name", AGENT_SERVICE,
                                       "-out", host_to_program(out)],
                           capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
        if r.returncode != 0:
            raise AssertionError("sealidentity failed: " + r.stderr)

    def start_agent_process(self):
        self.agent_process = subprocess.Popen(
            EMULATOR + [os.path.join(self.home, "bin", "quillmar.exe"), "600"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1.0 if wine() else 0.2)

    def run(self):
        return subprocess.run(EMULATOR + [self.exe, "--console"], capture_output=True, text=True, timeout=300,
                              stdin=subprocess.DEVNULL, cwd=os.path.join(self.home, "bin"), env=self.agent.env())

    def launch(self, out, err):
        """Starts a console run and returns at once; its output goes to the files given."""
        return subprocess.Popen(EMULATOR + [self.exe, "--console"], stdout=out, stderr=err,
                                stdin=subprocess.DEVNULL, cwd=os.path.join(self.home, "bin"), env=self.agent.env())

    def log(self):
        with open(os.path.join(self.home, "logs", "upgrade.log"), newline="") as f:
            return f.read()

    def installer_calls(self):
        try:
            with open(self.home + ".installer-calls") as f:
                return [json.loads(l) for l in f.read().splitlines()]
        except OSError:
            return []

    def failed_folders(self):
        root = os.path.join(self.home, "patch", "failedupgrade", "1234")
        return sorted(os.listdir(root)) if os.path.isdir(root) else []

    def remove(self):
        if self.agent_process is not None and self.agent_process.poll() is None:
            self.agent_process.kill()
            self.agent_process.wait()
        self.agent.remove()
        shutil.rmtree(self.work, ignore_errors=True)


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
    mock("/_mock/package/p.zip?scenario=" + inst.scenario, data)
    url = "http://127.0.0.1:%d/t/%s/packages/p.zip" % (SERVER["http"], inst.scenario)
    mock("/_mock/answer", {"scenario": inst.scenario, "endpoint": "getpatch",
                           "json": {"action": "upgrade", "version": 1234, "downloadurl": url,
                                    "mdsum": md5 or hashlib.md5(data).hexdigest()}})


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
                         "downloadurl": "http://127.0.0.1:%d/t/%s/packages/none.zip" % (SERVER["http"], inst.scenario)}}),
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

    def assertInstallerArguments(self, inst):
        down = host_to_program(os.path.join(inst.home, "patch", "1234"))
        for call in inst.installer_calls():
            self.assertEqual(call["args"], ["--patchDirectory=" + down,
                                            "--installDirectory=" + host_to_program(inst.home),
                                            "--intallType=" + call["task"]])


def setUpModule():
    global SERVER_PROC, SERVER
    work = tempfile.mkdtemp(prefix="qm_e2e_server_")
    SERVER_PROC = subprocess.Popen([sys.executable, SERVER_PY, "--dir", work], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, text=True)
    SERVER = json.loads(SERVER_PROC.stdout.readline())
    shortest = len("http://127.0.0.1:%d/t/e99" % SERVER["http"])
    if len(ARGS.stage_url) < shortest:
        raise unittest.SkipTest("the configured STAGE_US URL %s is shorter than a mock server URL" % ARGS.stage_url)


def tearDownModule():
    SERVER_PROC.stdin.close()
    SERVER_PROC.wait(timeout=10)


def main():
    global ARGS, EMULATOR
    parser = argparse.ArgumentParser()
    for name in ("--exe", "--seal", "--installer", "--sleeper", "--stage-url", "--shutdown-timeout"):
        parser.add_argument(name, required=True)
    parser.add_argument("--agent", default="")
    parser.add_argument("--emulator", default="")
    ARGS, rest = parser.parse_known_args()
    EMULATOR = shlex.split(ARGS.emulator)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
