#!/usr/bin/python3
"""A scripted server speaking the MySQL client protocol on 127.0.0.1, for the
statements a test's MariaDB cannot run.

    mysql_fake.py SCRIPT LOG [PASSWORD]

It listens on a free port and prints the port on its first line. Each
statement is answered by the first rule of the JSON file SCRIPT (read again
for every statement) whose "match" pattern is found in it:

    {"match": "zovjzFunction\\\\(", "columns": [["status", "longlong"], ["message", "string"]],
     "rows": [[5, "text"], [0, {"repeat": "x", "times": 40000}]]}
    {"match": "CREATE OR REPLACE", "error": [1064, "syntax"]}
    {"match": "...", "ok": true}

Without a matching rule a statement succeeds without rows. Every query,
prepare and execute is appended to LOG as one JSON line with its bound
parameter values (texts whole when they are valid UTF-8, other values by
length). With PASSWORD the login is checked with mysql_native_password;
the password itself is never logged.
"""
import hashlib
import json
import os
import re
import socket
import socketserver
import struct
import sys
import threading

SCRIPT, LOG = sys.argv[1], sys.argv[2]
PASSWORD = sys.argv[3] if len(sys.argv) > 3 else None
LOG_LOCK = threading.Lock()
HANDSHAKE_SECONDS = 10
IDLE_SECONDS = 120
MAX_PACKET = 64 << 20

CAPS = (0x1 | 0x4 | 0x8 | 0x200 | 0x2000 | 0x8000 | 0x20000 | 0x80000 | 0x200000)
T_TINY, T_SHORT, T_LONG, T_FLOAT, T_DOUBLE, T_NULL, T_TIMESTAMP, T_LONGLONG = 1, 2, 3, 4, 5, 6, 7, 8
T_DATE, T_TIME, T_DATETIME = 10, 11, 12
T_VAR_STRING, T_BLOB = 253, 252
# Type, character set and display length of the column kinds a rule names.
COLUMN_TYPES = {"longlong": (T_LONGLONG, 63, 20), "string": (T_VAR_STRING, 33, 0xFFFFFF),
                "blob": (T_BLOB, 63, 0xFFFFFFFF)}


def log(entry):
    with LOG_LOCK, open(LOG, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry) + "\n")


def rule_for(sql):
    try:
        with open(SCRIPT, encoding="utf-8") as f:
            rules = json.load(f)
    except (OSError, ValueError):
        return {}
    for rule in rules:
        if re.search(rule.get("match", ""), sql):
            return rule
    return {}


def lenenc_int(n):
    if n < 251:
        return bytes([n])
    if n < 1 << 16:
        return b"\xfc" + struct.pack("<H", n)
    if n < 1 << 24:
        return b"\xfd" + struct.pack("<I", n)[:3]
    return b"\xfe" + struct.pack("<Q", n)


def lenenc_str(b):
    return lenenc_int(len(b)) + b


def value_bytes(v):
    if isinstance(v, dict):
        v = v["repeat"] * v["times"]
    return v.encode("utf-8") if isinstance(v, str) else bytes(v)


def count_params(sql):
    """Question marks outside quotes and backticks."""
    n, quote = 0, None
    for ch in sql:
        if quote:
            if ch == quote:
                quote = None
        elif ch in "'\"`":
            quote = ch
        elif ch == "?":
            n += 1
    return n


