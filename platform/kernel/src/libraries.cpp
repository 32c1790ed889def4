// The library service: a shared library opened with RTLD_LOCAL, handed out
// as a module object whose symbol look-up takes an XQChar name.
#include <dlfcn.h>

#include "internal.h"

using namespace xq;

namespace xqk {

namespace {

struct Library : Object {
  void* handle = nullptr;
};

XQStatus libraryRelease(void* m) {
  Library* lib = as<Library>(m);
  record("library.release " + lib->name);
  dlclose(lib->handle);
  delete lib;
  return 0;
}

void* librarySymbol(void* m, const XQChar* name, int64_t len, XQJnl*) {
  if (!m || !name || len <= 0) return nullptr;
  const std::string n = narrow(fromXQ(name, len));
  if (n.find('\0') != std::string::npos) return nullptr;
  return dlsym(as<Library>(m)->handle, n.c_str());
}

}  // namespace

void* libraryOpen(XQHndlp, const char* path, int64_t len, int32_t mode, XQJnl*) {
  if (!path) return nullptr;
  const std::string p = len > 0 ? std::string(path, static_cast<size_t>(len)) : std::string(path);
  if (p.empty() || p.find('\0') != std::string::npos) return nullptr;
  void* handle = dlopen(p.c_str(), (mode == LIBRARY_MODE_NOW ? RTLD_NOW : RTLD_LAZY) | RTLD_LOCAL);
  if (!handle) return nullptr;
  Library* lib = new Library;
  lib->name = p;
  lib->handle = handle;
  lib->set(OBJ_DESTROY, libraryRelease);
  lib->set(LIBRARY_SYMBOL, librarySymbol);
  record("library.open " + p);
  return lib;
}

}  // namespace xqk
