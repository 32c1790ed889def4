// Running a compiled pattern for matching and substitution: the subject
// checks, the run on the record's own interpreter, and the positions of a
// match in bytes and characters.
#pragma once

#include <cstdint>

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
class PrxCharCounter {
 public:
  explicit PrxCharCounter(const char* text) : text_(text) {}
  int64_t before(int64_t offset) {
    if (offset >= at_) {
      chars_ += count(text_ + at_, offset - at_);
    } else {
      chars_ -= count(text_ + offset, at_ - offset);
    }
    at_ = offset;
    return chars_;
  }

 private:
  // A few bytes are counted here, more by the runtime: in well-formed text
  // every byte but a continuation byte starts a character.
  static int64_t count(const char* p, int64_t n) {
    if (n > kShort) return xqzsu8NumChars(p, n);
    int64_t chars = 0;
    for (int64_t i = 0; i < n; ++i) chars += (static_cast<unsigned char>(p[i]) & 0xC0) != 0x80;
    return chars;
  }
  enum { kShort = 32 };
  const char* text_;
  int64_t at_ = 0;
  int64_t chars_ = 0;
};

// The character offsets of the record's last match, from its byte offsets.
void prxRefreshCharOffsets(XQEPrxInfo* rec, PrxCharCounter& counter);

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
