// libFuzzer target: the renumbering of parameter indices in server log
// messages, rewritten in place. The first four bytes pick the status code;
// the rest, split at NUL bytes, are the log texts. Number services of the
// target's own read and write decimal integers as the kernel's do. A text
// never grows, keeps its bytes outside brackets, and stays terminated.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/zel_renumber_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/zel_renumber_fuzz
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "renumber.h"

namespace {

XQStatus parseInt(XQNumberServices*, const char* text, int64_t length, uint32_t, int32_t* value, int64_t* used) {
  *value = 0, *used = 0;
  int64_t i = 0;
  while (i < length && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < length && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  const int64_t first = i;
  long long v = 0;
  for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > 2147483648LL) return 0x803FC00B;
  }
  if (i == first) return 0x803FC00A;
  if (!negative && v > 2147483647LL) return 0x803FC00B;
  *value = int32_t(negative ? -v : v), *used = i;
  return 0;
}

XQStatus formatInt(XQNumberServices*, int32_t value, int32_t width, int32_t, uint32_t, char* buffer, int64_t capacity,
                   int64_t* outLength) {
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%*d", width, value);
  *outLength = n;
  if (n > capacity) return 0x803FC0C9;
  std::memcpy(buffer, text, size_t(n));
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static XQNumberServices svc = [] {
    XQNumberServices s{};
    s.slot[xq::U8_PARSE_INT] = reinterpret_cast<void*>(parseInt);
    s.slot[xq::U8_FORMAT_INT] = reinterpret_cast<void*>(formatInt);
    return s;
  }();
  int32_t code;
  std::memcpy(&code, data, 4);
  if (code & 1) code = 2720000 + (code >> 1) % 10000;  // half the inputs in the renumbered range
  std::vector<std::string> texts;
  std::string current;
  for (size_t i = 4; i < size; ++i) {
    if (data[i] == 0) {
      texts.push_back(current), current.clear();
    } else {
      current += char(data[i]);
    }
  }
  texts.push_back(current);
  std::vector<std::vector<char>> buffers;
  std::vector<XQCalLogMessage> logs(texts.size());
  std::vector<XQCalLogMessage*> ptrs;
  for (size_t i = 0; i < texts.size(); ++i) {
    buffers.emplace_back(texts[i].begin(), texts[i].end());
    buffers.back().push_back('\0');
    logs[i].text = buffers.back().data();
    ptrs.push_back(&logs[i]);
  }
  XQCalDisposition d{};
  d.statusCode = code;
  XQCalResponse r{};
  r.disposition = &d, r.logCount = int64_t(ptrs.size()), r.logs = ptrs.data();
  zel::renumberLogs(&r, &svc);
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string out(logs[i].text);
    if (out.size() > texts[i].size()) std::abort();
    if (code / 10000 != 272 && out != texts[i]) std::abort();
    if (out.find('[') == std::string::npos && out != texts[i]) std::abort();
  }
  return 0;
}
