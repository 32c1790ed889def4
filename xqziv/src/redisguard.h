// The exception guard around each client-library call, and the command
// frame every command operation runs in.
#pragma once

#include <setjmp.h>

#include <cstring>

#include "xq/exception.h"
#include "xq/log.h"
#include "xq/services.h"
#include "xqredis.h"

// Statuses of connecting, the guard and the command frame.
inline constexpr XQStatus REDIS_ERROR_TEXT = 0x9AFFF005;        // (function, step, text)
inline constexpr XQStatus REDIS_DEL_FAILED = 0x9AFFF007;
inline constexpr XQStatus REDIS_BAD_DB = 0x9AFFF012;
inline constexpr XQStatus REDIS_CONNECT_FAILED = 0x9AFFF013;
inline constexpr XQStatus REDIS_CONNECTION_ERROR = 0x9AFFF014;  // (host, port, code, text)
inline constexpr XQStatus REDIS_SET_FAILED = 0x9AFFF019;
inline constexpr XQStatus REDIS_GET_FAILED = 0x9AFFF01A;
inline constexpr XQStatus REDIS_READ_CUT = 0x9AFFF020;          // (function)
inline constexpr XQStatus REDIS_NO_REPLY = 0x9AFFF021;          // (command, function)
inline constexpr XQStatus REDIS_EXCEPTION = 0x9AFFF024;
inline constexpr XQStatus REDIS_DB_SELECTED = 0x9AFFF026;       // (database)
inline constexpr XQStatus REDIS_RECONNECTING = 0x9AFFF028;      // (function)
inline constexpr XQStatus REDIS_NO_REPLY_RETRY = 0x9AFFF029;    // (function, command)
inline constexpr XQStatus REDIS_NO_REPLY_GIVE_UP = 0x9AFFF02A;  // (function, command)
inline constexpr XQStatus REDIS_HGET_FAILED = 0x9AFFF032;
inline constexpr XQStatus REDIS_COMPRESS_FAILED = 0x9AFFF033;
inline constexpr XQStatus REDIS_DECOMPRESS_FAILED = 0x9AFFF034;
inline constexpr XQStatus REDIS_NOT_STORED = 0x9AFFF03C;        // (function) a SET with NX or XX stored nothing
inline constexpr XQStatus REDIS_AUTH_FAILED = 0x9AFFF76E;
inline constexpr XQStatus REDIS_TLS_CONTEXT_FAILED = 0x9AFFF76F;
inline constexpr XQStatus REDIS_TLS_HANDSHAKE_FAILED = 0x9AFFF775;
inline constexpr XQStatus XQS_NO_BLOCK = 0x803FC002;

// The recovery context the guard hands to the kernel with its handler.
struct RecovCtx {
  void* jumpBuffer;
  int32_t code;
  char text[4100];
  int64_t textLength;
};
static_assert(sizeof(RecovCtx) == 4120 && offsetof(RecovCtx, text) == 12 && offsetof(RecovCtx, textLength) == 4112);

