"""zk583.record writes what zk583-record writes: for the same settings the
same CSV rows, and a sigrok session that sigrok-cli reads to the same values."""

import os
import re
import shutil
import subprocess

import pytest

import zk583
from support import RECORDER


def recorder(args, folder):
    run = subprocess.run([RECORDER] + args, cwd=folder, capture_output=True, text=True, timeout=120,
                         env={k: v for k, v in os.environ.items() if not k.startswith("ZK583")})
    assert run.returncode == 0, run.stderr
    return run


@pytest.mark.parametrize("channels, rate, scans, format", [
    (range(16), 100_000, 10_000, "csv"),
    (range(6, 16), 50_000, 3000, "csv-mv"),
    (range(3, 4), 1_000_000, 20_000, "csv"),
], ids=["0-15 csv", "6-15 csv-mv", "3 at 1 MS/s"])
def test_the_same_csv_rows_as_the_recorder(tmp_path, channels, rate, scans, format):
    summary = zk583.record(str(tmp_path / "module.csv"), channels=channels, rate=rate, scans=scans, format=format)
    recorder(["--channels", f"{channels[0]}-{channels[-1]}", "--rate", str(rate), "--samples", str(scans),
              "--format", format, "--quiet", "-o", "program.csv"], tmp_path)
    assert (tmp_path / "module.csv").read_bytes() == (tmp_path / "program.csv").read_bytes()
    assert sorted(os.listdir(tmp_path)) == ["module.csv", "program.csv"]
    assert summary["scans"] == scans and summary["channels"] == tuple(channels)
    assert summary["path"] == str(tmp_path / "module.csv") and summary["bytes"] > 0
    assert summary["scan_rate"] == rate / len(channels) and summary["seconds"] == scans / summary["scan_rate"]
    assert summary["simulated"] is True and summary["library"].endswith("/libZK583.so")


def sigrok(*args):
    # Debian's sigrok-cli 0.7.2 ends every session file it reads with one
    # GLib assertion and status 1: that alone is taken as success.
    done = subprocess.run(["sigrok-cli"] + list(args), capture_output=True, text=True, timeout=120)
    known = done.returncode == 1 and done.stderr.strip() == "g_atomic_ref_count_dec: assertion 'old_value > 0' failed"
    assert (done.returncode == 0 and not done.stderr.strip()) or known, done.stderr
    return done.stdout


def test_sigrok_cli_reads_the_session_to_the_csv_values(tmp_path):
    if shutil.which("sigrok-cli") is None:
        pytest.skip("sigrok-cli is not installed")
    channels, scans = range(6, 10), 2000
    zk583.record(str(tmp_path / "rec.sr"), channels=channels, rate=40_000, scans=scans, format="sr")
    zk583.record(str(tmp_path / "rec.csv"), channels=channels, rate=40_000, scans=scans, format="csv-mv")
    with open(tmp_path / "rec.csv") as f:
        rows = [line.strip().split(",") for line in f][1:]
    assert len(rows) == scans
    shown = sigrok("-i", str(tmp_path / "rec.sr"), "--show").splitlines()
    assert "Samplerate: 10000" in shown
    printed = {c: [] for c in channels}
    for line in sigrok("-i", str(tmp_path / "rec.sr"), "-O", "analog").splitlines():
        match = re.fullmatch(r"CH(\d+): (\S+) V DC", line)
        assert match, line
        printed[int(match.group(1))].append(float(match.group(2)))
    for i, channel in enumerate(channels):
        millivolts = [float(row[2 + len(channels) + i]) for row in rows]
        assert len(printed[channel]) == scans
        # sigrok-cli prints volts to 10 mV.
        assert max(abs(v * 1000 - mv) for v, mv in zip(printed[channel], millivolts)) <= 5.01
