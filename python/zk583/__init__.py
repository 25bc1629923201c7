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

A crash inside the card library ends the process, as with any C library;
zk583-selftest runs the card in a process of its own and reports one.
"""

import functools as _functools
import warnings as _warnings

from . import _zk583
from ._zk583 import (
    Card,
    CardError,
    Error,
    LibraryError,
    NoCardError,
    SamplesLost,
    Scan,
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


@_functools.wraps(_zk583.open)
def open(card=0):
    opened = _zk583.open(card)
    try:
        _warn_if_simulated(opened.library, opened.simulated)
    except BaseException:
        # Made an error by the script's filter: the card is put back at once.
        opened.close()
        raise
    return opened


@_functools.wraps(_zk583.record)
def record(path, **settings):
    summary = _zk583.record(path, **settings)
    _warn_if_simulated(summary["library"], summary["simulated"])
    return summary

__all__ = [
    "Card",
    "CardError",
    "Error",
    "LibraryError",
    "NoCardError",
    "SamplesLost",
    "Scan",
    "SimulatedCardWarning",
    "__version__",
    "open",
    "record",
]
