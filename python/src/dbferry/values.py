"""Typed values of batched results: the Python type of each SQL type name the batched header
gives, the converters from the value's text to it, and the decoding of a batch's framed values
into rows (the pure-Python form; dbferry._speedups does the same in C when it is built).

    integers, YEAR              int
    DECIMAL                     decimal.Decimal
    FLOAT, DOUBLE               float
    BIT                         int (the bits, most significant byte first)
    DATE                        datetime.date       (a zero or invalid date: None)
    DATETIME, TIMESTAMP         datetime.datetime   (a zero or invalid date: None)
    TIME                        datetime.timedelta  (negative and over 24 hours too)
    CHAR, VARCHAR, TEXT, ENUM,  str in the connection's encoding (bytes with encoding=None)
    SET, JSON, UNKNOWN
    BINARY, VARBINARY, BLOB,    bytes
    GEOMETRY
    NULL, and every NULL value  None

A connection's conv (a mapping of type names to functions of the value's bytes) replaces the
converter of the types it names.
"""

from __future__ import annotations

import datetime
import decimal
from collections.abc import Callable, Mapping
from typing import Any

from .exceptions import DataError

# A function of the value's bytes; a str names the encoding of a text value; None keeps the bytes.
Converter = Callable[[bytes], Any] | str
NULL_LENGTH = 0xFFFFFFFF

# The kind of each type: how its values are decoded. The C decoder knows the same numbers.
TEXT, BYTES, INTEGER, FLOAT, DECIMAL, DATE, DATETIME, TIME, BIT, NONE = range(10)
KIND_OF_TYPE = {
    "TINYINT": INTEGER, "SMALLINT": INTEGER, "MEDIUMINT": INTEGER, "INT": INTEGER,
    "BIGINT": INTEGER, "YEAR": INTEGER, "DECIMAL": DECIMAL, "FLOAT": FLOAT, "DOUBLE": FLOAT,
    "BIT": BIT, "DATE": DATE, "DATETIME": DATETIME, "TIMESTAMP": DATETIME, "TIME": TIME,
    "CHAR": TEXT, "VARCHAR": TEXT, "TEXT": TEXT, "ENUM": TEXT, "SET": TEXT, "JSON": TEXT,
    "UNKNOWN": TEXT, "BINARY": BYTES, "VARBINARY": BYTES, "BLOB": BYTES, "GEOMETRY": BYTES,
    "NULL": NONE,
}


def _date(data: bytes) -> datetime.date | None:
    try:
        return datetime.date(int(data[0:4]), int(data[5:7]), int(data[8:10]))
    except ValueError:
        return None  # 0000-00-00 and the other dates Python has no value for


def _fraction(data: bytes) -> int:
    # ".5" is 500000 microseconds; the server sends at most six digits.
    return int(data[1:7].ljust(6, b"0")) if data else 0


def _datetime(data: bytes) -> datetime.datetime | None:
    try:
        return datetime.datetime(int(data[0:4]), int(data[5:7]), int(data[8:10]),
                                 int(data[11:13]), int(data[14:16]), int(data[17:19]),
                                 _fraction(data[19:]))
    except ValueError:
        return None


def _time(data: bytes) -> datetime.timedelta:
    # [-]H...H:MM:SS[.ffffff], the hours of any number of digits.
    negative = data.startswith(b"-")
    text = data[1:] if negative else data
    clock, _, fraction = text.partition(b".")
    hours, minutes, seconds = clock.split(b":")
    value = datetime.timedelta(hours=int(hours), minutes=int(minutes), seconds=int(seconds),
                               microseconds=_fraction(b"." + fraction if fraction else b""))
    return -value if negative else value


def _bit(data: bytes) -> int:
    return int.from_bytes(data, "big")


def converters(types: list[str], encoding: str | None,
               conv: Mapping[str, Converter] | None) -> list[Converter | None]:
    """One converter per column: int, float, a function, the name of the text's encoding, or
    None for the value's bytes as they are (the C decoder takes int, float and text itself)."""
    by_kind: dict[int, Converter | None] = {
        TEXT: encoding, BYTES: None, INTEGER: int, FLOAT: float,
        DECIMAL: lambda data: decimal.Decimal(data.decode("ascii")), DATE: _date,
        DATETIME: _datetime, TIME: _time, BIT: _bit, NONE: lambda data: None,
    }
    result = []
    for name in types:
        if conv is not None and name in conv:
            result.append(conv[name])
        else:
            result.append(by_kind[KIND_OF_TYPE.get(name, TEXT)])
    return result


class BadRow:
    """Stands in for a row one of whose values could not be converted; fetching it raises."""

    __slots__ = ("message",)

    def __init__(self, message: str) -> None:
        self.message = message

    def error(self) -> DataError:
        return DataError(self.message)


def decode_rows(buffer: bytes | bytearray, pos: int, count: int,
                convert: list[Converter | None], limit: int,
                bad_row: Callable[[str], Any] = BadRow) -> tuple[list[Any], int]:
    """Decodes up to count whole rows of len(convert) framed values from buffer at pos; returns
    them and the position after the last whole row (a row not whole yet is left). A row with a
    value its converter refuses (ValueError, ArithmeticError, LookupError) becomes
    bad_row(message). A value longer than limit raises ValueError."""
    rows: list[Any] = []
    convert = [(lambda data, e=f: data.decode(e)) if isinstance(f, str) else f for f in convert]
    end = len(buffer)
    width = len(convert)
    while len(rows) < count:
        start = pos
        raw: list[bytes | None] = []
        for _ in range(width):
            if pos + 4 > end:
                return rows, start
            length = int.from_bytes(buffer[pos:pos + 4], "big")
            pos += 4
            if length == NULL_LENGTH:
                raw.append(None)
                continue
            if length > limit:
                raise ValueError(f"the gateway sent a value longer than {limit} bytes")
            if pos + length > end:
                return rows, start
            raw.append(bytes(buffer[pos:pos + length]))
            pos += length
        try:
            rows.append(tuple(None if value is None else value if f is None else f(value)
                              for f, value in zip(convert, raw)))
        except (ValueError, ArithmeticError, LookupError) as e:
            rows.append(bad_row(f"a value of the row cannot be converted: {e}"))
    return rows, pos
