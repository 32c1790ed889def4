"""toTuples of the Python module against NumPy, in one run under
/usr/bin/python3: a 200,000-row table of eight int32, int64 and double
columns from the stand-in server against numpy.frombuffer of the same row
bytes with a structured dtype of the same fields and offsets followed by
.tolist(); and a mixed table (char, varchar, date and datetime through
converters) against NumPy building the same rows from a structured array.

Arguments: the module's folder, the plov package's folder, the kernel's
module folder, the server program. Prints each benchmark's best time and
the ratios (reference time / ours: above 1 when toTuples is faster)."""
import ctypes
import datetime
import os
import subprocess
import sys
import time

import numpy as np

module_dir, package_dir, kernel_dir, server = sys.argv[1:5]
sys.path[:0] = [module_dir, package_dir]
os.environ["POST_XQPATH"] = kernel_dir
ROWS = 200000
REPEATS = 7
HEAD = ctypes.sizeof(ctypes.c_ssize_t) + ctypes.sizeof(ctypes.c_void_p)
ZEL_HEADER = 264                  # the client object's common header, before the table's own fields
DAY0 = datetime.date(1960, 1, 1)
MOMENT0 = datetime.datetime(1960, 1, 1)

NUMERIC = np.dtype({"names": ["id", "n", "x", "m", "k", "y", "j", "z"],
                    "formats": ["<i8", "<i4", "<f8", "<i8", "<i4", "<f8", "<i4", "<f8"],
                    "offsets": [0, 8, 12, 20, 28, 32, 40, 44], "itemsize": 52})


def best(*fns):
    """The best time of each function, the runs taking turns (a loaded machine weighs on both alike)."""
    times = [[] for _ in fns]
    for _ in range(REPEATS):
        for fn, kept in zip(fns, times):
            start = time.perf_counter()
            fn()
            kept.append(time.perf_counter() - start)
    return [min(t) for t in times]


def row_bytes(table):
    """The table's rows as the client reads them in place."""
    obj = ctypes.c_void_p.from_address(id(table) + HEAD).value
    ctb = ctypes.c_void_p.from_address(obj + ZEL_HEADER).value
    access = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64, ctypes.c_int64)(
        ctypes.c_void_p.from_address(ctb + 48).value)
    first = ctypes.c_void_p.from_address(access(ctb, 0, 0)).value
    return ctypes.string_at(first, table.getNRows() * 52)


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
        data = row_bytes(numeric)
        ours = numeric.toTuples("strict", moment, date, moment)
        reference = np.frombuffer(data, NUMERIC).tolist()
        assert ours == reference, "the same rows"
        t_ours, t_numpy = best(lambda: numeric.toTuples("strict", moment, date, moment),
                               lambda: np.frombuffer(data, NUMERIC).tolist())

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
