"""The shared wire cases of protocol/wire_cases.txt, decoded by the Python driver: rows and frames
read from a socket as the gateway would send them, statement and batch replies, the features
answer and request words. The C++ client library is held to the same file, so the two clients
decode every case alike."""

from __future__ import annotations

import pathlib
import re
import socket
import unittest

from dbferry import wire
from dbferry.exceptions import InterfaceError, OperationalError
from dbferry import request

CASES = pathlib.Path(__file__).resolve().parents[2] / "protocol" / "wire_cases.txt"


def unescape(text: str) -> bytes:
    """The file's escapes undone: \\xNN, \\t, \\r, \\n, \\\\ and \\,."""
    named = {"t": b"\t", "r": b"\r", "n": b"\n"}
    return re.sub(rb"\\(x[0-9a-fA-F]{2}|.)",
                  lambda m: bytes([int(m.group(1)[1:], 16)]) if m.group(1)[:1] == b"x"
                  else named.get(m.group(1).decode(), m.group(1)),
                  text.encode("latin-1"))


def channel_reading(data: bytes) -> wire.Channel:
    """A channel that reads exactly data from a peer that then closes."""
    ours, peer = socket.socketpair()
    peer.sendall(data)
    peer.close()
    channel = wire.Channel.__new__(wire.Channel)
    channel.timeout = 2.0
    channel._deadline = None
    channel._buffer = bytearray()
    channel._socket = ours
    channel.closed_reason = "the connection is closed"
    channel.start()
    return channel


def decode_row(data: bytes) -> bytes:
    channel = channel_reading(data)
    try:
        fields = channel.read_row()
    except OperationalError:
        return b"incomplete"
    except InterfaceError:
        return b"violation"
    finally:
        channel.close()
    return str(len(fields)).encode() + b":" + b",".join(fields)


def decode_frame(data: bytes) -> bytes:
    channel = channel_reading(data)
    try:
        value = channel.read_framed()
    except OperationalError:
        return b"incomplete"
    finally:
        channel.close()
    return b"null" if value is None else b"value " + value


def decode_execute(reply: bytes) -> bytes:
    if reply.startswith(wire.EXECUTE_OK):
        try:
            count = wire.statement_count(reply)
        except ValueError:
            return b"violation"
        return b"nocount" if count is None else b"count %d" % count
    return {wire.EXECUTE_NO: b"refused", wire.DROP_REFUSED: b"drop",
            wire.WRONG_OPERATOR: b"wrong"}.get(reply, b"violation")


def decode_rows(line: bytes, asked: int) -> bytes:
    try:
        rows = wire.batch_row_count(line, asked)
    except ValueError:
        return b"violation"
    return b"notrows" if rows is None else str(rows).encode()


def decode_features(reply: bytes) -> bytes:
    try:
        return str(wire.features_offered(reply)[0]).encode()
    except ValueError:
        return b"violation"


class WireCases(unittest.TestCase):
    def test_the_driver_decodes_every_shared_case(self) -> None:
        cases = [(number, line.split("\t"))
                 for number, line in enumerate(CASES.read_text("latin-1").splitlines(), 1)
                 if line and not line.startswith("#")]
        self.assertGreater(len(cases), 40)
        for number, columns in cases:
            kind, given, expected = columns[0], unescape(columns[1]), unescape(columns[-1])
            with self.subTest(line=number, kind=kind):
                if kind == "row":
                    got = decode_row(given)
                elif kind == "frame":
                    got = decode_frame(given)
                elif kind == "execute":
                    got = decode_execute(given)
                elif kind == "rows":
                    got = decode_rows(given, int(columns[2]))
                elif kind == "features":
                    got = decode_features(given)
                elif kind == "word":
                    got = request.word(given, int(columns[2]))
                else:
                    self.fail(f"unknown kind {kind}")
                self.assertEqual(got, expected)


if __name__ == "__main__":
    unittest.main()
