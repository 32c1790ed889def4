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

// Which interpreter serves a call: the instance's; without one the debug
// interpreter for a debug request, else the normal one.
PrxInterp* prxChooseInterp(XQEPrxExt* ext, XQEPrxInstance* inst, bool debug);

// One call's hold on an interpreter: binds it to the calling thread and
// gives the thread the interpreter's locale; the destructor gives the
// thread its own locale back. Lives outside every exception frame.
class PrxSession {
 public:
  explicit PrxSession(PrxInterp* interp);
  ~PrxSession();
  PrxSession(const PrxSession&) = delete;
  PrxSession& operator=(const PrxSession&) = delete;
  PrxInterp* interp() const { return interp_; }

 private:
  PrxInterp* interp_;
  locale_t callerLocale_;
};

// Sets Perl's regular-expression debugging flag (-Dr) on the interpreter.
void prxSetRegexDebug(PrxInterp* interp);

// Compiles a UTF-8 pattern body with Perl's compile flags. Returns the
// compiled pattern, or null when Perl raised an error.
void* prxCompile(PrxInterp* interp, const char* body, size_t len, uint32_t perlFlags);
// Frees a compiled pattern on its interpreter.
void prxFreeRegex(PrxInterp* interp, void* rx);
// Number of capture groups of a compiled pattern.
int32_t prxGroupCount(void* rx);

// Standard-error text the interpreter wrote since the last take: copies up
// to cap bytes into buf, returns the whole length written, and empties the
// stream so that it never grows beyond one call's text.
int64_t prxTakeErr(PrxInterp* interp, char* buf, int64_t cap);
