// The Ion text reader: the whole text grammar over a caller's buffer or a
// user stream whose handler refills one reused buffer.  Every token is copied
// into the reader's own storage as its bytes arrive, so a token split across
// refills reads like any other, and nothing is allocated ahead of the bytes.
#include <xqion/exact.h>
#include <xqion/ion.h>

#include <charconv>
#include <clocale>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "digits.h"
#include "symbols.h"
#include "text.h"

namespace {

using namespace xqion;

constexpr int kEnd = -1;
constexpr SIZE kDefaultDepth = 10;
constexpr SIZE kDefaultAnnotations = 10;
// More text than a sane reader ever meets in one exponent.
constexpr size_t kMaxExponentDigits = 15;
// Binary scalars up to this size are decoded as soon as they are met.
constexpr uint64_t kEagerBytes = 256;
// Fraction digits of a binary timestamp, far beyond any clock's precision.
constexpr uint64_t kMaxFractionDigits = 4096;

const char *const kSystemSymbols[] = {
    nullptr, "$ion", "$ion_1_0", "$ion_symbol_table", "name", "version",
    "imports", "symbols", "max_id", "$ion_shared_symbol_table",
};
constexpr SID kSystemCount = 10;  // slot 0 plus nine symbols

// The first byte in [p, end) that is a control character, a backslash or
// `quote`, or end; a word at a time.  In each word the lowest flagged byte is
// exact: a byte borrows from the next only when it is itself flagged.
inline const BYTE *find_special(const BYTE *p, const BYTE *end, int quote) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  const uint64_t q = kOnes * static_cast<uint8_t>(quote), bs = kOnes * '\\';
  auto zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    const uint64_t hit = zero(w ^ q) | zero(w ^ bs) | ((w - kOnes * 0x20) & ~w & kHigh);
    if (hit) return p + (__builtin_ctzll(hit) >> 3);
    p += 8;
  }
  while (p < end && *p >= 0x20 && *p != '\\' && *p != quote) ++p;
  return p;
}

// Bytes from a buffer, or from a handler that refills its own buffer; a few
// bytes can be pushed back for look-ahead.
class Input {
 public:
  void open_buffer(const BYTE *p, SIZE n) { seg_ = cur_ = p; lim_ = p + n; }
  void open_stream(void *state, ION_STREAM_HANDLER handler) {
    stream_.curr = nullptr;
    stream_.limit = nullptr;
    stream_.handler_state = state;
    stream_.handler = handler;
    has_stream_ = true;
  }
  __attribute__((always_inline)) int get() {
    if (!back_.empty()) {
      int c = static_cast<uint8_t>(back_.back());
      back_.pop_back();
      return c;
    }
    if (cur_ < lim_) return *cur_++;
    return refill();
  }
  __attribute__((always_inline)) void unget(int c) {
    if (c == kEnd) return;
    // Stepping back over the same byte in the current area reads the same.
    if (back_.empty() && cur_ > seg_ && cur_[-1] == c) {
      --cur_;
      return;
    }
    back_.push_back(static_cast<char>(c));
  }
  __attribute__((always_inline)) int peek() {
    int c = get();
    unget(c);
    return c;
  }
  iERR error() const { return err_; }
  // Bytes of a caller's buffer stay where they are for the reader's life.
  bool is_buffer() const { return !has_stream_; }

  // The next byte when it is at hand without a refill, else -2.
  int quick() const { return back_.empty() && cur_ < lim_ ? *cur_ : -2; }

  // Passes over bytes while `skip` holds.
  template <class Skip>
  void skip_while(Skip skip) {
    for (;;) {
      while (!back_.empty()) {
        if (!skip(static_cast<uint8_t>(back_.back()))) return;
        back_.pop_back();
      }
      const BYTE *p = cur_, *end = lim_;
      while (p < end && skip(*p)) ++p;
      cur_ = p;
      if (p < end) return;
      if (refill() == kEnd) return;
      --cur_;
    }
  }

  // When the byte just read (`first`) and the run after it that `keep`
  // accepts lie whole in the current area, with a byte after them: gives
  // that run, starting with `first`, and moves past it.
  template <class Keep>
  bool whole_run(int first, Keep keep, const BYTE *&begin, const BYTE *&end) {
    if (!back_.empty() || cur_ <= seg_ || cur_[-1] != first) return false;
    const BYTE *p = cur_, *e = lim_;
    while (p < e && keep(*p)) ++p;
    if (p == e) return false;
    begin = cur_ - 1;
    end = cur_ = p;
    return true;
  }

  // When the byte just read (`first`) lies in the current area: where it is
  // and where the area ends.  Nothing moves.
  bool just_read(int first, const BYTE *&at, const BYTE *&end) const {
    if (!back_.empty() || cur_ <= seg_ || cur_[-1] != first) return false;
    at = cur_ - 1;
    end = lim_;
    return true;
  }
  // Moves to p, a place in the current area at or after the next byte.
  void move_to(const BYTE *p) { cur_ = p; }

  // When a quoted text without escapes or control characters ends, with its
  // closing quote, in the current area: gives its bytes and moves past the
  // quote.  Otherwise nothing moves.
  bool plain_quoted(int quote, const BYTE *&begin, size_t &n) {
    if (!back_.empty()) return false;
    const BYTE *p = find_special(cur_, lim_, quote);
    if (p == lim_ || *p != quote) return false;
    begin = cur_;
    n = static_cast<size_t>(p - cur_);
    cur_ = p + 1;
    return true;
  }

  // Appends bytes while `keep` holds, a whole run of the buffer at a time.
  template <class Keep>
  void take_while(Keep keep, std::string &out) {
    for (;;) {
      while (!back_.empty()) {
        int c = static_cast<uint8_t>(back_.back());
        if (!keep(c)) return;
        out += char(c);
        back_.pop_back();
      }
      const BYTE *start = cur_, *p = cur_, *end = lim_;
      while (p < end && keep(*p)) ++p;
      cur_ = p;
      out.append(reinterpret_cast<const char *>(start), static_cast<size_t>(p - start));
      if (p < end) return;
      if (refill() == kEnd) return;
      --cur_;  // refill handed out the first byte; keep it for the loop
    }
  }

  // The next n bytes when they lie whole in the current area, else null;
  // they stay unread until advance(n).
  const BYTE *whole(uint64_t n) const {
    return back_.empty() && static_cast<uint64_t>(lim_ - cur_) >= n ? cur_ : nullptr;
  }
  // The bytes at hand without a refill: [*begin, *end), when none are pushed back.
  bool at_hand(const BYTE *&begin, const BYTE *&end) const {
    begin = cur_;
    end = lim_;
    return back_.empty();
  }
  void advance(uint64_t n) { cur_ += n; }

  // Appends up to n bytes as they arrive; gives how many there were.
  uint64_t take_n(uint64_t n, std::string &out) {
    if (back_.empty() && static_cast<uint64_t>(lim_ - cur_) >= n) {
      out.append(reinterpret_cast<const char *>(cur_), static_cast<size_t>(n));
      cur_ += n;
      return n;
    }
    return consume(n, [&out](const BYTE *p, size_t k) { out.append(reinterpret_cast<const char *>(p), k); });
  }

  // Passes over up to n bytes without keeping them; gives how many there were.
  uint64_t skip_n(uint64_t n) {
    return consume(n, [](const BYTE *, size_t) {});
  }

 private:
  // Hands up to n bytes to `keep` a run at a time, refilling as needed.
  template <class Keep>
  uint64_t consume(uint64_t n, Keep keep) {
    uint64_t done = 0;
    while (done < n && !back_.empty()) {
      BYTE b = static_cast<BYTE>(back_.back());
      keep(&b, 1);
      back_.pop_back();
      ++done;
    }
    while (done < n) {
      if (cur_ == lim_) {
        if (refill() == kEnd) break;
        --cur_;
      }
      size_t k = static_cast<size_t>(std::min<uint64_t>(n - done, static_cast<uint64_t>(lim_ - cur_)));
      keep(cur_, k);
      cur_ += k;
      done += k;
    }
    return done;
  }

  int refill() {
    if (!has_stream_ || done_) return kEnd;
    stream_.curr = const_cast<BYTE *>(lim_);
    iERR rc = stream_.handler(&stream_);
    if (rc != IERR_OK || stream_.curr == nullptr || stream_.limit == nullptr || stream_.limit <= stream_.curr) {
      done_ = true;
      if (rc != IERR_OK && rc != IERR_EOF) err_ = rc;
      // The handler may have released the last area with its answer: leave
      // nothing to step back into, so bytes given back go to back_.
      seg_ = cur_ = lim_ = nullptr;
      return kEnd;
    }
    seg_ = cur_ = stream_.curr;
    lim_ = stream_.limit;
    return *cur_++;
  }

  const BYTE *seg_ = nullptr;  // start of the current area
  const BYTE *cur_ = nullptr;
  const BYTE *lim_ = nullptr;
  _ion_user_stream stream_{};
  bool has_stream_ = false;
  bool done_ = false;
  iERR err_ = IERR_OK;
  std::string back_;
};

struct Slot {
  std::string text;
  bool known = false;
};

// The slots of one shared table that no catalog holds: their text is unknown.
struct ImportRange {
  std::string name;
  SID first;
  SID count;
};

// A symbol as read: its text (when known) and its id when written as $n.
// The text is its own, or a view of text that outlives it until the reader
// moves: a binary reader's table (which changes only between top-level
// values), or a text reader's input buffer.
struct Sym {
  std::string text;
  bool known = true;
  SID sid = UNKNOWN_SID;
  int import_index = -1;
  SID location = 0;
  const char *view = nullptr;
  size_t view_size = 0;

  std::string_view str() const { return view ? std::string_view(view, view_size) : std::string_view(text); }
  void refer(const std::string &t) {
    view = t.data();
    view_size = t.size();
  }
};

const std::string *system_texts() {
  static const std::string texts[] = {"", kSystemSymbols[1], kSystemSymbols[2], kSystemSymbols[3], kSystemSymbols[4],
                                      kSystemSymbols[5], kSystemSymbols[6], kSystemSymbols[7], kSystemSymbols[8],
                                      kSystemSymbols[9]};
  return texts;
}

struct Frame {
  ION_TYPE type;
  int closer;
  bool need_sep = false;
  bool ended = false;
  uint64_t end = UINT64_MAX;  // binary: where the container's bytes end
};

enum class Num { Int, Float, Decimal, Timestamp };

locale_t c_locale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr);
  return loc;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int days_in(int y, int m) {
  static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : d[m - 1];
}

}  // namespace

struct _ion_reader {
  Input in;
  SIZE max_depth = kDefaultDepth;
  SIZE max_annotations = kDefaultAnnotations;
  iERR sticky = IERR_OK;

  // The symbol table: the system symbols, imported ranges, local symbols.
  std::vector<ImportRange> imports;
  SID locals_first = kSystemCount;
  std::vector<Slot> locals;
  SymbolIds local_ids;  // the id of each local symbol's text

  std::vector<Frame> frames;  // frames[0] is the top level
  bool pending = false;       // on a container not stepped into

  // The current value; the fields every move resets lie together.
  ION_TYPE type = tid_none;
  const BYTE *text_view = nullptr;  // see value_text()
  SIZE annot_count = 0;
  bool is_null = false;
  bool has_field = false;
  bool int_big = false;
  bool loaded = true;  // a binary value's bytes are decoded into the fields below
  Sym field;
  std::vector<Sym> annots;
  std::string text;  // string, symbol or lob bytes; number text
  Sym symbol;        // a symbol value
  bool bool_value = false;
  int64_t int_value = 0;
  double double_value = 0;
  std::string exact;  // exact form of decimals and timestamps (ints: on demand)
  std::string int_digits, num_whole, num_frac, num_exp, float_text, word;
  bool int_negative = false;
  int int_base = 10;
  size_t int_digits_from = 0;
  std::string scratch;

