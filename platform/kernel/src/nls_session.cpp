// The session encoding: the client encoding slot answers it, and the locale
// block's session words hold its transcoders towards and from XQChar text.
// Also the national-language factory towards XQChar text, and the number
// services' printf-style double formatter.
#include "internal.h"
#include "nls_basic.h"
#include "xq/nls.h"

using namespace xq;

namespace xqk {

namespace {

struct SessionState {
  int32_t encoding = XQ_ENC_UTF8;
  int towardsWord = 1;  // 1-based word of the session words, 0: none
  int fromWord = 1;
  XQTranscoder* towards = nullptr;  // session encoding to XQChar
  XQTranscoder* from = nullptr;     // XQChar to the session encoding
  DestroyFn previousDestroy = nullptr;
};
SessionState* g_session = nullptr;

void clearWords() {
  if (!g_kernel) return;
  for (int i = 0; i < LOCALE_BLOCK_SESSION_TO_XQCHAR_WORDS; ++i)
    K().localeBlock[LOCALE_BLOCK_SESSION_TO_XQCHAR + i] = nullptr;
  for (int i = 0; i < LOCALE_BLOCK_SESSION_FROM_XQCHAR_WORDS; ++i)
    K().localeBlock[LOCALE_BLOCK_SESSION_FROM_XQCHAR + i] = nullptr;
}

void placeTranscoders(SessionState& s) {
  clearWords();
  if (s.towardsWord >= 1 && s.towardsWord <= LOCALE_BLOCK_SESSION_TO_XQCHAR_WORDS)
    K().localeBlock[LOCALE_BLOCK_SESSION_TO_XQCHAR + s.towardsWord - 1] = s.towards;
  if (s.fromWord >= 1 && s.fromWord <= LOCALE_BLOCK_SESSION_FROM_XQCHAR_WORDS)
    K().localeBlock[LOCALE_BLOCK_SESSION_FROM_XQCHAR + s.fromWord - 1] = s.from;
}

// The option store names the session encoding too, as the kernel's
// "XQNLS.LQX_SESSION_CEI".
void remake(SessionState& s) {
  releaseTranscoder(s.towards);
  releaseTranscoder(s.from);
  s.towards = makeTranscoder(s.encoding, XQ_ENC_XQCHAR, true);
  s.from = makeTranscoder(XQ_ENC_XQCHAR, s.encoding, true);
  placeTranscoders(s);
  setOptionInt64("XQNLS.LQX_SESSION_CEI", s.encoding);
}

XQStatus clientEncoding(XQNLS*, int32_t* encoding) {
  if (!encoding) return XQS_INVALID;
  *encoding = g_session ? g_session->encoding : XQ_ENC_UTF8;
  return 0;
}

XQTranscoder* tpCreateToXQChar(XQNLS*, int32_t sourceEncoding, uint64_t, XQJnl*) {
  record("tp.create " + std::to_string(sourceEncoding) + ">" + std::to_string(XQ_ENC_XQCHAR));
  if (factoryFails("xqnlsTPCreateToXQChar")) return nullptr;
  return makeTranscoder(sourceEncoding, XQ_ENC_XQCHAR, false);
}

XQStatus destroySession(void* nls) {
  SessionState* s = g_session;
  if (!s) return 0;
  g_session = nullptr;
  clearWords();
  releaseTranscoder(s->towards);
  releaseTranscoder(s->from);
  const DestroyFn previous = s->previousDestroy;
  delete s;
  return previous ? previous(nls) : 0;
}

}  // namespace

void installNlsSession(void** nls) {
  auto* s = new SessionState;
  s->previousDestroy = reinterpret_cast<DestroyFn>(nls[OBJ_DESTROY]);
  g_session = s;
  remake(*s);
  nls[NLS_CLIENT_ENCODING] = reinterpret_cast<void*>(clientEncoding);
  nls[NLS_TP_CREATE_TO_XQCHAR] = reinterpret_cast<void*>(tpCreateToXQChar);
  nls[OBJ_DESTROY] = reinterpret_cast<void*>(destroySession);
  auto numbers = reinterpret_cast<NlsNumberServicesFn>(nls[NLS_NUMBER_SERVICES]);
  if (XQNumberServices* services = numbers ? numbers(nullptr) : nullptr) installPrintfDouble(*services);
}

void setSessionEncoding(int32_t encoding) {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  if (!g_session || !transcodable(encoding, XQ_ENC_XQCHAR)) return;
  g_session->encoding = encoding;
  remake(*g_session);
}

void setSessionTranscoderWords(int towardsXQChar, int fromXQChar) {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  if (!g_session) return;
  g_session->towardsWord = towardsXQChar;
  g_session->fromWord = fromXQChar;
  placeTranscoders(*g_session);
}

}  // namespace xqk
