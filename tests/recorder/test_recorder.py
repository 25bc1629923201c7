"""The recorder, run as a shell or a test stand runs it, on the simulated
card: its options, its files read back by Python's csv and zipfile and by
sigrok-cli, its endings (count reached, signals, SIGKILL) and its faults (no
card, a full disk, a host paused past the card's buffer, a card that stores
less than it claims). Every run is also checked on the simulated card's call
trace: the scan, once started, is stopped.

Needs: RECORDER (the program), FAULTY_CARD and FAULTY_NOTADSTOP (folders
holding a faulty libZK583.so), and sigrok-cli for the Sigrok group. With
RECORDER_EMULATOR (wine-run), RECORDER is a Windows build, run through it:
the Sigrok group reads a Windows recording."""

import csv
from decimal import Decimal
from fractions import Fraction
import math
import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest
import zipfile

RECORDER = os.environ["RECORDER"]
RECORDER_EMULATOR = os.environ.get("RECORDER_EMULATOR")
CTRLEVENT = os.environ.get("CTRLEVENT")
FAULTY_CARD = os.environ.get("FAULTY_CARD")
FAULTY_NOTADSTOP = os.environ.get("FAULTY_NOTADSTOP")

# What the recorder says first on the simulated card, so that its samples
# never pass for a card's.
SIMULATED = re.compile(r"zk583-record: card library /\S*libZK583\.so \(the simulated card: no hardware, the samples "
                       r"are synthetic\)\n")

RATE = 100000          # the default aggregate rate, samples/s
CHANNELS = 16
SCAN_RATE = RATE // CHANNELS
FIFO = 65536           # the simulated card's buffer, samples


def raw_of(millivolts):
    """The code the simulated card's converter gives, range -10..+10 V."""
    return min(4095, max(0, round((millivolts + 10000) * 4096 / 20000)))


def millivolts_of(raw):
    return -10000 + raw * 20000 / 4096


def expected_raw(channel, scan):
    """(code, tolerance in codes) of channel in scan, from the simulated card's
    documented signals at the default rate: sample k is taken at k / RATE."""
    k = scan * CHANNELS + channel
    dc = {0: 0, 1: 0, 2: 5000, 3: -2500, 4: 0, 5: 1000, 14: 9500}
    if channel in dc:
        return raw_of(dc[channel]), 0
    if channel == 6:
        return raw_of(5000 * math.sin(2 * math.pi * k / 1024)), 1
    if channel == 9:
        phase = (k % 2048) / 2048
        return raw_of(-4000 + 8000 * (2 * phase if phase < 0.5 else 2 - 2 * phase)), 1
    if channel == 11:
        return raw_of(3000 if k % 4096 < 2048 else -3000), 0
    if channel == 12:
        return raw_of(5000 if k % 128 < 64 else 0), 0
    if channel == 15:
        return raw_of(0), raw_of(200) - raw_of(0) + 1
    return None, None


