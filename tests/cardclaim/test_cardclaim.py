"""One card, one program: programs of each kind (the recorder, the self-test,
the console and a Python script) two at a time on card 0 of a card library
that is not the simulated card (the faulty stand-in, with no fault set). The
one that comes second is refused at once, names the holder and its process,
and never opens the card; a killed holder leaves the card free; the
simulated card, each program's own, takes no lock.

Needs: RECORDER, SELFTEST and CONSOLE (the programs), FAULTY_CARD (the
stand-in libZK583.so's folder), ZK583_PYTHONPATH (the built zk583 package;
without it the Python rows are skipped), and an X display (DISPLAY) for the
console's rows."""

import json
import os
import re
import signal
import subprocess
import sys
import textwrap
import time

import pytest

RECORDER = os.environ["RECORDER"]
SELFTEST = os.environ["SELFTEST"]
CONSOLE = os.environ["CONSOLE"]
FAULTY_CARD = os.environ["FAULTY_CARD"]
ZK583_PYTHONPATH = os.environ.get("ZK583_PYTHONPATH")

REFUSAL = re.compile(r"card 0 is in use by (?P<holder>[^\n()]+) \(process (?P<pid>\d+)\)")
# A refused program never waits for the holder, which keeps the card for a minute.
AT_ONCE = 1.0           # s, from start to exit (the Python script: the open call)
CONSOLE_TITLE = 15.0    # s, from start to a titled window, in a loaded X server
HOLDER_NAMES = {"recorder": "zk583-record", "selftest": "zk583-selftest",
                "console": "zk583-console", "python": "python3"}

PYTHON_HOLDS = """
    import sys, zk583
    card = zk583.open(0)
    sys.stdin.read()
"""
PYTHON_OPENS = """
    import json, sys, time, zk583
    start = time.monotonic()
    try:
        zk583.open(0)
        said = {"error": None}
    except Exception as error:
        said = {"error": type(error).__name__, "message": str(error)}
    said["seconds"] = time.monotonic() - start
    print(json.dumps(said))
    sys.exit(3 if said["error"] else 0)
"""


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError("waited %g s for %s" % (seconds, what))


def children(pid):
    """The processes whose parent is pid."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        found.append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    return found


def window_titles(pid):
    """The titles of the mapped windows of process pid."""
    search = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                            capture_output=True, text=True, timeout=10)
    titles = []
    for window in search.stdout.split():
        name = subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True, timeout=10)
        if name.returncode == 0:
            titles.append(name.stdout.rstrip("\n"))
    return titles


class Stand:
    """The programs of one test, each in a session of its own with its own
    call trace, sharing one lock folder; whatever still runs is killed at the end."""

    def __init__(self, folder):
        self.folder = folder
        self.locks = os.path.join(folder, "locks")
        os.mkdir(self.locks)
        self.started = []
        self.count = 0

    def env(self, trace, library, extra):
        env = dict(os.environ, LC_ALL="C", ZK583_LOCK_DIR=self.locks, ZK583SIM_TRACE=trace,
                   XDG_STATE_HOME=os.path.join(self.folder, "state"), PYTHONPATH=ZK583_PYTHONPATH or "")
        for name in ("ZK583FAULT", "LD_LIBRARY_PATH", "QT_QPA_PLATFORM"):
            env.pop(name, None)
        if library:
            env["LD_LIBRARY_PATH"] = library
        env.update(extra or {})
        return env

    def start(self, command, library=FAULTY_CARD, extra=None):
        """Starts command; the process, with its trace's path as .trace."""
        self.count += 1
        trace = os.path.join(self.folder, "trace-%d.txt" % self.count)
        process = subprocess.Popen(command, env=self.env(trace, library, extra), cwd=self.folder, text=True,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   start_new_session=True)
        process.trace = trace
        process.began = time.monotonic()
        self.started.append(process)
        return process

    def finish(self, process, timeout=30):
        """Waits for process: its status, what it said, and its time from start to end."""
        out, err = process.communicate(timeout=timeout)
        return process.returncode, out + err, time.monotonic() - process.began

    def opened(self, process):
        """Whether process has opened the card: its trace shows ZK583_OpenDevice."""
        try:
            with open(process.trace) as f:
                return any(line.startswith("ZK583_OpenDevice(") for line in f)
        except FileNotFoundError:
            return False

    def output(self, name):
        return os.path.join(self.folder, name)

    def close(self):
        for process in self.started:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
            process.communicate()

    # Each kind of program, as the one that takes the card first.

    def hold(self, kind):
        """Starts a program of kind that opens the card and keeps it; returns it,
        with .holder_pid, the process that holds the card, once it holds it."""
        if kind == "recorder":
            process = self.start([RECORDER, "--time", "60s", "-o", self.output("held.csv")])
        elif kind == "selftest":
            # The first EEPROM write never returns: the card stays open for a minute.
            process = self.start([SELFTEST, "--call-timeout", "60"], extra={"ZK583FAULT": "hang-eeprom"})
        elif kind == "console":
            process = self.start([CONSOLE])
        else:
            process = self.start([sys.executable, "-c", textwrap.dedent(PYTHON_HOLDS)])
        wait_for(lambda: self.opened(process) or process.poll() is not None, 30, kind + " to open the card")
        assert process.poll() is None, self.finish(process)
        process.holder_pid = process.pid
        if kind == "selftest":
            # The worker, the process that calls the card library, holds it.
            (process.holder_pid,) = children(process.pid)
        return process

    def open(self, kind):
        """Runs a program of kind on the card held by another: (status, what it
        said, seconds it took to refuse, whether it opened the card)."""
        if kind == "console":
            process = self.start([CONSOLE])
            titles = wait_for(lambda: [t for t in window_titles(process.pid) if t.startswith(("ZK583", "Error"))],
                              CONSOLE_TITLE, "the console's window")
            seconds = time.monotonic() - process.began
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
            return None, titles[0], seconds, self.opened(process)
        if kind == "recorder":
            # Were it not refused, it would end well before the holder, as a recording.
            process = self.start([RECORDER, "--time", "3s", "-o", self.output("refused.csv")])
        elif kind == "selftest":
            process = self.start([SELFTEST])
        else:
            process = self.start([sys.executable, "-c", textwrap.dedent(PYTHON_OPENS)])
        status, said, seconds = self.finish(process)
        if kind == "python":
            result = json.loads(said.splitlines()[-1] if status in (0, 3) else "{}")
            assert result.get("error") == "CardBusyError", said
            said, seconds = result["message"], result["seconds"]
        return status, said, seconds, self.opened(process)


