// The event parser: the text is kept until the final feed, then nlohmann-json's
// SAX reader (which keeps its nesting on the heap, not the stack) drives the
// caller's callbacks.
#include "events.h"

#include <nlohmann/json.hpp>

#include <new>
#include <string>

#include "fault_option.h"
#include "objects.h"
#include "xq/status.h"

namespace {

using nlohmann::json;

// Collects JSON text over several feeds, turns it into UTF-8 and, on the final feed, reports its
// contents to the caller's callbacks. append does the conversion on the way in; Driver receives
// the reader's events, and encode turns texts back into the caller's encoding on the way out. A
// callback's nonzero status stops the parse and becomes the result of feed. A parser takes one
// text: after the final feed it must be destroyed.
struct EventParser : XQEJsonEventParser {
  int64_t encoding = 0;
  void* context = nullptr;
  std::string text;  // UTF-8
  bool done = false;
  int32_t feedsAgain = 0;  // feeds still to answer XQEJSON_FEED_AGAIN
};

const XQEJsonEventCallbacks& callbacks(const EventParser* p) {
  // The caller's context must begin with its callback table, since the same pointer is used for
  // both.
  return *static_cast<const XQEJsonEventCallbacks*>(p->context);
}

// The text in the parser's encoding.
std::string encode(int64_t encoding, const std::string& utf8) {
  if (encoding == XQ_ENC_UTF8) return utf8;
  const std::u32string wide = xqso::fromUtf8(utf8.data(), static_cast<int64_t>(utf8.size()));
  if (encoding == XQ_ENC_XQCHAR) return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 4);
  std::string narrow;
  narrow.reserve(wide.size());
  // Latin-1 has no place for characters from 0x100 up, so the euro sign, for one, becomes a
  // question mark.
  for (char32_t c : wide) narrow += c < 0x100 ? static_cast<char>(c) : '?';
  return narrow;
}

