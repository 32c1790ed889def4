// What the logging facility's files share: the pattern language, level
// names, and the hand-over from a logger's emit to the appenders.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal.h"
#include "xq/logfacility.h"

namespace xqk {

// "INFO" for 4; levels outside 0..9 give "".
const char32_t* levelName(int level);
// A level name (any letter case) or a number: the level, or -1.
int levelFromText(const std::u32string& text);

// What a pattern is expanded against.
struct PatternInput {
  std::u32string_view message;  // the event's, which outlives the expansion
  std::u32string_view logger;
  int level = 0;
  XQDiagContext* context = nullptr;
  std::vector<std::string>* mdcRead = nullptr;  // receives "key=value" per %X
};
// False when the pattern holds a sequence outside the language.
bool expandPattern(const std::u32string& pattern, const PatternInput& in, std::u32string& out);
bool patternDependsOnLevel(const std::u32string& pattern);

// Layouts (layouts.cpp).
XQLayout* makeLayout(int32_t kind);
// Appends the lines of a text, split at line feeds; a final line feed ends
// the last line, and an empty text has none.
void splitLines(std::u32string text, std::vector<std::u32string>& lines);
// The MDC values the last pattern format on this thread read.
std::vector<std::string>& lastMdcReads();
// The attribute word of the message the event on this thread carries.
uint32_t& lastAttributes();

// The logger side (logger.cpp): the name of a logger, the root logger and a
// logger's parent.
const std::string& loggerNameOf(XQLogger* logger);  // good while the kernel runs
XQLogger* rootLogger();
std::string parentName(const std::string& name);

// Hands an emitted message to the appenders of the logger and its ancestors.
// With noLineFeed the text is known to hold no line feed: the message the
// layouts are handed then carries kRawOneLine in its attribute word.
void deliverEvent(XQLogger* logger, int level, XQDiagContext* context, const char* line, const char* path,
                  int32_t encoding, const std::u32string& text, uint32_t attributes = 0, bool noLineFeed = false);
// The facility's own mark on the message it hands its layouts, never seen by
// an appender: its one line holds no line feed.
constexpr uint32_t kRawOneLine = 0x80000000u;
// Whether a rendered line holds no line feed: known from the message's mark
// or searched for.
bool oneLine(const xq::XQRenderedMessage& message, const xq::XQRenderedLine& line);

// The XML configuration (log_config.cpp): the facility's layout-from-XML
// slot, and the appender's set-XML-option (0x803FC004 when its skeleton has
// none).
void installLayoutFromXml(Object* facility);
void installFilterDestroy(Object* facility);
XQStatus appenderSetXmlOption(XQAppender* appender, void* element);

// Boot and shut-down of the facility's appender services.
void installAppenderServices(Object* facility);
void shutdownAppenders();

}  // namespace xqk
