// The logging facility's layouts: the pattern language, pattern layouts and
// the JSON layout.
#include <unistd.h>

#include <cstdlib>
#include <cwchar>
#include <memory>
#include <nlohmann/json.hpp>

#include "appender_internal.h"

using namespace xq;

namespace xqk {

namespace {

// Turns log events into rendered text. A layout made by makeLayout gets its pattern through the
// set-option slot, has it checked on activation, and is then called once per event to format.
// Activation and formatting share expandPattern, so both accept the same pattern language. A
// format either points at the event's own text or builds new lines in a Rendering, which the
// caller hands back through the release slot. The spare rendering and the record of MDC reads are
// kept per thread, so formatting takes no lock here.
const char32_t* const kLevelNames[LOG_LEVELS] = {U"NULL", U"ALL",   U"TRACE", U"DEBUG", U"INFO",
                                                 U"WARN", U"ERROR", U"FATAL", U"OFF",   U"OFF"};

char32_t upper(char32_t c) { return (c >= U'a' && c <= U'z') ? c - 32 : c; }

bool equalsIgnoreCase(const std::u32string& a, const std::u32string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

// One "%S{...}" or "%X{...}" argument: the text up to the closing brace.
bool braceArgument(const std::u32string& p, size_t& i, std::u32string& arg) {
  // On entry i stands just past the directive's letter. In "%S{pid}x" that is 2; the brace closes
  // at 6, arg becomes "pid" and i moves to 7, the "x". On failure i and arg stay untouched.
  if (i >= p.size() || p[i] != U'{') return false;
  const size_t close = p.find(U'}', i + 1);
  if (close == std::u32string::npos) return false;
  arg = p.substr(i + 1, close - i - 1);
  i = close + 1;
  return true;
}

// False only for an argument that is not understood, which depends on the pattern text and never
// on the event or the environment.
bool expandSystem(const std::u32string& arg, const PatternInput& in, std::u32string& out) {
  static const std::u32string kEnv = U"OSENV.";
  if (arg == U"pid") {
    out += widen(std::to_string(getpid()));
    return true;
  }
  if (arg == U"eventmodel.payload.level") {
    out += levelName(in.level);
    return true;
  }
  if (arg.compare(0, kEnv.size(), kEnv) == 0) {
    // For "OSENV.HOME|/tmp" the bar is at 10, so the name is the 4 characters from 6, "HOME", and
    // the default is "/tmp". The default serves only an unset variable: one set to nothing expands
    // to nothing. Unset without a default also expands to nothing and still succeeds.
    const size_t bar = arg.find(U'|');
    const std::u32string name = arg.substr(kEnv.size(), bar == std::u32string::npos ? std::u32string::npos
                                                                                    : bar - kEnv.size());
    if (name.empty()) return false;
    if (const char* v = std::getenv(narrow(name).c_str()))
      out += widen(v);
    else if (bar != std::u32string::npos)
      out += arg.substr(bar + 1);
    return true;
  }
  return false;
}

// A missing context, MDC or value expands to empty text and is no error. The read is still noted,
// as "key=", when the caller asked for a record.
void expandMdc(const std::u32string& key, const PatternInput& in, std::u32string& out) {
  const XQChar* value = nullptr;
  int64_t len = 0;
  if (in.context) {
    const XQMdcOps* mdc = contextHeader(in.context)->mdc;
    if (mdc)
      mdc->getValue(in.context, reinterpret_cast<const XQChar*>(key.data()), static_cast<int64_t>(key.size()), &value,
                    &len);
  }
  std::u32string v = value ? std::u32string(reinterpret_cast<const char32_t*>(value), static_cast<size_t>(len))
                           : std::u32string();
  if (in.mdcRead) in.mdcRead->push_back(narrow(key) + "=" + narrow(v));
  out += v;
}

}  // namespace

// A level outside the table gives empty text, so callers need no range check.
const char32_t* levelName(int level) { return level >= 0 && level < LOG_LEVELS ? kLevelNames[level] : U""; }

// Accepts a number or a name in any case; -1 means neither.
int levelFromText(const std::u32string& text) {
  if (text.empty()) return -1;
  bool digits = true;
  for (char32_t c : text) digits = digits && c >= U'0' && c <= U'9';
  // The limit of two digits is tested first, which keeps std::stoi from overflowing. "05" gives 5,
  // while "005" is refused for its length.
  if (digits) return text.size() <= 2 && std::stoi(narrow(text)) < LOG_LEVELS ? std::stoi(narrow(text)) : -1;
  // The first match wins, so "off" gives 8 although the name stands in the table twice.
  for (int l = 0; l < LOG_LEVELS - 1; ++l)
    if (equalsIgnoreCase(text, kLevelNames[l])) return l;
  return -1;
}

// Appends to out as it goes, so after a false return out may hold the part expanded before the bad
// directive. With level 5 and the message "disk full", "%p: %m" gives "WARN: disk full".
bool expandPattern(const std::u32string& p, const PatternInput& in, std::u32string& out) {
  for (size_t i = 0; i < p.size();) {
    if (p[i] != U'%') {
      out += p[i++];
      continue;
    }
    // A lone percent sign at the end of the pattern is an error.
    if (++i >= p.size()) return false;
    const char32_t d = p[i++];
    std::u32string arg;
    switch (d) {
      case U'm': out += in.message; break;
      case U'c': out += in.logger; break;
      case U'p': out += levelName(in.level); break;
      case U'n': out += U'\n'; break;
      case U'%': out += U'%'; break;
      case U'S':
        if (!braceArgument(p, i, arg) || !expandSystem(arg, in, out)) return false;
        break;
      case U'X':
        if (!braceArgument(p, i, arg)) return false;
        expandMdc(arg, in, out);
        break;
      default: return false;
    }
  }
  return true;
}

// Searches the text without parsing it, for the two spellings through which expandPattern reads
// the level. A new directive that prints the level must be added here too.
bool patternDependsOnLevel(const std::u32string& p) {
  return p.find(U"%p") != std::u32string::npos || p.find(U"%S{eventmodel.payload.level}") != std::u32string::npos;
}

// A line feed ends a line and does not start another: "a\nb\n" gives "a" and "b", "a\n\nb" keeps
// the empty middle line, and empty text gives no lines.
void splitLines(std::u32string text, std::vector<std::u32string>& lines) {
  // XQChar text is wchar_t text here, which the C library searches fast.
  static_assert(sizeof(wchar_t) == sizeof(char32_t));
  const auto* p = reinterpret_cast<const wchar_t*>(text.data());
  for (size_t start = 0; start < text.size();) {
    const wchar_t* lf = std::wmemchr(p + start, L'\n', text.size() - start);
    // Text without a line feed is moved whole, which spares the usual case a copy.
    if (!lf && start == 0) {
      lines.push_back(std::move(text));
      return;
    }
    const size_t end = lf ? static_cast<size_t>(lf - p) : text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// The attribute bit answers without a scan. Otherwise the text is searched, so line.text must not
// be null.
bool oneLine(const XQRenderedMessage& message, const XQRenderedLine& line) {
  return (message.attributes & kRawOneLine) ||
         !std::wmemchr(reinterpret_cast<const wchar_t*>(line.text), L'\n', static_cast<size_t>(line.length));
}

uint32_t& lastAttributes() {
  thread_local uint32_t attributes = 0;
  return attributes;
}

// Emptied at the start of each pattern format, then filled by expandMdc in the order of the reads.
std::vector<std::string>& lastMdcReads() {
  thread_local std::vector<std::string> reads;
  return reads;
}

// ---------------------------------------------------------------- layouts
namespace {

struct Layout : Object {
  int32_t kind = LAYOUT_KIND_PATTERN;
  // These defaults belong together: messageAlone must be recomputed whenever the pattern changes,
  // or layoutFormat takes the wrong path.
  std::u32string pattern = U"%m";
  bool messageAlone = true;  // the pattern is the message alone
  bool active = false;
};

// A rendered message with the storage of its lines. A message of one line
// keeps it in one, without a vector of its own.
struct Rendering {
  // Must stay first, because layoutReleaseMessage casts the message's address back to the
  // Rendering.
  XQRenderedMessage message{};
  // Owns the characters that the entries of lines point at. It must be complete before those
  // pointers are taken, since growth may move short strings along with their inline storage.
  std::vector<std::u32string> texts;
  std::string utf8;
  std::vector<XQRenderedLine> lines;
  XQRenderedLine one{};
  // Call this after the last line is added: a later push could move the array that message.lines
  // points at.
  void finish() {
    if (lines.size() == 1) {
      one = lines[0];
      message.lines = &one;
    } else {
      message.lines = lines.data();
    }
    message.lineCount = static_cast<int32_t>(lines.size());
  }
};

// Each thread keeps one released rendering for its next format, so that a
// format and its release do not each go to the heap.
std::unique_ptr<Rendering>& spareRendering() {
  thread_local std::unique_ptr<Rendering> spare;
  return spare;
}
Rendering* takeRendering() {
  // Taking the spare empties the slot, so a second format before the first release gets a
  // rendering of its own.
  if (Rendering* r = spareRendering().release()) return r;
  return new Rendering;
}
void giveBackRendering(Rendering* r) {
  std::unique_ptr<Rendering>& spare = spareRendering();
  // One spare is enough for a thread, and one whose JSON buffer has grown beyond 4096 bytes is
  // freed so that the thread does not hold on to it.
  if (spare || r->utf8.capacity() > 4096) {
    delete r;
    return;
  }
  r->message = {};
  r->texts.clear();
  r->utf8.clear();
  r->lines.clear();
  r->one = {};
  spare.reset(r);
}

// A pattern that is the message alone renders an event whose message is one
// line as that very text, without a copy: the event outlives its rendering.
bool isMessageAlone(const std::u32string& pattern) { return pattern == U"%m"; }

XQStatus layoutDestroy(void* p) {
  delete as<Layout>(p);
  return 0;
}

// Takes the one option name, in any case. A null value means an empty pattern. The text is not
// checked here; activation does that, and a change makes the layout inactive again.
XQStatus layoutSetOption(XQLayout* l, const XQChar* name, int64_t nameLen, const XQChar* value, int64_t valueLen) {
  Layout* layout = as<Layout>(l);
  if (!name || !equalsIgnoreCase(fromXQ(name, nameLen), U"ConversionPattern")) return XQS_INVALID;
  layout->pattern = value ? fromXQ(value, valueLen) : std::u32string();
  layout->messageAlone = isMessageAlone(layout->pattern);
  layout->active = false;
  return 0;
}

XQStatus layoutActivate(XQLayout* l) {
  Layout* layout = as<Layout>(l);
  if (layout->kind == LAYOUT_KIND_PATTERN) {
    // A trial expansion with an empty input finds unknown directives and bad braces. A pattern
    // that passes cannot fail later, since failure depends on its text alone. JSON layouts do not
    // use the pattern and skip this.
    std::u32string probe;
    if (!expandPattern(layout->pattern, PatternInput{}, probe)) return XQS_INVALID;
  }
  layout->active = true;
  return 0;
}

PatternInput inputOf(const XQLogEvent* ev) {
  PatternInput in;
  const XQRenderedMessage* m = ev->message;
  // Only the message's first line is taken; without a message or text the input stays empty.
  if (m && m->lineCount > 0 && m->lines[0].text)
    in.message = std::u32string_view(reinterpret_cast<const char32_t*>(m->lines[0].text),
                                     static_cast<size_t>(m->lines[0].length));
  // A logger's first word is its name, NUL-terminated.
  if (ev->logger) in.logger = *reinterpret_cast<const char32_t* const*>(ev->logger);
  in.level = ev->level;
  in.context = ev->context;
  return in;
}

// A format through the pattern or as JSON: each line rendered on its own.
XQStatus formatExpanded(Layout* layout, const XQLogEvent* ev, XQRenderedMessage** out) {
  PatternInput in = inputOf(ev);
  Rendering* r = takeRendering();
  if (layout->kind == LAYOUT_KIND_JSON) {
    nlohmann::json j = {{"logger", narrow(std::u32string(in.logger))},
                        {"level", narrow(levelName(in.level))},
                        {"message", narrow(std::u32string(in.message))},
                        {"path", ev->path ? ev->path : ""},
                        {"line", ev->line ? ev->line : ""}};
    // dump without an indent writes no line breaks and escapes those in the values, so the JSON is
    // one line.
    r->utf8 = j.dump();
    // The pointer type says XQChar but the data is UTF-8 and the length counts bytes; the
    // attribute set below tells the reader so.
    r->lines.push_back({reinterpret_cast<const XQChar*>(r->utf8.data()), static_cast<int64_t>(r->utf8.size())});
    r->message.attributes = LOG_RENDERED_UTF8;
  } else {
    std::vector<std::string>& reads = lastMdcReads();
    reads.clear();
    in.mdcRead = &reads;
    std::u32string text;
    text.reserve(layout->pattern.size() + in.message.size());
    if (!expandPattern(layout->pattern, in, text)) {
      giveBackRendering(r);
      return XQS_INVALID;
    }
    // All lines are split off before the loop takes pointers into them.
    splitLines(std::move(text), r->texts);
    for (const std::u32string& t : r->texts)
      r->lines.push_back({reinterpret_cast<const XQChar*>(t.c_str()), static_cast<int64_t>(t.size())});
  }
  r->finish();
  *out = &r->message;
  return 0;
}

XQStatus layoutFormat(XQLayout* l, const XQLogEvent* ev, XQRenderedMessage** out) {
  Layout* layout = as<Layout>(l);
  *out = nullptr;
  if (!ev) return XQS_INVALID;
  const XQRenderedLine* first = ev->message && ev->message->lineCount > 0 ? &ev->message->lines[0] : nullptr;
  // An empty message is left to formatExpanded, which returns a rendering with no lines.
  if (layout->kind != LAYOUT_KIND_JSON && layout->messageAlone && first && first->text && first->length > 0 &&
      oneLine(*ev->message, *first)) {
    // One line, without a vector of lines, and nothing else of the event
    // read.
    lastMdcReads().clear();
    Rendering* r = takeRendering();
    // Copies the pointer and length, not the characters, so the event's text must stay in place
    // until the release.
    r->one = *first;
    r->message.lines = &r->one;
    r->message.lineCount = 1;
    *out = &r->message;
    return 0;
  }
  return formatExpanded(layout, ev, out);
}

int32_t layoutKind(XQLayout* l) { return as<Layout>(l)->kind; }

XQStatus layoutConfigureXml(XQLayout*, void*) { return XQS_UNSUPPORTED; }

void layoutReleaseMessage(XQLayout*, XQRenderedMessage* m) {
  // The message is the first member of its rendering.
  if (m) giveBackRendering(reinterpret_cast<Rendering*>(m));
}

}  // namespace

// Null for an unknown kind. The new layout is inactive and has the pattern "%m" until an option
// replaces it.
XQLayout* makeLayout(int32_t kind) {
  if (kind != LAYOUT_KIND_PATTERN && kind != LAYOUT_KIND_JSON) return nullptr;
  Layout* l = new Layout;
  l->name = "layout";
  l->kind = kind;
  l->set(OBJ_DESTROY, layoutDestroy);
  l->set(LAYOUT_SET_OPTION, layoutSetOption);
  l->set(LAYOUT_ACTIVATE, layoutActivate);
  l->set(LAYOUT_FORMAT, layoutFormat);
  l->set(LAYOUT_KIND, layoutKind);
  l->set(LAYOUT_CONFIGURE_XML, layoutConfigureXml);
  l->set(LAYOUT_RELEASE_MESSAGE, layoutReleaseMessage);
  return reinterpret_cast<XQLayout*>(static_cast<Object*>(l));
}

}  // namespace xqk
