"""The I/O card through the binding, beside the simulated card (which streams only when told)."""

import gc
import threading
import time
import unittest
import warnings

import orvane
import beside_sims
from simulators import recorded


class CardTest(beside_sims.CardCase):
    def test_written_offsets_come_back_in_main(self):
        offsets = (1, -2, 3, 2**31 - 1, -(2**31), 6, 7)
        with orvane.IoCard(self.sim.address) as card:
            card.write(offsets)
            self.sim.ok("send")
            before, wall_before = time.monotonic(), time.time()
            main, servo, monotonic, timestamp = card.read()
            self.assertEqual(main, offsets)
            self.assertEqual(servo[1:5], (1, -1, 2, -3))
            self.assertTrue(before <= monotonic <= time.monotonic())
            self.assertTrue(wall_before <= timestamp <= time.time())

            card.write([10, 20, 30])
            self.sim.ok("send")
            self.assertEqual(card.read().main, (10, 20, 30, 0, 0, 0, 0))
        sent = recorded(self.sim.ok("received"))[-1][1]
        self.assertEqual(sent, b"".join(v.to_bytes(4, "little", signed=True) for v in [10, 20, 30, -10, -20, -30]))

    def test_a_read_without_a_datagram_times_out_as_the_sensor_s_does(self):
        with orvane.IoCard(self.sim.address) as card:
            started = time.monotonic()
            with self.assertRaises(orvane.DeviceTimeoutError) as raised:
                card.read()
            self.assertGreaterEqual(time.monotonic() - started, 1.0)
        error = raised.exception
        self.assertEqual((error.call, error.code, error.routine), ("readOlimex", orvane.TIMEOUT, "_read-Olimex"))
        self.assertIn("no datagram from the card within 1000 ms", str(error))

    def test_reads_and_writes_from_two_threads(self):
        self.sim.ok("rate 1000")
        written = [[n] * 7 for n in range(1, 51)]
        seen, failures, writes_done = [], [], threading.Event()
        with orvane.IoCard(self.sim.address) as card:

            def loop(work):
                try:
                    work()
                except Exception as error:  # reported by the main thread
                    failures.append(error)

            def reads():
                deadline = time.monotonic() + 5
                while len(seen) < 100 or not (writes_done.is_set() and seen[-1] == written[-1]):
                    seen.append(list(card.read().main))
                    if time.monotonic() > deadline:
                        break

            def writes():
                for offsets in written:
                    card.write(offsets)
                writes_done.set()

            threads = [threading.Thread(target=loop, args=(work,)) for work in (reads, writes)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
        self.assertEqual(failures, [])
        self.assertTrue(all(main in written or main == [0] * 7 for main in seen))
        self.assertEqual(seen[-1], written[-1])
        self.assertEqual(self.sim.stats()["received"], str(len(written)))

    def test_close_from_another_thread_ends_a_waiting_read(self):
        card = orvane.IoCard(self.sim.address)
        outcome = []

        def read():
            try:
                outcome.append(card.read())
            except orvane.OrvaneError as error:
                outcome.append(error)

        reader = threading.Thread(target=read)
        reader.start()
        reader.join(0.3)  # the read now waits for a datagram that does not come
        card.close()
        reader.join()
        self.assertIsInstance(outcome[0], orvane.ClosedWhileWaitingError)
        self.assertEqual((outcome[0].call, outcome[0].code), ("readOlimex", orvane.CLOSED))

    def test_offsets_are_integers_that_fit_and_none_is_rounded(self):
        with orvane.IoCard(self.sim.address) as card:
            for offsets, kind in [([1.5, 2.7], TypeError), ([1, 2.0], TypeError), (["3"], TypeError),
                                  ([2**31], ValueError), ([0, -(2**31) - 1], ValueError)]:
                with self.subTest(offsets=offsets), self.assertRaises(kind):
                    card.write(offsets)
            card.write([True, 2])
        self.assertEqual(self.sim.stats()["received"], "1")  # the refused ones sent nothing
        with self.assertRaises(ValueError):
            card.write([1])

    def test_addresses_the_library_would_not_read_are_refused_before_it(self):
        for ip, kind in [("", ValueError), ("127.0.0.04x", orvane.AddressError), ("127.0.0.040", ValueError),
                         ("no-such-card.invalid", orvane.AddressError)]:
            with self.subTest(ip=ip), self.assertRaises(kind) as raised:
                orvane.IoCard(ip)
            self.assertIn(repr(ip), str(raised.exception))
        with orvane.IoCard("127.0.0.004") as card:  # one reading only: 4
            self.assertEqual(card.address, self.sim.address)

    def test_a_collected_card_closes_with_a_resource_warning_and_its_port_opens_again(self):
        card = orvane.IoCard(self.sim.address)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            del card
            gc.collect()
        self.assertEqual([w.category for w in caught], [ResourceWarning])
        orvane.IoCard(self.sim.address).close()


if __name__ == "__main__":
    unittest.main()
