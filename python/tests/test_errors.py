"""The package's error codes are those the C header names."""

import pathlib
import re
import unittest

import orvane

HEADER = pathlib.Path(__file__).resolve().parents[2] / "include" / "orvane_errors.h"


def header_codes():
    text = HEADER.read_text()
    return {name: int(value) for name, value in re.findall(r"\bORVANE_ERROR_(\w+)\s*=\s*(-?\d+)", text)}


class ErrorCodesTest(unittest.TestCase):
    def test_the_table_is_the_header_s(self):
        codes = header_codes()
        self.assertIn("TIMEOUT", codes)  # the header was read at all
        self.assertEqual(orvane.ERROR_CODES, codes)

    def test_the_package_names_each_code_once_as_the_header_does(self):
        codes = {name: getattr(orvane, name) for name in orvane.__all__ if isinstance(getattr(orvane, name), int)}
        self.assertEqual(codes, header_codes())


if __name__ == "__main__":
    unittest.main()
