// The embedded Perl interpreters.
//
// A croak raised while no exception frame is pushed ends the whole process,
// so every Perl call that can croak runs through protect(). Perl's frame is
// setjmp-based: the functions that run under it hold plain data only, and
// no object with a destructor lives between the push and a jump.
#include <locale.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "interp.h"

#include <EXTERN.h>
#include <perl.h>
#include <perliol.h>
// The compiled program's start class, as Perl's own regular-expression
// extension reads it.
#define PERL_EXT_RE_BUILD
#include <regcomp.h>
#undef PERL_EXT_RE_BUILD

namespace {

// Interpreters are made and destroyed one at a time in the process: their
// first construction sets up Perl's process-wide state.
std::mutex& lifecycleMutex() {
  static std::mutex m;
  return m;
}

// Every signal's disposition, as the process had it before a Perl call
// that may change them: the process start-up ignores SIGFPE, and the
// interpreters' construction and destruction may touch others. The host's
// handlers are the host's: whatever such a call changed is put back.
class SignalDispositions {
 public:
  SignalDispositions() {
    for (int sig = 1; sig < kSignals; ++sig) saved_[sig].ok = sigaction(sig, nullptr, &saved_[sig].action) == 0;
  }
  ~SignalDispositions() {
    for (int sig = 1; sig < kSignals; ++sig) {
      if (!saved_[sig].ok) continue;
      struct sigaction now;
      if (sigaction(sig, nullptr, &now) != 0 || !changed(now, saved_[sig].action)) continue;
      sigaction(sig, &saved_[sig].action, nullptr);
    }
  }
  SignalDispositions(const SignalDispositions&) = delete;
  SignalDispositions& operator=(const SignalDispositions&) = delete;

 private:
  static constexpr int kSignals = 65;
  static bool changed(const struct sigaction& a, const struct sigaction& b) {
    const bool aInfo = (a.sa_flags & SA_SIGINFO) != 0;
    const bool bInfo = (b.sa_flags & SA_SIGINFO) != 0;
    if (aInfo != bInfo || a.sa_flags != b.sa_flags) return true;
    return aInfo ? a.sa_sigaction != b.sa_sigaction : a.sa_handler != b.sa_handler;
  }
  struct Saved {
    struct sigaction action;
    bool ok;
  };
  Saved saved_[kSignals] = {};
};

// Perl's process start-up, once per process. The module stays loaded for
// the life of the process (it is linked not to unload), so this flag and
// libperl's own process state live equally long.
void sysInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    static char arg0[] = "";
    static char* argvArray[] = {arg0, nullptr};
    static char* envArray[] = {nullptr};
    static int argc = 1;
    static char** argv = argvArray;
    static char** env = envArray;
    const SignalDispositions keep;
    PERL_SYS_INIT3(&argc, &argv, &env);
  });
}

// The program the interpreters parse and never run.
char kArg0[] = "";
char kArg1[] = "-e";
char kArg2[] = "0";
char* kArgs[] = {kArg0, kArg1, kArg2, nullptr};

typedef void (*ProtectedFn)(pTHX_ void* arg);

// Runs fn under Perl's exception frame: 0, or the jump code of a croak.
int protect(pTHX_ ProtectedFn fn, void* arg) {
  dJMPENV;
  int ret;
  JMPENV_PUSH(ret);
  if (ret == 0) fn(aTHX_ arg);
  JMPENV_POP;
  return ret;
}

// The length of what the interpreter wrote to the standard-error stream:
// its position. For the buffering layer that a temporary stream has on top
// (when not appending) that is the buffer's file offset and what it holds,
// read here as the layer itself reads it; any other layer is asked.
Off_t errWritten(pTHX_ PerlIO* f) {
  const PerlIOl* top = *f;
  if (top && top->tab == &PerlIO_perlio && !(top->flags & PERLIO_F_APPEND)) {
    const PerlIOBuf* b = reinterpret_cast<const PerlIOBuf*>(top);
    return b->posn + (b->buf ? b->ptr - b->buf : 0);
  }
  return PerlIO_tell(f);
}

