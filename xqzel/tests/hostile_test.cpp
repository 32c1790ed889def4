// A hostile server: responses nested deeper than any record, responses that
// would make the client allocate far more than it received, and a message
// cut off by a wait that ran out, its tail shaped like a message of its own.
#include <Python.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "actions.h"
#include "client_fixture.h"
#include "zel_fixture.h"

namespace {

using Script = std::function<void(int fd)>;

void put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += char(v >> shift);
}

std::string varint(uint64_t v) {
  std::string out;
  do {
    out += char((v & 0x7F) | (v > 0x7F ? 0x80 : 0));
    v >>= 7;
  } while (v);
  return out;
}

// An envelope (type, tag, flags, length) and its payload.
std::string frame(uint32_t type, uint32_t tag, const std::string& payload) {
  std::string out;
  put32(out, type), put32(out, tag), put32(out, 0), put32(out, uint32_t(payload.size()));
  return out + payload;
}
std::string response(const std::string& payload) { return frame(kXQCalTypeResponse, kXQCalTagClient, payload); }

// A zel.Response whose one result is a value list holding a value list ...
// `levels` values deep, each of type list (zel.Value field 1 = 11, its items
// field 10); built from the innermost out without copying the levels.
std::string nestedLists(int levels) {
  // The encoded size of the value at each level, outermost first.
  std::vector<uint64_t> sizes(static_cast<size_t>(levels));
  sizes.back() = 2;  // type only
  for (int i = levels - 2; i >= 0; --i) sizes[i] = 2 + 1 + varint(sizes[i + 1]).size() + sizes[i + 1];
  std::string out = "\x12" + varint(sizes[0]);  // zel.Response field 2 (results)
  out.reserve(out.size() + sizes[0]);
  for (int i = 0; i < levels; ++i) {
    out += "\x08\x0b";  // type VALUE_LIST
    if (i + 1 < levels) out += "\x52" + varint(sizes[i + 1]);
  }
  return out;
}

// A server on 127.0.0.1 for one client: it answers the negotiation (no TLS)
// and the login, reads the first request, then plays its script.
class HostileServer {
 public:
  explicit HostileServer(Script script) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET, a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener_, 1);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, script = std::move(script)] {
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      if (skipFrame(fd) && send(fd, frame(kXQCalTypeIdent, kXQCalTagSslNotRequired, "")) && skipFrame(fd) &&
          send(fd, frame(kXQCalTypeIdent, kXQCalTagIdent, "")) && skipFrame(fd))
        script(fd);
      // Held open until the client is done with it.
      char c;
      while (recv(fd, &c, 1, 0) > 0) {
      }
      close(fd);
    });
  }
  ~HostileServer() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  int port() const { return port_; }

  static bool send(int fd, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += size_t(n);
    }
    return true;
  }

 private:
  static bool readAll(int fd, char* p, size_t n) {
    while (n > 0) {
      const ssize_t got = recv(fd, p, n, 0);
      if (got <= 0) return false;
      p += got, n -= size_t(got);
    }
    return true;
  }
  // Reads one message of the client and drops it.
  static bool skipFrame(int fd) {
    unsigned char head[16];
    if (!readAll(fd, reinterpret_cast<char*>(head), sizeof head)) return false;
    const size_t length = size_t(head[12]) << 24 | size_t(head[13]) << 16 | size_t(head[14]) << 8 | head[15];
    std::string payload(length, '\0');
    return readAll(fd, payload.data(), length);
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

class Hostile : public zeltest::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    xq::test::presetClientOptions();
    for (auto [status, text] : std::initializer_list<std::pair<XQStatus, const char*>>{
             {ZEL_RESPONSE_UNPACK, "80F"}, {ZEL_TRANSFER, "812"}, {ZEL_NOT_CONNECTED, "838"}})
      xqk::addMessage(status, text);
  }

  // A connection to the server that has sent the server its first action.
  ZELConnection* invokeOn(HostileServer& server) {
    ZELConnection* c = zelConnectionOpen("127.0.0.1", server.port(), nullptr, nullptr, nullptr);
    EXPECT_NE(c, nullptr);
    if (!c) return nullptr;
    ZELValueList* none = zelValueListCreate(0, nullptr);
    EXPECT_EQ(zelConnectionInvoke(c, "any", none), 0u) << zelConnectionGetLastErrorMessage(c);
    zelValueListDestroy(none);
    return c;
  }

  std::string stderrText() const {
    std::string all;
    for (const std::string& w : stderrWrites()) all += w;
    return all;
  }
};

// Whether the message unpacks as a response (its last error text otherwise).
std::string unpacked(ZELConnection* c, ZELMessage* m) {
  ZELResponse* r = zelMessageToResponse(m, c);
  const std::string outcome = r ? "unpacked" : zelMessageGetLastErrorMessage(m);
  zelResponseDestroy(r);
  return outcome;
}

