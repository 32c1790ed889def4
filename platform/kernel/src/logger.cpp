// Loggers by name: thresholds in word 3, and capture, is-enabled, render and
// emit operations that record what modules log.
#include "appender_internal.h"
#include "internal.h"

using namespace xq;

namespace xqk {

struct Logger {
  void* word[4] = {};
  std::string name;
  int level = 6;  // operation 5 enables from this level
  std::u32string wideName;  // word 0: the name as NUL-terminated XQChar text
};
static_assert(offsetof(Logger, word) == 0);

namespace {

void* logCapture(XQLogger*, XQStatus status, va_list ap) {
  return newMessage(status, renderStatus(status, ap));
}

uint64_t logIsEnabled(XQLogger* lg, int level) {
  return reinterpret_cast<Logger*>(lg)->level <= level ? 1 : 0;
}

void* logRender(XQLogger*, uint64_t, const XQChar* fmt, int64_t len, va_list ap) {
  bool noLineFeed = false;
  Message* m = newMessage(0, render(viewXQ(fmt, len), ap, &noLineFeed));
  m->noLineFeed = noLineFeed;
  return m;
}

// Keeps the event in the kernel's log of captured events; the capture takes
// the message's text over.
std::shared_ptr<const std::u32string> keepEvent(Logger* logger, int level, const char* line, const char* path,
                                                int32_t encoding, Message* m) {
  std::shared_ptr<const std::u32string> text;
  if (m) text = std::make_shared<const std::u32string>(std::move(m->text));
  CapturedEvent ev{{logger->name, level, m ? m->status : 0, std::string(), line ? line : "", path ? path : "",
                    encoding},
                   text};
  std::lock_guard<std::recursive_mutex> g(K().mu);
  ev.event.callsBefore = callCount();
  K().log.push_back(std::move(ev));
  return text;
}

void logEmitOp(XQLogger* lg, int level, uint64_t context, uint64_t, uint64_t, const char* line, const char* path,
               int32_t encoding, void* rendered, void* captured) {
  Logger* logger = reinterpret_cast<Logger*>(lg);
  Message* m = static_cast<Message*>(rendered ? rendered : captured);
  // A kept capture takes the message's text over: the message is released
  // below, and the appenders read the text from the capture's share of it.
  std::shared_ptr<const std::u32string> text;
  if (K().keepLog.load(std::memory_order_relaxed)) text = keepEvent(logger, level, line, path, encoding, m);
  // The appenders of the logger and of its ancestors get the event too; the
  // third argument is the event's diagnostic context.
  if (m) deliverEvent(lg, level, reinterpret_cast<XQDiagContext*>(context), line, path, encoding,
                      text ? *text : m->text, m->attributes, m->noLineFeed);
  releaseMessage(rendered);
  releaseMessage(captured);
}

void logSetLevel(XQLogger* lg, uint8_t level) {
  uint64_t* word = reinterpret_cast<uint64_t*>(&reinterpret_cast<Logger*>(lg)->word[LOGGER_THRESHOLDS]);
  uint64_t old = __atomic_load_n(word, __ATOMIC_RELAXED);
  __atomic_store_n(word, (old & ~0xFFFFFFFFull) | level, __ATOMIC_RELAXED);
}

XQLogger* logParent(XQLogger* lg) {
  const std::string& name = reinterpret_cast<Logger*>(lg)->name;
  if (name.empty()) return nullptr;
  return reinterpret_cast<XQLogger*>(findOrMakeLogger(parentName(name)));
}

void* const* loggerOps() {
  static void* ops[16] = {};
  static bool filled = [] {
    ops[LOGOP_CAPTURE] = reinterpret_cast<void*>(logCapture);
    ops[LOGOP_IS_ENABLED] = reinterpret_cast<void*>(logIsEnabled);
    ops[LOGOP_RENDER] = reinterpret_cast<void*>(logRender);
    ops[LOGOP_EMIT] = reinterpret_cast<void*>(logEmitOp);
    ops[LOGOP_SET_LEVEL] = reinterpret_cast<void*>(logSetLevel);
    ops[LOGOP_PARENT] = reinterpret_cast<void*>(logParent);
    return true;
  }();
  (void)filled;
  return ops;
}

XQLogger* getLogger(void* facility, const XQChar* name, int64_t len) {
  const std::string n = narrow(fromXQ(name, len));
  record("logger.get " + n);
  if (factoryFails("Log4ZOVGetLogger") || loggerAbsent(n)) return nullptr;
  return reinterpret_cast<XQLogger*>(findOrMakeLogger(n));
}

}  // namespace

Logger* findOrMakeLogger(const std::string& name) {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  auto it = K().loggers.find(name);
  if (it != K().loggers.end()) return it->second;
  Logger* lg = new Logger;
  lg->name = name;
  lg->level = K().options.loggerLevel;
  lg->word[LOGGER_OPS] = const_cast<void**>(loggerOps());
  lg->word[LOGGER_THRESHOLDS] = nullptr;
  lg->wideName = widen(name);
  lg->word[0] = const_cast<char32_t*>(lg->wideName.c_str());
  K().loggers[name] = lg;
  return lg;
}

Object* makeLogFacility() {
  Object* f = new Object;
  f->name = "logging facility";
  f->set(LOG_FACILITY_GET_LOGGER, getLogger);
  return f;
}

namespace {

// Loggers live until the kernel shuts down; a thread's last looked-up logger
// is good while no shutdown came between.
std::atomic<uint64_t> loggersGeneration{1};

struct LastLogger {
  uint64_t generation = 0;
  std::string name;
  Logger* logger = nullptr;
};

}  // namespace

void destroyLoggers() {
  loggersGeneration.fetch_add(1, std::memory_order_relaxed);
  for (auto& [name, lg] : K().loggers) delete lg;
  K().loggers.clear();
}

XQLogger* logger(const std::string& name) {
  // The host logs to the same logger again and again: its last one is kept
  // by each thread, beside the ordered map that enumeration walks.
  thread_local LastLogger last;
  const uint64_t generation = loggersGeneration.load(std::memory_order_relaxed);
  if (last.generation != generation || last.name != name) {
    last.logger = findOrMakeLogger(name);
    last.name = name;
    last.generation = generation;
  }
  return reinterpret_cast<XQLogger*>(last.logger);
}

void setLoggerThresholds(const std::string& name, uint32_t first, uint32_t second) {
  Logger* lg = findOrMakeLogger(name);
  // Modules read the word at any time, on any thread.
  __atomic_store_n(&lg->word[LOGGER_THRESHOLDS],
                   reinterpret_cast<void*>(static_cast<uint64_t>(first) | (static_cast<uint64_t>(second) << 32)),
                   __ATOMIC_RELAXED);
}

void setLoggerLevel(const std::string& name, int level) { findOrMakeLogger(name)->level = level; }

// The root logger is the logger with the empty name.
const std::string& loggerNameOf(XQLogger* lg) { return reinterpret_cast<Logger*>(lg)->name; }
XQLogger* rootLogger() { return reinterpret_cast<XQLogger*>(findOrMakeLogger("")); }
std::string parentName(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

bool loggerAbsent(const std::string& name) {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  return K().faults.absentLoggers.count(name) != 0;
}

void setLoggerAbsent(const std::string& name) {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  K().faults.absentLoggers.insert(name);
}

void keepLogEvents(bool keep) { K().keepLog.store(keep, std::memory_order_relaxed); }

std::string messageText(const void* message) {
  return message ? narrow(static_cast<const Message*>(message)->text) : std::string();
}

}  // namespace xqk
