"""What the end-to-end drivers share: polling, the program runner (native or
under Wine, with Wine's keep-alive and the service control manager), the
mock management server, the sandbox installation with its patched copy of
the updater, and the file-tree and zip helpers.
"""
import hashlib
import io
import itertools
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER_PY = os.path.join(HERE, "..", "tools", "testserver", "server.py")

# ctest counts a test that exits with this code as skipped (SKIP_RETURN_CODE).
SKIP_RETURN_CODE = 77

STOPPED, STOP_PENDING, RUNNING = 1, 3, 4

_names = itertools.count(1)


def wait_for(predicate, seconds=30, step=0.05):
    """True once predicate holds, False when it still fails after the given seconds."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def unique_name(base):
    """A name no other test process uses at the same time (services, scenarios)."""
    return "%s %d-%d" % (base, os.getpid(), next(_names))


def tree(root, skip=("logs", "patch")):
    """Every file below root by relative path, with its bytes."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        if os.path.relpath(dirpath, root) == ".":
            dirnames[:] = [d for d in dirnames if d not in skip]
        for name in filenames:
            path = os.path.join(dirpath, name)
            with open(path, "rb") as f:
                out[os.path.normpath(os.path.relpath(path, root)).replace(os.sep, "/")] = f.read()
    return out


