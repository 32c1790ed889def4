// The engine utilities' file paths, whole-file reads, process-id files and
// the sizes of memory-mapped files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "util_pool.h"
#include "xq/status.h"
#include "zovjzutilities.h"
#include "zovutil.h"

namespace {

constexpr XQStatus kFileNotRead = 0x9AFFD969;
constexpr XQStatus kPidNotWritten = 0x9AFFD974;
constexpr size_t kPidPathBytes = 4096;
constexpr size_t kLinkBytes = 1024;

// Closes a descriptor on every path.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool writeAll(int fd, const char* bytes, size_t n) {
  while (n > 0) {
    const ssize_t done = ::write(fd, bytes, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    n -= size_t(done);
  }
  return true;
}

int64_t pageSize() {
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? page : 4096;
}

}  // namespace

extern "C" {

char* utilCreateFilePath(XQPool* pool, const char* folder, const char* name, const char* extension) {
  if (!folder || !name) return nullptr;
  const size_t f = std::strlen(folder), n = std::strlen(name), e = extension ? std::strlen(extension) : 0;
  auto* path = static_cast<char*>(zovutil::poolAlloc(pool, f + n + e + 3, true));
  if (!path) return nullptr;
  std::memcpy(path, folder, f);
  path[f] = '/';
  std::memcpy(path + f + 1, name, n);
  if (e) {
    path[f + 1 + n] = '.';
    std::memcpy(path + f + n + 2, extension, e);
  }
  return path;
}

XQStatus utilCreateXQFilePathFromChar(XQPool* pool, const char* folder, const char* name, XQChar** out,
                                      int64_t* outLength) {
  if (out) *out = nullptr;
  if (outLength) *outLength = 0;
  if (!folder || !name || !out || !outLength) return XQS_INVALID;
  const size_t f = std::strlen(folder), n = std::strlen(name);
  auto* path = static_cast<char*>(zovutil::poolAlloc(pool, f + n + 1, true));
  if (!path) return XQS_NOMEM;
  std::memcpy(path, folder, f);
  path[f] = '/';
  std::memcpy(path + f + 1, name, n);
  const XQStatus rc = utilTranscodeCharToXQChar(pool, path, int64_t(f + n + 1), out, outLength);
  zovutil::poolFree(pool, path);
  return rc;
}

const char* utilGetExecutableFileBaseDirectory(void) {
  thread_local char folder[kLinkBytes];
  char link[64];
  std::snprintf(link, sizeof link, "/proc/%d/exe", int(::getpid()));
  const ssize_t n = ::readlink(link, folder, sizeof folder - 1);
  if (n < 0) return nullptr;
  folder[n] = '\0';
  if (char* slash = std::strrchr(folder, '/')) *slash = '\0';
  return folder;
}

XQStatus utilReadFileIntoBuffer(XQPool* pool, const char* path, char** buffer, int64_t* length, uint8_t terminate) {
  if (!path || !buffer || !length) return kFileNotRead;
  *buffer = nullptr;
  *length = 0;
  // Opened without waiting, and read only when it is a regular file: a
  // named pipe or a device would wait for a writer or never end.
  Descriptor fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st;
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return kFileNotRead;
  const size_t size = size_t(st.st_size);
  auto* data = static_cast<char*>(zovutil::poolAlloc(pool, size + (terminate ? 1 : 0) + (size == 0 ? 1 : 0)));
  if (!data) return XQS_NOMEM;
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd.get(), data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  if (got != size) {
    zovutil::poolFree(pool, data);
    return kFileNotRead;
  }
  if (terminate) data[size] = '\0';
  *buffer = data;
  *length = int64_t(size);
  return 0;
}

int64_t utilGetFDSize(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
}

XQStatus utilWriteProcessID(const char* path) {
  if (!path) return kPidNotWritten;
  // What the file held before is replaced: a longer old number would leave
  // its tail behind the new one.
  Descriptor fd(::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0700));
  if (fd.get() < 0) return kPidNotWritten;
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%ld\n", long(::getpid()));
  return writeAll(fd.get(), text, size_t(n)) ? 0 : kPidNotWritten;
}

XQStatus utilWriteProcessIDToFile(XQPool* pool, const char* folder, const char* name, char** path) {
  if (path) *path = nullptr;
  if (!folder || !name) return kPidNotWritten;
  char full[kPidPathBytes];
  // A path that does not fit is refused: a cut path is another file.
  const int n = std::snprintf(full, sizeof full, "%s/%s", folder, name);
  if (n < 0 || size_t(n) >= sizeof full) return kPidNotWritten;
  if (XQStatus rc = utilWriteProcessID(full)) return rc;
  if (!path) return 0;
  *path = zovutil::poolCopy(pool, full, size_t(n));
  return *path ? 0 : XQS_NOMEM;
}

int64_t utilAdjustMappedFileSize(int64_t size) {
  const int64_t page = pageSize();
  if (size <= 0 || size % page == 0) return size;
  if (size > INT64_MAX - page) return size;
  return (size / page + 1) * page;
}

int32_t utilTruncateMemoryMappedFile(int fd, int64_t* size) {
  if (!size) return -1;
  *size = utilAdjustMappedFileSize(*size);
  const int64_t want = *size;
  const int64_t have = utilGetFDSize(fd);
  if (want <= 0 || have < 0) return -1;
  // A file that is already as large keeps its bytes: the zero byte that
  // grows a file would otherwise overwrite its data.
  if (have >= want) return have == want ? 0 : -1;
  if (::lseek(fd, off_t(want - 1), SEEK_SET) < 0) return -1;
  const char zero = 0;
  if (!writeAll(fd, &zero, 1)) return -1;
  return utilGetFDSize(fd) == want ? 0 : -1;
}

}  // extern "C"
