"""Walkthrough of the Python module _py314plov, run by the host program with
/usr/bin/python3: the stand-in ZEL server on loopback under TLS, a
connection with a user and password, an echo, a result table, a formatted
number and an upload. Prints one "STEP" line per step for the host.

Arguments: the module's folder, the plov package's folder, the kernel's
module folder, the server program."""
import os
import subprocess
import sys
import tempfile

module_dir, package_dir, kernel_dir, server = sys.argv[1:5]
sys.path[:0] = [module_dir, package_dir]
os.environ["POST_XQPATH"] = kernel_dir


def step(name, got, expected):
    print(f"STEP\t{name}\t{got}\t{expected}", flush=True)


def identity(x):
    return x


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


work = tempfile.TemporaryDirectory(prefix="plovwalk")
d = work.name
openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "1",
        "-subj", "/CN=walkthrough ca", cwd=d)
openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj",
        "/CN=localhost", cwd=d)
with open(os.path.join(d, "san.ext"), "w") as f:
    f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
        "server.pem", "-days", "1", "-extfile", "san.ext", cwd=d)
os.environ["XQCAL_CAFILE"] = os.path.join(d, "ca.pem")
os.environ["XQCAL_TIMEOUT"] = "5"
proc = subprocess.Popen([server, "--user", "walker:walk-secret", "--tls", os.path.join(d, "server.pem"),
                         os.path.join(d, "server.key")], stdout=subprocess.PIPE, text=True)
port = int(proc.stdout.readline().split()[1])
try:
    import _py314plov as plov

    plov.InitializeXQ(kernel_dir)
    step("import and boot", len(plov.__all__), 13)
    error = plov.QZ_ZELError(None)
    c = plov.QZ_ZELConnection("localhost", port, "walker", "walk-secret", None, error)
    step("connect over TLS", c.isConnected(), 1)

    def responses():
        out = []
        while c.hasPendingResponses():
            out.append(c.receive().toResponse(c))
        return out

    l = plov.QZ_ZELValueList(1, None, None)
    keyed = l.createListAt(0, "order", 3)
    keyed.setString(0, "item", "pencil")
    keyed.setInt32(1, "count", 12)
    keyed.setDouble(2, "price", 0.75)
    c.invoke("echo", l)
    (r,) = responses()
    value = r.getNextResult().toPython(None, None, "strict", None, None, None, identity, identity, identity)
    step("echo of a keyed list", value, {"item": "pencil", "count": 12, "price": 0.75})

    l = plov.QZ_ZELValueList(1, None, None)
    l.setString(0, "name", "attributes")
    c.invoke("table", l)
    (r,) = responses()
    table = r.getNextResult().getTable()
    step("a result table as tuples", table.toTuples("strict", identity, identity, identity), [(1, 2.0)])

    formatter = plov.QZ_ZELFormatter(None, None)
    step("1234.5 as COMMA10.2", formatter.formatDouble(1234.5, "COMMA10.2", 10), "1,234.50")

    path = os.path.join(d, "upload.txt")
    with open(path, "w") as f:
        f.write("a small file\n" * 10)
    upload = c.upload(path, plov.QZ_ZELValueList(0, None, None))
    got = {}
    while (v := upload.getNextResult()) is not None:
        got[v.getKey()] = v.toPython(None, None, "strict", None, None, None, identity, identity, identity)
    step("upload of a 130-byte file", got.get("bytes"), 130)
    step("close", c.close(), 0)
finally:
    proc.kill()
    proc.wait()
    proc.stdout.close()
    work.cleanup()
