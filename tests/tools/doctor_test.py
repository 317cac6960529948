#!/usr/bin/env python3
"""orvane doctor and the communication tests on the device network, from outside.

    doctor_test.py [network] -- ORVANE...
    doctor_test.py gripper -- ORVANE...

Runs beside the simulated sensor and card on the device network
(with_sims --device-network), in a network namespace the launcher made: each
fault is planted in turn (link down, another subnet, no device, a second
program on the port, a firewall rule, a late sensor, a card streaming
elsewhere), the doctor must give its verdict, and the fault is taken away
again. Then the communication tests against the clean and the scripted
simulators. The simulators' counters show that the doctor sent the sensor one
read request and the card nothing.

gripper: the doctor on a CAN net of the stand-in's with a gripper on it; its
journal shows the net opened, read and closed, and nothing written; a copy of
the program where no CAN interface library is says where it looked.

ORVANE is the command that runs the host ("wine orvane.exe" for the Windows
build, where the checks that Windows lacks are skipped).
"""

import contextlib
import os
import shutil
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from simulators import PLAN, card_sim, sensor_sim  # noqa: E402

DEVICE = PLAN["NET_DEVICE_ADDRESS"]
HOST = PLAN["NET_HOST_ADDRESS"]
PREFIX = PLAN["NET_PREFIX_LENGTH"]
NOBODY = "10.77.0.9"  # on the devices' subnet, where no device is
OTHER_HOST = "10.77.5.1"  # this host's address on a subnet the devices are not on
RUN_LIMIT = 60  # seconds for one run of the host, however loaded the machine is

failures = []


def run(host, *words, env=None):
    result = subprocess.run([*host, *words], capture_output=True, text=True, timeout=RUN_LIMIT,
                            stdin=subprocess.DEVNULL, env=env)
    return result.returncode, (result.stdout + result.stderr).replace("\r", "")


def expect(host, label, words, code, text, env=None):
    """Exit `code` (or one of a tuple of them) and `text` in the output."""
    status, output = run(host, *words, env=env)
    codes = code if isinstance(code, tuple) else (code,)
    if status not in codes or text not in output:
        failures.append(f"{label}: exit {status} (not {code}), or no '{text}' in:\n{output}")
    else:
        print(f"ok: {label}")
    return output


def expect_healthy(host, label, words, device, attempts=3):
    """No check fails: a warning may say that the first datagram waited for
    ARP, or for this host's wake-up, where a loaded machine makes it slow.
    Without arrival times (Windows) a stall of this loaded machine's makes
    the one read late, so one run in a few is enough. Returns how many runs it took."""
    status, output = 0, ""
    for runs in range(1, attempts + 1):
        status, output = run(host, *words)
        if status in (0, 5) and "verdict:" not in output and f"summary: {device} " in output:
            print(f"ok: {label}")
            return runs
    failures.append(f"{label}: exit {status}, or a verdict, in {attempts} runs; the last:\n{output}")
    return attempts


def count(sim, key):
    return int(sim.stats()[key])


def expect_sent(label, sim, key, before, expected):
    """The simulator's counter `key` grew by `expected` since `before`."""
    grew = count(sim, key) - before
    if grew != expected:
        failures.append(f"{label}: the simulator counted {grew} {key}, not {expected}")
    else:
        print(f"ok: {label}")


def quietly(*command):
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def checked(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


@contextlib.contextmanager
def link_down():
    switch = os.environ["ORVANE_NET_LINK"].rsplit(":", 1)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(10)

        def flip(state):
            s.sendto(state.encode(), (switch[0], int(switch[1])))
            if s.recv(200) != b"ok":
                raise RuntimeError(f"the link switch did not put h0 {state}")

        flip("down")
        try:
            yield
        finally:
            flip("up")


@contextlib.contextmanager
def host_on_another_subnet():
    checked("ip", "addr", "del", f"{HOST}/{PREFIX}", "dev", "h0")
    checked("ip", "addr", "add", f"{OTHER_HOST}/{PREFIX}", "dev", "h0")
    try:
        yield
    finally:
        quietly("ip", "addr", "del", f"{OTHER_HOST}/{PREFIX}", "dev", "h0")
        checked("ip", "addr", "add", f"{HOST}/{PREFIX}", "dev", "h0")


@contextlib.contextmanager
def port_held(port):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("0.0.0.0", port))
        yield


TABLE = "orvane_doctor_test"


