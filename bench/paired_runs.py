#!/usr/bin/env python3
"""Times tarvinex against cat and the Python dictionary in paired rounds.

Usage: paired_runs.py --binary PATH --out DIR [--rounds N] [--scaling]
                      [--table PATH] [--plot PATH] [--note TEXT]
                      NAME:SIZE=PAIR_DIR...
Each NAME:SIZE=PAIR_DIR is a pair of lists, PAIR_DIR/list1.txt and
PAIR_DIR/list2.txt, shown as NAME (the shape) and SIZE (lines per list).

A round runs every command of a group once, each time in an order rotated by
one from the round before, so that a slow spell of the shared machine falls
on every command alike; the ratios are taken within each round and their
median and range (min to max over the rounds) reported. A group is one pair:
cat of both lists (the floor), tarvinex at its default threads and at
TARVINEX_THREADS=1, and bench/peers/dictionary.py. With --scaling a group is
every pair at once without the dictionary, and the time per line of each pair
is also divided, round by round, by that of the first pair.

Writes DIR/runs.tsv (every run: wall seconds and the peak resident size of
the child from wait4), DIR/paired.tsv (the figures of the table), and the
markdown table (DIR/paired.md or --table) and the picture of the ratios
(DIR/paired.svg or --plot; needs matplotlib, Debian: python3-matplotlib);
with --scaling, scaling.tsv, scaling.md and scaling.svg.
One round before the first is run and not counted: it reads the lists into
the page cache and makes the report files.
"""

import argparse
import os
import statistics
import subprocess
import sys
import textwrap
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
CAT = "cat"
SUBJECT = "tarvinex"
ONE_THREAD = "tarvinex, 1 thread"
PEER = "Python dictionary"


def parse_pair(text):
    """NAME:SIZE=DIR as (name, size, dir)."""
    label, _, directory = text.partition("=")
    name, _, size = label.rpartition(":")
    if not name or not size.isdigit() or not directory:
        sys.exit(f"not NAME:SIZE=DIR: {text}")
    return name, int(size), directory


def count_entries(path):
    """Lines of a list file that are not comments (starting with ';')."""
    count = 0
    with open(path, "rb") as source:
        for line in source:
            if not line.startswith(b";"):
                count += 1
    return count


def peer_python():
    """The interpreter that `python3` starts, found once, so that no wrapper
    script on the path (a version manager's) is timed with the dictionary."""
    asked = ["python3", "-c", "import sys; print(sys.executable)"]
    found = subprocess.run(asked, check=True, capture_output=True, text=True)
    return found.stdout.strip()


def group_commands(pair, binary, out, peer):
    """The commands of one pair: (tool, argv, cwd, extra environment)."""
    name, size, directory = pair
    first = os.path.abspath(os.path.join(directory, "list1.txt"))
    second = os.path.abspath(os.path.join(directory, "list2.txt"))
    reports = {}
    for tool in (SUBJECT, ONE_THREAD, PEER):
        reports[tool] = os.path.join(out, "reports",
                                     tool.replace(",", "").replace(" ", "_"))
        os.makedirs(reports[tool], exist_ok=True)
    # tarvinex keeps 255 bytes of an argument, so it names its reports from
    # inside their folder, however deep the checkout.
    commands = [
        (CAT, ["cat", first, second], None, {}),
        (SUBJECT, [binary, first, second, "new,missing,same,changed"],
         reports[SUBJECT], {}),
        (ONE_THREAD, [binary, first, second, "new,missing,same,changed"],
         reports[ONE_THREAD], {"TARVINEX_THREADS": "1"}),
    ]
    if peer:
        commands.append((PEER, [peer, "-B",
                                os.path.join(BENCH, "peers", "dictionary.py"),
                                first, second, reports[PEER]], None, {}))
    return [(pair, tool, argv, cwd, extra) for tool, argv, cwd, extra
            in commands]


