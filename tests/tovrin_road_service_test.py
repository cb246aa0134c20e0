#!/usr/bin/env python3
"""The upgrade road under Wine with the updater and the agent as real
services: each outcome the mock server, the test installer and the test
agent can provoke, checked on the reports, the log, the shipped entries, the
folders and the installation's bytes. Every case installs both services,
runs the updater as a service and uninstalls both again.

Runs only with --emulator (the Windows build).
"""
import base64
import contextlib
import hashlib
import os
import shutil
import struct
import sys
import tempfile
import time
import unittest

import upgrade_road as road_lib
from e2e_support import (RUNNING, MockServer, Programs, check_identity_wire, main as run_tests,
                         parse_service_road_arguments, tree, wait_for)
from upgrade_road import ASSET_TOKEN, CONFIRMED, SUCCESS, TIMED_OUT, VERSION

ARGS = None
WINE = None
SERVER = None
BUILDS = None

ROOTS_KEY = "HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\"


def setUpModule():
    global WINE, SERVER, BUILDS
    if not ARGS.emulator:
        raise AssertionError("this test drives the Windows build: give --emulator")
    WINE = Programs(ARGS.emulator)
    BUILDS = road_lib.Builds(ARGS.exe, ARGS.seal, ARGS.agent, ARGS.installer, ARGS.stage_url, ARGS.lambda_url,
                             ARGS.shutdown_timeout)
    SERVER = MockServer()
    WINE.keep_alive()


def tearDownModule():
    if WINE is not None:
        WINE.release()
    if SERVER is not None:
        SERVER.stop()


@contextlib.contextmanager
def trusted_root(pem_file):
    """The certificates of pem_file among the prefix's machine roots, as the
    system store keeps them: one registry key per certificate, named by its
    SHA-1, whose Blob holds the certificate as a serialized property."""
    with open(pem_file) as f:
        text = f.read()
    keys = []
    for block in text.split("-----BEGIN CERTIFICATE-----")[1:]:
        der = base64.b64decode(block.split("-----END CERTIFICATE-----")[0])
        key = ROOTS_KEY + hashlib.sha1(der).hexdigest().upper()
        blob = struct.pack("<III", 32, 1, len(der)) + der
        r = WINE.run("reg", "add", key, "/v", "Blob", "/t", "REG_BINARY", "/d", blob.hex().upper(), "/f")
        if r.returncode != 0:
            raise AssertionError("cannot add the test CA to the prefix's roots: " + r.stdout + r.stderr)
        keys.append(key)
    try:
        yield
    finally:
        for key in keys:
            WINE.run("reg", "delete", key, "/f")


