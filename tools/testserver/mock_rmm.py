"""The mock management server: the endpoints of the management server and
its log collector, on the test server's router.

Every endpoint may be prefixed with /t/<scenario>, so that tests running at
the same time keep their own answers apart. A test chooses the answers of its
scenario beforehand:

  POST /_mock/answer     {"scenario": s, "endpoint": e, "status": 200,
                          "json": {...} | "body": "raw text", "content_type": ...}
      e is one of "getpatch", "patchstatus", "createTicket", "sync";
      an optional "delay_ms" holds the answer back that long (slow or
      stalled collectors and servers)
  POST /_mock/package/<name>?scenario=s     body: the package bytes (kept in memory)
  POST /_mock/package-file                  {"scenario": s, "name": n, "path": host path}
      serves a file from disk, streamed (large packages, benchmarks)

Endpoints:
  POST [/t/s]/rmm-web/rmmagent/getpatch       patch information (default: no package, version 0)
  POST [/t/s]/rmm-web/rmmagent/patchstatus    patch status (default: 200 {})
  POST [/t/s]/rmm-web/rmmagent/createTicket   ticket creation (default: statusCode 200)
  POST [/t/s]/sync                            log collector (default: 200, empty)
  GET  [/t/s]/packages/<name>                 a registered package
Every request is recorded with its headers and body (see /_requests).
"""
import json
import os
import threading
import time

from app import router

_lock = threading.Lock()
_answers = {}   # (scenario, endpoint) -> (status, body bytes, content type)
_delays = {}    # (scenario, endpoint) -> seconds to wait before answering
_packages = {}  # (scenario, name) -> bytes or a host path

_DEFAULTS = {
    "getpatch": (200, {"action": "", "version": 0, "downloadurl": "", "mdsum": ""}),
    "patchstatus": (200, {}),
    "createTicket": (200, {"statusCode": 200, "message": {"value": "Ticket created"}}),
    "sync": (200, None),
}

_PREFIX = r"(?:/t/(?P<scenario>[^/]+))?"


def _scenario(call):
    return call.match.groupdict().get("scenario") or ""


def _answer(call, endpoint):
    with _lock:
        answer = _answers.get((_scenario(call), endpoint))
        delay = _delays.get((_scenario(call), endpoint), 0)
    if delay:
        time.sleep(delay)
    if answer is None:
        status, value = _DEFAULTS[endpoint]
        body = b"" if value is None else json.dumps(value).encode()
        answer = (status, body, "application/json")
    status, body, content_type = answer
    call.reply(status, body, content_type)


for _endpoint, _path in (("getpatch", "/rmm-web/rmmagent/getpatch"),
                         ("patchstatus", "/rmm-web/rmmagent/patchstatus"),
                         ("createTicket", "/rmm-web/rmmagent/createTicket"),
                         ("sync", "/sync")):
    router.route(_PREFIX + _path)(lambda call, e=_endpoint: _answer(call, e))


@router.route(_PREFIX + r"/packages/(?P<name>[^/]+)", methods={"GET"})
def package(call):
    with _lock:
        item = _packages.get((_scenario(call), call.match.group("name")))
    if item is None:
        call.reply(404, b"no such package\n")
        return
    if isinstance(item, bytes):
        call.reply(200, item, "application/zip")
        return
    h = call.handler
    h.send_response(200)
    h.send_header("Content-Type", "application/zip")
    h.send_header("Content-Length", str(os.path.getsize(item)))
    h.end_headers()
    h.wfile.flush()
    with open(item, "rb") as f:
        # The kernel copies from the page cache to the socket (os.sendfile;
        # over TLS it falls back to plain sends), so the server keeps up with
        # the client in benchmarks.
        h.connection.sendfile(f)


@router.route(r"/_mock/answer", methods={"POST"})
def set_answer(call):
    q = json.loads(call.body)
    if "json" in q:
        body, content_type = json.dumps(q["json"]).encode(), "application/json"
    else:
        body, content_type = q.get("body", "").encode(), "text/plain; charset=utf-8"
    content_type = q.get("content_type", content_type)
    with _lock:
        _answers[(q.get("scenario", ""), q["endpoint"])] = (int(q.get("status", 200)), body, content_type)
        _delays[(q.get("scenario", ""), q["endpoint"])] = int(q.get("delay_ms", 0)) / 1000.0
    call.reply_json(200, {"ok": True})


@router.route(r"/_mock/package/(?P<name>[^/]+)", methods={"POST"})
def set_package(call):
    with _lock:
        _packages[(call.query.get("scenario", ""), call.match.group("name"))] = bytes(call.body)
    call.reply_json(200, {"ok": True})


@router.route(r"/_mock/package-file", methods={"POST"})
def set_package_file(call):
    q = json.loads(call.body)
    with _lock:
        _packages[(q.get("scenario", ""), q["name"])] = q["path"]
    call.reply_json(200, {"ok": True})
