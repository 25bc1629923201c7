#!/usr/bin/env python3
"""A screen reader's view of the console, through the real AT-SPI bus and
registry: start the console, find its console area in the window's
accessible tree, click buttons through the X server, read the console's text
and hear its text-changed events; find every button by its caption. Then
run an acquisition, open the scope window from the keyboard and read its
table; read ranges inside both texts, as a screen reader reads line by line.

Usage: atspi_console.py CONSOLE_EXE   (in a D-Bus session, with DISPLAY set)
"""
import os
import re
import subprocess
import sys
import time

import pyatspi

CAPTIONS = ["DO", "DI", "AD连续", "AD查询", "启动CNT0", "Read CNT0", "DA", "EEPROM",
            "脉冲输出", "停止输出", "退出"]


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def wait_for(what, condition, timeout=15.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        pump(0.1)
    fail("timed out waiting for " + what)


def pump(seconds):
    """Lets pyatspi deliver events for a while."""
    from gi.repository import GLib
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while context.pending():
            context.iteration(False)
        time.sleep(0.01)


def find_app(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            pass
    return None


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def console_text(console):
    text = console.queryText()
    return text.getText(0, -1)


def check_ranges(what, accessible):
    """Ranges inside the text, not starting at 0, each exactly its slice."""
    text = accessible.queryText()
    whole = text.getText(0, -1)
    if text.characterCount != len(whole):
        fail("%s: %d characters counted, %d read" % (what, text.characterCount, len(whole)))
    lines = whole.split("\n")
    second = len(lines[0]) + 1
    ranges = [(1, 4), (second, second + len(lines[1])), (second + 2, len(whole)),
              (len(whole) - 3, len(whole)), (len(whole) // 2, len(whole) // 2 + 1)]
    for start, end in ranges:
        got = text.getText(start, end)
        if got != whole[start:end]:
            fail("%s: getText(%d, %d) gave %r, not %r" % (what, start, end, got, whole[start:end]))
    print("%s: %d ranges inside the text read exactly" % (what, len(ranges)))
    return whole


def window_of(pid):
    """The X window of the process's first mapped window."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                         capture_output=True, text=True).stdout.split()
    return out[0] if out else None


def click(accessible):
    """A real click through the X server at the middle of the control."""
    extents = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    x = extents.x + extents.width // 2
    y = extents.y + extents.height // 2
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], check=True)


def main():
    exe = sys.argv[1]
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1",
               LC_ALL="C.UTF-8")
    env.pop("QT_QPA_PLATFORM", None)
    console_process = subprocess.Popen([exe], env=env)
    try:
        app = wait_for("the console on the accessibility bus", lambda: find_app(console_process.pid))
        frame = wait_for("the console's window", lambda: app.childCount > 0 and app.getChildAtIndex(0))

        console = wait_for("the console area in the window's tree", lambda: next(
            (n for n in walk(frame) if n.name == "Console"), None))
        role = console.getRoleName()
        if role not in ("static", "label"):  # Qt gives static text the label role
            fail("the console area's role is %r, not static text" % role)
        print("console area found: role %s, %d characters" % (role, console.queryText().characterCount))

        buttons = {n.name: n for n in walk(frame) if n.getRole() == pyatspi.ROLE_PUSH_BUTTON}
        missing = [c for c in CAPTIONS if c not in buttons]
        if missing:
            fail("buttons not found by caption: %s (found %s)" % (missing, sorted(buttons)))
        print("every button found by its caption: " + ", ".join(CAPTIONS))

        heard = []
        def listener(event):
            if event.source is not None and event.source.name == "Console":
                heard.append(event.any_data)
        pyatspi.Registry.registerEventListener(listener, "object:text-changed:insert")

        # DO writes the output word and prints nothing: the page stays as it is.
        before = console_text(console)
        click(buttons["DO"])
        pump(0.5)
        if console_text(console) != before:
            fail("DO changed the console: %r" % console_text(console))
        print("DO clicked; it prints nothing, the console still reads %r" % before)

        # The stop button prints its Chinese line below what is there.
        click(buttons["停止输出"])
        text = wait_for("the stop button's line in the console's text",
                        lambda: "停止脉冲输出" in console_text(console) and console_text(console))
        if not text.endswith(" \n停止脉冲输出\n"):
            fail("unexpected console text %r" % text)
        print("new line read: %r" % text.splitlines()[-1])
        wait_for("a text-changed event carrying the new line",
                 lambda: any("停止脉冲输出" in str(h) for h in heard))
        print("text-changed event heard")
        pyatspi.Registry.deregisterEventListener(listener, "object:text-changed:insert")
        check_ranges("console", console)

        # An acquisition, then the scope opened with its keyboard shortcut.
        click(buttons["AD连续"])
        wait_for("the acquisition's end", lambda: "AD Sam. END" in console_text(console))
        window = wait_for("the console's X window", lambda: window_of(console_process.pid))
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+shift+o"], check=True)
        scope = wait_for("the scope's window", lambda: next(
            (app.getChildAtIndex(i) for i in range(app.childCount)
             if app.getChildAtIndex(i) is not None and app.getChildAtIndex(i).name == "Scope"), None))
        # A window to a screen reader, announced as one: a frame named Scope.
        if scope.getRole() != pyatspi.ROLE_FRAME:
            fail("the scope's window is a %s, not a frame" % scope.getRoleName())
        print("scope window: %s named %r" % (scope.getRoleName(), scope.name))
        chart = wait_for("the scope's table in its window", lambda: next(
            (n for n in walk(scope) if n.name == "Scope" and n.getRole() == pyatspi.ROLE_CHART), None))
        table = wait_for("the scope's table", lambda: chart.queryText().getText(0, -1).count("\n") == 17
                         and chart.queryText().getText(0, -1))
        rows = [line.split("\t") for line in table.splitlines()]
        if rows[0] != ["Channel", "Min (mV)", "Max (mV)", "Mean (mV)", "RMS (mV)"]:
            fail("the scope table's header is %r" % rows[0])
        if [row[0] for row in rows[1:]] != ["CH%d" % k for k in range(16)]:
            fail("the scope table's rows are %r" % [row[0] for row in rows[1:]])
        # Channel 2 is the card's +5 V reference: one reading, the same
        # minimum, maximum, mean and RMS, within a step of 5000 mV.
        values = [float(v) for v in rows[3][1:]]
        if any(abs(v - 5000) > 5 for v in values):
            fail("CH2 reads %r, not +5000 mV" % rows[3])
        print("scope table read: %d rows, CH2 %s" % (len(rows) - 1, " ".join(rows[3][1:])))
        check_ranges("scope table", chart)

        # Zooms in a burst, from the keyboard on the scope: the table is told
        # as changed, and no more often than once a 50 ms tick.
        changes = []
        def table_listener(event):
            if event.source is not None and event.source.name == "Scope":
                changes.append(time.monotonic())
        pyatspi.Registry.registerEventListener(table_listener, "object:text-changed:insert")
        click(chart)
        pointer = subprocess.run(["xdotool", "getmouselocation", "--shell"], capture_output=True, text=True).stdout
        scope_window = dict(line.split("=", 1) for line in pointer.split())["WINDOW"]
        subprocess.run(["xdotool", "windowfocus", "--sync", scope_window], check=True)
        began = time.monotonic()
        subprocess.run(["xdotool", "key", "--delay", "0"] + ["plus", "minus"] * 10 + ["plus"], check=True)
        keys_took = time.monotonic() - began
        zoomed = wait_for("the scope's table after the zooms",
                          lambda: chart.queryText().getText(0, -1) != table and chart.queryText().getText(0, -1))
        pump(0.5)
        pyatspi.Registry.deregisterEventListener(table_listener, "object:text-changed:insert")
        most = int(keys_took / 0.05) + 2
        if not changes or len(changes) > most:
            fail("%d text changes heard from the scope's table for 21 keys in %.0f ms (at most %d)"
                 % (len(changes), keys_took * 1000, most))
        print("scope table changed after 21 zooms in %.0f ms: %d text change(s) heard; now %r"
              % (keys_took * 1000, len(changes), zoomed.splitlines()[7]))

        # The trigger's controls, each by the name of its label; the trigger
        # put on channel 11 (the +-3 V square) from the keyboard, and the next
        # event found: the table says which.
        # A combo box's name on Linux is its value; its label names it through
        # the labelled-by relation, as screen readers read it.
        wanted = ("Trigger", "Trigger channel", "Trigger level (mV)", "Slope", "Mode")
        controls = {}
        for node in walk(scope):
            if node.getRole() == pyatspi.ROLE_LABEL:
                continue
            names = [node.name] + [relation.getTarget(0).name for relation in node.getRelationSet()
                                   if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
                                   and relation.getNTargets() > 0]
            for name in names:
                if name in wanted:
                    controls[name] = node
        if sorted(controls) != sorted(wanted):
            fail("the trigger's controls found by name: %r" % sorted(controls))
        print("trigger controls: " + ", ".join("%s (%s)" % (name, controls[name].getRoleName())
                                               for name in sorted(controls)))
        level = controls["Trigger level (mV)"].queryValue()
        if not (level.minimumValue <= -9990 and level.maximumValue >= 9990):
            fail("the level takes %g to %g mV" % (level.minimumValue, level.maximumValue))
        # The list opened with a click, CH11 chosen from it by the keyboard.
        click(controls["Trigger channel"])
        pump(0.5)
        subprocess.run(["xdotool", "key", "--delay", "20"] + ["Down"] * 11 + ["Return"], check=True)
        wait_for("CH11 chosen", lambda: controls["Trigger channel"].name == "CH11")
        click(controls["Trigger"])
        click(chart)
        subprocess.run(["xdotool", "windowfocus", "--sync", scope_window], check=True)
        subprocess.run(["xdotool", "key", "n"], check=True)
        event = wait_for("the event line of the scope's table", lambda: next(
            (line for line in chart.queryText().getText(0, -1).splitlines()
             if re.fullmatch(r"Trigger\tevent \d+ of \d+ at \d+\.\d{6} s", line)), None))
        print("scope table's event line: %r" % event)
        print("PASS")
    finally:
        console_process.terminate()
        console_process.wait(10)


if __name__ == "__main__":
    main()
