#!/usr/bin/env python3
"""Recordings round trip: record the simulated sensor or card through orvane,
replay the recording, record the replay, and compare the two.

    replay_test.py sensor|card|health PROGRAMS -- HOST...
    replay_test.py windows-sims SENSOR_EXE CARD_EXE [EMULATOR...]

sensor, card  the same bytes in the same order; the timing compared (the
              sensor's replayed again with --round-trip, the replay's added
              latency measured on the first)
health        a recorded late reply and a lost reply: the replay, with the
              round trip of a plain replay taken off, gives orvane the same
              time-outs and health counts
windows-sims  the Windows replays under Wine against a host socket here, on
              127.0.0.1 at ports of their own (Wine cannot bind 127.0.0.2)

PROGRAMS is the folder of the native simulators; HOST the command that runs
orvane ("wine orvane.exe" for the Windows build). Runs where the devices'
fixed addresses are free (with_sims --netns). The figures are printed; the
bounds asserted on timing are medians, which a loaded machine keeps.
"""

import os
import re
import select
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from simulators import PLAN, SimControl, port, start  # noqa: E402

READY_LIMIT = 60  # seconds for a simulator to start, under Wine too
RUN_LIMIT = 120  # seconds for a host's run, however loaded the machine is
ATTEMPTS = 5  # a run the machine's load spoilt (a reply past the 1 ms limit) is made again
MEDIAN_BOUND_MS = 0.5  # sent minus recorded, at the median
# The Windows simulators wait in select(), which Wine (as Windows) times in
# whole milliseconds: their replays run up to a millisecond late.
WINDOWS_MEDIAN_BOUND_MS = 5.0


class Failure(Exception):
    pass


class Spoilt(Exception):
    """Load made a run differ from what it recorded: try again."""


def parse_recording(path):
    """(device, [(time_us, kind, latency_us, bytes)], end_us) of a recording."""
    device, entries, end = None, [], None
    with open(path) as f:
        lines = [line.split() for line in f]
    assert lines[0] == ["orvane-recording", "1"], lines[0]
    for words in lines[1:]:
        if words[0] == "device":
            device = words[1]
        elif words[0][0].isdigit():
            at = round(float(words[0]) * 1e6)
            if words[1] == "end":
                end = at
            elif words[1] == "reply":
                entries.append((at, "reply", round(float(words[2]) * 1e6), bytes.fromhex(words[3])))
            elif words[1] == "silence":
                entries.append((at, "silence", 0, b""))
            else:
                entries.append((at, "datagram", 0, bytes.fromhex(words[2])))
    return device, entries, end


def percentiles_ms(values_us):
    values = sorted(values_us)
    if not values:
        return 0.0, 0.0, 0.0
    at = lambda p: values[min(len(values) - 1, max(0, int(p / 100 * len(values) + 0.999999) - 1))] / 1000
    return at(50), at(99), at(100)


def figures(values_us):
    p50, p99, top = percentiles_ms(values_us)
    return f"p50 {p50:.3f} ms  p99 {p99:.3f} ms  max {top:.3f} ms"


class Run:
    """The host in the background: its standard output read line by line."""

    def __init__(self, host, words):
        self.process = subprocess.Popen(host + words, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL, text=True, errors="replace")
        self.lines = []

    def await_line(self, pattern):
        deadline = time.monotonic() + RUN_LIMIT
        while time.monotonic() < deadline:
            line = self.process.stdout.readline()
            if not line:
                break
            self.lines.append(line.rstrip("\r\n"))
            if re.search(pattern, self.lines[-1]):
                return self.lines[-1]
        raise Failure(f"no line matching {pattern!r} from the host: " + "\n".join(self.lines[-20:]))

    def finish(self, codes):
        out, _ = self.process.communicate(timeout=RUN_LIMIT)
        self.lines += out.splitlines()
        if self.process.returncode not in codes:
            raise Failure(f"the host ended with {self.process.returncode}: " + "\n".join(self.lines[-20:]))
        return "\n".join(self.lines).replace("\r", "")


