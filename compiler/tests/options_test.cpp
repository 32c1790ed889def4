// Compiler options: by id, by option words, reconciled from the broker's
// block, and read from the environment option XQIMC_OPTIONS.
#include <cstdlib>
#include <string>

#include "broker.h"
#include "xqimc_fixture.h"

namespace xqtest {
namespace {

// Registers texts for the two option errors, so that a test can compare the journal line,
// including the word put in for %hs. The base SetUp runs first.
class CompilerOptions : public BrokerTest {
 protected:
  void SetUp() override {
    BrokerTest::SetUp();
    xqk::addMessage(XQIMC_BAD_OPTION_WORD, "unknown option word %hs");
    xqk::addMessage(XQIMC_BAD_OPT_LEVEL, "negative optimisation level");
  }
  const int32_t* slots(xqimc_compiler* c) const { return priv(c)->options.slot; }
};

// The rows run in order on one compiler, so each starts from what the one before left. The
// rejected level -1, for example, reads back as 1 because the first row stored that.
TEST_F(CompilerOptions, ById) {
  useBroker();
  xqimc_compiler* c = clangCompiler();
  // Most options keep only whether the value was nonzero: 5 and -7 are both stored as 1. The
  // architecture keeps the low 32 bits, so 0x100000004b becomes 0x4b = 75, and -2 stays -2.
  // XQIMC_CLANG is stored but reads back as 0. The ids 44 and 16 are accepted with status 0 and
  // change nothing.
  struct Row {
    int32_t id;
    int64_t value;
    XQStatus status;
    int slot;         // -1: no slot changes
    int32_t stored;
    int64_t read;     // what getOption answers afterwards
  } rows[] = {
      {XQIMC_OPTIMIZE, 3, 0, XQIMC_OPT_OPTLEVEL, 1, 1},
      {XQIMC_OPTIMIZE, -1, XQIMC_BAD_OPT_LEVEL, XQIMC_OPT_OPTLEVEL, 1, 1},
      {XQIMC_OPTIMIZE, 0, 0, XQIMC_OPT_OPTLEVEL, 0, 0},
      {XQIMC_DISASM, 5, 0, XQIMC_OPT_DISASM, 1, 1},
      {XQIMC_DUMP, -7, 0, XQIMC_OPT_DUMP, 1, 1},
      {XQIMC_GPUARCH, 0x100000004bLL, 0, XQIMC_OPT_GPUARCH, 75, 75},
      {XQIMC_GPUARCH, -2, 0, XQIMC_OPT_GPUARCH, -2, -2},
      {XQIMC_ID56, 1, 0, XQIMC_OPT_SLOT15, 1, 1},
      {XQIMC_ID65, 0, 0, XQIMC_OPT_SLOT3, 0, 0},
      {XQIMC_ID73, 1, 0, XQIMC_OPT_SLOT14, 1, 1},
      {XQIMC_CLANG, 1, 0, XQIMC_OPT_CLANG, 1, 0},
      {44, 1, 0, -1, 0, 0},
      {16, 1, 0, -1, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.id) + " = " + std::to_string(row.value));
    // A full copy of the slots, so that a write to any slot but the row's own is noticed.
    xqimcInternalOptions before = priv(c)->options;
    xqk::clearCaptures();
    EXPECT_EQ(c->setOption(c, row.id, row.value), row.status);
    for (int s = 0; s < XQIMC_OPT_SLOTS; ++s)
      if (s != row.slot) EXPECT_EQ(slots(c)[s], before.slot[s]) << s;
    if (row.slot >= 0) EXPECT_EQ(slots(c)[row.slot], row.stored);
    EXPECT_EQ(c->getOption(c, row.id), row.read);
    EXPECT_EQ(linesWith(XQIMC_BAD_OPT_LEVEL).size(), row.status ? 1u : 0u);
  }
}

// Words are split at blanks, tabs and line feeds and matched whole, in any letter case. An unknown
// word is journaled in upper case and makes the call fail, but the words after it still take
// effect: in "dis bogus sleep dumpx" both dis and sleep are set.
TEST_F(CompilerOptions, ByWords) {
  useBroker();
  struct Row {
    const char* text;
    XQStatus status;
    std::vector<std::pair<int, int32_t>> set;
    std::vector<std::string> badWords;
  } rows[] = {
      {"dump o2", 0, {{XQIMC_OPT_DUMP, 1}, {XQIMC_OPT_OPTLEVEL, 1}}, {}},
      {"DUMP -O2", XQIMC_BAD_OPTION_WORD, {{XQIMC_OPT_DUMP, 1}}, {"-O2"}},
      {"\tverbose  \t savetemps\n", 0, {{XQIMC_OPT_VERBOSE, 1}, {XQIMC_OPT_SAVETEMPS, 1}}, {}},
      {"", 0, {}, {}},
      {"   ", 0, {}, {}},
      {"dis bogus sleep dumpx", XQIMC_BAD_OPTION_WORD, {{XQIMC_OPT_DISASM, 1}, {XQIMC_OPT_SLEEP, 1}},
       {"BOGUS", "DUMPX"}},
      {"o0 llvmir llvmdebug objectfile debug dll hdep clang disasm", 0,
       {{XQIMC_OPT_OPTLEVEL, 0}, {XQIMC_OPT_LLVMIR, 1}, {XQIMC_OPT_LLVMDEBUG, 1}, {XQIMC_OPT_OBJECTFILE, 1},
        {XQIMC_OPT_DEBUG, 1}, {XQIMC_OPT_DLL, 1}, {XQIMC_OPT_HDEP, 1}, {XQIMC_OPT_CLANG, 1}, {XQIMC_OPT_DISASM, 1}},
       {}},
      {"O3 O", XQIMC_BAD_OPTION_WORD, {{XQIMC_OPT_OPTLEVEL, 1}}, {"O"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // Each row takes a compiler from the helper again, and slots that the row does not name are
    // expected to be 0.
    xqimc_compiler* c = clangCompiler();
    xqk::clearCaptures();
    EXPECT_EQ(c->setOptionString(c, row.text), row.status);
    int32_t expected[XQIMC_OPT_SLOTS] = {};
    for (auto [slot, value] : row.set) expected[slot] = value;
    for (int s = 0; s < XQIMC_OPT_SLOTS; ++s) EXPECT_EQ(slots(c)[s], expected[s]) << s;
    const auto lines = linesWith(XQIMC_BAD_OPTION_WORD);
    // The count must match before the lines are indexed in step with the bad words.
    ASSERT_EQ(lines.size(), row.badWords.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].text, "unknown option word " + row.badWords[i]);
      EXPECT_EQ(lines[i].severity, XQ_SEV_ERROR);
    }
  }
  xqimc_compiler* c = clangCompiler();
  // Null text counts as no words, not as an error.
  EXPECT_EQ(c->setOptionString(c, nullptr), 0u);
}

TEST(CompilerOptionBlocks, ReconcileCopiesOnlySetSlotsUpToEleven) {
  xqimcInternalOptions broker;
  // In the broker's block -1 marks a slot that was not set, which is different from 0, a setting
  // in its own right.
  for (int32_t& s : broker.slot) s = -1;
  broker.slot[XQIMC_OPT_GPUARCH] = 75;
  broker.slot[XQIMC_OPT_DLL] = 1;  // slots from 12 on are never copied
  xqimcInternalOptions compiler{};
  compiler.slot[XQIMC_OPT_SLOT3] = 1;
  compiler.slot[XQIMC_OPT_FILENAME_SET] = 2;
  // Of all the slots only the architecture may change. SLOT3 keeps its 1 because the broker's
  // value is -1, and DLL stays 0 although the broker has 1.
  xqimcInternalOptions expected = compiler;
  expected.slot[XQIMC_OPT_GPUARCH] = 75;
  imc::reconcileInternalOptions(&broker, &compiler);
  for (int s = 0; s < XQIMC_OPT_SLOTS; ++s) EXPECT_EQ(compiler.slot[s], expected.slot[s]) << s;
  // Without a broker block the compiler's options must stay as they are.
  imc::reconcileInternalOptions(nullptr, &compiler);
  for (int s = 0; s < XQIMC_OPT_SLOTS; ++s) EXPECT_EQ(compiler.slot[s], expected.slot[s]) << s;
}

TEST_F(CompilerOptions, FromTheEnvironment) {
  // 128 characters of two bytes each make 256 bytes, which leave no room for a terminator.
  std::string twoByte;
  for (int i = 0; i < 128; ++i) twoByte += "\xc3\xa9";  // é, upper-cased to É
  // 127 whole characters, 254 bytes, are kept: the cut does not split a character. They are in
  // upper case because bad words are reported that way.
  std::string cut;
  for (int i = 0; i < 127; ++i) cut += "\xc3\x89";
  // The block column says whether the broker ends up with an options block at all; an unset or
  // empty variable gives none. The statuses must come in the order listed.
  struct Row {
    const char* what;
    const char* value;  // null: unset
    bool block;
    std::vector<std::pair<int, int32_t>> set;
    std::vector<XQStatus> journaled;
    std::string badWord;
  };
  const Row rows[] = {
      {"unset", nullptr, false, {}, {}, ""},
      {"empty", "", false, {}, {}, ""},
      {"words", "Dump\to1 savetemps", true,
       {{XQIMC_OPT_DUMP, 1}, {XQIMC_OPT_OPTLEVEL, 1}, {XQIMC_OPT_SAVETEMPS, 1}}, {}, ""},
      {"bad word", "dump nonsense", true, {{XQIMC_OPT_DUMP, 1}}, {XQIMC_BAD_OPTION_WORD}, "NONSENSE"},
      // 256 bytes once converted: cut to what fits with its terminator,
      // reported, and what fitted is applied (and is no option word).
      {"128 two-byte characters", twoByte.c_str(), true, {}, {XQS_UTF8_TARGET_SMALL, XQIMC_BAD_OPTION_WORD},
       cut},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.value) setenv("XQIMC_OPTIONS", row.value, 1);
    else unsetenv("XQIMC_OPTIONS");
    xqk::clearCaptures();
    useBroker();
    // An ASSERT, since the slots are read through this pointer next.
    ASSERT_EQ(broker->options != nullptr, row.block);
    if (row.block) {
      int32_t expected[XQIMC_OPT_SLOTS];
      // Slots that no word names stay at -1 here, not at 0 as in a compiler.
      for (int32_t& s : expected) s = -1;
      for (auto [slot, value] : row.set) expected[slot] = value;
      for (int s = 0; s < XQIMC_OPT_SLOTS; ++s) EXPECT_EQ(broker->options->slot[s], expected[s]) << s;
    }
    std::vector<XQStatus> journaled;
    for (const xqk::JournalLine& l : xqk::journalLines())
      if (l.status) journaled.push_back(l.status);
    EXPECT_EQ(journaled, row.journaled);
    if (!row.badWord.empty()) {
      const auto lines = linesWith(XQIMC_BAD_OPTION_WORD);
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].text, "unknown option word " + row.badWord);
    }
    // The variable is read while the broker is set up, so each row needs a new one. Calling SetUp
    // again also leaves a fixture for the final TearDown that the framework runs.
    TearDown();
    SetUp();
  }
}

// 129 blanks and "dump" make 133 characters. The text is not cut to fit, as the two-byte text
// above was, but dropped whole, so not even the valid word creates a block.
TEST_F(CompilerOptions, TooLongForTheOptionBufferMeansNoOptions) {
  setenv("XQIMC_OPTIONS", (std::string(129, ' ') + "dump").c_str(), 1);
  useBroker();
  EXPECT_EQ(broker->options, nullptr);
}

}  // namespace
}  // namespace xqtest
