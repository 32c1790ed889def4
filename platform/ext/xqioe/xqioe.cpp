// Stand-in of the outside extension xqioe: kernel files on POSIX files.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>

#include "xq/module.h"
#include "xq/status.h"
#include "xqioe.h"

using namespace xq;

namespace {

XQIoeTestHooks g_hooks;
std::atomic<int> g_open{0};

struct File : XQIoeFile {
  int fd = -1;
};

bool take(int& counter) {
  if (counter <= 0) return false;
  --counter;
  return true;
}

XQStatus closeFile(void* p) {
  File* f = static_cast<File*>(p);
  if (f->fd >= 0) ::close(f->fd);
  delete f;
  g_hooks.openFiles = --g_open;
  return 0;
}

XQStatus readFile(XQIoeFile* xf, char** buffer, int64_t* count, uint64_t*, void*, const XQIoeParms*) {
  File* f = static_cast<File*>(xf);
  if (!buffer || !*buffer || !count || *count < 0) return XQS_INVALID;
  g_hooks.largestAsk = std::max(g_hooks.largestAsk, *count);
  if (take(g_hooks.failReads)) return XQIOE_FAILED;
  int64_t ask = *count;
  if (g_hooks.shortRead > 0) ask = std::min(ask, g_hooks.shortRead);
  ssize_t n;
  do n = ::read(f->fd, *buffer, size_t(ask));
  while (n < 0 && errno == EINTR);
  if (n < 0) return XQIOE_FAILED;
  *count = n;
  if (n == 0 && ask > 0) return XQIOE_EOF;
  return take(g_hooks.warnReadsWrites) ? XQStatus(XQIOE_WARNING) : XQStatus(0);
}

XQStatus writeFile(XQIoeFile* xf, const char* buffer, int64_t count, void*, void*, const XQIoeParms*) {
  File* f = static_cast<File*>(xf);
  if (count < 0 || (count > 0 && !buffer)) return XQS_INVALID;
  if (take(g_hooks.failWrites)) return XQIOE_FAILED;
  while (count > 0) {
    const ssize_t n = ::write(f->fd, buffer, size_t(count));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return XQIOE_FAILED;
    buffer += n;
    count -= n;
  }
  return take(g_hooks.warnReadsWrites) ? XQStatus(XQIOE_WARNING) : XQStatus(0);
}

XQIoeFile* openFile(XQIoeExt*, const char* path, int64_t length, const XQIoeOpenParms* parms, void*, void*, void*,
                    XQStatus* status, void*) {
  XQStatus dummy;
  if (!status) status = &dummy;
  *status = XQS_INVALID;
  if (!path || length <= 0 || !parms) return nullptr;
  const std::string p(path, size_t(length));
  if (p.find('\0') != std::string::npos) return nullptr;
  int flags;
  if (parms->mode == XQIOE_READ)
    flags = O_RDONLY;
  else if (parms->mode == XQIOE_WRITE)
    flags = O_WRONLY | O_CREAT | O_TRUNC;
  else
    return nullptr;
  if (take(g_hooks.failOpens)) {
    *status = XQIOE_FAILED;
    return nullptr;
  }
  const int fd = ::open(p.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) {
    *status = XQIOE_FAILED;
    return nullptr;
  }
  File* f = new File;
  f->fd = fd;
  f->close = closeFile;
  f->read = readFile;
  f->write = writeFile;
  g_hooks.openFiles = ++g_open;
  *status = 0;
  return f;
}

struct IoeExt {
  XQ_EXT_S hdr;
  decltype(XQIoeExt::open) open;
  xq::Module mod;
};
static_assert(offsetof(IoeExt, open) == offsetof(XQIoeExt, open));

XQStatus fill(IoeExt* ext, xq::Module&) {
  ext->open = openFile;
  return 0;
}

const xq::ModuleSpec kSpec = {"xqioe", "xqioe", "xqioe ext Pool", nullptr, nullptr, 0x9A0FF001, true};

}  // namespace

extern "C" {
XQ_EXPORT XQ_EXT_S* xqioe(XQHndlp h, XQJnl* jnl) { return xq::enterModule<IoeExt>(h, jnl, kSpec, fill); }
XQ_EXPORT XQIoeTestHooks* xqioeTestHooks() { return &g_hooks; }
}
