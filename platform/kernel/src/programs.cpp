// The kernel's program search (bksSearch, dispatcher operation 15), the
// process id entry "host.process_id" and the time scale of timed pauses.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "internal.h"
#include "xq/services.h"

using namespace xq;

namespace xqk {

namespace {

std::mutex g_mu;
std::vector<std::string> g_programPath;
double g_waitScale = 1.0;

bool executable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

// The search block: the XQChar file name, its length in characters (a
// number in the pointer word), the XQChar path buffer and the address of
// its in/out length in characters (in: the room; out: the path's length).
// The path is NUL-terminated when room is left. 0 when found; 0x803FC26A
// when no folder of the path holds the program; 0x803FC268 when the path
// does not fit.
uint64_t searchProgram(BlockSearch* block) {
  if (!block || !block->a || !block->c || !block->d) return XQS_INVALID;
  const std::string name =
      narrow(fromXQ(static_cast<const XQChar*>(block->a), reinterpret_cast<int64_t>(block->b)));
  if (name.empty() || name.find('/') != std::string::npos) return XQS_INVALID;
  std::vector<std::string> folders;
  {
    std::lock_guard<std::mutex> g(g_mu);
    folders = g_programPath;
  }
  auto* room = static_cast<int64_t*>(block->d);
  for (const std::string& folder : folders) {
    const std::string path = folder + "/" + name;
    if (!executable(path)) continue;
    const std::u32string wide = widen(path);
    const int64_t len = static_cast<int64_t>(wide.size());
    if (len > *room) {
      *room = len;
      return XQS_BUFFER_SMALL;
    }
    std::memcpy(block->c, wide.data(), wide.size() * sizeof(XQChar));
    if (len < *room) static_cast<XQChar*>(block->c)[len] = 0;
    *room = len;
    return 0;
  }
  return XQS_NAME_NOT_FOUND;
}

int32_t scaledWait(int32_t milliseconds) {
  std::lock_guard<std::mutex> g(g_mu);
  return static_cast<int32_t>(std::lround(milliseconds * g_waitScale));
}

void installPrograms() {
  {
    std::lock_guard<std::mutex> g(g_mu);
    g_programPath.clear();
    g_waitScale = 1.0;
  }
  setOptionInt64("host.process_id", static_cast<int64_t>(getpid()));
}

void setProgramSearchPath(const std::vector<std::string>& folders) {
  std::lock_guard<std::mutex> g(g_mu);
  g_programPath = folders;
}

void setWaitScale(double scale) {
  std::lock_guard<std::mutex> g(g_mu);
  g_waitScale = scale < 0 ? 0 : scale;
}

}  // namespace xqk
