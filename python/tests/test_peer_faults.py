"""Faults a real gateway cannot be made to show, played by a scripted peer on 127.0.0.1: a
reply that trickles in, silence, and bytes the dialogue does not allow."""

from __future__ import annotations

import signal
import socket
import threading
import time
import unittest
from collections.abc import Callable

import dbferry
import harness

LOGIN = dict(user="u", password="p", database="d")
# The request for batched results, which a stock gateway answers WRONG_OPERATOR.
ASK_BATCHES = b"DBFERRY-FEATURES BATCHES DETAILS"


class ScriptedPeer:
    """Accepts one connection and runs script(connection, read_line) in a thread; received
    holds the lines read, raw every byte that arrived."""

    def __init__(self, script: Callable[[socket.socket, Callable[[], bytes]], None]) -> None:
        self._context = harness.silent_peer()
        listener, self.port = self._context.__enter__()
        self.received: list[bytes] = []
        self.raw = bytearray()
        self.done = threading.Event()

        def serve() -> None:
            connection, _ = listener.accept()
            with connection:
                pending = b""

                def read_line() -> bytes:
                    nonlocal pending
                    while b"\r\n" not in pending:
                        data = connection.recv(4096)
                        if not data:
                            raise EOFError
                        self.raw += data
                        pending += data
                    line, pending = pending.split(b"\r\n", 1)
                    self.received.append(line)
                    return line

                try:
                    script(connection, read_line)
                except (EOFError, OSError):
                    pass
                finally:
                    self.done.set()

        self._thread = threading.Thread(target=serve, daemon=True)
        self._thread.start()

    def close(self) -> None:
        self._thread.join(10)
        self._context.__exit__(None, None, None)


def answer_login(connection: socket.socket, read_line: Callable[[], bytes],
                 extra: bytes = b"") -> None:
    """Answers the request for batched results as a stock gateway does, CONNECTDB and the SET
    autocommit that follows it, then sends extra."""
    if read_line() == ASK_BATCHES:
        connection.sendall(b"WRONG_OPERATOR\r\n")
        read_line()
    connection.sendall(b"CONNECTDB_OK\r\n")
    read_line()
    connection.sendall(b"EXECUTE_OK,0\r\n" + extra)


def logs_in(extra: bytes = b"") -> Callable:
    def script(connection: socket.socket, read_line: Callable[[], bytes]) -> None:
        answer_login(connection, read_line, extra)
        while True:
            read_line()
    return script


def logs_in_answering(answers: dict[bytes, bytes], features: bytes = b"WRONG_OPERATOR") -> Callable:
    """A peer that offers features (a stock gateway's WRONG_OPERATOR unless told), logs in and
    answers each request of answers; it stops at any other line."""
    def script(connection: socket.socket, read_line: Callable[[], bytes]) -> None:
        read_line()
        connection.sendall(features + b"\r\n")
        details = b"OK_DETAILS 0 0 0\r\n" if b"DETAILS" in features else b""
        for reply in (b"CONNECTDB_OK\r\n", b"EXECUTE_OK,0\r\n" + details):
            read_line()
            connection.sendall(reply)
        while (line := read_line()) in answers:
            connection.sendall(answers[line])
    return script