def firewall_missing():
    """Why no nftables rule can be planted here, or None."""
    if shutil.which("nft") is None:
        return "nft is not installed (Debian package nftables)"
    result = subprocess.run(["nft", "add", "table", "inet", TABLE], capture_output=True, text=True)
    if result.returncode != 0:
        return f"this kernel takes no nftables rule ({result.stderr.strip()})"
    quietly("nft", "delete", "table", "inet", TABLE)
    return None


@contextlib.contextmanager
def firewall_drops(port):
    checked("nft", "add", "table", "inet", TABLE)
    try:
        checked("nft", "add", "chain", "inet", TABLE, "input", "{ type filter hook input priority 0; }")
        checked("nft", "add", "rule", "inet", TABLE, "input", "udp", "dport", str(port), "drop")
        yield
    finally:
        quietly("nft", "delete", "table", "inet", TABLE)


@contextlib.contextmanager
def sensor_late(sensor):
    sensor.ok("delay 3000")
    try:
        yield
    finally:
        sensor.ok("reset")


@contextlib.contextmanager
def card_streaming_to(card, peer):
    card.ok("rate 100")
    card.ok(f"host {peer}")
    try:
        yield
    finally:
        card.ok("reset")


@contextlib.contextmanager
def nothing():
    yield


def doctor_cases(sensor, card, wine):
    sensor_at = ["doctor", "--sensor", DEVICE]
    card_at = ["doctor", "--card", DEVICE, "--listen", "2500"]
    firewall = firewall_missing()
    # (label, fault, words, verdict, why the row is skipped or None)
    return [
        ("link down", link_down, sensor_at, "verdict: link down", None),
        ("device on another subnet", host_on_another_subnet, sensor_at, "verdict: another subnet", None),
        ("no device at the address", nothing, ["doctor", "--sensor", NOBODY], "verdict: no device", None),
        ("a second program on the port", lambda: port_held(49152), sensor_at, "verdict: port in use", None),
        ("a firewall rule dropping the port", lambda: firewall_drops(49152), sensor_at, "verdict: firewall",
         firewall or ("the Windows build cannot read the Linux host's rules" if wine else None)),
        ("a sensor answering late", lambda: sensor_late(sensor), sensor_at, "verdict: late", None),
        ("a card streaming to another address", lambda: card_streaming_to(card, f"{NOBODY}:5556"), card_at,
         "verdict: streams elsewhere" if not wine else "verdict: nothing arrives", None),
    ]


# Causes that speak of timing alone, not of what the device or the tool did.
TIMING_CAUSES = ("this host", "gives no arrival times", "gaps in the stream", "was late")


def expect_pass(host, label, words, wine, attempts=3, unsent=lambda: 0):
    """A clean link passes, or fails for this host alone: a loaded machine (or
    a sanitized build) may miss the bounds, but only this host may be blamed,
    or a cause that says it cannot tell this host's wake-ups apart.
    The simulator shares that machine, so one such run in a few is enough.
    Where the simulator's own sends failed during a run (`unsent` counts
    them), a fail that says datagrams are missing is the right verdict."""
    output = ""
    excused = 0
    for _ in range(attempts):
        before = unsent()
        status, output = run(host, *words)
        causes = [line.strip() for line in output.splitlines() if line.strip().startswith("cause:")]
        # Where the system gives no arrival times (Windows), a late reply may be
        # this host's late wake-up, and the cause says so itself.
        if (status == 0 and "result: pass" in output) or (
                status == 5 and causes and all(c.startswith("cause: this host") or "gives no arrival times" in c
                                               for c in causes)):
            print(f"ok: {label}")
            return
        # Under Wine on a loaded machine the simulator, the tool and Wine's
        # server share a few cores, and without arrival times nobody can tell
        # whose stall made a gap: a verdict of timing alone is all one can ask.
        if wine and status == 5 and causes and all(any(k in c for k in TIMING_CAUSES) for c in causes):
            print(f"ok: {label} (a verdict of timing under Wine on a loaded machine: {'; '.join(causes)})")
            return
        refused = unsent() - before
        if status == 5 and refused > 0 and any("datagrams missing" in c for c in causes):
            excused += 1
            print(f"note: {label}: the simulator could not send {refused} datagrams on this loaded machine, "
                  f"and the test says they are missing")
    if excused == attempts:
        print(f"ok: {label} (each run right about the simulator's own failed sends)")
        return
    failures.append(f"{label}: neither a pass nor a fail of this host's in {attempts} runs; the last:\n{output}")


