// The Ion text writer: compact or pretty text into a caller's buffer or onto a
// user stream.  A full buffer stops the writer with IERR_EOF; what was
// written before stays, and nothing goes past the buffer's end.
#include <xqion/ion.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "text.h"

namespace {

using namespace xqion;

constexpr SIZE kDefaultDepth = 1000;
constexpr SIZE kDefaultIndent = 2;

struct Frame {
  ION_TYPE type;
  bool empty = true;
};

bool is_identifier(const uint8_t *p, size_t n) {
  if (n == 0 || !is_ident_start(p[0])) return false;
  uint8_t classes = kIdentChar;  // what every byte after the first is
  for (size_t i = 1; i < n; ++i) classes &= kClasses.bits[p[i]];
  if (!(classes & kIdentChar)) return false;
  // '$' and digits alone name a symbol by its number.
  if (p[0] == '$' && n > 1) {
    size_t i = 1;
    while (i < n && is_digit(p[i])) ++i;
    if (i == n) return false;
  }
  return !is_keyword(std::string_view(reinterpret_cast<const char *>(p), n));
}

// What a byte becomes between quotes: 0 where it stands for itself, else
// the character after the backslash ('x' for two hex digits).
struct EscapeTable {
  uint8_t esc[256] = {};
  uint64_t quotes = 0;  // the quote in every byte of a word
  constexpr explicit EscapeTable(char quote) : quotes(0x0101010101010101ull * static_cast<uint8_t>(quote)) {
    for (int c = 0; c < 0x20; ++c) esc[c] = 'x';
    esc[0x7F] = 'x';
    esc[static_cast<uint8_t>('\n')] = 'n';
    esc[static_cast<uint8_t>('\t')] = 't';
    esc[static_cast<uint8_t>('\r')] = 'r';
    esc[static_cast<uint8_t>('\\')] = '\\';
    esc[static_cast<uint8_t>(quote)] = static_cast<uint8_t>(quote);
  }
};
constexpr EscapeTable kStringEscapes('"');
constexpr EscapeTable kSymbolEscapes('\'');

// The most bytes a text of n bytes takes escaped: four for a byte at most.
constexpr size_t escaped_bound(size_t n) { return 4 * n; }

// The bytes of the word w (read in memory order) that need an escape: a
// control byte, DEL, a backslash or the quote.  The lowest byte marked is
// the first such byte; marks above it may be wrong, as borrows carry.
inline uint64_t escape_marks(uint64_t w, uint64_t quotes) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  const auto zero_bytes = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  return ((w - kOnes * 0x20) & ~w & kHighs) | zero_bytes(w ^ (kOnes * 0x7F)) | zero_bytes(w ^ (kOnes * '\\')) |
         zero_bytes(w ^ quotes);
}

BYTE *write_escape(BYTE *o, uint8_t c, const EscapeTable &table) {
  static const char hex[] = "0123456789abcdef";
  const uint8_t e = table.esc[c];
  *o++ = '\\';
  *o++ = e;
  if (e == 'x') {
    *o++ = static_cast<BYTE>(hex[c >> 4]);
    *o++ = static_cast<BYTE>(hex[c & 15]);
  }
  return o;
}

// The n bytes at p escaped at o; the end of what was written.
BYTE *write_escaped(BYTE *o, const BYTE *p, size_t n, const EscapeTable &table) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the first byte of a word is its lowest");
  const BYTE *end = p + n;
  // Eight bytes at a time: those before the first that needs an escape go
  // in at once.  The whole word is stored, as at least eight more bytes
  // follow it (each byte writes one at least): the bytes past the escape are
  // written over.
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    std::memcpy(o, &w, 8);
    const uint64_t marks = escape_marks(w, table.quotes);
    if (!marks) {
      o += 8;
      p += 8;
      continue;
    }
    const size_t plain = static_cast<size_t>(__builtin_ctzll(marks)) / 8;
    o = write_escape(o + plain, p[plain], table);
    p += plain + 1;
  }
  for (; p < end; ++p) {
    if (table.esc[*p]) {
      o = write_escape(o, *p, table);
    } else {
      *o++ = *p;
    }
  }
  return o;
}

