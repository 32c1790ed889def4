// Walkthrough of the portable string runtime: printf-style formatting into a
// pool and into a short caller buffer, XQChar text in a one-byte session
// encoding, percent-encoding and back, and a string buffer that grows.
#include <string>

#include "cpr/cpr.h"
#include "walkthrough.h"
#include "xq/kernel.h"
#include "xq/status.h"
#include "xqk/host.h"

namespace {

// Counted by show() and reset at the start of a run, so the returned number covers that run alone.
int failures = 0;

void show(const char* step, const std::string& got, const std::string& expected) {
  if (!showStep(step, got, expected)) ++failures;
}

// Keeps printable ASCII and writes other bytes as \x and two digits: 0xE9 splits into 14 and 9,
// giving \xE9. The loop variable is unsigned so that high bytes cannot become negative indexes.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
    else out += std::string("\\x") + digits[c >> 4] + digits[c & 0xF];
  }
  return out;
}

int runPortableStrings(XQHndlp h) {
  failures = 0;
  XQPool* pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "walkthrough cpr");
  // Blocks go back to the pool they came from, so this must not be called after the pool is
  // destroyed.
  auto release = [pool](void* block) { xq::slotFn<xq::PoolFreeFn>(pool, xq::POOL_FREE)(pool, block); };

  char* out = nullptr;
  int64_t len = 0;
  // The expected text departs from C's printf twice: C would print 5 as "     005" and 2.5 as
  // "2.50", while here zeros fill the whole width and two spaces precede the fraction.
  cpr_sprintf(pool, "%d|%5s|%-4x|%08.3d|%.2f", &out, &len, -12, "ab", 255, 5, 2.5);
  show("cpr_sprintf(\"%d|%5s|%-4x|%08.3d|%.2f\")", out ? out : "(failed)", "-12|   ab|ff  |00000005|  2.50");
  release(out);

  // What fits is written, the rest is counted: the caller may allocate the
  // full length and call again.
  char small[8];
  // Goes in as the capacity, 8, and comes back as 11, the length of "value=12345".
  int64_t size = sizeof small;
  const XQStatus st = cpr_sprintf2("value=%d", small, &size, 12345);
  show("cpr_sprintf2 into 8 bytes", (st == XQS_FORMAT_BUFFER_SMALL ? "0x803FC0C9, " : "?, ") +
       std::to_string(size) + ", \"" + std::string(small, 6) + "\"", "0x803FC0C9, 11, \"value=\"");

  const std::u32string cafe = U"caf\u00E9";
  const auto* wide = reinterpret_cast<const XQChar*>(cafe.c_str());
  cpr_sprintf(pool, "[%ls]", &out, &len, wide);
  show("\"%ls\" of caf\\u00E9, UTF-8 session", out ? hex(out) : "(failed)", "[caf\\xC3\\xA9]");
  release(out);
  // The setting outlasts the call, so it is put back below; later steps expect UTF-8. The same
  // text now gives one byte for the accented letter instead of two.
  xqk::setSessionEncoding(XQ_ENC_LATIN1);
  cpr_sprintf(pool, "[%ls]", &out, &len, wide);
  show("\"%ls\" of caf\\u00E9, ISO-8859-1 session", out ? hex(out) : "(failed)", "[caf\\xE9]");
  release(out);
  xqk::setSessionEncoding(XQ_ENC_UTF8);

  char* encoded = nullptr;
  int32_t encodedLen = 0;
  const std::string path = "secret/my key/\xC3\xA9";
  cpr_url_encode(pool, path.data(), static_cast<int32_t>(path.size()), "/", 1, &encoded, &encodedLen);
  std::string text(encoded, static_cast<size_t>(encodedLen));
  show("cpr_url_encode, keeping \"/\"", text, "secret/my%20key/%C3%A9");
  release(encoded);
  // Decoding works in place and returns the new length. Each of the three escapes shrinks from
  // three bytes to one, so 22 bytes become 16.
  text.resize(static_cast<size_t>(cpr_url_decode(text.data(), static_cast<int32_t>(text.size()))));
  show("cpr_url_decode of that", hex(text), hex(path));

  cpr_string_buffer* buf = cpr_string_buffer_create(pool);
  const std::u32string piece = U"twenty characters!!!";
  // Sixty characters of four bytes each make the 240 bytes expected below, so a length of 0 still
  // appends the whole terminated text.
  for (int i = 0; i < 3; ++i) cpr_string_buffer_append(buf, reinterpret_cast<const XQChar*>(piece.c_str()), 0);
  show("string buffer of 3 x 20 characters: used, capacity",
       std::to_string(buf->used) + ", " + std::to_string(buf->capacity), "240, 256");
  cpr_string_buffer_destroy(buf);

  // Comes last, once the blocks and the string buffer taken from the pool have been given back.
  xq::destroyObject(pool);
  return failures;
}

}  // namespace

// Registers before main starts; 30 places it after walkthroughs with a lower order.
XQ_WALKTHROUGH("Portable string runtime", runPortableStrings, 30);
