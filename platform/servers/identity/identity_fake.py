#!/usr/bin/python3
"""A token endpoint of the identity platform for the tests, on loopback only.

Usage: identity_fake.py --log FILE --settings FILE --cert C --key K

Prints the port it listens on, then serves HTTPS until killed. POST
/<tenant>/oauth2/token (whose form names a "resource") and POST
/<tenant>/oauth2/v2.0/token (whose form names a "scope") decode the
client-credentials form and check the client id and secret against the
current settings; they answer {"token_type", "expires_in", "access_token"},
a 400 error for a form that lacks a field or asks another grant, or a 401
error for unknown credentials. The settings file is read at every request:
{"client_id", "client_secret", "token", "expires_in" (optional, 3599 when
absent), "members": [[name, value], ...] put before the token (optional),
"raw": a body sent as it is instead of the answer (optional), "fail":
[status, body] answered instead of everything else (optional)}. Every request
is appended to the log as one JSON line: method, path, headers in order, the raw body (hexadecimal) and
the decoded form.
"""
import argparse
import json
import ssl
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, code, data):
        self.send_response(code)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def error(self, code, name):
        self.answer(code, json.dumps({"error": name, "error_description": name}).encode())

    def do_POST(self):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n else b""
        try:
            form = urllib.parse.parse_qs(body.decode("utf-8"), keep_blank_values=True, strict_parsing=True,
                                         errors="strict")
        except (UnicodeDecodeError, ValueError):
            form = None
        with lock:
            with open(self.server.settings_path, encoding="utf-8") as f:
                current = json.load(f)
            with open(self.server.log_path, "a", encoding="utf-8") as f:
                f.write(json.dumps({"method": self.command, "path": self.path,
                                    "headers": [[k, v] for k, v in self.headers.items()],
                                    "body": body.hex(), "form": form}) + "\n")
        parts = self.path.split("/")
        if parts[-2:] == ["v2.0", "token"]:
            parts, target = parts[:-2] + ["token"], "scope"
        else:
            target = "resource"
        if len(parts) != 4 or parts[0] != "" or parts[2] != "oauth2" or parts[3] != "token" or not parts[1]:
            return self.error(404, "not_found")
        if "fail" in current:
            return self.answer(current["fail"][0], current["fail"][1].encode("utf-8"))
        if form is None or any(len(form.get(k, [])) != 1 for k in
                               ("grant_type", "client_id", "client_secret", target)):
            return self.error(400, "invalid_request")
        if form["grant_type"][0] != "client_credentials":
            return self.error(400, "unsupported_grant_type")
        if form["client_id"][0] != current["client_id"] or form["client_secret"][0] != current["client_secret"]:
            return self.error(401, "invalid_client")
        if "raw" in current:
            return self.answer(200, current["raw"].encode("utf-8"))
        members = [("token_type", "Bearer"), ("expires_in", current.get("expires_in", 3599))] + [tuple(m) for m in current.get("members", [])]
        members.append(("access_token", current["token"]))
        text = "{" + ",".join(json.dumps(k) + ":" + json.dumps(v, ensure_ascii=False) for k, v in members) + "}"
        return self.answer(200, text.encode("utf-8"))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--log", required=True)
    p.add_argument("--settings", required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    a = p.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.log_path = a.log
    server.settings_path = a.settings
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(a.cert, a.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    sys.stdout.close()
    server.serve_forever()


if __name__ == "__main__":
    main()
