// Stand-in string extension: splitting a text at a set of delimiters. The
// formatter's string operations come with the formatter.
#include "xqstring.h"

#include <cstring>
#include <vector>

#include "xq/kernel.h"
#include "xq/module.h"

namespace {

struct StringExt {
  XQ_EXT_S hdr;
  void* op[kXQStringOps];
  xq::Module mod;
};

XQStatus split(XQ_EXT_S*, XQPool* pool, const char* text, int64_t len, const char* const* delimiters, int32_t count,
               XQStringPiece** pieces, int64_t* pieceCount) {
  if (!pool || (!text && len > 0) || len < 0 || !delimiters || count <= 0 || !pieces || !pieceCount)
    return 0x803FC003;
  std::vector<XQStringPiece> out;
  int64_t start = 0, i = 0;
  while (i < len) {
    size_t matched = 0;
    for (int32_t d = 0; d < count && !matched; ++d) {
      size_t n = delimiters[d] ? std::strlen(delimiters[d]) : 0;
      if (n && int64_t(n) <= len - i && std::memcmp(text + i, delimiters[d], n) == 0) matched = n;
    }
    if (matched) {
      out.push_back({text + start, i - start});
      i += int64_t(matched);
      start = i;
    } else {
      ++i;
    }
  }
  out.push_back({text + start, len - start});
  auto* arr = static_cast<XQStringPiece*>(
      xq::slotFn<xq::PoolAllocFn>(pool, xq::POOL_ALLOC)(pool, out.size() * sizeof(XQStringPiece), 0));
  if (!arr) return 0x803FC002;
  std::memcpy(arr, out.data(), out.size() * sizeof(XQStringPiece));
  *pieces = arr, *pieceCount = int64_t(out.size());
  return 0;
}

XQStatus fill(StringExt* ext, xq::Module&) {
  ext->op[kXQStringSplit] = reinterpret_cast<void*>(split);
  return 0;
}

const xq::ModuleSpec kSpec = {"xqstring", "xqstring", "xqstring ext Pool", nullptr, nullptr, 0x9A0FF001, true};

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqstring(XQHndlp h, XQJnl* jnl) {
  return xq::enterModule<StringExt>(h, jnl, kSpec, fill);
}
