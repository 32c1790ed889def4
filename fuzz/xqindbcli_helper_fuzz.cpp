// libFuzzer target: caller text through the in-database adapter helper. The
// first byte picks the function: the one-statement check of Scala code, the
// case-insensitive search (the rest splits at the first 0xFF into text and
// pattern), or base64 text decoded and decompressed (the next three bytes
// give the capacity, up to 1 MiB). Texts are handed over with their exact
// lengths and nothing behind them. Small inputs are checked against plain
// reference versions; every block a call hands back is released, and the
// kernel's live blocks come back to where they were.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "helper.h"
#include "xq/ext.h"
#include "xq/kernel.h"
#include "xqk/host.h"

namespace {

struct Setup {
  XQHndlp h;
  XQPool* pool;
};

const Setup& setup() {
  static const Setup s = [] {
    XQHndlp h = xqk::boot();
    xqextent(h);
    Setup out{h, xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "fuzz")};
    if (!out.pool) std::abort();
    return out;
  }();
  return s;
}

// The check as first written, quadratic: for small texts only.
bool referenceRejects(const std::string& t) {
  const size_t n = t.size();
  for (size_t j = 0; j < n; ++j) {
    if (t[j] != ';') continue;
    size_t before = 0, after = 0;
    for (size_t i = 0; i < j && t[i] != '\0'; ++i) before += t[i] == '"';
    for (size_t i = j + 1; i < n && t[i] != '\0'; ++i) after += t[i] == '"';
    if (before % 2 == 0 && after % 2 == 0) return true;
  }
  return t.find_first_of(std::string("\n\f\r", 3)) != std::string::npos;
}

bool referenceContains(const std::string& text, const std::string& pattern) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  if (pattern.empty()) return true;
  for (size_t at = 0; at + pattern.size() <= text.size(); ++at) {
    size_t k = 0;
    while (k < pattern.size() && lower(text[at + k]) == lower(pattern[k])) ++k;
    if (k == pattern.size()) return true;
  }
  return false;
}

// The bytes in a heap block of exactly their length.
std::vector<char> exact(const uint8_t* data, size_t size) { return std::vector<char>(data, data + size); }

constexpr size_t kReferenceLimit = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Setup& s = setup();
  if (size < 1) return 0;
  const size_t before = xqk::liveBlocks();
  const uint8_t kind = data[0] % 3;
  ++data;
  --size;
  if (kind == 0) {
    std::vector<char> text = exact(data, size);
    const XQStatus rc = helper::checkScalaCode(nullptr, text.data(), int64_t(text.size()));
    if (rc != 0 && rc != 0x9ABFE05D) std::abort();
    if (size <= kReferenceLimit && (rc != 0) != referenceRejects(std::string(text.begin(), text.end()))) std::abort();
  } else if (kind == 1) {
    const uint8_t* split = static_cast<const uint8_t*>(std::memchr(data, 0xFF, size));
    const size_t textSize = split ? size_t(split - data) : size;
    std::vector<char> text = exact(data, textSize);
    std::vector<char> pattern = split ? exact(split + 1, size - textSize - 1) : std::vector<char>();
    const int32_t found = helper::existsUTF8SubstringCaseInsen(text.data(), int64_t(text.size()), pattern.data(),
                                                               int64_t(pattern.size()));
    if (found != 0 && found != 1) std::abort();
    if (size <= kReferenceLimit && (found == 1) != referenceContains(std::string(text.begin(), text.end()),
                                                                     std::string(pattern.begin(), pattern.end())))
      std::abort();
  } else {
    if (size < 3) return 0;
    const int64_t capacity = int64_t((size_t(data[0]) << 16 | size_t(data[1]) << 8 | data[2]) % ((1 << 20) + 1));
    std::vector<char> text = exact(data + 3, size - 3);
    void* out = nullptr;
    int64_t length = -1;
    const XQStatus rc =
        helper::decodeAndDecompressString(s.pool, text.data(), int64_t(text.size()), capacity, &out, &length);
    if (rc == 0) {
      if (!out || length < 0 || length > capacity) std::abort();
      xq::slotFn<xq::PoolFreeFn>(s.pool, xq::POOL_FREE)(s.pool, out);
    } else if (out) {
      std::abort();
    }
  }
  if (xqk::liveBlocks() != before) std::abort();
  return 0;
}
