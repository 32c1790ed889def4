"""The hand-written methods: toPython over values of every type, toTuples
over a table of every column kind, wraptext's line rule."""
import ctypes
import gc
import math
import weakref

import pandas
import plov as plov_package
import pytest

from conftest import responses, table_of

HEAD = ctypes.sizeof(ctypes.c_ssize_t) + ctypes.sizeof(ctypes.c_void_p)  # the object header before its pointer


def client_pointer(o):
    return ctypes.c_void_p.from_address(id(o) + HEAD).value


def tag(kind):
    return lambda n: (kind, n)


CONVERTERS = dict(datetime=tag("dt"), date=tag("d"), time=tag("t"))


def to_python(v, errors="strict", table=None, **converters):
    c = dict(CONVERTERS, **converters)
    return v.toPython(None, "first", errors, "second", table, None, c["datetime"], c["date"], c["time"])


def echo(plov, c, fill):
    """The first result of an echo of a one-item list that `fill` fills."""
    l = plov.QZ_ZELValueList(1, None, None)
    fill(l)
    assert c.invoke("echo", l) == 0, c.getLastErrorMessage()
    (r,) = responses(c)
    return r.getNextResult()


def fill_every_type(l):
    top = l.createListAt(0, "top", 12)
    top.setNil(0, "nil")
    top.setInt32(1, "i32", -7)
    top.setInt64(2, "i64", -(2 ** 40))
    top.setDouble(3, "dbl", 2.5)
    top.setString(4, "str", "été")
    top.setBoolean(5, "yes", 1)
    top.setBlob(6, "blob", b"\x00\xffab", 4)
    top.setDate(7, "day", -3)
    top.setTime(8, "time", 3600)
    top.setDateTime(9, "at", -(2 ** 35))
    keyed = top.createListAt(10, "keyed", 2)
    keyed.setInt32(0, "a", 1)
    inner = keyed.createListAt(1, "b", 1)
    inner.setString(0, "c", "deep")
    plain = top.createListAt(11, "plain", 2)
    plain.setString(0, None, "x")
    nested = plain.createListAt(1, None, 2)
    nested.setInt32(0, None, 1)
    nested.setBoolean(1, None, 0)


def test_to_python_of_every_type(plov, connect):
    v = echo(plov, connect(), fill_every_type)
    assert to_python(v) == {
        "nil": None, "i32": -7, "i64": -(2 ** 40), "dbl": 2.5, "str": "été", "yes": True,
        "blob": plov_package.blob(b"\x00\xffab"), "day": ("d", -3), "time": ("t", 3600), "at": ("dt", -(2 ** 35)),
        "keyed": {"a": 1, "b": {"c": "deep"}}, "plain": ["x", [1, False]],
    }


def test_to_python_hands_a_table_to_its_converter(plov, connect):
    c = connect()
    l = plov.QZ_ZELValueList(1, None, None)
    l.setString(0, "name", "types")
    assert c.invoke("table", l) == 0
    (r,) = responses(c)
    v = r.getNextResult()
    seen = []
    out = to_python(v, table=lambda t, a, b: seen.append((t, a, b)) or "converted")
    assert out == "converted"
    ((t, a, b),) = seen
    assert (type(t).__name__, a, b) == ("QZ_ZELTable", "first", "second")
    del v, r, l
    gc.collect()
    assert t.getNRows() == 3, "the table keeps its value and response"


@pytest.mark.parametrize("errors, expected", [
    ("replace", {"s": "ab\ufffdc"}),
    ("surrogateescape", {"s": "ab\udcffc"}),
    ("ignore", {"s": "abc"}),
    ("strict", UnicodeDecodeError),
])
def test_to_python_decodes_with_the_error_handler(plov, connect, errors, expected):
    api = ctypes.PyDLL(plov.__file__)
    api.zelValueListSetString.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p]

    def fill(l):
        nested = l.createListAt(0, "top", 1)
        assert api.zelValueListSetString(client_pointer(nested), 0, b"s", b"ab\xffc") == 0

    v = echo(plov, connect(), fill)
    if isinstance(expected, dict):
        assert to_python(v, errors) == expected
    else:
        with pytest.raises(expected):
            to_python(v, errors)


class Tracked:
    pass


def test_a_failure_inside_to_python_drops_what_was_built(plov, connect, kernel):
    made = []

    def keep(n):
        made.append(weakref.ref(obj := Tracked()))
        return obj

    def fail(n):
        raise ValueError("converter failed")

    def fill(l):
        top = l.createListAt(0, "top", 3)
        top.setTime(0, "t", 1)
        nested = top.createListAt(1, "n", 1)
        nested.setTime(0, "t2", 2)
        top.setDate(2, "d", 3)

    v = echo(plov, connect(), fill)
    with pytest.raises(ValueError, match="converter failed"):
        to_python(v, time=keep, date=fail)
    gc.collect()
    assert len(made) == 2 and all(ref() is None for ref in made)


