"""What the module refuses and what it raises: values the card cannot take
(ValueError, before the card is called), and card libraries with one fault
each, each in an interpreter of its own."""

import ctypes
import os
import re
import shutil
import tempfile
import time

import numpy as np
import pytest

import zk583
import signals
from support import Script, faulty, scan_calls

# Read by the simulated card once, for this interpreter; ctest sets it.
TRACE = os.environ.get("ZK583SIM_TRACE")


@pytest.fixture(scope="module")
def card():
    with zk583.open() as opened:
        yield opened


BAD_VALUES = [
    ("word past 16 bits", lambda c: c.digital_out(0x10000), "word must be 0 to 65535, not 65536"),
    ("negative word", lambda c: c.digital_out(-1), "word must be 0 to 65535, not -1"),
    ("channel 16", lambda c: c.analog_in(16), "channel must be 0 to 15, not 16"),
    ("channel -1", lambda c: c.analog_in(-1), "channel must be 0 to 15, not -1"),
    ("input range 5", lambda c: c.analog_in(0, range_code=5), "range_code must be 0 to 4, not 5"),
    ("output 2", lambda c: c.analog_out(2, 0.0), "output must be 0 to 1, not 2"),
    ("volts over +10", lambda c: c.analog_out(0, 10.5), "volts must be -10 to 10 in range_code 3, not 10.5"),
    ("volts under 0..5 V", lambda c: c.analog_out(1, -0.1, range_code=0), "volts must be 0 to 5 in range_code 0"),
    ("volts NaN", lambda c: c.analog_out(1, float("nan")), "volts must be -10 to 10"),
    ("channels not a run", lambda c: c.scan(channels=[1, 3]), r"one ascending run within 0-15.*not \[1, 3\]"),
    ("channels descending", lambda c: c.scan(channels=[3, 2]), "one ascending run"),
    ("channels past 15", lambda c: c.scan(channels=range(14, 17)), "one ascending run"),
    ("no channels", lambda c: c.scan(channels=[]), "one ascending run"),
    ("rate the pacer cannot give", lambda c: c.scan(rate=300_000), "300000 does not: the nearest rates are 250000 "
     "and 312500"),
    ("rate too high", lambda c: c.scan(rate=6_000_000), "rate must be 1 to 5000000 samples/s, not 6000000"),
    ("rate 0", lambda c: c.scan(rate=0), "rate must be 1 to 5000000 samples/s, not 0"),
    ("no buffer", lambda c: c.scan(buffer_seconds=0), "buffer_seconds must be more than 0"),
    ("pulse channel 2", lambda c: c.pulse_start(2, 1000), "channel must be 0 to 1, not 2"),
    ("pulse frequency 0", lambda c: c.pulse_start(0, 0), "frequency must be 0.1 to 1000000 Hz, not 0"),
    ("pulse frequency 2 MHz", lambda c: c.pulse_train(0, 2e6, 5), "frequency must be 0.1 to 1000000 Hz"),
    ("duty 1", lambda c: c.pulse_start(0, 1000, duty=1.0), "duty must be 0.0001 to 0.9999, not 1.0"),
    ("pulse count 0", lambda c: c.pulse_train(0, 1000, 0), "count must be 1 to 2147483647, not 0"),
    ("negative pulse count", lambda c: c.pulse_train(0, 1000, -5), "count must be 1 to 2147483647, not -5"),
    ("negative counter start", lambda c: c.counter_start(-1), "initial must be 0 to 2147483647, not -1"),
    ("EEPROM block of 31", lambda c: c.eeprom_write(b"x" * 31), "exactly 32 bytes, not 31"),
    ("negative card", lambda c: zk583.open(-1), "card must be 0 or more, not -1"),
    ("recording with no end", lambda c: zk583.record("x.csv", channels=range(2)), "give seconds or scans"),
    ("recording of -3 scans", lambda c: zk583.record("x.csv", scans=-3), "scans must be 1 or more, not -3"),
    ("recording at an unpaced rate", lambda c: zk583.record("x.csv", rate=76, scans=5),
     "76 does not: the nearest rates are 64 and 80"),
    ("recording format", lambda c: zk583.record("x.csv", scans=5, format="xls"),
     "format must be 'csv', 'csv-mv' or 'sr', not 'xls'"),
    ("recording to no name", lambda c: zk583.record("", scans=10), "path must name a file to record to, not ''"),
    ("recording to a folder", lambda c: zk583.record(".", scans=10), "cannot write .: it is a folder, not a file"),
    ("recording to a name that ends as a folder", lambda c: zk583.record("sub/", scans=10), "names a folder"),
    ("recording into a folder that is not there", lambda c: zk583.record("none/x.csv", scans=10),
     "there is no folder"),
    ("recording at a negative rate", lambda c: zk583.record("x.csv", rate=-5, scans=10),
     "rate must be 1 to 5000000 samples/s, not -5"),
    ("recording of seconds and scans", lambda c: zk583.record("x.csv", seconds=1, scans=10),
     "give seconds or scans, not both"),
    ("recording a pre-trigger with no trigger", lambda c: zk583.record("x.csv", scans=10, pre_trigger=0.1),
     "pre_trigger needs trigger"),
    ("recording a trigger on a channel not recorded", lambda c: zk583.record("x.csv", channels=range(4), scans=10,
                                                                            trigger=(5, 0)),
     "invalid trigger channel 5: it is not recorded; give one of channels 0 to 3"),
    ("recording a trigger with no slope", lambda c: zk583.record("x.csv", scans=10, trigger=(5, 0, "up")),
     "the trigger's slope must be 'rising' or 'falling'"),
]


