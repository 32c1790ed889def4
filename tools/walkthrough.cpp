#include "walkthrough.h"

#include <algorithm>

std::vector<Walkthrough>& walkthroughs() {
  static std::vector<Walkthrough> all;
  return all;
}

WalkthroughRegistration::WalkthroughRegistration(const char* title, int (*run)(XQHndlp), int order) {
  auto& all = walkthroughs();
  all.push_back({title, run, order});
  std::sort(all.begin(), all.end(), [](const Walkthrough& a, const Walkthrough& b) { return a.order < b.order; });
}
