// Byte and XQChar buffers: the growth rule as tables (appends and the
// formatter's path), text termination, suffix tests, and failed growth.
#include <cstring>
#include <string>

#include "cpr_fixture.h"
#include "xq/status.h"

namespace {

using namespace cprtest;

// Checks the buffers' capacities, contents and held blocks against worked examples. The fixture's
// helper makes a buffer with a chosen capacity and fill level, so that each table row starts from
// an exact state. The tests then append raw bytes, XQChar text or formatted output, and compare
// the new capacity with the growth rule. Injected allocation failures show that a failed append
// keeps the old state, and most tests end by checking that no block is still held.
class CprBuffers : public CprTest {
 protected:
  // A buffer of the given capacity holding used zero bytes.
  cpr_mem_buffer* buffer(uint64_t capacity, uint64_t used) {
    cpr_mem_buffer* buf = cpr_mem_buffer_create(pool);
    EXPECT_NE(buf, nullptr);
    // Capacity 0 skips the resize, so the buffer stays as created and the growth from nothing can
    // be tested.
    if (capacity > 0) {
      EXPECT_EQ(cpr_mem_buffer_resize(buf, capacity), 0u);
    }
    // The fill level is set directly, because an append would already apply the growth rule.
    buf->used = used;
    return buf;
  }

