"""A stand-in for the remote record service on 127.0.0.1, for the interface tests of remote mode.

It speaks what the program sends: GET and POST /api/records/<collection>, PUT and DELETE
/api/records/<collection>/<id> with {data, owner_id} bodies (the owner id must match the stored
one), POST /api/terms/accept. Collections live in memory; every request is kept for the test.
Requests without the expected "Vantorell-API-Key" header are answered 401.

    with RemoteService(api_key="key") as service:
        service.base_url          # "http://127.0.0.1:<port>"
        service.collection(name)  # [{"id", "data", "owner_id"}, ...]
        service.requests          # [(method, path, headers, body), ...]
        service.answer_next(200, {"error": "text"})  # the next request gets this answer instead
        service.delay = 1.5       # every answer waits this many seconds, as a slow service does
        service.gate = threading.Event()  # list reads wait until the test sets it
"""
import json
import re
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

COLLECTION = re.compile(r"^/api/records/([^/]+)$")
RECORD = re.compile(r"^/api/records/([^/]+)/(-?\d+)$")


class RemoteService:
    def __init__(self, api_key):
        self.api_key = api_key
        self.requests = []
        self._collections = {}
        self._next_id = 1
        self._lock = threading.Lock()
        self._scripted = []
        self._server = None
        self._thread = None
        self.delay = 0.0
        self.gate = None

    @property
    def base_url(self):
        return "http://127.0.0.1:%d" % self._server.server_address[1]

    def collection(self, name):
        with self._lock:
            return [dict(element) for element in self._collections.get(name, [])]

    def collections(self):
        with self._lock:
            return {name: list(elements) for name, elements in self._collections.items()}

    def answer_next(self, status, body):
        with self._lock:
            self._scripted.append((status, body))

    def seed(self, name, elements):
        """Puts elements ({"data", "owner_id"}) into a collection, giving each a new id."""
        with self._lock:
            for element in elements:
                self._collections.setdefault(name, []).append(dict(element, id=self._next_id))
                self._next_id += 1

    def renumber(self, name, ids):
        """Gives a collection's elements these ids, in order (ids a test wants to collide with)."""
        with self._lock:
            for element, new_id in zip(self._collections.get(name, []), ids):
                element["id"] = new_id
            self._next_id = max([self._next_id] + [new_id + 1 for new_id in ids])

    def __enter__(self):
        service = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _answer(self, status, body):
                data = json.dumps(body).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def _handle(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length).decode("utf-8") if length else ""
                with service._lock:
                    service.requests.append((self.command, self.path, dict(self.headers), body))
                    scripted = service._scripted.pop(0) if service._scripted else None
                if service.delay:
                    time.sleep(service.delay)
                gate = service.gate
                if gate is not None and self.command == "GET":
                    gate.wait(60)
                if scripted:
                    return self._answer(*scripted)
                if self.headers.get("Vantorell-API-Key") != service.api_key:
                    return self._answer(401, {"error": "unknown service key"})
                status, answer = service._serve(self.command, self.path, body)
                self._answer(status, answer)

            do_GET = do_POST = do_PUT = do_DELETE = _handle

        self._server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(10)
        return False

    def _serve(self, method, path, body):
        with self._lock:
            if path == "/api/terms/accept" and method == "POST":
                return 200, {}
            match = COLLECTION.match(path)
            if match:
                records = self._collections.setdefault(match.group(1), [])
                if method == "GET":
                    return 200, {"records": records}
                if method == "POST":
                    sent = _object(body)
                    if sent is None:
                        return 400, {"error": "bad body"}
                    element = {"id": self._next_id, "data": sent.get("data", ""), "owner_id": sent.get("owner_id", "")}
                    self._next_id += 1
                    records.append(element)
                    return 201, {"id": element["id"]}
            match = RECORD.match(path)
            if match and method in ("PUT", "DELETE"):
                records = self._collections.setdefault(match.group(1), [])
                wanted = int(match.group(2))
                found = next((e for e in records if e["id"] == wanted), None)
                if found is None:
                    return 404, {"error": "no such record"}
                sent = _object(body)
                if sent is None or sent.get("owner_id") != found["owner_id"]:
                    return 403, {"error": "not the owner"}
                if method == "PUT":
                    found["data"] = sent.get("data", "")
                else:
                    records.remove(found)
                return 200, {}
            return 404, {"error": "not found"}


def _object(body):
    try:
        value = json.loads(body)
    except ValueError:
        return None
    return value if isinstance(value, dict) else None
