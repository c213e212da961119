#!/usr/bin/env python3
"""Classifies the files of two list files by path: new, missing, same, changed.

Usage: dictionary.py LIST1 LIST2 OUT_DIR
The path is the first blank-separated word, the rest of the line its size and
stamp; comment and empty lines are skipped.
"""

import os
import sys


def read_entries(path):
    with open(path, "rb") as source:
        for line in source:
            if line.startswith(b";"):
                continue
            key, _, rest = line.partition(b" ")
            key = key.rstrip(b"\r\n")
            if key:
                yield key, rest.strip(), line


def main():
    first, second, out = sys.argv[1:4]
    old = {key: rest for key, rest, _ in read_entries(first)}
    new, same, changed = [], [], []
    for key, rest, line in read_entries(second):
        stored = old.pop(key, None)
        if stored is None:
            new.append(line)
        elif stored == rest:
            same.append(key + b"\n")
        else:
            changed.append(key + b"\n")
    missing = [key + b"\n" for key in old]
    for name, lines in (("new", new), ("missing", missing), ("same", same),
                        ("changed", changed)):
        with open(os.path.join(out, name), "wb") as report:
            report.writelines(lines)


if __name__ == "__main__":
    main()
