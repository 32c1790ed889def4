// The default operations on a compiler object: macros, source text, the
// source file name, external symbols and structure declarations, and the
// generated C put through the system's compilers.
#include <cstdio>
#include <string>
#include <vector>

#include "broker.h"
#include "xqimc_fixture.h"

namespace xqtest {
namespace {

// Each test drives one compiler object that SetUp obtains anew through the broker, calling the
// function pointers the object carries and passing the object back in as their first argument.
// Results are judged twice: by the status returned and by the text or tables left in the object,
// which source() and macros() copy out for comparison. The structure tests end with the generated
// C being handed to a C and a C++ compiler, whose static assertions confirm the layout. Only the
// alignment test needs no compiler object, since it calls a free function.
class CompilerDefaults : public BrokerTest {
 protected:
  void SetUp() override {
    BrokerTest::SetUp();
    useBroker();
    c = clangCompiler();
    ASSERT_NE(c, nullptr);
  }
  // Built from pointer and length, so a NUL inside the source text survives; the "x\0y" row below
  // depends on that.
  std::string source() const { return std::string(c->getSource(c), static_cast<size_t>(c->getSourceLen(c))); }
  // The macro text sits behind a pointer, and null counts as no macros at all.
  std::string macros() const { return priv(c)->macros ? *priv(c)->macros : std::string(); }

  xqimc_compiler* c = nullptr;
};

TEST_F(CompilerDefaults, MacroLines) {
  const std::string longValue(300, 'v');
  // The definition splits at its first '=': "A=B=C" defines A as B=C. Without '=' the value is 1,
  // and with nothing after '=' it is empty, though the space before it is still written.
  struct Row {
    std::string definition;
    std::string line;
  } rows[] = {
      {"DEBUG", "#define DEBUG 1\n"},
      {"N=10", "#define N 10\n"},
      {"A=B=C", "#define A B=C\n"},
      {"EMPTY=", "#define EMPTY \n"},
      {"LONG=" + longValue, "#define LONG " + longValue + "\n"},
      {"NEXT", "#define NEXT 1\n"},  // not joined to the long line before it
  };
  // Grows with each row, so every comparison also proves that earlier lines are unchanged and
  // still in order.
  std::string expected;
  for (const Row& row : rows) {
    EXPECT_EQ(c->defineMacro(c, row.definition.c_str()), 0u) << row.definition;
    expected += row.line;
    EXPECT_EQ(macros(), expected) << row.definition;
  }
  EXPECT_EQ(source(), "");  // macros stay out of the source text
}

TEST_F(CompilerDefaults, AppendingSource) {
  struct Row {
    uint8_t addNewline;
    const char* text;
    // -1 takes the text up to its NUL; any other value is an exact count, so "efgh" with 2 gives
    // "ef". The newline is then added only if the counted text is not empty and does not already
    // end in one.
    int64_t length;
    std::string appended;
  } rows[] = {
      {0, "a", -1, "a"},
      {1, "b", -1, "b\n"},
      {1, "c\n", -1, "c\n"},
      {0, "d\n", 2, "d\n"},
      {1, "efgh", 2, "ef\n"},
      {1, "", -1, ""},   // an empty text adds no line
      {1, "", 0, ""},
      {0, "x\0y", 3, std::string("x\0y", 3)},
  };
  for (const Row& row : rows) {
    // A copy taken before the call; cutting its size off the new source leaves just what this row
    // added.
    const std::string before = source();
    EXPECT_EQ(c->appendSource(c, row.addNewline, row.text, row.length), 0u) << row.text;
    const std::string added = source().substr(before.size());
    EXPECT_EQ(added, row.appended) << row.text;
  }
  EXPECT_EQ(c->formatSource(c, 1, "int v%d = %s;", 7, "8"), 0u);
  EXPECT_EQ(c->formatSource(c, 1, "%s", ""), 0u);
  // "int v7 = 8;" and its newline are 12 characters. They are still the last ones because the
  // second call formatted to an empty text and so added no line.
  EXPECT_EQ(source().substr(source().size() - 12), "int v7 = 8;\n");
}

TEST_F(CompilerDefaults, ClearingKeepsPrologueAndMacros) {
  // Copied by value, so the later comparison is against the text as it was before clearing.
  const std::string prologue = *priv(c)->prologue;
  ASSERT_FALSE(prologue.empty());
  c->defineMacro(c, "KEEP");
  c->appendSource(c, 1, "int x;", -1);
  EXPECT_EQ(c->clearSource(c), 0u);
  EXPECT_EQ(c->getSourceLen(c), 0);
  // A cleared source is an empty string, not a null pointer; EXPECT_STREQ tells the two apart.
  EXPECT_STREQ(c->getSource(c), "");
  EXPECT_EQ(*priv(c)->prologue, prologue);
  EXPECT_EQ(macros(), "#define KEEP 1\n");
}

TEST_F(CompilerDefaults, SourceFileNameIsCountedAndKept) {
  EXPECT_EQ(c->getSourceFileName(c), nullptr);
  const std::u32string name = U"gen\u00e9r\u00e9-\u4e2d.c";
  c->setSourceFileName(c, reinterpret_cast<const XQChar*>(name.data()), 5);
  EXPECT_EQ(priv(c)->options.slot[XQIMC_OPT_FILENAME_SET], 1);
  const XQChar* got = c->getSourceFileName(c);
  ASSERT_NE(got, nullptr);
  // The string is read up to a zero character, which the caller's name does not have after its
  // fifth one. The compiler must therefore keep a terminated copy of its own.
  EXPECT_EQ(std::u32string(reinterpret_cast<const char32_t*>(got)), name.substr(0, 5));
  c->setSourceFileName(c, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()));
  EXPECT_EQ(std::u32string(reinterpret_cast<const char32_t*>(c->getSourceFileName(c))), name);
  c->setSourceFileName(c, reinterpret_cast<const XQChar*>(name.data()), 0);
  EXPECT_EQ(c->getSourceFileName(c), nullptr);
  // The slot counts calls, including the one with length 0 that removed the name, so it does not
  // tell whether a name is present.
  EXPECT_EQ(priv(c)->options.slot[XQIMC_OPT_FILENAME_SET], 3);
}

TEST_F(CompilerDefaults, ExternsKeepTheirFirstAddress) {
  int a = 0, b = 0, d = 0;
  EXPECT_EQ(c->defineExtern(c, "f", &a), 0u);
  // A repeated name is answered with success, yet the address stored first stays.
  EXPECT_EQ(c->defineExtern(c, "f", &b), 0u);
  EXPECT_EQ(c->defineExtern(c, nullptr, &b), XQS_INVALID);
  const xqimcExternMap map = *priv(c)->externs;
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at("f"), &a);

