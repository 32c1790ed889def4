// Framed I/O of the socket appender over a socket of the TCP extension.
#include "xq4asock_io.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "xq/hot.h"
#include "xq/kernel.h"
#include "xq/log.h"
#include "xq/services.h"
#include "xq/status.h"

namespace {

// Turns the byte stream of a socket into whole messages held in a pool-allocated buffer, and sends
// bytes the other way. A message read drains what is left of an earlier cut body, gathers and
// checks the header, then gathers the body; readBytes makes room by compacting or resizing, and
// fill pulls in as much as fits. A read can thus run past the current message, and the surplus
// serves the next call. All state between calls lives in SocketAppenderMsgBuffer, so a buffer must
// stay with one stream. The caller moves readOffset past a returned body before it reads again.
enum : int32_t { ERRNO_INTERRUPTED = 4, ERRNO_WOULD_BLOCK = 11 };
enum : int32_t { READ_PAUSE = 1, WRITE_PAUSE = 25 };

// A missing pool gives the same null as a failed allocation, so callers have one failure to check.
void* poolAlloc(XQPool* pool, size_t bytes) {
  if (!pool) return nullptr;
  return xq::slotFn<xq::PoolAllocFn>(pool, xq::POOL_ALLOC)(pool, bytes, 0);
}
// Ignores a null block, which lets xq4asockIOSetMaximum free b->data again after it has already
// tossed an empty buffer and cleared the pointer.
void poolFree(XQPool* pool, void* block) {
  if (pool && block) xq::slotFn<xq::PoolFreeFn>(pool, xq::POOL_FREE)(pool, block);
}

void pause(int32_t timeout) { xqWait(nullptr, 0, nullptr, nullptr, 0, timeout); }

// A failed socket operation with the system's text of its error number.
void logOsError(const SocketAppenderIO* io, XQLogger* logger, const char* operation, int32_t err) {
  // The level is tested first because fetching the error text takes a block from the pool, which
  // would be wasted work when nothing is logged.
  if (!xq::logEnabled(logger, XQ_LOG_TRACE)) return;
  XQChar* text = io->tcp->errorText(io->tcp, io->pool, err, 0);
  static const XQChar kNone[] = {0};
  XQ_LOG_STATUS(logger, XQ_LOG_TRACE, XQITCP_OS_ERROR, operation, text ? text : kNone);
  poolFree(io->pool, text);
}

// The error number counts only together with XQITCP_OS_ERROR; with another status the same number
// is not taken as a reason to retry.
bool wouldBlock(XQStatus st, int32_t err) {
  return st == XQITCP_OS_ERROR && (err == ERRNO_INTERRUPTED || err == ERRNO_WOULD_BLOCK);
}

// One read from the socket into [at, at + room). Would-block is retried
// (after a pause when nothing is available) or, without waiting, answered
// with SA_IO_NOT_YET. 0 bytes read is the end of the stream.
XQStatus readSome(const SocketAppenderIO* io, XQItcpSocket* s, XQLogger* logger, uint8_t* at, int32_t room,
                  int32_t* got, SocketAppenderReadMode mode) {
  // The loop ends with data, the end of the stream, a real failure or, without waiting, a dry
  // stream. Both lengths are set afresh on each turn because the read overwrites them.
  for (;;) {
    int32_t len = room;
    int32_t err = 0;
    const XQStatus st = s->read(s, at, &len, XQITCP_IO_ONCE, &err, 0);
    if (st == 0) {
      // Since an empty read is turned into XQS_END, a 0 status means at least one byte arrived.
      // The loops in fill and discardBytes rely on that to make progress.
      if (len <= 0) return XQS_END;
      *got = std::min(len, room);
      return 0;
    }
    if (wouldBlock(st, err)) {
      // An interrupted call says nothing about whether data is there, so it is repeated at once,
      // even when the caller does not want to wait.
      if (err == ERRNO_INTERRUPTED) continue;
      if (mode == SA_READ_NO_WAIT) return SA_IO_NOT_YET;
      int32_t available = 0;
      int32_t availErr = 0;
      // The pause is skipped when bytes have arrived since the read or when the query itself
      // fails; the next read then settles the matter.
      if (s->bytesAvailable(s, &available, &availErr) == 0 && available == 0) pause(READ_PAUSE);
      continue;
    }
    if (st == XQITCP_OS_ERROR) {
      logOsError(io, logger, "tcpSockRead", err);
      return XQITCP_OS_ERROR;
    }
    XQ_LOG(logger, XQ_LOG_TRACE, "Failed to read data, rc=0x%x", st);
    return st;
  }
}

// Reads into the free space behind the fill length until count more bytes
// arrived (or, with stopWhenFull, the buffer is full).
XQStatus fill(const SocketAppenderIO* io, XQItcpSocket* s, XQLogger* logger, int64_t count,
              SocketAppenderMsgBuffer* b, SocketAppenderReadMode mode, bool stopWhenFull) {
  // Each read offers the whole free space, not just count bytes, so bytes of following messages
  // may come along and count may drop below zero. What arrived before a failure or SA_IO_NOT_YET
  // is already added to fillLength and is not lost.
  while (count > 0) {
    const int32_t room = b->capacity - b->fillLength;
    if (room <= 0) return stopWhenFull ? 0 : XQS_INVALID;
    int32_t got = 0;
    const XQStatus st = readSome(io, s, logger, b->data + b->fillLength, room, &got, mode);
    if (st != 0) return st;
    b->fillLength += got;
    count -= got;
  }
  return 0;
}

// Moves the unread bytes to the front to regain the space of consumed ones: with readOffset 60 and
// fillLength 100, 40 bytes move and the offsets become 0 and 40. The ranges can overlap, hence
// memmove. Pointers into the buffer taken earlier no longer point at the same bytes afterwards.
void compact(SocketAppenderMsgBuffer* b) {
  const int32_t unread = b->fillLength - b->readOffset;
  if (b->readOffset == 0) return;
  if (unread > 0) std::memmove(b->data, b->data + b->readOffset, size_t(unread));
  b->fillLength = unread;
  b->readOffset = 0;
}

// Moves the buffer's bytes into a new block of size bytes from the pool.
XQStatus moveToBlock(const SocketAppenderIO* io, XQLogger* logger, int64_t size, int64_t count,
                     SocketAppenderMsgBuffer* b) {
  // The new block is obtained before the old one is touched, so a failed allocation leaves the
  // buffer as it was. The size must be at least fillLength and fit in 31 bits, which the callers
  // ensure.
  auto* grown = static_cast<uint8_t*>(poolAlloc(io->pool, size_t(size)));
  if (!grown) {
    XQ_LOG(logger, XQ_LOG_TRACE, "Failed to resize message buffer to accommodate %d",
           int32_t(std::min<int64_t>(count, INT32_MAX)));
    return XQS_NOMEM;
  }
  if (b->data) {
    if (b->fillLength > 0) std::memcpy(grown, b->data, size_t(b->fillLength));
    poolFree(io->pool, b->data);
  }
  b->data = grown;
  b->capacity = int32_t(size);
  return 0;
}

// A bounded buffer whose capacity is below its maximum grows to twice its
// capacity or what count more bytes need, whichever is more, in growth
// steps, and never past the maximum.
XQStatus growTowardMaximum(const SocketAppenderIO* io, XQLogger* logger, int64_t count, SocketAppenderMsgBuffer* b) {
  // With capacity 1024, fillLength 1000 and count 100, doubling wins and gives 2048; with count
  // 3000 the need of 4000 wins and is rounded up to 4096. A maximum of 1500 would cut either to
  // 1500, so the caller must check again whether count fits.
  int64_t size = std::max<int64_t>(int64_t(b->fillLength) + count, int64_t(b->capacity) * 2);
  size = (size + SA_GROWTH_STEP - 1) / SA_GROWTH_STEP * SA_GROWTH_STEP;
  return moveToBlock(io, logger, std::min<int64_t>(size, b->maximum), count, b);
}

// Makes count more unread bytes available (xq4asockIORead in either mode).
XQStatus readBytes(const SocketAppenderIO* io, XQItcpSocket* s, XQLogger* logger, int64_t count,
                   SocketAppenderMsgBuffer* b, SocketAppenderReadMode mode) {
  if (count <= 0) return 0;
  // The free space behind fillLength is tried first, then the space regained by compacting, and
  // only then is the block resized. The sums are in 64 bits because count can be close to 2^31.
  if (count > int64_t(b->capacity) - b->fillLength) {
    compact(b);
    if (count > int64_t(b->capacity) - b->fillLength) {
      // Without a maximum the block grows to exactly the need, rounded up: 8 bytes held and 5000
      // more give 5008, hence 5120.
      if (b->maximum == 0) {
        // The size is computed in 64 bits and refused past 2^31 - 1, so that
        // no announced length can overflow it.
        const int64_t needed = (int64_t(b->fillLength) + count + SA_GROWTH_STEP - 1) / SA_GROWTH_STEP * SA_GROWTH_STEP;
        if (needed > INT32_MAX) {
          XQ_LOG(logger, XQ_LOG_TRACE, "Failed to resize message buffer to accommodate %d", int32_t(std::min<int64_t>(count, INT32_MAX)));
          return XQS_INVALID;
        }
        // With nothing to keep, the old block goes back first, so that the pool need not hold both
        // at once. Pointer and capacity are cleared together, which keeps the buffer valid if the
        // allocation then fails.
        if (b->fillLength == 0 && b->data) {
          poolFree(io->pool, b->data);
          b->data = nullptr;
          b->capacity = 0;
        }
        const XQStatus st = moveToBlock(io, logger, needed, count, b);
        if (st != 0) return st;
      } else {
        // A bounded buffer grows no further than its maximum (one that
        // starts below it grows by doubling), and keeps what fits.
        if (b->capacity < b->maximum) {
          const XQStatus st = growTowardMaximum(io, logger, count, b);
          if (st != 0) return st;
          // If the grown buffer still cannot take count bytes, control falls through to the code
          // below, which fills what there is and reports the cut.
          if (count <= int64_t(b->capacity) - b->fillLength) return fill(io, s, logger, count, b, mode, false);
        }
        // A capacity above the maximum arises when xq4asockIOSetMaximum kept a larger block for
        // the sake of its unread data. Once those bytes have been consumed, the block is brought
        // down to the bound here.
        if (b->capacity > b->maximum && b->fillLength <= b->maximum) {
          const XQStatus st = xq4asockIOSetMaximum(io->pool, logger, b->maximum, b);
          if (st != 0) return st;
        }
        if (b->capacity - b->fillLength > 0) {
          const XQStatus st = fill(io, s, logger, int64_t(b->capacity) - b->fillLength, b, mode, true);
          // Truncation is reported only after the buffer is really full. If the stream runs dry
          // first, SA_IO_NOT_YET goes out instead, and the next call comes back here with less
          // space left to fill.
          return st != 0 ? st : SA_IO_TRUNCATED;
        }
        XQ_LOG(logger, XQ_LOG_TRACE, "Failed to resize message buffer to accommodate %d", int32_t(std::min<int64_t>(count, INT32_MAX)));
        return SA_IO_TRUNCATED;
      }
    }
  }
  return fill(io, s, logger, count, b, mode, false);
}

// Throws away count bytes of the stream through a small scratch area; with
// a remaining count, what is left when the stream runs dry.
XQStatus discardBytes(const SocketAppenderIO* io, XQItcpSocket* s, XQLogger* logger, int64_t* remaining,
                      SocketAppenderReadMode mode) {
  // Bytes read into the scratch area are lost, so each request is limited to what remains; asking
  // for more would swallow the start of the next message. The count is lowered through the pointer
  // after each piece, so a call that stops early can be resumed.
  uint8_t scratch[SA_DISCARD_PIECE];
  while (*remaining > 0) {
    int32_t got = 0;
    const XQStatus st =
        readSome(io, s, logger, scratch, int32_t(std::min<int64_t>(*remaining, SA_DISCARD_PIECE)), &got, mode);
    if (st != 0) return st;
    *remaining -= got;
  }
  return 0;
}

// A length of 42 from a peer of the other order is read as 0x2A000000 and becomes 0x0000002A. The
// magic is left alone, so the caller can still tell that the body fields need reversing.
void reverseHeader(SocketAppenderMsgHeader* h) {
  h->id = __builtin_bswap16(h->id);
  h->length = __builtin_bswap32(h->length);
}

// The missing bytes of a header, with the reader's messages for a failure.
XQStatus readHeaderBytes(const SocketAppenderIO* io, XQItcpSocket* s, XQLogger* logger, int32_t missing,
                         SocketAppenderMsgBuffer* b, SocketAppenderReadMode mode) {
  XQStatus st = readBytes(io, s, logger, missing, b, mode);
  // Running dry is the normal course without waiting, so it is passed on without a log entry.
  if (st == SA_IO_NOT_YET) return st;
  // A buffer bounded below the size of a header cannot hold one.
  if (st == SA_IO_TRUNCATED || (st == 0 && b->fillLength - b->readOffset < missing)) st = XQS_INVALID;
  if (st == XQS_END)
    XQ_LOG(logger, XQ_LOG_TRACE, "   Peer closed their endpoint");
  else if (st != 0)
    XQ_LOG(logger, XQ_LOG_TRACE, "   Failed to read a message header, rc=0x%x", st);
  return st;
}

// The body of the reader between its traces.
XQ_HOT
XQStatus readMessage(const SocketAppenderIO* io, XQItcpSocket* s, XQLogger* logger, SocketAppenderMsgHeader* h,
                     SocketAppenderMsgBuffer* b, SocketAppenderReadMode mode) {
  // This must come before the header is read, or the tail of the old body would be taken for a
  // header. The count lives in the buffer, so draining can stretch over several calls.
  if (b->discard > 0) {
    // The rest of a body cut earlier is still on its way.
    const XQStatus st = discardBytes(io, s, logger, &b->discard, mode);
    if (st == SA_IO_NOT_YET) return st;
    if (st != 0) {
      XQ_LOG(logger, XQ_LOG_TRACE, "   Failed to read trailing junk to truncate, rc=0x%x", st);
      return st;
    }
  }
  auto* raw = reinterpret_cast<uint8_t*>(h);
  if (mode == SA_READ_WAIT) {
    // The header may be buffered in part: with 3 bytes unread, 3 are copied and consumed here and
    // the other 5 are fetched below.
    const int32_t take = std::min(SA_HEADER_BYTES, b->fillLength - b->readOffset);
    if (take > 0) std::memcpy(raw, b->data + b->readOffset, size_t(take));
    b->readOffset += take;
    if (take < SA_HEADER_BYTES) {
      const int32_t missing = SA_HEADER_BYTES - take;
      const XQStatus st = readHeaderBytes(io, s, logger, missing, b, mode);
      if (st != 0) return st;
      // The address is worked out anew because readHeaderBytes may have compacted the buffer or
      // moved it to another block.
      std::memcpy(raw + take, b->data + b->readOffset, size_t(missing));
      b->readOffset += missing;
    }
  } else {
    // Without waiting the header stays unread until the whole message is in.
    const int32_t unread = b->fillLength - b->readOffset;
    if (unread < SA_HEADER_BYTES) {
      const XQStatus st = readHeaderBytes(io, s, logger, SA_HEADER_BYTES - unread, b, mode);
      if (st != 0) return st;
    }
    // The header is copied out on each attempt and the buffered bytes stay as they arrived, so a
    // retry starts from the wire form and does not reverse the fields twice.
    std::memcpy(raw, b->data + b->readOffset, SA_HEADER_BYTES);
  }

  if (h->magic == SA_MAGIC_REVERSED) {
    reverseHeader(h);
  } else if (h->magic != SA_MAGIC) {
    XQ_LOG(logger, XQ_LOG_TRACE, "   Received unknown data, closing connection");
    return XQS_INVALID;
  }
  // Lengths are unsigned on the wire and signed in the buffer: a length
  // past 2^31 - 1 is no frame of this protocol.
  if (h->length > uint32_t(INT32_MAX)) {
    XQ_LOG(logger, XQ_LOG_TRACE, "   Received unknown data, closing connection");
    return XQS_INVALID;
  }

  XQStatus result = 0;
  if (mode == SA_READ_WAIT) {
    const int32_t unread = b->fillLength - b->readOffset;
    // The read-ahead may already hold part or all of the body, so only the difference is
    // requested; an empty body needs no read.
    if (h->length != 0 && int64_t(unread) < int64_t(h->length)) {
      const XQStatus st = readBytes(io, s, logger, int64_t(h->length) - unread, b, mode);
      if (st == SA_IO_TRUNCATED) {
        XQ_LOG(logger, XQ_LOG_TRACE, "   Truncating message body");
        // The buffer now holds nothing but this body. With a maximum of 1024 and a body of 3000,
        // 1024 bytes are kept, 1976 are thrown away before returning, and the header's length
        // becomes 1024.
        int64_t remaining = int64_t(h->length) - (b->fillLength - b->readOffset);
        const XQStatus dropped = discardBytes(io, s, logger, &remaining, mode);
        if (dropped != 0) {
          XQ_LOG(logger, XQ_LOG_TRACE, "   Failed to read trailing junk to truncate, rc=0x%x", dropped);
          XQ_LOG(logger, XQ_LOG_TRACE, "   Failed to read a message body, rc=0x%x", dropped);
          return dropped;
        }
        h->length = uint32_t(b->fillLength - b->readOffset);
        result = SA_IO_TRUNCATED;
      } else if (st != 0) {
        XQ_LOG(logger, XQ_LOG_TRACE, "   Failed to read a message body, rc=0x%x", st);
        return st;
      }
    }
  } else {
    // Header and body count together here because the header is still unread. For a body of 100
    // the frame is 108; if 48 bytes have arrived, 60 more are requested. The sum is in 64 bits
    // since the length may be as large as 2^31 - 1.
    const int64_t frame = int64_t(SA_HEADER_BYTES) + h->length;
    const int32_t unread = b->fillLength - b->readOffset;
    if (unread < frame) {
      const XQStatus st = readBytes(io, s, logger, frame - unread, b, mode);
      if (st == SA_IO_NOT_YET) return st;
      if (st == SA_IO_TRUNCATED) {
        // The buffer is full of this message: hand out what it holds and
        // throw the rest away as it arrives.
        XQ_LOG(logger, XQ_LOG_TRACE, "   Truncating message body");
        // The header took 8 bytes of the full buffer, so with a maximum of 1024 and a body of
        // 3000, 1016 bytes are handed out and 1984 are left in discard for later calls.
        b->readOffset += SA_HEADER_BYTES;
        const int32_t kept = b->fillLength - b->readOffset;
        b->discard = int64_t(h->length) - kept;
        h->length = uint32_t(kept);
        result = SA_IO_TRUNCATED;
      } else if (st != 0) {
        XQ_LOG(logger, XQ_LOG_TRACE, "   Failed to read a message body, rc=0x%x", st);
        return st;
      } else {
        b->readOffset += SA_HEADER_BYTES;
      }
    } else {
      b->readOffset += SA_HEADER_BYTES;
    }
  }

  // The test waits until the body is in, so that skipping is a mere step of readOffset and the
  // stream stays at a message boundary. For a cut body the length has already been lowered to the
  // kept part, so the step cannot pass fillLength. A skipped message reports SA_IO_SKIPPED even if
  // it was also cut.
  if (h->id == 0 || h->id > SA_MSG_LAST) {
    XQ_LOG(logger, XQ_LOG_TRACE, "   Received unknown message id %d, skipping message", int32_t(h->id));
    b->readOffset += int32_t(h->length);
    return SA_IO_SKIPPED;
  }
  // The body is left unread at readOffset, with h->length giving its size.
  return result;
}

}  // namespace

