"""From a statement and its parameters to the one request line the gateway receives.

Three steps, each before anything is sent:

1. The statement is read as the database server's lexer reads it (quoted strings, quoted names,
   comments, executable comments) to find the `?` placeholders outside quotes and comments.
   Outside quotes, every run of white space becomes one blank and comments to the line end are
   dropped, so a statement written over several lines fits the one-line request and its words
   are cut by the gateway as the server would cut them (the gateway separates words by blanks
   alone). Quoted parts are kept byte for byte; a backslash in them escapes the next
   character, as in the server's default SQL mode.
2. Each placeholder is replaced by a literal of its parameter (see `literal`).
3. The line is checked against what the gateway can receive (see `check_line`).
"""

from __future__ import annotations

import datetime
import decimal
import math
import re
from collections.abc import Sequence
from typing import Any

from .exceptions import DataError, InterfaceError, NotSupportedError, ProgrammingError

# The gateway reads at most 5000 bytes per line, its CR LF included.
MAX_REQUEST_BYTES = 4998
# The gateway ends the connection on a longer first word, or on a longer second word of a
# statement, so such a line is refused before it is sent.
MAX_WORD_BYTES = 90
# The first words that some gateway build runs as a statement, and whose second word it
# therefore examines.
STATEMENT_KEYWORDS = frozenset((
    "CREATE", "ALTER", "DROP", "INSERT", "UPDATE", "DELETE", "SET", "LOCK", "BEGIN", "COMMIT",
    "ROLLBACK", "GRANT", "LOAD"))
QUERY_KEYWORDS = frozenset(("SELECT", "SHOW"))
# Requests that change the session underneath the driver: the driver sends them itself.
SESSION_KEYWORDS = frozenset(("CONNECTDB", "DISCONNECTDB"))

_SPACE = " \t\n\v\f\r"  # the server's white space
_TOKENS = re.compile(r"""
      (?P<quoted> '(?:[^'\\]|\\.|'')*' | "(?:[^"\\]|\\.|"")*" | `(?:[^`]|``)*` )
    | (?P<open> ['"`].* )                                # an unterminated quote runs to the end
    | (?P<line> (?:--(?=[\x00-\x20]|\Z)|\#)[^\n]* )
    | (?P<exec> /\*M?!\d* )                              # its contents are code
    | (?P<block> /\*.*?(?:\*/|\Z) )
    | (?P<close> \*/ )
    | (?P<space> [ \t\n\v\f\r]+ )
    | (?P<mark> \? )
    | (?P<other> [^'"`\-\#/*?\ \t\n\v\f\r]+ | . )
""", re.VERBOSE | re.DOTALL)
_WORD_CHARS = frozenset("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_$")


def build_line(statement: str, parameters: Sequence[Any] | None) -> bytes:
    """The request line for statement with parameters substituted for its `?` marks (None:
    no substitution, a `?` stays as it is), checked by check_line.

        build_line("SELECT *\\n  FROM t WHERE a = ? -- x\\n", ["it's"])
            == b"SELECT * FROM t WHERE a = 'it''s'"
    """
    if not isinstance(statement, str):
        raise ProgrammingError(f"the statement must be a str, not {type(statement).__name__}")
    values = _parameter_list(parameters)
    pieces: list[str] = []
    used = 0
    in_executable = False
    for match in _TOKENS.finditer(statement):
        kind, text = match.lastgroup, match.group()
        if kind == "space" or kind == "line":
            if not pieces or pieces[-1] != " ":
                pieces.append(" ")
        elif kind == "block":
            # A line break inside a comment would end the request line; a blank does as well.
            pieces.append(text.replace("\r", " ").replace("\n", " "))
        elif kind == "exec":
            in_executable = True
            pieces.append(text)
        elif kind == "close" and in_executable:
            in_executable = False
            pieces.append(text)
        elif kind == "mark" and values is not None:
            if used == len(values):
                raise ProgrammingError(
                    f"the statement has more than {len(values)} placeholders for its "
                    f"{len(values)} parameters")
            pieces.append(_spaced(literal(values[used]), pieces, statement, match.end()))
            used += 1
        else:
            pieces.append(text)
    if values is not None and used != len(values):
        raise ProgrammingError(
            f"the statement has {used} placeholders but {len(values)} parameters were given")
    text = "".join(pieces).strip(" ")
    try:
        line = text.encode("utf-8")
    except UnicodeEncodeError as e:
        raise ProgrammingError(f"the statement cannot be encoded as UTF-8: {e.reason}") from None
    check_line(line)
    return line


def _parameter_list(parameters: Sequence[Any] | None) -> Sequence[Any] | None:
    if parameters is None:
        return None
    if isinstance(parameters, (str, bytes, bytearray, memoryview)) or not isinstance(
            parameters, Sequence):
        raise ProgrammingError(
            "parameters are given as a sequence (paramstyle qmark), not as "
            f"{type(parameters).__name__}")
    return parameters


def _spaced(value: str, pieces: list[str], statement: str, after: int) -> str:
    # A literal glued to a word would join it ("LIMIT?" gives "LIMIT5", a name); a blank keeps
    # them apart where the statement has none.
    before = pieces[-1][-1:] if pieces else ""
    if before in _WORD_CHARS or before == "'":
        value = " " + value
    if statement[after:after + 1] in _WORD_CHARS or statement[after:after + 1] == "'":
        value += " "
    return value


