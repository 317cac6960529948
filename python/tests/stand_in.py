"""The stand-in CAN interface library's control API, for the tests of the gripper."""

import ctypes
from ctypes import c_char_p, c_float, c_int32, c_uint8, c_uint32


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