class ServiceRoad(unittest.TestCase):
    counter = 0

    @contextlib.contextmanager
    def road(self, wait_seconds, https=False):
        """A laid-out installation; at the end of the case both services are
        removed and nothing shows the asset token."""
        ServiceRoad.counter += 1
        work = tempfile.mkdtemp(prefix="qm_road_")
        road = road_lib.Road(WINE, SERVER, BUILDS, os.path.join(work, "Quill Mar"), "s%d" % ServiceRoad.counter,
                             wait_seconds, https)
        try:
            road.lay_out()
            yield road
        finally:
            removal = road.remove_services()
            left = [name for name in (road.updater_name, road.agent_name)
                    if not wait_for(lambda: WINE.service_state(name) is None, 10)]
            seen = road.token_seen()  # after the uninstall, so that its output counts too
            shutil.rmtree(work, ignore_errors=True)
        self.assertEqual(removal.returncode, 0, removal.stderr)
        self.assertEqual(left, [], "services left behind")
        self.assertEqual(seen, [])

    def run_service(self, road):
        """Installs both services, starts the updater and waits for it to stop."""
        road.install_services()
        road.start_updater()
        self.assertTrue(road.wait_updater_stopped(road.wait_seconds + 120), road.log())
        log = road.log()
        self.assertFalse(os.path.exists(os.path.join(road.home, "patch", "updateVersion.conf")), log)
        return log

    def assertAgentRunning(self, road):
        self.assertTrue(wait_for(lambda: WINE.service_state(road.agent_name) == RUNNING, 30),
                        road.agent_events())

    def assertShipped(self, road, *texts):
        messages = "\n".join(road_lib.collected_messages(road.collected()))
        for text in texts:
            self.assertIn(text, messages)

    def test_outcomes_that_leave_the_agent_untouched(self):
        cases = [
            # name, arrange, message sent, folder set aside
            ("no package", lambda road: None, "Download is not available or version %d" % VERSION, False),
            ("patch information fails", lambda road: SERVER.post("/_mock/answer", {
                "scenario": road.scenario, "endpoint": "getpatch", "status": 500, "body": "down"}),
             "Unable to Fetch the patch information", False),
            ("md5 mismatch", lambda road: road.offer(road.package(), md5="0" * 32),
             "Md5Sum mismatches with the file downloaded", True),
        ]
        for name, arrange, message, set_aside in cases:
            with self.subTest(name):
                with self.road(60) as road:
                    arrange(road)
                    log = self.run_service(road)
                    self.assertEqual(road.reports(), [(False, message)], log)
                    self.assertEqual(len(road.failed_folders()), 1 if set_aside else 0, log)
                    self.assertEqual(tree(road.home), road.before)
                    self.assertEqual(road.installer_tasks(), [])
                    self.assertEqual(road.agent_events(), ["running"])
                    self.assertAgentRunning(road)
                    self.assertShipped(road, "error in Run while getting error message")

    def assertWire(self, road):
        """What the server and the collector received carries the sealed
        identity: the three identity headers on every patch request, the
        asset id in every status body, and on every shipped entry the asset
        token header with the customer and asset ids in the body only."""
        patch = road.requests("/rmm-web/rmmagent/getpatch")
        statuses = road.requests("/rmm-web/rmmagent/patchstatus")
        self.assertGreaterEqual(len(patch), 1)
        self.assertGreaterEqual(len(statuses), 1)
        check_identity_wire(self, patch, statuses, road.shipments(), ASSET_TOKEN)

    def test_confirmed_upgrade_reports_twice_before_the_updater_ends(self):
        # Over https the updater and its log shipping trust the mock server
        # only through the test CA among the prefix's machine roots, the way
        # the shipped program trusts the real server.
        for name, https in (("http", False), ("https with the test CA as a system root", True)):
            with self.subTest(name):
                with contextlib.ExitStack() as stack:
                    if https:
                        stack.enter_context(trusted_root(SERVER.ca_file))
                    road = stack.enter_context(self.road(120, https))
                    self.check_confirmed_upgrade(road)

    def check_confirmed_upgrade(self, road):
        road.offer(road.package(confirm=True))
        log = self.run_service(road)
        # The state is read at once after the stop: the final report was
        # delivered while the service was still stopping.
        self.assertEqual(road.reports(), [SUCCESS, CONFIRMED], log)
        after = tree(road.home)
        self.assertEqual(after["bin/quillmar.exe"][-len(road_lib.NEW_AGENT_TAG):], road_lib.NEW_AGENT_TAG)
        self.assertEqual(after["bin/agent.dll"], b"agent library 2.0")
        self.assertEqual(sorted(set(after) - set(road.before)), ["bin/agent-confirm.txt"])
        self.assertEqual(road.installer_tasks(), ["preupgrade", "postupgrde"])
        self.assertIn("confirm %s: ok" % road.updater_name, road.agent_events())
        self.assertNotIn("initiating rollback", log)
        self.assertIn("already deleted", log)
        self.assertAgentRunning(road)
        # The run's last line reached the collector before the service stopped.
        self.assertShipped(road, "waitTillAgentRequestStop is started",
                           "E! [upgrade] error in Run while sending patch status  <nil> status true")
        self.assertWire(road)

    def await_the_wait(self, road):
        """Runs an upgrade whose new agent never confirms, up to the confirmation wait."""
        road.offer(road.package(confirm=False))
        road.install_services()
        road.start_updater()
        self.assertTrue(wait_for(lambda: "waitTillAgentRequestStop going to wait" in road.log(), 90), road.log())

    def test_stop_of_the_updater_during_the_wait_ends_the_run_as_confirmed(self):
        with self.road(120) as road:
            self.await_the_wait(road)
            r = road.tovrin("--service", "stop")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(road.wait_updater_stopped(60), road.log())
            self.assertEqual(road.reports(), [SUCCESS, CONFIRMED], road.log())
            self.assertNotIn("initiating rollback", road.log())

    def test_uninstall_during_the_wait_stops_the_run_as_confirmed_then_deletes_the_service(self):
        with self.road(120) as road:
            self.await_the_wait(road)
            self.assertTrue(road.updater_running())
            r = road.tovrin("--service", "uninstall")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertRegex(r.stderr, r"I! status is  1\r?\n")
            self.assertNotIn("Failed to ", r.stderr)  # neither the stop nor the uninstall failed
            # The uninstall returned only once the service had stopped, and
            # the service stops only after the run's last steps: the final
            # report is already there.
            self.assertEqual(road.reports(), [SUCCESS, CONFIRMED], road.log())
            self.assertIsNone(WINE.service_state(road.updater_name))
            self.assertTrue(wait_for(lambda: not road.updater_running(), 15))
            log = road.log()
            self.assertIn("already deleted", log)
            self.assertIn("E! [upgrade] error in Run while sending patch status  <nil> status true \n", log)
            self.assertNotIn("initiating rollback", log)
            self.assertEqual(tree(road.home)["bin/agent.dll"], b"agent library 2.0")
            self.assertAgentRunning(road)

    def test_failures_after_the_agent_stopped_roll_back_to_the_same_bytes(self):
        cases = [
            # name, confirm, installer exits, wait, reports, installer tasks
            ("no confirmation", False, None, 5, [SUCCESS, TIMED_OUT],
             ["preupgrade", "postupgrde", "prerevert", "postrevert"]),
            ("install fails", True, "preupgrade=3\n", 60,
             [(False, "Agent upgrade failed and reverted to previous version")],
             ["preupgrade", "prerevert", "postrevert"]),
        ]
        for name, confirm, installer_exit, wait, reports, tasks in cases:
            with self.subTest(name):
                with self.road(wait) as road:
                    road.offer(road.package(confirm=confirm, installer_exit=installer_exit))
                    started = time.monotonic()
                    log = self.run_service(road)
                    self.assertEqual(road.reports(), reports, log)
                    self.assertEqual(tree(road.home), road.before, log)
                    self.assertEqual(road.installer_tasks(), tasks)
                    self.assertTrue(os.path.isdir(os.path.join(road.home, "patch", str(VERSION), "backup")))
                    self.assertEqual(road.failed_folders(), [])
                    self.assertNotIn("confirm", "\n".join(road.agent_events()))
                    self.assertAgentRunning(road)
                    if reports[-1] == TIMED_OUT:
                        self.assertGreaterEqual(time.monotonic() - started, wait)
                        self.assertIn("waitTillAgentRequestStop initiating rollback", log)
                        self.assertShipped(road, "waitTillAgentRequestStop initiating rollback")


def main():
    global ARGS
    ARGS, rest = parse_service_road_arguments()
    run_tests([sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
