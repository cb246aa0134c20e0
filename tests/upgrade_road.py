#!/usr/bin/env python3
"""The upgrade road under Wine with both programs as real services of Wine's
service control manager: the mock management server and log collector, a
sandbox installation with a sealed identity, the agent (the test agent
service, copied as bin\\quillmar.exe), the updater installed with
`tovrin --service install` and started as a service, and a package of new
agent files with the test installer.

The updater reaches the mock server through its built-in environment table:
each installation runs its own copy of tovrin.exe in which the STAGE_US
management and collector URLs are overwritten with local URLs of the same
length (the mock server's scenario prefix takes up the difference), and the
built-in confirmation wait with a shorter one. Nothing else of the program
is changed.

The new agent confirms the upgrade because the package carries
bin\\agent-confirm.txt naming the updater's service: the test agent asks that
service to stop once it runs. The old agent has no such file, so the same
service definition starts an agent that does not confirm.

Used by scripts/demo (run this file) and by the end-to-end tests
(tovrin_road_service_test.py).
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

# The file-tree reader, the package writer and the polling helper of the
# console road's tests serve this road too.
from tovrin_upgrade_e2e_test import tree, wait_for, zip_bytes  # noqa: F401 (tree is used by the tests through this module)

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER_PY = os.path.join(HERE, "..", "tools", "testserver", "server.py")

VERSION = 1234
ASSET_TOKEN = "road-asset-token-5f2c9e"
OLD_AGENT_TAG = b"\0QuillMar test agent 1.0\0"
NEW_AGENT_TAG = b"\0QuillMar test agent 2.0\0"

STOPPED, RUNNING = 1, 4


class Wine:
    """Runs Windows programs and the service control manager's tools."""

    def __init__(self, emulator, prefix):
        self.emulator = list(emulator)
        self.prefix = prefix
        self.keeper = None

    def run(self, *args, cwd=None, timeout=120):
        """Runs a program to its end. Its output goes through files, not
        pipes: a Wine background process the program starts (the WMI or RPC
        service) inherits its standard streams and would hold a pipe open
        long after the program ended."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            r = subprocess.run(self.emulator + list(args), stdout=out, stderr=err, timeout=timeout,
                               stdin=subprocess.DEVNULL, cwd=cwd)
            out.seek(0)
            err.seek(0)
            decode = lambda f: f.read().decode("utf-8", errors="replace")
            return subprocess.CompletedProcess(r.args, r.returncode, decode(out), decode(err))

    def path(self, host_path):
        """A host path as a Windows program sees it: C:\\ inside the prefix's
        drive_c, Z:\\ (the host's root) elsewhere."""
        host_path = os.path.abspath(host_path)
        drive_c = os.path.join(self.prefix, "drive_c")
        if host_path.startswith(drive_c + os.sep):
            return "C:\\" + os.path.relpath(host_path, drive_c).replace("/", "\\")
        return "Z:" + host_path.replace("/", "\\")

    def service_state(self, name):
        """STATE of `sc query`: 1 stopped, 3 stop pending, 4 running; None when not installed."""
        m = re.search(r"STATE\s+:\s+(\d+)", self.run("sc", "query", name).stdout)
        return int(m.group(1)) if m else None

    def keep_alive(self):
        """Wine ends services once no ordinary Wine process is left: one idle
        console stays while services must run."""
        if self.keeper is None:
            self.keeper = subprocess.Popen(self.emulator + ["cmd", "/k"], stdin=subprocess.PIPE,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def release(self):
        if self.keeper is not None:
            self.keeper.stdin.close()
            try:
                self.keeper.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.keeper.kill()
                self.keeper.wait()
            self.keeper = None


class MockServer:
    """tools/testserver with the mock management server and collector."""

    def __init__(self):
        self.work = tempfile.mkdtemp(prefix="qm_road_server_")
        self.proc = subprocess.Popen([sys.executable, SERVER_PY, "--dir", self.work], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.ports = json.loads(self.proc.stdout.readline())
        self.base = "http://127.0.0.1:%d" % self.ports["http"]

    def post(self, path, body):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method="POST")
        with urllib.request.urlopen(req, timeout=30) as r:
            return json.loads(r.read() or b"null")

    def received(self, scenario, endpoint):
        entries = self.post("/_requests", {"listener": "http", "path_contains": "/t/%s/" % scenario})
        return [e for e in entries if e["path"].endswith(endpoint)]

    def reports(self, scenario):
        """(status, message) of every patch status report, in order."""
        return [(json.loads(e["body"])["status"], json.loads(e["body"])["message"])
                for e in self.received(scenario, "/rmm-web/rmmagent/patchstatus")]

    def collected(self, scenario):
        """The raw bodies the log collector received."""
        return [e["body"] for e in self.received(scenario, "/sync")]

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)
        shutil.rmtree(self.work, ignore_errors=True)


def collected_messages(bodies):
    """The message of every shipped entry: each body is one object whose
    "events" hold "payload" lists of {"message", "name"}."""
    out = []
    for body in bodies:
        try:
            shipped = json.loads(body)
        except ValueError:
            out.append("(not JSON) " + body)
            continue
        for event in shipped.get("events", []):
            out += [str(p.get("message")) for p in event.get("payload", [])]
    return out


class Builds:
    """The built Windows programs the road needs, and the settings compiled into tovrin."""

    def __init__(self, tovrin, seal, agent, installer, stage_url, lambda_url, shutdown_timeout):
        self.tovrin, self.seal, self.agent, self.installer = tovrin, seal, agent, installer
        self.stage_url, self.lambda_url, self.shutdown_timeout = stage_url, lambda_url, shutdown_timeout

    @classmethod
    def from_tree(cls, build_dir):
        """Programs and settings of a configured build folder (build/windows)."""
        cache = {}
        with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
            for line in f:
                m = re.match(r"^(QM_\w+):\w+=(.*)$", line.rstrip("\n"))
                if m:
                    cache[m.group(1)] = m.group(2)
        binary = lambda name: os.path.join(build_dir, "bin", name + ".exe")
        return cls(binary("tovrin"), binary("sealidentity"), binary("testagent"), binary("testinstaller"),
                   cache["QM_STAGE_US_RMM_URL"], cache["QM_STAGE_US_RMM_LAMBDA_URL"], cache["QM_SHUTDOWN_TIMEOUT"])


def _local_url(server, url, scenario):
    """A URL of the mock server, scenario prefix included, as long as url."""
    base = server.base + "/t/"
    pad = len(url) - len(base) - len(scenario)
    if pad < 0:
        raise ValueError("the built-in URL %s is too short for a mock server URL" % url)
    return base + scenario + "-" * pad, scenario + "-" * pad


class Road:
    """One installation and its two services, from layout to removal."""

    def __init__(self, wine, server, builds, home, name, wait_seconds):
        self.wine, self.server, self.builds = wine, server, builds
        self.home = home
        self.agent_name = "QuillMar Road Agent " + name
        self.updater_name = "QuillMar Road Updater " + name
        self.wait_seconds = wait_seconds
        self.exe = os.path.join(home, "bin", "tovrin.exe")
        self.agent_log = home + ".agent.log"
        self.outputs = []  # every output of the programs run, for the token check
        self.stage_url, self.scenario = _local_url(server, builds.stage_url, name)
        self.lambda_url, self.collector_scenario = _local_url(server, builds.lambda_url, name)
        self.before = {}

    # -- layout ---------------------------------------------------------

    def lay_out(self):
        shutil.rmtree(self.home, ignore_errors=True)
        for stale in (self.agent_log, self.home + ".installer-calls"):
            if os.path.exists(stale):
                os.remove(stale)
        for sub in ("bin", "conf", "patch"):
            os.makedirs(os.path.join(self.home, sub))
        self._patched_tovrin()
        with open(self.builds.agent, "rb") as f:
            self.agent_bytes = f.read()
        with open(self.builds.installer, "rb") as f:
            self.installer_bytes = f.read()
        self.write("bin/quillmar.exe", self.agent_bytes + OLD_AGENT_TAG)
        self.write("bin/agent.dll", b"agent library 1.0")
        self.write("bin/installer.exe", self.installer_bytes)
        self.write("conf/serverkey.txt", b"server = STAGE\r\nlocation = US\r\n")
        self.write("patch/updateVersion.conf", b"%d upgrade\r\n" % VERSION)
        token_file = os.path.join(os.path.dirname(self.home), "asset-token.txt")
        with open(token_file, "w") as f:
            f.write(ASSET_TOKEN)
        r = self.wine.run(self.builds.seal, "-tenant-id", "4242", "-asset-id", "77",
                          "-asset-token-file", self.wine.path(token_file),
                          "-enc-type", "1", "-service-name", self.agent_name,
                          "-updater-service-name", self.updater_name,
                          "-out", self.wine.path(os.path.join(self.home, "conf", "assetinfo.conf")))
        if r.returncode != 0:
            raise RuntimeError("sealidentity failed: " + r.stderr)
        self.before = tree(self.home)

    def _patched_tovrin(self):
        with open(self.builds.tovrin, "rb") as f:
            data = f.read()
        timeout = ("%ds" % self.wait_seconds).rjust(len(self.builds.shutdown_timeout), "0")
        for old, new in ((self.builds.stage_url, self.stage_url), (self.builds.lambda_url, self.lambda_url),
                         (self.builds.shutdown_timeout, timeout)):
            old, new = old.encode(), new.encode()
            if len(old) != len(new) or old not in data:
                raise RuntimeError("cannot point %s at %s in tovrin.exe" % (old, new))
            data = data.replace(old, new)
        with open(self.exe, "wb") as f:
            f.write(data)

    def write(self, rel, data):
        path = os.path.join(self.home, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    # -- the package ----------------------------------------------------

    def package(self, confirm=True, installer_exit=None):
        """New agent files and the installer; the new agent confirms unless told not to."""
        entries = {
            "bin/quillmar.exe": self.agent_bytes + NEW_AGENT_TAG,
            "bin/agent.dll": b"agent library 2.0",
            "bin/installer.exe": self.installer_bytes,
        }
        if confirm:
            entries["bin/agent-confirm.txt"] = self.updater_name.encode() + b"\r\n"
        if installer_exit:
            entries["bin/installer-exit.txt"] = installer_exit.encode()
        return zip_bytes(entries)

    def offer(self, data, md5=None):
        """Serves the package and answers the patch request with it and its MD5."""
        self.server.post("/_mock/package/agent.zip?scenario=" + self.scenario, data)
        self.server.post("/_mock/answer", {
            "scenario": self.scenario, "endpoint": "getpatch",
            "json": {"action": "upgrade", "version": VERSION, "mdsum": md5 or hashlib.md5(data).hexdigest(),
                     "downloadurl": "%s/t/%s/packages/agent.zip" % (self.server.base, self.scenario)}})

    # -- services -------------------------------------------------------

    def tovrin(self, *args):
        r = self.wine.run(self.exe, *args, cwd=os.path.join(self.home, "bin"))
        self.outputs += [r.stdout, r.stderr]
        return r

    def install_services(self):
        """The old agent as a running service, then the updater's own service."""
        self.wine.keep_alive()
        bin_path = '"%s" --name="%s" --log="%s"' % (self.wine.path(os.path.join(self.home, "bin", "quillmar.exe")),
                                                   self.agent_name, self.wine.path(self.agent_log))
        r = self.wine.run("sc", "create", self.agent_name, "binPath=", bin_path)
        if r.returncode != 0:
            raise RuntimeError("sc create failed: " + r.stdout + r.stderr)
        self.wine.run("sc", "start", self.agent_name)
        if not wait_for(lambda: self.wine.service_state(self.agent_name) == RUNNING, 30):
            raise RuntimeError("the agent service did not start")
        r = self.tovrin("--service", "install")
        if r.returncode != 0:
            raise RuntimeError("tovrin --service install failed: " + r.stderr)
        return r

    def start_updater(self):
        r = self.tovrin("--service", "start")
        if r.returncode != 0:
            raise RuntimeError("tovrin --service start failed: " + r.stderr)
        return r

    def wait_updater_stopped(self, seconds=120):
        return wait_for(lambda: self.wine.service_state(self.updater_name) == STOPPED, seconds, step=0.1)

    def updater_processes(self):
        """Ids of the live processes that run this installation's tovrin.exe.
        Wine gives a Windows program's process its Windows command line."""
        exe = self.wine.path(self.exe).encode()
        pids = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    command = f.read()
                with open("/proc/%s/stat" % pid, "rb") as f:
                    state = f.read().rsplit(b")", 1)[1].split()[0]
            except (OSError, IndexError):
                continue  # ended meanwhile
            if command.startswith(exe) and state != b"Z":
                pids.append(int(pid))
        return pids

    def remove_services(self):
        """Uninstalls the updater and deletes the agent's service; both must be gone."""
        r = self.tovrin("--service", "uninstall", "--noerror", "true")
        self.wine.run("sc", "stop", self.agent_name)
        wait_for(lambda: self.wine.service_state(self.agent_name) in (STOPPED, None), 30)
        self.wine.run("sc", "delete", self.agent_name)
        return r

    # -- what the road left ---------------------------------------------

    def log(self):
        try:
            with open(os.path.join(self.home, "logs", "upgrade.log"), newline="", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def agent_events(self):
        """The agent service's own event lines ("running", "stop requested", "confirm ...: ok")."""
        try:
            with open(self.agent_log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def installer_tasks(self):
        try:
            with open(self.home + ".installer-calls") as f:
                return [json.loads(line)["task"] for line in f.read().splitlines()]
        except FileNotFoundError:
            return []

    def failed_folders(self):
        root = os.path.join(self.home, "patch", "failedupgrade", str(VERSION))
        return sorted(os.listdir(root)) if os.path.isdir(root) else []

    def reports(self):
        return self.server.reports(self.scenario)

    def collected(self):
        return self.server.collected(self.collector_scenario)

    def token_seen(self):
        """Where the asset token shows in the run's outputs, log and shipped entries."""
        places = {"program output": "".join(self.outputs), "upgrade.log": self.log(),
                  "collector": "".join(self.collected()), "agent log": "\n".join(self.agent_events())}
        return [name for name, text in places.items() if ASSET_TOKEN in text]


def describe(files):
    """One line per file: size and the start of its MD5."""
    return ["%-24s %9d  md5 %s" % (name, len(data), hashlib.md5(data).hexdigest()[:12])
            for name, data in sorted(files.items())]


# -- the demo -------------------------------------------------------------

def _phase(text):
    print("-- " + text, flush=True)


def _show(title, lines):
    print("== " + title)
    for item in lines:
        for line in item.rstrip("\n").split("\n"):
            print("  " + line)
    print(flush=True)


def play(road, confirm, title):
    print("\n######## %s ########" % title, flush=True)
    _phase("laying out %s (sealed identity, serverkey.txt, version file, old agent)" % road.wine.path(road.home))
    road.lay_out()
    _phase("serving a package of new agent files with its MD5 (the new agent %s)"
           % ("confirms" if confirm else "never confirms"))
    road.offer(road.package(confirm=confirm))
    _phase("installing the agent service '%s' and the updater service '%s'" % (road.agent_name, road.updater_name))
    road.install_services()
    _phase("starting the updater service (confirmation wait %ds)" % road.wait_seconds)
    started = time.monotonic()
    road.start_updater()
    if not road.wait_updater_stopped(road.wait_seconds + 120):
        print("!! the updater service did not stop", flush=True)
    _phase("the updater service stopped after %.1f s" % (time.monotonic() - started))
    after = tree(road.home)
    _show("reports the server received", ["status=%s message=%r" % r for r in road.reports()])
    _show("log lines the collector received", collected_messages(road.collected()))
    _show("upgrade.log", road.log().splitlines())
    _show("agent service events", road.agent_events())
    _show("installer calls", road.installer_tasks())
    _show("installation before", describe(road.before))
    _show("installation after", describe(after))
    if not confirm:
        print("installation byte-identical to before: %s" % ("yes" if after == road.before else "NO"))
    _phase("removing both services")
    road.remove_services()
    seen = road.token_seen()
    print("asset token in outputs, log or shipped entries: %s" % (", ".join(seen) if seen else "none"), flush=True)
    return after


def main():
    parser = argparse.ArgumentParser(description="Plays the upgrade road under Wine with real services.")
    parser.add_argument("--build", required=True, help="the configured Windows build folder")
    parser.add_argument("--wine", required=True, help="the wine64 program")
    parser.add_argument("--timeout-wait", type=int, default=8, help="confirmation wait of the rolled-back road, s")
    args = parser.parse_args()
    prefix = os.environ["WINEPREFIX"]
    wine = Wine([args.wine], prefix)
    builds = Builds.from_tree(args.build)
    root = os.path.join(prefix, "drive_c", "QuillMar Demo")
    _phase("starting the mock management server and log collector")
    server = MockServer()
    print("   listening on %s" % server.base, flush=True)
    try:
        play(Road(wine, server, builds, os.path.join(root, "confirmed", "Agent"), "d1", 120),
             confirm=True, title="upgrade confirmed by the new agent")
        rolled = Road(wine, server, builds, os.path.join(root, "rolled back", "Agent"), "d2", args.timeout_wait)
        play(rolled, confirm=False, title="no confirmation: rollback")
    finally:
        wine.release()
        server.stop()


if __name__ == "__main__":
    main()
