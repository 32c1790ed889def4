// The client's benchmark programs: their session (the stand-in ZEL server,
// the kernel and a client connection) and a bare client of the same server:
// TCP, the plain negotiation and a login, then the stand-in's envelopes,
// with only protobuf-c's own pack and unpack.
#pragma once

#include <Python.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "boot.h"
#include "connection.h"
#include "link.h"
#include "xqcal.h"
#include "xqk/host.h"
#include "zel.pb-c.h"
#include "zel_fixture.h"

namespace zelbench {

struct Bare {
  zelwire::Link link;
  bool open(int port) {
    using zelwire::IoResult;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET, a.sin_port = htons(uint16_t(port)), a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    link.attach(fd);
    zelwire::Envelope e;
    std::string payload;
    if (link.send(1, 5, 0, nullptr, 0) != IoResult::ok || link.receive(&e, &payload, 5000) != IoResult::ok) return false;
    Zel__IdentExchange m = ZEL__IDENT_EXCHANGE__INIT;
    m.has_type = 1, m.type = ZEL__IDENT_PROV_TYPE__IdentUserPass;
    m.userid = (char*)"alice", m.password = (char*)"secret";
    std::string out(zel__ident_exchange__get_packed_size(&m), '\0');
    zel__ident_exchange__pack(&m, reinterpret_cast<uint8_t*>(out.data()));
    return link.send(1, 1, 0, out.data(), out.size()) == IoResult::ok &&
           link.receive(&e, &payload, 5000) == IoResult::ok;
  }
  // A request with keyed int64 and text parameters.
  bool request(const char* action, std::vector<std::pair<const char*, int64_t>> params,
               std::vector<std::pair<const char*, const char*>> texts = {}) {
    std::vector<Zel__Value> values(params.size() + texts.size());
    std::vector<Zel__Value*> ptrs;
    for (size_t i = 0; i < values.size(); ++i) {
      Zel__Value& v = values[i];
      zel__value__init(&v);
      v.has_type = 1;
      if (i < params.size()) {
        v.key = const_cast<char*>(params[i].first);
        v.has_int64_value = 1, v.type = ZEL__VALUE__TYPE__INT64, v.int64_value = params[i].second;
      } else {
        v.key = const_cast<char*>(texts[i - params.size()].first);
        v.type = ZEL__VALUE__TYPE__STRING, v.string_value = const_cast<char*>(texts[i - params.size()].second);
      }
      ptrs.push_back(&v);
    }
    Zel__Request r = ZEL__REQUEST__INIT;
    r.action_name = const_cast<char*>(action);
    r.n_parameters = ptrs.size(), r.parameters = ptrs.data();
    std::string out(zel__request__get_packed_size(&r), '\0');
    zel__request__pack(&r, reinterpret_cast<uint8_t*>(out.data()));
    return link.send(2, 2, 0, out.data(), out.size()) == zelwire::IoResult::ok;
  }
};


// The bare client's memory, kept from one message to the next (and from one
// benchmark run to the next) as the client's pools keep theirs: the payload
// buffer is received into again (neither allocated nor zero-filled anew once
// it is large enough), and protobuf-c unpacks into blocks that unpacking()
// makes free again without giving them back. Both sides then time the same
// work on warm buffers.
class BareBuffers {
 public:
  BareBuffers() = default;
  BareBuffers(const BareBuffers&) = delete;
  BareBuffers& operator=(const BareBuffers&) = delete;
  ~BareBuffers() {
    for (Block& b : blocks_) std::free(b.data);
  }

  std::string payload;

  // The next message's unpacking starts from the first block again.
  ProtobufCAllocator* unpacking() {
    block_ = 0, used_ = 0;
    return &allocator_;
  }

 private:
  struct Block {
    char* data;
    size_t size;
  };
  static constexpr size_t kBlockBytes = size_t(4) << 20;

  static void* allocate(void* self, size_t n) {
    auto* b = static_cast<BareBuffers*>(self);
    n = (n + 15) & ~size_t(15);
    for (; b->block_ < b->blocks_.size(); ++b->block_, b->used_ = 0) {
      Block& at = b->blocks_[b->block_];
      if (at.size - b->used_ >= n) {
        char* p = at.data + b->used_;
        b->used_ += n;
        return p;
      }
    }
    const size_t size = n > kBlockBytes ? n : kBlockBytes;
    auto* data = static_cast<char*>(std::malloc(size));
    if (!data) return nullptr;
    b->blocks_.push_back({data, size});
    b->block_ = b->blocks_.size() - 1, b->used_ = n;
    return data;
  }
  static void release(void*, void*) {}

  std::vector<Block> blocks_;
  size_t block_ = 0, used_ = 0;
  ProtobufCAllocator allocator_{allocate, release, this};
};

// What both benchmark programs of the client run in: the stand-in server,
// the kernel booted in the process and one client connection (null when it
// could not be opened); all of it goes with the session.
struct ClientSession {
  xq::test::ZelServer server{xq::test::ZelServerOptions{{"alice:secret"}, {}, false, "", "", false}};
  ZELConnection* conn = nullptr;
  ClientSession() {
    Py_InitializeEx(0);
    xqk::BootOptions options;
    options.searchPath = {XQ_DEFAULT_MODULE_DIR};
    xqboot_handle_manager(xqk::boot(options));
    xqk::setOptionText(XQCAL_OPT_TIMEOUT, "30");
    conn = zelConnectionOpen("127.0.0.1", server.port(), "alice", "secret", nullptr);
  }
  ~ClientSession() {
    zelConnectionDestroy(conn);
    xqboot_handle_manager(nullptr);
    xqk::shutdown();
  }
  ClientSession(const ClientSession&) = delete;
  ClientSession& operator=(const ClientSession&) = delete;
};

}  // namespace zelbench
