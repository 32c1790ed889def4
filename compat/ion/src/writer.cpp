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
  for (size_t i = 1; i < n; ++i)
    if (!is_ident_char(p[i])) return false;
  // '$' and digits alone name a symbol by its number.
  if (p[0] == '$' && n > 1) {
    size_t i = 1;
    while (i < n && is_digit(p[i])) ++i;
    if (i == n) return false;
  }
  return !is_keyword(std::string_view(reinterpret_cast<const char *>(p), n));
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
  std::string field;
  bool has_field = false;
  std::vector<std::string> annots;
  std::string scratch;

  iERR call_handler() {
    iERR rc = out.handler(&out);
    if (rc != IERR_OK) return rc;
    area_start = out.curr;
    return IERR_OK;
  }

  iERR put(const char *p, size_t n) {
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
  iERR put(std::string_view s) { return put(s.data(), s.size()); }

  iERR newline(size_t depth) {
    scratch.assign(1, '\n');
    scratch.append(depth * static_cast<size_t>(indent), ' ');
    return put(scratch);
  }

  static void append_escaped(std::string &s, const BYTE *p, size_t n, char quote) {
    static const char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < n;) {
      // A run of bytes that stand for themselves goes in at once.
      const size_t start = i;
      while (i < n && p[i] >= 0x20 && p[i] != 0x7F && p[i] != '\\' && p[i] != static_cast<uint8_t>(quote)) ++i;
      s.append(reinterpret_cast<const char *>(p + start), i - start);
      if (i == n) break;
      uint8_t c = p[i++];
      switch (c) {
      case '\n': s += "\\n"; continue;
      case '\t': s += "\\t"; continue;
      case '\r': s += "\\r"; continue;
      case '\\': s += "\\\\"; continue;
      default: break;
      }
      if (c == static_cast<uint8_t>(quote)) {
        s += '\\';
        s += char(c);
      } else if (c < 0x20 || c == 0x7F) {
        s += "\\x";
        s += hex[c >> 4];
        s += hex[c & 15];
      } else {
        s += char(c);
      }
    }
  }

  // A symbol's text as an identifier where it reads back the same, else quoted.
  static void append_symbol(std::string &s, const std::string &text) {
    const auto *p = reinterpret_cast<const BYTE *>(text.data());
    if (is_identifier(p, text.size())) {
      s += text;
      return;
    }
    s += '\'';
    append_escaped(s, p, text.size(), '\'');
    s += '\'';
  }

  static iERR checked_text(iSTRING str, std::string &out) {
    if (!str || str->length < 0 || (!str->value && str->length > 0)) return IERR_INVALID_ARG;
    if (str->length && !utf8_valid(str->value, static_cast<size_t>(str->length))) return IERR_INVALID_UTF8;
    out.assign(reinterpret_cast<const char *>(str->value), static_cast<size_t>(str->length));
    return IERR_OK;
  }

  // The separator, field name and annotations before a value; the value's
  // own text is appended to scratch by the caller after this.
  iERR begin_value() {
    bool in_struct = !frames.empty() && frames.back().type == tid_STRUCT;
    if (in_struct != has_field) return IERR_INVALID_STATE;
    std::string &s = scratch;
    s.clear();
    if (frames.empty()) {
      if (!top_empty) s += pretty ? '\n' : ' ';
      top_empty = false;
    } else {
      Frame &f = frames.back();
      if (!f.empty && f.type != tid_SEXP) s += ',';
      if (pretty) {
        s += '\n';
        s.append(frames.size() * static_cast<size_t>(indent), ' ');
      } else if (!f.empty && f.type == tid_SEXP) {
        s += ' ';
      }
      f.empty = false;
    }
    if (has_field) {
      append_symbol(s, field);
      s += pretty ? ": " : ":";
    }
    for (const auto &a : annots) {
      append_symbol(s, a);
      s += "::";
    }
    has_field = false;
    annots.clear();
    return IERR_OK;
  }

  iERR scalar(const std::string_view value) {
    if (sticky) return sticky;
    if (iERR rc = begin_value()) return rc;
    scratch += value;
    return fail(put(scratch));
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
  if (iERR rc = w->begin_value()) return rc;
  w->scratch += open;
  if (iERR rc = w->fail(w->put(w->scratch))) return rc;
  w->frames.push_back(Frame{container_type});
  return IERR_OK;
}

iERR xqion_writer_finish_container(hWRITER w) {
  if (!w) return IERR_INVALID_ARG;
  if (w->sticky) return w->sticky;
  if (w->frames.empty() || w->has_field || !w->annots.empty()) return IERR_INVALID_STATE;
  Frame f = w->frames.back();
  w->frames.pop_back();
  if (w->pretty && !f.empty) {
    if (iERR rc = w->fail(w->newline(w->frames.size()))) return rc;
  }
  const char *close = f.type == tid_STRUCT ? "}" : f.type == tid_LIST ? "]" : ")";
  return w->fail(w->put(close, 1));
}

iERR xqion_writer_write_field_name(hWRITER w, iSTRING name) {
  if (!w || !name) return IERR_INVALID_ARG;
  if (w->frames.empty() || w->frames.back().type != tid_STRUCT) return IERR_INVALID_STATE;
  if (iERR rc = _ion_writer::checked_text(name, w->field)) return rc;
  w->has_field = true;
  return IERR_OK;
}

iERR xqion_writer_add_annotation(hWRITER w, iSTRING annotation) {
  if (!w || !annotation) return IERR_INVALID_ARG;
  std::string text;
  if (iERR rc = _ion_writer::checked_text(annotation, text)) return rc;
  w->annots.push_back(std::move(text));
  return IERR_OK;
}

iERR xqion_writer_write_string(hWRITER w, iSTRING p_value) {
  if (!w || !p_value) return IERR_INVALID_ARG;
  if (p_value->length < 0 || (!p_value->value && p_value->length > 0)) return IERR_INVALID_ARG;
  if (p_value->length && !utf8_valid(p_value->value, static_cast<size_t>(p_value->length))) return IERR_INVALID_UTF8;
  if (w->sticky) return w->sticky;
  if (iERR rc = w->begin_value()) return rc;
  w->scratch += '"';
  _ion_writer::append_escaped(w->scratch, p_value->value, static_cast<size_t>(p_value->length), '"');
  w->scratch += '"';
  return w->fail(w->put(w->scratch));
}

iERR xqion_writer_write_int64(hWRITER w, int64_t value) {
  if (!w) return IERR_INVALID_ARG;
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return w->scalar(std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
}

iERR xqion_writer_write_double(hWRITER w, double value) {
  if (!w) return IERR_INVALID_ARG;
  char text[kDoubleText];
  return w->scalar(std::string_view(text, format_double(value, text)));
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
