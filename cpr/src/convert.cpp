// Conversions between XQChar text, UTF-8, the session encoding and any
// encoding the kernel knows.
//
// Towards XQChar, and towards a given encoding, the transcoder runs first
// with no room and says how much it needs; the output is allocated for that
// and converted once more. Towards the session encoding, UTF-8 and with a
// caller's transcoder, the source is measured first; a conversion that still
// comes out short is grown to the reported size and run a third time.
#include <cstring>

#include "pool.h"
#include "xq/chars.h"
#include "xq/nls.h"
#include "xq/services.h"

using namespace xq;

namespace cpr {

namespace {

// Gives null while there is no kernel handle. firstSet passes that on, and the conversions then
// answer XQS_UNSUPPORTED.
void** localeBlock() {
  XQHndlp h = Exported_XQHandle;
  return h ? serviceData<void*>(h, K_LOCALE_BLOCK) : nullptr;
}

// The words from word to word + count - 1 are alternatives in order of preference: the first one
// that is set wins. The transcoder stays the property of the locale block, so users of it must not
// destroy it.
XQTranscoder* firstSet(int word, int count) {
  void** block = localeBlock();
  if (!block) return nullptr;
  for (int i = 0; i < count; ++i)
    if (block[word + i]) return static_cast<XQTranscoder*>(block[word + i]);
  return nullptr;
}

// The size field counts only while its flag is set; without the flag the answer is 0, not whatever
// the field holds.
int64_t reportedSize(const XQConvRecord& rec) { return (rec.flags & XQ_CONV_SIZE_REPORTED) ? rec.size : 0; }

// The record and the count are reset before every run. A repeated run would otherwise be judged by
// the size or flags the run before it left behind.
XQStatus convert(XQTranscoder* tp, const void* src, int64_t srcBytes, void* target, int64_t room, int64_t* written,
                 XQConvRecord* rec) {
  *rec = XQConvRecord{};
  *written = 0;
  return tp->transcode(tp, src, srcBytes, target, room, written, rec);
}

// Hands a complete output back terminated (a 0 code unit after the whole
// characters towards XQChar, a 0 byte otherwise); frees it otherwise.
XQStatus finish(XQPool* pool, char* block, int64_t written, XQStatus st, bool toXQChar, void** out,
                int64_t* outLen) {
  // An incomplete block never reaches the caller. It goes back to the pool, and *out keeps the
  // null that clear() stored.
  if (!complete(st)) {
    poolFree(pool, block);
    return st;
  }
  if (toXQChar) {
    const XQChar zero = 0;
    // Rounding down to whole characters puts the terminator over any trailing fragment: 10 bytes
    // written give offset 8 and a length of 2. The four spare bytes allocated by transcodeFirst
    // keep this inside the block.
    std::memcpy(block + written / 4 * 4, &zero, sizeof zero);
  } else {
    block[written] = 0;
  }
  *out = block;
  // The length leaves out the terminator and is in characters towards XQChar, in bytes otherwise.
  if (outLen) *outLen = toXQChar ? written / 4 : written;
  return st;
}

// Called before the arguments are checked, so every later failure leaves the caller with null and
// 0 instead of old values. Either pointer may be null.
template <class T>
void clear(T** out, int64_t* outLen) {
  if (out) *out = nullptr;
  if (outLen) *outLen = 0;
}

XQStatus checkArgs(XQPool* pool, const void* out, int64_t srcLen) {
  return !pool || !out || srcLen < 0 ? XQS_INVALID : 0;
}

// Transcodes with no room, then into a block of the reported size.
XQStatus transcodeFirst(XQPool* pool, XQTranscoder* tp, void** out, int64_t* outLen, const void* src,
                        int64_t srcBytes, bool toXQChar) {
  if (!tp) return XQS_UNSUPPORTED;
  const int64_t terminator = toXQChar ? 4 : 1;
  XQConvRecord rec;
  int64_t written;
  // The sizing run. Three outcomes matter: "too small" brings the size needed, a complete status
  // with nothing written means an empty result, and anything else goes back to the caller before a
  // block is taken.
  XQStatus st = convert(tp, src, srcBytes, nullptr, 0, &written, &rec);
  int64_t need = 0;
  if (st == XQS_UTF8_TARGET_SMALL) {
    need = reportedSize(rec);
  } else if (!complete(st) || written != 0) {
    return st;
  }
  // An empty result still gets a block, holding just the terminator, so success never yields a
  // null pointer.
  auto* block = static_cast<char*>(poolAlloc(pool, static_cast<size_t>(need + terminator)));
  if (!block) return XQS_NOMEM;
  // Skipped for an empty result, whose status from the sizing run is already final. After "too
  // small" the run is always repeated, because finish() would otherwise judge the sizing status
  // and free the block.
  if (need > 0 || st == XQS_UTF8_TARGET_SMALL) st = convert(tp, src, srcBytes, block, need, &written, &rec);
  return finish(pool, block, written, st, toXQChar, out, outLen);
}

// Measures, converts, and on a short result grows and converts again.
XQStatus measureFirst(XQPool* pool, XQTranscoder* tp, void** out, int64_t* outLen, const void* src,
                      int64_t srcBytes) {
  if (!tp) return XQS_UNSUPPORTED;
  int64_t measured = 0;
  XQStatus st = tp->measure(tp, src, srcBytes, &measured);
  if (st != 0) return st;
  // The extra byte is for the 0 that finish() puts at block[written]; the transcoder is told only
  // about the measured bytes.
  auto* block = static_cast<char*>(poolAlloc(pool, static_cast<size_t>(measured + 1)));
  if (!block) return XQS_NOMEM;
  XQConvRecord rec;
  int64_t written;
  st = convert(tp, src, srcBytes, block, measured, &written, &rec);
  if (st == XQS_UTF8_TARGET_SMALL) {
    const int64_t need = reportedSize(rec);
    // block keeps its old value until the new pointer is known to be good, so the old memory can
    // still be freed when growing fails.
    auto* grown = static_cast<char*>(poolRealloc(pool, block, static_cast<size_t>(need + 1)));
    if (!grown) {
      poolFree(pool, block);
      return XQS_NOMEM;
    }
    block = grown;
    // There is no further retry. If this run falls short too, finish() frees the block and returns
    // the status.
    st = convert(tp, src, srcBytes, block, need, &written, &rec);
  }
  return finish(pool, block, written, st, false, out, outLen);
}

XQNLS* nls() { return nlsObject(Exported_XQHandle); }

// Null when there is no NLS object, so callers test the function before they call it.
template <class Fn>
Fn nlsSlot(int slot) {
  XQNLS* n = nls();
  return n ? slotFn<Fn>(n, slot) : nullptr;
}

// The transcode-first passes with a transcoder made for the call, destroyed after it.
XQStatus transcodeWithMade(XQPool* pool, XQTranscoder* tp, void** out, int64_t* outLen, const void* src,
                           int64_t srcBytes, bool toXQChar) {
  const XQStatus st = transcodeFirst(pool, tp, out, outLen, src, srcBytes, toXQChar);
  // The output lies in the caller's pool, not in the transcoder, so it outlives this call.
  destroyObject(tp);
  return st;
}

}  // namespace

XQTranscoder* sessionToXQChar() {
  return firstSet(LOCALE_BLOCK_SESSION_TO_XQCHAR, LOCALE_BLOCK_SESSION_TO_XQCHAR_WORDS);
}

XQTranscoder* sessionFromXQChar() {
  return firstSet(LOCALE_BLOCK_SESSION_FROM_XQCHAR, LOCALE_BLOCK_SESSION_FROM_XQCHAR_WORDS);
}

// Converts into the caller's buffer, with no allocation and no terminator. *needed receives the
// reported size when the room is too small, otherwise the bytes written; it is left untouched when
// the session has no transcoder, so callers set it beforehand.
XQStatus sessionFromXQCharInto(char* buffer, int64_t room, const XQChar* src, int64_t srcLen, int64_t* written,
                               int64_t* needed) {
  *written = 0;
  XQTranscoder* tp = sessionFromXQChar();
  if (!tp) return XQS_UNSUPPORTED;
  XQConvRecord rec;
  // Transcoders count bytes while srcLen counts characters of four bytes: 5 characters are passed
  // as 20.
  const XQStatus st = convert(tp, src, srcLen * 4, buffer, room, written, &rec);
  if (needed) *needed = st == XQS_UTF8_TARGET_SMALL ? reportedSize(rec) : *written;
  return st;
}

}  // namespace cpr

