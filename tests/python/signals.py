"""The simulated card's documented signals (simcard/README.md), computed
here so that what the module reads is checked against the documentation,
not against the card's own code."""

import numpy as np

PATTERN_SCANS = 4096              # scans of the default 16 channels in one pattern period
FIFO = 65536                      # the card's buffer, samples
PATTERN_SECONDS = 0.65536         # the pattern period P
# channel: (kind, offset mV, amplitude mV, cycles per P)
SIGNALS = {
    0: ("loopback", 0, 0, 0), 1: ("loopback", 0, 0, 0),
    2: ("dc", 5000, 0, 0), 3: ("dc", -2500, 0, 0), 4: ("dc", 0, 0, 0), 5: ("dc", 1000, 0, 0),
    6: ("sine", 0, 5000, 64), 7: ("sine", 0, 1000, 8), 8: ("sine", 0, 9000, 256),
    9: ("triangle", 0, 4000, 32), 10: ("triangle", 2500, 2500, 128),
    11: ("square", 0, 3000, 16), 12: ("square", 2500, 2500, 512),
    13: ("sine", 2000, 500, 4), 14: ("dc", 9500, 0, 0), 15: ("noise", 0, 200, 0),
}


def raw_of(millivolts):
    """The scan's converter code of millivolts: -10..+10 V in 4096 steps, nearest, clipped."""
    return np.clip(np.rint((np.asarray(millivolts, dtype=float) + 10000) * 4096 / 20000), 0, 4095).astype(np.int64)


def volts_of(raw):
    return (-10000 + np.asarray(raw, dtype=float) * 20000 / 4096) / 1000


def table_samples(channels, rate):
    """Samples in the card's table: whole repeats of 4096 scans, at least a FIFO."""
    scans = PATTERN_SCANS
    while scans * len(channels) < FIFO:
        scans += PATTERN_SCANS
    return scans * len(channels)


def expected(channels, rate, first_scan, scans, outputs=(0.0, 0.0)):
    """(codes, tolerance) arrays of shape (scans, len(channels)) for the scans
    from first_scan of a scan started at rate (aggregate samples/s). Each
    periodic signal has the whole number of cycles per table nearest its own
    frequency; noise is only bounded."""
    channels = list(channels)
    size = table_samples(channels, rate)
    table_seconds = size / rate
    k = (np.arange(first_scan, first_scan + scans, dtype=np.int64)[:, None] * len(channels)
         + np.arange(len(channels), dtype=np.int64)[None, :])
    codes = np.zeros(k.shape, dtype=np.int64)
    tolerance = np.zeros(k.shape, dtype=np.int64)
    for j, channel in enumerate(channels):
        kind, offset, amplitude, per_pattern = SIGNALS[channel]
        cycles = round(per_pattern * table_seconds / PATTERN_SECONDS)
        phase = (cycles * (k[:, j] % size) % size) / size
        if kind == "loopback":
            mv = np.full(scans, outputs[channel] * 1000.0)
        elif kind == "dc":
            mv = np.full(scans, float(offset))
        elif kind == "sine":
            mv = offset + amplitude * np.sin(2 * np.pi * phase)
            tolerance[:, j] = 1
        elif kind == "triangle":
            mv = offset + amplitude * np.where(phase < 0.5, -1 + 4 * phase, 3 - 4 * phase)
            tolerance[:, j] = 1
        elif kind == "square":
            mv = offset + amplitude * np.where(phase < 0.5, 1.0, -1.0)
        else:
            mv = np.full(scans, float(offset))
            tolerance[:, j] = raw_of(amplitude) - raw_of(0) + 1
        codes[:, j] = raw_of(mv)
    return codes, tolerance


def check(block, channels, rate, first_scan, outputs=(0.0, 0.0)):
    """Raises AssertionError unless block (raw codes) holds the scans from first_scan."""
    want, tolerance = expected(channels, rate, first_scan, len(block), outputs)
    off = np.abs(np.asarray(block, dtype=np.int64) - want) > tolerance
    if off.any():
        scan, column = map(int, np.argwhere(off)[0])
        raise AssertionError(f"scan {first_scan + scan} ch{list(channels)[column]}: {block[scan][column]}, expected "
                  f"{want[scan][column]} ± {tolerance[scan][column]} ({int(off.sum())} samples off)")