  // The null name in second place serves both modes: with a count it is a bad entry among good
  // ones, with -1 it is the end of the list.
  const xqimcExternalDefinition list[] = {
      {"g", &a}, {nullptr, &b}, {"h", &d}, {"f", &d}, {nullptr, nullptr},
  };
  // A count processes every entry and answers the first failure.
  EXPECT_EQ(c->defineExternList(c, list, 4), XQS_INVALID);
  // "g" and "h" joined the earlier "f", so the bad entry between them did not stop the loop.
  EXPECT_EQ(priv(c)->externs->size(), 3u);
  EXPECT_EQ(priv(c)->externs->at("h"), &d);
  EXPECT_EQ(priv(c)->externs->at("f"), &a);
  // -1 stops at the first null name.
  xqimc_compiler* other = clangCompiler();
  EXPECT_EQ(other->defineExternList(other, list, -1), 0u);
  // Only "g" comes before the null name. The size of 1 also shows that the first compiler's three
  // symbols are not shared with this one.
  EXPECT_EQ(priv(other)->externs->size(), 1u);
  EXPECT_EQ(other->defineExternList(other, list, 0), 0u);
}

// ---------------------------------------------------------------------------
// Structures.

TEST_F(CompilerDefaults, PaddingAroundAMember) {
  // A member is given as name, size, offset and declaration format. Four bytes at offset 8 in a
  // structure of 16 leave 8 bytes free in front and 16 - 12 = 4 behind; each pad is named after
  // the offset where it starts.
  const xqimcMemberDefinition members[] = {{"value", 4, 8, "int32_t %s"}, {nullptr, 0, 0, nullptr}};
  const xqimcStructureDefinition defs[] = {{"S", 16, members}};
  ASSERT_EQ(c->defineStructureList(c, defs, 1), 0u);
  EXPECT_EQ(source(),
            "\nstruct S\n{\n"
            "   char XQGpad0[8];\n"
            "   int32_t value;\n"
            "   char XQGpad12[4];\n"
            "};\n");
}

