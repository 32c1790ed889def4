// The compression stand-in: what it compresses zlib reads back and the
// reverse, a buffer one byte short or input that is no zlib data gives its
// statuses, and the faults tests ask for fail the n-th call.
#include <zlib.h>

#include <string>
#include <vector>

#include "kernel_fixture.h"
#include "xqezlib.h"

namespace xqtest {
namespace {

// Runs the compression extension against the system's zlib in both directions and checks its
// answers to short buffers, broken input and requested faults. The fixture loads the extension for
// each test, and its helper compresses a string into a vector cut to the size the extension
// reports. The capacity argument works both ways: it goes in as the room available and, on
// success, comes back as the bytes written.
class Ezlib : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ext = reinterpret_cast<XQEzlibExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
        h, reinterpret_cast<const XQChar*>(U"xqezlib"), 7, nullptr));
    ASSERT_NE(ext, nullptr);
  }
  void TearDown() override {
    // Both options are cleared so that a countdown left over by one test can't fail a call in the
    // next.
    xqk::clearOption("XQEZLIB.FAIL_COMPRESS");
    xqk::clearOption("XQEZLIB.FAIL_UNCOMPRESS");
    xq::destroyObject(ext);
    KernelTest::TearDown();
  }
  XQStatus squeeze(const std::string& in, std::vector<uint8_t>& out) {
    // compressBound gives zlib's worst case for this input, so the buffer can't be what makes the
    // call fail.
    uint64_t capacity = compressBound(in.size());
    out.assign(capacity, 0);
    const XQStatus rc = ext->compress(ext, out.data(), &capacity, reinterpret_cast<const uint8_t*>(in.data()),
                                      in.size());
    if (rc == 0) out.resize(capacity);
    return rc;
  }
  XQEzlibExt* ext = nullptr;
};

TEST_F(Ezlib, WhatItCompressesZlibReadsBackAndTheReverse) {
  // Holds a zero byte and bytes that are not valid text. The length is passed on below, since a
  // plain C string would end at the first byte.
  static const char kMixed[] = "\0\xff\x01 mixed \x80 bytes";
  for (const std::string& text : {std::string(), std::string("a"), std::string(100000, 'z'),
                                  std::string(kMixed, sizeof kMixed - 1)}) {
    std::vector<uint8_t> packed;
    ASSERT_EQ(squeeze(text, packed), 0u);
    // The spare byte gives zlib a non-empty buffer even when the text is empty.
    std::string back(text.size() + 1, '\0');
    uLongf size = back.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &size, packed.data(), packed.size()), Z_OK);
    EXPECT_EQ(back.substr(0, size), text);

    // The capacity is exact, with no spare, so the empty text also covers a capacity of 0.
    uint64_t capacity = text.size();
    std::string mine(text.size() + 1, '\0');
    ASSERT_EQ(ext->uncompress(ext, reinterpret_cast<uint8_t*>(mine.data()), &capacity, packed.data(), packed.size()),
              0u);
    EXPECT_EQ(mine.substr(0, capacity), text);
  }
}

TEST_F(Ezlib, ShortBuffersAndDataThatIsNotZlibGiveTheirStatuses) {
  const std::string text(5000, 'q');
  std::vector<uint8_t> packed;
  ASSERT_EQ(squeeze(text, packed), 0u);
  std::vector<uint8_t> out(text.size());
  // 4999 bytes for a text of 5000.
  uint64_t capacity = text.size() - 1;
  EXPECT_EQ(ext->uncompress(ext, out.data(), &capacity, packed.data(), packed.size()), XQEZLIB_BUFFER_SMALL);
  // Three bytes are fewer than the header and checksum of any zlib stream.
  capacity = 3;
  EXPECT_EQ(ext->compress(ext, out.data(), &capacity, reinterpret_cast<const uint8_t*>(text.data()), text.size()),
            XQEZLIB_BUFFER_SMALL);
  capacity = out.size();
  const uint8_t junk[] = {'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'};
  EXPECT_EQ(ext->uncompress(ext, out.data(), &capacity, junk, sizeof junk), XQEZLIB_DATA_ERROR);
  // There is room for the whole text, so the status has to blame the input and not the buffer.
  capacity = out.size();
  EXPECT_EQ(ext->uncompress(ext, out.data(), &capacity, packed.data(), packed.size() / 2), XQEZLIB_DATA_ERROR)
      << "input cut short";
  EXPECT_EQ(ext->uncompress(ext, out.data(), nullptr, packed.data(), packed.size()), XQS_INVALID);

  // A capacity of 0 holds nothing: zlib's check-only answer to a length of 0
  // is not taken for a result.
  uint64_t none = 0;
  EXPECT_EQ(ext->uncompress(ext, out.data(), &none, packed.data(), packed.size()), XQEZLIB_BUFFER_SMALL);
  std::vector<uint8_t> empty;
  ASSERT_EQ(squeeze("", empty), 0u);
  // A null output is accepted because the capacity is 0, and an empty result fits in it.
  EXPECT_EQ(ext->uncompress(ext, nullptr, &none, empty.data(), empty.size()), 0u);
  EXPECT_EQ(none, 0u);
}

TEST_F(Ezlib, AFaultFailsTheNthCallOfItsOperation) {
  const std::string text = "fault";
  std::vector<uint8_t> packed;
  // With 2 the first call works and the second fails. The third works again, so the countdown
  // fires once.
  xqk::setOptionInt("XQEZLIB.FAIL_COMPRESS", 2);
  EXPECT_EQ(squeeze(text, packed), 0u);
  EXPECT_EQ(squeeze(text, packed), XQEZLIB_FAILED);
  ASSERT_EQ(squeeze(text, packed), 0u);
  xqk::setOptionInt("XQEZLIB.FAIL_UNCOMPRESS", 1);
  std::string out(16, '\0');
  uint64_t capacity = out.size();
  EXPECT_EQ(ext->uncompress(ext, reinterpret_cast<uint8_t*>(out.data()), &capacity, packed.data(), packed.size()),
            XQEZLIB_FAILED);
  // The failed call left the capacity at 16, so it can be used again without a reset.
  EXPECT_EQ(ext->uncompress(ext, reinterpret_cast<uint8_t*>(out.data()), &capacity, packed.data(), packed.size()),
            0u);
  EXPECT_EQ(out.substr(0, capacity), text);
}

}  // namespace
}  // namespace xqtest
