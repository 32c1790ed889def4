// Builders and readers of the socket appender's message bodies.
#include <cstring>

#include "xq/hot.h"
#include "xq/status.h"
#include "xq4asock_io.h"

namespace {

// Numbers are stored in the writer's own byte order and a reader swaps them when its reversed
// argument is set. The copy goes through memcpy because fields may sit at unaligned offsets, such
// as the event line's 32-bit attribute at body offset 6.
void put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The header of a frame whose body is length bytes, when it fits in room.
bool putHeader(uint8_t* out, int32_t room, uint16_t id, int64_t length) {
  // The length bound comes before the room test, so the sum cannot overflow and callers can return
  // header plus body as int32_t. On refusal nothing is written.
  if (!out || length < 0 || length > INT32_MAX - SA_HEADER_BYTES || room < SA_HEADER_BYTES + length) return false;
  // The length field counts the body alone, without the header.
  const SocketAppenderMsgHeader h{SA_MAGIC, id, uint32_t(length)};
  std::memcpy(out, &h, sizeof h);
  return true;
}

// Position of the first NUL in [p, p + length), or -1.
int32_t nulAt(const uint8_t* p, int32_t length) {
  // An empty range gives -1 without calling memchr, which covers a body that ends right at its
  // first NUL.
  const void* z = length > 0 ? std::memchr(p, 0, size_t(length)) : nullptr;
  return z ? int32_t(static_cast<const uint8_t*>(z) - p) : -1;
}

}  // namespace

extern "C" {

// On a little-endian host the bytes 01 02 read as 0x0201, or as 0x0102 when reversed is non-zero.
// There is no bounds check here, so callers must compare the body length first.
XQ_HOT
uint16_t xq4asockGet16(const uint8_t* p, int32_t reversed) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return reversed ? __builtin_bswap16(v) : v;
}
uint32_t xq4asockGet32(const uint8_t* p, int32_t reversed) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return reversed ? __builtin_bswap32(v) : v;
}
uint64_t xq4asockGet64(const uint8_t* p, int32_t reversed) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return reversed ? __builtin_bswap64(v) : v;
}
// Zero covers a native header, an unknown magic and a null pointer alike, so it does not prove the
// header valid.
XQ_HOT
int32_t xq4asockIsReversed(const SocketAppenderMsgHeader* header) {
  return header && header->magic == SA_MAGIC_REVERSED ? 1 : 0;
}

int32_t xq4asockBuildEmpty(uint8_t* out, int32_t room, uint16_t id) {
  return putHeader(out, room, id, 0) ? SA_HEADER_BYTES : 0;
}

// Returns the whole frame's size, or 0 when refused. A 5-byte payload makes a body of 7, as the
// word takes the first 2.
int32_t xq4asockBuildCapability(uint8_t* out, int32_t room, uint16_t word, const void* payload, int32_t payloadLength) {
  if (payloadLength < 0 || (!payload && payloadLength > 0)) return 0;
  const int64_t body = 2 + int64_t(payloadLength);
  if (!putHeader(out, room, SA_MSG_CAPABILITY, body)) return 0;
  put16(out + SA_HEADER_BYTES, word);
  if (payloadLength > 0) std::memcpy(out + SA_HEADER_BYTES + 2, payload, size_t(payloadLength));
  return int32_t(SA_HEADER_BYTES + body);
}

// The body is name, NUL, pattern, NUL, default text. The default has no NUL of its own and runs to
// the end of the body. Name and pattern must hold no NUL, since the reader splits at the first two
// it meets.
int32_t xq4asockBuildConstantDefinition(uint8_t* out, int32_t room, const char* name, int32_t nameLength,
                                        const char* pattern, int32_t patternLength, const char* defaultText,
                                        int32_t defaultLength) {
  // Lengths are cast to size_t for the copies below, where a negative one would become huge.
  if (nameLength < 0 || patternLength < 0 || defaultLength < 0) return 0;
  const int64_t body = int64_t(nameLength) + patternLength + 2 + defaultLength;
  if (!putHeader(out, room, SA_MSG_CONSTANT, body)) return 0;
  uint8_t* p = out + SA_HEADER_BYTES;
  if (nameLength) std::memcpy(p, name, size_t(nameLength));
  p += nameLength;
  *p++ = 0;
  if (patternLength) std::memcpy(p, pattern, size_t(patternLength));
  p += patternLength;
  *p++ = 0;
  if (defaultLength) std::memcpy(p, defaultText, size_t(defaultLength));
  return int32_t(SA_HEADER_BYTES + body);
}

// Uses the same message id and layout as a definition, with the value in the pattern's place and
// an empty default.
int32_t xq4asockBuildEvaluatedConstant(uint8_t* out, int32_t room, const char* name, int32_t nameLength,
                                       const char* value, int32_t valueLength) {
  return xq4asockBuildConstantDefinition(out, room, name, nameLength, value, valueLength, nullptr, 0);
}