class Replay:
    """A simulator replaying a recording: its report, once it has ended by itself."""

    def __init__(self, command):
        self.process = subprocess.Popen(command + ["--lifetime", str(RUN_LIMIT)], stdout=subprocess.PIPE,
                                        stdin=subprocess.DEVNULL, text=True)
        ready, _, _ = select.select([self.process.stdout], [], [], READY_LIMIT)
        line = self.process.stdout.readline().strip() if ready else ""
        if line != "ready":
            self.process.kill()
            raise Failure(f"{command[0]} did not get ready: {line!r}")

    def report(self):
        out, _ = self.process.communicate(timeout=RUN_LIMIT)
        if self.process.returncode != 0:
            raise Failure(f"the replay ended with {self.process.returncode}: {out}")
        match = re.search(r"timing error \(sent minus recorded\) of (\d+) datagrams: p50 ([\d.]+) ms  "
                          r"p99 ([\d.]+) ms  max ([\d.]+) ms", out)
        if not match:
            raise Failure(f"no timing error in the replay's report: {out}")
        return out.strip(), int(match[1]), float(match[2])


def native(programs, name):
    return [os.path.join(programs, name)]


def sensor_session(host, record, count, rate, during=None):
    """orvane sensor read with --record; its output."""
    run = Run(host, ["sensor", "read", "--count", str(count), "--rate", str(rate), "--record", record])
    if during:
        during(run)
    return run.finish((0, 5))


def record_sensor(programs, host, record, count, rate, script=None):
    sim = start(native(programs, "orvane-sim-sensor") + ["--lifetime", str(RUN_LIMIT)], READY_LIMIT)
    control = SimControl((PLAN["HOST_ADDRESS"], port("SENSOR_CONTROL_PORT")), name="sensor")
    try:
        return sensor_session(host, record, count, rate, (lambda run: script(run, control)) if script else None)
    finally:
        control.quit()
        sim.wait(RUN_LIMIT)
        control.close()


def replay_sensor(programs, host, original, record, count, rate, round_trip_ms=0.0):
    replay = Replay(native(programs, "orvane-sim-sensor") +
                    ["--replay", original, "--round-trip", f"{round_trip_ms:.3f}"])
    output = sensor_session(host, record, count, rate)
    return output, replay.report()


def latencies(first, second):
    """The (recorded, replayed) latency of each reply the two recordings hold alike."""
    _, a, _ = parse_recording(first)
    _, b, _ = parse_recording(second)
    return [(x[2], y[2]) for x, y in zip(a, b) if x[1] == "reply" and y[1] == "reply"]


def added_ms(pairs):
    """The replay's added latency at the median."""
    return percentiles_ms([y - x for x, y in pairs])[0]


def round_trip_of(pairs):
    """What --round-trip takes off: the added latency, which jitter can make negative."""
    return max(0.0, added_ms(pairs))


def compare_order(first, second, what):
    """The same kinds and bytes in the same order; Spoilt where a reply became a time-out."""
    kinds = lambda entries: [(kind, data) for _, kind, _, data in entries]
    if kinds(first) == kinds(second):
        return
    for i, (a, b) in enumerate(zip(kinds(first), kinds(second))):
        if a != b:
            if a[0] == "reply" and b[0] == "silence":
                raise Spoilt(f"{what}: reply {i + 1} came past the read's limit in the replay")
            raise Failure(f"{what}: entry {i + 1} differs: {a} against {b}")
    raise Failure(f"{what}: {len(first)} entries against {len(second)}")


def check_sensor(programs, host, work):
    first, second, third = (os.path.join(work, f"sensor{i}.rec") for i in (1, 2, 3))
    record_sensor(programs, host, first, 1000, 1000)
    _, (report, sent, median) = replay_sensor(programs, host, first, second, 1000, 1000)
    _, a, _ = parse_recording(first)
    _, b, _ = parse_recording(second)
    compare_order(a, b, "sensor")
    replies = latencies(first, second)
    print(f"sensor: {len(a)} requests, {len(replies)} replies, the same bytes in the same order")
    print(f"  recorded latency {figures([x for x, _ in replies])}; replayed {figures([y for _, y in replies])}")
    print(f"  replayed minus recorded latency: {figures([y - x for x, y in replies])}")
    print("  the replay's own " + report.splitlines()[-1])
    if sent != len(replies) or median > MEDIAN_BOUND_MS:
        raise Failure(f"the replay sent {sent} of {len(replies)} replies, its median error {median} ms")
    # Measured only, not compared: the first replay showed the bytes and
    # their order, and a spoilt read here moves no median.
    round_trip = round_trip_of(replies)
    recorded = len(replies)
    _, (report, sent, _) = replay_sensor(programs, host, first, third, 1000, 1000, round_trip)
    replies = latencies(first, third)
    print(f"  with --round-trip {round_trip:.3f}: replayed minus recorded latency: "
          f"{figures([y - x for x, y in replies])}")
    # Loose: the median of a loaded machine's round trip moves from one run to the next.
    if sent != recorded or abs(added_ms(replies)) > MEDIAN_BOUND_MS:
        raise Failure(f"with --round-trip the replay sent {sent} of {recorded} replies; replayed minus "
                      f"recorded {figures([y - x for x, y in replies])}")


