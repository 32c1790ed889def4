// libFuzzer target: the socket appender's frame reader on a fake socket.
// The input chooses the reading mode, the buffer's maximum and starting
// size, and the pieces the socket's reads hand out, with "would block"
// answers between them; the stream ends where the input ends. Messages are
// read (and their bodies consumed, as a handler does) until the reader
// reports the end or a failure. Checked: every status is one the reader
// documents, the buffer keeps 0 <= read offset <= fill length <= capacity,
// a bounded buffer never grows past its maximum (the pool refuses blocks
// beyond 1 MiB), a message handed out lies
// within the unread bytes, and no block of the pool is left behind.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/xq4asock_frame_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/xq4asock_frame_fuzz
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "fuzz_pool.h"
#include "xq/status.h"
#include "xq4asock_io.h"

namespace {

// The input's pieces: a length byte, then that many bytes; a length of 0
// is one read that would block.
struct FakeSocket : XQItcpSocket {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t at = 0;          // next length byte
  size_t pieceLeft = 0;   // bytes of the current piece not yet handed out
  const uint8_t* piece = nullptr;
};

XQStatus fakeRead(XQItcpSocket* sp, void* buffer, int32_t* length, int32_t, int32_t* err, int64_t) {
  auto* s = static_cast<FakeSocket*>(sp);
  if (err) *err = 0;
  if (!length || *length < 0 || (*length > 0 && !buffer)) __builtin_trap();
  if (s->pieceLeft == 0) {
    if (s->at >= s->size) {
      *length = 0;  // the end of the stream
      return 0;
    }
    const size_t n = s->data[s->at++];
    if (n == 0) {
      *length = 0;
      if (err) *err = 11;
      return XQITCP_OS_ERROR;
    }
    s->piece = s->data + s->at;
    s->pieceLeft = std::min(n, s->size - s->at);
    s->at += s->pieceLeft;
    if (s->pieceLeft == 0) {
      *length = 0;
      return 0;
    }
  }
  const size_t take = std::min(s->pieceLeft, size_t(*length));
  std::memcpy(buffer, s->piece, take);
  s->piece += take;
  s->pieceLeft -= take;
  *length = int32_t(take);
  return 0;
}

XQStatus fakeAvailable(XQItcpSocket* sp, int32_t* count, int32_t*) {
  auto* s = static_cast<FakeSocket*>(sp);
  *count = int32_t(s->pieceLeft);
  return 0;
}

// The pool runs out of memory past 1 MiB: an unbounded buffer that a huge
// announced length would grow meets a failed allocation rather than
// slowing every run down.
void* limitedAlloc(XQPool* p, size_t size, uint32_t flags) {
  return size > (1u << 20) ? nullptr : fuzz::poolAlloc(p, size, flags);
}

XQChar* noText(XQItcpExt*, XQPool*, int32_t, int64_t) { return nullptr; }

bool documented(XQStatus st) {
  switch (st) {
    case 0:
    case SA_IO_TRUNCATED:
    case SA_IO_SKIPPED:
    case SA_IO_NOT_YET:
    case XQS_INVALID:
    case XQS_END:
    case XQS_NOMEM:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const SocketAppenderReadMode mode = (data[0] & 1) ? SA_READ_NO_WAIT : SA_READ_WAIT;
  const int32_t maximum = int32_t(data[1] | data[2] << 8);
  const int32_t start = int32_t(data[3]) * 16;

  XQPool* pool = fuzz::pool();
  fuzz::g_pool.word[xq::POOL_ALLOC] = reinterpret_cast<void*>(limitedAlloc);
  const long liveBefore = fuzz::g_pool.live;
  XQItcpExt tcp{};
  tcp.errorText = noText;
  FakeSocket socket;
  socket.read = fakeRead;
  socket.bytesAvailable = fakeAvailable;
  socket.data = data + 4;
  socket.size = size - 4;
  const SocketAppenderIO io{pool, &tcp};

  SocketAppenderMsgBuffer b{};
  if (start > 0) {
    b.data = static_cast<uint8_t*>(fuzz::poolAlloc(pool, size_t(start), 0));
    b.capacity = start;
  }
  bool bounded = false;
  if (maximum > 0) bounded = xq4asockIOSetMaximum(pool, nullptr, maximum, &b) == 0;

  for (int rounds = 0; rounds < 100000; ++rounds) {
    SocketAppenderMsgHeader h{};
    const XQStatus st = xq4asockIOReadMessageMode(&io, &socket, nullptr, &h, &b, mode);
    if (!documented(st)) __builtin_trap();
    if (b.readOffset < 0 || b.readOffset > b.fillLength || b.fillLength > b.capacity) __builtin_trap();
    if (bounded && b.capacity > maximum) __builtin_trap();
    if (b.capacity > 0 && !b.data) __builtin_trap();
    if (st == 0 || st == SA_IO_TRUNCATED) {
      if (int64_t(h.length) > b.fillLength - b.readOffset) __builtin_trap();
      if (h.id == 0 || h.id > SA_MSG_LAST) __builtin_trap();
      b.readOffset += int32_t(h.length);  // the handler consumes the body
    }
    (void)xq4asockIOCheckMore(&io, nullptr, &b);
    if (st != 0 && st != SA_IO_TRUNCATED && st != SA_IO_SKIPPED && st != SA_IO_NOT_YET) break;
  }
  fuzz::poolFree(pool, b.data);
  if (fuzz::g_pool.live != liveBefore) __builtin_trap();
  return 0;
}
