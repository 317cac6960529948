"""The I/O card through the binding, beside the simulated card (which streams only when told)."""

import threading
import time
import unittest

import orvane
from simulators import card_sim, recorded


class CardTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = card_sim()
        cls.addClassCleanup(cls.sim.close)

    def setUp(self):
        self.sim.ok("reset")
        self.sim.ok("rate 0")

    def test_written_offsets_come_back_in_main(self):
        offsets = [1, -2, 3, 2**31 - 1, -(2**31), 6, 7]
        with orvane.IoCard(self.sim.address) as card:
            card.write(offsets)
            self.sim.ok("send")
            reading = card.read()
            main, servo = reading
            self.assertFalse(reading.timed_out)
            self.assertEqual(main, offsets)
            self.assertEqual(servo[1:5], [1, -1, 2, -3])

            card.write([10, 20, 30])
            self.sim.ok("send")
            self.assertEqual(card.read().main, [10, 20, 30, 0, 0, 0, 0])
        sent = recorded(self.sim.ok("received"))[-1][1]
        self.assertEqual(sent, b"".join(v.to_bytes(4, "little", signed=True) for v in [10, 20, 30, -10, -20, -30]))

    def test_read_without_a_datagram_is_seven_zeros_and_no_error(self):
        with orvane.IoCard(self.sim.address) as card:
            reading = card.read()
            self.assertEqual(reading, ([0] * 7, [0] * 7))
            self.assertTrue(reading.timed_out)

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
                    seen.append(card.read().main)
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
        self.assertIsInstance(outcome[0], orvane.OrvaneError)
        self.assertEqual((outcome[0].call, outcome[0].code), ("readOlimex", orvane.CLOSED))

    def test_failures(self):
        for ip in ["", "no-such-card.invalid"]:
            with self.subTest(ip=ip), orvane.IoCard(ip) as card:
                self.assertEqual(card.address, "0.0.0.0")
                with self.assertRaises(orvane.OrvaneError) as raised:
                    card.write([1])
                self.assertEqual((raised.exception.call, raised.exception.code), ("writeOlimex", 1))
                self.assertTrue(raised.exception.source.startswith("_write-Olimex<ERR>\n"), raised.exception.source)
        with orvane.IoCard(self.sim.address) as card:
            with self.assertRaises(ValueError):
                card.write([2**31])
        with self.assertRaises(ValueError):
            card.write([1])
        card.close()


if __name__ == "__main__":
    unittest.main()
