#!/usr/bin/env python3
"""The test server: HTTP, HTTPS, HTTPS that requires a client certificate,
and a forward proxy, all on 127.0.0.1 with free ports, sharing one request
recorder. Certificates are generated into --dir at start.

Its first line on standard output is JSON: {"http": port, "https": port,
"https_client_auth": port, "proxy": port, ..., "dir": folder}; the ports
are those of the listeners built in main(). It serves until
standard input closes or it is terminated.
"""
import argparse
import json
import os
import signal
import socket
import socketserver
import ssl
import sys
import threading
from http.server import ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import app  # noqa: E402
import mock_rmm  # noqa: E402,F401  (adds the management server endpoints)
import certs  # noqa: E402
import proxy  # noqa: E402
from recorder import Recorder  # noqa: E402


class Listener(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, name, recorder, router, tls_context=None):
        super().__init__(("127.0.0.1", 0), app.Handler)
        self.listener_name = name
        self.recorder = recorder
        self.router = router
        self.tls_context = tls_context

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the connection's own thread, so a client
        # that stalls in it holds up no one else.
        if self.tls_context is not None:
            request.settimeout(30)
            try:
                request = self.tls_context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
            request.settimeout(None)
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass  # clients that hang up early are part of the tests


def tls_context(files, client_cert=ssl.CERT_NONE):
    """client_cert: CERT_NONE asks for none, CERT_OPTIONAL asks for one and
    goes on without, CERT_REQUIRED refuses a client without one."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(files["server.pem"], files["server.key"])
    if client_cert != ssl.CERT_NONE:
        ctx.verify_mode = client_cert
        ctx.load_verify_locations(files["ca.pem"])
    return ctx


class SilentListener(socketserver.ThreadingTCPServer):
    """Accepts connections and never says a word: a TLS handshake with it
    stalls. A connection ends when the client hangs up."""
    daemon_threads = True
    allow_reuse_address = True

    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            while self.request.recv(4096):
                pass

    def __init__(self):
        super().__init__(("127.0.0.1", 0), SilentListener.Handler)


def redirect_listeners(recorder):
    """Plain HTTP on a port of its own: what a redirect to another origin
    reaches, so a test can see which fields followed it."""
    return {"http_other": Listener("http_other", recorder, app.router)}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--dir", required=True, help="folder for the generated certificates")
    args = parser.parse_args()

    files = certs.generate(os.path.abspath(args.dir))
    recorder = Recorder()
    servers = {
        "http": Listener("http", recorder, app.router),
        "https": Listener("https", recorder, app.router, tls_context(files)),
        "https_client_auth": Listener("https_client_auth", recorder, app.router,
                                      tls_context(files, ssl.CERT_REQUIRED)),
        "https_optional_client_auth": Listener("https_optional_client_auth", recorder, app.router,
                                               tls_context(files, ssl.CERT_OPTIONAL)),
        "silent": SilentListener(),
        "proxy": proxy.ProxyServer(("127.0.0.1", 0), recorder),
        "proxy_auth": proxy.ProxyServer(("127.0.0.1", 0), recorder, "proxy_auth", require_auth=True),
        "proxy_tls": proxy.TLSProxyServer(("127.0.0.1", 0), recorder, tls_context(files)),
    }
    servers.update(redirect_listeners(recorder))
    for s in servers.values():
        threading.Thread(target=s.serve_forever, daemon=True).start()

    info = {name: s.server_address[1] for name, s in servers.items()}
    info["dir"] = os.path.abspath(args.dir)
    print(json.dumps(info), flush=True)

    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    try:
        sys.stdin.read()  # until the test closes our input
    except KeyboardInterrupt:
        pass
    os._exit(0)


if __name__ == "__main__":
    main()
