"""The ZK583 data-acquisition card from Python.

    import zk583
    with zk583.open() as card:
        print(card.analog_in(2))                       # volts
        with card.scan(channels=range(4), rate=100_000) as scan:
            block = scan.read(25_000)                  # 1 s: int32, shape (25000, 4)

The card library is found as the programs find it: an installed
libZK583.so, else the simulated card shipped with them (Card.simulated then
says so). The scan is read on a thread of its own at the card's tick, so a
script that pauses for up to buffer_seconds loses nothing; a gap is never
skipped: the read that reaches it raises SamplesLost.

A crash inside the card library ends the process, as with any C library;
zk583-selftest runs the card in a process of its own and reports one.
"""

from ._zk583 import (
    Card,
    CardError,
    Error,
    LibraryError,
    NoCardError,
    SamplesLost,
    Scan,
    __version__,
    open,
    record,
)

__all__ = [
    "Card",
    "CardError",
    "Error",
    "LibraryError",
    "NoCardError",
    "SamplesLost",
    "Scan",
    "__version__",
    "open",
    "record",
]
