// libFuzzer target: option look-ups as configuration files hand them to the
// appenders, with names and values chosen by the input. The first byte picks
// the table (the RabbitMQ appender's, or one row of every type), the
// canonical flag and whether a journal is given; the rest splits at the
// first 0xFF byte into name and value, two bytes a character. Every
// attribute made is released: the pool's live blocks come back to where
// they were.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/xqresult_option_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/xqresult_option_fuzz
#include <cstdlib>
#include <cstring>
#include <vector>

#include "xq/ext.h"
#include "xq/kernel.h"
#include "xq4arbt.h"
#include "xqk/host.h"
#include "xqresult.h"

namespace {

#define ROW(name, tag, type, canonical) \
  { reinterpret_cast<const XQChar*>(U"" name), sizeof(U"" name) / 4 - 1, tag, type, canonical, 0, nullptr, 0, 0 }
const ResultsOptionRow kKinds[] = {ROW("Direct", 10, 7, 0), ROW("Topic", 12, 7, 0)};
const ResultsOptionRow kEveryType[] = {
    ROW("Integer", 1, 1, 0), ROW("Long", 2, 2, 0),    ROW("Short", 3, 3, 0),   ROW("Float", 4, 4, 0),
    ROW("Double", 5, 5, 0),  ROW("Bytes", 6, 6, 0),   ROW("String", 7, 7, 0),  ROW("Boolean", 8, 8, 0),
    {reinterpret_cast<const XQChar*>(U"Kind"), 4, 9, 9, 0, 0, kKinds, 2, 0},
    ROW("Uuid", 10, 10, 0),  ROW("Level", 11, 11, 0), ROW("Flag", 12, 12, 0),  ROW("Odd", 13, 0, 0),
    ROW("Alias", 7, 7, 0),   ROW("Other", 99, 13, 1),
};

struct Setup {
  XQPool* pool;
  XQJnl* jnl;
};

const Setup& setup() {
  static const Setup s = [] {
    XQHndlp h = xqk::boot();
    xqextent(h);
    return Setup{xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "fuzz"),
                 xq::service<xq::JnlCreateFn>(h, xq::K_JNL_CREATE)(h, nullptr, nullptr, "fuzz")};
  }();
  return s;
}

std::vector<XQChar> chars(const uint8_t* p, size_t n) {
  std::vector<XQChar> out;
  for (size_t i = 0; i + 1 < n; i += 2) out.push_back(static_cast<XQChar>(p[i] | p[i + 1] << 8));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Setup& s = setup();
  const uint8_t mode = data[0];
  const uint8_t* rest = data + 1;
  const size_t n = size - 1;
  const uint8_t* cut = static_cast<const uint8_t*>(std::memchr(rest, 0xFF, n));
  const size_t nameBytes = cut ? static_cast<size_t>(cut - rest) : n;
  std::vector<XQChar> name = chars(rest, nameBytes);
  std::vector<XQChar> value = cut ? chars(cut + 1, n - nameBytes - 1) : std::vector<XQChar>();
  const bool rabbit = mode & 1;
  const ResultsOptionRow* rows = rabbit ? kRabbitOptions : kEveryType;
  const int32_t count = rabbit ? RABBIT_OPTION_COUNT : static_cast<int32_t>(sizeof(kEveryType) / sizeof(kEveryType[0]));

  xqk::clearCaptures();
  const size_t before = xqk::liveBlocks();
  ResultsAttribute* attr = nullptr;
  uint8_t present = 0;
  const XQStatus rc = resultsLookupOption(nullptr, s.pool, rows, count, name.data(), static_cast<int64_t>(name.size()),
                                          cut ? value.data() : nullptr, static_cast<int64_t>(value.size()),
                                          (mode >> 1) & 1, &present, &attr, (mode & 4) ? s.jnl : nullptr);
  if ((rc == 0) != (attr != nullptr)) std::abort();
  if (attr) {
    for (int32_t i = 0; i < attr->count; ++i) {
      const ResultsValue* v = attr->values[i];
      for (int64_t j = 0; v->text && j < v->textLen; ++j) (void)*(volatile const XQChar*)&v->text[j];
    }
    ResultsEntry entry{nullptr, 0, 1, 1, &attr, nullptr};
    ResultsEntry* list[] = {&entry, nullptr};
    const uint32_t secret = attr->tag;
    resultsDump2(list, 0x807FC1D5, 0x807FC1D6, 1, &secret, s.jnl);
  }
  resultsAttributeDestroy(s.pool, attr);
  if (xqk::liveBlocks() != before) std::abort();
  return 0;
}
