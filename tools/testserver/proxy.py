"""A forward proxy: absolute-form requests are passed on (one request per
connection), CONNECT opens a tunnel. Every request is recorded as the
proxy received it, under the listener's name ("proxy" unless given). A
proxy that requires authentication answers a request without a
Proxy-Authorization field with 407 and a Basic challenge, keeping the
connection open for the client's second attempt."""
import select
import socket
import socketserver
import ssl
import urllib.parse


def _read_head(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            return None, b""
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    return head.decode("latin-1"), rest


def _pipe(a, b):
    socks = [a, b]
    while True:
        # A TLS socket may hold decrypted bytes that select cannot see.
        readable = [s for s in socks if getattr(s, "pending", lambda: 0)()]
        if not readable:
            readable, _, broken = select.select(socks, [], socks, 60)
            if broken or not readable:
                return
        for s in readable:
            data = s.recv(65536)
            if not data:
                return
            (b if s is a else a).sendall(data)


class ProxyHandler(socketserver.BaseRequestHandler):
    def handle(self):
        client = self.request
        while True:
            head, rest = _read_head(client)
            if head is None:
                return
            lines = head.split("\r\n")
            method, target, _version = (lines[0].split(" ") + ["", ""])[:3]
            headers = [tuple(s.strip() for s in line.split(":", 1)) for line in lines[1:] if ":" in line]
            self.server.recorder.add(self.server.name, method, target, headers)
            if not self.server.require_auth or any(k.lower() == "proxy-authorization" for k, _ in headers):
                break
            for k, v in headers:  # a body sent with the refused attempt is read and dropped
                if k.lower() == "content-length":
                    while len(rest) < int(v):
                        chunk = client.recv(65536)
                        if not chunk:
                            return
                        rest += chunk
            client.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                           b"Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n\r\n")
        if method == "CONNECT":
            host, port = target.rsplit(":", 1)
            try:
                upstream = socket.create_connection((host, int(port)), timeout=10)
            except OSError:
                client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            with upstream:
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                _pipe(client, upstream)
            return
        url = urllib.parse.urlsplit(target)
        if url.scheme != "http" or not url.hostname:
            client.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        length = 0
        out = ["%s %s %s" % (method, (url.path or "/") + ("?" + url.query if url.query else ""), "HTTP/1.1")]
        for k, v in headers:
            if k.lower() in ("connection", "proxy-connection", "keep-alive"):
                continue
            if k.lower() == "content-length":
                length = int(v)
            out.append("%s: %s" % (k, v))
        out.append("Connection: close")
        body = rest
        while len(body) < length:
            chunk = client.recv(65536)
            if not chunk:
                break
            body += chunk
        try:
            upstream = socket.create_connection((url.hostname, url.port or 80), timeout=10)
        except OSError:
            client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        with upstream:
            upstream.sendall(("\r\n".join(out) + "\r\n\r\n").encode("latin-1") + body)
            while True:
                data = upstream.recv(65536)
                if not data:
                    break
                client.sendall(data)


class ProxyServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, recorder, name="proxy", require_auth=False):
        super().__init__(address, ProxyHandler)
        self.recorder = recorder
        self.name = name
        self.require_auth = require_auth


class TLSProxyServer(ProxyServer):
    """The same proxy, spoken to over TLS (an https:// proxy address)."""

    def __init__(self, address, recorder, context, name="proxy_tls"):
        super().__init__(address, recorder, name)
        self.context = context

    def finish_request(self, request, client_address):
        try:
            request = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        super().finish_request(request, client_address)