class Conn(socketserver.BaseRequestHandler):
    def setup(self):
        self.seq = 0
        self.stmts = {}
        self.next_id = 1

    # ------------------------------------------------------------- packets
    def read_exact(self, n):
        buf = b""
        while len(buf) < n:
            chunk = self.request.recv(n - len(buf))
            if not chunk:
                raise EOFError
            buf += chunk
        return buf

    def read_packet(self):
        payload = b""
        while True:
            head = self.read_exact(4)
            length = head[0] | head[1] << 8 | head[2] << 16
            self.seq = (head[3] + 1) & 0xFF
            if len(payload) + length > MAX_PACKET:
                raise EOFError
            payload += self.read_exact(length)
            if length < 0xFFFFFF:
                return payload

    def send(self, payload):
        out = b""
        while True:
            part, payload = payload[:0xFFFFFF], payload[0xFFFFFF:]
            out += struct.pack("<I", len(part))[:3] + bytes([self.seq]) + part
            self.seq = (self.seq + 1) & 0xFF
            if len(part) < 0xFFFFFF:
                break
        self.request.sendall(out)

    def ok(self, affected=0):
        self.send(b"\x00" + lenenc_int(affected) + lenenc_int(0) + struct.pack("<HH", 2, 0))

    def err(self, code, text):
        self.send(b"\xff" + struct.pack("<H", code) + b"#HY000" + text.encode("utf-8"))

    def eof(self):
        self.send(b"\xfe" + struct.pack("<HH", 0, 2))

    def column_def(self, name, kind):
        ctype, charset, length = COLUMN_TYPES[kind]
        n = name.encode("utf-8")
        return (lenenc_str(b"def") + lenenc_str(b"") + lenenc_str(b"") + lenenc_str(b"") + lenenc_str(n) +
                lenenc_str(n) + b"\x0c" + struct.pack("<HIBHB", charset, length, ctype, 0, 0) + b"\x00\x00")

    # ------------------------------------------------------------- session
    def handle(self):
        self.request.settimeout(HANDSHAKE_SECONDS)
        try:
            if not self.login():
                return
            self.request.settimeout(IDLE_SECONDS)
            while True:
                packet = self.read_packet()
                if not packet or packet[0] == 0x01:
                    return
                self.command(packet)
        except (EOFError, OSError, socket.timeout):
            return
        except Exception as e:  # a fault of the fake itself: logged for the test to see
            log({"kind": "fault", "sql": "", "error": repr(e)})

    def login(self):
        scramble = os.urandom(20).replace(b"\x00", b"\x01")
        greeting = (b"\x0a" + b"5.7.99-xqfake\x00" + struct.pack("<I", threading.get_ident() & 0xFFFF) +
                    scramble[:8] + b"\x00" + struct.pack("<H", CAPS & 0xFFFF) + bytes([33]) +
                    struct.pack("<HH", 2, CAPS >> 16) + bytes([21]) + b"\x00" * 10 + scramble[8:] + b"\x00" +
                    b"mysql_native_password\x00")
        self.seq = 0
        self.send(greeting)
        reply = self.read_packet()
        caps = struct.unpack_from("<I", reply, 0)[0]
        if caps & 0x800:
            self.err(1045, "TLS is not offered here")
            return False
        at = 32
        end = reply.index(b"\x00", at)
        user = reply[at:end].decode("utf-8", "replace")
        at = end + 1
        if caps & 0x200000:
            n, at = self.lenenc_at(reply, at)
        else:
            n, at = reply[at], at + 1
        token = reply[at:at + n]
        if PASSWORD is not None and token != self.native(scramble, PASSWORD):
            self.err(1045, "Access denied for user '%s'" % user)
            log({"kind": "login", "user": user, "accepted": False})
            return False
        log({"kind": "login", "user": user, "accepted": True})
        self.ok()
        return True

    @staticmethod
    def native(scramble, password):
        if not password:
            return b""
        h1 = hashlib.sha1(password.encode("utf-8")).digest()
        h2 = hashlib.sha1(h1).digest()
        h3 = hashlib.sha1(scramble + h2).digest()
        return bytes(a ^ b for a, b in zip(h1, h3))

    @staticmethod
    def lenenc_at(b, at):
        first = b[at]
        if first < 251:
            return first, at + 1
        if first == 0xFC:
            return struct.unpack_from("<H", b, at + 1)[0], at + 3
        if first == 0xFD:
            return int.from_bytes(b[at + 1:at + 4], "little"), at + 4
        return struct.unpack_from("<Q", b, at + 1)[0], at + 9

    def command(self, packet):
        code, body = packet[0], packet[1:]
        if code == 0x03:
            self.query(body.decode("utf-8", "replace"))
        elif code == 0x16:
            self.prepare(body.decode("utf-8", "replace"))
        elif code == 0x17:
            self.execute(body)
        elif code == 0x19:
            self.stmts.pop(struct.unpack_from("<I", body, 0)[0], None)
        elif code in (0x1A, 0x0E, 0x02, 0x1B):
            self.ok()
        else:
            self.err(1047, "unknown command")

    # ------------------------------------------------------------- statements
    def query(self, sql):
        log({"kind": "query", "sql": sql})
        rule = rule_for(sql)
        if "error" in rule:
            return self.err(rule["error"][0], rule["error"][1])
        if "columns" not in rule:
            return self.ok()
        self.send(lenenc_int(len(rule["columns"])))
        for name, kind in rule["columns"]:
            self.send(self.column_def(name, kind))
        self.eof()
        for row in rule.get("rows", []):
            self.send(b"".join(b"\xfb" if v is None else lenenc_str(value_bytes(v) if not isinstance(v, int)
                                                                    else str(v).encode()) for v in row))
        self.eof()

    def prepare(self, sql):
        log({"kind": "prepare", "sql": sql})
        rule = rule_for(sql)
        if "error" in rule and rule.get("at") == "prepare":
            return self.err(rule["error"][0], rule["error"][1])
        params = count_params(sql)
        columns = rule.get("columns", [])
        sid = self.next_id
        self.next_id += 1
        self.stmts[sid] = {"sql": sql, "params": params, "types": [T_VAR_STRING] * params}
        self.send(b"\x00" + struct.pack("<IHHBH", sid, len(columns), params, 0, 0))
        if params:
            for i in range(params):
                self.send(self.column_def("?", "string"))
            self.eof()
        if columns:
            for name, kind in columns:
                self.send(self.column_def(name, kind))
            self.eof()

    def execute(self, body):
        sid = struct.unpack_from("<I", body, 0)[0]
        stmt = self.stmts.get(sid)
        if stmt is None:
            return self.err(1243, "unknown statement")
        at = 9
        n = stmt["params"]
        values = []
        if n:
            nulls = body[at:at + (n + 7) // 8]
            at += (n + 7) // 8
            bound = body[at]
            at += 1
            if bound:
                stmt["types"] = [struct.unpack_from("<H", body, at + 2 * i)[0] & 0xFF for i in range(n)]
                at += 2 * n
            for i in range(n):
                if nulls[i // 8] & (1 << (i % 8)):
                    values.append(None)
                    continue
                value, at = self.param(stmt["types"][i], body, at)
                values.append(value)
        log({"kind": "execute", "sql": stmt["sql"], "params": values})
        rule = rule_for(stmt["sql"])
        if "error" in rule:
            return self.err(rule["error"][0], rule["error"][1])
        if "columns" not in rule:
            return self.ok(1)
        columns = rule["columns"]
        self.send(lenenc_int(len(columns)))
        for name, kind in columns:
            self.send(self.column_def(name, kind))
        self.eof()
        for row in rule.get("rows", []):
            bitmap = bytearray((len(columns) + 9) // 8)
            data = b""
            for i, v in enumerate(row):
                if v is None:
                    bitmap[(i + 2) // 8] |= 1 << ((i + 2) % 8)
                elif columns[i][1] == "longlong":
                    data += struct.pack("<q", int(v))
                else:
                    data += lenenc_str(value_bytes(v))
            self.send(b"\x00" + bytes(bitmap) + data)
        self.eof()

    def param(self, ptype, b, at):
        fixed = {T_TINY: ("<b", 1), T_SHORT: ("<h", 2), T_LONG: ("<i", 4), T_LONGLONG: ("<q", 8),
                 T_FLOAT: ("<f", 4), T_DOUBLE: ("<d", 8)}
        if ptype in fixed:
            fmt, size = fixed[ptype]
            return struct.unpack_from(fmt, b, at)[0], at + size
        if ptype in (T_TIMESTAMP, T_DATETIME, T_DATE):
            n = b[at]
            raw = b[at + 1:at + 1 + n]
            if n >= 4:
                y, mo, d = struct.unpack_from("<HBB", raw, 0)
                h = mi = s = 0
                if n >= 7:
                    h, mi, s = raw[4], raw[5], raw[6]
                return {"datetime": "%04d-%02d-%02d %02d:%02d:%02d" % (y, mo, d, h, mi, s)}, at + 1 + n
            return {"datetime": ""}, at + 1 + n
        n, at = self.lenenc_at(b, at)
        raw = b[at:at + n]
        at += n
        if ptype in (T_VAR_STRING, 254, 15) and n <= (1 << 20):
            try:
                return raw.decode("utf-8"), at
            except UnicodeDecodeError:
                pass
        return {"length": n, "type": ptype}, at


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Conn)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
