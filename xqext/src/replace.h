// Replacement output: a substitution program run against one match. Needs
// no Perl.
#pragma once

#include <cstdint>

#include "substpgm.h"
#include "xqeprx.h"

// One program run: the subject and the current match's byte offsets.
struct TreeRun {
  XQEPrxExt* ext;
  const char* subject;
  const int64_t* offsets;  // (groups + 1) x {start, end, spare}; -1 for a group that took no part
  int32_t groups;
  bool* overflow;          // set when output did not fit
};

// Runs a program node at out with *room bytes left; *written receives the
// bytes it wrote and the room goes down by them. What does not fit is cut
// at a whole character and sets the overflow flag. With no room left the
// status is 0x9A3FF013; a node with text to write then also sets the
// overflow flag, so that a replacement is never dropped silently. A \Q
// level whose text was cut writes nothing: the output stays the start of
// the full result, and the work ends at the first overflow.
XQStatus xqeprxExeTree(const TreeRun& run, const SubstNode* node, char* out, int64_t* room, int64_t* written);

// Quotes the first len bytes of text in place within room bytes: every
// ASCII byte that is not a letter, a digit or an underscore gets a
// backslash before it; characters beyond ASCII pass unquoted. What does not
// fit is left out by whole characters and sets the overflow flag. The new
// length.
int64_t quotemeta(XQEPrxExt* ext, char* text, int64_t room, int64_t len, bool* overflow);

// Copies as many of n bytes as fit the room, cut back to a whole character;
// the bytes copied. Its blank fill stays within the bytes copied: the rest
// of the room is filled once, when the whole output is written.
int64_t prxCopyWhole(const char* src, int64_t n, char* dst, int64_t room);
