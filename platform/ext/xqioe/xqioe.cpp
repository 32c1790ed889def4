// The stand-in file-system extension: file streams, existence tests,
// private directories with unpredictable names, tree removal that never
// follows a symbolic link, and kernel files read and written in chunks.
#include <fcntl.h>
#include <ftw.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "text32.h"
#include "xq/kernel.h"
#include "xq/status.h"
#include "xqioe.h"
#include "named_files.h"
#include "s3_engine.h"
#include "extension.h"

using namespace xq;

namespace {

// Carries out the extension's file operations with direct system calls: streams, existence tests,
// folders made and removed, unique names, and files read and written in chunks. The exported xqioe
// puts the functions into a record for callers. XQChar paths go through pathOf, which refuses
// empty text, text that does not convert and embedded zeros. Open calls return objects that carry
// their own functions and are freed by their close. The chunked files share g_hooks, which steers
// failures and short reads, and g_open, whose value is copied into the hooks.
bool pathOf(const XQChar* path, int64_t length, std::string* out) {
  if (!path || length <= 0) return false;
  return xqstandin::toUtf8(std::u32string(reinterpret_cast<const char32_t*>(path), static_cast<size_t>(length)),
                           out) &&
         out->find('\0') == std::string::npos;
}

// pub must stay the first member: callers hold its address, and streamClose and streamWrite cast
// that back to the Stream around it.
struct Stream {
  XQIoeStream pub{};
  int fd = -1;
};

XQStatus streamClose(void* s) {
  auto* st = reinterpret_cast<Stream*>(static_cast<XQIoeStream*>(s));
  // The result counts, since a delayed write error may first show here. The stream is freed either
  // way and must not be used again.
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
  // O_EXCL makes the test for an existing file and its creation one step, so nothing can slip in
  // between them.
  const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? XQIOE_EXISTS : XQIOE_FAILED;
  auto* st = new (std::nothrow) Stream();
  if (!st) {
    close(fd);
    // This call created the file, so it is taken away again; otherwise a second attempt would
    // report that it exists.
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
  // Tests can have a path reported missing although it is there; the text must match exactly.
  for (const char* missing : ext->reportMissing)
    if (missing && p == missing) return XQIOE_NOT_FOUND;
  struct stat st;
  // lstat counts a dangling link as existing, so a name taken by one is not reported as free.
  return lstat(p.c_str(), &st) == 0 ? 0 : XQIOE_NOT_FOUND;
}

XQStatus makeDirectory(void*, const XQChar* path, int64_t length, XQJnl*) {
  std::string p;
  if (!pathOf(path, length, &p)) return XQIOE_BAD_PATH;
  if (mkdir(p.c_str(), 0700) == 0) return 0;
  return errno == EEXIST ? XQIOE_EXISTS : XQIOE_FAILED;
}

int removeEntry(const char* path, const struct stat*, int type, struct FTW*) {
  // FTW_DEPTH delivers a folder as FTW_DP after its contents, when rmdir can succeed. The -1 ends
  // the walk at the first entry that cannot be removed.
  return (type == FTW_DP ? rmdir(path) : unlink(path)) == 0 ? 0 : -1;
}

XQStatus removeTree(void*, const XQChar* path, int64_t length, int32_t recursive, uint64_t) {
  std::string p;
  if (!pathOf(path, length, &p)) return XQIOE_BAD_PATH;
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) return XQIOE_NOT_FOUND;
  // unlink takes files and links, rmdir an empty folder; a filled folder without recursive fails.
  // Because of the lstat above, a link to a folder comes here too, and its target stays.
  if (!S_ISDIR(st.st_mode) || recursive != 1) return unlink(p.c_str()) == 0 || rmdir(p.c_str()) == 0 ? 0 : XQIOE_FAILED;
  // FTW_PHYS: links are entries of their own, removed and never followed;
  // FTW_MOUNT keeps to one file system.
  return nftw(p.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) == 0 ? 0 : XQIOE_FAILED;
}

std::string temporaryDirectory() {
  const char* t = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; used as it is, it would put the new names into the root
  // folder.
  return t && *t ? t : "/tmp";
}

// Makes up a name and creates nothing, so the caller has to create it with a call that refuses an
// existing entry, as makeDirectory and openStream do. The result comes from new[] and goes back
// through freePath.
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
  // A short result is a failure as well, since the rest of the array would hold no set value.
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return XQIOE_FAILED;
  std::string path = dir + "/" + prefix;
  // sizeof counts the closing zero, so the divisor is 62: a byte of 65 gives 65 % 62 = 3, the
  // letter d.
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

// Kernel files for the nested data store, steered by tests through
// xqioeTestHooks.
XQIoeTestHooks g_hooks;
std::atomic<int> g_open{0};

struct File : XQIoeFile {
  int fd = -1;
  int64_t served = 0;  // bytes read so far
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
  // Noted before the hooks cut the request, so it shows what the caller asked for.
  g_hooks.largestAsk = std::max(g_hooks.largestAsk, *count);
  if (take(g_hooks.failReads)) return XQIOE_FAILED;
  int64_t ask = *count;
  if (g_hooks.shortRead > 0) ask = std::min(ask, g_hooks.shortRead);
  // A negative value turns this off. With the limit at 5, 4 bytes served and 4 asked for, the
  // request is cut to 1; the next one finds 5 served and fails.
  if (g_hooks.failReadAfter >= 0) {
    if (f->served >= g_hooks.failReadAfter && ask > 0) return XQIOE_FAILED;
    ask = std::min(ask, g_hooks.failReadAfter - f->served);
  }
  ssize_t n;
  do n = ::read(f->fd, *buffer, size_t(ask));
  while (n < 0 && errno == EINTR);
  if (n < 0) return XQIOE_FAILED;
  *count = n;
  f->served += n;
  // An empty request also reads 0 bytes; testing ask keeps it from passing for the end of the
  // file.
  if (n == 0 && ask > 0) return XQIOE_EOF;
  // The warning comes with data: count is already set and the bytes are in the buffer, though the
  // status is not 0.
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

// A file object over an open descriptor (closed when none can be made).
File* newFile(int fd) {
  File* f = new (std::nothrow) File();
  if (!f) {
    ::close(fd);
    return nullptr;
  }
  f->fd = fd;
  f->close = closeFile;
  f->read = readFile;
  // Both slots get the same function, so either way of reading obeys the hooks and moves the same
  // position.
  f->readAt16 = readFile;
  f->write = writeFile;
  g_hooks.openFiles = ++g_open;
  return f;
}

XQIoeFile* openFile(void*, const char* path, int64_t length, const XQIoeFileParms* parms, void*, void*, void*,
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
  // Tested before the open, so a steered failure does not empty an existing file through O_TRUNC.
  if (take(g_hooks.failOpens)) {
    *status = XQIOE_FAILED;
    return nullptr;
  }
  const int fd = ::open(p.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) {
    *status = XQIOE_FAILED;
    return nullptr;
  }
  // newFile closes the descriptor itself when it fails, so nothing is left to close here.
  File* f = newFile(fd);
  *status = f ? 0 : XQS_NOMEM;
  return f;
}

// ---------------------------------------------------------------------------
// Files opened for reading by XQChar path (the extension's first operation).

XQIoeFile* openRead(void*, const XQChar* path, int64_t length, const XQIoeOpenParms* attrs, void*, void*,
                    const char* label, XQStatus* status, void*) {
  XQStatus dummy;
  if (!status) status = &dummy;
  *status = XQS_INVALID;
  // An S3 open record opens an object of the S3 engine for writing.
  if (attrs && xqioeIsS3Record(attrs))
    return xqioeOpenS3(path, length, reinterpret_cast<const XQIoeS3OpenRecord*>(attrs), label, status);
  if (!attrs || attrs->mode != XQIOE_OPEN_READ) return nullptr;
  std::string p;
  if (!pathOf(path, length, &p)) {
    *status = XQIOE_BAD_PATH;
    return nullptr;
  }
  if (take(g_hooks.failOpens)) {
    *status = XQIOE_FAILED;
    return nullptr;
  }
  // Opened without waiting: opening a FIFO that no one writes to would
  // block. Only a regular file is read; its reads then block as usual.
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *status = errno == ENOENT || errno == ENOTDIR ? XQIOE_NOT_FOUND : XQIOE_FAILED;
    return nullptr;
  }
  struct stat st;
  // Asked of the open descriptor and not of the path, so the file tested is the one read even if
  // the path changes meanwhile. The last condition takes O_NONBLOCK off again.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    *status = XQIOE_FAILED;
    return nullptr;
  }
  File* f = newFile(fd);
  *status = f ? 0 : XQS_NOMEM;
  return f;
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqioe(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<XQIoeExt>("xqioe", h);
  if (!ext) return nullptr;
  ext->openRead = openRead;
  ext->openStream = openStream;
  ext->pathExists = pathExists;
  ext->makeDirectory = makeDirectory;
  ext->removeTree = removeTree;
  ext->uniquePath = uniquePath;
  ext->freePath = freePath;
  ext->openFile = openFile;
  ext->namedFiles = &xqioeNamedFiles;
  return &ext->hdr;
}

extern "C" XQ_EXPORT XQIoeTestHooks* xqioeTestHooks() { return &g_hooks; }
