// Substitution: a compiled substitution pattern run repeatedly over the
// subject, the text between matches and each match's replacement program
// written into the caller's output buffer.
//
// The whole run stays linear in the subject: the engine gets the subject
// once and a moving start (no copy of the rest per match), character
// positions are counted on from the previous match, and the output's
// unused room is blank-filled once at the end (as the field copies of the
// text between matches would leave it).
#include <algorithm>
#include <cstring>

#include "interp.h"
#include "match.h"
#include "substpgm.h"
#include "xq/utf8.h"
#include "xq/utf8field.h"

namespace {

bool isWordByte(unsigned char b) {
  return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_';
}

// Copies as many of n bytes as fit the room, cut back to a whole character.
// The field given to the copy ends with the bytes to copy, so that its blank
// fill never runs over the rest of the room: that room is filled once, when
// the whole output is written.
int64_t copyWhole(const char* src, int64_t n, char* dst, int64_t room) {
  if (n <= 0 || room <= 0) return 0;
  return xqzsu8Copy(src, n, dst, std::min(n, room));
}

// One program run: the subject and the current match's offsets.
struct TreeRun {
  XQEPrxExt* ext;
  const char* subject;
  const int64_t* offsets;  // (groups + 1) x {start, end, spare}
  int32_t groups;
  bool* overflow;
};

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

// Runs a program node at out with *room bytes left; *written receives the
// bytes it wrote. With no room left the status is 0x9A3FF013; a node with
// text to write then also sets the overflow flag, so that a replacement is
// never dropped silently.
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
      int64_t w = 0;
      status = xqeprxExeTree(run, node->child, out, room, &w);
      *written = quotemeta(run.ext, out, std::max<int64_t>(startRoom, 0), w, run.overflow);
      *room = startRoom - *written;
      break;
    }
    default:
      break;
  }
  return status;
}

XQStatus xqeprxSubstitute(XQEPrxExt* ext, XQEPrxInstance* inst, XQEPrxRequest* req) {
  prxClearInserts(req);
  prxTrimPattern(req);
  req->outputBytes = 0;
  req->lastGroup = 0;
  PrxHold hold;
  XQStatus status = prxAcquire(ext, inst, req, &hold);
  if (status != 0) {
    req->replacements = 0;
    req->status = status;
    return status;
  }
  XQEPrxInfo* rec = hold.rec;
  const char* subject = nullptr;
  status = prxSubjectStart(req, false, &subject);
  int32_t made = 0;
  if (status == 0) {
    PrxSession session(rec->interp);
    if (req->debug) prxSetRegexDebug(rec->interp);
    const PrxOffsets offsets(ext, rec, hold.byId);
    int64_t* offs = offsets.get();
    char none[1];
    char* out = req->output ? req->output : none;
    const int64_t cap = req->output ? req->outputCap : 0;
    const int64_t len = req->subjectBytes;
    const int32_t most = req->replacements;
    int64_t room = cap;
    int64_t written = 0;
    int64_t cur = 0;
    int64_t minend = 0;
    bool overflow = false;
    PrxCharCounter counter(subject);
    const TreeRun run{ext, subject, offs, rec->groups, &overflow};
    if (!offs) status = XQS_NOMEM;
    while (status == 0 && (most == -1 || made < most) && room >= 0 && !overflow) {
      int32_t lastParen = 0;
      const int matched = xqeprxExec(ext, rec, subject + cur, subject + len, subject, minend, 0, offs, &lastParen, req);
      if (matched < 0) status = PRX_PERL_ERROR;
      if (matched != 1 || !rec->program) break;
      const int64_t s = std::max(offs[0], cur);
      const int64_t e = std::max(offs[1], s);
      written += copyWhole(subject + cur, s - cur, out + written, room);
      room -= s - cur;
      int64_t w = 0;
      xqeprxExeTree(run, rec->program, out + written, &room, &w);
      written += w;
      if (hold.byId) {
        rec->lastGroup = lastParen;
        prxRefreshCharOffsets(rec, counter);
      }
      req->lastGroup = lastParen;
      cur = e;
      ++made;
      // After an empty match the next one must end beyond this point.
      minend = s == e ? 1 : 0;
      if (e == len) break;
    }
    if (offs) {
      const int64_t rest = len - cur;
      written += copyWhole(subject + cur, rest, out + written, room);
      if (written < cap) std::memset(out + written, ' ', static_cast<size_t>(cap - written));
      if (status == 0 && (overflow || room < 0 || room < rest)) status = PRX_OUTPUT_SMALL;
      req->outputBytes = written;
    }
  }
  req->replacements = made;
  if (status != 0) req->status = status;
  req->modifierFlags = rec->flags;
  prxRelease(ext, &hold);
  return status;
}
