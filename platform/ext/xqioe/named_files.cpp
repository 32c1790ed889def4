// Files named by XQChar text: exists, open (never through a symbolic link),
// delete, and the file object's read, write and close, each of which a test
// can make fail.
#include "named_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "text32.h"

namespace {

// Checks, opens, reads, writes and deletes files by name and turns errno into the extension's
// status codes. Callers come in through the table xqioeNamedFiles; open returns a NamedFile that
// carries its own read, write and close, and close frees it. After checking their arguments, the
// operations other than close ask injected for a steered failure before they touch the disk. gLock
// guards the failures and the link setting, which are shared by all files.
struct Failure {
  int nth;
  XQStatus status;
};
std::mutex gLock;
std::map<std::string, Failure> gFailures;
bool gFollowLinks = false;  // guarded by gLock

bool followingLinks() {
  std::lock_guard<std::mutex> g(gLock);
  return gFollowLinks;
}

// The status a test asked this call to give, or 0.
XQStatus injected(const char* op) {
  std::lock_guard<std::mutex> g(gLock);
  auto it = gFailures.find(op);
  // With nth at 3 the first two calls get 0 and the third gets the status; the entry is then gone
  // and later calls go through. An nth of 1 or less fails the very next call.
  if (it == gFailures.end() || --it->second.nth > 0) return 0;
  const XQStatus st = it->second.status;
  gFailures.erase(it);
  return st;
}

bool nameOf(const XQChar* name, int64_t length, std::string* out) {
  if (!name || length <= 0) return false;
  return xqstandin::toUtf8(std::u32string(reinterpret_cast<const char32_t*>(name), static_cast<size_t>(length)),
                           out) &&
         out->find('\0') == std::string::npos;
}

XQStatus fromErrno(int e) {
  switch (e) {
    case ENOENT: return XQIOE_FILE_NOT_FOUND;
    case EEXIST: return XQIOE_FILE_EXISTS;
    case EACCES:
    case EPERM:
    case ENOTDIR: return XQIOE_FILE_NO_ACCESS;
    default: return XQIOE_FILE_FAILED;
  }
}

struct NamedFile : XQIoeFile {
  int fd = -1;
};

XQStatus closeNamed(void* p) {
  auto* f = static_cast<NamedFile*>(p);
  if (f->fd >= 0) ::close(f->fd);
  delete f;
  return 0;
}

XQStatus readNamed(XQIoeFile* xf, char** buffer, int64_t* count, uint64_t*, void*, const XQIoeParms*) {
  auto* f = static_cast<NamedFile*>(xf);
  if (!buffer || !*buffer || !count || *count < 0) return XQS_INVALID;
  if (XQStatus st = injected("read")) return st;
  ssize_t n;
  do n = ::read(f->fd, *buffer, static_cast<size_t>(*count));
  while (n < 0 && errno == EINTR);
  // On failure count keeps the caller's value; at the end of the file it becomes 0, along with a
  // status of its own.
  if (n < 0) return XQIOE_FILE_FAILED;
  *count = n;
  return n == 0 ? XQIOE_FILE_END : 0;
}

XQStatus writeNamed(XQIoeFile* xf, const char* buffer, int64_t count, void*, void*, const XQIoeParms*) {
  auto* f = static_cast<NamedFile*>(xf);
  if (count < 0 || (count > 0 && !buffer)) return XQS_INVALID;
  if (XQStatus st = injected("write")) return st;
  // A write may take part of the bytes: if 60 of 100 are taken, the next round offers the last 40.
  // A failure part way leaves the earlier bytes in the file.
  while (count > 0) {
    const ssize_t n = ::write(f->fd, buffer, static_cast<size_t>(count));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return XQIOE_FILE_FAILED;
    buffer += n;
    count -= n;
  }
  return 0;
}

XQStatus exists(void*, const XQChar* name, int64_t length, uint64_t) {
  std::string path;
  if (!nameOf(name, length, &path)) return XQS_INVALID;
  if (XQStatus st = injected("exists")) return st;
  struct stat sb;
  // lstat looks at the link itself, so a dangling link exists here unless links are followed.
  const int rc = followingLinks() ? ::stat(path.c_str(), &sb) : ::lstat(path.c_str(), &sb);
  return rc == 0 ? 0 : XQIOE_FILE_NOT_FOUND;
}

XQIoeFile* open(void*, const XQChar* name, int64_t length, const XQIoeNamedOpenParms* parms, void*, void*, void*,
                XQStatus* status, void*) {
  XQStatus ignored;
  if (!status) status = &ignored;
  std::string path;
  if (!parms || !nameOf(name, length, &path)) {
    *status = XQS_INVALID;
    return nullptr;
  }
  // O_NOFOLLOW refuses a link as the last part of the path only; links among the folders on the
  // way are still followed.
  int flags = O_CLOEXEC | (followingLinks() ? 0 : O_NOFOLLOW);
  if (parms->mode == XQIOE_NAMED_READ) {
    flags |= O_RDONLY;
  } else if (parms->mode == XQIOE_NAMED_WRITE) {
    flags |= O_WRONLY | O_CREAT | ((parms->flags & XQIOE_CREATE_NEW) ? O_EXCL : O_TRUNC);
  } else {
    *status = XQS_INVALID;
    return nullptr;
  }
  // Asked before the system call, so an injected failure neither creates a file nor empties one.
  if ((*status = injected("open")) != 0) return nullptr;
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) {
    // A missing folder on the way to a new file is no access, not a missing file.
    *status = errno == ENOENT && parms->mode == XQIOE_NAMED_WRITE ? XQIOE_FILE_NO_ACCESS
              : errno == ELOOP                                   ? XQIOE_FILE_FAILED
                                                                 : fromErrno(errno);
    return nullptr;
  }
  auto* f = new (std::nothrow) NamedFile;
  if (!f) {
    ::close(fd);
    *status = XQS_NOMEM;
    return nullptr;
  }
  f->fd = fd;
  f->close = closeNamed;
  f->read = readNamed;
  f->write = writeNamed;
  *status = 0;
  return f;
}

XQStatus remove(void*, const XQChar* name, int64_t length, uint64_t, void*) {
  std::string path;
  if (!nameOf(name, length, &path)) return XQS_INVALID;
  if (XQStatus st = injected("delete")) return st;
  // unlink removes a link itself and leaves its target, whatever followLinks was told.
  return ::unlink(path.c_str()) == 0 ? 0 : fromErrno(errno);
}

void failNext(const char* op, int nth, XQStatus status) {
  std::lock_guard<std::mutex> g(gLock);
  // A second request for the same operation replaces the first, count included.
  gFailures[op] = {nth, status};
}

void clearFailures() {
  std::lock_guard<std::mutex> g(gLock);
  gFailures.clear();
  gFollowLinks = false;
}

void followLinks(int follow) {
  std::lock_guard<std::mutex> g(gLock);
  gFollowLinks = follow != 0;
}

}  // namespace

// Filled by position, so the order here must match the fields of XQIoeNamedFiles.
const XQIoeNamedFiles xqioeNamedFiles = {exists, open, remove, failNext, clearFailures, followLinks};
