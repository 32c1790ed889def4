// The string extension xqstring as the client calls it: operations follow the
// extension's nine-word header. Splitting sits at kXQStringSplit.
#pragma once

#include "xq/ext.h"

enum : int { kXQStringSplit = 20, kXQStringOps = 24 };

// A piece of the split text: it points into the text.
struct XQStringPiece {
  const char* text;
  int64_t len;
};

// Splits `len` bytes of `text` at every occurrence of any delimiter (the
// first that matches at a position wins); empty pieces are kept. The piece
// array comes from `pool`.
typedef XQStatus (*XQStringSplitFn)(XQ_EXT_S* ext, XQPool* pool, const char* text, int64_t len,
                                    const char* const* delimiters, int32_t count, XQStringPiece** pieces,
                                    int64_t* pieceCount);

struct XQStringExt {
  XQ_EXT_S hdr;
  void* op[kXQStringOps];
};
static_assert(offsetof(XQStringExt, op) == 72);