TEST_F(CompilerDefaults, OverlapLeavesTheSourceAsItWas) {
  c->appendSource(c, 1, "int before;", -1);
  const xqimcMemberDefinition ok[] = {{"a", 8, 0, "int64_t %s"}, {nullptr, 0, 0, nullptr}};
  // "a" ends at 4 but "b" starts at 2, so the two share bytes 2 and 3.
  const xqimcMemberDefinition overlapping[] = {
      {"a", 4, 0, "int32_t %s"}, {"b", 4, 2, "int32_t %s"}, {nullptr, 0, 0, nullptr}};
  const xqimcStructureDefinition defs[] = {{"Fine", 8, ok}, {"Bad", 8, overlapping}, {nullptr, 0, nullptr}};
  const std::string before = source();
  EXPECT_EQ(c->defineStructureList(c, defs + 1, 1), XQIMC_MEMBER_OVERLAP);
  EXPECT_EQ(source(), before);
  // In a list, the structures before the bad one stay.
  EXPECT_EQ(c->defineStructureList(c, defs, -1), XQIMC_MEMBER_OVERLAP);
  // Only the failing structure's own text is taken back. "Fine" needs no pad, because its one
  // member fills all 8 bytes.
  EXPECT_EQ(source(), before + "\nstruct Fine\n{\n   int64_t a;\n};\n");
}

// The guess rests on the text alone. A '*' makes it a pointer of 8 whatever the base type, leading
// blanks and array suffixes do not matter, an embedded struct or union answers 1, and an unknown
// or empty declaration answers 8.
TEST(CompilerAlignment, GuessedFromTheDeclarationFormat) {
  struct Row {
    const char* format;
    int64_t alignment;
  } rows[] = {
      {"int64_t %s", 8},         {"uint64_t %s", 8},        {"char *%s", 8},
      {"  double (*%s)(void)", 8}, {"struct inner %s", 1},  {"union u %s", 1},
      {"unsigned long int %s", 8}, {"XQMemSize %s", 8},     {"XQStrSize %s", 8},
      {"double %s", 8},          {"float %s", 4},           {"int32_t %s", 4},
      {"uint32_t %s[%d]", 4},    {"short %s", 2},           {"unsigned short %s", 2},
      {"int16_t %s", 2},         {"char %s[%d]", 1},        {"unsigned char %s", 1},
      {"int8_t %s", 1},          {"mystery_t %s", 8},       {"", 8},
  };
  for (const Row& row : rows) EXPECT_EQ(imc::guessAlignment(row.format), row.alignment) << row.format;
}

// Members in shuffled order, with the offsets a C compiler gives them.
std::vector<xqimcMemberDefinition> manyMembers(int n) {
  std::vector<xqimcMemberDefinition> m;
  for (int i = n - 1; i >= 0; --i) {
    // The definitions hold bare pointers into these strings, so the names must outlive the call.
    // They are completed before the first pointer is taken, and both callers ask for 150, so the
    // vector does not grow while earlier pointers are in use.
    static std::vector<std::string> names;
    if (names.size() < static_cast<size_t>(n))
      for (int k = static_cast<int>(names.size()); k < n; ++k) names.push_back("m" + std::to_string(k));
    m.push_back({names[static_cast<size_t>(i)].c_str(), 4, 8 * static_cast<int64_t>(i), "int32_t %s"});
  }
  m.push_back({nullptr, 0, 0, nullptr});
  return m;
}

