"""One connection's byte stream to the gateway: request lines out, reply lines and rows in,
every exchange bounded by a deadline, and any fault of the stream closing the connection.

The words of the protocol are here too. Reads are buffered (the gateway sends nothing between
its reply and our next line, so nothing is read ahead across requests).
"""

from __future__ import annotations

import socket
import ssl
import time
from types import EllipsisType

from . import tls as tls_session
from . import values
from .exceptions import InterfaceError, OperationalError

try:
    from ._speedups import decode_rows
except ImportError:  # built without a C compiler: the same decoding in Python
    decode_rows = values.decode_rows

LINE_END = b"\r\n"
FIELD_END = b"\x03"
ROW_END = b"\x06\x05"
# No reply of the gateway comes near this; a longer line is no reply.
MAX_REPLY_BYTES = 4096
# A guard against a peer that never sends a row end.
MAX_ROW_BYTES = 64 << 20

# Requests and answers of the client.
CONNECT = b"CONNECTDB"
DISCONNECT = b"DISCONNECTDB"
READY = b"READY"
WAIT = b"WAIT"
ROW_OK = b"OK"
END_OK = b"OK_END"
# Any answer other than the expected one ends a result dialogue; this is the one we send.
STOP = b"STOP"

# Replies of the gateway.
CONNECT_OK = b"CONNECTDB_OK"
CONNECT_NO = b"CONNECTDB_NO"
EXECUTE_OK = b"EXECUTE_OK"
EXECUTE_NO = b"EXECUTE_NO"
DROP_REFUSED = b"Cannot drop database"
WRONG_OPERATOR = b"WRONG_OPERATOR"
DISCONNECT_OK = b"DISCONNECTDB_OK"
ERROR_SELECT = b"ERROR SELECT"
ERROR_STORE = b"ERROR STORE"
BEGIN = b"BEGIN"
# The negotiated features: the request that asks for them, its reply and the feature words.
ASK_FEATURES = b"DBFERRY-FEATURES"
FEATURES_ON = b"FEATURES_ON"
BATCHES = b"BATCHES"
DETAILS = b"DETAILS"
# The reply details that follow every failure reply and every EXECUTE_OK with DETAILS on.
ERROR_DETAILS = b"ERROR_DETAILS "
OK_DETAILS = b"OK_DETAILS "
# The batched result dialogue.
COLUMNS = b"COLUMNS "
ROWS = b"ROWS "
NEXT = b"NEXT"
MORE = b"MORE "
NULL_LENGTH = 0xFFFFFFFF
STRING = b"STRING"
END = b"END"

_CHUNK = 256 * 1024

# The range of an affected-row count, as the C++ client reads it (a signed 64-bit number).
_COUNT_RANGE = range(-(1 << 63), 1 << 63)


# The rules by which a reply line is read, the same as the C++ client's (client/wire.h); both are
# tested on the shared cases of protocol/wire_cases.txt.

def statement_count(reply: bytes) -> int | None:
    """The affected-row count of an EXECUTE_OK reply: the decimal after its comma, or None for
    EXECUTE_OK alone. ValueError for any other form (a sign, no digits, out of range)."""
    if not reply.startswith(EXECUTE_OK):
        raise ValueError("no EXECUTE_OK")
    rest = reply[len(EXECUTE_OK):]
    if not rest:
        return None
    digits = rest[1:]
    # Digits, with at most a leading minus (isdigit() refuses "+", blanks and a second "-").
    if rest[:1] == b"," and digits.removeprefix(b"-").isdigit() \
            and int(digits) in _COUNT_RANGE:
        return int(digits)
    raise ValueError("an EXECUTE_OK count out of form")


def batch_row_count(line: bytes, asked: int) -> int | None:
    """The row count of a batch's first line "ROWS m": m when 1 <= m <= asked; None when the
    line is no ROWS line (END, NEXT or a failure reply in its place). ValueError for a ROWS
    line with any other count."""
    if not line.startswith(ROWS):
        return None
    digits = line[len(ROWS):]
    if not digits.isdigit():
        raise ValueError("unexpected line in a result: " + printable(line))
    rows = int(digits)
    if not 0 < rows <= asked:
        raise ValueError(f"the gateway sent a batch of {rows} rows for {asked} asked")
    return rows


