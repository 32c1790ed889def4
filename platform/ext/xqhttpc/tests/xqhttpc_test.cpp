// The HTTP client stand-in loaded by name: options, header lines made by the
// kernel's formatter, the request body read room by room, the reply handed
// out in pieces, scripted failures, and a real request that cannot connect.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kernel_fixture.h"
#include "xq/status.h"
#include "xqhttpc.h"

namespace xqtest {
namespace {


// A request body handed out in the rooms the client offers.
struct Body {
  std::string text;
  size_t at = 0;
  std::vector<int64_t> rooms;
};
XQStatus readBody(void* data, char* destination, int64_t* count) {
  auto* b = static_cast<Body*>(data);
  b->rooms.push_back(*count);
  const size_t n = std::min<size_t>(static_cast<size_t>(*count), b->text.size() - b->at);
  std::memcpy(destination, b->text.data() + b->at, n);
  b->at += n;
  *count = static_cast<int64_t>(n);
  return b->at == b->text.size() ? XQHTTPC_BODY_LAST : 0;
}
// A body callback that claims more bytes than the room offered.
XQStatus overfillBody(void*, char*, int64_t* count) {
  *count += 1;
  return XQHTTPC_BODY_LAST;
}

struct Reply {
  std::vector<std::string> pieces;
  XQStatus answer = 0;
};
XQStatus onData(void* data, const char* bytes, int64_t count) {
  auto* r = static_cast<Reply*>(data);
  r->pieces.emplace_back(bytes, static_cast<size_t>(count));
  return r->answer;
}

const XQChar* X(const std::u32string& s) { return reinterpret_cast<const XQChar*>(s.c_str()); }

class XqhttpcTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    const std::u32string name = U"xqhttpc";
    ext = reinterpret_cast<XQHttpcExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
        h, X(name), static_cast<int64_t>(name.size()), nullptr));
    ASSERT_NE(ext, nullptr);
    pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "xqhttpc test");
    ASSERT_NE(pool, nullptr);
    blocks = xqk::liveBlocks();
  }
  void TearDown() override {
    ext->setScript(ext, nullptr);
    EXPECT_EQ(xqk::liveBlocks(), blocks);  // every request and header list released
    xq::destroyObject(pool);
    xq::destroyObject(ext);
    KernelTest::TearDown();
  }
  XQHttpRequest* newRequest() {
    XQHttpRequest* r = nullptr;
    EXPECT_EQ(ext->createRequest(ext, pool, &r), 0u);
    return r;
  }
  std::string lastScripted() {
    char text[4096];
    EXPECT_EQ(ext->lastScripted(ext, text, sizeof text), 0u);
    return text;
  }
  void script(XQHttpScript s) { ASSERT_EQ(ext->setScript(ext, &s), 0u); }

  XQHttpcExt* ext = nullptr;
  XQPool* pool = nullptr;
  size_t blocks = 0;
};

// Each method: the request as sent (method, URL, header lines in order,
// body), the body read in the rooms offered, and the reply in its pieces.
TEST_F(XqhttpcTest, ScriptedRequestsCarryTheirOptions) {
  struct Row {
    int32_t method;            // 0: the custom method
    const char32_t* custom;
    const char* sent;
    const char* body;
  };
  const Row rows[] = {
      {XQHTTP_GET, nullptr, "GET", ""},
      {XQHTTP_POST, nullptr, "POST", "{\"value\":\"x\"}"},
      {XQHTTP_PUT, nullptr, "PUT", "0123456789"},
      {XQHTTP_DELETE, nullptr, "DELETE", ""},
      {0, U"LIST", "LIST", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sent);
    script({201, "abcdefghij", 10, 4, 0, 0, 0, 3});
    XQHttpHeaders* headers = nullptr;
    ASSERT_EQ(ext->createHeaders(ext, pool, &headers), 0u);
    const std::u32string token = U"tok-\u00e9";
    ASSERT_EQ(headers->append(headers, X(U"X-Token: %.*s"), 3, X(token)), 0u);
    ASSERT_EQ(headers->append(headers, X(U"X-TTL: %u"), 30u), 0u);
    XQHttpRequest* r = newRequest();
    ASSERT_EQ(r->setOption(r, XQHTTPC_OPT_URL, X(U"http://127.0.0.1:1/v1/a%20b")), 0u);
    if (row.method)
      ASSERT_EQ(r->setOption(r, XQHTTPC_OPT_METHOD, row.method), 0u);
    else
      ASSERT_EQ(r->setOption(r, XQHTTPC_OPT_CUSTOM_METHOD, X(row.custom)), 0u);
    ASSERT_EQ(r->setOption(r, XQHTTPC_OPT_HEADERS, headers), 0u);
    Reply reply;
    ASSERT_EQ(r->setOption(r, XQHTTPC_OPT_WRITE_FN, onData), 0u);
    ASSERT_EQ(r->setOption(r, XQHTTPC_OPT_WRITE_DATA, &reply), 0u);
    Body body{row.body};
    if (!body.text.empty()) {
      ASSERT_EQ(r->setOption(r, XQHTTPC_OPT_READ_FN, readBody), 0u);
      ASSERT_EQ(r->setOption(r, XQHTTPC_OPT_READ_DATA, &body), 0u);
      ASSERT_EQ(r->setOption(r, XQHTTPC_OPT_BODY_SIZE, static_cast<int64_t>(body.text.size())), 0u);
    }
    ASSERT_EQ(r->perform(r), 0u);
    EXPECT_EQ(lastScripted(), std::string(row.sent) + "\nhttp://127.0.0.1:1/v1/a%20b\nX-Token: tok\nX-TTL: 30\n\n" +
                                  row.body);
    for (int64_t room : body.rooms) EXPECT_EQ(room, 3);
    EXPECT_EQ(reply.pieces, (std::vector<std::string>{"abcd", "efgh", "ij"}));
    int32_t code = 0;
    EXPECT_EQ(r->getInfo(r, XQHTTPC_INFO_CODE, &code), 0u);
    EXPECT_EQ(code, 201);
    EXPECT_EQ(r->release(r), 0u);
    EXPECT_EQ(headers->release(headers), 0u);
  }
}

