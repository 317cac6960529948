#!/usr/bin/env python3
"""The Windows builds of the simulated sensor and card, run under Wine.

Wine turns a bind to 127.0.0.x (x other than 1) into a bind to every address,
so here each simulator stands on 127.0.0.1 at ports of this test's choosing:
its control protocol, a round trip with a host socket, its foreign sender.

    win32_sims_test.py SENSOR_EXE CARD_EXE [EMULATOR...]
"""

import select
import socket
import struct
import subprocess
import sys

HOST = "127.0.0.1"
LIMIT = 5.0  # seconds: for anything to answer, however loaded the machine is


class Sim:
    def __init__(self, command, control_port):
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        ready, _, _ = select.select([self.process.stdout], [], [], 60)
        line = self.process.stdout.readline().decode().strip() if ready else ""
        if line != "ready":
            self.process.kill()
            raise AssertionError(f"{command[-1]} did not get ready: {line!r}")
        self.control = (HOST, control_port)
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind((HOST, 0))
        self.socket.settimeout(LIMIT)

    def command(self, text):
        self.socket.sendto(text.encode(), self.control)
        reply, sender = self.socket.recvfrom(65536)
        assert sender == self.control, sender
        return reply.decode()

    def ok(self, text):
        reply = self.command(text)
        assert reply == "ok" or reply.startswith("ok "), f"{text}: {reply}"
        return reply

    def quit(self):
        assert self.command("quit") == "ok"
        assert self.process.wait(LIMIT) == 0


def host_socket(port=0):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((HOST, port))
    s.settimeout(LIMIT)
    return s


def check_sensor(command):
    port, foreign, control = 41001, 41002, 41003
    sim = Sim(command + ["--address", HOST, "--port", str(port), "--foreign", HOST, "--foreign-port",
                         str(foreign), "--control", f"{HOST}:{control}", "--lifetime", "120"], control)
    host = host_socket()
    aquire_once = bytes.fromhex("1234000200000001")
    assert sim.ok("stats").startswith("ok requests=0 replies=0")
    sim.ok("counts 1 -2 3 -4 5 -6")
    host.sendto(aquire_once, (HOST, port))
    reply, sender = host.recvfrom(2048)
    assert sender == (HOST, port), sender
    fields = struct.unpack(">3I6i", reply)
    assert fields[0] == 1 and fields[1] == 1001 and fields[3:] == (1, -2, 3, -4, 5, -6), fields
    sim.ok("foreign 1")
    host.sendto(aquire_once, (HOST, port))
    reply, sender = host.recvfrom(2048)
    assert sender == (HOST, foreign) and struct.unpack(">I", reply[:4])[0] == 2, sender
    requests = sim.ok("requests").split()
    assert requests[1] == "2" and requests[2] == f"{HOST}:{host.getsockname()[1]}=1234000200000001", requests
    assert sim.command("no-such-command").startswith("error "), "an unknown command is refused"
    sim.quit()


def check_card(command):
    port, foreign, control, host_port = 41011, 41012, 41013, 41014
    sim = Sim(command + ["--address", HOST, "--port", str(port), "--foreign", HOST, "--foreign-port", str(foreign),
                         "--control", f"{HOST}:{control}", "--host", f"{HOST}:{host_port}", "--rate", "0",
                         "--lifetime", "120"], control)
    host = host_socket(host_port)
    offsets = struct.pack("<7i", 11, -22, 33, -44, 55, -66, 77) + bytes(28)
    host.sendto(offsets, (HOST, port))
    assert sim.ok("received").startswith(f"ok 1 {HOST}:{host_port}={offsets.hex()}")
    sim.ok("send")
    datagram, sender = host.recvfrom(2048)
    assert sender == (HOST, port), sender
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
    assert "paused=0" in sim.ok("stats")
    sim.quit()


def main():
    sensor, card, emulator = sys.argv[1], sys.argv[2], sys.argv[3:]
    check_sensor(emulator + [sensor])
    check_card(emulator + [card])
    print("the Windows simulators: control protocols, round trips and foreign senders on ports of our own: ok")


if __name__ == "__main__":
    main()
