#!/usr/bin/env python3
"""Runs a test program against a fresh test server.

  run_with_server.py [--emulator "wine64 ..."] -- PROGRAM [ARGS...]

Starts server.py, passes its ports and certificate folder to the program in
the environment variable QM_TESTSERVER (JSON; the folder as the program sees
it, so a Windows path under Wine), runs the program (through the emulator
when one is given) and exits with its exit code.
"""
import argparse
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--emulator", default="")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    emulator = shlex.split(args.emulator)

    work = tempfile.mkdtemp(prefix="qm_testserver_")
    server = subprocess.Popen([sys.executable, os.path.join(HERE, "server.py"), "--dir", work],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        line = server.stdout.readline()
        if not line:
            print("test server did not start", file=sys.stderr)
            return 1
        info = json.loads(line)
        if emulator:
            info["dir"] = windows_path(info["dir"])
        env = dict(os.environ, QM_TESTSERVER=json.dumps(info))
        return subprocess.run(emulator + command, env=env, stdin=subprocess.DEVNULL).returncode
    finally:
        server.stdin.close()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
