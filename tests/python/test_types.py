"""The package's type stubs, as mypy uses them on a user's script: a script
that uses the module rightly passes --strict; one that passes a wrong type,
misspells an argument or takes a result for what it is not is told so."""

import os
import subprocess
import sys
import tempfile

import pytest

import zk583

GOOD = """
import pathlib
import numpy as np
import numpy.typing as npt
import zk583

with zk583.open() as card:
    volts: float = card.analog_in(2)
    raw: int = card.analog_in(2, volts=False)
    count, seconds, finished = card.counter_read()
    block: bytes = card.eeprom_read()
    card.eeprom_write(bytearray(32))
    card.eeprom_write(memoryview(block))
    with card.scan(channels=range(4), rate=100_000) as scan:
        codes: npt.NDArray[np.int32] = scan.read(100)
        values: npt.NDArray[np.float64] = scan.read(100, volts=True, timeout=1.5)
        written: int = scan.read_into(np.empty((10, 4), dtype=np.int32))
        rate: float = scan.rate
        channels: tuple[int, ...] = scan.channels
        running: bool = scan.running
        start: float = scan.t0 + scan.measured_rate
        axis: npt.NDArray[np.float64] = scan.times(0, 100)
        same: zk583.Card = scan.card
        converted: npt.NDArray[np.float64] = card.volts(codes)
        try:
            scan.read(10, timeout=float("inf"))
        except (zk583.ScanStopped, zk583.CardError) as ended:
            rest: npt.NDArray[np.generic] | None = ended.data
    summary = zk583.record("x.csv", channels=range(2), rate=100_000, scans=5)
    zk583.record(pathlib.Path("y.sr"), scans=5, format="sr", no_clobber=True, trigger=(0, 0.0, "falling"),
                 pre_trigger=0.01, simulated=False)
    event: int | None = summary["event_scan"]
    path: str = summary["path"]
    simulated: bool = summary["simulated"]
    try:
        card.digital_out(0x5AA5)
    except zk583.SamplesLost as lost:
        first: int | None = lost.scan
    except zk583.CardBusyError as busy:
        print(busy)
    except zk583.Error:
        pass
"""

BAD = """
import zk583
card = zk583.open()
card.digital_out("12")
scan = card.scan(chanels=range(4))
word: str = card.digital_in()
"""


def mypy(code, *flags):
    try:
        import mypy  # noqa: F401
    except ImportError:
        pytest.skip("mypy is not installed")
    with tempfile.TemporaryDirectory() as folder:
        script = os.path.join(folder, "script.py")
        with open(script, "w") as f:
            f.write(code)
        # The package as the interpreter finds it: from PYTHONPATH, given to
        # mypy by MYPYPATH; or installed, where mypy finds it by itself (and
        # refuses a MYPYPATH at the system's packages).
        package = os.path.dirname(os.path.dirname(zk583.__file__))
        env = dict(os.environ)
        if os.path.basename(package) not in ("dist-packages", "site-packages"):
            # As a user's checker meets it: through MYPYPATH alone. Found
            # through PYTHONPATH, the stub would count as installed, and its
            # own errors go unreported.
            env["MYPYPATH"] = package
            env.pop("PYTHONPATH", None)
        return subprocess.run([sys.executable, "-m", "mypy", "--no-incremental", "--cache-dir", os.devnull, *flags,
                               script], capture_output=True, text=True, env=env, cwd=folder, timeout=300)


def test_a_right_script_passes_strict():
    run = mypy(GOOD, "--strict")
    assert run.returncode == 0, run.stdout + run.stderr


def test_a_wrong_script_is_told_each_mistake():
    run = mypy(BAD)
    assert run.returncode == 1, run.stdout + run.stderr
    for line, message in [
        (4, 'Argument 1 to "digital_out" of "Card" has incompatible type "str"; expected "int"'),
        (5, 'Unexpected keyword argument "chanels" for "scan" of "Card"'),
        (6, 'Incompatible types in assignment (expression has type "int", variable has type "str")'),
    ]:
        assert f"script.py:{line}: error: {message}" in run.stdout, run.stdout
