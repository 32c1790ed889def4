// Walkthroughs of the subsystems that the host program runs after loading
// the modules. Each area registers one with XQ_WALKTHROUGH in a file of its
// own under tools/.
#pragma once

#include <string>
#include <vector>

#include "xq/types.h"

struct Walkthrough {
  const char* title;
  int (*run)(XQHndlp h);  // 0 when every step went as expected
  int order;
};

std::vector<Walkthrough>& walkthroughs();

// Prints one step of a walkthrough and its result, lined up by characters;
// false when the result is not the one expected.
bool showStep(const char* step, const std::string& got, const std::string& expected);

struct WalkthroughRegistration {
  WalkthroughRegistration(const char* title, int (*run)(XQHndlp), int order);
};

#define XQ_WALKTHROUGH(title, fn, order) \
  static WalkthroughRegistration xq_walkthrough_##fn(title, fn, order)

// A status as the walkthroughs print it: "0x" and eight hexadecimal digits.
std::string statusHex(XQStatus status);

// Loads an extension by name through the kernel, as its callers do; null when
// it does not load.
void* loadExtensionNamed(XQHndlp h, const std::u32string& name, XQJnl* jnl = nullptr);
template <class T>
T* loadExtension(XQHndlp h, const std::u32string& name, XQJnl* jnl = nullptr) {
  return static_cast<T*>(loadExtensionNamed(h, name, jnl));
}
