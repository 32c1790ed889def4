// The text writer's cases: float text that reads back as the same float,
// quoting of field names and annotations, a buffer that fills at every
// length, the user-stream protocol, refused text and nesting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "ion_dump.h"

namespace {

// Views of text that outlives them (never of a temporary).
ION_STRING str(const std::string &s) { return ION_STRING{(int32_t)s.size(), (BYTE *)s.data()}; }
// The length comes from strlen, so this overload ends the view at the first zero byte. Text with a
// zero byte inside has to go through the std::string overload, which takes the length from size().
ION_STRING str(const char *s) { return ION_STRING{(int32_t)strlen(s), (BYTE *)s}; }

// The sample document every layout test writes: an annotated struct holding a
// struct, a list and scalars of every type the writer has.
iERR write_sample(hWRITER w) {
  // Named strings keep the bytes alive for as long as the views made from them are in use. The one
  // ION_STRING s is pointed at another text just before each call that needs it.
  std::string shape = "shape", color = "color", red = "red", items = "items", root = "redSquare", tag = "tag";
  ION_STRING s;
  iERR rc;
  auto field = [&](const std::string &name) {
    ION_STRING n = str(name);
    return ion_writer_write_field_name(w, &n);
  };
  // Each result is stored and tested, and a non-zero one is returned at once. The tests with short
  // buffers and failing handlers rely on this: they see the error of the first call that failed,
  // not that of a later one.
  if ((rc = ion_writer_add_annotation(w, &(s = str(root))))) return rc;
  if ((rc = ion_writer_start_container(w, tid_STRUCT))) return rc;
  if ((rc = field(shape)) || (rc = ion_writer_start_container(w, tid_STRUCT))) return rc;
  if ((rc = field(color)) || (rc = ion_writer_write_string(w, &(s = str(red))))) return rc;
  if ((rc = ion_writer_finish_container(w))) return rc;
  if ((rc = field(items)) || (rc = ion_writer_start_container(w, tid_LIST))) return rc;
  if ((rc = ion_writer_write_int64(w, -5)) || (rc = ion_writer_write_double(w, 1.5))) return rc;
  if ((rc = ion_writer_add_annotation(w, &(s = str(tag)))) || (rc = ion_writer_write_bool(w, TRUE))) return rc;
  // An empty container in the middle of a list: it has to come out as "()" on one line, in the
  // pretty layout too.
  if ((rc = ion_writer_start_container(w, tid_SEXP)) || (rc = ion_writer_finish_container(w))) return rc;
  if ((rc = ion_writer_finish_container(w))) return rc;
  if ((rc = ion_writer_finish_container(w))) return rc;
  // A second top-level value, so that the separator between values is covered as well: a space in
  // compact text, a line break in pretty text.
  return ion_writer_write_int64(w, 7);
}

// Runs body on a new writer over 64 KiB and returns the text written. The first error of body or
// finish goes to last when the caller passes one; the result of close is not looked at.
std::string write_to_buffer(iERR (*body)(hWRITER), BOOL pretty, iERR *last = nullptr) {
  std::vector<BYTE> buf(1 << 16);
  ION_WRITER_OPTIONS options;
  // Zeroed first, so that the options not set below hold zero and not stray stack bytes.
  std::memset(&options, 0, sizeof options);
  options.pretty_print = pretty;
  hWRITER w;
  EXPECT_EQ(ion_writer_open_buffer(&w, buf.data(), (SIZE)buf.size(), &options), IERR_OK);
  iERR rc = body(w);
  // Finish sets the length only after body succeeded. When body fails, n stays 0 and the result is
  // an empty string, not a partial text.
  SIZE n = 0;
  if (rc == IERR_OK) rc = ion_writer_finish(w, &n);
  if (last) *last = rc;
  ion_writer_close(w);
  return std::string((char *)buf.data(), (size_t)n);
}

TEST(IonWriter, CompactAndPrettyTextReadBackTheSame) {
  const std::string compact = write_to_buffer(write_sample, FALSE);
  EXPECT_EQ(compact, "redSquare::{shape:{color:\"red\"},items:[-5,1.5e0,tag::true,()]} 7");
  const std::string pretty = write_to_buffer(write_sample, TRUE);
  EXPECT_EQ(pretty,
            "redSquare::{\n  shape: {\n    color: \"red\"\n  },\n  items: [\n    -5,\n    1.5e0,\n    tag::true,\n"
            "    ()\n  ]\n}\n7");
  // The two expected texts differ in layout alone, so their dumps have to be equal: the added
  // spaces and line breaks must not change a value, a name or an annotation.
  EXPECT_EQ(iontest::dump_text(compact), iontest::dump_text(pretty));
}

// In Ion text the exponent is what makes a number a float: 0 would read back as an int and 1.5 as
// a decimal. So "e0" is added where the shortest digits have no exponent, as in "123456789e0",
// while "1e21" stays as it is. Negative zero keeps its sign, and positive infinity is written with
// one.
TEST(IonWriter, FloatsCarryAnExponentAndTheShortestDigitsThatReadBack) {
  const struct {
    double value;
    const char *text;
  } cases[] = {
      {1.5, "1.5e0"},        {-0.0, "-0e0"},       {0.0, "0e0"},          {NAN, "nan"},
      {INFINITY, "+inf"},    {-INFINITY, "-inf"},  {5e-324, "5e-324"},    {1e300, "1e300"},
      {0.1, "0.1e0"},        {123456789.0, "123456789e0"},               {1e21, "1e21"},
      {-2.5e-10, "-2.5e-10"}, {1.7976931348623157e308, "1.7976931348623157e308"},
      {1e-5, "1e-5"},        {-1.25e-7, "-1.25e-7"}, {1e100, "1e100"},   {-2.2250738585072014e-308, "-2.2250738585072014e-308"},
      {123456.789, "123456.789e0"},
  };
  for (const auto &c : cases) {
    BYTE buf[64];
    hWRITER w;
    ASSERT_EQ(ion_writer_open_buffer(&w, buf, sizeof buf, nullptr), IERR_OK);
    ASSERT_EQ(ion_writer_write_double(w, c.value), IERR_OK);
    SIZE n;
    ASSERT_EQ(ion_writer_finish(w, &n), IERR_OK);
    ion_writer_close(w);
    EXPECT_EQ(std::string((char *)buf, (size_t)n), c.text);
  }
  // Random bit patterns read back bit for bit, and as floats.
  std::mt19937_64 rng(42);
  // The fixed seed makes each run test the same values, so a failure can be repeated. Taking all
  // 64 bits at random also reaches subnormals and extreme exponents, which evenly spread values
  // would hardly hit.
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, 8);
    // The text "nan" has no room for a sign or payload bits, so a random NaN can't be expected
    // back bit for bit.
    if (std::isnan(v)) continue;
    BYTE buf[64];
    hWRITER w;
    ion_writer_open_buffer(&w, buf, sizeof buf, nullptr);
    ion_writer_write_double(w, v);
    SIZE n;
    ion_writer_finish(w, &n);
    ion_writer_close(w);
    hREADER r;
    ion_reader_open_buffer(&r, buf, n, nullptr);
    ION_TYPE t;
    double back = 0;
    ASSERT_EQ(ion_reader_next(r, &t), IERR_OK);
    // Checked apart from the value: a text without its exponent could give the right number but
    // come back as an int or a decimal.
    ASSERT_EQ(t, tid_FLOAT) << std::string((char *)buf, (size_t)n);
    ion_reader_read_double(r, &back);
    ion_reader_close(r);
    // Bytes are compared because == takes 0.0 and -0.0 as equal and would let a lost sign pass.
    ASSERT_EQ(std::memcmp(&back, &v, 8), 0) << std::string((char *)buf, (size_t)n);
  }
}