def literal(value: Any) -> str:
    """The SQL literal of one parameter value.

    Text of printable ASCII without a backslash is quoted with its quotes doubled, which reads
    the same in every SQL mode. Any other text is written as its UTF-8 bytes in hexadecimal
    with the _utf8mb4 introducer, and bytes as a hexadecimal literal: those forms hold every
    byte (NUL, CR, LF, 0x03, 0x06 0x05, quotes, backslashes, invalid UTF-8) without a single
    escape, so they also read the same whether or not the session's SQL mode has
    NO_BACKSLASH_ESCAPES, and none of their bytes can end or break the request line.

        literal("it's") == "'it''s'";  literal("a\\\\b") == "_utf8mb4 X'615C62'"
        literal(b"\\x00\\xff") == "X'00FF'";  literal(None) == "NULL";  literal(True) == "TRUE"
    """
    if value is None:
        return "NULL"
    if isinstance(value, bool):
        return "TRUE" if value else "FALSE"
    if isinstance(value, int):
        return str(int(value))
    if isinstance(value, float):
        if not math.isfinite(value):
            raise DataError(f"{value!r} has no SQL literal")
        return repr(float(value))
    if isinstance(value, decimal.Decimal):
        if not value.is_finite():
            raise DataError(f"{value!r} has no SQL literal")
        return format(value, "f")
    if isinstance(value, str):
        return _text_literal(value)
    if isinstance(value, (bytes, bytearray, memoryview)):
        return "X'" + bytes(value).hex().upper() + "'"
    if isinstance(value, datetime.datetime):
        _refuse_time_zone(value)
        return "'" + value.isoformat(sep=" ") + "'"
    if isinstance(value, datetime.date):
        return "'" + value.isoformat() + "'"
    if isinstance(value, datetime.time):
        _refuse_time_zone(value)
        return "'" + value.isoformat() + "'"
    if isinstance(value, datetime.timedelta):
        return _duration_literal(value)
    raise ProgrammingError(f"a parameter of type {type(value).__name__} cannot be passed")


def _text_literal(value: str) -> str:
    if value.isascii() and value.isprintable() and "\\" not in value:
        return "'" + value.replace("'", "''") + "'"
    try:
        data = value.encode("utf-8")
    except UnicodeEncodeError as e:
        raise DataError(f"a text parameter cannot be encoded as UTF-8: {e.reason}") from None
    return "_utf8mb4 X'" + data.hex().upper() + "'"


def _refuse_time_zone(value: datetime.datetime | datetime.time) -> None:
    if value.utcoffset() is not None:
        raise NotSupportedError(
            "a time with a time zone cannot be passed: the database's DATETIME and TIME hold "
            "none (convert it to the session's local time first)")


def _duration_literal(value: datetime.timedelta) -> str:
    micro = (value.days * 86400 + value.seconds) * 1_000_000 + value.microseconds
    sign = "-" if micro < 0 else ""
    seconds, fraction = divmod(abs(micro), 1_000_000)
    minutes, second = divmod(seconds, 60)
    hours, minute = divmod(minutes, 60)
    text = f"{sign}{hours:02d}:{minute:02d}:{second:02d}"
    if fraction:
        text += f".{fraction:06d}"
    return "'" + text + "'"


def word(line: bytes, n: int) -> bytes:
    """Word n (1-based) of line as the gateway cuts it: blanks alone separate, runs of them
    count as one; a word the line does not have is empty."""
    # Not bytes.split(): that would also cut at tabs and line ends, which the gateway does not.
    words = [w for w in line.split(b" ") if w]
    return words[n - 1] if n <= len(words) else b""


def first_word(line: bytes) -> str:
    """The first word upper-cased as the gateway compares it (ASCII letters only change)."""
    first = word(line, 1)
    return first.decode("ascii").upper() if first.isascii() else ""


def check_line(line: bytes) -> None:
    """Raises InterfaceError when line cannot cross as one request: it holds a NUL byte (the
    gateway would cut the statement there) or the pair CR LF (which would end the line early),
    is longer than MAX_REQUEST_BYTES (the rest would arrive as a request of its own), or has a
    first word, or a statement's second word, longer than MAX_WORD_BYTES. The line's own words
    are never shown: they may hold values."""
    if b"\0" in line:
        raise InterfaceError("the statement holds a NUL byte, which the request line cannot "
                             "carry (pass the value as a parameter)")
    if b"\r\n" in line:
        raise InterfaceError("the statement holds a CR LF line end inside a quoted part, which "
                             "the request line cannot carry (pass the value as a parameter)")
    if len(line) > MAX_REQUEST_BYTES:
        raise InterfaceError(f"the request is {len(line)} bytes long; the gateway takes at "
                             f"most {MAX_REQUEST_BYTES}")
    if len(word(line, 1)) > MAX_WORD_BYTES:
        raise InterfaceError(f"the first word of the statement is longer than {MAX_WORD_BYTES} "
                             "bytes, which the gateway refuses by ending the connection")
    if first_word(line) in STATEMENT_KEYWORDS and len(word(line, 2)) > MAX_WORD_BYTES:
        raise InterfaceError(f"the second word of the statement is longer than "
                             f"{MAX_WORD_BYTES} bytes, which the gateway refuses by ending the "
                             "connection (put a blank into it)")
