// libFuzzer target: arbitrary bytes, as Ion text or binary, read into a
// datastore and serialized. The text serialized reads into a fresh datastore
// in full and serializes to the same text again.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/xqnested_datastore_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/xqnested_datastore_fuzz
#include <cstdlib>
#include <cstring>
#include <string>

#include "datastore.h"
#include "xq/ext.h"
#include "xq/status.h"
#include "xqk/host.h"

extern "C" XQ_EXT_S* xqnested(XQHndlp h, XQJnl* jnl);

namespace {

NestedExt* extension() {
  static NestedExt* ext = [] {
    XQHndlp h = xqk::boot();
    xqextent(h);
    xqk::adoptThread("fuzz");
    return reinterpret_cast<NestedExt*>(xqnested(h, nullptr));
  }();
  return ext;
}

// Reads bytes into a new datastore; the status of the read.
XQStatus readInto(NestedExt* ext, Datastore** out, const uint8_t* data, size_t size) {
  if (xqn::createDatastore(ext, out, nullptr, nullptr) != 0) std::abort();
  std::string copy(reinterpret_cast<const char*>(data), size);
  hREADER r = nullptr;
  if (ext->ops->openBufferReader(ext, reinterpret_cast<BYTE*>(copy.data()), int32_t(copy.size()), &r) != 0)
    return XQS_INVALID;
  const XQStatus rc = (*out)->ops->parseDatastore(*out, r, nullptr);
  if (ext->ops->closeReader(ext, r) != 0 && rc == 0) std::abort();
  return rc;
}

std::string serialize(NestedExt* ext, Datastore* d, XQStatus* rc) {
  BYTE* buf = nullptr;
  uint64_t length = 0;
  *rc = d->ops->serializeDatastore(d, ext->pool, &buf, &length, nullptr);
  if (*rc != 0) return "";
  std::string text(reinterpret_cast<char*>(buf), length);
  xq::slotFn<xq::PoolFreeFn>(ext->pool, xq::POOL_FREE)(ext->pool, buf);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NestedExt* ext = extension();
  if (!ext || size > (1u << 20)) return 0;
  Datastore* first = nullptr;
  readInto(ext, &first, data, size);
  XQStatus rc = 0;
  const std::string text = serialize(ext, first, &rc);
  // A root field that Ion would take for a symbol table is refused.
  if (rc != 0 && rc != xqn::DS_RESERVED_FIELD) std::abort();
  if (rc == 0) {
    Datastore* second = nullptr;
    if (readInto(ext, &second, reinterpret_cast<const uint8_t*>(text.data()), text.size()) != 0) std::abort();
    const std::string again = serialize(ext, second, &rc);
    if (rc != 0 || again != text) std::abort();
    if (second->destroy(second) != 0) std::abort();
  }
  if (first->destroy(first) != 0) std::abort();
  xqk::clearCaptures();  // the log lines of refused inputs
  return 0;
}