// Named escapes are used for line feed, tab and carriage return, and \x with two digits for the
// other control bytes and 0x7f. A single quote needs no escape between double quotes, and
// multibyte characters pass through unchanged.
TEST(IonWriter, StringsEscapeQuotesBackslashesAndControlBytesWhereverTheyFall) {
  const struct {
    // A std::string, because one value starts with a zero byte. That value is built with its
    // length of 5, as a plain literal would end before its first byte.
    std::string value;
    const char *text;
  } cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"\"", "\"\\\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nnext\ttab\rend", "\"line\\nnext\\ttab\\rend\""},
      {std::string("\0x\x01\x1f\x7f", 5), "\"\\x00x\\x01\\x1f\\x7f\""},
      {"it's caf\xC3\xA9 \xE2\x82\xAC", "\"it's caf\xC3\xA9 \xE2\x82\xAC\""},
      {"\n\n", "\"\\n\\n\""},
      {"tail\\", "\"tail\\\\\""},
  };
  for (const auto &c : cases) {
    BYTE buf[128];
    hWRITER w;
    ASSERT_EQ(ion_writer_open_buffer(&w, buf, sizeof buf, nullptr), IERR_OK);
    ION_STRING value = str(c.value);
    ASSERT_EQ(ion_writer_write_string(w, &value), IERR_OK);
    SIZE n;
    ASSERT_EQ(ion_writer_finish(w, &n), IERR_OK);
    ion_writer_close(w);
    std::string text((char *)buf, (size_t)n);
    EXPECT_EQ(text, c.text);
    std::string json;
    iontest::json_string(json, (const BYTE *)c.value.data(), c.value.size());
    // A dump line holds depth, field name, annotations, type and value, split by bars. For a
    // string at the top level the depth is 0 and the next two parts are empty.
    EXPECT_EQ(iontest::dump_text(text), "0|||string|" + json + "\n") << text;
  }
}

