// Key commands: DEL, SET and GET of text and bytes, HGET of bytes, and SET
// of a value stored as an LZ4 block. Keys, fields, values and option words
// go to the client library as the caller gave them.
#include <cstring>

#include "redisguard.h"
#include "redisoptions.h"
#include "redistext.h"

using namespace xq;
using namespace redis;

namespace {

// The largest value SET takes.
constexpr uint64_t kMaxValueBytes = 536870912;

// SET formats by number of words; [1] sends the integer after the last word.
constexpr const char* kSetText[6][2] = {
    {"SET %s %s", nullptr},
    {"SET %s %s %s", "SET %s %s %s %lld"},
    {"SET %s %s %s %s", "SET %s %s %s %s %lld"},
    {"SET %s %s %s %s %s", "SET %s %s %s %s %s %lld"},
    {"SET %s %s %s %s %s %s", "SET %s %s %s %s %s %s %lld"},
    {"SET %s %s %s %s %s %s %s", "SET %s %s %s %s %s %s %s %lld"},
};
// The same shape for bytes: %b takes two arguments, a pointer and a size_t, where %s takes one.
// The row is the word count and the column says whether an integer follows, so options "EX" with
// 60 pick row 1, column 1: "SET %s %b %s %lld". Row 0 has no integer form, and its null entry must
// not reach the client library.
constexpr const char* kSetBinary[6][2] = {
    {"SET %s %b", nullptr},
    {"SET %s %b %s", "SET %s %b %s %lld"},
    {"SET %s %b %s %s", "SET %s %b %s %s %lld"},
    {"SET %s %b %s %s %s", "SET %s %b %s %s %s %lld"},
    {"SET %s %b %s %s %s %s", "SET %s %b %s %s %s %s %lld"},
    {"SET %s %b %s %s %s %s %s", "SET %s %b %s %s %s %s %s %lld"},
};

// Sends the SET with the key and value arguments v, the words and the
// integer (an argument the format does not take is not read).
template <class... V>
bool sendSet(Frame& f, const char* format, const OptionWords& w, long long n, V... v) {
  // The count of words passed must match the row the format came from, since the library reads as
  // many arguments as the format names. The integer stands last, so a format without %lld just
  // leaves it unread. The default case is count 5, the cap OptionWords keeps.
  switch (w.count) {
    case 0: return f.command(format, v..., n);
    case 1: return f.command(format, v..., w.word[0], n);
    case 2: return f.command(format, v..., w.word[0], w.word[1], n);
    case 3: return f.command(format, v..., w.word[0], w.word[1], w.word[2], n);
    case 4: return f.command(format, v..., w.word[0], w.word[1], w.word[2], w.word[3], n);
    default: return f.command(format, v..., w.word[0], w.word[1], w.word[2], w.word[3], w.word[4], n);
  }
}

// A missing argument: logged, journaled and the exit path.
XQStatus refuse(Frame& f, RedisInstance* inst, XQJnl* jnl) {
  XQ_REPORT(inst->logger, jnl, REDIS_BAD_ARGUMENT);
  return f.fail(REDIS_BAD_ARGUMENT);
}

// SET of a text (binary false) or of bytes.
XQStatus setValue(RedisInstance* inst, XQJnl* jnl, const char* N, const char* key, const void* value,
                  uint64_t valueLen, bool binary, const char* options, int64_t intArg, const int8_t* intFlag) {
  Frame f(inst, jnl, N, "SET", REDIS_SET_FAILED);
  // A null text is allowed and goes out as an empty string further down. Null bytes are refused,
  // even with a length of 0.
  if (!key || (binary && !value)) return refuse(f, inst, jnl);
  const OptionWords words(options);
  // A null flag or a negative one means no integer, and intArg is then ignored; 0 and above mean
  // it is sent.
  const bool withInt = intFlag && *intFlag >= 0;
  // An integer needs an option word to belong to: there is no SET form without one.
  if (withInt && words.count == 0) return refuse(f, inst, jnl);
  // The limit is inclusive: exactly 536870912 bytes pass, one more is refused before a connection
  // is made.
  if (binary && valueLen > kMaxValueBytes) return refuse(f, inst, jnl);
  if (!f.connect()) return f.exit();
  // Both indexes are in range here: OptionWords stops at five words, and an integer with no word
  // was refused above, so the null entry of row 0 is not picked.
  const char* format = (binary ? kSetBinary : kSetText)[words.count][withInt ? 1 : 0];
  // The length is cast because %b reads a size_t from the variable arguments, where no conversion
  // takes place.
  const bool sent = binary ? sendSet(f, format, words, intArg, key, value, static_cast<size_t>(valueLen))
                           : sendSet(f, format, words, intArg, key, value ? static_cast<const char*>(value) : "");
  if (!sent) return f.exit();
  const redisReply* r = f.reply();
  if (const char* t = replyText(r)) {
    if (binary)
      XQ_LOG(inst->logger, XQ_LOG_TRACE, "redisInstSetBinary, SET reply: %hs", t);
    else
      XQ_LOG(inst->logger, XQ_LOG_TRACE, "%hs reply: %hs", "SET", t);
  }
  // Under NX or XX a nil reply is an outcome of its own, not a failure, so it skips the exit path.
  // With "NX GET" a nil only says there was no old value, conditional() is false and the result is
  // 0.
  if (r->type == REDIS_REPLY_NIL && words.conditional()) {
    XQ_LOG_STATUS(inst->logger, XQ_LOG_TRACE, REDIS_NOT_STORED, N);
    return REDIS_NOT_STORED;
  }
  return 0;
}

// GET or HGET of bytes into the caller's buffer or a block of the pool.
XQStatus readBytes(RedisInstance* inst, XQJnl* jnl, const char* N, XQStatus fallback, const char* key,
                   const char* field, bool hash, XQPool* pool, uint64_t maxLen, void** buf, uint64_t* bufSize,
                   uint64_t* outLen) {
  const char* word = hash ? "HGET" : "GET";
  Frame f(inst, jnl, N, word, fallback);
  // Only outLen is required of the output arguments; buf, bufSize and pool may each be null, and
  // their combination picks one of the modes below.
  if (!key || (hash && !field) || !outLen) return refuse(f, inst, jnl);
  if (!f.connect()) return f.exit();
  if (!(hash ? f.command("HGET %s %s", key, field) : f.command("GET %s", key))) return f.exit();
  const redisReply* r = f.reply();
  // An empty stored value has text of length 0 and a nil reply has none; both end with a length of
  // 0 and status 0, so the caller can't tell them apart.
  const bool hasText = r->str != nullptr && r->type != REDIS_REPLY_NIL;
  uint64_t n = hasText ? r->len : 0;
  XQ_LOG(inst->logger, XQ_LOG_TRACE, "%hs, %hs reply len=%lld", N, word, static_cast<long long>(n));
  // With nowhere to put bytes this is a length query. It returns before the cut, so it reports the
  // full length even when maxLen is smaller.
  if (!buf && !pool) {
    *outLen = n;
    return 0;
  }
  // Shrinks n itself, so every later step sees the reduced length: a reply of 1000 bytes with
  // maxLen 256 goes on as 256. The cut is logged but the operation still succeeds.
  auto cut = [&](uint64_t limit) {
    if (n <= limit) return;
    n = limit;
    XQ_LOG_STATUS(inst->logger, XQ_LOG_FINER, REDIS_READ_CUT, N);
  };
  // A maxLen of 0 is a real limit, not "no limit": it brings n to 0 and nothing is copied.
  cut(maxLen);
  if (!buf) {
    *outLen = n;
    return 0;
  }
  // This sets *buf to null even if the caller passed in a buffer, so a caller that owns one must
  // keep its own copy of the pointer. *bufSize stays as it was.
  if (!hasText || n == 0) {
    *buf = nullptr;
    *outLen = 0;
    return 0;
  }
  void* target = *buf;
  // A null *buf asks for a new block from the pool. Without a pool nothing is copied and only the
  // length, after the cut, comes back.
  if (!target) {
    if (!pool) {
      *outLen = n;
      return 0;
    }
    target = slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, n, 0);
    if (!target) {
      XQ_REPORT(inst->logger, jnl, REDIS_STEP_FAILED, N, "xqmAlloc");
      XQ_REPORT(inst->logger, jnl, XQS_NO_BLOCK);
      return f.exit();
    }
    if (bufSize) *bufSize = n;
  } else {
    // Without bufSize the capacity counts as 0, so a pool buffer is then reallocated for any
    // reply. With a capacity of 64 and 100 bytes to copy, a pool grows the buffer to 100; without
    // a pool n is cut to 64.
    const uint64_t capacity = bufSize ? *bufSize : 0;
    if (pool && n > capacity) {
      // *buf is not changed until the bytes are copied, so after a failed growth it still holds
      // the caller's old pointer.
      void* grown = slotFn<PoolReallocFn>(pool, POOL_REALLOC)(pool, target, n, 0);
      if (!grown) {
        XQ_REPORT(inst->logger, jnl, REDIS_STEP_FAILED, N, "xqmRealloc");
        XQ_REPORT(inst->logger, jnl, XQS_NO_BLOCK);
        return f.exit();
      }
      target = grown;
      if (bufSize) *bufSize = n;
    } else if (!pool && bufSize) {
      // A buffer that cannot grow takes no more than its stated capacity.
      cut(capacity);
    }
  }
  // Exactly n bytes are copied with no NUL after them, so *outLen is the only mark of where the
  // value ends.
  std::memcpy(target, r->str, n);
  *buf = target;
  *outLen = n;
  return 0;
}

