"""The scan taken from the shared reader's ring: every scan present, in
order, once, across reads of odd sizes and many wraps of the ring; losses
found and placed; waits that end as asked."""

import json
import os
import signal
import time

import numpy as np
import pytest

import zk583
import signals
from support import Script


@pytest.fixture(scope="module")
def card():
    with zk583.open() as opened:
        if not opened.simulated:
            pytest.skip("the values are the simulated card's")
        yield opened


def read_some(scan, size, how, volts_table):
    """size scans through read(), read(volts=True) or read_into() (which may
    give fewer), as raw codes."""
    if how == "read":
        return scan.read(size)
    if how == "volts":
        volts = scan.read(size, volts=True)
        return np.searchsorted(volts_table, volts)    # back to codes, through the table
    out = np.full((size, len(scan.channels)), -1, dtype=np.int32)
    written = scan.read_into(out)
    assert 1 <= written <= size
    assert np.all(out[written:] == -1), "read_into wrote past what it returned"
    return out[:written]


# Rates a loaded machine keeps up with: the smallest buffer (four of the
# card's) then holds a second of slack. How fast a script can read is the
# benchmarks' business (bench/python), not this test's.
@pytest.mark.parametrize("channels, rate", [
    (range(16), 250_000),
    (range(3, 12), 250_000),
    (range(11, 12), 200_000),
], ids=["0-15 at 250 kS/s", "3-11 at 250 kS/s", "11 at 200 kS/s"])
def test_every_scan_in_order_across_odd_reads_and_ring_wraps(card, channels, rate):
    volts_table = signals.volts_of(np.arange(4096))
    sizes = [1, 7, 999, 4095, 12_345, 3, 16_384, 2]
    hows = ["read", "into", "volts"]
    with card.scan(channels=channels, rate=rate, buffer_seconds=0.05) as scan:
        ring = scan.buffer_scans
        wanted = 6 * ring + 17                     # the ring wraps six times over
        position = 0
        turn = 0
        while position < wanted:
            block = read_some(scan, min(sizes[turn % len(sizes)], wanted - position), hows[turn % len(hows)],
                              volts_table)
            signals.check(block, channels, rate, position)
            position += len(block)
            assert scan.position == position
            turn += 1
    assert position == wanted


def test_read_into_fills_what_is_there_without_waiting_for_all(card):
    with card.scan(channels=range(2, 4), rate=100_000) as scan:
        out = np.empty((1_000_000, 2), dtype=np.int32)
        written = scan.read_into(out)              # 20 s would be needed for all of it
        assert 0 < written < len(out)
        assert np.all(out[:written] == signals.raw_of([5000, -2500]))
        assert scan.position == written


def test_stop_keeps_what_was_read_from_the_card_and_a_read_past_it_raises(card):
    scan = card.scan(channels=range(4), rate=100_000)
    first = scan.read(100)
    scan.stop()
    assert not scan.running
    remaining = scan.available
    rest = scan.read(remaining)
    signals.check(np.concatenate([first, rest]), range(4), 100_000, 0)
    # Past the end: raised at once, every time, never an empty array.
    for read in (lambda: scan.read(10), lambda: scan.read_into(np.empty((10, 4), dtype=np.int32))):
        with pytest.raises(zk583.ScanStopped, match="the scan was stopped"):
            read()
    assert scan.read(0).shape == (0, 4)
    # The card takes another scan once this one is stopped.
    with card.scan(channels=range(4)) as again:
        signals.check(again.read(10), range(4), 100_000, 0)


def test_a_read_that_asks_past_the_end_raises_with_what_remained(card):
    scan = card.scan(channels=range(4), rate=100_000)
    scan.read(100)
    scan.stop()
    remaining = scan.available
    with pytest.raises(zk583.ScanStopped) as raised:
        scan.read(remaining + 1000)
    assert len(raised.value.data) == remaining
    assert f"this read got {remaining} of the {remaining + 1000} scans" in str(raised.value)
    signals.check(raised.value.data, range(4), 100_000, 100)


def test_a_timeout_raises_with_what_came(card):
    # 100 scans a second: 0.2 s brings about 20 of the 1000 asked.
    with card.scan(channels=range(16), rate=1600, buffer_seconds=1) as scan:
        started = time.monotonic()
        with pytest.raises(TimeoutError) as raised:
            scan.read(1000, timeout=0.2)
        assert 0.19 < time.monotonic() - started < 1
        data = raised.value.data
        assert 0 < len(data) < 100 and scan.position == len(data)
        signals.check(data, range(16), 1600, 0)


def test_a_script_that_pauses_within_its_buffer_loses_nothing(card):
    rate = 1_000_000
    with card.scan(channels=range(16), rate=rate, buffer_seconds=2.0) as scan:
        first = scan.read(1000)
        # The pause under test: 1.5 s at 1,000,000 samples/s is 23 of the
        # card's buffers; the scan's buffer holds 2 s.
        time.sleep(1.5)
        assert scan.available > 1.4 * scan.rate
        rest = scan.read(int(2.5 * scan.rate))
    signals.check(np.concatenate([first, rest]), range(16), rate, 0)


