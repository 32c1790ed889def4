// UUID-based names, the splitters, the name sanitiser and the Spark
// properties parser of the util library.
#include <cerrno>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "adapter_fixture.h"
#include "zovutil.h"

namespace xqtest {
namespace {

// Checks the util library's makers of UUID-based names and its functions that cut a text into an
// array of tokens. A splitter returns an array of pool strings and sets a count; entries copies
// the array into a vector to compare, and take also releases it. Faults are armed step by step to
// show that a half-built result is freed and the outputs are cleared. Each test ends with
// expectNoBlockLeft, so results must be released before that point.
const std::regex kDigits("[0-9A-F]{32}");

// The entries of a token array ("<null>" for a null entry).
std::vector<std::string> entries(char** tokens, int64_t count) {
  std::vector<std::string> out;
  // A null array reads as no tokens whatever the count says. The marker keeps a null entry apart
  // from an empty string, since the tokenizers give null for an empty token and utilSplitString
  // gives "".
  for (int64_t i = 0; tokens && i < count; ++i) out.push_back(tokens[i] ? tokens[i] : "<null>");
  // The array has one pointer more than the count. Code that walks to the first null would still
  // stop early at an empty token given as null, so the count is what marks the end.
  if (tokens) EXPECT_EQ(tokens[count], nullptr) << "a null entry after the last";
  return out;
}

class UtilNames : public AdapterTest {
 protected:
  // The texts are copied before the blocks go, so the result can be compared after the release.
  std::vector<std::string> take(char** tokens, int64_t count) {
    std::vector<std::string> out = entries(tokens, count);
    releaseTokens(tokens, count);
    return out;
  }
};

TEST_F(UtilNames, UuidNamesHaveTheirShapesAndLengths) {
  char* text = nullptr;
  int64_t length = 0;
  ASSERT_EQ(utilGetUUID(pool, &text, &length, 0), 0u);
  // 32 digits and 4 hyphens; utilCreateUUIDAsChar below gives the same digits without hyphens,
  // hence 32.
  EXPECT_EQ(length, 36);
  EXPECT_TRUE(std::regex_match(text, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"))) << text;
  release(text);
  ASSERT_EQ(utilCreateUUIDAsChar(pool, &text, &length), 0u);
  EXPECT_EQ(length, 32);
  EXPECT_TRUE(std::regex_match(text, kDigits)) << text;
  release(text);

  char* table = utilCreateTemporaryTableName(pool);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(std::strlen(table), 33u);
  EXPECT_EQ(table[0], 't');
  EXPECT_TRUE(std::regex_match(table + 1, kDigits));
  release(table);
  table = utilCreateTemporaryTableNameWithPrefix(pool, "format_");
  ASSERT_NE(table, nullptr);
  // The prefix is used as given and nothing is put between it and the digits; the underscore here
  // belongs to the prefix.
  EXPECT_EQ(std::string(table).substr(0, 7), "format_");
  EXPECT_TRUE(std::regex_match(table + 7, kDigits));
  release(table);

  char* name = nullptr;
  char* uuid = nullptr;
  int64_t nameLength = 0, uuidLength = 0;
  ASSERT_EQ(utilCreateFunctionName(pool, "score", &name, &nameLength, &uuid, &uuidLength), 0u);
  // The digits, the five letters of "score", the leading "h" and the underscore: 39 in all.
  EXPECT_EQ(nameLength, 32 + 5 + 2);
  EXPECT_EQ(uuidLength, 32);
  // The UUID handed back is the one inside the name, so a caller can relate the two. They are
  // separate blocks and each needs its own release.
  EXPECT_EQ(std::string(name), "h" + std::string(uuid) + "_score");
  release(name);
  release(uuid);

  for (const char* folder : {static_cast<const char*>(nullptr), "/work/jobs"}) {
    char* unique = utilGenerateUniqueNameUnderFolder(pool, folder);
    ASSERT_NE(unique, nullptr);
    // A null folder falls back to /tmp. For "/work/jobs" the prefix is 20 characters long and the
    // 32 digits follow it.
    const std::string prefix = std::string(folder ? folder : "/tmp") + "/zovjzcli_";
    EXPECT_EQ(std::string(unique).substr(0, prefix.size()), prefix);
    EXPECT_TRUE(std::regex_match(unique + prefix.size(), kDigits)) << unique;
    release(unique);
  }
  expectNoBlockLeft();
}

// The outputs are preset to values that are neither null nor zero, so the checks prove that a
// failure clears them.
TEST_F(UtilNames, AFailedUuidClearsTheOutputsAndLeavesNoBlock) {
  char* text = reinterpret_cast<char*>(1);
  int64_t length = 9;
  xqk::failUuid(XQS_UNAVAILABLE);
  EXPECT_EQ(utilGetUUID(pool, &text, &length, 1), XQS_UNAVAILABLE);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(length, 0);
  xqk::failUuid(XQS_UNAVAILABLE);
  EXPECT_EQ(utilCreateTemporaryTableName(pool), nullptr);
  // Every failure of the function name is out of memory to its callers.
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    // Step 0 fails the UUID itself, and steps 1 and 2 the first and second allocation. The UUID's
    // own status is turned into XQS_NOMEM here, whereas utilGetUUID passes it on.
    if (step == 0) xqk::failUuid(XQS_UNAVAILABLE);
    else xqk::failAllocation(step);
    char* name = reinterpret_cast<char*>(1);
    char* uuid = reinterpret_cast<char*>(1);
    int64_t nameLength = 5, uuidLength = 5;
    EXPECT_EQ(utilCreateFunctionName(pool, "f", &name, &nameLength, &uuid, &uuidLength), XQS_NOMEM);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(uuid, nullptr);
    EXPECT_EQ(nameLength + uuidLength, 0);
  }
  // Each of the first three allocations fails in turn; the block check after the loop shows that
  // the earlier ones were given back.
  for (int step = 1; step <= 3; ++step) {
    xqk::failAllocation(step);
    EXPECT_EQ(utilGenerateUniqueNameUnderFolder(pool, "/f"), nullptr) << step;
  }
  expectNoBlockLeft();
}

TEST_F(UtilNames, TokenizersSplitAsTheyEachShould) {
  const std::vector<std::string> none;
  // For "runs", neighbouring separators count as one: ";;a;b;;" gives one null entry for the
  // leading run, then a and b, and nothing for the trailing run. For "single", each separator ends
  // a token, so "a/" gives a and null. There, quotes protect separators and stay in the token, a
  // quote of the other kind inside them is plain text, and an unclosed quote gives no tokens at
  // all.
  struct Case {
    const char* splitter;
    const char* text;
    char separator;
    std::vector<std::string> tokens;
  } const cases[] = {
      {"runs", "a;;b", ';', {"a", "b"}},
      {"runs", ";a", ';', {"<null>", "a"}},
      {"runs", ";;a;b;;", ';', {"<null>", "a", "b"}},
      {"runs", "a;", ';', {"a"}},
      {"runs", ";", ';', {"<null>"}},
      {"runs", "abc", ';', {"abc"}},
      {"runs", "", ';', none},
      {"runs", nullptr, ';', none},
      {"runs", "a;b", '\0', none},
      {"single", "a/'b/c'/d", '/', {"a", "'b/c'", "d"}},
      {"single", "a/", '/', {"a", "<null>"}},
      {"single", "/a//b", '/', {"<null>", "a", "<null>", "b"}},
      {"single", "x/\"it's\"/y", '/', {"x", "\"it's\"", "y"}},
      {"single", "'x/y'z/w", '/', {"'x/y'z", "w"}},
      {"single", "a/'b/c", '/', none},
      {"single", "a/\"b", '/', none},
      {"single", "", '/', none},
      {"single", "a/b", '\0', none},
      {"sql/1.0/o/1/0123-abc", "sql/1.0/o/1/0123-abc", '/', {"sql", "1.0", "o", "1", "0123-abc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.splitter) + " [" + (c.text ? c.text : "null") + "]");
    int64_t count = -1;
    // Any label but "runs" selects utilTokenizeString2, so the last case, labelled with its own
    // text, runs there.
    char** tokens = std::string(c.splitter) == "runs" ? utilTokenizeString(pool, c.text, c.separator, &count)
                                                      : utilTokenizeString2(pool, c.text, c.separator, &count);
    EXPECT_EQ(count, int64_t(c.tokens.size()));
    // No tokens means a null array, not an array holding only the closing null.
    EXPECT_EQ(tokens == nullptr, c.tokens.empty());
    EXPECT_EQ(take(tokens, count), c.tokens);
  }
  expectNoBlockLeft();
}

TEST_F(UtilNames, SplitKeepsEmptyTokensAndTheSanitiserFollowsItsRules) {
  // Each character of the delimiters separates by itself, so ";," cuts "a;b,c" twice. Empty tokens
  // are kept as "", but an empty text or an empty delimiter set gives no tokens.
  struct Case {
    const char* text;
    const char* delimiters;
    std::vector<std::string> tokens;
  } const splits[] = {
      {"a,,b", ",", {"a", "", "b"}},
      {",a", ",", {"", "a"}},
      {"a,", ",", {"a", ""}},
      {"a;b,c", ";,", {"a", "b", "c"}},
      {"abc", ",", {"abc"}},
      {"", ",", {}},
      {"a,b", "", {}},
  };
  for (const Case& c : splits) {
    int64_t count = -1;
    char** tokens = utilSplitString(pool, c.text, c.delimiters, &count);
    EXPECT_EQ(count, int64_t(c.tokens.size()));
    EXPECT_EQ(take(tokens, count), c.tokens) << c.text;
  }
  // Quoting decides which dots separate: "`d.b`.`t.ab`" is cut at the backquote, dot, backquote
  // and gives d.b and t.ab, not four parts, while the unquoted a.b.c is cut at both dots.
  struct Name {
    const char* name;
    std::vector<std::string> parts;
  } const names[] = {
      {"tab", {"tab"}},
      {"`t`a`b`", {"tab"}},                // no dot: backquotes removed
      {"`db`.`tab`", {"db", "tab"}},       // backquote, dot, backquote
      {"`d.b`.`t.ab`", {"d.b", "t.ab"}},   // split at the first such triple
      {"`db`.tab", {"db", "tab"}},         // backquote and dot
      {"db.`tab`", {"db", "tab"}},         // dot and backquote
      {"`my.table`", {"my.table"}},        // one quoted name that holds dots
      {"db.tab", {"db", "tab"}},
      {"a.b.c", {"a", "b", "c"}},
  };
  for (const Name& n : names) {
    int64_t count = -1;
    char** parts = utilSanitizeDatabaseObjectNames(pool, n.name, &count);
    EXPECT_EQ(count, int64_t(n.parts.size()));
    EXPECT_EQ(take(parts, count), n.parts) << n.name;
  }
  int64_t count = -1;
  EXPECT_EQ(utilSanitizeDatabaseObjectNames(pool, nullptr, &count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(utilCountChar("a`b`c`", '`'), 3);
  EXPECT_EQ(utilCountChar(nullptr, '`'), 0);
  expectNoBlockLeft();
}

// Finds by trial how many allocations a splitter makes: the first, second and later ones fail in
// turn until a run succeeds, and each failed run must leave no block and a count of 0.
TEST_F(UtilNames, AnAllocationFailureAnywhereInASplitLeavesNothing) {
  struct Splitter {
    const char* name;
    char** (*run)(XQPool*, int64_t*);
  } const splitters[] = {
      {"runs", [](XQPool* p, int64_t* n) { return utilTokenizeString(p, "a;;b;c;d;e", ';', n); }},
      {"single", [](XQPool* p, int64_t* n) { return utilTokenizeString2(p, "a/'b/x'/c/d/e", '/', n); }},
      {"split", [](XQPool* p, int64_t* n) { return utilSplitString(p, "a.b.c.d.e", ".", n); }},
      {"sanitise", [](XQPool* p, int64_t* n) { return utilSanitizeDatabaseObjectNames(p, "`d`.`t`", n); }},
      {"spark", [](XQPool* p, int64_t* n) { return utilParseSparkPropertiesFromString(p, "a=1\nb=2\nc 3\nd\ne=5", n); }},
  };
  for (const Splitter& s : splitters) {
    // Each allocation in turn fails, until one run needs no more than are armed.
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(s.name) + " allocation " + std::to_string(nth));
      // A successful run leaves its fault unused, and it would otherwise strike the next splitter.
      xqk::clearFaults();
      xqk::failAllocation(nth);
      int64_t count = -1;
      errno = 0;
      char** tokens = s.run(pool, &count);
      if (tokens) {
        // Tokens mean the armed allocation was not reached. Success at 3 or later shows that at
        // least two allocations were made to fail before.
        EXPECT_GT(nth, 2);
        releaseTokens(tokens, count);
        break;
      }
      EXPECT_EQ(count, 0);
      if (std::string(s.name) == "spark") EXPECT_EQ(errno, ENOMEM);
      expectNoBlockLeft();
      // Ends the otherwise endless loop if a splitter kept returning null.
      ASSERT_LT(nth, 10);
    }
  }
  xqk::clearFaults();
  expectNoBlockLeft();
}

TEST_F(UtilNames, SparkPropertiesFromLines) {
  // The first "=" or blank after the name separates, and blanks around it and at the line's ends
  // are dropped. So "k==v" is name k with value "=v", and "spark.flag" gets an empty value. Lines
  // without a name, blank lines and lines that begin with "#" give no entry.
  struct Case {
    const char* text;
    std::vector<std::string> entries;
  } const cases[] = {
      {"# executor settings\nspark.executor.memory 4g\n  spark.driver.cores = 2  \n\n",
       {"spark.executor.memory=4g", "spark.driver.cores=2"}},
      {"a=1\r\nb = two words\r\n#c=3\r\n", {"a=1", "b=two words"}},
      {"spark.flag\nk=\n=orphan\n \t \n", {"spark.flag=", "k="}},
      {"k==v\nk2\t=\tv2", {"k==v", "k2=v2"}},
      {"", {}},
      {"# only a comment", {}},
  };
  for (const Case& c : cases) {
    int64_t count = -1;
    char** out = utilParseSparkPropertiesFromString(pool, c.text, &count);
    EXPECT_EQ(count, int64_t(c.entries.size())) << c.text;
    std::vector<std::string> got;
    // Bound by the count, so the array is not touched when there are no entries.
    for (int64_t i = 0; i < count; ++i) got.emplace_back(out[i]);
    EXPECT_EQ(got, c.entries) << c.text;
    releaseTokens(out, count);
  }
  // Nine and more entries: the array doubles as it fills.
  std::string many;
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    // A blank separates name and value here, and the parser writes it back as "=": "p0 v0" becomes
    // "p0=v0".
    many += "p" + std::to_string(i) + " v" + std::to_string(i) + "\n";
    expected.push_back("p" + std::to_string(i) + "=v" + std::to_string(i));
  }
  int64_t count = -1;
  char** out = utilParseSparkPropertiesFromString(pool, many.c_str(), &count);
  ASSERT_EQ(count, 40);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(std::string(out[i]), expected[size_t(i)]);
  releaseTokens(out, count);
  // Bad arguments set errno and give nothing.
  errno = 0;
  EXPECT_EQ(utilParseSparkPropertiesFromString(pool, nullptr, &count), nullptr);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(utilParseSparkPropertiesFromString(pool, "a=1", nullptr), nullptr);
  EXPECT_EQ(errno, EINVAL);
  // A failure when the array doubles frees the entries made so far.
  xqk::failReallocation(2);
  errno = 0;
  // The first growth succeeds and the second fails, so entries stored before and after a move of
  // the array must both be freed.
  EXPECT_EQ(utilParseSparkPropertiesFromString(pool, many.c_str(), &count), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(count, 0);
  expectNoBlockLeft();
}

}  // namespace
}  // namespace xqtest
