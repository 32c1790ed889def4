// The kernel's national-language object (XQNLS, service slot 27): the
// signatures of its slots for case mapping, character classes, number
// services, transcoders and the client encoding, and its class words.
//
// Every slot takes the object first. The object is a table of
// NLS_TABLE_WORDS words (kernel.h names the slots); its word 2 belongs to the
// kernel, which releases the object itself.
#pragma once

#include "xq/kernel.h"

struct XQTranscoder;
struct XQNumberServices;

namespace xq {

// 31 (upper) and 32 (lower): the simple case mapping of one character; the
// count is 1. Returns the mapped character (the character itself when it
// has no mapping).
typedef XQChar (*NlsCaseFn)(XQNLS*, XQChar ch, int32_t count);
// 136: non-zero when the character's class word has a bit of the mask.
typedef int (*NlsCharClassFn)(XQNLS*, uint32_t ch, uint32_t mask);
// 154: the number and date services object (nlsnum.h); the kernel owns it.
typedef XQNumberServices* (*NlsNumberServicesFn)(XQNLS*);
// 10: the bytes that text of byteLength bytes in the source encoding needs
// in the target encoding (exact for the encodings the kernel transcodes).
// 0x803FC004 for an encoding pair it does not know, 0x803FC003 for a null
// text of non-zero length or a null out-value.
typedef XQStatus (*NlsByteEstimateFn)(XQNLS*, int32_t sourceEncoding, const void* text, int64_t byteLength,
                                      int32_t targetEncoding, int64_t* estimate);
// 14: a transcoder from one encoding to another; 16: from XQChar text to an
// encoding. Flags are 0. The caller releases the transcoder through its
// destroy word. Null when the kernel cannot convert between the two.
typedef XQTranscoder* (*NlsTPCreateFn)(XQNLS*, int32_t sourceEncoding, int32_t targetEncoding, uint64_t flags,
                                       XQJnl*);
typedef XQTranscoder* (*NlsTPCreateFromXQCharFn)(XQNLS*, int32_t targetEncoding, uint64_t flags, XQJnl*);
// 15: a transcoder from an encoding to XQChar text; null for an encoding the
// kernel does not know.
typedef XQTranscoder* (*NlsTPCreateToXQCharFn)(XQNLS*, int32_t sourceEncoding, uint64_t flags, XQJnl*);
// 11: true when text in the source encoding has to be transcoded to reach
// the target encoding (flags 0): false for the same encoding.
enum : int { NLS_NEEDS_TRANSCODING = 11 };
typedef int (*NlsNeedsTranscodingFn)(XQNLS*, int32_t sourceEncoding, int32_t targetEncoding, uint64_t flags);
// 78: the client (session) encoding in force.
typedef XQStatus (*NlsClientEncodingFn)(XQNLS*, int32_t* encoding);

// The kernel's national-language object, or null.
inline XQNLS* nlsObject(XQHndlp h) { return h ? serviceData<XQNLS>(h, K_NLS) : nullptr; }

}  // namespace xq

// Class words: one bit per general category of the character database, plus
// two flags. The ASCII class table of the runtime and the class test of the
// national-language object (slot 136) use the same bits.
enum : uint32_t {
  XQ_CCL_UPPER = 0x1,          // Lu
  XQ_CCL_LOWER = 0x2,          // Ll
  XQ_CCL_TITLE = 0x4,          // Lt
  XQ_CCL_NONSPACING = 0x8,     // Mn
  XQ_CCL_SPACING_MARK = 0x10,  // Mc
  XQ_CCL_ENCLOSING = 0x20,     // Me
  XQ_CCL_DIGIT = 0x40,         // Nd
  XQ_CCL_LETTER_NUMBER = 0x80, // Nl
  XQ_CCL_OTHER_NUMBER = 0x100, // No
  XQ_CCL_BLANK = 0x200,        // Zs
  XQ_CCL_SEPARATOR = 0x400,    // Zl, Zp
  XQ_CCL_SPACE = 0x800,        // flag: a control character that is white space
  XQ_CCL_CONTROL = 0x1000,     // Cc
  XQ_CCL_FORMAT = 0x2000,      // Cf
  XQ_CCL_UNASSIGNED = 0x10000, // Cn, Co, Cs
  XQ_CCL_MODIFIER = 0x20000,   // Lm
  XQ_CCL_OTHER_LETTER = 0x40000, // Lo
  XQ_CCL_CONNECTOR = 0x80000,  // Pc
  XQ_CCL_DASH = 0x100000,      // Pd
  XQ_CCL_OPEN = 0x200000,      // Ps
  XQ_CCL_CLOSE = 0x400000,     // Pe
  XQ_CCL_INITIAL = 0x800000,   // Pi
  XQ_CCL_FINAL = 0x1000000,    // Pf
  XQ_CCL_OTHER_PUNCT = 0x2000000,  // Po
  XQ_CCL_MATH = 0x4000000,     // Sm
  XQ_CCL_CURRENCY = 0x8000000, // Sc
  XQ_CCL_MODIFIER_SYMBOL = 0x10000000,  // Sk
  XQ_CCL_OTHER_SYMBOL = 0x20000000,     // So
  XQ_CCL_HEX_LETTER = 0x40000000,       // flag: A-F and a-f
};

// Masks of the class tests.
enum : uint32_t {
  XQ_CLASS_UPPER = 0x1,
  XQ_CLASS_LOWER = 0x2,
  XQ_CLASS_COMBINING = 0x38,
  XQ_CLASS_DIGIT = 0x40,
  XQ_CLASS_ALPHA = 0x60007,
  XQ_CLASS_ALNUM = 0x60047,
  XQ_CLASS_PRINT = 0x3FFE03FF,
  XQ_CLASS_PUNCT = 0x3F80000,
  XQ_CLASS_GRAPH = 0xFFFE81FF,
  XQ_CLASS_CNTRL = 0x3C00,
};
