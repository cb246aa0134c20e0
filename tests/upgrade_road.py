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
import sys
import time

from e2e_support import (STOPPED, Installation, MockServer, Programs, local_url, patched_copy, patched_wait, tree,
                         unique_name, wait_for, zip_bytes)

VERSION = 1234
TENANT_ID = "4242"
ASSET_ID = "77"
ASSET_TOKEN = "road-asset-token-5f2c9e"
OLD_AGENT_TAG = b"\0QuillMar test agent 1.0\0"
NEW_AGENT_TAG = b"\0QuillMar test agent 2.0\0"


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


class Road(Installation):
    """One installation and its two services, from layout to removal. With
    https the updater talks to the mock server over TLS as localhost, and
    trusts it only because the test CA is among the prefix's roots."""

    def __init__(self, wine, server, builds, home, name, wait_seconds, https=False):
        self.wine, self.server, self.builds = wine, server, builds
        self.home = home
        self.agent_name = unique_name("QuillMar Road Agent " + name)
        self.updater_name = unique_name("QuillMar Road Updater " + name)
        self.wait_seconds = wait_seconds
        self.https = https
        self.listener = "https" if https else "http"
        self.exe = os.path.join(home, "bin", "tovrin.exe")
        self.agent_log = home + ".agent.log"
        self.outputs = []  # every output of the programs run, for the token check
        base = server.https_base if https else server.base
        self.stage_url, self.scenario = local_url(base, builds.stage_url, name)
        self.lambda_url, self.collector_scenario = local_url(base, builds.lambda_url, name)
        self.before = {}

    # -- layout ---------------------------------------------------------

    def lay_out(self):
        Installation.__init__(self, self.home)
        if os.path.exists(self.agent_log):
            os.remove(self.agent_log)
        patched_copy(self.builds.tovrin, self.exe, [
            (self.builds.stage_url.encode(), self.stage_url.encode()),
            (self.builds.lambda_url.encode(), self.lambda_url.encode()),
            (self.builds.shutdown_timeout.encode(), patched_wait(self.builds.shutdown_timeout, self.wait_seconds).encode())])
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
        r = self.wine.run(self.builds.seal, "-tenant-id", TENANT_ID, "-asset-id", ASSET_ID,
                          "-asset-token-file", self.wine.path(token_file),
                          "-enc-type", "1", "-service-name", self.agent_name,
                          "-updater-service-name", self.updater_name,
                          "-out", self.wine.path(os.path.join(self.home, "conf", "assetinfo.conf")))
        if r.returncode != 0:
            raise RuntimeError("sealidentity failed: " + r.stderr)
        self.before = tree(self.home)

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
        self.server.offer(self.scenario, data, VERSION, md5)

    # -- services -------------------------------------------------------

    def tovrin(self, *args):
        r = self.wine.run(self.exe, *args, cwd=os.path.join(self.home, "bin"))
        self.outputs += [r.stdout, r.stderr]
        return r

    def install_services(self, agent_start="demand"):
        """The old agent as a running service (starting as agent_start says),
        then the updater's own service."""
        self.wine.keep_alive()
        bin_path = '"%s" --name="%s" --log="%s"' % (self.wine.path(os.path.join(self.home, "bin", "quillmar.exe")),
                                                   self.agent_name, self.wine.path(self.agent_log))
        self.wine.create_service(self.agent_name, bin_path, agent_start)
        self.wine.start_service(self.agent_name)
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

    def updater_running(self):
        """Whether a live process runs this installation's tovrin.exe."""
        return self.wine.running(self.exe)

    def remove_services(self):
        """Uninstalls the updater and deletes the agent's service; both must be gone."""
        r = self.tovrin("--service", "uninstall", "--noerror", "true")
        self.wine.delete_service(self.agent_name)
        return r

    # -- what the road left ---------------------------------------------

    def agent_events(self):
        """The agent service's own event lines ("running", "stop requested", "confirm ...: ok")."""
        try:
            with open(self.agent_log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def failed_folders(self):
        return super().failed_folders(VERSION)

    def requests(self, endpoint):
        return self.server.received(self.scenario, endpoint, self.listener)

    def reports(self):
        return self.server.reports(self.scenario, self.listener)

    def shipments(self):
        return self.server.received(self.collector_scenario, "/sync", self.listener)

    def collected(self):
        """The bodies of every shipped entry, in order."""
        return [e["body"] for e in self.shipments()]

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


SUCCESS = (True, "Successfully upgraded to %d" % VERSION)
CONFIRMED = (True, "")
TIMED_OUT = (False, "Rolled back to previous version since service didn't communicate ")


def play(road, confirm, title):
    """Plays one road and shows what it left; returns what went wrong (empty when the road ended as it must)."""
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
    problems = []
    if not road.wait_updater_stopped(road.wait_seconds + 120):
        problems.append("the updater service did not stop")
    _phase("the updater service stopped after %.1f s" % (time.monotonic() - started))
    after = tree(road.home)
    _show("reports the server received", ["status=%s message=%r" % r for r in road.reports()])
    _show("log lines the collector received", collected_messages(road.collected()))
    _show("upgrade.log", road.log().splitlines())
    _show("agent service events", road.agent_events())
    _show("installer calls", road.installer_tasks())
    _show("installation before", describe(road.before))
    _show("installation after", describe(after))
    if road.reports() != ([SUCCESS, CONFIRMED] if confirm else [SUCCESS, TIMED_OUT]):
        problems.append("the server received other reports than a %s upgrade's"
                        % ("confirmed" if confirm else "rolled-back"))
    if confirm and after.get("bin/agent.dll") != b"agent library 2.0":
        problems.append("the new agent files are not installed")
    if not confirm:
        identical = after == road.before
        print("installation byte-identical to before: %s" % ("yes" if identical else "NO"))
        if not identical:
            problems.append("the rolled-back installation differs from before")
    _phase("removing both services")
    if road.remove_services().returncode != 0:
        problems.append("the updater service was not uninstalled")
    seen = road.token_seen()
    print("asset token in outputs, log or shipped entries: %s" % (", ".join(seen) if seen else "none"), flush=True)
    if seen:
        problems.append("the asset token shows in " + ", ".join(seen))
    return problems


def main():
    parser = argparse.ArgumentParser(description="Plays the upgrade road under Wine with real services.")
    parser.add_argument("--build", required=True, help="the configured Windows build folder")
    parser.add_argument("--wine", required=True, help="the wine64 program")
    parser.add_argument("--timeout-wait", type=int, default=8, help="confirmation wait of the rolled-back road, s")
    args = parser.parse_args()
    prefix = os.environ["WINEPREFIX"]
    wine = Programs(["/usr/bin/env", "WINEPREFIX=" + prefix, args.wine])
    builds = Builds.from_tree(args.build)
    root = os.path.join(prefix, "drive_c", "QuillMar Demo")
    _phase("starting the mock management server and log collector")
    server = MockServer()
    print("   listening on %s" % server.base, flush=True)
    problems = []
    try:
        problems += play(Road(wine, server, builds, os.path.join(root, "confirmed", "Agent"), "d1", 120),
                         confirm=True, title="upgrade confirmed by the new agent")
        rolled = Road(wine, server, builds, os.path.join(root, "rolled back", "Agent"), "d2", args.timeout_wait)
        problems += play(rolled, confirm=False, title="no confirmation: rollback")
    finally:
        wine.release()
        server.stop()
    if problems:
        print("\nthe road FAILED:\n  " + "\n  ".join(problems), flush=True)
        return 1
    print("\nboth roads ended as they must", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
