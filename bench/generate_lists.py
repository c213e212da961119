#!/usr/bin/env python3
"""Writes a pair of list files for the benchmarks, deterministic from a seed.

Shapes:
  real  the directory shape of a real source tree (taken from a list file at
        run time), repeated under further top-level directories until the
        first list has the requested number of lines;
  wide  one directory with a subdirectory for every few files;
  flat  directories of up to a million files each, listed unsorted.

The second list is the first one with about 2% of its files deleted, 2% added,
3% with a changed size and 3% with a changed stamp.

With --long the same pair is written in the long list format: the header
line first, names whole and unpadded, times with their seconds. With --v3 it
is written as v3: the same lines with `./` for the drive, slashes for
backslashes and LF line ends, so that a v2 and a v3 pair list one tree.

Usage: generate_lists.py SHAPE LINES OUT_DIR [--seed N] [--template FILE]
                         [--long | --v3]
Writes OUT_DIR/list1.txt and OUT_DIR/list2.txt with CR LF line ends (LF for
--v3).
"""

import argparse
import os
import random
import sys

NAME_WIDTH = 13
FLAT_DIRECTORY_LIMIT = 1_000_000
WIDE_FILE_NAMES = ("README.TXT", "INDEX.HTM", "DATA.BIN", "NOTES.DOC",
                   "IMAGE.JPG", "SETUP.INI", "LOG.TXT")
# Projects per top-level directory of the real shape: keeps every sibling
# chain about as long as those of a real disk, whatever the line count.
PROJECTS_PER_OWNER = 32


def default_template():
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    return os.path.join(repo, "..", "shared", "testdata", "git-v2.30-v2.45",
                        "list1.txt")


def format_line(directory, name, size, stamp):
    """One list line without its line end: path, name padded to 13, a blank,
    the size, a blank and the stamp text."""
    return f"{directory}{name.ljust(NAME_WIDTH)} {size} {stamp}"


def escape_long(name, separator="\\"):
    """A name as the long format writes it: the bytes that would break the
    reading as %XX (`separator` is the byte that ends directory names)."""
    out = []
    for index, char in enumerate(name):
        code = ord(char)
        if (char in "%" + separator or code < 32 or code == 127
                or (char == " " and index == len(name) - 1)):
            out.append(f"%{code:02X}")
        else:
            out.append(char)
    return "".join(out)


def format_long_line(directory, name, size, stamp):
    """The same line in the long format: the name whole, a blank, the size,
    a blank, the time with its seconds, two blanks and the date. The seconds
    follow from the minute, so a changed minute changes them too."""
    minute = int(stamp[3:5])
    second = (minute * 7) % 60
    time, date = stamp[:5], stamp[7:]
    return f"{directory}{escape_long(name)} {size} {time}:{second:02d}  {date}"


def format_v3_line(directory, name, size, stamp):
    """The same line in v3: `./` for the drive, a slash after each directory
    name, the field tail of the long format."""
    names = directory.split("\\")[1:-1]
    path = "./" + "".join(escape_long(part, "/") + "/" for part in names)
    long_line = format_long_line("", name, size, stamp)
    return path + escape_long(name, "/") + long_line[len(escape_long(name)):]


def random_stamp(rng):
    bits = rng.getrandbits(32)
    minute = bits % 60
    bits //= 60
    hour = bits % 24
    bits //= 24
    day = bits % 28 + 1
    bits //= 28
    month = bits % 12 + 1
    bits //= 12
    year = 1995 + bits % 30
    return f"{hour:02d}:{minute:02d}  {day:02d}-{month:02d}-{year:04d}"


def read_template(path):
    """Returns (directory, name, size, stamp) of every file line of a list."""
    files = []
    with open(path, "rb") as source:
        for raw in source.read().decode("latin-1").split("\r\n"):
            if not raw or raw.startswith(";"):
                continue
            # The size is the second-to-last blank-separated word after the
            # path; names may hold blanks, so split from the right.
            head, size, time, date = raw.rsplit(None, 3)
            path = head.rstrip(" ")
            cut = path.rfind("\\")
            # Drop the drive: copies are placed under directories of their own.
            directory = path[:cut + 1].split("\\", 1)[1] if cut >= 0 else ""
            files.append((directory, path[cut + 1:], int(size),
                          f"{time}  {date}"))
    if not files:
        sys.exit(f"no file lines in {path}")
    return files


