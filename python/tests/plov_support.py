"""Shared by the Python tests: certificates made with the openssl command
(a CA "ca", a server certificate it signed for localhost and 127.0.0.1,
and any further CAs that signed nothing) and the stand-in ZEL server,
plain and under TLS."""
import contextlib
import subprocess


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def make_certificates(d, other_cas=()):
    """Writes ca.pem, server.pem, server.key (and <name>.pem per other CA) into the folder d."""
    for ca in ("ca", *other_cas):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{ca}.key", "-out", f"{ca}.pem",
                "-days", "2", "-subj", f"/CN=test {ca}", cwd=d)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=localhost", cwd=d)
    (d / "san.ext").write_text("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "server.pem", "-days", "2", "-extfile", "san.ext", cwd=d)
    return d


def start_server(server, users, *args):
    """The server program with its users ("name:password"); returns the process and its port."""
    proc = subprocess.Popen([server, *(a for u in users for a in ("--user", u)), *args], stdout=subprocess.PIPE,
                            text=True)
    line = proc.stdout.readline()
    assert line.startswith("port "), "the server did not come up"
    return proc, int(line.split()[1])


@contextlib.contextmanager
def plain_and_tls_servers(server, users, certificates):
    """Two servers, plain and under TLS with the server certificate; their ports by "plain" and "tls"."""
    plain, plain_port = start_server(server, users)
    tls, tls_port = start_server(server, users, "--tls", str(certificates / "server.pem"),
                                 str(certificates / "server.key"))
    try:
        yield {"plain": plain_port, "tls": tls_port}
    finally:
        for proc in (plain, tls):
            proc.kill()
            proc.wait()
            proc.stdout.close()