  void reset_symbols() {
    imports.clear();
    locals.clear();
    local_ids.clear();
    locals_first = kSystemCount;
    table_size_ = kSystemCount;
  }

  // One more than the highest id; kept as the table changes, since every
  // symbol id read is checked against it.
  int64_t table_size_ = kSystemCount;
  int64_t table_size() const { return table_size_; }

  // ---- whitespace, comments --------------------------------------------

  // Whitespace and comments; the common case, none, costs one look.
  __attribute__((always_inline)) iERR skip_ws() {
    int q = in.quick();
    if (q > ' ' && q != '/') return IERR_OK;
    return skip_ws_slow();
  }

  iERR skip_ws_slow() {
    for (;;) {
      in.skip_while([](int d) { return is_ws(d); });
      int c = in.get();
      if (c == '/') {
        int d = in.get();
        if (d == '/') {
          in.skip_while([](int e) { return e != '\n'; });
          continue;
        }
        if (d == '*') {
          int prev = 0;
          for (;;) {
            c = in.get();
            if (c == kEnd) return eof_error();
            if (prev == '*' && c == '/') break;
            prev = c;
          }
          continue;
        }
        in.unget(d);
      }
      in.unget(c);
      return IERR_OK;
    }
  }

  iERR eof_error() const { return in.error() != IERR_OK ? in.error() : IERR_UNEXPECTED_EOF; }

  // ---- escapes and UTF-8 ------------------------------------------------

  // Appends the rest of a UTF-8 sequence whose lead byte is c.
  iERR utf8_rest(int c, std::string &out) {
    uint8_t seq[4] = {static_cast<uint8_t>(c)};
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (len == 1) return IERR_INVALID_UTF8;
    for (size_t i = 1; i < len; ++i) {
      int d = in.get();
      if (d == kEnd) return eof_error();
      if ((d & 0xC0) != 0x80) return IERR_INVALID_UTF8;
      seq[i] = static_cast<uint8_t>(d);
    }
    if (utf8_sequence(seq, len) != len) return IERR_INVALID_UTF8;
    out.append(reinterpret_cast<char *>(seq), len);
    return IERR_OK;
  }

  iERR hex_digits(int n, uint32_t &value) {
    value = 0;
    for (int i = 0; i < n; ++i) {
      int c = in.get();
      if (c == kEnd) return eof_error();
      if (!is_hex(c)) return IERR_INVALID_ESCAPE_SEQUENCE;
      value = value * 16 + static_cast<uint32_t>(hex_value(c));
    }
    return IERR_OK;
  }

