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
#include "replace.h"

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
    // The debugging bit goes on the interpreter a debug request chooses;
    // a pattern of another interpreter, run by id, leaves that one as it is.
    if (req->debug && rec->interp == prxChooseInterp(ext, inst, true)) prxSetRegexDebug(rec->interp);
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
    PrxCharCounter counter(subject, len);
    const TreeRun run{ext, subject, offs, rec->groups, &overflow};
    if (!offs) status = XQS_NOMEM;
    while (status == 0 && (most == -1 || made < most) && room >= 0 && !overflow) {
      int32_t lastParen = 0;
      const int matched = xqeprxExec(ext, rec, subject + cur, subject + len, subject, minend, 0, offs, &lastParen, req);
      if (matched < 0) status = PRX_PERL_ERROR;
      if (matched != 1 || !rec->program) break;
      const int64_t s = offs[0];
      const int64_t e = std::max(offs[1], s);
      written += prxCopyWhole(subject + cur, s - cur, out + written, room);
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
      written += prxCopyWhole(subject + cur, rest, out + written, room);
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