// SET of a value stored as one LZ4 block of source.
XQStatus setLZ4(RedisInstance* inst, XQJnl* jnl, const char* N, const char* key, const char* source, uint64_t size,
                const char* options, int64_t intArg, const int8_t* intFlag) {
  XQLogger* lg = inst->logger;
  XQ_LOG(lg, XQ_LOG_TRACE, ">> %hs, key=%hs", N, key ? key : "(null)");
  LZ4Value block(inst);
  XQStatus status = block.compress(jnl, N, source, size);
  bool failed = status != 0;
  if (!failed) {
    // Goes through the public SET of bytes, which makes the checks of key and options, so these
    // come only after the compression. Its size limit meets the compressed length, not the size of
    // the source. The block must live until this call returns.
    status = redisInstSetBinary(inst, jnl, key, block.block(), block.length(), options, intArg, intFlag);
    // REDIS_NOT_STORED is handed to the caller as it is, without the failure report below.
    failed = status != 0 && status != REDIS_NOT_STORED;
  }
  if (failed) XQ_REPORT(lg, jnl, REDIS_OP_FAILED, N);
  XQ_LOG(lg, XQ_LOG_TRACE, "<< 0x%x=%hs(), key=%hs", status, N, key ? key : "(null)");
  return status;
}

}  // namespace

