// Formatters: numbers and texts through the stand-in format and string
// extensions, in both record shapes of the format extension, with the
// kernel's session encoding put back after every call.
#include <Python.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "formatter.h"
#include "xq/log.h"
#include "xqefmt.h"

namespace {

using namespace xq;

// presetEncoding spells the same name as a narrow string, and the two must stay identical, or the
// comparison around each call would read an option that no row presets.
const char32_t kEncoding[] = U"XQNLS.LQX_SESSION_CEI";

class Formatters : public zeltest::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    xqk::addMessage(ZEL_FORMAT_NAME, "820 %.*hs");
    xqk::addMessage(ZEL_EXT_LOAD, "805 %Us");
    xqk::addMessage(ZEL_NO_TEXT, "81F");
  }
  // The counts are compared before the base teardown runs, so each test has to destroy its own
  // formatters, error objects and returned strings.
  void TearDown() override {
    EXPECT_EQ(xqk::livePools(), poolsBefore);
    EXPECT_EQ(xqk::liveBlocks(), blocksBefore);
    ClientTest::TearDown();
  }
  // The session encoding as its text ("28" for the number), or none when the name is absent.
  std::optional<std::u32string> encoding() const {
    const int64_t len = int64_t(std::size(kEncoding) - 1);
    // Existence is asked first, so that an absent name (nullopt) stays distinct from a get that
    // fails ("?").
    if (!service<NameValueExistsFn>(h, K_NAME_VALUE_EXISTS)(h, wide(kEncoding), len)) return std::nullopt;
    XQChar text[32];
    // Counted in bytes both ways: capacity going in, text size coming back, hence the division by
    // sizeof(XQChar) below.
    size_t size = sizeof text;
    if (service<NameValueGetFn>(h, K_NAME_VALUE_GET)(h, wide(kEncoding), len, NV_TEXT, text, &size) != 0) return U"?";
    return std::u32string(reinterpret_cast<const char32_t*>(text), size / sizeof(XQChar));
  }
  // Before each call: the session encoding absent, a number or a text.
  void presetEncoding(int row) {
    // Each branch replaces what the previous row left: row 0 clears the option, row 1 stores 28,
    // row 2 a text, row 3 clears it again.
    switch (row % 3) {
      case 0:
        xqk::clearOption("XQNLS.LQX_SESSION_CEI");
        break;
      case 1:
        xqk::setOptionInt64("XQNLS.LQX_SESSION_CEI", 28);
        break;
      default:
        xqk::setOptionText("XQNLS.LQX_SESSION_CEI", "latin1");
    }
  }
};

TEST_F(Formatters, SplitsFormatTextsWithoutReadingPastTheirEnd) {
  struct Case {
    std::u32string spec;
    int32_t callerWidth;
    int64_t nameLength;
    int32_t width, decimals;
  };
  // A width in the text wins, then a positive caller's width, then 12: BEST6 with 20 gives 6, BEST
  // with 7 gives 7, BEST with -3 gives 12. Digits beyond the int32 range, as in A99999999999.,
  // count as no width, so the caller's 4 is taken. Decimals stop at a second point: X1.2.3 gives
  // width 1 and decimals 2.
  const Case cases[] = {
      {U"BEST12.", 0, 4, 12, 0}, {U"COMMA10.2", 0, 5, 10, 2}, {U"8.2", 0, 0, 8, 2},
      {U"BEST6", 20, 4, 6, 0},   {U"BEST", 7, 4, 7, 0},       {U"BEST", 0, 4, 12, 0},
      {U"BEST", -3, 4, 12, 0},   {U"...", 9, 0, 9, 0},        {U".", 0, 0, 12, 0},
      {U"12", 0, 0, 12, 0},      {U"", 5, 0, 5, 0},           {U"X1.2.3", 0, 1, 1, 2},
      {U"F.5", 0, 1, 12, 5},     {U"$.", 0, 1, 12, 0},        {U"A99999999999.", 4, 1, 4, 0},
  };
  for (const Case& k : cases) {
    // A block of exactly the format text's length, so that a read past it shows.
    std::vector<XQChar> spec(k.spec.begin(), k.spec.end());
    // The length is the only end marker, as the copy has no terminator; for the empty text it is 0
    // and data() may be null.
    const zel::FormatSpec got = zel::splitFormatSpec(spec.data(), int64_t(spec.size()), k.callerWidth);
    const std::string what(k.spec.begin(), k.spec.end());
    EXPECT_EQ(got.nameLength, k.nameLength) << what;
    EXPECT_EQ(got.width, k.width) << what;
    EXPECT_EQ(got.decimals, k.decimals) << what;
  }
}