using namespace cpr;

extern "C" {

XQStatus cpr_toWstring_u8(XQPool* pool, XQChar** out, int64_t* outLen, const char* src, int64_t srcLen) {
  clear(out, outLen);
  if (XQStatus st = checkArgs(pool, out, srcLen)) return st;
  auto* tp = static_cast<XQTranscoder*>(xqzGetTpFromUTF8(Exported_XQHandle));
  // srcLen is already in bytes here; the final true selects the four-byte terminator and a result
  // length in characters.
  return transcodeFirst(pool, tp, reinterpret_cast<void**>(out), outLen, src, srcLen, true);
}

XQStatus cpr_toWstring(XQPool* pool, XQChar** out, int64_t* outLen, const char* src, int64_t srcLen) {
  clear(out, outLen);
  if (XQStatus st = checkArgs(pool, out, srcLen)) return st;
  return transcodeFirst(pool, sessionToXQChar(), reinterpret_cast<void**>(out), outLen, src, srcLen, true);
}

XQStatus cpr_toWstring_cei(XQPool* pool, XQChar** out, int64_t* outLen, const char* src, int64_t srcLen,
                           int32_t encoding) {
  clear(out, outLen);
  if (XQStatus st = checkArgs(pool, out, srcLen)) return st;
  auto make = nlsSlot<NlsTPCreateToXQCharFn>(NLS_TP_CREATE_TO_XQCHAR);
  // Without an NLS object a null transcoder is passed on, which transcodeFirst turns into
  // XQS_UNSUPPORTED.
  return transcodeWithMade(pool, make ? make(nls(), encoding, 0, nullptr) : nullptr, reinterpret_cast<void**>(out),
                           outLen, src, srcLen, true);
}

XQStatus cpr_toNstring_cei(XQPool* pool, char** out, int64_t* outLen, const XQChar* src, int64_t srcLen,
                           int32_t encoding) {
  clear(out, outLen);
  if (XQStatus st = checkArgs(pool, out, srcLen)) return st;
  auto make = nlsSlot<NlsTPCreateFromXQCharFn>(NLS_TP_CREATE_FROM_XQCHAR);
  return transcodeWithMade(pool, make ? make(nls(), encoding, 0, nullptr) : nullptr, reinterpret_cast<void**>(out),
                           outLen, src, srcLen * 4, false);
}

XQStatus cpr_toNstring(XQPool* pool, char** out, int64_t* outLen, const XQChar* src, int64_t srcLen) {
  clear(out, outLen);
  if (XQStatus st = checkArgs(pool, out, srcLen)) return st;
  // A length of 0 means "up to the terminator", so src must then be a terminated string.
  // cpr_toU8string has no such rule: there 0 converts nothing.
  if (srcLen == 0) srcLen = skStrTLen(src);
  return measureFirst(pool, sessionFromXQChar(), reinterpret_cast<void**>(out), outLen, src, srcLen * 4);
}

XQStatus cpr_toU8string(XQPool* pool, char** out, int64_t* outLen, const XQChar* src, int64_t srcLen) {
  clear(out, outLen);
  if (XQStatus st = checkArgs(pool, out, srcLen)) return st;
  auto* tp = static_cast<XQTranscoder*>(xqzGetTpToUTF8(Exported_XQHandle));
  return measureFirst(pool, tp, reinterpret_cast<void**>(out), outLen, src, srcLen * 4);
}

// *size is the room on entry and the bytes written on return. No terminator is added, and when the
// room is too small the size needed is not passed on.
XQStatus cpr_toNstring2(char* buffer, int64_t* size, const XQChar* src, int64_t srcLen) {
  if (!size || *size < 0 || srcLen < 0) return XQS_INVALID;
  int64_t written = 0;
  const XQStatus st = sessionFromXQCharInto(buffer, *size, src, srcLen, &written, nullptr);
  *size = written;
  return st;
}

XQStatus cpr_transcode(XQPool* pool, XQTranscoder* tp, void** out, int64_t* outLen, const void* src,
                       int64_t srcLen) {
  clear(out, outLen);
  if (XQStatus st = checkArgs(pool, out, srcLen)) return st;
  // The transcoder remains the caller's; nothing here destroys it.
  return measureFirst(pool, tp, out, outLen, src, srcLen);
}

XQStatus cpr_transcodeCei(XQPool* pool, int32_t sourceEncoding, int32_t targetEncoding, void** out,
                          int64_t* outLen, const void* src, int64_t srcLen) {
  // cpr_transcode clears the outputs again, but the return for a missing transcoder comes before
  // that call and relies on this one.
  clear(out, outLen);
  if (XQStatus st = checkArgs(pool, out, srcLen)) return st;
  auto make = nlsSlot<NlsTPCreateFn>(NLS_TP_CREATE);
  XQTranscoder* tp = make ? make(nls(), sourceEncoding, targetEncoding, 0, nullptr) : nullptr;
  if (!tp) return XQS_UNSUPPORTED;
  const XQStatus st = cpr_transcode(pool, tp, out, outLen, src, srcLen);
  destroyObject(tp);
  return st;
}

}  // extern "C"
