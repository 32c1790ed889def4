// The cross-check with ion-js, live: ion-js writes seeded random documents
// and we read them; we write seeded random documents and ion-js reads them.
// Either way the dump must equal the values written.  One node process per
// test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "ion_dump.h"

namespace fs = std::filesystem;

namespace {

using iontest::slurp;
using iontest::trimmed;

// Checks the reader and the writer against ion-js in both directions, passing documents through
// files in a temporary directory that each test makes and removes. In one direction a node script
// fills the directory with documents and their dumps, and each document is read from a buffer and
// in refills of 3 bytes. In the other, Doc sends random values to a writer and builds the expected
// dump alongside, then one node run dumps the files. Dumps are compared through trimmed(), so
// their final newlines do not count.
class IonCrossCheck : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body but still run TearDown, so dir_ is set
  // only once the directory exists.
  void SetUp() override {
    ASSERT_STRNE(XQ_NODE, "") << "Node.js is needed for the cross-check (scripts/setup.sh installs it)";
    ASSERT_TRUE(fs::exists(fs::path(XQ_ION_JS_DIR) / "node_modules" / "ion-js"))
        << "ion-js is not installed in " << XQ_ION_JS_DIR << " (the build runs npm ci)";
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/xqion-crosscheck-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Runs one node script with arguments; its standard output.
  std::string node(const std::string &script, const std::vector<std::string> &args) {
    fs::path out = dir_ / "node.out";
    // The single quotes stop the shell from splitting or expanding a path or argument, so none of
    // them may hold a single quote itself.
    std::string cmd = std::string("'") + XQ_NODE + "' '" + (fs::path(XQ_ION_JS_DIR) / script).string() + "'";
    for (const auto &a : args) cmd += " '" + a + "'";
    cmd += " > '" + out.string() + "'";
    // EXPECT rather than ASSERT, since a fatal assertion needs a function that returns void; after
    // a failure the output so far is still returned.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return slurp(out);
  }

  fs::path dir_;
};

// ---- our random documents --------------------------------------------------

const char *const kNames[] = {"a",   "side1", "",    "null", "true", "nan",  "$12", "a b",  "\xC3\xA9",
                              "it's", "x\ny", "$ion", "a$b",  "_",    "$",    "1a",  "\\", "\xF0\x9F\x98\x80"};
// The literal is split before its last "e" because a hex escape takes in every hex digit that
// follows it.
const char *const kTexts[] = {"", "plain", "quote \" and \\ backslash", "line\nbreak\ttab", "ctl \x01\x1f\x7f",
                              "gr\xC3\xBC\xC3\x9F" "e", "\xE6\x97\xA5\xE6\x9C\xAC", "'''", "/* not a comment */"};
const double kFloats[] = {0.0, -0.0, 1.5, NAN, INFINITY, -INFINITY, 5e-324, 2.2250738585072014e-308,
                          1.7976931348623157e308, 0.1, 1e21};

// Draws a document from a seed and writes it and its dump in step. The same seed gives the same
// draws, so the compact and pretty forms hold equal values. The writer is borrowed: the caller
// opens, finishes and closes it.
class Doc {
 public:
  Doc(uint32_t seed, hWRITER w) : rng_(seed), w_(w) {}

  iERR top_level() {
    int n = 1 + pick(5);
    for (int i = 0; i < n; ++i)
      if (iERR rc = value(0, nullptr)) return rc;
    return IERR_OK;
  }
  const std::string &dump() const { return dump_; }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  // The result points into s without copying, so s must outlive the call that uses it; value()
  // keeps its texts in named locals for that.
  static ION_STRING str(const std::string &s) { return ION_STRING{(int32_t)s.size(), (BYTE *)s.data()}; }

