"""TLS to the gateway (it serves TLS on the addresses of its setting tls_listen): the options, the
handshake with its certificate checks, and the errors of a TLS session as TLSError with their
reason. The protocol inside TLS is the same."""

from __future__ import annotations

import dataclasses
import socket
import ssl

from .exceptions import OperationalError, ProgrammingError, TLSError


@dataclasses.dataclass(frozen=True)
class TlsOptions:
    """How to speak TLS to the gateway; files are PEM, and None (or "") leaves one out.

    ca_file: the CA certificates that must have signed the gateway's certificate. TLS is on
        whenever it is given; without it (enabled=True) the system's CA certificates are used.
    cert_file, key_file: a certificate and its key for a gateway that asks for one (its setting
        tls_client_ca); key_file defaults to cert_file (both in one file).
    server_name: the name the gateway's certificate must carry (a host name or an IP address);
        None: the host given to connect().
    enabled: TLS even without ca_file.

        dbferry.connect(host, tls=dbferry.TlsOptions(ca_file="ca.pem"), ...)
    """

    ca_file: str | None = None
    cert_file: str | None = None
    key_file: str | None = None
    server_name: str | None = None
    enabled: bool = False

    @property
    def on(self) -> bool:
        return self.enabled or bool(self.ca_file)


def options_of(tls: object) -> TlsOptions | None:
    """The TLS options that connect()'s tls argument stands for; None: no TLS. tls is None or
    False (no TLS), True (TLS checked against the system's CA certificates) or a TlsOptions."""
    if tls is None or tls is False:
        return None
    if tls is True:
        return TlsOptions(enabled=True)
    if isinstance(tls, TlsOptions):
        return tls if tls.on else None
    raise ProgrammingError("tls is None, True or a dbferry.TlsOptions, not "
                           f"{type(tls).__name__}")


def _reason(error: BaseException) -> str:
    if isinstance(error, ssl.SSLError) and error.reason:
        return error.reason.lower().replace("_", " ")
    if isinstance(error, OSError) and error.strerror:
        return error.strerror
    return str(error)


def _context(options: TlsOptions) -> ssl.SSLContext:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)  # checks the certificate and the name
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    # A gateway that ends without the close notice has closed the connection, as without TLS.
    context.options |= getattr(ssl, "OP_IGNORE_UNEXPECTED_EOF", 0)
    try:
        if options.ca_file:
            context.load_verify_locations(cafile=options.ca_file)
        else:
            context.load_default_certs()
    except (OSError, ValueError) as e:
        raise TLSError(f"TLS: CA file {options.ca_file}: {_reason(e)}") from None
    if options.cert_file:
        key = options.key_file or options.cert_file
        try:
            context.load_cert_chain(options.cert_file, key)
        except (OSError, ValueError) as e:
            raise TLSError(f"TLS: certificate file {options.cert_file} or key file {key}: "
                           f"{_reason(e)}") from None
    return context


def start(sock: socket.socket, options: TlsOptions, host: str,
          timeout: float | None) -> ssl.SSLSocket:
    """Runs the handshake on the connected sock within timeout seconds and returns the TLS
    socket; the gateway's certificate must be signed by a CA of the options and carry their
    server name (or host). TLSError with the reason when a check or the handshake fails."""
    context = _context(options)
    # A name is checked against the certificate's DNS names (and sent in the handshake), an
    # address against its IP addresses.
    name = options.server_name or host
    wrapped = context.wrap_socket(sock, server_hostname=name, do_handshake_on_connect=False)
    try:
        wrapped.settimeout(timeout)
        wrapped.do_handshake()
    except ssl.SSLCertVerificationError as e:
        wrapped.close()
        raise TLSError(f"TLS: the gateway's certificate was refused: "
                       f"{e.verify_message or _reason(e)} (checked for {name})") from None
    except socket.timeout:
        wrapped.close()
        raise OperationalError("TLS: timed out in the handshake with the gateway") from None
    except ssl.SSLError as e:
        wrapped.close()
        raise failure(e, "the handshake with the gateway failed") from None
    except OSError as e:
        wrapped.close()
        raise TLSError("TLS: the handshake with the gateway failed: "
                       f"{e.strerror or 'the gateway closed the connection'} (does it serve "
                       "TLS here?)") from None
    return wrapped


# What the gateway's alert means when it refuses the session after the handshake (TLS 1.3
# lets a gateway check the client's certificate only then).
_ALERTS = {
    "TLSV13_ALERT_CERTIFICATE_REQUIRED":
        "the gateway asks for a client certificate; none was given (a certificate and its key "
        "are needed)",
    "SSLV3_ALERT_BAD_CERTIFICATE": "the gateway refused the client's certificate",
    "TLSV1_ALERT_UNKNOWN_CA":
        "the gateway refused the client's certificate: it does not trust its CA",
    "SSLV3_ALERT_CERTIFICATE_EXPIRED": "the gateway refused the client's certificate: expired",
}


def failure(error: ssl.SSLError, what: str = "the TLS session with the gateway failed"
            ) -> TLSError:
    """The TLSError for an error of a TLS session, with the reason the gateway's alert gives."""
    known = _ALERTS.get(error.reason or "")
    return TLSError("TLS: " + (known or f"{what}: {_reason(error)}"))
