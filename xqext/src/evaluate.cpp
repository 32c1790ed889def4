// The evaluating operations: a match or substitution expression applied to
// a subject by a fixed program of the interpreter. The caller's subject and
// pattern reach the interpreter only as data, never as program text.
#include <cstring>

#include "interp.h"
#include "substpgm.h"
#include "translate.h"

namespace {

// The body as a group that carries its modifiers, so that the fixed
// program needs none of its own. Under x a comment may run to the end of
// the body: a newline ends it before the closing parenthesis.
char* wrapBody(XQPool* pool, const char* body, int64_t len, uint32_t flags, int64_t* wrappedLen) {
  char* w = static_cast<char*>(prxAlloc(pool, static_cast<size_t>(len) + 16));
  if (!w) return nullptr;
  int64_t n = 0;
  w[n++] = '(';
  w[n++] = '?';
  w[n++] = '^';
  if (flags & PRX_MOD_I) w[n++] = 'i';
  if (flags & PRX_MOD_M) w[n++] = 'm';
  if (flags & PRX_MOD_S) w[n++] = 's';
  if (flags & PRX_MOD_X) w[n++] = 'x';
  w[n++] = ':';
  std::memcpy(w + n, body, static_cast<size_t>(len));
  n += len;
  if (flags & PRX_MOD_X) w[n++] = '\n';
  w[n++] = ')';
  *wrappedLen = n;
  return w;
}

int64_t evaluate(XQEPrxInstance* inst, const char* subject, int64_t subjectBytes, const char* pattern,
                 int64_t patternBytes) {
  XQEPrxExt* ext = inst ? inst->ext : prxDefaultExt();
  if (!ext || subjectBytes < 0 || (!subject && subjectBytes > 0)) return 0;
  if (!prxWellFormed(subject, subjectBytes)) return 0;
  PrxInterp* interp = inst ? inst->interp : &ext->debug;
  PrxSession session(interp);
  if (!session.interp()) return 0;
  prxSetRegexDebug(interp);
  XQPool* pool = ext->pool;
  // Receives the inserts of a refusal, which these operations do not report.
  XQEPrxRequest scratch{};
  PrxPattern pat{};
  XQStatus status = prxSplitPattern(pool, pattern, patternBytes, &pat, &scratch, true);
  if (status == 0 && pat.substitution) {
    // The replacement is refused as a compiled one would be.
    SubstNode* program = nullptr;
    if (build_substpgm(pool, pat.repl, pat.repl + pat.replLen, pat.replDelimiter, &program) != 0)
      status = PRX_SUBST_FAILED;
    free_substpgm(pool, program);
  }
  char* text = nullptr;
  int64_t textLen = 0;
  char* doubled = nullptr;
  if (status == 0) status = prxPrepareBody(pool, pat.body, pat.bodyLen, &text, &textLen, &doubled);
  int64_t result = 0;
  if (status == 0) {
    int64_t wrappedLen = 0;
    char* wrapped = wrapBody(pool, text, textLen, pat.flags, &wrappedLen);
    if (wrapped) {
      const PrxEvalKind kind = !pat.substitution ? PRX_EVAL_MATCH
                               : pat.global      ? PRX_EVAL_SUBSTITUTE_ALL
                                                 : PRX_EVAL_SUBSTITUTE;
      result = prxEvaluate(interp, kind, subject, subjectBytes, wrapped, wrappedLen, pat.repl, pat.replLen);
      prxFree(pool, wrapped);
    }
  }
  // Warnings and trace of the evaluation are not kept.
  prxTakeErr(interp, nullptr, 0);
  prxFree(pool, doubled);
  prxReleasePattern(pool, &pat);
  return result;
}

}  // namespace

int64_t prxEvalMatch(XQEPrxInstance* inst, const char* subject, int64_t subjectBytes, const char* pattern,
                     int64_t patternBytes) {
  return evaluate(inst, subject, subjectBytes, pattern, patternBytes);
}

int64_t prxEvalSubstitute(XQEPrxInstance* inst, char** subject, int64_t subjectBytes, const char* pattern,
                          int64_t patternBytes) {
  return evaluate(inst, subject ? *subject : nullptr, subjectBytes, pattern, patternBytes);
}
