// The canonical dump of an Ion reader's values, the same form as js/dump.js
// prints: one line per value, "depth|field|annotations|type|value", texts as
// JSON strings, floats by their bits, lobs in hex, ints, decimals and
// timestamps exactly.  Also a user stream that hands out a text in refills of
// a given size through one reused buffer.
#ifndef XQION_TESTS_ION_DUMP_H
#define XQION_TESTS_ION_DUMP_H

#include <xq/ion.h>
#include <xqion/exact.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace iontest {

inline std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A dump without its last newlines (node's dump ends with one, an empty ours with none).
inline std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

inline void json_string(std::string &out, const BYTE *p, size_t n) {
  out += '"';
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = p[i];
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      if (c < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      } else {
        out += char(c);
      }
    }
  }
  out += '"';
}

inline void json_string(std::string &out, const ION_STRING &s) { json_string(out, s.value, static_cast<size_t>(s.length)); }

inline const char *type_name(ION_TYPE t) {
  switch (ION_TYPE_INT(t)) {
  case tid_NULL_INT: return "null";
  case tid_BOOL_INT: return "bool";
  case tid_INT_INT: return "int";
  case tid_FLOAT_INT: return "float";
  case tid_DECIMAL_INT: return "decimal";
  case tid_TIMESTAMP_INT: return "timestamp";
  case tid_SYMBOL_INT: return "symbol";
  case tid_STRING_INT: return "string";
  case tid_CLOB_INT: return "clob";
  case tid_BLOB_INT: return "blob";
  case tid_LIST_INT: return "list";
  case tid_SEXP_INT: return "sexp";
  case tid_STRUCT_INT: return "struct";
  default: return "?";
  }
}

inline void hex(std::string &out, const BYTE *p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
}

// Dumps every value from the reader's position to the end of its container.
inline iERR dump(hREADER r, int depth, std::string &out) {
  for (;;) {
    ION_TYPE t;
    if (iERR rc = ion_reader_next(r, &t)) return rc;
    if (t == tid_EOF) return IERR_OK;
    out += std::to_string(depth) + "|";
    ION_STRING s{};
    if (depth > 0 && ion_reader_get_field_name(r, &s) == IERR_OK) json_string(out, s);
    out += '|';
    SIZE count = 0;
    if (iERR rc = ion_reader_get_annotation_count(r, &count)) return rc;
    for (SIZE i = 0; i < count; ++i) {
      if (iERR rc = ion_reader_get_an_annotation(r, i, &s)) return rc;
      if (i) out += ',';
      json_string(out, s);
    }
    out += '|';
    BOOL is_null = FALSE;
    if (iERR rc = ion_reader_is_null(r, &is_null)) return rc;
    if (is_null) {
      out += std::string("null.") + type_name(t) + "|\n";
      continue;
    }
    out += type_name(t);
    out += '|';
    switch (ION_TYPE_INT(t)) {
    case tid_BOOL_INT: {
      BOOL b;
      if (iERR rc = ion_reader_read_bool(r, &b)) return rc;
      out += b ? "true" : "false";
      break;
    }
    case tid_INT_INT:
    case tid_DECIMAL_INT:
    case tid_TIMESTAMP_INT:
      if (iERR rc = xqion_reader_exact_text(r, &s)) return rc;
      out.append(reinterpret_cast<const char *>(s.value), static_cast<size_t>(s.length));
      break;
    case tid_FLOAT_INT: {
      double d;
      if (iERR rc = ion_reader_read_double(r, &d)) return rc;
      BYTE bits[8];
      uint64_t u;
      std::memcpy(&u, &d, 8);
      for (int i = 0; i < 8; ++i) bits[i] = static_cast<BYTE>(u >> (56 - 8 * i));
      hex(out, bits, 8);
      break;
    }
    case tid_SYMBOL_INT:
    case tid_STRING_INT:
      if (iERR rc = ion_reader_read_string(r, &s)) return rc;
      json_string(out, s);
      break;
    case tid_CLOB_INT:
    case tid_BLOB_INT: {
      SIZE n;
      if (iERR rc = ion_reader_get_lob_size(r, &n)) return rc;
      std::vector<BYTE> bytes(static_cast<size_t>(n) + 1);
      if (iERR rc = ion_reader_read_lob_bytes(r, bytes.data(), n, &n)) return rc;
      hex(out, bytes.data(), static_cast<size_t>(n));
      break;
    }
    default:
      out += '\n';
      if (iERR rc = ion_reader_step_in(r)) return rc;
      if (iERR rc = dump(r, depth + 1, out)) return rc;
      if (iERR rc = ion_reader_step_out(r)) return rc;
      continue;
    }
    out += '\n';
  }
}

// Hands out a text in refills of `chunk` bytes, each in a fresh block filled
// with 0xEE.  Every call, the one that reports the end included, first frees
// the block it handed out before, so a reader that goes back into an earlier
// area reads freed memory, which the sanitizer build reports.
struct Feed {
  std::string text;
  size_t chunk = 1;
  size_t first = 0;  // when set, the size of the first refill
  iERR fail_with = IERR_OK;  // when set, returned once the text is used up
  size_t pos = 0;
  std::vector<BYTE> buf;
  int calls = 0;

  static iERR handler(_ion_user_stream *s) {
    auto *f = static_cast<Feed *>(s->handler_state);
    ++f->calls;
    std::vector<BYTE>().swap(f->buf);
    if (f->pos >= f->text.size()) {
      s->curr = s->limit = nullptr;
      return f->fail_with != IERR_OK ? f->fail_with : IERR_EOF;
    }
    size_t want = f->pos == 0 && f->first ? f->first : f->chunk;
    size_t n = std::min(want, f->text.size() - f->pos);
    f->buf.assign(want, 0xEE);
    std::memcpy(f->buf.data(), f->text.data() + f->pos, n);
    f->pos += n;
    s->curr = f->buf.data();
    s->limit = f->buf.data() + n;
    return IERR_OK;
  }
};

// The dump of a text read from a buffer (chunk 0) or a stream; an error ends
// the dump with "error|<number>".
inline std::string dump_feed(Feed &feed, ION_READER_OPTIONS *options = nullptr) {
  hREADER r = nullptr;
  std::string out;
  iERR rc = ion_reader_open_stream(&r, &feed, &Feed::handler, options);
  if (rc == IERR_OK) rc = dump(r, 0, out);
  if (rc != IERR_OK) out += "error|" + std::to_string(rc) + "\n";
  if (r) ion_reader_close(r);
  return out;
}

inline std::string dump_text(const std::string &text, size_t chunk = 0, ION_READER_OPTIONS *options = nullptr) {
  hREADER r = nullptr;
  Feed feed;
  iERR rc;
  if (chunk == 0) {
    rc = ion_reader_open_buffer(&r, reinterpret_cast<BYTE *>(const_cast<char *>(text.data())),
                                static_cast<SIZE>(text.size()), options);
  } else {
    feed.text = text;
    feed.chunk = chunk;
    rc = ion_reader_open_stream(&r, &feed, &Feed::handler, options);
  }
  std::string out;
  if (rc == IERR_OK) rc = dump(r, 0, out);
  if (rc != IERR_OK) out += "error|" + std::to_string(rc) + "\n";
  if (r) ion_reader_close(r);
  return out;
}

}  // namespace iontest
#endif
