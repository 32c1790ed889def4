"""The module's classes: their methods, constructors, argument checks,
construction failures and what it exports."""
import os
import subprocess
import sys

import pytest

from conftest import KERNEL_DIR, MODULE_DIR

METHODS = {
    "QZ_ZELConnection": """getTypeName getSOptions destroy isNULL isConnected hasPendingResponses
        setZeroIndexedParameters copy getHostname getUsername getPort getSession receive close invoke upload
        stopAction getOptionType setBooleanOption getBooleanOption setInt32Option getInt32Option setInt64Option
        setInt64OptionFromString getInt64Option setStringOption getStringOption setDoubleOption getDoubleOption
        enableDataMessages disableDataMessages getLastErrorMessage wraptext""",
    "QZ_ZELRequest": """getTypeName getSOptions destroy isNULL getActionName getNParameters getParameters
        getLastErrorMessage""",
    "QZ_ZELMessage": """destroy getTypeName getSOptions isNULL getTag getType getFlags toResponse toRequest
        getLastErrorMessage""",
    "QZ_ZELResponse": """destroy getTypeName getSOptions isNULL getNMessages getNextMessage getMessageLevel
        getNUpdateFlags getNextUpdateFlag getNResults getNextResult hasDisposition getDispositionSeverity
        getDispositionReason getDispositionStatus getDispositionDebug getDispositionStatusCode getElapsedTime
        getDataMovementTime getDataMovementBytes getRowsRead getRowsWritten getCPUUserTime getCPUSystemTime
        getSystemTotalMemory getSystemNodes getSystemCores getMemory getMemoryOS getMemorySystem getMemoryQuota
        getLastErrorMessage""",
    "QZ_ZELValue": """destroy getTypeName getSOptions isNULL hasKeys getType getKey getInt32 getDate getInt64
        getInt64AsString getTime getTimeAsString getDateTime getDateTimeAsString getDouble getString getBoolean
        getBlob blobNBytes getBlobBase64 getList getListItem getListNItems getTable getLastErrorMessage toPython""",
    "QZ_ZELValueList": """destroy getTypeName getSOptions isNULL setNil setInt32 setInt64 setInt64FromString
        setDate setTime setDateTime setDouble setString setBoolean setBlobFromBase64 setBlob createListAt getItem
        getLastErrorMessage getNItems""",
    "QZ_ZELTable": """destroy getTypeName getSOptions isNULL getName getLabel getTitle getNColumns getNRows
        getColumnName getColumnLabel getColumnType getColumnWidth getColumnArrayNItems getColumnFormat
        getStringValue getBinaryValue getBinaryNBytes getBinaryBase64Value getDateValue getTimeValue
        getTimeValueAsString getDatetimeValue getDatetimeValueAsString getInt64Value getInt64ValueAsString
        getInt64ArrayValue getInt64ArrayValueAsString getInt32Value getInt32ArrayValue getDoubleValue
        getDoubleArrayValue getLastErrorMessage getNextAttributeKey getAttributeType getAttributeNItems
        getInt32Attribute getInt32ArrayAttributeItem getInt64Attribute getInt64AttributeAsString
        getInt64ArrayAttributeItem getInt64ArrayAttributeItemAsString getStringAttribute getDoubleAttribute
        getDoubleArrayAttributeItem getNextColumnAttributeKey getColumnAttributeType getColumnAttributeNItems
        getColumnInt32Attribute getColumnInt32ArrayAttributeItem getColumnInt64Attribute
        getColumnInt64AttributeAsString getColumnInt64ArrayAttributeItem getColumnInt64ArrayAttributeItemAsString
        getColumnStringAttribute getColumnDoubleAttribute getColumnDoubleArrayAttributeItem toTuples""",
    "QZ_ZELFormatter": """destroy getTypeName getSOptions isNULL formatDouble formatInt32 formatInt64 formatString
        getLastErrorMessage""",
    "QZ_ZELConnectionEventWatcher": "destroy getTypeName getSOptions addConnection wait getLastErrorMessage",
    "QZ_ZELDataBuffer": """destroy getTypeName getSOptions setString setFixedString setBinary
        setFixedBinaryFromBase64 setFixedBinary setBinaryFromBase64 setDouble setInt32 setInt64 setInt64FromString
        send getLastErrorMessage""",
    "QZ_ZELError": "destroy getTypeName getSOptions isNULL getLastErrorMessage",
}
COUNTS = {"QZ_ZELConnection": 33, "QZ_ZELRequest": 8, "QZ_ZELMessage": 10, "QZ_ZELResponse": 32, "QZ_ZELValue": 27,
          "QZ_ZELValueList": 20, "QZ_ZELTable": 58, "QZ_ZELFormatter": 9, "QZ_ZELConnectionEventWatcher": 6,
          "QZ_ZELDataBuffer": 15, "QZ_ZELError": 5}


