// The client's records mapped onto the ZEL messages and back. Records the
// client receives are allocated in the pool it gives, together with the
// unpacked message whose texts and bytes they point at; messages built for
// sending borrow the client's texts and live as long as the builder.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "xq/kernel.h"
#include "xqcal.h"
#include "zel.pb-c.h"

namespace calrec {

// Statuses of the stand-in.
constexpr XQStatus kCalNoMemory = 0x803FC002;
constexpr XQStatus kCalUnreachable = 0x803FE80A;
constexpr XQStatus kCalRefused = 0x803FE81A;
constexpr XQStatus kCalTlsFailed = 0x803FE820;
constexpr XQStatus kCalTimeout = 0x803FE821;
constexpr XQStatus kCalIoError = 0x803FE822;
constexpr XQStatus kCalBadMessage = 0x803FE823;
constexpr XQStatus kCalNotConnected = 0x803FE824;
constexpr XQStatus kCalBadArgument = 0x803FE825;
constexpr XQStatus kCalTooLarge = 0x803FE826;   // the message would unpack into too much memory

void* poolAlloc(XQPool* pool, size_t size);  // zero-filled
// Room for size bytes that the caller fills, with a NUL behind them.
char* bytesFor(XQPool* pool, size_t size);

class ZelBuilder {
 public:
  static constexpr int kMaxDepth = 64;  // nesting of lists

  Zel__Request* request(const XQCalRequest* in);
  Zel__Response* response(const XQCalResponse* in);
  Zel__Value** values(XQCalValue* const* in, int64_t count);
  // False when a value was missing or nested too deep.
  bool ok() const { return ok_; }

 private:
  Zel__Value* value(const XQCalValue* in, int depth);

  bool ok_ = true;
  Zel__Request request_;
  Zel__Response response_;
  Zel__Disposition disposition_;
  std::deque<Zel__Value> values_;
  std::deque<Zel__Table> tables_;
  std::deque<Zel__Items> items_;
  std::deque<std::vector<Zel__Value*>> lists_;
};

// Limits on what one message from the server may make the client build, checked
// on its wire bytes in one pass before anything is unpacked (unpacking
// recurses once per nesting level and allocates a record for every value).
// Nesting: a response or request, value lists nested kMaxDepth deep, a table
// in the innermost value and its columns.
constexpr int kMaxWireNesting = ZelBuilder::kMaxDepth + 4;
// Memory: the records unpacking would allocate (each message's record, its
// texts and bytes, its repeated fields' arrays and unknown fields, the
// unpacker's scan records, the client's record of each value), at most twice
// the largest frame: a frame of one large blob or table fits, while a frame
// of many small values (each costing some 160 bytes per byte received) is
// refused from about 800 KB on.
constexpr uint64_t kMaxUnpackedBytes = uint64_t(2) * (64u << 20);

// 0 when bytes, a message of descriptor's kind, keep within both limits;
// kCalBadMessage when they nest too deep or are no well-formed message;
// kCalTooLarge when unpacking them would take more memory than allowed.
XQStatus checkWire(const ProtobufCMessageDescriptor* descriptor, const uint8_t* bytes, size_t len);

XQStatus unpackRequest(XQPool* pool, const uint8_t* bytes, size_t len, XQCalRequest** out);
XQStatus unpackResponse(XQPool* pool, const uint8_t* bytes, size_t len, XQCalResponse** out);

}  // namespace calrec
