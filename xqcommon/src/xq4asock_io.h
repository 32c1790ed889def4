// The socket appender's wire protocol: the frame header, message and
// capability ids, builders and readers of the message bodies, and the framed
// I/O over a socket of the TCP extension (read one message into a growable
// buffer, tell whether another whole message is buffered, bound a buffer,
// send with partial writes and TLS continuation).
//
// A sender writes every multi-byte field in its own byte order. A reader
// that finds SA_MAGIC_REVERSED has a peer of the other byte order: the
// reader reverses the header's id and length and keeps the magic as read;
// the body readers below reverse body fields when told the peer is reversed.
//
// Logging: every routine logs through the logger it is given. A failed
// socket operation is logged as the captured status XQITCP_OS_ERROR with two
// inserts: the operation's name (8-bit text: "tcpSockRead", "tcpSockWrite",
// "tcpSockContinueSSL") and the TCP extension's text of the error number
// (NUL-terminated XQChar text).
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/types.h"
#include "xqitcp.h"

struct SocketAppenderMsgHeader {
  uint16_t magic;   // SA_MAGIC, or SA_MAGIC_REVERSED as read from a peer of the other byte order
  uint16_t id;      // host order once read
  uint32_t length;  // body bytes; host order once read
};
static_assert(sizeof(SocketAppenderMsgHeader) == 8);
static_assert(offsetof(SocketAppenderMsgHeader, id) == 2 && offsetof(SocketAppenderMsgHeader, length) == 4);

// A connection's read buffer, or a producer's send buffer. Invariant:
// 0 <= readOffset <= fillLength <= capacity, and capacity <= maximum when a
// maximum is set (except while the unread bytes exceed it, when the
// maximum is raised to hold them). The unread bytes run from readOffset to
// fillLength. `discard` counts the bytes of a cut body that are still to be
// thrown away from the stream (reading without waiting only).
struct SocketAppenderMsgBuffer {
  uint8_t* data;  // from the owner's pool; null while capacity is 0
  int32_t maximum;  // 0: none
  int32_t capacity;
  int32_t readOffset;
  int32_t fillLength;
  int64_t discard;
};
static_assert(offsetof(SocketAppenderMsgBuffer, maximum) == 8);
static_assert(offsetof(SocketAppenderMsgBuffer, capacity) == 12);
static_assert(offsetof(SocketAppenderMsgBuffer, readOffset) == 16);
static_assert(offsetof(SocketAppenderMsgBuffer, fillLength) == 20);
static_assert(sizeof(SocketAppenderMsgBuffer) == 32);

// What the routines need of the appender: the pool in which buffers and
// error texts are allocated, and the extension's TCP extension.
struct SocketAppenderIO {
  XQPool* pool;
  XQItcpExt* tcp;
};

inline constexpr uint16_t SA_MAGIC = 0x5341;
inline constexpr uint16_t SA_MAGIC_REVERSED = 0x4153;
inline constexpr int32_t SA_HEADER_BYTES = 8;

enum SocketAppenderMsgId : uint16_t {
  SA_MSG_KEY = 1,
  SA_MSG_KEY_ACCEPTED = 2,
  SA_MSG_CAPABILITY = 3,
  SA_MSG_CAPABILITIES_COMPLETE = 4,
  SA_MSG_CONSTANT = 5,
  SA_MSG_LAYOUT = 6,
  SA_MSG_LOGGER = 7,
  SA_MSG_CONFIG_COMPLETE = 8,
  SA_MSG_EVENT_LINE = 9,
  SA_MSG_LAST = 10,  // the highest id handed to the handlers
};

enum SocketAppenderCapability : uint16_t {
  SA_CAP_CLONE_CONFIG = 1,
  SA_CAP_CONSTANTS = 2,
  SA_CAP_LOGGER_ID = 3,
  SA_CAP_MAX_MESSAGE_SIZE = 4,
  SA_CAP_NON_BLOCKING = 5,
  SA_CAP_THRESHOLD = 6,
  SA_CAP_REQUIRED = 0x8000,  // bit 15 of the capability word
  SA_CAP_ID_MASK = 0x7FFF,
};

inline constexpr int32_t SA_KEY_BODY_BYTES = 42;
inline constexpr int32_t SA_EVENT_LINE_FIXED = 11;  // the event line's fixed part
inline constexpr int32_t SA_DISCARD_PIECE = 256;    // the scratch area through which cut bodies are thrown away
inline constexpr int32_t SA_GROWTH_STEP = 1024;     // buffers grow in these steps

// Statuses of the reader.
inline constexpr XQStatus SA_IO_TRUNCATED = 0x803FE807;  // the body was cut to the buffer
inline constexpr XQStatus SA_IO_SKIPPED = 0x803FC001;    // an id of 0 or above 10: message skipped
// Reading without waiting: the stream ran dry before the message was
// complete. Nothing of it was consumed; what arrived stays in the buffer and
// the next call goes on from there.
inline constexpr XQStatus SA_IO_NOT_YET = 0x803FC005;

