"""The subsystem end to end at the Python level, one scenario per
capability: connections, actions and responses, data buffers, uploads, the
event watcher, formatters, result tables and the printed output."""
import pytest

from conftest import open_connection, parameters, responses, table_of, identity


def results(r):
    out = []
    while (v := r.getNextResult()) is not None:
        out.append(v.toPython(None, None, "strict", None, None, None, identity, identity, identity))
    return out


def test_tls_connection_and_its_copy(plov, connect):
    c = connect(options="locale=en_US", tls=True, host="localhost")
    assert (c.isConnected(), c.getHostname(), c.getUsername()) == (1, "localhost", "alice")
    copy = c.copy()
    try:
        assert copy.isConnected() == 1 and copy.getSOptions() == "locale=en_US"
        assert copy.getSession() not in (None, "", c.getSession())
        assert copy.invoke("echo", parameters(plov, x=1)) == 0
        assert [results(r) for r in responses(copy)] == [[1]]
    finally:
        copy.destroy()
    assert c.close() == 0 and c.isConnected() == 0


def test_multi_response_action_through_receive_and_cursors(plov, connect):
    c = connect()
    assert c.invoke("responses", parameters(plov, count=3, results=2)) == 0
    assert c.hasPendingResponses() == 1
    rs = responses(c)
    assert [r.hasDisposition() for r in rs] == [0, 0, 0, 1]
    assert [results(r) for r in rs] == [[0, 0], [1, 1], [2, 2], [3]]
    last = rs[-1]
    assert last.getNResults() == 1 and last.getNextResult() is None, "the cursor is spent"
    assert c.invoke("figures", plov.QZ_ZELValueList(0, None, None)) == 0
    (f,) = responses(c)
    assert f.getNMessages() == 1 and f.getNextMessage() == "figures sent"
    assert f.getNUpdateFlags() == 4 and f.getElapsedTime() > 0


def test_data_buffer_answers_the_servers_data_requests(plov, connect):
    c = connect()
    assert c.enableDataMessages() == 0
    assert c.invoke("data", parameters(plov, requests=3)) == 0
    b = plov.QZ_ZELDataBuffer(16, 2, None, None)
    for count, fill in ((2, lambda: b.setString(0, 0, "abc") or b.setString(1, 0, "defgh")), (0, lambda: 0)):
        m = c.receive()
        assert (m.getType(), m.getTag()) == ("request", "data")
        assert m.toRequest(c).getActionName() == "data"
        assert fill() == 0
        assert b.send(c, count) == 0, b.getLastErrorMessage()
    (r,) = responses(c)
    answers = results(r)
    assert answers[0].startswith("nrecs=2 vblobcnt=1") and answers[-1].startswith("nrecs=0")
    assert answers[-1].endswith("end=1")


def test_upload(plov, connect, tmp_path):
    c = connect()
    path = tmp_path / "upload.bin"
    path.write_bytes(bytes(range(256)) * 300)
    r = c.upload(str(path), parameters(plov, doneMessage="stored"))
    assert r is not None, c.getLastErrorMessage()
    got = {}
    while (v := r.getNextResult()) is not None:
        got[v.getKey()] = v.toPython(None, None, "strict", None, None, None, identity, identity, identity)
    assert got["bytes"] == 256 * 300 and got["readStatus"] == 0
    missing = c.upload(str(tmp_path / "missing.bin"), parameters(plov))
    assert missing is None and c.getLastErrorMessage()


def test_watcher_over_two_connections(plov, server):
    slow, fast = (open_connection(plov, server["plain"]) for _ in range(2))
    w = plov.QZ_ZELConnectionEventWatcher(2, 5000, None, None)
    assert slow.invoke("delay", parameters(plov, ms=600)) == 0
    assert fast.invoke("delay", parameters(plov, ms=20)) == 0
    assert (w.addConnection(slow), w.addConnection(fast)) == (0, 1)
    assert w.wait() == 1
    responses(fast)
    assert w.wait() == 0
    responses(slow)
    assert w.wait() == -2
    for c in (slow, fast):
        c.destroy()


@pytest.mark.parametrize("method, value, fmt, width, expected", [
    ("formatDouble", 1234.5, "COMMA10.2", 10, "1,234.50"),
    ("formatDouble", 12345.678, "COMMA10.2", 0, "12,345.68"),
    ("formatInt32", 42, "F5.", 5, "42"),
    ("formatInt64", 2 ** 40, "BEST16.", 16, "1099511627776"),
    ("formatString", "ab", "$5.", 5, "ab"),
])
def test_formatter(plov, method, value, fmt, width, expected):
    f = plov.QZ_ZELFormatter(None, None)
    assert getattr(f, method)(value, fmt, width) == expected
    assert f.formatDouble(1.0, "NOSUCHFORMAT", 8) is None and f.getLastErrorMessage()


def test_result_table_metadata_and_cells(plov, connect):
    t = table_of(plov, connect(), "types")
    assert (t.getName(), t.getTitle(), t.getNColumns(), t.getNRows()) == ("types", "Every column type", 26, 3)
    assert (t.getColumnName(6), t.getColumnType(6), t.getColumnWidth(6)) == ("chr", "char", 5)
    # A char cell is its field, never the bytes behind it ("ZZZ" follows the full field of row 2).
    assert [t.getStringValue(r, 6) for r in range(3)] == ["ab   ", "     ", "abcde"]
    assert t.getStringValue(0, 8) == "hello" and t.getStringValue(1, 8) is None
    assert t.getInt32ArrayValue(0, 1, 1) == -2 and t.getDoubleValue(0, 4) == 2.5
    assert t.getBinaryBase64Value(0, 11) == "3q2+7w==" and t.getBinaryNBytes(0, 11) == 4
    assert t.getBinaryValue(0, 11) is not None
    assert t.getInt32Value(9, 0) == 0 and t.getLastErrorMessage()


def test_log_messages_to_stdout_and_errors_to_stderr(plov, connect, capfd):
    c = connect()
    capfd.readouterr()
    assert c.invoke("figures", plov.QZ_ZELValueList(0, None, None)) == 0
    responses(c)
    out, err = capfd.readouterr()
    assert "figures sent" in out
    plov.QZ_ZELFormatter("locale=xx", None)
    plov.QZ_ZELConnectionEventWatcher(0, 10, None, None)
    out, err = capfd.readouterr()
    assert err and not out