// The n bytes at p (a word's size at least, two at most) at o, as the first
// and the last word, which may overlap.
template <class Word>
__attribute__((always_inline)) inline void write_ends(BYTE *o, const BYTE *p, size_t n) {
  Word first, last;
  std::memcpy(&first, p, sizeof first);
  std::memcpy(&last, p + n - sizeof last, sizeof last);
  std::memcpy(o, &first, sizeof first);
  std::memcpy(o + n - sizeof last, &last, sizeof last);
}

// n bytes from p at o.
__attribute__((always_inline)) inline BYTE *write_bytes(BYTE *o, const void *p, size_t n) {
  const auto *b = static_cast<const BYTE *>(p);
  if (n > 16) {
    std::memcpy(o, b, n);
  } else if (n >= 8) {
    write_ends<uint64_t>(o, b, n);
  } else if (n >= 4) {
    write_ends<uint32_t>(o, b, n);
  } else if (n) {
    o[0] = b[0];
    o[n / 2] = b[n / 2];
    o[n - 1] = b[n - 1];
  }
  return o + n;
}

// The indent of a line.
BYTE *write_spaces(BYTE *o, size_t n) {
  static const char kSpaces[] = "                ";  // sixteen
  for (; n > 16; n -= 16, o += 16) std::memcpy(o, kSpaces, 16);
  return write_bytes(o, kSpaces, n);
}

}  // namespace

struct _ion_writer {
  _ion_user_stream out{};
  bool streaming = false;
  BYTE *area_start = nullptr;  // where the handler's area began
  int64_t since_flush = 0;
  iERR sticky = IERR_OK;

  bool pretty = false;
  SIZE indent = kDefaultIndent;
  SIZE max_depth = kDefaultDepth;

  std::vector<Frame> frames;
  bool top_empty = true;
  // Bytes made ready ahead of the value they go with; the space is kept
  // for the next ones.
  struct Text {
    std::vector<BYTE> space;
    size_t length = 0;
    bool empty() const { return length == 0; }
    // Room for n more bytes after the text.
    BYTE *end(size_t n) {
      if (space.size() < length + n) space.resize(length + n);
      return space.data() + length;
    }
  };
  // The pending field name and annotations, as they are written: each an
  // identifier where it reads back the same, else quoted; the annotations
  // each with its "::".
  Text field;
  bool has_field = false;
  Text annots;
  // Where a value's text is made when the area has no room for it whole.
  std::vector<BYTE> scratch;

  iERR call_handler() {
    iERR rc = out.handler(&out);
    if (rc != IERR_OK) return rc;
    area_start = out.curr;
    return IERR_OK;
  }

  iERR put(const BYTE *p, size_t n) {
    while (n) {
      if (out.curr == nullptr || out.curr >= out.limit) {
        if (!streaming) return IERR_EOF;
        if (iERR rc = call_handler()) return rc;
        if (out.curr == nullptr || out.curr >= out.limit) return IERR_EOF;
      }
      size_t room = static_cast<size_t>(out.limit - out.curr);
      size_t k = n < room ? n : room;
      std::memcpy(out.curr, p, k);
      out.curr += k;
      since_flush += static_cast<int64_t>(k);
      p += k;
      n -= k;
    }
    return IERR_OK;
  }

  // Text of at most bound bytes, made by make(at) which returns its end: in
  // place when the area has room for bound bytes, else made aside and put
  // through the area a piece at a time, the same bytes either way.
  template <class Make>
  iERR emit(size_t bound, Make &&make) {
    if (out.curr && static_cast<size_t>(out.limit - out.curr) >= bound) {
      BYTE *start = out.curr;
      out.curr = make(start);
      since_flush += out.curr - start;
      return IERR_OK;
    }
    if (scratch.size() < bound) scratch.resize(bound);
    const BYTE *end = make(scratch.data());
    return fail(put(scratch.data(), static_cast<size_t>(end - scratch.data())));
  }

