"""The self-test program, run as a test stand would run it: against the
simulated card, and against card libraries with one fault each. Every run
is checked on its exit status, its table, its JUnit report, and the
simulated card's record of calls: whatever happens, the EEPROM ends as it
began and the outputs and the scan are stopped.

Needs: SELFTEST (the program), FAULTY_CARD and FAULTY_NODI (folders holding
a faulty libZK583.so), JUNIT_XSD (the schema), and lxml."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from lxml import etree

SELFTEST = os.environ["SELFTEST"]
FAULTY_CARD = os.environ["FAULTY_CARD"]
FAULTY_NODI = os.environ["FAULTY_NODI"]
SCHEMA = etree.XMLSchema(etree.parse(os.environ["JUNIT_XSD"]))

CHECKS = ["open", "eeprom round trip", "digital loopback", "analog loopback",
          "pulses to counter", "continuous scan"]
WIRED = CHECKS[2:]


class Run:
    """One run of the program, with what it left behind."""

    def __init__(self, args, library_dir=None, fault=None, program=SELFTEST):
        self.dir = tempfile.mkdtemp(prefix="zk583-selftest-")
        self.trace_path = os.path.join(self.dir, "trace.txt")
        self.junit_path = os.path.join(self.dir, "report.xml")
        env = dict(os.environ, ZK583SIM_TRACE=self.trace_path, LC_ALL="C")
        env.pop("ZK583FAULT", None)
        env.pop("LD_LIBRARY_PATH", None)
        if library_dir:
            env["LD_LIBRARY_PATH"] = library_dir
        if fault:
            env["ZK583FAULT"] = fault
        args = [a.replace("{junit}", self.junit_path) for a in args]
        done = subprocess.run([program] + args, env=env, cwd=self.dir, capture_output=True,
                              text=True, timeout=120)
        self.status, self.out, self.err = done.returncode, done.stdout, done.stderr
        self.trace = None
        if os.path.exists(self.trace_path):
            with open(self.trace_path) as f:
                self.trace = f.read().splitlines()

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def verdicts(self):
        """check name -> verdict, from the table on standard output."""
        found = {}
        for line in self.out.splitlines():
            m = re.match(r"  (\S.{17}) (PASS|FAIL|SKIP|ERROR)\s", line)
            if m:
                found[m.group(1).strip()] = m.group(2)
        return found

    def junit(self):
        """The report, validated against the schema and read as a CI server would."""
        document = etree.parse(self.junit_path)
        SCHEMA.assertValid(document)
        return ElementTree.parse(self.junit_path).getroot()

    def calls(self, name):
        return [line for line in self.trace if line.startswith("ZK583_" + name + "(")]


def block(line):
    return line.split("block=")[1].split()


class CardPutBack:
    """Checks on the record of calls that the card was left as it was found."""

    def assert_eeprom_as_it_began(self, run):
        reads, writes = run.calls("EEPROM_Read"), run.calls("EEPROM_Write")
        if writes:
            self.assertEqual(block(writes[-1]), block(reads[0]), "EEPROM not put back")

    def assert_outputs_stopped(self, run):
        trace = run.trace
        last = lambda name: max([i for i, l in enumerate(trace) if l.startswith("ZK583_" + name + "(")],
                                default=-1)
        if run.calls("PRun"):
            for channel in (0, 1):
                ends = [i for i, l in enumerate(trace) if re.match(r"ZK583_PEnd\(\d+, %d\)" % channel, l)]
                self.assertTrue(ends and ends[-1] > last("PRun"), "pulse output %d left running" % channel)
        if run.calls("TAD"):
            self.assertGreater(last("TAD_Stop"), last("TAD"), "scan left running")
        for output in (0, 1):
            das = [l for l in trace if re.match(r"ZK583_DA\(\d+, %d," % output, l)]
            if das:
                self.assertRegex(das[-1], r"ZK583_DA\(\d+, %d, 1, 0\)" % output,
                                 "analog output %d not back at 0 V" % output)
        dos = run.calls("DO")
        if dos:
            self.assertRegex(dos[-1], r"ZK583_DO\(\d+, 0\)", "digital output not back at 0")


class SimulatedCard(unittest.TestCase, CardPutBack):
    def run_selftest(self, *args):
        run = Run(list(args))
        self.addCleanup(run.close)
        return run

    def test_fixture_fitted_every_check_passes(self):
        run = self.run_selftest("--fixture", "--junit", "{junit}")
        self.assertEqual(run.status, 0, run.out + run.err)
        self.assertEqual(run.verdicts(), {name: "PASS" for name in CHECKS})
        self.assertIn("6 passed, 0 failed, 0 skipped", run.out.splitlines()[-1])
        self.assertRegex(run.out, r"card library: /\S+/libZK583\.so \(simulated card\)")
        self.assert_eeprom_as_it_began(run)
        self.assert_outputs_stopped(run)
        root = run.junit()
        self.assertEqual([c.get("name") for c in root.iter("testcase")], CHECKS)
        properties = {p.get("name"): p.get("value") for p in root.iter("property")}
        self.assertEqual(properties["card"], "0")
        self.assertEqual(properties["handle"], "0x583 (1411)")
        self.assertTrue(properties["card library"].endswith("/libZK583.so"))
        self.assertRegex(properties["date"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual(properties["version"], run.out.splitlines()[0].split()[-1])
        suite = root.find("testsuite")
        self.assertRegex(suite.get("timestamp"), r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$")
        self.assertTrue(suite.get("hostname"))

    def test_without_fixture_wired_checks_are_skipped_never_passed(self):
        run = self.run_selftest("--junit", "{junit}")
        self.assertEqual(run.status, 0, run.out + run.err)
        verdicts = run.verdicts()
        self.assertEqual({n: verdicts[n] for n in WIRED}, {n: "SKIP" for n in WIRED})
        self.assertEqual(run.out.splitlines()[-1], "2 passed, 0 failed, 4 skipped")
        self.assertEqual(run.calls("DI") + run.calls("PRun") + run.calls("TAD") + run.calls("DA"), [])
        skipped = [c for c in run.junit().iter("testcase") if c.find("skipped") is not None]
        self.assertEqual([c.get("name") for c in skipped], WIRED)
        self.assertEqual({c.find("skipped").get("message") for c in skipped}, {"needs the loopback fixture"})

    def test_repeat_counts_loops_and_opens_once(self):
        run = self.run_selftest("--repeat", "3", "--junit", "{junit}")
        self.assertEqual(run.status, 0, run.out + run.err)
        self.assertIn("3 of 3 loops run", run.out)
        self.assertEqual(len(run.calls("OpenDevice")), 1)
        self.assertEqual(len(run.junit().findall("testsuite")), 3)

    def test_no_card_at_index(self):
        run = self.run_selftest("--card", "1", "--junit", "{junit}")
        self.assertEqual(run.status, 3, run.out + run.err)
        self.assertIn("no card at index 1", run.err)
        self.assertIn("no card at index 1", ElementTree.tostring(run.junit(), encoding="unicode"))

    def test_no_card_library(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        lonely = shutil.copy(SELFTEST, folder)
        run = Run(["--junit", "{junit}"], program=lonely)
        self.addCleanup(run.close)
        self.assertEqual(run.status, 3, run.out + run.err)
        self.assertIn("Cannot load the card library libZK583.so", run.err)
        self.assertIn("Cannot load the card library", ElementTree.tostring(run.junit(), encoding="unicode"))

    def test_report_replaced_whole_and_unwritable_path_refused(self):
        run = self.run_selftest("--junit", "{junit}")
        self.assertEqual(run.status, 0)
        old = os.path.join(run.dir, "old.xml")
        with open(old, "w") as f:
            f.write("old report")
        again = Run(["--junit", old])
        self.addCleanup(again.close)
        self.assertEqual(again.status, 0)
        self.assertIn("<testsuites", open(old).read())
        self.assertEqual(sorted(os.listdir(run.dir)), ["old.xml", "report.xml", "trace.txt"])

        refused = Run(["--junit", "/nonexistent-folder/report.xml"])
        self.addCleanup(refused.close)
        self.assertEqual(refused.status, 2)
        self.assertIn("cannot write the report", refused.err)
        self.assertIsNone(refused.trace, "the card library was loaded before the report path was checked")


class BadInput(unittest.TestCase):
    ROWS = {
        "unknown option": ["--fixtures"],
        "negative card": ["--card", "-1"],
        "non-numeric card": ["--card", "one"],
        "repeat 0": ["--repeat", "0"],
        "non-numeric tolerance": ["--analog-tolerance", "5mV"],
        "negative tolerance": ["--rate-tolerance", "-1"],
        "missing value": ["--junit"],
        "value on a flag": ["--fixture=yes"],
    }

    def test_each_is_a_usage_error_that_never_touches_the_card(self):
        for tag, args in self.ROWS.items():
            with self.subTest(tag):
                run = Run(args)
                self.addCleanup(run.close)
                self.assertEqual(run.status, 2, run.err)
                first, *rest = run.err.splitlines()
                self.assertTrue(first.startswith("zk583-selftest: "), first)
                self.assertTrue(rest and rest[0].startswith("Usage: zk583-selftest"), run.err)
                self.assertEqual(run.out, "")
                self.assertIsNone(run.trace, "the card library was loaded")

    def test_help_names_the_exit_statuses(self):
        run = Run(["--help"])
        self.addCleanup(run.close)
        self.assertEqual(run.status, 0)
        for status in ("0 ", "1 ", "2 ", "3 ", "4 ", "130 "):
            self.assertRegex(run.out, r"\n  " + status)


class FaultyCards(unittest.TestCase, CardPutBack):
    # fault, library, expected status, check that fails (or is stopped), what the
    # report says (a pattern): the measured value worked out from the fault.
    ROWS = [
        ("di-stuck", FAULTY_CARD, 1, "digital loopback", r"wrote 0x0001, read 0x0021"),
        # 41 steps of 4.88 mV: 200 mV, give or take one step.
        ("analog-offset", FAULTY_CARD, 1, "analog loopback",
         r"2 of 6 points outside; worst AO0 code \d+: .* off by (19[5-9]|20[0-5])\.\d mV"),
        ("counter-half", FAULTY_CARD, 1, "pulses to counter", r": (49|50)\d\d\.\d Hz, off by (49|50)\.\d\d %"),
        ("scan-loses", FAULTY_CARD, 1, "continuous scan", r"[1-9]\d* lost"),
        ("eeprom-bit", FAULTY_CARD, 1, "eeprom round trip", r"byte 4: wrote 0x00, read 0x04"),
        ("", FAULTY_NODI, 3, "digital loopback", "ZK583_DI"),
        ("crash-di", FAULTY_CARD, 4, "digital loopback", "ZK583_DI"),
        ("interrupt-eeprom", FAULTY_CARD, 130, "eeprom round trip", "stopped by Ctrl+C"),
        ("interrupt-scan", FAULTY_CARD, 130, "continuous scan", "stopped by Ctrl+C"),
    ]

    def test_each_fault_fails_its_own_check_and_the_card_is_put_back(self):
        for fault, library, status, check, said in self.ROWS:
            with self.subTest(fault or "no ZK583_DI"):
                run = Run(["--fixture", "--junit", "{junit}"], library_dir=library, fault=fault)
                self.addCleanup(run.close)
                self.assertEqual(run.status, status, run.out + run.err)
                self.assertNotIn("simulated card", run.out)
                verdicts = run.verdicts()
                others = {n: v for n, v in verdicts.items() if n != check}
                if status == 1:
                    self.assertEqual(verdicts[check], "FAIL", run.out)
                    self.assertEqual(set(others.values()), {"PASS"}, run.out)
                    self.assertEqual(len(others), len(CHECKS) - 1)
                    failures = [c for c in run.junit().iter("testcase") if c.find("failure") is not None]
                    self.assertEqual([c.get("name") for c in failures], [check])
                    message = failures[0].find("failure").get("message")
                    self.assertRegex(message, said)
                    self.assertIn("limits: ", message)
                else:
                    # Stopped: the checks before it passed, and it is the one in error.
                    errors = [c.get("name") for c in run.junit().iter("testcase") if c.find("error") is not None]
                    self.assertEqual(errors, [check])
                    self.assertEqual(set(others.values()) - {"ERROR"}, {"PASS"}, run.out)
                    self.assertIn(said, run.err)
                    self.assertIn(said, ElementTree.tostring(run.junit(), encoding="unicode"))
                self.assert_eeprom_as_it_began(run)
                if status == 4:
                    self.assertIn("cannot be put back", run.err)
                else:
                    self.assert_outputs_stopped(run)


if __name__ == "__main__":
    unittest.main()
