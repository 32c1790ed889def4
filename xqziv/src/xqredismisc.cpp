// The exception guard around client-library calls with its handler and
// journal lines, the LZ4 block operations and the block of a stored value,
// and the instance's connect and command timeouts.
#include <lz4.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "redisguard.h"
#include "redistext.h"
#include "xqredis.h"

namespace {

// A timeout of nothing at all would make every connect or command fail at once.
constexpr struct timeval kDefaultTimeout = {1, 500000};

XQStatus saveTimeout(struct timeval& field, const struct timeval* tv) {
  if (tv) field = *tv;
  if (field.tv_sec == 0 && field.tv_usec == 0) field = kDefaultTimeout;
  return 0;
}

}  // namespace

extern "C" {

XQStatus redisSaveConnectTimeout(RedisInstance* inst, XQJnl*, const struct timeval* tv) {
  return inst ? saveTimeout(inst->connectTimeout, tv) : 0;
}

XQStatus redisSaveCommandTimeout(RedisInstance* inst, XQJnl*, const struct timeval* tv) {
  return inst ? saveTimeout(inst->commandTimeout, tv) : 0;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// The exception guard, the handler it pushes, and what a caught exception
// leaves in the journal and the log.

using namespace xq;

namespace {

// A message written to the journal from a format literal.
#define REDIS_JNL_MSG(jnl, fmt, ...) \
  xqlMessageToJnl((jnl), XQ_SEV_ERROR, xq::wide(U"" fmt), \
                  static_cast<int64_t>(sizeof(U"" fmt) / sizeof(char32_t) - 1) __VA_OPT__(, ) __VA_ARGS__)

constexpr XQChar kExceptionSeparator[] = {'\n', ' ', ' ', ' ', ' '};
constexpr int32_t kExceptionTextKind = 30;
// Room for the rendered text: the field holds 4090 bytes and its NUL; the
// kernel renders XQChar text, which is narrowed in place to UTF-8 of at
// most four bytes a character.
constexpr int64_t kExceptionTextBytes = 4090;
constexpr int64_t kExceptionTextChars = kExceptionTextBytes / static_cast<int64_t>(sizeof(XQChar));

// Writes the UTF-8 form of the chars XQChar characters found at the start of
// text over them; returns the bytes written, never more than 4 * chars.
int64_t narrowInPlace(char* text, int64_t chars) {
  int64_t out = 0;
  for (int64_t i = 0; i < chars; ++i) {
    uint32_t c;
    std::memcpy(&c, text + i * 4, sizeof c);  // read before anything at or after it is written
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = '?';
    if (c < 0x80) {
      text[out++] = static_cast<char>(c);
    } else if (c < 0x800) {
      text[out++] = static_cast<char>(0xC0 | (c >> 6));
      text[out++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      text[out++] = static_cast<char>(0xE0 | (c >> 12));
      text[out++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text[out++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      text[out++] = static_cast<char>(0xF0 | (c >> 18));
      text[out++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      text[out++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text[out++] = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

namespace redis {

ExceptionText::ExceptionText(const char* function) {
  std::snprintf(text, sizeof text, "Exception occurred during %s().", function);
}

XQStatus guardEnter(GuardFrame& g, RedisInstance* inst, const char* label, RecovCtx* ctx, XQJnl* jnl) {
  g.thread = nullptr;
  g.handle = nullptr;
  if (XQStatus s = xqtSaveFPControl(g.fp)) {
    XQ_LOG_STATUS(inst->logger, XQ_LOG_ERROR, REDIS_STEP_STATUS, label, "xqtSaveFPControl", s);
    return s;
  }
  g.thread = service<ThreadCurrentFn>(inst->kernel, K_THREAD_CURRENT)(inst->kernel);
  xqtMaskAllFPExceptions();
  if (g.thread)
    g.handle = slotFn<ThreadPushHandlerFn>(g.thread, THREAD_PUSH_HANDLER)(g.thread, redisExceptionHandler, ctx, jnl);
  if (!g.handle) {
    xqtRestoreFPControl(g.fp);
    XQ_LOG_STATUS(inst->logger, XQ_LOG_ERROR, REDIS_STEP_FAILED, label, "xqtPushHandler");
  }
  return 0;
}

void guardLeave(GuardFrame& g) {
  slotFn<ThreadPopHandlerFn>(g.thread, THREAD_POP_HANDLER)(g.thread, g.handle);
  xqtRestoreFPControl(g.fp);
}

void unblockFaultSignals() {
  sigset_t faults;
  sigemptyset(&faults);
  sigaddset(&faults, SIGSEGV);
  sigaddset(&faults, SIGBUS);
  sigaddset(&faults, SIGFPE);
  pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
}

void guardCaught(GuardFrame& g, RedisInstance* inst, RecovCtx* ctx, XQJnl* jnl, const char* function) {
  xqtRestoreFPControl(g.fp);
  const ExceptionText text(function);
  redisJournalException(ctx, jnl, inst->logger, text.text);
  slotFn<ThreadPopHandlerFn>(g.thread, THREAD_POP_HANDLER)(g.thread, g.handle);
}

}  // namespace redis

extern "C" {

int32_t redisExceptionHandler(void* exception, void* context, int32_t code) {
  auto* ctx = static_cast<RecovCtx*>(context);
  ctx->code = code;
  ctx->textLength = kExceptionTextChars;
  int64_t chars = 0;
  XQHndlp h = Exported_XQHandle;
  auto render = h ? service<ExceptionTextFn>(h, K_EXCEPTION_TEXT) : nullptr;
  // The field is 4-byte aligned (offset 12), so the kernel may write XQChar
  // text into it; at most 1022 characters, narrowed to at most 4088 bytes.
  if (!render || render(exception, kExceptionTextKind, 0, reinterpret_cast<XQChar*>(ctx->text),
                        kExceptionTextChars, &chars, kExceptionSeparator, 5, 0) != 0)
    chars = 0;
  chars = std::clamp<int64_t>(chars, 0, kExceptionTextChars);
  ctx->textLength = narrowInPlace(ctx->text, chars);
  ctx->text[ctx->textLength] = '\0';
  auto resume = reinterpret_cast<ExceptionResumeFn>(words(exception)[EXCEPTION_RESUME]);
  if (resume) resume(exception, ctx->jumpBuffer);
  return 2;
}

void redisJournalException(RecovCtx* ctx, XQJnl* jnl, XQLogger* logger, const char* text) {
  if (!ctx) return;
  if (jnl) {
    if (text)
      REDIS_JNL_MSG(jnl, "%hs  Exception code: %d", text, ctx->code);
    else if (ctx->code != 0)
      REDIS_JNL_MSG(jnl, "Exception code: %d", ctx->code);
    XQChar description[256];
    int64_t length = 0;
    if (xqlStatusToBuf(jnl, XQS_EXCEPTION_BASE + static_cast<XQStatus>(ctx->code), description, 256, &length) == 0 &&
        length > 0)
      REDIS_JNL_MSG(jnl, "Exception description '%U.*s'", static_cast<int>(std::min<int64_t>(length, 256)),
                    description);
    if (ctx->textLength > 0) REDIS_JNL_MSG(jnl, "    %hs", ctx->text);
  }
  if (logger && ctx->textLength > 0) XQ_LOG(logger, XQ_LOG_ERROR, "    %hs", ctx->text);
}

}  // extern "C"

// ---------------------------------------------------------------------------
// LZ4 block operations. Each LZ4 call runs inside the guard.

namespace {

constexpr uint32_t kLZ4InputLimit = 0x7E000000u;

// Runs one LZ4 call of an operation under the guard: the guard's status, or
// 0x9AFFF004 when its handler could not be pushed.
template <class F>
XQStatus lz4Guarded(RedisInstance* inst, XQJnl* jnl, const char* function, F&& call) {
  const redis::Guarded g = redis::guarded(inst, jnl, redis::kLZ4Label, function, call);
  if (g.outcome == redis::Outcome::NotMade && g.status == 0) return REDIS_STEP_FAILED;
  return g.status;
}

// The entry trace of a call from a source block into a destination.
void traceBlockCall(RedisInstance* inst, const char* function, const char* src, int32_t srcSize, const char* dst,
                    int32_t dstCap) {
  XQ_LOG(inst->logger, XQ_LOG_TRACE, ">> %hs(), src=0x%p, srcSz=%d, dst=0x%p, dstCap=%d", function, src, srcSize,
         dst, dstCap);
}

// One compression under the guard: the guard's status, or 0x9AFFF033 when
// LZ4 made no block; the block's length (0 when none) into *result.
template <class F>
XQStatus compressGuarded(RedisInstance* inst, XQJnl* jnl, const char* function, const char* lz4Function,
                         int32_t* result, F&& compress) {
  XQStatus status = lz4Guarded(inst, jnl, function, [&] { *result = compress(); });
  if (status == 0 && *result <= 0) {
    XQ_REPORT(inst->logger, jnl, REDIS_STEP_STATUS, function, lz4Function, *result);
    status = REDIS_COMPRESS_FAILED;
  }
  return status;
}

}  // namespace

extern "C" {

XQStatus redisInstLZ4compressBound(RedisInstance* inst, XQJnl* jnl, int32_t inputSize, int32_t* bound) {
  static const char* const N = "redisInstLZ4compressBound";
  XQ_LOG(inst->logger, XQ_LOG_TRACE, ">> %hs(), inputSize=%d", N, inputSize);
  XQStatus status = 0;
  int32_t result = 0;
  if (static_cast<uint32_t>(inputSize) > kLZ4InputLimit) {
    XQ_REPORT(inst->logger, jnl, REDIS_STEP_FAILED, N, "LZ4_compressBound");
    status = REDIS_DECOMPRESS_FAILED;
  } else {
    status = lz4Guarded(inst, jnl, N, [&] { result = LZ4_compressBound(inputSize); });
  }
  if (bound) *bound = result;
  XQ_LOG(inst->logger, XQ_LOG_TRACE, "<< 0x%x=%hs(), %d=%hs(%d)", status, N, result, "LZ4_compressBound", inputSize);
  return status;
}

XQStatus redisInstLZ4compressDefault(RedisInstance* inst, XQJnl* jnl, const char* src, int32_t srcSize, char* dst,
                                     int32_t dstCap, int32_t* outSize) {
  static const char* const N = "redisInstLZ4compressDefault";
  traceBlockCall(inst, N, src, srcSize, dst, dstCap);
  XQStatus status = 0;
  int32_t result = 0;
  if (!src) {
    XQ_REPORT(inst->logger, jnl, REDIS_BAD_ARGUMENT);
    XQ_REPORT(inst->logger, jnl, REDIS_OP_FAILED, N);
    status = REDIS_BAD_ARGUMENT;
  } else {
    status = compressGuarded(inst, jnl, N, "LZ4_compress_default", &result,
                             [&] { return LZ4_compress_default(src, dst, srcSize, dstCap); });
  }
  if (outSize) *outSize = result;
  XQ_LOG(inst->logger, XQ_LOG_TRACE, "<< 0x%x=%hs(), %d=%hs()", status, N, result, "LZ4_compress_default");
  return status;
}

XQStatus redisInstLZ4compressFast(RedisInstance* inst, XQJnl* jnl, const char* src, int32_t srcSize, char* dst,
                                  int32_t dstCap, int32_t acceleration, int32_t* outSize) {
  static const char* const N = "redisInstLZ4compressFast";
  XQ_LOG(inst->logger, XQ_LOG_TRACE, ">> %hs(), src=0x%p, srcSz=%d, dst=0x%p, dstCap=%d, acceleration=%d", N, src,
         srcSize, dst, dstCap, acceleration);
  if (acceleration <= 0) {
    XQ_LOG_STATUS(inst->logger, XQ_LOG_WARN, REDIS_BAD_ARGUMENT);
    if (jnl) xqlStatusToJnl(jnl, XQ_SEV_WARNING, REDIS_BAD_ARGUMENT);
    acceleration = 1;
  }
  if (!src) {
    XQ_REPORT(inst->logger, jnl, REDIS_BAD_ARGUMENT);
    if (outSize) *outSize = 0;
    XQ_LOG(inst->logger, XQ_LOG_TRACE, "<< 0x%x=%hs()", REDIS_BAD_ARGUMENT, N);
    return REDIS_BAD_ARGUMENT;
  }
  int32_t result = 0;
  const XQStatus status = compressGuarded(inst, jnl, N, "LZ4_compress_fast", &result,
                                         [&] { return LZ4_compress_fast(src, dst, srcSize, dstCap, acceleration); });
  if (outSize) *outSize = result;
  XQ_LOG(inst->logger, XQ_LOG_TRACE, "<< 0x%x=%hs(), %d=%hs(%d)", status, N, result, "LZ4_compress_fast",
         acceleration);
  return status;
}

XQStatus redisInstLZ4decompressSafe(RedisInstance* inst, XQJnl* jnl, const char* src, int32_t srcSize, char* dst,
                                    int32_t dstCap, int32_t* outSize) {
  static const char* const N = "redisInstLZ4decompressSafe";
  traceBlockCall(inst, N, src, srcSize, dst, dstCap);
  if (!src || !dst || !outSize) {
    XQ_REPORT(inst->logger, jnl, REDIS_BAD_ARGUMENT);
    XQ_LOG(inst->logger, XQ_LOG_TRACE, "<< 0x%x=%hs()", REDIS_BAD_ARGUMENT, N);
    return REDIS_BAD_ARGUMENT;
  }
  int32_t result = 0;
  XQStatus status = lz4Guarded(inst, jnl, N, [&] { result = LZ4_decompress_safe(src, dst, srcSize, dstCap); });
  if (status == 0 && result < 0) {
    XQ_REPORT(inst->logger, jnl, REDIS_STEP_FAILED, N, "LZ4_decompress_safe");
    status = REDIS_DECOMPRESS_FAILED;
  }
  // A failed decode produced nothing a caller may use: no length, never
  // LZ4's negative code, which a caller could take for a size.
  if (status != 0) result = 0;
  *outSize = result;
  XQ_LOG(inst->logger, XQ_LOG_TRACE, "<< 0x%x=%hs(), %d=%hs()", status, N, result, "LZ4_decompress_safe");
  return status;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// The LZ4 block of a value, as the key and generic commands store it.

namespace redis {

namespace {
// The largest source of one block: a 32-bit signed count.
constexpr uint64_t kMaxLZ4Source = 2147483647u;
}  // namespace

LZ4Value::~LZ4Value() {
  if (lent_)
    service<TempPoolReleaseFn>(inst_->kernel, K_TEMP_POOL_RELEASE)(inst_->kernel, lent_);
  else
    kernelFree(inst_->kernel, block_);
}

XQStatus LZ4Value::compress(XQJnl* jnl, const char* function, const char* source, uint64_t size) {
  XQLogger* lg = inst_->logger;
  if (size > kMaxLZ4Source) {
    XQ_REPORT(lg, jnl, REDIS_BAD_ARGUMENT);
    return REDIS_BAD_ARGUMENT;
  }
  int32_t bound = 0;
  const Guarded g =
      guarded(inst_, jnl, kLZ4Label, function, [&] { bound = LZ4_compressBound(static_cast<int>(size)); });
  if (g.status != 0) {
    XQ_REPORT(lg, jnl, REDIS_STEP_STATUS, function, "LZ4_compressBound", g.status);
    return g.status;
  }
  if (bound <= 0) {
    XQ_REPORT(lg, jnl, REDIS_BAD_ARGUMENT);
    return REDIS_BAD_ARGUMENT;
  }
  lent_ = service<TempPoolGetFn>(inst_->kernel, K_TEMP_POOL_GET)(inst_->kernel);
  XQPool* pool = lent_ ? lent_ : inst_->pool;
  block_ = static_cast<char*>(slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, static_cast<size_t>(bound), 0));
  if (!block_) {
    XQ_REPORT(lg, jnl, XQS_NO_BLOCK);
    return XQS_NO_BLOCK;
  }
  if (XQStatus s = redisInstLZ4compressDefault(inst_, jnl, source, static_cast<int32_t>(size), block_, bound,
                                               &length_)) {
    XQ_REPORT(lg, jnl, REDIS_STEP_STATUS, function, "redisInstLZ4compressDefault", s);
    return s;
  }
  return 0;
}

}  // namespace redis
