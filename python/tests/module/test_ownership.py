"""Who destroys which client object: collection in every order, explicit
destroy of an owner before the objects made from it, and the stand-in
kernel's live pools and blocks back where they were."""
import gc

import pytest

from conftest import open_connection, parameters, responses, table_of


@pytest.fixture
def baseline(plov, kernel, connect):
    # A first connection, table and response load what the kernel keeps loaded.
    c = connect()
    table_of(plov, c, "types").toTuples("strict", str, str, str)
    c.destroy()
    gc.collect()
    before = kernel.live()
    yield before
    gc.collect()
    assert kernel.live() == before, "every pool and block made by the scenario is freed"


def tree(plov, c):
    """A response to an echo of nested lists, and objects made from it at every level."""
    top = plov.QZ_ZELValueList(2, None, None)
    inner = top.createListAt(0, "inner", 2)
    inner.setInt32(0, "a", 1)
    inner.setString(1, "b", "two")
    top.setDouble(1, "x", 1.5)
    assert c.invoke("echo", top) == 0
    m = c.receive()
    r = m.toResponse(c)
    v = r.getNextResult()                  # inside the response
    l = v.getList()                        # owned, made from the value
    item = l.getItem(1)                    # owned, made from the list
    nested = v.getListItem(1)              # inside the value
    return dict(top=top, inner=inner, m=m, r=r, v=v, l=l, item=item, nested=nested)


ORDERS = {
    "owners first": ["m", "r", "v", "l", "item", "nested", "top", "inner"],
    "views first": ["nested", "item", "l", "v", "r", "m", "inner", "top"],
    "mixed": ["r", "item", "top", "m", "v", "inner", "nested", "l"],
}


@pytest.mark.parametrize("order", ORDERS)
def test_collection_in_any_order(plov, connect, baseline, order):
    c = connect()
    objects = tree(plov, c)
    for name in ORDERS[order]:
        held = objects.pop(name)
        del held
        gc.collect()
        for o in objects.values():  # what is left still reads
            assert o.getTypeName() != "none"
    assert c.isConnected() == 1
    c.destroy()


def test_objects_keep_what_they_were_made_from(plov, connect, baseline):
    c = connect()
    t = table_of(plov, c, "types")   # its value and response are gone from Python
    gc.collect()
    assert t.getNRows() == 3 and t.getStringValue(0, 6) == "ab   "  # the field, not the bytes behind it
    objects = tree(plov, c)
    item, nested = objects["item"], objects["nested"]
    del objects
    gc.collect()
    assert item.getString() == "two" and nested.getKey() == "b"
    del t, item, nested
    c.destroy()


def test_destroying_an_owner_detaches_what_was_made_from_it(plov, connect, baseline):
    c = connect()
    objects = tree(plov, c)
    objects["r"].destroy()
    for name in ("v", "l", "item", "nested"):
        o = objects[name]
        assert o.getTypeName() == "none" and o.isNULL() == 1, name
        assert o.getLastErrorMessage() == "Object has already been destroyed"
    assert objects["v"].toPython(None, None, "strict", None, None, None, None, None, None) is None
    assert objects["m"].getTypeName() == "message"
    # The nested list of a value list goes with its parent.
    objects["top"].destroy()
    assert objects["inner"].getNItems() == 0 and objects["inner"].setInt32(0, "a", 1) != 0
    # A connection takes its messages and their responses with it.
    t = table_of(plov, c, "types")
    c.destroy()
    assert objects["m"].isNULL() == 1 and t.isNULL() == 1 and t.toTuples("strict", str, str, str) == []
    del objects, t


def test_a_watcher_keeps_its_connections(plov, server, connect, baseline):
    a = open_connection(plov, server["plain"])
    w = plov.QZ_ZELConnectionEventWatcher(1, 5000, None, None)
    assert a.invoke("delay", parameters(plov, ms=10)) == 0
    assert w.addConnection(a) == 0
    del a
    gc.collect()
    assert w.wait() == 0
    # Destroying a watched connection detaches the watcher that holds it.
    b = connect()
    w2 = plov.QZ_ZELConnectionEventWatcher(1, 5000, None, None)
    assert b.invoke("delay", parameters(plov, ms=10)) == 0
    assert w2.addConnection(b) == 0
    b.destroy()
    assert w2.getTypeName() == "none" and w2.wait() == -2
    assert w.getTypeName() == "connectioneventwatcher"
    del w, w2  # the last reference to the first connection goes with its watcher


def churn(plov, kept):
    """New client objects with text of their own, so that memory given back is written again."""
    for i in range(16):
        l = plov.QZ_ZELValueList(4, None, None)
        for k in range(4):
            l.setString(k, "churn", "overwritten %d %d" % (i, k) * 8)
        kept.append(l)


def echo_dates(plov, c):
    """The message, response and first result of an echo of dates and texts in nested lists."""
    top = plov.QZ_ZELValueList(1, None, None)
    outer = top.createListAt(0, "outer", 3)
    outer.setDate(0, "first", 1)
    inner = outer.createListAt(1, "inner", 2)
    inner.setString(0, "text", "kept whole")
    inner.setDate(1, "second", 2)
    outer.setString(2, "last", "after the dates")
    assert c.invoke("echo", top) == 0, c.getLastErrorMessage()
    m = c.receive()
    r = m.toResponse(c)
    return dict(c=c, m=m, r=r, v=r.getNextResult())


DATES_EXPECTED = {"first": ("d", 1), "inner": {"text": "kept whole", "second": ("d", 2)}, "last": "after the dates"}


@pytest.mark.parametrize("target", ["v", "r", "m", "c"])
def test_a_converter_that_destroys_what_to_python_reads(plov, server, baseline, target):
    c = open_connection(plov, server["plain"])
    objects = echo_dates(plov, c)
    kept = []

    def date(n):
        if not kept:
            objects[target].destroy()
            churn(plov, kept)
        return ("d", n)

    v = objects["v"]
    assert v.toPython(None, None, "strict", None, None, None, str, date, str) == DATES_EXPECTED
    # The destroy happened once the conversion was over, with what it detaches.
    assert objects[target].getLastErrorMessage() == "Object has already been destroyed"
    assert v.isNULL() == 1
    objects["c"].destroy()
    del objects, v, kept


def test_a_table_converter_that_destroys_the_table_to_tuples_reads(plov, server, baseline):
    c = open_connection(plov, server["plain"])
    t = table_of(plov, c, "types")
    expected = t.toTuples("strict", str, str, str)
    kept = []

    def date(n):
        if not kept:
            t.destroy()
            churn(plov, kept)
        return str(n)

    assert t.toTuples("strict", str, date, str) == expected
    assert t.isNULL() == 1 and t.toTuples("strict", str, date, str) == []

    # toPython hands a new table to the table converter: that one converts
    # it, its date converter destroying the response both conversions read.
    objects = echo_table(plov, c)

    def convert(table, first, second):
        def destroying_date(n):
            if not kept[16:]:
                objects["r"].destroy()
                churn(plov, kept)
            return str(n)
        rows = table.toTuples("strict", str, destroying_date, str)
        table.destroy()  # the converter's own table goes at once
        return rows

    assert objects["v"].toPython(None, None, "strict", None, convert, None, str, str, str) == expected
    assert objects["r"].isNULL() == 1 and objects["v"].isNULL() == 1
    c.destroy()
    del objects, kept, t


def echo_table(plov, c):
    assert c.invoke("table", parameters(plov, name="types")) == 0, c.getLastErrorMessage()
    (r,) = responses(c)
    return dict(r=r, v=r.getNextResult())