def test_to_python_refuses_an_unknown_type(plov):
    l = plov.QZ_ZELValueList(1, None, None)
    l.setInt32(0, None, 5)
    v = l.getItem(0)
    # The item's type word, set to a number no value type has.
    item = ctypes.c_void_p.from_address(client_pointer(v) + 264).value
    ctypes.c_int32.from_address(item).value = 6
    with pytest.raises(TypeError, match="Unrecognized data type: 6"):
        to_python(v)


def NaT():
    return pandas.NaT


D, T, DT = tag("d"), tag("t"), tag("dt")
MIN32, MIN64 = -(2 ** 31), -(2 ** 63)
TYPES_ROWS = [
    (7, 1, -2, 3, 2 ** 40, -5, 6, 2.5, 0.5, -1.25, "ab", "abc", "def", "hello", "x", "yz", "",
     b"\xde\xad\xbe\xef", b"\x01\x02", b"\n\x0b", b"\x0c\r", b"\x00\xff\x10", b"a", b"bc",
     D(22000), D(1), D(2), T(3600), T(1), T(2), DT(1000000000), DT(-1), DT(1), None, None, None, None),
    (MIN32, MIN32, MIN32, MIN32, MIN64, MIN64, MIN64, None, None, None, "", "", "", "", "", "", "",
     b"\0" * 4, b"\0" * 2, b"\0" * 2, b"\0" * 2, b"", b"", b"",
     NaT, NaT, NaT, NaT, NaT, NaT, NaT, NaT, NaT, None, None, None, None),
    (2 ** 31 - 1, 0, 0, 0, 2 ** 63 - 1, 0, 0, -0.0, 0.0, 0.0, "abcde", "", "", "été", "", "", "",
     b"\0" * 4, b"\0" * 2, b"\0" * 2, b"\0" * 2, b"123456789", b"", b"",
     D(-1), D(0), D(0), T(0), T(0), T(0), DT(-86400), DT(0), DT(0), None, None, None, None),
]


def test_to_tuples_over_every_column_kind(plov, connect):
    t = table_of(plov, connect(), "types")
    rows = t.toTuples("strict", DT, D, T)
    assert len(rows) == 3 and all(len(r) == 37 for r in rows), "array columns widen the tuple"
    for got, expected in zip(rows, TYPES_ROWS):
        for i, (g, e) in enumerate(zip(got, expected)):
            if e is NaT:
                assert g is pandas.NaT, i
            else:
                assert (g, type(g)) == (e, type(e)), i
    # The char field ("ab" padded to 5) is followed by bytes no column owns: never read.
    assert rows[2][10] == "abcde" and math.copysign(1, rows[2][7]) == -1


@pytest.mark.parametrize("name", ["no-rows", "no-columns"])
def test_to_tuples_of_an_empty_table(plov, connect, name):
    assert table_of(plov, connect(), name).toTuples("strict", DT, D, T) == []


def test_a_failure_inside_to_tuples_drops_what_was_built(plov, connect):
    t = table_of(plov, connect(), "types")
    made = []

    def date(n):
        if n == -1:
            raise OverflowError("no such day")
        made.append(weakref.ref(obj := Tracked()))
        return obj

    with pytest.raises(OverflowError):
        t.toTuples("strict", DT, date, T)
    gc.collect()
    assert len(made) == 3 and all(ref() is None for ref in made)


@pytest.mark.parametrize("text, width, first, subsequent, pieces", [
    # A width larger than the text: the indent and the text.
    ("short", 40, ">>", "  ", [">>", "short"]),
    ("abc", 5, "--", "", ["--", "abc"]),
    ("the quick brown fox jumps over", 10, ">>", "  ",
     [">>", "the", "\n", "  ", "quick", "\n", "  ", "brown", " ", "fox", "\n", "  ", "jumps", "\n", "  ", "over"]),
    # A word longer than the width stands alone on its line.
    ("a extraordinarily b", 8, "", "", ["", "a", "\n", "", "extraordinarily", "\n", "", "b"]),
    # Line feeds and runs of blanks of the text are not kept.
    ("one\ntwo  three\n", 9, "* ", "    ", ["* ", "one", " ", "two", "\n", "    ", "three"]),
    # Indents of different lengths.
    ("aa bb cc dd", 7, "", "------", ["", "aa", " ", "bb", "\n", "------", "cc", "\n", "------", "dd"]),
    ("ééé ééé", 4, "", "", ["", "ééé", "\n", "", "ééé"]),
])
def test_wraptext(plov, connect, text, width, first, subsequent, pieces):
    assert connect().wraptext(text, width, first, subsequent) == pieces


def test_wraptext_without_a_connection(plov, connect):
    c = connect()
    c.destroy()
    assert c.wraptext("fits", 10, "", "") == ["", "fits"]
    with pytest.raises(ValueError, match="An error occurred while creating lists"):
        c.wraptext("does not fit", 4, "", "")
    with pytest.raises(TypeError):
        c.wraptext("text", "4", "", "")
