#!/usr/bin/env python3
"""A screen reader's view of the console, through the real AT-SPI bus and
registry: start the console, find its console area in the window's
accessible tree, click buttons through the X server, read the console's text
and hear its text-changed events; find every button by its caption.

Usage: atspi_console.py CONSOLE_EXE   (in a D-Bus session, with DISPLAY set)
"""
import os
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
        print("PASS")
    finally:
        console_process.terminate()
        console_process.wait(10)


if __name__ == "__main__":
    main()