  // A symbol's text as an identifier where it reads back the same, else
  // quoted; text that is neither is refused.
  // (The text is added after what out holds, and only when it is good.)
  static iERR render_symbol(iSTRING str, Text &out, std::string_view suffix = {}) {
    if (!str || str->length < 0 || (!str->value && str->length > 0)) return IERR_INVALID_ARG;
    const BYTE *p = str->value;
    const size_t n = static_cast<size_t>(str->length);
    BYTE *start = out.end(escaped_bound(n) + 2 + suffix.size()), *o;
    if (is_identifier(p, n)) {
      o = write_bytes(start, p, n);
    } else {
      if (n && !utf8_valid(p, n)) return IERR_INVALID_UTF8;
      o = start;
      *o++ = '\'';
      o = write_escaped(o, p, n, kSymbolEscapes);
      *o++ = '\'';
    }
    o = write_bytes(o, suffix.data(), suffix.size());
    out.length += static_cast<size_t>(o - start);
    return IERR_OK;
  }

  // Whether a value may come now: in a struct only after its field name.
  iERR check_value() const {
    const bool in_struct = !frames.empty() && frames.back().type == tid_STRUCT;
    return in_struct != has_field ? IERR_INVALID_STATE : IERR_OK;
  }

  // The most bytes the separator, field name and annotations take.
  size_t prefix_bound() const {
    return 2 + frames.size() * static_cast<size_t>(indent) + field.length + 2 + annots.length;
  }

  // The separator, field name and annotations before a value, written at o;
  // the value's own text follows at the end returned.
  BYTE *write_prefix(BYTE *o) {
    if (frames.empty()) {
      if (!top_empty) *o++ = pretty ? '\n' : ' ';
      top_empty = false;
    } else {
      Frame &f = frames.back();
      if (!f.empty && f.type != tid_SEXP) *o++ = ',';
      if (pretty) {
        *o++ = '\n';
        o = write_spaces(o, frames.size() * static_cast<size_t>(indent));
      } else if (!f.empty && f.type == tid_SEXP) {
        *o++ = ' ';
      }
      f.empty = false;
    }
    if (has_field) {
      o = write_bytes(o, field.space.data(), field.length);
      *o++ = ':';
      if (pretty) *o++ = ' ';
      has_field = false;
    }
    if (!annots.empty()) {
      o = write_bytes(o, annots.space.data(), annots.length);
      annots.length = 0;
    }
    return o;
  }

  // A value of at most bound bytes of its own text, made by make(at).
  template <class Make>
  iERR value(size_t bound, Make &&make) {
    if (sticky) return sticky;
    if (iERR rc = check_value()) return rc;
    return emit(prefix_bound() + bound, [&](BYTE *o) { return make(write_prefix(o)); });
  }

  iERR scalar(const std::string_view text) {
    return value(text.size(), [&](BYTE *o) {
      std::memcpy(o, text.data(), text.size());
      return o + text.size();
    });
  }

  iERR fail(iERR rc) {
    if (rc != IERR_OK && rc != IERR_INVALID_STATE && rc != IERR_INVALID_ARG && rc != IERR_INVALID_UTF8) sticky = rc;
    return rc;
  }
};