@pytest.fixture
def stand(tmp_path):
    stand = Stand(str(tmp_path))
    yield stand
    stand.close()


needs_display = pytest.mark.skipif(not os.environ.get("DISPLAY"), reason="the console needs an X display (DISPLAY)")
needs_module = pytest.mark.skipif(not ZK583_PYTHONPATH, reason="the zk583 module is not built (ZK583_PYTHONPATH)")


def needs(kinds):
    return [mark for kind, mark in (("console", needs_display), ("python", needs_module)) if kind in kinds]


# Every kind holds the card once and is refused once.
PAIRS = [("recorder", "recorder"), ("recorder", "selftest"), ("selftest", "console"),
         ("console", "python"), ("python", "recorder")]


@pytest.mark.parametrize("holder,opener", [pytest.param(h, o, id="%s-holds-%s-opens" % (h, o),
                                                         marks=needs((h, o))) for h, o in PAIRS])
def test_the_second_program_is_refused_at_once_naming_the_first(stand, holder, opener):
    held = stand.hold(holder)
    status, said, seconds, opened = stand.open(opener)

    refusal = REFUSAL.search(said)
    assert refusal, said
    assert (refusal["holder"], int(refusal["pid"])) == (HOLDER_NAMES[holder], held.holder_pid), said
    assert not opened, "the refused program opened the card"
    if opener == "console":
        # The caption of a card that does not open, with the reason after it.
        assert said == "Error Load ZK583: " + refusal.group(0)
        assert seconds < CONSOLE_TITLE
    else:
        # The status of a card that cannot be opened.
        assert status == 3, said
        assert seconds < AT_ONCE, "refused after %.2f s" % seconds
    if opener == "recorder":
        assert not os.path.exists(stand.output("refused.csv.part")), "the refused recording left its .part"
        assert not os.path.exists(stand.output("refused.csv"))
    if opener == "selftest":
        assert re.search(r"^  open +ERROR .*" + re.escape(refusal.group(0)), said, re.M), said
    assert held.poll() is None, "the holder ended"


def test_a_killed_holder_leaves_the_card_free(stand):
    held = stand.hold("recorder")
    os.killpg(held.pid, signal.SIGKILL)
    held.wait()

    status, said, _ = stand.finish(stand.start([RECORDER, "--samples", "100", "-o", stand.output("next.csv")]))
    assert status == 0, said


@needs_module
def test_programs_a_holder_starts_do_not_keep_the_card(stand):
    # The holder starts a long-lived program that inherits whatever the
    # holder has not marked close-on-exec, then ends.
    held = stand.start([sys.executable, "-c", textwrap.dedent("""
        import subprocess, zk583
        card = zk583.open(0)
        quiet = subprocess.DEVNULL
        print(subprocess.Popen(["sleep", "60"], close_fds=False, stdin=quiet, stdout=quiet, stderr=quiet).pid)
    """)])
    status, said, _ = stand.finish(held)
    assert status == 0, said
    child = int(said.split()[0])
    try:
        status, said, _ = stand.finish(stand.start([RECORDER, "--samples", "100", "-o", stand.output("next.csv")]))
        assert status == 0, said
    finally:
        os.kill(child, signal.SIGKILL)


def test_the_simulated_card_is_each_programs_own(stand):
    # The recorder beside the simulated card finds it with no library path.
    first = stand.start([RECORDER, "--time", "60s", "-o", stand.output("first.csv")], library=None)
    wait_for(lambda: stand.opened(first) or first.poll() is not None, 30, "the first recording to open the card")
    assert first.poll() is None, stand.finish(first)

    status, said, _ = stand.finish(stand.start([RECORDER, "--samples", "100", "-o", stand.output("second.csv")],
                                               library=None))
    assert status == 0, said
    assert first.poll() is None, "the first recording ended"
    first.send_signal(signal.SIGTERM)
    status, said, _ = stand.finish(first)
    assert status == 143, said


def test_a_lock_folder_that_cannot_be_used_stops_no_card(stand):
    # A test stand whose lock folder is missing still tests its card.
    process = stand.start([RECORDER, "--samples", "100", "-o", stand.output("unlocked.csv")],
                          extra={"ZK583_LOCK_DIR": os.path.join(stand.folder, "missing")})
    status, said, _ = stand.finish(process)
    assert status == 0, said