def test_module_names_the_two_functions_and_the_eleven_classes(plov):
    assert plov.__all__ == ["InitializeXQ", "XQVersion", *METHODS]
    assert plov.XQVersion()
    for name, methods in METHODS.items():
        cls = getattr(plov, name)
        assert (cls.__module__, cls.__name__) == ("py314plov", name)
        public = {m for m in dir(cls) if not m.startswith("__")}
        assert public == set(methods.split()), name
        assert len(public) == COUNTS[name], name


@pytest.mark.parametrize("name, args", [
    ("QZ_ZELConnection", ("127.0.0.1", 1, "u", "p", None)),              # one argument short
    ("QZ_ZELConnection", ("127.0.0.1", "1", "u", "p", None, None)),       # port as text
    ("QZ_ZELConnection", (b"127.0.0.1", 1, "u", "p", None, None)),        # host as bytes
    ("QZ_ZELValueList", (2, None, "not an error object")),
    ("QZ_ZELValueList", (2.0, None, None)),
    ("QZ_ZELFormatter", (None,)),
    ("QZ_ZELConnectionEventWatcher", (2, 100, None)),
    ("QZ_ZELDataBuffer", (8, 2, 3, None)),
    ("QZ_ZELError", ()),
    ("QZ_ZELError", (1,)),
    ("QZ_ZELRequest", (None,)),
    ("QZ_ZELTable", (1, 2)),
])
def test_constructors_refuse_wrong_types_and_counts(plov, name, args):
    with pytest.raises(TypeError):
        getattr(plov, name)(*args)


def test_constructors_refuse_keywords_and_out_of_range_integers(plov):
    with pytest.raises(TypeError):
        plov.QZ_ZELError(options=None)
    with pytest.raises(OverflowError):
        plov.QZ_ZELValueList(2 ** 31, None, None)


def test_methods_check_their_arguments(plov):
    l = plov.QZ_ZELValueList(2, None, None)
    f = plov.QZ_ZELFormatter(None, None)
    cases = [
        # (call, exception)
        (lambda: l.setInt32(0, None), TypeError),                    # too few
        (lambda: l.setInt32(0, None, 1, 2), TypeError),              # too many
        (lambda: l.setInt32("0", None, 1), TypeError),
        (lambda: l.setInt32(0, None, 1.5), TypeError),
        (lambda: l.setInt32(0, None, 2 ** 31), OverflowError),
        (lambda: l.setString(0, 7, "x"), TypeError),
        (lambda: l.setString(0, "k", "a\0b"), ValueError),
        (lambda: l.setBlob(0, None, "text", 4), TypeError),
        (lambda: l.setBlob(0, None, b"ab", 3), ValueError),          # longer than the bytes
        (lambda: l.setBlob(0, None, b"ab", -1), ValueError),
        (lambda: f.formatDouble("1", "F8.2", 8), TypeError),
        (lambda: f.formatInt32(1, "F8.", 8, 0), TypeError),
        (lambda: l.getItem(), TypeError),
        (lambda: plov.QZ_ZELDataBuffer(8, 1, None, None).send(l, 1), TypeError),  # not a connection
        (lambda: plov.QZ_ZELValue().toPython(None), TypeError),
        (lambda: plov.QZ_ZELTable().toTuples(1, None, None, None), TypeError),
    ]
    for call, exception in cases:
        with pytest.raises(exception):
            call()
    # Within the checks, client failures are results and texts, not exceptions.
    assert l.setInt32(5, None, 1) != 0 and l.getLastErrorMessage()
    assert l.setBlob(0, "k", b"abc", 2) == 0 and l.getItem(0).blobNBytes() == 2


