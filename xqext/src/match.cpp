// Matching: the match operation, the run of a compiled pattern on Perl's
// engine, and the positions of the match and its groups.
#include "match.h"

#include <algorithm>

#include "interp.h"
#include "translate.h"

using namespace xq;

XQStatus prxSubjectStart(const XQEPrxRequest* req, bool useResumePoint, const char** start) {
  *start = nullptr;
  const char* subject = req->subject;
  if (!subject) return PRX_NO_SUBJECT;
  if (req->subjectBytes < 0 || !prxWellFormed(subject, req->subjectBytes)) return XQS_INVALID;
  const char* end = subject + req->subjectBytes;
  const char* at = useResumePoint ? req->resumePoint : nullptr;
  if (!at || at < subject) at = subject;
  if (at > end) return 0;  // beyond the subject: nothing to match
  if (at < end && (static_cast<unsigned char>(*at) & 0xC0) == 0x80) return XQS_INVALID;
  *start = at;
  return 0;
}

namespace {

// The run itself: the match, or Perl's error with its first line as the
// insert; the interpreter's standard-error text goes to the trace area.
int xqeprxExecPerl(PrxInterp* interp, XQEPrxExt* ext, void* rx, const char* start, const char* end,
                   const char* strbeg, int64_t minend, uint32_t flags, int64_t* offsets, int32_t groups,
                   int32_t* lastParen, XQEPrxRequest* req) {
  int64_t errBytes = -1;
  const int result = prxExec(interp, rx, start, end, strbeg, minend, flags, offsets, groups, lastParen, &errBytes);
  // Nothing written and no error: nothing to capture.
  if (result >= 0 && errBytes == 0) return result;
  const XQStatus status = prxCaptureErr(interp, req, result < 0, errBytes);
  if (status != 0) req->status = status;
  return result;
}

void clearPositions(XQEPrxRequest* req) {
  req->matchPosChars = 0;
  req->matchPosBytes = 0;
  req->matchLenChars = 0;
  req->matchLenBytes = 0;
}

}  // namespace

int xqeprxExec(XQEPrxExt* ext, XQEPrxInfo* rec, const char* start, const char* end, const char* strbeg,
               int64_t minend, uint32_t flags, int64_t* offsets, int32_t* lastParen, XQEPrxRequest* req) {
  prxClearInserts(req);
  if (!start) {
    req->status = PRX_NO_SUBJECT;
    return 0;
  }
  return xqeprxExecPerl(rec->interp, ext, rec->rx, start, end, strbeg, minend, flags, offsets, rec->groups, lastParen,
                        req);
}

PrxOffsets::PrxOffsets(XQEPrxExt* ext, XQEPrxInfo* rec, bool byId) : pool_(ext->pool), offsets_(local_) {
  if (byId) {
    offsets_ = rec->byteOffsets;
  } else if (rec->groups >= kLocalGroups) {
    offsets_ = static_cast<int64_t*>(prxAlloc(pool_, static_cast<size_t>(rec->groups + 1) * 3 * sizeof(int64_t)));
    owned_ = offsets_ != nullptr;
  }
}

PrxOffsets::~PrxOffsets() {
  if (owned_) prxFree(pool_, offsets_);
}

int32_t xqeprxMatch(XQEPrxExt* ext, XQEPrxInstance* inst, XQEPrxRequest* req) {
  prxClearInserts(req);
  prxTrimPattern(req);
  clearPositions(req);
  req->lastGroup = 0;
  PrxHold hold;
  XQStatus status = prxAcquire(ext, inst, req, &hold);
  if (status != 0) {
    req->status = status;
    return 0;
  }
  XQEPrxInfo* rec = hold.rec;
  const char* start = nullptr;
  int matched = 0;
  status = prxSubjectStart(req, true, &start);
  if (status == 0 && start) {
    PrxSession session(rec->interp);
    // The debugging bit goes on the interpreter a debug request chooses;
    // a pattern of another interpreter, run by id, leaves that one as it is.
    if (req->debug && rec->interp == prxChooseInterp(ext, inst, true)) prxSetRegexDebug(rec->interp);
    const PrxOffsets offsets(ext, rec, hold.byId);
    int32_t lastParen = 0;
    const char* subject = req->subject;
    if (!offsets.get()) {
      status = XQS_NOMEM;
    } else {
      // The inserts were cleared above and start is set: the run itself.
      matched = xqeprxExecPerl(rec->interp, ext, rec->rx, start, subject + req->subjectBytes, subject, 0, 0,
                               offsets.get(), rec->groups, &lastParen, req);
    }
    if (matched == 1) {
      const int64_t s = offsets.get()[0];
      const int64_t e = std::max(s, offsets.get()[1]);
      PrxCharCounter counter(subject, req->subjectBytes);
      int64_t sChars, eChars;
      if (hold.byId) {
        // The record's offsets are those of this match: its whole match
        // gives the request's positions too.
        rec->lastGroup = lastParen;
        prxRefreshCharOffsets(rec, counter);
        sChars = rec->charOffsets[0];
        eChars = rec->charOffsets[1];
      } else {
        sChars = counter.before(s);
        eChars = counter.before(e);
      }
      req->matchPosBytes = s + 1;
      req->matchPosChars = sChars + 1;
      req->matchLenBytes = e - s;
      req->matchLenChars = eChars - sChars;
      req->lastGroup = lastParen;
    } else {
      matched = 0;
    }
  }
  if (status != 0) req->status = status;
  req->modifierFlags = rec->flags;
  prxRelease(ext, &hold);
  return matched;
}

XQStatus xqeprxInfo(XQEPrxExt* ext, void*, XQEPrxRequest* req) {
  prxClearInserts(req);
  clearPositions(req);
  req->lastGroup = 0;
  XQStatus status = PRX_BAD_ID;
  if (req->patternId > 0) {
    std::lock_guard<std::mutex> g(ext->recMutex);
    XQTrackEntry* entry = slotFn<TrackByIndexFn>(ext->track, TRACK_BY_INDEX)(
        ext->track, 0, 0, static_cast<uint32_t>(req->patternId - 1));
    const XQEPrxInfo* rec = entry ? static_cast<const XQEPrxInfo*>(entry->resource) : nullptr;
    if (rec && (req->groupNumber < 0 || req->groupNumber > rec->groups)) {
      status = PRX_BAD_GROUP;
    } else if (rec) {
      status = 0;
      req->lastGroup = rec->lastGroup;
      const int64_t* b = rec->byteOffsets + 3 * req->groupNumber;
      const int64_t* c = rec->charOffsets + 3 * req->groupNumber;
      if (b[0] != -1 && b[1] >= b[0]) {
        req->matchPosBytes = b[0] + 1;
        req->matchPosChars = c[0] + 1;
        req->matchLenBytes = b[1] - b[0];
        req->matchLenChars = c[1] - c[0];
      }
    }
  }
  if (status != 0) req->lastGroup = 0;
  req->status = status;
  return status;
}
