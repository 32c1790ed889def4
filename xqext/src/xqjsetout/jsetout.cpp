// The Java output capture: what com/zov/xq/util/logOutput collected is taken,
// cut into lines, stripped of its level prefixes, transcoded and handed to the
// caller's callbacks line by line.
#include <cstring>

#include "capture_lines.h"
#include "xq/log.h"
#include "xq/logfacility.h"
#include "xq/nls.h"
#include "xq/status.h"
#include "xqjsetout.h"

using namespace xq;

namespace {

constexpr char kLogOutput[] = "com/zov/xq/util/logOutput";
constexpr char kSource[] = "xqext/src/xqjsetout";
// The transcoder's statuses after which the text written so far is used.
constexpr XQStatus kTranscodeCutShort = 0x803FE813;

bool usable(XQStatus rc) {
  return rc == 0 || rc == XQS_UTF8_TARGET_SMALL || rc == XQS_UTF8_REPLACED || rc == kTranscodeCutShort;
}

// A failure inside the flush goes to the kernel's logger at level 6, not to
// a journal: line is the source line's text the event carries.
void logFlushFailure(const char* line, XQStatus status) {
  XQHndlp h = Exported_XQHandle;
  void* facility = h ? serviceData<void>(h, K_LOG_FACILITY) : nullptr;
  auto kernelLogger = facility ? slotFn<XQLogKernelLoggerFn>(facility, LOGF_KERNEL_LOGGER) : nullptr;
  XQLogger* logger = kernelLogger ? kernelLogger(facility) : nullptr;
  if (!logEnabled(logger, XQ_LOG_ERROR)) return;
  if (void* captured = LoggerCapture(logger, status)) logEmit(logger, XQ_LOG_ERROR, line, kSource, nullptr, captured);
}

// Clears an exception: true when one was pending.
bool cleared(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  return true;
}

// A static "()[B" method's bytes as a local reference; null (and nothing
// pending) when the method is missing, raises or returns null.
jbyteArray callBytes(JNIEnv* env, jclass cls, const char* name) {
  jmethodID id = env->GetStaticMethodID(cls, name, "()[B");
  if (cleared(env) || !id) return nullptr;
  auto bytes = static_cast<jbyteArray>(env->CallStaticObjectMethod(cls, id));
  if (cleared(env)) return nullptr;
  return bytes;
}

// Hands each line to the callbacks; the line buffer is kept across lines and
// grown when a line needs more.
class LineWriter {
 public:
  explicit LineWriter(JNIStdCBContext* ctx) : ctx_(ctx) {}
  ~LineWriter() {
    if (buffer_) slotFn<PoolFreeFn>(ctx_->pool, POOL_FREE)(ctx_->pool, buffer_);
  }

  // False when the flush ends here.
  bool write(const xqjsetout::CapturedLine& line) {
    if (!pipelineAsked_) {
      pipelineAsked_ = true;
      if (ctx_->callbacks->getPipeline(ctx_, ctx_->encoding, &transcoder_) != 0) return false;
    }
    if (line.length == 0) {
      static const XQChar empty = 0;
      ctx_->callbacks->processLine(ctx_, line.level, &empty, 0);
      return true;
    }
    const size_t need = 5 * line.length + 5;
    if (!reserve(need)) {
      logFlushFailure("164", XQS_NOMEM);
      return false;
    }
    int64_t written = 0;
    if (transcoder_) {
      const XQStatus rc = transcoder_->transcode(transcoder_, line.text, int64_t(line.length), buffer_,
                                                 int64_t(need - sizeof(XQChar)), &written, nullptr);
      if (!usable(rc)) {
        logFlushFailure("178", rc);
        return false;
      }
      written -= written % int64_t(sizeof(XQChar));
      std::memset(buffer_ + written, 0, sizeof(XQChar));
    } else {
      std::memcpy(buffer_, line.text, line.length);
      written = int64_t(line.length);
      buffer_[written] = 0;
    }
    ctx_->callbacks->processLine(ctx_, line.level, buffer_, written);
    return true;
  }

 private:
  bool reserve(size_t need) {
    if (need <= capacity_) return true;
    auto* grown = static_cast<uint8_t*>(slotFn<PoolAllocFn>(ctx_->pool, POOL_ALLOC)(ctx_->pool, need, 0));
    if (!grown) return false;
    if (buffer_) slotFn<PoolFreeFn>(ctx_->pool, POOL_FREE)(ctx_->pool, buffer_);
    buffer_ = grown;
    capacity_ = need;
    return true;
  }

