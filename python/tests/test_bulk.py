"""Bulk reads into arrays, beside the simulated sensor and card: with array.array always, and with NumPy
when it is importable."""

import array
import contextlib
import math
import threading
import time
import tracemalloc
import unittest
from unittest import mock

import orvane
from orvane import _bulk
import beside_sims


def backends():
    """(name, context) for each array kind this interpreter can give."""
    kinds = [("array.array", mock.patch.object(_bulk, "numpy_module", lambda: None))]
    if _bulk.numpy_module() is not None:
        kinds.append(("numpy", contextlib.nullcontext()))
    return kinds


def flat(values):
    """An array's values, row after row, as a list."""
    return list(values) if isinstance(values, array.array) else values.ravel().tolist()


def array_bytes(samples):
    kept = [getattr(samples, name) for name in vars(samples) if not name.startswith("_")]
    return sum(a.itemsize * len(a) if isinstance(a, array.array) else a.nbytes for a in kept)


def traced_peak(read):
    """The peak of traced memory above what was traced before `read()`, and its result."""
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        tracemalloc.reset_peak()
        result = read()
        return tracemalloc.get_traced_memory()[1] - before, result
    finally:
        tracemalloc.stop()


class SensorBulkTest(beside_sims.SensorCase):
    def setUp(self):
        super().setUp()
        self.sensor = orvane.Sensor(self.sim.address)
        self.addCleanup(self.sensor.close)

    def test_read_many_fills_every_array_on_the_schedule(self):
        counts = [1500000, -2000000, 3000000, -250000, 125000, -1]
        self.sim.ok("counts " + " ".join(map(str, counts)))
        self.sim.ok("status 0x80000001")
        n, rate = 40, 1000.0
        for name, backend in backends():
            with self.subTest(name), backend:
                self.sim.ok("sequence 7 1007")
                before, wall_before = time.monotonic(), time.time()
                samples = self.sensor.read_many(n, rate_hz=rate)
                self.assertEqual(len(samples), n)
                self.assertIn(name, repr(samples))
                answered = [i for i in range(n) if not samples.timed_out[i]]
                self.assertGreater(len(answered), n // 2)  # a loaded machine may miss a 1 ms limit
                forces, torques = flat(samples.forces), flat(samples.torques)
                for i in answered:
                    self.assertEqual(forces[3 * i : 3 * i + 3], [c / 1e6 for c in counts[:3]])
                    self.assertEqual(torques[3 * i : 3 * i + 3], [c / 1e6 for c in counts[3:]])
                    self.assertEqual(samples.status[i], 0x80000001)
                    self.assertEqual(samples.internal_sequence[i] - samples.rdt_sequence[i], 1000)
                # Each request is answered in order, so the sequence rises by one a sample answered.
                sequences = [int(samples.rdt_sequence[i]) for i in answered]
                self.assertEqual(sequences, sorted(set(sequences)))
                self.assertEqual(sequences[0], 7)
                times = [float(t) for t in samples.monotonic]
                self.assertEqual(times, sorted(times))
                self.assertTrue(before <= times[0] and times[-1] <= time.monotonic())
                self.assertGreaterEqual(times[-1] - before, (n - 1) / rate)  # never ahead of the schedule
                self.assertTrue(wall_before <= samples.timestamp[0] <= samples.timestamp[n - 1] <= time.time())
                reading = samples.reading(answered[0])
                self.assertIsInstance(reading, orvane.SensorReading)
                self.assertEqual((reading.rdt_sequence, reading.status), (7, 0x80000001))
                self.assertEqual(reading.forces, tuple(c / 1e6 for c in counts[:3]))

    def test_a_sample_that_timed_out_is_flagged_and_the_rest_is_read(self):
        for name, backend in backends():
            with self.subTest(name), backend:
                self.sim.ok("drop 1")
                samples = self.sensor.read_many(5)
                self.assertTrue(samples.timed_out[0])
                self.assertGreaterEqual(samples.time_outs, 1)
                self.assertTrue(all(math.isnan(v) for v in flat(samples.forces)[:3] + flat(samples.torques)[:3]))
                self.assertEqual(samples.rdt_sequence[0], 0)
                with self.assertRaises(orvane.DeviceTimeoutError):
                    samples.reading(0)
                self.assertFalse(samples.timed_out[4])
                self.assertEqual(len(samples.reading(-1).forces), 3)

    def test_read_many_keeps_no_python_object_per_sample(self):
        for name, backend in backends():
            with self.subTest(name), backend:
                self.sensor.read_many(5, rate_hz=1000)  # what a first call sets up once
                few_peak, few = traced_peak(lambda: self.sensor.read_many(50, rate_hz=1000))
                many_peak, many = traced_peak(lambda: self.sensor.read_many(250, rate_hz=1000))
                # Beyond the arrays' own growth, 200 samples more must not cost even
                # one small object each (16 bytes or more).
                extra = (many_peak - array_bytes(many)) - (few_peak - array_bytes(few))
                self.assertLess(extra, 200 * 16, (few_peak, many_peak, array_bytes(few), array_bytes(many)))

    def test_refused_counts_and_rates(self):
        for arguments, kind in [((-1,), ValueError), ((1.5,), TypeError), ((3, 0), ValueError),
                                ((3, float("inf")), ValueError), ((3, "fast"), TypeError)]:
            with self.subTest(arguments=arguments), self.assertRaises(kind):
                self.sensor.read_many(*arguments)
        self.assertEqual(len(self.sensor.read_many(0)), 0)


class CardBulkTest(beside_sims.CardCase):
    def setUp(self):
        super().setUp()
        self.card = orvane.IoCard(self.sim.address)
        self.addCleanup(self.card.close)

    def test_read_many_takes_the_card_s_datagrams_and_flags_a_silent_second(self):
        offsets = [1, -2, 3, 2**31 - 1, -(2**31), 6, 7]
        self.card.write(offsets)
        for name, backend in backends():
            with self.subTest(name), backend:
                for _ in range(3):
                    self.sim.ok("send")
                samples = self.card.read_many(4)  # the fourth waits out its second
                self.assertEqual([bool(t) for t in samples.timed_out], [False, False, False, True])
                self.assertEqual(samples.time_outs, 1)
                main = flat(samples.main)
                self.assertEqual(main[:7], offsets)
                self.assertEqual(main[21:], [0] * 7)
                self.assertEqual(flat(samples.servo)[1:5], [1, -1, 2, -3])
                self.assertEqual(samples.reading(2).main, tuple(offsets))
                with self.assertRaises(orvane.DeviceTimeoutError):
                    samples.reading(3)
                self.assertGreaterEqual(samples.monotonic[3] - samples.monotonic[2], 1.0)

    def test_close_from_another_thread_ends_read_many(self):
        outcome = []

        def read():
            try:
                outcome.append(self.card.read_many(10))
            except orvane.OrvaneError as error:
                outcome.append(error)

        reader = threading.Thread(target=read)
        reader.start()
        reader.join(0.3)
        self.card.close()
        reader.join()
        self.assertIsInstance(outcome[0], orvane.ClosedWhileWaitingError)


if __name__ == "__main__":
    unittest.main()
