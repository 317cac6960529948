"""The simulated devices from Python: their address plan, starting one, and its control protocol.

The one client for every Python program of the tests: the launcher (with_sims),
the Python package's tests, the command-line tests and the test of the Windows
simulators. As a program it sends commands to a simulator that with_sims
started, each of which must be answered "ok", and prints what the last one
answered after "ok", if anything:

    simulators.py sensor|card COMMAND...
"""

import os
import pathlib
import select
import socket
import subprocess
import sys

PLAN_FILE = pathlib.Path(__file__).resolve().parents[2] / "sim" / "addresses.env"
CONTROL_LIMIT = 5.0  # seconds for a simulator to answer, however loaded the machine is


def read_plan(path=PLAN_FILE):
    """sim/addresses.env as a dict: KEY=VALUE lines; blank lines and # comments aside."""
    plan = {}
    for line in pathlib.Path(path).read_text().splitlines():
        line = line.strip()
        if line and not line.startswith("#"):
            key, value = line.split("=", 1)
            plan[key] = value
    return plan


PLAN = read_plan()


def port(key):
    return int(PLAN[key])


class SimControl:
    """One text command per datagram to a simulator's control socket, one reply back."""

    def __init__(self, control, address=None, foreign_address=None, name="simulator"):
        self.name = name
        self.address = address
        self.foreign_address = foreign_address
        self._control = control
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        # A simulator on the device network is reached from there, not from loopback.
        self._socket.bind((PLAN["HOST_ADDRESS"] if control[0].startswith("127.") else "0.0.0.0", 0))
        self._socket.settimeout(CONTROL_LIMIT)

    def command(self, text):
        """The reply as it came: "ok ..." or "error ..."."""
        self._socket.sendto(text.encode(), self._control)
        while True:
            try:
                reply, sender = self._socket.recvfrom(65536)
            except socket.timeout:
                raise RuntimeError(f"the {self.name} at {self._control} did not answer {text!r}") from None
            if sender == self._control:
                return reply.decode()

    def ok(self, text):
        """The answer after "ok"; raises unless the simulator answers "ok"."""
        reply = self.command(text)
        if reply != "ok" and not reply.startswith("ok "):
            raise RuntimeError(f"the {self.name} refused {text!r}: {reply}")
        return reply[3:]

    def stats(self):
        return dict(item.split("=") for item in self.ok("stats").split())

    def quit(self):
        self.ok("quit")

    def close(self):
        self._socket.close()


def control_address(text):
    host, control_port = text.rsplit(":", 1)
    return host, int(control_port)


def from_environment(name, address_variable, foreign_variable, control_variable):
    """The simulator that with_sims names in the environment."""
    if control_variable not in os.environ:
        raise RuntimeError(f"{control_variable} is not set: run beside the simulators (tests/support/with_sims)")
    return SimControl(control_address(os.environ[control_variable]), os.environ[address_variable],
                      os.environ[foreign_variable], name)


def sensor_sim():
    return from_environment("sensor", "ORVANE_SIM_SENSOR", "ORVANE_SIM_FOREIGN", "ORVANE_SIM_SENSOR_CONTROL")


def card_sim():
    return from_environment("card", "ORVANE_SIM_CARD", "ORVANE_SIM_CARD_FOREIGN", "ORVANE_SIM_CARD_CONTROL")


def recorded(answer):
    """The datagrams of a `requests` or `received` answer (after "ok"): [(sender, bytes)]."""
    words = answer.split()
    return [(sender, bytes.fromhex(hex_text)) for sender, hex_text in (w.split("=") for w in words[1:])]


def start(command, limit, stdin=subprocess.DEVNULL, **popen):
    """Starts a simulator and returns its process once it has said "ready" on its
    standard output, which is closed then; raises if it does not within `limit` seconds."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stdin=stdin, **popen)
    readable, _, _ = select.select([process.stdout], [], [], limit)
    line = process.stdout.readline().decode(errors="replace").strip() if readable else ""
    process.stdout.close()
    if line != "ready":
        process.kill()
        process.wait()
        why = "ended before it was ready" if readable else f"did not get ready within {limit} s"
        raise RuntimeError(f"{command[0]} {why}" + (f" (it said {line!r})" if line else ""))
    return process


def main(argv):
    if len(argv) < 2 or argv[0] not in ("sensor", "card"):
        sys.exit(__doc__)
    sim = sensor_sim() if argv[0] == "sensor" else card_sim()
    try:
        answer = ""
        for text in argv[1:]:
            answer = sim.ok(text)
    except RuntimeError as failure:
        sys.exit(str(failure))
    if answer:
        print(answer)


if __name__ == "__main__":
    main(sys.argv[1:])
