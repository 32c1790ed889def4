// Walkthroughs of the subsystems that the host program runs after loading
// the modules. Each area registers one with XQ_WALKTHROUGH in a file of its
// own under tools/.
#pragma once

#include <vector>

#include "xq/types.h"

struct Walkthrough {
  const char* title;
  int (*run)(XQHndlp h);  // 0 when every step went as expected
  int order;
};

std::vector<Walkthrough>& walkthroughs();

struct WalkthroughRegistration {
  WalkthroughRegistration(const char* title, int (*run)(XQHndlp), int order);
};

#define XQ_WALKTHROUGH(title, fn, order) \
  static WalkthroughRegistration xq_walkthrough_##fn(title, fn, order)
