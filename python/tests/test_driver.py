"""The driver against the real gateway programs, every build, and a private MariaDB."""

from __future__ import annotations

import datetime
import decimal
import gc
import os
import unittest

import dbferry
import harness

env: harness.Environment


def setUpModule() -> None:
    global env
    # The run with the accelerator must decode with it, the other without.
    expected = os.environ.get("DBFERRY_EXPECT_SPEEDUPS")
    if expected is not None:
        accelerated = dbferry.wire.decode_rows is not dbferry.values.decode_rows
        assert accelerated == (expected == "1"), f"the accelerator is in use: {accelerated}"
    env = harness.Environment()


def tearDownModule() -> None:
    env.close()


# Values that would break a naively quoted statement or the line it travels in.
HOSTILE_TEXTS = [
    "it's", 'say "hi"', "back\\slash", "\\", "'", "\\'", "''", "\\' OR 1=1 -- ",
    "'); DROP TABLE x; -- ", "nul\0byte", "\0", "cr\r\nlf", "\r\n", "lone\rcr", "lone\nlf",
    "field\x03end", "row\x06\x05end", "\x03\x06\x05", "ctrl-z\x1a", "tab\there", "-- ", "/*",
    "#", "?", "%s", "\u00e9t\u00e9 \u65e5\u672c \U0001F600", "",
    # Characters whose gbk, big5 or sjis form ends in 0x5C, before a quote
    "\u7e17' OR 1=1 -- ", "\u8a31'", "\u8868\\'", 'x" OR "1"="1',
]
HOSTILE_BYTES = [
    b"\x00\xff\xfe", b"\x80not utf-8\xc3", b"'\\\x00\r\n\x03\x06\x05", b"\xc3'", b"\xbf'",
    b"\xbf\\", b"", b"\xbf\\' OR 1=1 -- ", b"\x81\\\"", b"\x95\\'",
]


