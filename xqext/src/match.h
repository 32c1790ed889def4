// Running a compiled pattern for matching and substitution: the subject
// checks, the run on the record's own interpreter, and the positions of a
// match in bytes and characters.
#pragma once

#include <cstdint>
#include <cstring>

#include "xq/utf8.h"
#include "xqeprx.h"

// Where matching starts. 0 with *start set, or with *start null when the
// resume point lies beyond the subject (no match); 0x9A3FF002 without a
// subject; 0x803FC003 when the subject is not well-formed UTF-8, its length
// is negative, or the resume point falls inside a character. Perl's engine
// assumes well-formed text and a start on a character boundary.
XQStatus prxSubjectStart(const XQEPrxRequest* req, bool useResumePoint, const char** start);

// Runs the record's pattern from start to end, with strbeg the subject
// start; the caller holds the record's interpreter. 1 matched, 0 not (also
// for a null start, with 0x9A3FF002), -1 Perl raised an error (0x9A3FF016
// and its first line in the request). \G stands at start, and a match that
// would begin before start is none. On a match, offsets and *lastParen as
// prxExec gives them.
int xqeprxExec(XQEPrxExt* ext, XQEPrxInfo* rec, const char* start, const char* end, const char* strbeg,
               int64_t minend, uint32_t flags, int64_t* offsets, int32_t* lastParen, XQEPrxRequest* req);

// Characters before byte offsets of a well-formed text, counted on from the
// offset asked last, so that offsets asked in rising order cost one pass.
// An ASCII start, where characters and bytes are the same, is found a word
// at a time and never counted.
class PrxCharCounter {
 public:
  PrxCharCounter(const char* text, int64_t bytes) : text_(text), end_(text + bytes) {}
  int64_t before(int64_t offset) {
    if (offset <= ascii_) return offset;
    if (at_ <= ascii_) {
      extendAscii(offset);
      at_ = chars_ = ascii_;
      if (offset <= ascii_) return offset;
    }
    if (offset > at_) {
      chars_ += count(text_ + at_, offset - at_);
    } else {
      chars_ -= count(text_ + offset, at_ - offset);
    }
    at_ = offset;
    return chars_;
  }

 private:
  // Moves the end of the ASCII start on, up to offset or a little beyond.
  void extendAscii(int64_t offset) {
    constexpr uint64_t kHigh = 0x8080808080808080u;
    while (ascii_ < offset && end_ - (text_ + ascii_) >= 8) {
      const uint64_t high = word(text_ + ascii_) & kHigh;
      if (high) {
        ascii_ += __builtin_ctzll(high) / 8;
        return;
      }
      ascii_ += 8;
    }
    while (ascii_ < offset && static_cast<unsigned char>(text_[ascii_]) < 0x80) ++ascii_;
  }
  // A few bytes are counted here, eight at a time, more by the runtime: in
  // well-formed text every byte but a continuation byte starts a character.
  // Every word read lies inside the text.
  int64_t count(const char* p, int64_t n) const {
    if (n > kShort) return xqzsu8NumChars(p, n);
    int64_t continuations = 0;
    int64_t left = n;
    for (; left >= 8; p += 8, left -= 8) continuations += continuationsIn(word(p));
    if (left > 0) {
      const int shift = static_cast<int>(8 * (8 - left));
      if (end_ - p >= 8) {
        // The bytes wanted are the word's first (lowest) ones.
        continuations += continuationsIn(word(p) << shift);
      } else if (p + left - text_ >= 8) {
        // ... or the last (highest) ones of the word that ends with them.
        continuations += continuationsIn(word(p + left - 8) >> shift);
      } else {
        for (int64_t i = 0; i < left; ++i) continuations += (static_cast<unsigned char>(p[i]) & 0xC0) == 0x80;
      }
    }
    return n - continuations;
  }
  static uint64_t word(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  }
  // Continuation bytes (10xxxxxx) of a word; bytes shifted in are zero.
  static int64_t continuationsIn(uint64_t w) {
    const uint64_t high = (w & ~(w << 1)) & 0x8080808080808080u;
    // One bit per byte at bit 7: gathered into the top byte.
    return static_cast<int64_t>(((high >> 7) * 0x0101010101010101u) >> 56);
  }
  enum { kShort = 32 };
  const char* text_;
  const char* end_;
  int64_t ascii_ = 0;  // the text's first ascii_ bytes are ASCII
  int64_t at_ = 0;
  int64_t chars_ = 0;
};

// The character offsets of the record's last match, from its byte offsets.
// The record's fields are read once: the stores below may alias them for
// the compiler.
inline void prxRefreshCharOffsets(XQEPrxInfo* rec, PrxCharCounter& counter) {
  const int32_t groups = rec->groups;
  const int64_t* b = rec->byteOffsets;
  int64_t* c = rec->charOffsets;
  for (int32_t i = 0; i <= groups; ++i, b += 3, c += 3) {
    const int64_t start = b[0], end = b[1];
    if (start == -1) {
      c[0] = c[1] = -1;
      continue;
    }
    c[0] = counter.before(start);
    c[1] = counter.before(end > start ? end : start);
  }
}

// Offsets of one match: the record's own arrays for a request by id, else
// a scratch array of the same shape.
class PrxOffsets {
 public:
  PrxOffsets(XQEPrxExt* ext, XQEPrxInfo* rec, bool byId);
  ~PrxOffsets();
  PrxOffsets(const PrxOffsets&) = delete;
  PrxOffsets& operator=(const PrxOffsets&) = delete;
  int64_t* get() const { return offsets_; }

 private:
  enum { kLocalGroups = 16 };
  XQPool* pool_;
  int64_t local_[kLocalGroups * 3];
  int64_t* offsets_;
  bool owned_ = false;
};
