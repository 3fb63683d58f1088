"""Connections and cursors: the login, requests and their replies (with the reply details
where the gateway gives them), and the two result dialogues: the stock one (READY, then STRING /
WAIT / row / OK for each row, then END, or an early stop) and the batched one (a header, then
MORE k / ROWS m until END)."""

from __future__ import annotations

import collections
import contextlib
import enum
import weakref
from collections.abc import Callable, Iterator, Mapping, Sequence
from types import EllipsisType, TracebackType
from typing import Any

from . import exceptions as exc
from . import values, wire
from .exceptions import (DatabaseError, DataError, InterfaceError, NotSupportedError,
                         OperationalError, ProgrammingError, error_class)
from .request import (MAX_WORD_BYTES, QUERY_KEYWORDS, SESSION_KEYWORDS, build_line, first_word)
from .tls import TlsOptions

# How long closing waits for the gateway to confirm the logout when the connection has no
# timeout of its own.
CLOSE_TIMEOUT = 5.0

Row = tuple[Any, ...]


class _Phase(enum.Enum):
    IDLE = 0         # the next line we send is a request
    OWE_READY = 1    # BEGIN received: we answer READY, or stop
    OWE_ROW_ACK = 2  # a row received: we answer OK, or stop
    OWE_MORE = 3     # NEXT received in a batched result: we answer MORE k, or stop
    BATCH_DUE = 4    # MORE k sent: a batch (or the line that ends the result) is on its way

# The most rows asked for per batch of a batched result: the gateway's offer, up to this.
MAX_BATCH_ROWS = 100_000
# The longest message of ERROR_DETAILS taken; the gateway's are far shorter.
MAX_DETAILS_BYTES = 1 << 20