// Quotes are needed for an empty name, for words that read as values, such as null or nan, for
// text that isn't an identifier, and for a dollar sign followed by digits alone, which Ion reads
// as a symbol id. So "$12" is quoted, while "$" and "$1a" are not.
TEST(IonWriter, FieldNamesAndAnnotationsAreQuotedWhenTheyWouldNotReadBack) {
  const struct {
    const char *name;
    const char *text;
  } cases[] = {
      {"abc", "abc"},     {"_a$1", "_a$1"},   {"$", "$"},           {"$a", "$a"},
      {"", "''"},         {"null", "'null'"}, {"true", "'true'"},   {"false", "'false'"},
      {"nan", "'nan'"},   {"$12", "'$12'"},   {"$0", "'$0'"},       {"a b", "'a b'"},
      {"1a", "'1a'"},     {"it's", "'it\\'s'"}, {"x\ny", "'x\\ny'"}, {"\xC3\xA9", "'\xC3\xA9'"},
      {"back\\slash", "'back\\\\slash'"},       {"+inf", "'+inf'"},     {"$1a", "$1a"},
  };
  for (const auto &c : cases) {
    BYTE buf[128];
    hWRITER w;
    ASSERT_EQ(ion_writer_open_buffer(&w, buf, sizeof buf, nullptr), IERR_OK);
    ION_STRING name = str(c.name);
    ASSERT_EQ(ion_writer_start_container(w, tid_STRUCT), IERR_OK);
    // The same text serves as field name and as annotation, so one case checks both places. For "a
    // b" the whole output is {'a b':'a b'::1}.
    ASSERT_EQ(ion_writer_write_field_name(w, &name), IERR_OK);
    ASSERT_EQ(ion_writer_add_annotation(w, &name), IERR_OK);
    ASSERT_EQ(ion_writer_write_int64(w, 1), IERR_OK);
    ASSERT_EQ(ion_writer_finish_container(w), IERR_OK);
    SIZE n;
    ASSERT_EQ(ion_writer_finish(w, &n), IERR_OK);
    ion_writer_close(w);
    std::string text((char *)buf, (size_t)n);
    EXPECT_EQ(text, std::string("{") + c.text + ":" + c.text + "::1}");
    std::string json;
    iontest::json_string(json, (const BYTE *)c.name, strlen(c.name));
    EXPECT_EQ(iontest::dump_text(text), "0|||struct|\n1|" + json + "|" + json + "|int|1\n") << text;
  }
}