// What was fed, as UTF-8.
bool append(EventParser* p, const void* text, int64_t bytes) {
  if (bytes <= 0) return true;
  const auto* b = static_cast<const char*>(text);
  // UTF-8 is joined byte for byte, so a character may be split between two feeds.
  if (p->encoding == XQ_ENC_UTF8) {
    p->text.append(b, static_cast<size_t>(bytes));
  } else if (p->encoding == XQ_ENC_XQCHAR) {
    // Each wide feed must hold whole 4-byte characters; a split one is refused.
    if (bytes % 4 != 0) return false;
    p->text += xqso::toUtf8(static_cast<const XQChar*>(text), bytes / 4);
  } else {
    for (int64_t i = 0; i < bytes; ++i) {
      const auto c = static_cast<unsigned char>(b[i]);
      if (c < 0x80) {
        p->text += static_cast<char>(c);
      } else {
        // Latin-1 bytes from 0x80 up become two UTF-8 bytes: 0xE9 gives 0xC3 0xA9.
        p->text += static_cast<char>(0xC0 | (c >> 6));
        p->text += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
  }
  return true;
}

class Driver : public nlohmann::json_sax<json> {
 public:
  explicit Driver(EventParser* p) : p_(p), cb_(callbacks(p)) {}
  XQStatus status = 0;

  // A callback left null counts as success, so the parse goes on without that event.
  bool null() override { return call(cb_.null ? cb_.null(p_->context) : 0); }
  bool boolean(bool v) override { return call(cb_.boolean ? cb_.boolean(p_->context, v ? 1 : 0) : 0); }
  bool number_integer(number_integer_t v) override { return number(std::to_string(v), 1); }
  // The reader reports non-negative integers that fit 64 bits here, with flag 2, and negative ones
  // above with flag 1.
  bool number_unsigned(number_unsigned_t v) override { return number(std::to_string(v), 2); }
  bool number_float(number_float_t, const string_t& s) override {
    // A number without fraction or exponent is an integer, however large.
    return number(s, s.find_first_of(".eE") == std::string::npos ? 1 : 0);
  }
  bool string(string_t& s) override { return text(cb_.string, s, 0); }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return call(cb_.objectStart ? cb_.objectStart(p_->context) : 0); }
  // Names and string values share one callback; flag 1 marks a name.
  bool key(string_t& s) override { return text(cb_.string, s, 1); }
  bool end_object() override { return call(cb_.objectEnd ? cb_.objectEnd(p_->context) : 0); }
  bool start_array(std::size_t) override { return call(cb_.arrayStart ? cb_.arrayStart(p_->context) : 0); }
  bool end_array() override { return call(cb_.arrayEnd ? cb_.arrayEnd(p_->context) : 0); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    // A status already set by a callback is kept in preference to the syntax error.
    if (status == 0) status = XQEJSON_EVENT_SYNTAX;
    return false;
  }

 private:
  bool call(XQStatus st) {
    status = st;
    return st == 0;
  }
  bool number(const std::string& s, uint32_t flags) { return text(cb_.number, s, flags); }
  bool text(XQStatus (*fn)(void*, const void*, uint64_t, uint32_t), const std::string& s, uint32_t flags) {
    if (!fn) return true;
    // The encoded copy lives only until the callback returns, so a callback that needs the text
    // must copy it. The size is in bytes, not characters.
    const std::string t = encode(p_->encoding, s);
    return call(fn(p_->context, t.data(), t.size(), flags));
  }
  EventParser* p_;
  const XQEJsonEventCallbacks& cb_;
};

XQStatus feed(XQEJsonEventParser* pp, const void* text, int64_t bytes, int32_t final) {
  auto* p = static_cast<EventParser*>(pp);
  if (p->done || bytes < 0 || (bytes > 0 && !text)) return XQS_INVALID;
  // This comes before append, so a refused feed adds nothing and the caller can repeat it without
  // doubling the text.
  if (p->feedsAgain > 0) {
    --p->feedsAgain;
    return XQEJSON_FEED_AGAIN;
  }
  if (!append(p, text, bytes)) return XQS_INVALID;
  if (!final) return 0;
  // Set before the callbacks run, so a feed made from inside one is refused too.
  p->done = true;
  Driver d(p);
  // The last argument makes text after the first value an error. The events before the error have
  // been delivered by then, so callers must be ready to discard them.
  const bool ok = json::sax_parse(p->text, &d, json::input_format_t::json, true);
  p->text.clear();
  p->text.shrink_to_fit();
  // The driver's status goes first, because it tells a callback's refusal apart from bad syntax.
  if (d.status != 0) return d.status;
  return ok ? 0 : XQEJSON_EVENT_SYNTAX;
}

XQStatus destroy(void* p) {
  delete static_cast<EventParser*>(p);
  return 0;
}

}  // namespace

XQEJsonEventParser* xqejsonCreateEventParser(XQEJsonExt* ext, const XQEJsonEventOptions* options, XQJnl*,
                                             const char*) {
  if (!options || !options->context) return nullptr;
  const int64_t enc = options->encoding;
  if (enc != XQ_ENC_UTF8 && enc != XQ_ENC_XQCHAR && enc != XQ_ENC_LATIN1) return nullptr;
  const auto h = static_cast<XQHndlp>(ext ? ext->hdr.parent : nullptr);
  if (h && xqso::countdownHits(h, U"XQEJSON.FAIL_EVENT_PARSER")) return nullptr;
  auto* p = new (std::nothrow) EventParser();
  if (!p) return nullptr;
  // The count is read once, at creation; changing the option later does not affect this parser.
  if (h) p->feedsAgain = xqso::optionValue(h, U"XQEJSON.FEED_AGAIN");
  p->eyecatcher = XQ_EYECATCHER;
  p->name = "xqejson event parser";
  p->destroy = destroy;
  p->feed = feed;
  p->encoding = enc;
  p->context = options->context;
  return p;
}
