#!/usr/bin/env python3
"""Runs one Windows program under Wine and reruns it only when Wine failed to
start it at all.

  wine_run.py WINE64 PROGRAM [ARGS...]

Now and then Wine fails to launch a program: the launcher ends at once with a
non-zero code and prints nothing, or only its own "wine: ..." complaint. That
says nothing about the program, so such a run is repeated (twice at most).
Any other outcome, a program's own failure included, is final: a test that
fails stays failed. Each rerun is appended to the file named by
QM_WINE_RERUNS (when set), which the test command prints in its summary.

The program's output goes through files, not pipes: Wine's background
processes inherit the streams of the program that started them and would
keep a pipe open long after the program ended.
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

ATTEMPTS = 3

# What the launcher itself prints when it cannot start a program (Wine's
# start program speaks of ShellExecuteEx, on either stream).
_LAUNCHER_LINE = re.compile(r"^(wine: (could not|cannot|failed to|chdir)|wine client error|wineserver: "
                            r"|Application could not be started, or no application associated with the specified file\."
                            r"|ShellExecuteEx failed: )")


def launch_failed(returncode, out, err):
    """True when Wine did not start the program: a failure with no output of
    the program's own (nothing, or only the launcher's complaint)."""
    if returncode == 0:
        return False
    lines = [line for line in (out + "\n" + err).splitlines() if line.strip()]
    return all(_LAUNCHER_LINE.match(line) for line in lines)


def note_rerun(command, returncode, err):
    """Records one rerun for the test command's summary."""
    text = "rerun after a Wine launch failure (exit %d%s): %s\n" % (
        returncode, ", " + err.strip().splitlines()[0] if err.strip() else "", " ".join(command))
    sys.stderr.write(text)
    log = os.environ.get("QM_WINE_RERUNS")
    if log:
        with open(log, "a") as f:
            f.write(text)


def _forward_signals(proc):
    def forward(signum, _frame):
        try:
            proc.send_signal(signum)
        except OSError:
            pass
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, forward)


def run_once(command):
    """One run with its output kept in files; (exit code, stdout, stderr) as bytes."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen(command, stdout=out, stderr=err)
        _forward_signals(proc)
        returncode = proc.wait()
        out.seek(0)
        err.seek(0)
        return returncode, out.read(), err.read()


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    for attempt in range(1, ATTEMPTS + 1):
        returncode, out, err = run_once(argv)
        text = lambda b: b.decode("utf-8", errors="replace")
        if attempt == ATTEMPTS or not launch_failed(returncode, text(out), text(err)):
            sys.stdout.buffer.write(out)
            sys.stdout.flush()
            sys.stderr.buffer.write(err)
            sys.stderr.flush()
            return returncode
        note_rerun(argv[1:], returncode, text(err))
        time.sleep(0.2)
    return returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
