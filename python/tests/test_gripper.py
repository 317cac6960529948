"""The gripper through the binding, on the stand-in CAN library with a simulated gripper on net 0."""

import gc
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

import orvane
from stand_in import StandIn

ANSWER_ID = 0x70C


def answers(gripper, limit=1.0):
    """The frames received until 50 ms pass without one, and the log after them."""
    frames, log, quiet_since, start = [], "", time.monotonic(), time.monotonic()
    while time.monotonic() - start < limit and time.monotonic() - quiet_since < 0.05:
        frame, log = gripper.read()
        if frame is not None:
            frames.append(frame)
            quiet_since = time.monotonic()
    return frames, log


class GripperTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bus = StandIn()

    def setUp(self):
        self.bus.reset_with_gripper()
        self.gripper = orvane.Gripper(0)
        self.addCleanup(lambda: self.gripper.close())
        opening, _ = answers(self.gripper)
        self.assertEqual([f.data[:2] for f in opening], [b"\x02\x95", b"\x02\x8b"])

    def test_move_takes_millimetres_and_returns_what_the_gripper_received(self):
        before, wall_before = time.monotonic(), time.time()
        sent = self.gripper.move(50, 40, acceleration_mm_s2=200, jerk_mm_s3=3000, current_a=1.4)
        state = self.bus.gripper_state()
        for name, given in [("target", 50), ("velocity", 40), ("acceleration", 200), ("jerk", 3000),
                            ("current", 1.4)]:
            self.assertEqual(getattr(state, name), orvane.Single(given), name)  # bit for bit
        self.assertEqual(sent, (50, 40, 200, 3000, orvane.Single(1.4), ()))
        self.assertEqual(repr(sent), "MoveSent(position_mm=50.0, velocity_mm_s=40.0, acceleration_mm_s2=200.0,"
                                     " jerk_mm_s3=3000.0, current_a=1.4, forced=())")
        frames, log = answers(self.gripper)
        self.assertEqual([f[:3] for f in frames], [(ANSWER_ID, bytes([2, 0xB0, 1]), 3)])
        self.assertTrue(before <= frames[0].monotonic <= time.monotonic())
        self.assertTrue(wall_before <= frames[0].timestamp <= time.time())
        self.assertEqual(repr(frames[0]), "Frame(identifier=0x70C, data=02B001, length=3)")
        self.assertIn("ID: 70C   Length: 3   Data: 02B001\r\n", log)
        self.assertTrue(log.split("\r\n")[0].endswith("Data: 02B001"), log)  # newest first

    def test_grip_takes_amperes_and_millimetres_per_second(self):
        self.assertEqual(self.gripper.grip(-1.25, 30).forced, ())
        state = self.bus.gripper_state()
        self.assertEqual((state.grip_current, state.grip_velocity, state.gripping), (-1.25, 30, 1))
        frames, _ = answers(self.gripper)
        self.assertEqual([f.data[:2] for f in frames], [b"\x02\xb7"])

    def test_write_sends_a_raw_frame_and_nothing_received_reads_as_none(self):
        self.gripper.write(b"\x01\x90")
        frames, _ = answers(self.gripper)
        self.assertEqual([f.data[:2] for f in frames], [b"\x02\x90"])
        self.assertEqual(self.bus.gripper_state().last_code, 0x90)
        frame, log = self.gripper.read(log=False)
        self.assertEqual((frame, log), (None, None))

    def test_out_of_range_values_are_forced_into_range_and_what_is_no_number_refused(self):
        sent = self.gripper.move(1000, 10000, acceleration_mm_s2=1e9, jerk_mm_s3=float("inf"), current_a=100)
        state = self.bus.gripper_state()
        # What the call says it sent is what the gripper got, to the bit.
        self.assertEqual(sent[:5], (state.target, state.velocity, state.acceleration, state.jerk, state.current))
        self.assertEqual(repr(sent[:5]), "(68.2, 82.0, 328.0, 10000.0, 6.5)")
        self.assertEqual(sent.forced, ("position", "velocity", "acceleration", "jerk", "current"))
        gripped = self.gripper.grip(-9.0, 10)
        self.assertEqual((gripped.current_a, gripped.forced), (-6.5, ("current",)))
        self.assertEqual(self.bus.gripper_state().grip_current, -6.5)
        commands = self.bus.gripper_state().commands
        for call, kind in [(lambda: self.gripper.move(float("nan"), 10), ValueError),
                           (lambda: self.gripper.grip(1.0, float("nan")), ValueError),
                           (lambda: self.gripper.move("10", 10), TypeError),
                           (lambda: self.gripper.write([1, 0x90]), TypeError),
                           (lambda: self.gripper.write(bytes(9)), ValueError),
                           (lambda: self.gripper.write(b"\x01", length=256), ValueError)]:
            with self.assertRaises(kind):
                call()
        self.assertEqual(self.bus.gripper_state().commands, commands)  # none reached the gripper

    def test_failures_raise_the_record_code_and_source(self):
        invalid_net = 0xE0000103 - 2**32
        with self.assertRaises(orvane.CanLibraryError) as raised:
            orvane.Gripper(300)
        self.assertEqual((raised.exception.call, raised.exception.code), ("initGripper", invalid_net))
        self.assertEqual(raised.exception.source, "CAN-Open<ERR>\nErron on canOpen()")
        self.assertIn("0xE0000103", str(raised.exception))

        self.bus.fail("canWrite", 3, 0xE0000102)  # after init's two
        with self.assertRaises(orvane.CanLibraryError) as raised:
            self.gripper.write(b"\x01\x8b")
        self.assertEqual(raised.exception.code, 0xE0000102 - 2**32)
        self.assertIn("Erron on canWrite()", raised.exception.source)

    def test_a_failed_init_closes_the_channel_it_opened(self):
        self.gripper.close()
        self.bus.reset_with_gripper()
        self.bus.fail("canWrite", 1, 0xE0000102)
        with self.assertRaises(orvane.OrvaneError):
            orvane.Gripper(0)
        self.assertEqual(self.bus.open_channels(), 0)

    def test_close_closes_the_channel_once(self):
        with self.gripper as gripper:
            self.assertEqual(self.bus.open_channels(), 1)
        self.assertEqual(self.bus.open_channels(), 0)
        self.assertEqual(self.bus.gripper_state().last_code, 0x90)
        gripper.close()
        with self.assertRaises(ValueError):
            gripper.move(10, 10)

    def test_a_collected_gripper_closes_its_channel_with_a_resource_warning(self):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            del self.gripper
            gc.collect()
        self.assertEqual([w.category for w in caught], [ResourceWarning])
        self.assertIn("unclosed Gripper(net 0", str(caught[0].message))
        self.assertEqual(self.bus.open_channels(), 0)
        self.gripper = orvane.Gripper(0)


