"""The self-test program, run as a test stand would run it: against the
simulated card, and against card libraries with one fault each. Every run
is checked on its exit status, its table, its JUnit report (valid, with
counts that agree with its test cases), and the simulated card's record of
calls: whatever happens, the EEPROM ends as it began and the outputs and the
scan are stopped, or the program says that it could not put them back.

Needs: SELFTEST (the program), FAULTY_CARD, FAULTY_NODI, FAULTY_NOPEND and
FAULTY_NOTADSTOP (folders holding a faulty libZK583.so), JUNIT_XSD (the
schema), and lxml."""

import os
import re
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

from lxml import etree

SELFTEST = os.environ["SELFTEST"]
FAULTY_CARD = os.environ["FAULTY_CARD"]
FAULTY_NODI = os.environ["FAULTY_NODI"]
FAULTY_NOPEND = os.environ["FAULTY_NOPEND"]
FAULTY_NOTADSTOP = os.environ["FAULTY_NOTADSTOP"]
SCHEMA = etree.XMLSchema(etree.parse(os.environ["JUNIT_XSD"]))

CHECKS = ["open", "eeprom round trip", "digital loopback", "analog loopback",
          "pulses to counter", "continuous scan"]
WIRED = CHECKS[2:]
ERASED = ["FF"] * 32
# What a card might keep for its own use: a serial number, calibration.
KEPT = ["%02X" % ((7 * i + 0x31) & 0xFF) for i in range(32)]