// How the reader waits for the bytes of a message.
enum SocketAppenderReadMode : int32_t {
  SA_READ_WAIT = 0,     // until they arrive (the producer)
  SA_READ_NO_WAIT = 1,  // never: SA_IO_NOT_YET when the stream runs dry (the consumer's listen thread)
};

// The fixed part and the fields of an event line (message 9).
struct SocketAppenderEventLine {
  int16_t dropped;
  uint8_t level;
  uint8_t pad;
  uint32_t attribute;
  // As read, sourceLength and lineLength are F and L (each text with its
  // NUL); the builder takes the texts' lengths without the NULs.
  const char* source;
  int32_t sourceLength;
  int32_t lineLength;
  const char* line;
  const char* logger;
  int32_t loggerLength;
  int32_t textLength;
  const char* text;
};

extern "C" {

XQStatus xq4asockIOReadMessage(const SocketAppenderIO* io, XQItcpSocket* socket, XQLogger* logger,
                               SocketAppenderMsgHeader* header, SocketAppenderMsgBuffer* buffer);
// The same, in the mode given.
XQStatus xq4asockIOReadMessageMode(const SocketAppenderIO* io, XQItcpSocket* socket, XQLogger* logger,
                                   SocketAppenderMsgHeader* header, SocketAppenderMsgBuffer* buffer,
                                   SocketAppenderReadMode mode);
// Makes at least count more unread bytes available, waiting as needed.
XQStatus xq4asockIORead(const SocketAppenderIO* io, XQItcpSocket* socket, XQLogger* logger, int32_t count,
                        SocketAppenderMsgBuffer* buffer);
// 1 when the unread bytes hold another whole message, else 0.
int32_t xq4asockIOCheckMore(const SocketAppenderIO* io, XQLogger* logger, const SocketAppenderMsgBuffer* buffer);
XQStatus xq4asockIOSetMaximum(XQPool* pool, XQLogger* logger, int32_t maximum, SocketAppenderMsgBuffer* buffer);
// With sent null: writes everything, waiting as needed. With sent: writes
// what the stream takes now and reports the count.
XQStatus xq4asockIOSend(const SocketAppenderIO* io, XQItcpSocket* socket, XQLogger* logger, const void* data,
                        int32_t length, int32_t* sent);

// Body fields in host order from a peer of either order.
uint16_t xq4asockGet16(const uint8_t* p, int32_t reversed);
uint32_t xq4asockGet32(const uint8_t* p, int32_t reversed);
uint64_t xq4asockGet64(const uint8_t* p, int32_t reversed);
// 1 when the header's magic says the peer's byte order differs.
int32_t xq4asockIsReversed(const SocketAppenderMsgHeader* header);

// Builders: each writes a whole frame (header and body, host order) at out
// and returns its length, or 0 when it does not fit in room.
int32_t xq4asockBuildEmpty(uint8_t* out, int32_t room, uint16_t id);
int32_t xq4asockBuildCapability(uint8_t* out, int32_t room, uint16_t word, const void* payload, int32_t payloadLength);
int32_t xq4asockBuildConstantDefinition(uint8_t* out, int32_t room, const char* name, int32_t nameLength,
                                        const char* pattern, int32_t patternLength, const char* defaultText,
                                        int32_t defaultLength);
int32_t xq4asockBuildEvaluatedConstant(uint8_t* out, int32_t room, const char* name, int32_t nameLength,
                                       const char* value, int32_t valueLength);
// From the fixed part, the texts without their NULs (sourceLength and
// lineLength count the texts here; the builder adds the NULs) and the text.
int32_t xq4asockBuildEventLine(uint8_t* out, int32_t room, const SocketAppenderEventLine* line);

// Readers of a body of length bytes: 0, or 0x803FC003 when it is malformed.
XQStatus xq4asockReadCapability(const uint8_t* body, int32_t length, int32_t reversed, uint16_t* id,
                                int32_t* required, const uint8_t** payload, int32_t* payloadLength);
// Pattern and default may be empty; a missing NUL is malformed.
XQStatus xq4asockReadConstantDefinition(const uint8_t* body, int32_t length, const char** name, int32_t* nameLength,
                                        const char** pattern, int32_t* patternLength, const char** defaultText,
                                        int32_t* defaultLength);
XQStatus xq4asockReadEvaluatedConstant(const uint8_t* body, int32_t length, const char** name, int32_t* nameLength,
                                       const char** value, int32_t* valueLength);
// The fields point into the body; the source and line fields must each end
// with their NUL, and the logger name length must not be negative.
XQStatus xq4asockReadEventLine(const uint8_t* body, int32_t length, int32_t reversed, SocketAppenderEventLine* line);

}  // extern "C"
