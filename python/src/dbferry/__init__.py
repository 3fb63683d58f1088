"""dbferry: a DB-API 2.0 (PEP 249) driver for the dbferry gateway.

    import dbferry
    with dbferry.connect("127.0.0.1", user="shop", password="secret", database="shop") as conn:
        cur = conn.cursor()
        cur.execute("INSERT INTO item (id, name) VALUES (?, ?)", (7, "mug"))
        cur.execute("SELECT id, name FROM item WHERE price < ?", (20,))
        for id_, name in cur:          # rows come one at a time from the gateway
            print(id_, name)           # 7 'mug' (batched results; stock: '7' 'mug')
    # leaving the block commits (or rolls back after an exception) and logs out

What the gateway's protocol sets, once for the whole package:
 - Where the gateway offers batched results (its setting result_batches = true), the driver
   uses them: every value arrives intact with the Python type of its column (int, Decimal,
   float, date, datetime, timedelta, str, bytes: see dbferry.values), NULL is None and
   cursor.description names each column and its SQL type. In the stock dialogue values
   arrive as text (str, or bytes with encoding=None): its wire carries no types.
 - Without them (the stock dialogue): a NULL arrives as an empty value, the same as '', and
   cursor.description is None, as no column names are sent. A value holding the byte 0x03
   splits its field, and one holding 0x03 0x06 0x05 ends its row early; the driver reports
   the first as DataError (the row's width differs from the result's) and the second as
   InterfaceError (the connection is closed, being out of step). A value holding a NUL byte
   arrives only up to that byte.
 - A request is one line of at most 4998 bytes, without NUL bytes or the pair CR LF; its first
   word, and a statement's second word, are at most 90 bytes. Parameters never break those
   rules (see dbferry.request.literal); a statement that would is refused with InterfaceError
   before anything is sent, and the connection stays usable.
 - The first word decides what the gateway does: SELECT and SHOW start a result, a statement
   keyword of the build runs a statement, anything else is answered WRONG_OPERATOR
   (NotSupportedError). dbferry82 and dbferry8 run no SET, BEGIN, COMMIT or ROLLBACK, so their
   connections are in autocommit mode and commit() and rollback() do nothing;
   dbferry8 sends no affected-row count (rowcount -1).
 - Exceptions: see dbferry.exceptions for the mapping of every gateway reply.
"""

from __future__ import annotations

import datetime
import time
from collections.abc import Callable, Mapping
from typing import Any

from .connection import Connection, Cursor
from .exceptions import (DatabaseError, DataError, Error, IntegrityError, InterfaceError,
                         InternalError, NotSupportedError, OperationalError, ProgrammingError,
                         TLSError, Warning)
from .tls import TlsOptions, options_of

__all__ = [
    "apilevel", "threadsafety", "paramstyle", "connect", "Connection", "Cursor",
    "Warning", "Error", "InterfaceError", "DatabaseError", "DataError", "OperationalError",
    "IntegrityError", "InternalError", "ProgrammingError", "NotSupportedError", "TLSError",
    "TlsOptions", "Date", "Time", "Timestamp", "DateFromTicks", "TimeFromTicks", "TimestampFromTicks",
    "Binary", "STRING", "BINARY", "NUMBER", "DATETIME", "ROWID", "DEFAULT_PORT",
]

apilevel = "2.0"
# Threads may share the module, not connections.
threadsafety = 1
paramstyle = "qmark"

DEFAULT_PORT = 3310


def connect(host: str, port: int = DEFAULT_PORT, *, db_host: str = "localhost", user: str,
            password: str, database: str, timeout: float | None = None, tls: object = None,
            autocommit: bool = False, encoding: str | None = "utf-8",
            batches: bool = True, details: bool = True, early_wait: bool = True,
            conv: Mapping[str, Callable[[bytes], Any]] | None = None) -> Connection:
    """Connects to the gateway at host:port and logs in to database on the database server
    db_host (as the gateway sees it) as user.

    timeout (seconds, None: no limit) bounds each exchange with the gateway as a whole: the
    connection and login, each request and its reply, each row with its acknowledgements. A
    gateway that does not finish in time raises OperationalError and the connection is closed.
    tls: None or False for none; a TlsOptions (TLS when it names a CA file or is enabled), or
    True for TLS checked against the system's CA certificates. The gateway serves TLS on the
    addresses of its setting tls_listen. The handshake (at least TLS 1.2) checks that a CA of
    the options signed the gateway's certificate and that it carries the server name (host
    unless the options name one); a check that fails, or a gateway that asks for a client
    certificate the options do not give, raises TLSError (an OperationalError) with the
    reason. encoding decodes the values of rows (None: bytes).
    Unless batches=False the driver asks the gateway for batched results (in the login's
    send, no round trip of its own); where the gateway offers them, rows arrive many per
    round trip with every byte intact, cursor.description names the columns and their types,
    and NULL is None. A gateway that does not offer them (or a build of any kind that does not
    know the request) answers WRONG_OPERATOR and the driver goes on with the stock dialogue.

    Values of batched results have the Python type of their column (see dbferry.values);
    conv maps SQL type names ("DECIMAL", "DATE" ...) to functions of a value's bytes that
    replace the driver's conversion for those types. Unless details=False the driver asks for
    the reply details (in the same send): a gateway with reply_details on then gives each
    failure its database error number, SQLSTATE and message, and each statement its insert id
    and warning count. early_wait (default True) sends the WAIT for a stock result's next row
    with the answer to the row before, which saves two sends a row.

    The login words (db_host, user, password, database) cannot be empty or hold a blank, CR,
    LF or NUL, and are at most 90 bytes each: the login line cannot carry more. Errors never
    show the password.
    """
    return Connection(host, port, db_host=db_host, user=user, password=password,
                      database=database, timeout=timeout, autocommit=autocommit,
                      encoding=encoding, batches=batches, details=details,
                      early_wait=early_wait, conv=conv, tls=options_of(tls))


# ---- type objects and constructors (PEP 249) ----

Date = datetime.date
Time = datetime.time
Timestamp = datetime.datetime
Binary = bytes


def DateFromTicks(ticks: float) -> datetime.date:
    return Date(*time.localtime(ticks)[:3])


def TimeFromTicks(ticks: float) -> datetime.time:
    return Time(*time.localtime(ticks)[3:6])


def TimestampFromTicks(ticks: float) -> datetime.datetime:
    return Timestamp(*time.localtime(ticks)[:6])


class _TypeObject(frozenset):
    """Compares equal to each of its type names: the type codes of cursor.description with
    batched results (the stock dialogue sends no types)."""

    def __eq__(self, other: object) -> bool:
        return other in self if isinstance(other, str) else frozenset.__eq__(self, other)

    def __ne__(self, other: object) -> bool:
        return not self == other

    __hash__ = frozenset.__hash__


STRING = _TypeObject({"CHAR", "VARCHAR", "TEXT", "ENUM", "SET", "JSON", "UNKNOWN"})
BINARY = _TypeObject({"BINARY", "VARBINARY", "BLOB", "GEOMETRY"})
NUMBER = _TypeObject({"TINYINT", "SMALLINT", "MEDIUMINT", "INT", "BIGINT", "DECIMAL", "FLOAT",
                      "DOUBLE", "BIT"})
DATETIME = _TypeObject({"DATE", "TIME", "DATETIME", "TIMESTAMP", "YEAR"})
ROWID = _TypeObject(set())
