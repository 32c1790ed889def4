// The launch extension: the inherited handle of a name.
#include "xqcls.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "extension.h"
#include "xq/status.h"

namespace {

// Turns a name into the descriptor number held by the environment variable of that name, and hands
// it out only if it is an open stream socket.
bool isOpenStreamSocket(long fd) {
  struct stat st;
  if (fd < 0 || fd > 0x7FFFFFFF || fstat(int(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  int type = 0;
  socklen_t len = sizeof type;
  return getsockopt(int(fd), SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM;
}

XQStatus inheritedHandle(XQClsExt*, const XQChar* name, int64_t length, int64_t* handle) {
  // Done before the checks, so a refusal leaves -1 behind wherever there is a handle to write to.
  if (handle) *handle = -1;
  if (!name || length <= 0 || !handle) return XQS_INVALID;
  // Environment variable names are ASCII.
  std::string variable;
  for (int64_t i = 0; i < length; ++i) {
    // A NUL inside the name would end it early for getenv and look up a shorter variable.
    if (name[i] == 0 || name[i] > 0x7F) return XQS_INVALID;
    variable.push_back(char(name[i]));
  }
  const char* value = std::getenv(variable.c_str());
  if (!value || !*value) return XQS_INVALID;
  char* end = nullptr;
  // strtol reports overflow through errno but does not clear it on success.
  errno = 0;
  const long fd = std::strtol(value, &end, 10);
  if (errno != 0 || *end != 0 || !isOpenStreamSocket(fd)) return XQS_INVALID;
  *handle = fd;
  return 0;
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqcls(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<XQClsExt>("xqcls", h);
  if (!ext) return nullptr;
  ext->inheritedHandle = inheritedHandle;
  return &ext->hdr;
}