// The interpreter bound to the calling thread. Perl's own C code reads it
// from a thread-local variable that binding sets together with the
// thread's key: a load, where the key costs a call. Perl's header declares
// the variable for C only.
#if defined(PERL_THREAD_LOCAL)
}  // namespace
extern "C" {
extern __thread void* PL_current_context;
}
namespace {
inline void* boundContext() { return PL_current_context; }
#else
inline void* boundContext() { return PERL_GET_CONTEXT; }
#endif

void bind(PerlInterpreter* perl) {
  if (boundContext() != perl) PERL_SET_CONTEXT(perl);
}

struct TakeArgs {
  PerlIO* stream;
  char* buf;
  int64_t cap;
  int64_t total;
};

void errLength(pTHX_ void* a) {
  TakeArgs* t = static_cast<TakeArgs*>(a);
  const Off_t end = PerlIO_tell(t->stream);
  t->total = end > 0 ? end : 0;
}

void takeErr(pTHX_ void* a) {
  TakeArgs* t = static_cast<TakeArgs*>(a);
  t->total = 0;
  // The position counts what is still buffered: nothing written, nothing
  // to flush.
  const Off_t end = PerlIO_tell(t->stream);
  if (end <= 0) return;
  PerlIO_flush(t->stream);
  t->total = end;
  PerlIO_seek(t->stream, 0, SEEK_SET);
  int64_t got = 0;
  const int64_t want = end < t->cap ? end : t->cap;
  while (got < want) {
    const SSize_t n = PerlIO_read(t->stream, t->buf + got, static_cast<Size_t>(want - got));
    if (n <= 0) break;
    got += n;
  }
  // Empty the stream: it holds one call's text at most.
  PerlIO_seek(t->stream, 0, SEEK_SET);
  if (ftruncate(PerlIO_fileno(t->stream), 0) != 0) {
    // The next take still reads from the start; only the file's size stays.
  }
}

struct CompileArgs {
  const char* body;
  STRLEN len;
  U32 flags;
  SV* sv;
  REGEXP* rx;
};

void compileBody(pTHX_ void* a) {
  CompileArgs* c = static_cast<CompileArgs*>(a);
  c->sv = newSVpvn_flags(c->body, c->len, SVf_UTF8);
  c->rx = re_compile(c->sv, c->flags);
}

// Frees the call's scalar and the temporaries Perl made during the call
// (a croak leaves its message behind as one).
void releaseCall(pTHX_ void* a) {
  CompileArgs* c = static_cast<CompileArgs*>(a);
  if (c->sv) {
    SV* sv = c->sv;
    c->sv = nullptr;
    SvREFCNT_dec(sv);
  }
  FREETMPS;
}

// Whether every match of the pattern starts with a character of a literal
// text (its start class is one). With no text left to search there is then
// nothing to match, which is also Perl's answer. On this Perl the engine
// never returns when it looks for such a class (case-folded) in an empty
// rest of a UTF-8 subject, so that search is not made.
bool startsWithText(REGEXP* rx) {
  const regexp_internal* ri = RXi_GET(ReANY(rx));
  return ri->regstclass && PL_regkind[OP(ri->regstclass)] == EXACT;
}

// The scalar lets go of the caller's bytes (plain field writes: nothing
// here can raise an error).
void releaseSubject(SV* sv) {
  SvPOK_off(sv);
  SvUTF8_off(sv);
  SvPV_set(sv, nullptr);
  SvCUR_set(sv, 0);
}

struct RunArgs {
  REGEXP* rx;
  char* start;
  char* end;
  char* strbeg;
  SSize_t minend;
  U32 flags;
  SV* sv;
  PerlIO* err;
  I32 matched;
  Off_t written;
};

// One run of the engine under Perl's exception frame: 0, or the jump code
// of a croak. The frame and the run share one function, so that a match
// pays for the frame and nothing around it.
int runProtected(pTHX_ RunArgs* r) {
  dJMPENV;
  int ret;
  JMPENV_PUSH(ret);
  if (ret == 0) {
    // The interpreter's own scalar tells the engine that the subject is
    // UTF-8: it borrows the caller's bytes for the run instead of copying
    // them (a length of 0 means Perl never frees them), so a run costs
    // nothing per byte of subject and makes no Perl value.
    SV* sv = r->sv;
    SvPV_set(sv, r->start);
    SvCUR_set(sv, static_cast<STRLEN>(r->end - r->start));
    SvLEN_set(sv, 0);
    SvPOK_on(sv);
    SvUTF8_on(sv);
    if (r->start != r->end || !startsWithText(r->rx)) {
      // \G stands where this run starts (the resume point, or the current
      // position of a substitution), never for a position kept in the
      // scalar.
      r->matched = Perl_regexec_flags(aTHX_ r->rx, r->start, r->end, r->strbeg, r->minend, sv, nullptr,
                                      r->flags | REXEC_IGNOREPOS);
    }
    // What the run wrote to standard error, under the same frame.
    r->written = errWritten(aTHX_ r->err);
  }
  JMPENV_POP;
  return ret;
}

void freeTemps(pTHX_ void*) { FREETMPS; }

// The fixed programs of the evaluating operations. The caller's text only
// ever reaches them as the values of these variables.
const char kEvalMatch[] = "($XQEPRX::subject =~ m/$XQEPRX::pattern/) ? 1 : 0";
const char kEvalSubstitute[] = "0 + ($XQEPRX::subject =~ s/$XQEPRX::pattern/$XQEPRX::replacement/)";
const char kEvalSubstituteAll[] = "0 + ($XQEPRX::subject =~ s/$XQEPRX::pattern/$XQEPRX::replacement/g)";

struct EvalArgs {
  PrxEvalKind kind;
  const char* subject;
  STRLEN subjectBytes;
  const char* pattern;
  STRLEN patternBytes;
  const char* repl;
  STRLEN replBytes;
  IV result;
};

void setText(pTHX_ const char* name, const char* text, STRLEN len, bool utf8) {
  SV* sv = get_sv(name, GV_ADD);
  sv_setpvn(sv, text ? text : "", text ? len : 0);
  if (utf8) SvUTF8_on(sv);
}

void evalBody(pTHX_ void* a) {
  EvalArgs* e = static_cast<EvalArgs*>(a);
  e->result = 0;
  // The evaluation runs in a scope of its own: what it saves and the
  // temporaries it makes go when it ends.
  ENTER;
  SAVETMPS;
  // An empty subject goes as a byte string, which means the same: on this
  // Perl a case-insensitive look-ahead never returns on an empty UTF-8
  // string.
  setText(aTHX_ "XQEPRX::subject", e->subject, e->subjectBytes, e->subjectBytes > 0);
  setText(aTHX_ "XQEPRX::pattern", e->pattern, e->patternBytes, true);
  setText(aTHX_ "XQEPRX::replacement", e->repl, e->replBytes, true);
  const char* program = e->kind == PRX_EVAL_MATCH        ? kEvalMatch
                        : e->kind == PRX_EVAL_SUBSTITUTE ? kEvalSubstitute
                                                         : kEvalSubstituteAll;
  SV* code = newSVpvn_flags(program, std::strlen(program), SVs_TEMP);
  dSP;
  // eval_sv traps what the program raises; $@ tells.
  const I32 count = eval_sv(code, G_SCALAR);
  SPAGAIN;
  SV* value = count > 0 ? POPs : &PL_sv_undef;
  PUTBACK;
  if (!SvTRUE(ERRSV)) e->result = SvIV(value);
  // The copies of the caller's text do not stay in the interpreter.
  sv_setpvn(get_sv("XQEPRX::subject", GV_ADD), "", 0);
  sv_setpvn(get_sv("XQEPRX::pattern", GV_ADD), "", 0);
  sv_setpvn(get_sv("XQEPRX::replacement", GV_ADD), "", 0);
  FREETMPS;
  LEAVE;
}

void leaveScopes(pTHX_ void* a) {
  const I32 scopes = *static_cast<const I32*>(a);
  while (PL_scopestack_ix > scopes) LEAVE;
  FREETMPS;
}

void freeRegex(pTHX_ void* a) {
  REGEXP* rx = static_cast<REGEXP*>(a);
  pregfree(rx);
  FREETMPS;
}

}  // namespace

