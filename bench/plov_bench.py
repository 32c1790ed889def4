"""toTuples of the Python module against NumPy, in one run under
/usr/bin/python3: a 200,000-row table of eight int32, int64 and double
columns from the stand-in server against numpy.frombuffer of the same row
bytes with a structured dtype of the same fields and offsets followed by
.tolist(); and a mixed table (char, varchar, date and datetime through
converters) against NumPy building the same rows from a structured array.

Arguments: the module's folder, the plov package's folder, the kernel's
module folder, the server program, the layout program (which prints where
the module keeps the table's fields: plov_layout.cpp). The row bytes and
their NumPy fields are read from the table object itself, at those offsets.
Prints each benchmark's best time and the ratios (reference time / ours:
above 1 when toTuples is faster)."""
import ctypes
import datetime
import json
import os
import subprocess
import sys
import time

import numpy as np

module_dir, package_dir, kernel_dir, server, layout_program = sys.argv[1:6]
sys.path[:0] = [module_dir, package_dir]
os.environ["POST_XQPATH"] = kernel_dir
LAYOUT = json.loads(subprocess.run([layout_program], check=True, capture_output=True, text=True).stdout)
ROWS = 200000
REPEATS = 7
DAY0 = datetime.date(1960, 1, 1)
MOMENT0 = datetime.datetime(1960, 1, 1)


def best(*fns):
    """The best time of each function, the runs taking turns (a loaded machine weighs on both alike)."""
    times = [[] for _ in fns]
    for _ in range(REPEATS):
        for fn, kept in zip(fns, times):
            start = time.perf_counter()
            fn()
            kept.append(time.perf_counter() - start)
    return [min(t) for t in times]


def word(address, kind=ctypes.c_void_p):
    return kind.from_address(address).value


def row_layout(table):
    """The table object of a QZ_ZELTable, and a NumPy dtype of its numeric columns at their places in the row."""
    ctb = word(word(id(table) + LAYOUT["object"]) + LAYOUT["table"])
    columns = word(ctb + LAYOUT["columns"])
    kinds = {LAYOUT["int32"]: "<i4", LAYOUT["int64"]: "<i8", LAYOUT["double"]: "<f8"}
    names, formats, offsets, end = [], [], [], 0
    for i in range(word(ctb + LAYOUT["nColumns"], ctypes.c_int64)):
        column = columns + i * LAYOUT["columnSize"]
        kind = kinds[word(column + LAYOUT["columnType"], ctypes.c_int32)]
        offset = word(column + LAYOUT["columnOffset"], ctypes.c_int64)
        width = word(column + LAYOUT["columnWidth"], ctypes.c_int64)
        assert word(column + LAYOUT["columnItems"], ctypes.c_int64) == 1 and np.dtype(kind).itemsize == width
        names.append(table.getColumnName(i))
        formats.append(kind)
        offsets.append(offset)
        end = max(end, offset + width)
    return ctb, np.dtype({"names": names, "formats": formats, "offsets": offsets, "itemsize": end})


def row_bytes(table):
    """The table's rows as the client reads them in place, and their dtype."""
    ctb, dtype = row_layout(table)
    access = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64, ctypes.c_int64)(
        word(ctb + LAYOUT["rowAccess"]))
    first = word(access(ctb, 0, 0))
    return ctypes.string_at(first, table.getNRows() * dtype.itemsize), dtype


def main():
    import _py314plov as plov

    plov.InitializeXQ(kernel_dir)
    proc = subprocess.Popen([server, "--user", "bench:bench"], stdout=subprocess.PIPE, text=True)
    port = int(proc.stdout.readline().split()[1])
    try:
        c = plov.QZ_ZELConnection("127.0.0.1", port, "bench", "bench", None, None)

        def table(name):
            l = plov.QZ_ZELValueList(2, None, None)
            l.setString(0, "name", name)
            l.setInt64(1, "rows", ROWS)
            c.invoke("table", l)
            result = None
            while c.hasPendingResponses():
                r = c.receive().toResponse(c)
                if r.getNResults():
                    result = r
            return result.getNextResult().getTable()

        def date(d):
            return DAY0 + datetime.timedelta(days=d)

        def moment(s):
            return MOMENT0 + datetime.timedelta(seconds=s)

        numeric = table("numeric")
        data, numeric_dtype = row_bytes(numeric)
        ours = numeric.toTuples("strict", moment, date, moment)
        reference = np.frombuffer(data, numeric_dtype).tolist()
        assert ours == reference, "the same rows"
        t_ours, t_numpy = best(lambda: numeric.toTuples("strict", moment, date, moment),
                               lambda: np.frombuffer(data, numeric_dtype).tolist())

        mixed = table("mixed")
        rows = mixed.toTuples("strict", moment, date, moment)
        r = np.arange(ROWS)
        built = np.zeros(ROWS, dtype=[("id", "<i8"), ("code", "U8"), ("name", "U12"), ("day", "M8[D]"),
                                      ("at", "M8[us]"), ("x", "<f8")])
        built["id"] = r
        built["code"] = [f"C{i % 1000000}" for i in r]
        built["name"] = [f"name {i % 100000}" for i in r]
        built["day"] = np.datetime64("1960-01-01") + (r % 30000).astype("m8[D]")
        built["at"] = np.datetime64("1960-01-01T00:00:00", "us") + (r * 60).astype("m8[s]")
        built["x"] = r / 4
        assert built.tolist()[:1000] == rows[:1000], "the same rows"
        t_mixed, t_mixed_numpy = best(lambda: mixed.toTuples("strict", moment, date, moment), built.tolist)
        c.close()
    finally:
        proc.kill()
        proc.wait()
        proc.stdout.close()

    print(f"{'benchmark':<40} {'best of ' + str(REPEATS):>12}")
    for name, t in (("toTuples numeric 200000x8", t_ours), ("numpy frombuffer tolist 200000x8", t_numpy),
                    ("toTuples mixed 200000x6", t_mixed), ("numpy tolist mixed 200000x6", t_mixed_numpy)):
        print(f"{name:<40} {t * 1000:9.1f} ms")
    print("Ratios (reference time / ours, above 1: toTuples is faster):")
    print(f"  {'toTuples numeric':<22} vs {'numpy frombuffer':<22} {t_numpy / t_ours:6.2f}")
    print(f"  {'toTuples mixed':<22} vs {'numpy mixed rows':<22} {t_mixed_numpy / t_mixed:6.2f}")


main()
