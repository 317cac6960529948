"""What the package refuses before a call reaches the library, and how it shows single-precision values."""

import ctypes
import unittest

import orvane
from orvane import _inputs


class AddressTest(unittest.TestCase):
    def test_dotted_quads_and_host_names(self):
        cases = [
            # typed, the text handed to the library (None: ValueError)
            ("192.168.1.20", "192.168.1.20"),
            (" 192.168.1.20\r\n", "192.168.1.20"),  # blanks around it, as the library ignores them
            ("192.168.001.002", "192.168.1.2"),  # octal and decimal agree
            ("10.0.00.007", "10.0.0.7"),
            ("127.0.02", None),  # three numbers
            ("1.2.3.4.5", None),
            ("192.168.1.010", None),  # 8 to some readers, 10 to others
            ("192.168.1.08", None),  # no octal number
            ("192.168.1.0255", None),  # four digits
            ("192.168.1.256", None),
            ("192.168.1.", None),
            ("3232235777", None),  # one number, which the system's resolver takes
            ("0x7f.0.0.2", None),  # hexadecimal, ditto
            ("0.0.0.0", None),  # no one device
            ("255.255.255.255", None),
            ("", None),
            (" \t", None),
            ("sensor.cell.example", "sensor.cell.example"),
            ("a" * 254, None),
            ("bad\0name", None),
        ]
        for typed, expected in cases:
            with self.subTest(typed=typed):
                if expected is None:
                    with self.assertRaises(ValueError) as raised:
                        _inputs.device_address(typed, "sensor")
                    self.assertIn(repr(typed), str(raised.exception))  # names what was typed
                else:
                    self.assertEqual(_inputs.device_address(typed, "sensor"), expected)

    def test_what_is_no_text_is_a_type_error(self):
        for given in [12345, b"192.168.1.1", None]:
            with self.subTest(given=given), self.assertRaises(TypeError):
                _inputs.device_address(given, "card")

    def test_a_leading_zero_reads_only_where_octal_and_decimal_readings_agree(self):
        def by_the_rule(text):
            if len(text) == 1 or text[0] != "0":
                return int(text)
            try:
                octal = int(text, 8)
            except ValueError:
                return None  # no octal number: ambiguous
            return octal if octal == int(text) else None

        for octet in range(256):
            for text in {str(octet), f"{octet:02d}", f"{octet:03d}"}:
                with self.subTest(text=text):
                    number = by_the_rule(text)
                    self.assertEqual(_inputs.dotted_quad(f"10.0.0.{text}"),
                                     None if number is None else 10 << 24 | number)


class NumberTest(unittest.TestCase):
    def test_integers_are_refused_by_type_and_range(self):
        self.assertEqual(_inputs.integer("offset", True), 1)
        for value, kind in [(1.5, TypeError), (2.0, TypeError), ("3", TypeError), (2**31, ValueError),
                            (-(2**31) - 1, ValueError)]:
            with self.subTest(value=value), self.assertRaises(kind) as raised:
                _inputs.integer("offset 0", value)
            self.assertIn("offset 0", str(raised.exception))

    def test_reals_refuse_text_and_nan(self):
        self.assertEqual(_inputs.real("position", 5), 5.0)
        for value, kind in [("1.5", TypeError), (None, TypeError), (float("nan"), ValueError)]:
            with self.subTest(value=value), self.assertRaises(kind):
                _inputs.real("position", value)


class SingleTest(unittest.TestCase):
    def test_holds_the_single_precision_value_and_prints_to_its_precision(self):
        for given, shown in [(1.4, "1.4"), (68.2, "68.2"), (0.1, "0.1"), (50, "50.0"), (1e-7, "1e-07"),
                             (16777217, "16777216.0"), (3.4e38, "3.4e+38"), (float("inf"), "inf"), (-0.0, "-0.0")]:
            with self.subTest(given=given):
                single = orvane.Single(given)
                self.assertEqual(float(single), ctypes.c_float(given).value)
                self.assertEqual((repr(single), str(single)), (shown, shown))
                self.assertEqual(orvane.Single(float(repr(single))), single)  # what it prints reads back

    def test_arithmetic_gives_plain_floats(self):
        self.assertIs(type(orvane.Single(1.5) * 2), float)


if __name__ == "__main__":
    unittest.main()
