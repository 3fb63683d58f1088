"""A PEP 249 compliance run in the manner of the classic DB-API test suites, against a real
gateway of every build with batched results: the module's interface, connections, cursors and
their results as PEP 249 words them. What the wire cannot carry is left out and said so:
stored procedures (no build runs CALL: callproc raises NotSupportedError), several result sets
(nextset returns None), and on dbferry82 and dbferry8 transactions (commit and rollback do
nothing)."""

from __future__ import annotations

import datetime
import unittest

import dbferry
import harness

env: harness.Environment


def setUpModule() -> None:
    global env
    env = harness.Environment()


def tearDownModule() -> None:
    env.close()


class ModuleInterface(unittest.TestCase):
    def test_globals_constructors_and_exceptions(self):
        self.assertEqual((dbferry.apilevel, dbferry.threadsafety, dbferry.paramstyle),
                         ("2.0", 1, "qmark"))
        for name, base in (("Warning", Exception), ("Error", Exception),
                           ("InterfaceError", dbferry.Error), ("DatabaseError", dbferry.Error),
                           ("DataError", dbferry.DatabaseError),
                           ("OperationalError", dbferry.DatabaseError),
                           ("IntegrityError", dbferry.DatabaseError),
                           ("InternalError", dbferry.DatabaseError),
                           ("ProgrammingError", dbferry.DatabaseError),
                           ("NotSupportedError", dbferry.DatabaseError)):
            with self.subTest(name):
                self.assertTrue(issubclass(getattr(dbferry, name), base))
                self.assertIs(getattr(dbferry.Connection, name), getattr(dbferry, name))
        self.assertFalse(issubclass(dbferry.Warning, dbferry.Error))
        self.assertEqual(dbferry.Date(2024, 2, 29), datetime.date(2024, 2, 29))
        self.assertEqual(dbferry.Time(13, 14, 15), datetime.time(13, 14, 15))
        self.assertEqual(dbferry.Timestamp(2024, 2, 29, 13, 14, 15),
                         datetime.datetime(2024, 2, 29, 13, 14, 15))
        self.assertEqual(dbferry.DateFromTicks(0), datetime.date.fromtimestamp(0))
        self.assertEqual(dbferry.TimestampFromTicks(0),
                         datetime.datetime.fromtimestamp(0).replace(microsecond=0))
        self.assertEqual(dbferry.Binary(b"\x00\xff"), b"\x00\xff")
        for kind, names in ((dbferry.STRING, ["VARCHAR", "CHAR", "TEXT"]),
                            (dbferry.BINARY, ["BLOB", "VARBINARY"]),
                            (dbferry.NUMBER, ["INT", "DECIMAL", "DOUBLE"]),
                            (dbferry.DATETIME, ["DATE", "DATETIME", "TIME"])):
            for name in names:
                self.assertEqual(name, kind)
                self.assertEqual(kind, name)
        self.assertNotEqual("INT", dbferry.STRING)


class Compliance:
    build: harness.GatewayBuild

    def setUp(self) -> None:
        self.table = f"dbapi_{self.build.name}_{self._testMethodName}"[:64]
        env.db.admin(f"CREATE TABLE `{self.table}` (name VARCHAR(20))")
        self.addCleanup(env.db.admin, f"DROP TABLE IF EXISTS `{self.table}`")
        self.conn = dbferry.connect(
            "127.0.0.1", env.batched_gateways[self.build.name].port, user=env.db.user,
            password=env.db.password, database=env.db.database, timeout=30, autocommit=True)
        self.addCleanup(self.conn.close)

    def fill(self, cur: dbferry.Cursor, names: list[str]) -> None:
        cur.executemany(f"INSERT INTO `{self.table}` VALUES (?)", [(n,) for n in names])

    def test_cursor_attributes_before_and_after_a_result(self):
        cur = self.conn.cursor()
        self.assertEqual((cur.description, cur.rowcount, cur.arraysize), (None, -1, 1))
        self.assertIs(cur.connection, self.conn)
        cur.execute(f"INSERT INTO `{self.table}` VALUES ('a')")
        self.assertIsNone(cur.description)  # a statement has no columns
        self.assertEqual(cur.rowcount, 1 if self.build.counts_rows else -1)
        cur.execute(f"SELECT name FROM `{self.table}`")
        self.assertEqual(len(cur.description), 1)
        self.assertEqual(len(cur.description[0]), 7)
        self.assertEqual(cur.description[0][0], "name")
        self.assertEqual(cur.description[0][1], dbferry.STRING)
        with self.assertRaises(dbferry.ProgrammingError):  # no result after a statement
            cur.execute(f"INSERT INTO `{self.table}` VALUES ('b')").fetchone()

    def test_fetch_methods(self):
        names = ["a", "b", "c", "d", "e", "f"]
        cur = self.conn.cursor()
        self.fill(cur, names)
        self.assertEqual(cur.rowcount, 6 if self.build.counts_rows else -1)
        cur.execute(f"SELECT name FROM `{self.table}` ORDER BY name")
        self.assertEqual(cur.fetchone(), ("a",))
        self.assertEqual(cur.fetchmany(), [("b",)])  # arraysize rows
        cur.arraysize = 2
        self.assertEqual(cur.fetchmany(), [("c",), ("d",)])
        self.assertEqual(cur.fetchmany(5), [("e",), ("f",)])  # fewer when the result ends
        self.assertEqual(cur.fetchmany(), [])
        self.assertIsNone(cur.fetchone())
        self.assertEqual(cur.fetchall(), [])
        self.assertEqual(cur.rowcount, 6)
        cur.execute(f"SELECT name FROM `{self.table}` WHERE name = 'none'")
        self.assertEqual((cur.fetchall(), cur.rowcount), ([], 0))
        cur.execute(f"SELECT name FROM `{self.table}` ORDER BY name")
        rows = cur.fetchall()
        self.assertEqual(rows, [(n,) for n in names])
        self.assertTrue(all(isinstance(row, tuple) for row in rows))
        self.assertEqual(list(cur.execute(f"SELECT name FROM `{self.table}` ORDER BY name")),
                         rows)

    def test_null_and_parameters(self):
        cur = self.conn.cursor()
        cur.execute(f"INSERT INTO `{self.table}` VALUES (?)", (None,))
        self.assertEqual(cur.execute(f"SELECT name FROM `{self.table}`").fetchall(), [(None,)])
        self.assertEqual(cur.execute("SELECT ? + 1, ?", [41, "x"]).fetchone(), (42, "x"))
        with self.assertRaises(dbferry.ProgrammingError):
            cur.execute("SELECT ?", ())  # a mark without a parameter

    def test_close_and_the_optional_methods(self):
        cur = self.conn.cursor()
        cur.setinputsizes([10])
        cur.setoutputsize(10)
        cur.setoutputsize(10, 0)
        with self.assertRaises(dbferry.NotSupportedError):
            cur.callproc("nothing")
        self.assertIsNone(cur.nextset())
        self.conn.commit()  # a no-op in autocommit mode and on builds without transactions
        self.conn.rollback()
        cur.close()
        with self.assertRaises(dbferry.Error):
            cur.execute("SELECT 1")
        self.conn.close()
        for use in (self.conn.cursor, self.conn.commit, self.conn.rollback):
            with self.assertRaises(dbferry.Error):
                use()
        self.conn.close()  # a second close does nothing


for _build in harness.BUILDS:
    globals()[f"Test_{_build.name}"] = type(
        f"Test_{_build.name}", (Compliance, unittest.TestCase), {"build": _build})
del _build

if __name__ == "__main__":
    unittest.main()
