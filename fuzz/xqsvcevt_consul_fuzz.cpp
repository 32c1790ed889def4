// libFuzzer target: arbitrary Consul answers served by the stand-in Consul
// over HTTP and read through the HTTP connection extension: as the RabbitMQ
// catalog entry and as a key-value value to decode. A look-up either gives
// its fields or fails cleanly, and gives back every pool block.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/xqsvcevt_consul_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/xqsvcevt_consul_fuzz
#include <cstdlib>
#include <cstring>
#include <string>

#include "consul_standin.h"
#include "svcevt_fuzz.h"

namespace {

const char kCatalog[] = "/v1/catalog/service/rabbitmq";
const char kKey[] = "config/application/fuzz/value";

struct Setup : fuzz::SvcEvent {
  xqconsul::ConsulStandin* consul = nullptr;
  ConsulConfiguration* cfg = nullptr;
};

Setup& setup() {
  static Setup s = [] {
    Setup out;
    out.consul = new xqconsul::ConsulStandin();
    setenv("CONSUL_HTTP_ADDR", out.consul->address().c_str(), 1);
    static_cast<fuzz::SvcEvent&>(out) = fuzz::bootSvcEvent();
    if (svcevt::getConsulConfiguration(out.ext, out.pool, &out.cfg) != 0 || !out.cfg) std::abort();
    // One look-up before any count: the first load of the HTTP connection
    // extension keeps what the kernel caches for it.
    XQStringObj* host = nullptr;
    int32_t port = 0;
    uint8_t tls = 0;
    svcevt::rabbitGetServer(out.ext, out.cfg, out.pool, &host, &port, &tls, nullptr);
    return out;
  }();
  return s;
}

using fuzz::isText;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup& s = setup();
  // The first byte picks the HTTP status: 200 mostly, sometimes 404 or 500.
  const int status = size == 0 ? 200 : (data[0] % 8 == 0 ? 404 : data[0] % 8 == 1 ? 500 : 200);
  const std::string body = size ? std::string(reinterpret_cast<const char*>(data) + 1, size - 1) : std::string();
  s.consul->setAnswer(kCatalog, status, body);
  s.consul->setAnswer(std::string("/v1/kv/") + kKey, status, body);
  const size_t blocks = xqk::liveBlocks();

  XQStringObj* host = nullptr;
  int32_t port = 0;
  uint8_t tls = 0;
  XQStatus rc = svcevt::rabbitGetServer(s.ext, s.cfg, s.pool, &host, &port, &tls, s.ext->logger);
  if (rc == 0) {
    if (host && !isText(host)) std::abort();
    xqobj::release(host);
  } else if (host || port) {
    std::abort();
  }

  XQStringObj* value = nullptr;
  rc = svcevt::getConsulValue(s.ext, s.cfg, s.pool, (std::string("/v1/kv/") + kKey).c_str(), &value, s.ext->logger);
  if (rc == 0) {
    if (!value || !isText(value)) std::abort();
    xqobj::release(value);
  } else if (value) {
    std::abort();
  }
  if (xqk::liveBlocks() != blocks) std::abort();
  // The stand-in kernel keeps every log line it is given: forgotten per input.
  xqk::clearCaptures();
  return 0;
}