namespace {

iERR open_writer(hWRITER *out, ION_WRITER_OPTIONS *options, _ion_writer *&w) {
  if (options && options->output_as_binary) return IERR_INVALID_ARG;
  w = new (std::nothrow) _ion_writer;
  if (!w) return IERR_NO_MEMORY;
  if (options) {
    w->pretty = options->pretty_print != 0;
    if (options->indent_size > 0) w->indent = options->indent_size;
    if (options->max_container_depth > 0) w->max_depth = options->max_container_depth;
  }
  *out = w;
  return IERR_OK;
}

// The shortest digits that read back to the same double, always with an
// exponent so that the text reads back as a float and not a decimal.  The
// text is made in place in out (at least kDoubleText bytes); its length is
// returned.
constexpr size_t kDoubleText = 64;
size_t format_double(double v, char *out) {
  if (std::isnan(v)) { std::memcpy(out, "nan", 3); return 3; }
  if (std::isinf(v)) { std::memcpy(out, v > 0 ? "+inf" : "-inf", 4); return 4; }
  char *end = std::to_chars(out, out + kDoubleText - 2, v).ptr;
  char *e = static_cast<char *>(std::memchr(out, 'e', static_cast<size_t>(end - out)));
  if (!e) {
    *end++ = 'e';
    *end++ = '0';
    return static_cast<size_t>(end - out);
  }
  // The exponent loses its '+' and its leading zeros.
  char *o = e + 1;
  const char *i = e + 1;
  if (*i == '+') ++i;
  else if (*i == '-') *o++ = *i++;
  while (i + 1 < end && *i == '0') ++i;
  const size_t rest = static_cast<size_t>(end - i);
  std::memmove(o, i, rest);
  return static_cast<size_t>(o + rest - out);
}

}  // namespace