TEST_F(Hostile, NestingDeeperThanARecordIsRefusedBeforeUnpacking) {
  const struct {
    int levels;
    const char* outcome;
  } kCases[] = {
      {65, "unpacked"},  // the deepest list a record may hold: 64 below the result
      {66, "80F"},
      {100000, "80F"},  // about 700 KB, once enough to exhaust the stack
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.levels);
    const std::string bytes = response(nestedLists(k.levels));
    HostileServer server([&](int fd) { HostileServer::send(fd, bytes); });
    ZELConnection* c = invokeOn(server);
    ZELMessage* m = zelConnectionReceive(c);
    ASSERT_NE(m, nullptr) << zelConnectionGetLastErrorMessage(c);
    EXPECT_EQ(unpacked(c, m), k.outcome);
    zelMessageDestroy(m);
    zelConnectionDestroy(c);
  }
  EXPECT_NE(stderrText().find("nested deeper than 68 levels"), std::string::npos) << stderrText();
}

// `count` copies of a field of two bytes.
std::string repeatedField(const char* field, size_t count) {
  std::string out;
  out.reserve(2 * count);
  for (size_t i = 0; i < count; ++i) out.append(field, 2);
  return out;
}

TEST_F(Hostile, AResponseThatWouldTakeTooMuchMemoryIsRefused) {
  const std::string blob = "\x08\x0d\x42" + varint(8 << 20) + std::string(8 << 20, 'b');  // type BLOB, its bytes
  const struct {
    const char* what;
    std::string payload;
    const char* outcome;
  } kCases[] = {
      // 1 MiB of empty values: some 160 bytes each byte once unpacked.
      {"empty values", repeatedField("\x12\x00", 1 << 19), "80F"},
      // Fields the schema does not know (number 15), each kept with its bytes.
      {"unknown fields", repeatedField("\x78\x00", 2 << 20), "80F"},
      {"one blob of 8 MiB", "\x12" + varint(blob.size()) + blob, "unpacked"},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.what);
    const std::string bytes = response(k.payload);
    HostileServer server([&](int fd) { HostileServer::send(fd, bytes); });
    ZELConnection* c = invokeOn(server);
    ZELMessage* m = zelConnectionReceive(c);
    ASSERT_NE(m, nullptr) << zelConnectionGetLastErrorMessage(c);
    xqk::resetPeakHeldBytes();
    const size_t before = xqk::heldBytes();
    EXPECT_EQ(unpacked(c, m), k.outcome);
    EXPECT_LT(xqk::peakHeldBytes() - before, 3 * k.payload.size() + (1 << 20)) << "held in pools while unpacking";
    zelMessageDestroy(m);
    zelConnectionDestroy(c);
  }
  EXPECT_NE(stderrText().find("unpacked, it would take more than 128 MB"), std::string::npos) << stderrText();
}

TEST_F(Hostile, AWaitThatRunsOutInsideAMessageBreaksTheConnection) {
  xqk::setOptionText(XQCAL_OPT_TIMEOUT, "0.3");
  // A response of one text, the message the tail must never be taken for.
  const std::string forged = response("\x12\x0a\x08\x04\x2a\x06" "forged");
  const struct {
    const char* what;
    std::string first, rest;
    bool broken;
  } kCases[] = {
      {"inside the envelope", forged.substr(0, 8), forged.substr(8), true},
      // An envelope whose payload is 10 bytes and then the forged message.
      {"inside the payload", frame(kXQCalTypeResponse, kXQCalTagClient, std::string(10, 'x') + forged).substr(0, 26),
       forged, true},
      {"before the message", "", forged, false},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.what);
    std::atomic<bool> firstWaitOver{false};
    HostileServer server([&](int fd) {
      HostileServer::send(fd, k.first);
      for (int i = 0; i < 2000 && !firstWaitOver; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      HostileServer::send(fd, k.rest);
    });
    ZELConnection* c = invokeOn(server);
    EXPECT_EQ(zelConnectionReceive(c), nullptr);
    EXPECT_STREQ(zelConnectionGetLastErrorMessage(c), "812");
    EXPECT_EQ(zelConnectionIsConnected(c), k.broken ? 0 : 1);
    firstWaitOver = true;
    // Receives until something other than a wait that ran out happens.
    ZELMessage* next = nullptr;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!next && std::chrono::steady_clock::now() < end) {
      next = zelConnectionReceive(c);
      if (!next && std::string(zelConnectionGetLastErrorMessage(c)) != "812") break;
    }
    if (k.broken) {
      EXPECT_EQ(next, nullptr) << "the tail was read as a message";
      EXPECT_STREQ(zelConnectionGetLastErrorMessage(c), "838");
    } else {
      ASSERT_NE(next, nullptr) << zelConnectionGetLastErrorMessage(c);
      EXPECT_EQ(unpacked(c, next), "unpacked");
    }
    zelMessageDestroy(next);
    zelConnectionDestroy(c);
  }
}

}  // namespace
