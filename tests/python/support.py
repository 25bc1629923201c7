"""What the module's tests share: scripts run in an interpreter of their own
(for what is set once per process: the card library, the simulated card's
settings and trace, signals, the interpreter's exit) and the fixtures'
folders.

Environment: PYTHONPATH at the built package (none once installed),
RECORDER (zk583-record), FAULTY_<NAME> (folders holding a faulty
libZK583.so; their tests are skipped without them)."""

import os
import signal
import subprocess
import sys
import tempfile
import textwrap
import time

import pytest

RECORDER = os.environ.get("RECORDER", "zk583-record")
# Settings of the simulated card and the faulty ones, set per run only.
CARD_VARIABLES = ("ZK583FAULT", "LD_LIBRARY_PATH", "ZK583SIM_SAMPLE_RATE", "ZK583SIM_ABSENT", "ZK583SIM_TRACE")


def faulty(name):
    """The folder of the faulty card library name; skips the test without it."""
    folder = os.environ.get("FAULTY_" + name.upper())
    if not folder:
        pytest.skip(f"needs the fixture card library faulty_{name} (a build tree)")
    return folder


class Script:
    """A Python script run in an interpreter of its own, in a folder of its
    own, with the simulated card's trace there."""

    def __init__(self, code, library_dir=None, env_extra=None, wait=True, timeout=60):
        self.dir = tempfile.mkdtemp(prefix="zk583-python-")
        self.trace_path = os.path.join(self.dir, "trace.txt")
        env = {k: v for k, v in os.environ.items() if k not in CARD_VARIABLES}
        env.update(ZK583SIM_TRACE=self.trace_path, LC_ALL="C", PYTHONUNBUFFERED="1")
        if library_dir:
            env["LD_LIBRARY_PATH"] = library_dir
        env.update(env_extra or {})
        # Ctrl+C as a script started from a terminal has it: a test runner
        # (autopkgtest's among them) may start the tests with SIGINT ignored,
        # and Python then keeps it ignored instead of raising KeyboardInterrupt.
        self.process = subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], cwd=self.dir, env=env,
                                        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL),
                                        stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if wait:
            self.wait(timeout)

    def wait(self, timeout=60):
        try:
            self.out, self.err = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.communicate()
            raise
        self.status = self.process.returncode
        return self

    def wait_for_line(self, text, timeout=30):
        """Reads standard output until a line equal to text."""
        lines = []
        for line in self.process.stdout:
            lines.append(line)
            if line.rstrip("\n") == text:
                return
        raise AssertionError(f"the script ended before printing {text!r}: {''.join(lines)}")

    def wait_until_waiting(self, timeout=10):
        """Waits until the script's main thread sleeps: in the wait that
        follows what it printed last."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with open(f"/proc/{self.process.pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "S":
                    return
        raise AssertionError("the script never waited")

    def calls(self):
        """The entry points the card was called with, in order."""
        if not os.path.exists(self.trace_path):
            return []
        with open(self.trace_path, encoding="utf-8") as f:
            return [line.split("(")[0] for line in f]


def scan_calls(calls):
    """The trace's calls that start or stop the scan, or close the card."""
    return [c for c in calls if c in ("ZK583_TAD", "ZK583_TAD_Stop", "ZK583_CloseDevice")]