class Connection:
    """One logged-in session on a gateway; made by dbferry.connect().

    A connection is used by one thread at a time (threadsafety 1). Its cursors share its one
    wire: while one cursor's rows are still being read, a request of another cursor (or
    commit, rollback) first reads the rest of those rows into that cursor, so nested loops
    over two cursors work and no row is lost.
    """

    Warning = exc.Warning
    Error = exc.Error
    InterfaceError = exc.InterfaceError
    DatabaseError = exc.DatabaseError
    DataError = exc.DataError
    OperationalError = exc.OperationalError
    IntegrityError = exc.IntegrityError
    InternalError = exc.InternalError
    ProgrammingError = exc.ProgrammingError
    NotSupportedError = exc.NotSupportedError

    def __init__(self, host: str, port: int, *, db_host: str, user: str, password: str,
                 database: str, timeout: float | None, autocommit: bool,
                 encoding: str | None, batches: bool = True, details: bool = True,
                 early_wait: bool = True, conv: Mapping[str, Callable[[bytes], Any]] | None = None,
                 tls: TlsOptions | None = None) -> None:
        if timeout is not None and not timeout > 0:
            raise ProgrammingError("timeout is a number of seconds above 0, or None")
        line = _login_line(db_host, user, password, database)
        self.encoding = encoding
        self._phase = _Phase.IDLE
        self.conv = dict(conv) if conv is not None else None
        self._early_wait = early_wait
        # The cursor whose rows are on the wire, weakly: a cursor holds its connection, and a
        # connection dropped with its cursors must be freed at once, not by the cycle collector.
        self._reader_ref: Callable[[], Cursor | None] = lambda: None
        self._batched = False  # the gateway offered batched results
        self._batch_rows = 0  # the rows asked for per batch: the gateway's offer
        self._details = False  # the gateway sends the reply details
        # The last EXECUTE_OK's details: (affected rows, insert id, warnings), or None.
        self.last_ok_details: tuple[int, int, int] | None = None
        # Of the batched result being read: its columns, their converters, the rows of the
        # last batch not handed out yet, and what follows them: "more" batches, "end", or the
        # reply that ended it.
        self._columns: list[tuple[str, str]] = []
        self._convert: list[Callable[[bytes], Any] | None] = []
        self._batch: collections.deque[Any] = collections.deque()
        self._after: bytes = b"more"
        self._after_details: tuple[int, str, str] | None = None
        self._channel = wire.Channel(host, port, timeout, tls)
        # Closes the socket (which ends the gateway's session) when the connection is freed
        # without close(); the channel holds no reference back to the connection.
        self._finalizer = weakref.finalize(self, self._channel.close)
        try:
            self._log_in(line, batches, details)
            self._has_transactions, self._autocommit = self._choose_autocommit(autocommit)
        except BaseException:
            self._channel.close()
            raise

    @property
    def _reader(self) -> Cursor | None:
        return self._reader_ref()

    @_reader.setter
    def _reader(self, cursor: Cursor | None) -> None:
        self._reader_ref = (lambda: None) if cursor is None else weakref.ref(cursor)

    # ---- the session ----

    def _log_in(self, line: bytes, batches: bool, details: bool) -> None:
        # The request for the features rides in front of the login, in the same send.
        wanted = [w for w, on in ((wire.BATCHES, batches), (wire.DETAILS, details)) if on]
        ask = b" ".join([wire.ASK_FEATURES, *wanted])
        self._channel.send_request(ask + wire.LINE_END + line if wanted else line)
        if wanted:
            try:
                rows, offered_details = wire.features_offered(self._channel.read_line())
            except ValueError as e:
                raise self._channel.fail(InterfaceError(str(e))) from None
            if rows > 0:
                self._batched = batches
                self._batch_rows = min(rows, MAX_BATCH_ROWS)
            if offered_details:
                self._details = details
        reply = self._channel.read_line()
        if reply == wire.CONNECT_OK:
            return
        if reply == wire.CONNECT_NO:
            try:
                found = self._read_error_details()
            except exc.Error:
                found = None  # the refusal is the news, not a lost reason
            self._channel.close()
            reason = "" if found is None else f": ({found[0]}) {found[2]}"
            raise OperationalError(
                "the gateway refused the login (CONNECTDB_NO): the database server, user, "
                "password or database was not accepted" + reason, reply=reply.decode(),
                code=None if found is None else found[0] or None,
                sqlstate=None if found is None else found[1])
        raise self._channel.fail(InterfaceError(
            "unexpected reply to the login: " + wire.printable(reply)))

    def _choose_autocommit(self, on: bool) -> tuple[bool, bool]:
        # The builds that run SET have transactions; the others answer WRONG_OPERATOR and run
        # every statement in the database's own autocommit mode.
        try:
            self._statement(b"SET autocommit=" + (b"1" if on else b"0"))
        except NotSupportedError:
            return False, True
        return True, on

    @property
    def autocommit(self) -> bool:
        """Whether every statement is committed at once. False after connect() unless asked
        otherwise, as PEP 249 wants; always True on the builds that run neither SET nor
        COMMIT (dbferry82, dbferry8), where setting it to False raises NotSupportedError."""
        self._check_open()
        return self._autocommit

    @autocommit.setter
    def autocommit(self, on: bool) -> None:
        self._check_open()
        if not self._has_transactions:
            if not on:
                raise NotSupportedError("this gateway build runs every statement in "
                                        "autocommit mode (it answers SET with WRONG_OPERATOR)")
            return
        self._statement(b"SET autocommit=" + (b"1" if on else b"0"))
        self._autocommit = bool(on)

    def commit(self) -> None:
        """Sends COMMIT. Does nothing on the builds without transactions (dbferry82, dbferry8),
        where every statement is committed as it runs."""
        self._check_open()
        if self._has_transactions:
            self._statement(b"COMMIT")

    def rollback(self) -> None:
        """Sends ROLLBACK. Does nothing on the builds without transactions, whose connections
        are always in autocommit mode: there is nothing to roll back."""
        self._check_open()
        if self._has_transactions:
            self._statement(b"ROLLBACK")

    def cursor(self) -> Cursor:
        self._check_open()
        return Cursor(self)

    @property
    def batched(self) -> bool:
        """Whether the gateway offered batched results at login, so that queries take that
        dialogue (rows many per round trip, NULL as None, cursor.description filled)."""
        return self._batched

    @property
    def details(self) -> bool:
        """Whether the gateway sends the reply details (error codes, SQLSTATE and messages,
        insert ids and warning counts) that the driver asked for at login."""
        return self._details

    @property
    def closed(self) -> bool:
        return not self._channel.is_open

    def close(self) -> None:
        """Logs out (DISCONNECTDB) and closes the socket; uncommitted work is rolled back by
        the database. A pending result is stopped first. Closing twice does nothing, and
        a connection that is already lost is just let go."""
        if not self._channel.is_open:
            return
        try:
            with self._exchange(self._channel.timeout or CLOSE_TIMEOUT):
                self._stop_reader(buffer=False)
                self._channel.send_request(wire.DISCONNECT)
                self._channel.read_line()
        except exc.Error:
            pass
        finally:
            self._channel.close()

    def __enter__(self) -> Connection:
        return self

    def __exit__(self, kind: type[BaseException] | None, value: BaseException | None,
                 traceback: TracebackType | None) -> None:
        """Commits when the block ended normally (and the connection has transactions and is
        not in autocommit mode) or rolls back when it raised, then closes."""
        try:
            if self._channel.is_open and self._has_transactions and not self._autocommit:
                if kind is None:
                    self.commit()
                else:
                    try:
                        self.rollback()
                    except exc.Error:
                        pass
        finally:
            self.close()

    def _check_open(self) -> None:
        if not self._channel.is_open:
            raise InterfaceError(self._channel.closed_reason)

    @contextlib.contextmanager
    def _exchange(self, timeout: float | None | EllipsisType = ...) -> Iterator[None]:
        """One exchange with the gateway under a deadline of its own (the connection's timeout
        unless given). When anything but this driver's own errors cuts it short (an
        interrupt, say), the dialogue is left at an unknown step, so the connection is
        closed: a later request must never read the reply of an earlier one."""
        self._channel.start(timeout)
        try:
            yield
        except exc.Error:
            raise
        except BaseException as e:
            self._channel.fail(InterfaceError(
                f"an exchange with the gateway was cut short by {type(e).__name__}"))
            raise

    # ---- requests ----

    def _statement(self, line: bytes) -> int | None:
        """Runs a request that is no query; its affected-row count (None: not sent)."""
        self._stop_reader(buffer=True)
        with self._exchange():
            kind, count = self._request(line)
        if kind != "count":
            raise self._channel.fail(InterfaceError(
                "the gateway started a result for a statement"))
        return count

    def _request(self, line: bytes) -> tuple[str, int | None]:
        """Sends line and reads its reply: ("rows", None) when a result dialogue has begun,
        ("count", count) for a statement that ran; any failure reply raises its exception."""
        self._channel.send_request(line)
        reply = self._channel.read_line()
        if self._begin_result(reply):
            return "rows", None
        if reply.startswith(wire.EXECUTE_OK):
            count = self._count(reply)
            self.last_ok_details = self._read_ok_details() if self._details else None
            return "count", count
        raise self._failure(reply, line)

    def _count(self, reply: bytes) -> int | None:
        try:
            return wire.statement_count(reply)
        except ValueError:
            raise self._channel.fail(InterfaceError(
                "unexpected reply to a statement: " + wire.printable(reply))) from None

    def _read_ok_details(self) -> tuple[int, int, int]:
        """OK_DETAILS <affected rows> <insert id> <warnings>, which follows every EXECUTE_OK."""
        line = self._channel.read_line()
        fields = line[len(wire.OK_DETAILS):].split(b" ")
        if line.startswith(wire.OK_DETAILS) and len(fields) == 3 and \
                fields[0].removeprefix(b"-").isdigit() and fields[1].isdigit() and \
                fields[2].isdigit():
            return int(fields[0]), int(fields[1]), int(fields[2])
        raise self._channel.fail(InterfaceError(
            "unexpected reply details of a statement: " + wire.printable(line)))

    def _read_error_details(self) -> tuple[int, str, str] | None:
        """ERROR_DETAILS <code> <sqlstate> and its framed message, which follow every failure
        reply when the gateway sends details: (code, sqlstate, message); None without them."""
        if not self._details:
            return None
        line = self._channel.read_line()
        fields = line[len(wire.ERROR_DETAILS):].split(b" ")
        if not (line.startswith(wire.ERROR_DETAILS) and len(fields) == 2 and
                fields[0].isdigit() and len(fields[1]) == 5 and fields[1].isalnum()):
            raise self._channel.fail(InterfaceError(
                "unexpected reply details of a failure: " + wire.printable(line)))
        length = int.from_bytes(self._channel.read_exact(4), "big")
        if length > MAX_DETAILS_BYTES:
            raise self._channel.fail(InterfaceError(
                f"the gateway sent an error message longer than {MAX_DETAILS_BYTES} bytes"))
        message = self._channel.read_exact(length).decode("utf-8", "replace")
        return int(fields[0]), fields[1].decode("ascii"), message

    def _failure(self, reply: bytes, line: bytes) -> Exception:
        word = reply.decode("latin-1")
        if reply in (wire.EXECUTE_NO, wire.ERROR_SELECT):
            found = self._read_error_details()
            if found is not None:
                code, sqlstate, message = found
            else:
                # The request failed in the database, so the database's last error is its
                # error.
                sqlstate = None
                code, message = self._last_database_error()
            if not code:
                message = ("the database refused the statement (EXECUTE_NO)"
                           if reply == wire.EXECUTE_NO else
                           "the database refused the query (ERROR SELECT)") + \
                    (f": {message}" if message else "")
                code = None
            else:
                message = f"({code}) {message}"
            return error_class(code, DatabaseError)(message, code=code, reply=word,
                                                    sqlstate=sqlstate)
        if reply == wire.ERROR_STORE:
            # The query ran and gave no result to store (SELECT ... INTO), or the result was
            # lost; without details the database's last error may belong to an earlier
            # request, so it is not asked for.
            found = self._read_error_details()
            return OperationalError("the query ran but the gateway could not store a result "
                                    "(ERROR STORE)" + _reason(found), reply=word,
                                    code=found[0] or None if found else None,
                                    sqlstate=found[1] if found else None)
        if reply == wire.DROP_REFUSED:
            found = self._read_error_details()
            return NotSupportedError(
                "the gateway refuses to drop a database (Cannot drop database)", reply=word,
                sqlstate=found[1] if found else None)
        if reply == wire.WRONG_OPERATOR:
            first = first_word(line) or "(a word of non-ASCII bytes)"
            return NotSupportedError(f"this gateway build does not run requests that start "
                                     f"with {first} (WRONG_OPERATOR)", reply=word)
        return self._channel.fail(InterfaceError(
            "unexpected reply to a request: " + wire.printable(reply)))

    def _last_database_error(self) -> tuple[int | None, str]:
        """The database's last error of this session, asked for with SHOW ERRORS (which leaves
        the session as it is), or (None, "") when the database names none."""
        with self._exchange():
            self._channel.send_request(b"SHOW ERRORS")
            reply = self._channel.read_line()
            if not self._begin_result(reply):
                if reply in (wire.ERROR_SELECT, wire.ERROR_STORE):
                    self._read_error_details()
                    return None, ""
                if reply == wire.WRONG_OPERATOR:
                    return None, ""
                raise self._channel.fail(InterfaceError(
                    "unexpected reply to SHOW ERRORS: " + wire.printable(reply)))
            # The first error is the one the statement failed with; later ones follow from it.
            code, message = None, ""
            while (fields := self._advance()) is not None:
                if isinstance(fields, values.BadRow):
                    continue
                fields = [_text(f) for f in fields]
                if code is None and len(fields) >= 3 and fields[0] == "Error" and \
                        fields[1].isdigit():
                    code = int(fields[1])
                    message = "\x03".join(fields[2:])
            return code, message

    # ---- the result dialogue ----

    def _begin_result(self, reply: bytes) -> bool:
        """Starts the result dialogue that reply opens: BEGIN, or in a batched connection
        COLUMNS and its header; False for any other reply."""
        if reply == wire.BEGIN:
            self._phase = _Phase.OWE_READY
            self._columns = []
            return True
        if not (self._batched and reply.startswith(wire.COLUMNS)
                and reply[len(wire.COLUMNS):].isdigit()):
            return False
        columns = []
        for _ in range(int(reply[len(wire.COLUMNS):])):
            name, kind = self._channel.read_framed(), self._channel.read_framed()
            if name is None or kind is None:
                raise self._channel.fail(InterfaceError("a column of the header is NULL"))
            columns.append((name.decode("utf-8", "replace"), kind.decode("ascii", "replace")))
        if not columns:
            raise self._channel.fail(InterfaceError("the gateway sent a header of no columns"))
        self._columns = columns
        self._convert = values.converters([kind for _, kind in columns], self.encoding,
                                          self.conv)
        self._batch.clear()
        self._read_after(self._channel.read_line())
        return True

    def _read_after(self, line: bytes, ask: bool = True) -> None:
        """Takes the line after a header or a batch: NEXT (and asks for the next batch at once,
        so that the gateway builds it while this one is used), END or an error reply."""
        if line == wire.NEXT:
            self._phase, self._after = _Phase.OWE_MORE, b"more"
            if ask:
                self._channel.send_line(wire.MORE + str(self._batch_rows).encode())
                self._phase = _Phase.BATCH_DUE
        elif line in (wire.END, wire.ERROR_STORE, wire.ERROR_SELECT):
            self._phase, self._after = _Phase.IDLE, line
            if line != wire.END:
                self._after_details = self._read_error_details()
        else:
            raise self._channel.fail(InterfaceError(
                "unexpected line in a result: " + wire.printable(line)))

    def _receive_batch(self, ask: bool = True) -> None:
        """Reads the batch asked for: ROWS m and m rows, then the line after them; or, where
        the result ended at a limit or failed right where the batch would start, that line."""
        line = self._channel.read_line()
        self._phase = _Phase.OWE_MORE
        try:
            rows = wire.batch_row_count(line, self._batch_rows)
        except ValueError as e:
            raise self._channel.fail(InterfaceError(str(e))) from None
        if rows is not None:
            self._batch.extend(self._channel.read_rows(rows, self._convert))
            line = self._channel.read_line()
        elif line == wire.NEXT:
            raise self._channel.fail(InterfaceError(
                "the gateway sent an empty batch that is not the last"))
        self._read_after(line, ask)

    def _advance_batched(self) -> Any:
        while not self._batch:
            if self._after == wire.END:
                return None
            if self._after != b"more":
                reply, self._after = self._after, wire.END
                raise self._result_failure(reply, self._after_details)
            self._receive_batch()
        return self._batch.popleft()

    def take_batch(self) -> list[Any]:
        """Every row of the batched result that has arrived and not been handed out, after
        receiving the next batch when none is left; [] when the result has ended."""
        if not self._batch:
            row = self._advance_batched()
            if row is None:
                return []
            self._batch.appendleft(row)
        rows = list(self._batch)
        self._batch.clear()
        return rows

    @property
    def result_complete(self) -> bool:
        """Whether every row of the result being read has arrived (its END has come)."""
        return self._phase is _Phase.IDLE and self._after == wire.END

    def _advance(self) -> Any:
        """Answers the step the gateway waits for and returns the next row (its fields in the
        stock dialogue, a tuple of typed values in the batched one), or None when the result
        has ended (the connection is then idle)."""
        if self._columns:
            return self._advance_batched()
        # With early_wait the answer carries the WAIT for the next row: the gateway then sends
        # STRING and the row at once, and takes the WAIT as the line it reads after END.
        waited = self._early_wait
        answer = wire.READY if self._phase is _Phase.OWE_READY else wire.ROW_OK
        self._channel.send_line(answer + wire.LINE_END + wire.WAIT if waited else answer)
        line = self._channel.read_line()
        if line == wire.STRING:
            if not waited:
                self._channel.send_line(wire.WAIT)
            fields = self._channel.read_row()
            self._phase = _Phase.OWE_ROW_ACK
            return fields
        if line == wire.END:
            # The gateway reads one line after END and answers nothing.
            if not waited:
                self._channel.send_line(wire.END_OK)
            self._phase = _Phase.IDLE
            return None
        if line in (wire.ERROR_STORE, wire.ERROR_SELECT) and answer == wire.ROW_OK:
            # A streamed result the gateway could not read to its end; it now reads requests,
            # so a WAIT sent ahead is read as one and answered WRONG_OPERATOR.
            self._phase = _Phase.IDLE
            found = self._read_error_details()
            if waited:
                stray = self._channel.read_line()
                if stray != wire.WRONG_OPERATOR:
                    raise self._channel.fail(InterfaceError(
                        "unexpected reply to the WAIT sent ahead: " + wire.printable(stray)))
            raise self._result_failure(line, found)
        raise self._channel.fail(InterfaceError(
            "unexpected line in a result: " + wire.printable(line)))

    def _result_failure(self, reply: bytes,
                        found: tuple[int, str, str] | None) -> Exception:
        """The exception for a result that ended with a failure reply after some of its rows,
        which a gateway streaming results sends when the database fails the query midway. The
        database's reason is in the reply details, or else asked for as after a refused query:
        ERROR SELECT (the gateway's statement_timeout stopped the query) raises by its code,
        ERROR STORE OperationalError."""
        if found is not None:
            code, sqlstate, message = found[0] or None, found[1], found[2]
        else:
            sqlstate = None
            code, message = self._last_database_error()
        reason = "" if code is None else f": ({code}) {message}"
        if reply == wire.ERROR_SELECT:
            return error_class(code, DatabaseError)(
                "the database stopped the query (ERROR SELECT)" + reason, code=code,
                reply=reply.decode(), sqlstate=sqlstate)
        return OperationalError("the gateway could not read the whole result (ERROR STORE)"
                                + reason, code=code, reply=reply.decode(), sqlstate=sqlstate)

    def _stop(self) -> None:
        """Ends a pending result early: any answer but the expected one stops the gateway's row
        loop; it sends nothing more and takes our next line as a request. A batch asked for
        ahead is read and dropped first (unless it was the last)."""
        if self._phase is _Phase.BATCH_DUE:
            self._receive_batch(ask=False)
        self._batch.clear()
        self._after = wire.END
        if self._phase is not _Phase.IDLE:
            self._phase = _Phase.IDLE
            self._channel.send_line(wire.STOP)

    def _stop_reader(self, buffer: bool) -> None:
        """Frees the wire for a new request: the rows of the cursor still reading are read
        into it (buffer) or stopped."""
        reader = self._reader
        if reader is None:
            if self._phase is not _Phase.IDLE:
                # Rows of a cursor that is gone: nobody can read them.
                with self._exchange():
                    self._stop()
            return
        if buffer:
            reader._buffer_rest()
        else:
            reader._leave_wire()
            self._stop()