extern "C" {

// The number of keys removed is only part of the reply and is not returned, so deleting a key that
// does not exist also gives 0.
XQStatus redisInstDeleteKey(RedisInstance* inst, XQJnl* jnl, const char* key) {
  Frame f(inst, jnl, "redisInstDeleteKey", "DEL", REDIS_DEL_FAILED);
  if (!key) return refuse(f, inst, jnl);
  if (!f.connect() || !f.command("DEL %s", key)) return f.exit();
  if (const char* t = replyText(f.reply())) XQ_LOG(inst->logger, XQ_LOG_TRACE, "%hs reply: %hs", "DEL", t);
  return 0;
}

// The value travels as %s and ends at its first NUL. setValue uses the length only for bytes, so
// here it has no effect on what is sent.
XQStatus redisInstSetString(RedisInstance* inst, XQJnl* jnl, const char* key, const char* value, const char* options,
                            int64_t intArg, const int8_t* intFlag) {
  return setValue(inst, jnl, "redisInstSetString", key, value, value ? std::strlen(value) : 0, false, options, intArg,
                  intFlag);
}

XQStatus redisInstSetBinary(RedisInstance* inst, XQJnl* jnl, const char* key, const void* value, uint64_t valueLen,
                            const char* options, int64_t intArg, const int8_t* intFlag) {
  return setValue(inst, jnl, "redisInstSetBinary", key, value, valueLen, true, options, intArg, intFlag);
}

// Status 0 does not promise a text: for a missing key *out stays null, while an empty value gives
// an allocated empty string. The copy comes from the caller's pool.
XQStatus redisInstGetString(RedisInstance* inst, XQJnl* jnl, const char* key, XQPool* pool, char** out) {
  static const char* const N = "redisInstGetString";
  if (out) *out = nullptr;
  Frame f(inst, jnl, N, "GET", REDIS_GET_FAILED);
  if (!key || !pool) return refuse(f, inst, jnl);
  if (!f.connect() || !f.command("GET %s", key)) return f.exit();
  const redisReply* r = f.reply();
  const bool hasText = r->str != nullptr && r->type != REDIS_REPLY_NIL;
  XQ_LOG(inst->logger, XQ_LOG_TRACE, "%hs reply: %hs", "GET", hasText ? r->str : "");
  // Without out the command has still been sent and its reply logged; only the copy is skipped.
  if (!hasText || !out) return 0;
  // One byte more than the reply for the NUL: "abc" has length 3 and takes 4 bytes.
  auto* copy = static_cast<char*>(slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, r->len + 1, 0));
  if (!copy) {
    XQ_REPORT(inst->logger, jnl, REDIS_STEP_FAILED, N, "xqmAlloc");
    XQ_REPORT(inst->logger, jnl, XQS_NO_BLOCK);
    return f.exit();
  }
  std::memcpy(copy, r->str, r->len);
  copy[r->len] = '\0';
  *out = copy;
  return 0;
}

