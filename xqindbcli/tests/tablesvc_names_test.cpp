// Table names as statements take them: parts split at the dots outside
// quotes, kept when they are one complete quoted identifier, quoted in the
// platform's quotes otherwise, and refused when they only look quoted; and
// the severities of diagnostic states.
#include <gtest/gtest.h>

#include "diagnostics.h"
#include "sql_names.h"

namespace {

struct Case {
  const char* name;
  const char* xqtsSynapse;  // "" when refused
  const char* xqtsOther;
  const char* publish;
  const char* teradata;
};

TEST(TableNames, QuotedPerModuleAndPlatform) {
  const Case cases[] = {
      {"t", "[t]", "\"t\"", "\"t\"", "\"t\""},
      {"db.s.t", "[db].[s].[t]", "\"db\".\"s\".\"t\"", "\"db\".\"s\".\"t\"", ""},
      {"s.t", "[s].[t]", "\"s\".\"t\"", "\"s\".\"t\"", "\"s\".\"t\""},
      {"a]b", "[a]]b]", "\"a]b\"", "\"a]b\"", "\"a]b\""},
      {"a\"b", "[a\"b]", "\"a\"\"b\"", "\"a\"\"b\"", "\"a\"\"b\""},
      {"\"my.table\"", "\"my.table\"", "\"my.table\"", "\"my.table\"", "\"my.table\""},
      {"[x.y].t", "[x.y].[t]", "[x.y].\"t\"", "\"[x\".\"y]\".\"t\"", "[x.y].\"t\""},
      {"`b``q`", "`b``q`", "`b``q`", "`b``q`", "`b``q`"},
      {"\"we\"\"ird\"", "\"we\"\"ird\"", "\"we\"\"ird\"", "\"we\"\"ird\"", "\"we\"\"ird\""},
      {"\"a\"; DROP TABLE t; SELECT \"b\"", "", "", "", ""},
      {"\"a\"b", "", "", "", ""},
      {"\"open", "", "", "", ""},
      {"[open", "", "", "\"[open\"", ""},
      {"a..b", "", "", "", ""},
      {".a", "", "", "", ""},
      {"a.", "", "", "", ""},
      {"", "", "", "", ""},
      {"\"\"", "", "", "", ""},
      {"a.b.c.d", "", "", "", ""},
      {"a.b.c", "[a].[b].[c]", "\"a\".\"b\".\"c\"", "\"a\".\"b\".\"c\"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(xqts::quoteName(c.name, xqts::xqtsNameRules(true, false)), c.xqtsSynapse);
    EXPECT_EQ(xqts::quoteName(c.name, xqts::xqtsNameRules(false, false)), c.xqtsOther);
    EXPECT_EQ(xqts::quoteName(c.name, xqts::xqtsNameRules(false, true)), c.teradata);
    EXPECT_EQ(xqts::quoteName(c.name, xqts::publishNameRules()), c.publish);
  }
}

}  // namespace

// The two severity rules of diagnostic states side by side: the universal
// publisher's and the back ends'.
namespace {

TEST(StateSeverity, PublisherAndBackEndRules) {
  struct Case {
    const char32_t* state;
    int32_t publish;
    int32_t backend;
  };
  for (const Case& c : {Case{nullptr, 0, 2}, Case{U"", 0, 2}, Case{U"00000", 1, 2}, Case{U"01004", 3, 3},
                        Case{U"02000", 2, 2}, Case{U"42S02", 4, 4}, Case{U"0", 4, 4}}) {
    const auto* state = reinterpret_cast<const XQChar*>(c.state);
    EXPECT_EQ(xqts::publishSeverity(state), c.publish);
    EXPECT_EQ(xqts::backendSeverity(state), c.backend);
  }
}

}  // namespace
