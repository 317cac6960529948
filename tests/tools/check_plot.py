#!/usr/bin/env python3
"""Checks an SVG of `orvane sensor read --plot` against the CSV of the same run.

    check_plot.py FILE.svg FILE.csv

Every answered read is a point of each of the six channels' lines, in time
order and at its time; every other read is a mark on the time axis; the
latency histogram counts every read, and the 1 ms limit is drawn.
"""

import csv
import sys
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"


def fail(why):
    print(f"check_plot: {why}", file=sys.stderr)
    sys.exit(1)


def main(svg_file, csv_file):
    with open(csv_file, newline="") as f:
        rows = list(csv.DictReader(f))
    answered = [r for r in rows if r["result"] == "answered"]
    root = ET.parse(svg_file).getroot()
    if root.tag != SVG + "svg":
        fail(f"the root is {root.tag}, not an SVG")
    if int(root.get("data-samples", -1)) != len(rows):
        fail(f"data-samples {root.get('data-samples')}, but the CSV holds {len(rows)} reads")

    lines = {p.get("data-channel"): p for p in root.iter(SVG + "polyline") if p.get("class") == "channel"}
    if sorted(lines) != sorted(["Fx", "Fy", "Fz", "Tx", "Ty", "Tz"]):
        fail(f"channels {sorted(lines)}")
    times = [float(r["time_s"]) for r in answered]
    for name, line in lines.items():
        points = [tuple(map(float, p.split(","))) for p in line.get("points").split()]
        if len(points) != len(answered):
            fail(f"{name}: {len(points)} points for {len(answered)} answered reads")
        xs = [x for x, _ in points]
        if xs != sorted(xs):
            fail(f"{name}: points out of time order")
        # x is linear in time: the first and last points span the reads' times.
        if len(points) > 2 and times[-1] > times[0]:
            middle = len(points) // 2
            share = (times[middle] - times[0]) / (times[-1] - times[0])
            drawn = (xs[middle] - xs[0]) / (xs[-1] - xs[0])
            if abs(share - drawn) > 0.01:
                fail(f"{name}: the middle read at {drawn:.3f} of the axis, not {share:.3f}")
        # y follows the value: the largest value is the highest point (smallest y).
        column = {"Fx": "fx_N", "Fy": "fy_N", "Fz": "fz_N", "Tx": "tx_Nm", "Ty": "ty_Nm", "Tz": "tz_Nm"}[name]
        values = [float(r[column]) for r in answered]
        if values and max(values) > min(values):
            ys = [y for _, y in points]
            if ys[values.index(max(values))] > min(ys) + 0.01 or ys[values.index(min(values))] < max(ys) - 0.01:
                fail(f"{name}: the highest and lowest points are not the largest and smallest values")

    # One group of marks on each channel panel.
    marks = [len(list(g.iter(SVG + "line"))) for g in root.iter(SVG + "g") if g.get("class") == "unanswered"]
    if marks != [len(rows) - len(answered)] * 2:
        fail(f"marks {marks} for {len(rows) - len(answered)} reads without an answer on each of two panels")

    bins = [int(r.get("data-reads")) for r in root.iter(SVG + "rect") if r.get("class") == "bin"]
    if sum(bins) != len(rows):
        fail(f"the histogram counts {sum(bins)} reads of {len(rows)}")
    limits = [l for l in root.iter(SVG + "line") if l.get("class") == "limit"]
    texts = "".join(t.text or "" for t in root.iter(SVG + "text"))
    if len(limits) != 1 or "limit 1 ms" not in texts:
        fail("the 1 ms limit is not marked")
    for unit in ["force [N]", "torque [N·m]", "time [s]", "latency of readFTSensor [ms]"]:
        if unit not in texts:
            fail(f"no axis label {unit!r}")
    print(f"plot holds {len(rows)} reads ({len(answered)} answered)")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        fail("usage: check_plot.py FILE.svg FILE.csv")
    main(sys.argv[1], sys.argv[2])
