// Streams (service slot 4): file streams of the method "xqfileio" and the
// console stream "stdout" of the method "xqconio", which journals made over
// them write their lines to, one UTF-8 line each.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "internal.h"
#include "xq/stream.h"

using namespace xq;

namespace xqk {

namespace {

struct FileStream : Object {
  int fd = -1;
  std::mutex mu;
};

// The line goes out whole before the call returns, so that nothing is held
// back for a flush.
XQStatus streamWriteLine(void* s, const XQChar* text, int64_t len, int32_t) {
  FileStream* f = as<FileStream>(s);
  std::string line = narrowText(viewXQ(text, len > 0 ? len : 0));
  line.push_back('\n');
  std::lock_guard<std::mutex> g(f->mu);
  for (size_t at = 0; at < line.size();) {
    const ssize_t n = ::write(f->fd, line.data() + at, line.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return XQS_UNAVAILABLE;
    at += size_t(n);
  }
  return 0;
}

XQStatus streamFlush(void*) { return 0; }

XQStatus streamDestroy(void* s) {
  FileStream* f = as<FileStream>(s);
  record("stream.close " + f->name);
  ::close(f->fd);
  delete f;
  return 0;
}

void* makeStream(const std::string& method, int fd) {
  FileStream* f = new FileStream;
  f->name = method;
  f->fd = fd;
  f->set(IO_DESTROY, streamDestroy);
  f->set(IO_FLUSH, streamFlush);
  f->set(IO_WRITE_LINE, streamWriteLine);
  return f;
}

void* streamOpen(XQHndlp, const void* descriptor) {
  const auto* d = static_cast<const XQStreamDescriptor*>(descriptor);
  if (!d || !d->method || d->methodLength <= 0) return nullptr;
  const std::string method = narrow(fromXQ(d->method, d->methodLength));
  record("stream.open " + method);
  if (factoryFails("xqStreamOpen")) return nullptr;
  if (method == "xqconio") {
    if (!d->name || std::string(d->name) != "stdout") return nullptr;
    const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    return fd < 0 ? nullptr : makeStream(method, fd);
  }
  const auto* a = static_cast<const XQFileAttributes*>(d->attributes);
  if (method != "xqfileio" || !a || !a->path || a->pathLength <= 0 || a->mode != FILE_MODE_WRITE ||
      (a->encoding != XQ_ENC_UTF8 && a->encoding != 0))
    return nullptr;
  const std::string path = narrow(fromXQ(a->path, a->pathLength));
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  return makeStream(method, fd);
}

}  // namespace

void installStreams(XQKernelServices& t) { t.slot[K_STREAM_OPEN] = reinterpret_cast<void*>(streamOpen); }

}  // namespace xqk