extern "C" {

XQ_HOT
XQStatus xq4asockIOSend(const SocketAppenderIO* io, XQItcpSocket* s, XQLogger* logger, const void* data,
                        int32_t length, int32_t* sent) {
  XQ_LOG(logger, XQ_LOG_FINER, ">> xq4asockIOSend(0x%p)", io);
  if (sent) *sent = 0;
  XQStatus st = 0;
  int32_t total = 0;
  int32_t blocked = 0;
  // No data is accepted when the length is 0; the loop then does not run and the result is 0 with
  // nothing sent.
  if (!io || !io->tcp || !s || (!data && length > 0)) st = XQS_INVALID;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // The status drives the loop: a failure ends it, and a branch that wants another attempt must
  // set st back to 0 first. Only bytes the socket took advance total, so a retry resumes at the
  // first unsent one.
  while (st == 0 && total < length) {
    int32_t n = length - total;
    int32_t err = 0;
    st = s->write(s, bytes + total, &n, XQITCP_IO_ONCE, &err, 0);
    if (st == 0 && n > 0) {
      total += std::min(n, length - total);
      continue;
    }
    // A write that took nothing is a write that would have blocked.
    if ((st == 0) || (st == XQITCP_OS_ERROR && err == ERRNO_WOULD_BLOCK)) {
      if (blocked++ == 0) XQ_LOG(logger, XQ_LOG_FINER, "   Write would have blocked");
      st = 0;
      // With sent given, a full stream is no failure: the call returns 0 with a count below
      // length, and the caller has to send the rest later.
      if (sent) break;
      pause(WRITE_PAUSE);
      continue;
    }
    if (st == XQITCP_OS_ERROR) {
      logOsError(io, logger, "tcpSockWrite", err);
      break;
    }
    XQ_LOG(logger, XQ_LOG_TRACE, "Failed to send data to the connected producer, rc=0x%x", st);
    // The TLS layer has to read or write on its own account before it can take more data. After a
    // successful continuation the same bytes are offered again, or the count so far is returned
    // when sent is given. Any other outcome of the continuation becomes the result.
    if (st == XQITCP_TLS_WANT_READ || st == XQITCP_TLS_WANT_WRITE) {
      int32_t tlsErr = 0;
      const XQStatus cont = s->continueTls(s, &tlsErr, 0);
      if (cont == 0) {
        st = 0;
        if (sent) break;
        continue;
      }
      XQ_LOG(logger, XQ_LOG_TRACE, "   Failed to continue SSL, status=0x%x, error=%d", cont, tlsErr);
      if (cont == XQITCP_OS_ERROR) logOsError(io, logger, "tcpSockContinueSSL", tlsErr);
      st = cont;
    }
  }
  if (sent)
    *sent = total;
  else if (blocked > 1)
    XQ_LOG(logger, XQ_LOG_FINER, "   Write was blocked %d times", blocked);
  XQ_LOG(logger, XQ_LOG_FINER, "<< 0x%x=xq4asockIOSend(0x%p, %d)", st, io, total);
  return st;
}

XQ_HOT
XQStatus xq4asockIOReadMessageMode(const SocketAppenderIO* io, XQItcpSocket* socket, XQLogger* logger,
                                   SocketAppenderMsgHeader* header, SocketAppenderMsgBuffer* buffer,
                                   SocketAppenderReadMode mode) {
  XQ_LOG(logger, XQ_LOG_FINER, ">> xq4asockIOReadMessage(0x%p)", io);
  XQStatus st = XQS_INVALID;
  // The pointers are checked once here, and readMessage relies on it.
  if (io && io->tcp && socket && header && buffer) st = readMessage(io, socket, logger, header, buffer, mode);
  XQ_LOG(logger, XQ_LOG_FINER, "<< 0x%x=xq4asockIOReadMessage(0x%p)", st, io);
  return st;
}

XQStatus xq4asockIOReadMessage(const SocketAppenderIO* io, XQItcpSocket* socket, XQLogger* logger,
                               SocketAppenderMsgHeader* header, SocketAppenderMsgBuffer* buffer) {
  return xq4asockIOReadMessageMode(io, socket, logger, header, buffer, SA_READ_WAIT);
}

XQStatus xq4asockIORead(const SocketAppenderIO* io, XQItcpSocket* socket, XQLogger* logger, int32_t count,
                        SocketAppenderMsgBuffer* buffer) {
  if (!io || !io->tcp || !socket || !buffer) return XQS_INVALID;
  return readBytes(io, socket, logger, count, buffer, SA_READ_WAIT);
}

// Looks at the buffer alone and changes nothing, so it can be asked before deciding on another
// read. With 58 bytes unread and a length of 42, 50 bytes follow the header and the answer is 1;
// with 40 unread only 32 follow and it is 0.
int32_t xq4asockIOCheckMore(const SocketAppenderIO*, XQLogger*, const SocketAppenderMsgBuffer* b) {
  if (!b || !b->data) return 0;
  const int32_t unread = b->fillLength - b->readOffset;
  if (unread < SA_HEADER_BYTES) return 0;
  SocketAppenderMsgHeader h;
  // The header can start at any offset in the buffer, so it is copied out rather than read in
  // place, where it might be misaligned.
  std::memcpy(&h, b->data + b->readOffset, sizeof h);
  uint32_t length;
  if (h.magic == SA_MAGIC)
    length = h.length;
  else if (h.magic == SA_MAGIC_REVERSED)
    length = __builtin_bswap32(h.length);
  else
    return 0;
  return int64_t(unread) - SA_HEADER_BYTES >= int64_t(length) ? 1 : 0;
}

// Sets the bound and sizes the block to match at once, upwards as well as downwards, while keeping
// the unread bytes. A maximum of 0 lifts the bound and leaves the present block in place.
XQStatus xq4asockIOSetMaximum(XQPool* pool, XQLogger* logger, int32_t maximum, SocketAppenderMsgBuffer* b) {
  XQ_LOG(logger, XQ_LOG_TRACE, ">> xq4asockIOSetMaximum(%d)", maximum);
  XQStatus st = 0;
  if (!b || maximum < 0) {
    st = XQS_INVALID;
  } else {
    if (b->readOffset != 0) {
      const int32_t unread = b->fillLength - b->readOffset;
      if (unread > 0) XQ_LOG(logger, XQ_LOG_TRACE, "   Keeping already read data of length %d", unread);
      // Consumed bytes are dropped first, so that fillLength below is the number of bytes that
      // truly have to be kept.
      compact(b);
    }
    if (b->capacity == maximum) {
      XQ_LOG(logger, XQ_LOG_TRACE, "   Buffer is correctly sized");
      b->maximum = maximum;
    } else if (b->capacity > maximum && b->fillLength >= maximum) {
      XQ_LOG(logger, XQ_LOG_TRACE, "   Buffer cannot be resized due to existing data");
      // Unread data wins over the requested bound: with capacity 2048, 1500 bytes unread and a
      // request for 1000, the block stays and the maximum becomes 1500. The call still returns 0,
      // so the caller can learn the bound in force only from the buffer.
      b->maximum = b->fillLength;
    } else {
      if (b->capacity > maximum)
        XQ_LOG(logger, XQ_LOG_TRACE, "   Buffer needs to be reduced (%d -> %d)", b->capacity, maximum);
      if (b->fillLength == 0 && b->data) {
        XQ_LOG(logger, XQ_LOG_TRACE, "   Tossing empty buffer");
        poolFree(pool, b->data);
        b->data = nullptr;
        b->capacity = 0;
      }
      auto* sized = static_cast<uint8_t*>(maximum > 0 ? poolAlloc(pool, size_t(maximum)) : nullptr);
      if (!sized && maximum > 0) {
        // On this path the old maximum stays in force. Unread data keeps its old block, while an
        // empty buffer has already been given up and stands at capacity 0.
        st = XQS_NOMEM;
      } else {
        if (b->fillLength != 0) {
          XQ_LOG(logger, XQ_LOG_TRACE, "   Retaining existing data of length %d", b->fillLength);
          // The copy fits: when shrinking, fillLength is below maximum by the branch above, and
          // when growing it is at most the old, smaller capacity.
          std::memcpy(sized, b->data, size_t(b->fillLength));
        }
        poolFree(pool, b->data);
        b->data = sized;
        b->capacity = maximum;
        b->maximum = maximum;
      }
    }
  }
  XQ_LOG(logger, XQ_LOG_TRACE, "<< 0x%x=xq4asockIOSetMaximum()", st);
  return st;
}

}  // extern "C"