extern "C" {
XQ_EXPORT void redisJournalException(RecovCtx* context, XQJnl* jnl, XQLogger* logger, const char* text);
XQ_EXPORT int32_t redisExceptionHandler(void* exception, void* context, int32_t code);
XQ_EXPORT XQStatus redisInstConnect(RedisInstance* inst, XQJnl* jnl, const RedisConnParms* parms);
XQ_EXPORT XQStatus redisInstReconnect(RedisInstance* inst, XQJnl* jnl);
XQ_EXPORT XQStatus redisInstSelectDB(RedisInstance* inst, XQJnl* jnl, int32_t db);
XQ_EXPORT XQStatus redisInstDisconnect(RedisInstance* inst, XQJnl* jnl);
XQ_EXPORT XQStatus redisInstDeleteKey(RedisInstance* inst, XQJnl* jnl, const char* key);
XQ_EXPORT XQStatus redisInstSetString(RedisInstance* inst, XQJnl* jnl, const char* key, const char* value,
                                      const char* options, int64_t intArg, const int8_t* intFlag);
XQ_EXPORT XQStatus redisInstSetBinary(RedisInstance* inst, XQJnl* jnl, const char* key, const void* value,
                                      uint64_t valueLen, const char* options, int64_t intArg, const int8_t* intFlag);
XQ_EXPORT XQStatus redisInstGetString(RedisInstance* inst, XQJnl* jnl, const char* key, XQPool* pool, char** out);
XQ_EXPORT XQStatus redisInstGetBinary(RedisInstance* inst, XQJnl* jnl, const char* key, XQPool* pool,
                                      uint64_t maxLen, void** buf, uint64_t* bufSize, uint64_t* outLen);
XQ_EXPORT XQStatus redisInstHGetBinary(RedisInstance* inst, XQJnl* jnl, const char* key, const char* field,
                                       XQPool* pool, uint64_t maxLen, void** buf, uint64_t* bufSize,
                                       uint64_t* outLen);
XQ_EXPORT XQStatus redisInstSetStringLZ4(RedisInstance* inst, XQJnl* jnl, const char* key, const char* value,
                                         const char* options, int64_t intArg, const int8_t* intFlag);
XQ_EXPORT XQStatus redisInstSetBinaryLZ4(RedisInstance* inst, XQJnl* jnl, const char* key, const void* value,
                                         uint64_t valueLen, const char* options, int64_t intArg,
                                         const int8_t* intFlag);
XQ_EXPORT XQStatus redisInstLZ4compressBound(RedisInstance* inst, XQJnl* jnl, int32_t inputSize, int32_t* bound);
XQ_EXPORT XQStatus redisInstLZ4compressDefault(RedisInstance* inst, XQJnl* jnl, const char* src, int32_t srcSize,
                                               char* dst, int32_t dstCap, int32_t* outSize);
XQ_EXPORT XQStatus redisInstLZ4compressFast(RedisInstance* inst, XQJnl* jnl, const char* src, int32_t srcSize,
                                            char* dst, int32_t dstCap, int32_t acceleration, int32_t* outSize);
XQ_EXPORT XQStatus redisInstLZ4decompressSafe(RedisInstance* inst, XQJnl* jnl, const char* src, int32_t srcSize,
                                              char* dst, int32_t dstCap, int32_t* outSize);
}

namespace redis {

enum class Outcome { Made, NotMade, Caught };
struct Guarded {
  Outcome outcome;
  XQStatus status;
};

inline constexpr const char* kCommandLabel = "HIREDIS_Command";
inline constexpr const char* kLZ4Label = "LZ4Call";

// "Exception occurred during <function>()."
struct ExceptionText {
  char text[128];
  explicit ExceptionText(const char* function);
};

// What a caught fault left blocked: the guard's jump buffer keeps no signal
// mask (saving it costs a system call on every guarded call), so the jump
// out of the fault handler leaves the fault signals blocked until this.
void unblockFaultSignals();

// Steps before and after the guarded call; they return null when the handler
// could not be pushed (the call is then not made).
struct GuardFrame {
  unsigned char fp[xq::FP_SAVE_AREA_SIZE];
  XQThread* thread;
  void* handle;
};
XQStatus guardEnter(GuardFrame& g, RedisInstance* inst, const char* label, RecovCtx* ctx, XQJnl* jnl);
void guardLeave(GuardFrame& g);
// function names the operation in the exception text of a caught fault.
void guardCaught(GuardFrame& g, RedisInstance* inst, RecovCtx* ctx, XQJnl* jnl, const char* function);

// Makes call() inside the exception guard. The jump buffer lives in this
// frame, which stays active for the whole call. Only the words the handler
// reads are set up front: the text is written by the handler when it runs.
template <class F>
__attribute__((noinline)) Guarded guarded(RedisInstance* inst, XQJnl* jnl, const char* label, const char* function,
                                          F&& call) {
  GuardFrame g;
  RecovCtx ctx;
  sigjmp_buf saved;
  ctx.jumpBuffer = saved;
  ctx.code = 0;
  ctx.text[0] = '\0';
  ctx.textLength = 0;
  if (XQStatus s = guardEnter(g, inst, label, &ctx, jnl)) return {Outcome::NotMade, s};
  if (!g.handle) return {Outcome::NotMade, 0};
  if (sigsetjmp(saved, 0) == 0) {
    call();
    guardLeave(g);
    return {Outcome::Made, 0};
  }
  unblockFaultSignals();
  guardCaught(g, inst, &ctx, jnl, function);
  return {Outcome::Caught, REDIS_EXCEPTION};
}

// The command frame: the connection step, the guarded call with one reconnect
// and repeat when no reply came and the command was certainly not carried
// out, error replies, and the exit path with the operation's fallback status.
class Frame {
 public:
  // mayReconnect false: a command that finds no connection or gets no reply
  // is not tried again on a new one (the commands that connecting sends).
  Frame(RedisInstance* inst, XQJnl* jnl, const char* function, const char* word, XQStatus fallback,
        bool mayReconnect = true)
      : inst_(inst), jnl_(jnl), function_(function), word_(word), fallback_(fallback),
        mayReconnect_(mayReconnect) {}
  ~Frame() { freeReply(); }

