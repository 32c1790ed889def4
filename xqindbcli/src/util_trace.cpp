// One trace line, "[source:line] message", into a session's trace journal.
// The temporaries come from the process heap, not from a pool, so that a
// trace line costs no session memory.
#include <cstdarg>
#include <cstdlib>

#include "xq/log.h"
#include "xq/status.h"
#include "xq/utf.h"
#include "zovutil.h"

using namespace xq;

namespace {

// The message goes in as UTF-8 with its byte length: the kernel's "%U.*s"
// takes XQChar text, so the UTF-8 message is narrow text ("%.*hs").
constexpr char32_t kTraceFormat[] = U"[%hs:%hs] %.*hs";

// The message rendered through the journal into a heap block (freed by the
// caller), or null; its length in characters in *length.
XQChar* render(XQJnl* jnl, const XQChar* format, int64_t formatLength, int64_t* length, va_list ap) {
  auto toBuffer = slotFn<JnlMsgToBufFn>(jnl, JNL_MSG_TO_BUF);
  va_list measure;
  va_copy(measure, ap);
  int64_t need = 0;
  const XQStatus rc = toBuffer(jnl, format, formatLength, nullptr, 0, &need, measure);
  va_end(measure);
  if (rc != 0 || need < 0) return nullptr;
  auto* text = static_cast<XQChar*>(std::calloc(size_t(need) + 1, sizeof(XQChar)));
  if (!text) return nullptr;
  va_list fill;
  va_copy(fill, ap);
  int64_t written = 0;
  const XQStatus filled = toBuffer(jnl, format, formatLength, text, need + 1, &written, fill);
  va_end(fill);
  if (filled != 0 || written > need) {
    std::free(text);
    return nullptr;
  }
  *length = written;
  return text;
}

// XQChar text as UTF-8 in a heap block (freed by the caller), or null. A
// unit that is no character is written as U+FFFD, as everywhere in a journal.
char* toUtf8(const XQChar* text, int64_t chars, int64_t* bytes) {
  const int64_t need = GET_UTF8_LEN_FROM_XQCHAR(text, chars);
  auto* out = static_cast<char*>(std::malloc(size_t(need) + 1));
  if (!out) return nullptr;
  int64_t written = 0;
  const XQStatus rc =
      ConvertFromUTF32(text, chars * int64_t(sizeof(XQChar)), out, need, &written, UTF32_UTF8, COPY_UTF32b_SWAP);
  if (rc != 0 && rc != XQS_UTF8_REPLACED) {
    std::free(out);
    return nullptr;
  }
  out[written] = '\0';
  *bytes = written;
  return out;
}

}  // namespace

extern "C" {

void utilLogTrace(XQJnl* jnl, const char* source, const char* line, const XQChar* format, int64_t formatLength,
                  ...) {
  if (!jnl || !source || !line || !format) return;
  va_list ap;
  va_start(ap, formatLength);
  int64_t chars = 0;
  XQChar* message = render(jnl, format, formatLength, &chars, ap);
  va_end(ap);
  if (!message) return;
  int64_t bytes = 0;
  char* text = toUtf8(message, chars, &bytes);
  std::free(message);
  if (!text) return;
  xqlMessageToJnl(jnl, XQ_SEV_OUTPUT, wide(kTraceFormat), int64_t(std::char_traits<char32_t>::length(kTraceFormat)),
                  source, line, static_cast<int>(bytes), text);
  std::free(text);
}

}  // extern "C"
