"""Test cases beside a simulated device: one simulator for the class, reset before each test."""

import unittest

from simulators import card_sim, sensor_sim


class SensorCase(unittest.TestCase):
    """Beside the simulated sensor (self.sim)."""

    @classmethod
    def setUpClass(cls):
        cls.sim = sensor_sim()
        cls.addClassCleanup(cls.sim.close)

    def setUp(self):
        self.sim.ok("reset")


class CardCase(unittest.TestCase):
    """Beside the simulated card (self.sim), which streams only when told."""

    @classmethod
    def setUpClass(cls):
        cls.sim = card_sim()
        cls.addClassCleanup(cls.sim.close)

    def setUp(self):
        self.sim.ok("reset")
        self.sim.ok("rate 0")
