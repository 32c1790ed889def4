// Text between UTF-8 and Java's own form of it, and the copy of a Java
// string's text into a pool.
#include <cstring>

#include "xq/status.h"
#include "xqjsetout.h"

using namespace xq;

namespace {

bool continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// A well-formed four-byte sequence at p (n bytes left): its code point, or 0.
uint32_t fourByte(const uint8_t* p, size_t n) {
  // The length is tested first, so p[1] to p[3] are not read beyond the n bytes.
  if (n < 4 || p[0] < 0xF0 || p[0] > 0xF4 || !continuation(p[1]) || !continuation(p[2]) || !continuation(p[3]))
    return 0;
  const uint32_t c = (uint32_t(p[0] & 0x07) << 18) | (uint32_t(p[1] & 0x3F) << 12) | (uint32_t(p[2] & 0x3F) << 6) |
                     uint32_t(p[3] & 0x3F);
  // The range test rejects what the lead byte lets through: overlong forms such as F0 80 80 80 and
  // values above 0x10FFFF such as F4 90 80 80. A valid result is at least 0x10000, so 0 is free to
  // mean "none".
  return c >= 0x10000 && c <= 0x10FFFF ? c : 0;
}

// A surrogate written as three bytes at p (n bytes left): its value, or 0.
uint32_t surrogate(const uint8_t* p, size_t n) {
  // After ED, a second byte of A0 to BF gives exactly D800 to DFFF: ED A0 80 is 0xD800.
  if (n < 3 || p[0] != 0xED || (p[1] & 0xE0) != 0xA0 || !continuation(p[2])) return 0;
  return 0xD000 | (uint32_t(p[1] & 0x3F) << 6) | uint32_t(p[2] & 0x3F);
}

void putThree(uint8_t* out, uint32_t c) {
  out[0] = uint8_t(0xE0 | (c >> 12));
  out[1] = uint8_t(0x80 | ((c >> 6) & 0x3F));
  out[2] = uint8_t(0x80 | (c & 0x3F));
}

// A null pool counts as a failed allocation. The zero fill matters to jniNewString, which writes
// no terminator of its own.
void* poolAlloc(XQPool* pool, size_t bytes) {
  return pool ? slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, bytes, POOL_ZERO_FILL) : nullptr;
}
void poolFree(XQPool* pool, void* block) {
  if (pool && block) slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, block);
}

}  // namespace

jstring jniNewString(JNIEnv* env, XQPool* pool, const char* utf8) {
  if (!utf8) return nullptr;
  const auto* in = reinterpret_cast<const uint8_t*>(utf8);
  const size_t n = std::strlen(utf8);
  size_t fours = 0;
  // Stepping by single bytes counts no sequence twice, because a continuation byte cannot be a
  // lead byte.
  for (size_t i = 0; i < n; ++i)
    if (fourByte(in + i, n - i)) ++fours;
  if (!fours) return env->NewStringUTF(utf8);
  // Each four-byte sequence becomes a pair of three-byte surrogates.
  auto* out = static_cast<uint8_t*>(poolAlloc(pool, n + 2 * fours + 1));
  if (!out) {
    // The caller gets null with a Java exception pending; if the class is not found, the exception
    // from FindClass stays instead.
    jclass oom = env->FindClass("java/lang/OutOfMemoryError");
    if (oom) env->ThrowNew(oom, "no room for the text");
    env->DeleteLocalRef(oom);
    return nullptr;
  }
  size_t o = 0;
  for (size_t i = 0; i < n;) {
    if (const uint32_t c = fourByte(in + i, n - i)) {
      // U+1F600, for example, leaves 0xF600 after the subtraction: the high half is 0xD83D and the
      // low half 0xDE00, written as ED A0 BD ED B8 80.
      putThree(out + o, 0xD800 + ((c - 0x10000) >> 10));
      putThree(out + o + 3, 0xDC00 + ((c - 0x10000) & 0x3FF));
      o += 6;
      i += 4;
    } else {
      out[o++] = in[i++];
    }
  }
  jstring s = env->NewStringUTF(reinterpret_cast<const char*>(out));
  poolFree(pool, out);
  return s;
}

// Rewrites the text in place and returns the new length. A pair shrinks from six bytes to four and
// the other cases keep their size, so o never passes i and no unread byte is overwritten. The
// caller sets the terminator.
size_t jniFromJavaUtf8(char* text, size_t length) {
  auto* p = reinterpret_cast<uint8_t*>(text);
  if (!std::memchr(p, 0xED, length)) return length;
  size_t o = 0;
  for (size_t i = 0; i < length;) {
    const uint32_t high = surrogate(p + i, length - i);
    if (!high) {
      p[o++] = p[i++];
      continue;
    }
    // A nonzero high means at least three bytes were left, so the subtraction cannot wrap.
    const uint32_t low = high < 0xDC00 ? surrogate(p + i + 3, length - i - 3) : 0;
    if (low >= 0xDC00) {
      const uint32_t c = 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
      p[o] = uint8_t(0xF0 | (c >> 18));
      p[o + 1] = uint8_t(0x80 | ((c >> 12) & 0x3F));
      p[o + 2] = uint8_t(0x80 | ((c >> 6) & 0x3F));
      p[o + 3] = uint8_t(0x80 | (c & 0x3F));
      o += 4;
      i += 6;
    } else {
      // U+FFFD also takes three bytes. Only the first surrogate is consumed, so a high one
      // followed by a valid pair leaves that pair intact.
      putThree(p + o, 0xFFFD);  // an unpaired surrogate
      o += 3;
      i += 3;
    }
  }
  return o;
}

// A null or empty string answers 0 with *out still null, so callers must test *out as well as the
// status.
XQStatus jniCopyString(JNIEnv* env, jstring s, XQPool* pool, char** out, uint64_t* outLength) {
  *out = nullptr;
  *outLength = 0;
  if (!s) return 0;
  const jsize n = env->GetStringUTFLength(s);
  if (n <= 0) return 0;
  const char* chars = env->GetStringUTFChars(s, nullptr);
  if (!chars) return XQS_UNAVAILABLE;
  auto* copy = static_cast<char*>(poolAlloc(pool, size_t(n) + 1));
  if (copy) {
    // The conversion works on the copy, since the characters from GetStringUTFChars must not be
    // modified.
    std::memcpy(copy, chars, size_t(n));
    *outLength = jniFromJavaUtf8(copy, size_t(n));
    copy[*outLength] = 0;
    *out = copy;
  }
  env->ReleaseStringUTFChars(s, chars);
  return copy ? 0 : XQS_NOMEM;
}

int32_t jniStringMethod(const JniModule& m, JNIEnv* env, XQJnl* jnl, XQPool* pool, jclass cls, jobject obj,
                        const char* method, const char* className, char** out, uint64_t* outLength) {
  *out = nullptr;
  *outLength = 0;
  jmethodID id = jniMethod(m, env, jnl, cls, className, method, "()Ljava/lang/String;", false);
  if (!id) return -1;
  auto result = static_cast<jstring>(env->CallObjectMethod(obj, id));
  if (env->ExceptionCheck() || !result) {  // an exception it raised stays for the caller
    env->DeleteLocalRef(result);
    return -1;
  }
  // From here the answer is 0 whatever the copy did; *out stays null for an empty string or a
  // failed copy.
  jniCopyString(env, result, pool, out, outLength);
  env->DeleteLocalRef(result);
  return 0;
}
