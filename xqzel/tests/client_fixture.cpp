/*
 * Runs each test against an in-process kernel and one embedded Python interpreter shared by the
 * whole test program. The interpreter starts once; each test then boots the kernel, hands its
 * handle to the boot layer and swaps in fresh stream recorders. The pool and block counts are
 * taken last, so that setup does not show up as a leak when a test compares against them. Teardown
 * detaches the handle before the kernel shuts down.
 */
#include "client_fixture.h"

#include <Python.h>

#include "boot.h"

namespace zeltest {

namespace {

class Interpreter : public ::testing::Environment {
 public:
  void SetUp() override {
    // Zero keeps Python from installing its own signal handlers in the test program.
    Py_InitializeEx(0);
    PyRun_SimpleString(
        "import sys\n"
        "class Recorder:\n"
        "    def __init__(self): self.writes = []\n"
        "    def write(self, text):\n"
        "        self.writes.append(text)\n"
        "        return len(text)\n"
        "    def flush(self): pass\n");
  }
};
// Registered during static initialisation; GoogleTest owns and deletes the environment.
const auto* const kInterpreter = ::testing::AddGlobalTestEnvironment(new Interpreter);

std::vector<std::string> writes(const char* stream) {
  std::vector<std::string> out;
  PyObject* sys = PyImport_ImportModule("sys");
  PyObject* rec = PyObject_GetAttrString(sys, stream);
  PyObject* list = PyObject_GetAttrString(rec, "writes");
  for (Py_ssize_t i = 0; i < PyList_Size(list); ++i) {
    Py_ssize_t n = 0;
    // The list item is a borrowed reference, so it is not released here.
    const char* s = PyUnicode_AsUTF8AndSize(PyList_GetItem(list, i), &n);
    out.emplace_back(s, static_cast<size_t>(n));
  }
  Py_DECREF(list);
  Py_DECREF(rec);
  Py_DECREF(sys);
  return out;
}

}  // namespace

void ClientTest::SetUp() {
  xqk::BootOptions options;
  options.searchPath = {XQ_DEFAULT_MODULE_DIR};
  h = xqk::boot(options);
  ASSERT_NE(h, nullptr);
  xqboot_handle_manager(h);
  PyRun_SimpleString("sys.stdout = Recorder()\nsys.stderr = Recorder()\n");
  PyErr_Clear();
  poolsBefore = xqk::livePools();
  blocksBefore = xqk::liveBlocks();
}

void ClientTest::TearDown() {
  PyErr_Clear();
  xqboot_handle_manager(nullptr);
  xqk::shutdown();
}

std::vector<std::string> ClientTest::stdoutWrites() const { return writes("stdout"); }
std::vector<std::string> ClientTest::stderrWrites() const { return writes("stderr"); }

std::string ClientTest::takeException() const {
  if (!PyErr_Occurred()) return {};
  PyObject *type, *value, *trace;
  // Fetching clears the pending exception and passes its three references to this method.
  PyErr_Fetch(&type, &value, &trace);
  std::string out = reinterpret_cast<PyTypeObject*>(type)->tp_name;
  if (value) {
    PyObject* text = PyObject_Str(value);
    out += std::string(": ") + PyUnicode_AsUTF8(text);
    Py_DECREF(text);
  }
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(trace);
  return out;
}

}  // namespace zeltest
