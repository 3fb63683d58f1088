"""The decoding of batched values, run on the same cases by the Python form and the C
accelerator (the C form where it is built; DBFERRY_EXPECT_SPEEDUPS=1 makes its absence a
failure)."""

from __future__ import annotations

import datetime
import decimal
import os
import unittest

from dbferry import values

try:
    from dbferry import _speedups
except ImportError:
    _speedups = None

DECODERS = {"python": values.decode_rows}
if _speedups is not None:
    DECODERS["c"] = _speedups.decode_rows
LIMIT = 1 << 20
D = datetime


def frame(value: bytes | None) -> bytes:
    return b"\xff\xff\xff\xff" if value is None else len(value).to_bytes(4, "big") + value


# (type name, the value's bytes as the gateway sends them, the Python value)
CASES = [
    ("INT", b"7", 7), ("INT", b"-2147483648", -2147483648), ("TINYINT", b"0", 0),
    ("BIGINT", b"18446744073709551615", 18446744073709551615),
    ("BIGINT", b"-9223372036854775808", -9223372036854775808),
    ("MEDIUMINT", b"123456789012345678", 123456789012345678), ("YEAR", b"2024", 2024),
    ("DECIMAL", b"2.50", decimal.Decimal("2.50")),
    ("DECIMAL", b"-12345678901234567890.123456789", decimal.Decimal("-12345678901234567890.123456789")),
    ("FLOAT", b"1.5", 1.5), ("DOUBLE", b"-1.7976931348623157e308", -1.7976931348623157e308),
    ("DOUBLE", b"1e-300", 1e-300), ("BIT", b"\x01\x02", 258), ("BIT", b"\x00", 0),
    ("DATE", b"2024-02-29", D.date(2024, 2, 29)), ("DATE", b"0000-00-00", None),
    ("DATE", b"2024-00-10", None),
    ("DATETIME", b"2024-02-29 13:14:15", D.datetime(2024, 2, 29, 13, 14, 15)),
    ("DATETIME", b"2024-02-29 13:14:15.5", D.datetime(2024, 2, 29, 13, 14, 15, 500000)),
    ("TIMESTAMP", b"1999-12-31 23:59:59.000001", D.datetime(1999, 12, 31, 23, 59, 59, 1)),
    ("TIMESTAMP", b"0000-00-00 00:00:00", None),
    ("TIME", b"-30:00:01", -D.timedelta(hours=30, seconds=1)),
    ("TIME", b"838:59:59.999999", D.timedelta(hours=838, minutes=59, seconds=59,
                                               microseconds=999999)),
    ("TIME", b"00:00:00", D.timedelta(0)), ("TIME", b"-00:00:00.5", -D.timedelta(seconds=0.5)),
    ("VARCHAR", "\u00e9t\u00e9 \U0001F600".encode(), "\u00e9t\u00e9 \U0001F600"),
    ("CHAR", b"", ""), ("TEXT", b"a\x03\x06\x05\x00b", "a\x03\x06\x05\x00b"),
    ("ENUM", b"red", "red"), ("SET", b"a,b", "a,b"), ("JSON", b'{"a": 1}', '{"a": 1}'),
    ("UNKNOWN", b"x", "x"), ("VARBINARY", b"\x00\xff\x03\x06\x05", b"\x00\xff\x03\x06\x05"),
    ("BINARY", b"", b""), ("BLOB", b"\x80not utf-8", b"\x80not utf-8"),
    ("GEOMETRY", b"\x00\x00\x00\x00\x01", b"\x00\x00\x00\x00\x01"), ("NULL", None, None),
    ("INT", None, None), ("VARCHAR", None, None), ("DATE", None, None),
]


