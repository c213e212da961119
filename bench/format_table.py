#!/usr/bin/env python3
"""Prints the markdown table of a benchmark run from its results file.

Usage: format_table.py RESULTS_TSV
Each line of the results file is: shape, size, tool, key, value; the keys are
median_s, peak_kb (per tool) and lines, first, bytes (per list pair, tool -).
"""

import collections
import sys

SUBJECT = "tarvinex"
FLOOR = "cat (floor)"


def read_results(path):
    """Returns the pairs in run order and the figures by (pair, tool)."""
    values = collections.defaultdict(dict)
    pairs = []
    with open(path) as results:
        for row in results:
            shape, size, tool, key, value = row.rstrip("\n").split("\t")
            pair = (shape, int(size))
            if pair not in pairs:
                pairs.append(pair)
            values[pair, tool][key] = float(value)
    return pairs, values


def main():
    order, values = read_results(sys.argv[1])

    print("| shape | lines (both lists) | tool | median wall s | peak MB "
          "| tarvinex time ÷ tool time |")
    print("|---|---:|---|---:|---:|---:|")
    summary = []
    per_line = {}
    for pair in order:
        shape, size = pair
        lines = values[pair, "-"]["lines"]
        tools = [tool for (p, tool) in values if p == pair and tool != "-"]
        subject = values[pair, SUBJECT]
        for tool in tools:
            figures = values[pair, tool]
            ratio = subject["median_s"] / figures["median_s"]
            print(f"| {shape} | {lines:,.0f} | {tool} | "
                  f"{figures['median_s']:.3f} | "
                  f"{figures['peak_kb'] / 1024:.1f} | {ratio:.3f} |")
        peers = [values[pair, tool]["median_s"] for tool in tools
                 if tool not in (SUBJECT, FLOOR)]
        nanoseconds = subject["median_s"] / lines * 1e9
        per_line[pair] = nanoseconds
        entry_bytes = subject["peak_kb"] * 1024 / values[pair, "-"]["first"]
        line_bytes = values[pair, "-"]["bytes"] / lines
        summary.append((pair, nanoseconds, entry_bytes, line_bytes,
                        subject["median_s"] / min(peers) if peers else None,
                        subject["median_s"] / values[pair, FLOOR]["median_s"]))

    print()
    print("| shape | lines (both lists) | bytes/line | tarvinex ns/line "
          "| ÷ real ns/line | peak bytes per 1st-list line "
          "| ÷ fastest peer | ÷ cat floor |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for pair, nanoseconds, entry_bytes, line_bytes, peer, floor in summary:
        shape, size = pair
        lines = values[pair, "-"]["lines"]
        real = per_line.get(("real", size))
        against_real = f"{nanoseconds / real:.2f}" if real else "-"
        against_peer = f"{peer:.3f}" if peer is not None else "-"
        print(f"| {shape} | {lines:,.0f} | {line_bytes:.0f} | "
              f"{nanoseconds:.0f} | {against_real} | {entry_bytes:.0f} | "
              f"{against_peer} | {floor:.1f} |")


if __name__ == "__main__":
    main()