  XQStatus appendFormat(cpr_string_buffer* buf, const std::u32string& format, ...) {
    va_list ap;
    va_start(ap, format);
    const XQStatus st = cpr_string_buffer_append_fmtLV(buf, X(format), static_cast<int64_t>(format.size()), ap);
    va_end(ap);
    return st;
  }
};

// Growth starts when used + n + 8 exceeds the capacity. The target is then 2 * used + n + 12,
// rounded up to a multiple of the old capacity, or taken as it is when that was 0. For 100, 50 and
// 43, 101 exceeds 100, the target is 155 and the result 200.
TEST_F(CprBuffers, AppendGrowsToAMultipleOfTheOldCapacity) {
  struct Case {
    uint64_t capacity, used, n, grown;
  } cases[] = {
      {0, 0, 10, 22},     // from nothing: used + n + 12
      {0, 0, 0, 12},
      {64, 0, 56, 64},    // 56 + 8 fits exactly
      {64, 0, 57, 128},   // target 69
      {64, 0, 64, 128},   // target 76
      {10, 10, 0, 40},    // target 32
      {100, 50, 43, 200}, // target 155
      {100, 90, 100, 300},
      {7, 0, 200, 217},   // target 212: 31 x 7
  };
  for (const Case& c : cases) {
    cpr_mem_buffer* buf = buffer(c.capacity, c.used);
    std::string bytes(c.n, 'x');
    EXPECT_EQ(cpr_mem_buffer_append(buf, bytes.data(), c.n), 0u);
    EXPECT_EQ(buf->capacity, c.grown) << c.capacity << " " << c.used << " " << c.n;
    EXPECT_EQ(buf->used, c.used + c.n);
    const char* data = static_cast<const char*>(buf->data);
    EXPECT_EQ(std::string(data + c.used, c.n), bytes);
    // The check runs four bytes past the capacity, since a full buffer still needs a zero XQChar
    // behind its text.
    for (uint64_t k = buf->used; k < buf->capacity + 4; ++k) ASSERT_EQ(data[k], 0) << k;  // zero-filled slack
    cpr_mem_buffer_destroy(buf);
  }
  EXPECT_EQ(blocksHeld(), 0u);
}

TEST_F(CprBuffers, FailedGrowthLeavesTheBufferAsItWas) {
  cpr_mem_buffer* buf = buffer(0, 0);
  // Growth from nothing gives 3 + 12 = 15 bytes, the capacity expected after the failure. The next
  // 16 bytes cannot fit, so that append has to allocate.
  ASSERT_EQ(cpr_mem_buffer_append(buf, "abc", 3), 0u);
  void* data = buf->data;
  xqk::failAllocation(1);
  EXPECT_EQ(cpr_mem_buffer_append(buf, "0123456789abcdef", 16), XQS_NOMEM);
  EXPECT_EQ(buf->data, data);
  EXPECT_EQ(buf->used, 3u);
  EXPECT_EQ(buf->capacity, 15u);
  EXPECT_EQ(std::string(static_cast<char*>(buf->data), 3), "abc");
  // The shallow destroy gives up the buffer but hands its data block to the caller, so one block
  // stays held until the test frees it.
  void* kept = cpr_mem_buffer_shallow_destroy(buf);
  EXPECT_EQ(kept, data);
  EXPECT_EQ(blocksHeld(), 1u);
  freeBlock(kept);
  xqk::failAllocation(1);
  EXPECT_EQ(cpr_mem_buffer_create(pool), nullptr);
  xqk::failAllocation(1);
  EXPECT_EQ(cpr_string_buffer_create(pool), nullptr);
  EXPECT_EQ(blocksHeld(), 0u);
}

TEST_F(CprBuffers, StringBufferStaysTerminatedAndKnowsItsSuffix) {
  // A new buffer holds 64 bytes: 14 characters fit, 16 only after a growth.
  for (uint64_t n : {14u, 16u}) {
    cpr_string_buffer* buf = cpr_string_buffer_create(pool);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(buf->capacity, 64u);
    const std::u32string text(n, U'q');
    ASSERT_EQ(cpr_string_buffer_append(buf, X(text), n), 0u);
    // 14 characters take 56 bytes, and 56 + 8 just fits 64. 16 characters take 64, so the target
    // 76 rounds up to 128.
    EXPECT_EQ(buf->capacity, n == 14 ? 64u : 128u);
    cpr_string_buffer_destroy(buf);
  }
  cpr_string_buffer* buf = cpr_string_buffer_create(pool);
  const std::u32string fifteen(15, U'q'), one = W("é"), end = W("qé"), longer(17, U'q'), empty;
  ASSERT_EQ(cpr_string_buffer_append(buf, X(fifteen), 15), 0u);
  ASSERT_EQ(cpr_string_buffer_append(buf, X(one), 0), 0u);  // 0: measured
  const auto* text = static_cast<const XQChar*>(buf->data);
  EXPECT_EQ(N(text, 16), std::string(15, 'q') + "é");
  EXPECT_EQ(text[16], 0u);
  EXPECT_EQ(cpr_string_buffer_ends_with(buf, X(end)), 1);
  // An empty suffix matches any text, while one longer than the text must be refused without
  // reading before its start.
  EXPECT_EQ(cpr_string_buffer_ends_with(buf, X(empty)), 1);
  EXPECT_EQ(cpr_string_buffer_ends_with(buf, X(fifteen)), 0);
  EXPECT_EQ(cpr_string_buffer_ends_with(buf, X(longer)), 0);
  EXPECT_EQ(cpr_string_buffer_destroy(buf), 0u);
  EXPECT_EQ(blocksHeld(), 0u);
}

// The formatter's path grows differently from a plain append: when the output does not fit the
// free room, the target is used plus the needed bytes, terminator included, rounded up to a
// multiple of the capacity. With 10 characters used and 20 to come, 40 + 84 = 124 becomes 128.
TEST_F(CprBuffers, FormattedAppendGrowsForTheReportedLength) {
  struct Case {
    uint64_t capacity, usedChars;
    int width;  // the result is a number right-aligned in this many characters
    uint64_t grown;
  } cases[] = {
      {64, 0, 10, 64},    // fits the free room
      {64, 0, 16, 64},    // 16 characters fit, the terminator goes to the slack
      {64, 0, 20, 128},   // needed 84: target 84
      {64, 10, 20, 128},  // needed 84: target 124
      {0, 0, 3, 16},      // from nothing: needed 16
      {40, 9, 1, 40},     // 1 character fits the 4 bytes of room
      {40, 9, 2, 80},     // needed 12: target 48
  };
  for (const Case& c : cases) {
    cpr_string_buffer* buf = buffer(c.capacity, c.usedChars * 4);
    const std::u32string format = W("%*d");
    ASSERT_EQ(appendFormat(buf, format, c.width, 7), 0u) << c.capacity << " " << c.width;
    EXPECT_EQ(buf->capacity, c.grown) << c.capacity << " " << c.width;
    // The used count is in bytes and leaves out the terminator.
    EXPECT_EQ(buf->used, (c.usedChars + static_cast<uint64_t>(c.width)) * 4);
    const auto* text = static_cast<const XQChar*>(buf->data);
    EXPECT_EQ(N(text + c.usedChars, c.width), std::string(static_cast<size_t>(c.width) - 1, ' ') + "7");
    EXPECT_EQ(text[buf->used / 4], 0u);
    cpr_string_buffer_destroy(buf);
  }
  EXPECT_EQ(blocksHeld(), 0u);
}

TEST_F(CprBuffers, FormattedAppendWithTextMeasuresTheFormat) {
  cpr_string_buffer* buf = cpr_string_buffer_create(pool);
  const std::u32string first = W("a"), format = W("<%Us|%d>"), arg = W("ü ü ü ü ü ü ü ü ü ü ü ü ü ü ü ü");
  ASSERT_EQ(cpr_string_buffer_append(buf, X(first), 1), 0u);
  auto fmtV = [](cpr_string_buffer* b, const XQChar* f, ...) {
    va_list ap;
    va_start(ap, f);
    const XQStatus st = cpr_string_buffer_append_fmtV(b, f, ap);
    va_end(ap);
    return st;
  };
  // The result has 36 characters, which do not fit behind the "a" in 64 bytes, so this call also
  // covers growth with a text argument.
  ASSERT_EQ(fmtV(buf, X(format), X(arg), -3), 0u);
  EXPECT_EQ(N(static_cast<const XQChar*>(buf->data), static_cast<int64_t>(buf->used / 4)),
            "a<ü ü ü ü ü ü ü ü ü ü ü ü ü ü ü ü|-3>");
  xqk::failAllocation(1);
  const uint64_t used = buf->used;
  // The free room left by the first call is too small for another 35 characters, so the append
  // must allocate and meets the failure.
  EXPECT_EQ(fmtV(buf, X(format), X(arg), 1), XQS_NOMEM);
  EXPECT_EQ(buf->used, used);
  cpr_string_buffer_destroy(buf);
  EXPECT_EQ(blocksHeld(), 0u);
}

}  // namespace