def _text(value: Any) -> str:
    return value.decode("utf-8", "replace") if isinstance(value, (bytes, bytearray)) \
        else str(value)


def _reason(found: tuple[int, str, str] | None) -> str:
    return "" if found is None or not found[2] else f": ({found[0]}) {found[2]}"


def _login_line(db_host: str, user: str, password: str, database: str) -> bytes:
    """CONNECTDB with its four words, checked before anything is sent."""
    line = wire.CONNECT
    for value, what in ((db_host, "database host"), (user, "user name"),
                        (password, "password"), (database, "database name")):
        if not isinstance(value, str):
            raise ProgrammingError(f"the {what} must be a str, not {type(value).__name__}")
        try:
            data = value.encode("utf-8")
        except UnicodeEncodeError:
            raise InterfaceError(f"the {what} cannot be encoded as UTF-8") from None
        # The message names the word, never its value: it may be the password.
        if not data:
            raise InterfaceError(f"the {what} is empty, which the login line cannot carry")
        if len(data) > MAX_WORD_BYTES:
            raise InterfaceError(f"the {what} is longer than {MAX_WORD_BYTES} bytes, which "
                                 "the gateway refuses by ending the connection")
        if any(b in data for b in b" \r\n\0"):
            raise InterfaceError(f"the {what} holds a blank, CR, LF or NUL, which the login "
                                 "line cannot carry")
        line += b" " + data
    return line


