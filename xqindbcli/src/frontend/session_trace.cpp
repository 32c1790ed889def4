// A session's trace journal: a file of its own under /tmp, named after the
// platform and a fresh UUID, made owner-only before the kernel's file stream
// opens it, with the journal "ZOVOQASessionTrace" over that stream. Trace
// lines may hold program text, so no other user may read them. A step that
// fails leaves the session without a trace; that is not an error.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "frontend.h"
#include "util_pool.h"
#include "xq/stream.h"
#include "zovutil.h"

using namespace xq;
using zovutil::poolAlloc;
using zovutil::poolFree;

namespace frontend {

namespace {

constexpr char kJournalName[] = "ZOVOQASessionTrace";
constexpr char32_t kFileMethod[] = U"xqfileio";
constexpr uint32_t kJournalFlags = 0x0E010000;
constexpr int64_t kStreamBuffer = 0x10000;

const char* platformWord(int32_t platform) {
  switch (platform) {
    case kPlatformDatabricks: return "DATABRICKS";
    case kPlatformSynapse: return "SYNAPSE";
    case kPlatformSingleStore: return "SINGLESTORE";
    case kPlatformCloudera: return "CLOUDERA";
    default: return "UNSUPPORTED";
  }
}

// "/tmp/SESSION_<platform>_<uuid>.log" in a pool block, or null.
char* tracePath(ZovOqaCliExt* ext, OQASession* s) {
  char* uuid = nullptr;
  int64_t uuidLength = 0;
  if (ext->helper->createUUIDAsChar(ext->helper, s->pool, &uuid, &uuidLength) != 0 || !uuid) return nullptr;
  const char* word = platformWord(s->platform);
  const size_t size = std::strlen("/tmp/SESSION__.log") + std::strlen(word) + size_t(uuidLength) + 2;
  auto* path = static_cast<char*>(poolAlloc(s->pool, size));
  if (path)
    std::snprintf(path, size, "/tmp/SESSION_%.*s_%.*s.log", int(std::strlen(word)), word, int(uuidLength), uuid);
  poolFree(s->pool, uuid);
  return path;
}

// The file made new, owner-only; a file or link already there is not taken.
bool makeFile(const char* path) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void* openStream(XQHndlp h, const OQASession* s) {
  XQFileAttributes file{};
  file.path = s->traceFilePath;
  file.pathLength = s->traceFilePathLength;
  file.mode = FILE_MODE_WRITE;
  file.bufferSize = kStreamBuffer;
  file.encoding = XQ_ENC_UTF8;
  XQStreamDescriptor descriptor{};
  descriptor.method = reinterpret_cast<const XQChar*>(kFileMethod);
  descriptor.methodLength = int64_t(std::char_traits<char32_t>::length(kFileMethod));
  descriptor.attributes = &file;
  return service<StreamOpenFn>(h, K_STREAM_OPEN)(h, &descriptor);
}

XQJnl* openJournal(XQHndlp h, void* stream) {
  void* attributes[JNL_ATTR_WORDS] = {};
  attributes[JNL_ATTR_IO] = stream;
  std::memcpy(&attributes[JNL_ATTR_FLAGS], &kJournalFlags, sizeof kJournalFlags);
  return service<JnlCreateFn>(h, K_JNL_CREATE)(h, attributes, nullptr, kJournalName);
}

void forgetPath(OQASession* s) {
  poolFree(s->pool, s->traceFilePath);
  s->traceFilePath = nullptr;
  s->traceFilePathLength = 0;
}

}  // namespace

void openTrace(ZovOqaCliExt* ext, OQASession* s) {
  char* path = tracePath(ext, s);
  if (!path) return;
  const bool made = utilTranscodeCharToXQCharNTS(s->pool, path, int64_t(std::strlen(path)), &s->traceFilePath,
                                                 &s->traceFilePathLength) == 0 &&
                    makeFile(path);
  if (!made) {
    forgetPath(s);
    poolFree(s->pool, path);
    return;
  }
  const XQHndlp h = handleOf(ext);
  void* stream = openStream(h, s);
  XQJnl* journal = stream ? openJournal(h, stream) : nullptr;
  if (!journal) {
    destroyObject(stream);
    ::unlink(path);
    forgetPath(s);
  } else {
    s->traceStream = stream;
    s->traceJournal = journal;
  }
  poolFree(s->pool, path);
}

void closeTrace(OQASession* s) {
  destroyObject(s->traceJournal);
  s->traceJournal = nullptr;
  destroyObject(s->traceStream);
  s->traceStream = nullptr;
}

}  // namespace frontend
