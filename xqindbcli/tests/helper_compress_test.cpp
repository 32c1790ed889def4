// Compression of the helper: round trips through zlib and base64 text, a
// capacity one byte short, text that is no base64, and the compression
// extension missing or failing; every path leaves only what it handed back.
#include <cstring>
#include <random>
#include <string>

#include "helper_fixture.h"
#include "xqezlib.h"

namespace xqtest {
namespace {

// Sends bytes through the helper's compression and back and compares what returns. roundTrip joins
// the two text operations: its data becomes base64 text, and that text is unpacked into a buffer
// whose capacity the caller chooses, so one method serves the exact fit, the short buffer and the
// injected failures. Buffers the helper hands out belong to the test, which releases them before
// asking whether a block is left.
class HelperCompress : public HelperTest {
 protected:
  void TearDown() override {
    xqk::clearOption("XQEZLIB.FAIL_COMPRESS");
    xqk::clearOption("XQEZLIB.FAIL_UNCOMPRESS");
    HelperTest::TearDown();
  }
  // Compressed and encoded, then decoded and decompressed into the capacity.
  XQStatus roundTrip(const std::string& data, int64_t capacity, std::string* back) {
    char* text = nullptr;
    int64_t textLength = 0;
    XQStatus rc = helper->compressAndEncodeString(pool, data.data(), int64_t(data.size()), &text, &textLength);
    if (rc != 0) return rc;
    EXPECT_EQ(text[textLength], '\0');
    void* bytes = nullptr;
    int64_t length = -1;
    rc = helper->decodeAndDecompressString(pool, text, textLength, capacity, &bytes, &length);
    // Released before the status is looked at, so a failed decode does not leave the text behind.
    release(text);
    if (rc == 0) {
      back->assign(static_cast<const char*>(bytes), size_t(length));
      release(bytes);
    } else {
      EXPECT_EQ(bytes, nullptr);
    }
    return rc;
  }
};

// The fixed seed gives the same bytes in each run; random bytes hardly shrink, which makes them
// the opposite of a run of zeros.
std::string randomBytes(size_t n) {
  std::mt19937_64 rng(42);
  std::string out(n, '\0');
  for (char& c : out) c = char(rng());
  return out;
}

TEST_F(HelperCompress, RoundTripsGiveBackTheSameBytes) {
  const std::string cases[] = {std::string("x"), std::string(size_t(1) << 20, '\0'), randomBytes(size_t(1) << 20)};
  for (const std::string& data : cases) {
    SCOPED_TRACE(data.size());
    std::string back;
    ASSERT_EQ(roundTrip(data, int64_t(data.size()), &back), 0u);
    EXPECT_TRUE(back == data);
    expectNoBlockLeft();

    void* packed = nullptr;
    int64_t packedLength = 0;
    ASSERT_EQ(helper->compressData(pool, data.data(), int64_t(data.size()), &packed, &packedLength), 0u);
    void* bytes = nullptr;
    int64_t length = 0;
    ASSERT_EQ(helper->decompressData(pool, packed, packedLength, int64_t(data.size()), &bytes, &length), 0u);
    EXPECT_EQ(length, int64_t(data.size()));
    EXPECT_EQ(std::memcmp(bytes, data.data(), data.size()), 0);
    release(packed);
    release(bytes);
    expectNoBlockLeft();
  }
}

TEST_F(HelperCompress, ACapacityOneByteShortGivesTheExtensionsStatus) {
  for (const std::string& data : {std::string("x"), randomBytes(size_t(1) << 20)}) {
    SCOPED_TRACE(data.size());
    std::string back;
    // For "x" the capacity is 1 - 1 = 0, which is still a valid size, just too small; a negative
    // one is refused as invalid instead.
    EXPECT_EQ(roundTrip(data, int64_t(data.size()) - 1, &back), XQEZLIB_BUFFER_SMALL);
    expectNoBlockLeft();
  }
}

TEST_F(HelperCompress, TextThatIsNoBase64OrNoZlibIsRefused) {
  void* bytes = nullptr;
  int64_t length = -1;
  // Eight characters are a whole number of base64 groups, so it is the asterisk that is refused;
  // the next text decodes and fails only in zlib.
  EXPECT_EQ(helper->decodeAndDecompressString(pool, "eJ*LAAA=", 8, 16, &bytes, &length), XQS_INVALID);
  EXPECT_EQ(helper->decodeAndDecompressString(pool, "bm90IHpsaWI=", 12, 16, &bytes, &length), XQEZLIB_DATA_ERROR);
  EXPECT_EQ(helper->decompressData(pool, "junk", 4, 16, &bytes, &length), XQEZLIB_DATA_ERROR);
  EXPECT_EQ(bytes, nullptr);
  EXPECT_EQ(length, -1);
  // The same junk with capacity -1 gives another status, so the capacity is checked before the
  // data.
  EXPECT_EQ(helper->decompressData(pool, "junk", 4, -1, &bytes, &length), XQS_INVALID);
  expectNoBlockLeft();
}

TEST_F(HelperCompress, WithoutTheExtensionOrWhenItFailsNothingIsLeft) {
  const std::string data = "payload";
  char* text = nullptr;
  void* bytes = nullptr;
  int64_t length = -1;
  xqk::failExtensionLoad("xqezlib");
  EXPECT_EQ(helper->compressAndEncodeString(pool, data.data(), 7, &text, &length), XQS_NOMEM);
  EXPECT_EQ(helper->decodeAndDecompressString(pool, "eJwrSAIAAK8AaQ==", 16, 7, &bytes, &length), XQS_NOMEM);
  EXPECT_EQ(helper->compressData(pool, data.data(), 7, &bytes, &length), XQS_NOMEM);
  EXPECT_EQ(helper->decompressData(pool, data.data(), 7, 7, &bytes, &length), XQS_NOMEM);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(bytes, nullptr);
  xqk::clearFaults();

  xqk::setOptionInt("XQEZLIB.FAIL_COMPRESS", 1);
  EXPECT_EQ(helper->compressAndEncodeString(pool, data.data(), 7, &text, &length), XQEZLIB_FAILED);
  std::string back;
  xqk::setOptionInt("XQEZLIB.FAIL_UNCOMPRESS", 1);
  EXPECT_EQ(roundTrip(data, 7, &back), XQEZLIB_FAILED);
  expectNoBlockLeft();

  // Each allocation of a round trip failing in turn.
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    // The first pass fails the first allocation, the second pass the second, and so on until nth
    // is past the last one and the trip succeeds. With three allocations, say, passes 1 to 3 give
    // XQS_NOMEM and pass 4 ends the loop; the limit of 50 stops a trip that never succeeds.
    xqk::failAllocation(nth);
    const XQStatus rc = roundTrip(data, 7, &back);
    xqk::clearFaults();
    expectNoBlockLeft();
    if (rc == 0) break;
    EXPECT_EQ(rc, XQS_NOMEM);
    ASSERT_LT(nth, 50);
  }
  EXPECT_EQ(back, data);
  EXPECT_EQ(xqk::journalLines().size(), 0u) << "compression writes no journal line";
}

}  // namespace
}  // namespace xqtest
