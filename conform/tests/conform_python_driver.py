"""The client side of dbferry-conform's script, played by the Python driver: what the test of
the client mode runs against `dbferry-conform client`. It also checks that the driver hands
over what the checker sent; the exit status is 0 when every step gave what it should. With
"batched" the checker offers batched results (its --batches), and the driver checks that they
were used.

    python3 conform_python_driver.py PORT [batched]
"""
import sys

import dbferry


def main() -> int:
    failures = []

    def expect(ok: bool, what: str) -> None:
        if not ok:
            failures.append(what)

    batched = sys.argv[2:] == ["batched"]
    conn = dbferry.connect("127.0.0.1", int(sys.argv[1]), db_host="localhost", user="ann",
                           password="secret", database="shop", timeout=10, autocommit=True)
    expect(conn.batched == batched, "batched results used where offered")
    cur = conn.cursor()
    # Batched results name each column's type, so the ids arrive as integers; the stock
    # dialogue has no types, so every value is a string.
    ids = (1, 2, 3) if batched else ("1", "2", "3")
    cur.execute("SELECT id, name FROM item")
    expect(cur.fetchall() == [(ids[0], "kettle"), (ids[1], None if batched else ""),
                              (ids[2], "x" * 6000)],
           "the rows of the first query")
    cur.execute("SELECT id FROM item WHERE id < 0")
    expect(cur.fetchall() == [], "the query without rows")
    cur.execute("SELECT id FROM item")
    first = cur.fetchone()
    expect(first == (ids[0], "kettle"), "the first row of the stopped query: %r" % (first,))
    cur.close()

    cur = conn.cursor()
    cur.execute("UPDATE item SET name = 'pot' WHERE id = 1")
    expect(cur.rowcount == 1, "the statement's count")
    for text, what in (("SELECT nothing FROM nowhere", "the failing query"),
                       ("DELETE FROM nowhere", "the failing statement")):
        try:
            # A batched result fails only after its first batch.
            cur.execute(text)
            if cur.description is not None:
                cur.fetchall()
            failures.append(what + " did not fail")
        except dbferry.DatabaseError:
            pass
    conn.close()
    for what in failures:
        print("conform_python_driver:", what, file=sys.stderr)
    return 0 if not failures else 1


if __name__ == "__main__":
    sys.exit(main())
