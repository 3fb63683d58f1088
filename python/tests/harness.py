"""The test harness of the Python driver: a private MariaDB and the gateway programs under test.

Everything runs on 127.0.0.1 as the current user, in temporary folders, on free ports reserved
the same way as the C++ harness reserves them (an flock on a per-port lock file in a folder of
/tmp shared by every test program of the user), and is stopped afterwards.

The gateway programs come from the environment, as the build system passes them:
DBFERRY97_PROGRAM, DBFERRY94_PROGRAM, DBFERRY82_PROGRAM and DBFERRY8_PROGRAM.
"""

from __future__ import annotations

import contextlib
import dataclasses
import fcntl
import os
import pwd
import random
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path
from typing import Callable, Iterator

START_TIMEOUT = 60.0
STOP_TIMEOUT = 30.0
_LOW_PORT, _HIGH_PORT = 20000, 32767

# Small settings for a server that lives for one test program, as the C++ harness uses them.
_SERVER_SETTINGS = [
    "--innodb-buffer-pool-size=32M",
    "--innodb-log-file-size=8M",
    "--innodb-flush-log-at-trx-commit=2",
    "--innodb-doublewrite=0",
    "--skip-name-resolve",
]


def wait_until(condition: Callable[[], bool], timeout: float = 10.0) -> bool:
    """Polls condition until it holds (True) or timeout seconds pass (False)."""
    deadline = time.monotonic() + timeout
    while True:
        if condition():
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.02)


def _port_is_free(port: int) -> bool:
    # No SO_REUSEADDR, as the programs under test set none: a port in TIME_WAIT is not free.
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        try:
            s.bind(("0.0.0.0", port))
            s.listen(1)
        except OSError:
            return False
    return True