def test_with_error_constructors_fill_the_error_object(plov, server, capfd):
    error = plov.QZ_ZELError("note=1")
    c = plov.QZ_ZELConnection("127.0.0.1", server["plain"], "alice", "wrong", None, error)
    assert c.isNULL() == 1 and c.getLastErrorMessage() == "Object has already been destroyed"
    assert error.getLastErrorMessage()
    w = plov.QZ_ZELConnectionEventWatcher(0, 100, None, error)
    assert w.getTypeName() == "none" and error.getLastErrorMessage()
    assert plov.QZ_ZELConnectionEventWatcher(1, 100, "a=1", error).getSOptions() == "a=1"
    assert error.getLastErrorMessage() == ""
    # Without an error object the failure text is printed to standard error.
    capfd.readouterr()
    assert plov.QZ_ZELConnectionEventWatcher(0, 100, None, None).getTypeName() == "none"
    out, err = capfd.readouterr()
    assert err.strip() and not out


def test_morph_failure_raises_in_constructors_and_calls(plov, kernel):
    e = plov.QZ_ZELError(None)
    try:
        kernel.fail("xqThreadMorph")
        with pytest.raises(RuntimeError, match="Morphing of XQ thread failed"):
            plov.QZ_ZELError(None)
        kernel.fail("xqThreadMorph")
        with pytest.raises(RuntimeError, match="Morphing of XQ thread failed"):
            plov.QZ_ZELValueList(1, None, e)
        l = plov.QZ_ZELValueList(1, None, None)
        kernel.fail("xqThreadMorph")
        with pytest.raises(RuntimeError, match="Morphing of XQ thread failed"):
            l.setInt32(0, None, 1)
        assert l.setInt32(0, None, 1) == 0
    finally:
        kernel.clear()


def test_a_kernel_that_cannot_boot_raises(tmp_path):
    script = "import _py314plov\ntry:\n    _py314plov.QZ_ZELError(None)\nexcept RuntimeError as e:\n    print('raised', e)\n"
    env = dict(os.environ, PYTHONPATH=MODULE_DIR, XQPATH=KERNEL_DIR, XQK_FAIL_BOOT="no licence")
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=60,
                          cwd=tmp_path)
    assert done.stdout.startswith("raised "), done.stderr
    assert "no licence" in done.stdout or "Could not get XQ handle" in done.stdout


def test_destroyed_and_empty_objects_answer_as_no_object(plov):
    e = plov.QZ_ZELError("locale = fr_FR  x=1  ")
    assert (e.getTypeName(), e.getSOptions(), e.isNULL()) == ("error", "locale = fr_FR  x=1", 0)
    e.destroy()
    e.destroy()
    empties = [e] + [getattr(plov, n)() for n in ("QZ_ZELRequest", "QZ_ZELMessage", "QZ_ZELResponse", "QZ_ZELValue",
                                                   "QZ_ZELTable")]
    for o in empties:
        assert (o.getTypeName(), o.getSOptions(), o.isNULL()) == ("none", "", 1)
        assert o.getLastErrorMessage() == "Object has already been destroyed"
    v, t = empties[4], empties[5]
    assert v.getList() is None and v.getTable() is None and v.getBlob() is None
    assert v.toPython(None, None, "strict", None, None, None, None, None, None) is None
    assert t.toTuples("strict", None, None, None) == []


def test_exports(plov):
    out = subprocess.run(["nm", "-D", "--defined-only", plov.__file__], capture_output=True, text=True,
                         check=True).stdout
    names = {line.split()[-1] for line in out.splitlines() if line.strip()}
    assert not [n for n in names if n.startswith("_Z")], "no C++ symbol leaves the module"
    for name in ("PyInit__py314plov", "_py314plov", "libplov", "InitializeXQ", "xqBoot", "xqBootOpt",
                 "xq_startup_env_table", "zelzStatusToBuf", "zelConnectionOpenWithError", "zelValueGetTable",
                 "zelTableGetCellStringValue", "zelStringDestroy", "XQVersion"):
        assert name in names, name
    assert any(n.startswith("zel__") for n in names)
    # Nothing of the stand-ins: the kernel image's, the extensions' and the test servers' own.
    assert not [n for n in names if n.startswith(("xqkt_", "xqk_", "xqso", "xqcal_", "zelwire", "zeltables"))]
