#!/usr/bin/env python3
"""Reads a sigrok session file with Python's zipfile module, checking every
member's CRC, and prints what it holds as JSON: "version", the metadata's
sections and keys in order, the member names in order, and each analog
member's little-endian 32-bit floats (NaN as null). Used by tst_sigrokexport."""
import configparser
import json
import math
import struct
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1]) as archive:
    bad = archive.testzip()
    if bad is not None:
        sys.exit(f"bad CRC in {bad}")
    names = archive.namelist()
    metadata = configparser.ConfigParser(interpolation=None, strict=True)
    metadata.optionxform = str  # keys as written
    metadata.read_string(archive.read("metadata").decode("utf-8"))
    analog = {}
    for name in names:
        if name.startswith("analog-"):
            data = archive.read(name)
            if len(data) % 4:
                sys.exit(f"{name}: {len(data)} bytes are not whole floats")
            values = struct.unpack(f"<{len(data) // 4}f", data)
            analog[name] = [None if math.isnan(v) else v for v in values]
    print(json.dumps({
        "version": archive.read("version").decode("utf-8"),
        "metadata": [[section, [[k, v] for k, v in metadata[section].items()]]
                     for section in metadata.sections()],
        "names": names,
        "analog": analog,
    }))
