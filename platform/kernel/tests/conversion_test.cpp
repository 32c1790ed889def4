// The stand-in kernel's conversion block, its host name entry and the
// tracker's closing operation.
#include <unistd.h>

#include <string>

#include "kernel_fixture.h"
#include "xq/kernel.h"
#include "xq/status.h"

namespace {

using namespace xq;
using xqtest::KernelTest;

using Conversion = KernelTest;

// Exercises three separate parts of the kernel: the block of converters between XQChar text and
// UTF-8, the host name kept as a named value, and the count a tracker gives on closing. Both
// converters and the name lookup report sizes through an in or out argument, so the tests follow
// what is written there as closely as the status. Converters and the host name can be taken away
// while the kernel runs, and the tests check that callers then see a null entry or a not-found
// status.
TEST_F(Conversion, BothDirectionsWithALengthQueryFirst) {
  void* const* block = serviceData<void* const>(h, K_CONVERSION_BLOCK);
  ASSERT_NE(block, nullptr);
  auto from = reinterpret_cast<ZelFromXQCharFn>(block[CONV_FROM_XQCHAR]);
  auto to = reinterpret_cast<ZelToXQCharFn>(block[CONV_TO_XQCHAR]);
  const std::u32string wide = U"gr\u00fc\u00df \u2713 \U0001F600";
  const std::string utf8 = "gr\xC3\xBC\xC3\x9F \xE2\x9C\x93 \xF0\x9F\x98\x80";
  const auto* src = reinterpret_cast<const XQChar*>(wide.data());
  int64_t bytes = -1;
  // A null target with capacity 0 asks only for the size. The 8 characters take 1+1+2+2+1+3+1+4 =
  // 15 bytes.
  ASSERT_EQ(from(h, src, static_cast<int64_t>(wide.size()), nullptr, 0, &bytes), 0u);
  EXPECT_EQ(bytes, static_cast<int64_t>(utf8.size()));
  std::string out(static_cast<size_t>(bytes), '\0');
  // The capacity is passed by value and the size comes back through the pointer, so one variable
  // can serve both: 14 goes in, 15 comes out.
  EXPECT_EQ(from(h, src, static_cast<int64_t>(wide.size()), out.data(), bytes - 1, &bytes), XQS_BUFFER_SMALL);
  EXPECT_EQ(bytes, static_cast<int64_t>(utf8.size())) << "a short target learns the size it needs";
  ASSERT_EQ(from(h, src, static_cast<int64_t>(wide.size()), out.data(), bytes, &bytes), 0u);
  EXPECT_EQ(out, utf8);

  int64_t chars = -1;
  ASSERT_EQ(to(h, utf8.data(), static_cast<int64_t>(utf8.size()), nullptr, 0, &chars), 0u);
  EXPECT_EQ(chars, static_cast<int64_t>(wide.size()));
  std::u32string back(static_cast<size_t>(chars), U'\0');
  ASSERT_EQ(to(h, utf8.data(), static_cast<int64_t>(utf8.size()), reinterpret_cast<XQChar*>(back.data()), chars,
               &chars),
            0u);
  EXPECT_EQ(back, wide);
  // A null source is refused when its length is not zero, even for a size query.
  EXPECT_EQ(from(h, nullptr, 3, nullptr, 0, &bytes), XQS_INVALID);
}

TEST_F(Conversion, ConvertersCanBeWithdrawnUntilTheNextBoot) {
  void* const* block = serviceData<void* const>(h, K_CONVERSION_BLOCK);
  xqk::withdrawConverter("xqZelToXQChar");
  EXPECT_NE(block[CONV_FROM_XQCHAR], nullptr);
  // The block fetched before the withdrawal shows the change, so a caller holding it must check
  // the entry at the time of use.
  EXPECT_EQ(block[CONV_TO_XQCHAR], nullptr);
  xqk::withdrawConverter("xqZelFromXQChar");
  EXPECT_EQ(block[CONV_FROM_XQCHAR], nullptr);
  // Reboots by hand in the middle of the test. The fixture runs TearDown once more at the end, so
  // the test has to leave a booted kernel behind.
  TearDown();
  SetUp();
  block = serviceData<void* const>(h, K_CONVERSION_BLOCK);
  EXPECT_NE(block[CONV_FROM_XQCHAR], nullptr);
  EXPECT_NE(block[CONV_TO_XQCHAR], nullptr);
}

TEST_F(Conversion, HostNameEntryUntilCleared) {
  char host[256] = {};
  // One byte less than the zeroed buffer, so the name is terminated even if it is cut.
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  const std::u32string name = U"host.hostname";
  XQChar value[256];
  size_t size = sizeof value;
  auto get = service<NameValueGetFn>(h, K_NAME_VALUE_GET);
  ASSERT_EQ(get(h, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()), NV_TEXT, value,
                &size),
            0u);
  EXPECT_EQ(xqtest::utf8(value, size / sizeof(XQChar)), host);
  xqk::clearOption("host.hostname");
  // The size is in bytes and goes both ways: the first lookup replaced the capacity with the
  // length of the value, so it is set again.
  size = sizeof value;
  EXPECT_EQ(get(h, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()), NV_TEXT, value,
                &size),
            XQS_NAME_NOT_FOUND);
}

TEST_F(Conversion, TrackerClosingCountsTheEntriesLeft) {
  XQTrack* t = service<TrackCreateFn>(h, K_TRACK_CREATE)(h, nullptr, nullptr, "close track");
  int64_t left = -1;
  slotFn<TrackCloseFn>(t, TRACK_CLOSE)(t, 0, 0, &left);
  // Closing an empty tracker counts 0 and leaves it usable, as the inserts below rely on. Of the
  // two entries one is then removed by the pointer its insert returned, so the second closing
  // counts 1.
  EXPECT_EQ(left, 0);
  int a = 0, b = 0;
  XQTrackEntry* first = slotFn<TrackInsertFn>(t, TRACK_INSERT)(t, 0, 0, &a, nullptr, nullptr, 0, nullptr);
  slotFn<TrackInsertFn>(t, TRACK_INSERT)(t, 0, 0, &b, nullptr, nullptr, 0, nullptr);
  slotFn<TrackRemoveFn>(t, TRACK_REMOVE)(t, TRACK_REMOVE_ENTRY, first);
  slotFn<TrackCloseFn>(t, TRACK_CLOSE)(t, 0, 0, &left);
  EXPECT_EQ(left, 1);
  destroyObject(t);
}

}  // namespace
