/*
 * Keeps the registered walkthroughs in one sorted list and gives them helpers to print results and
 * load extensions.
 */
#include "walkthrough.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "xq/kernel.h"
#include "xq/utf8.h"

// Registrations are static objects in several source files, whose order of construction is not
// fixed; a local static exists by the first call.
std::vector<Walkthrough>& walkthroughs() {
  static std::vector<Walkthrough> all;
  return all;
}

WalkthroughRegistration::WalkthroughRegistration(const char* title, int (*run)(XQHndlp), int order) {
  auto& all = walkthroughs();
  all.push_back({title, run, order});
  // Entries with equal `order` may end up in either sequence.
  std::sort(all.begin(), all.end(), [](const Walkthrough& a, const Walkthrough& b) { return a.order < b.order; });
}

bool showStep(const char* step, const std::string& got, const std::string& expected) {
  const bool ok = got == expected;
  const int64_t chars = xqzsu8NumChars(step, static_cast<int64_t>(std::strlen(step)));
  // A step of 30 characters gets 4 spaces; from 34 on it gets none.
  const std::string pad(chars < 34 ? static_cast<size_t>(34 - chars) : 0, ' ');
  std::printf("  %s%s %s%s\n", step, pad.c_str(), got.c_str(), ok ? "" : "   (unexpected)");
  return ok;
}

std::string statusHex(XQStatus status) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", status);
  return buf;
}

void* loadExtensionNamed(XQHndlp h, const std::u32string& name, XQJnl* jnl) {
  return xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
      h, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()), jnl);
}
