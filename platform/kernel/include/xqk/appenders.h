// Host API of the stand-in logging facility's appenders: tests and the host
// program make appenders by class, set their options and layouts, attach
// them to loggers, activate them, and read what the memory appender kept.
#pragma once

#include <string>
#include <vector>

#include "xq/logfacility.h"

namespace xqk {

// An appender of a class ("MemoryAppender", "RabbitmqAppender",
// "SocketAppender"); null when the class, its module or the facility fails.
// The caller holds it until releaseAppender.
XQAppender* createAppender(const std::string& className, const std::string& name);
XQStatus setAppenderOption(XQAppender* appender, const std::string& name, const std::string& value);
XQStatus activateAppender(XQAppender* appender);
XQStatus releaseAppender(XQAppender* appender);
// The logger of that name ("" for the root logger) takes a hold of the appender.
XQStatus attachAppender(const std::string& logger, XQAppender* appender);
XQStatus detachAppender(const std::string& logger, XQAppender* appender);
XQStatus addLevelFilter(XQAppender* appender, int32_t min, int32_t max);

// A layout of kind 0 (pattern, activated with the pattern) or 1 (JSON);
// null when the facility fails or the pattern is refused.
XQLayout* createLayout(int32_t kind, const std::string& pattern = "");
void destroyLayout(XQLayout* layout);
XQStatus setAppenderLayout(XQAppender* appender, XQLayout* layout);

// What a memory appender was handed, event by event.
struct MemoryRecord {
  std::string logger;
  int32_t level;
  std::vector<std::string> lines;    // UTF-8
  std::vector<std::string> mdcRead;  // "key=value" for each %X the layout read
  std::string path;                  // the source path and line text the emit carried
  std::string line;
  uint32_t attributes = 0;           // the attribute word of the emitted message
};
std::vector<MemoryRecord> memoryRecords(XQAppender* appender);
// Forgets what the memory appender kept, so that a long run (a benchmark's
// sink) does not keep every event it was handed.
void clearMemoryRecords(XQAppender* appender);
// The statuses the appender reported through its report-failure operation.
std::vector<XQStatus> appenderFailures(XQAppender* appender);

// The extension record the facility keeps for a class (loaded on first use).
XQ_EXT_S* appenderExtension(const std::string& className);

// Emits a message through the named logger as a module would, with an
// optional diagnostic context.
void emitEvent(const std::string& logger, int32_t level, const std::string& text, XQDiagContext* context = nullptr);
// The calling thread's diagnostic context.
XQDiagContext* threadContext();
void putMdc(const std::string& key, const std::string& value);
// Appenders alive in the facility.
size_t liveAppenders();

}  // namespace xqk
