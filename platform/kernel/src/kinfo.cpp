// The kernel information query: the host name, the process id and the
// command line, which tests may replace or make fail.
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "internal.h"
#include "xq/kinfo.h"

using namespace xq;

namespace xqk {

namespace {

// The command line's arguments joined by blanks.
std::string commandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::stringstream raw;
  raw << in.rdbuf();
  std::string text = raw.str();
  while (!text.empty() && text.back() == '\0') text.pop_back();
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text;
}

void fillDefaults(Kernel& k) {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  k.infoHost = widen(host);
  k.infoProcess = widen(std::to_string(getpid()));
  k.infoCommand = commandLine();
  k.infoSet = true;
}

}  // namespace

uint64_t kernelInfo(void* record) {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  if (K().infoFails || !record) return XQS_UNAVAILABLE;
  if (!K().infoSet) fillDefaults(K());
  auto* info = static_cast<XQKernelInfo*>(record);
  info->hostName = reinterpret_cast<const XQChar*>(K().infoHost.c_str());
  info->processId = reinterpret_cast<const XQChar*>(K().infoProcess.c_str());
  info->commandLine = K().infoCommand.c_str();
  return 0;
}

void setKernelInfo(const std::string& host, const std::string& process, const std::string& command) {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  K().infoHost = widen(host);
  K().infoProcess = widen(process);
  K().infoCommand = command;
  K().infoSet = true;
}

void failKernelInfo(bool fails) {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  K().infoFails = fails;
}

}  // namespace xqk