class Cursor:
    """Runs statements and queries on a connection and hands out a query's rows as they come.

    Rows stream: fetchone() reads one row from the gateway (in the stock dialogue), or one
    batch of many rows (in the batched one), as they are needed. Closing the cursor, or running
    another statement on it, before the last row stops the result early, and the connection is
    ready for its next request.

    Each row is a tuple of the row's values in column order. With batched results each value
    has the Python type of its column's SQL type (see dbferry.values: int, Decimal, float,
    date, datetime, timedelta, str, bytes) and NULL is None. In the stock dialogue the wire
    carries no types: every value is str (decoded with the connection's encoding, or bytes with
    encoding=None), and a NULL arrives as '', the same as an empty text.
    """

    def __init__(self, connection: Connection) -> None:
        self.connection = connection
        self.arraysize = 1
        self.rowcount = -1
        self._closed = False
        self._has_result = False
        self._on_wire = False  # rows of this cursor's result are still with the gateway
        self._buffered: collections.deque[Any] = collections.deque()
        self._rows_read = 0
        self._width: int | None = None
        self._description: tuple[tuple[Any, ...], ...] | None = None
        self._failure: exc.Error | None = None  # what ended the buffered result's rows
        self._lastrowid: int | None = None
        self._ask_last_insert_id = False

    @property
    def description(self) -> tuple[tuple[Any, ...], ...] | None:
        """The columns of the last query's result with batched results: for each (name,
        type_code, None, None, None, None, None), type_code the SQL type's name ("INT",
        "VARCHAR" ...), which compares equal to the module's type object for it (dbferry.NUMBER,
        STRING, BINARY, DATETIME); the header gives no sizes, precision, scale or nullability.
        None for a statement, and in the stock dialogue, which sends no column names or
        types."""
        return self._description

    @property
    def lastrowid(self) -> int | None:
        """The AUTO_INCREMENT value the last INSERT of this cursor generated: from the reply
        details where the gateway sends them (0 when the statement generated none), else
        asked for with one SELECT LAST_INSERT_ID() the first time it is read after an INSERT
        (the session's last generated value, which an INSERT that generates none leaves as
        it was). None when the last statement was no INSERT or the value cannot be had."""
        if self._ask_last_insert_id:
            self._ask_last_insert_id = False
            self._check_open()
            with self.connection.cursor() as cur:
                row = cur.execute("SELECT LAST_INSERT_ID()").fetchone()
            self._lastrowid = None if row is None else int(row[0])
        return self._lastrowid

    def callproc(self, procname: str, parameters: Sequence[Any] = ()) -> Sequence[Any]:
        """Not offered: the gateway runs only requests whose first word is SELECT, SHOW or a
        statement keyword of its build, and CALL is none of them."""
        raise NotSupportedError("the gateway does not run stored procedures: CALL is no "
                                "request it knows (it answers WRONG_OPERATOR)")

    def nextset(self) -> None:
        """Returns None: a request gives at most one result."""
        self._check_open()
        return None

    def execute(self, operation: str, parameters: Sequence[Any] | None = None) -> Cursor:
        """Runs one statement or query; parameters fill its `?` marks (paramstyle qmark).

        A text whose first word is SELECT or SHOW starts a result to fetch from. rowcount is
        then -1 until every row has arrived from the gateway (with batched results: the batch
        that holds the last row), and the number of rows after that; for a statement it is the
        affected-row count where the gateway build sends one (dbferry8 sends none: -1, unless
        the reply details give it). Returns the cursor.
        """
        self._check_open()
        line = build_line(operation, parameters)
        first = first_word(line)
        if first in SESSION_KEYWORDS:
            raise ProgrammingError("CONNECTDB and DISCONNECTDB are the driver's own: use "
                                   "connect() and close()")
        self._discard()
        conn = self.connection
        conn._stop_reader(buffer=True)
        self.rowcount = -1
        self._width = None
        self._rows_read = 0
        self._lastrowid = None
        self._ask_last_insert_id = False
        with conn._exchange():
            kind, count = conn._request(line)
        self._description = None
        if kind == "rows":
            if conn._columns:
                self._description = tuple((name, kind_, None, None, None, None, None)
                                          for name, kind_ in conn._columns)
            self._has_result = True
            self._on_wire = True
            conn._reader = self
            if conn._phase is _Phase.BATCH_DUE:
                # The first batch was asked for with the header: take it now, so that a
                # result of one batch is whole (and its rowcount known) when execute returns.
                with conn._exchange():
                    conn._receive_batch()
            self._note_complete()
        else:
            self._took_count(count, first)
        return self

    def _took_count(self, count: int | None, first: str | None) -> None:
        details = self.connection.last_ok_details
        if details is not None:
            count = details[0]
        if count is not None:
            self.rowcount = count
        if first == "INSERT":
            if details is not None:
                self._lastrowid = details[1]
            else:
                self._ask_last_insert_id = True

    def executemany(self, operation: str, seq_of_parameters: Sequence[Sequence[Any]]) -> Cursor:
        """Runs a statement once for each parameter sequence. Every line is built and checked
        before the first is sent, so a bad parameter runs none. rowcount is the sum of the
        affected-row counts, or -1 when the build sends none. A query is refused: its rows
        would have nowhere to go."""
        self._check_open()
        lines = [build_line(operation, parameters) for parameters in seq_of_parameters]
        if any(first_word(line) in QUERY_KEYWORDS | SESSION_KEYWORDS for line in lines):
            raise ProgrammingError("executemany runs statements; run a query with execute()")
        self._discard()
        self.rowcount = -1
        self._lastrowid = None
        self._ask_last_insert_id = False
        total: int | None = 0
        for line in lines:
            count = self.connection._statement(line)
            details = self.connection.last_ok_details
            if details is not None:
                count = details[0]
            total = None if count is None or total is None else total + count
            self._took_count(None, first_word(line))
        self.rowcount = -1 if total is None else total
        return self

    def fetchone(self) -> Row | None:
        """The next row, or None when no row is left."""
        self._check_open()
        if self._buffered:
            return self._row(self._buffered.popleft())
        if self._failure is not None:
            failure, self._failure = self._failure, None
            raise failure
        if not self._has_result:
            raise ProgrammingError("there is no result to fetch from: the last execute ran no "
                                   "query")
        if not self._on_wire:
            return None
        with self.connection._exchange():
            fields = self._next_fields()
        return None if fields is None else self._row(fields)

    def fetchmany(self, size: int | None = None) -> list[Row]:
        """Up to size rows (arraysize when not given); fewer when the result ends."""
        rows = []
        for _ in range(self.arraysize if size is None else size):
            row = self.fetchone()
            if row is None:
                break
            rows.append(row)
        return rows

    def fetchall(self) -> list[Row]:
        """Every row that is left."""
        conn = self.connection
        if not (self._on_wire and conn._columns and not self._buffered) or \
                self._failure is not None:
            rows = []
            while (row := self.fetchone()) is not None:
                rows.append(row)
            return rows
        # A batched result: whole batches at a time.
        self._check_open()
        rows = []
        while self._on_wire:
            with conn._exchange():
                try:
                    batch = conn.take_batch()
                except exc.Error:
                    self._leave_wire()
                    raise
            if not batch:
                self._leave_wire()
                break
            self._rows_read += len(batch)
            if any(isinstance(row, values.BadRow) for row in batch):
                for row in batch:
                    self._buffered.append(row)
                rows += self.fetchmany(len(batch))
            else:
                rows += batch
            self._note_complete()
        self.rowcount = self._rows_read
        return rows

    def __iter__(self) -> Iterator[Row]:
        return self

    def __next__(self) -> Row:
        row = self.fetchone()
        if row is None:
            raise StopIteration
        return row

    def setinputsizes(self, sizes: Any) -> None:
        """Does nothing: parameters are sent as literals."""

    def setoutputsize(self, size: Any, column: int | None = None) -> None:
        """Does nothing: every value arrives whole."""

    def close(self) -> None:
        """Closes the cursor; a result still being read is stopped, so the connection stays
        usable. Closing twice does nothing."""
        if self._closed:
            return
        self._closed = True
        if self.connection._channel.is_open:
            try:
                self._discard()
            except exc.Error:
                pass  # the connection is closed by the failure and says why when next used
        self._buffered.clear()

    def __enter__(self) -> Cursor:
        return self

    def __exit__(self, kind: type[BaseException] | None, value: BaseException | None,
                 traceback: TracebackType | None) -> None:
        self.close()

    # ---- inside ----

    def _check_open(self) -> None:
        if self._closed:
            raise InterfaceError("the cursor is closed")
        self.connection._check_open()

    def _note_complete(self) -> None:
        # Once the last batch has arrived the number of rows is known.
        conn = self.connection
        if self._on_wire and conn._columns and conn.result_complete:
            self.rowcount = self._rows_read + len(conn._batch) + len(self._buffered)

    def _next_fields(self) -> Any:
        try:
            fields = self.connection._advance()
        except exc.Error:
            # The result is over: its failure ended it, or the connection is closed.
            self._leave_wire()
            raise
        if fields is None:
            self._leave_wire()
            self.rowcount = self._rows_read
        else:
            self._rows_read += 1
            self._note_complete()
        return fields

    def _leave_wire(self) -> None:
        self._on_wire = False
        if self.connection._reader is self:
            self.connection._reader = None

    def _buffer_rest(self) -> None:
        while self._on_wire:
            try:
                with self.connection._exchange():
                    fields = self._next_fields()
            except exc.Error as e:
                # The failure belongs to this cursor's result: its fetch raises it after the
                # rows read before it, not the request that needed the wire.
                self._failure = e
                return
            if fields is not None:
                self._buffered.append(fields)

    def _discard(self) -> None:
        """Forgets this cursor's result, stopping it on the wire when rows are pending."""
        self._buffered.clear()
        self._failure = None
        self._has_result = False
        if self._on_wire:
            self._leave_wire()
            with self.connection._exchange():
                self.connection._stop()

    def _row(self, fields: Any) -> Row:
        if isinstance(fields, tuple):
            return fields  # a batched row, its values converted already
        if isinstance(fields, values.BadRow):
            raise fields.error()
        # Every row of a result has the same number of fields, so a row with another number
        # was broken by a value holding the field end 0x03, which the wire cannot tell apart.
        if self._width is None:
            self._width = len(fields)
        elif len(fields) != self._width:
            raise DataError(f"a row arrived with {len(fields)} fields where the result has "
                            f"{self._width}: one of its values holds the byte 0x03, which the "
                            "gateway's row format cannot carry")
        encoding = self.connection.encoding
        if encoding is None:
            return tuple(fields)
        try:
            return tuple(field.decode(encoding) for field in fields)
        except UnicodeDecodeError:
            raise DataError(f"a value of the row is not {encoding} text; connect with "
                            "encoding=None to receive the bytes") from None