  // After a backslash.  Text escapes give code points (surrogate pairs
  // joined); clob escapes give bytes.  An escaped newline gives nothing.
  iERR escape(std::string &out, bool clob) {
    int c = in.get();
    uint32_t cp;
    switch (c) {
    case kEnd: return eof_error();
    case 'a': out += '\a'; return IERR_OK;
    case 'b': out += '\b'; return IERR_OK;
    case 't': out += '\t'; return IERR_OK;
    case 'n': out += '\n'; return IERR_OK;
    case 'f': out += '\f'; return IERR_OK;
    case 'r': out += '\r'; return IERR_OK;
    case 'v': out += '\v'; return IERR_OK;
    case '?': case '\'': case '"': case '/': case '\\': out += char(c); return IERR_OK;
    case '0': out += '\0'; return IERR_OK;
    case '\n': return IERR_OK;
    case '\r':
      if (in.peek() == '\n') in.get();
      return IERR_OK;
    case 'x':
      if (iERR rc = hex_digits(2, cp)) return rc;
      if (clob) out += char(cp);
      else utf8_append(out, cp);
      return IERR_OK;
    case 'u':
    case 'U': {
      if (clob) return IERR_INVALID_ESCAPE_SEQUENCE;
      if (iERR rc = hex_digits(c == 'u' ? 4 : 8, cp)) return rc;
      if (cp >= 0xDC00 && cp <= 0xDFFF) return IERR_INVALID_UTF8;
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (in.get() != '\\') return IERR_INVALID_UTF8;
        int u = in.get();
        if (u != 'u' && u != 'U') return IERR_INVALID_UTF8;
        uint32_t low;
        if (iERR rc = hex_digits(u == 'u' ? 4 : 8, low)) return rc;
        if (low < 0xDC00 || low > 0xDFFF) return IERR_INVALID_UTF8;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      }
      if (cp > 0x10FFFF) return IERR_INVALID_ESCAPE_SEQUENCE;
      utf8_append(out, cp);
      return IERR_OK;
    }
    default:
      return IERR_INVALID_ESCAPE_SEQUENCE;
    }
  }

  // One character of quoted text (c already read); long text allows newlines.
  iERR text_char(int c, std::string &out, bool long_text, bool clob) {
    if (c == '\\') return escape(out, clob);
    if (c >= 0x80) {
      if (clob) return IERR_INVALID_UTF8_CHAR;
      return utf8_rest(c, out);
    }
    if (c == '\n' || c == '\r') {
      if (!long_text) return IERR_NEW_LINE_IN_STRING;
    } else if (c < 0x20 && c != '\t' && c != '\v' && c != '\f') {
      return IERR_INVALID_TOKEN_CHAR;
    } else if (c == 0x7F && clob) {
      return IERR_INVALID_TOKEN_CHAR;
    }
    out += char(c);
    return IERR_OK;
  }

  // The byte an escape letter stands for, when it stands for one byte of
  // text whatever follows it; else -1.
  static int simple_escape(int c) {
    switch (c) {
    case 'a': return '\a';
    case 'b': return '\b';
    case 't': return '\t';
    case 'n': return '\n';
    case 'f': return '\f';
    case 'r': return '\r';
    case 'v': return '\v';
    case '0': return '\0';
    case '?': case '\'': case '"': case '/': case '\\': return c;
    default: return -1;
    }
  }

  // Text up to the closing quote (the opening one already read).
  iERR quoted(int quote, std::string &out, bool clob) {
    // Text that ends in the current area, with escapes that stand for one
    // byte, is read there run by run; anything else from where that stops.
    const BYTE *run, *end;
    if (!clob && in.at_hand(run, end)) {
      for (;;) {
        const BYTE *p = find_special(run, end, quote);
        if (p == end || (*p != quote && (*p != '\\' || end - p < 2 || simple_escape(p[1]) < 0))) break;
        if (!utf8_valid(run, static_cast<size_t>(p - run))) return IERR_INVALID_UTF8;
        out.append(reinterpret_cast<const char *>(run), static_cast<size_t>(p - run));
        if (*p == quote) {
          in.move_to(p + 1);
          return IERR_OK;
        }
        out += static_cast<char>(simple_escape(p[1]));
        run = p + 2;
      }
      in.move_to(run);
    }
    for (;;) {
      // Runs of plain text at once; non-ASCII bytes are checked as a run.
      size_t from = out.size();
      if (clob) {
        in.take_while([quote](int d) { return d >= 0x20 && d < 0x7F && d != '\\' && d != quote; }, out);
      } else {
        in.take_while([quote](int d) { return d >= 0x20 && d != '\\' && d != quote; }, out);
        if (!utf8_valid(reinterpret_cast<const uint8_t *>(out.data()) + from, out.size() - from))
          return IERR_INVALID_UTF8;
      }
      int c = in.get();
      if (c == kEnd) return eof_error();
      if (c == quote) return IERR_OK;
      if (c >= 0x20 && c < 0x7F && c != '\\') {
        out += char(c);
        continue;
      }
      if (iERR rc = text_char(c, out, false, clob)) return rc;
    }
  }

  // Long strings: the first ''' already read; later ones joined across
  // whitespace and comments.
  iERR long_text(std::string &out, bool clob) {
    for (;;) {
      int quotes = 0;
      for (;;) {
        int c = in.get();
        if (c == kEnd) return eof_error();
        if (c == '\'') {
          if (++quotes == 3) break;
          continue;
        }
        out.append(quotes, '\'');
        quotes = 0;
        if (iERR rc = text_char(c, out, true, clob)) return rc;
      }
      if (iERR rc = clob ? skip_lob_ws() : skip_ws()) return rc;
      int c1 = in.get();
      if (c1 != '\'') { in.unget(c1); return IERR_OK; }
      int c2 = in.get();
      if (c2 != '\'') { in.unget(c2); in.unget(c1); return IERR_OK; }
      int c3 = in.get();
      if (c3 != '\'') { in.unget(c3); in.unget(c2); in.unget(c1); return IERR_OK; }
    }
  }

  // ---- symbols ------------------------------------------------------------

  iERR resolve_sid(std::string_view digits, Sym &s) {
    if (digits.size() > 9) return IERR_INVALID_SYMBOL;
    uint64_t id = 0;
    for (char d : digits) id = id * 10 + static_cast<unsigned>(d - '0');
    return resolve_id(id, s);
  }

  __attribute__((always_inline)) iERR resolve_id(uint64_t id, Sym &s) {
    if (id >= static_cast<uint64_t>(table_size())) return IERR_INVALID_SYMBOL;
    if (mode == Mode::Binary && id >= static_cast<uint64_t>(locals_first)) {
      const Slot &slot = locals[static_cast<size_t>(id - static_cast<uint64_t>(locals_first))];
      s.sid = static_cast<SID>(id);
      s.import_index = -1;
      s.known = slot.known;
      s.view = nullptr;
      if (slot.known) s.refer(slot.text);
      return IERR_OK;
    }
    return resolve_slow(id, s);
  }

  iERR resolve_slow(uint64_t id, Sym &s) {
    SID sid = static_cast<SID>(id);
    s.sid = sid;
    s.import_index = -1;
    s.known = false;
    s.view = nullptr;
    const bool by_ref = mode == Mode::Binary;
    if (!by_ref) s.text.clear();
    if (sid == 0) return IERR_OK;
    if (sid < kSystemCount) {
      s.known = true;
      if (by_ref) s.refer(system_texts()[sid]);
      else s.text = kSystemSymbols[sid];
    } else if (sid >= locals_first) {
      const Slot &slot = locals[static_cast<size_t>(sid - locals_first)];
      s.known = slot.known;
      if (slot.known) {
        if (by_ref) s.refer(slot.text);
        else s.text = slot.text;
      }
    } else {
      for (size_t i = 0; i < imports.size(); ++i) {
        if (sid >= imports[i].first && sid - imports[i].first < imports[i].count) {
          s.import_index = static_cast<int>(i);
          s.location = sid - imports[i].first + 1;
        }
      }
    }
    return IERR_OK;
  }

  // An identifier starting with c; "$digits" is a symbol id.
  void identifier(int c, std::string &out) {
    out.clear();
    out += char(c);
    in.take_while([](int d) { return is_ident_char(d); }, out);
  }

  // An identifier starting with c, copied to `store` unless it lies whole in
  // a caller's buffer, which outlives the reader's moves: then a view of it
  // there (in_input).
  std::string_view identifier_view(int c, std::string &store, bool &in_input) {
    const BYTE *begin, *end;
    in_input = false;
    if (in.whole_run(c, [](int d) { return is_ident_char(d); }, begin, end)) {
      std::string_view w(reinterpret_cast<const char *>(begin), static_cast<size_t>(end - begin));
      if (in.is_buffer()) {
        in_input = true;
        return w;
      }
      store.assign(w);
      return store;
    }
    identifier(c, store);
    return store;
  }

  static bool is_sid_form(std::string_view s) {
    if (s.size() < 2 || s[0] != '$') return false;
    for (size_t i = 1; i < s.size(); ++i)
      if (!is_digit(static_cast<uint8_t>(s[i]))) return false;
    return true;
  }

  // The symbol an identifier gives; its text is viewed where it lies when
  // in_input, else copied unless it is s's own text already.
  iERR symbol_from_identifier(std::string_view word, Sym &s, bool in_input) {
    if (is_sid_form(word)) return resolve_sid(word.substr(1), s);
    if (in_input) {
      s.view = word.data();
      s.view_size = word.size();
    } else {
      if (word.data() != s.text.data()) s.text.assign(word);
      s.view = nullptr;
    }
    s.known = true;
    s.sid = UNKNOWN_SID;
    s.import_index = -1;
    return IERR_OK;
  }

  void symbol_from_text(Sym &s, std::string &&t) {
    s.text = std::move(t);
    s.view = nullptr;
    s.known = true;
    s.sid = UNKNOWN_SID;
    s.import_index = -1;
  }

  // A field name starting with c.
  iERR field_name(int c) {
    has_field = true;
    if (is_ident_start(c)) {
      bool in_input;
      std::string_view w = identifier_view(c, field.text, in_input);
      return symbol_from_identifier(w, field, in_input);
    }
    std::string t;
    if (c == '"') {
      if (iERR rc = quoted('"', t, false)) return rc;
    } else if (c == '\'') {
      int c1 = in.get();
      if (c1 == '\'') {
        int c2 = in.get();
        if (c2 == '\'') {
          if (iERR rc = long_text(t, false)) return rc;
        } else {
          in.unget(c2);  // '' is the empty symbol
        }
      } else {
        in.unget(c1);
        if (iERR rc = quoted('\'', t, false)) return rc;
      }
    } else if (c == kEnd) {
      return eof_error();
    } else {
      return IERR_INVALID_FIELDNAME;
    }
    symbol_from_text(field, std::move(t));
    return IERR_OK;
  }

  // Is "::" next (after whitespace)?  Consumes it when it is.
  iERR annotation_mark(bool &found) {
    found = false;
    if (iERR rc = skip_ws()) return rc;
    int c1 = in.get();
    if (c1 != ':') { in.unget(c1); return IERR_OK; }
    int c2 = in.get();
    if (c2 != ':') { in.unget(c2); in.unget(c1); return IERR_OK; }
    found = true;
    return IERR_OK;
  }

  iERR add_annotation(Sym &&s) {
    if (annot_count >= max_annotations) return IERR_TOO_MANY_ANNOTATIONS;
    if (static_cast<size_t>(annot_count) == annots.size()) annots.emplace_back();
    annots[annot_count++] = std::move(s);
    return IERR_OK;
  }

  // The slot the next annotation is read into; add_annotation_slot() keeps it.
  Sym &annotation_slot() {
    if (static_cast<size_t>(annot_count) == annots.size()) annots.emplace_back();
    return annots[annot_count];
  }
  iERR add_annotation_slot() {
    if (annot_count >= max_annotations) return IERR_TOO_MANY_ANNOTATIONS;
    ++annot_count;
    return IERR_OK;
  }

  // ---- numbers and timestamps -------------------------------------------

  static bool stop_char(int c) {
    return c == kEnd || is_ws(c) || c == ',' || c == ']' || c == ')' || c == '}' || c == '{' || c == '[' ||
           c == '(' || c == '"' || c == '\'' || c == '/';
  }

  // Digits with single underscores between them; returns the digits.
  template <class Ok>
  static bool digit_run(std::string_view t, size_t &i, std::string &out, Ok ok) {
    size_t start = i, seg = i;
    bool last_underscore = false;
    while (i < t.size()) {
      int c = static_cast<uint8_t>(t[i]);
      if (ok(c)) {
        last_underscore = false;
      } else if (c == '_' && i > start && !last_underscore) {
        out.append(t, seg, i - seg);
        seg = i + 1;
        last_underscore = true;
      } else {
        break;
      }
      ++i;
    }
    out.append(t, seg, i - seg);
    return i > start && !last_underscore;
  }

  // Eight digits, less '0' each and the first in the lowest byte, as their value.
  static uint64_t eight_digits(uint64_t chunk) {
    chunk = chunk * 10 + (chunk >> 8);
    return (((chunk & 0x000000FF000000FFull) * 0x000F424000000064ull) +
            (((chunk >> 16) & 0x000000FF000000FFull) * 0x0000271000000001ull)) >> 32;
  }

  // The decimal digits at p, before end, a word at a time: adds them to v
  // (which wraps past 19 digits), counts them in n, and gives the byte after.
  static const BYTE *digits_at(const BYTE *p, const BYTE *end, uint64_t &v, size_t &n) {
    static const uint64_t kScale[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
    while (end - p >= 8) {
      uint64_t chunk;
      std::memcpy(&chunk, p, 8);
      // A byte's high bit is set here when it is no digit; a digit carries
      // or borrows nothing, so the lowest set bit marks the first non-digit.
      const uint64_t other = ((chunk + 0x4646464646464646ull) | (chunk - 0x3030303030303030ull)) & 0x8080808080808080ull;
      chunk -= 0x3030303030303030ull;
      if (!other) {
        v = v * kScale[8] + eight_digits(chunk);
        n += 8;
        p += 8;
        continue;
      }
      const unsigned k = static_cast<unsigned>(__builtin_ctzll(other)) >> 3;
      if (k) {
        // The k digits moved to the top, zeros (digit 0) below them.
        v = v * kScale[k] + eight_digits(chunk << (8 * (8 - k)));
        n += k;
        p += k;
      }
      return p;
    }
    for (; p < end && is_digit(*p); ++p, ++n) v = v * 10 + static_cast<unsigned>(*p - '0');
    return p;
  }

  // The common numbers, read where they lie in one pass: a decimal int that
  // fits 64 bits, and a float -?digits[.digits]e[+-]?digits.  A float whose
  // digits make an exact double (at most 2^53) scaled by a power of ten that
  // is exact too (at most 10^22) is one correctly rounded multiplication or
  // division, as the full conversion gives.  False, with nothing moved, for
  // anything else (other forms, errors, a token at the end of the area).
  bool quick_number(int first) {
    static const double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const BYTE *start, *end;
    if (!in.just_read(first, start, end)) return false;
    const bool negative = first == '-';
    const BYTE *whole = start + negative;
    uint64_t w = 0;
    size_t digits = 0;
    const BYTE *p = digits_at(whole, end, w, digits);
    if (digits == 0 || (digits > 1 && *whole == '0') || p == end) return false;
    if (stop_char(*p)) {
      if (digits > 19 || w > uint64_t(INT64_MAX) + negative) return false;
      type = tid_INT;
      int_value = negative ? static_cast<int64_t>(0 - w) : static_cast<int64_t>(w);
      int_digits_from = negative;
      int_negative = negative;
      int_base = 10;
      in.move_to(p);
      return true;
    }
    size_t frac = 0;
    if (*p == '.') p = digits_at(p + 1, end, w, frac);
    if (p == end || (*p != 'e' && *p != 'E')) return false;
    ++p;
    const bool exp_negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+')) ++p;
    uint64_t e = 0;
    size_t exp_digits = 0;
    p = digits_at(p, end, e, exp_digits);
    if (exp_digits == 0 || exp_digits > 4 || p == end || !stop_char(*p)) return false;
    const int64_t scale = (exp_negative ? -static_cast<int64_t>(e) : static_cast<int64_t>(e)) - static_cast<int64_t>(frac);
    digits += frac;
    if (digits <= 19 && w <= (uint64_t(1) << 53) && scale >= -22 && scale <= 22) {
      const double v = static_cast<double>(w);
      double_value = scale < 0 ? v / kPow10[-scale] : v * kPow10[scale];
    } else {
      const char *b = reinterpret_cast<const char *>(whole), *e_end = reinterpret_cast<const char *>(p);
      auto res = std::from_chars(b, e_end, double_value);
      if (res.ec != std::errc() || res.ptr != e_end) return false;
    }
    if (negative) double_value = -double_value;
    type = tid_FLOAT;
    in.move_to(p);
    return true;
  }

  iERR number(int first) {
    if (quick_number(first)) return IERR_OK;
    std::string_view t;
    const BYTE *begin, *end;
    if (in.whole_run(first, [](int d) { return is_number_char(d); }, begin, end)) {
      if (!stop_char(*end)) return IERR_INVALID_SYNTAX;
      t = std::string_view(reinterpret_cast<const char *>(begin), static_cast<size_t>(end - begin));
    } else {
      scratch.assign(1, char(first));
      in.take_while([](int d) { return is_number_char(d); }, scratch);
      if (!stop_char(in.peek())) return IERR_INVALID_SYNTAX;
      t = scratch;
    }
    // Plain decimal ints, the common case, go straight to their value; the
    // token becomes the digits kept for the exact text.
    size_t lead = t[0] == '-';
    size_t plain = lead;
    uint64_t mag = 0;
    bool big = false;
    // Up to 19 digits cannot overflow 64 bits; only longer runs are checked.
    const size_t safe_end = std::min(t.size(), lead + 19);
    while (plain + 8 <= safe_end) {  // eight digits at a time
      uint64_t chunk;
      std::memcpy(&chunk, t.data() + plain, 8);
      if ((((chunk + 0x4646464646464646ull) | (chunk - 0x3030303030303030ull)) & 0x8080808080808080ull) != 0) break;
      chunk -= 0x3030303030303030ull;
      chunk = chunk * 10 + (chunk >> 8);
      chunk = (((chunk & 0x000000FF000000FFull) * 0x000F424000000064ull) +
               (((chunk >> 16) & 0x000000FF000000FFull) * 0x0000271000000001ull)) >> 32;
      mag = mag * 100000000u + chunk;
      plain += 8;
    }
    for (; plain < safe_end; ++plain) {
      unsigned d = static_cast<unsigned>(t[plain] - '0');
      if (d > 9) break;
      mag = mag * 10 + d;
    }
    for (; plain < t.size(); ++plain) {
      unsigned d = static_cast<unsigned>(t[plain] - '0');
      if (d > 9) break;
      big = big || __builtin_mul_overflow(mag, uint64_t(10), &mag) || __builtin_add_overflow(mag, uint64_t(d), &mag);
    }
    if (plain == t.size() && plain > lead && (plain == lead + 1 || t[lead] != '0')) {
      type = tid_INT;
      bool negative = lead == 1;
      int_big = big || (negative ? mag > (uint64_t(1) << 63) : mag > uint64_t(INT64_MAX));
      if (!int_big) int_value = negative ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
      else int_digits.assign(t);  // the exact text of an int that fits comes from its value
      int_digits_from = lead;
      int_negative = negative;
      int_base = 10;
      return IERR_OK;
    }
    if (t.size() >= 5 && is_digit(t[0]) && is_digit(t[1]) && is_digit(t[2]) && is_digit(t[3]) &&
        (t[4] == '-' || t[4] == 'T'))
      return timestamp(t);
    size_t i = 0;
    bool negative = false;
    if (t[i] == '-') { negative = true; ++i; }
    if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X' || t[i + 1] == 'b' || t[i + 1] == 'B')) {
      int base = (t[i + 1] | 0x20) == 'x' ? 16 : 2;
      i += 2;
      std::string &digits = int_digits;
      digits.clear();
      bool ok = base == 16 ? digit_run(t, i, digits, [](int d) { return is_hex(d); })
                           : digit_run(t, i, digits, [](int d) { return d == '0' || d == '1'; });
      if (!ok || i != t.size()) return IERR_INVALID_SYNTAX;
      return integer(negative, digits, base);
    }
    std::string &whole = num_whole, &frac = num_frac, &exp = num_exp;
    whole.clear();
    frac.clear();
    exp.clear();
    if (!digit_run(t, i, whole, [](int d) { return is_digit(d); })) return IERR_INVALID_SYNTAX;
    if (whole.size() > 1 && whole[0] == '0') return IERR_INVALID_LEADING_ZEROS;
    bool dot = false;
    if (i < t.size() && t[i] == '.') {
      dot = true;
      ++i;
      if (i < t.size() && is_digit(t[i]) && !digit_run(t, i, frac, [](int d) { return is_digit(d); }))
        return IERR_INVALID_SYNTAX;
    }
    char marker = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E' || t[i] == 'd' || t[i] == 'D')) {
      marker = static_cast<char>(t[i] | 0x20);
      ++i;
      if (i < t.size() && (t[i] == '+' || t[i] == '-')) exp += t[i++];
      if (!digit_run(t, i, exp, [](int d) { return is_digit(d); })) return IERR_INVALID_SYNTAX;
    }
    if (i != t.size()) return IERR_INVALID_SYNTAX;
    if (marker == 'e') {
      type = tid_FLOAT;
      // Without underscores the token itself is the number's text.
      if (t.find('_') == std::string_view::npos) {
        float_text = t;
      } else {
        float_text.clear();
        if (negative) float_text += '-';
        float_text += whole;
        float_text += '.';
        float_text += frac;
        float_text += 'e';
        float_text += exp;
      }
      const char *b = float_text.data() + negative, *e = float_text.data() + float_text.size();
      auto res = std::from_chars(b, e, double_value);
      if (res.ec == std::errc() && res.ptr == e) {
        if (negative) double_value = -double_value;
      } else {
        double_value = strtod_l(float_text.c_str(), nullptr, c_locale());
      }
      return IERR_OK;
    }
    if (dot || marker == 'd') return decimal(negative, whole, frac, exp);
    return integer(negative, whole, 10);
  }

  // The value of an int; its digits are kept for the exact text.
  iERR integer(bool negative, const std::string &digits, int base) {
    type = tid_INT;
    uint64_t mag = 0;
    int_big = false;
    for (char ch : digits) {
      uint64_t d = static_cast<uint64_t>(hex_value(static_cast<uint8_t>(ch)));
      if (__builtin_mul_overflow(mag, static_cast<uint64_t>(base), &mag) || __builtin_add_overflow(mag, d, &mag)) {
        int_big = true;
        break;
      }
    }
    if (!int_big) {
      if (negative ? mag > (uint64_t(1) << 63) : mag > uint64_t(INT64_MAX)) int_big = true;
      else int_value = negative ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
    }
    if (&digits != &int_digits) int_digits = digits;
    int_digits_from = 0;
    int_negative = negative;
    int_base = base;
    return IERR_OK;
  }

  const std::string &exact_text() {
    if (type != tid_INT) return exact;
    if (!int_big) {
      exact = std::to_string(int_value);
      return exact;
    }
    if (mode == Mode::Binary) {  // a big int's magnitude bytes are in text
      hex_of(reinterpret_cast<const uint8_t *>(text.data()), text.size(), int_digits);
      int_digits_from = 0;
      int_base = 16;
    }
    std::string dec = to_decimal_digits(int_digits.substr(int_digits_from), int_base);
    size_t nz = dec.find_first_not_of('0');
    dec = nz == std::string::npos ? "0" : dec.substr(nz);
    exact = (int_negative && dec != "0" ? "-" : "") + dec;
    return exact;
  }

  iERR decimal(bool negative, const std::string &whole, const std::string &frac, const std::string &exp) {
    type = tid_DECIMAL;
    std::string coef = whole + frac;
    size_t nz = coef.find_first_not_of('0');
    coef = nz == std::string::npos ? "0" : coef.substr(nz);
    size_t exp_digits = exp.size() - (!exp.empty() && (exp[0] == '-' || exp[0] == '+'));
    if (exp_digits > kMaxExponentDigits) return IERR_NUMERIC_OVERFLOW;
    long long e = exp.empty() ? 0 : std::strtoll(exp.c_str(), nullptr, 10);
    e -= static_cast<long long>(frac.size());
    exact = (negative ? "-" : "") + coef + "d" + std::to_string(e);
    return IERR_OK;
  }

  iERR timestamp(std::string_view t) {
    type = tid_TIMESTAMP;
    size_t i = 0;
    auto num = [&](size_t n, int &v) {
      if (i + n > t.size()) return false;
      v = 0;
      for (size_t k = 0; k < n; ++k) {
        if (!is_digit(t[i + k])) return false;
        v = v * 10 + (t[i + k] - '0');
      }
      i += n;
      return true;
    };
    auto at = [&](char ch) { return i < t.size() && t[i] == ch; };
    int y, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!num(4, y) || y < 1) return IERR_INVALID_TIMESTAMP;
    std::string out(t.substr(0, 4));
    if (at('T') && i + 1 == t.size()) { exact = out + "T"; return IERR_OK; }
    if (!at('-')) return IERR_INVALID_TIMESTAMP;
    ++i;
    if (!num(2, mo) || mo < 1 || mo > 12) return IERR_INVALID_TIMESTAMP;
    out += t.substr(4, 3);
    if (at('T') && i + 1 == t.size()) { exact = out + "T"; return IERR_OK; }
    if (!at('-')) return IERR_INVALID_TIMESTAMP;
    ++i;
    if (!num(2, d) || d < 1 || d > days_in(y, mo)) return IERR_INVALID_TIMESTAMP;
    out += t.substr(7, 3);
    out += 'T';
    if (i == t.size() || (at('T') && i + 1 == t.size())) { exact = out; return IERR_OK; }
    if (!at('T')) return IERR_INVALID_TIMESTAMP;
    ++i;
    size_t time_start = i;
    if (!num(2, h) || h > 23 || !at(':')) return IERR_INVALID_TIMESTAMP;
    ++i;
    if (!num(2, mi) || mi > 59) return IERR_INVALID_TIMESTAMP;
    if (at(':')) {
      ++i;
      if (!num(2, s) || s > 59) return IERR_INVALID_TIMESTAMP;
      if (at('.')) {
        ++i;
        size_t f = i;
        while (i < t.size() && is_digit(t[i])) ++i;
        if (i == f) return IERR_INVALID_TIMESTAMP;
      }
    }
    out += t.substr(time_start, i - time_start);
    if (at('Z')) {
      ++i;
      out += "Z";
    } else if (at('+') || at('-')) {
      char sign = t[i++];
      int oh, om;
      if (!num(2, oh) || oh > 23 || !at(':')) return IERR_INVALID_TIMESTAMP;
      ++i;
      if (!num(2, om) || om > 59) return IERR_INVALID_TIMESTAMP;
      if (sign == '+' && oh == 0 && om == 0) out += "Z";
      else out += t.substr(i - 6, 6);
    } else {
      return IERR_INVALID_TIMESTAMP;
    }
    if (i != t.size()) return IERR_INVALID_TIMESTAMP;
    exact = std::move(out);
    return IERR_OK;
  }

  // ---- lobs ----------------------------------------------------------------

  iERR skip_lob_ws() {
    for (;;) {
      int c = in.get();
      if (!is_ws(c)) { in.unget(c); return IERR_OK; }
    }
  }

  iERR lob_close() {
    if (iERR rc = skip_lob_ws()) return rc;
    int c = in.get();
    if (c == kEnd) return eof_error();
    if (c != '}') return IERR_INVALID_LOB_TERMINATOR;
    c = in.get();
    if (c == kEnd) return eof_error();
    return c == '}' ? IERR_OK : IERR_INVALID_LOB_TERMINATOR;
  }

  // After "{{".
  iERR lob() {
    text.clear();
    if (iERR rc = skip_lob_ws()) return rc;
    int c = in.get();
    if (c == '"') {
      type = tid_CLOB;
      if (iERR rc = quoted('"', text, true)) return rc;
      return lob_close();
    }
    if (c == '\'') {
      if (in.get() != '\'' || in.get() != '\'') return IERR_INVALID_SYNTAX;
      type = tid_CLOB;
      if (iERR rc = long_text(text, true)) return rc;
      return lob_close();
    }
    type = tid_BLOB;
    uint32_t acc = 0;
    int bits = 0, count = 0, pad = 0;
    for (;; c = in.get()) {
      if (c == kEnd) return eof_error();
      if (is_ws(c)) continue;
      if (c == '}') { in.unget(c); break; }
      int v;
      if (c >= 'A' && c <= 'Z') v = c - 'A';
      else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
      else if (is_digit(c)) v = c - '0' + 52;
      else if (c == '+') v = 62;
      else if (c == '/') v = 63;
      else if (c == '=') { ++pad; ++count; if (pad > 2) return IERR_BAD_BASE64_BLOB; continue; }
      else return IERR_BAD_BASE64_BLOB;
      if (pad) return IERR_BAD_BASE64_BLOB;
      ++count;
      acc = (acc << 6) | static_cast<uint32_t>(v);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        text += char((acc >> bits) & 0xFF);
      }
    }
    if (count % 4 != 0) return IERR_BAD_BASE64_BLOB;
    if (bits && (acc & ((1u << bits) - 1))) return IERR_BAD_BASE64_BLOB;
    return lob_close();
  }

  // ---- values -----------------------------------------------------------------

  // A string's or lob's bytes: text, or for a binary value decoded where it
  // lay, those bytes in the input, which stay until the reader moves.
  std::string_view value_text() const {
    return text_view ? std::string_view(reinterpret_cast<const char *>(text_view), text_view_size) : text;
  }

  void clear_value() {
    text_view = nullptr;
    type = tid_none;
    is_null = false;
    has_field = false;
    annot_count = 0;
    int_big = false;
  }

  static ION_TYPE null_type(const std::string &w) {
    static const struct { const char *name; ION_TYPE type; } kinds[] = {
        {"null", tid_NULL}, {"bool", tid_BOOL}, {"int", tid_INT}, {"float", tid_FLOAT},
        {"decimal", tid_DECIMAL}, {"timestamp", tid_TIMESTAMP}, {"symbol", tid_SYMBOL},
        {"string", tid_STRING}, {"clob", tid_CLOB}, {"blob", tid_BLOB}, {"list", tid_LIST},
        {"sexp", tid_SEXP}, {"struct", tid_STRUCT}};
    for (const auto &k : kinds)
      if (w == k.name) return k.type;
    return tid_none;
  }

  // Annotations and the value, starting with c.
  iERR annotated_value(int c, bool in_sexp) {
    for (;;) {
      if (c == kEnd) return eof_error();
      if (is_ident_start(c)) {
        bool in_input;
        const std::string_view word = identifier_view(c, this->word, in_input);
        bool mark;
        if (word == "null" && in.peek() == '.') {
          in.get();
          int d = in.get();
          if (!is_ident_start(d)) return IERR_INVALID_SYNTAX;
          identifier(d, scratch);
          type = null_type(scratch);
          if (type == tid_none) return IERR_INVALID_SYNTAX;
          is_null = true;
          return IERR_OK;
        }
        if (iERR rc = annotation_mark(mark)) return rc;
        if (mark) {
          if (is_keyword(word)) return IERR_INVALID_SYNTAX;
          if (iERR rc = symbol_from_identifier(word, annotation_slot(), in_input)) return rc;
          if (iERR rc = add_annotation_slot()) return rc;
          if (iERR rc = skip_ws()) return rc;
          c = in.get();
          continue;
        }
        if (word == "null") { type = tid_NULL; is_null = true; return IERR_OK; }
        if (word == "true" || word == "false") { type = tid_BOOL; bool_value = word == "true"; return IERR_OK; }
        if (word == "nan") { type = tid_FLOAT; double_value = NAN; return IERR_OK; }
        type = tid_SYMBOL;
        symbol_ident = true;
        return symbol_from_identifier(word, symbol, in_input);
      }
      if (c == '\'') {
        int c1 = in.get();
        std::string t;
        if (c1 == '\'') {
          int c2 = in.get();
          if (c2 == '\'') {
            type = tid_STRING;
            text.clear();
            return long_text(text, false);
          }
          in.unget(c2);
        } else {
          in.unget(c1);
          if (iERR rc = quoted('\'', t, false)) return rc;
        }
        bool mark;
        if (iERR rc = annotation_mark(mark)) return rc;
        Sym s;
        symbol_from_text(s, std::move(t));
        if (mark) {
          if (iERR rc = add_annotation(std::move(s))) return rc;
          if (iERR rc = skip_ws()) return rc;
          c = in.get();
          continue;
        }
        type = tid_SYMBOL;
        symbol = std::move(s);
        return IERR_OK;
      }
      break;
    }
    switch (c) {
    case '"': {
      type = tid_STRING;
      // A plain string is handed out where it lies, like a binary one.
      const BYTE *begin;
      size_t n;
      if (in.plain_quoted('"', begin, n)) {
        if (!utf8_valid(begin, n)) return IERR_INVALID_UTF8;
        text_view = begin;
        text_view_size = n;
        return IERR_OK;
      }
      text.clear();
      return quoted('"', text, false);
    }
    case '{':
      if (in.peek() == '{') {
        in.get();
        return lob();
      }
      type = tid_STRUCT;
      pending = true;
      return IERR_OK;
    case '[':
      type = tid_LIST;
      pending = true;
      return IERR_OK;
    case '(':
      type = tid_SEXP;
      pending = true;
      return IERR_OK;
    default:
      break;
    }
    if (is_digit(c)) return number(c);
    if (c == '-' || c == '+') {
      int d = in.peek();
      if (c == '-' && is_digit(d)) return number(c);
      if (d == 'i') {
        in.get();
        int n = in.get(), f = in.get();
        int after = in.peek();
        if (n == 'n' && f == 'f' && !is_ident_char(after) && (stop_char(after) || in_sexp)) {
          type = tid_FLOAT;
          double_value = c == '-' ? -INFINITY : INFINITY;
          return IERR_OK;
        }
        if (!in_sexp) return IERR_INVALID_SYNTAX;
        in.unget(f);
        in.unget(n);
        in.unget('i');
      }
    }
    if (in_sexp && is_operator_char(c)) {
      std::string op;
      for (;;) {
        op += char(c);
        c = in.get();
        if (!is_operator_char(c)) break;
        if (c == '/') {  // a comment ends the operator
          int d = in.peek();
          if (d == '/' || d == '*') break;
        }
      }
      in.unget(c);
      type = tid_SYMBOL;
      symbol_from_text(symbol, std::move(op));
      return IERR_OK;
    }
    return c >= 0x80 ? IERR_INVALID_UTF8_CHAR : IERR_INVALID_TOKEN_CHAR;
  }

  bool symbol_ident = false;

  // The next value of the innermost container, or tid_EOF at its end.
  iERR scan() {
    if (mode == Mode::Unknown) {
      if (iERR rc = detect()) return rc;
    }
    if (mode == Mode::Binary) return bscan();
    clear_value();
    symbol_ident = false;
    Frame &f = frames.back();
    if (f.ended) { type = tid_EOF; return IERR_OK; }
    if (iERR rc = skip_ws()) return rc;
    int c = in.get();
    bool top = frames.size() == 1;
    if (top) {
      if (c == kEnd) {
        if (in.error()) return in.error();
        f.ended = true;
        type = tid_EOF;
        return IERR_OK;
      }
    } else {
      if (c == kEnd) return eof_error();
      bool commas = f.type != tid_SEXP;
      if (c == f.closer) {
        f.ended = true;
        type = tid_EOF;
        return IERR_OK;
      }
      if (commas && f.need_sep) {
        if (c != ',') return IERR_INVALID_SYNTAX;
        if (iERR rc = skip_ws()) return rc;
        c = in.get();
        if (c == f.closer) {
          f.ended = true;
          type = tid_EOF;
          return IERR_OK;
        }
        if (c == kEnd) return eof_error();
      }
      if (f.type == tid_STRUCT) {
        if (iERR rc = field_name(c)) return rc;
        if (iERR rc = skip_ws()) return rc;
        c = in.get();
        if (c == kEnd) return eof_error();
        if (c != ':') return IERR_INVALID_SYNTAX;
        if (iERR rc = skip_ws()) return rc;
        c = in.get();
      }
    }
    f.need_sep = true;
    return annotated_value(c, f.type == tid_SEXP);
  }

  iERR push_frame() {
    if (static_cast<SIZE>(frames.size() - 1) >= max_depth) return IERR_INVALID_STATE;
    int closer = type == tid_STRUCT ? '}' : type == tid_LIST ? ']' : ')';
    frames.push_back(Frame{type, closer});
    if (mode == Mode::Binary) {
      frames.back().end = value_end;
      value_end = pos;
    }
    pending = false;
    return IERR_OK;
  }

  // A binary container's unread rest is passed over by the next move.
  void pop_frame() {
    if (mode == Mode::Binary) value_end = frames.back().end;
    frames.pop_back();
  }

  // Skips the container the reader is on (not stepped into), without recursion.
  iERR skip_pending() {
    if (mode == Mode::Binary) {
      pending = false;  // value_end is the container's end
      return IERR_OK;
    }
    size_t base = frames.size();
    if (iERR rc = push_frame()) return rc;
    while (frames.size() > base) {
      if (iERR rc = scan()) return rc;
      if (type == tid_EOF) pop_frame();
      else if (pending) {
        if (iERR rc = push_frame()) return rc;
      }
    }
    return IERR_OK;
  }

  iERR next_value() {
    if (pending) {
      if (iERR rc = skip_pending()) return rc;
    }
    for (;;) {
      if (iERR rc = scan()) return rc;
      if (frames.size() != 1 || type == tid_EOF) return IERR_OK;
      if (type == tid_SYMBOL && annot_count == 0 && symbol_ident && symbol.known && symbol.sid == UNKNOWN_SID &&
          is_version_marker(symbol.str())) {
        if (symbol.str() != "$ion_1_0") return IERR_INVALID_ION_VERSION;
        reset_symbols();
        continue;
      }
      if (is_symbol_table()) {
        if (iERR rc = local_symbol_table()) return rc;
        continue;
      }
      return IERR_OK;
    }
  }

  // A top-level value that is a local symbol table.
  bool is_symbol_table() const {
    return type == tid_STRUCT && !is_null && annot_count > 0 && annots[0].known && annots[0].str() == "$ion_symbol_table";
  }

  static bool is_version_marker(std::string_view s) {
    if (s.compare(0, 5, "$ion_") != 0 || s.size() < 8) return false;
    size_t i = 5, n = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++n;
    if (!n || i >= s.size() || s[i] != '_') return false;
    ++i;
    n = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++n;
    return n && i == s.size();
  }

  // A local symbol table at the top level: imports first, then symbols.
  iERR local_symbol_table() {
    bool append = false;
    struct Import { std::string name; int64_t max_id; };
    std::vector<Import> new_imports;
    std::vector<Slot> symbols;
    struct Eager {
      bool &flag, old;
      ~Eager() { flag = old; }
    } eager_scope{eager, eager};
    eager = true;
    if (iERR rc = push_frame()) return rc;
    for (;;) {
      if (iERR rc = next_value()) return rc;
      if (type == tid_EOF) break;
      if (!field.known) continue;
      const std::string_view name = field.str();
      if (name == "imports") {
        if (type == tid_SYMBOL && !is_null && symbol.known && symbol.str() == "$ion_symbol_table") append = true;
        if (type != tid_LIST || is_null) continue;
        if (iERR rc = push_frame()) return rc;
        for (;;) {
          if (iERR rc = next_value()) return rc;
          if (type == tid_EOF) break;
          if (type != tid_STRUCT || is_null) continue;
          if (iERR rc = push_frame()) return rc;
          Import imp{"", -1};
          for (;;) {
            if (iERR rc = next_value()) return rc;
            if (type == tid_EOF) break;
            if (!field.known || is_null) continue;
            const std::string_view key = field.str();
            if (key == "name" && type == tid_STRING) imp.name = value_text();
            else if (key == "max_id" && type == tid_INT) imp.max_id = int_big ? -1 : int_value;
          }
          pop_frame();
          if (imp.name.empty() || imp.name == "$ion") continue;
          if (imp.max_id < 0) return IERR_IMPORT_NOT_FOUND;
          new_imports.push_back(std::move(imp));
        }
        pop_frame();
      } else if (name == "symbols" && type == tid_LIST && !is_null) {
        if (iERR rc = push_frame()) return rc;
        for (;;) {
          if (iERR rc = next_value()) return rc;
          if (type == tid_EOF) break;
          Slot slot;
          if (type == tid_STRING && !is_null) {
            slot.text = value_text();
            slot.known = true;
          }
          symbols.push_back(std::move(slot));
        }
        pop_frame();
      }
    }
    pop_frame();
    if (!append) reset_symbols();
    // Imported slots are kept as ranges: a large max_id costs no memory.
    for (auto &imp : new_imports) {
      if (!locals.empty()) return IERR_INVALID_SYMBOL_TABLE;
      if (imp.max_id > INT32_MAX - table_size()) return IERR_INVALID_SYMBOL_TABLE;
      imports.push_back(ImportRange{std::move(imp.name), locals_first, static_cast<SID>(imp.max_id)});
      locals_first += static_cast<SID>(imp.max_id);
      table_size_ = locals_first;
    }
    if (static_cast<int64_t>(symbols.size()) > INT32_MAX - table_size()) return IERR_INVALID_SYMBOL_TABLE;
    for (auto &s : symbols) {
      if (s.known) local_ids.add(s.text, static_cast<SID>(table_size()));
      locals.push_back(std::move(s));
      ++table_size_;
    }
    clear_value();
    return IERR_OK;
  }

  // ---- binary -----------------------------------------------------------------
  //
  // A binary stream is read header by header: a scalar's bytes are fetched
  // only when the value is read, and passed over otherwise, so a value of any
  // size is skipped in constant memory.  Every length is checked against the
  // enclosing container before it is trusted.

  enum class Mode { Unknown, Text, Binary };
  Mode mode = Mode::Unknown;
  uint64_t pos = 0;        // binary bytes consumed since the version marker
  uint64_t value_end = 0;  // where the current binary value ends
  int value_code = 0;      // its type code
  size_t text_view_size = 0;
  bool eager = false;      // decode scalars at once (symbol tables)

  // Text, or binary by its version marker, which may arrive split over refills.
  iERR detect() {
    int c0 = in.get();
    if (c0 != 0xE0) {
      in.unget(c0);
      mode = Mode::Text;
      return IERR_OK;
    }
    int c1 = in.get(), c2 = in.get(), c3 = in.get();
    if (c1 == 0x01 && c2 == 0x00 && c3 == 0xEA) {
      mode = Mode::Binary;
      pos = value_end = 4;
      return IERR_OK;
    }
    if (c3 == 0xEA) return IERR_INVALID_ION_VERSION;
    in.unget(c3);
    in.unget(c2);
    in.unget(c1);
    in.unget(c0);
    mode = Mode::Text;
    return IERR_OK;
  }

  __attribute__((always_inline)) iERR byte_before(uint64_t end, int &c) {
    if (pos >= end) return IERR_INVALID_BINARY;
    c = in.get();
    if (c == kEnd) return eof_error();
    ++pos;
    return IERR_OK;
  }

  __attribute__((always_inline)) iERR var_uint(uint64_t end, uint64_t &v) {
    // The common case: a one-byte field in the current area.
    const BYTE *p = in.whole(1);
    if (__builtin_expect(p && *p >= 0x80 && pos < end, 1)) {
      in.advance(1);
      ++pos;
      v = static_cast<uint64_t>(*p & 0x7F);
      return IERR_OK;
    }
    return var_uint_slow(end, v);
  }

  iERR var_uint_slow(uint64_t end, uint64_t &v) {
    v = 0;
    for (;;) {
      int c;
      if (iERR rc = byte_before(end, c)) return rc;
      if (v > (UINT64_MAX >> 8)) return IERR_NUMERIC_OVERFLOW;
      v = (v << 7) | static_cast<uint64_t>(c & 0x7F);
      if (c & 0x80) return IERR_OK;
    }
  }

  // A length that must fit before `end`.
  iERR length_within(uint64_t end, uint64_t &len) {
    if (iERR rc = var_uint(end, len)) return rc;
    return len > end - pos ? IERR_INVALID_BINARY : IERR_OK;
  }

  iERR skip_to(uint64_t target) {
    if (target <= pos) return IERR_OK;
    uint64_t n = target - pos;
    uint64_t got = in.skip_n(n);
    pos += got;
    return got == n ? IERR_OK : eof_error();
  }

  // What the quick path makes of a type byte: the kind of value, and its
  // length in the byte (kVarLength: a VarUInt follows).  Pads, sorted
  // structs, negative zero, floats of other lengths and bools other than 0
  // and 1 are left to the general path.
  enum QuickKind : uint8_t { kQSlow, kQNull, kQBool, kQInt, kQFloat, kQString, kQSymbol, kQOther, kQContainer, kQAnnotated };
  static constexpr uint8_t kVarLength = 14;
  struct QuickTypes {
    uint8_t kind[256] = {};
    constexpr QuickTypes() {
      for (int td = 0; td < 256; ++td) {
        const int code = td >> 4, low = td & 0x0F;
        uint8_t k = kQSlow;
        if (code == 14) k = kQAnnotated;
        else if (code == 15) k = kQSlow;
        else if (low == 15) k = kQNull;
        else if (code == 1) k = low <= 1 ? kQBool : kQSlow;
        else if (code == 2 || (code == 3 && low != 0)) k = kQInt;
        else if (code == 4) k = low == 0 || low == 4 || low == 8 ? kQFloat : kQSlow;
        else if (code == 7) k = kQSymbol;
        else if (code == 8) k = kQString;
        else if (code == 5 || code == 6 || code == 9 || code == 10) k = kQOther;
        else if (code >= 11 && !(code == 13 && low == 1)) k = kQContainer;
        kind[td] = k;
      }
    }
  };

  // The next binary value of the innermost container, or tid_EOF at its end.
  // The common value: header and body whole in the current area, no
  // annotations, a length in the type byte, a body that decodes.  Anything
  // else is left, unread, to the general path.
  __attribute__((always_inline)) bool quick_value(const Frame &f) {
    static constexpr QuickTypes kKinds{};
    static const ION_TYPE kQuick[16] = {tid_NULL,   tid_BOOL,   tid_INT,  tid_INT,  tid_FLOAT, tid_DECIMAL, tid_TIMESTAMP, tid_SYMBOL,
                                        tid_STRING, tid_CLOB,   tid_BLOB, tid_LIST, tid_SEXP,  tid_STRUCT,  tid_none,      tid_none};
    const BYTE *begin, *lim;
    if (!in.at_hand(begin, lim)) return false;
    const uint64_t room = std::min<uint64_t>(static_cast<uint64_t>(lim - begin), f.end - pos);
    const BYTE *c = begin, *e = begin + room;
    if (f.type == tid_STRUCT) {
      if (c == e || !(*c & 0x80)) return false;
      uint64_t sid = *c++ & 0x7F;
      if (sid >= static_cast<uint64_t>(table_size())) return false;
      resolve_id(sid, field);
      has_field = true;
    }
    if (c == e) return false;
    int td = *c++;
    uint8_t kind = kKinds.kind[td];
    if (kind == kQAnnotated) {
      if (!quick_annotations(td, c, e)) return false;
      kind = kKinds.kind[td];
    }
    const int code = td >> 4, low = td & 0x0F;
    uint64_t len = 0;  // a null's or a bool's value is in its type byte
    if (kind > kQBool) {
      len = static_cast<uint64_t>(low);
      if (low == kVarLength && !quick_length(c, e, len)) return false;
      if (len > static_cast<uint64_t>(e - c)) return false;
    }
    value_code = code;
    type = kQuick[code];
    switch (kind) {
    case kQNull:
      is_null = true;
      break;
    case kQBool:
      bool_value = low == 1;
      break;
    case kQInt:
      if (binary_int(c, static_cast<size_t>(len), code == 3, lim) != IERR_OK) return false;
      if (int_big) text.assign(reinterpret_cast<const char *>(c), static_cast<size_t>(len));
      break;
    case kQFloat:
      binary_float(c, static_cast<size_t>(len));
      break;
    case kQString:
      if (!utf8_valid(c, static_cast<size_t>(len))) return false;
      text_view = c;
      text_view_size = static_cast<size_t>(len);
      break;
    case kQSymbol:
    case kQOther:
      if (decode_scalar(c, static_cast<size_t>(len), lim) != IERR_OK) return false;
      break;
    case kQContainer: {
      pending = true;
      const uint64_t header = static_cast<uint64_t>(c - begin);
      pos += header;
      in.advance(header);
      value_end = pos + len;
      return true;
    }
    default:
      return false;
    }
    c += len;
    const uint64_t n = static_cast<uint64_t>(c - begin);
    pos += n;
    in.advance(n);
    value_end = pos;
    return true;
  }

  // A length of one or two VarUInt bytes at c, within [c, e); false when
  // it is longer or cut off.
  __attribute__((always_inline)) static bool quick_length(const BYTE *&c, const BYTE *e, uint64_t &len) {
    if (c == e) return false;
    if (*c & 0x80) {
      len = *c++ & 0x7F;
      return true;
    }
    if (e - c < 2 || !(c[1] & 0x80)) return false;
    len = (static_cast<uint64_t>(c[0]) << 7) | (c[1] & 0x7F);
    c += 2;
    return true;
  }

  // An annotation wrapper whose annotations are one-byte ids: reads them and
  // moves td and c to the wrapped value, which must end where the wrapper
  // does.  The wrapper's and the wrapped value's lengths are in their type
  // bytes or one or two bytes long.
  __attribute__((always_inline)) bool quick_annotations(int &td, const BYTE *&c, const BYTE *e) {
    const int low = td & 0x0F;
    if (low < 3 || low == 15) return false;
    uint64_t wrapper_len = static_cast<uint64_t>(low);
    if (low == 14 && !quick_length(c, e, wrapper_len)) return false;
    if (wrapper_len < 3 || static_cast<uint64_t>(e - c) < wrapper_len) return false;
    const BYTE *wrapper_end = c + wrapper_len;
    if (!(*c & 0x80)) return false;
    const BYTE *annots_end = c + 1 + (*c & 0x7F);
    ++c;
    if (annots_end == c || annots_end >= wrapper_end) return false;
    SIZE n = 0;
    for (const BYTE *a = c; a < annots_end; ++a) {
      if (!(*a & 0x80) || (*a & 0x7F) >= table_size()) return false;
      ++n;
    }
    if (n > max_annotations) return false;
    const BYTE *v = annots_end;
    const int inner_td = *v++;
    const int code = inner_td >> 4, inner = inner_td & 0x0F;
    // The wrapped value: no pad, no wrapper, and ending where the wrapper ends.
    if (code == 0 || code >= 14 || (code == 13 && inner == 1)) return false;
    uint64_t inner_len = inner == 15 || code == 1 ? 0 : static_cast<uint64_t>(inner);
    if (inner == 14 && !quick_length(v, wrapper_end, inner_len)) return false;
    if (inner_len != static_cast<uint64_t>(wrapper_end - v)) return false;
    for (; c < annots_end; ++c) {
      if (static_cast<size_t>(annot_count) == annots.size()) annots.emplace_back();
      resolve_id(*c & 0x7F, annots[annot_count++]);
    }
    td = inner_td;
    ++c;
    return true;
  }

  iERR bscan() {
    clear_value();
    loaded = true;
    if (iERR rc = skip_to(value_end)) return rc;
    Frame &f = frames.back();
    if (f.ended) { type = tid_EOF; return IERR_OK; }
    if (pos < f.end && quick_value(f)) return IERR_OK;
    has_field = false;
    type = tid_none;
    is_null = false;
    pending = false;
    const bool top = frames.size() == 1;
    for (;;) {
      if (pos >= f.end) {
        f.ended = true;
        type = tid_EOF;
        return IERR_OK;
      }
      has_field = false;
      annot_count = 0;
      if (f.type == tid_STRUCT) {
        uint64_t sid;
        if (iERR rc = var_uint(f.end, sid)) return rc;
        if (iERR rc = resolve_id(sid, field)) return rc;
        has_field = true;
      }
      int td;
      if (const BYTE *p = in.whole(1); __builtin_expect(p && pos < f.end, 1)) {
        td = *p;
        in.advance(1);
        ++pos;
      } else if (top) {
        td = in.get();
        if (td == kEnd) {
          if (in.error()) return in.error();
          f.ended = true;
          type = tid_EOF;
          return IERR_OK;
        }
        ++pos;
      } else if (iERR rc = byte_before(f.end, td)) {
        return rc;
      }
      if (top && td == 0xE0) {
        int c1, c2, c3;
        for (int *c : {&c1, &c2, &c3})
          if (iERR rc = byte_before(f.end, *c)) return rc;
        if (c1 != 0x01 || c2 != 0x00 || c3 != 0xEA) return c3 == 0xEA ? IERR_INVALID_ION_VERSION : IERR_INVALID_BINARY;
        reset_symbols();
        value_end = pos;
        continue;
      }
      bool pad = false;
      if (iERR rc = bvalue(td, f.end, false, pad)) return rc;
      if (pad) {
        if (iERR rc = skip_to(value_end)) return rc;
        continue;
      }
      if (eager && !loaded) return load();
      return IERR_OK;
    }
  }

  // The value whose type descriptor is td; its bytes end by `end`.
  iERR bvalue(int td, uint64_t end, bool wrapped, bool &pad) {
    static const ION_TYPE kTypes[16] = {tid_NULL, tid_BOOL,  tid_INT,  tid_INT,  tid_FLOAT, tid_DECIMAL,
                                        tid_TIMESTAMP, tid_SYMBOL, tid_STRING, tid_CLOB, tid_BLOB, tid_LIST,
                                        tid_SEXP, tid_STRUCT, tid_none, tid_none};
    const int code = td >> 4, low = td & 0x0F;
    if (code == 15) return IERR_INVALID_BINARY;
    if (code == 14) {
      if (wrapped || low < 3 || low == 15) return IERR_INVALID_BINARY;
      uint64_t len = low;
      if (low == 14) {
        if (iERR rc = var_uint(end, len)) return rc;
        if (len < 3) return IERR_INVALID_BINARY;
      }
      if (len > end - pos) return IERR_INVALID_BINARY;
      const uint64_t wrapper_end = pos + len;
      uint64_t annot_len;
      if (iERR rc = length_within(wrapper_end, annot_len)) return rc;
      if (annot_len == 0) return IERR_INVALID_BINARY;
      const uint64_t annots_end = pos + annot_len;
      while (pos < annots_end) {
        uint64_t sid;
        if (iERR rc = var_uint(annots_end, sid)) return rc;
        Sym s;
        if (iERR rc = resolve_id(sid, s)) return rc;
        if (iERR rc = add_annotation(std::move(s))) return rc;
      }
      int inner;
      if (iERR rc = byte_before(wrapper_end, inner)) return rc;
      if ((inner >> 4) == 0 && (inner & 0x0F) != 0x0F) return IERR_INVALID_BINARY;  // a pad is no value
      bool inner_pad = false;
      if (iERR rc = bvalue(inner, wrapper_end, true, inner_pad)) return rc;
      return value_end == wrapper_end ? IERR_OK : IERR_INVALID_BINARY;
    }
    uint64_t len = 0;
    if (low == 15) {
      type = kTypes[code];
      is_null = true;
      value_end = pos;
      return IERR_OK;
    }
    if (code == 1) {
      if (low > 1) return IERR_INVALID_BINARY;
      type = tid_BOOL;
      bool_value = low == 1;
      value_end = pos;
      return IERR_OK;
    }
    if (code == 13 && low == 1) {
      if (iERR rc = var_uint(end, len)) return rc;
      if (len == 0) return IERR_INVALID_BINARY;  // a sorted struct is never empty
    } else if (low == 14) {
      if (iERR rc = var_uint(end, len)) return rc;
    } else {
      len = static_cast<uint64_t>(low);
    }
    if (len > end - pos) return IERR_INVALID_BINARY;
    if (code == 3 && len == 0) return IERR_INVALID_BINARY;  // no negative zero
    value_end = pos + len;
    if (code == 0) {
      pad = true;
      return IERR_OK;
    }
    if (code == 4 && len != 0 && len != 4 && len != 8) return IERR_INVALID_BINARY;
    type = kTypes[code];
    value_code = code;
    if (code >= 11) {
      pending = true;
      return IERR_OK;
    }
    loaded = false;
    // A small scalar whole in the current area is decoded at once; one that
    // does not decode is left for its read to report, as when it is split.
    if (len <= kEagerBytes) {
      if (const BYTE *p = in.whole(len)) {
        if (decode_scalar(p, static_cast<size_t>(len), p + len) == IERR_OK) {
          in.advance(len);
          pos += len;
          loaded = true;
        }
      }
    }
    return IERR_OK;
  }

  // Fetches and decodes the current scalar's bytes.
  iERR load() {
    if (loaded) return IERR_OK;
    loaded = true;
    text.clear();
    uint64_t n = value_end - pos;
    uint64_t got = in.take_n(n, text);
    pos += got;
    if (got != n) return eof_error();
    const uint8_t *p = reinterpret_cast<const uint8_t *>(text.data());
    return decode_scalar(p, text.size(), p + text.size());
  }

  // Decodes a scalar's bytes (p may be text itself); strings, lobs and big
  // ints keep theirs in text.  Inlined where values are read one after the
  // other, so the value's kind is dispatched on once.
  // Bytes up to `readable` may be loaded, though they are not the value's.
  __attribute__((always_inline)) iERR decode_scalar(const uint8_t *p, size_t size, const uint8_t *readable) {
    switch (value_code) {
    case 2:
    case 3: {
      iERR rc = binary_int(p, size, value_code == 3, readable);
      if (rc == IERR_OK && int_big && p != reinterpret_cast<const uint8_t *>(text.data()))
        text.assign(reinterpret_cast<const char *>(p), size);
      return rc;
    }
    case 4: return binary_float(p, size);
    case 5: return binary_decimal(p, size);
    case 6: return binary_timestamp(p, size);
    case 7: {
      if (size > 4) return IERR_INVALID_SYMBOL;
      uint64_t sid = 0;
      for (size_t i = 0; i < size; ++i) sid = (sid << 8) | p[i];
      return resolve_id(sid, symbol);
    }
    case 8:
      if (!utf8_valid(p, size)) return IERR_INVALID_UTF8;
      [[fallthrough]];
    default:  // clob and blob bytes as they are
      if (p != reinterpret_cast<const uint8_t *>(text.data())) {
        text_view = p;
        text_view_size = size;
      }
      return IERR_OK;
    }
  }

  static void hex_of(const uint8_t *p, size_t n, std::string &out) {
    static const char digits[] = "0123456789abcdef";
    out.clear();
    for (size_t i = 0; i < n; ++i) {
      out += digits[p[i] >> 4];
      out += digits[p[i] & 15];
    }
    if (out.empty()) out = "0";
  }

  __attribute__((always_inline)) iERR binary_int(const uint8_t *p, size_t n, bool negative, const uint8_t *readable) {
    int_negative = negative;
    if (n <= 8) {
      uint64_t mag = 0;
      if (readable - p >= 8) {  // one big-endian word, the bytes after the value shifted out
        uint64_t w;
        std::memcpy(&w, p, 8);
        mag = n ? __builtin_bswap64(w) >> (64 - 8 * n) : 0;
      } else {
        for (size_t i = 0; i < n; ++i) mag = (mag << 8) | p[i];
      }
      if (negative && mag == 0) return IERR_INVALID_BINARY;  // no negative zero
      int_big = negative ? mag > (uint64_t(1) << 63) : mag > uint64_t(INT64_MAX);
      if (!int_big) int_value = negative ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
      return IERR_OK;
    }
    size_t i = 0;
    while (i < n && p[i] == 0) ++i;
    if (negative && i == n) return IERR_INVALID_BINARY;  // no negative zero
    uint64_t mag = 0;
    int_big = n - i > 8;
    for (; i < n && !int_big; ++i) mag = (mag << 8) | p[i];
    if (!int_big) int_big = negative ? mag > (uint64_t(1) << 63) : mag > uint64_t(INT64_MAX);
    if (!int_big) int_value = negative ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
    int_negative = negative;
    return IERR_OK;
  }

  iERR binary_float(const uint8_t *p, size_t n) {
    if (n == 4) {
      uint32_t b32;
      std::memcpy(&b32, p, 4);
      b32 = __builtin_bswap32(b32);
      float f;
      std::memcpy(&f, &b32, 4);
      double_value = f;
    } else if (n == 8) {
      uint64_t bits;
      std::memcpy(&bits, p, 8);
      bits = __builtin_bswap64(bits);
      std::memcpy(&double_value, &bits, 8);
    } else {
      double_value = 0;
    }
    return IERR_OK;
  }

  // VarUInt and VarInt fields of a scalar already in memory.
  static bool mem_var_uint(const uint8_t *p, size_t n, size_t &i, uint64_t &v) {
    v = 0;
    while (i < n) {
      uint8_t c = p[i++];
      if (v > (UINT64_MAX >> 8)) return false;
      v = (v << 7) | (c & 0x7F);
      if (c & 0x80) return true;
    }
    return false;
  }

  static bool mem_var_int(const uint8_t *p, size_t n, size_t &i, uint64_t &mag, bool &negative) {
    if (i >= n) return false;
    uint8_t c = p[i++];
    negative = c & 0x40;
    mag = c & 0x3F;
    while (!(c & 0x80)) {
      if (i >= n || mag > (UINT64_MAX >> 8)) return false;
      c = p[i++];
      mag = (mag << 7) | (c & 0x7F);
    }
    return true;
  }

  // A signed-magnitude Int as decimal digits.
  static void mem_int_digits(const uint8_t *p, size_t n, std::string &digits, bool &negative) {
    negative = n > 0 && (p[0] & 0x80);
    std::string h;
    if (n > 0) {
      std::string first(1, static_cast<char>(p[0] & 0x7F));
      hex_of(reinterpret_cast<const uint8_t *>(first.data()), 1, h);
      std::string rest;
      hex_of(p + 1, n - 1, rest);
      if (n > 1) h += rest;
    } else {
      h = "0";
    }
    digits = to_decimal_digits(h, 16);
    size_t nz = digits.find_first_not_of('0');
    digits = nz == std::string::npos ? "0" : digits.substr(nz);
  }

  __attribute__((noinline)) iERR binary_decimal(const uint8_t *p, size_t n) {
    if (n == 0) {
      exact = "0d0";
      return IERR_OK;
    }
    size_t i = 0;
    uint64_t emag;
    bool eneg;
    if (!mem_var_int(p, n, i, emag, eneg)) return IERR_INVALID_BINARY;
    if (emag >= 1000000000000000ull) return IERR_NUMERIC_OVERFLOW;
    std::string coef;
    bool negative;
    mem_int_digits(p + i, n - i, coef, negative);
    long long e = eneg ? -static_cast<long long>(emag) : static_cast<long long>(emag);
    exact = (negative ? "-" : "") + coef + "d" + std::to_string(e);
    return IERR_OK;
  }

  static int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
  }

  static void civil_from_days(int64_t z, int64_t &y, unsigned &m, unsigned &d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
  }

  // The fields hold UTC; the text shows local time at the offset, and goes
  // through the text form's checks.
  __attribute__((noinline)) iERR binary_timestamp(const uint8_t *p, size_t n) {
    size_t i = 0;
    uint64_t omag, v[6] = {};
    bool oneg;
    if (!mem_var_int(p, n, i, omag, oneg)) return IERR_INVALID_BINARY;
    int fields = 0;
    while (fields < 6 && i < n) {
      if (!mem_var_uint(p, n, i, v[fields])) return IERR_INVALID_BINARY;
      ++fields;
    }
    if (fields == 0 || fields == 4) return IERR_INVALID_TIMESTAMP;  // an hour needs its minute
    for (int k = 0; k < fields; ++k)
      if (v[k] > 9999) return IERR_INVALID_TIMESTAMP;
    std::string frac;
    if (i < n) {
      uint64_t fmag;
      bool fneg;
      if (!mem_var_int(p, n, i, fmag, fneg)) return IERR_INVALID_BINARY;
      std::string coef;
      bool cneg;
      mem_int_digits(p + i, n - i, coef, cneg);
      if (cneg && coef != "0") return IERR_INVALID_TIMESTAMP;
      if (!fneg && fmag > 0 && coef != "0") return IERR_INVALID_TIMESTAMP;
      if (fneg && fmag > 0) {
        if (fmag > kMaxFractionDigits || coef.size() > fmag) return IERR_INVALID_TIMESTAMP;
        frac = "." + std::string(static_cast<size_t>(fmag) - coef.size(), '0') + (coef == "0" ? "" : coef);
        frac.resize(static_cast<size_t>(fmag) + 1, '0');
      }
    }
    char buf[64];
    if (fields < 4) {
      if (fields == 1) std::snprintf(buf, sizeof buf, "%04uT", unsigned(v[0]));
      else if (fields == 2) std::snprintf(buf, sizeof buf, "%04u-%02uT", unsigned(v[0]), unsigned(v[1]));
      else std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", unsigned(v[0]), unsigned(v[1]), unsigned(v[2]));
      return timestamp(buf);
    }
    if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23 || v[4] > 59 || v[0] < 1)
      return IERR_INVALID_TIMESTAMP;
    if (omag >= 24 * 60) return IERR_INVALID_TIMESTAMP;
    const bool unknown = oneg && omag == 0;
    int64_t offset = oneg ? -static_cast<int64_t>(omag) : static_cast<int64_t>(omag);
    int64_t minutes = (days_from_civil(static_cast<int64_t>(v[0]), unsigned(v[1]), unsigned(v[2])) * 24 +
                       static_cast<int64_t>(v[3])) * 60 + static_cast<int64_t>(v[4]) + offset;
    int64_t days = minutes >= 0 ? minutes / 1440 : -((-minutes + 1439) / 1440);
    int64_t in_day = minutes - days * 1440;
    int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    if (y < 1 || y > 9999) return IERR_INVALID_TIMESTAMP;
    int len = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d", int(y), m, d, int(in_day / 60), int(in_day % 60));
    std::string t(buf, static_cast<size_t>(len));
    if (fields >= 6) {
      if (v[5] > 59) return IERR_INVALID_TIMESTAMP;
      std::snprintf(buf, sizeof buf, ":%02u", unsigned(v[5]));
      t += buf;
      t += frac;
    } else if (!frac.empty()) {
      return IERR_INVALID_TIMESTAMP;
    }
    if (unknown) {
      t += "-00:00";
    } else {
      std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset < 0 ? '-' : '+', int(omag / 60), int(omag % 60));
      t += buf;
    }
    return timestamp(t);
  }

  // ---- the API's checks ---------------------------------------------------------

  bool on_value() const { return type != tid_none && type != tid_EOF; }

  iERR expect(ION_TYPE t) const {
    if (!on_value()) return IERR_INVALID_STATE;
    if (type != t) return IERR_INVALID_STATE;
    if (is_null) return IERR_NULL_VALUE;
    return IERR_OK;
  }

  iERR fail(iERR rc) {
    if (rc != IERR_OK) sticky = rc;
    return rc;
  }

  static void set_string(iSTRING out, std::string_view s) {
    out->value = reinterpret_cast<BYTE *>(const_cast<char *>(s.data()));
    out->length = static_cast<int32_t>(s.size());
  }
};

