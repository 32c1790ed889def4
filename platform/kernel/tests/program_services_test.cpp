// The stand-in kernel's program search, its process id entry, 64-bit
// integers in the name-value store and the scale of timed pauses.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "kernel_fixture.h"
#include "xq/services.h"
#include "xq/status.h"

using namespace xq;

namespace {

// Exercises kernel services against the real file system, process id and clock. The first test
// lays out two folders, points the search at them and runs a table of lookups; the second sends
// integers through the name-value entries with explicit byte sizes; the third times a scaled wait.
// The search path and wait scale are set on the kernel, not passed with the call, so they must be
// in place first.
class ProgramServicesTest : public xqtest::KernelTest {};

TEST_F(ProgramServicesTest, SearchFindsExecutablesAlongThePath) {
  const std::string base = "/tmp/xqk_programs_" + std::to_string(getpid());
  std::filesystem::create_directories(base + "/a");
  std::filesystem::create_directories(base + "/b");
  // A file made by ofstream has no execute bit, so the search must pass over folder a although it
  // comes first.
  std::ofstream(base + "/a/tool") << "not executable";
  std::ofstream(base + "/b/tool") << "#!/bin/sh\n";
  chmod((base + "/b/tool").c_str(), 0755);
  xqk::setProgramSearchPath({base + "/a", base + "/b"});
  struct Case {
    std::u32string name;
    int64_t room;
    XQStatus rc;
    std::string path;
  };
  const Case cases[] = {
      {U"tool", 4096, 0, base + "/b/tool"},          // the first executable one
      {U"tool", 5, XQS_BUFFER_SMALL, ""},            // no room: the length needed
      {U"absent", 4096, XQS_NAME_NOT_FOUND, ""},
      {U"../b/tool", 4096, XQS_INVALID, ""},         // a name, never a path
  };
  for (const Case& c : cases) {
    std::u32string buf(4096, U'\0');
    int64_t room = c.room;
    // The name's length travels as the value of a pointer argument. The call overwrites room, so
    // it gets a copy: 5 goes in, and the full path length comes back.
    EXPECT_EQ(bksSearch(c.name.data(), reinterpret_cast<const void*>(static_cast<int64_t>(c.name.size())), buf.data(),
                        &room, 0x20A, nullptr),
              c.rc);
    if (c.rc == 0) EXPECT_EQ(xqtest::utf8(reinterpret_cast<const XQChar*>(buf.data()), room), c.path);
    if (c.rc == XQS_BUFFER_SMALL) EXPECT_EQ(room, static_cast<int64_t>((base + "/b/tool").size()));
  }
  std::filesystem::remove_all(base);
}

TEST_F(ProgramServicesTest, ProcessIdAndSixtyFourBitIntegers) {
  // Zeroing the result first matters for a 4-byte read, which would otherwise leave old upper
  // bytes in place.
  auto get = [&](const std::u32string& name, size_t size, int64_t* out) {
    *out = 0;
    return service<NameValueGetFn>(h, K_NAME_VALUE_GET)(h, reinterpret_cast<const XQChar*>(name.data()),
                                                         static_cast<int64_t>(name.size()), NV_INT32, out, &size);
  };
  int64_t v = 0;
  ASSERT_EQ(get(U"host.process_id", 8, &v), 0u);
  EXPECT_EQ(v, getpid());
  // 2^40 + 3 has 3 as its low 32 bits, so a store that kept only 32 bits would return 3.
  const int64_t big = (int64_t{1} << 40) + 3;
  const std::u32string name = U"XQERT_BIG_1";
  ASSERT_EQ(service<NameValueSetFn>(h, K_NAME_VALUE_SET)(h, reinterpret_cast<const XQChar*>(name.data()),
                                                        static_cast<int64_t>(name.size()), 1, NV_INT32, &big, 8, 0, 0),
            0u);
  ASSERT_EQ(get(name, 8, &v), 0u);
  EXPECT_EQ(v, big);
  ASSERT_EQ(get(name, 4, &v), 0u);  // read as 32 bits: the low word
  EXPECT_EQ(static_cast<int32_t>(v), 3);
  xqk::clearOption("host.process_id");
  EXPECT_EQ(get(U"host.process_id", 8, &v), XQS_NAME_NOT_FOUND);
}

TEST_F(ProgramServicesTest, TimedPausesFollowTheScale) {
  xqk::setWaitScale(0.01);
  const auto start = std::chrono::steady_clock::now();
  // 2000 scaled by 0.01 is 20, well under the bound.
  EXPECT_EQ(xqWait(nullptr, 0, nullptr, nullptr, 0, 2000), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

}  // namespace
