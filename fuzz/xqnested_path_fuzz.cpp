// libFuzzer target: arbitrary bytes as a path text, split by the nested data
// store and every token read back. One token per piece, field names byte
// for byte the piece, index tokens only for pieces that are numbers.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/xqnested_path_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/xqnested_path_fuzz
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "xq/ext.h"
#include "xq/status.h"
#include "xqk/host.h"
#include "xqnested.h"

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

std::vector<std::string> pieces(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    const size_t dot = text.find('.', from);
    out.push_back(text.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
    if (dot == std::string::npos) return out;
    from = dot + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NestedExt* ext = extension();
  if (!ext) std::abort();
  const NestedExtFP* ops = ext->ops;
  const std::string text(reinterpret_cast<const char*>(data), size);
  XQU8String* str = nullptr;
  if (ext->strings->u8StringCreate(ext->strings, &str, ext->pool, text.data(), int64_t(size), 0) != 0) std::abort();
  PathList* path = nullptr;
  if (ops->newPath(ext, nullptr, &path, nullptr) != 0) std::abort();
  const XQStatus rc = ops->tokenizePath(ext, path, str, nullptr);
  if (size == 0) {
    if (rc != 0 || ops->pathLength(ext, path) != 0) std::abort();
  } else if (rc == 0) {
    const std::vector<std::string> expected = pieces(text);
    if (ops->pathLength(ext, path) != int64_t(expected.size())) std::abort();
    for (size_t i = 0; i < expected.size(); ++i) {
      PathToken* t = nullptr;
      if (ops->getToken(ext, path, int64_t(i), &t) != 0 || !t) std::abort();
      if (ops->getTokenID(ext, t) == xqn::TOKEN_FIELD) {
        const XQU8String* name = ops->getTokenField(ext, t);
        if (std::string(name->text, size_t(name->length)) != expected[i]) std::abort();
      } else if (ops->getTokenID(ext, t) == xqn::TOKEN_INDEX) {
        if (expected[i].find_first_of("0123456789") == std::string::npos) std::abort();
      } else {
        std::abort();
      }
    }
  } else if (rc != XQS_NUMBER_TOO_LARGE) {
    std::abort();
  }
  if (ops->destroyPath(ext, path) != 0) std::abort();
  xq::releaseObject(str);
  return 0;
}
