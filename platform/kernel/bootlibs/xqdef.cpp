// Boot-definition library: the install path, the default options and the
// install root of an installation, each a text that may name the library's
// own folder as "@XQDEFDIR@". Tests steer the texts through XQDEF_INSTALL,
// XQDEF_OPTIONS and XQDEF_ROOT; "-" leaves a function's text null.
#include <cstdlib>
#include <cstring>

namespace {
const char* text(const char* variable, const char* fallback) {
  const char* v = std::getenv(variable);
  if (!v) return fallback;
  return std::strcmp(v, "-") == 0 ? nullptr : v;
}
}  // namespace

extern "C" {
__attribute__((visibility("default"))) const char* xq_get_install_xqpath() {
  return text("XQDEF_INSTALL", "0@XQDEFDIR@/" XQDEF_VARIANT);
}
__attribute__((visibility("default"))) const char* xq_get_default_options() {
  return text("XQDEF_OPTIONS", "0-from " XQDEF_VARIANT);
}
__attribute__((visibility("default"))) const char* xq_hazovrt() { return text("XQDEF_ROOT", "not*initialized"); }
}
