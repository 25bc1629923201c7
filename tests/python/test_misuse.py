"""A script's mistakes, each told in the function's own argument names and
in Python's values, as TypeError, ValueError or zk583.Error, never as the
card's failure; and the values a user means, taken as meant."""

import inspect
import warnings

import numpy as np
import pytest

import zk583


def on_scan(read):
    """A call that reads from a scan of channels 0-1 of the card."""
    def call(card, tmp_path):
        with card.scan(channels=range(2)) as scan:
            return read(scan)
    return call


def enter_closed(card, tmp_path):
    card.close()
    with card:
        pass


def record_over(card, tmp_path, **settings):
    (tmp_path / "kept.csv").write_text("kept")
    zk583.record(tmp_path / "kept.csv", scans=10, **settings)


# (name, call(card, tmp_path), exception, fragment of its message): a
# script's mistakes, told in the function's own argument names and Python's
# values, and never as the card's failure.
MISUSE = [
    ("a float rate that is not whole", lambda c, t: c.scan(rate=100_000.5), TypeError,
     "rate must be a whole number of samples/s, such as 100000, not 100000.5"),
    ("a rate the pacer cannot give", lambda c, t: c.scan(rate=7), ValueError, "the nearest rates are 5 and 8"),
    ("a negative rate", lambda c, t: c.scan(rate=-5), ValueError, "rate must be 1 to 5000000 samples/s, not -5"),
    ("a channel past 64 bits", lambda c, t: c.scan(channels=[2**70]), ValueError,
     r"one ascending run within 0-15.*not \[1180591620717411303424\]"),
    ("channels as a string", lambda c, t: c.scan(channels="0-3"), TypeError, "channels must be an iterable"),
    ("a buffer past the machine's memory", lambda c, t: c.scan(rate=5_000_000, buffer_seconds=3600), ValueError,
     r"buffer_seconds=3600 at 5000000 samples/s asks for 72\.0 GB of buffer; this machine has"),
    ("a buffer of an hour and a second", lambda c, t: c.scan(buffer_seconds=3601), ValueError,
     "at most 3600"),
    ("a read of 2.5 scans", on_scan(lambda s: s.read(2.5)), TypeError, "scans must be a whole number of scans, not 2.5"),
    ("a timeout as text", on_scan(lambda s: s.read(1, timeout="1")), TypeError,
     "timeout must be a number of seconds or None, not '1'"),
    ("a NaN timeout", on_scan(lambda s: s.read(1, timeout=float("nan"))), ValueError,
     "timeout must be 0 or more seconds"),
    ("a negative timeout", on_scan(lambda s: s.read_into(np.empty((1, 2), np.int32), timeout=-1)), ValueError,
     "timeout must be 0 or more seconds"),
    ("times backwards", on_scan(lambda s: s.times(5, 2)), ValueError, "times needs 0 <= start <= stop"),
    ("a card index as text", lambda c, t: zk583.open("0"), TypeError, "card must be a whole number, such as 0, not '0'"),
    ("the counter read before it was started", lambda c, t: c.counter_read(), zk583.Error,
     r"counter 0 was not started: call counter_start\(\) before counter_read\(\)"),
    ("a closed card entered", enter_closed, zk583.Error, "card 0 is closed: open it again with zk583.open()"),
    ("an EEPROM block as text", lambda c, t: c.eeprom_write("x" * 32), TypeError, "bytes-like object of 32 bytes"),
    ("a volts range past 4", lambda c, t: c.volts([0], range_code=5), ValueError, "range_code must be 0 to 4, not 5"),
    ("a recording path as a number", lambda c, t: zk583.record(5, scans=10), TypeError,
     "path must be a str or an os.PathLike"),
    ("a recording over a file kept by no_clobber", lambda c, t: record_over(c, t, no_clobber=True), ValueError,
     "it exists, and no_clobber keeps it"),
    ("a trigger that is not a pair", lambda c, t: zk583.record(t / "x.csv", scans=10, trigger=11), TypeError,
     r"trigger must be \(channel, level_mv\)"),
]


@pytest.mark.parametrize("call, error, message", [row[1:] for row in MISUSE], ids=[row[0] for row in MISUSE])
def test_a_mistake_is_told_in_the_scripts_own_words(call, error, message, tmp_path):
    with zk583.open() as card:
        with pytest.raises(error, match=message) as raised:
            call(card, tmp_path)
    assert not isinstance(raised.value, zk583.CardError), "a mistake called the card's failure"
    assert sorted(p.name for p in tmp_path.iterdir()) in ([], ["kept.csv"])


def test_values_a_user_means_are_taken_as_meant(tmp_path):
    with zk583.open() as card:
        # A float rate that is whole is a rate; an endless timeout waits.
        with card.scan(channels=range(2), rate=1e5) as scan:
            assert scan.rate == 50_000
            for timeout in (float("inf"), 1e300, None):
                assert scan.read(5, timeout=timeout).shape == (5, 2)
        card.eeprom_write(bytearray(32))
        card.eeprom_write(memoryview(bytes(range(32))))
        assert card.eeprom_read() == bytes(range(32))
        assert np.allclose(card.volts(np.array([[0, 2048], [4095, 1024]], np.int32)),
                           [[-10, 0], [20000 * 4095 / 4096 / 1000 - 10, -5]])
    summary = zk583.record(tmp_path / "run.csv", scans=10, no_clobber=True)
    assert summary["path"] == str(tmp_path / "run.csv") and summary["scans"] == 10


def test_the_simulated_card_refused_or_its_warning_made_an_error_leaves_no_file(tmp_path):
    with zk583.open() as card:
        if not card.simulated:
            pytest.skip("needs the simulated card")
    with pytest.raises(zk583.NoCardError, match="only the simulated card was found .*simulated=False refuses it"):
        zk583.record(tmp_path / "refused.csv", scans=5, simulated=False)
    with warnings.catch_warnings():
        warnings.simplefilter("error", zk583.SimulatedCardWarning)
        with pytest.raises(zk583.SimulatedCardWarning):
            zk583.record(tmp_path / "warned.csv", scans=5)
    assert list(tmp_path.iterdir()) == []


def test_functions_show_their_signatures_and_qualified_names():
    for owner, name in [(zk583, "open"), (zk583, "record"), (zk583.Card, "scan"), (zk583.Card, "analog_in"),
                        (zk583.Card, "volts"), (zk583.Scan, "read"), (zk583.Scan, "read_into"),
                        (zk583.Scan, "times"), (zk583.Scan, "stop")]:
        function = getattr(owner, name)
        assert function.__qualname__ == (name if owner is zk583 else f"{owner.__name__}.{name}")
        assert "PyCapsule" not in repr(function)
        assert inspect.signature(function).parameters
        assert function.__doc__
    assert str(inspect.signature(zk583.Scan.read)) == "(self, /, scans, *, volts=False, timeout=None)"
    assert str(inspect.signature(zk583.Card.scan)) == "(self, channels=range(0, 16), rate=100000, buffer_seconds=2.0)"
    with zk583.open() as card, card.scan(channels=range(2, 4), rate=100_000) as scan:
        assert repr(scan) == "<zk583.Scan of channels 2-3 at 50000 scans/s, running, position 0>"
        assert scan.card is card