def real_shape(lines, rng, template):
    """Yields (directory, name, size, stamp) of the first list."""
    files = read_template(template)
    copy = 0
    produced = 0
    while produced < lines:
        owner, project = divmod(copy, PROJECTS_PER_OWNER)
        root = f"G:\\USR{owner:03d}\\PRJ{project:02d}\\"
        for directory, name, size, stamp in files:
            if produced == lines:
                return
            # Each copy is a different state of the tree: sizes and stamps
            # vary from copy to copy.
            if copy > 0 and rng.getrandbits(2) == 0:
                size += rng.getrandbits(10)
                stamp = random_stamp(rng)
            yield root + directory, name, size, stamp
            produced += 1
        copy += 1


def wide_shape(lines, rng):
    subdirectory = 0
    produced = 0
    while produced < lines:
        directory = f"G:\\WIDE\\D{subdirectory:06d}\\"
        count = 1 + rng.getrandbits(16) % len(WIDE_FILE_NAMES)
        for name in WIDE_FILE_NAMES[:count]:
            if produced == lines:
                return
            yield (directory, name, rng.getrandbits(20), random_stamp(rng))
            produced += 1
        subdirectory += 1


def flat_shape(lines, rng):
    extensions = ("DAT", "TXT", "BIN", "LOG")
    produced = 0
    part = 0
    while produced < lines:
        count = min(FLAT_DIRECTORY_LIMIT, lines - produced)
        directory = f"G:\\FLAT{part}\\" if lines > FLAT_DIRECTORY_LIMIT \
            else "G:\\FLAT\\"
        # Distinct 8.3 names in no particular order, as a directory holds them.
        for value in rng.sample(range(1 << 32), count):
            name = f"{value:08X}.{extensions[value & 3]}"
            yield directory, name, rng.getrandbits(24), random_stamp(rng)
        produced += count
        part += 1


def changed_stamp(stamp):
    """The stamp one minute later within the hour (wrapping at :59)."""
    minute = (int(stamp[3:5]) + 1) % 60
    return f"{stamp[:3]}{minute:02d}{stamp[5:]}"


def write_pair(files, out_dir, shape, seed, rng, long_format=False, v3=False):
    first_path = os.path.join(out_dir, "list1.txt")
    second_path = os.path.join(out_dir, "list2.txt")
    added = 0
    header = ";tarvinex v2" if long_format else ";"
    line_of = format_long_line if long_format else format_line
    end = "\r\n"
    if v3:
        header, line_of, end = ";tarvinex v3", format_v3_line, "\n"
    with open(first_path, "wb") as first, open(second_path, "wb") as second:
        first_lines = [f"{header} {shape} shape, seed {seed}, first list"]
        second_lines = [f"{header} {shape} shape, seed {seed}, second list"]
        for directory, name, size, stamp in files:
            first_lines.append(line_of(directory, name, size, stamp))
            draw = rng.getrandbits(10) % 100
            if draw >= 2:  # 2% deleted
                if draw < 5:  # 3% size changed
                    size += 1 + rng.getrandbits(12)
                elif draw < 8:  # 3% stamp changed
                    stamp = changed_stamp(stamp)
                second_lines.append(line_of(directory, name, size, stamp))
            if rng.getrandbits(10) % 100 < 2:  # 2% added beside it
                added += 1
                second_lines.append(
                    line_of(directory, f"ADD{added:06d}.NEW",
                                rng.getrandbits(16), random_stamp(rng)))
            if len(first_lines) >= 65536:
                first.write((end.join(first_lines) + end).encode(
                    "latin-1"))
                first_lines.clear()
            if len(second_lines) >= 65536:
                second.write((end.join(second_lines) + end).encode(
                    "latin-1"))
                second_lines.clear()
        if first_lines:
            first.write((end.join(first_lines) + end).encode("latin-1"))
        if second_lines:
            second.write((end.join(second_lines) + end).encode("latin-1"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("shape", choices=("real", "wide", "flat"))
    parser.add_argument("lines", type=int, help="file lines of the first list")
    parser.add_argument("out_dir")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--template", default=default_template(),
                        help="list file whose tree the real shape repeats")
    formats = parser.add_mutually_exclusive_group()
    formats.add_argument("--long", action="store_true",
                         help="write the pair in the long list format")
    formats.add_argument("--v3", action="store_true",
                         help="write the pair in the v3 list format")
    args = parser.parse_args()
    os.makedirs(args.out_dir, exist_ok=True)
    rng = random.Random(f"{args.shape}/{args.seed}")
    if args.shape == "real":
        files = real_shape(args.lines, rng, args.template)
    elif args.shape == "wide":
        files = wide_shape(args.lines, rng)
    else:
        files = flat_shape(args.lines, rng)
    write_pair(files, args.out_dir, args.shape, args.seed, rng, args.long,
               args.v3)


if __name__ == "__main__":
    main()