TEST(IonWriter, AFullBufferKeepsThePrefixAndGivesEndOfStream) {
  const std::string full = write_to_buffer(write_sample, TRUE);
  // The last round, with len equal to the full size, is the exact fit: it has to succeed without a
  // spare byte.
  for (size_t len = 0; len <= full.size(); ++len) {
    // Eight bytes more than the writer is told of, filled with a pattern, show a write past the
    // end. They also keep the pointer non-null when len is 0.
    std::vector<BYTE> buf(len + 8, 0xAB);
    ION_WRITER_OPTIONS options;
    std::memset(&options, 0, sizeof options);
    options.pretty_print = TRUE;
    hWRITER w;
    ASSERT_EQ(ion_writer_open_buffer(&w, buf.data(), (SIZE)len, &options), IERR_OK);
    iERR rc = write_sample(w);
    SIZE n = -1;
    // Running out of room may show up in the sample or only in finish, so the error is taken from
    // whichever comes first.
    if (rc == IERR_OK) rc = ion_writer_finish(w, &n);
    ion_writer_close(w);
    if (len < full.size()) {
      EXPECT_EQ(rc, IERR_EOF) << "length " << len;
    } else {
      EXPECT_EQ(rc, IERR_OK);
      EXPECT_EQ(n, (SIZE)full.size());
    }
    // The part that fits has to be filled up to its last byte, even when the cut falls inside a
    // token or an escape.
    EXPECT_EQ(std::string((char *)buf.data(), len), full.substr(0, len)) << "length " << len;
    for (size_t i = len; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xAB) << "written past the buffer at " << len;
  }
}

// A handler with an area of a few bytes that keeps what it is handed.
struct Sink {
  std::string out;
  // Seven bytes are fewer than many tokens of the sample, so names and values get split between
  // areas.
  std::vector<BYTE> area = std::vector<BYTE>(7);
  // One entry for each call, so the size is also the number of calls. An entry is true when the
  // writer passed a position, that is, when it had an area.
  std::vector<bool> had_position;
  // Counted from 1, with 0 for a handler that doesn't fail.
  int fail_at = 0;  // the call that fails, when set

  // Static, as the stream takes a plain function pointer; the Sink itself travels in
  // handler_state. Each call takes over the bytes between the start of the area and curr, then
  // offers the same area again. The copy has to come first, because the writer will overwrite
  // those bytes.
  static iERR handler(_ion_user_stream *s) {
    auto *k = static_cast<Sink *>(s->handler_state);
    k->had_position.push_back(s->curr != nullptr);
    if (s->curr) k->out.append((char *)k->area.data(), (size_t)(s->curr - k->area.data()));
    // The failing call still records itself and keeps the bytes it was given, but it leaves curr
    // and limit as they were.
    if (k->fail_at && (int)k->had_position.size() == k->fail_at) return IERR_WRITE_ERROR;
    s->curr = k->area.data();
    s->limit = k->area.data() + k->area.size();
    return IERR_OK;
  }
};

TEST(IonWriter, StreamHandlerIsCalledFirstWithoutPositionThenWhenFullAndAtClose) {
  const std::string expected = write_to_buffer(write_sample, TRUE);
  Sink sink;
  ION_WRITER_OPTIONS options;
  std::memset(&options, 0, sizeof options);
  options.pretty_print = TRUE;
  hWRITER w;
  ASSERT_EQ(ion_writer_open_stream(&w, &Sink::handler, &sink, &options), IERR_OK);
  // Opening already asks for the first area, before a value is written.
  ASSERT_EQ(sink.had_position, std::vector<bool>{false});
  ASSERT_EQ(write_sample(w), IERR_OK);
  // The first call, then one each time a full area has more to follow.
  EXPECT_EQ(sink.had_position.size(), (expected.size() + sink.area.size() - 1) / sink.area.size());
  // The sample is 105 bytes, which fill fifteen areas of seven exactly: (105 + 6) / 7 = 15 calls
  // so far. The fifteenth area is full but nothing follows it, so it stays with the writer until
  // close hands it over in one more call.
  size_t before_close = sink.had_position.size();
  ASSERT_EQ(ion_writer_close(w), IERR_OK);
  EXPECT_EQ(sink.had_position.size(), before_close + 1);
  EXPECT_EQ(sink.out, expected);

  // A handler that fails stops the writer with its error, and it stays.
  Sink failing;
  // Call 1 comes from open, call 2 hands over the first seven bytes, and call 3 hands over the
  // next seven and fails, in the middle of the sample.
  failing.fail_at = 3;
  ASSERT_EQ(ion_writer_open_stream(&w, &Sink::handler, &failing, &options), IERR_OK);
  EXPECT_EQ(write_sample(w), IERR_WRITE_ERROR);
  EXPECT_EQ(ion_writer_write_int64(w, 1), IERR_WRITE_ERROR);
  EXPECT_EQ(ion_writer_close(w), IERR_WRITE_ERROR);
  // Still three: neither the later write nor close went back to the handler after its error.
  EXPECT_EQ(failing.had_position.size(), 3u);

  Sink refusing;
  refusing.fail_at = 1;
  // A non-null start value that is never followed: finding null afterwards shows that the failed
  // open cleared the handle.
  w = reinterpret_cast<hWRITER>(1);
  EXPECT_EQ(ion_writer_open_stream(&w, &Sink::handler, &refusing, &options), IERR_WRITE_ERROR);
  EXPECT_EQ(w, nullptr);
}

