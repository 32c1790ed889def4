// A stand-in kernel in the process, installed through the boot's handle
// manager as a booted image would be, and an embedded interpreter whose
// standard streams record every write.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xqk/host.h"

namespace zeltest {

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The writes Python's standard output and standard error received since
  // the test began, one string per write.
  std::vector<std::string> stdoutWrites() const;
  std::vector<std::string> stderrWrites() const;
  // The pending Python exception as "Type: text", cleared; empty when none.
  std::string takeException() const;

  XQHndlp h = nullptr;
  size_t poolsBefore = 0;
  size_t blocksBefore = 0;
};

}  // namespace zeltest