class Run:
    """One run of the recorder in a folder of its own, started in a session of
    its own as a test runner starts what it tests."""

    def __init__(self, args, folder=None, library_dir=None, env_extra=None, program=RECORDER, wait=True,
                 timeout=None):
        self.dir = folder or tempfile.mkdtemp(prefix="zk583-record-")
        self.trace_path = os.path.join(self.dir, "trace.txt")
        env = dict(os.environ, ZK583SIM_TRACE=self.trace_path, LC_ALL="C")
        for name in ("ZK583FAULT", "LD_LIBRARY_PATH", "ZK583SIM_SAMPLE_RATE", "ZK583SIM_ABSENT"):
            env.pop(name, None)
        if library_dir:
            env["LD_LIBRARY_PATH"] = library_dir
        env.update(env_extra or {})
        self.args = [a.replace("{dir}", self.dir) for a in args]
        emulator = [RECORDER_EMULATOR] if RECORDER_EMULATOR else []
        self.process = subprocess.Popen(emulator + [program] + self.args, cwd=self.dir, env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, start_new_session=True)
        if wait:
            self.wait(timeout)

    def path(self, name):
        return os.path.join(self.dir, name)

    def wait(self, timeout=None):
        # A 32-bit Windows build starts in about a minute under wine and qemu.
        timeout = timeout or (600 if RECORDER_EMULATOR else 120)
        try:
            self.out, self.err = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            # A recording that does not end is a failure, and must not outlive the test.
            self.process.kill()
            self.process.communicate()
            raise
        self.status = self.process.returncode
        return self

    def wait_for_data(self, name, size=4096, timeout=20):
        """Waits until the recording's .part holds size bytes."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(self.path(name)) and os.path.getsize(self.path(name)) >= size:
                return
            time.sleep(0.02)
        raise AssertionError(f"{name} did not reach {size} bytes")

    def trace(self):
        if not os.path.exists(self.trace_path):
            return []
        with open(self.trace_path, encoding="utf-8") as f:
            return [line.split("(")[0] for line in f]


def read_rows(path, header_channels=range(CHANNELS), millivolts=False, rate=RATE):
    """The CSV's rows as lists of ints (scan, raw...), checked on the way: CRLF
    line ends, the header naming the recorded channels, every line whole,
    scans numbered from 0 in order, each time exactly scan / scan rate."""
    with open(path, "rb") as f:
        data = f.read()
    assert data.endswith(b"\r\n"), f"{path} does not end with a whole line: {data[-40:]!r}"
    lines = data.split(b"\r\n")[:-1]
    header = ["scan", "time_s"] + [f"ch{c}" for c in header_channels]
    if millivolts:
        header += [f"ch{c}_mV" for c in header_channels]
    reader = csv.reader(line.decode("ascii") for line in lines)
    assert next(reader) == header
    scan_rate = rate // len(header_channels)
    rows = []
    for number, row in enumerate(reader):
        assert len(row) == len(header), f"line {number + 2} is not whole: {row}"
        assert int(row[0]) == number, f"scan {row[0]} where {number} was due"
        assert re.fullmatch(r"\d+(\.\d*[1-9])?", row[1]) and Decimal(row[1]) == Decimal(number) / Decimal(scan_rate), \
            f"scan {number} at {row[1]} s"
        rows.append(row)
    return rows


class BadOptions(unittest.TestCase):
    def test_each_is_a_usage_error_that_never_touches_the_card(self):
        folder = tempfile.mkdtemp(prefix="zk583-record-")
        self.addCleanup(shutil.rmtree, folder)
        os.mkdir(os.path.join(folder, "sub"))
        with open(os.path.join(folder, "left.csv.part"), "w") as f:
            f.write("scan\r\n")
        rows = [
            (["--frobnicate", "-o", "a.csv"], "unknown option '--frobnicate'"),
            (["--samples", "ten", "-o", "a.csv"], "invalid sample count 'ten'"),
            (["--samples", "-5", "-o", "a.csv"], "invalid sample count '-5'"),
            (["--samples", "0", "-o", "a.csv"], "invalid sample count '0'"),
            (["--card", "-1", "-o", "a.csv"], "invalid card index '-1'"),
            (["--time", "soon", "-o", "a.csv"], "invalid time 'soon'"),
            (["--time", "-3s", "-o", "a.csv"], "invalid time '-3s'"),
            (["--time", "1s", "--samples", "10", "-o", "a.csv"], "give --time or --samples, not both"),
            (["--channels", "0-16", "-o", "a.csv"], "invalid channels '0-16'"),
            (["--channels", "5-3", "-o", "a.csv"], "invalid channels '5-3'"),
            (["--channels", "x", "-o", "a.csv"], "invalid channels 'x'"),
            (["--rate", "300000", "-o", "a.csv"], "the nearest are 294117.65 (N=17) and 312500 (N=16)"),
            (["--rate", "6000000", "-o", "a.csv"], "the highest rate is 5000000"),
            (["--rate", "0", "-o", "a.csv"], "give samples/s from 1 to 5000000"),
            (["--rate", "fast", "-o", "a.csv"], "invalid rate 'fast'"),
            (["--format", "xls", "-o", "a.csv"], "invalid format 'xls'"),
            (["--quiet=yes", "-o", "a.csv"], "option --quiet takes no value"),
            (["--samples", "10"], "missing -o FILE"),
            (["-o"], "option -o needs a value"),
            (["-o", "missing/a.csv"], "there is no folder missing"),
            (["-o", "sub"], "cannot write sub: it is a folder"),
            (["--rate", "76", "-o", "a.csv"], "the nearest are 75.999 (N=65790) and 76.001 (N=65789)"),
            (["--format", "sr", "-o", "-"], "cannot write a sigrok session to standard output"),
            (["--salvage", "left.csv"], "invalid file to salvage 'left.csv'"),
            (["--no-clobber=yes", "-o", "a.csv"], "option --no-clobber takes no value"),
            (["--trigger", "16:0", "-o", "a.csv"], "invalid trigger '16:0'"),
            (["--trigger", "11", "-o", "a.csv"], "invalid trigger '11'"),
            (["--trigger", "11:0:up", "-o", "a.csv"], "invalid trigger '11:0:up'"),
            (["--trigger", "11:12000", "-o", "a.csv"], "invalid trigger level 12000 mV: give a level from -10000"),
            (["--trigger", "3:0", "--channels", "8-11", "-o", "a.csv"], "invalid trigger channel 3: it is not "
                                                                          "recorded"),
            (["--pre-trigger", "1s", "-o", "a.csv"], "--pre-trigger needs --trigger"),
            (["--trigger", "11:0", "--pre-trigger", "-1s", "-o", "a.csv"], "invalid pre-trigger '-1s'"),
            (["--trigger", "11:0", "--pre-trigger", "3s", "-o", "a.csv"], "the recorder keeps at most 2.6216 s "
                                                                            "before the event"),
        ]
        for args, message in rows:
            with self.subTest(args=" ".join(args)):
                run = Run(args, folder=folder)
                self.assertEqual(run.status, 2, run.err)
                lines = run.err.splitlines()
                self.assertTrue(lines[0].startswith("zk583-record: "), run.err)
                self.assertIn(message, lines[0])
                self.assertTrue(lines[1].startswith("Usage: zk583-record"), run.err)
                self.assertEqual(run.out, "")
                self.assertEqual(run.trace(), [])
                self.assertEqual(sorted(os.listdir(folder)), ["left.csv.part", "sub"])

    def test_help_goes_to_standard_output_and_names_the_exit_statuses(self):
        run = Run(["--help"])
        self.addCleanup(shutil.rmtree, run.dir)
        self.assertEqual((run.status, run.err), (0, ""))
        for status in ("0", "1", "2", "3", "4", "5", "129", "130", "143"):
            self.assertRegex(run.out, rf"\n  {status} +\S")


class CardUnavailable(unittest.TestCase):
    def test_no_card_no_library_no_entry_point_exit_before_the_card_is_touched(self):
        lonely = tempfile.mkdtemp(prefix="zk583-record-")
        self.addCleanup(shutil.rmtree, lonely)
        program = shutil.copy(RECORDER, lonely)
        rows = [
            ("no card", {"env_extra": {"ZK583SIM_ABSENT": "1"}}, "no card at index 0", ["ZK583_OpenDevice"]),
            ("no card at index 1", {"args": ["--card", "1"]}, "no card at index 1", ["ZK583_OpenDevice"]),
            ("no library", {"program": program}, "Cannot load the card library libZK583.so", []),
            ("no TAD_Stop", {"library_dir": FAULTY_NOTADSTOP}, "ZK583_TAD_Stop", []),
        ]
        for name, how, message, trace in rows:
            with self.subTest(name):
                run = Run(how.get("args", []) + ["--samples", "10", "-o", "a.csv"],
                          **{k: v for k, v in how.items() if k != "args"})
                self.addCleanup(shutil.rmtree, run.dir)
                self.assertEqual(run.status, 3, run.err)
                self.assertIn(message, run.err)
                self.assertEqual(run.trace(), trace)
                self.assertEqual(sorted(os.listdir(run.dir)), ["trace.txt"] if trace else [])


class CsvRecording(unittest.TestCase):
    def test_every_scan_in_order_at_its_time_following_the_signals(self):
        scans = 10000  # 1.6 s, past the card's buffer and the pattern's repeat
        run = Run(["--samples", str(scans), "--format", "csv-mv", "-o", "rec.csv"])
        self.addCleanup(shutil.rmtree, run.dir)
        self.assertEqual(run.status, 0, run.err)
        self.assertRegex(run.err, f"^{SIMULATED.pattern}$")
        self.assertRegex(run.out, rf"^Recorded {scans} scans of 16 channels \({scans * 16} samples, 1.600 s of "
                                  r"signal\) in [\d.]+ s to rec.csv, [\d.]+ [KM]iB, 0 samples lost, from the "
                                  r"simulated card\n$")
        rows = read_rows(run.path("rec.csv"), millivolts=True)
        self.assertEqual(len(rows), scans)
        self.assertEqual(sorted(os.listdir(run.dir)), ["rec.csv", "trace.txt"])
        for scan, row in enumerate(rows):
            for channel in range(CHANNELS):
                raw = int(row[2 + channel])
                self.assertEqual(float(row[2 + CHANNELS + channel]), millivolts_of(raw))
                want, tolerance = expected_raw(channel, scan)
                if want is not None and abs(raw - want) > tolerance:
                    self.fail(f"scan {scan} ch{channel}: {raw}, expected {want} ± {tolerance}")
        trace = run.trace()
        self.assertEqual(trace[-1], "ZK583_TAD_Stop")
        self.assertEqual(trace.count("ZK583_TAD"), 1)

    def test_a_channel_range_and_a_time_give_those_columns_and_that_many_scans(self):
        run = Run(["--channels", "6-9", "--rate", "200000", "--time", "250ms", "--quiet", "-o", "rec.csv"])
        self.addCleanup(shutil.rmtree, run.dir)
        self.assertEqual((run.status, run.out), (0, ""))
        self.assertRegex(run.err, f"^{SIMULATED.pattern}$")  # even with --quiet
        rows = read_rows(run.path("rec.csv"), header_channels=range(6, 10), rate=200000)
        # 200,000 samples/s over 4 channels: 50,000 scans/s, 12,500 in 250 ms.
        self.assertEqual(len(rows), 12500)
        with open(run.trace_path) as f:
            self.assertIn("ZK583_TAD(1411, 6, 9, 0, 0, 25) = 0", f.read())


class Endings(unittest.TestCase):
    def test_each_signal_gives_a_finished_file_and_its_status(self):
        for name, status in (("SIGINT", 130), ("SIGTERM", 143), ("SIGHUP", 129)):
            with self.subTest(name):
                run = Run(["-o", "rec.csv"], wait=False)
                self.addCleanup(shutil.rmtree, run.dir)
                run.wait_for_data("rec.csv.part", 100000)
                run.process.send_signal(getattr(signal, name))
                run.wait()
                self.assertEqual(run.status, status, run.err)
                self.assertIn("Stopped by", run.out)
                self.assertEqual(sorted(os.listdir(run.dir)), ["rec.csv", "trace.txt"])
                rows = read_rows(run.path("rec.csv"))
                self.assertGreater(len(rows), 1000)
                self.assertIn(f"recorded {len(rows)} scans", run.out)
                self.assertEqual(run.trace()[-1], "ZK583_TAD_Stop")

    def test_sigkill_leaves_a_part_file_of_whole_lines(self):
        run = Run(["-o", "rec.csv"], wait=False)
        self.addCleanup(shutil.rmtree, run.dir)
        run.wait_for_data("rec.csv.part", 300000)
        run.process.kill()
        run.wait()
        self.assertEqual(sorted(os.listdir(run.dir)), ["rec.csv.part", "trace.txt"])
        self.assertGreater(len(read_rows(run.path("rec.csv.part"))), 1000)


class WindowsEndings(unittest.TestCase):
    """The Windows build under wine: Ctrl+C pressed on its console (wine
    sends no other console event) through ctrlevent.exe."""

    def test_ctrl_c_gives_a_finished_file_and_status_130(self):
        if not (RECORDER_EMULATOR and CTRLEVENT):
            self.skipTest("needs the Windows build, wine and ctrlevent.exe")
        folder = tempfile.mkdtemp(prefix="zk583-record-")
        self.addCleanup(shutil.rmtree, folder)
        trace = os.path.join(folder, "trace.txt")
        env = dict(os.environ, ZK583SIM_TRACE=windows_path(trace), CTRLEVENT_AFTER="ZK583_TAD_Read", LC_ALL="C")
        for name in ("ZK583FAULT", "ZK583SIM_SAMPLE_RATE", "ZK583SIM_ABSENT"):
            env.pop(name, None)
        done = subprocess.run([RECORDER_EMULATOR, CTRLEVENT, windows_path(trace), "0", windows_path(RECORDER),
                               "-o", "rec.csv"], cwd=folder, env=env, capture_output=True, text=True, timeout=300)
        # The recorder writes to the console ctrlevent made for it, not to these pipes.
        self.assertEqual(done.returncode, 130, done.stderr)
        self.assertEqual(sorted(os.listdir(folder)), ["rec.csv", "trace.txt"])
        self.assertGreater(len(read_rows(os.path.join(folder, "rec.csv"))), 0)
        with open(trace) as f:
            calls = [line.split("(")[0] for line in f]
        self.assertEqual(calls[-1], "ZK583_TAD_Stop")


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def mount_small_disk(test, kilobytes):
    """A tmpfs of kilobytes, mounted for test; skips where mounting is not allowed."""
    folder = tempfile.mkdtemp(prefix="zk583-record-disk-")
    test.addCleanup(shutil.rmtree, folder, True)
    if os.geteuid() != 0:
        test.skipTest("mounting a small tmpfs to fill needs root; this runs as a user")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={kilobytes}k", "tmpfs", folder],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        test.skipTest(f"mounting a tmpfs is not allowed here: {mounted.stderr.strip()}")
    test.addCleanup(subprocess.run, ["umount", folder])
    return folder


class Faults(unittest.TestCase):
    def test_host_paused_past_the_card_buffer_reports_the_loss_and_keeps_what_came_before(self):
        run = Run(["-o", "rec.csv"], wait=False)
        self.addCleanup(shutil.rmtree, run.dir)
        run.wait_for_data("rec.csv.part", 20000)
        run.process.send_signal(signal.SIGSTOP)
        time.sleep(1.5 * FIFO / RATE)  # the card's buffer fills in 0.66 s
        run.process.send_signal(signal.SIGCONT)
        run.wait()
        self.assertEqual(run.status, 4, run.err)
        rows = read_rows(run.path("rec.csv"))
        last = len(rows) - 1
        self.assertRegex(run.err, rf"the card's buffer overflowed after scan {last} .*samples were lost; "
                                  rf"rec.csv ends with scan {last} at {last / SCAN_RATE:.6f} s")
        self.assertIn("samples lost after it", run.out)
        self.assertEqual(run.trace()[-1], "ZK583_TAD_Stop")

    def test_a_card_that_stores_less_than_it_claims_ends_the_recording(self):
        run = Run(["--time", "5s", "-o", "rec.csv"], library_dir=FAULTY_CARD, env_extra={"ZK583FAULT": "scan-loses"})
        self.addCleanup(shutil.rmtree, run.dir)
        self.assertEqual(run.status, 1, run.err)
        self.assertRegex(run.err, r"the card failed: ZK583_TAD_Read gave \d+ of \d+ samples ready")
        rows = read_rows(run.path("rec.csv"))
        self.assertIn(f"ends with scan {len(rows) - 1}", run.err)
        self.assertEqual(run.trace()[-1], "ZK583_TAD_Stop")

    def test_a_card_call_that_never_returns_ends_the_recording_with_a_finished_file(self):
        started = time.monotonic()
        run = Run(["-o", "rec.csv"], library_dir=FAULTY_CARD, env_extra={"ZK583FAULT": "hang-scan"}, timeout=30)
        self.addCleanup(shutil.rmtree, run.dir)
        self.assertLess(time.monotonic() - started, 20)
        self.assertEqual(run.status, 1, run.err)
        rows = read_rows(run.path("rec.csv"))
        self.assertRegex(run.err, r"the card did not return from ZK583_TAD_Poll in 5 s, so the scan could not be "
                                  rf"stopped; rec.csv ends with scan {len(rows) - 1} at ")
        self.assertFalse(os.path.exists(run.path("rec.csv.part")))
        self.assertIn(f"Recorded {len(rows)} scans", run.out)

    def test_a_scan_that_stops_delivering_ends_a_timed_recording_with_a_finished_file(self):
        # The card answers every poll, with nothing: a recording that counts
        # scans would otherwise wait for them for ever.
        started = time.monotonic()
        run = Run(["--time", "60s", "-o", "rec.csv"], library_dir=FAULTY_CARD,
                  env_extra={"ZK583FAULT": "scan-stalls"}, timeout=30)
        self.addCleanup(shutil.rmtree, run.dir)
        self.assertLess(time.monotonic() - started, 20)
        self.assertEqual(run.status, 1, run.err)
        rows = read_rows(run.path("rec.csv"))
        self.assertGreater(len(rows), 0)
        last = len(rows) - 1
        self.assertRegex(run.err, rf"the card's scan stopped: no whole scan came in 5\.\d s after scan {last} "
                                  rf"\({last / SCAN_RATE:.6f} s\); rec.csv ends with scan {last} at ")
        self.assertFalse(os.path.exists(run.path("rec.csv.part")))
        self.assertEqual(run.trace()[-1], "ZK583_TAD_Stop")

    def test_a_full_disk_finishes_the_file_up_to_its_last_whole_scan(self):
        for format in ("csv", "sr"):
            with self.subTest(format):
                disk = mount_small_disk(self, 400)
                target = os.path.join(disk, f"rec.{format}")
                run = Run(["--time", "30s", "--channels", "0-3", "-o", target])
                self.addCleanup(shutil.rmtree, run.dir)
                self.assertEqual(run.status, 5, run.err)
                self.assertIn("No space left on device", run.err)
                self.assertEqual(os.listdir(disk), [f"rec.{format}"])
                if format == "csv":
                    scans = len(read_rows(target, header_channels=range(4)))
                else:
                    with zipfile.ZipFile(target) as archive:
                        self.assertIsNone(archive.testzip())
                        scans = sum(archive.getinfo(n).file_size // 4 for n in archive.namelist()
                                    if n.startswith("analog-1-1-"))
                self.assertGreater(scans, 1000)
                self.assertIn(f"ends with scan {scans - 1} at", run.err)
                self.assertEqual(run.trace()[-1], "ZK583_TAD_Stop")


class Ownership(unittest.TestCase):
    """A recording owns its .part: a second one to the same name never takes
    it for a leftover, and a real leftover is rescued, never removed."""

    def test_a_second_recording_to_the_same_name_is_refused_at_once(self):
        first = Run(["--time", "3s", "-o", "rec.csv"], wait=False)
        self.addCleanup(shutil.rmtree, first.dir)
        first.wait_for_data("rec.csv.part", 20000)
        started = time.monotonic()
        second = Run(["--time", "1s", "-o", "rec.csv"], folder=first.dir)
        self.assertLess(time.monotonic() - started, 5)
        self.assertEqual(second.status, 2, second.err)
        self.assertIn(f"rec.csv.part is being written by another recording (process {first.process.pid})",
                      second.err)
        first.wait()
        self.assertEqual(first.status, 0, first.err)
        rows = read_rows(first.path("rec.csv"))
        self.assertEqual(len(rows), 3 * SCAN_RATE)  # every one of its scans
        self.assertIn(f"Recorded {len(rows)} scans", first.out)

    def test_a_killed_recording_is_refused_as_a_leftover_and_rescued_by_salvage(self):
        for name in ("rec.csv", "rec.sr"):
            with self.subTest(name):
                run = Run(["-o", name], wait=False)
                self.addCleanup(shutil.rmtree, run.dir)
                # More than two seconds of samples: a .sr member holds a quarter of one.
                run.wait_for_data(name + ".part", 2_000_000 if name.endswith(".sr") else 1_000_000, timeout=40)
                run.process.kill()
                run.wait()
                part = run.path(name + ".part")
                with open(part, "rb") as f:
                    before = f.read()

                again = Run(["--samples", "10", "-o", name], folder=run.dir)
                self.assertEqual(again.status, 2, again.err)
                self.assertIn(f"{name}.part is left by a recording that did not finish", again.err)
                self.assertIn(f"zk583-record --salvage {name}.part", again.err)

                rescue = Run(["--salvage", name + ".part"], folder=run.dir)
                self.assertEqual(rescue.status, 0, rescue.err)
                with open(part, "rb") as f:
                    self.assertEqual(f.read(), before, "the .part was changed")
                if name.endswith(".csv"):
                    rows = read_rows(run.path(name))
                    whole = before[:before.rindex(b"\n") + 1]
                    self.assertEqual(len(rows), whole.count(b"\n") - 1)  # every whole line
                    scans = len(rows)
                else:
                    with zipfile.ZipFile(run.path(name)) as archive:
                        self.assertIsNone(archive.testzip())
                        chunks = [n for n in archive.namelist() if n.startswith("analog-1-1-")]
                        scans = sum(archive.getinfo(n).file_size // 4 for n in chunks)
                    # Whole members only: at most one quarter-second chunk was cut off.
                    self.assertGreaterEqual(scans, (len(before) // (CHANNELS * 4) - SCAN_RATE // 2))
                    values = [line for line in run_sigrok(self, "-i", run.path(name), "-O", "analog").splitlines()
                              if line.startswith("CH2: ")]
                    self.assertEqual(len(values), scans)
                    self.assertEqual(set(values), {"CH2: 5.00 V DC"})
                self.assertIn(f"saved scans 0 to {scans - 1}", rescue.out)
                self.assertIn(f"to {name}", rescue.out)

    def test_salvage_never_overwrites_and_refuses_what_it_cannot_read(self):
        folder = tempfile.mkdtemp(prefix="zk583-record-")
        self.addCleanup(shutil.rmtree, folder)
        for name, data in (("kept.csv", b"earlier"), ("kept.csv.part", b"scan,time_s,ch0\r\n0,0,1\r\n"),
                           ("junk.csv.part", b"not a recording"), ("empty.sr.part", b"PK\x03\x04")):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        rows = [
            (["--salvage", "kept.csv.part"], 2, "cannot salvage to kept.csv: it exists"),
            (["--salvage", "none.csv.part"], 2, "there is no such file"),
            (["--salvage", "junk.csv.part"], 5, "it does not begin as a recording's CSV"),
            (["--salvage", "empty.sr.part"], 5, "it does not begin as a sigrok session file"),
        ]
        for args, status, message in rows:
            with self.subTest(args=" ".join(args)):
                run = Run(args, folder=folder)
                self.assertEqual(run.status, status, run.err)
                self.assertIn(message, run.err)
        self.assertEqual(sorted(os.listdir(folder)), ["empty.sr.part", "junk.csv.part", "kept.csv", "kept.csv.part"])
        run = Run(["--salvage", "kept.csv.part", "-o", "rescued.csv"], folder=folder)
        self.assertEqual(run.status, 0, run.err)
        with open(os.path.join(folder, "rescued.csv"), "rb") as f:
            self.assertEqual(f.read(), b"scan,time_s,ch0\r\n0,0,1\r\n")


class Simulated(unittest.TestCase):
    def test_the_simulated_card_is_named_on_stderr_in_the_summary_and_in_the_session_file(self):
        run = Run(["--samples", "100", "-o", "rec.sr"])
        self.addCleanup(shutil.rmtree, run.dir)
        self.assertEqual(run.status, 0, run.err)
        self.assertRegex(run.err, f"^{SIMULATED.pattern}$")
        self.assertTrue(run.out.endswith(", from the simulated card\n"), run.out)
        with zipfile.ZipFile(run.path("rec.sr")) as archive:
            metadata = archive.read("metadata").decode()
        self.assertRegex(metadata, r"\[global\]\n(.*\n)*card library=/\S*libZK583\.so \(simulated card\)\n")

    def test_no_simulated_refuses_only_the_simulated_card(self):
        rows = [
            ("the simulated card alone", None, 3),
            ("a card library installed", FAULTY_CARD, 0),
        ]
        for name, library, status in rows:
            with self.subTest(name):
                run = Run(["--no-simulated", "--samples", "10", "-o", "rec.csv"], library_dir=library)
                self.addCleanup(shutil.rmtree, run.dir)
                self.assertEqual(run.status, status, run.err)
                if status == 3:
                    self.assertIn("only the simulated card was found", run.err)
                    self.assertEqual(run.trace(), [])
                    self.assertEqual([n for n in os.listdir(run.dir) if n != "trace.txt"], [])
                else:
                    self.assertNotIn("simulated", run.err + run.out)
                    self.assertEqual(len(read_rows(run.path("rec.csv"))), 10)


class ExactTimes(unittest.TestCase):
    def test_every_time_is_the_exact_decimal_of_its_scan(self):
        # A scan takes channels x divisor ticks of the 5 MHz pacer: 3 channels
        # at 100,000 samples/s are 30 us a scan, never 2.9999999999999997e-05.
        # Rates the recorder keeps up with on a loaded machine: the times are
        # the same arithmetic at any divisor.
        for rate in (250_000, 100_000, 78_125):
            divisor = 5_000_000 // rate
            for channels in range(1, 17):
                with self.subTest(rate=rate, channels=channels):
                    run = Run(["--rate", str(rate), "--channels", f"0-{channels - 1}", "--samples", "50", "--quiet",
                               "-o", "t.csv"])
                    self.addCleanup(shutil.rmtree, run.dir)
                    self.assertEqual(run.status, 0, run.err)
                    with open(run.path("t.csv"), newline="") as f:
                        times = [row[1] for row in csv.reader(f)][1:]
                    period = Fraction(channels * divisor, 5_000_000)
                    self.assertEqual(times, [decimal_text(scan * period) for scan in range(50)])


def decimal_text(value):
    """The shortest exact decimal of a fraction whose denominator divides 10**7."""
    scaled = value * 10**7
    assert scaled.denominator == 1, value
    whole, units = divmod(int(scaled), 10**7)
    return str(whole) if units == 0 else f"{whole}.{units:07d}".rstrip("0")


class ExistingFiles(unittest.TestCase):
    def test_a_full_disk_keeps_the_earlier_file_and_the_new_data_beside_it(self):
        for format in ("csv", "sr"):
            with self.subTest(format):
                disk = mount_small_disk(self, 600)
                target = os.path.join(disk, f"rec.{format}")
                earlier = b"an earlier good recording\r\n"
                with open(target, "wb") as f:
                    f.write(earlier)
                run = Run(["--time", "30s", "--channels", "0-3", "-o", target])
                self.addCleanup(shutil.rmtree, run.dir)
                self.assertEqual(run.status, 5, run.err)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), earlier)
                beside = os.path.join(disk, f"rec.incomplete.{format}")
                self.assertEqual(sorted(os.listdir(disk)), sorted([f"rec.{format}", f"rec.incomplete.{format}"]))
                self.assertIn(f"{beside} ends with scan", run.err)
                self.assertIn(f"{target}, which was there before, is kept as it was", run.err)
                if format == "csv":
                    self.assertGreater(len(read_rows(beside, header_channels=range(4))), 1000)
                else:
                    with zipfile.ZipFile(beside) as archive:
                        self.assertIsNone(archive.testzip())

    def test_links_no_clobber_and_permissions(self):
        folder = tempfile.mkdtemp(prefix="zk583-record-")
        self.addCleanup(shutil.rmtree, folder)
        os.mkdir(os.path.join(folder, "data"))
        real = os.path.join(folder, "data", "real.csv")
        with open(real, "w") as f:
            f.write("old\n")
        os.chmod(real, 0o640)
        os.symlink("data/real.csv", os.path.join(folder, "link.csv"))

        run = Run(["--samples", "10", "-o", "link.csv"], folder=folder)
        self.assertEqual(run.status, 0, run.err)
        self.assertTrue(os.path.islink(os.path.join(folder, "link.csv")), "the link was replaced")
        self.assertEqual(len(read_rows(real)), 10)
        self.assertEqual(os.stat(real).st_mode & 0o777, 0o640)
        self.assertEqual(sorted(os.listdir(os.path.join(folder, "data"))), ["real.csv"])

        kept = os.stat(real).st_mtime_ns
        os.remove(run.trace_path)
        refused = Run(["--no-clobber", "--samples", "10", "-o", "link.csv"], folder=folder)
        self.assertEqual(refused.status, 2, refused.err)
        self.assertIn("it exists, and --no-clobber keeps it", refused.err)
        self.assertEqual(refused.trace(), [])
        self.assertEqual(os.stat(real).st_mtime_ns, kept)
        fresh = Run(["--no-clobber", "--samples", "10", "-o", "new.csv"], folder=folder)
        self.assertEqual(fresh.status, 0, fresh.err)


class Pipes(unittest.TestCase):
    def test_standard_output_closed_early_ends_cleanly_with_the_card_put_back(self):
        folder = tempfile.mkdtemp(prefix="zk583-record-")
        self.addCleanup(shutil.rmtree, folder)
        trace = os.path.join(folder, "trace.txt")
        env = dict(os.environ, ZK583SIM_TRACE=trace, LC_ALL="C")
        env.pop("LD_LIBRARY_PATH", None)
        done = subprocess.run(["bash", "-c", 'set -o pipefail; "$0" -o - | head -n 5', RECORDER], cwd=folder,
                              env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(len(done.stdout.splitlines()), 5)
        self.assertIn("Stopped, standard output was closed", done.stderr)
        with open(trace) as f:
            self.assertEqual(f.read().splitlines()[-1].split("(")[0], "ZK583_TAD_Stop")
        self.assertEqual(sorted(os.listdir(folder)), ["trace.txt"])

    def test_standard_output_dev_null_and_a_fifo_are_written_as_they_are(self):
        run = Run(["--samples", "20", "--channels", "2", "-o", "-"])
        self.addCleanup(shutil.rmtree, run.dir)
        self.assertEqual(run.status, 0, run.err)
        self.assertEqual(run.out.splitlines()[:2], ["scan,time_s,ch2", "0,0,3072"])
        self.assertEqual(len(run.out.splitlines()), 21)
        self.assertIn("Recorded 20 scans of 1 channel (20 samples", run.err)  # the summary leaves stdout to the data

        for format in ("csv", "sr"):
            with self.subTest(format):
                run = Run(["--samples", "20", "--format", format, "-o", "/dev/null"])
                self.addCleanup(shutil.rmtree, run.dir)
                self.assertEqual(run.status, 0, run.err)
                self.assertEqual(sorted(os.listdir(run.dir)), ["trace.txt"])

        folder = tempfile.mkdtemp(prefix="zk583-record-")
        self.addCleanup(shutil.rmtree, folder)
        fifo = os.path.join(folder, "fifo")
        os.mkfifo(fifo)
        reader = subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE)
        run = Run(["--samples", "1000", "-o", fifo])
        data = reader.communicate(timeout=60)[0]
        self.assertEqual(run.status, 0, run.err)
        self.assertEqual(data.count(b"\r\n"), 1001)
        self.assertEqual(sorted(os.listdir(folder)), ["fifo"])
        refused = Run(["--samples", "10", "--format", "sr", "-o", fifo])
        self.assertEqual(refused.status, 2, refused.err)
        self.assertIn("the file is a zip, which needs seeking", refused.err)


class Progress(unittest.TestCase):
    def test_the_status_line_is_on_a_terminal_standard_error_and_cleared_before_the_summary(self):
        import pty
        folder = tempfile.mkdtemp(prefix="zk583-record-")
        self.addCleanup(shutil.rmtree, folder)
        controller, terminal = pty.openpty()
        env = dict(os.environ, LC_ALL="C")
        env.pop("LD_LIBRARY_PATH", None)
        process = subprocess.Popen([RECORDER, "--time", "1.2s", "-o", "rec.csv"], cwd=folder, env=env,
                                   stdout=subprocess.PIPE, stderr=terminal, text=False)
        os.close(terminal)
        shown = b""
        while True:
            try:
                chunk = os.read(controller, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        out = process.communicate(timeout=60)[0].decode()
        os.close(controller)
        self.assertEqual(process.returncode, 0)
        text = shown.decode()
        lines = [line for line in re.split(r"[\r\n]+", text) if line.strip()]
        status = [line for line in lines if " scans  " in line]
        self.assertTrue(status, text)
        self.assertRegex(status[-1], r"^[\d.]+ s  \d+ scans  100000 samples/s  0 lost  [\d.]+ [KM]iB  \d+ %  "
                                     r"[\d.]+ s left")
        # The last thing on the terminal is the line cleared: spaces, then back to its start.
        self.assertRegex(text, r"\r +\r$")
        self.assertTrue(out.startswith("Recorded 7500 scans"), out)

        quiet = Run(["--time", "0.6s", "-o", "rec.csv"])
        self.addCleanup(shutil.rmtree, quiet.dir)
        self.assertRegex(quiet.err, f"^{SIMULATED.pattern}$")  # not a terminal: no status line


class Trigger(unittest.TestCase):
    def test_writing_starts_at_a_rising_edge_of_channel_11_with_the_pre_trigger_before_it(self):
        pre_scans = SCAN_RATE * 20 // 1000  # 20 ms
        for format in ("csv", "sr"):
            with self.subTest(format):
                run = Run(["--trigger", "11:0:rising", "--pre-trigger", "20ms", "--samples", "1000",
                           "--format", "csv-mv" if format == "csv" else "sr", "-o", f"rec.{format}"])
                self.addCleanup(shutil.rmtree, run.dir)
                self.assertEqual(run.status, 0, run.err)
                # Channel 11 is high for scans 0..127 of every 256 (a 24.414 Hz
                # square): nothing arms the trigger before scan 128, so the
                # first rising edge is at scan 256.
                self.assertIn("Triggered at scan 256 (0.040960 s after the start) by CH11 rising through 0 mV, "
                              f"with {pre_scans} scans before it", run.out)
                if format == "csv":
                    with open(run.path("rec.csv"), newline="") as f:
                        rows = list(csv.reader(f))[1:]
                    self.assertEqual(len(rows), pre_scans + 1000)
                    self.assertEqual(rows[0][:2], [str(-pre_scans), "-0.02"])
                    event = rows[pre_scans]
                    self.assertEqual(event[:2], ["0", "0"])
                    ch11_mv = 2 + CHANNELS + 11
                    self.assertLess(float(rows[pre_scans - 1][ch11_mv]), 0)
                    self.assertGreaterEqual(float(event[ch11_mv]), 0)
                    for number, row in enumerate(rows):
                        scan = number - pre_scans
                        self.assertEqual(int(row[0]), scan)
                        self.assertEqual(Decimal(row[1]), Decimal(scan) / SCAN_RATE)
                        for channel in range(CHANNELS):
                            want, tolerance = expected_raw(channel, scan + 256)
                            if want is not None:
                                self.assertLessEqual(abs(int(row[2 + channel]) - want), tolerance,
                                                     f"scan {scan} ch{channel}")
                else:
                    with zipfile.ZipFile(run.path("rec.sr")) as archive:
                        metadata = archive.read("metadata").decode()
                    self.assertIn("trigger=CH11 rising through 0 mV\n", metadata)
                    self.assertIn(f"trigger scan={pre_scans} (scan 256 of the card's scan)\n", metadata)
                    values = [float(line.split()[1]) for line in
                              run_sigrok(self, "-i", run.path("rec.sr"), "-O", "analog", "-C", "CH11").splitlines()
                              if line.startswith("CH11: ")]
                    self.assertEqual(len(values), pre_scans + 1000)
                    self.assertLess(values[pre_scans - 1], 0)
                    self.assertGreaterEqual(values[pre_scans], 0)

    def test_no_event_then_ctrl_c_gives_a_finished_file_that_says_so(self):
        for format in ("csv", "sr"):
            with self.subTest(format):
                run = Run(["--trigger", "11:5000", "-o", f"rec.{format}"], wait=False)
                self.addCleanup(shutil.rmtree, run.dir)
                run.wait_for_data(f"rec.{format}.part", 0)
                deadline = time.monotonic() + 20
                while "ZK583_TAD_Read" not in "".join(run.trace()) and time.monotonic() < deadline:
                    time.sleep(0.02)
                run.process.send_signal(signal.SIGINT)
                run.wait()
                self.assertEqual(run.status, 0, run.err)
                self.assertIn("No trigger event came (CH11 rising through 5000 mV)", run.out)
                self.assertEqual(sorted(os.listdir(run.dir)), [f"rec.{format}", "trace.txt"])
                if format == "csv":
                    with open(run.path("rec.csv"), "rb") as f:
                        self.assertTrue(f.read().startswith(b"scan,time_s,ch0,"))
                else:
                    with zipfile.ZipFile(run.path("rec.sr")) as archive:
                        self.assertIn("trigger=CH11 rising through 5000 mV, which never came",
                                      archive.read("metadata").decode())
                self.assertEqual(run.trace()[-1], "ZK583_TAD_Stop")


def run_sigrok(test, *args):
    """sigrok-cli's standard output. Debian's sigrok-cli 0.7.2 ends every
    session file it reads with one GLib assertion on standard error and
    status 1: that alone is taken as success."""
    done = subprocess.run(["sigrok-cli"] + list(args), capture_output=True, text=True, timeout=120)
    known_teardown = done.returncode == 1 and \
        done.stderr.strip() == "g_atomic_ref_count_dec: assertion 'old_value > 0' failed"
    test.assertTrue((done.returncode == 0 and not done.stderr.strip()) or known_teardown,
                    f"sigrok-cli {' '.join(args)}: status {done.returncode}: {done.stderr}")
    return done.stdout


class Sigrok(unittest.TestCase):
    def test_sigrok_cli_reads_the_channels_rate_and_the_csv_values(self):
        if shutil.which("sigrok-cli") is None:
            self.skipTest("sigrok-cli is not installed")
        # The simulated card's signals follow each sample's index from the
        # scan's start, so two recordings with the same options hold the
        # same values.
        scans = 3000
        args = ["--channels", "6-15", "--rate", "50000", "--samples", str(scans), "--quiet"]
        session = Run(args + ["-o", "rec.sr"])
        self.addCleanup(shutil.rmtree, session.dir)
        table = Run(args + ["--format", "csv-mv", "-o", "rec.csv"])
        self.addCleanup(shutil.rmtree, table.dir)
        self.assertEqual((session.status, table.status), (0, 0), session.err + table.err)
        channels = range(6, 16)
        rows = read_rows(table.path("rec.csv"), header_channels=channels, millivolts=True, rate=50000)
        millivolts = [[float(row[2 + len(channels) + i]) for row in rows] for i in range(len(channels))]

        shown = run_sigrok(self, "-i", session.path("rec.sr"), "--show").splitlines()
        self.assertIn("Samplerate: 5000", shown)
        listed = shown.index(f"Channels: {len(channels)}")
        self.assertEqual(shown[listed + 1:listed + 1 + len(channels)], [f"- CH{c}: analog" for c in channels])

        # Every float exactly as the CSV's millivolts give it...
        with zipfile.ZipFile(session.path("rec.sr")) as archive:
            self.assertIsNone(archive.testzip())
            chunks = len([n for n in archive.namelist() if n.startswith("analog-1-1-")])
            for i in range(len(channels)):
                data = b"".join(archive.read(f"analog-1-{i + 1}-{k}") for k in range(1, chunks + 1))
                floats = struct.unpack(f"<{len(data) // 4}f", data)
                self.assertEqual(list(floats), [struct.unpack("<f", struct.pack("<f", mv / 1000))[0]
                                                for mv in millivolts[i]])
        # ...and as sigrok-cli prints it, to its 10 mV.
        printed = {c: [] for c in channels}
        for line in run_sigrok(self, "-i", session.path("rec.sr"), "-O", "analog").splitlines():
            match = re.fullmatch(r"CH(\d+): (\S+) V DC", line)
            self.assertTrue(match, line)
            printed[int(match.group(1))].append(float(match.group(2)))
        for i, c in enumerate(channels):
            self.assertEqual(len(printed[c]), scans)
            for scan, (volts, mv) in enumerate(zip(printed[c], millivolts[i])):
                self.assertLessEqual(abs(volts * 1000 - mv), 5.01, f"CH{c} scan {scan}")


if __name__ == "__main__":
    unittest.main()
