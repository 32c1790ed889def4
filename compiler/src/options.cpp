// Compiler options: by id, by option words, from the environment option
// XQIMC_OPTIONS, and reconciled from the broker's block into a compiler's.
#include <cstring>
#include <string>

#include "broker.h"
#include "xq/chars.h"
#include "xq/kernel.h"
#include "xq/log.h"

using namespace xq;

namespace imc {

namespace {

// Stores compiler options as integers in the slots of an options block. An option word is looked
// up in kWords for an id and a value, and setOptionInternal finds the id in kOptions, which gives
// the slot and how the value is stored. checkForEnvOptions applies the environment's words once to
// a block that starts with -1 in each slot, and reconcileInternalOptions later lays the slots that
// were set over a compiler's own block. The value -1 therefore means "not set" in a source block.
enum class Kind { BOOL, LEVEL, VALUE };

// Ties a public option id to its slot; ids and slot numbers are separate, so a slot must be
// reached through its row.
struct OptionRow {
  int slot;
  int32_t id;
  Kind kind;
  bool readable;  // answered by getOption
};

constexpr OptionRow kOptions[] = {
    {XQIMC_OPT_DISASM, XQIMC_DISASM, Kind::BOOL, true},
    {XQIMC_OPT_LLVMIR, XQIMC_LLVMIR, Kind::BOOL, true},
    {XQIMC_OPT_LLVMDEBUG, XQIMC_LLVMDEBUG, Kind::BOOL, true},
    {XQIMC_OPT_SLOT3, XQIMC_ID65, Kind::BOOL, true},
    {XQIMC_OPT_DUMP, XQIMC_DUMP, Kind::BOOL, true},
    {XQIMC_OPT_OBJECTFILE, XQIMC_OBJECTFILE, Kind::BOOL, true},
    {XQIMC_OPT_DEBUG, XQIMC_DEBUG, Kind::BOOL, true},
    {XQIMC_OPT_OPTLEVEL, XQIMC_OPTIMIZE, Kind::LEVEL, true},
    {XQIMC_OPT_VERBOSE, XQIMC_VERBOSE, Kind::BOOL, true},
    {XQIMC_OPT_SAVETEMPS, XQIMC_SAVETEMPS, Kind::BOOL, true},
    {XQIMC_OPT_SLEEP, XQIMC_SLEEP, Kind::BOOL, true},
    {XQIMC_OPT_GPUARCH, XQIMC_GPUARCH, Kind::VALUE, true},
    {XQIMC_OPT_DLL, XQIMC_DLL, Kind::BOOL, true},
    {XQIMC_OPT_HDEP, XQIMC_HDEP, Kind::BOOL, true},
    {XQIMC_OPT_SLOT14, XQIMC_ID73, Kind::BOOL, true},
    {XQIMC_OPT_SLOT15, XQIMC_ID56, Kind::BOOL, true},
    {XQIMC_OPT_CLANG, XQIMC_CLANG, Kind::BOOL, false},
};

// Several words may share an id and differ in value, as "O0" to "O3" do.
struct OptionWord {
  const char* word;
  int32_t id;
  int64_t value;
};

// Looked up in this order.
constexpr OptionWord kWords[] = {
    {"DISASM", XQIMC_DISASM, 1}, {"DIS", XQIMC_DISASM, 1},         {"DUMP", XQIMC_DUMP, 1},
    {"O0", XQIMC_OPTIMIZE, 0},   {"O1", XQIMC_OPTIMIZE, 1},         {"O2", XQIMC_OPTIMIZE, 2},
    {"O3", XQIMC_OPTIMIZE, 3},   {"DEBUG", XQIMC_DEBUG, 1},         {"LLVMDEBUG", XQIMC_LLVMDEBUG, 1},
    {"SLEEP", XQIMC_SLEEP, 1},   {"LLVMIR", XQIMC_LLVMIR, 1},       {"OBJECTFILE", XQIMC_OBJECTFILE, 1},
    {"VERBOSE", XQIMC_VERBOSE, 1}, {"DLL", XQIMC_DLL, 1},           {"SAVETEMPS", XQIMC_SAVETEMPS, 1},
    {"HDEP", XQIMC_HDEP, 1},     {"CLANG", XQIMC_CLANG, 1},
};
static_assert(sizeof(kWords) / sizeof(kWords[0]) == 17);

const OptionRow* findOption(int32_t id) {
  for (const OptionRow& row : kOptions)
    if (row.id == id) return &row;
  return nullptr;
}

bool isWhite(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f'; }

enum : int { ENV_CHARS = 128, ENV_BYTES = 256 };
constexpr char32_t kEnvName[] = U"OSENV.XQIMC_OPTIONS";
// The array size includes the terminator, which the name's length must not: "OSENV." has 6
// characters and "XQIMC_OPTIONS" 13.
constexpr int64_t kEnvNameLength = sizeof(kEnvName) / sizeof(kEnvName[0]) - 1;
static_assert(kEnvNameLength == 19);

}  // namespace

// An unknown id or a null block changes nothing and still returns 0, so a zero status does not
// prove that the option exists.
XQStatus setOptionInternal(xqimcInternalOptions* block, xqimcCompilerParms* parms, int32_t id, int64_t value) {
  const OptionRow* row = findOption(id);
  if (!row || !block) return 0;
  int32_t& slot = block->slot[row->slot];
  switch (row->kind) {
    case Kind::BOOL:
      // Any nonzero value is stored as 1, which matters to readers that compare with 1, as the
      // broker's type mapping does for the Clang slot.
      slot = value != 0 ? 1 : 0;
      break;
    case Kind::LEVEL:
      // A refused level leaves the slot as it was.
      if (value < 0) {
        logMessage(parms, XQ_SEV_ERROR, nullptr, XQIMC_BAD_OPT_LEVEL);
        return XQIMC_BAD_OPT_LEVEL;
      }
      // The limit is applied before the narrowing, so a large 64-bit value cannot wrap. "O2" and
      // "O3" both store 1.
      slot = value > 1 ? 1 : static_cast<int32_t>(value);
      break;
    case Kind::VALUE:
      // Keeps the low 32 bits: 0x100000002 is stored as 2.
      slot = static_cast<int32_t>(static_cast<uint32_t>(value));
      break;
  }
  return 0;
}

// A bad word is logged and makes the result an error, but the words before and after it still take
// effect.
XQStatus setOptionStringInternal(xqimcInternalOptions* block, xqimcCompilerParms* parms, const char* text) {
  if (!text) return 0;
  XQStatus result = 0;
  const char* p = text;
  std::string word;
  for (;;) {
    while (*p && isWhite(*p)) ++p;
    if (!*p) break;
    const char* start = p;
    while (*p && !isWhite(*p)) ++p;
    word.assign(start, static_cast<size_t>(p - start));
    // A word with a leading dash is neither raised to upper case nor looked up, so it is reported
    // as written.
    const bool dashed = word[0] == '-';
    if (!dashed)
      for (char& ch : word)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    const OptionWord* match = nullptr;
    if (!dashed)
      for (const OptionWord& w : kWords)
        if (word == w.word) {
          match = &w;
          break;
        }
    if (match) {
      // The status can be ignored because the values in kWords run from 0 to 3 and none is
      // refused.
      setOptionInternal(block, parms, match->id, match->value);
    } else {
      logMessage(parms, XQ_SEV_ERROR, nullptr, XQIMC_BAD_OPTION_WORD, word.c_str());
      result = XQIMC_BAD_OPTION_WORD;
    }
  }
  return result;
}

XQStatus setOption(xqimc_compiler* c, int32_t id, int64_t value) {
  xqimc_compiler_private* p = priv(c);
  return setOptionInternal(&p->options, p->parms, id, value);
}

// An unknown or unreadable option gives 0, the same answer as one that is off.
int64_t getOption(xqimc_compiler* c, int32_t id) {
  const OptionRow* row = findOption(id);
  if (!row || !row->readable) return 0;
  return priv(c)->options.slot[row->slot];
}

XQStatus setOptionString(xqimc_compiler* c, const char* words) {
  xqimc_compiler_private* p = priv(c);
  return setOptionStringInternal(&p->options, p->parms, words);
}

// A 0 in the source counts as set: "O0" in the environment replaces a level of 1 in the target.
// Slots from XQIMC_OPT_RECONCILED on are left alone.
void reconcileInternalOptions(const xqimcInternalOptions* source, xqimcInternalOptions* target) {
  if (!source || !target) return;
  for (int i = 0; i < XQIMC_OPT_RECONCILED; ++i)
    if (source->slot[i] != -1) target->slot[i] = source->slot[i];
}

// The record's pool and transcoder must be in place before this runs. Without a value in the
// environment rec->options is not assigned.
void checkForEnvOptions(xqimc_extension_private* rec) {
  XQHndlp h = Exported_XQHandle;
  if (!h || !rec) return;
  XQChar text[ENV_CHARS];
  size_t size = sizeof text;
  auto get = service<NameValueGetFn>(h, K_NAME_VALUE_GET);
  const XQStatus got = get(h, wide(kEnvName), kEnvNameLength, NV_TEXT, text, &size);
  const int64_t chars = static_cast<int64_t>(size / sizeof(XQChar));
  if (got != 0 || chars == 0) return;
  xqzstup(text, chars);

  XQJnl* defaultJnl = serviceData<XQJnl>(h, K_DEFAULT_JNL);
  // One byte stays free for the terminator: a conversion that fills the room
  // is cut, reported, and what fitted is applied.
  char converted[ENV_BYTES];
  int64_t bytes = 0;
  // This start value makes a missing transcoder show up as a warning in the journal.
  XQStatus st = XQS_UNAVAILABLE;
  if (XQTranscoder* tp = rec->toEnc29)
    st = tp->transcode(tp, text, chars * static_cast<int64_t>(sizeof(XQChar)), converted, ENV_BYTES - 1, &bytes,
                       nullptr);
  if (st != 0 && defaultJnl) xqlStatusToJnl(defaultJnl, XQ_SEV_WARNING, st);
  // The count becomes an index for the terminator, so one outside the buffer is treated as no
  // text.
  if (bytes < 0 || bytes > ENV_BYTES - 1) bytes = 0;
  converted[bytes] = '\0';

  auto* block = static_cast<xqimcInternalOptions*>(poolAlloc(rec->pool, sizeof(xqimcInternalOptions), false));
  if (!block) return;
  // Marks each slot as not set, so just the options named in the text override a compiler's own.
  for (int32_t& slot : block->slot) slot = -1;
  rec->options = block;
  xqimcCompilerParms parms{};
  parms.jnl = defaultJnl;
  setOptionStringInternal(block, &parms, converted);
}

}  // namespace imc
