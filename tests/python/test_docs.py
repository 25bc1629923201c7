"""docs/python.md's examples run, in order, in one interpreter and one
folder, as a reader would paste them; each prints what the text block after
it shows. The README's Python example runs too. SOURCE_DIR: the tree
(default: two folders up)."""

import json
import os
import re

from support import Script

SOURCE = os.environ.get("SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


def examples(document):
    """(code, shown output) of each python block; the output is the text
    block right after it, if any."""
    with open(os.path.join(SOURCE, document), encoding="utf-8") as f:
        text = f.read()
    blocks = re.findall(r"^```(python|text)\n(.*?)^```\n", text, re.S | re.M)
    pairs = []
    for i, (kind, body) in enumerate(blocks):
        if kind == "python":
            follows = blocks[i + 1] if i + 1 < len(blocks) else ("", "")
            pairs.append((body, follows[1] if follows[0] == "text" else None))
    return pairs


def run_examples(pairs):
    script = Script("""
        import contextlib, io, json, os
        blocks = json.loads(os.environ["DOC_EXAMPLES"])
        namespace = {}
        for code in blocks:
            printed = io.StringIO()
            with contextlib.redirect_stdout(printed):
                exec(compile(code, "example", "exec"), namespace)
            print(json.dumps(printed.getvalue()))
        """, env_extra={"DOC_EXAMPLES": json.dumps([code for code, _ in pairs])}, timeout=120)
    assert script.status == 0, script.err
    outputs = [json.loads(line) for line in script.out.splitlines()]
    assert len(outputs) == len(pairs)
    for (code, shown), printed in zip(pairs, outputs):
        if shown is not None:
            assert printed == shown, f"{code}\nprinted:\n{printed}"


def test_the_tutorial_prints_what_its_text_shows():
    pairs = examples(os.path.join("docs", "python.md"))
    assert len(pairs) >= 5
    run_examples(pairs)


def test_the_readme_example_runs():
    pairs = examples("README.md")
    assert pairs
    run_examples(pairs)
