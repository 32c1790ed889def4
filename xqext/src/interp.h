// The embedded Perl interpreters: making and destroying them, binding one to
// the calling thread for a call, capturing what it writes to standard error,
// and the Perl calls of the extension, each under Perl's exception frame.
#pragma once

#include "xqeprx.h"

// Makes an interpreter on the calling thread: allocate, bind, construct,
// parse the program "0" (never run), and send its standard error into a
// temporary stream. The thread's locale is left as it was. On failure the
// holder keeps no interpreter and the result is false.
bool prxInterpMake(PrxInterp* interp);
// Puts standard error back, closes the stream, destructs and frees. Safe on
// a holder without an interpreter.
void prxInterpDestroy(PrxInterp* interp);

// One call's hold on an interpreter: binds it to the calling thread and
// gives the thread the interpreter's locale; the destructor gives the
// thread its own locale back. Lives outside every exception frame. A
// session inside another on the same interpreter changes nothing; one on
// another interpreter binds the outer one again when it ends.
class PrxSession {
 public:
  explicit PrxSession(PrxInterp* interp);
  ~PrxSession();
  PrxSession(const PrxSession&) = delete;
  PrxSession& operator=(const PrxSession&) = delete;
  PrxInterp* interp() const { return interp_; }

 private:
  PrxInterp* interp_;
  PrxInterp* outer_ = nullptr;
  PrxInterp** active_ = nullptr;  // the thread's slot of its innermost session
  bool nested_ = false;
  locale_t callerLocale_ = LC_GLOBAL_LOCALE;
};

// Sets Perl's regular-expression debugging flag (-Dr) on the interpreter.
void prxSetRegexDebug(PrxInterp* interp);

// Compiles a UTF-8 pattern body with Perl's compile flags. Returns the
// compiled pattern, or null when Perl raised an error.
void* prxCompile(PrxInterp* interp, const char* body, size_t len, uint32_t perlFlags);
// Runs a compiled pattern on the bound interpreter from start to end, with
// strbeg the beginning of the subject (well-formed UTF-8 from strbeg to
// end; strbeg <= start <= end). \G stands at start, and a match that would
// begin before start is none. 1 matched, 0 not, -1 Perl raised an error.
// On a match, offsets (groups + 1 entries of three words: start, end,
// spare) receive the byte offsets from strbeg of the whole match and each
// group (-1 for a group that took no part), and *lastParen the last group.
// *errBytes receives what the interpreter has written to standard error
// since the last take (-1 after an error: unknown).
int prxExec(PrxInterp* interp, void* rx, const char* start, const char* end, const char* strbeg, int64_t minend,
            uint32_t flags, int64_t* offsets, int32_t groups, int32_t* lastParen, int64_t* errBytes);

// What the evaluating operations run: the subject bound to a variable, the
// pattern (a body with its modifiers as an inline group) and the
// replacement bound to two others, applied by a fixed program.
enum PrxEvalKind { PRX_EVAL_MATCH, PRX_EVAL_SUBSTITUTE, PRX_EVAL_SUBSTITUTE_ALL };
// The integer value of the evaluation; 0 when it failed. The caller has
// bound the interpreter.
int64_t prxEvaluate(PrxInterp* interp, PrxEvalKind kind, const char* subject, int64_t subjectBytes,
                    const char* pattern, int64_t patternBytes, const char* repl, int64_t replBytes);

// Frees a compiled pattern on its interpreter.
void prxFreeRegex(PrxInterp* interp, void* rx);
// Number of capture groups of a compiled pattern.
int32_t prxGroupCount(void* rx);

// What the interpreter wrote to standard error during the call: with
// croaked, its first line becomes the first detail insert and the result is
// 0x9A3FF016 (else 0); the whole text goes to the request's trace area when
// it fits in the room left there. Costs nothing when nothing was written,
// and never more than the text written, whatever the trace area's size.
// pending is what prxExec reported written, or -1 to ask the interpreter.
XQStatus prxCaptureErr(PrxInterp* interp, XQEPrxRequest* req, bool croaked, int64_t pending = -1);

// Bytes the interpreter wrote to standard error since the last take.
int64_t prxErrLength(PrxInterp* interp);
// Standard-error text the interpreter wrote since the last take: copies up
// to cap bytes into buf, returns the whole length written, and empties the
// stream so that it never grows beyond one call's text.
int64_t prxTakeErr(PrxInterp* interp, char* buf, int64_t cap);
