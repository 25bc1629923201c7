"""The ZK583 data-acquisition card from Python.

    import zk583
    with zk583.open() as card:
        print(card.analog_in(2))                       # volts
        with card.scan(channels=range(4), rate=100_000) as scan:
            block = scan.read(25_000)                  # 1 s: int32, shape (25000, 4)

The card library is found as the programs find it: an installed
libZK583.so, else the simulated card shipped with them: Card.simulated then
says so, and opening it warns with SimulatedCardWarning on standard error,
so that synthetic samples never pass for a card's unseen. The scan is read
on a thread of its own at the card's tick, so a script that pauses for up
to buffer_seconds loses nothing; a gap is never skipped: the read that
reaches it raises SamplesLost.

A card is held by one process at a time, the programs included: opening one
that another program holds raises CardBusyError. The card is put back when
the script closes it, at the interpreter's exit, and on SIGTERM and SIGHUP
(where the script has not set handlers of its own for them).

A crash inside the card library ends the process, as with any C library;
zk583-selftest runs the card in a process of its own and reports one.
"""

import inspect as _inspect
import os as _os
import signal as _signal
import sys as _sys
import threading as _threading
import warnings as _warnings

from . import _zk583
from ._zk583 import (
    Card,
    CardBusyError,
    CardError,
    Error,
    LibraryError,
    NoCardError,
    SamplesLost,
    Scan,
    ScanStopped,
    __version__,
)


class SimulatedCardWarning(UserWarning):
    """Only the simulated card was found: no hardware, the samples are
    synthetic. Shown once per place in a script, as warnings are; a script
    that must never take synthetic samples can make it an error:
    warnings.simplefilter("error", zk583.SimulatedCardWarning)."""


def _warn_if_simulated(library, simulated):
    if simulated:
        _warnings.warn(f"the simulated card ({library}): no hardware, the samples are synthetic",
                       SimulatedCardWarning, stacklevel=3)


def _end_as_signalled(signum, frame):
    """SIGTERM and SIGHUP: the cards put back, then the signal's own ending."""
    _zk583._close_all(True)
    _signal.signal(signum, _signal.SIG_DFL)
    _os.kill(_os.getpid(), signum)


def _put_back_on_signals():
    # Only where the script left the default: a handler of its own is its own.
    if _threading.current_thread() is not _threading.main_thread():
        return
    for signum in (_signal.SIGTERM, _signal.SIGHUP):
        if _signal.getsignal(signum) == _signal.SIG_DFL:
            _signal.signal(signum, _end_as_signalled)


def open(card=0):
    caller = _sys._getframe(1)
    opened = _zk583.open(card, f"{caller.f_code.co_filename}:{caller.f_lineno}")
    try:
        _warn_if_simulated(opened.library, opened.simulated)
    except BaseException:
        # Made an error by the script's filter: the card is put back at once.
        opened.close()
        raise
    _put_back_on_signals()
    return opened


open.__doc__ = _zk583.open.__doc__


def record(path, *, channels=range(16), rate=100_000, seconds=None, scans=None, format="csv", card=0,
           no_clobber=False, trigger=None, pre_trigger=None, simulated=True):
    """Records the card's scan to path with zk583-record's engine and files; returns a dict.

    path: a str or os.PathLike; the file grows as path + ".part" and is
        renamed to path when finished. A folder, a path in a folder that
        does not exist, and another recording's file are refused (ValueError;
        zk583.Error for a recording's file) before the card is looked for.
    channels, rate: as Card.scan().
    seconds, scans: how long; give one.
    format: "csv" (raw codes), "csv-mv" (and millivolts) or "sr" (a sigrok
        session).
    no_clobber: True refuses a path that exists (ValueError), rather than
        replace it.
    trigger: (channel, level_mv) or (channel, level_mv, "falling"): the
        file starts at the first edge of channel through level_mv
        (rising by default); seconds or scans then count from it.
    pre_trigger: seconds before the event written too.
    simulated: False refuses the simulated card (NoCardError), as
        zk583-record --no-simulated does; True takes it, with a
        SimulatedCardWarning before anything is written.

    The dict holds path, format, scans, channels, rate, scan_rate, seconds,
    bytes, library, simulated (True when the samples are the simulated
    card's, not a card's) and event_scan (the trigger's event, counted from
    the scan's start; None without one).

    Raises SamplesLost (.scan: the first scan lost) or CardError with the
    file finished up to its last whole scan, and KeyboardInterrupt after
    finishing the file on Ctrl+C. Uses the script's open card, or opens one.
    """
    library, is_simulated = _zk583._library()
    if is_simulated:
        if not simulated:
            raise NoCardError(f"only the simulated card was found ({library}), and simulated=False refuses it; "
                              "the card was not touched")
        # Before anything is written: made an error, it leaves no file.
        _warn_if_simulated(library, True)
    return _zk583.record(path, channels=channels, rate=rate, seconds=seconds, scans=scans, format=format,
                         card=card, no_clobber=no_clobber, trigger=trigger, pre_trigger=pre_trigger)


def _scan(self, channels=range(16), rate=100_000, buffer_seconds=2.0):
    return _scan_started(self, channels, rate, buffer_seconds)


def _present(cls, overrides):
    """The class's methods as Python shows its own: qualified names
    (Card.scan, not PyCapsule.scan) and signatures that inspect reads."""
    for name, member in list(vars(cls).items()):
        if name in overrides:
            method = overrides[name]
            method.__doc__ = getattr(cls, name).__doc__
        else:
            function = getattr(member, "__func__", None)
            if name.startswith("__") or not callable(member) or function is None:
                continue
            signature = _inspect.signature(function)
            method = _forward(function)
            method.__doc__ = function.__doc__
            method.__signature__ = signature.replace(
                parameters=[_inspect.Parameter("self", _inspect.Parameter.POSITIONAL_ONLY),
                            *signature.parameters.values()])
        method.__name__ = name
        method.__qualname__ = f"{cls.__name__}.{name}"
        method.__module__ = __name__
        setattr(cls, name, method)


def _forward(function):
    def method(self, *args, **kwargs):
        return function(self, *args, **kwargs)
    return method


_scan_started = Card.scan
_present(Card, {"scan": _scan})
_present(Scan, {})
for _function in (open, record):
    _function.__module__ = __name__
    _function.__qualname__ = _function.__name__

__all__ = [
    "Card",
    "CardBusyError",
    "CardError",
    "Error",
    "LibraryError",
    "NoCardError",
    "SamplesLost",
    "Scan",
    "ScanStopped",
    "SimulatedCardWarning",
    "__version__",
    "open",
    "record",
]