def stand_in_file():
    """The stand-in CAN interface library on this test's library path."""
    for folder in os.environ.get("LD_LIBRARY_PATH", "").split(os.pathsep):
        candidate = pathlib.Path(folder, "libntcan.so")
        if folder and candidate.is_file():
            return str(candidate)
    raise RuntimeError("no libntcan.so on LD_LIBRARY_PATH: run beside the stand-in")


GRIPPER_WITH = """
import sys, orvane
for can_library in sys.argv[1:]:
    try:
        with orvane.Gripper(0, can_library=can_library) as gripper:
            print(gripper.move(50, 40).position_mm)
    except orvane.CanLibraryError as error:
        print(type(error).__name__, error.code, error)
"""


@unittest.skipIf(sys.platform == "win32", "the Linux loader's rules")
class CanLibraryTest(unittest.TestCase):
    """Programs of their own with the stand-in off the library path, so that only can_library names it.

    On Linux the library opens libntcan.so by name, which a library of that
    soname already loaded answers: the stand-in has none, on purpose, so the
    one named here is a library of that soname that depends on the stand-in."""

    def gripper_with(self, *can_libraries):
        environment = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
        run = subprocess.run([sys.executable, "-c", GRIPPER_WITH, *can_libraries], capture_output=True,
                             text=True, timeout=60, env=environment)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run.stdout.splitlines()

    def test_the_named_library_is_the_one_bound_and_no_other_after_it(self):
        named = os.environ["ORVANE_TEST_NAMED_NTCAN"]
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        copy = shutil.copy(named, folder)  # another file of the same soname
        said = self.gripper_with(named, named, copy)
        self.assertEqual(said[:2], ["50.0", "50.0"])
        self.assertTrue(said[2].startswith("CanLibraryError 5001 "), said)
        self.assertIn("another libntcan.so is loaded in this program already", said[2])

    def test_a_library_that_cannot_be_loaded_or_bound_by_its_name_is_refused(self):
        for can_library, words in [("no-such-folder/libntcan.so", "cannot be loaded"),
                                   (stand_in_file(), "its soname is not libntcan.so")]:
            with self.subTest(can_library=can_library):
                said = self.gripper_with(can_library)
                self.assertTrue(said[0].startswith("CanLibraryError 5001 "), said)
                self.assertIn(words, said[0])
