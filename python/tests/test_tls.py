"""The driver over TLS against the real gateway programs' TLS listener (tls_listen), with
certificates made at test time: a whole session in every build, and each failed check refused
with its reason on both sides."""

from __future__ import annotations

import unittest

import dbferry
import harness

env: harness.Environment
certs: harness.TestCertificates


def setUpModule() -> None:
    global env, certs
    certs = harness.TestCertificates()
    try:
        env = harness.Environment(with_gateways=False)
    except BaseException:
        certs.close()
        raise


def tearDownModule() -> None:
    env.close()
    certs.close()


class TlsTests(unittest.TestCase):
    def start(self, build: harness.GatewayBuild, client_ca: str | None = None,
              server: harness.CertificateFiles | None = None,
              more: str = "") -> harness.GatewayProcess:
        gateway = harness.GatewayProcess(
            build.program, env.db, harness.tls_only_settings(server or certs.server, client_ca,
                                                             more))
        self.addCleanup(gateway.close)
        return gateway

    def connect(self, gateway: harness.GatewayProcess, tls: object,
                **options) -> dbferry.Connection:
        return dbferry.connect("127.0.0.1", gateway.port, user=env.db.user,
                               password=env.db.password, database=env.db.database, timeout=20,
                               tls=tls, **options)

    def test_a_whole_session_runs_inside_tls(self):
        table = "python_tls"
        env.db.admin(f"CREATE TABLE IF NOT EXISTS {table} (id INT, name VARCHAR(20))")
        self.addCleanup(env.db.admin, f"DROP TABLE IF EXISTS {table}")
        tls = dbferry.TlsOptions(ca_file=certs.ca.cert, server_name="localhost")
        for build in harness.BUILDS:
            for batches in (False, True):
                with self.subTest(build.name, batches=batches):
                    env.db.admin(f"DELETE FROM {table}")
                    gateway = self.start(build, more=f"result_batches = {str(batches).lower()}")
                    with self.connect(gateway, tls, autocommit=True) as conn:
                        self.assertEqual(conn.batched, batches)
                        cur = conn.cursor()
                        cur.execute(f"INSERT INTO {table} VALUES (1, 'one'), (2, NULL)")
                        cur.execute(f"SELECT id, name FROM {table} ORDER BY id")
                        self.assertEqual(cur.fetchall(),
                                         [(1, "one"), (2, None)] if batches else
                                         [("1", "one"), ("2", "")])
                        # A result stopped early leaves the session in step.
                        cur.execute(f"SELECT id FROM {table}").fetchone()
                        self.assertEqual(cur.execute("SELECT 40 + 2").fetchall(),
                                         [(42,) if batches else ("42",)])
                    self.assertTrue(gateway.wait_for_trace("Sending DISCONNECTDB_OK"))
                    self.assertEqual(gateway.event_log(), "")

    def test_each_failed_check_is_refused_with_its_reason_on_both_sides(self):
        build = harness.BUILDS[0]
        with_cert = dbferry.TlsOptions(ca_file=certs.ca.cert, cert_file=certs.client.cert,
                                       key_file=certs.client.key, server_name="localhost")
        cases = [
            # name, client CA of the gateway, the client's options, the client's error (None:
            # the session runs), what the gateway records (None: nothing)
            ("the client's CA did not sign the gateway's certificate", None,
             dbferry.TlsOptions(ca_file=certs.other_ca.cert, server_name="localhost"),
             "TLS: the gateway's certificate was refused: unable to get local issuer "
             "certificate (checked for localhost)", "unknown ca"),
            ("the certificate is for another name", None,
             dbferry.TlsOptions(ca_file=certs.ca.cert, server_name="gateway.elsewhere.test"),
             "TLS: the gateway's certificate was refused: Hostname mismatch, certificate is "
             "not valid for 'gateway.elsewhere.test'. (checked for gateway.elsewhere.test)",
             "bad certificate"),
            ("the gateway asks for a client certificate and gets none", certs.ca.cert,
             dbferry.TlsOptions(ca_file=certs.ca.cert, server_name="localhost"),
             "TLS: the gateway asks for a client certificate; none was given",
             "peer did not return a certificate"),
            ("tls=True checks against the system's CA certificates", None, True,
             "TLS: the gateway's certificate was refused: unable to get local issuer "
             "certificate (checked for 127.0.0.1)", "unknown ca"),
            ("a client certificate the gateway trusts", certs.ca.cert, with_cert, None, None),
            ("the gateway checked by its address", None,
             dbferry.TlsOptions(ca_file=certs.ca.cert), None, None),
        ]
        for name, client_ca, tls, client_says, gateway_says in cases:
            with self.subTest(name):
                gateway = self.start(build, client_ca)
                if client_says is None:
                    self.connect(gateway, tls).close()
                else:
                    with self.assertRaises(dbferry.TLSError) as caught:
                        self.connect(gateway, tls)
                    self.assertTrue(str(caught.exception).startswith(client_says),
                                    str(caught.exception))
                    self.assertNotIn(env.db.password, str(caught.exception))
                if gateway_says is None:
                    self.assertTrue(gateway.wait_for_trace("Sending DISCONNECTDB_OK"))
                    self.assertEqual(gateway.event_log(), "")
                else:
                    self.assertTrue(gateway.wait_for_event_log(gateway_says),
                                    gateway.event_log())
                    self.assertIn("TLS refused for client 127.0.0.1: ", gateway.event_log())

    def test_what_cannot_start_a_session(self):
        gateway = self.start(harness.BUILDS[0])
        cases = [
            ("a plain client at a TLS address", None, dbferry.OperationalError,
             "the gateway closed the connection"),
            ("a CA file that is not there", dbferry.TlsOptions(ca_file="/nonexistent/ca.pem"),
             dbferry.TLSError, "TLS: CA file /nonexistent/ca.pem: "),
            ("a key that does not belong to the certificate",
             dbferry.TlsOptions(ca_file=certs.ca.cert, cert_file=certs.client.cert,
                                key_file=certs.server.key),
             dbferry.TLSError, f"TLS: certificate file {certs.client.cert} or key file "),
            ("tls of another type", {"ca": certs.ca.cert}, dbferry.ProgrammingError,
             "tls is None, True or a dbferry.TlsOptions"),
        ]
        for name, tls, error, message in cases:
            with self.subTest(name):
                with self.assertRaises(error) as caught:
                    self.connect(gateway, tls)
                self.assertIn(message, str(caught.exception))
        self.assertTrue(gateway.wait_for_event_log("the client does not speak TLS"),
                        gateway.event_log())


if __name__ == "__main__":
    unittest.main()
