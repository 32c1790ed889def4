// The file extension's "S3" engine: a file that gathers its bytes and stores
// them as one object of the S3 connection when it is closed.
#include "s3_engine.h"

#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "text32.h"
#include "xq/status.h"

namespace {

// Gathers written bytes in memory and stores them as one object through the connection's put at
// close. xqioeOpenS3 checks the path and the record and makes an S3File with its own copies of
// bucket and key; writeS3 just appends, so an error of the store first shows in the status of
// close. The hooks note the last open, count open files and hold faults that strike once.
XQIoeS3Hooks g_s3hooks{};
std::atomic<int32_t> g_s3open{0};

XQStatus takeFault(XQStatus& fault) {
  const XQStatus st = fault;
  fault = 0;
  return st;
}

struct S3File : XQIoeFile {
  XQS3Connection* connection;
  // Points into bucketText, so a filled S3File must not be copied or moved.
  XQS3Text bucket;
  std::string bucketText;
  std::string key;
  std::string data;
};

XQStatus closeS3(void* p) {
  auto* f = static_cast<S3File*>(p);
  XQStatus st = takeFault(g_s3hooks.failClose);
  if (st == 0) st = f->connection->put(f->connection, &f->bucket, f->key.c_str(), f->data.data(),
                                      static_cast<int64_t>(f->data.size()));
  // Freed after a failed put as well, so a close cannot be repeated.
  delete f;
  g_s3hooks.openFiles = --g_s3open;
  return st;
}

XQStatus writeS3(XQIoeFile* xf, const char* buffer, int64_t count, void*, void*, const XQIoeParms*) {
  auto* f = static_cast<S3File*>(xf);
  if (count < 0 || (count > 0 && !buffer)) return XQS_INVALID;
  if (XQStatus st = takeFault(g_s3hooks.failWrite)) return st;
  try {
    f->data.append(buffer, static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return XQS_NOMEM;
  }
  return 0;
}

void copyCut(char* dst, size_t room, const std::string& src) {
  // Keeps a place for the closing zero: room 8 takes 7 bytes. A room of 0 would wrap around.
  const size_t n = std::min(room - 1, src.size());
  std::memcpy(dst, src.data(), n);
  dst[n] = 0;
}

}  // namespace

XQIoeFile* xqioeOpenS3(const XQChar* path, int64_t length, const XQIoeS3OpenRecord* rec, const char* purpose,
                       XQStatus* status) {
  std::string key;
  if (!path || length <= 0 ||
      !xqstandin::toUtf8(std::u32string(reinterpret_cast<const char32_t*>(path), size_t(length)), &key) ||
      key.find('\0') != std::string::npos) {
    *status = XQIOE_BAD_PATH;
    return nullptr;
  }
  // Noted before the fault and the record checks, so those refusals can be inspected too.
  g_s3hooks.lastOpen = *rec;
  copyCut(g_s3hooks.lastPath, sizeof g_s3hooks.lastPath, key);
  copyCut(g_s3hooks.lastPurpose, sizeof g_s3hooks.lastPurpose, purpose ? purpose : "");
  if (XQStatus st = takeFault(g_s3hooks.failOpen)) {
    *status = st;
    return nullptr;
  }
  if (rec->access != 2 || !rec->connection || !rec->bucket || !rec->connection->put) {
    *status = XQS_INVALID;
    return nullptr;
  }
  auto* f = new (std::nothrow) S3File();
  if (!f) {
    *status = XQS_NOMEM;
    return nullptr;
  }
  // Kept by pointer: the connection must live until the file is closed.
  f->connection = rec->connection;
  f->bucketText.assign(rec->bucket->text ? rec->bucket->text : "", rec->bucket->text ? rec->bucket->length : 0);
  f->bucket = {f->bucketText.data(), f->bucketText.size(), {}};
  f->key = std::move(key);
  f->close = closeS3;
  f->write = writeS3;
  g_s3hooks.openFiles = ++g_s3open;
  *status = 0;
  return f;
}

extern "C" XQ_EXPORT XQIoeS3Hooks* xqioeS3Hooks() { return &g_s3hooks; }