// Refused options and arguments, scripted failures, and callbacks that stop
// the transfer: each gives its status.
TEST_F(XqhttpcTest, FailuresGiveTheirStatuses) {
  XQHttpRequest* r = newRequest();
  EXPECT_EQ(r->setOption(r, XQHTTPC_OPT_METHOD, 2), XQHTTPC_BAD_OPTION);
  EXPECT_EQ(r->setOption(r, 999, 0), XQHTTPC_BAD_OPTION);
  int32_t code = -1;
  EXPECT_EQ(r->getInfo(r, 201, &code), XQS_INVALID);
  EXPECT_EQ(r->getInfo(r, XQHTTPC_INFO_CODE, nullptr), XQS_INVALID);

  script({200, "", 0, 0, XQHTTPC_OPT_URL, 0x803FC0AAu, 0, 0});
  EXPECT_EQ(r->setOption(r, XQHTTPC_OPT_URL, X(U"http://127.0.0.1:1/")), 0x803FC0AAu);
  EXPECT_EQ(r->setOption(r, XQHTTPC_OPT_METHOD, XQHTTP_GET), 0u);  // only the scripted option fails
  script({200, "", 0, 0, 0, XQHTTPC_TRANSPORT, 1, 0});
  EXPECT_EQ(r->perform(r), XQHTTPC_TRANSPORT);

  // The response callback's status ends the transfer and is perform's.
  script({200, "abc", 3, 1, 0, 0, 0, 0});
  Reply reply;
  reply.answer = 0x803FC0BBu;
  ASSERT_EQ(r->setOption(r, XQHTTPC_OPT_WRITE_FN, onData), 0u);
  ASSERT_EQ(r->setOption(r, XQHTTPC_OPT_WRITE_DATA, &reply), 0u);
  EXPECT_EQ(r->perform(r), 0x803FC0BBu);
  EXPECT_EQ(reply.pieces.size(), 1u);
  EXPECT_EQ(r->release(r), 0u);

  // A body callback that copies more than the room offered is refused.
  r = newRequest();
  ASSERT_EQ(r->setOption(r, XQHTTPC_OPT_METHOD, XQHTTP_PUT), 0u);
  ASSERT_EQ(r->setOption(r, XQHTTPC_OPT_READ_FN, overfillBody), 0u);
  ASSERT_EQ(r->setOption(r, XQHTTPC_OPT_BODY_SIZE, int64_t{64}), 0u);
  script({204, "", 0, 0, 0, 0, 0, 8});
  EXPECT_EQ(r->perform(r), XQS_INVALID);
  EXPECT_EQ(r->release(r), 0u);

  XQHttpRequest* none = nullptr;
  XQHttpHeaders* noHeaders = nullptr;
  EXPECT_EQ(ext->createRequest(ext, nullptr, &none), XQS_INVALID);
  EXPECT_EQ(ext->createHeaders(ext, pool, nullptr), XQS_INVALID);
  xqk::failAllocation(1);
  EXPECT_EQ(ext->createRequest(ext, pool, &none), XQS_NOMEM);
  xqk::failAllocation(1);
  EXPECT_EQ(ext->createHeaders(ext, pool, &noHeaders), XQS_NOMEM);
  xqk::clearFaults();
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(noHeaders, nullptr);
}

// Without a script the request goes over the network: a port where nothing
// listens is a transport failure, and no code is read.
TEST_F(XqhttpcTest, ARealRequestThatCannotConnectIsATransportFailure) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  close(fd);  // bound but never listening: the port is closed
  const std::u32string url = u32("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x");
  XQHttpRequest* r = newRequest();
  ASSERT_EQ(r->setOption(r, XQHTTPC_OPT_URL, X(url)), 0u);
  EXPECT_EQ(r->perform(r), XQHTTPC_TRANSPORT);
  int32_t code = -1;
  EXPECT_EQ(r->getInfo(r, XQHTTPC_INFO_CODE, &code), 0u);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(r->release(r), 0u);
}

}  // namespace
}  // namespace xqtest
