"""The card put back: after a with block, an exception inside it, Ctrl+C,
garbage collection and the interpreter's exit, the simulated card's trace
ends with the scan stopped (and the pulse outputs the script started)."""

import signal

import pytest

from support import Script, scan_calls

ENDINGS = [
    ("after with", """
        with card.scan(channels=range(4)) as scan:
            scan.read(100)
        print("done")
        """, 0),
    ("after an exception inside with", """
        try:
            with card.scan(channels=range(4)) as scan:
                scan.read(100)
                raise RuntimeError("the script failed")
        except RuntimeError:
            print("done")
        """, 0),
    ("after garbage collection", """
        import gc
        scan = card.scan(channels=range(4))
        scan.read(100)
        del scan
        gc.collect()
        print("done")
        """, 0),
    ("after close", """
        scan = card.scan(channels=range(4))
        scan.read(100)
        card.close()
        print("done")
        """, 0),
    ("at the interpreter's exit", """
        scan = card.scan(channels=range(4))
        scan.read(100)
        print("done")
        """, 0),
    ("at an uncaught exception", """
        scan = card.scan(channels=range(4))
        scan.read(100)
        print("done")
        raise SystemExit(3)
        """, 3),
]


@pytest.mark.parametrize("code, status", [row[1:] for row in ENDINGS], ids=[row[0] for row in ENDINGS])
def test_the_scan_is_stopped(code, status):
    script = Script("import zk583\ncard = zk583.open()\n" + code.strip().replace("\n        ", "\n"))
    assert (script.status, script.out) == (status, "done\n"), script.err
    calls = scan_calls(script.calls())
    assert calls[:2] == ["ZK583_TAD", "ZK583_TAD_Stop"], calls
    assert "ZK583_TAD" not in calls[1:]


def test_ctrl_c_stops_the_scan_and_ends_the_script():
    script = Script("""
        import zk583
        card = zk583.open()
        card.pulse_start(0, 1000)
        scan = card.scan(channels=range(4), rate=400)
        scan.read(1)
        print("reading", flush=True)
        scan.read(10**6)
        """, wait=False)
    script.wait_for_line("reading")
    script.wait_until_waiting()
    script.process.send_signal(signal.SIGINT)
    script.wait()
    # Python ends by the signal itself after an uncaught KeyboardInterrupt.
    assert script.status == -signal.SIGINT and "KeyboardInterrupt" in script.err, script.err
    assert 'line 8, in <module>' in script.err        # in the read
    calls = script.calls()
    assert scan_calls(calls) == ["ZK583_TAD", "ZK583_TAD_Stop", "ZK583_CloseDevice"]
    # The pulse output the script started is stopped before the card is closed.
    assert calls[-2:] == ["ZK583_PEnd", "ZK583_CloseDevice"], calls


# (name, script, how it ends: a signal sent once it reads, or None to end by itself)
THREADS_AND_SIGNALS = [
    ("a daemon thread in read() at the interpreter's exit", """
        import threading, time
        scan = card.scan(channels=range(4), rate=4000)
        def loop():
            while True:
                scan.read(100)
        threading.Thread(target=loop, daemon=True).start()
        time.sleep(0.3)
        print("reading", flush=True)
        """, None),
    ("a daemon thread in read_into() at the interpreter's exit", """
        import threading, time, numpy
        scan = card.scan(channels=range(4), rate=4000)
        def loop():
            out = numpy.empty((100, 4), numpy.int32)
            while True:
                scan.read_into(out, timeout=1)
        threading.Thread(target=loop, daemon=True).start()
        time.sleep(0.3)
        print("reading", flush=True)
        """, None),
    ("SIGTERM during a read", """
        scan = card.scan(channels=range(4), rate=400)
        print("reading", flush=True)
        scan.read(10**6)
        """, signal.SIGTERM),
    ("SIGHUP during a sleep", """
        import time
        scan = card.scan(channels=range(4), rate=400)
        print("reading", flush=True)
        time.sleep(60)
        """, signal.SIGHUP),
]


@pytest.mark.parametrize("code, ending", [row[1:] for row in THREADS_AND_SIGNALS],
                         ids=[row[0] for row in THREADS_AND_SIGNALS])
def test_the_card_is_put_back_however_the_script_ends(code, ending):
    script = Script("import zk583\ncard = zk583.open()\ncard.pulse_start(0, 1000)\n"
                    + code.strip().replace("\n        ", "\n"), wait=False)
    script.wait_for_line("reading")
    if ending:
        script.wait_until_waiting()
        script.process.send_signal(ending)
    script.wait()
    # The signal's own ending, or a clean one; never an abort.
    assert script.status == (-ending if ending else 0), script.err
    assert "terminate" not in script.err and "Traceback" not in script.err, script.err
    calls = script.calls()
    assert scan_calls(calls) == ["ZK583_TAD", "ZK583_TAD_Stop", "ZK583_CloseDevice"], calls
    assert calls[-2:] == ["ZK583_PEnd", "ZK583_CloseDevice"], calls


def test_a_handler_the_script_set_itself_is_left_alone():
    script = Script("""
        import signal, zk583
        signal.signal(signal.SIGTERM, lambda *_: print("the script's own", flush=True))
        card = zk583.open()
        scan = card.scan(channels=range(4), rate=400)
        print("reading", flush=True)
        scan.read(1)
        import time; time.sleep(0.5)
        print(scan.running)
        """, wait=False)
    script.wait_for_line("reading")
    script.process.send_signal(signal.SIGTERM)
    script.wait()
    assert (script.status, script.out) == (0, "the script's own\nTrue\n"), script.err
