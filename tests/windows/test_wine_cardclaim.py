"""The card lock of the Windows programs under wine, on the stand-in card
library (which, not being the simulated card, takes the lock): a second
zk583-record.exe on the card that a first one records from is refused at
once, naming the first, and never opens the card; once the first is killed,
the card is free again.

Needs: WINE_RUN (the wine runner), RECORDER (zk583-record.exe) and FAULTY_CARD
(the stand-in ZK583.dll's folder)."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

WINE_RUN = os.environ["WINE_RUN"]
RECORDER = os.environ["RECORDER"]
FAULTY_CARD = os.environ["FAULTY_CARD"]

# A refused recorder never waits for the holder, which keeps the card for a
# minute; a program under wine takes a second or two to start.
AT_ONCE = 20.0  # s


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class CardLock(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zk583-wine-cardclaim-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.count = 0

    def record(self, *args):
        """Starts zk583-record.exe with args, in a session of its own, with a
        call trace of its own (its path as .trace)."""
        self.count += 1
        trace = os.path.join(self.dir, "trace-%d.txt" % self.count)
        env = dict(os.environ, ZK583SIM_TRACE=windows_path(trace), WINEPATH=windows_path(FAULTY_CARD), LC_ALL="C")
        env.pop("ZK583FAULT", None)
        process = subprocess.Popen([WINE_RUN, RECORDER] + list(args), env=env, cwd=self.dir, text=True,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        process.trace = trace
        process.began = time.monotonic()

        def end():
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
        self.addCleanup(end)
        return process

    def output(self, name):
        return windows_path(os.path.join(self.dir, name))

    def opened(self, process):
        try:
            with open(process.trace) as f:
                return any(line.startswith("ZK583_OpenDevice(") for line in f)
        except FileNotFoundError:
            return False

    def holder(self):
        """A recording that holds the card for a minute, once it has opened it."""
        held = self.record("--time", "60s", "-o", self.output("held.csv"))
        deadline = time.monotonic() + 300
        while not self.opened(held) and held.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        if not (self.opened(held) and held.poll() is None):
            self.fail("the first recording did not open the card: %s" % (self.finish(held),))
        return held

    def finish(self, process):
        out, err = process.communicate(timeout=300)
        return process.returncode, out + err.replace("\r", ""), time.monotonic() - process.began

    def test_a_second_recorder_is_refused_at_once_naming_the_first(self):
        held = self.holder()
        opener = self.record("--time", "3s", "-o", self.output("refused.csv"))
        status, said, seconds = self.finish(opener)
        self.assertEqual(status, 3, said)
        self.assertRegex(said, r"zk583-record: card 0 is in use by zk583-record \(process \d+\); "
                               r"the card was not touched")
        self.assertLess(seconds, AT_ONCE)
        self.assertFalse(self.opened(opener), "the refused recorder opened the card")
        self.assertFalse(os.path.exists(os.path.join(self.dir, "refused.csv.part")))
        self.assertIsNone(held.poll(), "the holder ended")

    def test_a_killed_holder_leaves_the_card_free(self):
        held = self.holder()
        # The program's own process, not its group: the wine server must live on.
        os.kill(held.pid, signal.SIGKILL)
        held.wait()
        status, said, _ = self.finish(self.record("--samples", "100", "-o", self.output("next.csv")))
        self.assertEqual(status, 0, said)


if __name__ == "__main__":
    unittest.main()