class Run:
    """One run of the program, with what it left behind. Started in a
    session of its own, as a test runner starts what it tests."""

    def __init__(self, args, library_dir=None, fault=None, program=SELFTEST, folder=None,
                 eeprom=None, wait=True, umask=0o022, env_extra=None):
        self.dir = folder or tempfile.mkdtemp(prefix="zk583-selftest-")
        self.trace_path = os.path.join(self.dir, "trace.txt")
        self.junit_path = os.path.join(self.dir, "report.xml")
        self.journal_dir = os.path.join(self.dir, "state")
        self.eeprom_path = os.path.join(self.dir, "eeprom.bin")
        if eeprom is not None:
            with open(self.eeprom_path, "wb") as f:
                f.write(bytes.fromhex("".join(eeprom)))
        env = dict(os.environ, ZK583SIM_TRACE=self.trace_path, LC_ALL="C",
                   XDG_STATE_HOME=self.journal_dir, ZK583SIM_EEPROM=self.eeprom_path)
        for name in ("ZK583FAULT", "LD_LIBRARY_PATH"):
            env.pop(name, None)
        if library_dir:
            env["LD_LIBRARY_PATH"] = library_dir
        if fault:
            env["ZK583FAULT"] = fault
        env.update(env_extra or {})
        args = [a.replace("{junit}", self.junit_path) for a in args]
        old_mask = os.umask(umask)
        try:
            self.process = subprocess.Popen([program] + args, env=env, cwd=self.dir, text=True,
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                            start_new_session=True)
        finally:
            os.umask(old_mask)
        self.started = time.monotonic()
        if wait:
            self.wait()

    def wait(self):
        self.out, self.err = self.process.communicate(timeout=120)
        self.status = self.process.returncode
        self.seconds = time.monotonic() - self.started
        self.trace = None
        if os.path.exists(self.trace_path):
            with open(self.trace_path) as f:
                self.trace = f.read().splitlines()
        return self

    def wait_for_call(self, name, count=1):
        """Waits until the card has seen count calls of name."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if os.path.exists(self.trace_path):
                with open(self.trace_path) as f:
                    if sum(l.startswith("ZK583_" + name + "(") for l in f) >= count:
                        return
            time.sleep(0.01)
        raise AssertionError("no call of ZK583_%s" % name)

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
        """The report, validated against the schema and read as a CI server
        would, with every count attribute checked against what it counts."""
        document = etree.parse(self.junit_path)
        SCHEMA.assertValid(document)
        root = ElementTree.parse(self.junit_path).getroot()

        def counts(cases):
            cases = list(cases)
            return {"tests": len(cases),
                    "failures": sum(c.find("failure") is not None for c in cases),
                    "errors": sum(c.find("error") is not None for c in cases),
                    "skipped": sum(c.find("skipped") is not None for c in cases)}

        for element in [root] + root.findall("testsuite"):
            said = {k: int(element.get(k)) for k in ("tests", "failures", "errors", "skipped")}
            assert said == counts(element.iter("testcase")), (element.tag, said)
        return root

    def calls(self, name):
        return [line for line in self.trace if line.startswith("ZK583_" + name + "(")]

    def eeprom(self):
        with open(self.eeprom_path, "rb") as f:
            return ["%02X" % b for b in f.read()]

    def journals(self):
        folder = os.path.join(self.journal_dir, "zk583")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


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
    def run_selftest(self, *args, **kwargs):
        run = Run(list(args), **kwargs)
        self.addCleanup(run.close)
        return run

    def test_fixture_fitted_every_check_passes(self):
        run = self.run_selftest("--fixture", "--junit", "{junit}", eeprom=KEPT)
        self.assertEqual(run.status, 0, run.out + run.err)
        self.assertEqual(run.verdicts(), {name: "PASS" for name in CHECKS})
        self.assertEqual(run.out.splitlines()[-1], "6 passed, 0 failed, 0 skipped, on the simulated card")
        self.assertRegex(run.out, r"card library: /\S+/libZK583\.so \(simulated card\)")
        self.assert_eeprom_as_it_began(run)
        self.assert_outputs_stopped(run)
        self.assertEqual(run.eeprom(), KEPT)
        self.assertEqual(run.journals(), [], "journal left after a clean run")
        root = run.junit()
        self.assertEqual([c.get("name") for c in root.iter("testcase")], CHECKS)
        properties = {p.get("name"): p.get("value") for p in root.iter("property")}
        self.assertEqual(properties["card"], "0")
        self.assertEqual(properties["handle"], "0x583 (1411)")
        self.assertTrue(properties["card library"].endswith("/libZK583.so"))
        self.assertRegex(properties["date"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual(properties["version"], run.out.splitlines()[0].split()[-1])
        self.assertEqual(properties["eeprom kept block"].split(), KEPT)
        suite = root.find("testsuite")
        self.assertRegex(suite.get("timestamp"), r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$")
        self.assertTrue(suite.get("hostname"))
        # The report's permissions are those the umask gives, as any program's files.
        self.assertEqual(stat.S_IMODE(os.stat(run.junit_path).st_mode), 0o644)

    def test_without_fixture_wired_checks_are_skipped_never_passed(self):
        run = self.run_selftest("--junit", "{junit}")
        self.assertEqual(run.status, 0, run.out + run.err)
        verdicts = run.verdicts()
        self.assertEqual({n: verdicts[n] for n in WIRED}, {n: "SKIP" for n in WIRED})
        self.assertEqual(run.out.splitlines()[-1], "2 passed, 0 failed, 4 skipped, on the simulated card")
        self.assertEqual(run.calls("DI") + run.calls("PRun") + run.calls("TAD") + run.calls("DA"), [])
        skipped = [c for c in run.junit().iter("testcase") if c.find("skipped") is not None]
        self.assertEqual([c.get("name") for c in skipped], WIRED)
        self.assertEqual({c.find("skipped").get("message") for c in skipped}, {"needs the loopback fixture"})

    def test_repeat_counts_loops_opens_once_and_spares_the_eeprom(self):
        run = self.run_selftest("--repeat", "3", "--until-fail", "--junit", "{junit}")
        self.assertEqual(run.status, 0, run.out + run.err)
        # A skip is not a failure: --until-fail runs every loop.
        self.assertIn("3 of 3 loops run", run.out)
        self.assertEqual(len(run.calls("OpenDevice")), 1)
        root = run.junit()
        self.assertEqual(len(root.findall("testsuite")), 3)
        # The EEPROM wears with writes: its round trip runs once a run.
        self.assertEqual(len(run.calls("EEPROM_Write")), 5)
        eeprom = [c for c in root.iter("testcase") if c.get("name") == "eeprom round trip"]
        self.assertEqual([c.find("skipped") is None for c in eeprom], [True, False, False])
        every = self.run_selftest("--repeat", "2", "--eeprom-every-loop")
        self.assertEqual(every.status, 0, every.out + every.err)
        self.assertEqual(len(every.calls("EEPROM_Write")), 10)

    def test_no_card_at_index(self):
        run = self.run_selftest("--card", "1", "--junit", "{junit}")
        self.assertEqual(run.status, 3, run.out + run.err)
        self.assertIn("no card at index 1", run.err)
        self.assertEqual(run.verdicts(), {"open": "ERROR"})
        self.assertIn("0 of 1 loops run", run.out)
        self.assertEqual(run.out.splitlines()[-1], "0 passed, 0 failed, 0 skipped, 1 error, on the simulated card")
        root = run.junit()
        self.assertEqual((root.get("tests"), root.get("errors")), ("1", "1"))
        self.assertIn("no card at index 1", ElementTree.tostring(root, encoding="unicode"))

    def test_the_simulated_card_is_named_and_refused_on_demand(self):
        # row: arguments, library folder (None: only the simulated card), status, simulated
        rows = {
            "simulated card": ([], None, 0, True),
            "simulated card refused": (["--no-simulated"], None, 3, True),
            "installed card": ([], FAULTY_CARD, 0, False),
            "installed card, simulated refused": (["--no-simulated"], FAULTY_CARD, 0, False),
        }
        for tag, (args, library, status, simulated) in rows.items():
            with self.subTest(tag):
                run = self.run_selftest("--junit", "{junit}", *args, library_dir=library, eeprom=KEPT)
                self.assertEqual(run.status, status, run.out + run.err)
                named = run.err.splitlines()[0]
                if simulated:
                    self.assertRegex(named, r"^zk583-selftest: card library /\S+/libZK583\.so \(the simulated card: "
                                            r"no hardware, the results are synthetic\)$")
                else:
                    self.assertEqual(named, "zk583-selftest: card library "
                                     + os.path.join(FAULTY_CARD, "libZK583.so"))
                self.assertEqual(run.out.splitlines()[-1].endswith(", on the simulated card"), simulated,
                                 run.out)
                properties = {p.get("name"): p.get("value") for p in run.junit().iter("property")}
                self.assertEqual(properties["simulated card"], "yes" if simulated else "no")
                self.assertEqual(properties["card library"], named.split(" ")[3])
                if status == 3:
                    said = "only the simulated card was found; --no-simulated refuses it"
                    self.assertIn("zk583-selftest: " + said, run.err)
                    self.assertEqual(run.verdicts(), {"card library": "ERROR"})
                    self.assertIn(said, ElementTree.tostring(run.junit(), encoding="unicode"))
                    self.assertFalse(run.trace, "the card was called")
                else:
                    self.assertEqual(run.verdicts(), {"open": "PASS", "eeprom round trip": "PASS",
                                                      **{n: "SKIP" for n in WIRED}})
                    self.assertEqual(run.eeprom(), KEPT)

    def test_a_journal_that_does_not_match_the_card_is_left_alone(self):
        # A journal found at start is written back only over a test pattern:
        # a card that holds anything else may be another card in that place.
        other = ["%02X" % ((13 * i + 7) & 0xFF) for i in range(32)]
        whole = ("zk583-selftest EEPROM journal\ncard 0\nlibrary /elsewhere/libZK583.so\nbytes 32\nblock %s\n"
                 % " ".join(KEPT))
        # row: the journal, the card's EEPROM, what the eeprom journal line says
        rows = {
            "another card's block": (whole, other, r"the EEPROM holds neither the block in the journal \S+ "
                                                   r"nor a test pattern: it may be another card; neither is changed"),
            # Not even a test pattern is written over from a journal that is not whole.
            "a journal that is not whole": (whole.replace("bytes 32", "bytes 33"), ["00"] * 32,
                                            r"\S+ is not a whole EEPROM journal; it is left in place and the "
                                            r"EEPROM is not touched"),
        }
        for tag, (journal, eeprom, said) in rows.items():
            with self.subTest(tag):
                folder = tempfile.mkdtemp(prefix="zk583-selftest-")
                os.makedirs(os.path.join(folder, "state", "zk583"))
                journal_path = os.path.join(folder, "state", "zk583", "eeprom-card0.journal")
                with open(journal_path, "w") as f:
                    f.write(journal)
                run = self.run_selftest("--junit", "{junit}", folder=folder, eeprom=eeprom)
                self.assertEqual(run.calls("EEPROM_Write"), [], "the card's EEPROM was written")
                self.assertEqual(run.eeprom(), eeprom)
                with open(journal_path) as f:
                    self.assertEqual(f.read(), journal, "the journal was changed")
                self.assertEqual(run.status, 1, run.out + run.err)
                verdicts = run.verdicts()
                self.assertEqual((verdicts["eeprom journal"], verdicts["eeprom round trip"]), ("ERROR", "ERROR"))
                self.assertRegex(run.out, r"\n  eeprom journal +ERROR " + said)
                self.assertRegex(run.out, r"\n  eeprom round trip +ERROR not run: the journal of an earlier run "
                                          r"could not be put back; it stays at \S+eeprom-card0\.journal")
                errors = {c.get("name"): c.find("error").get("message") for c in run.junit().iter("testcase")
                          if c.find("error") is not None}
                self.assertEqual(sorted(errors), ["eeprom journal", "eeprom round trip"])
                self.assertRegex(errors["eeprom journal"], said)

    def test_no_card_library(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        lonely = shutil.copy(SELFTEST, folder)
        run = self.run_selftest("--junit", "{junit}", program=lonely)
        self.assertEqual(run.status, 3, run.out + run.err)
        self.assertIn("Cannot load the card library libZK583.so", run.err)
        root = run.junit()
        self.assertEqual((root.get("tests"), root.get("errors")), ("1", "1"))
        self.assertIn("Cannot load the card library", ElementTree.tostring(root, encoding="unicode"))

    def test_report_replaced_whole_and_unwritable_paths_refused(self):
        run = self.run_selftest("--junit", "{junit}")
        self.assertEqual(run.status, 0)
        old = os.path.join(run.dir, "old.xml")
        with open(old, "w") as f:
            f.write("old report")
        again = self.run_selftest("--junit", old)
        self.assertEqual(again.status, 0)
        self.assertIn("<testsuites", open(old).read())
        self.assertEqual(sorted(n for n in os.listdir(run.dir) if n != "state"),
                         ["eeprom.bin", "old.xml", "report.xml", "trace.txt"])

        for tag, path in [("missing folder", "/nonexistent-folder/report.xml"), ("a folder", "{dir}")]:
            with self.subTest(tag):
                folder = tempfile.mkdtemp()
                self.addCleanup(shutil.rmtree, folder)
                refused = self.run_selftest("--junit", path.replace("{dir}", folder))
                self.assertEqual(refused.status, 2, refused.err)
                self.assertIn("cannot write the report", refused.err)
                self.assertIsNone(refused.trace, "the card library was loaded before the report path was checked")

    def test_texts_that_are_not_utf8_give_a_readable_report(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        odd = os.path.join(os.fsencode(folder), b"card-\xff\xfe")
        os.mkdir(odd)
        shutil.copy(os.fsencode(os.path.join(os.path.dirname(SELFTEST), "libZK583.so")), odd)
        run = self.run_selftest("--junit", "{junit}", env_extra={"LD_LIBRARY_PATH": odd})
        self.assertEqual(run.status, 0, run.out + run.err)
        properties = {p.get("name"): p.get("value") for p in run.junit().iter("property")}
        self.assertTrue(properties["card library"].endswith("card-\ufffd\ufffd/libZK583.so"),
                        properties["card library"])


class BadInput(unittest.TestCase):
    ROWS = {
        "unknown option": ["--fixtures"],
        "negative card": ["--card", "-1"],
        "non-numeric card": ["--card", "one"],
        "repeat 0": ["--repeat", "0"],
        "non-numeric tolerance": ["--analog-tolerance", "5mV"],
        "negative tolerance": ["--rate-tolerance", "-1"],
        "call timeout 0": ["--call-timeout", "0"],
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
        for status in ("0 ", "1 ", "2 ", "3 ", "4 ", "5 ", "6 ", "129 ", "130 ", "143 "):
            self.assertRegex(run.out, r"\n  " + status)


# What the card must look like after a row: "put back" (EEPROM as it began,
# outputs, pulses and scan stopped), "not put back" (the program says so;
# the EEPROM, checked before, is as it began), "untouched" (never opened).
PUT_BACK, NOT_PUT_BACK, UNTOUCHED = "put back", "not put back", "untouched"


class FaultyCards(unittest.TestCase, CardPutBack):
    # fault, library, exit status, the check that fails or ends in error,
    # its verdict, what the report says of it (a pattern: the measured value
    # worked out from the fault), and the card afterwards.
    ROWS = [
        ("di-stuck", FAULTY_CARD, 1, "digital loopback", "FAIL", r"wrote 0x0001, read 0x0021", PUT_BACK),
        # 41 steps of 4.88 mV: 200 mV, give or take one step, at every point of AO0.
        ("analog-offset", FAULTY_CARD, 1, "analog loopback", "FAIL",
         r"3 of 6 points outside; worst AO0 code \d+: .* off by (19[5-9]|20[0-5])\.\d mV", PUT_BACK),
        # 1 % of 9 V is 90 mV, give or take a step, at -9 V and +9 V.
        ("analog-gain", FAULTY_CARD, 1, "analog loopback", "FAIL",
         r"2 of 6 points outside; worst AO0 code (205|3890): .* off by (8[5-9]|9[0-5])\.\d mV", PUT_BACK),
        ("counter-half", FAULTY_CARD, 1, "pulses to counter", "FAIL",
         r": (49|50)\d\d\.\d Hz, off by (49|50)\.\d\d %", PUT_BACK),
        ("cnt-read-fails", FAULTY_CARD, 1, "pulses to counter", "FAIL",
         r"ZK583_CNT_Read returned -1 and stored no count", PUT_BACK),
        ("scan-loses", FAULTY_CARD, 1, "continuous scan", "FAIL", r"[1-9]\d* lost", PUT_BACK),
        ("scan-dead", FAULTY_CARD, 1, "continuous scan", "FAIL",
         r"(\d+) of \1 channel 0 and 1 samples off their level, worst channel 0 read -10000\.0 mV \(raw 0\)",
         PUT_BACK),
        ("scan-swapped", FAULTY_CARD, 1, "continuous scan", "FAIL",
         r"(\d+) of \1 channel 0 and 1 samples off their level", PUT_BACK),
        # Half the pacing, measured as such: 50,000 samples/s, 50 % off.
        ("scan-half-rate", FAULTY_CARD, 1, "continuous scan", "FAIL",
         r" (49|50)\d\d\d samples/s, off by (49|50)\.\d\d %", PUT_BACK),
        ("scan-stalls", FAULTY_CARD, 1, "continuous scan", "FAIL", r"stalled: \d+ of 200000 samples after 5\.0 s",
         PUT_BACK),
        ("eeprom-bit", FAULTY_CARD, 1, "eeprom round trip", "FAIL", r"byte 4: wrote 0x00, read 0x04", PUT_BACK),
        ("eeprom-bit-20", FAULTY_CARD, 1, "eeprom round trip", "FAIL", r"byte 20: wrote 0x00, read 0x04", PUT_BACK),
        # Nothing may be written over a block that could not be read.
        ("eeprom-read-empty", FAULTY_CARD, 1, "eeprom round trip", "ERROR",
         r"cannot be read reliably: the first of two reads of the block stored nothing; nothing was written",
         PUT_BACK),
        ("", FAULTY_NODI, 3, "card library", "ERROR", "ZK583_DI", UNTOUCHED),
        ("", FAULTY_NOPEND, 3, "card library", "ERROR", "ZK583_PEnd", UNTOUCHED),
        ("", FAULTY_NOTADSTOP, 3, "card library", "ERROR", "ZK583_TAD_Stop", UNTOUCHED),
        ("crash-di", FAULTY_CARD, 4, "digital loopback", "ERROR", "crashed in ZK583_DI", NOT_PUT_BACK),
        ("abort-di", FAULTY_CARD, 4, "digital loopback", "ERROR", "crashed in ZK583_DI", NOT_PUT_BACK),
        ("overflow-di", FAULTY_CARD, 4, "digital loopback", "ERROR", "crashed in ZK583_DI", NOT_PUT_BACK),
        ("throw-di", FAULTY_CARD, 4, "digital loopback", "ERROR", "ZK583_DI threw std::bad_alloc", PUT_BACK),
        ("hang-di", FAULTY_CARD, 6, "digital loopback", "ERROR", "ZK583_DI did not return within 2 s",
         NOT_PUT_BACK),
        ("interrupt-eeprom", FAULTY_CARD, 130, "eeprom round trip", "ERROR", r"stopped by Ctrl\+C \(SIGINT\); the card was put back", PUT_BACK),
        ("interrupt-pulses", FAULTY_CARD, 130, "pulses to counter", "ERROR", r"stopped by Ctrl\+C \(SIGINT\); the card was put back", PUT_BACK),
        ("interrupt-scan", FAULTY_CARD, 130, "continuous scan", "ERROR", r"stopped by Ctrl\+C \(SIGINT\); the card was put back", PUT_BACK),
        ("term-eeprom", FAULTY_CARD, 143, "eeprom round trip", "ERROR", "stopped by SIGTERM; the card was put back", PUT_BACK),
        ("hup-eeprom", FAULTY_CARD, 129, "eeprom round trip", "ERROR", "stopped by SIGHUP; the card was put back", PUT_BACK),
        ("term-scan", FAULTY_CARD, 143, "continuous scan", "ERROR", "stopped by SIGTERM; the card was put back", PUT_BACK),
        ("hup-scan", FAULTY_CARD, 129, "continuous scan", "ERROR", "stopped by SIGHUP; the card was put back", PUT_BACK),
    ]

    def test_each_fault_shows_in_its_own_check_and_the_card_is_put_back(self):
        for fault, library, status, check, verdict, said, card in self.ROWS:
            tag = fault or "no " + said
            with self.subTest(tag):
                run = Run(["--fixture", "--call-timeout", "2", "--junit", "{junit}"], library_dir=library,
                          fault=fault, eeprom=KEPT)
                self.addCleanup(run.close)
                self.assertEqual(run.status, status, run.out + run.err)
                self.assertNotIn("simulated card", run.out)
                verdicts = run.verdicts()
                self.assertEqual(verdicts.get(check), verdict, run.out)
                others = {n: v for n, v in verdicts.items() if n != check}
                self.assertEqual(set(others.values()) - {"PASS"}, set(), run.out)
                root = run.junit()
                outcome = "failure" if verdict == "FAIL" else "error"
                marked = [c for c in root.iter("testcase") if c.find("failure") is not None
                          or c.find("error") is not None]
                self.assertEqual([c.get("name") for c in marked], [check])
                self.assertRegex(marked[0].find(outcome).get("message"), said)
                if status > 1:
                    self.assertRegex(run.err, said)
                if card == UNTOUCHED:
                    # The simulated card behind the faulty one was never even loaded.
                    self.assertIsNone(run.trace, "the card was called")
                    continue
                self.assert_eeprom_as_it_began(run)
                self.assertEqual(run.eeprom(), KEPT)
                if card == NOT_PUT_BACK:
                    self.assertRegex(run.err, r"(cannot|could not) be put back")
                else:
                    self.assert_outputs_stopped(run)
                    self.assertEqual(run.journals(), [], "journal left though the block is back")

    def test_host_paused_during_the_scan_is_an_error_of_the_host(self):
        run = Run(["--fixture", "--junit", "{junit}"], wait=False)
        self.addCleanup(run.close)
        run.wait_for_call("TAD_Poll", 3)
        os.killpg(run.process.pid, signal.SIGSTOP)
        time.sleep(1.0)
        os.killpg(run.process.pid, signal.SIGCONT)
        run.wait()
        self.assertEqual(run.status, 5, run.out + run.err)
        self.assertEqual(run.verdicts()["continuous scan"], "ERROR")
        errors = [c for c in run.junit().iter("testcase") if c.find("error") is not None]
        self.assertEqual([c.get("name") for c in errors], ["continuous scan"])
        self.assertIn("the host did not keep up", errors[0].find("error").get("message"))
        self.assert_outputs_stopped(run)

    def test_a_signal_during_a_hung_call_ends_the_program_soon(self):
        run = Run(["--fixture", "--call-timeout", "60"], library_dir=FAULTY_CARD, fault="hang-di", wait=False)
        self.addCleanup(run.close)
        run.wait_for_call("DO")
        # ZK583_DI follows within a millisecond and never returns: by then
        # the signal surely meets the hung call.
        time.sleep(0.5)
        os.kill(run.process.pid, signal.SIGTERM)
        run.wait()
        self.assertEqual(run.status, 6, run.out + run.err)
        self.assertIn("ZK583_DI did not return within 5 s after SIGTERM", run.err)
        self.assertLess(run.seconds, 30)

    def test_killed_run_leaves_a_journal_that_the_next_run_puts_back(self):
        folder = tempfile.mkdtemp(prefix="zk583-selftest-")
        self.addCleanup(shutil.rmtree, folder, True)
        with open(os.path.join(folder, "report.xml"), "w") as f:
            f.write('<testsuites tests="1" failures="0" errors="0"><testsuite name="old" tests="1">'
                    '<testcase name="open"/></testsuite></testsuites>')
        killed = Run(["--junit", "{junit}"], library_dir=FAULTY_CARD, fault="kill-eeprom", folder=folder,
                     eeprom=KEPT)
        self.assertEqual(killed.status, -signal.SIGKILL, killed.out + killed.err)
        self.assertEqual(killed.eeprom(), ["00"] * 32, "the first pattern is not on the card")
        self.assertEqual(killed.journals(), ["eeprom-card0.journal"])
        # The old PASS report was replaced at the start by one that says the run did not finish.
        errors = [c.find("error").get("message") for c in killed.junit().iter("testcase")]
        self.assertEqual(len(errors), 1)
        self.assertIn("has not finished", errors[0])

        again = Run(["--junit", "{junit}"], folder=folder)
        self.assertEqual(again.status, 0, again.out + again.err)
        self.assertIn("EEPROM put back from the journal", again.out)
        self.assertEqual(again.verdicts()["eeprom journal"], "PASS")
        self.assertEqual(block(again.calls("EEPROM_Write")[0]), KEPT)
        self.assertEqual(again.eeprom(), KEPT)
        self.assertEqual(again.journals(), [])
        again.junit()


class Loops(unittest.TestCase):
    def test_a_failure_in_an_early_loop_decides_the_status(self):
        for tag, args, status, loops in [
            ("every loop", ["--repeat", "3"], 1, "3 of 3 loops run"),
            ("until fail", ["--repeat", "3", "--until-fail"], 1, "1 of 3 loops run"),
        ]:
            with self.subTest(tag):
                run = Run(["--fixture", "--junit", "{junit}"] + args, library_dir=FAULTY_CARD,
                          fault="di-stuck-once")
                self.addCleanup(run.close)
                self.assertEqual(run.status, status, run.out + run.err)
                self.assertIn(loops, run.out)
                failed = [s.get("name") for s in run.junit().findall("testsuite") if s.get("failures") != "0"]
                self.assertEqual(failed, ["zk583-selftest loop 1"])


if __name__ == "__main__":
    unittest.main()
