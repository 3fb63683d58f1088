"""fetchall() of 100 000 rows x 3 columns (INT, VARCHAR, DOUBLE) with typed values: the dbferry
driver through a gateway, side by side with MySQLdb straight to the same MariaDB, in one run,
the contenders alternating round by round. Prints each contender's median rows per second.

    PYTHONPATH=build/normal/python/site:python/tests DBFERRY97_PROGRAM=... \\
        python3 python/bench/fetchall_bench.py [--rounds 7] [--rows 100000]

The private MariaDB and the gateways come from the tests' harness (127.0.0.1, free ports).
"""

from __future__ import annotations

import argparse
import statistics
import time

import MySQLdb

import dbferry
import dbferry.values
import dbferry.wire
import harness


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--stock-rows", type=int, default=10_000)
    parser.add_argument("--batch-rows", type=int, default=5000)
    args = parser.parse_args()

    accelerated = dbferry.wire.decode_rows is not dbferry.values.decode_rows
    c_decoder = dbferry.wire.decode_rows
    db = harness.PrivateMariaDb()
    settings = f"result_batches = true\nresult_batch_rows = {args.batch_rows}\n"
    gateways = [harness.GatewayProcess(harness.BUILDS[0].program, db, settings),
                harness.GatewayProcess(harness.BUILDS[0].program, db)]
    try:
        db.admin("CREATE TABLE bench (id INT PRIMARY KEY, name VARCHAR(20), price DOUBLE)")
        db.admin("INSERT INTO bench SELECT seq, CONCAT('item-', seq), seq / 4 "
                 f"FROM seq_1_to_{args.rows}")
        query = "SELECT id, name, price FROM bench"
        login = dict(user=db.user, password=db.password, database=db.database)
        batched = dbferry.connect("127.0.0.1", gateways[0].port, **login)
        stock = dbferry.connect("127.0.0.1", gateways[1].port, **login)
        stepwise = dbferry.connect("127.0.0.1", gateways[1].port, early_wait=False, **login)
        direct = MySQLdb.connect(unix_socket=db.socket_path, user=db.user, passwd=db.password,
                                 db=db.database)

        def dbferry_run(conn, decoder=None, limit=None):
            def run() -> int:
                dbferry.wire.decode_rows = decoder or c_decoder
                cur = conn.cursor()
                rows = cur.execute(query + (f" LIMIT {limit}" if limit else "")).fetchall()
                assert isinstance(rows[0][0], int) or conn in (stock, stepwise)
                return len(rows)
            return run

        def mysqldb_run() -> int:
            cur = direct.cursor()
            cur.execute(query)
            return len(cur.fetchall())

        contenders = {"MySQLdb (C API, direct)": mysqldb_run}
        if accelerated:
            contenders["dbferry batched, C accelerator"] = dbferry_run(batched)
        contenders["dbferry batched, pure Python"] = dbferry_run(
            batched, dbferry.values.decode_rows)
        contenders[f"dbferry stock dialogue ({args.stock_rows} rows)"] = dbferry_run(
            stock, limit=args.stock_rows)
        contenders[f"dbferry stock, no early WAIT ({args.stock_rows} rows)"] = dbferry_run(
            stepwise, limit=args.stock_rows)
        rates: dict[str, list[float]] = {name: [] for name in contenders}
        for name, run in contenders.items():
            run()  # warm up: caches, the gateway's first fork
        for _ in range(args.rounds):
            for name, run in contenders.items():
                start = time.perf_counter()
                count = run()
                rates[name].append(count / (time.perf_counter() - start))
        base = statistics.median(rates["MySQLdb (C API, direct)"])
        print(f"rows {args.rows}, rounds {args.rounds}, result_batch_rows {args.batch_rows}")
        for name, values in rates.items():
            median = statistics.median(values)
            print(f"{name:50} {median:12,.0f} rows/s  {median / base:5.2f}x MySQLdb  "
                  f"(min {min(values):,.0f}, max {max(values):,.0f})")
        for conn in (batched, stock, stepwise, direct):
            conn.close()
    finally:
        for gateway in gateways:
            gateway.close()
        db.close()


if __name__ == "__main__":
    main()