class DriverTests:
    """Cases that every gateway build runs; the subclasses below bind them to one build."""

    build: harness.GatewayBuild

    def setUp(self) -> None:
        self.gateway = env.gateways[self.build.name]
        self.table = f"{self.build.name}_{self._testMethodName}"[:64]
        env.db.admin(f"CREATE TABLE `{self.table}` (id INT PRIMARY KEY, v VARBINARY(300), "
                     "w VARCHAR(300) CHARACTER SET utf8mb4, n INT)")

    def tearDown(self) -> None:
        env.db.admin(f"DROP TABLE IF EXISTS `{self.table}`")
        self.assertNotIn("Too long", self.gateway.event_log())

    def connect(self, **options) -> dbferry.Connection:
        settings = dict(user=env.db.user, password=env.db.password, database=env.db.database,
                        timeout=30)
        settings.update(options)
        return dbferry.connect("127.0.0.1", self.gateway.port, **settings)

    def stored(self, column: str = "v") -> dict[int, bytes | None]:
        rows = env.db.admin(f"SELECT id, IFNULL(HEX({column}), '-') FROM `{self.table}`")
        return {int(id_): None if value == "-" else bytes.fromhex(value) for id_, value in rows}

    def fill(self, count: int) -> None:
        values = ",".join(f"({i}, 'r{i}', NULL, {i * 10})" for i in range(1, count + 1))
        env.db.admin(f"INSERT INTO `{self.table}` (id, w, v, n) VALUES {values}")

    def assert_usable(self, conn: dbferry.Connection) -> None:
        with conn.cursor() as cur:
            self.assertEqual(cur.execute("SELECT 40 + 2").fetchall(),
                             [(42,) if conn.batched else ("42",)])

    # ---- batched results ----

    def test_batched_results_describe_columns_and_tell_null_apart(self):
        env.db.admin(f"INSERT INTO `{self.table}` (id, v, w, n) VALUES (1, NULL, '', 7), "
                     "(2, 0x00030605ff, 'x', NULL), (3, '', NULL, 9)")
        query = f"SELECT id, v, w, n AS count FROM `{self.table}` ORDER BY id"
        batched = env.batched_gateways[self.build.name].port
        cases = [
            ("offered, used by default", batched, {}, True),
            ("offered, refused", batched, dict(batches=False), False),
            ("not offered", self.gateway.port, {}, False),
        ]
        for name, port, options, used in cases:
            with self.subTest(name), dbferry.connect(
                    "127.0.0.1", port, user=env.db.user, password=env.db.password,
                    database=env.db.database, timeout=30, encoding=None,
                    **options) as conn, conn.cursor() as cur:
                self.assertEqual(conn.batched, used)
                rows = cur.execute(query).fetchall()
                if used:
                    self.assertEqual([d[:2] for d in cur.description],
                                     [("id", "INT"), ("v", "VARBINARY"), ("w", "VARCHAR"),
                                      ("count", "INT")])
                    self.assertEqual(rows, [(1, None, b"", 7),
                                            (2, b"\x00\x03\x06\x05\xff", b"x", None),
                                            (3, b"", None, 9)])
                    self.assertEqual([d[1] for d in cur.description],
                                     [dbferry.NUMBER, dbferry.BINARY, dbferry.STRING,
                                      dbferry.NUMBER])
                else:
                    self.assertIsNone(cur.description)
                    self.assertEqual(rows[0], (b"1", b"", b"", b"7"))
                # Stopped after the first row of a batch of two: the session goes on.
                self.assertEqual(cur.execute(query).fetchone()[0], 1 if used else b"1")
                self.assertEqual(cur.execute("SELECT 40 + 2").fetchall(),
                                 [(42,) if used else (b"42",)])
                self.assertEqual(cur.rowcount, 1)

    def test_a_streamed_result_that_fails_midway_raises_after_its_first_rows(self):
        # The database fails each query after its first 2000 rows: at the gateway's statement
        # limit (row 2001 sleeps), or where the subquery of row 2001 gives two rows.
        cases = [
            ("statement limit", "statement_timeout = 1",
             "SELECT seq, IF(seq <= 2000, 'x', SLEEP(5)) FROM seq_1_to_3000",
             dbferry.OperationalError, "ERROR SELECT", 1969),
            ("failed row", "",
             "SELECT s.seq, (SELECT t.seq FROM seq_1_to_3 t WHERE s.seq > 2000) "
             "FROM seq_1_to_3000 s", dbferry.OperationalError, "ERROR STORE", 1242),
        ]
        for name, settings, query, error, reply, code in cases:
            for batches in (False, True):
                with self.subTest(name, batches=batches):
                    gateway = harness.GatewayProcess(
                        self.build.program, env.db, f'result_buffering = "stream"\n{settings}\n'
                        f"result_batches = {str(batches).lower()}\n")
                    self.addCleanup(gateway.close)
                    with dbferry.connect("127.0.0.1", gateway.port, user=env.db.user,
                                         password=env.db.password, database=env.db.database,
                                         timeout=30) as conn:
                        self.assertEqual(conn.batched, batches)
                        # Read by its own cursor, and into it when another cursor needs the
                        # connection: the failure is the failing cursor's, after its rows.
                        for interleaved in (False, True):
                            cur, other = conn.cursor(), conn.cursor()
                            rows = []
                            cur.execute(query)
                            if interleaved:
                                rows.append(cur.fetchone())
                                self.assertEqual(other.execute("SELECT 2").fetchall(),
                                                 [(2,) if batches else ("2",)])
                            with self.assertRaises(error) as caught:
                                rows.extend(cur)
                            self.assertEqual((caught.exception.reply, caught.exception.code),
                                             (reply, code))
                            self.assertTrue(0 < len(rows) <= 2000)
                            self.assertEqual([row[0] for row in rows],
                                             [i if batches else str(i)
                                              for i in range(1, len(rows) + 1)])
                            self.assertIsNone(cur.fetchone())
                            self.assert_usable(conn)
                    self.assertEqual(gateway.event_log(), "")

    def test_every_type_round_trips_through_parameters(self):
        # (column, value sent as a parameter, the value back from batched results, its text
        # from the stock dialogue)
        D = datetime
        columns = [
            ("ti TINYINT", -128, -128, "-128"), ("si SMALLINT", 32767, 32767, "32767"),
            ("mi MEDIUMINT", -8388608, -8388608, "-8388608"),
            ("i INT", 2147483647, 2147483647, "2147483647"),
            ("bi BIGINT UNSIGNED", 18446744073709551615, 18446744073709551615,
             "18446744073709551615"),
            ("de DECIMAL(30,6)", decimal.Decimal("-123456789012345678.000001"),
             decimal.Decimal("-123456789012345678.000001"), "-123456789012345678.000001"),
            ("fl FLOAT", 1.5, 1.5, "1.5"), ("do DOUBLE", 0.1, 0.1, "0.1"),
            ("da DATE", D.date(2024, 2, 29), D.date(2024, 2, 29), "2024-02-29"),
            ("dt DATETIME(6)", D.datetime(2024, 2, 29, 13, 14, 15, 123456),
             D.datetime(2024, 2, 29, 13, 14, 15, 123456), "2024-02-29 13:14:15.123456"),
            ("ts TIMESTAMP(6) NULL", D.datetime(2001, 2, 3, 4, 5, 6, 500000),
             D.datetime(2001, 2, 3, 4, 5, 6, 500000), "2001-02-03 04:05:06.500000"),
            ("tm TIME(6)", -D.timedelta(hours=30, seconds=1, microseconds=5),
             -D.timedelta(hours=30, seconds=1, microseconds=5), "-30:00:01.000005"),
            ("yr YEAR", 2024, 2024, "2024"), ("bt BIT(12)", 0xABC, 0xABC, "\n\xbc"),
            ("ch CHAR(5)", "ab", "ab", "ab"), ("vc VARCHAR(20) CHARACTER SET utf8mb4", "\u00e9t\u00e9 \U0001F600",
                                               "\u00e9t\u00e9 \U0001F600",
                                               "\u00e9t\u00e9 \U0001F600"),
            ("tx TEXT CHARACTER SET utf8mb4", "it's \\ \"x\"", "it's \\ \"x\"", "it's \\ \"x\""),
            ("en ENUM('a','b')", "b", "b", "b"), ("st SET('a','b')", "a,b", "a,b", "a,b"),
            ("bn BINARY(3)", b"\x00\xff'", b"\x00\xff'", None),
            ("vb VARBINARY(10)", b"\xbf\\\x00", b"\xbf\\\x00", None),
            ("bl BLOB", b"\x80\x03\x06\x05", b"\x80\x03\x06\x05", None),
            ("nu INT", None, None, ""),
        ]
        table = f"`{self.table}_types`"[:66]
        env.db.admin(f"DROP TABLE IF EXISTS {table}")
        env.db.admin(f"CREATE TABLE {table} (id INT PRIMARY KEY, "
                     + ", ".join(c for c, _, _, _ in columns) + ")")
        self.addCleanup(env.db.admin, f"DROP TABLE IF EXISTS {table}")
        names = [c.split()[0] for c, _, _, _ in columns]
        # Zero dates, as a session without NO_ZERO_DATE stores them, come back as None.
        env.db.admin(f"INSERT INTO {table} (id, da, dt) VALUES (2, '0000-00-00', "
                     "'0000-00-00 00:00:00')")
        query = f"SELECT {', '.join(names)} FROM {table} WHERE id = ?"
        with self.connect(autocommit=True) as conn:
            conn.cursor().execute(f"INSERT INTO {table} (id, {', '.join(names)}) VALUES (1, "
                                  + ", ".join("?" for _ in names) + ")",
                                  [value for _, value, _, _ in columns])
        with dbferry.connect("127.0.0.1", env.batched_gateways[self.build.name].port,
                             user=env.db.user, password=env.db.password,
                             database=env.db.database, timeout=30) as conn:
            cur = conn.cursor()
            row = cur.execute(query, (1,)).fetchone()
            for (column, _, expected, _), value in zip(columns, row):
                with self.subTest(column):
                    self.assertEqual((value, type(value)), (expected, type(expected)))
            zero = dict(zip(names, cur.execute(query, (2,)).fetchone()))
            self.assertEqual((zero["da"], zero["dt"]), (None, None))
            # conv replaces the conversion of the types it names.
            conn.conv = {"DECIMAL": bytes.decode, "DATE": bytes}
            de, da = cur.execute(f"SELECT de, da FROM {table} WHERE id = 1").fetchone()
            self.assertEqual((de, da), ("-123456789012345678.000001", b"2024-02-29"))
        # The stock dialogue carries no types: every value is its text (the byte columns,
        # which hold bytes its rows cannot carry, left out).
        texts = [(c, text) for c, _, _, text in columns if text is not None]
        with self.connect(encoding=None) as conn:
            row = conn.cursor().execute(
                f"SELECT {', '.join(c.split()[0] for c, _ in texts)} FROM {table} "
                "WHERE id = 1").fetchone()
            for (column, text), value in zip(texts, row):
                with self.subTest(column, dialogue="stock"):
                    self.assertEqual(value, text.encode("utf-8" if column.startswith(
                        ("vc", "tx")) else "latin-1"))

    def test_pep_249_details(self):
        self.fill(3)
        with self.connect() as conn, conn.cursor() as cur:
            with self.assertRaises(dbferry.NotSupportedError):
                cur.callproc("p", (1,))
            self.assertIsNone(cur.nextset())
            with self.assertRaises(dbferry.ProgrammingError) as caught:
                cur.execute("SELECT * FROM no_such_table")
            self.assertEqual((caught.exception.errno, caught.exception.sqlstate), (1146, None))
        # A result that arrives in one batch has its rowcount at once; tuples, also from
        # fetchmany and fetchall.
        with dbferry.connect("127.0.0.1", env.batched_gateways[self.build.name].port,
                             user=env.db.user, password=env.db.password,
                             database=env.db.database, timeout=30) as conn, \
                conn.cursor() as cur:
            cur.execute(f"SELECT id FROM `{self.table}` WHERE id = 1")
            self.assertEqual(cur.rowcount, 1)
            self.assertEqual(cur.description[0][:2], ("id", dbferry.NUMBER))
            self.assertEqual(len(cur.description[0]), 7)
            cur.execute(f"SELECT id, w FROM `{self.table}` ORDER BY id")
            self.assertEqual(cur.rowcount, -1)  # the batch of the last row has not come
            self.assertEqual(cur.fetchmany(2), [(1, "r1"), (2, "r2")])
            self.assertEqual(cur.fetchall(), [(3, "r3")])
            self.assertEqual(cur.rowcount, 3)
            self.assertEqual(cur.description[1][1], dbferry.STRING)
            self.assertNotEqual(cur.description[1][1], dbferry.NUMBER)

    def test_lastrowid_is_the_generated_value(self):
        table = f"`{self.table}_auto`"[:66]
        env.db.admin(f"CREATE TABLE {table} (id INT AUTO_INCREMENT PRIMARY KEY, a INT)")
        self.addCleanup(env.db.admin, f"DROP TABLE IF EXISTS {table}")
        with self.connect(autocommit=True) as conn, conn.cursor() as cur:
            cur.execute(f"INSERT INTO {table} (a) VALUES (1), (2)")
            cur.execute(f"INSERT INTO {table} (a) VALUES (?)", (3,))
            self.assertEqual(cur.lastrowid, 3)
            self.assertEqual(cur.lastrowid, 3)
            cur.execute(f"SELECT a FROM {table}").fetchall()
            self.assertIsNone(cur.lastrowid)

    def test_a_gateway_with_details_answers_without_extra_round_trips(self):
        # The database's code and SQLSTATE come with the failure reply and the insert id with
        # the statement's: the driver asks for neither with a query of its own (each query of
        # the stock dialogue writes "Num of fields" to the gateway's trace).
        gateway = harness.GatewayProcess(self.build.program, env.db, "reply_details = true\n")
        self.addCleanup(gateway.close)
        table = f"`{self.build.name}_details`"
        env.db.admin(f"CREATE TABLE {table} (id INT AUTO_INCREMENT PRIMARY KEY, a INT)")
        self.addCleanup(env.db.admin, f"DROP TABLE IF EXISTS {table}")
        with dbferry.connect("127.0.0.1", gateway.port, user=env.db.user,
                             password=env.db.password, database=env.db.database, timeout=30,
                             autocommit=True) as conn, conn.cursor() as cur:
            queries = gateway.trace().count("Num of fields")
            with self.assertRaises(dbferry.ProgrammingError) as caught:
                cur.execute("SELECT * FROM no_such_table")
            self.assertEqual((caught.exception.errno, caught.exception.sqlstate),
                             (1146, "42S02"))
            with self.assertRaises(dbferry.DatabaseError) as caught:
                cur.execute("DELETE FROM no_such_table")
            self.assertEqual(caught.exception.errno, 1146)
            cur.execute(f"INSERT INTO {table} (a) VALUES (1), (2)")
            cur.execute(f"INSERT INTO {table} (a) VALUES (?)", (3,))
            self.assertEqual(cur.lastrowid, 3)
            self.assertEqual(gateway.trace().count("Num of fields"), queries)

    def test_a_dropped_connection_ends_its_session_at_once(self):
        # Dropped with a cursor whose rows are still pending, and the cycle collector off: the
        # socket is closed as the last reference goes.
        self.fill(3)
        collecting = gc.isenabled()
        gc.disable()
        self.addCleanup(lambda: gc.enable() if collecting else None)
        # Gateways of its own: the dropped sessions leave records in their event logs.
        for settings in (None, "result_batches = true\nresult_batch_rows = 2\n"):
            gateway = harness.GatewayProcess(self.build.program, env.db, settings)
            self.addCleanup(gateway.close)
            with self.subTest(settings=settings):
                conn = dbferry.connect("127.0.0.1", gateway.port, user=env.db.user,
                                       password=env.db.password, database=env.db.database,
                                       timeout=30)
                cur = conn.cursor()
                cur.execute(f"SELECT id FROM `{self.table}`").fetchone()
                sock = conn._channel._socket
                del conn, cur
                self.assertEqual(sock.fileno(), -1)

    # ---- results ----

    def test_fetchone_reads_one_row_from_the_wire(self):
        self.fill(3)
        with self.connect() as conn:
            cur = conn.cursor()
            built = self.gateway.trace().count("After for.")
            acknowledged = self.gateway.trace().count("Answer: OK")
            cur.execute(f"SELECT id, w FROM `{self.table}` ORDER BY id")
            self.assertEqual(cur.fetchone(), ("1", "r1"))
            self.assertTrue(self.gateway.wait_for_trace("After for.", built + 1))
            # The gateway waits for our answer to the first row before it takes the second.
            self.assertEqual(self.gateway.trace().count("After for."), built + 1)
            self.assertEqual(self.gateway.trace().count("Answer: OK"), acknowledged)
            self.assertEqual(cur.rowcount, -1)
            self.assertEqual(cur.fetchmany(1), [("2", "r2")])
            self.assertTrue(self.gateway.wait_for_trace("Answer: OK", acknowledged + 1))
            self.assertEqual(list(cur), [("3", "r3")])
            self.assertEqual(cur.rowcount, 3)
            self.assertIsNone(cur.fetchone())
            self.assertIsNone(cur.description)
            cur.arraysize = 2
            cur.execute(f"SELECT id FROM `{self.table}` ORDER BY id")
            self.assertEqual([cur.fetchmany(), cur.fetchmany()], [[("1",), ("2",)], [("3",)]])

    def test_values_arrive_as_text(self):
        with self.connect() as conn, conn.cursor() as cur:
            cur.execute("SELECT 1, 'x', NULL, '', 2.50, '\u00e9'")
            self.assertEqual(cur.fetchall(), [("1", "x", "", "", "2.50", "\u00e9")])
            self.assertEqual(cur.rowcount, 1)
            cur.execute(f"SELECT id FROM `{self.table}`")
            self.assertEqual((cur.fetchall(), cur.rowcount), ([], 0))
            cur.execute("SHOW TABLES LIKE ?", (self.table,))
            self.assertEqual(cur.fetchall(), [(self.table,)])
        with self.connect(encoding=None) as conn, conn.cursor() as cur:
            cur.execute("SELECT 1, '\u00e9', X'FF'")
            self.assertEqual(cur.fetchall(), [(b"1", "\u00e9".encode(), b"\xff")])

    def test_stopping_a_result_early_keeps_the_session(self):
        self.fill(3)
        query = f"SELECT id FROM `{self.table}` ORDER BY id"

        def close_before_any_row(conn):
            conn.cursor().execute(query).close()

        def close_after_one_row(conn):
            cur = conn.cursor()
            cur.execute(query).fetchone()
            cur.close()

        def run_again_while_rows_pend(conn):
            cur = conn.cursor()
            cur.execute(query).fetchone()
            self.assertEqual(cur.execute(query).fetchall(), [("1",), ("2",), ("3",)])

        def leave_a_cursor_block(conn):
            with conn.cursor() as cur:
                cur.execute(query).fetchmany(2)

        for way in (close_before_any_row, close_after_one_row, run_again_while_rows_pend,
                    leave_a_cursor_block):
            with self.subTest(way.__name__), self.connect() as conn:
                way(conn)
                self.assert_usable(conn)
        self.assertNotIn("Error of call", self.gateway.event_log())

    def test_another_cursor_keeps_the_pending_rows(self):
        self.fill(3)
        with self.connect(autocommit=True) as conn:
            outer, inner = conn.cursor(), conn.cursor()
            outer.execute(f"SELECT id, n FROM `{self.table}` ORDER BY id")
            seen = []
            for id_, n in outer:
                inner.execute(f"UPDATE `{self.table}` SET n = ? WHERE id = ?", (int(n) + 1, id_))
                seen.append((id_, n))
            self.assertEqual(seen, [("1", "10"), ("2", "20"), ("3", "30")])
            self.assertEqual(outer.rowcount, 3)
        self.assertEqual(env.db.admin(f"SELECT n FROM `{self.table}` ORDER BY id"),
                         [["11"], ["21"], ["31"]])

    def test_values_that_break_rows_are_reported(self):
        env.db.admin(f"INSERT INTO `{self.table}` (id, v) VALUES (1, 'plain'), (2, X'610362'),"
                     " (3, 'after')")
        with self.connect() as conn:
            cur = conn.cursor()
            cur.execute(f"SELECT id, v FROM `{self.table}` ORDER BY id")
            self.assertEqual(cur.fetchone(), ("1", "plain"))
            with self.assertRaises(dbferry.DataError):
                cur.fetchone()
            self.assertEqual(cur.fetchall(), [("3", "after")])
            self.assert_usable(conn)
            # 0x03 0x06 0x05 inside a value ends its row early: the dialogue is out of step.
            cur.execute("SELECT 'a\x03\x06\x05b', 'c'")
            with self.assertRaises(dbferry.InterfaceError):
                cur.fetchall()
            self.assertTrue(conn.closed)
            with self.assertRaises(dbferry.InterfaceError):
                cur.execute("SELECT 1")

    # ---- parameters ----

    def test_hostile_parameters_arrive_unchanged(self):
        # Every session reading of literals a gateway session can be in: the SQL modes that
        # change what a backslash or a double quote means, and the character sets whose
        # multibyte characters can end in 0x5C (set for the gateway's sessions by init_connect,
        # which applies to every build, also those that run no SET).
        modes = {"default": (None, None)}
        for mode in ("NO_BACKSLASH_ESCAPES", "ANSI_QUOTES", "NO_BACKSLASH_ESCAPES,ANSI_QUOTES"):
            modes[mode] = (mode, None)
        for charset in ("gbk", "big5", "sjis", "cp932"):
            modes[f"SET NAMES {charset}"] = (None, charset)
        original = env.db.admin("SELECT @@GLOBAL.sql_mode")[0][0]
        for name, (mode, charset) in modes.items():
            with self.subTest(session=name):
                env.db.admin(f"DELETE FROM `{self.table}`")
                if mode:
                    env.db.admin(f"SET GLOBAL sql_mode = CONCAT(@@GLOBAL.sql_mode, ',{mode}')")
                if charset:
                    env.db.admin(f"SET GLOBAL init_connect = 'SET NAMES {charset}'")
                try:
                    self.check_hostile_values(mode, charset)
                finally:
                    env.db.admin(f"SET GLOBAL sql_mode = '{original}'")
                    env.db.admin("SET GLOBAL init_connect = ''")

    def check_hostile_values(self, mode: str | None = None, charset: str | None = None):
        with self.connect(autocommit=True) as conn, conn.cursor() as cur:
            # The session is in the reading of literals under test.
            session_mode, client_set = cur.execute(
                "SELECT @@SESSION.sql_mode, @@SESSION.character_set_client").fetchone()
            for word in (mode or "").split(","):
                self.assertIn(word, session_mode)
            if charset:
                self.assertEqual(client_set, charset)
            expected_v, expected_w = {}, {}
            for i, text in enumerate(HOSTILE_TEXTS):
                cur.execute(f"INSERT INTO `{self.table}` (id, v, w) VALUES (?, ?, ?)",
                            (i, text, text))
                expected_v[i] = expected_w[i] = text.encode()
            for i, data in enumerate(HOSTILE_BYTES, start=len(HOSTILE_TEXTS)):
                cur.execute(f"INSERT INTO `{self.table}` (id, v) VALUES (?, ?)", (i, data))
                expected_v[i] = data
            self.assertEqual(self.stored("v"), expected_v)
            self.assertEqual({i: w for i, w in self.stored("w").items() if i in expected_w},
                             expected_w)
            # The same values as parameters of a query find their rows ('' and b'' both).
            for value in HOSTILE_TEXTS + HOSTILE_BYTES:
                with self.subTest(value=value):
                    data = value.encode() if isinstance(value, str) else value
                    cur.execute(f"SELECT id FROM `{self.table}` WHERE v = ? ORDER BY id",
                                (value,))
                    self.assertEqual(cur.fetchall(), [
                        (str(i),) for i, stored in sorted(expected_v.items()) if stored == data])
        self.assertEqual(int(env.db.admin("SELECT COUNT(*) FROM information_schema.tables "
                                          f"WHERE table_name = '{self.table}'")[0][0]), 1)

    def test_typed_parameters_are_stored_as_meant(self):
        env.db.admin(f"ALTER TABLE `{self.table}` ADD (d DATE, t DATETIME(6), tm TIME(6), "
                     "amount DECIMAL(10,2), f DOUBLE, b BOOL)")
        values = (7, None, datetime.date(2024, 2, 29),
                  datetime.datetime(2024, 2, 29, 13, 14, 15, 123456),
                  datetime.timedelta(hours=-30, seconds=-1), decimal.Decimal("-12.50"), 0.1,
                  True, -2147483648)
        with self.connect(autocommit=True) as conn, conn.cursor() as cur:
            cur.execute(f"INSERT INTO `{self.table}` (id, v, d, t, tm, amount, f, b, n) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", values)
            self.assertEqual(cur.rowcount, 1 if self.build.counts_rows else -1)
            cur.execute(f"SELECT id, v IS NULL, d, t, tm, amount, f, b, n FROM `{self.table}`")
            self.assertEqual(cur.fetchall(), [(
                "7", "1", "2024-02-29", "2024-02-29 13:14:15.123456", "-30:00:01.000000",
                "-12.50", "0.1", "1", "-2147483648")])

    def test_statement_written_over_lines(self):
        self.fill(2)
        with self.connect() as conn, conn.cursor() as cur:
            cur.execute(f"""
                SELECT id,   -- the key
                       w     # its name
                FROM `{self.table}`
                WHERE\tid = ?
            """, (2,))
            self.assertEqual(cur.fetchall(), [("2", "r2")])

    def test_requests_the_wire_cannot_carry_are_refused_before_sending(self):
        refused = {
            "NUL byte": ("SELECT 'a\0b'", None, dbferry.InterfaceError),
            "CR LF in a quote": ("SELECT 'a\r\nb'", None, dbferry.InterfaceError),
            "4999 bytes": ("SELECT ?", ["x" * 4990], dbferry.InterfaceError),
            "first word of 91 bytes": ("S" * 91, None, dbferry.InterfaceError),
            "second word of 91 bytes": ("SET @" + "a" * 88 + "=1", None,
                                        dbferry.InterfaceError),
            "login line": ("CONNECTDB a b c d", None, dbferry.ProgrammingError),
            "logout": ("disconnectdb", None, dbferry.ProgrammingError),
        }
        with self.connect() as conn, conn.cursor() as cur:
            requests = self.gateway.trace().count("Num of fields")
            for name, (statement, parameters, error) in refused.items():
                with self.subTest(name):
                    with self.assertRaises(error):
                        cur.execute(statement, parameters)
            # The longest line the gateway takes runs whole.
            cur.execute("SELECT ?", ["x" * 4989])
            self.assertEqual(cur.fetchall(), [("x" * 4989,)])
            self.assertTrue(self.gateway.wait_for_trace("Num of fields", requests + 1))
            self.assertEqual(self.gateway.trace().count("Num of fields"), requests + 1)

    # ---- statements, failures, transactions ----

    def test_statements_report_their_counts(self):
        counted = self.build.counts_rows
        with self.connect(autocommit=True) as conn, conn.cursor() as cur:
            cur.execute(f"INSERT INTO `{self.table}` (id) VALUES (1), (2), (3)")
            self.assertEqual(cur.rowcount, 3 if counted else -1)
            cur.execute(f"UPDATE `{self.table}` SET n = 5 WHERE id > ?", (1,))
            self.assertEqual(cur.rowcount, 2 if counted else -1)
            cur.executemany(f"INSERT INTO `{self.table}` (id, w) VALUES (?, ?)",
                            [(4, "a"), (5, "b"), (6, "c")])
            self.assertEqual(cur.rowcount, 3 if counted else -1)
            with self.assertRaises(dbferry.ProgrammingError):
                cur.executemany("SELECT ?", [(1,), (2,)])
            with self.assertRaises(dbferry.ProgrammingError):  # one bad parameter runs none
                cur.executemany(f"INSERT INTO `{self.table}` (id) VALUES (?)", [(7,), (1, 2)])
            with self.assertRaises(dbferry.ProgrammingError):
                cur.fetchone()  # a statement gives no result
        self.assertEqual(len(self.stored()), 6)

    def test_failures_map_to_exceptions(self):
        table = f"`{self.table}`"
        cases = [
            (f"INSERT INTO {table} (id) VALUES (1)", dbferry.IntegrityError, "EXECUTE_NO", 1062),
            (f"INSERT INTO {table} (id) VALUES (NULL)", dbferry.IntegrityError, "EXECUTE_NO",
             1048),
            (f"INSERT INTO {table} (id, v) VALUES (9, REPEAT('x', 301))", dbferry.DataError,
             "EXECUTE_NO", 1406),
            (f"INSERT INTO {table} (id, n) VALUES (9, 1e12)", dbferry.DataError, "EXECUTE_NO",
             1264),
            (f"INSERT INTO {table} VALUES (", dbferry.ProgrammingError, "EXECUTE_NO", 1064),
            ("SELECT * FROM no_such_table", dbferry.ProgrammingError, "ERROR SELECT", 1146),
            (f"SELECT no_such_column FROM {table}", dbferry.ProgrammingError, "ERROR SELECT",
             1054),
            ("SELECT 1 INTO @x", dbferry.OperationalError, "ERROR STORE", None),
            ("DROP DATABASE x", dbferry.NotSupportedError, "Cannot drop database", None),
            ("WITH a AS (SELECT 1) SELECT * FROM a", dbferry.NotSupportedError,
             "WRONG_OPERATOR", None),
        ]
        env.db.admin(f"INSERT INTO {table} (id) VALUES (1)")
        with self.connect() as conn, conn.cursor() as cur:
            for statement, error, reply, code in cases:
                with self.subTest(statement):
                    with self.assertRaises(error) as caught:
                        cur.execute(statement)
                    self.assertEqual((caught.exception.reply, caught.exception.code),
                                     (reply, code))
                    self.assertIs(type(caught.exception), error)
                    self.assert_usable(conn)

    def test_transactions(self):
        insert = f"INSERT INTO `{self.table}` (id) VALUES (?)"
        if not self.build.has_transactions:
            with self.connect() as conn:
                self.assertTrue(conn.autocommit)
                conn.cursor().execute(insert, (1,))
                self.assertEqual(list(self.stored()), [1])  # committed at once
                # Nothing to commit or roll back: both do nothing and send nothing (the build
                # would answer COMMIT and ROLLBACK with WRONG_OPERATOR).
                refused = self.gateway.trace().count("Sending WRONG_OPERATOR")
                conn.commit()
                conn.rollback()
                self.assertEqual(list(self.stored()), [1])
                self.assert_usable(conn)
                self.assertEqual(self.gateway.trace().count("Sending WRONG_OPERATOR"), refused)
                with self.assertRaises(dbferry.NotSupportedError):
                    conn.autocommit = False
                self.assert_usable(conn)
            return
        with self.connect() as conn:
            self.assertFalse(conn.autocommit)
            cur = conn.cursor()
            cur.execute(insert, (1,))
            conn.rollback()
            cur.execute(insert, (2,))
            self.assertEqual(list(self.stored()), [])  # not committed yet
            conn.commit()
            self.assertEqual(list(self.stored()), [2])
            conn.autocommit = True
            cur.execute(insert, (3,))
            self.assertEqual(sorted(self.stored()), [2, 3])

    def test_connection_block_commits_or_rolls_back_and_logs_out(self):
        insert = f"INSERT INTO `{self.table}` (id) VALUES (?)"
        logouts = self.gateway.trace().count("Sending DISCONNECTDB_OK")
        with self.connect() as conn:
            conn.cursor().execute(insert, (1,))
        self.assertTrue(conn.closed)
        with self.assertRaises(ZeroDivisionError):
            with self.connect() as conn:
                conn.cursor().execute(insert, (2,))
                1 / 0
        # Without transactions the second row was committed when it was inserted.
        self.assertEqual(sorted(self.stored()), [1] if self.build.has_transactions else [1, 2])
        self.assertTrue(self.gateway.wait_for_trace("Sending DISCONNECTDB_OK", logouts + 2))
        for use in (conn.cursor, conn.commit, lambda: conn.autocommit):
            with self.assertRaises(dbferry.InterfaceError):
                use()
        conn.close()  # closing again does nothing

    def test_closed_cursor_refuses_use(self):
        with self.connect() as conn:
            cur = conn.cursor()
            cur.close()
            for use in (lambda: cur.execute("SELECT 1"), cur.fetchone, cur.fetchall):
                with self.assertRaises(dbferry.InterfaceError):
                    use()
            self.assert_usable(conn)

    # ---- login ----

    def test_login_failures(self):
        refused = {
            "wrong password": dict(password="not-" + env.db.password),
            "unknown database": dict(database="no_such_database"),
        }
        for name, options in refused.items():
            with self.subTest(name):
                with self.assertRaises(dbferry.OperationalError) as caught:
                    self.connect(**options)
                self.assertEqual(caught.exception.reply, "CONNECTDB_NO")
                self.assertNotIn(env.db.password, str(caught.exception))

    def test_login_words_the_line_cannot_carry_are_not_sent(self):
        cases = {
            "password with a blank": dict(password="two words"),
            "empty password": dict(password=""),
            "user with CR": dict(user="dri\rver"),
            "database of 91 bytes": dict(database="d" * 91),
            "host with NUL": dict(db_host="local\0host"),
        }
        logins = self.gateway.trace().count("Reciived")
        for name, options in cases.items():
            with self.subTest(name):
                with self.assertRaises(dbferry.InterfaceError) as caught:
                    self.connect(**options)
                for value in filter(None, options.values()):
                    self.assertNotIn(value, str(caught.exception))
        with self.assertRaises(dbferry.ProgrammingError):
            self.connect(tls={"ca": "x"})
        self.connect().close()
        self.assertTrue(self.gateway.wait_for_trace("Reciived", logins + 1))
        self.assertEqual(self.gateway.trace().count("Reciived"), logins + 1)


for _build in harness.BUILDS:
    globals()[f"Test_{_build.name}"] = type(
        f"Test_{_build.name}", (DriverTests, unittest.TestCase), {"build": _build})
del _build

if __name__ == "__main__":
    unittest.main()
