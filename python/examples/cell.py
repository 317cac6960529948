#!/usr/bin/env python3
"""Brings the work cell up through the library: sensor, I/O card and gripper.

Opens all three devices, biases the sensor and reads samples from it, writes
offsets to the card and reads its stream, moves the gripper and grips, then
prints a short summary. The defaults are the simulated devices' addresses
(orvane-sim-sensor, orvane-sim-card, and a simulated gripper on net 0 in the
stand-in CAN library with NTCANSIM_GRIPPER_NET=0).

Exit codes: 0 done, 2 cannot load the library, 3 a device call failed, 64 an
address or a value that the package refuses.
"""

import argparse
import contextlib
import statistics
import sys
import time

import orvane


def arguments() -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sensor", default="127.0.0.2", help="the sensor's address")
    parser.add_argument("--card", default="127.0.0.4", help="the I/O card's address")
    parser.add_argument("--net", type=int, default=0, help="the gripper's CAN net")
    parser.add_argument("--samples", type=int, default=300, help="sensor samples to read")
    parser.add_argument("--rate", type=float, default=1000.0, help="sensor samples a second")
    parser.add_argument("--card-reads", type=int, default=100, help="card datagrams to read")
    parser.add_argument("--library", help="the library file (default: $ORVANE_LIBRARY or the platform's name)")
    return parser.parse_args()


def sensor_part(sensor: orvane.Sensor, samples: int, rate_hz: float) -> None:
    sensor.bias()
    start = time.monotonic()
    taken = sensor.read_many(samples, rate_hz=rate_hz)
    seconds = time.monotonic() - start
    readings = [taken.reading(i) for i in range(len(taken)) if not taken.timed_out[i]]
    print(f"sensor {sensor.address}: {len(readings)} samples in {seconds:.2f} s at {rate_hz:g} Hz,"
          f" {taken.time_outs} time-outs")
    if readings:
        for axis, values in zip(("Fx", "Fy", "Fz"), zip(*(r.forces for r in readings))):
            print(f"  {axis} [N]   mean {statistics.fmean(values):9.4f}  min {min(values):9.4f}  max {max(values):9.4f}")
        for axis, values in zip(("Tx", "Ty", "Tz"), zip(*(r.torques for r in readings))):
            print(f"  {axis} [Nm]  mean {statistics.fmean(values):9.4f}  min {min(values):9.4f}  max {max(values):9.4f}")


def card_part(card: orvane.IoCard, reads: int) -> None:
    offsets = (100, -200, 300, -400, 500, -600, 700)
    card.write(offsets)
    # Datagrams the card sent before the write may still be waiting: read past them.
    older, deadline = 0, time.monotonic() + 2.0
    last = card.read()
    while last.main != offsets and time.monotonic() < deadline:
        older += 1
        last = card.read()
    echoed = 0
    for _ in range(reads):
        last = card.read()
        echoed += last.main == offsets
    print(f"card {card.address}: wrote {list(offsets)}; Main echoed them after {older} older datagrams,")
    print(f"  then in {echoed} of {reads} reads")
    print(f"  last Main {list(last.main)}")
    print(f"  last Servo {list(last.servo)}")


def gripper_part(gripper: orvane.Gripper, net: int) -> None:
    moved = gripper.move(position_mm=50, velocity_mm_s=40)
    gripped = gripper.grip(current_a=1.0, velocity_mm_s=20)
    forced = moved.forced + gripped.forced
    print(f"gripper: moved to {moved.position_mm} mm at {moved.velocity_mm_s} mm/s,"
          f" gripped with {gripped.current_a} A" + (f" (forced: {', '.join(forced)})" if forced else ""))
    answers: "list[orvane.Frame]" = []
    log: "str | None" = ""
    deadline = time.monotonic() + 0.5
    while time.monotonic() < deadline:
        frame, log = gripper.read()
        if frame is not None:
            answers.append(frame)
    send, _, _ = gripper.identifiers
    print(f"gripper on net {net}, channel {gripper.channel}: moved and gripped on 0x{send:X}, {len(answers)} frames received")
    for frame in answers:
        print(f"  {frame}")
    print(f"  newest log line: {log.splitlines()[0] if log else '(none)'}")


def main() -> int:
    args = arguments()
    try:
        library = orvane.load_library(args.library)
    except orvane.LibraryError as error:
        print(f"cell: {error}", file=sys.stderr)
        return 2
    try:
        with contextlib.ExitStack() as devices:
            sensor = devices.enter_context(orvane.Sensor(args.sensor, library))
            card = devices.enter_context(orvane.IoCard(args.card, library))
            gripper = devices.enter_context(orvane.Gripper(args.net, library))
            sensor_part(sensor, args.samples, args.rate)
            card_part(card, args.card_reads)
            gripper_part(gripper, args.net)
    except orvane.OrvaneError as error:
        print(f"cell: {error}", file=sys.stderr)
        return 3
    except ValueError as error:
        print(f"cell: {error}", file=sys.stderr)
        return 64
    print("closed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
