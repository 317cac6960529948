#!/usr/bin/env python3
"""The Windows builds of the simulated sensor and card, run under Wine.

Wine turns a bind to 127.0.0.x (x other than 1) into a bind to every address,
so here each simulator stands on the host's address at ports of this test's
own (the WINE_ ports of sim/addresses.env): its control protocol, a round trip
with a host socket, its foreign sender.

    win32_sims_test.py SENSOR_EXE CARD_EXE [EMULATOR...]
"""

import os
import select
import socket
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from simulators import PLAN, SimControl, port, start  # noqa: E402

HOST = PLAN["HOST_ADDRESS"]
LIMIT = 5.0  # seconds: for anything to answer, however loaded the machine is
READY_LIMIT = 60  # seconds for a Windows simulator to start under Wine


class Sim(SimControl):
    def __init__(self, command, control_port):
        self.process = start(command + ["--lifetime", "120"], READY_LIMIT)
        super().__init__((HOST, control_port), name=os.path.basename(command[-1]))

    def quit(self):
        super().quit()
        assert self.process.wait(LIMIT) == 0


def host_socket(bound_port=0):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((HOST, bound_port))
    s.settimeout(LIMIT)
    return s


def check_sensor(command):
    sensor, foreign = port("WINE_SENSOR_PORT"), port("WINE_SENSOR_FOREIGN_PORT")
    control = port("WINE_SENSOR_CONTROL_PORT")
    sim = Sim(command + ["--address", HOST, "--port", str(sensor), "--foreign", HOST, "--foreign-port", str(foreign),
                         "--control", f"{HOST}:{control}"], control)
    host = host_socket()
    aquire_once = bytes.fromhex("1234000200000001")
    assert sim.ok("stats").startswith("requests=0 replies=0")
    sim.ok("counts 1 -2 3 -4 5 -6")
    host.sendto(aquire_once, (HOST, sensor))
    reply, sender = host.recvfrom(2048)
    assert sender == (HOST, sensor), sender
    fields = struct.unpack(">3I6i", reply)
    assert fields[0] == 1 and fields[1] == 1001 and fields[3:] == (1, -2, 3, -4, 5, -6), fields
    sim.ok("foreign 1")
    host.sendto(aquire_once, (HOST, sensor))
    reply, sender = host.recvfrom(2048)
    assert sender == (HOST, foreign) and struct.unpack(">I", reply[:4])[0] == 2, sender
    requests = sim.ok("requests").split()
    assert requests[0] == "2" and requests[1] == f"{HOST}:{host.getsockname()[1]}=1234000200000001", requests
    assert sim.command("no-such-command").startswith("error "), "an unknown command is refused"
    sim.quit()


def check_card(command):
    card, foreign, control = port("WINE_CARD_PORT"), port("WINE_CARD_FOREIGN_PORT"), port("WINE_CARD_CONTROL_PORT")
    host_port = port("WINE_CARD_HOST_PORT")
    sim = Sim(command + ["--address", HOST, "--port", str(card), "--foreign", HOST, "--foreign-port", str(foreign),
                         "--control", f"{HOST}:{control}", "--host", f"{HOST}:{host_port}", "--rate", "0"], control)
    host = host_socket(host_port)
    offsets = struct.pack("<7i", 11, -22, 33, -44, 55, -66, 77) + bytes(28)
    host.sendto(offsets, (HOST, card))
    assert sim.ok("received").startswith(f"1 {HOST}:{host_port}={offsets.hex()}")
    sim.ok("send")
    datagram, sender = host.recvfrom(2048)
    assert sender == (HOST, card), sender
    values = struct.unpack("<14i", datagram)
    assert values[:7] == (11, -22, 33, -44, 55, -66, 77) and values[7] == 1 and values[8] == 1, values
    sim.ok("foreign")
    _, sender = host.recvfrom(2048)
    assert sender == (HOST, foreign), sender
    sim.ok("rate 1000")
    streamed = 0
    while select.select([host], [], [], 0.5)[0]:
        host.recv(2048)
        streamed += 1
        if streamed == 100:
            break
    sim.ok("rate 0")
    assert streamed >= 10, f"{streamed} datagrams streamed"
    assert sim.stats()["paused"] == "0"
    sim.quit()


def main():
    sensor, card, emulator = sys.argv[1], sys.argv[2], sys.argv[3:]
    check_sensor(emulator + [sensor])
    check_card(emulator + [card])
    print("the Windows simulators: control protocols, round trips and foreign senders on ports of our own: ok")


if __name__ == "__main__":
    main()
