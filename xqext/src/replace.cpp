// Replacement output: a substitution program run against one match into an
// output area with a room left, and the quoting of its \Q levels. Needs no
// Perl: a match is its subject and its groups' byte offsets.
#include "replace.h"

#include <algorithm>
#include <cstring>

#include "xq/utf8.h"
#include "xq/utf8field.h"

namespace {

bool isWordByte(unsigned char b) {
  return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_';
}

// Writes text at out within the room; what does not fit is cut at a whole
// character and sets the overflow flag.
int64_t put(const TreeRun& run, char* out, int64_t* room, const char* text, int64_t len) {
  if (len <= 0) return 0;
  int64_t n = len;
  if (n > *room) {
    n = UTF8_BLENB(text, std::max<int64_t>(*room, 0));
    *run.overflow = true;
  }
  std::memcpy(out, text, static_cast<size_t>(n));
  *room -= n;
  return n;
}

}  // namespace

int64_t prxCopyWhole(const char* src, int64_t n, char* dst, int64_t room) {
  if (n <= 0 || room <= 0) return 0;
  return xqzsu8Copy(src, n, dst, std::min(n, room));
}

int64_t quotemeta(XQEPrxExt*, char* text, int64_t room, int64_t len, bool* overflow) {
  if (len <= 0) return 0;
  // Measure what fits: every ASCII byte that is not a letter, a digit or an
  // underscore takes a backslash; characters beyond ASCII pass unquoted and
  // whole.
  int64_t in = 0;
  int64_t out = 0;
  while (in < len) {
    const unsigned char b = static_cast<unsigned char>(text[in]);
    int64_t unit = 1;
    int64_t grows = isWordByte(b) ? 1 : 2;
    if (b >= 0x80) {
      while (in + unit < len && (static_cast<unsigned char>(text[in + unit]) & 0xC0) == 0x80) ++unit;
      grows = unit;
    }
    if (out + grows > room) {
      *overflow = true;
      break;
    }
    out += grows;
    in += unit;
  }
  // Rewrite in place from the end, so nothing is overwritten before it is read.
  int64_t dst = out;
  for (int64_t src = in; src > 0;) {
    const unsigned char b = static_cast<unsigned char>(text[--src]);
    text[--dst] = static_cast<char>(b);
    if (b < 0x80 && !isWordByte(b)) text[--dst] = '\\';
  }
  return out;
}

XQStatus xqeprxExeTree(const TreeRun& run, const SubstNode* node, char* out, int64_t* room, int64_t* written) {
  *written = 0;
  XQStatus status = *room <= 0 ? PRX_OUTPUT_SMALL : 0;
  if (!node) return status;
  switch (node->type) {
    case SUBST_LITERAL:
      *written = put(run, out, room, node->text, node->value);
      break;
    case SUBST_GROUP:
    case SUBST_GROUP_BS:
      if (node->value >= 0 && node->value <= run.groups) {
        const int64_t* o = run.offsets + 3 * node->value;
        if (o[0] != -1 && o[1] > o[0]) *written = put(run, out, room, run.subject + o[0], o[1] - o[0]);
      }
      break;
    case SUBST_SEQUENCE:
      for (const SubstNode* c = node->child; c; c = c->next) {
        int64_t w = 0;
        status = xqeprxExeTree(run, c, out + *written, room, &w);
        *written += w;
      }
      break;
    case SUBST_UPPER_FIRST:
    case SUBST_LOWER_FIRST:
      status = xqeprxExeTree(run, node->child, out, room, written);
      if (*written > 0) {
        const char b = out[0];
        if (node->type == SUBST_UPPER_FIRST && b >= 'a' && b <= 'z') out[0] = static_cast<char>(b - 'a' + 'A');
        if (node->type == SUBST_LOWER_FIRST && b >= 'A' && b <= 'Z') out[0] = static_cast<char>(b - 'A' + 'a');
      }
      break;
    case SUBST_UPPER:
    case SUBST_LOWER:
      status = xqeprxExeTree(run, node->child, out, room, written);
      if (*written > 0) {
        if (node->type == SUBST_UPPER) {
          xqzsu8Upper(out, *written);
        } else {
          xqzsu8Lower(out, *written);
        }
      }
      break;
    case SUBST_QUOTE: {
      const int64_t startRoom = *room;
      const bool overflowed = *run.overflow;
      int64_t w = 0;
      status = xqeprxExeTree(run, node->child, out, room, &w);
      if (*run.overflow && !overflowed) {
        // The child's output was cut: quoting it could only give text that
        // this level's quoting of the whole would not start with. Work
        // stops here and the output ends before this level's text, so
        // what was written stays the start of the full result and nested
        // levels cost nothing more.
        *written = 0;
        *room = startRoom;
        break;
      }
      *written = quotemeta(run.ext, out, std::max<int64_t>(startRoom, 0), w, run.overflow);
      *room = startRoom - *written;
      break;
    }
    default:
      break;
  }
  return status;
}

