"""The exception hierarchy, and which exception each outcome of the gateway raises.

    Warning
    Error
    ├── InterfaceError         the driver or the wire: closed objects, texts the wire cannot
    │                          carry (nothing is sent), bytes the dialogue does not allow
    └── DatabaseError
        ├── DataError          values: NaN, unencodable text, a row broken by its values
        ├── OperationalError   the connection: connect, login, time-outs, loss; database
        │   │                  conditions such as deadlocks, lock waits, access
        │   └── TLSError       TLS could not be set up or was refused: a certificate check
        │                      that failed, a client certificate missing (see dbferry.tls)
        ├── IntegrityError     duplicate keys, foreign keys, NOT NULL and CHECK constraints
        ├── InternalError      (raised by no outcome of this driver today)
        ├── ProgrammingError   SQL and parameter mistakes, unknown tables and columns
        └── NotSupportedError  what the gateway build does not run (WRONG_OPERATOR), the
                               refused database drop

Each gateway reply that reports a failure, and what it raises:

    CONNECTDB_NO          OperationalError (the gateway has closed the connection)
    EXECUTE_NO            by the database's error code, see below; DatabaseError without one
    ERROR SELECT          by the database's error code, see below; DatabaseError without one
    ERROR STORE           OperationalError (the query ran but left no result to store, as
                          SELECT ... INTO does, or the result was lost; after some rows of a
                          streamed result: the database failed it midway, and its reason is
                          asked for as below)
    Cannot drop database  NotSupportedError (the gateway never drops a database)
    WRONG_OPERATOR        NotSupportedError (the build does not run requests with that first
                          word: SET, BEGIN, COMMIT, ROLLBACK on dbferry82 and dbferry8, and
                          any first word that is no keyword, such as WITH or CALL)
    anything unexpected   InterfaceError (the connection is closed)

Where the gateway sends the reply details (the feature DETAILS, which the driver asks for at
login), every failure reply comes with the database's error number, its SQLSTATE and its
message, and the class is chosen by that number (`error_class`). Without them the replies
EXECUTE_NO and ERROR SELECT carry no reason: after them the driver asks the database for it with
SHOW ERRORS on the same connection (which changes no state) and chooses the class by the first
error's code; the exception's `code` is that number and its message the database's. Every exception raised for a gateway reply keeps that reply in `reply`.
"""

from __future__ import annotations

__all__ = [
    "Warning", "Error", "InterfaceError", "DatabaseError", "DataError", "OperationalError",
    "IntegrityError", "InternalError", "ProgrammingError", "NotSupportedError", "TLSError",
    "error_class",
]

class Warning(Exception):  # noqa: A001 - the name is fixed by PEP 249
    """Important warnings. No outcome of the gateway raises it; it is here for PEP 249."""


class Error(Exception):
    """The base of every error of this driver.

    `code` (also as `errno`) is the database's error number when the database named one, else
    None; `sqlstate` its five-character SQLSTATE where the gateway's reply details gave one,
    else None; `reply` is the gateway's reply word that reported the failure (such as
    "EXECUTE_NO"), else None.
    """

    def __init__(self, message: str, *, code: int | None = None, reply: str | None = None,
                 sqlstate: str | None = None):
        super().__init__(message)
        self.code = code
        self.sqlstate = sqlstate
        self.reply = reply

    @property
    def errno(self) -> int | None:
        return self.code


class InterfaceError(Error):
    """An error of the driver or of the wire rather than of the database."""


class DatabaseError(Error):
    """An error of the database, or of the gateway in front of it."""


class DataError(DatabaseError):
    """A value that cannot be processed: out of range, too long, not representable."""


class OperationalError(DatabaseError):
    """An error of the connection or the database's operation, not of the program."""


class TLSError(OperationalError):
    """TLS to the gateway could not be set up or was refused; the message gives the reason,
    such as the certificate check that failed. The connection is closed."""


class IntegrityError(DatabaseError):
    """A relational integrity constraint was violated."""


class InternalError(DatabaseError):
    """The database hit an internal inconsistency."""


class ProgrammingError(DatabaseError):
    """A mistake of the program: SQL syntax, unknown tables, wrong parameters."""


class NotSupportedError(DatabaseError):
    """Something the gateway build or this driver does not offer."""


# Database error numbers by class; a number not listed gives DatabaseError.
_CLASS_OF_CODE: dict[int, type[DatabaseError]] = {}
for _cls, _codes in (
    (IntegrityError, (1022, 1048, 1062, 1169, 1216, 1217, 1451, 1452, 1557, 1586, 4025)),
    (DataError, (1264, 1265, 1292, 1365, 1366, 1367, 1406, 1416, 1441, 1690)),
    (ProgrammingError, (1046, 1049, 1050, 1051, 1052, 1054, 1060, 1061, 1063, 1064, 1065, 1066,
                        1067, 1068, 1072, 1091, 1102, 1103, 1109, 1110, 1111, 1113, 1136, 1146,
                        1149, 1166, 1222, 1241, 1247, 1248, 1305, 1327, 1582, 1583, 1630)),
    (OperationalError, (1040, 1044, 1045, 1053, 1142, 1143, 1203, 1205, 1206, 1213, 1226, 1227,
                        1317, 1969)),
    (NotSupportedError, (1148, 1235, 1289)),
):
    for _code in _codes:
        _CLASS_OF_CODE[_code] = _cls


def error_class(code: int | None, default: type[DatabaseError]) -> type[DatabaseError]:
    """The class for the database's error number, or default when there is none.

    error_class(1062, DatabaseError) is IntegrityError; error_class(None, OperationalError) is
    OperationalError; an unlisted number gives DatabaseError.
    """
    if code is None:
        return default
    return _CLASS_OF_CODE.get(code, DatabaseError)