bool prxInterpMake(PrxInterp* interp) {
  sysInitOnce();
  std::lock_guard<std::mutex> g(lifecycleMutex());
  const SignalDispositions keep;
  interp->perl = nullptr;
  interp->errStream = nullptr;
  interp->savedErrLayer = nullptr;
  interp->subject = nullptr;
  interp->locale = LC_GLOBAL_LOCALE;

  const locale_t callerLocale = uselocale(static_cast<locale_t>(0));
  // On this Perl the constructor builds the interpreter's locale from the
  // thread's current locale object and consumes that object; hand it the
  // global locale so the caller's own object survives.
  uselocale(LC_GLOBAL_LOCALE);
  PerlInterpreter* my_perl = perl_alloc();
  if (!my_perl) {
    uselocale(callerLocale);
    return false;
  }
  bind(my_perl);
  perl_construct(my_perl);
  const int parsed = perl_parse(my_perl, nullptr, 3, kArgs, nullptr);
  PerlIO* stream = parsed == 0 ? PerlIO_tmpfile() : nullptr;
  interp->locale = uselocale(static_cast<locale_t>(0));
  if (!stream) {
    perl_destruct(my_perl);
    perl_free(my_perl);
    interp->locale = LC_GLOBAL_LOCALE;
    uselocale(callerLocale);
    return false;
  }
  // Standard error writes into the temporary stream from now on: the
  // handle's top layer is replaced by the stream's.
  PerlIO* err = PerlIO_stderr();
  interp->savedErrLayer = *err;
  *err = *stream;
  interp->errStream = stream;
  interp->perl = my_perl;
  // The scalar through which every run hands the engine its subject.
  // Read-only, so that Perl keeps no cache of a subject's character
  // length or positions on it: each run lends it other text.
  SV* subject = newSV_type(SVt_PV);
  SvREADONLY_on(subject);
  interp->subject = subject;
  uselocale(callerLocale);
  return true;
}