class PeerFaults(unittest.TestCase):
    def peer(self, script: Callable) -> ScriptedPeer:
        peer = ScriptedPeer(script)
        self.addCleanup(peer.close)
        return peer

    def test_timeout_bounds_the_whole_exchange(self):
        def trickle(connection, read_line):
            read_line()
            for byte in b"CONNECTDB_OK\r\n":
                connection.sendall(bytes([byte]))
                time.sleep(0.1)
            read_line()
            connection.sendall(b"EXECUTE_OK,0\r\n")
            read_line()

        # Each byte comes well within the timeout; the reply as a whole does not.
        peer = self.peer(trickle)
        with self.assertRaises(dbferry.OperationalError) as caught:
            dbferry.connect("127.0.0.1", peer.port, timeout=0.5, **LOGIN)
        self.assertIn("timed out", str(caught.exception))

    def test_silent_gateway_times_out_and_closes(self):
        released = threading.Event()

        def silent(connection, read_line):
            answer_login(connection, read_line)
            read_line()
            released.wait(10)

        peer = self.peer(silent)
        self.addCleanup(released.set)
        conn = dbferry.connect("127.0.0.1", peer.port, timeout=0.3, **LOGIN)
        with self.assertRaises(dbferry.OperationalError):
            conn.cursor().execute("SELECT 1")
        self.assertTrue(conn.closed)
        with self.assertRaises(dbferry.InterfaceError) as caught:
            conn.cursor()
        self.assertIn("timed out", str(caught.exception))

    def test_an_interrupted_exchange_closes_the_connection(self):
        released = threading.Event()

        def late(connection, read_line):
            answer_login(connection, read_line)
            read_line()
            released.wait(10)
            connection.sendall(b"EXECUTE_OK,1\r\n")  # the late reply to the first request
            while True:
                read_line()
                connection.sendall(b"EXECUTE_OK,2\r\n")

        class Interrupt(Exception):
            pass

        def interrupt(signum, frame):
            raise Interrupt

        peer = self.peer(late)
        self.addCleanup(released.set)
        conn = dbferry.connect("127.0.0.1", peer.port, timeout=5, **LOGIN)
        previous = signal.signal(signal.SIGALRM, interrupt)
        self.addCleanup(signal.signal, signal.SIGALRM, previous)
        signal.setitimer(signal.ITIMER_REAL, 0.2)
        with self.assertRaises(Interrupt):
            conn.cursor().execute("INSERT INTO t VALUES (1)")
        released.set()
        # The reply still on its way belongs to the interrupted request, so the connection
        # cannot go on.
        self.assertTrue(conn.closed)
        with self.assertRaises(dbferry.InterfaceError):
            conn.cursor().execute("INSERT INTO t VALUES (2)")

    def test_bytes_no_request_asked_for_close_the_connection(self):
        peer = self.peer(logs_in(extra=b"STRING\r\n"))
        conn = dbferry.connect("127.0.0.1", peer.port, timeout=5, **LOGIN)
        time.sleep(0.2)  # let the stray line arrive behind the reply it followed
        with self.assertRaises(dbferry.InterfaceError):
            conn.cursor().execute("INSERT INTO t VALUES (1)")
        self.assertTrue(conn.closed)
        self.assertNotIn(b"INSERT INTO t VALUES (1)", peer.received)

    def test_unexpected_replies_close_the_connection(self):
        cases = {
            "to the request for batches": [b"FEATURES\r\n"],
            "to the login": [b"WRONG_OPERATOR\r\n", b"HELLO\r\n"],
            "to a statement": [b"WRONG_OPERATOR\r\n", b"CONNECTDB_OK\r\n", b"EXECUTE_OK,0\r\n",
                               b"EXECUTE_OK,x\r\n"],
            "in a result": [b"WRONG_OPERATOR\r\n", b"CONNECTDB_OK\r\n", b"EXECUTE_OK,0\r\n",
                            b"BEGIN\r\n", b"ROW?\r\n"],
            "a row of no fields": [b"WRONG_OPERATOR\r\n", b"CONNECTDB_OK\r\n",
                                   b"EXECUTE_OK,0\r\n", b"BEGIN\r\n", b"STRING\r\n",
                                   b"\x06\x05"],
            "a line longer than any reply": [b"WRONG_OPERATOR\r\n", b"x" * 5000],
        }
        for name, replies in cases.items():
            with self.subTest(name):
                def script(connection, read_line, replies=replies):
                    for reply in replies:
                        read_line()
                        connection.sendall(reply)
                    while True:
                        read_line()

                peer = self.peer(script)
                with self.assertRaises(dbferry.InterfaceError):
                    conn = dbferry.connect("127.0.0.1", peer.port, timeout=5, **LOGIN)
                    conn.cursor().execute("SELECT 1").fetchall()

    def test_a_stock_gateway_sees_the_stock_dialogue_byte_for_byte(self):
        # Asked for features, a stock gateway answers WRONG_OPERATOR and everything after is
        # the stock dialogue, each row answered with OK and the next WAIT at once (after END
        # the gateway takes that WAIT as the line it reads); told batches=False and
        # details=False, the driver does not even ask, and early_wait=False sends the answers
        # one step at a time.
        login = b"CONNECTDB localhost u p d\r\nSET autocommit=0\r\nSELECT 1, NULL\r\n"
        early = [(b"READY", b""), (b"WAIT", b"STRING\r\n1\x03\x03\x06\x05"), (b"OK", b""),
                 (b"WAIT", b"END\r\n")]
        stepwise = [(b"READY", b"STRING\r\n"), (b"WAIT", b"1\x03\x03\x06\x05"),
                    (b"OK", b"END\r\n"), (b"OK_END", b"")]
        cases = {
            "asked for features": ({}, ASK_BATCHES + b"\r\n", early),
            "asked for nothing": (dict(batches=False, details=False), b"", early),
            "one step at a time": (dict(batches=False, details=False, early_wait=False), b"",
                                   stepwise),
        }
        for name, (options, ask, steps) in cases.items():
            with self.subTest(name):
                def script(connection, read_line, steps=steps):
                    answer_login(connection, read_line)
                    for expected, reply in ((b"SELECT 1, NULL", b"BEGIN\r\n"), *steps,
                                            (b"DISCONNECTDB", b"DISCONNECTDB_OK\r\n")):
                        if read_line() != expected:
                            return
                        connection.sendall(reply)

                peer = self.peer(script)
                conn = dbferry.connect("127.0.0.1", peer.port, timeout=5, **LOGIN, **options)
                self.assertFalse(conn.batched)
                cur = conn.cursor()
                self.assertEqual(cur.execute("SELECT 1, NULL").fetchall(), [("1", "")])
                self.assertIsNone(cur.description)
                conn.close()
                self.assertTrue(peer.done.wait(5))
                sent = login + b"".join(line + b"\r\n" for line, _ in steps) + \
                    b"DISCONNECTDB\r\n"
                self.assertEqual(bytes(peer.raw), ask + sent)

    def test_a_stock_row_ends_at_its_first_row_end(self):
        # The row end ends a row whether a field end comes before it or not; bytes after the
        # last field end form a last field.
        cases = [(b"abc\x06\x05", ("abc",)), (b"a\x03b\x06\x05", ("a", "b")),
                 (b"a\x03\x03\x06\x05", ("a", "")), (b"\x03\x06\x05", ("",))]
        for row, expected in cases:
            with self.subTest(row):
                def script(connection, read_line, row=row):
                    answer_login(connection, read_line)
                    for expected_line, reply in ((b"SELECT x", b"BEGIN\r\n"), (b"READY", b""),
                                                 (b"WAIT", b"STRING\r\n" + row), (b"OK", b""),
                                                 (b"WAIT", b"END\r\n")):
                        if read_line() != expected_line:
                            return
                        connection.sendall(reply)
                    while True:
                        read_line()

                peer = self.peer(script)
                conn = dbferry.connect("127.0.0.1", peer.port, timeout=5, **LOGIN)
                self.assertEqual(conn.cursor().execute("SELECT x").fetchall(), [expected])
                self.assertFalse(conn.closed)

    def test_counts_and_batches_the_dialogue_does_not_allow_close_the_connection(self):
        offer = b"FEATURES_ON BATCHES:1000\r\n"
        header = b"COLUMNS 1\r\n\x00\x00\x00\x01a\x00\x00\x00\x03INT"
        row = b"\x00\x00\x00\x011"
        cases = {
            "a count above 64 bits": (b"WRONG_OPERATOR\r\n", b"EXECUTE_OK,9223372036854775808\r\n"),
            "a count below 64 bits": (b"WRONG_OPERATOR\r\n",
                                      b"EXECUTE_OK,-9223372036854775809\r\n"),
            "a count of two signs": (b"WRONG_OPERATOR\r\n", b"EXECUTE_OK,--1\r\n"),
            "ROWS 0": (offer, header + b"NEXT\r\n", b"ROWS 0\r\nEND\r\n"),
            "a batch larger than asked": (offer, header + b"NEXT\r\n",
                                          b"ROWS 1001\r\n" + row * 1001 + b"END\r\n"),
            "an empty batch that is not the last": (offer, header + b"NEXT\r\n", b"NEXT\r\n"),
        }
        for name, (features, *replies) in cases.items():
            with self.subTest(name):
                def script(connection, read_line, features=features, replies=replies):
                    read_line()
                    connection.sendall(features)
                    read_line()
                    connection.sendall(b"CONNECTDB_OK\r\n")
                    read_line()
                    connection.sendall(b"EXECUTE_OK,0\r\n")
                    for reply in replies:
                        read_line()
                        connection.sendall(reply)
                    while True:
                        read_line()

                peer = self.peer(script)
                conn = dbferry.connect("127.0.0.1", peer.port, timeout=5, **LOGIN)
                with self.assertRaises(dbferry.InterfaceError):
                    cur = conn.cursor()
                    cur.execute("SELECT a" if features == offer else "INSERT x")
                    cur.fetchall()
                self.assertTrue(conn.closed)

    def test_a_count_at_the_edge_of_64_bits_is_taken(self):
        peer = self.peer(logs_in_answering({b"UPDATE x": b"EXECUTE_OK,9223372036854775807\r\n",
                                            b"UPDATE y": b"EXECUTE_OK,-1\r\n"}))
        conn = dbferry.connect("127.0.0.1", peer.port, timeout=5, **LOGIN)
        cur = conn.cursor()
        self.assertEqual(cur.execute("UPDATE x").rowcount, (1 << 63) - 1)
        self.assertEqual(cur.execute("UPDATE y").rowcount, -1)

    def test_reply_details_give_codes_states_messages_and_insert_ids(self):
        # The gateway's side of the details is played from its documented bytes: each failure
        # reply followed by ERROR_DETAILS and the framed message, each EXECUTE_OK by OK_DETAILS.
        def failure(reply: bytes, code: int, state: bytes, message: bytes) -> bytes:
            return (reply + b"\r\nERROR_DETAILS " + str(code).encode() + b" " + state + b"\r\n"
                    + len(message).to_bytes(4, "big") + message)

        header = b"COLUMNS 1\r\n\x00\x00\x00\x01a\x00\x00\x00\x03INT"
        answers = {
            b"INSERT a": b"EXECUTE_OK,1\r\nOK_DETAILS 1 42 0\r\n",
            b"INSERT b": failure(b"EXECUTE_NO", 1062, b"23000",
                                 b"Duplicate entry '1' for key 'PRIMARY'"),
            b"SELECT c": failure(b"ERROR SELECT", 1146, b"42S02", b"Table 'd.c' doesn't exist"),
            b"DROP DATABASE d": failure(b"Cannot drop database", 0, b"42000", b"refused"),
            b"SELECT e": failure(b"ERROR STORE", 0, b"HY000", b""),
            b"SELECT f": header + b"NEXT\r\n",
            b"MORE 1000": b"ROWS 1\r\n\x00\x00\x00\x017" + failure(
                b"ERROR STORE", 1242, b"21000", b"Subquery returns more than 1 row"),
            b"UPDATE g": b"EXECUTE_OK\r\nOK_DETAILS 3 0 1\r\n",
        }
        peer = self.peer(logs_in_answering(answers, features=b"FEATURES_ON BATCHES:1000 DETAILS"))
        conn = dbferry.connect("127.0.0.1", peer.port, timeout=5, **LOGIN)
        self.assertTrue(conn.details)
        cur = conn.cursor()
        cur.execute("INSERT a")
        self.assertEqual((cur.rowcount, cur.lastrowid), (1, 42))
        cases = [
            ("INSERT b", dbferry.IntegrityError, 1062, "23000", "Duplicate entry"),
            ("SELECT c", dbferry.ProgrammingError, 1146, "42S02", "doesn't exist"),
            ("DROP DATABASE d", dbferry.NotSupportedError, None, "42000", "drop"),
            ("SELECT e", dbferry.OperationalError, None, "HY000", "ERROR STORE"),
        ]
        for statement, error, code, state, text in cases:
            with self.subTest(statement):
                with self.assertRaises(error) as caught:
                    cur.execute(statement)
                self.assertIs(type(caught.exception), error)
                self.assertEqual((caught.exception.errno, caught.exception.sqlstate),
                                 (code, state))
                self.assertIn(text, str(caught.exception))
        cur.execute("SELECT f")
        self.assertEqual(cur.fetchone(), (7,))
        with self.assertRaises(dbferry.OperationalError) as caught:
            cur.fetchone()
        self.assertEqual((caught.exception.errno, caught.exception.sqlstate), (1242, "21000"))
        self.assertEqual(cur.execute("UPDATE g").rowcount, 3)
        self.assertFalse(conn.closed)
        # The details made every SHOW ERRORS and SELECT LAST_INSERT_ID() unneeded.
        self.assertFalse([line for line in peer.received if line.startswith(b"SHOW")
                          or b"LAST_INSERT_ID" in line])

    def test_no_gateway_listening(self):
        port = harness.PortReservation()
        self.addCleanup(port.close)
        with self.assertRaises(dbferry.OperationalError):
            dbferry.connect("127.0.0.1", port.port, timeout=5, **LOGIN)


if __name__ == "__main__":
    unittest.main()