def check_card(programs, host, work):
    first, second = os.path.join(work, "card1.rec"), os.path.join(work, "card2.rec")
    sim = start(native(programs, "orvane-sim-card") + ["--rate", "1000", "--lifetime", str(RUN_LIMIT)], READY_LIMIT)
    control = SimControl((PLAN["HOST_ADDRESS"], port("CARD_CONTROL_PORT")), name="card")
    try:
        Run(host, ["card", "monitor", "--seconds", "2", "--record", first]).finish((0,))
    finally:
        control.quit()
        sim.wait(RUN_LIMIT)
    # Played once the monitor listens, whether or not it writes to the card.
    replay = Replay(native(programs, "orvane-sim-card") + ["--replay", first, "--start-in", "60"])
    run = Run(host, ["card", "monitor", "--seconds", "4", "--record", second])
    run.await_line(r"^card .*: connection")
    control.ok("play")
    control.close()
    run.finish((0,))
    report, sent, median = replay.report()
    _, a, _ = parse_recording(first)
    _, b, _ = parse_recording(second)
    if len(a) < 100:
        raise Failure(f"the card's recording holds {len(a)} datagrams")
    compare_order(a, b, "card")
    # Against the median offset, not the first datagram's: a host that took
    # the first one late would shift every other by as much.
    offsets = sorted(y[0] - x[0] for x, y in zip(a, b))
    anchor = offsets[len(offsets) // 2]
    drift = [abs((y[0] - x[0]) - anchor) for x, y in zip(a, b)]
    print(f"card: {len(a)} datagrams, the same bytes in the same order")
    print(f"  received in the replay minus recorded, off their median offset by: {figures(drift)}")
    print("  the replay's own " + report.splitlines()[-1])
    if sent != len(a) or median > MEDIAN_BOUND_MS or percentiles_ms(drift)[0] > MEDIAN_BOUND_MS:
        raise Failure(f"the replay sent {sent} of {len(a)}; its median error {median} ms; drift {figures(drift)}")


def health_of(output):
    """The summary's counts of answers and time-outs, and its health line."""
    reads = re.search(r"reads \d+ of \d+ in [\d.]+ s \([\d.]+/s\): (.*)", output)
    health = re.search(r"health: (.*)", output)
    if not reads or not health:
        raise Failure(f"no summary: {output[-600:]}")
    return reads[1], health[1]


def check_health(programs, host, work):
    first, second = os.path.join(work, "health1.rec"), os.path.join(work, "health2.rec")

    def faults(run, control):
        # Replies late by half a read's period for a while (the reads take the
        # reply of the one before from then on), later ten replies lost.
        run.await_line(r"^reads [1-9]")
        control.ok("delay 1500")
        time.sleep(0.1)
        control.ok("delay 0")
        time.sleep(0.1)
        replies = int(control.stats()["replies"])
        control.ok(f"sequence {replies + 11} {1001 + replies + 10}")

    # This machine's own round trip, as a plain replay adds it (under Wine
    # enough to push the recording's slower replies past a read's limit).
    plain, plain_replay = os.path.join(work, "plain1.rec"), os.path.join(work, "plain2.rec")
    record_sensor(programs, host, plain, 300, 500)
    replay_sensor(programs, host, plain, plain_replay, 300, 500)
    round_trip = round_trip_of(latencies(plain, plain_replay))

    # Few reads: each is a chance for the machine's load to spoil the run.
    recorded = health_of(record_sensor(programs, host, first, 600, 500, faults))
    if "replies behind requests 0" in recorded[1] or "sequence gaps 0" in recorded[1]:
        raise Spoilt(f"the recording shows no late reply or no lost one: {recorded[1]}")
    output, (report, _, _) = replay_sensor(programs, host, first, second, 600, 500, round_trip)
    pairs = latencies(first, second)
    print(f"health: recorded latency {figures([x for x, _ in pairs])}; replayed with --round-trip "
          f"{round_trip:.3f} minus recorded {figures([y - x for x, y in pairs])}")
    replayed = health_of(output)
    if replayed != recorded:
        _, a, _ = parse_recording(first)
        _, b, _ = parse_recording(second)
        compare_order(a, b, "health")
        raise Failure(f"recorded: {recorded}; replayed: {replayed}")
    print(f"  recorded and replayed alike: {recorded[0]}; {recorded[1]}")
    print("  the replay's own " + report.splitlines()[-1])


def check_windows_sims(sensor_exe, card_exe, emulator, work):
    """The Windows replays under Wine, a socket here as their host."""
    address = PLAN["HOST_ADDRESS"]
    sensor_port, card_host = port("WINE_REPLAY_SENSOR_PORT"), port("WINE_REPLAY_CARD_HOST_PORT")
    places = lambda device, device_port: [
        "--address", address, "--port", str(device_port), "--foreign", address,
        "--foreign-port", str(port(f"WINE_REPLAY_{device}_FOREIGN_PORT")),
        "--control", f"{address}:{port(f'WINE_REPLAY_{device}_CONTROL_PORT')}"]
    host = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    host.bind((address, card_host))
    host.settimeout(10)

    # The sensor: 200 requests, every tenth a silence, replies after 200 us.
    recording = os.path.join(work, "windows-sensor.rec")
    replies = {}
    with open(recording, "w") as f:
        f.write("orvane-recording 1\ndevice sensor\n")
        for i in range(200):
            if i % 10 == 9:
                f.write(f"{i / 1000:.6f} silence\n")
            else:
                replies[i] = struct.pack(">3I6i", i + 1, 1001 + i, 0, i, -i, 0, 0, 0, 0)
                f.write(f"{i / 1000:.6f} reply 0.000200 {replies[i].hex()}\n")
    replay = Replay(emulator + [sensor_exe] + places("SENSOR", sensor_port) + ["--replay", recording])
    host.settimeout(0.05)
    got = {}
    for i in range(200):
        host.sendto(bytes.fromhex("1234000200000001"), (address, sensor_port))
        try:
            got[i] = host.recvfrom(2048)[0]
        except socket.timeout:
            pass
    report, sent, median = replay.report()
    if got != replies:
        raise Failure(f"the Windows sensor's replay answered {sorted(got)} rather than {sorted(replies)}")
    print("windows sensor replay: 180 replies and 20 silences as recorded; its own " + report.splitlines()[-1])

    # The card: 500 datagrams a millisecond apart, then half a second of silence.
    recording = os.path.join(work, "windows-card.rec")
    datagrams = [struct.pack("<14i", *([i] * 14)) for i in range(500)]
    with open(recording, "w") as f:
        f.write("orvane-recording 1\ndevice card\n")
        for i, d in enumerate(datagrams):
            f.write(f"{i / 1000:.6f} datagram {d.hex()}\n")
        f.write("1.000000 end\n")
    host.settimeout(10)
    card_port = port("WINE_REPLAY_CARD_PORT")
    replay = Replay(emulator + [card_exe] + places("CARD", card_port) +
                    ["--host", f"{address}:{card_host}", "--replay", recording, "--start-in", "0"])
    received = []
    for _ in datagrams:
        received.append((host.recvfrom(2048)[0], time.monotonic()))
    report, sent, median = replay.report()
    if [d for d, _ in received] != datagrams:
        raise Failure("the Windows card's replay sent other datagrams or in another order")
    drift = [((t - received[0][1]) - i / 1000) * 1e6 for i, (_, t) in enumerate(received)]
    print(f"windows card replay: 500 datagrams in order; received here minus recorded {figures(drift)}; "
          "its own " + report.splitlines()[-1])
    if median > WINDOWS_MEDIAN_BOUND_MS:
        raise Failure(f"the Windows card's replay: median error {median} ms")


def main(argv):
    if len(argv) >= 3 and argv[0] == "windows-sims":
        with tempfile.TemporaryDirectory() as work:
            check_windows_sims(argv[1], argv[2], argv[3:], work)
        print("all passed")
        return
    if len(argv) < 4 or argv[0] not in ("sensor", "card", "health") or argv[2] != "--":
        sys.exit(__doc__)
    check = {"sensor": check_sensor, "card": check_card, "health": check_health}[argv[0]]
    for attempt in range(1, ATTEMPTS + 1):
        with tempfile.TemporaryDirectory() as work:
            try:
                check(argv[1], argv[3:], work)
                print("all passed")
                return
            except Spoilt as why:
                print(f"attempt {attempt}: {why}")
    sys.exit(f"FAIL: each of {ATTEMPTS} attempts was spoilt")


if __name__ == "__main__":
    try:
        main(sys.argv[1:])
    except Failure as failure:
        sys.exit(f"FAIL: {failure}")
