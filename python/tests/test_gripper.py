"""The gripper through the binding, on the stand-in CAN library with a simulated gripper on net 0."""

import time
import unittest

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
        self.addCleanup(self.gripper.close)
        opening, _ = answers(self.gripper)
        self.assertEqual([f.data[:2] for f in opening], [b"\x02\x95", b"\x02\x8b"])

    def test_move_takes_si_units_and_the_gripper_gets_millimetres(self):
        before = time.time()
        sent = self.gripper.move(0.05, 0.04, acceleration_m_s2=0.2, jerk_m_s3=3.0, current_a=1.5)
        state = self.bus.gripper_state()
        for name, expected in [("target", 50), ("velocity", 40), ("acceleration", 200), ("jerk", 3000), ("current", 1.5)]:
            self.assertAlmostEqual(getattr(state, name), expected, places=3, msg=name)
        for got, expected in zip(sent[:5], [0.05, 0.04, 0.2, 3.0, 1.5]):
            self.assertAlmostEqual(got, expected, places=6)
        self.assertEqual(sent.forced, ())
        frames, log = answers(self.gripper)
        self.assertEqual(frames, [orvane.Frame(ANSWER_ID, bytes([2, 0xB0, 1]), 3)])
        self.assertTrue(before <= frames[0].timestamp <= time.time())
        self.assertEqual(repr(frames[0]), "Frame(identifier=0x70C, data=02B001, length=3)")
        self.assertIn("ID: 70C   Length: 3   Data: 02B001\r\n", log)
        self.assertTrue(log.split("\r\n")[0].endswith("Data: 02B001"), log)  # newest first

    def test_grip_takes_amperes_and_metres_per_second(self):
        self.assertEqual(self.gripper.grip(-1.25, 0.03).forced, ())
        state = self.bus.gripper_state()
        self.assertAlmostEqual(state.grip_current, -1.25, places=5)
        self.assertAlmostEqual(state.grip_velocity, 30, places=3)
        self.assertEqual(state.gripping, 1)
        frames, _ = answers(self.gripper)
        self.assertEqual([f.data[:2] for f in frames], [b"\x02\xb7"])

    def test_write_sends_a_raw_frame_and_nothing_received_reads_as_none(self):
        self.gripper.write(b"\x01\x90")
        frames, _ = answers(self.gripper)
        self.assertEqual([f.data[:2] for f in frames], [b"\x02\x90"])
        self.assertEqual(self.bus.gripper_state().last_code, 0x90)
        frame, log = self.gripper.read(log=False)
        self.assertEqual((frame, log), (None, None))

    def test_out_of_range_values_are_forced_into_range_and_nan_is_refused(self):
        sent = self.gripper.move(1.0, 10.0, acceleration_m_s2=1e9, jerk_m_s3=float("inf"), current_a=100)
        state = self.bus.gripper_state()
        for name, limit in [("target", 68.2), ("velocity", 82), ("acceleration", 328), ("jerk", 10000), ("current", 6.5)]:
            self.assertAlmostEqual(getattr(state, name), limit, places=3, msg=name)
        # What the call says it sent is what the gripper got.
        for got, limit in zip(sent[:5], [state.target / 1000, state.velocity / 1000, state.acceleration / 1000,
                                          state.jerk / 1000, state.current]):
            self.assertAlmostEqual(got, limit, places=7)
        self.assertEqual(sent.forced, ("position", "velocity", "acceleration", "jerk", "current"))
        gripped = self.gripper.grip(-9.0, 0.01)
        self.assertEqual((gripped.current_a, gripped.forced), (-6.5, ("current",)))
        self.assertAlmostEqual(self.bus.gripper_state().grip_current, -6.5, places=5)
        for call in [lambda: self.gripper.move(float("nan"), 0.01), lambda: self.gripper.grip(1.0, float("nan"))]:
            with self.assertRaises(ValueError):
                call()

    def test_failures_raise_the_record_code_and_source(self):
        invalid_net = 0xE0000103 - 2**32
        with self.assertRaises(orvane.OrvaneError) as raised:
            orvane.Gripper(300)
        self.assertEqual((raised.exception.call, raised.exception.code), ("initGripper", invalid_net))
        self.assertEqual(raised.exception.source, "CAN-Open<ERR>\nErron on canOpen()")

        self.bus.fail("canWrite", 3, 0xE0000102)  # after init's two
        with self.assertRaises(orvane.OrvaneError) as raised:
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
            gripper.move(0.01, 0.01)


if __name__ == "__main__":
    unittest.main()