def run_once(argv, cwd, extra, errors):
    """Runs one command, output to /dev/null and standard error to ERRORS;
    returns wall seconds, the child's peak resident KiB and its exit status.
    The peak is ru_maxrss from wait4: it counts the resident size this script
    had when it forked (about 10 MB), so smaller peaks read as that."""
    environment = dict(os.environ, **extra)
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        try:
            if cwd:
                os.chdir(cwd)
            null = os.open(os.devnull, os.O_RDWR)
            os.dup2(null, 0)
            os.dup2(null, 1)
            os.dup2(errors, 2)
            os.execvpe(argv[0], argv, environment)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    seconds = time.perf_counter() - start
    return seconds, usage.ru_maxrss, os.waitstatus_to_exitcode(status)


def run_rounds(commands, rounds, out, runs_file):
    """Runs ROUNDS rounds (and one uncounted before them) of COMMANDS in a
    rotating order; returns {(pair, tool): [(seconds, peak_kib)] by round}."""
    times = {}
    errors_path = os.path.join(out, "stderr.txt")
    errors = os.open(errors_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    for number in range(-1, rounds):
        turn = number % len(commands)
        order = commands[turn:] + commands[:turn]
        for position, (pair, tool, argv, cwd, extra) in enumerate(order):
            seconds, peak, code = run_once(argv, cwd, extra, errors)
            if code != 0:
                sys.exit(f"{tool} on {pair[2]} exited with {code}: "
                         f"see {errors_path}")
            if number < 0:
                continue
            times.setdefault((pair, tool), []).append((seconds, peak))
            runs_file.write(f"{pair[0]}\t{pair[1]}\t{number}\t{position}\t"
                            f"{tool}\t{seconds:.6f}\t{peak}\n")
        runs_file.flush()
        print(f"round {number + 1} of {rounds} done" if number >= 0
              else "uncounted first round done", file=sys.stderr)
    os.close(errors)
    return times


def spread(values):
    """Median, min and max."""
    return statistics.median(values), min(values), max(values)


def ratios(times, pair, tool, other):
    """tool's time over other's, round by round."""
    return [mine[0] / theirs[0] for mine, theirs
            in zip(times[pair, tool], times[pair, other])]


def summarize(pairs, times, counts, scaling):
    """One row of figures per pair and thread setting."""
    rows = []
    base = pairs[0]
    for pair in pairs:
        lines, first = counts[pair]
        for tool in (SUBJECT, ONE_THREAD):
            seconds = [run[0] for run in times[pair, tool]]
            row = {
                "shape": pair[0], "size": pair[1], "lines": lines,
                "first_entries": first,
                "threads": "1" if tool == ONE_THREAD else "default",
                "median_s": statistics.median(seconds),
                "cat_median_s": statistics.median(
                    run[0] for run in times[pair, CAT]),
                "ns_per_line": statistics.median(seconds) / lines * 1e9,
                "peak_bytes_per_entry":
                    max(run[1] for run in times[pair, tool]) * 1024 / first,
                "over_cat": spread(ratios(times, pair, tool, CAT)),
            }
            if (pair, PEER) in times:
                row["peer_median_s"] = statistics.median(
                    run[0] for run in times[pair, PEER])
                row["over_peer"] = spread(ratios(times, pair, tool, PEER))
                row["peer_over_cat"] = spread(ratios(times, pair, PEER, CAT))
            if scaling:
                # ns per line over that of the first pair, in the same round.
                scale = counts[base][0] / lines
                row["over_base"] = spread([
                    mine[0] / theirs[0] * scale for mine, theirs
                    in zip(times[pair, tool], times[base, tool])])
            rows.append(row)
    return rows


def ranged(figures, digits):
    median, low, high = figures
    return f"{median:.{digits}f} ({low:.{digits}f}–{high:.{digits}f})"


def write_table(rows, path, scaling):
    with open(path, "w") as table:
        if scaling:
            size = rows[0]["size"]
            base = f"{size // 1_000_000}M" if size % 1_000_000 == 0 else \
                f"{size:,}-line"
            table.write(
                "| shape | lines per list | lines (both lists) | threads "
                "| tarvinex median s | ns per line "
                f"| ÷ {base} ns per line: median (min–max) "
                "| ÷ cat: median (min–max) "
                "| peak bytes per first-list entry |\n"
                "|---|---:|---:|---|---:|---:|---:|---:|---:|\n")
            for row in rows:
                table.write(
                    f"| {row['shape']} | {row['size']:,} | {row['lines']:,} "
                    f"| {row['threads']} | {row['median_s']:.3f} "
                    f"| {row['ns_per_line']:.0f} "
                    f"| {ranged(row['over_base'], 2)} "
                    f"| {ranged(row['over_cat'], 1)} "
                    f"| {row['peak_bytes_per_entry']:.0f} |\n")
            return
        table.write(
            "| shape | lines (both lists) | threads | tarvinex median s "
            "| ÷ cat: median (min–max) "
            "| ÷ Python dictionary: median (min–max) | ns per line "
            "| peak bytes per first-list entry |\n"
            "|---|---:|---|---:|---:|---:|---:|---:|\n")
        for row in rows:
            table.write(
                f"| {row['shape']} | {row['lines']:,} | {row['threads']} "
                f"| {row['median_s']:.3f} | {ranged(row['over_cat'], 1)} "
                f"| {ranged(row['over_peer'], 3)} "
                f"| {row['ns_per_line']:.0f} "
                f"| {row['peak_bytes_per_entry']:.0f} |\n")


def write_summary(rows, path):
    columns = ["shape", "size", "lines", "first_entries", "threads",
               "median_s", "cat_median_s", "peer_median_s", "ns_per_line",
               "peak_bytes_per_entry"]
    ranges = ["over_cat", "over_peer", "peer_over_cat", "over_base"]
    with open(path, "w") as summary:
        summary.write("\t".join(columns + [f"{name}_{part}" for name in ranges
                                           for part in ("median", "min",
                                                        "max")]) + "\n")
        for row in rows:
            fields = [row.get(column, "") for column in columns]
            for name in ranges:
                fields += list(row.get(name, ("", "", "")))
            summary.write("\t".join(f"{field:.6g}" if isinstance(field, float)
                                    else str(field) for field in fields)
                          + "\n")


def draw(rows, path, note):
    """Bars of the median ratios to cat per pair, the min-max range as error
    bars, on a log scale with cat at 1."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import matplotlib.ticker

    # The same picture from the same figures (no date, fixed SVG ids), its
    # text drawn as outlines so that it looks alike in every viewer.
    plt.rcParams.update({"svg.hashsalt": "tarvinex", "svg.fonttype": "path",
                         "font.family": "DejaVu Sans", "font.size": 9})
    pairs = []
    for row in rows:
        if (row["shape"], row["size"], row["lines"]) not in pairs:
            pairs.append((row["shape"], row["size"], row["lines"]))
    series = [("tarvinex, default threads", "#1f5fa8",
               lambda pair: find(rows, pair, "default").get("over_cat")),
              ("tarvinex, 1 thread", "#7fa6d6",
               lambda pair: find(rows, pair, "1").get("over_cat")),
              (PEER, "#e08a3c",
               lambda pair: find(rows, pair, "default").get("peer_over_cat"))]
    series = [entry for entry in series
              if any(entry[2](pair) for pair in pairs)]
    width = 0.8 / len(series)
    figure, axes = plt.subplots(figsize=(max(7.0, 1.6 * len(pairs) + 2), 4.4))
    for index, (label, colour, figures_of) in enumerate(series):
        xs, ys, low, high = [], [], [], []
        for position, pair in enumerate(pairs):
            figures = figures_of(pair)
            if not figures:
                continue
            median, least, most = figures
            xs.append(position + (index - (len(series) - 1) / 2) * width)
            ys.append(median)
            low.append(median - least)
            high.append(most - median)
        bars = axes.bar(xs, ys, width, label=label, color=colour,
                        edgecolor="#404040", linewidth=0.4,
                        yerr=[low, high], capsize=2,
                        error_kw={"elinewidth": 0.7, "ecolor": "#202020"})
        axes.bar_label(bars, labels=[f"{y:.1f}" for y in ys], fontsize=6.5,
                       padding=2)
    axes.axhline(1, color="#808080", linewidth=0.8, linestyle="--",
                 label="cat of both lists = 1")
    axes.set_yscale("log")
    axes.yaxis.set_major_formatter(matplotlib.ticker.FormatStrFormatter("%g"))
    bottom, top = axes.get_ylim()
    axes.set_ylim(min(bottom, 0.5), top * 4)  # room for labels and legend
    axes.set_ylabel("time ÷ cat of both lists, median of rounds\n"
                    "(bars: min to max of the rounds)")
    axes.set_xticks(range(len(pairs)))
    axes.set_xticklabels([f"{shape}\n{lines / 1e6:.1f} M lines"
                          if lines >= 100_000 else f"{shape}\n{lines:,} lines"
                          for shape, _, lines in pairs])
    axes.set_xlim(-0.5, len(pairs) - 0.5)
    axes.grid(axis="y", which="major", color="#e0e0e0", linewidth=0.6)
    axes.set_axisbelow(True)
    axes.legend(ncol=len(series) + 1, loc="upper center", fontsize=7.5,
                frameon=False, bbox_to_anchor=(0.5, 1.0))
    subjects = "tarvinex and the Python dictionary" if len(series) > 2 \
        else "tarvinex"
    title = f"{subjects} over the cat floor, paired rounds (lower is faster)"
    if note:
        title += "\n" + textwrap.fill(note, 100)
    axes.set_title(title, fontsize=9)
    figure.tight_layout()
    figure.savefig(path, dpi=150, metadata={"Date": None}
                   if path.endswith(".svg") else None)


def find(rows, pair, threads):
    for row in rows:
        if (row["shape"], row["size"], row["lines"]) == pair and \
                row["threads"] == threads:
            return row
    return {}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("pairs", nargs="+", metavar="NAME:SIZE=PAIR_DIR")
    parser.add_argument("--binary", required=True)
    parser.add_argument("--out", required=True,
                        help="folder for the reports and the figures")
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--scaling", action="store_true",
                        help="one group of all pairs, ratios to the first")
    parser.add_argument("--table", help="markdown table (DIR/paired.md)")
    parser.add_argument("--plot", help="picture (DIR/paired.svg)")
    parser.add_argument("--note", default="",
                        help="a line under the picture's title")
    args = parser.parse_args()
    if args.rounds < 1:
        sys.exit("--rounds: at least 1")

    os.makedirs(args.out, exist_ok=True)
    binary = os.path.abspath(args.binary)
    pairs = [parse_pair(text) for text in args.pairs]
    counts = {}
    for pair in pairs:
        first = count_entries(os.path.join(pair[2], "list1.txt"))
        second = count_entries(os.path.join(pair[2], "list2.txt"))
        counts[pair] = (first + second, first)

    times = {}
    python = None if args.scaling else peer_python()
    with open(os.path.join(args.out, "runs.tsv"), "w") as runs_file:
        runs_file.write("shape\tsize\tround\tposition\ttool\twall_s\t"
                        "peak_kib\n")
        if args.scaling:
            commands = [command for pair in pairs for command
                        in group_commands(pair, binary, args.out, None)]
            print(f"timing {len(pairs)} pairs together", file=sys.stderr)
            times = run_rounds(commands, args.rounds, args.out, runs_file)
        else:
            for pair in pairs:
                print(f"timing {pair[0]}, {pair[1]} lines", file=sys.stderr)
                times.update(run_rounds(
                    group_commands(pair, binary, args.out, python),
                    args.rounds, args.out, runs_file))

    rows = summarize(pairs, times, counts, args.scaling)
    stem = os.path.join(args.out, "scaling" if args.scaling else "paired")
    write_summary(rows, stem + ".tsv")
    table = args.table or stem + ".md"
    write_table(rows, table, args.scaling)
    with open(table) as written:
        sys.stdout.write(written.read())
    plot = args.plot or stem + ".svg"
    draw(rows, plot, args.note)
    print(f"table: {table}\npicture: {plot}\nfigures: {stem}.tsv, "
          f"{os.path.join(args.out, 'runs.tsv')}", file=sys.stderr)


if __name__ == "__main__":
    main()
