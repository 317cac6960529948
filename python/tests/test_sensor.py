"""The sensor through the binding, beside the simulated sensor."""

import gc
import time
import unittest
import warnings

import orvane
import beside_sims
from simulators import recorded

STOP_STREAMING = bytes.fromhex("1234000000000000")


def answered_read(sensor):
    """A read the simulated sensor answered: on a loaded machine one may miss
    the 1 ms limit, and its late reply is then taken by the next read."""
    for _ in range(4):
        try:
            return sensor.read()
        except orvane.DeviceTimeoutError:
            time.sleep(0.02)
    return sensor.read()


class SensorTest(beside_sims.SensorCase):
    def stops_sent(self):
        return [data for _, data in recorded(self.sim.ok("requests"))].count(STOP_STREAMING)

    def test_read_gives_the_sent_counts_in_newtons_and_newton_metres_with_the_header_and_its_times(self):
        counts = [1500000, -2000000, 3000000, -250000, 125000, -1]
        self.sim.ok("counts " + " ".join(map(str, counts)))
        self.sim.ok("sequence 7 1007")
        self.sim.ok("status 0x80000001")
        with orvane.Sensor(self.sim.address) as sensor:
            self.assertEqual(sensor.address, self.sim.address)
            before, wall_before = time.monotonic(), time.time()
            first, second = answered_read(sensor), answered_read(sensor)
            after, wall_after = time.monotonic(), time.time()
        self.assertEqual(first.forces, tuple(c / 1000000.0 for c in counts[:3]))
        self.assertEqual(first.torques, tuple(c / 1000000.0 for c in counts[3:]))
        self.assertEqual((first.rdt_sequence, first.internal_sequence, first.status), (7, 1007, 0x80000001))
        self.assertEqual((second.rdt_sequence, second.internal_sequence), (8, 1008))
        self.assertTrue(before <= first.monotonic <= second.monotonic <= after)
        self.assertTrue(wall_before <= first.timestamp <= second.timestamp <= wall_after)

    def test_bias_takes_the_load_of_that_moment_as_zero(self):
        self.sim.ok("counts 1000000 2000000 3000000 400000 500000 600000")
        with orvane.Sensor(self.sim.address) as sensor:
            sensor.bias()
            self.assertEqual(self.sim.stats()["biases"], "1")
            self.sim.ok("counts 1500000 2000000 2000000 400000 500000 700000")
            reading = answered_read(sensor)
        self.assertEqual(reading.forces, (0.5, 0.0, -1.0))
        self.assertEqual(reading.torques, (0.0, 0.0, 0.1))

    def test_failures_raise_by_kind_with_the_record_code_and_source(self):
        def unanswered(sensor):
            self.sim.ok("drop 1")
            sensor.read()

        def second_on_the_port(sensor):
            orvane.Sensor(self.sim.address)

        cases = [
            ("unanswered read", unanswered, orvane.DeviceTimeoutError, "readFTSensor", orvane.TIMEOUT,
             "_read-FT-sensor"),
            ("port in use", second_on_the_port, orvane.AddressError, "initFTSensor", orvane.PORT_IN_USE,
             "_init-FT-sensor"),
        ]
        for name, action, kind, call, code, routine in cases:
            with self.subTest(name), orvane.Sensor(self.sim.address) as sensor:
                with self.assertRaises(kind) as raised:
                    action(sensor)
                error = raised.exception
                self.assertEqual((error.call, error.code, error.routine, error.status), (call, code, routine, 1))
                self.assertTrue(error.source.startswith(routine + "<ERR>\n"), error.source)
                self.assertIn(error.text, str(error))
                # The connection survives a failed call.
                self.assertEqual(len(answered_read(sensor).forces), 3)
        # Who holds the port, when it is this program.
        self.assertIn("held in this program by Sensor(", str(error))

    def test_with_block_closes_once_and_frees_the_port(self):
        with orvane.Sensor(self.sim.address) as sensor:
            answered_read(sensor)
        self.assertTrue(sensor.closed)
        sensor.close()
        with self.assertRaises(ValueError):
            sensor.read()
        self.assertEqual(self.stops_sent(), 1)
        with orvane.Sensor(self.sim.address) as again:
            self.assertNotEqual(again.connection_id, sensor.connection_id)

    def test_a_collected_sensor_closes_with_a_resource_warning_and_its_port_opens_again(self):
        sensor = orvane.Sensor(self.sim.address)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            del sensor
            gc.collect()
        self.assertEqual([w.category for w in caught], [ResourceWarning])
        self.assertIn("unclosed Sensor('127.0.0.2'", str(caught[0].message))
        self.assertEqual(caught[0].filename, __file__)  # the line that let it go, as a socket's warning says
        self.assertEqual(self.stops_sent(), 1)
        orvane.Sensor(self.sim.address).close()

    def test_a_refused_or_failed_open_leaves_nothing_open_and_raises_once(self):
        cases = [
            ("127.0.02", ValueError),  # the library would read no address from it
            ("no-such-sensor.invalid", orvane.AddressError),
            ("no-such-sensor.cell.test", orvane.AddressError),  # no name server answers it
        ]
        for ip, kind in cases:
            with self.subTest(ip=ip), warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                with self.assertRaises(kind) as raised:
                    orvane.Sensor(ip)
                self.assertIn(repr(ip), str(raised.exception))
                gc.collect()
                self.assertEqual(caught, [])  # nothing was left for the collector
                self.assertIsNone(raised.exception.__context__)
        with orvane.Sensor(self.sim.address) as sensor:
            self.assertEqual(len(answered_read(sensor).forces), 3)
        self.assertEqual(self.stops_sent(), 1)


if __name__ == "__main__":
    unittest.main()