void prxInterpDestroy(PrxInterp* interp) {
  if (!interp->perl) return;
  std::lock_guard<std::mutex> g(lifecycleMutex());
  const SignalDispositions keep;
  PerlInterpreter* my_perl = static_cast<PerlInterpreter*>(interp->perl);
  const locale_t callerLocale = uselocale(static_cast<locale_t>(0));
  bind(my_perl);
  // The destructor frees the thread's current locale object: let that be
  // the interpreter's own, never the caller's.
  uselocale(interp->locale);
  PerlIO* err = PerlIO_stderr();
  *err = static_cast<PerlIOl*>(interp->savedErrLayer);
  PerlIO_close(static_cast<PerlIO*>(interp->errStream));
  bind(my_perl);
  SvREFCNT_dec(static_cast<SV*>(interp->subject));
  perl_destruct(my_perl);
  perl_free(my_perl);
  uselocale(callerLocale);
  interp->perl = nullptr;
  interp->errStream = nullptr;
  interp->savedErrLayer = nullptr;
  interp->subject = nullptr;
  interp->locale = LC_GLOBAL_LOCALE;
}

namespace {
// The interpreter of the innermost session of the calling thread.
thread_local PrxInterp* tActive = nullptr;
}  // namespace

PrxSession::PrxSession(PrxInterp* interp) : interp_(interp && interp->perl ? interp : nullptr) {
  if (!interp_) return;
  // The thread's slot, looked up once for the session.
  PrxInterp** active = &tActive;
  outer_ = *active;
  if (outer_ == interp_) {
    nested_ = true;
    return;
  }
  active_ = active;
  bind(static_cast<PerlInterpreter*>(interp_->perl));
#if PERL_VERSION_GE(5, 38, 0) && defined(USE_PERL_SWITCH_LOCALE_CONTEXT)
  callerLocale_ = uselocale(static_cast<locale_t>(0));
  dTHXa(static_cast<PerlInterpreter*>(interp_->perl));
  switch_locale_context();
#else
  // One switch, which also tells what it left.
  callerLocale_ = uselocale(interp_->locale);
#endif
  *active = interp_;
}

PrxSession::~PrxSession() {
  if (!interp_ || nested_) return;
#if PERL_VERSION_GE(5, 38, 0) && defined(USE_PERL_SWITCH_LOCALE_CONTEXT)
  uselocale(callerLocale_);
#else
  // One switch back, which also tells the interpreter's locale object as
  // the call left it: Perl may have replaced it.
  interp_->locale = uselocale(callerLocale_);
#endif
  *active_ = outer_;
  if (outer_) bind(static_cast<PerlInterpreter*>(outer_->perl));
}

void prxSetRegexDebug(PrxInterp* interp) {
  dTHXa(static_cast<PerlInterpreter*>(interp->perl));
  PL_debug = PL_debug | DEBUG_r_FLAG;
}

void* prxCompile(PrxInterp* interp, const char* body, size_t len, uint32_t perlFlags) {
  dTHXa(static_cast<PerlInterpreter*>(interp->perl));
  CompileArgs c = {body, static_cast<STRLEN>(len), static_cast<U32>(perlFlags), nullptr, nullptr};
  const int ret = protect(aTHX_ compileBody, &c);
  protect(aTHX_ releaseCall, &c);
  return ret == 0 ? c.rx : nullptr;
}

