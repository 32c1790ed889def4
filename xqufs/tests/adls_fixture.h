// What the ADLS credential tests share: extensions loaded by name, and the
// module's plain exports found in the loaded module.
#pragma once

#include <dlfcn.h>

#include "xq/kernel.h"

namespace ufstest {

inline XQ_EXT_S* loadByName(XQHndlp h, const char32_t* name) {
  int64_t n = 0;
  while (name[n]) ++n;
  return xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(h, reinterpret_cast<const XQChar*>(name), n,
                                                                    nullptr);
}

// An export of the loaded file-system module, or null.
template <class F>
F moduleSymbol(const char* name) {
  void* lib = dlopen((std::string(XQ_DEFAULT_MODULE_DIR) + "/xqufs.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!lib) return nullptr;
  auto fn = reinterpret_cast<F>(dlsym(lib, name));
  dlclose(lib);
  return fn;
}

}  // namespace ufstest
