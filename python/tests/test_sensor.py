"""The sensor through the binding, beside the simulated sensor."""

import time
import unittest

import orvane
from simulators import recorded, sensor_sim

STOP_STREAMING = bytes.fromhex("1234000000000000")


def answered_read(sensor):
    """A read the simulated sensor answered: on a loaded machine one may miss
    the 1 ms limit, and its late reply is then taken by the next read."""
    for _ in range(4):
        try:
            return sensor.read()
        except orvane.OrvaneError as error:
            if error.code != orvane.TIMEOUT:
                raise
            time.sleep(0.02)
    return sensor.read()


class SensorTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = sensor_sim()
        cls.addClassCleanup(cls.sim.close)

    def setUp(self):
        self.sim.ok("reset")

    def test_read_gives_the_sent_counts_in_newtons_and_newton_metres_with_the_header(self):
        counts = [1500000, -2000000, 3000000, -250000, 125000, -1]
        self.sim.ok("counts " + " ".join(map(str, counts)))
        self.sim.ok("sequence 7 1007")
        self.sim.ok("status 0x80000001")
        with orvane.Sensor(self.sim.address) as sensor:
            self.assertEqual(sensor.address, self.sim.address)
            first, second = answered_read(sensor), answered_read(sensor)
        self.assertEqual(first.forces, tuple(c / 1000000.0 for c in counts[:3]))
        self.assertEqual(first.torques, tuple(c / 1000000.0 for c in counts[3:]))
        self.assertEqual((first.rdt_sequence, first.internal_sequence, first.status), (7, 1007, 0x80000001))
        self.assertEqual((second.rdt_sequence, second.internal_sequence), (8, 1008))

    def test_bias_takes_the_load_of_that_moment_as_zero(self):
        self.sim.ok("counts 1000000 2000000 3000000 400000 500000 600000")
        with orvane.Sensor(self.sim.address) as sensor:
            sensor.bias()
            self.assertEqual(self.sim.stats()["biases"], "1")
            self.sim.ok("counts 1500000 2000000 2000000 400000 500000 700000")
            reading = answered_read(sensor)
        self.assertEqual(reading.forces, (0.5, 0.0, -1.0))
        self.assertEqual(reading.torques, (0.0, 0.0, 0.1))

    def test_failures_raise_the_record_code_and_source(self):
        def unanswered(sensor):
            self.sim.ok("drop 1")
            sensor.read()

        def second_on_the_port(sensor):
            orvane.Sensor(self.sim.address)

        cases = [
            ("unanswered read", unanswered, "readFTSensor", orvane.TIMEOUT, "_read-FT-sensor<ERR>\n"),
            ("port in use", second_on_the_port, "initFTSensor", orvane.PORT_IN_USE, "_init-FT-sensor<ERR>\n"),
        ]
        for name, action, call, code, source in cases:
            with self.subTest(name), orvane.Sensor(self.sim.address) as sensor:
                with self.assertRaises(orvane.OrvaneError) as raised:
                    action(sensor)
                self.assertEqual((raised.exception.call, raised.exception.code), (call, code))
                self.assertTrue(raised.exception.source.startswith(source), raised.exception.source)
                self.assertEqual(raised.exception.status, 1)
                # A time-out is a class of its own, and one of Python's time-outs.
                self.assertEqual(isinstance(raised.exception, orvane.OrvaneTimeout), code == orvane.TIMEOUT)
                self.assertEqual(isinstance(raised.exception, TimeoutError), code == orvane.TIMEOUT)
                self.assertIn(str(code), str(raised.exception))
                # The connection survives a failed call.
                self.assertEqual(len(answered_read(sensor).forces), 3)

    def test_with_block_closes_once_and_frees_the_port(self):
        with orvane.Sensor(self.sim.address) as sensor:
            answered_read(sensor)
        self.assertTrue(sensor.closed)
        sensor.close()
        with self.assertRaises(ValueError):
            sensor.read()
        requests = [data for _, data in recorded(self.sim.ok("requests"))]
        self.assertEqual(requests.count(STOP_STREAMING), 1)
        with orvane.Sensor(self.sim.address) as again:
            self.assertNotEqual(again.connection_id, sensor.connection_id)


if __name__ == "__main__":
    unittest.main()
