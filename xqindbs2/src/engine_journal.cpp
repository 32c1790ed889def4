// The engine utilities' journals, loggers and messages: the engine's journal
// on standard output or in a file, its logger family, pool reports, status
// texts, the journal callback that collects messages into one text, and the
// handler of exceptions caught during guarded kernel calls.
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <string>

#include "oqa_module.h"
#include "util_pool.h"
#include "xq/exception.h"
#include "xq/log.h"
#include "xq/logfacility.h"
#include "xq/poolinfo.h"
#include "xq/services.h"
#include "xq/status.h"
#include "xq/stream.h"
#include "xqobject.h"
#include "xqstring.h"
#include "zovjzutilities.h"
#include "zovutil.h"

using namespace xq;

namespace {

constexpr XQStatus kNoStdOutJournal = 0x9AFFD816;
constexpr XQStatus kNoFileJournal = 0xFFFFFFFF;
constexpr XQStatus kNoLogPath = 0x9AFFD80F;
constexpr XQStatus kLogNameNotTranscoded = 0x9AFFD810;
constexpr XQStatus kLogConfigRejected = 0x9AFFD811;
constexpr XQStatus kNoLogger = 0x9AFFD812;
constexpr XQStatus kExceptionCaught = 0x9AFFD8C3;
constexpr XQStatus kExceptionText = 0x9AFFD828;

constexpr uint32_t kStdOutJournalFlags = 0x0E000000u;
constexpr uint32_t kFileJournalFlags = 0x0E010000u;
constexpr int32_t kFileStreamMode = 2;
constexpr int64_t kFileStreamBuffer = 8096;
constexpr int kPoolInfoLevel = 3;
constexpr int kExceptionLevel = 7;
constexpr int32_t kExceptionTextKind = 50;

constexpr char32_t kConsoleMethod[] = U"xqconio";
constexpr char32_t kFileMethod[] = U"xqfileio";
constexpr char32_t kEngineLogger[] = U"App.ZOVJZ";

// The engine's loggers by level word; "allon" shares the trace logger.
struct LevelWord {
  const char* word;
  uint8_t level;
  const char32_t* logger;
};
constexpr LevelWord kLevelWords[] = {
    {"null", 0, nullptr},
    {"allon", 1, U"App.ZOVJZ.Trace"},
    {"trace", 2, U"App.ZOVJZ.Trace"},
    {"debug", 3, U"App.ZOVJZ.Debug"},
    {"info", 4, U"App.ZOVJZ.Info"},
    {"warn", 5, U"App.ZOVJZ.Warn"},
    {"error", 6, U"App.ZOVJZ.Error"},
    {"fatal", 7, U"App.ZOVJZ.Fatal"},
    {"off", 8, U"App.ZOVJZ.Off"},
};

const LevelWord* levelWord(char* word) {
  if (!word) return nullptr;
  utilToLower(word);
  for (const LevelWord& w : kLevelWords)
    if (std::strcmp(word, w.word) == 0) return &w;
  return nullptr;
}

void* facility() {
  XQHndlp h = Exported_XQHandle;
  return h ? serviceData<void>(h, K_LOG_FACILITY) : nullptr;
}

XQLogger* loggerNamed(void* f, const char32_t* name) {
  if (!f || !name) return nullptr;
  return slotFn<GetLoggerFn>(f, LOG_FACILITY_GET_LOGGER)(f, wide(name),
                                                          int64_t(std::char_traits<char32_t>::length(name)));
}

XQLogger* rootLogger(void* f) {
  auto root = f ? slotFn<XQLogRootLoggerFn>(f, LOGF_ROOT_LOGGER) : nullptr;
  return root ? root(f) : nullptr;
}

// Opens a stream and makes a journal over it; on failure nothing is left.
XQJnl* journalOver(const XQStreamDescriptor& descriptor, uint32_t flags, const char* name, void** stream) {
  XQHndlp h = Exported_XQHandle;
  *stream = h ? service<StreamOpenFn>(h, K_STREAM_OPEN)(h, &descriptor) : nullptr;
  if (!*stream) return nullptr;
  XQJnlParms parms{};
  void** words = reinterpret_cast<void**>(parms.bytes);
  words[JNL_ATTR_IO] = *stream;
  words[JNL_ATTR_FLAGS] = reinterpret_cast<void*>(uintptr_t(flags));
  XQJnl* jnl = service<JnlCreateFn>(h, K_JNL_CREATE)(h, &parms, nullptr, name);
  if (!jnl) {
    destroyObject(*stream);
    *stream = nullptr;
  }
  return jnl;
}

// Writes UTF-32 text as UTF-8 over the same bytes: the UTF-8 of a character
// never reaches beyond the character's own four bytes, so nothing unread is
// overwritten. No allocation: this runs inside a fault handler.
int64_t narrowInPlace(char* area, int64_t chars) {
  int64_t out = 0;
  for (int64_t i = 0; i < chars; ++i) {
    uint32_t c;
    std::memcpy(&c, area + 4 * i, 4);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      area[out++] = char(c);
    } else if (c < 0x800) {
      area[out++] = char(0xC0 | (c >> 6));
      area[out++] = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      area[out++] = char(0xE0 | (c >> 12));
      area[out++] = char(0x80 | ((c >> 6) & 0x3F));
      area[out++] = char(0x80 | (c & 0x3F));
    } else {
      area[out++] = char(0xF0 | (c >> 18));
      area[out++] = char(0x80 | ((c >> 12) & 0x3F));
      area[out++] = char(0x80 | ((c >> 6) & 0x3F));
      area[out++] = char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

void statusToMessage(XQJnl* jnl, XQPool* pool, XQStatus status, char** text, int64_t* length, va_list ap) {
  if (text) *text = nullptr;
  if (length) *length = 0;
  if (!jnl || !text) return;
  auto toBuffer = slotFn<JnlStatusToBufFn>(jnl, JNL_STATUS_TO_BUF);
  int64_t needed = 0;
  va_list measure;
  va_copy(measure, ap);
  toBuffer(jnl, status, nullptr, 0, &needed, measure);
  va_end(measure);
  if (needed <= 0) return;
  // One character more than reported, for a renderer that terminates.
  auto* wideText = static_cast<XQChar*>(zovutil::poolAlloc(pool, size_t(needed + 1) * sizeof(XQChar), true));
  if (!wideText) return;
  int64_t rendered = 0;
  va_list render;
  va_copy(render, ap);
  const XQStatus rc = toBuffer(jnl, status, wideText, needed + 1, &rendered, render);
  va_end(render);
  if (rc == 0 && rendered >= 0 && rendered <= needed + 1)
    utilTranscodeXQCharToChar(pool, wideText, rendered, text, length);
  zovutil::poolFree(pool, wideText);
}

}  // namespace

extern "C" {

XQStatus utilCreateZOVJZJournalToStdOut(JzEngineSettings* s) {
  if (!s) return kNoStdOutJournal;
  XQStreamDescriptor descriptor{};
  descriptor.method = wide(kConsoleMethod);
  descriptor.methodLength = int64_t(std::size(kConsoleMethod) - 1);
  descriptor.name = "stdout";
  s->journalIsDefault = 0;
  s->journal = journalOver(descriptor, kStdOutJournalFlags, "ZOV/JZ Test Journal", &s->journalStream);
  if (s->journal) return 0;
  XQHndlp h = Exported_XQHandle;
  s->journal = h ? serviceData<XQJnl>(h, K_DEFAULT_JNL) : nullptr;
  s->journalIsDefault = 1;
  return kNoStdOutJournal;
}

XQStatus utilCreateZOVJZJournalToFile(JzEngineSettings* s, const XQChar* path, int64_t length) {
  if (!s) return kNoFileJournal;
  XQFileAttributes file{};
  file.path = path;
  file.pathLength = length;
  file.mode = kFileStreamMode;
  file.bufferSize = kFileStreamBuffer;
  XQStreamDescriptor descriptor{};
  descriptor.method = wide(kFileMethod);
  descriptor.methodLength = int64_t(std::size(kFileMethod) - 1);
  descriptor.attributes = &file;
  s->journalIsDefault = 0;
  s->journal = journalOver(descriptor, kFileJournalFlags, "ZOVJZ_LOG", &s->journalStream);
  return s->journal ? 0 : kNoFileJournal;
}

void utilDestroyZOVJZJournal(JzEngineSettings* s) {
  if (!s) return;
  oqa::flush(s->journal);
  // The journal goes before the stream it writes to; the kernel's default
  // journal, stored by a failed creation, is not ours to destroy.
  if (s->journal && !s->journalIsDefault) destroyObject(s->journal);
  s->journal = nullptr;
  s->journalIsDefault = 0;
  destroyObject(s->journalStream);
  s->journalStream = nullptr;
}

XQStatus utilConfigureLog4ZOV(JzEngineSettings* s, const char* fileName) {
  if (!s) return XQS_INVALID;
  XQChar* path = nullptr;
  int64_t chars = 0;
  if (s->logConfigFile) {
    if (utilTranscodeCharToXQChar(s->pool, s->logConfigFile, int64_t(std::strlen(s->logConfigFile)), &path,
                                  &chars) != 0) {
      oqa::journal(s->journal, XQ_SEV_ERROR, kLogNameNotTranscoded);
      return kLogNameNotTranscoded;
    }
  } else if (utilCreateXQFilePathFromChar(s->pool, s->homeFolder, fileName, &path, &chars) != 0) {
    oqa::journal(s->journal, XQ_SEV_ERROR, kNoLogPath);
    return kNoLogPath;
  }
  s->logConfig.text = path;
  s->logConfig.length = uint64_t(chars);
  void* f = facility();
  auto configure = f ? slotFn<LogConfigureFn>(f, LOG_FACILITY_CONFIGURE) : nullptr;
  if (configure)
    if (const XQStatus rc = configure(f, &s->logConfig))
      oqa::journal(s->journal, XQ_SEV_WARNING, kLogConfigRejected, rc);
  s->logger = loggerNamed(f, kEngineLogger);
  if (!s->logger) s->logger = rootLogger(f);
  if (!s->logger) oqa::journal(s->journal, XQ_SEV_WARNING, kNoLogger);
  return 0;
}

XQLogger* utilSwitchLogger(char* word) {
  void* f = facility();
  const LevelWord* w = levelWord(word);
  XQLogger* lg = w && w->logger ? loggerNamed(f, w->logger) : nullptr;
  if (!lg) lg = loggerNamed(f, kEngineLogger);
  return lg ? lg : rootLogger(f);
}

int32_t utilSetLoggerLevel(XQLogger* logger, char* word) {
  const LevelWord* w = levelWord(word);
  if (!w || !logger) return 0;
  void* const* ops = static_cast<void* const*>(words(logger)[LOGGER_OPS]);
  reinterpret_cast<LogSetLevelFn>(ops[LOGOP_SET_LEVEL])(logger, w->level);
  return 1;
}

void utilShowPoolInfo(XQLogger* logger, XQPool* pool) {
  if (!pool || !logEnabled(logger, kPoolInfoLevel)) return;
  XQPoolInfo info{};
  if (slotFn<PoolInfoFn>(pool, POOL_INFO)(pool, &info) != 0) return;
  XQ_LOG(logger, kPoolInfoLevel, "Pool info. Name:[%hs] Size:[%lld] Free:[%lld] Containers:[%lld]",
         info.name ? info.name : "", static_cast<long long>(info.size), static_cast<long long>(info.free),
         static_cast<long long>(info.containers));
}

void utilLogFormattedMessage(XQJnl* jnl, int32_t severity, const XQChar* format, ...) {
  if (!jnl || !format) return;
  int64_t chars = 0;
  while (format[chars]) ++chars;
  va_list ap;
  va_start(ap, format);
  slotFn<JnlMsgToJnlFn>(jnl, JNL_MSG_TO_JNL)(jnl, XQSeverity(severity), format, chars, ap);
  va_end(ap);
  oqa::flush(jnl);
}

void utilStatusToMessageV(XQJnl* jnl, XQPool* pool, XQStatus status, char** text, int64_t* length, va_list ap) {
  statusToMessage(jnl, pool, status, text, length, ap);
}

void utilStatusToMessage(XQJnl* jnl, XQPool* pool, XQStatus status, char** text, int64_t* length, ...) {
  va_list ap;
  va_start(ap, length);
  statusToMessage(jnl, pool, status, text, length, ap);
  va_end(ap);
}

void utilTranslateStatusIntoMessageV(XQJnl* jnl, XQPool* pool, XQStatus status, char** text, int64_t* length,
                                     va_list ap) {
  statusToMessage(jnl, pool, status, text, length, ap);
}

void utilTranslateStatusIntoMessage(XQJnl* jnl, XQPool* pool, XQStatus status, char** text, int64_t* length, ...) {
  va_list ap;
  va_start(ap, length);
  statusToMessage(jnl, pool, status, text, length, ap);
  va_end(ap);
}

XQStatus utilJournalToBufferCallBack(JzJournalBufferContext* context, const XQChar* text, int64_t length) {
  if (length == 0) return 0;
  if (!context || !context->target || !context->strings || !text || length < 0) return XQS_INVALID;
  XQStringObj* target = context->target;
  void* made = nullptr;
  if (XQStatus rc = context->strings->u8FromXQChar(context->strings, &made, target->pool, text, length)) return rc;
  auto* message = static_cast<XQStringObj*>(made);
  int32_t endsWithStop = 0;
  XQStatus rc = message->clean(message);
  if (rc == 0) rc = message->endsWith(message, ".", 1, XQSTRING_ENCODING_UTF8, &endsWithStop);
  if (rc == 0) rc = target->append(target, " ", 1, XQSTRING_ENCODING_UTF8);
  if (rc == 0) rc = target->append(target, message->text, message->length, XQSTRING_ENCODING_UTF8);
  if (rc == 0 && !endsWithStop) rc = target->append(target, ".", 1, XQSTRING_ENCODING_UTF8);
  xqobj::release(message);
  return rc;
}

int32_t utilExceptionHandler(void* exception, void* recovery, int32_t code) {
  auto* guard = static_cast<JzExceptionGuard*>(recovery);
  const auto number = uint64_t(reinterpret_cast<uintptr_t>(words(exception)[EXCEPTION_NUMBER]));
  XQ_LOG_STATUS(guard->logger, kExceptionLevel, kExceptionCaught, static_cast<long long>(number),
                static_cast<uint32_t>(code));
  // The kernel renders XQChar text, four bytes a character: as many
  // characters as the area holds with a terminator after their UTF-8.
  static_assert(offsetof(JzExceptionGuard, text) % alignof(XQChar) == 0);
  constexpr int64_t kChars = (sizeof guard->text - 1) / sizeof(XQChar);
  int64_t chars = 0;
  XQHndlp h = Exported_XQHandle;
  auto text = h ? service<ExceptionTextFn>(h, K_EXCEPTION_TEXT) : nullptr;
  static const XQChar kSeparator[] = {'\n'};
  if (!text || text(exception, kExceptionTextKind, 0, reinterpret_cast<XQChar*>(guard->text), kChars, &chars,
                    kSeparator, 1, 0) != 0 ||
      chars < 0 || chars > kChars)
    chars = 0;
  guard->textLength = narrowInPlace(guard->text, chars);
  guard->text[guard->textLength] = '\0';
  guard->exceptionCode = uint32_t(code);
  guard->exceptionNumber = number;
  if (guard->textLength > 0) XQ_LOG_STATUS(guard->logger, kExceptionLevel, kExceptionText, guard->text);
  slotFn<ExceptionResumeFn>(exception, EXCEPTION_RESUME)(exception, &guard->recovery);
  return 2;
}

}  // extern "C"
