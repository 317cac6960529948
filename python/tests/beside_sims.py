"""Test cases beside a simulated device: one simulator for the class, reset before each test."""

import unittest

from simulators import card_sim, sensor_sim


class _BesideSim(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = cls.started()
        cls.addClassCleanup(cls.sim.close)

    def setUp(self):
        self.sim.ok("reset")


class SensorCase(_BesideSim):
    """Beside the simulated sensor (self.sim)."""

    started = staticmethod(sensor_sim)


class CardCase(_BesideSim):
    """Beside the simulated card (self.sim), which streams only when told."""

    started = staticmethod(card_sim)

    def setUp(self):
        super().setUp()
        self.sim.ok("rate 0")
