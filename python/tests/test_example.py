"""The example script runs against the simulators and reports what each device did."""

import os
import re
import subprocess
import sys
import unittest

from simulators import card_sim, sensor_sim

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "examples", "cell.py")


class ExampleTest(unittest.TestCase):
    def test_cell_runs_with_small_counts(self):
        sensor, card = sensor_sim(), card_sim()
        self.addCleanup(sensor.close)
        self.addCleanup(card.close)
        card.ok("rate 1000")
        run = subprocess.run(
            [sys.executable, EXAMPLE, "--sensor", sensor.address, "--card", card.address, "--samples", "50",
             "--card-reads", "50"],
            capture_output=True, text=True, timeout=60,
        )
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        samples = re.search(r"(\d+) samples in .* (\d+) time-outs", run.stdout)
        self.assertIsNotNone(samples, run.stdout)
        self.assertEqual(int(samples[1]) + int(samples[2]), 50)  # a loaded machine may miss a 1 ms limit
        self.assertEqual(sensor.stats()["biases"], "1")
        self.assertRegex(run.stdout, r"then in [1-9]\d* of 50 reads")
        self.assertIn("Frame(identifier=0x70C, data=02B7", run.stdout)  # the grip's acknowledgement
        self.assertTrue(run.stdout.rstrip().endswith("closed"), run.stdout)

    def test_a_failed_call_or_a_refused_address_exits_with_its_code(self):
        for sensor, code, words in [("no-such-sensor.invalid", 3, "initFTSensor failed, code 1"),
                                    ("127.0.02", 64, "not an IPv4 address")]:
            with self.subTest(sensor=sensor):
                run = subprocess.run([sys.executable, EXAMPLE, "--sensor", sensor, "--samples", "1"],
                                     capture_output=True, text=True, timeout=60)
                self.assertEqual(run.returncode, code, run.stdout + run.stderr)
                self.assertIn(words, run.stderr)


if __name__ == "__main__":
    unittest.main()