class PortReservation:
    """A TCP port free on every local IPv4 address, reserved until close()."""

    def __init__(self) -> None:
        folder = Path(f"/tmp/dbferry-test-ports-{os.geteuid()}")
        folder.mkdir(mode=0o700, exist_ok=True)
        for _ in range(500):
            port = random.randint(_LOW_PORT, _HIGH_PORT)
            fd = os.open(folder / str(port), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                os.close(fd)
                continue
            if not _port_is_free(port):
                os.close(fd)
                continue
            self.port, self._fd = port, fd
            return
        raise RuntimeError("no free TCP port found")

    def close(self) -> None:
        if self._fd >= 0:
            os.close(self._fd)
            self._fd = -1


def _program(name: str) -> str:
    found = shutil.which(name, path=os.environ.get("PATH", "") + ":/usr/sbin:/usr/bin")
    if found is None:
        raise RuntimeError(f"{name} not found (is mariadb-server installed? scripts/setup)")
    return found


def _stop(process: subprocess.Popen, group: bool) -> None:
    if process.poll() is None:
        with contextlib.suppress(ProcessLookupError):
            if group:
                os.killpg(process.pid, signal.SIGTERM)
            else:
                process.terminate()
        try:
            process.wait(STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(process.pid, signal.SIGKILL) if group else process.kill()
            process.wait()
    elif group:
        # The listener is gone; its connection processes may not be.
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, signal.SIGKILL)


def sql_string(text: str) -> str:
    """Quotes text as a string literal for the harness's own SQL (names and passwords)."""
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"


class PrivateMariaDb:
    """A MariaDB server of its own: installed in a temporary folder and started on a free port
    and a socket of its own, with a database and a user that has every right on it."""

    database = "driver_test"
    user = "driver"
    password = "driver-password"

    def __init__(self) -> None:
        self._temp = tempfile.TemporaryDirectory(prefix="dbferry-mariadb-")
        self.folder = Path(self._temp.name)
        self.socket_path = str(self.folder / "mariadbd.sock")
        self._error_log = self.folder / "error.log"
        self._server: subprocess.Popen | None = None
        self._port: PortReservation | None = None
        try:
            self._install()
            for _ in range(3):
                if self._start():
                    break
            else:
                raise RuntimeError("mariadbd could not bind a free port:\n" + self.error_log())
            self._set_up()
        except BaseException:
            self.close()
            raise

    @property
    def port(self) -> int:
        assert self._port is not None
        return self._port.port

    def error_log(self) -> str:
        return self._error_log.read_text(errors="replace") if self._error_log.exists() else ""

    def _install(self) -> None:
        user = pwd.getpwuid(os.geteuid()).pw_name
        # --force: no host-name lookup, which fails on a machine without /etc/hosts; the server
        # resolves no names and the tests log in on localhost.
        result = subprocess.run(
            [_program("mariadb-install-db"), "--no-defaults", "--force",
             f"--datadir={self.folder / 'data'}",
             "--auth-root-authentication-method=normal", "--skip-test-db", f"--user={user}",
             f"--tmpdir={self.folder}", *_SERVER_SETTINGS],
            capture_output=True, text=True, timeout=START_TIMEOUT, check=False)
        if result.returncode != 0:
            raise RuntimeError(f"mariadb-install-db failed:\n{result.stdout}{result.stderr}")

    def _start(self) -> bool:
        if self._port is not None:
            self._port.close()
        self._port = PortReservation()
        user = pwd.getpwuid(os.geteuid()).pw_name
        with open(self.folder / "mariadbd.stderr", "wb") as err:
            self._server = subprocess.Popen(
                [_program("mariadbd"), "--no-defaults", f"--datadir={self.folder / 'data'}",
                 f"--socket={self.socket_path}", f"--port={self.port}",
                 "--bind-address=127.0.0.1", "--skip-networking=0", f"--user={user}",
                 f"--pid-file={self.folder / 'mariadbd.pid'}", f"--log-error={self._error_log}",
                 f"--tmpdir={self.folder}", "--max-connections=1000", *_SERVER_SETTINGS],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        server = self._server
        up = wait_until(lambda: server.poll() is not None or self._answers(), START_TIMEOUT)
        if server.poll() is None and up:
            return True
        if server.poll() is None:
            _stop(server, group=False)
            raise RuntimeError("mariadbd did not answer in time; log:\n" + self.error_log())
        if "already in use" in self.error_log():
            return False
        raise RuntimeError("mariadbd ended at start; log:\n" + self.error_log())

    def _answers(self) -> bool:
        try:
            self.admin("SELECT 1", database=None)
        except RuntimeError:
            return False
        return True

    def _set_up(self) -> None:
        statements = [f"CREATE DATABASE IF NOT EXISTS `{self.database}`"]
        for host in ("localhost", "127.0.0.1"):
            account = f"{sql_string(self.user)}@{sql_string(host)}"
            statements += [
                f"CREATE USER IF NOT EXISTS {account} IDENTIFIED BY {sql_string(self.password)}",
                f"GRANT ALL ON `{self.database}`.* TO {account}",
            ]
        self.admin(";".join(statements), database=None)

    def admin(self, sql: str, database: str | None = "") -> list[list[str]]:
        """Runs sql as root through the command-line client, beside the gateway, and returns
        the rows of its last result as tab-separated fields (values are not escaped, so ask
        for HEX() of anything that may hold a tab or a line end)."""
        db = self.database if database == "" else database
        argv = [_program("mariadb"), "--no-defaults", f"--socket={self.socket_path}",
                "--user=root", "--batch", "--raw", "--skip-column-names", "-e", sql]
        if db:
            argv.append(db)
        result = subprocess.run(argv, capture_output=True, timeout=START_TIMEOUT, check=False)
        if result.returncode != 0:
            raise RuntimeError(f"SQL failed: {sql}: {result.stderr.decode(errors='replace')}")
        return [line.split("\t") for line in result.stdout.decode().splitlines()]

    def close(self) -> None:
        if self._server is not None:
            _stop(self._server, group=False)  # SIGTERM is the server's clean shutdown
            self._server = None
        if self._port is not None:
            self._port.close()
            self._port = None
        self._temp.cleanup()


@dataclasses.dataclass(frozen=True)
class GatewayBuild:
    name: str
    has_transactions: bool  # SET, BEGIN, COMMIT and ROLLBACK are statements
    counts_rows: bool  # EXECUTE_OK carries the affected-row count

    @property
    def program(self) -> str:
        variable = self.name.upper() + "_PROGRAM"
        path = os.environ.get(variable)
        if not path:
            raise RuntimeError(f"{variable} is not set: run the tests through ctest")
        return path


BUILDS = [
    GatewayBuild("dbferry97", has_transactions=True, counts_rows=True),
    GatewayBuild("dbferry94", has_transactions=True, counts_rows=True),
    GatewayBuild("dbferry82", has_transactions=False, counts_rows=True),
    GatewayBuild("dbferry8", has_transactions=False, counts_rows=False),
]


def _listening(port: int) -> bool:
    """True when the kernel's table lists a listening IPv4 socket on port (no connection is
    made, so checking leaves no trace in the gateway's event log)."""
    with open("/proc/net/tcp") as table:
        next(table)
        for line in table:
            fields = line.split()
            if fields[3] == "0A" and int(fields[1].split(":")[1], 16) == port:
                return True
    return False


class GatewayProcess:
    """A gateway program started on a free port and pointed at a private MariaDB; its trace,
    standard error and event log are kept in a temporary folder. It runs in a process group
    of its own, so close() ends the listener and every connection process it forked."""

    def __init__(self, program: str, db: PrivateMariaDb,
                 settings: str | Callable[[int], str] | None = None) -> None:
        """settings: the text of a settings file, or a function of the gateway's port that
        gives it (for settings that name the port, such as tls_listen)."""
        self._temp = tempfile.TemporaryDirectory(prefix="dbferry-gateway-")
        folder = Path(self._temp.name)
        self.trace_path = folder / "trace.txt"
        self.event_log_path = folder / "events.log"
        self._reservation = PortReservation()
        self.port = self._reservation.port
        config: list[str] = []
        if settings is not None:
            text = settings(self.port) if callable(settings) else settings
            (folder / "settings.toml").write_text(text)
            config = ["--config", str(folder / "settings.toml")]
        env = {k: v for k, v in os.environ.items() if not k.startswith("MYSQL_")}
        env.update(DBFERRY_PORT=str(self.port), MYSQL_UNIX_PORT=db.socket_path,
                   MYSQL_TCP_PORT=str(db.port))
        with open(self.trace_path, "wb") as out, open(folder / "stderr.txt", "wb") as err:
            self._process = subprocess.Popen(
                [program, *config, str(self.event_log_path)], env=env, stdin=subprocess.DEVNULL,
                stdout=out, stderr=err, start_new_session=True)
        process = self._process
        up = wait_until(lambda: process.poll() is not None or _listening(self.port), START_TIMEOUT)
        if process.poll() is not None or not up:
            self.close()
            raise RuntimeError(f"{program} did not start listening on port {self.port}")

    def trace(self) -> str:
        return self.trace_path.read_text(errors="replace")

    def event_log(self) -> str:
        return self.event_log_path.read_text() if self.event_log_path.exists() else ""

    def wait_for_trace(self, text: str, count: int = 1) -> bool:
        """Waits until the trace holds text at least count times."""
        return wait_until(lambda: self.trace().count(text) >= count)

    def wait_for_event_log(self, text: str) -> bool:
        """Waits until the event log holds text."""
        return wait_until(lambda: text in self.event_log())

    def close(self) -> None:
        _stop(self._process, group=True)
        self._reservation.close()
        self._temp.cleanup()


class Environment:
    """One private MariaDB and (unless with_gateways is False) a gateway of every build, for a
    whole test program."""

    def __init__(self, with_gateways: bool = True) -> None:
        self.db = PrivateMariaDb()
        self.gateways: dict[str, GatewayProcess] = {}
        # Each build also once with batched results offered.
        self.batched_gateways: dict[str, GatewayProcess] = {}
        try:
            for build in BUILDS if with_gateways else []:
                self.gateways[build.name] = GatewayProcess(build.program, self.db)
                self.batched_gateways[build.name] = GatewayProcess(
                    build.program, self.db, "result_batches = true\nresult_batch_rows = 2\n")
        except BaseException:
            self.close()
            raise

    def close(self) -> None:
        for gateway in [*self.gateways.values(), *self.batched_gateways.values()]:
            gateway.close()
        self.db.close()


@dataclasses.dataclass(frozen=True)
class CertificateFiles:
    cert: str
    key: str


class TestCertificates:
    """Certificates made afresh with the openssl program, as the C++ tests make them, in a
    temporary folder: a test CA and another one, a server certificate for localhost and
    127.0.0.1 signed by the first, and a client certificate signed by it. Nothing secret is
    kept beyond close()."""

    def __init__(self) -> None:
        self._temp = tempfile.TemporaryDirectory(prefix="dbferry-certs-")
        self._folder = Path(self._temp.name)
        self._serial = 0
        try:
            self.ca = self._make_ca("ca")
            self.other_ca = self._make_ca("other-ca")
            self.server = self._make_signed(
                "server", "/CN=localhost",
                "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
            self.client = self._make_signed("client", "/CN=dbferry-test-client",
                                            "extendedKeyUsage=clientAuth\n")
        except BaseException:
            self.close()
            raise

    def _openssl(self, *args: str) -> None:
        result = subprocess.run([_program("openssl"), *args], capture_output=True, text=True,
                                timeout=START_TIMEOUT, check=False)
        if result.returncode != 0:
            raise RuntimeError(f"openssl {' '.join(args)} failed:\n{result.stdout}"
                               f"{result.stderr}")

    def _make_ca(self, name: str) -> CertificateFiles:
        files = CertificateFiles(str(self._folder / f"{name}.pem"),
                                 str(self._folder / f"{name}.key"))
        self._openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                      "-nodes", "-keyout", files.key, "-out", files.cert, "-days", "2",
                      "-subj", f"/CN=dbferry test {name}")
        return files

    def _make_signed(self, name: str, subject: str, extensions: str) -> CertificateFiles:
        files = CertificateFiles(str(self._folder / f"{name}.pem"),
                                 str(self._folder / f"{name}.key"))
        request, extension_file = self._folder / f"{name}.csr", self._folder / f"{name}.ext"
        extension_file.write_text(extensions)
        self._openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                      "-nodes", "-keyout", files.key, "-out", str(request), "-subj", subject)
        self._serial += 1
        self._openssl("x509", "-req", "-in", str(request), "-CA", self.ca.cert, "-CAkey",
                      self.ca.key, "-set_serial", str(self._serial), "-days", "1", "-extfile",
                      str(extension_file), "-out", files.cert)
        return files

    def close(self) -> None:
        self._temp.cleanup()


def tls_only_settings(server: CertificateFiles, client_ca: str | None = None,
                      more: str = "") -> Callable[[int], str]:
    """The settings of a gateway that serves TLS only, on its own port, with the server
    certificate; with client_ca it asks every client for a certificate that CA signed."""
    def settings(port: int) -> str:
        text = (f'listen = []\ntls_listen = ["127.0.0.1:{port}"]\n'
                f'tls_cert = "{server.cert}"\ntls_key = "{server.key}"\n')
        if client_ca is not None:
            text += f'tls_client_ca = "{client_ca}"\n'
        return text + more
    return settings


@contextlib.contextmanager
def silent_peer() -> Iterator[tuple[socket.socket, int]]:
    """A listening socket on 127.0.0.1 that the test itself serves (or leaves silent): for the
    faults a real gateway cannot be made to show, such as a reply that trickles in."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(4)
        yield listener, listener.getsockname()[1]