def features_offered(offer: bytes) -> tuple[int, bool]:
    """The features a reply to DBFERRY-FEATURES turns on: the most rows of a batch (0: no
    batches) and whether reply details are given. ValueError for a reply that is neither
    FEATURES_ON nor WRONG_OPERATOR."""
    if offer == WRONG_OPERATOR:
        return 0, False
    words = offer.split(b" ")
    if words[0] != FEATURES_ON:
        raise ValueError("unexpected reply to the request for features: " + printable(offer))
    rows, details = 0, False
    for w in words[1:]:
        count = w[len(BATCHES) + 1:]
        if w.startswith(BATCHES + b":") and count.isdigit() and int(count) > 0:
            rows = int(count)
        elif w == DETAILS:
            details = True
    return rows, details


def printable(data: bytes, limit: int = 60) -> str:
    """data for a message: quoted, unprintable bytes as \\xNN, cut after limit bytes."""
    shown = "".join(chr(b) if 0x20 <= b < 0x7F and b not in b'"\\' else f"\\x{b:02x}"
                    for b in data[:limit])
    return f'"{shown}"' + ("..." if len(data) > limit else "")


class Channel:
    """The socket of one connection. `timeout` (seconds, None for none) bounds each exchange
    as a whole: start() sets the deadline, and every send and receive until the next start()
    waits only for what is left of it, so a peer that trickles bytes cannot stretch it.
    With tls the connection runs the TLS handshake, within the same deadline, before anything
    else crosses it."""

    def __init__(self, host: str, port: int, timeout: float | None,
                 tls: tls_session.TlsOptions | None = None) -> None:
        self.timeout = timeout
        self._deadline: float | None = None
        self._buffer = bytearray()
        self._socket: socket.socket | None = None
        self.closed_reason = "the connection is closed"
        self.start()
        try:
            self._socket = socket.create_connection(
                (host, port), timeout=self._left())
        except socket.timeout:
            raise OperationalError(f"timed out connecting to the gateway at {host}:{port}") \
                from None
        except OSError as e:
            raise OperationalError(
                f"cannot connect to the gateway at {host}:{port}: {e.strerror or e}") from None
        # The gateway never answers OK_END, so without this the next request would wait for
        # a delayed acknowledgement.
        self._socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if tls is not None:
            plain, self._socket = self._socket, None
            try:
                self._socket = tls_session.start(plain, tls, host, self._left())
            except BaseException:
                plain.close()
                raise

    @property
    def is_open(self) -> bool:
        return self._socket is not None

    def start(self, timeout: float | None | EllipsisType = ...) -> None:
        """Starts an exchange: its deadline is timeout (default: the connection's) from now."""
        limit = self.timeout if timeout is ... else timeout
        self._deadline = None if limit is None else time.monotonic() + limit

    def _left(self) -> float | None:
        if self._deadline is None:
            return None
        left = self._deadline - time.monotonic()
        if left <= 0:
            raise socket.timeout()
        return left

    def close(self) -> None:
        if self._socket is not None:
            self._socket.close()
            self._socket = None
        self._buffer.clear()

    def fail(self, error: Exception) -> Exception:
        """Closes the connection (the two sides are out of step for good) and returns error;
        closed_reason tells later users what ended it."""
        self.close()
        self.closed_reason = f"the connection is closed: {error}"
        return error

    def _live_socket(self) -> socket.socket:
        if self._socket is None:
            raise InterfaceError(self.closed_reason)
        return self._socket

    def send_line(self, data: bytes | bytearray) -> None:
        """Sends data followed by CR LF."""
        sock = self._live_socket()
        out = memoryview(bytes(data) + LINE_END)
        try:
            while out:
                sock.settimeout(self._left())
                out = out[sock.send(out):]
        except socket.timeout:
            raise self.fail(OperationalError("timed out sending to the gateway")) from None
        except ssl.SSLError as e:
            raise self.fail(tls_session.failure(e)) from None
        except OSError as e:
            raise self.fail(OperationalError(
                f"sending to the gateway: {e.strerror or e}")) from None

    def send_request(self, data: bytes | bytearray) -> None:
        """Sends a request line. Bytes received but not read mean the gateway said something no
        request asked for: the dialogue is out of step."""
        if self._buffer:
            raise self.fail(InterfaceError(
                "the gateway sent bytes no request asked for: " + printable(bytes(self._buffer))))
        self.send_line(data)

    def _fill(self) -> None:
        sock = self._live_socket()
        try:
            sock.settimeout(self._left())
            data = sock.recv(_CHUNK)
        except socket.timeout:
            raise self.fail(OperationalError("timed out waiting for the gateway")) from None
        except ssl.SSLError as e:
            raise self.fail(tls_session.failure(e)) from None
        except OSError as e:
            raise self.fail(OperationalError(
                f"receiving from the gateway: {e.strerror or e}")) from None
        if not data:
            raise self.fail(OperationalError("the gateway closed the connection"))
        self._buffer += data

    def read_line(self) -> bytes:
        """Receives one line and returns it without its CR LF."""
        scanned = 0
        while True:
            end = self._buffer.find(LINE_END, scanned)
            if end >= 0:
                line = bytes(self._buffer[:end])
                del self._buffer[:end + len(LINE_END)]
                return line
            if len(self._buffer) > MAX_REPLY_BYTES:
                raise self.fail(InterfaceError(
                    "the gateway sent a line longer than any reply: "
                    + printable(bytes(self._buffer))))
            scanned = max(len(self._buffer) - 1, 0)
            self._fill()

    def read_exact(self, count: int) -> bytes:
        """Receives exactly count bytes."""
        while len(self._buffer) < count:
            self._fill()
        data = bytes(self._buffer[:count])
        del self._buffer[:count]
        return data

    def read_framed(self) -> bytes | None:
        """Receives one length-framed value of a batched result: its bytes, or None for NULL."""
        length = int.from_bytes(self.read_exact(4), "big")
        if length == NULL_LENGTH:
            return None
        if length > MAX_ROW_BYTES:
            raise self.fail(InterfaceError(
                f"the gateway sent a value longer than {MAX_ROW_BYTES} bytes"))
        return self.read_exact(length)

    def read_rows(self, count: int, convert: list) -> list:
        """Receives a batch of count rows of len(convert) framed values each, converted."""
        rows: list = []
        while True:
            try:
                got, used = decode_rows(self._buffer, 0, count - len(rows), convert,
                                        MAX_ROW_BYTES, values.BadRow)
            except ValueError as e:
                raise self.fail(InterfaceError(str(e))) from None
            rows += got
            del self._buffer[:used]
            if len(rows) == count:
                return rows
            self._fill()

    def read_row(self) -> list[bytes]:
        """Receives one row up to its row end and returns its fields. The row ends at the first
        0x06 0x05, whether a field end 0x03 comes right before it or not; the bytes before it
        are split at each 0x03, and bytes after the last 0x03 form a last field. The gateway
        sends nothing behind a row until it is answered, so bytes after the row end mean a
        value held 0x06 0x05 and the dialogue is out of step."""
        scanned = 0
        while True:
            end = self._buffer.find(ROW_END, scanned)
            if end >= 0:
                if end + len(ROW_END) != len(self._buffer):
                    raise self.fail(InterfaceError(
                        "the gateway sent more bytes after a row end (a value holding "
                        "0x06 0x05?): " + printable(bytes(self._buffer[end + len(ROW_END):]))))
                data = bytes(self._buffer[:end])
                self._buffer.clear()
                fields = data.split(FIELD_END)
                if fields[-1] == b"":
                    fields.pop()
                if not fields:
                    raise self.fail(InterfaceError("the gateway sent a row of no fields"))
                return fields
            if len(self._buffer) > MAX_ROW_BYTES:
                raise self.fail(InterfaceError(
                    f"the gateway sent a row longer than {MAX_ROW_BYTES} bytes"))
            # A pair may straddle what has arrived and what is still to come.
            scanned = max(len(self._buffer) - 1, 0)
            self._fill()