  // Writes one value with all it contains, in the order the writer needs: field name, annotations,
  // value. The dump grows in the same order, so an int 5 in field a of a top-level struct gives
  // 1|"a"||int|5. field is null outside a struct.
  iERR value(int depth, const std::string *field) {
    dump_ += std::to_string(depth) + "|";
    if (field) {
      ION_STRING f = str(*field);
      if (iERR rc = ion_writer_write_field_name(w_, &f)) return rc;
      iontest::json_string(dump_, f);
    }
    dump_ += '|';
    int annots = pick(4) == 0 ? 1 + pick(3) : 0;
    for (int i = 0; i < annots; ++i) {
      std::string a = kNames[pick(std::size(kNames))];
      ION_STRING s = str(a);
      if (iERR rc = ion_writer_add_annotation(w_, &s)) return rc;
      if (i) dump_ += ',';
      iontest::json_string(dump_, s);
    }
    dump_ += '|';
    // Kinds 5 to 7 are containers and can be drawn only above depth 4, so the recursion ends with
    // scalars at depth 4.
    int kind = pick(depth < 4 ? 8 : 5);
    switch (kind) {
    case 0: {
      bool b = pick(2);
      dump_ += std::string("bool|") + (b ? "true" : "false") + "\n";
      return ion_writer_write_bool(w_, b);
    }
    case 1: {
      // One int in three is an extreme of int64; the others run from -2^31 to 2^31 - 1.
      int64_t v = pick(3) == 0 ? (pick(2) ? INT64_MAX : INT64_MIN) : static_cast<int64_t>(rng_()) - (1LL << 31);
      dump_ += "int|" + std::to_string(v) + "\n";
      return ion_writer_write_int64(w_, v);
    }
    case 2: {
      double d;
      if (pick(2)) {
        d = kFloats[pick(std::size(kFloats))];
      } else {
        uint64_t bits = (uint64_t(rng_()) << 32) | rng_();
        std::memcpy(&d, &bits, 8);
        // A random NaN may carry payload bits that the text "nan" cannot hold, so it is replaced;
        // kFloats still supplies a plain NaN.
        if (std::isnan(d)) d = 0.25;
      }
      uint64_t bits;
      std::memcpy(&bits, &d, 8);
      char hexbits[17];
      std::snprintf(hexbits, sizeof hexbits, "%016llx", (unsigned long long)bits);
      dump_ += std::string("float|") + hexbits + "\n";
      return ion_writer_write_double(w_, d);
    }
    case 3:
    case 4: {
      std::string t = kTexts[pick(std::size(kTexts))];
      if (pick(2)) t += kNames[pick(std::size(kNames))];
      ION_STRING s = str(t);
      dump_ += "string|";
      iontest::json_string(dump_, s);
      dump_ += "\n";
      return ion_writer_write_string(w_, &s);
    }
    default: {
      ION_TYPE t = kind == 5 ? tid_LIST : kind == 6 ? tid_SEXP : tid_STRUCT;
      dump_ += std::string(iontest::type_name(t)) + "|\n";
      if (iERR rc = ion_writer_start_container(w_, t)) return rc;
      int n = pick(5);
      for (int i = 0; i < n; ++i) {
        // Names are not made unique, so a struct may repeat a field, and both dumps must keep the
        // repeats in order.
        std::string name = kNames[pick(std::size(kNames))];
        if (iERR rc = value(depth + 1, t == tid_STRUCT ? &name : nullptr)) return rc;
      }
      return ion_writer_finish_container(w_);
    }
    }
  }

  std::mt19937 rng_;
  hWRITER w_;
  std::string dump_;
};

TEST_F(IonCrossCheck, WeReadWhatIonJsWrites) {
  const int count = 150;
  node("gen.js", {"20261217", std::to_string(count), dir_.string()});
  for (int i = 0; i < count; ++i) {
    std::string expected = trimmed(slurp(dir_ / (std::to_string(i) + ".dump")));
    // slurp gives an empty string for a file that is not there, and an empty document would then
    // match it, so a script that wrote nothing must fail here.
    ASSERT_FALSE(expected.empty());
    for (const char *form : {".pretty.ion", ".compact.ion", ".10n"}) {
      std::string text = slurp(dir_ / (std::to_string(i) + form));
      EXPECT_EQ(trimmed(iontest::dump_text(text)), expected) << i << form << "\n" << text;
      EXPECT_EQ(trimmed(iontest::dump_text(text, 3)), expected) << i << form << " refills of 3";
    }
  }
}

TEST_F(IonCrossCheck, IonJsReadsWhatWeWrite) {
  const int count = 150;
  std::map<std::string, std::string> expected;
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i) {
    for (BOOL pretty : {FALSE, TRUE}) {
      ION_WRITER_OPTIONS options;
      std::memset(&options, 0, sizeof options);
      options.pretty_print = pretty;
      std::vector<BYTE> buf(1 << 20);
      hWRITER w;
      ASSERT_EQ(ion_writer_open_buffer(&w, buf.data(), (SIZE)buf.size(), &options), IERR_OK);
      Doc doc(static_cast<uint32_t>(i), w);
      ASSERT_EQ(doc.top_level(), IERR_OK);
      SIZE n;
      // Finishing gives the byte count that the file is cut to, as buf is far larger than the
      // document.
      ASSERT_EQ(ion_writer_finish(w, &n), IERR_OK);
      ASSERT_EQ(ion_writer_close(w), IERR_OK);
      fs::path file = dir_ / (std::to_string(i) + (pretty ? ".pretty.ion" : ".compact.ion"));
      std::ofstream(file, std::ios::binary).write((char *)buf.data(), n);
      files.push_back(file.string());
      expected[file.string()] = doc.dump();
    }
  }
  std::string out = node("dump.js", files);
  std::map<std::string, std::string> dumps;
  std::string *current = nullptr;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("== ", 0) == 0) {
      // Each file's dump follows a line "== " and its path. A dump line starts with its depth and
      // has its newlines escaped, so it cannot pass for such a header.
      current = &dumps[line.substr(3)];
    } else if (current) {
      *current += line + "\n";
    }
  }
  // A file that node did not report gets an empty dump here and fails, since a Doc holds at least
  // one value.
  for (const auto &[file, dump] : expected)
    EXPECT_EQ(trimmed(dumps[file]), trimmed(dump)) << file << "\n" << slurp(file);
}

}  // namespace
