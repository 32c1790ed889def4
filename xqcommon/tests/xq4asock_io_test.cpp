// The socket appender's framed I/O over socket pairs, loopback TCP and TLS:
// a raw peer writes frames (of either byte order, cut, unknown, huge, in
// pieces) and the reader is checked in both of its modes; then buffers,
// maxima and sends.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "xq/status.h"
#include "xq4asock_test_support.h"

namespace xqtest {
namespace {

using Clock = std::chrono::steady_clock;

// One answer of readOne. The body is filled for status 0 and SA_IO_TRUNCATED alone; after a skip
// or an error it stays empty, even if the header carries a length.
struct Read {
  XQStatus status;
  SocketAppenderMsgHeader header;
  std::string body;  // the body bytes handed out (the header's length of them)
};

// Adds the reading loop to the fixture it derives from. The tests keep one buffer per connection
// and pass it to each read, because bytes read ahead and a pending discard live in the buffer
// between calls.
class FramedIO : public SockTest {
 protected:
  // One message; without waiting the call is repeated until it answers
  // something other than "not yet".
  Read readOne(XQItcpSocket* s, SocketAppenderMsgBuffer& b, SocketAppenderReadMode mode, int* notYet = nullptr) {
    // Zeroed so that the header has defined values when the reader fails before filling it.
    Read r{};
    // Turns a frame that never completes into a failed status check instead of an endless loop. It
    // is tested between calls, so it cannot interrupt a read that is itself waiting.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
      r.status = xq4asockIOReadMessageMode(&io, s, logger, &r.header, &b, mode);
      if (r.status != SA_IO_NOT_YET || Clock::now() > deadline) break;
      if (notYet) ++*notYet;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The buffer invariant, checked after every outcome, errors included: 0 <= readOffset <=
    // fillLength <= capacity.
    EXPECT_GE(b.readOffset, 0);
    EXPECT_LE(b.readOffset, b.fillLength);
    EXPECT_LE(b.fillLength, b.capacity);
    // For a cut message the header's length is already the shortened one, so the same copy works
    // for both statuses and stays within the bytes held.
    if (r.status == 0 || r.status == SA_IO_TRUNCATED) {
      r.body.assign(reinterpret_cast<const char*>(b.data + b.readOffset), r.header.length);
      // The reader leaves readOffset at the start of the body. Without this step the next read
      // would take body bytes for a header.
      b.readOffset += int32_t(r.header.length);  // the handler consumes the body
    }
    return r;
  }
};

// What one readOne call must give. The id and length are compared for status 0, truncated and
// skipped messages; in rows with another status they are fillers.
struct Expected {
  XQStatus status;
  uint16_t id;
  int64_t length;  // -1: the buffer's maximum (less the header without waiting)
};

// One scenario: the bytes the peer writes and the answers of successive reads. A maximum of 0
// leaves the buffer without a limit. closeAfter ends the stream, so a reader still owed bytes gets
// an end instead of waiting for them.
struct WireCase {
  const char* name;
  std::string wire;
  bool closeAfter;
  int32_t maximum;
  std::vector<Expected> expected;
  const char* line;  // a line the reader must log, or null
};

std::string bytes(size_t n, char c = 'x') { return std::string(n, c); }

// Rows with a second frame prove that the stream stays in step after the first. With 10000 body
// bytes and a maximum of 8448, a waiting read hands out 8448, and the other 1552 must be gone
// before the frame with id 2 can be recognised.
std::vector<WireCase> wireCases() {
  // The lengths from 0x80000000 up do not fit a signed 32-bit count and are refused as unknown
  // data, with or without a maximum. 0x7FFFFFFF does fit: without a maximum it is refused as
  // invalid, with one it is cut to the maximum, and the read then fails with XQS_END because the
  // peer closes after 100 bytes.
  return {
      {"other byte order", frame(9, "hello", true) + frame(2, ""), false, 0, {{0, 9, 5}, {0, 2, 0}}, nullptr},
      {"empty body", frame(4, "") + frame(8, ""), false, 0, {{0, 4, 0}, {0, 8, 0}}, nullptr},
      {"unknown id skipped whole", frame(11, bytes(20)) + frame(3, "abcd"), false, 0,
       {{SA_IO_SKIPPED, 11, 20}, {0, 3, 4}}, "   Received unknown message id 11, skipping message"},
      {"id 0 skipped", frame(0, "zz") + frame(10, ""), false, 0, {{SA_IO_SKIPPED, 0, 2}, {0, 10, 0}}, nullptr},
      {"body cut to the maximum", frame(9, bytes(10000, 'a')) + frame(2, ""), false, 8448,
       {{SA_IO_TRUNCATED, 9, -1}, {0, 2, 0}}, "   Truncating message body"},
      {"not a frame", "GET / HTTP/1.1\r\n\r\n", false, 0, {{XQS_INVALID, 0, 0}},
       "   Received unknown data, closing connection"},
      {"peer closes in a header", frame(9, "abc").substr(0, 5), true, 0, {{XQS_END, 0, 0}},
       "   Peer closed their endpoint"},
      {"peer closes in a body", frameWithLength(9, 100, bytes(40)), true, 0, {{XQS_END, 0, 0}},
       "   Failed to read a message body, rc=0x803fc064"},
      {"length 0x7FFFFFFF unbounded", frameWithLength(9, 0x7FFFFFFF, bytes(16)), true, 0, {{XQS_INVALID, 0, 0}},
       nullptr},
      {"length 0x80000000", frameWithLength(9, 0x80000000u, bytes(16)), true, 0, {{XQS_INVALID, 0, 0}},
       "   Received unknown data, closing connection"},
      {"length 0xFFFFFFFF", frameWithLength(9, 0xFFFFFFFFu, bytes(16)), true, 8448, {{XQS_INVALID, 0, 0}},
       "   Received unknown data, closing connection"},
      {"length 0x7FFFFFFF bounded", frameWithLength(9, 0x7FFFFFFF, bytes(100)), true, 8448, {{XQS_END, 0, 0}},
       nullptr},
  };
}

// Runs 3 transports by 2 modes by 12 rows, 72 runs, each on its own connection and buffer so that
// no leftover bytes carry over.
TEST_F(FramedIO, FramesFromARawPeerOnEveryTransportInBothModes) {
  for (Transport t : {Transport::PAIR, Transport::TCP, Transport::TLS}) {
    for (SocketAppenderReadMode mode : {SA_READ_WAIT, SA_READ_NO_WAIT}) {
      for (const WireCase& c : wireCases()) {
        SCOPED_TRACE(std::string(transportName(t)) + (mode == SA_READ_WAIT ? " wait " : " no-wait ") + c.name);
        // The log line checked at the end of the run must come from this row and not from an
        // earlier one.
        xqk::clearCaptures();
        Connection conn = connect(t);
        ASSERT_NE(conn.reader, nullptr);
        // The socket's own mode has to match the reader's: SA_READ_NO_WAIT is used here with a
        // socket that returns at once when it is empty.
        if (mode == SA_READ_NO_WAIT) conn.reader->setOption(conn.reader, XQITCP_OPT_NONBLOCKING, 1);
        SocketAppenderMsgBuffer b = buffer(1024);
        if (c.maximum) {
          ASSERT_EQ(xq4asockIOSetMaximum(pool, logger, c.maximum, &b), 0u);
        }
        writeLater(conn.peer, {c.wire}, 0, c.closeAfter);
        for (const Expected& e : c.expected) {
          const Read r = readOne(conn.reader, b, mode);
          ASSERT_EQ(r.status, e.status);
          if (c.maximum) {
            EXPECT_LE(b.capacity, c.maximum);
          }
          // For these errors the table holds zeros, which need not match the header. A peer that
          // closes in a body, for example, had already sent a header with id 9.
          if (e.status != 0 && e.status != SA_IO_TRUNCATED && e.status != SA_IO_SKIPPED) continue;
          EXPECT_EQ(r.header.id, e.id);
          // For -1 and a maximum of 8448 this gives 8448 when waiting and 8448 - SA_HEADER_BYTES
          // without waiting.
          const int64_t length = e.length >= 0 ? e.length : c.maximum - (mode == SA_READ_WAIT ? 0 : SA_HEADER_BYTES);
          EXPECT_EQ(r.header.length, uint32_t(length));
        }
        // Huge announced lengths never grew the buffer.
        EXPECT_LE(b.capacity, c.maximum ? c.maximum : 1024);
        if (c.line) {
          EXPECT_TRUE(logged(c.line)) << c.line;
        }
        release(b);
        close(conn);
      }
    }
  }
}

// The id and length come out in host order, as the row for the other byte order shows, while the
// magic stays reversed. That is how xq4asockIsReversed can still tell a caller about the sender's
// order after the header has been converted.
TEST_F(FramedIO, OtherByteOrderKeepsTheMagicAsRead) {
  Connection conn = connect(Transport::PAIR);
  SocketAppenderMsgBuffer b = buffer(64);
  writeLater(conn.peer, {frame(7, "\x03name", true)});
  const Read r = readOne(conn.reader, b, SA_READ_WAIT);
  ASSERT_EQ(r.status, 0u);
  EXPECT_EQ(r.header.magic, SA_MAGIC_REVERSED);
  EXPECT_EQ(xq4asockIsReversed(&r.header), 1);
  EXPECT_EQ(r.body, "\x03name");
  release(b);
  close(conn);
}

// The cuts after 3, 6 and 11 bytes make the first frame arrive in several reads. The last piece
// also carries the whole second frame, so bytes taken in early must still be there for the second
// read.
TEST_F(FramedIO, AHeaderInPiecesWithPausesCompletesInBothModes) {
  const std::string wire = frame(9, "a line") + frame(4, "");
  for (SocketAppenderReadMode mode : {SA_READ_WAIT, SA_READ_NO_WAIT}) {
    SCOPED_TRACE(mode);
    Connection conn = connect(Transport::TCP);
    if (mode == SA_READ_NO_WAIT) conn.reader->setOption(conn.reader, XQITCP_OPT_NONBLOCKING, 1);
    // Starts with no room at all, so the reader has to make space before it can keep the first
    // piece.
    SocketAppenderMsgBuffer b = buffer(0);
    writeLater(conn.peer, {wire.substr(0, 3), wire.substr(3, 3), wire.substr(6, 5), wire.substr(11)}, 30);
    int notYet = 0;
    Read r = readOne(conn.reader, b, mode, &notYet);
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(r.header.id, 9);
    EXPECT_EQ(r.body, "a line");
    r = readOne(conn.reader, b, mode, &notYet);
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(r.header.id, 4);
    // Without waiting the reader gave the thread back while the frame was
    // incomplete, and kept what had arrived.
    if (mode == SA_READ_NO_WAIT) {
      // The count covers both reads. It is checked in this mode alone, since how often a waiting
      // read returns early is not the point here.
      EXPECT_GT(notYet, 0);
    }
    release(b);
    close(conn);
  }
}

// A body of 3000 bytes meets a maximum of 1024. The first read hands out 1024 - SA_HEADER_BYTES of
// it, which leaves 1976 + SA_HEADER_BYTES to be dropped, and part of that has not arrived yet.
TEST_F(FramedIO, WithoutWaitingACutBodyIsThrownAwayAsItArrives) {
  Connection conn = connect(Transport::PAIR);
  conn.reader->setOption(conn.reader, XQITCP_OPT_NONBLOCKING, 1);
  SocketAppenderMsgBuffer b = buffer(0);
  ASSERT_EQ(xq4asockIOSetMaximum(pool, logger, 1024, &b), 0u);
  const std::string wire = frame(9, bytes(3000, 'q')) + frame(2, "");
  // The rest of the cut body arrives only after the cut message was handed out.
  writeLater(conn.peer, {wire.substr(0, 1500), wire.substr(1500)}, 50);
  Read r = readOne(conn.reader, b, SA_READ_NO_WAIT);
  ASSERT_EQ(r.status, SA_IO_TRUNCATED);
  EXPECT_EQ(r.header.length, 1024u - SA_HEADER_BYTES);
  // The amount still to be dropped is remembered in the buffer, so the cut message can be handed
  // out at once.
  EXPECT_GT(b.discard, 0);
  // Needs the same buffer: its discard count is worked off first, and only then are the next bytes
  // read as a header. With a fresh buffer the remaining 'q' bytes would be taken for one.
  r = readOne(conn.reader, b, SA_READ_NO_WAIT);
  ASSERT_EQ(r.status, 0u);
  EXPECT_EQ(r.header.id, 2);
  EXPECT_EQ(b.discard, 0);
  release(b);
  close(conn);
}

TEST_F(FramedIO, AnOperatingSystemErrorIsCapturedWithTheOperationAndItsText) {
  int32_t port = 0;
  XQItcpSocket* listener = listenOnLoopback(&port);  // reading a listen socket fails with ENOTCONN
  // Gives the status a text with two inserts, the failing operation and the system's error text,
  // so the captured event can be compared as a whole.
  xqk::addMessage(XQITCP_OS_ERROR, "%hs: %Us");
  SocketAppenderMsgBuffer b = buffer(64);
  SocketAppenderMsgHeader h{};
  EXPECT_EQ(xq4asockIOReadMessage(&io, listener, logger, &h, &b), XQITCP_OS_ERROR);
  // Without this flag the loop would pass silently when no such event was captured.
  bool found = false;
  for (const auto& e : xqk::logEvents())
    if (e.status == XQITCP_OS_ERROR && e.level == XQ_LOG_TRACE) {
      found = true;
      EXPECT_EQ(e.text, "tcpSockRead: " + std::string(strerror(ENOTCONN)));
    }
  EXPECT_TRUE(found);
  EXPECT_TRUE(logged("   Failed to read a message header, rc=0x803fd003"));
  release(b);
  // There is no Connection here to close, so the listener is destroyed directly.
  xq::destroyObject(listener);
}

TEST_F(FramedIO, ReadsWouldBlockAreRetriedAfterAPause) {
  Connection conn = connect(Transport::PAIR);
  SocketAppenderMsgBuffer b = buffer(64);
  tcp->control->blockReads(3);
  // The writer thread starts sending as soon as a pause is recorded. One left from earlier would
  // release it before the reader has paused.
  xqk::clearWaits();
  // The frame goes out only once the reader has paused on an empty socket,
  // so the pause is seen however the two threads are scheduled.
  XQItcpSocket* peer = conn.peer;
  const std::string wire = frame(9, "after three");
  // Assigning to a std::thread that is still joinable ends the process, so an earlier writer must
  // be joined first.
  joinWriter();
  // The socket pointer and the frame are captured by value, so the thread does not depend on this
  // function's locals.
  writer = std::thread([peer, wire] {
    // Gives up after about five seconds and sends anyway. The reader then finishes, and the
    // missing pause shows up as a failed check instead of a hang.
    for (int i = 0; i < 5000 && xqk::waitsAsked().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int32_t n = int32_t(wire.size()), err = 0;
    peer->write(peer, wire.data(), &n, XQITCP_IO_ONCE, &err, 0);
  });
  const Read r = readOne(conn.reader, b, SA_READ_WAIT);
  ASSERT_EQ(r.status, 0u);
  EXPECT_EQ(r.body, "after three");
  EXPECT_FALSE(xqk::waitsAsked().empty());
  // Each pause of a blocked read asks for 1, unlike the send path, which asks for 25.
  for (int32_t w : xqk::waitsAsked()) EXPECT_EQ(w, 1);
  release(b);
  close(conn);
}

// ---------------------------------------------------------------------------
// Buffers.

TEST_F(FramedIO, CheckMoreAnswersOnlyForAWholeBufferedFrame) {
  // A frame with a 30-byte body, and one in the other byte order, whose length has to be turned
  // before it can be compared with the bytes present.
  const std::string one = frame(9, bytes(30)), other = frame(5, "k\0v\0", true);
  struct {
    // 1 when a complete frame is buffered, otherwise 0. It is no count: two whole frames also give
    // 1. A header with an empty body is complete, while one missing byte, a wrong magic or a
    // length of 0xFFFFFFFF gives 0.
    std::string buffered;
    int32_t more;
  } cases[] = {
      {"", 0},
      {one.substr(0, 7), 0},
      {one + one.substr(0, one.size() / 2), 1},
      {one.substr(0, one.size() - 1), 0},
      {other, 1},
      {frame(9, "") , 1},
      {"\x01\x02" + one.substr(2), 0},
      {frameWithLength(9, 0xFFFFFFFFu, bytes(30)), 0},
  };
  for (const auto& c : cases) {
    SocketAppenderMsgBuffer b = buffer(256);
    // The frame starts at offset 3, so a check that counted from the start of the buffer instead
    // of readOffset would fail.
    std::memcpy(b.data + 3, c.buffered.data(), c.buffered.size());
    b.readOffset = 3;
    b.fillLength = 3 + int32_t(c.buffered.size());
    EXPECT_EQ(xq4asockIOCheckMore(&io, logger, &b), c.more) << c.buffered.size();
    release(b);
  }
  // One and a half frames, then two.
  SocketAppenderMsgBuffer b = buffer(256);
  const std::string half = one + one.substr(0, 20);
  std::memcpy(b.data, half.data(), half.size());
  b.fillLength = int32_t(half.size());
  // Skips the first frame. The 20 bytes left are fewer than the 30 of the body alone, so the
  // answer must be 0 although a complete frame lies before readOffset.
  b.readOffset = int32_t(one.size());
  EXPECT_EQ(xq4asockIOCheckMore(&io, logger, &b), 0);
  std::memcpy(b.data + one.size(), one.data(), one.size());
  b.fillLength = int32_t(2 * one.size());
  b.readOffset = 0;
  EXPECT_EQ(xq4asockIOCheckMore(&io, logger, &b), 1);
  release(b);
}

// The choice depends on the unread length, fillLength - readOffset. In the second case 3100 - 100
// = 3000 exceeds the wanted 2048, so the capacity stays 4096 and the maximum becomes 3000 instead.
// In the third, 110 - 10 = 100 fits and the buffer shrinks to 2048.
TEST_F(FramedIO, SetMaximumInItsFiveCases) {
  struct Case {
    const char* name;
    int32_t capacity, readOffset, fillLength, maximum;
    int32_t capacityAfter, maximumAfter;
    std::vector<std::string> lines;
  } cases[] = {
      {"correctly sized", 4096, 0, 10, 4096, 4096, 4096, {"   Buffer is correctly sized"}},
      {"unread bytes beyond the maximum", 4096, 100, 3100, 2048, 4096, 3000,
       {"   Keeping already read data of length 3000", "   Buffer cannot be resized due to existing data"}},
      {"reduced", 4096, 10, 110, 2048, 2048, 2048,
       {"   Keeping already read data of length 100", "   Buffer needs to be reduced (4096 -> 2048)",
        "   Retaining existing data of length 100"}},
      {"empty buffer tossed", 1024, 0, 0, 8448, 8448, 8448, {"   Tossing empty buffer"}},
      {"grown keeping data", 1024, 0, 600, 8448, 8448, 8448, {"   Retaining existing data of length 600"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xqk::clearCaptures();
    SocketAppenderMsgBuffer b = buffer(c.capacity);
    // Gives each byte a value taken from its position, so that moved data can be recognised.
    for (int32_t i = 0; i < c.fillLength; ++i) b.data[i] = uint8_t(i);
    b.readOffset = c.readOffset;
    b.fillLength = c.fillLength;
    ASSERT_EQ(xq4asockIOSetMaximum(pool, logger, c.maximum, &b), 0u);
    EXPECT_EQ(b.capacity, c.capacityAfter);
    EXPECT_EQ(b.maximum, c.maximumAfter);
    // Unread data is moved to the front in all five cases, even where the capacity does not
    // change.
    EXPECT_EQ(b.readOffset, 0);
    EXPECT_EQ(b.fillLength, c.fillLength - c.readOffset);
    // Byte i must be the one that stood at readOffset + i. In the reduced case the first byte is
    // therefore 10.
    for (int32_t i = 0; i < b.fillLength; ++i) ASSERT_EQ(b.data[i], uint8_t(i + c.readOffset));
    for (const auto& line : c.lines) EXPECT_TRUE(logged(line)) << line;
    EXPECT_TRUE(logged(">> xq4asockIOSetMaximum(" + std::to_string(c.maximum) + ")"));
    EXPECT_TRUE(logged("<< 0x0=xq4asockIOSetMaximum()"));
    release(b);
  }
}

// The two failures differ because an empty buffer is given up before its replacement is allocated,
// while one with unread bytes is kept until the new one exists.
TEST_F(FramedIO, SetMaximumWithoutMemoryKeepsOrReleasesTheBuffer) {
  SocketAppenderMsgBuffer kept = buffer(1024);
  kept.fillLength = 10;
  // Armed after the buffer has been made, so that the failure hits the allocation inside
  // xq4asockIOSetMaximum.
  xqk::failAllocation(1);
  EXPECT_EQ(xq4asockIOSetMaximum(pool, logger, 8448, &kept), XQS_NOMEM);
  EXPECT_NE(kept.data, nullptr);
  EXPECT_EQ(kept.capacity, 1024);
  release(kept);

  SocketAppenderMsgBuffer tossed = buffer(1024);
  xqk::failAllocation(1);
  EXPECT_EQ(xq4asockIOSetMaximum(pool, logger, 8448, &tossed), XQS_NOMEM);
  // The old memory is already gone. Null data with capacity 0 leaves a consistent empty buffer,
  // and nothing remains to release.
  EXPECT_EQ(tossed.data, nullptr);
  EXPECT_EQ(tossed.capacity, 0);
  // Keeps an unused fault from reaching a later test.
  xqk::clearFaults();
}

TEST_F(FramedIO, AnUnboundedBufferGrowsInStepsAndCompactsFirst) {
  Connection conn = connect(Transport::PAIR);
  SocketAppenderMsgBuffer b = buffer(0);
  writeLater(conn.peer, {frame(9, bytes(1500))});
  Read r = readOne(conn.reader, b, SA_READ_WAIT);
  ASSERT_EQ(r.status, 0u);
  EXPECT_EQ(b.capacity, 2048);
  // 2040 unread bytes of room remain after compaction: no growth for them.
  writeLater(conn.peer, {frame(9, bytes(2000))});
  // readOne has consumed the first body. Behind its 1500 bytes at most 548 of the 2048 are free,
  // so 2000 more fit without growth only if the consumed bytes are reclaimed first.
  r = readOne(conn.reader, b, SA_READ_WAIT);
  ASSERT_EQ(r.status, 0u);
  EXPECT_EQ(b.capacity, 2048);
  release(b);
  close(conn);
}

// ---------------------------------------------------------------------------
// Sending.

TEST_F(FramedIO, ABlockingSendWaitsOutBlockedWritesAndCountsThem) {
  Connection conn = connect(Transport::PAIR);
  tcp->control->blockWrites(3);
  xqk::clearWaits();
  const std::string data = frame(9, "line");
  ASSERT_EQ(xq4asockIOSend(&io, conn.reader, logger, data.data(), int32_t(data.size()), nullptr), 0u);
  // Three blocked writes give one line of this text; their number appears in the closing line.
  EXPECT_EQ(countLogged("   Write would have blocked"), 1);
  EXPECT_TRUE(logged("   Write was blocked 3 times"));
  EXPECT_EQ(xqk::waitsAsked(), (std::vector<int32_t>{25, 25, 25}));
  SocketAppenderMsgBuffer b = buffer(64);
  const Read r = readOne(conn.peer, b, SA_READ_WAIT);
  EXPECT_EQ(r.body, "line");
  release(b);
  close(conn);
}

TEST_F(FramedIO, ANonBlockingSendReturnsThePartialCountAtTheFirstBlockedWrite) {
  // Set before connecting. The 4 << 20 = 4194304 bytes sent below are far more than such small
  // buffers take, and nobody reads the peer, so the send has to block partway.
  tcp->control->bufferSize(4096);
  Connection conn = connect(Transport::TCP);
  conn.reader->setOption(conn.reader, XQITCP_OPT_NONBLOCKING, 1);
  const std::string data(4 << 20, 'p');
  int32_t sent = -1;
  // The status is 0 even for a partial send. A caller that passes a count must compare it with the
  // length and send the rest itself.
  ASSERT_EQ(xq4asockIOSend(&io, conn.reader, logger, data.data(), int32_t(data.size()), &sent), 0u);
  EXPECT_GT(sent, 0);
  EXPECT_LT(sent, int32_t(data.size()));
  EXPECT_EQ(countLogged("   Write would have blocked"), 1);
  // The closing count of blocked writes belongs to the waiting path; this one returns at the first
  // block.
  EXPECT_FALSE(logged("   Write was blocked 1 times"));
  // A hook-blocked first write sends nothing.
  tcp->control->blockWrites(1);
  EXPECT_EQ(xq4asockIOSend(&io, conn.reader, logger, data.data(), 10, &sent), 0u);
  // The count from the previous call is overwritten, so 0 reliably means that nothing went out.
  EXPECT_EQ(sent, 0);
  close(conn);
}

TEST_F(FramedIO, TlsContinuationsOnBothSendPaths) {
  for (XQStatus want : {XQITCP_TLS_WANT_READ, XQITCP_TLS_WANT_WRITE}) {
    Connection conn = connect(Transport::TLS);
    const std::string data = frame(9, "over tls");
    // Waiting: continued, then written whole.
    tcp->control->tlsWriteStatus(want);
    xqk::clearCaptures();
    ASSERT_EQ(xq4asockIOSend(&io, conn.reader, logger, data.data(), int32_t(data.size()), nullptr), 0u);
    char text[64];
    // The continuation is logged with its status although the send goes on to succeed.
    snprintf(text, sizeof text, "Failed to send data to the connected producer, rc=0x%x", want);
    EXPECT_TRUE(logged(text));
    SocketAppenderMsgBuffer b = buffer(64);
    Read r = readOne(conn.peer, b, SA_READ_WAIT);
    EXPECT_EQ(r.body, "over tls");
    // With a count: continued, and the call returns what went before it.
    tcp->control->tlsWriteStatus(want);
    int32_t sent = -1;
    // Success with a count of 0 means the caller has to repeat the call. The next send passes the
    // same data from its start and writes it whole.
    ASSERT_EQ(xq4asockIOSend(&io, conn.reader, logger, data.data(), int32_t(data.size()), &sent), 0u);
    EXPECT_EQ(sent, 0);
    ASSERT_EQ(xq4asockIOSend(&io, conn.reader, logger, data.data(), int32_t(data.size()), &sent), 0u);
    EXPECT_EQ(sent, int32_t(data.size()));
    // An intact frame here shows that the interrupted attempt left no stray bytes on the
    // connection.
    r = readOne(conn.peer, b, SA_READ_WAIT);
    EXPECT_EQ(r.body, "over tls");
    release(b);
    close(conn);
  }
}

// SIGPIPE ends a process by default, so reaching the status check is itself part of the proof.
TEST_F(FramedIO, SendingToAPeerThatClosedIsAStatusNeverSigpipe) {
  for (Transport t : {Transport::PAIR, Transport::TCP, Transport::TLS}) {
    SCOPED_TRACE(transportName(t));
    Connection conn = connect(t);
    xq::destroyObject(conn.peer);
    // The peer has just been destroyed; clearing the pointer keeps close from destroying it a
    // second time.
    conn.peer = nullptr;
    // A megabyte, because a short write to a closed TCP peer can still be accepted by the local
    // socket buffer and report success.
    const std::string data(1 << 20, 'z');
    const XQStatus st = xq4asockIOSend(&io, conn.reader, logger, data.data(), int32_t(data.size()), nullptr);
    EXPECT_EQ(st, XQITCP_OS_ERROR);
    close(conn);
  }
}

}  // namespace
}  // namespace xqtest
