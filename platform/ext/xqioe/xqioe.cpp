// The stand-in file-system extension: file streams, existence tests,
// private directories with unpredictable names, and tree removal that never
// follows a symbolic link.
#include <fcntl.h>
#include <ftw.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "text32.h"
#include "xq/kernel.h"
#include "xqioe.h"

using namespace xq;

namespace {

bool pathOf(const XQChar* path, int64_t length, std::string* out) {
  if (!path || length <= 0) return false;
  return xqstandin::toUtf8(std::u32string(reinterpret_cast<const char32_t*>(path), static_cast<size_t>(length)),
                           out) &&
         out->find('\0') == std::string::npos;
}

struct Stream {
  XQIoeStream pub{};
  int fd = -1;
};

XQStatus streamClose(void* s) {
  auto* st = reinterpret_cast<Stream*>(static_cast<XQIoeStream*>(s));
  const int rc = close(st->fd);
  delete st;
  return rc == 0 ? 0 : XQIOE_FAILED;
}

XQStatus streamWrite(XQIoeStream* s, const void* data, int64_t length, XQJnl*) {
  auto* st = reinterpret_cast<Stream*>(s);
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t n = write(st->fd, p, static_cast<size_t>(length));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return XQIOE_FAILED;
    p += n;
    length -= n;
  }
  return 0;
}

XQStatus openStream(void*, const XQChar* path, int64_t length, const XQIoeOpenParms* parms, XQJnl*,
                    const char* streamName, XQIoeStream** out, int64_t* existing) {
  if (!out) return XQS_INVALID;
  *out = nullptr;
  if (existing) *existing = 0;
  std::string p;
  if (!pathOf(path, length, &p)) return XQIOE_BAD_PATH;
  if (!parms || parms->mode != XQIOE_OPEN_WRITE) return XQS_UNSUPPORTED;
  const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? XQIOE_EXISTS : XQIOE_FAILED;
  auto* st = new (std::nothrow) Stream();
  if (!st) {
    close(fd);
    unlink(p.c_str());
    return XQS_NOMEM;
  }
  st->fd = fd;
  st->pub.eyecatcher = XQ_EYECATCHER;
  st->pub.name = streamName;
  st->pub.close = streamClose;
  st->pub.write = streamWrite;
  *out = &st->pub;
  return 0;
}

XQStatus pathExists(void* e, const XQChar* path, int64_t length, XQJnl*) {
  auto* ext = static_cast<XQIoeExt*>(e);
  std::string p;
  if (!pathOf(path, length, &p)) return XQIOE_BAD_PATH;
  for (const char* missing : ext->reportMissing)
    if (missing && p == missing) return XQIOE_NOT_FOUND;
  struct stat st;
  return lstat(p.c_str(), &st) == 0 ? 0 : XQIOE_NOT_FOUND;
}

XQStatus makeDirectory(void*, const XQChar* path, int64_t length, XQJnl*) {
  std::string p;
  if (!pathOf(path, length, &p)) return XQIOE_BAD_PATH;
  if (mkdir(p.c_str(), 0700) == 0) return 0;
  return errno == EEXIST ? XQIOE_EXISTS : XQIOE_FAILED;
}

int removeEntry(const char* path, const struct stat*, int type, struct FTW*) {
  return (type == FTW_DP ? rmdir(path) : unlink(path)) == 0 ? 0 : -1;
}

XQStatus removeTree(void*, const XQChar* path, int64_t length, int32_t recursive, uint64_t) {
  std::string p;
  if (!pathOf(path, length, &p)) return XQIOE_BAD_PATH;
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) return XQIOE_NOT_FOUND;
  if (!S_ISDIR(st.st_mode) || recursive != 1) return unlink(p.c_str()) == 0 || rmdir(p.c_str()) == 0 ? 0 : XQIOE_FAILED;
  // FTW_PHYS: links are entries of their own, removed and never followed;
  // FTW_MOUNT keeps to one file system.
  return nftw(p.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) == 0 ? 0 : XQIOE_FAILED;
}

std::string temporaryDirectory() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

XQStatus uniquePath(void*, const XQChar* directory, int64_t length, const XQIoeNameRecord* name, XQChar** outPath,
                    int64_t* outLength, uint64_t) {
  if (!outPath || !name) return XQS_INVALID;
  *outPath = nullptr;
  std::string dir;
  if (directory) {
    if (!pathOf(directory, length, &dir)) return XQIOE_BAD_PATH;
  } else {
    dir = temporaryDirectory();
  }
  std::string prefix;
  if (name->prefixLength > 0 && !pathOf(name->prefix, name->prefixLength, &prefix)) return XQIOE_BAD_PATH;
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[12];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return XQIOE_FAILED;
  std::string path = dir + "/" + prefix;
  for (unsigned char r : random) path += kAlphabet[r % (sizeof kAlphabet - 1)];
  std::u32string wide;
  if (!xqstandin::fromUtf8(path, &wide)) return XQIOE_BAD_PATH;
  auto* copy = new (std::nothrow) XQChar[wide.size() + 1];
  if (!copy) return XQS_NOMEM;
  std::memcpy(copy, wide.data(), wide.size() * sizeof(XQChar));
  copy[wide.size()] = 0;
  *outPath = copy;
  if (outLength) *outLength = static_cast<int64_t>(wide.size());
  return 0;
}

XQStatus freePath(void*, XQChar* path) {
  delete[] path;
  return 0;
}

XQStatus destroyExtension(void* p) {
  delete static_cast<XQIoeExt*>(p);
  return 0;
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqioe(XQHndlp h, XQJnl*) {
  auto* ext = new (std::nothrow) XQIoeExt();
  if (!ext) return nullptr;
  ext->hdr.eyecatcher = XQ_EYECATCHER;
  ext->hdr.name = "xqioe";
  ext->hdr.getReqVersion = xqGetReqVersion;
  ext->hdr.getVersion = xqGetModuleVersion;
  ext->hdr.parent = h;
  ext->hdr.realDestroy = destroyExtension;
  ext->openStream = openStream;
  ext->pathExists = pathExists;
  ext->makeDirectory = makeDirectory;
  ext->removeTree = removeTree;
  ext->uniquePath = uniquePath;
  ext->freePath = freePath;
  return &ext->hdr;
}