namespace {

iERR open_reader(hREADER *out, ION_READER_OPTIONS *options, _ion_reader *&r) {
  r = new (std::nothrow) _ion_reader;
  if (!r) return IERR_NO_MEMORY;
  if (options) {
    if (options->max_container_depth > 0) r->max_depth = options->max_container_depth;
    if (options->max_annotation_count > 0) r->max_annotations = options->max_annotation_count;
  }
  r->reset_symbols();
  r->frames.push_back(Frame{tid_DATAGRAM, kEnd});
  *out = r;
  return IERR_OK;
}

// A binary scalar's bytes are fetched when it is first read.
iERR load_value(hREADER r) {
  if (r->loaded || !r->on_value()) return IERR_OK;
  if (r->sticky) return r->sticky;
  return r->fail(r->load());
}

}  // namespace

extern "C" {

iERR xqion_reader_open_buffer(hREADER *p_hreader, BYTE *buffer, SIZE buf_length, ION_READER_OPTIONS *p_options) {
  if (!p_hreader) return IERR_INVALID_ARG;
  *p_hreader = nullptr;
  if ((!buffer && buf_length != 0) || buf_length < 0) return IERR_INVALID_ARG;
  _ion_reader *r;
  if (iERR rc = open_reader(p_hreader, p_options, r)) return rc;
  r->in.open_buffer(buffer, buf_length);
  return IERR_OK;
}

iERR xqion_reader_open_stream(hREADER *p_hreader, void *handler_state, ION_STREAM_HANDLER fn_input_handler,
                              ION_READER_OPTIONS *p_options) {
  if (!p_hreader) return IERR_INVALID_ARG;
  *p_hreader = nullptr;
  if (!fn_input_handler) return IERR_INVALID_ARG;
  _ion_reader *r;
  if (iERR rc = open_reader(p_hreader, p_options, r)) return rc;
  r->in.open_stream(handler_state, fn_input_handler);
  return IERR_OK;
}

iERR xqion_reader_close(hREADER hreader) {
  if (!hreader) return IERR_INVALID_ARG;
  delete hreader;
  return IERR_OK;
}

iERR xqion_reader_next(hREADER r, ION_TYPE *p_value_type) {
  if (!r || !p_value_type) return IERR_INVALID_ARG;
  if (r->sticky) return r->sticky;
  // Below the top level a binary reader meets no symbol tables, and most
  // values are read at once where they lie.
  iERR rc;
  if (r->mode != _ion_reader::Mode::Binary) {
    rc = r->next_value();
  } else if (r->frames.size() > 1) {
    r->pending = false;
    Frame &f = r->frames.back();
    if (r->value_end == r->pos && !f.ended) {
      r->clear_value();
      r->loaded = true;
      if (r->pos >= f.end) {  // the container's end
        f.ended = true;
        r->type = *p_value_type = tid_EOF;
        return IERR_OK;
      }
      if (r->quick_value(f)) {
        *p_value_type = r->type;
        return IERR_OK;
      }
    }
    rc = r->bscan();
  } else if (!r->pending && !r->eager && r->value_end == r->pos && !r->frames.back().ended) {
    // The top level: a value read at once where it lies is handed out
    // unless it is a local symbol table, which is taken in and passed over.
    r->clear_value();
    r->loaded = true;
    if (r->quick_value(r->frames.back())) {
      if (!r->is_symbol_table()) {
        *p_value_type = r->type;
        return IERR_OK;
      }
      rc = r->local_symbol_table();
      if (rc == IERR_OK) rc = r->next_value();
    } else {
      rc = r->next_value();
    }
  } else {
    rc = r->next_value();
  }
  if (rc != IERR_OK) {
    r->clear_value();
    r->pending = false;
    return r->fail(rc);
  }
  *p_value_type = r->type;
  return IERR_OK;
}

iERR xqion_reader_get_type(hREADER r, ION_TYPE *p_value_type) {
  if (!r || !p_value_type) return IERR_INVALID_ARG;
  *p_value_type = r->type;
  return IERR_OK;
}

iERR xqion_reader_get_depth(hREADER r, SIZE *p_depth) {
  if (!r || !p_depth) return IERR_INVALID_ARG;
  *p_depth = static_cast<SIZE>(r->frames.size() - 1);
  return IERR_OK;
}

iERR xqion_reader_is_null(hREADER r, BOOL *p_is_null) {
  if (!r || !p_is_null) return IERR_INVALID_ARG;
  *p_is_null = r->on_value() && r->is_null;
  return IERR_OK;
}

iERR xqion_reader_get_annotation_count(hREADER r, SIZE *p_count) {
  if (!r || !p_count) return IERR_INVALID_ARG;
  *p_count = r->on_value() ? r->annot_count : 0;
  return IERR_OK;
}

iERR xqion_reader_get_an_annotation(hREADER r, int idx, iSTRING p_str) {
  if (!r || !p_str) return IERR_INVALID_ARG;
  if (!r->on_value() || idx < 0 || idx >= r->annot_count) return IERR_INVALID_ARG;
  const Sym &s = r->annots[idx];
  if (!s.known) return IERR_INVALID_SYMBOL;
  _ion_reader::set_string(p_str, s.str());
  return IERR_OK;
}

iERR xqion_reader_get_field_name(hREADER r, iSTRING p_str) {
  if (!r || !p_str) return IERR_INVALID_ARG;
  if (!r->on_value() || !r->has_field) return IERR_INVALID_STATE;
  if (!r->field.known) return IERR_INVALID_SYMBOL;
  _ion_reader::set_string(p_str, r->field.str());
  return IERR_OK;
}

iERR xqion_reader_step_in(hREADER r) {
  if (!r) return IERR_INVALID_ARG;
  if (r->sticky) return r->sticky;
  if (!r->pending) return IERR_INVALID_STATE;
  if (iERR rc = r->push_frame()) return r->fail(rc);
  r->clear_value();
  return IERR_OK;
}

iERR xqion_reader_step_out(hREADER r) {
  if (!r) return IERR_INVALID_ARG;
  if (r->sticky) return r->sticky;
  if (r->frames.size() < 2) return IERR_INVALID_STATE;
  while (r->mode != _ion_reader::Mode::Binary && !r->frames.back().ended) {
    if (iERR rc = r->next_value()) return r->fail(rc);
  }
  r->pop_frame();
  r->clear_value();
  return IERR_OK;
}

iERR xqion_reader_read_string(hREADER r, iSTRING p_value) {
  if (!r || !p_value) return IERR_INVALID_ARG;
  if (iERR rc = load_value(r)) return rc;
  if (r->type == tid_SYMBOL) {
    if (iERR rc = r->expect(tid_SYMBOL)) return rc;
    if (!r->symbol.known) return IERR_INVALID_SYMBOL;
    _ion_reader::set_string(p_value, r->symbol.str());
    return IERR_OK;
  }
  if (iERR rc = r->expect(tid_STRING)) return rc;
  _ion_reader::set_string(p_value, r->value_text());
  return IERR_OK;
}

iERR xqion_reader_read_int64(hREADER r, int64_t *p_value) {
  if (!r || !p_value) return IERR_INVALID_ARG;
  if (iERR rc = load_value(r)) return rc;
  if (iERR rc = r->expect(tid_INT)) return rc;
  if (r->int_big) return IERR_NUMERIC_OVERFLOW;
  *p_value = r->int_value;
  return IERR_OK;
}

iERR xqion_reader_read_double(hREADER r, double *p_value) {
  if (!r || !p_value) return IERR_INVALID_ARG;
  if (iERR rc = load_value(r)) return rc;
  if (iERR rc = r->expect(tid_FLOAT)) return rc;
  *p_value = r->double_value;
  return IERR_OK;
}

iERR xqion_reader_read_bool(hREADER r, BOOL *p_value) {
  if (!r || !p_value) return IERR_INVALID_ARG;
  if (iERR rc = r->expect(tid_BOOL)) return rc;
  *p_value = r->bool_value ? TRUE : FALSE;
  return IERR_OK;
}

iERR xqion_reader_read_null(hREADER r, ION_TYPE *p_value) {
  if (!r || !p_value) return IERR_INVALID_ARG;
  if (!r->on_value() || !r->is_null) return IERR_INVALID_STATE;
  *p_value = r->type;
  return IERR_OK;
}

iERR xqion_reader_read_ion_symbol(hREADER r, ION_SYMBOL *p_symbol) {
  if (!r || !p_symbol) return IERR_INVALID_ARG;
  if (iERR rc = load_value(r)) return rc;
  if (iERR rc = r->expect(tid_SYMBOL)) return rc;
  const Sym &s = r->symbol;
  std::memset(p_symbol, 0, sizeof *p_symbol);
  p_symbol->sid = s.sid;
  if (s.known) {
    _ion_reader::set_string(&p_symbol->value, s.str());
    if (s.sid == UNKNOWN_SID) {
      // Text written as text: its id is the table's, when the table holds it.
      for (SID i = 1; i < kSystemCount && p_symbol->sid == UNKNOWN_SID; ++i)
        if (s.str() == kSystemSymbols[i]) p_symbol->sid = i;
      if (p_symbol->sid == UNKNOWN_SID) p_symbol->sid = r->local_ids.find(s.str());
    }
  }
  if (s.import_index >= 0) {
    _ion_reader::set_string(&p_symbol->import_location.name, r->imports[s.import_index].name);
    p_symbol->import_location.location = s.location;
  }
  return IERR_OK;
}

iERR xqion_reader_get_lob_size(hREADER r, SIZE *p_length) {
  if (!r || !p_length) return IERR_INVALID_ARG;
  if (iERR rc = load_value(r)) return rc;
  if (r->type != tid_BLOB && r->type != tid_CLOB) return IERR_INVALID_STATE;
  if (r->is_null) return IERR_NULL_VALUE;
  *p_length = static_cast<SIZE>(r->value_text().size());
  return IERR_OK;
}

iERR xqion_reader_read_lob_bytes(hREADER r, BYTE *p_buf, SIZE buf_max, SIZE *p_length) {
  if (!r || !p_length || (!p_buf && buf_max > 0) || buf_max < 0) return IERR_INVALID_ARG;
  SIZE size;
  if (iERR rc = xqion_reader_get_lob_size(r, &size)) return rc;
  SIZE n = size < buf_max ? size : buf_max;
  if (n) std::memcpy(p_buf, r->value_text().data(), static_cast<size_t>(n));
  *p_length = n;
  return IERR_OK;
}

iERR xqion_reader_exact_text(hREADER r, iSTRING p_value) {
  if (!r || !p_value) return IERR_INVALID_ARG;
  if (iERR rc = load_value(r)) return rc;
  if (!r->on_value()) return IERR_INVALID_STATE;
  if (r->type != tid_INT && r->type != tid_DECIMAL && r->type != tid_TIMESTAMP) return IERR_INVALID_STATE;
  if (r->is_null) return IERR_NULL_VALUE;
  _ion_reader::set_string(p_value, r->exact_text());
  return IERR_OK;
}

}  // extern "C"