def network(host, wine):
    sensor, card = sensor_sim(), card_sim()
    sensor.ok("reset")
    card.ok("reset")

    # What the doctor sends: one read request to the sensor, nothing to the card.
    requests = count(sensor, "requests")
    runs = expect_healthy(host, "a healthy sensor", ["doctor", "--sensor", DEVICE], "sensor")
    expect_sent("the doctor sends the sensor one read request a run", sensor, "requests", requests, runs)
    card.ok("rate 1000")
    received = count(card, "received")
    expect_healthy(host, "a healthy card", ["doctor", "--card", DEVICE, "--listen", "500"], "card")
    expect_sent("the doctor sends the card nothing", card, "received", received, 0)
    card.ok("reset")

    for label, fault, words, verdict, skip in doctor_cases(sensor, card, wine):
        if skip:
            print(f"skipped: {label}: {skip}")
            continue
        with fault():
            expect(host, label, words, 3, verdict)

    test = ["sensor", "test", "--ip", DEVICE, "--seconds", "1"]
    expect_pass(host, "sensor test, clean", test, wine)
    sensor.ok("delay 1500")
    expect(host, "sensor test, late", test, 5, "cause: the sensor was late")
    sensor.ok("reset")
    sensor.ok("drop 5")
    expect(host, "sensor test, dropped", test, 5, "cause: 5 requests were never answered")
    sensor.ok("reset")
    card.ok("rate 1000")
    card_test = ["card", "test", "--ip", DEVICE, "--seconds", "1"]
    received = count(card, "received")
    expect_pass(host, "card test, clean", card_test, wine, unsent=lambda: count(card, "unsent"))
    expect_sent("the card test sends the card nothing", card, "received", received, 0)
    card.ok("rate 200")
    expect(host, "card test, slow", card_test, 5, "cause: the card streams at")
    card.ok("reset")


# The listening channel of the doctor and the gripper monitor: opened as
# initGripper opens one but with the net's baud rate left alone, reception on
# and off, closed.
JOURNAL_CALLS = ("canOpen", "canIdAdd", "canRead", "canIdDelete", "canClose")


def gripper(host, wine):
    """The doctor opens the net, adds identifiers, reads, closes: nothing
    written; and a copy of the program with no CAN interface library beside it
    or on the library path says where it looked, as the gripper commands do."""
    with tempfile.TemporaryDirectory() as work:
        journal = os.path.join(work, "journal")
        os.environ.update(NTCANSIM_JOURNAL=journal, NTCANSIM_BUS="local", NTCANSIM_GRIPPER_NET="0")
        expect(host, "a gripper's net", ["doctor", "--can-net", "0", "--listen", "300"], 0,
               "opened passively: identifiers 0 to 2046 added, nothing written")
        with open(journal) as f:
            calls = [line.split()[0] for line in f if line.strip()]
        stray = sorted({c for c in calls if c not in JOURNAL_CALLS})
        if not calls or stray or calls[-1] != "canClose":
            failures.append(f"the doctor on the bus: calls other than {JOURNAL_CALLS}, or no close last: {calls[-5:]} "
                            f"{stray}")
        else:
            print(f"ok: the doctor writes nothing on the bus ({len(calls)} calls: {', '.join(sorted(set(calls)))})")
        os.environ.pop("NTCANSIM_JOURNAL")

        program = host[-1]
        library = "Orvane.dll" if wine else "liborvane.so"
        bare = os.path.join(work, "bare")
        os.mkdir(bare)
        for f in (program, os.path.join(os.path.dirname(program), library)):
            shutil.copy(f, bare)
        env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
        output = expect([*host[:-1], os.path.join(bare, os.path.basename(program))], "no CAN interface library",
                        ["doctor", "--can-net", "0", "--listen", "100"], 3, "verdict: no CAN interface library",
                        env=env)
        if "beside this program: " not in output:
            failures.append(f"no CAN interface library: not where it looked:\n{output}")


def main(argv):
    host = argv[argv.index("--") + 1:] if "--" in argv else []
    mode = argv[1] if len(argv) > 1 and argv[1] != "--" else "network"
    if not host or mode not in ("network", "gripper"):
        print(__doc__, file=sys.stderr)
        return 64
    wine = "wine" in os.path.basename(host[0])
    if mode == "gripper":
        gripper(host, wine)
    else:
        network(host, wine)

    for failure in failures:
        print(f"FAIL: {failure}", file=sys.stderr)
    print(f"{len(failures)} failure(s)" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
