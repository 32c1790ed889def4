// The stand-in kernel for the adapter's tests: a pool for results, the
// kernel's live pools and blocks counted from the start of each test, and
// the secrets of a test that no journal line or log event may hold, checked
// before the captures are dropped and at the end.
#pragma once

#include <string>
#include <vector>

#include "kernel_fixture.h"
#include "xq/status.h"

namespace xqtest {

class AdapterTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "adapter test");
    ASSERT_NE(pool, nullptr);
    markBlocks();
  }
  void TearDown() override {
    xqk::clearFaults();
    for (const std::string& name : options_) xqk::clearOption(name);
    expectNoSecretWritten();
    xq::destroyObject(pool);
    KernelTest::TearDown();
  }

  // A secret of the test: checked against every captured line at the end.
  const char* secret(const char* text) {
    secrets_.emplace_back(text);
    return text;
  }
  // A kernel option that the test sets, removed at the end.
  void setOption(const std::string& name, const std::string& utf8) {
    xqk::setOptionText(name, utf8);
    options_.push_back(name);
  }
  void setOptionInt(const std::string& name, int32_t value) {
    xqk::setOptionInt(name, value);
    options_.push_back(name);
  }

  // Drops the captured lines and events once no secret is found in them.
  void clearCaptures() {
    expectNoSecretWritten();
    xqk::clearCaptures();
  }

  void markBlocks() { blocksBefore_ = xqk::liveBlocks(); }
  // The kernel's live blocks are back where markBlocks left them.
  void expectNoBlockLeft() { EXPECT_EQ(xqk::liveBlocks(), blocksBefore_); }

  void release(void* block) { xq::slotFn<xq::PoolFreeFn>(pool, xq::POOL_FREE)(pool, block); }
  void releaseTokens(char** tokens, int64_t count) {
    if (!tokens) return;
    for (int64_t i = 0; i < count; ++i) release(tokens[i]);
    release(tokens);
  }

  XQPool* pool = nullptr;

 private:
  void expectNoSecretWritten() {
    for (const std::string& s : secrets_) {
      for (const xqk::JournalLine& l : xqk::journalLines())
        EXPECT_EQ(l.text.find(s), std::string::npos) << "journal " << l.journal << ": " << l.text;
      for (const xqk::LogEvent& e : xqk::logEvents())
        EXPECT_EQ(e.text.find(s), std::string::npos) << "logger " << e.logger << ": " << e.text;
    }
  }

  size_t blocksBefore_ = 0;
  std::vector<std::string> secrets_;
  std::vector<std::string> options_;
};

// XQChar text of a UTF-32 literal or string.
inline const XQChar* chars(const std::u32string& s) { return reinterpret_cast<const XQChar*>(s.data()); }

}  // namespace xqtest