// Unlike redisInstGetString this adds no NUL and can reuse the caller's buffer. On entry *bufSize
// is the capacity of *buf; it is rewritten only when a block is allocated or grown.
XQStatus redisInstGetBinary(RedisInstance* inst, XQJnl* jnl, const char* key, XQPool* pool, uint64_t maxLen,
                            void** buf, uint64_t* bufSize, uint64_t* outLen) {
  return readBytes(inst, jnl, "redisInstGetBinary", REDIS_GET_FAILED, key, nullptr, false, pool, maxLen, buf, bufSize,
                   outLen);
}

XQStatus redisInstHGetBinary(RedisInstance* inst, XQJnl* jnl, const char* key, const char* field, XQPool* pool,
                             uint64_t maxLen, void** buf, uint64_t* bufSize, uint64_t* outLen) {
  return readBytes(inst, jnl, "redisInstHGetBinary", REDIS_HGET_FAILED, key, field, true, pool, maxLen, buf, bufSize,
                   outLen);
}

// "abc" is compressed as 4 bytes. A null value is treated as empty text, which still gives a
// source of 1 byte.
XQStatus redisInstSetStringLZ4(RedisInstance* inst, XQJnl* jnl, const char* key, const char* value,
                               const char* options, int64_t intArg, const int8_t* intFlag) {
  const char* text = value ? value : "";
  // The block holds the text with its NUL.
  return setLZ4(inst, jnl, "redisInstSetStringLZ4", key, text, std::strlen(text) + 1, options, intArg, intFlag);
}

// A null value is passed with size 0 whatever valueLen says, so compress gets no length without
// bytes behind it.
XQStatus redisInstSetBinaryLZ4(RedisInstance* inst, XQJnl* jnl, const char* key, const void* value, uint64_t valueLen,
                               const char* options, int64_t intArg, const int8_t* intFlag) {
  return setLZ4(inst, jnl, "redisInstSetBinaryLZ4", key, static_cast<const char*>(value), value ? valueLen : 0,
                options, intArg, intFlag);
}

}  // extern "C"
