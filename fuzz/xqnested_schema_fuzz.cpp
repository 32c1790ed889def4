// libFuzzer target: arbitrary bytes, as Ion text or binary, read as a subset
// schema, then printed by walks with the default options and with both
// options off. Every walk ends with a status.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/xqnested_schema_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/xqnested_schema_fuzz
#include <cstdlib>
#include <string>

#include "subset_schema.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NestedExt* ext = extension();
  if (!ext || size > (1u << 20)) return 0;
  SubsetSchema* s = nullptr;
  if (createSubsetSchema(ext, &s, nullptr, nullptr) != 0) std::abort();
  std::string copy(reinterpret_cast<const char*>(data), size);
  hREADER r = nullptr;
  if (ext->ops->openBufferReader(ext, reinterpret_cast<BYTE*>(copy.data()), int32_t(copy.size()), &r) == 0) {
    s->ops->parseSubsetSchema(s, r, nullptr);
    ext->ops->closeReader(ext, r);
  }
  const SchemaTraverseOptions off{0, 0};
  for (const SchemaTraverseOptions* o : {static_cast<const SchemaTraverseOptions*>(nullptr), &off})
    s->ops->traverseSubsetSchema(s, nullptr, s->ops->printType, nullptr, o, nullptr);
  if (s->destroy(s) != 0) std::abort();
  xqk::clearCaptures();  // the log lines of refused inputs and printed types
  return 0;
}
