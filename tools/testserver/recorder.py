"""Requests as the servers received them, for tests to inspect."""
import threading


class Recorder:
    def __init__(self):
        self._lock = threading.Lock()
        self._entries = []

    def add(self, listener, method, target, headers, body=b"", client_cert=None):
        entry = {
            "listener": listener,
            "method": method,
            "path": target,
            # Names exactly as received, in order.
            "headers": [[k, v] for k, v in headers],
            "body": body.decode("latin-1"),
            "client_cert": client_cert,
        }
        with self._lock:
            self._entries.append(entry)
        return entry

    def find(self, listener=None, path_contains=None):
        with self._lock:
            return [e for e in self._entries
                    if (listener is None or e["listener"] == listener)
                    and (path_contains is None or path_contains in e["path"])]
