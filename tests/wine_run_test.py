#!/usr/bin/env python3
"""What the Wine runner takes for a launch failure (to be rerun) and what for
the program's own outcome (final)."""
import unittest

from wine_run import launch_failed

NO_APP = "Application could not be started, or no application associated with the specified file.\r\n" \
         "ShellExecuteEx failed: Internal error.\r\n"


class LaunchFailed(unittest.TestCase):
    def test_table(self):
        cases = [
            # (name, exit code, stdout, stderr, a launch failure)
            ("silent failure", 1, "", "", True),
            ("loader complaint", 1, "", "wine: could not load kernel32.dll, status c0000135\n", True),
            ("start program on stdout", 1, NO_APP, "", True),
            ("start program on stderr", 1, "", NO_APP, True),
            ("success without output", 0, "", "", False),
            ("program's own answer", 1, "ERROR: Unable to find the specified registry key or value\n", "", False),
            ("complaint beside the program's output", 1, "STATE : 1\n", "wine: could not load x.dll\n", False),
            ("program's own error text", 3, "", "tovrin: no configuration\n", False),
        ]
        for name, code, out, err, want in cases:
            with self.subTest(name):
                self.assertEqual(launch_failed(code, out, err), want)


if __name__ == "__main__":
    unittest.main(verbosity=2)