// A text that needs an escape at every place in runs longer than a word,
// among bytes that stand for themselves, multibyte ones included: strings
// and quoted field names come out the same as each byte escaped alone.
TEST(IonWriter, EscapesComeOutTheSameAtEveryPlaceInALongText) {
  const struct {
    std::string bytes;
    // The two forms differ for the quote characters alone: a double quote is escaped in strings, a
    // single quote in symbols.
    const char *in_string, *in_symbol;
  } specials[] = {
      {std::string(1, '\0'), "\\x00", "\\x00"}, {"\x01", "\\x01", "\\x01"}, {"\x1f", "\\x1f", "\\x1f"},
      {"\x7f", "\\x7f", "\\x7f"},               {"\n", "\\n", "\\n"},       {"\t", "\\t", "\\t"},
      {"\r", "\\r", "\\r"},                     {"\\", "\\\\", "\\\\"},     {"\"", "\\\"", "\""},
      {"'", "'", "\\'"},                        {" ", " ", " "},            {"\x7e", "\x7e", "\x7e"},
      {"\xC3\xA9", "\xC3\xA9", "\xC3\xA9"},     {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  // The escaped form of text made of 'a', 'b' and one special.
  const auto escaped = [&](const std::string &text, bool symbol) {
    // A slow model of the writer's escaping, going through the text one character at a time. The
    // loop has no step of its own, because a match moves i by the length of the special, up to
    // four bytes, and a plain byte moves it by one.
    std::string out;
    for (size_t i = 0; i < text.size();) {
      bool matched = false;
      // The order of the table doesn't matter, since no two specials start with the same byte.
      // Space and 0x7e are left out of the match and copied as plain bytes, which gives the same
      // result.
      for (const auto &sp : specials)
        if (text.compare(i, sp.bytes.size(), sp.bytes) == 0 && sp.bytes != " " && sp.bytes != "\x7e") {
          out += symbol ? sp.in_symbol : sp.in_string;
          i += sp.bytes.size();
          matched = true;
          break;
        }
      if (!matched) out += text[i++];
    }
    return out;
  };
  // Large enough that it never fills here: the longest escaped text is 24 letters and four
  // specials of four bytes, 40 in all. Written twice with seven bytes of punctuation, that makes
  // 87.
  std::vector<BYTE> buf(1024);
  for (const auto &sp : specials) {
    for (size_t len = 0; len <= 24; ++len) {
      // Lengths 0 to 24 with each position in them give 325 texts for each special.
      for (size_t at = 0; at <= len; ++at) {
        // One special at "at", and a second one (repeated to the end) after
        // a gap, so that runs of escapes and escapes at word edges both come.
        std::string text = std::string(at, 'a') + sp.bytes + std::string(len - at, 'b');
        // For len 3, at 1 and a line feed, the text is a, line feed, b, b and three more line
        // feeds. When at equals len there is no gap, and four specials stand in a row.
        if (len % 3 == 0) text += sp.bytes + sp.bytes + sp.bytes;
        hWRITER w;
        ASSERT_EQ(ion_writer_open_buffer(&w, buf.data(), (SIZE)buf.size(), nullptr), IERR_OK);
        ION_STRING value = str(text);
        ASSERT_EQ(ion_writer_start_container(w, tid_STRUCT), IERR_OK);
        ASSERT_EQ(ion_writer_write_field_name(w, &value), IERR_OK);
        ASSERT_EQ(ion_writer_write_string(w, &value), IERR_OK);
        ASSERT_EQ(ion_writer_finish_container(w), IERR_OK);
        SIZE n;
        ASSERT_EQ(ion_writer_finish(w, &n), IERR_OK);
        ion_writer_close(w);
        const std::string written((char *)buf.data(), (size_t)n);
        // The name is expected in quotes each time, because every special, space and 0x7e
        // included, is a character that an unquoted symbol can't hold.
        ASSERT_EQ(written, "{'" + escaped(text, true) + "':\"" + escaped(text, false) + "\"}")
            << "special " << (int)(uint8_t)sp.bytes[0] << " at " << at << " of " << len;
        std::string json;
        iontest::json_string(json, (const BYTE *)text.data(), text.size());
        ASSERT_EQ(iontest::dump_text(written), "0|||struct|\n1|" + json + "||string|" + json + "\n") << written;
      }
    }
  }
}

// A document with long field names and annotations, deep indents and long
// texts that need escapes: written through areas of every size, and into
// buffers of every length, it is the same text as written at once.
TEST(IonWriter, TextIsTheSameWhateverTheAreaItIsWrittenThrough) {
  const auto body = [](hWRITER w) -> iERR {
    const std::string long_name = "a_field_name_longer_than_sixteen_bytes", quoted = "needs 'quotes'\tand \xC3\xA9",
                      text = "line one\nline \"two\" with \\ and caf\xC3\xA9 \xF0\x9F\x98\x80 and \x01 tail text";
    ION_STRING s;
    iERR rc;
    for (int round = 0; round < 3; ++round) {
      if ((rc = ion_writer_add_annotation(w, &(s = str(long_name))))) return rc;
      if ((rc = ion_writer_add_annotation(w, &(s = str(quoted))))) return rc;
      if ((rc = ion_writer_start_container(w, tid_STRUCT))) return rc;
      // Eleven levels: indents past sixteen spaces.
      for (int depth = 0; depth < 10; ++depth) {
        if ((rc = ion_writer_write_field_name(w, &(s = str(depth % 2 ? long_name : quoted))))) return rc;
        // The innermost of the ten is a list, so the values written next need no field names.
        if ((rc = ion_writer_start_container(w, depth == 9 ? tid_LIST : tid_STRUCT))) return rc;
      }
      if ((rc = ion_writer_write_string(w, &(s = str(text))))) return rc;
      if ((rc = ion_writer_write_double(w, -1.7976931348623157e308 / (round + 1)))) return rc;
      // The lowest int64 values, whose magnitude doesn't fit in a positive int64 for round 0, and
      // which at 20 characters are also the longest.
      if ((rc = ion_writer_write_int64(w, INT64_MIN + round))) return rc;
      if ((rc = ion_writer_add_annotation(w, &(s = str(quoted)))) || (rc = ion_writer_write_bool(w, round % 2)))
        return rc;
      if ((rc = ion_writer_start_container(w, tid_SEXP)) || (rc = ion_writer_write_int64(w, round)) ||
          (rc = ion_writer_write_string(w, &(s = str(text)))) || (rc = ion_writer_finish_container(w)))
        return rc;
      // Eleven closes match the annotated struct and the ten containers opened inside it.
      for (int depth = 0; depth < 11; ++depth)
        if ((rc = ion_writer_finish_container(w))) return rc;
    }
    return IERR_OK;
  };
  // One dump for each layout, compared after both rounds.
  std::vector<std::string> dumps;
  for (BOOL pretty : {FALSE, TRUE}) {
    ION_WRITER_OPTIONS options;
    std::memset(&options, 0, sizeof options);
    options.pretty_print = pretty;
    // Three spaces a level, so the values in the innermost list are indented by 33 in the pretty
    // layout.
    options.indent_size = 3;
    std::vector<BYTE> whole(1 << 16);
    hWRITER w;
    ASSERT_EQ(ion_writer_open_buffer(&w, whole.data(), (SIZE)whole.size(), &options), IERR_OK);
    ASSERT_EQ(body(w), IERR_OK);
    SIZE n = 0;
    ASSERT_EQ(ion_writer_finish(w, &n), IERR_OK);
    ion_writer_close(w);
    const std::string expected((char *)whole.data(), (size_t)n);
    dumps.push_back(iontest::dump_text(expected));
    // Each size from 1 to 24, then steps of 7 up to 94. With an area of one byte, every byte after
    // the first needs another call.
    for (size_t area = 1; area <= 96; area += area < 24 ? 1 : 7) {
      Sink sink;
      sink.area.assign(area, 0);
      ASSERT_EQ(ion_writer_open_stream(&w, &Sink::handler, &sink, &options), IERR_OK);
      ASSERT_EQ(body(w), IERR_OK);
      // No finish comes before this: close alone has to hand over what is left in the last area.
      ASSERT_EQ(ion_writer_close(w), IERR_OK);
      EXPECT_EQ(sink.out, expected) << "area " << area;
      // The first call, one each time a full area has more to follow, and the close.
      EXPECT_EQ(sink.had_position.size(), (expected.size() + area - 1) / area + 1) << "area " << area;
    }
    // Steps of 1 up to length 16, then longer ones as len grows, which keeps the number of runs
    // down. The full length is left out, so each run has to fail.
    for (size_t len = 0; len < expected.size(); len += 1 + len / 16) {
      std::vector<BYTE> buf(len + 8, 0xAB);
      ASSERT_EQ(ion_writer_open_buffer(&w, buf.data(), (SIZE)len, &options), IERR_OK);
      // Body itself reports the error, without a call to finish: its last byte is the closing
      // bracket of a struct, written by finish_container, so even one missing byte shows there.
      EXPECT_EQ(body(w), IERR_EOF) << "length " << len;
      ion_writer_close(w);
      ASSERT_EQ(std::string((char *)buf.data(), len), expected.substr(0, len)) << "length " << len;
      for (size_t i = len; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xAB) << "written past the buffer at " << len;
    }
  }
  EXPECT_EQ(dumps[0], dumps[1]);  // compact and pretty read back the same
}

TEST(IonWriter, IllFormedUtf8IsRefusedAndNothingIsWritten) {
  // In turn: a sequence cut short, an overlong form, a surrogate, a code point above U+10FFFF, and
  // a byte that UTF-8 never uses.
  const char *bad[] = {"\xC3", "a\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"};
  for (const char *b : bad) {
    BYTE buf[64];
    hWRITER w;
    ASSERT_EQ(ion_writer_open_buffer(&w, buf, sizeof buf, nullptr), IERR_OK);
    ION_STRING s = str(b);
    EXPECT_EQ(ion_writer_write_string(w, &s), IERR_INVALID_UTF8);
    EXPECT_EQ(ion_writer_add_annotation(w, &s), IERR_INVALID_UTF8);
    ASSERT_EQ(ion_writer_start_container(w, tid_STRUCT), IERR_OK);
    EXPECT_EQ(ion_writer_write_field_name(w, &s), IERR_INVALID_UTF8);
    // The struct closes normally, so the refused field name isn't left waiting for a value. The
    // expected "{}" also shows that the refused annotation didn't attach itself to the struct.
    ASSERT_EQ(ion_writer_finish_container(w), IERR_OK);
    SIZE n;
    ASSERT_EQ(ion_writer_finish(w, &n), IERR_OK);
    EXPECT_EQ(std::string((char *)buf, (size_t)n), "{}");
    ion_writer_close(w);
  }
}

TEST(IonWriter, NestingBeyondTheDepthLimitIsRefused) {
  std::vector<BYTE> buf(4096);
  hWRITER w;
  ASSERT_EQ(ion_writer_open_buffer(&w, buf.data(), (SIZE)buf.size(), nullptr), IERR_OK);
  // With no options given the limit is 1000 open containers. The brackets take 2000 bytes in all,
  // so the buffer doesn't fill first.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(ion_writer_start_container(w, tid_LIST), IERR_OK) << i;
  EXPECT_EQ(ion_writer_start_container(w, tid_LIST), IERR_INVALID_STATE);
  // Exactly 1000 closes, and the writer then closes without error: the refused start didn't count
  // as a level.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(ion_writer_finish_container(w), IERR_OK);
  EXPECT_EQ(ion_writer_close(w), IERR_OK);

  ION_WRITER_OPTIONS options;
  std::memset(&options, 0, sizeof options);
  options.max_container_depth = 2;
  ASSERT_EQ(ion_writer_open_buffer(&w, buf.data(), (SIZE)buf.size(), &options), IERR_OK);
  ASSERT_EQ(ion_writer_start_container(w, tid_LIST), IERR_OK);
  ASSERT_EQ(ion_writer_start_container(w, tid_SEXP), IERR_OK);
  // The limit of two counts containers of different types together, here a list and an
  // S-expression.
  EXPECT_EQ(ion_writer_start_container(w, tid_STRUCT), IERR_INVALID_STATE);
  EXPECT_EQ(ion_writer_close(w), IERR_INVALID_STATE);  // closed with containers open
}

TEST(IonWriter, MisuseAndNullArgumentsGiveIonCsErrors) {
  BYTE buf[64];
  hWRITER w = nullptr;
  ION_STRING s = str("x");
  EXPECT_EQ(ion_writer_open_buffer(nullptr, buf, sizeof buf, nullptr), IERR_INVALID_ARG);
  EXPECT_EQ(ion_writer_open_buffer(&w, nullptr, 4, nullptr), IERR_INVALID_ARG);
  EXPECT_EQ(ion_writer_open_stream(&w, nullptr, nullptr, nullptr), IERR_INVALID_ARG);
  ION_WRITER_OPTIONS binary;
  std::memset(&binary, 0, sizeof binary);
  // Only text is written here, so asking for binary output fails at open.
  binary.output_as_binary = TRUE;
  EXPECT_EQ(ion_writer_open_buffer(&w, buf, sizeof buf, &binary), IERR_INVALID_ARG);
  const iERR results[] = {
      ion_writer_close(nullptr), ion_writer_start_container(nullptr, tid_LIST),
      ion_writer_finish_container(nullptr), ion_writer_write_field_name(nullptr, &s),
      ion_writer_add_annotation(nullptr, &s), ion_writer_write_string(nullptr, &s),
      ion_writer_write_int64(nullptr, 1), ion_writer_write_double(nullptr, 1),
      ion_writer_write_bool(nullptr, TRUE), ion_writer_flush(nullptr, nullptr),
      ion_writer_finish(nullptr, nullptr),
  };
  for (iERR rc : results) EXPECT_EQ(rc, IERR_INVALID_ARG);
  ASSERT_EQ(ion_writer_open_buffer(&w, buf, sizeof buf, nullptr), IERR_OK);
  // From here the writer is a real one. Each refused call has to leave it usable, as the same
  // writer goes on to write the values below.
  EXPECT_EQ(ion_writer_write_string(w, nullptr), IERR_INVALID_ARG);
  EXPECT_EQ(ion_writer_start_container(w, tid_INT), IERR_INVALID_ARG);
  EXPECT_EQ(ion_writer_write_field_name(w, &s), IERR_INVALID_STATE);  // not in a struct
  EXPECT_EQ(ion_writer_finish_container(w), IERR_INVALID_STATE);      // nothing open
  ASSERT_EQ(ion_writer_start_container(w, tid_STRUCT), IERR_OK);
  EXPECT_EQ(ion_writer_write_int64(w, 1), IERR_INVALID_STATE);        // no field name
  SIZE n;
  EXPECT_EQ(ion_writer_flush(w, &n), IERR_INVALID_STATE);             // a value in progress
  ASSERT_EQ(ion_writer_finish_container(w), IERR_OK);
  ASSERT_EQ(ion_writer_flush(w, &n), IERR_OK);
  // The two bytes are "{}": the calls refused before, the int without a field name among them,
  // added nothing to the output.
  EXPECT_EQ(n, 2);
  ASSERT_EQ(ion_writer_write_int64(w, 12), IERR_OK);
  ASSERT_EQ(ion_writer_flush(w, &n), IERR_OK);
  EXPECT_EQ(n, 3);  // " 12": the bytes since the last flush
  EXPECT_EQ(ion_writer_close(w), IERR_OK);
}

}  // namespace
