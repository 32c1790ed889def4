// The stand-in broker client's brokers, seen from a test: steer them (fail
// calls, take a broker down, require credentials) and read back every
// connect block, message, binding and call they saw.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "xq/types.h"
#include "xqebrel.h"

namespace xqtest {

using OptText = std::optional<std::string>;

struct BrelConnect {
  std::string service;
  OptText caList, privateKey, certificate, brokerType, tenant, userName, password, clientId, brokerHost,
      brokerUserName, brokerPassword;
  int consumer = 0, servicePort = 0, brokerPort = 0;
  XQStatus status = 0;
};

struct BrelMessage {
  std::string service, address, subject, body;
  OptText properties;  // JSON text
  int encoding = 0, flags64 = 0, flag66 = 0, flag67 = 0, persistent = 0;
  bool hasPool = false;
  std::string queue;  // received messages: the queue they came from
};

struct BrelSource {
  std::string service;
  OptText queue, address, subject;
  uint64_t word0 = 0;
  uint32_t word12 = 0;
  int flag66 = 0, flag72 = 0, flag73 = 0;
};

struct BrelCall {
  std::string what;
  XQStatus status = 0;
  double millis = 0;
  uint64_t thread = 0;
};

class BrelBroker {
 public:
  // Loads the broker client through the booted kernel, forgets whatever
  // earlier tests left in its brokers and has it record what passes.
  explicit BrelBroker(XQHndlp h);
  ~BrelBroker();
  BrelBroker(const BrelBroker&) = delete;
  BrelBroker& operator=(const BrelBroker&) = delete;

  // The broker the tests connect to.
  static constexpr const char* kHost = "127.0.0.1";
  static constexpr int kPort = 5552;

  void failNext(XQEbrelFault fault, int count);
  void setDown(bool down, const char* host = kHost, int port = kPort);
  void setCredentials(const char* user, const char* password, const char* host = kHost, int port = kPort);
  void setReceiveWait(int millis);
  bool waitForQueues(int count, int timeoutMillis = 3000, const char* host = kHost, int port = kPort);
  int openConnections() const;

  std::vector<BrelConnect> connects() const;
  std::vector<BrelMessage> published() const;
  std::vector<BrelMessage> received() const;
  std::vector<BrelSource> sources() const;
  std::vector<BrelCall> calls() const;
  // The calls' names in order, leaving out "prepare".
  std::vector<std::string> callNames() const;

 private:
  XQEbrelExt* ext_ = nullptr;
  const XQEbrelTestHooks* hooks_ = nullptr;
};

}  // namespace xqtest
