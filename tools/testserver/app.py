"""The test server's HTTP side: a small router, the request handler shared by
the HTTP and HTTPS listeners, and the endpoints the client tests use.

Endpoints (any method unless noted):
  /echo/<name>                 200, JSON of the request as received
  /status/<code>               that status; a body "status <code>" where allowed
  /redirect/<n>/<name>         302 chains: n hops, then /echo/<name>
  /redirect-to?url=<url>       302 to that URL
  /slow?ms=<n>                 answers after n milliseconds
  /stall?after=<n>&ms=<m>      sends n body bytes of a longer body, then waits m ms and closes
  /download/<size>             <size> bytes of fixed content; header X-Fnv1a64 holds its hash
  /_requests                   POST: JSON {"listener": .., "path_contains": ..} -> recorded requests
  OPTIONS *                    204, not recorded
A later mock management server adds its own routes to the same router.
"""
import functools
import json
import random
import re
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler

REASONS = {200: "OK", 204: "No Content", 206: "Partial Content", 302: "Found", 304: "Not Modified",
           404: "Not Found", 500: "Internal Server Error"}


# Deterministic download content: a fixed pseudo-random block of prime
# length, repeated.
_BLOCK = random.Random(4).randbytes(65521)


def content_byte_block(offset, size):
    out = bytearray()
    while len(out) < size:
        start = (offset + len(out)) % len(_BLOCK)
        out += _BLOCK[start:start + size - len(out)]
    return bytes(out)


@functools.lru_cache(maxsize=8)
def content_hash(size):
    digest = 0xcbf29ce484222325
    chunk = 1 << 16
    for off in range(0, size, chunk):
        digest = fnv1a64(content_byte_block(off, min(chunk, size - off)), digest)
    return digest


def fnv1a64(data, h=0xcbf29ce484222325):
    for b in data:
        h ^= b
        h = (h * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


class Call:
    """One received request."""

    def __init__(self, handler, method, body):
        self.handler = handler
        self.method = method
        parsed = urllib.parse.urlsplit(handler.path)
        self.path = parsed.path
        self.query = dict(urllib.parse.parse_qsl(parsed.query))
        self.headers = handler.headers
        self.body = body
        self.match = None
        self.record = None

    def reply(self, status, body=b"", content_type="text/plain; charset=utf-8", headers=()):
        h = self.handler
        h.send_response(status, REASONS.get(status))
        for k, v in headers:
            h.send_header(k, v)
        if status not in (204, 304):
            h.send_header("Content-Type", content_type)
            h.send_header("Content-Length", str(len(body)))
        h.end_headers()
        if status not in (204, 304) and body:
            h.wfile.write(body)

    def reply_json(self, status, value):
        self.reply(status, json.dumps(value).encode(), "application/json")


class Router:
    def __init__(self):
        self._routes = []

    def route(self, pattern, methods=None):
        def add(fn):
            self._routes.append((re.compile(pattern + r"\Z"), methods, fn))
            return fn
        return add

    def dispatch(self, call):
        for rx, methods, fn in self._routes:
            m = rx.match(call.path)
            if m and (methods is None or call.method in methods):
                call.match = m
                return fn(call)
        call.reply(404, b"no such endpoint\n")


router = Router()


@router.route(r"/echo/.*")
def echo(call):
    call.reply_json(200, call.record)


@router.route(r"/status/(\d+)")
def status(call):
    code = int(call.match.group(1))
    call.reply(code, ("status %d" % code).encode(), headers=[("X-Test", "a"), ("X-Test", "b")])


@router.route(r"/redirect/(\d+)/(.*)")
def redirect(call):
    n, name = int(call.match.group(1)), call.match.group(2)
    target = "/redirect/%d/%s" % (n - 1, name) if n > 1 else "/echo/" + name
    call.reply(302, b"", headers=[("Location", target)])


@router.route(r"/redirect-to")
def redirect_to(call):
    call.reply(302, b"", headers=[("Location", call.query["url"])])


@router.route(r"/slow")
def slow(call):
    time.sleep(int(call.query.get("ms", "1000")) / 1000.0)
    call.reply(200, b"slow answer")


@router.route(r"/stall")
def stall(call):
    after = int(call.query.get("after", "100"))
    h = call.handler
    h.send_response(200)
    h.send_header("Content-Length", str(after * 10))
    h.end_headers()
    h.wfile.write(content_byte_block(0, after))
    h.wfile.flush()
    time.sleep(int(call.query.get("ms", "3000")) / 1000.0)
    h.close_connection = True


@router.route(r"/download/(\d+)")
def download(call):
    size = int(call.match.group(1))
    h = call.handler
    digest = content_hash(size)  # slow once per size, then remembered
    chunk = 1 << 16
    h.send_response(200)
    h.send_header("Content-Type", "application/octet-stream")
    h.send_header("Content-Length", str(size))
    h.send_header("X-Fnv1a64", "%016x" % digest)
    h.end_headers()
    for off in range(0, size, chunk):
        h.wfile.write(content_byte_block(off, min(chunk, size - off)))


@router.route(r"/_requests", methods={"POST"})
def requests_(call):
    q = json.loads(call.body or b"{}")
    call.reply_json(200, call.handler.server.recorder.find(q.get("listener"), q.get("path_contains")))


class Handler(BaseHTTPRequestHandler):
    """Serves every method through the router and records the request."""
    protocol_version = "HTTP/1.1"
    server_version = "QuillmarTestServer/1"

    def log_message(self, fmt, *args):  # quiet: the tests print what matters
        pass

    def _serve(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        call = Call(self, self.command, body)
        cert = None
        getpeercert = getattr(self.connection, "getpeercert", None)
        if getpeercert:
            peer = getpeercert()
            if peer:
                cert = dict(x[0] for x in peer.get("subject", ())).get("commonName")
        if call.path != "/_requests":
            call.record = self.server.recorder.add(self.server.listener_name, self.command, self.path,
                                                   self.headers.items(), body, cert)
        try:
            self.server.router.dispatch(call)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = _serve

    def do_OPTIONS(self):
        # "OPTIONS *" asks about the server, not a resource: answered with
        # no body and the connection kept, and not recorded (it carries no
        # request of a client's).
        if self.path != "*":
            return self._serve()
        self.send_response(204)
        self.send_header("Allow", "GET, HEAD, POST, PUT, DELETE, PATCH, OPTIONS")
        self.end_headers()
