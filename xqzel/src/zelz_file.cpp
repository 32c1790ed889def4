// Reading a file into a pool block, with what happens logged.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "xq/log.h"
#include "zelz.h"
#include "zelz_kernel.h"

using namespace xq;

namespace {

// The log lines of this reader carry fixed source line numbers, the ones
// that readers of the log look for.
constexpr const char* LINE_HANDLING = "754";
constexpr const char* LINE_OPEN = "787";
constexpr const char* LINE_READ = "799";
constexpr const char* LINE_MEMORY = "820";
constexpr const char* SOURCE = "xqzel/src/zelz";

template <class... Inserts>
void logStatus(XQLogger* logger, int level, const char* line, XQStatus status, Inserts... inserts) {
  // Asked first so that no message is built for a level that is switched off.
  if (!logEnabled(logger, level)) return;
  if (void* msg = LoggerCapture(logger, status, inserts...)) logEmit(logger, level, line, SOURCE, nullptr, msg);
}

}  // namespace

extern "C" {

XQStatus zelzBlobCache(const char* path, XQPool* pool, void** data, int64_t* len, XQLogger* logger) {
  *data = nullptr;
  *len = 0;
  if (logEnabled(logger, XQ_LOG_TRACE)) {
    if (void* msg = LoggerRender(logger, wide(U"Handling cache: %hs"), 0, path))
      logEmit(logger, XQ_LOG_TRACE, LINE_HANDLING, SOURCE, msg, nullptr);
  }
  // "FILE:a.bin" opens "a.bin". The trace line above shows the path as given, the later log lines
  // show it without the prefix.
  if (path[0] != '/' && std::strncmp(path, "FILE:", 5) == 0) path += 5;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    // Saved at once, since close and the logging calls may change errno.
    const int err = errno;
    if (fd >= 0) ::close(fd);
    logStatus(logger, XQ_LOG_WARN, LINE_OPEN, ZELZ_FILE_OPEN, path, std::strerror(err), err);
    return ZELZ_FILE_OPEN;
  }
  const int64_t size = st.st_size;
  // An empty file still gets a one-byte block, so success always means a non-null pointer, here
  // with length 0.
  void* block = zelz::poolAlloc(pool, static_cast<size_t>(size > 0 ? size : 1));
  if (!block) {
    ::close(fd);
    logStatus(logger, XQ_LOG_ERROR, LINE_MEMORY, ZELZ_NOMEM);
    return ZELZ_NOMEM;
  }
  const ssize_t got = ::read(fd, block, static_cast<size_t>(size));
  // Kept before close can overwrite it; it has a meaning only when the read returned -1.
  const int err = errno;
  ::close(fd);
  // Covers a failed read and a short one. A short read sets no errno, so it is logged as EIO. If
  // the file has grown since fstat, only the first size bytes are loaded.
  if (got != size) {
    zelz::poolFree(pool, block);
    logStatus(logger, XQ_LOG_WARN, LINE_READ, ZELZ_FILE_SHORT, path, static_cast<long long>(size),
              std::strerror(got < 0 ? err : EIO), got < 0 ? err : EIO);
    return ZELZ_FILE_SHORT;
  }
  *data = block;
  *len = size;
  return 0;
}

}  // extern "C"