  JNIStdCBContext* ctx_;
  XQTranscoder* transcoder_ = nullptr;
  bool pipelineAsked_ = false;
  uint8_t* buffer_ = nullptr;
  size_t capacity_ = 0;
};

// The bytes of the separator mode's separator; false when there are none
// or more than the room for them.
constexpr size_t kSeparatorRoom = 64;
bool separatorOf(JNIEnv* env, jclass cls, uint8_t (&out)[kSeparatorRoom], size_t* length) {
  jbyteArray sep = callBytes(env, cls, "getSeparationChars");
  if (!sep) return false;
  const jsize n = env->GetArrayLength(sep);
  const bool fits = n >= 0 && size_t(n) <= sizeof out;
  *length = fits ? size_t(n) : 0;
  if (fits) env->GetByteArrayRegion(sep, 0, n, reinterpret_cast<jbyte*>(out));
  env->DeleteLocalRef(sep);
  return !cleared(env) && fits;
}

void flush(JNIEnv* env, JNIStdCBContext* ctx) {
  jclass cls = env->FindClass(kLogOutput);
  if (cleared(env) || !cls) return;
  jbyteArray captured = callBytes(env, cls, "snapLog");
  const jsize n = captured ? env->GetArrayLength(captured) : 0;
  uint8_t separator[kSeparatorRoom];
  size_t separatorLength = 0;
  const bool separatorMode = ctx->separatorSwitch != 0;
  if (n > 0 && (!separatorMode || separatorOf(env, cls, separator, &separatorLength))) {
    if (jbyte* bytes = env->GetByteArrayElements(captured, nullptr)) {
      LineWriter writer(ctx);
      xqjsetout::cutCapturedLines(reinterpret_cast<uint8_t*>(bytes), size_t(n), separator, separatorLength,
                                  separatorMode, [&](const xqjsetout::CapturedLine& line) { return writer.write(line); });
      env->ReleaseByteArrayElements(captured, bytes, JNI_ABORT);
    }
    cleared(env);
  }
  env->DeleteLocalRef(captured);
  env->DeleteLocalRef(cls);
}

}  // namespace

extern "C" {

int32_t jsetout(JNIEnv* env, JNIStdCBContext* ctx, int32_t type) {
  if (!env || !ctx) return 1;
  switch (type) {
    case JSETOUT_BEGIN: {
      jclass cls = env->FindClass(kLogOutput);
      if (cleared(env) || !cls) return 1;
      env->DeleteLocalRef(callBytes(env, cls, "snapLog"));
      env->DeleteLocalRef(cls);
      return 0;
    }
    case JSETOUT_FLUSH:
      flush(env, ctx);
      return 0;
    default:
      return 1;
  }
}

void jflush(JNIEnv* env, JNIStdCBContext* ctx) {
  if (env && ctx) flush(env, ctx);
}

}  // extern "C"

XQStatus jniStdCBGetPipeline(JNIStdCBContext* ctx, int32_t encoding, XQTranscoder** out) {
  *out = *ctx->transcoderCache;
  if (*out) return 0;
  XQHndlp h = Exported_XQHandle;
  XQNLS* nls = nlsObject(h);
  if (!nls) return XQS_NOMEM;
  auto needs = slotFn<NlsNeedsTranscodingFn>(nls, NLS_NEEDS_TRANSCODING);
  if (!needs(nls, encoding, XQ_ENC_XQCHAR, 0)) return 0;
  *out = slotFn<NlsTPCreateFn>(nls, NLS_TP_CREATE)(nls, encoding, XQ_ENC_XQCHAR, 0,
                                                   serviceData<XQJnl>(h, K_DEFAULT_JNL));
  if (!*out) return XQS_NOMEM;
  *ctx->transcoderCache = *out;
  return 0;
}

void jniStdCBProcessLine(JNIStdCBContext* ctx, int32_t, const void* text, int64_t length) {
  if (!ctx->journal) return;
  // The length counts bytes; the format's counts characters.
  static const XQChar kFormat[] = {'%', '.', '*', 's'};
  xqlMessageToJnl(ctx->journal, XQ_SEV_NOTE, kFormat, 4, int(length / int64_t(sizeof(XQChar))), text);
}