def test_a_process_stopped_past_the_card_buffer_gets_samples_lost_at_the_gap():
    script = Script("""
        import json, zk583
        with zk583.open() as card, card.scan(channels=range(16), rate=100_000) as scan:
            blocks = [scan.read(1000)]
            print("reading", flush=True)
            try:
                while True:
                    blocks.append(scan.read(1000))
            except zk583.SamplesLost as lost:
                import numpy
                blocks.append(lost.data)
                data = numpy.concatenate(blocks)
                numpy.save("before.npy", data)
                print(json.dumps({"scan": lost.scan, "read": len(data), "position": scan.position,
                                  "message": str(lost)}))
                try:
                    scan.read(1)
                except zk583.SamplesLost as again:
                    print(json.dumps({"again": again.scan}))
        """, wait=False)
    script.wait_for_line("reading")
    script.process.send_signal(signal.SIGSTOP)
    time.sleep(1.5 * signals.FIFO / 100_000)        # the card's buffer fills in 0.66 s
    script.process.send_signal(signal.SIGCONT)
    script.wait()
    assert script.status == 0, script.err
    lines = script.out.splitlines()
    lost = json.loads(lines[-2])
    assert lost["scan"] == lost["read"] == lost["position"] > 1000
    assert f"after scan {lost['scan'] - 1} (" in lost["message"]
    assert f"scan {lost['scan']} is the first scan lost" in lost["message"]
    assert json.loads(lines[-1]) == {"again": lost["scan"]}
    before = np.load(os.path.join(script.dir, "before.npy"))
    signals.check(before, range(16), 100_000, 0)
    assert script.calls()[-1] in ("ZK583_TAD_Stop", "ZK583_CloseDevice")


def test_ctrl_c_during_a_read_raises_within_100_ms():
    script = Script("""
        import time, zk583
        card = zk583.open()
        scan = card.scan(channels=range(16), rate=1600)
        scan.read(1)
        print("reading", flush=True)
        try:
            scan.read(10**6)
        except KeyboardInterrupt:
            print(time.monotonic(), flush=True)
        """, wait=False)
    script.wait_for_line("reading")
    script.wait_until_waiting()
    sent = time.monotonic()
    script.process.send_signal(signal.SIGINT)
    script.wait()
    assert script.status == 0, script.err
    raised = float(script.out.split()[-1])
    assert 0 <= raised - sent < 0.1


@pytest.mark.parametrize("volts", [False, True], ids=["codes", "volts"])
def test_ctrl_c_during_a_read_loses_no_scan_for_the_next_read(volts):
    # Channel 9's triangle: a scan missing anywhere shows as a jump.
    script = Script(f"""
        import numpy, zk583
        card = zk583.open()
        scan = card.scan(channels=[9], rate=100_000)
        first = scan.read(1000)
        print("reading", flush=True)
        try:
            scan.read(10**7, volts={volts})
        except KeyboardInterrupt:
            print(scan.position, scan.available, flush=True)
        rest = scan.read(50_000)
        numpy.save("data.npy", numpy.concatenate([first, rest]))
        print(scan.position)
        """, wait=False)
    script.wait_for_line("reading")
    script.wait_until_waiting()
    time.sleep(0.2)
    script.process.send_signal(signal.SIGINT)
    script.wait()
    assert script.status == 0, script.err
    (position, available), (end,) = [map(int, line.split()) for line in script.out.splitlines()]
    # The interrupted read had taken scans: they wait, counted, for the next read.
    assert position == 1000 and available > 5000, script.out
    assert end == 51_000
    signals.check(np.load(os.path.join(script.dir, "data.npy")), [9], 100_000, 0)


def test_a_card_closed_from_another_thread_ends_a_running_read():
    script = Script("""
        import json, threading, zk583
        card = zk583.open()
        scan = card.scan(channels=range(4), rate=4000)
        threading.Timer(0.3, card.close).start()
        try:
            scan.read(10**6)
        except zk583.ScanStopped as stopped:
            print(json.dumps({"got": len(stopped.data), "message": str(stopped)}))
        try:
            scan.read(10)
        except zk583.ScanStopped as again:
            print(json.dumps({"again": str(again)}))
        print(scan.running, card.closed)
        """)
    assert script.status == 0, script.err
    got, again, state = script.out.splitlines()
    got, again = json.loads(got), json.loads(again)
    assert got["got"] > 0 and got["message"].startswith("the scan was stopped: card 0 was closed; this read got")
    assert again["again"].startswith("the scan was stopped: card 0 was closed; no scans remain") or \
        "this read got 0 of the 10 scans" in again["again"]
    assert state == "False True"


def test_the_measured_rate_tells_a_card_that_paces_otherwise():
    # The simulated card paced at half the rate asked: 3125 scans/s come of the 6250 asked.
    script = Script("""
        import time, zk583
        with zk583.open() as card, card.scan(rate=100_000) as scan:
            scan.read(3125)
            start = time.time()
            print(scan.rate, scan.measured_rate, start - scan.t0)
        """, env_extra={"ZK583SIM_SAMPLE_RATE": "50000"})
    assert script.status == 0, script.err
    rate, measured, since = map(float, script.out.split())
    assert rate == 6250 and 2800 < measured < 3300, script.out
    assert 0.9 < since < 5, script.out            # scan 0 was taken about a second before
