"""The simulated sensor and card through their control sockets, and the stand-in CAN library's control API.

tests/support/with_sims starts the simulators and names them in the environment.
"""

import ctypes
import os
import socket
from ctypes import c_char_p, c_float, c_int32, c_uint8, c_uint32


class SimControl:
    """One text command per datagram to a simulator's control socket, one reply back."""

    def __init__(self, address_variable, control_variable):
        if control_variable not in os.environ:
            raise RuntimeError(f"{control_variable} is not set: run beside the simulators (tests/support/with_sims)")
        self.address = os.environ[address_variable]
        host, port = os.environ[control_variable].rsplit(":", 1)
        self._control = (host, int(port))
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._socket.bind(("127.0.0.1", 0))
        self._socket.settimeout(5.0)

    def command(self, text):
        """The answer after "ok"; raises on "error ..."."""
        self._socket.sendto(text.encode(), self._control)
        reply = self._socket.recv(65536).decode()
        if not reply.startswith("ok"):
            raise RuntimeError(f"{text!r}: {reply}")
        return reply[3:]

    def stats(self):
        return dict(item.split("=") for item in self.command("stats").split())

    def close(self):
        self._socket.close()


def sensor_sim():
    return SimControl("ORVANE_SIM_SENSOR", "ORVANE_SIM_SENSOR_CONTROL")


def card_sim():
    return SimControl("ORVANE_SIM_CARD", "ORVANE_SIM_CARD_CONTROL")


def recorded(answer):
    """The datagrams of a `requests` or `received` answer: [(sender, bytes)]."""
    words = answer.split()
    return [(sender, bytes.fromhex(hex_text)) for sender, hex_text in (w.split("=") for w in words[1:])]


class GripperState(ctypes.Structure):
    _fields_ = [
        ("module", c_int32),
        ("commands", c_int32),
        ("faults", c_int32),
        ("sequence_errors", c_int32),
        ("last_code", c_int32),
        ("last_length", c_int32),
        ("last_command", c_uint8 * 32),
        ("position", c_float),
        ("target", c_float),
        ("velocity", c_float),
        ("acceleration", c_float),
        ("current", c_float),
        ("jerk", c_float),
        ("grip_current", c_float),
        ("grip_velocity", c_float),
        ("moving", c_int32),
        ("gripping", c_int32),
    ]


class StandIn:
    """The stand-in CAN interface library, loaded by the name the library binds, so the same module."""

    def __init__(self, name="libntcan.so"):
        self._dll = ctypes.CDLL(name)
        declare = {
            "ntcansim_reset": (None, []),
            "ntcansim_fail": (c_int32, [c_char_p, c_int32, c_uint32]),
            "ntcansim_open_channels": (c_int32, []),
            "ntcansim_gripper_attach": (c_int32, [c_int32, c_int32]),
            "ntcansim_gripper_state": (c_int32, [c_int32, ctypes.POINTER(GripperState)]),
        }
        for name, (result, parameters) in declare.items():
            function = getattr(self._dll, name)
            function.restype, function.argtypes = result, parameters

    def reset_with_gripper(self, net=0, module=12):
        self._dll.ntcansim_reset()
        if self._dll.ntcansim_gripper_attach(net, module) != 0:
            raise RuntimeError(f"cannot attach a gripper to net {net}")

    def fail(self, function, call_number, result):
        if self._dll.ntcansim_fail(function.encode(), call_number, result) != 0:
            raise RuntimeError(f"unknown function {function}")

    def open_channels(self):
        return self._dll.ntcansim_open_channels()

    def gripper_state(self, net=0):
        state = GripperState()
        if self._dll.ntcansim_gripper_state(net, ctypes.byref(state)) != 0:
            raise RuntimeError(f"no gripper on net {net}")
        return state