  // Step 2: reconnects an instance without a connection; false after a
  // failure (the status is kept for exit()).
  bool connect();
  // Steps 3 to 5 for a command of format and arguments: true with a reply
  // that is no error reply.
  template <class... A>
  bool command(const char* format, A... args) {
    return run([&](redisContext* c) { return redisCommand(c, format, args...); },
               [&](redisClusterContext* c) { return redisClusterCommand(c, format, args...); });
  }
  // Step 6: journals the failure, turns a status of 0 into the fallback and
  // frees the reply.
  XQStatus exit(XQStatus status = 0);
  // A failure with a status of its own before the exit path.
  XQStatus fail(XQStatus status) { return exit(status); }

  redisReply* reply() const { return reply_; }
  const char* function() const { return function_; }
  XQStatus status() const { return status_; }
  void freeReply();

 private:
  bool run(void* (*node)(void*, redisContext*), void* (*cluster)(void*, redisClusterContext*), void* arg);
  template <class N, class C>
  bool run(N&& node, C&& cluster) {
    struct Pair {
      N* n;
      C* c;
    } pair{&node, &cluster};
    return run([](void* p, redisContext* ctx) -> void* { return (*static_cast<Pair*>(p)->n)(ctx); },
               [](void* p, redisClusterContext* ctx) -> void* { return (*static_cast<Pair*>(p)->c)(ctx); }, &pair);
  }

  RedisInstance* inst_;
  XQJnl* jnl_;
  const char* function_;
  const char* word_;
  XQStatus fallback_;
  bool mayReconnect_;
  XQStatus status_ = 0;
  redisReply* reply_ = nullptr;
};

// The text of a reply, when it has one of at least one byte.
inline const char* replyText(const redisReply* r) { return r && r->str && r->len > 0 ? r->str : nullptr; }

// The LZ4 block of a value as the commands store it, in a scratch buffer of
// a pool the kernel lends (or of the instance's pool), released with the
// object. compress() reports its failures for the function named.
class LZ4Value {
 public:
  explicit LZ4Value(RedisInstance* inst) : inst_(inst) {}
  ~LZ4Value();
  LZ4Value(const LZ4Value&) = delete;
  LZ4Value& operator=(const LZ4Value&) = delete;
  XQStatus compress(XQJnl* jnl, const char* function, const char* source, uint64_t size);
  const char* block() const { return block_; }
  size_t length() const { return static_cast<size_t>(length_); }

 private:
  RedisInstance* inst_;
  XQPool* lent_ = nullptr;
  char* block_ = nullptr;
  int32_t length_ = 0;
};

}  // namespace redis
