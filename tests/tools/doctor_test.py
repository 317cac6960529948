#!/usr/bin/env python3
"""orvane doctor and the communication tests on the device network, from outside.

    doctor_test.py -- ORVANE...

Runs beside the simulated sensor and card on the device network
(with_sims --device-network), in a network namespace the launcher made: each
fault is planted in turn (link down, another subnet, no device, a second
program on the port, a firewall rule, a late sensor, a card streaming
elsewhere), the doctor must give its verdict, and the fault is taken away
again. Then the communication tests against the clean and the scripted
simulators. ORVANE is the command that runs the host ("wine orvane.exe" for
the Windows build, where the checks that Windows lacks are skipped).
"""

import contextlib
import os
import shutil
import socket
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from simulators import PLAN, card_sim, sensor_sim  # noqa: E402

DEVICE = PLAN["NET_DEVICE_ADDRESS"]
HOST = PLAN["NET_HOST_ADDRESS"]
PREFIX = PLAN["NET_PREFIX_LENGTH"]
NOBODY = "10.77.0.9"  # on the devices' subnet, where no device is
OTHER_HOST = "10.77.5.1"  # this host's address on a subnet the devices are not on
RUN_LIMIT = 60  # seconds for one run of the host, however loaded the machine is

failures = []


def run(host, *words):
    result = subprocess.run([*host, *words], capture_output=True, text=True, timeout=RUN_LIMIT,
                            stdin=subprocess.DEVNULL)
    return result.returncode, (result.stdout + result.stderr).replace("\r", "")


def expect(host, label, words, code, text):
    """Exit `code` (or one of a tuple of them) and `text` in the output."""
    status, output = run(host, *words)
    codes = code if isinstance(code, tuple) else (code,)
    if status not in codes or text not in output:
        failures.append(f"{label}: exit {status} (not {code}), or no '{text}' in:\n{output}")
    else:
        print(f"ok: {label}")
    return output


def expect_healthy(host, label, words, device):
    """No check fails: a warning may say that the first datagram waited for
    ARP, or for this host's wake-up, where a loaded machine makes it slow."""
    status, output = run(host, *words)
    if status not in (0, 5) or "verdict:" in output or f"summary: {device} " not in output:
        failures.append(f"{label}: exit {status}, or a verdict, in:\n{output}")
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
        ("a healthy sensor", nothing, sensor_at, None, None),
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


def expect_pass(host, label, words, attempts=3):
    """A clean link passes, or fails for this host alone: a loaded machine (or
    a sanitized build) may miss the bounds, but only this host may be blamed.
    The simulator shares that machine, so one such run in a few is enough."""
    output = ""
    for _ in range(attempts):
        status, output = run(host, *words)
        causes = [line for line in output.splitlines() if line.strip().startswith("cause:")]
        if (status == 0 and "result: pass" in output) or (
                status == 5 and causes and all(c.strip().startswith("cause: this host") for c in causes)):
            print(f"ok: {label}")
            return
    failures.append(f"{label}: neither a pass nor a fail of this host's in {attempts} runs; the last:\n{output}")


def main(argv):
    host = argv[argv.index("--") + 1:] if "--" in argv else argv[1:]
    if not host:
        print(__doc__, file=sys.stderr)
        return 64
    wine = "wine" in os.path.basename(host[0])
    sensor, card = sensor_sim(), card_sim()
    sensor.ok("reset")
    card.ok("reset")

    for label, fault, words, verdict, skip in doctor_cases(sensor, card, wine):
        if skip:
            print(f"skipped: {label}: {skip}")
            continue
        with fault():
            if verdict is None:
                expect_healthy(host, label, words, "sensor")
            else:
                expect(host, label, words, 3, verdict)
    card.ok("rate 1000")
    expect_healthy(host, "a healthy card", ["doctor", "--card", DEVICE, "--listen", "500"], "card")
    card.ok("reset")

    test = ["sensor", "test", "--ip", DEVICE, "--seconds", "1"]
    expect_pass(host, "sensor test, clean", test)
    sensor.ok("delay 1500")
    expect(host, "sensor test, late", test, 5, "cause: the sensor was late")
    sensor.ok("reset")
    sensor.ok("drop 5")
    expect(host, "sensor test, dropped", test, 5, "cause: 5 requests were never answered")
    sensor.ok("reset")
    card.ok("rate 1000")
    card_test = ["card", "test", "--ip", DEVICE, "--seconds", "1"]
    expect_pass(host, "card test, clean", card_test)
    card.ok("rate 200")
    expect(host, "card test, slow", card_test, 5, "cause: the card streams at")
    card.ok("reset")

    for failure in failures:
        print(f"FAIL: {failure}", file=sys.stderr)
    print(f"{len(failures)} failure(s)" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
