"""The SQLAlchemy dialect and pandas against the real gateways of every build (batched results
on), and a private MariaDB: Core queries, executemany inserts, transactions where the build has
them, table reflection and pandas.read_sql."""

from __future__ import annotations

import datetime
import decimal
import unittest

import pandas
import sqlalchemy
from sqlalchemy.dialects import registry

import harness

env: harness.Environment


def setUpModule() -> None:
    global env
    # Run from the sources, the package has no installed entry point; the install test checks
    # that an installed one names this same dialect.
    registry.register("dbferry", "dbferry.sqlalchemy", "DbferryDialect")
    env = harness.Environment()


def tearDownModule() -> None:
    env.close()


class SqlAlchemyTests:
    build: harness.GatewayBuild

    def setUp(self) -> None:
        gateway = env.batched_gateways[self.build.name]
        db = env.db
        self.engine = sqlalchemy.create_engine(
            f"dbferry://{db.user}:{db.password}@127.0.0.1:{gateway.port}/{db.database}"
            "?db_host=localhost&timeout=30")
        self.addCleanup(self.engine.dispose)
        self.name = f"sa_{self.build.name}_{self._testMethodName}"[:64]
        self.metadata = sqlalchemy.MetaData()
        self.table = sqlalchemy.Table(
            self.name, self.metadata,
            sqlalchemy.Column("id", sqlalchemy.Integer, primary_key=True, autoincrement=False),
            sqlalchemy.Column("name", sqlalchemy.String(20)),
            sqlalchemy.Column("price", sqlalchemy.Numeric(10, 2)),
            sqlalchemy.Column("made", sqlalchemy.Date))
        self.metadata.create_all(self.engine)
        self.addCleanup(env.db.admin, f"DROP TABLE IF EXISTS `{self.name}`")

    def rows(self) -> list[tuple]:
        with self.engine.connect() as conn:
            return [tuple(r) for r in conn.execute(
                sqlalchemy.select(self.table).order_by(self.table.c.id))]

    def test_a_gateway_without_batched_results_is_refused(self):
        db = env.db
        engine = sqlalchemy.create_engine(
            f"dbferry://{db.user}:{db.password}@127.0.0.1:{env.gateways[self.build.name].port}"
            f"/{db.database}?db_host=localhost&timeout=30")
        self.addCleanup(engine.dispose)
        with self.assertRaises(sqlalchemy.exc.DBAPIError) as caught:
            engine.connect()
        self.assertIn("batched results", str(caught.exception))

    def test_core_queries_and_executemany(self):
        values = [dict(id=i, name=f"item-{i}", price=decimal.Decimal(f"{i}.50"),
                       made=datetime.date(2024, 1, i)) for i in range(1, 6)]
        with self.engine.begin() as conn:
            result = conn.execute(self.table.insert(), values)
            self.assertEqual(result.rowcount, 5 if self.build.counts_rows else -1)
        self.assertEqual(self.rows()[1], (2, "item-2", decimal.Decimal("2.50"),
                                          datetime.date(2024, 1, 2)))
        with self.engine.begin() as conn:
            cheap = conn.execute(sqlalchemy.select(self.table.c.name).where(
                self.table.c.price < 3).order_by(self.table.c.id)).scalars().all()
            self.assertEqual(cheap, ["item-1", "item-2"])
            conn.execute(self.table.update().where(self.table.c.id == 5).values(name="it's"))
            self.assertEqual(conn.execute(sqlalchemy.select(sqlalchemy.func.count()).select_from(
                self.table)).scalar(), 5)
        self.assertEqual(self.rows()[4][1], "it's")

    def test_transactions_as_the_build_allows(self):
        with self.assertRaises(ZeroDivisionError):
            with self.engine.begin() as conn:
                conn.execute(self.table.insert(), [dict(id=1, name="kept?")])
                1 / 0
        # Builds without transactions commit every statement as it runs.
        self.assertEqual(len(self.rows()), 0 if self.build.has_transactions else 1)

    def test_reflection_and_pandas(self):
        with self.engine.begin() as conn:
            conn.execute(self.table.insert(), [dict(id=1, name="a", price=1, made=None),
                                               dict(id=2, name=None, price=2.25,
                                                    made=datetime.date(2024, 2, 29))])
        reflected = sqlalchemy.Table(self.name, sqlalchemy.MetaData(), autoload_with=self.engine)
        self.assertEqual([c.name for c in reflected.columns], ["id", "name", "price", "made"])
        self.assertEqual([type(c.type).__name__ for c in reflected.columns],
                         ["INTEGER", "VARCHAR", "DECIMAL", "DATE"])
        self.assertEqual(reflected.primary_key.columns.keys(), ["id"])
        self.assertIn(self.name, sqlalchemy.inspect(self.engine).get_table_names())

        frame = pandas.read_sql(f"SELECT id, name, price, made FROM `{self.name}` ORDER BY id",
                                self.engine)
        self.assertEqual(list(frame.columns), ["id", "name", "price", "made"])
        self.assertEqual(frame["id"].tolist(), [1, 2])
        self.assertEqual(frame["price"].tolist(), [decimal.Decimal("1.00"),
                                                   decimal.Decimal("2.25")])
        self.assertEqual(frame["name"].tolist()[0], "a")
        self.assertTrue(pandas.isna(frame["name"].tolist()[1]))
        table = pandas.read_sql_table(self.name, self.engine)
        self.assertEqual(len(table), 2)


for _build in harness.BUILDS:
    globals()[f"Test_{_build.name}"] = type(
        f"Test_{_build.name}", (SqlAlchemyTests, unittest.TestCase), {"build": _build})
del _build

if __name__ == "__main__":
    unittest.main()
