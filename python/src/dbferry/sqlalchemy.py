"""The SQLAlchemy dialect `dbferry://`: SQLAlchemy's MySQL dialect with this driver underneath.

    engine = sqlalchemy.create_engine(
        "dbferry://USER:PASSWORD@GATEWAY_HOST:3310/DATABASE?db_host=localhost")

Query options: db_host (the database server as the gateway sees it, default localhost),
timeout (seconds), tls=true (TLS checked against the system's CA certificates), ca_file,
cert_file, key_file, server_name (TLS with those), batches=false, details=false.

The gateway must offer batched results (result_batches = true): SQLAlchemy tells a result from
a statement by cursor.description, which the stock dialogue cannot fill. Registered by the
package's entry point in the group sqlalchemy.dialects; SQLAlchemy 1.4.
"""

from __future__ import annotations

from typing import Any

from sqlalchemy.dialects.mysql.base import MySQLDialect
from sqlalchemy.engine import url as sa_url

import dbferry

_TRUE = ("1", "true", "yes", "on")


class DbferryDialect(MySQLDialect):
    driver = "dbferry"
    supports_statement_cache = True
    supports_unicode_statements = True
    supports_native_decimal = True
    supports_sane_rowcount = True
    supports_sane_multi_rowcount = False
    supports_server_side_cursors = False
    default_paramstyle = "qmark"

    @classmethod
    def dbapi(cls) -> Any:
        return dbferry

    @classmethod
    def import_dbapi(cls) -> Any:
        return dbferry

    def create_connect_args(self, url: sa_url.URL) -> tuple[list[Any], dict[str, Any]]:
        query = dict(url.query)
        args: dict[str, Any] = dict(
            host=url.host or "127.0.0.1", port=url.port or dbferry.DEFAULT_PORT,
            user=url.username or "", password=url.password or "", database=url.database or "",
            db_host=query.pop("db_host", "localhost"))
        if "timeout" in query:
            args["timeout"] = float(query.pop("timeout"))
        for flag in ("batches", "details"):
            if flag in query:
                args[flag] = query.pop(flag).lower() in _TRUE
        tls = {key: query.pop(key) for key in ("ca_file", "cert_file", "key_file", "server_name")
               if key in query}
        enabled = query.pop("tls", "").lower() in _TRUE
        if tls or enabled:
            args["tls"] = dbferry.TlsOptions(enabled=True, **tls)
        if query:
            raise dbferry.ProgrammingError(
                "unknown options in the URL: " + ", ".join(sorted(query)))
        return [], args

    def on_connect(self) -> Any:
        then = super().on_connect()

        def connect(conn: Any) -> None:
            if not conn.batched:
                conn.close()
                raise dbferry.NotSupportedError(
                    "the gateway offers no batched results (its setting result_batches), "
                    "without which SQLAlchemy cannot tell a query's rows from a statement")
            if then is not None:
                then(conn)
        return connect

    def _detect_charset(self, connection: Any) -> str:
        # The gateway's sessions talk in the database's default for its client library; the
        # driver decodes text as UTF-8.
        return "utf8mb4"

    def _extract_error_code(self, exception: Any) -> int | None:
        return getattr(exception, "errno", None)

    def do_ping(self, dbapi_connection: Any) -> bool:
        with dbapi_connection.cursor() as cursor:
            cursor.execute("SELECT 1").fetchall()
        return True

    def is_disconnect(self, e: Any, connection: Any, cursor: Any) -> bool:
        if isinstance(e, dbferry.Error) and connection is not None:
            return bool(getattr(connection, "closed", False))
        return super().is_disconnect(e, connection, cursor)

    def _set_isolation_level(self, connection: Any, level: str) -> None:
        if level == "AUTOCOMMIT":
            connection.autocommit = True
            return
        connection.autocommit = False
        super()._set_isolation_level(connection, level)

    def get_isolation_level(self, connection: Any) -> str:
        if connection.autocommit:
            return "AUTOCOMMIT"
        return super().get_isolation_level(connection)


dialect = DbferryDialect