TEST_F(CompilerDefaults, LongMemberListsUseThePool) {
  const std::vector<xqimcMemberDefinition> members = manyMembers(150);
  const xqimcStructureDefinition defs[] = {{"Wide", 150 * 8, members.data()}};
  // Makes an allocation fail during the call, which shows that a list of this length needs one and
  // that its failure is reported as XQS_NOMEM.
  xqk::failAllocation(1);
  EXPECT_EQ(c->defineStructureList(c, defs, 1), XQS_NOMEM);
  xqk::clearFaults();
  // A failed call leaves no partial text, so the same definitions can simply be tried again.
  EXPECT_EQ(source(), "");
  ASSERT_EQ(c->defineStructureList(c, defs, 1), 0u);
  const std::string s = source();
  EXPECT_NE(s.find("   int32_t m0;\n   char XQGpad4[4];\n   int32_t m1;\n"), std::string::npos);
  // The last member starts at 149 * 8 = 1192 and ends at 1196, four bytes short of the size of
  // 1200.
  EXPECT_NE(s.find("   int32_t m149;\n   char XQGpad1196[4];\n};\n"), std::string::npos);
}

TEST_F(CompilerDefaults, GeneratedStructuresHaveTheGivenLayout) {
  struct Layout {
    const char* name;
    int64_t size;
    std::vector<xqimcMemberDefinition> members;
  };
  // The cases cover inner and trailing gaps, members out of order, a format with its own
  // semicolon, and arrays whose %d takes the size. In "Packed", a ends at 2, b fills 4 to 12 and c
  // ends at 14, so one 2-byte gap is padded and no tail is needed.
  const std::vector<Layout> layouts = {
      {"Mixed", 48,
       {{"flag", 1, 0, "char %s"},
        {"count", 4, 4, "int32_t %s"},
        {"total", 8, 8, "int64_t %s"},
        {"text", 8, 24, "char *%s"},
        {"ratio", 8, 32, "double %s;"},
        {"tag", 3, 40, "char %s[%d]"},
        {nullptr, 0, 0, nullptr}}},
      {"Packed", 14,
       {{"b", 8, 4, "char %s[%d]"}, {"a", 2, 0, "short %s"}, {"c", 2, 12, "int16_t %s"}, {nullptr, 0, 0, nullptr}}},
      {"Nested", 24, {{"inner", 16, 8, "struct Packed16 %s"}, {nullptr, 0, 0, nullptr}}},
      {"Packed16", 16, {{"x", 4, 0, "float %s"}, {"y", 8, 8, "uint64_t %s"}, {nullptr, 0, 0, nullptr}}},
  };
  std::vector<xqimcStructureDefinition> defs;
  // Only pointers are stored here, so layouts must stay alive and unchanged until the last check
  // is written.
  for (const Layout& l : layouts) defs.push_back({l.name, l.size, l.members.data()});
  // Declared before use: Packed16 goes first.
  std::swap(defs[2], defs[3]);
  const std::vector<xqimcMemberDefinition> wide = manyMembers(150);
  defs.push_back({"Wide", 150 * 8, wide.data()});
  defs.push_back({nullptr, 0, nullptr});
  c->defineMacro(c, "GENERATED");
  ASSERT_EQ(c->defineStructureList(c, defs.data(), -1), 0u);

  std::string text = *priv(c)->prologue + macros() + source();
  text +=
      "\n#ifdef __cplusplus\n#define CHECK(e) static_assert(e, #e)\n#else\n#define CHECK(e) _Static_assert(e, #e)\n"
      "#endif\n";
  for (const xqimcStructureDefinition& d : defs) {
    // The null name that ends the list for the -1 call ends this loop too.
    if (!d.name) break;
    text += "CHECK(sizeof(struct " + std::string(d.name) + ") == " + std::to_string(d.size) + ");\n";
    for (const xqimcMemberDefinition* m = d.members; m->name; ++m)
      text += "CHECK(__offsetof(struct " + std::string(d.name) + ", " + m->name + ") == " +
              std::to_string(m->offset) + ");\n";
  }
  std::string log;
  // Parsing is enough, as static assertions are evaluated without generating code. This command
  // adds no header, so __offsetof and the integer types have to come from the prologue.
  EXPECT_TRUE(compiles(text, std::string(XQIMC_TEST_CC) + " -std=c11 -fsyntax-only -x c", &log)) << log << text;
  // The same text read as C++ with __CUDA__ defined; here stdint.h is included from the command
  // line.
  EXPECT_TRUE(compiles(text,
                       std::string(XQIMC_TEST_CXX) + " -std=c++11 -fsyntax-only -D__CUDA__ -include stdint.h -x c++",
                       &log))
      << log;
}

}  // namespace
}  // namespace xqtest
