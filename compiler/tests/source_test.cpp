// The callbacks handed to back ends: the prologue, the beautifier, the source
// dump and the message path.
#include <cstdio>
#include <random>
#include <sstream>
#include <string>

#include "broker.h"
#include "xqimc_fixture.h"

namespace xqtest {
namespace {

// Gives each test a compiler and the callback table of the clang back end, so that callbacks are
// called directly with a compiler's private part, the way a back end would.
class CompilerSource : public BrokerTest {
 protected:
  void SetUp() override {
    BrokerTest::SetUp();
    useBroker();
    c = clangCompiler();
    // A fatal failure in SetUp makes the framework skip the test body, so tests can use the
    // compiler without checking it.
    ASSERT_NE(c, nullptr);
    callbacks = &backEnd(XQIMC_BACKEND_CLANG)->ext;
  }

  // Lays the text out with the callback the back end was given.
  std::string beautified(const std::string& text) {
    // Clearing first lets one compiler serve many texts; without it each result would begin with
    // the previous one.
    c->clearSource(c);
    c->appendSource(c, 0, text.data(), static_cast<int64_t>(text.size()));
    callbacks->beautify(priv(c));
    return std::string(c->getSource(c), static_cast<size_t>(c->getSourceLen(c)));
  }

  xqimc_compiler* c = nullptr;
  xqimc_extension_private* callbacks = nullptr;
};

// Drops blanks and tabs but keeps line feeds, so comparing two results also shows that no line was
// joined or split.
std::string withoutBlanks(const std::string& s) {
  std::string out;
  for (char ch : s)
    if (ch != ' ' && ch != '\t') out += ch;
  return out;
}

bool compilesAsC(const std::string& text, std::string* log) {
  return compiles(text, std::string(XQIMC_TEST_CC) + " -std=gnu11 -fsyntax-only -x c", log);
}

// The source itself starts empty, as the prologue is held apart from it. The small function
// compiled at the end uses a name that the prologue has to supply.
TEST_F(CompilerSource, NewSourceGetsThePrologue) {
  EXPECT_EQ(c->getSourceLen(c), 0);
  const std::string prologue = *priv(c)->prologue;
  EXPECT_EQ(prologue, imc::kPrologue);
  EXPECT_EQ(prologue.rfind("typedef signed char int8_t;\n", 0), 0u);
  const std::string last = "#define ZMISS(dval) __isnan(dval)\n";
  EXPECT_EQ(prologue.substr(prologue.size() - last.size()), last);
  EXPECT_EQ(std::count(prologue.begin(), prologue.end(), '\n'), 31);  // 30 lines and one empty line
  std::string log;
  EXPECT_TRUE(compilesAsC(prologue + "int use(void) { return __fp_except; }\n", &log)) << log;
}

// Each open brace indents by four columns and the body of a single statement by four more: in the
// first row "y=1;" stands inside one brace and under an if, so it gets 8, and "return" is back at
// 4. Preprocessor lines start in column 0. Braces and semicolons in comments and literals do not
// count.
TEST_F(CompilerSource, LayoutCases) {
  struct Row {
    const char* what;
    std::string in;
    std::string out;
  } rows[] = {
      {"single statement", "int f(){if(x)\ny=1;\nreturn y;}", "int f(){if(x)\n        y=1;\n    return y;}"},
      {"blocks", "void g()\n{\n  a();\n\t\tif (b) {\nc();\n}\n}\n",
       "void g()\n{\n    a();\n    if (b) {\n        c();\n    }\n}\n"},
      {"preprocessor line in code", "void h(){\n    #define X 1\nx();\n}\n", "void h(){\n#define X 1\n    x();\n}\n"},
      {"line comment ends at its line feed", "void k(){ // note {\nx();\n}\n", "void k(){ // note {\n    x();\n}\n"},
      {"block comment ending a preprocessor line", "#define Y 2 /* two */\nint z;\n", "#define Y 2 /* two */\nint z;\n"},
      // The comment's second line is indented like any line inside the braces.
      {"block comment in a preprocessor line", "{\n#if A /* {\n */\n  x;\n}\n", "{\n#if A /* {\n     */\n    x;\n}\n"},
      {"literals hide braces and semicolons", "void m(){\ns(\"{;\");\nc('}');\nn();\n}\n",
       "void m(){\n    s(\"{;\");\n    c('}');\n    n();\n}\n"},
      {"escaped quote", "void e(){\ns(\"\\\"{\");\nn();\n}\n", "void e(){\n    s(\"\\\"{\");\n    n();\n}\n"},
      {"else and while", "void w(){\nif(a)\nb();\nelse\nc();\nwhile(d)\ne();\nf();\n}\n",
       "void w(){\n    if(a)\n        b();\n    else\n        c();\n    while(d)\n        e();\n    f();\n}\n"},
      {"no line feed", "  int a;", "int a;"},
      {"empty", "", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(beautified(row.in), row.out) << row.what;
}

TEST_F(CompilerSource, LayoutLimits) {
  // Eleven nested braces: indentation stops growing at ten levels.
  std::string nested;
  // Eleven levels would need 44 columns, but growth stops at ten, so the innermost line gets 10 *
  // 4 = 40; the last check looks for exactly that.
  for (int i = 0; i < 11; ++i) nested += "{\n";
  nested += "x;\n";
  for (int i = 0; i < 11; ++i) nested += "}\n";
  // Twenty nested single statements never pass 76 columns.
  std::string chain = "{\n";
  // One brace and twenty statements would ask for 4 + 20 * 4 = 84 columns, which is past the
  // limit.
  for (int i = 0; i < 20; ++i) chain += "if(a)\n";
  chain += "x;\n}\n";
  // The last two inputs hold thousands of braces on a single line: one goes far beyond the deepest
  // level, the other closes blocks that were never opened, so the depth must not drop below zero.
  for (const std::string& in : {nested, chain, std::string(5000, '{'), std::string(3000, '}') + "x;"}) {
    const std::string out = beautified(in);
    EXPECT_EQ(withoutBlanks(out), withoutBlanks(in));
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      // On a line of blanks alone nothing else is found, so its whole length counts as the
      // indentation.
      const size_t indent = line.find_first_not_of(' ');
      EXPECT_LE(indent == std::string::npos ? line.size() : indent, 76u);
    }
  }
  EXPECT_NE(beautified(nested).find("\n" + std::string(40, ' ') + "x;\n"), std::string::npos);
}

TEST_F(CompilerSource, LongIdentifiersAreNeverKeywords) {
  // "if_this_identifier_is_long" begins with "if" and goes to a ";" first:
  // the single-statement rule sees text, not keywords.
  const std::string in = "{\nifxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx = 1;\nunsigned_long_long_identifier_x y;\nz;\n}\n";
  const std::string out = beautified(in);
  EXPECT_EQ(withoutBlanks(out), withoutBlanks(in));
  // The line after the long identifiers is back at one level. Had "ifxxx..." been taken for an if,
  // the lines after it could have been indented further.
  EXPECT_NE(out.find("\n    z;"), std::string::npos);
}

// Generated C: structures, nested ifs and loops, comments, literals with
// braces and semicolons, preprocessor lines; each piece compiles alone.
std::string generatedC(std::mt19937& rng, int depth) {
  std::uniform_int_distribution<int> pick(0, 9);
  std::string s;
  // One to four pieces on each level.
  const int n = 1 + pick(rng) % 4;
  for (int i = 0; i < n; ++i) {
    // Below depth 4 all ten pieces can be drawn. From depth 4 on only the first five can, and none
    // of those calls this function again, which is what ends the recursion.
    switch (depth > 3 ? pick(rng) % 5 : pick(rng)) {
      case 0: s += "  x = x + 1;\n"; break;
      case 1: s += "\t/* a { comment ; } */ x--;\n"; break;
      case 2: s += "s = \"{ not a block; }\"; ch = '}';\n"; break;
      case 3: s += "#if 1 /* pre */\n x ^= 3; // tail {\n#endif\n"; break;
      case 4: s += "if (x > 2)\n x = 2;\nelse\n    x = 3;\n"; break;
      case 5: s += "if (x) {\n" + generatedC(rng, depth + 1) + "} else {\n" + generatedC(rng, depth + 1) + "}\n"; break;
      case 6: s += "while (x < 10) {\n" + generatedC(rng, depth + 1) + "  x++;\n}\n"; break;
      case 7: s += "for (int i = 0; i < 3; i++)\n  x += i;\n"; break;
      case 8: s += "{ int y = 0x1fu; x += y; }\n"; break;
      default: s += "do { x++; } while (x < 5);\n"; break;
    }
  }
  return s;
}

TEST_F(CompilerSource, LayoutChangesOnlyBlanksAndStillCompiles) {
  // A fixed seed repeats the same draws from run to run. How a draw becomes a number from 0 to 9
  // is left to the standard library, so the text may differ between platforms.
  std::mt19937 rng(20261217);
  std::string all = imc::kPrologue;
  all += "struct Pair\n{\n   int32_t a;\n   char XQGpad4[4];\n   int64_t b;\n};\n";
  for (int f = 0; f < 40; ++f) {
    const std::string body = generatedC(rng, 0);
    // Declares the variables that the pieces assign to; x is the parameter. The numbered function
    // names let all forty stand in one text.
    const std::string function = "int f" + std::to_string(f) + "(int x)\n{\nconst char *s; char ch;\n" + body +
                                 "(void)s; (void)ch;\nreturn x;\n}\n";
    const std::string out = beautified(function);
    // Checked for each function, so a failure prints the one input that caused it.
    ASSERT_EQ(withoutBlanks(out), withoutBlanks(function)) << function;
    all += out;
  }
  std::string log;
  // Everything is compiled once, together with the prologue, to save forty compiler runs.
  EXPECT_TRUE(compilesAsC(all, &log)) << log;
}

// ---------------------------------------------------------------------------
// Reporting.

TEST_F(CompilerSource, DumpAndMessagesReachJournalAndSink) {
  xqk::addMessage(XQIMC_COMPILE_FAILED, "compile of %hs failed");
  // Runs the four combinations of journal and sink, each with its own sink, block and stream.
  for (bool withJournal : {false, true})
    for (bool withSink : {false, true}) {
      SCOPED_TRACE(std::string(withJournal ? "journal" : "no journal") + ", " + (withSink ? "sink" : "no sink"));
      TestSink sink;
      xqimcCompilerParms p{};
      p.jnl = withJournal ? defaultJnl : nullptr;
      p.sink = withSink ? static_cast<void*>(&sink) : nullptr;
      xqimc_codestream_private stream{};
      stream.parms = &p;
      stream.options.slot[XQIMC_OPT_DUMP] = 1;

      xqk::clearCaptures();
      callbacks->dumpSource(&stream, "int x;\n");
      callbacks->logMessage(&p, XQ_SEV_WARNING, "plain text", 0);
      // Null text means that the message is looked up by its status and filled in with the
      // arguments. As the checks below show, such a message reaches the journal but not the sink,
      // while plain text goes to both.
      callbacks->logMessage(&p, XQ_SEV_ERROR, nullptr, XQIMC_COMPILE_FAILED, "unit");
      std::vector<std::string> journal;
      for (const xqk::JournalLine& l : xqk::journalLines())
        journal.push_back(std::to_string(l.severity) + ":" + l.text);
      if (withJournal)
        EXPECT_EQ(journal, (std::vector<std::string>{"0:int x;\n", "3:plain text", "4:compile of unit failed"}));
      else
        EXPECT_TRUE(journal.empty());
      EXPECT_EQ(sink.received, withSink ? "int x;\nplain text" : "");
      // Shown once: the slot is cleared when the text went somewhere.
      EXPECT_EQ(stream.options.slot[XQIMC_OPT_DUMP], withJournal || withSink ? 0 : 1);

      // A source file name set: nothing is dumped.
      stream.options.slot[XQIMC_OPT_FILENAME_SET] = 1;
      // The first dump may have cleared the slot, so it is set again; otherwise a silent second
      // dump would prove nothing.
      stream.options.slot[XQIMC_OPT_DUMP] = 1;
      xqk::clearCaptures();
      const int calls = sink.calls;
      callbacks->dumpSource(&stream, "int y;\n");
      EXPECT_TRUE(xqk::journalLines().empty());
      EXPECT_EQ(sink.calls, calls);
      // The slot stays set because nothing was shown.
      EXPECT_EQ(stream.options.slot[XQIMC_OPT_DUMP], 1);
    }
  // With no block there is nowhere to report to, and the call must simply return.
  callbacks->logMessage(nullptr, XQ_SEV_ERROR, "nowhere", XQIMC_COMPILE_FAILED, "x");
}

}  // namespace
}  // namespace xqtest
