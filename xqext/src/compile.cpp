// Compilation of a pattern text into a compiled-pattern record: the text
// taken apart, the body rewritten and compiled by Perl on the interpreter of
// the call, the replacement compiled into a substitution program.
#include <algorithm>
#include <cstring>

#include "interp.h"
#include "substpgm.h"
#include "translate.h"
#include "xq/utf8.h"

namespace {

// Longest first line of a Perl error kept as an insert, so that it and its
// terminator take at most 511 bytes of the insert area.
constexpr int64_t kErrorLineMax = PRX_INSERT_AREA - 2;

XQStatus substStatus(int err) {
  switch (err) {
    case SUBST_NOMEM: return XQS_NOMEM;
    case SUBST_BAD_DOLLAR: return PRX_REPL_DOLLAR;
    case SUBST_BAD_AT: return PRX_REPL_AT;
    case SUBST_BAD_BRACE: return PRX_REPL_BRACE;
    default: return PRX_SUBST_FAILED;
  }
}

}  // namespace

XQStatus prxCaptureErr(PrxInterp* interp, XQEPrxRequest* req, bool croaked, int64_t pending) {
  if (pending < 0) pending = prxErrLength(interp);
  if (pending <= 0 && !croaked) return 0;
  const int64_t room = req->trace && req->traceCap > req->traceUsed ? req->traceCap - req->traceUsed : 0;
  // The text goes straight into the trace area when all of it fits there
  // with its terminator; else only its start is read, for the insert.
  const bool fits = pending > 0 && pending + 1 <= room;
  char local[PRX_INSERT_AREA];
  char* buf = fits ? req->trace + req->traceUsed : local;
  const int64_t cap = fits ? pending : static_cast<int64_t>(sizeof local);
  const int64_t total = prxTakeErr(interp, buf, cap);
  const int64_t got = std::min(total, cap);
  XQStatus status = 0;
  if (croaked) {
    const char* nl = static_cast<const char*>(std::memchr(buf, '\n', static_cast<size_t>(got)));
    int64_t line = nl ? nl - buf : got;
    line = UTF8_BLENB(buf, std::min(line, kErrorLineMax));
    prxAddInsert(req, PRX_INSERT_DETAIL1, buf, static_cast<size_t>(line));
    status = PRX_PERL_ERROR;
  }
  if (fits && got == total) {
    const int64_t written = prxlogmv(buf, total, buf);
    buf[written] = '\0';
    req->traceUsed += written;
  }
  return status;
}

namespace {

// The pattern insert: the text from its first non-white character to its
// last non-blank one, when it is well-formed.
void addPatternInsert(XQEPrxRequest* req) {
  const char* p = req->pattern;
  if (!p || req->patternBytes < 0) return;
  const char* end = p + req->patternBytes;
  while (end > p && end[-1] == ' ') --end;
  while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
  if (prxWellFormed(p, end - p)) prxAddInsert(req, PRX_INSERT_PATTERN, p, static_cast<size_t>(end - p));
}

void freePartial(XQEPrxExt* ext, XQEPrxInfo* rec) {
  prxFreeRegex(rec->interp, rec->rx);
  free_substpgm(ext->pool, rec->program);
  prxFree(ext->pool, rec->byteOffsets);
  prxFree(ext->pool, rec->charOffsets);
  prxFree(ext->pool, rec);
}

}  // namespace

// Compiles a body of len bytes (in a buffer of at least len bytes that the
// pre-pass may rewrite). The compiled pattern, or null with the status in
// the request. The caller has bound the interpreter.
void* xqeprxCompPerl(PrxInterp* interp, XQEPrxExt* ext, char* body, int64_t len, uint32_t perlFlags,
                     XQEPrxRequest* req) {
  prxClearInserts(req);
  XQPool* pool = ext->pool;
  char* text = nullptr;
  int64_t newLen = 0;
  char* doubled = nullptr;
  XQStatus status = prxPrepareBody(pool, body, len, &text, &newLen, &doubled);
  void* rx = nullptr;
  if (status == 0) {
    rx = prxCompile(interp, text, static_cast<size_t>(newLen), perlFlags);
    status = prxCaptureErr(interp, req, rx == nullptr);
  }
  prxFree(pool, doubled);
  req->status = status;
  return rx;
}

XQStatus xqeprxComp(XQEPrxExt* ext, XQEPrxInstance* inst, XQEPrxInfo** out, XQEPrxRequest* req) {
  *out = nullptr;
  const bool debug = req->debug != 0;
  PrxInterp* interp = prxChooseInterp(ext, inst, debug);
  PrxSession session(interp);
  prxClearInserts(req);
  req->modifierFlags = 0;
  XQPool* pool = ext->pool;
  PrxPattern pat{};
  XQEPrxInfo* rec = nullptr;
  XQStatus status = 0;

  if (!session.interp()) {
    status = XQS_UNAVAILABLE;
  } else {
    if (debug) prxSetRegexDebug(interp);
    rec = static_cast<XQEPrxInfo*>(prxAlloc(pool, sizeof(XQEPrxInfo)));
    if (!rec) status = XQS_NOMEM;
  }
  if (status == 0) {
    rec->ext = ext;
    rec->interp = interp;
    status = prxSplitPattern(pool, req->pattern, req->patternBytes, &pat, req);
    req->modifierFlags = pat.flags;
  }
  if (status == 0) {
    rec->rx = xqeprxCompPerl(interp, ext, pat.body, pat.bodyLen, pat.perlFlags, req);
    status = req->status;
  }
  if (status == 0 && pat.substitution) {
    const int err = build_substpgm(pool, pat.repl, pat.repl + pat.replLen, pat.replDelimiter, &rec->program);
    if (err != 0) {
      status = substStatus(err);
      if (status != XQS_NOMEM) prxAddInsert(req, PRX_INSERT_DETAIL1, pat.repl, static_cast<size_t>(pat.replLen));
    }
  }
  if (status == 0) {
    rec->groups = prxGroupCount(rec->rx);
    const size_t bytes = static_cast<size_t>(rec->groups + 1) * 3 * sizeof(int64_t);
    rec->byteOffsets = static_cast<int64_t*>(prxAlloc(pool, bytes));
    rec->charOffsets = static_cast<int64_t*>(prxAlloc(pool, bytes));
    if (!rec->byteOffsets || !rec->charOffsets) status = XQS_NOMEM;
  }
  if (status == 0) {
    rec->refCount = 1;
    rec->flags = pat.flags;
    rec->next = interp->records;
    if (interp->records) interp->records->prev = rec;
    interp->records = rec;
    *out = rec;
  } else if (rec) {
    freePartial(ext, rec);
  }
  prxReleasePattern(pool, &pat);
  if (status != 0) addPatternInsert(req);
  req->status = status;
  return status;
}
