// A booted stand-in kernel for each test, with the test program's runtime
// handshake done.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xq/ext.h"
#include "xqk/host.h"

// Under the address checker every pool block comes from the C library, so a
// test of where the pools place their blocks does not apply there.
#if defined(__SANITIZE_ADDRESS__)
#define XQK_TEST_POOLS_PLAIN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define XQK_TEST_POOLS_PLAIN 1
#endif
#endif
#ifdef XQK_TEST_POOLS_PLAIN
#define SKIP_WHERE_POOL_BLOCKS_ARE_PLAIN() GTEST_SKIP() << "under the address checker each block comes from the C library"
#else
#define SKIP_WHERE_POOL_BLOCKS_ARE_PLAIN() static_cast<void>(0)
#endif

namespace xqtest {

class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Override to change how the kernel boots. The default searches the test
  // modules' folder, then the build's modules.
  virtual xqk::BootOptions bootOptions() const;

  XQHndlp h = nullptr;
};

// XQChar text from UTF-8, and back.
std::u32string u32(const std::string& utf8);
std::string utf8(const XQChar* text, size_t len);

// The lines the kernel wrote to the named journal, and their statuses, in order.
inline std::vector<xqk::JournalLine> linesOf(const std::string& journal) {
  std::vector<xqk::JournalLine> out;
  for (const auto& l : xqk::journalLines())
    if (l.journal == journal) out.push_back(l);
  return out;
}
inline std::vector<XQStatus> statusesOf(const std::string& journal) {
  std::vector<XQStatus> out;
  for (const auto& l : linesOf(journal)) out.push_back(l.status);
  return out;
}

}  // namespace xqtest
