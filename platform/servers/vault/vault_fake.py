#!/usr/bin/python3
"""A small secrets service for the tests, on loopback only.

Usage: vault_fake.py --token T --log FILE [--cert C --key K]

Prints the port it listens on, then serves until killed. Every request is
appended to the log as one JSON line: method, raw path, headers in order,
body (the bytes in hexadecimal). POST /_script sets the answer to the next
request: {"code": n, "body": "..."} (body sent as it is, not JSON-encoded),
or {"code": n, "parts": [["text", count], ...]} for a body of each text
repeated count times, in order (a large or deeply nested reply).
"""
import argparse
import json
import secrets
import ssl
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

store = {}
wrapped = {}
scripted = []
lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def answer(self, code, payload=None, raw=None):
        data = raw if raw is not None else (json.dumps(payload).encode() if payload is not None else b"")
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def handle_any(self):
        body = self.body()
        if self.path == "/_script":
            with lock:
                scripted.append(json.loads(body))
            return self.answer(204)
        with lock:
            with open(self.server.log_path, "a", encoding="utf-8") as f:
                f.write(json.dumps({"method": self.command, "path": self.path,
                                    "headers": [[k, v] for k, v in self.headers.items()],
                                    "body": body.hex()}) + "\n")
            script = scripted.pop(0) if scripted else None
        if script is not None:
            if "parts" in script:
                raw = b"".join(text.encode("utf-8") * count for text, count in script["parts"])
            else:
                raw = script.get("body", "").encode("utf-8")
            return self.answer(script["code"], raw=raw)
        token = self.headers.get("X-Vault-Token")
        if self.path == "/v1/sys/wrapping/unwrap" and self.command == "POST":
            with lock:
                value = wrapped.pop(token, None)
            if value is None:
                return self.answer(400, {"errors": ["wrapping token is not valid or does not exist"]})
            return self.answer(200, {"data": value})
        if token != self.server.token:
            return self.answer(403, {"errors": ["permission denied"]})
        ttl = self.headers.get("X-Vault-Wrap-TTL")
        if self.path == "/v1/sys/wrapping/wrap" and self.command == "POST":
            return self.wrap(json.loads(body), ttl)
        if not self.path.startswith("/v1/secret/"):
            return self.answer(404, {"errors": []})
        key = urllib.parse.unquote(self.path[len("/v1/secret/"):])
        if self.command in ("PUT", "POST"):
            with lock:
                store[key] = json.loads(body)["value"]
            return self.answer(204)
        if self.command == "GET":
            with lock:
                if key not in store:
                    return self.answer(404, {"errors": []})
                value = store[key]
            if ttl:
                return self.wrap({"value": value}, ttl)
            return self.answer(200, {"data": {"value": value}})
        if self.command == "DELETE":
            with lock:
                store.pop(key, None)
            return self.answer(204)
        if self.command == "LIST":
            prefix = key.rstrip("/") + "/" if key else ""
            with lock:
                keys = sorted({k[len(prefix):].split("/")[0] + ("/" if "/" in k[len(prefix):] else "")
                               for k in store if k.startswith(prefix)})
            if not keys:
                return self.answer(404, {"errors": []})
            return self.answer(200, {"data": {"keys": keys}})
        return self.answer(405, {"errors": []})

    def wrap(self, data, ttl):
        token = "s." + secrets.token_hex(12)
        with lock:
            wrapped[token] = data
        return self.answer(200, {"wrap_info": {"token": token, "ttl": int(ttl or 0)}})

    do_GET = do_PUT = do_POST = do_DELETE = do_LIST = handle_any


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--token", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    a = p.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.token = a.token
    server.log_path = a.log
    if a.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(a.cert, a.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
