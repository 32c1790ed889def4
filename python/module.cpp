// The Python module _py314plov: its init, the module functions InitializeXQ
// and XQVersion, the eleven classes (binding.cpp) and the exported function
// named after the module.
#include <Python.h>

#include "binding.h"
#include "boot.h"
#include "frame.h"

namespace {

constexpr const char* HANDLE_CAPSULE = "py314plov.XQHndlp";

PyObject* initializeXQ(PyObject*, PyObject* args) {
  PyObject* pathObject = nullptr;
  if (!PyArg_ParseTuple(args, "O:InitializeXQ", &pathObject)) return nullptr;
  const char* path = nullptr;
  if (pathObject != Py_None) {
    if (!PyUnicode_Check(pathObject)) {
      PyErr_SetString(PyExc_TypeError, "InitializeXQ: the search path is a str or None");
      return nullptr;
    }
    path = PyUnicode_AsUTF8AndSize(pathObject, nullptr);
    if (!path) return nullptr;
  }
  XQHndlp h = InitializeXQ(path);
  if (!h) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "Could not get XQ handle");
    return nullptr;
  }
  // A boot that went on after a failure it raised (the logging
  // configuration) is booted: the exception reaches the caller, and the
  // next call returns the handle.
  if (PyErr_Occurred()) return nullptr;
  return PyCapsule_New(h, HANDLE_CAPSULE, nullptr);
}

PyObject* xqVersion(PyObject*, PyObject*) { return PyUnicode_FromString(XQVersion()); }

PyMethodDef kMethods[] = {
    {"InitializeXQ", initializeXQ, METH_VARARGS, "Boots the XQ kernel once per process; returns its handle."},
    {"XQVersion", xqVersion, METH_NOARGS, "The identifier of the build."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "_py314plov", "Client of the analytics server, running the XQ kernel in-process.",
    -1, kMethods, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

extern "C" {

XQ_EXPORT int _py314plov(void) { return 0; }

XQ_EXPORT PyObject* PyInit__py314plov(void) {
  PyObject* module = PyModule_Create(&kModule);
  if (!module) return nullptr;
  if (!plov::bind::addClasses(module)) {
    Py_DECREF(module);
    return nullptr;
  }
  PyObject* all = Py_BuildValue("[sssssssssssss]", "InitializeXQ", "XQVersion", "QZ_ZELConnection", "QZ_ZELRequest",
                                "QZ_ZELMessage", "QZ_ZELResponse", "QZ_ZELValue", "QZ_ZELValueList", "QZ_ZELTable",
                                "QZ_ZELFormatter", "QZ_ZELConnectionEventWatcher", "QZ_ZELDataBuffer", "QZ_ZELError");
  if (!all || PyModule_AddObject(module, "__all__", all) != 0) {
    Py_XDECREF(all);
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}

}  // extern "C"
