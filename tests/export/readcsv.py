#!/usr/bin/env python3
"""Reads a CSV file with Python's csv module, strictly, and prints what it
holds as JSON: the header and every row's fields converted to numbers (an
empty field as null). Used by tst_export to check the files the console saves."""
import csv
import json
import sys

with open(sys.argv[1], newline="", encoding="utf-8") as f:
    reader = csv.reader(f, strict=True)
    header = next(reader)
    rows = [[float(field) if field else None for field in row] for row in reader]
    # RFC 4180: every line ends in CRLF, the last one too.
    f.seek(0)
    raw = f.read()
print(json.dumps({"header": header, "rows": rows,
                  "crlf": raw.count("\r\n") == raw.count("\n") and raw.endswith("\r\n"),
                  "text": raw.splitlines()[:3]}))