@pytest.mark.parametrize("call, message", [row[1:] for row in BAD_VALUES], ids=[row[0] for row in BAD_VALUES])
def test_a_value_the_card_cannot_take_is_refused_before_the_card_is_called(card, call, message, tmp_path,
                                                                            monkeypatch):
    monkeypatch.chdir(tmp_path)
    before = os.path.getsize(TRACE) if TRACE else None
    with pytest.raises(ValueError, match=message):
        call(card)
    if TRACE:
        assert os.path.getsize(TRACE) == before, "the card was called"
    assert os.listdir(tmp_path) == []


def test_a_read_of_a_negative_count_and_a_wrong_array_are_refused(card):
    with card.scan(channels=range(4)) as scan:
        for call, error, message in [
            (lambda: scan.read(-1), ValueError, "scans must be 0 or more, not -1"),
            (lambda: scan.read_into(np.empty((10, 3), np.int32)), ValueError, r"shape \(scans, 4\)"),
            (lambda: scan.read_into(np.empty((10, 4), np.int64)), TypeError, "int32 .* or float64"),
            (lambda: scan.read_into(np.empty((4, 10), np.int32).T), ValueError, "C-contiguous"),
        ]:
            with pytest.raises(error, match=message):
                call()
        assert scan.position == 0


def test_the_card_is_one_scan_at_a_time_and_one_card_in_a_process(card):
    with card.scan(channels=range(4)):
        with pytest.raises(zk583.Error, match="a scan is running on card 0: stop it first"):
            card.scan()
        with pytest.raises(zk583.Error, match="a scan is running on card 0"):
            zk583.record("x.csv", scans=5)
    # Opened again, as a notebook's cell run twice does: told where it is open.
    with pytest.raises(zk583.Error, match=r"card 0 is open already in this process \(opened at .*test_errors.py:\d+\)"):
        zk583.open(0)


# (name, fixture folder or None, ZK583FAULT, script, exception, message, calls that reached the card)
FAULTS = [
    ("no card at index 1", None, None, "zk583.open(1)", "NoCardError", "no card at index 1: ZK583_OpenDevice "
     "returned -1", ["ZK583_OpenDevice"]),
    ("no card", None, None, "zk583.open(0)", "NoCardError", "no card at index 0", ["ZK583_OpenDevice"]),
    ("no ZK583_TAD", "notad", None, "zk583.open().scan()", "LibraryError", "has no entry point ZK583_TAD\\.",
     ["ZK583_OpenDevice"]),
    ("no ZK583_TAD_Poll", "notadpoll", None, "zk583.open().scan()", "LibraryError",
     "has no entry point ZK583_TAD_Poll", ["ZK583_OpenDevice"]),
    ("no ZK583_TAD_Read", "notadread", None, "zk583.open().scan()", "LibraryError",
     "has no entry point ZK583_TAD_Read", ["ZK583_OpenDevice"]),
    ("no ZK583_TAD_Stop", "notadstop", None, "zk583.open().scan()", "LibraryError",
     "has no entry point ZK583_TAD_Stop", ["ZK583_OpenDevice"]),
    ("no ZK583_DI", "nodi", None, "zk583.open().digital_in()", "LibraryError", "has no entry point ZK583_DI",
     ["ZK583_OpenDevice"]),
    ("no ZK583_PEnd", "nopend", None, "zk583.open().pulse_start(0, 1000)", "LibraryError",
     "has no entry point ZK583_PEnd", ["ZK583_OpenDevice"]),
    ("a read that stores less than it claims", "card", "scan-overclaims", "read_all()", "CardError",
     r"the card failed: ZK583_TAD_Read returned \d+ but left sample \d+ of them unwritten", None),
    ("a read that returns less than asked", "card", "scan-loses", "read_all()", "CardError",
     r"the card failed: ZK583_TAD_Read gave \d+ of \d+ samples ready", None),
    ("a poll that fails", "card", "poll-fails", "read_all()", "CardError",
     "the card failed: ZK583_TAD_Poll returned -1", None),
    ("a scan that stops delivering", "card", "scan-stalls", "read_all()", "CardError",
     r"the card's scan stopped: no whole scan came in 5\.\d s after scan \d+", None),
    ("a hung poll", "card", "hang-scan", "read_all()", "CardError",
     "the card did not return from ZK583_TAD_Poll in 5 s, so the scan could not be stopped", None),
    ("a hung digital input", "card", "hang-di", "zk583.open().digital_in()", "CardError",
     "the card did not return from ZK583_DI in 5 s", ["ZK583_OpenDevice"]),
]

