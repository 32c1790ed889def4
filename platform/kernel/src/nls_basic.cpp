// Basic national-language services: simple case mapping, character classes,
// number and date services, transcoders and the client encoding. The kernel's
// locale block gets its transcoder pair (XQChar to UTF-8 and back) from here.
#include <unicode/uchar.h>

#include "internal.h"
#include "nls_basic.h"
#include "xq/nls.h"

using namespace xq;

namespace xqk {

namespace {

// What the basic services keep for the life of the national-language object.
struct BasicState {
  XQNumberServices numbers{};
  XQTranscoder* pair[2] = {};  // the locale block's transcoder pair
  // The destroy word found at installation, called last by destroyBasic; null when no earlier
  // group had set one, as in makeNls, where the table starts zeroed and this group goes first.
  DestroyFn previousDestroy = nullptr;
};
// Set by installNlsBasic and cleared by destroyBasic; numberServices answers null outside that
// span.
BasicState* g_basic = nullptr;

constexpr UChar32 MAX_CODE_POINT = 0x10FFFF;

// Maps one character to one, so U+00DF, whose full upper case is two letters, comes back
// unchanged. Values past the last code point also come back as they were.
XQChar toUpper(XQNLS*, XQChar ch, int32_t) {
  return ch <= MAX_CODE_POINT ? static_cast<XQChar>(u_toupper(static_cast<UChar32>(ch))) : ch;
}

XQChar toLower(XQNLS*, XQChar ch, int32_t) {
  return ch <= MAX_CODE_POINT ? static_cast<XQChar>(u_tolower(static_cast<UChar32>(ch))) : ch;
}

// Gives the class word for ICU's general category of c. The hexadecimal letters are not marked
// here but in charClass.
uint32_t classWord(UChar32 c) {
  switch (u_charType(c)) {
    case U_UPPERCASE_LETTER: return XQ_CCL_UPPER;
    case U_LOWERCASE_LETTER: return XQ_CCL_LOWER;
    case U_TITLECASE_LETTER: return XQ_CCL_TITLE;
    case U_MODIFIER_LETTER: return XQ_CCL_MODIFIER;
    case U_OTHER_LETTER: return XQ_CCL_OTHER_LETTER;
    case U_NON_SPACING_MARK: return XQ_CCL_NONSPACING;
    case U_COMBINING_SPACING_MARK: return XQ_CCL_SPACING_MARK;
    case U_ENCLOSING_MARK: return XQ_CCL_ENCLOSING;
    case U_DECIMAL_DIGIT_NUMBER: return XQ_CCL_DIGIT;
    case U_LETTER_NUMBER: return XQ_CCL_LETTER_NUMBER;
    case U_OTHER_NUMBER: return XQ_CCL_OTHER_NUMBER;
    case U_SPACE_SEPARATOR: return XQ_CCL_BLANK;
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR: return XQ_CCL_SEPARATOR;
    // Tab and line feed are control characters by category but white space by property, so they
    // get both classes; NUL gets the control class alone.
    case U_CONTROL_CHAR: return XQ_CCL_CONTROL | (u_isUWhiteSpace(c) ? XQ_CCL_SPACE : 0u);
    case U_FORMAT_CHAR: return XQ_CCL_FORMAT;
    case U_CONNECTOR_PUNCTUATION: return XQ_CCL_CONNECTOR;
    case U_DASH_PUNCTUATION: return XQ_CCL_DASH;
    case U_START_PUNCTUATION: return XQ_CCL_OPEN;
    case U_END_PUNCTUATION: return XQ_CCL_CLOSE;
    case U_INITIAL_PUNCTUATION: return XQ_CCL_INITIAL;
    case U_FINAL_PUNCTUATION: return XQ_CCL_FINAL;
    case U_OTHER_PUNCTUATION: return XQ_CCL_OTHER_PUNCT;
    case U_MATH_SYMBOL: return XQ_CCL_MATH;
    case U_CURRENCY_SYMBOL: return XQ_CCL_CURRENCY;
    case U_MODIFIER_SYMBOL: return XQ_CCL_MODIFIER_SYMBOL;
    case U_OTHER_SYMBOL: return XQ_CCL_OTHER_SYMBOL;
    // Private-use and surrogate code points have categories of their own in ICU and end up here
    // too.
    default: return XQ_CCL_UNASSIGNED;
  }
}

// Answers 1 when the character has at least one of the classes in mask, so a mask may join
// several.
int charClass(XQNLS*, uint32_t ch, uint32_t mask) {
  if (ch > MAX_CODE_POINT) return (XQ_CCL_UNASSIGNED & mask) != 0;
  uint32_t word = classWord(static_cast<UChar32>(ch));
  // Only the ASCII letters count: 'B' is upper case and a hexadecimal letter, while '7' is just a
  // digit. A test for hexadecimal digits needs both classes in its mask.
  if ((ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f')) word |= XQ_CCL_HEX_LETTER;
  return (word & mask) != 0;
}

XQNumberServices* numberServices(XQNLS*) { return g_basic ? &g_basic->numbers : nullptr; }

XQStatus byteEstimate(XQNLS*, int32_t sourceEncoding, const void* text, int64_t byteLength,
                      int32_t targetEncoding, int64_t* estimate) {
  if (!estimate) return XQS_INVALID;
  *estimate = 0;
  return measureText(sourceEncoding, text, byteLength, targetEncoding, estimate);
}

XQTranscoder* tpCreate(XQNLS*, int32_t sourceEncoding, int32_t targetEncoding, uint64_t, XQJnl*) {
  // Recorded ahead of the fault check, so a creation that is made to fail still shows in the
  // record.
  record("tp.create " + std::to_string(sourceEncoding) + ">" + std::to_string(targetEncoding));
  if (factoryFails("xqnlsTPCreate")) return nullptr;
  // Not kernel-owned: the caller releases it through its destroy word.
  return makeTranscoder(sourceEncoding, targetEncoding, false);
}

XQTranscoder* tpCreateFromXQChar(XQNLS*, int32_t targetEncoding, uint64_t, XQJnl*) {
  record("tp.create " + std::to_string(XQ_ENC_XQCHAR) + ">" + std::to_string(targetEncoding));
  if (factoryFails("xqnlsTPCreateFromXQChar")) return nullptr;
  return makeTranscoder(XQ_ENC_XQCHAR, targetEncoding, false);
}

// Compares the two numbers and nothing more; a 1 does not promise that tpCreate knows the pair.
int needsTranscoding(XQNLS*, int32_t sourceEncoding, int32_t targetEncoding, uint64_t) {
  record("nls.needs " + std::to_string(sourceEncoding) + ">" + std::to_string(targetEncoding));
  return sourceEncoding != targetEncoding;
}

// The stand-in's sessions speak UTF-8.
XQStatus clientEncoding(XQNLS*, int32_t* encoding) {
  if (!encoding) return XQS_INVALID;
  *encoding = XQ_ENC_UTF8;
  return 0;
}

// Word 2 of the national-language object. A group of services installed
// after these that needs releasing keeps this function and calls it from its
// own, as this one calls the function it found.
XQStatus destroyBasic(void* nls) {
  BasicState* state = g_basic;
  // A second call ends here and does not run the earlier group's function again.
  if (!state) return 0;
  g_basic = nullptr;
  // The block holds the address of the pair inside state, which is freed below. It is cleared only
  // if it still points there, so a pair set by someone else stays.
  if (g_kernel && K().localeBlock[LOCALE_BLOCK_TP_PAIR] == state->pair) {
    K().localeBlock[LOCALE_BLOCK_TP_PAIR] = nullptr;
  }
  // These two were made kernel-owned, so their destroy word would leave them alone.
  for (XQTranscoder* tp : state->pair) releaseTranscoder(tp);
  // Copied out because state is deleted before the call.
  const DestroyFn previous = state->previousDestroy;
  delete state;
  return previous ? previous(nls) : 0;
}

// The slot keeps a bare address, so nothing checks that fn has the signature the slot's callers
// cast back to.
template <class F>
void setSlot(void** nls, int slot, F fn) {
  nls[slot] = reinterpret_cast<void*>(fn);
}

}  // namespace

void installNlsBasic(void** nls) {
  auto* state = new BasicState;
  fillNumberServices(state->numbers);
  // Callers of the locale block rely on this order: XQChar to UTF-8 first, the way back second.
  state->pair[0] = makeTranscoder(XQ_ENC_XQCHAR, XQ_ENC_UTF8, true);
  state->pair[1] = makeTranscoder(XQ_ENC_UTF8, XQ_ENC_XQCHAR, true);
  // Read before the last setSlot below overwrites the word; later it would yield destroyBasic
  // itself and the earlier function would be lost.
  state->previousDestroy = reinterpret_cast<DestroyFn>(nls[OBJ_DESTROY]);
  g_basic = state;

  setSlot(nls, NLS_BYTE_ESTIMATE, byteEstimate);
  setSlot(nls, NLS_NEEDS_TRANSCODING, needsTranscoding);
  setSlot(nls, NLS_TP_CREATE, tpCreate);
  setSlot(nls, NLS_TP_CREATE_FROM_XQCHAR, tpCreateFromXQChar);
  setSlot(nls, NLS_TO_UPPER, toUpper);
  setSlot(nls, NLS_TO_LOWER, toLower);
  setSlot(nls, NLS_CLIENT_ENCODING, clientEncoding);
  setSlot(nls, NLS_CHAR_CLASS, charClass);
  setSlot(nls, NLS_NUMBER_SERVICES, numberServices);
  setSlot(nls, OBJ_DESTROY, destroyBasic);

  // The block gets the array's address and not a copy, so state must live as long as the block
  // points to it.
  K().localeBlock[LOCALE_BLOCK_TP_PAIR] = state->pair;
}

}  // namespace xqk