def zip_bytes(entries):
    """A deflated zip of {name: bytes}, executables marked as such."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries.items():
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            info.external_attr = (0o100755 if name.endswith(".exe") else 0o100644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    return buf.getvalue()


def patched_copy(src, dst, replacements):
    """Copies the program src to dst with each (old, new) byte string replaced.
    Each old text must occur exactly once and keep its length, and the copy
    must differ from src only inside those texts."""
    with open(src, "rb") as f:
        original = f.read()
    data = bytearray(original)
    spans = []
    for old, new in replacements:
        if len(old) != len(new):
            raise AssertionError("%r and %r differ in length" % (old, new))
        count = original.count(old)
        if count != 1:
            raise AssertionError("%r occurs %d times in %s, not once" % (old, count, src))
        at = original.index(old)
        data[at:at + len(old)] = new
        spans.append((at, at + len(old)))
    with open(dst, "wb") as f:
        f.write(data)
    # The copy on disk is the original outside the patched texts.
    with open(dst, "rb") as f:
        written = f.read()
    if len(written) != len(original):
        raise AssertionError("the copy of %s has %d bytes, not %d" % (src, len(written), len(original)))
    edges = [0] + [e for span in sorted(spans) for e in span] + [len(original)]
    for a, b in zip(edges[::2], edges[1::2]):
        if written[a:b] != original[a:b]:
            raise AssertionError("the copy of %s differs outside the patched texts" % src)
    shutil.copymode(src, dst)


def _text(data):
    """A program's output as text with line ends made "\n" (as Python's text
    mode reads it): UTF-8, or UTF-16 as some of Wine's own tools (wmic)
    write it to a file."""
    if data[:2] == b"\xff\xfe" or (len(data) > 1 and data[1:2] == b"\0"):
        text = data.decode("utf-16-le", errors="replace").lstrip("\ufeff")
    else:
        text = data.decode("utf-8", errors="replace")
    return text.replace("\r\n", "\n").replace("\r", "\n")


class Programs:
    """Runs the programs under test: natively, or under Wine when an
    emulator is given (its WINEPREFIX= setting names the prefix)."""

    def __init__(self, emulator):
        self.emulator = shlex.split(emulator) if isinstance(emulator, str) else list(emulator)
        self.prefix = next((a.split("=", 1)[1] for a in self.emulator if a.startswith("WINEPREFIX=")),
                           os.environ.get("WINEPREFIX", ""))
        self.keeper = None

    @property
    def wine(self):
        return bool(self.emulator)

    def command(self, *args):
        return self.emulator + [str(a) for a in args]

    def run(self, *args, cwd=None, timeout=120, env=None):
        """Runs a program to its end and returns its text output. Output goes
        through files: a Wine background process the program starts inherits
        its standard streams and would hold a pipe open. (The emulator given
        by the build is tests/wine_run.py, which repeats a run Wine failed to
        start at all.)"""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            r = subprocess.run(self.command(*args), stdout=out, stderr=err, timeout=timeout,
                               stdin=subprocess.DEVNULL, cwd=cwd, env=env)
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(r.args, r.returncode, _text(out.read()), _text(err.read()))

    def launch(self, *args, cwd=None, env=None, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL):
        """Starts a program and returns at once."""
        return subprocess.Popen(self.command(*args), stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                                cwd=cwd, env=env)

    def path(self, host_path):
        """A host path as the program sees it: natively the same path; under
        Wine C:\\ inside the prefix's drive_c, Z:\\ (the host's root) elsewhere."""
        host_path = os.path.abspath(host_path)
        if not self.wine:
            return host_path
        drive_c = os.path.join(self.prefix, "drive_c")
        if self.prefix and host_path.startswith(drive_c + os.sep):
            return "C:\\" + os.path.relpath(host_path, drive_c).replace("/", "\\")
        return "Z:" + host_path.replace("/", "\\")

    def running(self, host_program):
        """Whether a live process runs this program."""
        return bool(self.pids(host_program))

    def pids(self, host_program):
        """The host process ids of the live processes that run this program.
        Wine gives a Windows program's process its Windows command line; a
        native process is found by its executable."""
        want = self.path(host_program)
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/stat" % pid, "rb") as f:
                    if f.read().rsplit(b")", 1)[1].split()[0] == b"Z":
                        continue
                if self.wine:
                    # A program started from the host shows the host path it
                    # was given; one the service manager started, its
                    # Windows command line.
                    with open("/proc/%s/cmdline" % pid, "rb") as f:
                        command = f.read().decode(errors="replace")
                    if command.split("\0")[0] == os.path.abspath(host_program):
                        found.append(int(pid))
                        continue
                    command = command.lower().lstrip('"')
                    if command.startswith(want.lower()) and command[len(want):len(want) + 1] in ("", "\0", " ", '"'):
                        found.append(int(pid))
                elif os.path.realpath("/proc/%s/exe" % pid) == os.path.realpath(want):
                    found.append(int(pid))
            except (OSError, IndexError):
                continue  # ended meanwhile
        return found

    # -- Wine's service control manager ----------------------------------

    def service_state(self, name):
        """STATE of `sc query`: 1 stopped, 3 stop pending, 4 running; None when not installed.

        Wine's `sc query` of a service that does not exist ends with exit 1
        and no output, which cannot be told from Wine failing to start it (and
        the runner reruns such a run). The service's key is looked at first:
        `reg query` prints something either way."""
        key = self.run("reg", "query", "HKLM\\System\\CurrentControlSet\\Services\\" + name)
        if key.returncode != 0:
            if "unable to find" in key.stdout.lower():
                return None
            raise AssertionError("reg query for the service %r failed (exit %d): %s%s" % (
                name, key.returncode, key.stdout, key.stderr))
        m = re.search(r"STATE\s+:\s+(\d+)", self.run("sc", "query", name).stdout)
        return int(m.group(1)) if m else None

    def create_service(self, name, bin_path, start="demand"):
        """Installs a service that starts as `start` says ("demand" or
        "auto"); fails loudly when the manager refuses."""
        r = self.run("sc", "create", name, "binPath=", bin_path, "start=", start)
        if r.returncode != 0 or self.service_state(name) is None:
            raise AssertionError("sc create %r failed (exit %d): %s%s" % (name, r.returncode, r.stdout, r.stderr))

    def start_service(self, name, seconds=30):
        self.run("sc", "start", name)
        if not wait_for(lambda: self.service_state(name) == RUNNING, seconds):
            raise AssertionError("the service %r did not start" % name)

    def delete_service(self, name, seconds=30):
        """Stops and deletes a service; True when it is gone."""
        if self.service_state(name) is None:
            return True
        self.run("sc", "stop", name)
        wait_for(lambda: self.service_state(name) in (STOPPED, None), seconds)
        self.run("sc", "delete", name)
        return wait_for(lambda: self.service_state(name) is None, seconds)

    def keep_alive(self):
        """Wine ends services once no ordinary Wine process is left: one idle
        console stays while services must run."""
        if self.wine and self.keeper is None:
            self.keeper = subprocess.Popen(self.command("cmd", "/k"), stdin=subprocess.PIPE,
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
    """tools/testserver: the mock management server, the log collector and
    the package downloads, with its record of every request."""

    def __init__(self):
        self.work = tempfile.mkdtemp(prefix="qm_e2e_server_")
        self.proc = subprocess.Popen([sys.executable, SERVER_PY, "--dir", self.work], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line:
            raise AssertionError("the test server did not start")
        self.ports = json.loads(line)
        self.base = "http://127.0.0.1:%d" % self.ports["http"]
        self.https_base = "https://localhost:%d" % self.ports["https"]
        self.ca_file = os.path.join(self.work, "ca.pem")

    def post(self, path, body):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method="POST")
        with urllib.request.urlopen(req, timeout=30) as r:
            return json.loads(r.read() or b"null")

    def received(self, scenario, endpoint, listener="http"):
        """Requests of one scenario to one endpoint, in order, as recorded:
        method, path, headers ([name, value] pairs) and body."""
        entries = self.post("/_requests", {"listener": listener, "path_contains": "/t/%s/" % scenario})
        return [e for e in entries if e["path"].endswith(endpoint)]

    def reports(self, scenario, listener="http"):
        """(status, message) of every patch status report, in order."""
        return [(json.loads(e["body"])["status"], json.loads(e["body"])["message"])
                for e in self.received(scenario, "/rmm-web/rmmagent/patchstatus", listener)]

    def answer(self, scenario, endpoint, **answer):
        self.post("/_mock/answer", dict(answer, scenario=scenario, endpoint=endpoint))

    def offer(self, scenario, data, version, md5=None, name="agent.zip"):
        """Serves a package and answers the patch request with it and its MD5."""
        self.post("/_mock/package/%s?scenario=%s" % (name, scenario), data)
        self.answer(scenario, "getpatch", json={
            "action": "upgrade", "version": version, "mdsum": md5 or hashlib.md5(data).hexdigest(),
            "downloadurl": "%s/t/%s/packages/%s" % (self.base, scenario, name)})

    def stop(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.work, ignore_errors=True)


def header(request, name):
    """Values of one header of a recorded request; names compare without
    regard to case, as HTTP has them."""
    return [v for n, v in request["headers"] if n.lower() == name.lower()]



def check_identity_wire(test, patch_requests, status_requests, shipments, token):
    """The sealed identity (tenant 4242, asset 77, the given token) on the
    wire: the three identity headers on every patch request, the asset id in
    every status body, and on every shipped entry the asset token header
    with the customer and asset ids in the body only."""
    identity = {"app-acc": ["4242"], "asset-id": ["77"], "asset-token": [token]}
    for request in patch_requests + status_requests:
        test.assertEqual({name: header(request, name) for name in identity}, identity, request["path"])
    for request in status_requests:
        test.assertEqual(json.loads(request["body"])["assetId"], 77, request["body"])
    test.assertNotEqual(shipments, [])
    for request in shipments:
        test.assertEqual(header(request, "asset-token"), [token])
        test.assertEqual(header(request, "app-acc") + header(request, "asset-id"), [])
        body = json.loads(request["body"])
        test.assertEqual((body["customer_id"], body["asset_id"]), ("4242", "77"), request["body"])

def local_url(base, url, scenario):
    """A URL of the mock server at base, with a scenario prefix that pads it
    to the length of url; (URL, padded scenario)."""
    prefix = base + "/t/"
    pad = len(url) - len(prefix) - len(scenario)
    if pad < 0:
        raise AssertionError("the built-in URL %s is too short for a mock server URL (%s...)" % (url, prefix))
    return prefix + scenario + "-" * pad, scenario + "-" * pad


def patched_wait(built_in, seconds):
    """The built-in confirmation wait text replaced by seconds, same length."""
    text = ("%ds" % seconds).rjust(len(built_in), "0")
    if len(text) != len(built_in):
        raise AssertionError("a wait of %ds does not fit in %r" % (seconds, built_in))
    return text


class Installation:
    """A sandbox installation: HOME/bin, HOME/conf, HOME/patch, logs in
    HOME/logs; the test installer records its calls in HOME.installer-calls."""

    def __init__(self, home):
        self.home = home
        shutil.rmtree(home, ignore_errors=True)
        for stale in (home + ".installer-calls",):
            if os.path.exists(stale):
                os.remove(stale)
        for sub in ("bin", "conf", "patch"):
            os.makedirs(os.path.join(home, sub))

    def write(self, rel, data):
        path = os.path.join(self.home, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        return path

    def log(self):
        try:
            with open(os.path.join(self.home, "logs", "upgrade.log"), newline="", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def installer_calls(self):
        try:
            with open(self.home + ".installer-calls") as f:
                return [json.loads(line) for line in f.read().splitlines()]
        except FileNotFoundError:
            return []

    def installer_tasks(self):
        return [c["task"] for c in self.installer_calls()]

    def failed_folders(self, version):
        root = os.path.join(self.home, "patch", "failedupgrade", str(version))
        return sorted(os.listdir(root)) if os.path.isdir(root) else []

    def remove(self):
        shutil.rmtree(self.home, ignore_errors=True)
        if os.path.exists(self.home + ".installer-calls"):
            os.remove(self.home + ".installer-calls")


def parse_road_arguments():
    """The arguments of the drivers that run the upgrade road: the updater and
    the helper programs, the compiled-in URLs and wait its copy is patched at,
    and under Wine the emulator and the test agent service. Returns (the
    arguments, the rest of the command line for unittest)."""
    import argparse
    parser = argparse.ArgumentParser()
    for name in ("--exe", "--installer", "--sleeper", "--stage-url", "--lambda-url", "--shutdown-timeout",
                 "--key-pad"):
        parser.add_argument(name, required=True)
    parser.add_argument("--agent", default="")
    parser.add_argument("--emulator", default="")
    args, rest = parser.parse_known_args()
    if args.emulator and not args.agent:
        parser.error("under Wine the test agent service is needed: give --agent")
    return args, rest


def parse_service_road_arguments():
    """The arguments of the drivers that run the road with real services
    under Wine: the updater, the identity sealer, the test agent and
    installer, and the compiled-in URLs and wait its copy is patched at.
    Returns (the arguments, the rest of the command line for unittest)."""
    import argparse
    parser = argparse.ArgumentParser()
    for name in ("--exe", "--seal", "--agent", "--installer", "--stage-url", "--lambda-url", "--shutdown-timeout"):
        parser.add_argument(name, required=True)
    parser.add_argument("--emulator", default="")
    return parser.parse_known_args()


def main(argv=None):
    """Runs the module's tests. Exits 0 when all passed, 1 on a failure, and
    SKIP_RETURN_CODE when nothing ran because every test skipped, so ctest
    shows a skip as a skip; each skip is printed with its reason."""
    program = unittest.main(argv=argv, verbosity=2, exit=False)
    result = program.result
    for test, reason in result.skipped:
        print("SKIPPED %s: %s" % (test, reason), file=sys.stderr)
    if not result.wasSuccessful():
        sys.exit(1)
    if result.testsRun == 0 or len(result.skipped) == result.testsRun:
        sys.exit(SKIP_RETURN_CODE)
    sys.exit(0)
