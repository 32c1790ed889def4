// libFuzzer target: base64 decoding and UUID text parsing. The first byte
// chooses what the rest is:
//   0  base64 text, decoded to bytes and to units, into the pool and into a
//      caller's buffer, checked against a reference decoder of the rules;
//   1  UUID text (36 units), checked against the rules and written back;
//   2  bytes to encode and decode again.
// Text units come from the bytes one for one, except that 0xFE and 0xFD make
// the next byte a unit above 0xFF (0x100 + byte, 0x80000000 + byte), so that
// units whose low byte is valid text are tried too.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/base64_uuid_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/base64_uuid_fuzz
#include <cstdlib>
#include <cstring>
#include <vector>

#include "xq/base64.h"
#include "xq/kernel.h"
#include "xq/status.h"
#include "xq/uuid.h"
#include "fuzz_pool.h"

namespace {

using fuzz::g_pool;
using fuzz::pool;
using fuzz::poolFree;

void check(bool ok) {
  if (!ok) std::abort();
}

bool sameBytes(const void* a, const void* b, size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }

std::vector<XQChar> unitsOf(const uint8_t* data, size_t size) {
  std::vector<XQChar> u;
  for (size_t i = 0; i < size; ++i) {
    if ((data[i] == 0xFE || data[i] == 0xFD) && i + 1 < size) {
      u.push_back((data[i] == 0xFE ? 0x100u : 0x80000000u) + data[i + 1]);
      ++i;
    } else {
      u.push_back(data[i]);
    }
  }
  return u;
}

int value(XQChar c) {
  if (c >= 'A' && c <= 'Z') return int(c - 'A');
  if (c >= 'a' && c <= 'z') return int(c - 'a') + 26;
  if (c >= '0' && c <= '9') return int(c - '0') + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The rules, one group at a time: false for text that is not base64.
bool referenceDecode(const std::vector<XQChar>& t, std::vector<uint8_t>& out) {
  out.clear();
  if (t.size() % 4) return false;
  for (size_t g = 0; g < t.size(); g += 4) {
    const bool last = g + 4 == t.size();
    int pads = 0;
    if (last && t[g + 3] == '=') pads = t[g + 2] == '=' ? 2 : 1;
    int v[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4 - pads; ++k)
      if ((v[k] = value(t[g + k])) < 0) return false;
    const uint32_t bits = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
    out.push_back(uint8_t(bits >> 16));
    if (pads < 2) out.push_back(uint8_t(bits >> 8));
    if (pads < 1) out.push_back(uint8_t(bits));
  }
  return true;
}

void decodeCase(const uint8_t* data, size_t size) {
  const std::vector<XQChar> text = unitsOf(data, size);
  const auto n = static_cast<int32_t>(text.size());
  std::vector<uint8_t> want;
  const bool valid = referenceDecode(text, want);
  const long live = g_pool.live;

  uint8_t* bytes = nullptr;
  int64_t bytesLength = -1;
  const XQStatus st = base64DecodeBlob(pool(), text.data(), n, &bytes, &bytesLength);
  check(st == (valid ? 0u : XQS_INVALID));
  XQChar* units = nullptr;
  int32_t unitsLength = -1;
  check(base64Decode(pool(), text.data(), n, &units, &unitsLength) == st);
  if (valid) {
    check(bytesLength == static_cast<int64_t>(want.size()) && unitsLength == bytesLength);
    check(sameBytes(bytes, want.data(), want.size()) && bytes[bytesLength] == 0);
    for (int32_t i = 0; i < unitsLength; ++i) check(units[i] == want[i]);
    check(units[unitsLength] == 0);
    poolFree(pool(), bytes);
    poolFree(pool(), units);
  } else {
    check(!bytes && bytesLength == 0 && !units && unitsLength == 0);
  }
  check(g_pool.live == live);

  // Into a caller's buffer of 3 bytes per 4 units (at least one byte: a
  // null buffer asks for allocation).
  std::vector<uint8_t> buffer(text.size() / 4 * 3 + (text.size() < 4));
  uint8_t* into = buffer.data();
  check(base64DecodeBlob(nullptr, text.data(), n, &into, &bytesLength) == st);
  if (valid) check(sameBytes(buffer.data(), want.data(), want.size()));
}

void uuidCase(const uint8_t* data, size_t size) {
  std::vector<XQChar> text = unitsOf(data, size);
  text.resize(36, '0');
  bool valid = true;
  for (int pos = 0; pos < 36; ++pos) {
    if (pos == 8 || pos == 13 || pos == 18 || pos == 23) continue;
    const XQChar c = text[pos];
    valid = valid && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'));
  }
  uint8_t uuid[16];
  check(xqStrToUuid(text.data(), uuid) == (valid ? 0u : XQS_INVALID));
  if (!valid) return;
  XQChar written[36];
  check(xqUuidToStr(uuid, written) == 0);
  for (int pos = 0; pos < 36; ++pos) {
    const bool hyphen = pos == 8 || pos == 13 || pos == 18 || pos == 23;
    const XQChar c = text[pos];
    check(written[pos] == (hyphen ? XQChar('-') : c >= 'a' ? c - 32 : c));
  }
}

void roundTripCase(const uint8_t* data, size_t size) {
  XQChar* text = nullptr;
  int32_t length = 0;
  check(base64EncodeBlob(pool(), data, static_cast<int64_t>(size), &text, &length) == 0);
  check(length == static_cast<int32_t>((size + 2) / 3 * 4));
  std::vector<XQChar> units(data, data + size);
  XQChar* fromUnits = nullptr;
  int32_t unitsLength = 0;
  check(base64Encode(pool(), units.data(), static_cast<int64_t>(size), &fromUnits, &unitsLength) == 0);
  check(unitsLength == length && sameBytes(text, fromUnits, size_t(length) * sizeof(XQChar)));
  uint8_t* back = nullptr;
  int64_t backLength = 0;
  check(base64DecodeBlob(pool(), text, length, &back, &backLength) == 0);
  check(backLength == static_cast<int64_t>(size) && sameBytes(back, data, size));
  poolFree(pool(), text);
  poolFree(pool(), fromUnits);
  poolFree(pool(), back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  switch (data[0] % 3) {
    case 0: decodeCase(data + 1, size - 1); break;
    case 1: uuidCase(data + 1, size - 1); break;
    case 2: roundTripCase(data + 1, size - 1); break;
  }
  return 0;
}
