#!/usr/bin/env python3
"""Draws a benchmark run as a picture: nanoseconds per line for each shape.

Usage: plot_results.py RESULTS_TSV OUTPUT [--note TEXT]
RESULTS_TSV is the file bench/run_benchmarks.sh writes (see format_table.py);
OUTPUT ends in .svg or .png. For every list pair, one group of bars shows the
median wall time per line of both lists of tarvinex, each other tool and the
cat floor, on a log scale. Needs matplotlib (Debian: python3-matplotlib).
"""

import argparse
import textwrap

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)

from format_table import FLOOR, SUBJECT, read_results  # noqa: E402


def tool_order(pairs, values):
    """tarvinex first, the floor last, the other tools in run order."""
    tools = []
    for pair in pairs:
        for (p, tool), figures in values.items():
            if p == pair and tool != "-" and "median_s" in figures:
                if tool not in tools:
                    tools.append(tool)
    peers = [tool for tool in tools if tool not in (SUBJECT, FLOOR)]
    return ([SUBJECT] if SUBJECT in tools else []) + peers + (
        [FLOOR] if FLOOR in tools else [])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("results")
    parser.add_argument("output")
    parser.add_argument("--note", default="",
                        help="a line under the title: how the run was made")
    args = parser.parse_args()

    pairs, values = read_results(args.results)
    tools = tool_order(pairs, values)
    # The same picture from the same figures (no date, fixed SVG ids), its
    # text drawn as outlines so that it looks alike in every viewer.
    plt.rcParams.update({"svg.hashsalt": "tarvinex", "svg.fonttype": "path",
                         "font.family": "DejaVu Sans", "font.size": 9})
    colours = {SUBJECT: "#1f5fa8", FLOOR: "#d9d9d9"}
    peer_colours = ["#e08a3c", "#c9b037", "#5aa469", "#9b6fb6", "#c25b5b"]
    for tool in tools:
        if tool not in colours:
            colours[tool] = peer_colours[len(colours) % len(peer_colours)]

    width = 0.8 / len(tools)
    figure, axes = plt.subplots(figsize=(max(7.0, 1.6 * len(pairs) + 2), 4.4))
    for index, tool in enumerate(tools):
        xs, ys = [], []
        for position, pair in enumerate(pairs):
            figures = values.get((pair, tool), {})
            if "median_s" not in figures:
                continue
            lines = values[pair, "-"]["lines"]
            xs.append(position + (index - (len(tools) - 1) / 2) * width)
            ys.append(figures["median_s"] / lines * 1e9)
        bars = axes.bar(xs, ys, width, label=tool, color=colours[tool],
                        edgecolor="#404040", linewidth=0.4,
                        hatch="//" if tool == FLOOR else None)
        axes.bar_label(bars, labels=[f"{y:.0f}" if y >= 10 else f"{y:.1f}"
                                     for y in ys],
                       fontsize=6.5, padding=1.5)

    axes.set_yscale("log")
    axes.set_ylabel("nanoseconds per line (both lists), median")
    axes.set_xticks(range(len(pairs)))
    axes.set_xticklabels([
        f"{shape}\n{values[(shape, size), '-']['lines'] / 1e6:.1f} M lines"
        for shape, size in pairs
    ])
    axes.set_xlim(-0.5, len(pairs) - 0.5)
    bottom, top = axes.get_ylim()
    axes.set_ylim(bottom, top * 2.5)  # room for the labels over the bars
    axes.grid(axis="y", which="major", color="#e0e0e0", linewidth=0.6)
    axes.set_axisbelow(True)
    axes.legend(ncol=len(tools), loc="upper center", fontsize=7.5,
                frameon=False, bbox_to_anchor=(0.5, 1.0))
    title = "tarvinex beside other tools and the cat floor (lower is faster)"
    if args.note:
        title += "\n" + textwrap.fill(args.note, 100)
    axes.set_title(title, fontsize=9)
    figure.tight_layout()
    figure.savefig(args.output, dpi=150, metadata={"Date": None}
                   if args.output.endswith(".svg") else None)


if __name__ == "__main__":
    main()