// Each row through a formatter in each record shape of the format
// extension, with the session encoding absent or set before the call.
TEST_F(Formatters, FormatsNumbersAndTexts) {
  enum Kind { dbl, i32, i64, str };
  struct Case {
    const char* what;
    Kind kind;
    double number;
    int64_t integer;
    const char* text;
    const char* format;
    int32_t width;
    const char* want;  // null: the call fails
    const char* error;
  };
  // Some expected texts follow from the widths: 1,234,567 needs nine places, so COMMA6. fills its
  // six with asterisks. 2^53 + 1 has no exact double and rounds to the even neighbour 2^53, which
  // shows that int64 values pass through a double. Texts lose trailing blanks but keep leading
  // ones, and "  x y" comes back whole although the caller's width is 3.
  const Case cases[] = {
      {"null format, width 0: BEST12.", dbl, 1.0 / 3, 0, nullptr, nullptr, 0, "0.3333333333", ""},
      {"empty format: BEST12.", dbl, 1234.5678, 0, nullptr, "", 0, "1234.5678", ""},
      {"int32, null format: BEST8.", i32, 0, 123456789, nullptr, nullptr, 0, "1.2346E8", ""},
      {"BEST6 ignores the caller's width", dbl, 1234567.0, 0, nullptr, "BEST6", 20, "1.23E6", ""},
      {"a name only takes the caller's width", dbl, 1234567.0, 0, nullptr, "BEST", 20, "1234567", ""},
      {"8.2 is looked up as F", dbl, 3.14159, 0, nullptr, "8.2", 0, "3.14", ""},
      {"COMMA10.2", dbl, 12345.678, 0, nullptr, "COMMA10.2", 0, "12,345.68", ""},
      {"too wide for COMMA6.", dbl, 1234567.0, 0, nullptr, "COMMA6.", 0, "******", ""},
      {"int64 2^53 + 1 renders 2^53", i64, 0, (int64_t(1) << 53) + 1, nullptr, "F20.", 0, "9007199254740992", ""},
      {"int64, null format", i64, 0, -5, nullptr, nullptr, 0, "-5", ""},
      {"unknown name", dbl, 1.0, 0, nullptr, "NOPE5.", 0, nullptr, "820 NOPE5."},
      {"width past the output buffer", dbl, 2.5, 0, nullptr, "F200.1", 0, "2.5", ""},
      {"text without its trailing blanks", str, 0, 0, "abc   ", "$10.", 0, "abc", ""},
      {"text, null format", str, 0, 0, "  x y  ", nullptr, 3, "  x y", ""},
      {"text, nameless format is $", str, 0, 0, "t", "5.", 0, "t", ""},
      {"no text", str, 0, 0, nullptr, "$5.", 0, nullptr, "81F"},
      {"text, unknown format", str, 0, 0, "t", "Q", 0, nullptr, "820 Q"},
  };
  // The pass without the option has to come first, because the loop never unsets it. The option is
  // set before the formatter is created, and the record check below proves that the shape really
  // changed.
  for (bool tableRecord : {false, true}) {
    if (tableRecord) xqk::setOptionInt("XQEFMT.TABLE_RECORD", 1);
    ZELFormatter* f = zelFormatterCreate(nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(zelFormatterGetTypeName(f), "formatter");
    EXPECT_EQ(xqefmtIsTableRecord(f->fmtExt), tableRecord);
    // Restarts for each record shape, so a given row meets the same encoding state in both passes.
    int row = 0;
    for (const Case& k : cases) {
      const std::string what = std::string(k.what) + (tableRecord ? " (XQFM record)" : "");
      presetEncoding(row++);
      const std::optional<std::u32string> before = encoding();
      char* got = nullptr;
      switch (k.kind) {
        case dbl:
          got = zelFormatterFormatDouble(f, k.number, k.format, k.width);
          break;
        case i32:
          got = zelFormatterFormatInt32(f, int32_t(k.integer), k.format, k.width);
          break;
        case i64:
          got = zelFormatterFormatInt64(f, k.integer, k.format, k.width);
          break;
        case str:
          got = zelFormatterFormatString(f, k.text, k.format, k.width);
          break;
      }
      EXPECT_EQ(encoding(), before) << what;
      if (k.want) {
        EXPECT_STREQ(got, k.want) << what;
      } else {
        EXPECT_EQ(got, nullptr) << what;
      }
      // One formatter serves all rows, so this also shows that an old error does not linger: the
      // row after NOPE5. succeeds and must read an empty text.
      EXPECT_STREQ(zelFormatterGetLastErrorMessage(f), k.error) << what;
      zelStringDestroy(got);
    }
    zelFormatterDestroy(f);
  }
}

TEST_F(Formatters, EachExtensionThatFailsToLoad) {
  for (const char* ext : {"xqefmt", "xqstring"}) {
    ZELError* e = zelErrorCreate(nullptr);
    // Armed only after the error object exists, so that the fault can hit nothing but the
    // formatter's construction.
    xqk::failExtensionLoad(ext);
    EXPECT_EQ(zelFormatterCreateWithError("locale=en_US", e), nullptr) << ext;
    xqk::clearFaults();
    // The fault is named "xqstring" in lower case, but the message carries the extension's own
    // spelling, "xqString".
    EXPECT_EQ(std::string(zelErrorGetLastErrorMessage(e)),
              std::string("805 ") + (std::string(ext) == "xqstring" ? "xqString" : ext));
    zelErrorDestroy(e);
  }
  // The formatter is whole again once the extensions load.
  ZELFormatter* f = zelFormatterCreate("locale=en_US");
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(zelFormatterGetSOptions(f), "locale=en_US");
  char* text = zelFormatterFormatDouble(f, 2.0, "F4.1", 0);
  EXPECT_STREQ(text, "2.0");
  zelStringDestroy(text);
  zelFormatterDestroy(f);
}

TEST_F(Formatters, AccessorsWithoutAFormatter) {
  EXPECT_EQ(zelFormatterIsNULL(nullptr), 1);
  EXPECT_STREQ(zelFormatterGetTypeName(nullptr), "none");
  EXPECT_STREQ(zelFormatterGetLastErrorMessage(nullptr), "Object has already been destroyed");
  EXPECT_EQ(zelFormatterFormatDouble(nullptr, 1.0, nullptr, 0), nullptr);
  EXPECT_EQ(zelFormatterFormatString(nullptr, "x", nullptr, 0), nullptr);
  zelFormatterDestroy(nullptr);
}

}  // namespace
