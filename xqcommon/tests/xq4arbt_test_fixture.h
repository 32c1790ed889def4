// The RabbitMQ appender's test fixture: a booted kernel, appenders made by
// class, attached through the fixture and let go after each test, and what
// the appender logged. Once every appender is gone, the pools' live blocks
// must be back where they were before the test made the first one.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <thread>

#include "kernel_fixture.h"
#include "rabbitmq_admin.h"
#include "rabbitmq_fixture.h"
#include "test_certificates.h"
#include "xq/ext.h"
#include "xq/status.h"
#include "xq4arbt.h"
#include "xqk/appenders.h"

using namespace xq;
using xq::test::RabbitBroker;
using xq::test::RabbitClient;
using xq::test::TestCertificates;


inline const char* kLoggerName = "Logging.Appender.Rabbitmq";

class RabbitAppenderTest : public xqtest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    unsetenv("ZOV_PAYLOAD_SOURCE");
    xqk::setLoggerLevel(kLoggerName, 2);
    // The facility keeps the appender's extension, and the pool its record
    // lives in, until shut-down: loaded first, it is part of the start.
    ASSERT_NE(xqk::appenderExtension("RabbitmqAppender"), nullptr);
    blocksAtStart = xqk::liveBlocks();
  }
  void TearDown() override {
    for (auto& [logger, a] : attached) xqk::detachAppender(logger, a);
    for (XQAppender* a : made) xqk::releaseAppender(a);
    EXPECT_EQ(xqk::liveBlocks(), blocksAtStart) << "every appender's blocks go back with it";
    KernelTest::TearDown();
  }

  XQAppender* make(const std::string& name = "rabbit") {
    XQAppender* a = xqk::createAppender("RabbitmqAppender", name);
    EXPECT_NE(a, nullptr);
    if (a) made.push_back(a);
    return a;
  }
  void forget(XQAppender* a) { made.erase(std::find(made.begin(), made.end(), a)); }
  // Attaches for the rest of the test.
  XQStatus attach(const std::string& logger, XQAppender* a) {
    const XQStatus rc = xqk::attachAppender(logger, a);
    if (rc == 0) attached.emplace_back(logger, a);
    return rc;
  }
  // A plain-TCP appender on the fixture's broker and its topic exchange.
  XQAppender* plain(const std::string& pattern = "%m") {
    XQAppender* a = make();
    for (auto [n, v] : {std::pair<const char*, std::string>{"Exchange", RabbitBroker::kExchange},
                        {"ExchangeType", "topic"},
                        {"Host", "127.0.0.1"},
                        {"Port", std::to_string(RabbitBroker::shared().port())},
                        {"NoTLS", "true"},
                        {"Username", RabbitBroker::kUser},
                        {"Password", RabbitBroker::kPassword}})
      EXPECT_EQ(xqk::setAppenderOption(a, n, v), 0u) << n;
    if (!pattern.empty()) xqk::setAppenderLayout(a, xqk::createLayout(LAYOUT_KIND_PATTERN, pattern));
    return a;
  }
  static std::vector<std::string> logged(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& e : xqk::logEvents())
      if (e.logger == kLoggerName && e.text.find(text) != std::string::npos) out.push_back(e.text);
    return out;
  }
  static bool anywhere(const std::string& secret) {
    for (const auto& e : xqk::logEvents())
      if (e.text.find(secret) != std::string::npos) return true;
    for (const auto& l : xqk::journalLines())
      if (l.text.find(secret) != std::string::npos) return true;
    return false;
  }

  std::vector<XQAppender*> made;
  std::vector<std::pair<std::string, XQAppender*>> attached;
  size_t blocksAtStart = 0;
};