class DecodeRows(unittest.TestCase):
    def test_the_accelerator_is_there_when_expected(self):
        if os.environ.get("DBFERRY_EXPECT_SPEEDUPS") == "1":
            self.assertIsNotNone(_speedups, "dbferry._speedups was not built")

    def decode(self, decoder, types, data, count, encoding="utf-8", conv=None):
        return decoder(bytearray(data), 0, count, values.converters(types, encoding, conv),
                       LIMIT, values.BadRow)

    def test_every_type_in_rows_of_all_types(self):
        types = [t for t, _, _ in CASES]
        row = b"".join(frame(v) for _, v, _ in CASES)
        expected = tuple(value for _, _, value in CASES)
        for name, decoder in DECODERS.items():
            with self.subTest(name):
                rows, used = self.decode(decoder, types, row * 3, 3)
                self.assertEqual(rows, [expected] * 3)
                self.assertEqual([[type(v) for v in r] for r in rows],
                                 [[type(v) for v in expected]] * 3)
                self.assertEqual(used, len(row) * 3)

    def test_encodings_and_the_conv_hook(self):
        cases = [
            ("no encoding: text as bytes", ["VARCHAR", "INT"], None, None,
             [b"\xe9", b"1"], (b"\xe9", 1)),
            ("latin-1", ["VARCHAR", "TEXT"], "latin-1", None, [b"\xe9", b"\xff"],
             ("\u00e9", "\u00ff")),
            ("conv replaces by type", ["DECIMAL", "DATE", "INT"], "utf-8",
             {"DECIMAL": float, "DATE": bytes.decode}, [b"2.5", b"0000-00-00", b"3"],
             (2.5, "0000-00-00", 3)),
            ("conv keeps NULL", ["INT"], "utf-8", {"INT": lambda data: "never"}, [None],
             (None,)),
        ]
        for name, decoder in DECODERS.items():
            for case, types, encoding, conv, raw, expected in cases:
                with self.subTest(name, case=case):
                    rows, _ = self.decode(decoder, types, b"".join(map(frame, raw)), 1,
                                          encoding, conv)
                    self.assertEqual(rows, [expected])

    def test_a_value_that_cannot_be_converted_spoils_only_its_row(self):
        types = ["INT", "VARCHAR", "DECIMAL"]
        data = b"".join(map(frame, [b"1", b"a", b"1.0", b"x", b"b", b"2.0", b"3", b"\xff",
                                    b"3.0", b"4", b"d", b"bad", b"5", b"e", b"5.0"]))
        for name, decoder in DECODERS.items():
            with self.subTest(name):
                rows, used = self.decode(decoder, types, data, 10)
                self.assertEqual(used, len(data))
                self.assertEqual([r if isinstance(r, tuple) else "bad" for r in rows],
                                 [(1, "a", decimal.Decimal("1.0")), "bad", "bad", "bad",
                                  (5, "e", decimal.Decimal("5.0"))])
                self.assertIn("int()", rows[1].message)

    def test_rows_not_whole_yet_are_left_in_the_buffer(self):
        types = ["INT", "VARBINARY"]
        rows_data = [frame(b"1") + frame(None), frame(b"22") + frame(b"\x00" * 9)]
        data = b"".join(rows_data)
        ends = [0, len(rows_data[0]), len(data)]
        for name, decoder in DECODERS.items():
            with self.subTest(name):
                for cut in range(len(data) + 1):
                    rows, used = self.decode(decoder, types, data[:cut], 5)
                    whole = max(i for i, end in enumerate(ends) if end <= cut)
                    self.assertEqual((len(rows), used), (whole, ends[whole]), cut)
                # No more rows than asked, however many have arrived.
                self.assertEqual(self.decode(decoder, types, data, 1),
                                 ([(1, None)], ends[1]))

    def test_a_value_over_the_limit_is_refused(self):
        for name, decoder in DECODERS.items():
            with self.subTest(name):
                with self.assertRaises(ValueError):
                    decoder(bytearray((LIMIT + 1).to_bytes(4, "big")), 0, 1,
                            values.converters(["BLOB"], "utf-8", None), LIMIT, values.BadRow)


if __name__ == "__main__":
    unittest.main()
