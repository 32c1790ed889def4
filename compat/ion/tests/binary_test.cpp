// The binary reader's cases: byte strings (after the version marker) and the
// dump or error number they give, read from a buffer and in refills of one
// byte; the symbol tables a stream carries; documents cut at every byte.
// Error numbers are written as Ion C numbers them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "ion_dump.h"

namespace {

using iontest::dump_text;

// "e0 01" -> bytes; spaces are ignored.
std::string bytes(const std::string &hex) {
  std::string out;
  for (size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') { ++i; continue; }
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    i += 2;
  }
  return out;
}

const std::string kMarker = bytes("e00100ea");

struct Case {
  const char *hex;
  const char *dump;
};

void expect_dumps(const std::vector<Case> &cases) {
  for (const auto &c : cases) {
    std::string doc = kMarker + bytes(c.hex);
    EXPECT_EQ(dump_text(doc), c.dump) << "bytes: " << c.hex;
    EXPECT_EQ(dump_text(doc, 1), c.dump) << "bytes, refills of 1: " << c.hex;
  }
}

TEST(IonBinary, ValuesPadsAndContainers) {
  expect_dumps({
      {"", ""},
      {"00 03000000 0e820000 2105", "0|||int|5\n"},  // pads of every length form
      {"b4 00 2105 00", "0|||list|\n1|||int|5\n"},
      {"d5 8400 842107", "0|||struct|\n1|\"name\"||int|7\n"},  // a pad after a field name
      {"d1 83 842107", "0|||struct|\n1|\"name\"||int|7\n"},    // sorted
      {"b0 c0 d0", "0|||list|\n0|||sexp|\n0|||struct|\n"},
      {"b3 b2 2105", "0|||list|\n1|||list|\n2|||int|5\n"},
      {"0f 1f 2f 3f 4f 5f 6f 7f 8f 9f af bf cf df",
       "0|||null.null|\n0|||null.bool|\n0|||null.int|\n0|||null.int|\n0|||null.float|\n0|||null.decimal|\n"
       "0|||null.timestamp|\n0|||null.symbol|\n0|||null.string|\n0|||null.clob|\n0|||null.blob|\n"
       "0|||null.list|\n0|||null.sexp|\n0|||null.struct|\n"},
      {"10 11", "0|||bool|false\n0|||bool|true\n"},
      {"20 21ff 3101 38 8000000000000000 29 010000000000000000",
       "0|||int|0\n0|||int|255\n0|||int|-1\n0|||int|-9223372036854775808\n0|||int|18446744073709551616\n"},
      {"40 44 3fc00000 48 3ff8000000000000",
       "0|||float|0000000000000000\n0|||float|3ff8000000000000\n0|||float|3ff8000000000000\n"},
      {"50 52 c1 02 52 80 80", "0|||decimal|0d0\n0|||decimal|2d-1\n0|||decimal|-0d0\n"},
      {"63 80 0fd7", "0|||timestamp|2007T\n"},
      {"71 04 83 616263 92 0102 a0", "0|||symbol|\"name\"\n0|||string|\"abc\"\n0|||clob|0102\n0|||blob|\n"},
      {"e4 81 84 2107", "0||\"name\"|int|7\n"},
      {"e5 82 8485 2107", "0||\"name\",\"version\"|int|7\n"},
  });
}

// Ints of every length up to eight bytes, in a list: read as a word with the
// bytes after them in it, and, near the end of the document, byte by byte.
TEST(IonBinary, IntsOfEveryLengthReadTheSameWhateverFollows) {
  for (int code : {2, 3}) {
    for (int n = code == 3 ? 1 : 0; n <= 8; ++n) {
      std::string body;
      uint64_t mag = 0;
      for (int k = 0; k < n; ++k) {
        const int b = (0x9d + 0x35 * k) & 0xFF;
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", b);
        body += hex;
        mag = (mag << 8) | static_cast<uint64_t>(b);
      }
      char td[3];
      std::snprintf(td, sizeof td, "%x%x", code, n);
      const std::string value = td + body;
      const int len = 2 * (1 + n) + 2;
      char list[5];
      if (len < 14) std::snprintf(list, sizeof list, "b%x", len);
      else std::snprintf(list, sizeof list, "be%02x", 0x80 | len);
      const std::string hex = std::string(list) + value + "21ff" + value;
      const std::string text = (code == 3 ? "-" : "") + std::to_string(mag);
      const std::string dump = "0|||list|\n1|||int|" + text + "\n1|||int|255\n1|||int|" + text + "\n";
      const std::string hex_more = hex + "886162636465666768", dump_more = dump + "0|||string|\"abcdefgh\"\n";
      expect_dumps({{hex.c_str(), dump.c_str()}, {hex_more.c_str(), dump_more.c_str()}});
    }
  }
}

// UTF-8 as Unicode defines it, decoded the plain way: the reader's check of
// a string's bytes must agree on every two-byte sequence, every three- and
// four-byte one at the edges of the continuation ranges, alone, inside
// longer ASCII text, and split by ASCII.
bool well_formed_utf8(const std::string &b) {
  for (size_t i = 0; i < b.size();) {
    const auto c = static_cast<uint8_t>(b[i]);
    size_t len;
    uint32_t cp, least;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; least = 0x80; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; least = 0x800; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; least = 0x10000; }
    else return false;
    if (i + len > b.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto d = static_cast<uint8_t>(b[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

TEST(IonBinary, StringBytesAreCheckedAsUnicodeDefinesUtf8) {
  auto reads = [](const std::string &text) {
    std::string doc = kMarker;
    if (text.size() < 14) {
      doc += static_cast<char>(0x80 | text.size());
    } else {
      doc += '\x8e';
      doc += static_cast<char>(0x80 | text.size());
    }
    doc += text;
    hREADER r;
    EXPECT_EQ(ion_reader_open_buffer(&r, reinterpret_cast<BYTE *>(doc.data()), static_cast<SIZE>(doc.size()), nullptr),
              IERR_OK);
    ION_TYPE t;
    ION_STRING s;
    iERR rc = ion_reader_next(r, &t);
    if (rc == IERR_OK) rc = ion_reader_read_string(r, &s);
    ion_reader_close(r);
    EXPECT_TRUE(rc == IERR_OK || rc == IERR_INVALID_UTF8) << rc;
    return rc == IERR_OK;
  };
  const uint8_t edges[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xF4};
  std::vector<std::string> texts;
  for (int a = 0x80; a < 0x100; ++a) {
    for (int b = 0; b < 0x100; ++b) {
      const std::string two{static_cast<char>(a), static_cast<char>(b)};
      texts.push_back(two);
      for (uint8_t c : edges) {
        if (a < 0xE0) continue;
        texts.push_back(two + static_cast<char>(c));
        if (a >= 0xF0 && b >= 0x80 && b < 0xC0)
          for (uint8_t d : edges) texts.push_back(two + static_cast<char>(c) + static_cast<char>(d));
      }
    }
  }
  size_t good = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string &t = texts[i];
    const bool want = well_formed_utf8(t);
    good += want;
    EXPECT_EQ(reads(t), want) << i;
    if (i % 7) continue;
    // Across words of longer text, and split by a word of ASCII.
    const std::string before = "0123456789abcde", after = "0123456789abcdef";
    EXPECT_EQ(reads(before + t + after), want) << "in text: " << i;
    const std::string split = before + t[0] + "ABCDEFGH" + t.substr(1) + after;
    EXPECT_EQ(reads(split), well_formed_utf8(split)) << "split: " << i;
  }
  EXPECT_GT(good, 1000u);
}

TEST(IonBinary, MalformedInputGivesItsErrorNumber) {
  expect_dumps({
      {"f0", "error|34\n"},                   // a reserved type code
      {"12", "error|34\n"},                   // a bool of length 2
      {"30", "error|34\n"},                   // negative zero int
      {"42 0000", "error|34\n"},              // a float of two bytes
      {"d1 80", "error|34\n"},                // an empty sorted struct
      {"b2 83 616263", "0|||list|\nerror|34\n"},    // a length beyond its container
      {"b3 be 0101", "0|||list|\nerror|34\n"},      // a VarUInt running past its container
      {"2e 7f7f7f7f7f7f7f7f7f7f 80", "error|36\n"},  // a VarUInt beyond 64 bits
      {"2e 01", "error|20\n"},                      // a VarUInt cut by the end
      {"83 6162", "0|||string|error|20\n"},          // a value cut by the end
      {"82 c328", "0|||string|error|15\n"},
      {"71 0a", "0|||symbol|error|24\n"},            // an id beyond the table
      {"d2 8a 20", "0|||struct|\nerror|24\n"},
      {"e4 81 8a 2107", "error|24\n"},
      {"e5 81 84 2107 00", "error|34\n"},            // wrapper longer than its value
      {"e3 81 84 2107", "error|34\n"},               // wrapper shorter than its value
      {"e3 80 2107", "error|34\n"},                  // no annotations
      {"e7 81 84 e4 81 84 2107", "error|34\n"},      // a wrapper inside a wrapper
      {"e3 81 84 00", "error|34\n"},                 // a wrapped pad
      {"b2 e0 00", "0|||list|\nerror|34\n"},
      {"e0 01 01 ea", "error|37\n"},                 // another version
  });
}

// $ion_symbol_table::{symbols:["a","b"]}, then a table that appends "c"
// (imports: $ion_symbol_table), then one that replaces them with "d".
const char *const kFirst = "e9 8183 d6 87 b4 8161 8162";
const char *const kAppend = "ea 8183 d7 86 7103 87 b2 8163";
const char *const kReplace = "e7 8183 d4 87 b2 8164";

TEST(IonBinary, SymbolTablesInTheStream) {
  std::string first = kFirst, append = kAppend, replace = kReplace;
  expect_dumps({
      {(first + " 710a 710b").c_str(), "0|||symbol|\"a\"\n0|||symbol|\"b\"\n"},
      {(first + append + " 710a 710b 710c").c_str(), "0|||symbol|\"a\"\n0|||symbol|\"b\"\n0|||symbol|\"c\"\n"},
      {(first + replace + " 710a").c_str(), "0|||symbol|\"d\"\n"},
      {(first + replace + " 710b").c_str(), "0|||symbol|error|24\n"},
      {(first + " e00100ea 710a").c_str(), "0|||symbol|error|24\n"},  // the marker resets the table
      {(first + " d3 8a 710b").c_str(), "0|||struct|\n1|\"a\"||symbol|\"b\"\n"},
  });
}

TEST(IonBinary, SymbolWithoutTextIsReportedSoNeverWithWrongText) {
  // symbols: [0, "x"]: slot 10 has no text; then imports of a table no
  // catalog holds: slot 10 is its first.
  std::string doc = kMarker + bytes("e8 8183 d5 87 b3 20 8178  710a 710b") +
                    bytes("ee 8e 8183 db 86 b7 d6 84 8173 88 2102  87 b0  710a");
  hREADER r;
  ASSERT_EQ(ion_reader_open_buffer(&r, reinterpret_cast<BYTE *>(doc.data()), static_cast<SIZE>(doc.size()), nullptr),
            IERR_OK);
  ION_TYPE t;
  ION_SYMBOL sym;
  ION_STRING s;
  ASSERT_EQ(ion_reader_next(r, &t), IERR_OK);
  ASSERT_EQ(ion_reader_read_ion_symbol(r, &sym), IERR_OK);
  EXPECT_EQ(sym.sid, 10);
  EXPECT_EQ(sym.value.value, nullptr);
  EXPECT_EQ(ion_reader_read_string(r, &s), IERR_INVALID_SYMBOL);
  ASSERT_EQ(ion_reader_next(r, &t), IERR_OK);
  ASSERT_EQ(ion_reader_read_string(r, &s), IERR_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(s.value), s.length), "x");
  ASSERT_EQ(ion_reader_next(r, &t), IERR_OK);
  ASSERT_EQ(ion_reader_read_ion_symbol(r, &sym), IERR_OK);
  EXPECT_EQ(sym.sid, 10);
  EXPECT_EQ(sym.value.value, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(sym.import_location.name.value), sym.import_location.name.length),
            "s");
  EXPECT_EQ(sym.import_location.location, 1);
  ion_reader_close(r);
}

TEST(IonBinary, ReadInt64BeyondSixtyFourBitsOverflows) {
  for (const char *hex : {"28 8000000000000000", "39 010000000000000000"}) {
    std::string doc = kMarker + bytes(hex);
    hREADER r;
    ASSERT_EQ(ion_reader_open_buffer(&r, reinterpret_cast<BYTE *>(doc.data()), static_cast<SIZE>(doc.size()), nullptr),
              IERR_OK);
    ION_TYPE t;
    int64_t v;
    ASSERT_EQ(ion_reader_next(r, &t), IERR_OK);
    EXPECT_EQ(ion_reader_read_int64(r, &v), IERR_NUMERIC_OVERFLOW) << hex;
    ion_reader_close(r);
  }
}

TEST(IonBinary, MarkerSplitAcrossSmallFirstRefills) {
  for (size_t first : {1, 2, 3}) {
    iontest::Feed feed;
    feed.text = kMarker + bytes("2105");
    feed.first = first;
    feed.chunk = 1;
    EXPECT_EQ(iontest::dump_feed(feed), "0|||int|5\n") << first;
  }
}

// A value declared far larger than the stream is refused when its bytes run
// out, and one never read is passed over: neither is held in memory.
TEST(IonBinary, DeclaredLengthsAreNotTrusted) {
  EXPECT_EQ(dump_text(kMarker + bytes("ae 7f7f7f7f7f7fff 00")), "0|||blob|error|20\n");
  std::string skipped = kMarker + bytes("ae 7f7f7f7f7f7fff 00");
  hREADER r;
  ASSERT_EQ(ion_reader_open_buffer(&r, reinterpret_cast<BYTE *>(skipped.data()), static_cast<SIZE>(skipped.size()),
                                   nullptr),
            IERR_OK);
  ION_TYPE t;
  ASSERT_EQ(ion_reader_next(r, &t), IERR_OK);
  EXPECT_EQ(t, tid_BLOB);
  EXPECT_EQ(ion_reader_next(r, &t), IERR_UNEXPECTED_EOF);
  ion_reader_close(r);
}

std::vector<std::string> lines(const std::string &s) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t nl; (nl = s.find('\n', from)) != std::string::npos; from = nl + 1) out.push_back(s.substr(from, nl - from));
  return out;
}

// Cut anywhere, a document gives the values before the cut exactly, then an
// error or a clean end.
TEST(IonBinary, DocumentsCutAtEveryByte) {
  size_t documents = 0;
  for (const auto &e : std::filesystem::recursive_directory_iterator(XQ_ION_CORPUS_DIR)) {
    if (e.path().extension() != ".10n") continue;
    ++documents;
    std::string doc = iontest::slurp(e.path());
    std::vector<std::string> whole = lines(dump_text(doc));
    for (size_t cut = 0; cut < doc.size(); ++cut) {
      std::vector<std::string> got = lines(dump_text(doc.substr(0, cut)));
      if (!got.empty() && got.back().find("error|") != std::string::npos) got.pop_back();
      ASSERT_LE(got.size(), whole.size()) << e.path() << " cut at " << cut;
      for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], whole[i]) << e.path() << " cut at " << cut;
    }
  }
  EXPECT_GE(documents, 10u);
}

}  // namespace
