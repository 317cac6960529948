#!/usr/bin/env python3
"""The Python package's bulk read beside a plain C loop over the same library.

    python_read_many.py [--quick] [--loop PROGRAM]

Runs beside the simulated sensor (tests/support/with_sims, which names it in
ORVANE_SIM_SENSOR) with the package on PYTHONPATH and ORVANE_LIBRARY naming
the library; PROGRAM is orvane-bench-sensor-loop (default: beside the
library). Blocks take turns, so that noise of the machine falls on all
alike: the C loop (its own process, timing itself), Sensor.read_many(n), and
a loop of Sensor.read(), each as fast as the sensor answers. Then
read_many(10000, rate_hz=1000) under tracemalloc, beside the C loop on the
same schedule. With NumPy importable, the bulk rows run for its arrays too.
Ends with one table: measure | value.
"""

import argparse
import contextlib
import os
import statistics
import subprocess
import sys
import time
import tracemalloc
from unittest import mock

import orvane
from orvane import _bulk


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="cut every count, for a smoke run")
    parser.add_argument("--loop", help="orvane-bench-sensor-loop")
    return parser.parse_args()


def c_loop(program, count, rate_hz=0.0):
    """(seconds, time-outs, late) of the C loop's run."""
    run = subprocess.run([program, str(count), repr(rate_hz)], capture_output=True, text=True, timeout=600)
    if run.returncode != 0:
        sys.exit(f"python_read_many.py: {program} failed: {run.stderr.strip()}")
    said = dict(word.split("=") for word in run.stdout.split())
    return float(said["seconds"]), int(said["time_outs"]), int(said["late"])


def timed(work):
    start = time.perf_counter()
    result = work()
    return time.perf_counter() - start, result


def traced(work):
    """(seconds, peak of traced memory above what was traced before, result) of `work()`."""
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        seconds, result = timed(work)
        return seconds, tracemalloc.get_traced_memory()[1] - before, result
    finally:
        tracemalloc.stop()


def read_loop(sensor, count):
    time_outs = 0
    for _ in range(count):
        try:
            sensor.read()
        except orvane.DeviceTimeoutError:
            time_outs += 1
    return time_outs


def array_bytes(samples):
    kept = [getattr(samples, name) for name in vars(samples) if not name.startswith("_")]
    return sum(a.itemsize * len(a) if hasattr(a, "buffer_info") else a.nbytes for a in kept)


def late_samples(samples, rate_hz):
    """Samples whose read returned more than 1 ms after their turn on the schedule of the first."""
    first, period = float(samples.monotonic[0]), 1.0 / rate_hz
    return sum(1 for i in range(len(samples)) if float(samples.monotonic[i]) - first - i * period > 0.001)


def place_on_cores():
    """This process (and the C loop it starts) on the first core it may use, every thread of the simulated
    sensor on the second, as orvane-bench places them; a text that says how."""
    cores = sorted(os.sched_getaffinity(0))
    if len(cores) < 2 or "ORVANE_SIM_SENSOR_PID" not in os.environ:
        return "not pinned"
    os.sched_setaffinity(0, {cores[0]})
    simulator = os.environ["ORVANE_SIM_SENSOR_PID"]
    for thread in os.listdir(f"/proc/{simulator}/task"):
        os.sched_setaffinity(int(thread), {cores[1]})
    return f"on core {cores[0]}, the simulated sensor on core {cores[1]}"


def backends():
    kinds = [("array.array", mock.patch.object(_bulk, "numpy_module", lambda: None))]
    if _bulk.numpy_module() is not None:
        kinds.append(("numpy", contextlib.nullcontext()))
    return kinds


def main():
    args = arguments()
    address = os.environ.get("ORVANE_SIM_SENSOR")
    if not address:
        sys.exit("python_read_many.py: ORVANE_SIM_SENSOR is not set: run beside the simulators")
    library = orvane.load_library()
    program = args.loop or os.path.join(os.path.dirname(library.path), "orvane-bench-sensor-loop")
    blocks, block = (2, 200) if args.quick else (10, 2000)
    paced = 500 if args.quick else 10000
    rows = []
    placement = place_on_cores()
    print(f"python_read_many.py: {sys.executable} {sys.version.split()[0]}, {library.path}, {placement}, "
          f"{blocks} blocks of {block} of each kind" + (", quick (figures mean nothing)" if args.quick else ""))

    for kind, backend in backends():
        with backend:
            per_sample = {"C": [], "read_many": [], "read()": []}
            time_outs = {name: 0 for name in per_sample}
            for _ in range(blocks):
                seconds, lost, _ = c_loop(program, block)
                per_sample["C"].append(seconds / block)
                time_outs["C"] += lost
                with orvane.Sensor(address, library) as sensor:
                    seconds, samples = timed(lambda: sensor.read_many(block))
                    per_sample["read_many"].append(seconds / block)
                    time_outs["read_many"] += samples.time_outs
                    seconds, lost = timed(lambda: read_loop(sensor, block))
                    per_sample["read()"].append(seconds / block)
                    time_outs["read()"] += lost
            median = {name: statistics.median(values) for name, values in per_sample.items()}
            c, bulk, single = median["C"], median["read_many"], median["read()"]
            rows.append((f"P1. {kind}: read_many(n) / C loop, per sample, median of {blocks} blocks of {block}",
                         f"{bulk / c:.3f} ({bulk * 1e6:.1f} / {c * 1e6:.1f} us): {1 / bulk:.0f} / {1 / c:.0f} samples/s,"
                         f" +{(bulk - c) * 1e6:.2f} us a sample"))
            rows.append((f"P1. {kind}: a loop of read() / C loop, the same blocks",
                         f"{single / c:.3f} ({single * 1e6:.1f} us): +{(single - c) * 1e6:.2f} us a sample;"
                         f" time-outs C / read_many / read() {time_outs['C']} / {time_outs['read_many']}"
                         f" / {time_outs['read()']}"))

            with orvane.Sensor(address, library) as sensor:
                sensor.read_many(10, rate_hz=1000)  # what a first call sets up once
                few = 100
                _, few_peak, few_samples = traced(lambda: sensor.read_many(few, rate_hz=1000))
                seconds, peak, samples = traced(lambda: sensor.read_many(paced, rate_hz=1000))
            beyond, few_beyond = peak - array_bytes(samples), few_peak - array_bytes(few_samples)
            rows.append((f"P2. {kind}: read_many({paced}, rate_hz=1000) under tracemalloc",
                         f"{seconds:.3f} s, {samples.time_outs} time-outs, {late_samples(samples, 1000)} late > 1 ms;"
                         f" traced peak beyond the arrays {beyond} B ({few_beyond} B for {few} samples):"
                         f" {(beyond - few_beyond) / (paced - few):.3f} B a sample more"))
    seconds, lost, late = c_loop(program, paced, 1000.0)
    rows.append((f"P2. C loop: {paced} reads at 1 kHz", f"{seconds:.3f} s, {lost} time-outs, {late} late > 1 ms"))

    width = max(len(measure) for measure, _ in rows)
    print(f"| {'measure':<{width}} | value |")
    print(f"| {'-' * width} | ----- |")
    for measure, value in rows:
        print(f"| {measure:<{width}} | {value} |")


if __name__ == "__main__":
    main()