int prxExec(PrxInterp* interp, void* rx, const char* start, const char* end, const char* strbeg, int64_t minend,
            uint32_t flags, int64_t* offsets, int32_t groups, int32_t* lastParen, int64_t* errBytes) {
  dTHXa(static_cast<PerlInterpreter*>(interp->perl));
  RunArgs run = {static_cast<REGEXP*>(rx),
                 const_cast<char*>(start),
                 const_cast<char*>(end),
                 const_cast<char*>(strbeg),
                 static_cast<SSize_t>(minend),
                 static_cast<U32>(flags),
                 static_cast<SV*>(interp->subject),
                 static_cast<PerlIO*>(interp->errStream),
                 0,
                 0};
  const int ret = runProtected(aTHX_ &run);
  releaseSubject(run.sv);
  if (PL_tmps_ix > PL_tmps_floor) protect(aTHX_ freeTemps, nullptr);
  if (ret != 0) {
    *errBytes = -1;
    return -1;
  }
  *errBytes = run.written > 0 ? run.written : 0;
  if (!run.matched) return 0;
  const regexp_paren_pair* offs = RX_OFFS(run.rx);
  // A match never starts before the run does (a \G further into the
  // pattern lets the engine begin earlier): such a match is none.
  if (offs[0].start < start - strbeg) return 0;
  const int32_t last = static_cast<int32_t>(RX_LASTPAREN(run.rx));
  // Groups after the last one that took part are unset, whatever Perl left
  // in their places.
  const int32_t set = last < groups ? last : groups;
  int64_t* o = offsets;
  int32_t i = 0;
  for (; i <= set; ++i, o += 3) {
    const SSize_t s = offs[i].start, e = offs[i].end;
    const bool took = s != -1 && e != -1;
    o[0] = took ? s : -1;
    o[1] = took ? e : -1;
  }
  for (; i <= groups; ++i, o += 3) o[0] = o[1] = -1;
  if (lastParen) *lastParen = last;
  return 1;
}

int64_t prxEvaluate(PrxInterp* interp, PrxEvalKind kind, const char* subject, int64_t subjectBytes,
                    const char* pattern, int64_t patternBytes, const char* repl, int64_t replBytes) {
  dTHXa(static_cast<PerlInterpreter*>(interp->perl));
  EvalArgs e = {kind,
                subject,
                static_cast<STRLEN>(subjectBytes > 0 ? subjectBytes : 0),
                pattern,
                static_cast<STRLEN>(patternBytes > 0 ? patternBytes : 0),
                repl,
                static_cast<STRLEN>(replBytes > 0 ? replBytes : 0),
                0};
  const I32 scopes = PL_scopestack_ix;
  const int ret = protect(aTHX_ evalBody, &e);
  // An error outside the trapped evaluation jumped past the scope's end.
  if (ret != 0) protect(aTHX_ leaveScopes, const_cast<I32*>(&scopes));
  return ret == 0 ? static_cast<int64_t>(e.result) : 0;
}

void prxFreeRegex(PrxInterp* interp, void* rx) {
  if (!rx || !interp->perl) return;
  dTHXa(static_cast<PerlInterpreter*>(interp->perl));
  protect(aTHX_ freeRegex, rx);
}

int32_t prxGroupCount(void* rx) {
  return static_cast<int32_t>(RX_NPARENS(static_cast<REGEXP*>(rx)));
}

int64_t prxErrLength(PrxInterp* interp) {
  if (!interp->perl || !interp->errStream) return 0;
  dTHXa(static_cast<PerlInterpreter*>(interp->perl));
  TakeArgs t = {static_cast<PerlIO*>(interp->errStream), nullptr, 0, 0};
  if (protect(aTHX_ errLength, &t) != 0) return 0;
  return t.total;
}

int64_t prxTakeErr(PrxInterp* interp, char* buf, int64_t cap) {
  if (!interp->perl || !interp->errStream) return 0;
  dTHXa(static_cast<PerlInterpreter*>(interp->perl));
  TakeArgs t = {static_cast<PerlIO*>(interp->errStream), buf, buf ? cap : 0, 0};
  if (protect(aTHX_ takeErr, &t) != 0) return 0;
  return t.total;
}
