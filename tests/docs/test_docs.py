"""The documentation against the tree and the programs.

Every path and link in the Markdown files exists; each program's --help lists
the options its manual page lists; and the example commands of the README,
the other Markdown files and the manual pages run, giving the output shown.

Examples are written as a shell session: a line "$ command", then the output
it prints, in a ```console block in Markdown and a ``` block of a manual page's
EXAMPLES section. Where a run's output cannot be the same twice (a date, a
host, a measured value), only those parts are let differ.

Environment: SOURCE_DIR (the tree), PROGRAMS (the folder holding the built
programs and the simulated card), PROJECT_VERSION.
"""
import glob
import os
import re
import shlex
import subprocess
import tempfile
import unittest

SOURCE = os.environ["SOURCE_DIR"]
PROGRAMS = os.environ["PROGRAMS"]
VERSION = os.environ["PROJECT_VERSION"]

MANUAL_PAGES = {
    "zk583-console": "packaging/zk583-console.1.scd",
    "zk583-selftest": "packaging/zk583-selftest.1.scd",
    "zk583-record": "packaging/zk583-record.1.scd",
}

# Example commands that are not run, and why. Every other example command is.
NOT_RUN = {
    "ZK583SIM_TRACE=/tmp/zk583.trace zk583-console": "opens the window until it is closed",
    "ZK583SIM_ABSENT=1 zk583-console": "opens the window until it is closed",
    "zk583-selftest --fixture --repeat 100 --until-fail": "a hundred loops take minutes",
}


