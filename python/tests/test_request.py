"""The request line built from a statement and its parameters: placeholders found as the
database's lexer finds them, the one-line form, the literals, and what is refused before
anything is sent. (The hostile values themselves go through the real gateway in test_driver.)"""

import datetime
import decimal
import unittest

import dbferry
from dbferry.request import build_line


class PlaceholdersAndLineForm(unittest.TestCase):
    def test_marks_outside_quotes_and_comments_are_filled(self):
        cases = [
            ("SELECT ?", [1], b"SELECT 1"),
            ("SELECT '?', \"?\", `?`, ?", [1], b"SELECT '?', \"?\", `?`, 1"),
            ("SELECT 'it''s ?', ?", [1], b"SELECT 'it''s ?', 1"),
            ("SELECT 'a\\'?', ?", [1], b"SELECT 'a\\'?', 1"),
            ("SELECT `a``?`, ?", [1], b"SELECT `a``?`, 1"),
            ("SELECT /* ? */ ?", [1], b"SELECT /* ? */ 1"),
            ("SELECT /*! ? */ 2", [1], b"SELECT /*! 1 */ 2"),
            ("SELECT /*M!100000 ? */ 2", [1], b"SELECT /*M!100000 1 */ 2"),
            ("SELECT ? -- ?\n", [1], b"SELECT 1"),
            ("SELECT ? # ?\n, 2", [1], b"SELECT 1 , 2"),
            ("SELECT 1--?", None, b"SELECT 1--?"),  # "--" without a blank is no comment
            ("SELECT 'open ?", [], b"SELECT 'open ?"),  # an open quote runs to the end
            ("SELECT ?", None, b"SELECT ?"),  # no parameters: no substitution
        ]
        for statement, parameters, line in cases:
            with self.subTest(statement=statement):
                self.assertEqual(build_line(statement, parameters), line)

    def test_statement_over_lines_becomes_one_line(self):
        cases = [
            ("\n  SELECT id,\n\tname\r\n  FROM item  \n", b"SELECT id, name FROM item"),
            ("-- leading comment\nSELECT 1", b"SELECT 1"),
            ("SELECT\t1", b"SELECT 1"),  # the gateway would see the word "SELECT\t1"
            ("SELECT /* a\r\nb */ 1", b"SELECT /* a  b */ 1"),
            ("SELECT 'a\nb', \"c\td\"", b"SELECT 'a\nb', \"c\td\""),  # quoted parts stay
        ]
        for statement, line in cases:
            with self.subTest(statement=statement):
                self.assertEqual(build_line(statement, None), line)

    def test_literals_never_glue_to_words(self):
        cases = [
            ("SELECT 1 LIMIT?", [5], b"SELECT 1 LIMIT 5"),
            ("SELECT ?AND 1", [5], b"SELECT 5 AND 1"),
            ("SELECT 'a'?", ["b"], b"SELECT 'a' 'b'"),  # 'a''b' would be one string
            ("SELECT ?'a'", ["b"], b"SELECT 'b' 'a'"),
            ("SELECT 1-?", [-1], b"SELECT 1--1"),  # "--1" is no comment
        ]
        for statement, parameters, line in cases:
            with self.subTest(statement=statement):
                self.assertEqual(build_line(statement, parameters), line)


class Literals(unittest.TestCase):
    def test_each_type_has_its_literal(self):
        cases = [
            (None, b"NULL"), (True, b"TRUE"), (False, b"FALSE"), (-7, b"-7"),
            (2**70, b"1180591620717411303424"), (0.1, b"0.1"), (1e300, b"1e+300"),
            (decimal.Decimal("1E+2"), b"100"), (decimal.Decimal("-12.50"), b"-12.50"),
            ("plain text", b"'plain text'"), ("it's", b"'it''s'"), ("", b"''"),
            ("a\\b", b"_utf8mb4 X'615C62'"), ("\u00e9", b"_utf8mb4 X'C3A9'"),
            ("\r\n", b"_utf8mb4 X'0D0A'"), (b"\x00\xff", b"X'00FF'"), (b"", b"X''"),
            (bytearray(b"\x03"), b"X'03'"), (memoryview(b"\x06\x05"), b"X'0605'"),
            (datetime.date(2024, 2, 29), b"'2024-02-29'"),
            (datetime.datetime(2024, 2, 29, 13, 14, 15, 120), b"'2024-02-29 13:14:15.000120'"),
            (datetime.time(13, 14, 15), b"'13:14:15'"),
            (datetime.timedelta(hours=-1, minutes=-30), b"'-01:30:00'"),
            (datetime.timedelta(days=1, microseconds=5), b"'24:00:00.000005'"),
        ]
        for value, text in cases:
            with self.subTest(value=value):
                self.assertEqual(build_line("SELECT ?", [value]), b"SELECT " + text)


class Refusals(unittest.TestCase):
    def test_parameter_mistakes(self):
        aware = datetime.datetime(2024, 1, 1, tzinfo=datetime.timezone.utc)
        cases = [
            ("SELECT ?, ?", [1], dbferry.ProgrammingError),
            ("SELECT ?", [1, 2], dbferry.ProgrammingError),
            ("SELECT ?", {"a": 1}, dbferry.ProgrammingError),
            ("SELECT ?", "a", dbferry.ProgrammingError),  # a str is no parameter sequence
            ("SELECT ?", [object()], dbferry.ProgrammingError),
            ("SELECT ?", [float("nan")], dbferry.DataError),
            ("SELECT ?", [float("inf")], dbferry.DataError),
            ("SELECT ?", [decimal.Decimal("NaN")], dbferry.DataError),
            ("SELECT ?", ["\udc80"], dbferry.DataError),
            ("SELECT ?", [aware], dbferry.NotSupportedError),
            (b"SELECT 1", None, dbferry.ProgrammingError),
        ]
        for statement, parameters, error in cases:
            with self.subTest(statement=statement, parameters=parameters):
                with self.assertRaises(error):
                    build_line(statement, parameters)

    def test_lines_the_gateway_cannot_receive(self):
        cases = {
            "NUL byte": "SELECT 'a\0b'",
            "CR LF in a quote": "SELECT 'a\r\nb'",
            "4999 bytes": "SELECT '" + "x" * 4990 + "'",
            "first word of 91 bytes": "S" * 91,
            "second word of 91 bytes": "SET @" + "a" * 88 + "=1",
            "grown past the limit by a parameter": ("SELECT ?", ["x" * 4990]),
        }
        for name, case in cases.items():
            statement, parameters = case if isinstance(case, tuple) else (case, None)
            with self.subTest(name):
                with self.assertRaises(dbferry.InterfaceError):
                    build_line(statement, parameters)
        # The largest line and the longest words the gateway takes pass.
        self.assertEqual(len(build_line("SELECT '" + "x" * 4989 + "'", None)), 4998)
        build_line("S" * 90, None)
        build_line("SET @" + "a" * 87 + "=1", None)
        build_line("SELECT " + "a" * 200, None)  # only a statement's second word is limited


if __name__ == "__main__":
    unittest.main()
