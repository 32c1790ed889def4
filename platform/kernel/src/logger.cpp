// Loggers by name: thresholds in word 3, and capture, is-enabled, render and
// emit operations that record what modules log.
#include "internal.h"

using namespace xq;

namespace xqk {

struct Logger {
  void* word[4] = {};
  std::string name;
  int level = 6;  // operation 5 enables from this level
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
  return newMessage(0, render(fromXQ(fmt, len), ap));
}

void logEmitOp(XQLogger* lg, int level, uint64_t, uint64_t, uint64_t, const char* line, const char* path,
               int32_t encoding, void* rendered, void* captured) {
  Logger* logger = reinterpret_cast<Logger*>(lg);
  Message* m = static_cast<Message*>(rendered ? rendered : captured);
  LogEvent ev{logger->name, level, m ? m->status : 0, m ? narrow(m->text) : std::string(),
              line ? line : "", path ? path : "", encoding};
  {
    std::lock_guard<std::recursive_mutex> g(K().mu);
    ev.callsBefore = K().calls.size();
    K().log.push_back(std::move(ev));
  }
  releaseMessage(rendered);
  releaseMessage(captured);
}

void* const* loggerOps() {
  static void* ops[16] = {};
  static bool filled = [] {
    ops[LOGOP_CAPTURE] = reinterpret_cast<void*>(logCapture);
    ops[LOGOP_IS_ENABLED] = reinterpret_cast<void*>(logIsEnabled);
    ops[LOGOP_RENDER] = reinterpret_cast<void*>(logRender);
    ops[LOGOP_EMIT] = reinterpret_cast<void*>(logEmitOp);
    return true;
  }();
  (void)filled;
  return ops;
}

XQLogger* getLogger(void* facility, const XQChar* name, int64_t len) {
  const std::string n = narrow(fromXQ(name, len));
  record("logger.get " + n);
  if (factoryFails("Log4ZOVGetLogger")) return nullptr;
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
  K().loggers[name] = lg;
  return lg;
}

Object* makeLogFacility() {
  Object* f = new Object;
  f->name = "logging facility";
  f->set(LOG_FACILITY_GET_LOGGER, getLogger);
  return f;
}

void destroyLoggers() {
  for (auto& [name, lg] : K().loggers) delete lg;
  K().loggers.clear();
}

XQLogger* logger(const std::string& name) { return reinterpret_cast<XQLogger*>(findOrMakeLogger(name)); }

void setLoggerThresholds(const std::string& name, uint32_t first, uint32_t second) {
  Logger* lg = findOrMakeLogger(name);
  // Modules read the word at any time, on any thread.
  __atomic_store_n(&lg->word[LOGGER_THRESHOLDS],
                   reinterpret_cast<void*>(static_cast<uint64_t>(first) | (static_cast<uint64_t>(second) << 32)),
                   __ATOMIC_RELAXED);
}

void setLoggerLevel(const std::string& name, int level) { findOrMakeLogger(name)->level = level; }

std::string messageText(const void* message) {
  return message ? narrow(static_cast<const Message*>(message)->text) : std::string();
}

}  // namespace xqk
