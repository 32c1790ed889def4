"""Connections from a Python process to the stand-in ZEL server, plain and
under TLS, with the trust store named through the environment."""
import os
import socket

import pytest
from plov_support import make_certificates, plain_and_tls_servers

SERVER = os.environ.get("XQ_ZELSERVER", "")


@pytest.fixture(scope="module")
def certificates(tmp_path_factory):
    """A CA, a server certificate it signed for localhost and 127.0.0.1, and a CA that signed nothing."""
    return make_certificates(tmp_path_factory.mktemp("certs"), other_cas=("other",))


@pytest.fixture(scope="module")
def servers(certificates):
    assert SERVER and os.path.exists(SERVER), "run under ctest, which names the server"
    with plain_and_tls_servers(SERVER, ["alice:secret"], certificates) as ports:
        yield ports


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def connect(run, image_dir, cases, env=None):
    # The kernel finds the extensions behind the image's folder.
    env = dict(env or {}, POST_XQPATH=os.environ.get("XQ_MODULE_DIR", ""))
    r = run(dict(call="initialize", path=image_dir, inspect=False, connect=cases), env=env)
    assert r["booted"], r["stderr"]
    return r


def test_open_copy_and_close_plain(run, image_dir, servers):
    cases = [
        dict(host="127.0.0.1", port=servers["plain"], user="alice", password="secret",
             options="session=given locale=fr_FR", copy=True),
        dict(host="127.0.0.1", port=servers["plain"], user="alice", password="wrong"),
        dict(host="127.0.0.1", port=closed_port(), user="alice", password="secret"),
    ]
    good, refused, closed = connect(run, image_dir, cases)["connections"]
    assert good["opened"] and good["connected"] == 1
    assert good["session"] == "given" and good["user"] == "alice"
    assert good["copy_session"] not in (None, "given") and good["copy_options"] == "locale=fr_FR"
    assert good["close"] == [0, 0] and good["connected_after_close"] == 0
    for failed in (refused, closed):
        assert not failed["opened"]
        assert failed["error"]
        assert "secret" not in failed["error"]


def test_tls_trust_store_from_the_environment(run, image_dir, servers, certificates):
    case = [dict(host="localhost", port=servers["tls"], user="alice", password="secret")]
    trusted = connect(run, image_dir, case, env={"XQCAL_CAFILE": str(certificates / "ca.pem"), "XQCAL_TIMEOUT": "5"})
    assert trusted["connections"][0]["opened"], trusted["connections"][0]["error"]
    untrusted = connect(run, image_dir, case, env={"XQCAL_CAFILE": str(certificates / "other.pem"),
                                                   "XQCAL_TIMEOUT": "5"})
    assert not untrusted["connections"][0]["opened"]
    assert "negClientSSL" in untrusted["stderr"] and "807ff013" in untrusted["stderr"]