extern "C" {

iERR xqion_writer_open_buffer(hWRITER *p_hwriter, BYTE *buffer, SIZE buf_length, ION_WRITER_OPTIONS *p_options) {
  if (!p_hwriter) return IERR_INVALID_ARG;
  *p_hwriter = nullptr;
  if ((!buffer && buf_length != 0) || buf_length < 0) return IERR_INVALID_ARG;
  _ion_writer *w;
  if (iERR rc = open_writer(p_hwriter, p_options, w)) return rc;
  w->out.curr = buffer;
  w->out.limit = buffer + buf_length;
  w->area_start = buffer;
  return IERR_OK;
}

iERR xqion_writer_open_stream(hWRITER *p_hwriter, ION_STREAM_HANDLER fn_output_handler, void *handler_state,
                              ION_WRITER_OPTIONS *p_options) {
  if (!p_hwriter) return IERR_INVALID_ARG;
  *p_hwriter = nullptr;
  if (!fn_output_handler) return IERR_INVALID_ARG;
  _ion_writer *w;
  if (iERR rc = open_writer(p_hwriter, p_options, w)) return rc;
  w->streaming = true;
  w->out.handler = fn_output_handler;
  w->out.handler_state = handler_state;
  // The handler's first call comes with no current position and gives the area.
  if (iERR rc = w->call_handler()) {
    delete w;
    *p_hwriter = nullptr;
    return rc;
  }
  return IERR_OK;
}

iERR xqion_writer_start_container(hWRITER w, ION_TYPE container_type) {
  if (!w) return IERR_INVALID_ARG;
  const char *open = container_type == tid_STRUCT ? "{" : container_type == tid_LIST ? "[" : container_type == tid_SEXP ? "(" : nullptr;
  if (!open) return IERR_INVALID_ARG;
  if (w->sticky) return w->sticky;
  if (static_cast<SIZE>(w->frames.size()) >= w->max_depth) return IERR_INVALID_STATE;
  if (iERR rc = w->value(1, [&](BYTE *o) {
        *o = static_cast<BYTE>(*open);
        return o + 1;
      }))
    return rc;
  w->frames.push_back(Frame{container_type});
  return IERR_OK;
}

iERR xqion_writer_finish_container(hWRITER w) {
  if (!w) return IERR_INVALID_ARG;
  if (w->sticky) return w->sticky;
  if (w->frames.empty() || w->has_field || !w->annots.empty()) return IERR_INVALID_STATE;
  Frame f = w->frames.back();
  w->frames.pop_back();
  const BYTE close = f.type == tid_STRUCT ? '}' : f.type == tid_LIST ? ']' : ')';
  const bool newline = w->pretty && !f.empty;
  const size_t spaces = newline ? w->frames.size() * static_cast<size_t>(w->indent) : 0;
  return w->emit(2 + spaces, [&](BYTE *o) {
    if (newline) {
      *o++ = '\n';
      o = write_spaces(o, spaces);
    }
    *o++ = close;
    return o;
  });
}

iERR xqion_writer_write_field_name(hWRITER w, iSTRING name) {
  if (!w || !name) return IERR_INVALID_ARG;
  if (w->frames.empty() || w->frames.back().type != tid_STRUCT) return IERR_INVALID_STATE;
  // A name given again in place of the last one replaces it.
  const size_t before = w->field.length;
  w->field.length = 0;
  if (iERR rc = _ion_writer::render_symbol(name, w->field)) {
    w->field.length = before;
    return rc;
  }
  w->has_field = true;
  return IERR_OK;
}

iERR xqion_writer_add_annotation(hWRITER w, iSTRING annotation) {
  if (!w || !annotation) return IERR_INVALID_ARG;
  return _ion_writer::render_symbol(annotation, w->annots, "::");
}

iERR xqion_writer_write_string(hWRITER w, iSTRING p_value) {
  if (!w || !p_value) return IERR_INVALID_ARG;
  if (p_value->length < 0 || (!p_value->value && p_value->length > 0)) return IERR_INVALID_ARG;
  if (p_value->length && !utf8_valid(p_value->value, static_cast<size_t>(p_value->length))) return IERR_INVALID_UTF8;
  if (w->sticky) return w->sticky;
  const size_t n = static_cast<size_t>(p_value->length);
  return w->value(escaped_bound(n) + 2, [&](BYTE *o) {
    *o++ = '"';
    o = write_escaped(o, p_value->value, n, kStringEscapes);
    *o++ = '"';
    return o;
  });
}

iERR xqion_writer_write_int64(hWRITER w, int64_t value) {
  if (!w) return IERR_INVALID_ARG;
  constexpr size_t kInt64Text = 24;
  return w->value(kInt64Text, [&](BYTE *o) {
    char *at = reinterpret_cast<char *>(o);
    return reinterpret_cast<BYTE *>(std::to_chars(at, at + kInt64Text, value).ptr);
  });
}

iERR xqion_writer_write_double(hWRITER w, double value) {
  if (!w) return IERR_INVALID_ARG;
  return w->value(kDoubleText, [&](BYTE *o) { return o + format_double(value, reinterpret_cast<char *>(o)); });
}

iERR xqion_writer_write_bool(hWRITER w, BOOL value) {
  if (!w) return IERR_INVALID_ARG;
  return w->scalar(value ? "true" : "false");
}

iERR xqion_writer_flush(hWRITER w, SIZE *p_bytes_flushed) {
  if (!w) return IERR_INVALID_ARG;
  if (w->sticky) return w->sticky;
  if (!w->frames.empty()) return IERR_INVALID_STATE;
  if (w->streaming && w->out.curr != w->area_start) {
    if (iERR rc = w->fail(w->call_handler())) return rc;
  }
  if (p_bytes_flushed) *p_bytes_flushed = static_cast<SIZE>(w->since_flush);
  w->since_flush = 0;
  return IERR_OK;
}

iERR xqion_writer_finish(hWRITER w, SIZE *p_bytes_flushed) { return xqion_writer_flush(w, p_bytes_flushed); }

iERR xqion_writer_close(hWRITER w) {
  if (!w) return IERR_INVALID_ARG;
  iERR rc = w->sticky;
  if (rc == IERR_OK && w->streaming) rc = w->call_handler();
  if (rc == IERR_OK && !w->frames.empty()) rc = IERR_INVALID_STATE;
  delete w;
  return rc;
}

}  // extern "C"
