"""Runs inside a fresh interpreter: boots through the module and reports.

The scenario comes as JSON in PLOV_SCENARIO: "call" is "initialize" (the
module function, with "path") or "bootopt" (xqBootOpt with "argv" and
"flags"), and "steps" lists what to do after the boot. The result is one
JSON line on standard output, prefixed "RESULT:".
"""
import ctypes
import json
import os
import sys

import _py314plov

libc = ctypes.CDLL(None)
libc.getenv.restype = ctypes.c_char_p
module = ctypes.CDLL(_py314plov.__file__)
scenario = json.loads(os.environ["PLOV_SCENARIO"])
result = {}


def getenv(name):
    value = libc.getenv(name.encode())
    return value.decode() if value is not None else None


def loaded_images():
    with open("/proc/self/maps") as maps:
        paths = {line.split()[-1] for line in maps if len(line.split()) >= 6}
    return sorted(p for p in paths if os.path.basename(p) in scenario.get("image_names", ["xqmk.so", "xqmkd.so"]))


def image_api():
    images = loaded_images()
    return ctypes.CDLL(images[0]) if images else None


def text(fn):
    fn.restype = ctypes.c_char_p
    return fn().decode()


def handle_of(capsule):
    get = ctypes.pythonapi.PyCapsule_GetPointer
    get.restype = ctypes.c_void_p
    get.argtypes = [ctypes.py_object, ctypes.c_char_p]
    return get(capsule, b"py314plov.XQHndlp")


def call_initialize(path):
    try:
        return handle_of(_py314plov.InitializeXQ(path)), None
    except Exception as error:  # reported, not raised
        return None, [type(error).__name__, str(error)]


def call_bootopt(argv, flags):
    args = (ctypes.c_char_p * (len(argv) + 1))(*[a.encode() for a in argv], None)
    flagv = (ctypes.c_char_p * (len(flags) + 1))(*[f.encode() for f in flags], None)
    error = ctypes.create_string_buffer(8192)
    length = ctypes.c_int64(8192)
    module.xqBootOpt.restype = ctypes.c_void_p
    module.xqBootOpt.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_char_p,
                                 ctypes.POINTER(ctypes.c_int64)]
    h = module.xqBootOpt(len(argv), args, len(flags), flagv, error, ctypes.byref(length))
    return h, (None if h else error.value[: length.value].decode())


if scenario["call"] == "initialize":
    handle, result["exception"] = call_initialize(scenario.get("path"))
else:
    handle, result["error"] = call_bootopt(scenario["argv"], scenario.get("flags", []))
result["booted"] = bool(handle)
for name in scenario.get("env", []):
    result["env:" + name] = getenv(name)
api = image_api() if scenario.get("inspect", True) else None
result["images"] = loaded_images()
if api:
    result["build"] = text(api.xqkt_image_build)
    result["kind"] = api.xqkt_image_kind()
    result["image_name"] = text(api.xqkt_image_name)
    result["boot_args"] = text(api.xqkt_boot_args).splitlines()
    result["boot_flags"] = text(api.xqkt_boot_flags).splitlines()
    result["calls"] = text(api.xqkt_call_log).splitlines() if api.xqkt_booted() else []
    result["dispatched"] = [int(op) for op in text(api.xqkt_dispatch_ops).splitlines()]
exported = ctypes.c_void_p.in_dll(module, "Exported_XQHandle")
result["exported_is_handle"] = handle is not None and exported.value == handle
for step in scenario.get("steps", []):
    if step == "again":
        libc.setenv(b"XQ_PATHLIST", b"/changed/by/test", 1)
        second, exception = call_initialize("/another/path")
        result["again_same"] = second == handle
        result["again_exception"] = exception
        result["again_pathlist"] = getenv("XQ_PATHLIST")
    elif step == "destroy":
        module.xqDestroy.argtypes = [ctypes.c_void_p]
        module.xqDestroy(handle)
        result["exported_after_destroy"] = ctypes.c_void_p.in_dll(module, "Exported_XQHandle").value
        result["images_after_destroy"] = loaded_images()
if scenario.get("connect"):
    # Connections through the client library: each case opens, reports and
    # closes; "copy" also copies the connection. The calls keep the GIL, as
    # the module's own callers do: the client prints through Python.
    module = ctypes.PyDLL(_py314plov.__file__)
    module.zelErrorCreate.restype = ctypes.c_void_p
    module.zelErrorCreate.argtypes = [ctypes.c_char_p]
    module.zelErrorDestroy.argtypes = [ctypes.c_void_p]
    module.zelErrorGetLastErrorMessage.restype = ctypes.c_char_p
    module.zelErrorGetLastErrorMessage.argtypes = [ctypes.c_void_p]
    module.zelConnectionOpenWithError.restype = ctypes.c_void_p
    module.zelConnectionOpenWithError.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p,
                                                  ctypes.c_char_p, ctypes.c_void_p]
    module.zelConnectionCopy.restype = ctypes.c_void_p
    for name in ("IsConnected", "Close"):
        getattr(module, "zelConnection" + name).argtypes = [ctypes.c_void_p]
    for name in ("GetSession", "GetUsername", "GetSOptions"):
        getattr(module, "zelConnection" + name).restype = ctypes.c_char_p
        getattr(module, "zelConnection" + name).argtypes = [ctypes.c_void_p]
    module.zelConnectionCopy.argtypes = [ctypes.c_void_p]
    module.zelConnectionDestroy.argtypes = [ctypes.c_void_p]

    def enc(value):
        return value.encode() if value is not None else None

    def dec(value):
        return value.decode() if value is not None else None

    result["connections"] = []
    for case in scenario["connect"]:
        error = module.zelErrorCreate(None)
        c = module.zelConnectionOpenWithError(enc(case["host"]), case["port"], enc(case.get("user")),
                                              enc(case.get("password")), enc(case.get("options")), error)
        out = {"opened": bool(c), "error": dec(module.zelErrorGetLastErrorMessage(error))}
        if c:
            out["connected"] = module.zelConnectionIsConnected(c)
            out["session"] = dec(module.zelConnectionGetSession(c))
            out["user"] = dec(module.zelConnectionGetUsername(c))
            if case.get("copy"):
                copy = module.zelConnectionCopy(c)
                out["copy_session"] = dec(module.zelConnectionGetSession(copy)) if copy else None
                out["copy_options"] = dec(module.zelConnectionGetSOptions(copy)) if copy else None
                module.zelConnectionDestroy(copy)
            out["close"] = [module.zelConnectionClose(c), module.zelConnectionClose(c)]
            out["connected_after_close"] = module.zelConnectionIsConnected(c)
            module.zelConnectionDestroy(c)
        module.zelErrorDestroy(error)
        result["connections"].append(out)
sys.stdout.flush()
print("RESULT:" + json.dumps(result))