XQ_HOT
int32_t xq4asockBuildEventLine(uint8_t* out, int32_t room, const SocketAppenderEventLine* e) {
  // Source and line lengths are stored in one byte with their NUL counted, so 254 becomes 255, the
  // largest that fits. The reader takes the logger length as signed 16 bits, hence INT16_MAX.
  if (!e || e->sourceLength < 0 || e->sourceLength > 254 || e->lineLength < 0 || e->lineLength > 254 ||
      e->loggerLength < 0 || e->loggerLength > INT16_MAX || e->textLength < 0)
    return 0;
  const int32_t f = e->sourceLength + 1, l = e->lineLength + 1;
  const int64_t body = int64_t(SA_EVENT_LINE_FIXED) + f + l + e->loggerLength + e->textLength;
  if (!putHeader(out, room, SA_MSG_EVENT_LINE, body)) return 0;
  uint8_t* p = out + SA_HEADER_BYTES;
  // Offsets in the fixed part are dropped 0, source length 2, line length 3, logger length 4,
  // attribute 6 and level 10. The text length is not stored, because the reader derives it from
  // the body length.
  put16(p, uint16_t(e->dropped));
  p[2] = uint8_t(f);
  p[3] = uint8_t(l);
  put16(p + 4, uint16_t(e->loggerLength));
  put32(p + 6, e->attribute);
  p[10] = e->level;
  p += SA_EVENT_LINE_FIXED;
  if (e->sourceLength) std::memcpy(p, e->source, size_t(e->sourceLength));
  // Written even for an empty source, because the reader refuses a stored length below 1.
  p[e->sourceLength] = 0;
  p += f;
  if (e->lineLength) std::memcpy(p, e->line, size_t(e->lineLength));
  p[e->lineLength] = 0;
  p += l;
  if (e->loggerLength) std::memcpy(p, e->logger, size_t(e->loggerLength));
  p += e->loggerLength;
  if (e->textLength) std::memcpy(p, e->text, size_t(e->textLength));
  return int32_t(SA_HEADER_BYTES + body);
}

// The payload points into body without a copy, so it lives as long as that buffer. The reversed
// flag affects the leading word, while the payload bytes are handed on as received.
XQStatus xq4asockReadCapability(const uint8_t* body, int32_t length, int32_t reversed, uint16_t* id,
                                int32_t* required, const uint8_t** payload, int32_t* payloadLength) {
  if (!body || length < 2 || !id || !required || !payload || !payloadLength) return XQS_INVALID;
  const uint16_t word = xq4asockGet16(body, reversed);
  *id = word & SA_CAP_ID_MASK;
  *required = (word & SA_CAP_REQUIRED) ? 1 : 0;
  *payload = body + 2;
  *payloadLength = length - 2;
  return 0;
}

// Name and pattern are terminated inside body, but the default text is not and needs its length.
// No reversed flag is taken, as the body holds no numbers.
XQStatus xq4asockReadConstantDefinition(const uint8_t* body, int32_t length, const char** name, int32_t* nameLength,
                                        const char** pattern, int32_t* patternLength, const char** defaultText,
                                        int32_t* defaultLength) {
  if (!body || length < 0 || !name || !nameLength || !pattern || !patternLength) return XQS_INVALID;
  const int32_t n = nulAt(body, length);
  if (n < 0) return XQS_INVALID;
  const int32_t p = nulAt(body + n + 1, length - n - 1);
  if (p < 0) return XQS_INVALID;
  *name = reinterpret_cast<const char*>(body);
  *nameLength = n;
  *pattern = reinterpret_cast<const char*>(body + n + 1);
  *patternLength = p;
  // For "a", NUL, "%m", NUL, "x" the length is 6, n is 1 and p is 2, which leaves 1 for the
  // default.
  const int32_t rest = length - n - 1 - p - 1;
  if (defaultText) *defaultText = reinterpret_cast<const char*>(body + n + 1 + p + 1);
  if (defaultLength) *defaultLength = rest;
  return 0;
}

XQStatus xq4asockReadEvaluatedConstant(const uint8_t* body, int32_t length, const char** name, int32_t* nameLength,
                                       const char** value, int32_t* valueLength) {
  return xq4asockReadConstantDefinition(body, length, name, nameLength, value, valueLength, nullptr, nullptr);
}

// The texts point into body. The returned source and line lengths include the NUL, unlike those
// the builder takes: a source of 3 characters comes back as 4.
XQ_HOT
XQStatus xq4asockReadEventLine(const uint8_t* body, int32_t length, int32_t reversed, SocketAppenderEventLine* e) {
  if (!body || !e || length < SA_EVENT_LINE_FIXED) return XQS_INVALID;
  const int32_t f = body[2], l = body[3];
  const int16_t n = int16_t(xq4asockGet16(body + 4, reversed));
  // A zero length would make the terminator test below look at the byte before its field.
  if (f < 1 || l < 1 || n < 0) return XQS_INVALID;
  const int64_t fixed = int64_t(SA_EVENT_LINE_FIXED) + f + l + n;
  // Must precede any look at the texts, whose positions come from lengths in the message. The
  // caller's struct is not written until every check has passed.
  if (fixed > length) return XQS_INVALID;
  const uint8_t* source = body + SA_EVENT_LINE_FIXED;
  const uint8_t* line = source + f;
  // The texts are used as terminated strings: each must end with its NUL.
  if (source[f - 1] != 0 || line[l - 1] != 0) return XQS_INVALID;
  e->dropped = int16_t(xq4asockGet16(body, reversed));
  e->level = body[10];
  e->pad = 0;
  e->attribute = xq4asockGet32(body + 6, reversed);
  e->source = reinterpret_cast<const char*>(source);
  e->sourceLength = f;
  e->line = reinterpret_cast<const char*>(line);
  e->lineLength = l;
  e->logger = reinterpret_cast<const char*>(line + l);
  e->loggerLength = n;
  e->text = reinterpret_cast<const char*>(body + fixed);
  // The text is whatever remains, possibly nothing, and has no terminator.
  e->textLength = int32_t(length - fixed);
  return 0;
}

}  // extern "C"
