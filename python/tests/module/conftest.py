"""Fixtures of the module's Python-level suite: the module booted once in
this interpreter, the stand-in kernel image steered through its C
interface, and the stand-in ZEL server (plain and TLS) started once."""
import ctypes
import gc
import os
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
MODULE_DIR = os.environ.get("PLOV_MODULE_DIR", "")
KERNEL_DIR = os.environ.get("XQ_MODULE_DIR", "")
SERVER = os.environ.get("XQ_ZELSERVER", "")
PLOV_STANDIN = os.environ.get("PLOV_PACKAGE_DIR", "")
USER, PASSWORD = "alice", "secret"

for folder in (MODULE_DIR, PLOV_STANDIN):
    if folder and folder not in sys.path:
        sys.path.insert(0, folder)
sys.path.append(os.path.dirname(HERE))  # the shared test helpers one folder up
from plov_support import make_certificates, plain_and_tls_servers  # noqa: E402
# The kernel finds the extensions in the build's module folder.
os.environ["POST_XQPATH"] = KERNEL_DIR


def identity(x):
    return x


class Kernel:
    """The stand-in kernel image loaded by the boot: counters and faults."""

    def __init__(self):
        with open("/proc/self/maps") as maps:
            images = {l.split()[-1] for l in maps if l.rstrip().endswith(("/xqmk.so", "/xqmkd.so"))}
        assert images, "the kernel image is not loaded"
        self.api = ctypes.CDLL(sorted(images)[0])
        for name in ("xqkt_live_pools", "xqkt_live_blocks"):
            getattr(self.api, name).restype = ctypes.c_long
        self.api.xqkt_fail_factory.argtypes = [ctypes.c_char_p, ctypes.c_int]

    def live(self):
        gc.collect()
        return self.api.xqkt_live_pools(), self.api.xqkt_live_blocks()

    def fail(self, service, nth=1):
        self.api.xqkt_fail_factory(service.encode(), nth)

    def clear(self):
        self.api.xqkt_clear_faults()


@pytest.fixture(scope="session")
def plov():
    assert MODULE_DIR and KERNEL_DIR, "run under ctest, which names the build's folders"
    import _py314plov
    _py314plov.InitializeXQ(KERNEL_DIR)
    return _py314plov


@pytest.fixture(scope="session")
def kernel(plov):
    k = Kernel()
    yield k
    k.clear()


@pytest.fixture(scope="session")
def certificates(tmp_path_factory):
    """A CA and a server certificate it signed for localhost and 127.0.0.1."""
    return make_certificates(tmp_path_factory.mktemp("certs"))


@pytest.fixture(scope="session")
def server(certificates):
    """The stand-in server, plain and under TLS; the trust store is the test CA."""
    assert SERVER and os.path.exists(SERVER), "run under ctest, which names the server"
    os.environ["XQCAL_CAFILE"] = str(certificates / "ca.pem")
    os.environ["XQCAL_TIMEOUT"] = "5"
    with plain_and_tls_servers(SERVER, [f"{USER}:{PASSWORD}"], certificates) as ports:
        yield ports


def open_connection(plov, port, options=None, host="127.0.0.1"):
    error = plov.QZ_ZELError(None)
    c = plov.QZ_ZELConnection(host, port, USER, PASSWORD, options, error)
    assert not c.isNULL(), error.getLastErrorMessage()
    return c


@pytest.fixture
def connect(plov, server):
    """Opens connections to the plain server (or the TLS one); destroys what is left."""
    made = []

    def open_one(options=None, tls=False, host="127.0.0.1"):
        made.append(open_connection(plov, server["tls" if tls else "plain"], options, host))
        return made[-1]

    yield open_one
    for c in made:
        c.destroy()


def parameters(plov, **values):
    """A value list of keyed int64 and text parameters."""
    l = plov.QZ_ZELValueList(len(values), None, None)
    for i, (key, value) in enumerate(values.items()):
        if isinstance(value, str):
            l.setString(i, key, value)
        else:
            l.setInt64(i, key, value)
    return l


def responses(c):
    """Every response of the action under way, in order."""
    out = []
    while c.hasPendingResponses():
        m = c.receive()
        assert m is not None, c.getLastErrorMessage()
        r = m.toResponse(c)
        assert r is not None, m.getLastErrorMessage()
        out.append(r)
    return out


def table_of(plov, c, name, **extra):
    """The table the server sends under that name, and its response."""
    assert c.invoke("table", parameters(plov, name=name, **extra)) == 0, c.getLastErrorMessage()
    (r,) = responses(c)
    v = r.getNextResult()
    assert v is not None and v.getType() == "table"
    t = v.getTable()
    assert t is not None, v.getLastErrorMessage()
    return t
