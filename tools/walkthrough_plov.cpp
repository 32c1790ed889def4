// Walkthrough of the Python module _py314plov: a Python script run with
// /usr/bin/python3 boots the kernel image of the build inside Python and
// talks to the stand-in ZEL server; each step it reports is shown here.
#include <cstdio>
#include <cstring>
#include <string>

#include "walkthrough.h"

namespace {

int runPlov(XQHndlp) {
  const std::string command = std::string("/usr/bin/python3 ") + XQ_PLOV_WALKTHROUGH + " " + XQ_PLOV_MODULE_DIR + " " +
                              XQ_PLOV_PACKAGE_DIR + " " + XQ_DEFAULT_MODULE_DIR + " " + XQ_PLOV_SERVER + " 2>&1";
  FILE* in = popen(command.c_str(), "r");
  if (!in) return 1;
  int failures = 0, steps = 0;
  char line[4096];
  while (std::fgets(line, sizeof line, in)) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    if (s.rfind("STEP\t", 0) != 0) {
      std::printf("  | %s\n", s.c_str());  // the script's own output: printed messages, a traceback
      continue;
    }
    const size_t a = s.find('\t', 5), b = a == std::string::npos ? a : s.find('\t', a + 1);
    if (b == std::string::npos) continue;
    ++steps;
    failures += !showStep(s.substr(5, a - 5).c_str(), s.substr(a + 1, b - a - 1), s.substr(b + 1));
  }
  const int status = pclose(in);
  return failures == 0 && steps == 7 && status == 0 ? 0 : 1;
}

}  // namespace

XQ_WALKTHROUGH("Python analytics-server client against the stand-in server", runPlov, 90);