READ_ALL = """
import json, sys, numpy, zk583
def read_all():
    card = zk583.open()
    scan = card.scan(channels=range(16))
    blocks = []
    try:
        while True:
            blocks.append(scan.read(997))
    except zk583.Error as error:
        blocks.append(error.data)
        numpy.save("before.npy", numpy.concatenate(blocks))
        raise
"""


@pytest.mark.parametrize("folder, fault, call, exception, message, calls", [row[1:] for row in FAULTS],
                         ids=[row[0] for row in FAULTS])
def test_each_fault_raises_its_exception_naming_it(folder, fault, call, exception, message, calls):
    env = {"ZK583FAULT": fault} if fault else {}
    if folder is None and "index 0" in message:
        env["ZK583SIM_ABSENT"] = "1"
    started = time.monotonic()
    script = Script(READ_ALL + f"""
try:
    {call}
except zk583.{exception} as error:
    print(type(error).__name__, error, sep=": ")
    sys.exit(0)
print("nothing raised")
sys.exit(1)
""", library_dir=faulty(folder) if folder else None, env_extra=env)
    assert script.status == 0, script.out + script.err
    assert re.search(message, script.out), script.out
    # A hung call is given up after 5 s, and the interpreter still ends.
    assert time.monotonic() - started < 30
    if calls is not None:
        assert [c for c in script.calls() if c != "ZK583_CloseDevice"] == calls
    else:
        trace = scan_calls(script.calls())
        if fault == "hang-scan":
            # The card never came back from its poll: the scan cannot be stopped.
            assert trace == ["ZK583_TAD"]
        else:
            assert trace[:2] == ["ZK583_TAD", "ZK583_TAD_Stop"], trace
        before = np.load(os.path.join(script.dir, "before.npy"))
        assert len(before) > 0
        signals.check(before, range(16), 100_000, 0)


def test_no_card_library_raises_library_error_naming_it():
    try:
        ctypes.CDLL("libZK583.so")
        pytest.skip("a card library is installed where the system's search finds it")
    except OSError:
        pass
    # The package alone, with no programs' folder beside it.
    folder = tempfile.mkdtemp(prefix="zk583-python-")
    try:
        shutil.copytree(os.path.dirname(zk583.__file__), os.path.join(folder, "zk583"))
        script = Script("""
            import zk583
            try:
                zk583.open()
            except zk583.LibraryError as error:
                print(error)
            """, env_extra={"PYTHONPATH": folder})
        assert script.status == 0, script.err
        assert script.out.startswith("Cannot load the card library libZK583.so."), script.out
        assert script.calls() == []
    finally:
        shutil.rmtree(folder)


def test_the_simulated_card_says_so_on_standard_error():
    # A warning at the script's own line, once per place as warnings are:
    # opened three times in a loop, then recorded. Made an error by a script
    # that must never take synthetic samples, the card is put back at once.
    script = Script("""
        import warnings, zk583
        for _ in range(3):
            zk583.open().close()
        zk583.record("rec.csv", channels=range(2), rate=10_000, scans=100)
        warnings.simplefilter("error", zk583.SimulatedCardWarning)
        try:
            zk583.open()
        except zk583.SimulatedCardWarning as refused:
            print("refused:", refused)
        """)
    assert script.status == 0, script.err
    said = [line for line in script.err.splitlines() if "SimulatedCardWarning" in line]
    assert [line.split(":")[1] for line in said] == ["4", "5"], script.err
    assert all(re.search(r"SimulatedCardWarning: the simulated card \(/\S+/libZK583\.so\): no hardware, "
                         r"the samples are synthetic$", line) for line in said), script.err
    assert script.out.startswith("refused: the simulated card ("), script.out
    opened = [c for c in script.calls() if c in ("ZK583_OpenDevice", "ZK583_CloseDevice")]
    assert opened[-2:] == ["ZK583_OpenDevice", "ZK583_CloseDevice"], opened

