"""The Windows self-test under wine, against a card library with one fault
each: a crash, abort() and a stack overflow in the card library, Ctrl+C on
its console, and an EEPROM block left in the journal by a run whose card
library hung, which the next run puts back. Each row is checked
on its exit status, what it says, its report and the simulated card's record
of calls.

Needs: WINE_RUN (the wine runner), SELFTEST (zk583-selftest.exe),
CTRLEVENT (ctrlevent.exe) and FAULTY_CARD (the faulty ZK583.dll's folder)."""

import os
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

WINE_RUN = os.environ["WINE_RUN"]
SELFTEST = os.environ["SELFTEST"]
CTRLEVENT = os.environ["CTRLEVENT"]
FAULTY_CARD = os.environ["FAULTY_CARD"]
KEPT = ["%02X" % ((7 * i + 0x31) & 0xFF) for i in range(32)]


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class Run:
    def __init__(self, test, args, fault=None, event=None, folder=None):
        self.dir = folder or tempfile.mkdtemp(prefix="zk583-wine-selftest-")
        if not folder:
            test.addCleanup(shutil.rmtree, self.dir, True)
            with open(os.path.join(self.dir, "eeprom.bin"), "wb") as f:
                f.write(bytes.fromhex("".join(KEPT)))
        trace = os.path.join(self.dir, "trace.txt")
        if os.path.exists(trace):
            os.remove(trace)
        env = dict(os.environ, ZK583SIM_TRACE=windows_path(trace),
                   ZK583SIM_EEPROM=windows_path(os.path.join(self.dir, "eeprom.bin")),
                   WINEPATH=windows_path(FAULTY_CARD))
        env.pop("ZK583FAULT", None)
        if fault:
            env["ZK583FAULT"] = fault
        args = ["--fixture", "--junit", windows_path(os.path.join(self.dir, "report.xml")),
                "--journal-dir", windows_path(os.path.join(self.dir, "state"))] + args
        command = [WINE_RUN, SELFTEST] + args
        if event is not None:
            command = [WINE_RUN, CTRLEVENT, windows_path(trace), str(event), windows_path(SELFTEST)] + args
        done = subprocess.run(command, env=env, cwd=self.dir, capture_output=True, text=True, timeout=300)
        self.status, self.out, self.err = done.returncode, done.stdout.replace("\r", ""), done.stderr
        with open(trace) as f:
            self.trace = f.read().splitlines()
        self.report = ElementTree.parse(os.path.join(self.dir, "report.xml")).getroot()

    def blocks(self, name):
        return [l.split("block=")[1].split() for l in self.trace if l.startswith("ZK583_EEPROM_" + name + "(")]

    def eeprom(self):
        with open(os.path.join(self.dir, "eeprom.bin"), "rb") as f:
            return ["%02X" % b for b in f.read()]

    def journals(self):
        folder = os.path.join(self.dir, "state")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


class WindowsFaults(unittest.TestCase):
    ROWS = [
        # fault, console event, exit status, what standard error (on a console
        # of its own for the events) and the report say
        ("crash-di", None, 4, "the card library crashed in ZK583_DI (access violation); the card cannot be put back"),
        ("abort-di", None, 4, "the card library crashed in ZK583_DI (abort()); the card cannot be put back"),
        ("overflow-di", None, 4, "the card library crashed in ZK583_DI (stack overflow); the card cannot be put back"),
        (None, 0, 130, "stopped by Ctrl+C; the card was put back"),
    ]

    def test_each_fault_is_named_and_the_eeprom_ends_as_it_began(self):
        for fault, event, status, said in self.ROWS:
            with self.subTest(fault or "event %d" % event):
                run = Run(self, [], fault=fault, event=event)
                self.assertEqual(run.status, status, run.out + run.err)
                if event is None:
                    self.assertIn(said, run.err)
                self.assertIn(said, ElementTree.tostring(run.report, encoding="unicode"))
                self.assertEqual(run.blocks("Write")[-1], run.blocks("Read")[0], "EEPROM not put back")
                self.assertEqual(run.eeprom(), KEPT)
                self.assertEqual(run.journals(), [])

    def test_a_hung_write_leaves_a_journal_that_the_next_run_puts_back(self):
        hung = Run(self, ["--call-timeout", "3"], fault="hang-eeprom")
        self.assertEqual(hung.status, 6, hung.out + hung.err)
        self.assertIn("ZK583_EEPROM_Write did not return within 3 s", hung.err)
        self.assertEqual(hung.eeprom(), ["00"] * 32)
        self.assertEqual(hung.journals(), ["eeprom-card0.journal"])

        again = Run(self, [], folder=hung.dir)
        self.assertEqual(again.status, 0, again.out + again.err)
        self.assertIn("EEPROM put back from the journal", again.out)
        self.assertEqual(again.blocks("Write")[0], KEPT)
        self.assertEqual(again.eeprom(), KEPT)
        self.assertEqual(again.journals(), [])


if __name__ == "__main__":
    unittest.main()