def tracked_files():
    try:
        listed = subprocess.run(["git", "-C", SOURCE, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                                capture_output=True, check=False)
    except FileNotFoundError:
        listed = None
    if listed and listed.returncode == 0 and listed.stdout:
        return [name for name in listed.stdout.decode().split("\0") if name]
    # Not a git checkout (an unpacked source package): every file in the tree.
    found = []
    for folder, folders, files in os.walk(SOURCE):
        folders[:] = [f for f in folders if not f.startswith(".") and f != "build"]
        found += [os.path.relpath(os.path.join(folder, f), SOURCE) for f in files]
    return found


def markdown_files():
    return sorted(f for f in tracked_files() if f.endswith(".md") and os.path.exists(os.path.join(SOURCE, f)))


def read(relative):
    with open(os.path.join(SOURCE, relative), encoding="utf-8") as file:
        return file.read()


class Links(unittest.TestCase):
    """Each link, and each path into the tree in backquotes, names a file or folder that exists."""

    LINK = re.compile(r"\]\(([^)\s]+)\)")
    CODE = re.compile(r"`([^`\s]+)`")

    def test_paths_exist(self):
        tops = {name.split("/")[0] for name in tracked_files()}
        missing = []
        for md in markdown_files():
            here = os.path.dirname(md)
            text = read(md)
            for number, line in enumerate(text.splitlines(), 1):
                for target in self.LINK.findall(line):
                    if re.match(r"^[a-z]+:", target) or target.startswith("#"):
                        continue
                    path = os.path.normpath(os.path.join(here, target.split("#")[0]))
                    if not os.path.exists(os.path.join(SOURCE, path)):
                        missing.append(f"{md}:{number}: link {target}")
                for token in self.CODE.findall(line):
                    token = token.rstrip(".,;:")
                    if "/" not in token or token.split("/")[0] not in tops:
                        continue
                    if not glob.glob(os.path.join(SOURCE, token)):
                        missing.append(f"{md}:{number}: path {token}")
        self.assertEqual(missing, [], "paths and links that do not exist")

    def test_markdown_files_found(self):
        # Guards the check above from passing on nothing.
        self.assertIn("README.md", markdown_files())


def manual_section(page, title):
    text = read(page)
    match = re.search(r"^# " + title + r"\n(.*?)(?=^# |\Z)", text, re.S | re.M)
    return match.group(1) if match else ""


class HelpMatchesManual(unittest.TestCase):
    """Each program's --help lists the options its manual page lists, and no other."""

    def test_options(self):
        for program, page in MANUAL_PAGES.items():
            with self.subTest(program=program):
                run = subprocess.run([os.path.join(PROGRAMS, program), "--help"],
                                     capture_output=True, text=True, timeout=30,
                                     env=dict(os.environ, DISPLAY=""))
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stderr, "")
                helped = re.findall(r"^  (--[a-z-]+)", run.stdout, re.M)
                documented = re.findall(r"^\*(--[a-z-]+)\*", manual_section(page, "OPTIONS"), re.M)
                self.assertTrue(helped)
                self.assertEqual(sorted(helped), sorted(documented))

    def test_usage_errors(self):
        # A wrong option or a stray argument: one line on standard error naming
        # it, then the usage; status 2. With no display to open, also for the
        # console, which must answer before its toolkit starts.
        for program in MANUAL_PAGES:
            for argument in ("--no-such-option", "extra"):
                with self.subTest(program=program, argument=argument):
                    env = {k: v for k, v in os.environ.items()
                           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
                    run = subprocess.run([os.path.join(PROGRAMS, program), argument],
                                         capture_output=True, text=True, timeout=30, env=env)
                    self.assertEqual(run.returncode, 2, run.stderr)
                    self.assertEqual(run.stdout, "")
                    first, _, rest = run.stderr.partition("\n")
                    self.assertRegex(first, "^" + program + ": .*'" + argument + "'")
                    self.assertTrue(rest.startswith("Usage: " + program), run.stderr)

    def test_version(self):
        for program in MANUAL_PAGES:
            with self.subTest(program=program):
                run = subprocess.run([os.path.join(PROGRAMS, program), "--version"],
                                     capture_output=True, text=True, timeout=30,
                                     env=dict(os.environ, DISPLAY=""))
                self.assertEqual((run.returncode, run.stdout, run.stderr), (0, f"{program} {VERSION}\n", ""))


def sessions(text):
    """(command, shown output) pairs of the shell sessions in text's blocks."""
    pairs = []
    for block in text:
        command, shown = None, []
        for line in block.splitlines():
            if line.startswith("$ "):
                if command is not None:
                    pairs.append((command, "\n".join(shown)))
                command, shown = line[2:], []
            elif command is not None:
                shown.append(line)
        if command is not None:
            pairs.append((command, "\n".join(shown)))
    return pairs


def example_blocks():
    """{source: [block text]}: Markdown console blocks and manual pages' example blocks."""
    blocks = {}
    for md in markdown_files():
        found = re.findall(r"^```console\n(.*?)^```", read(md), re.S | re.M)
        if found:
            blocks[md] = found
    for page in MANUAL_PAGES.values():
        examples = manual_section(page, "EXAMPLES").replace("@PROJECT_VERSION@", VERSION)
        blocks[page] = re.findall(r"^```\n(.*?)^```", examples, re.S | re.M)
    return blocks


def comparable(text):
    """The output with what differs from run to run put as a placeholder."""
    text = re.sub(r"^date \S+, host \S+$", "date <when>, host <host>", text, flags=re.M)
    text = re.sub(r"^card library: \S*/", "card library: <folder>/", text, flags=re.M)
    # The recorder's summary: the wall time it took.
    text = re.sub(r"^(Recorded .*) in \d+(\.\d+)? s to ", r"\1 in <n> s to ", text, flags=re.M)

    def measured(match):
        return match.group(1) + re.sub(r"\d+(\.\d+)?", "<n>", match.group(2))
    # A check's line: name and verdict as they are, measured values let differ.
    text = re.sub(r"^(  [a-z][a-z0-9 ]*? +(?:PASS|FAIL|SKIP|ERROR) +)(.*)$", measured, text, flags=re.M)
    return text.rstrip("\n")


class Examples(unittest.TestCase):
    """The example commands give the output shown."""

    def test_examples(self):
        ran = 0
        for source, blocks in example_blocks().items():
            for block in blocks:
                ran += self.run_block(source, block)
        self.assertGreater(ran, 0)

    def run_block(self, source, block):
        """Runs a block's commands in turn in a folder of their own, as a
        shell session would: a command reads the files an earlier one wrote."""
        ran = 0
        with tempfile.TemporaryDirectory() as work:
            for command, shown in sessions([block]):
                if command in NOT_RUN:
                    continue
                with self.subTest(source=source, command=command):
                    env = {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH", "XDG_STATE_HOME")}
                    env.update(PATH=PROGRAMS + os.pathsep + env.get("PATH", "/usr/bin:/bin"),
                               HOME=work, XDG_STATE_HOME=os.path.join(work, "state"),
                               LC_ALL="C.UTF-8", DISPLAY="")
                    run = subprocess.run(["bash", "-c", command], cwd=work, env=env,
                                         capture_output=True, text=True, timeout=60)
                    if shown.strip():
                        self.assertEqual(comparable(run.stdout), comparable(shown),
                                         f"standard error:\n{run.stderr}")
                    ran += 1
        return ran

    def test_not_run_names_given_commands(self):
        # An example left out names a command the examples still give.
        given = {command for blocks in example_blocks().values() for command, _ in sessions(blocks)}
        self.assertEqual(set(NOT_RUN) - given, set(), "NOT_RUN names commands no example gives")


if __name__ == "__main__":
    unittest.main()
