// Connections: opening through the server-client extension (password,
// authinfo and host list rules), copying into a new session, closing,
// stopping the running action, destroying, and the typed client options.
#include "connection.h"

#include <cstring>
#include <string>

#include "plov_host.h"
#include "xq/ext.h"
#include "xq/log.h"
#include "xq/nls.h"
#include "xq/utf8num.h"
#include "zelz.h"
#include "zelz_kernel.h"

using namespace xq;
using namespace zel;

namespace {

// Opens, copies, closes, stops and destroys connections, and reads and writes their typed client
// options. An open starts with a frame from constructWithError, passes through openBody, which
// moves the frame into a connection allocated in its own pool, and ends in openConnection, which
// loads the extensions, prepares the credentials and host names, and connects. After the frame has
// moved, each failed step is undone by zelConnectionDestroy, which therefore has to accept a
// half-filled connection. Failures of an open are written to the report header, because the
// connection itself is gone by the time the caller looks. The option functions work on rows held
// inside the connection and share one lookup, findOption.
const Kind kConnectionKind = {"connection", "ZELConnection", U"ZELConnection", "ZELConnection IO",
                              "ZELConnection pool"};

// A longer locale value is cut to this many bytes. The buffer in openConnection has one more byte,
// which stays zero and ends the text.
constexpr size_t kLocaleChars = 15;
constexpr char kProtectedPrefix[] = "{ZOV002}";
// 11 characters; together with the closing "}}" the smallest token is 13 long, which is why the
// tests below ask for more than 13.
constexpr char kAuthinfoPrefix[] = "authinfo={{";
constexpr XQStatus kAuthinfoFailed = 0x803FC002;
constexpr XQStatus kHostListRefused = 1;  // no names, or more than ZEL_HOST_NAMES
constexpr uint32_t kConvertFlags = 0x2000;
// A stored option value of -666 gives the same result as a failed lookup, so the number alone does
// not prove a failure.
constexpr int32_t kFailedInt = -666;
constexpr double kFailedDouble = -666.0;

// strncmp stops at the end of a short text, so a text shorter than the prefix is simply no match.
bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The extra zero-filled byte ends the copy, so the source needs no terminator and may be a slice
// of a longer text. Null means that the allocation failed; a length of 0 gives an empty text, not
// null.
char* copyText(XQPool* pool, const char* text, size_t len) {
  auto* out = static_cast<char*>(zelz::poolAlloc(pool, len + 1, POOL_ZERO_FILL));
  if (out && len) std::memcpy(out, text, len);
  return out;
}

// Overwrites the text up to its terminator before giving the block back, so that a password does
// not stay readable in freed pool memory.
void blankAndFree(XQPool* pool, char* text) {
  if (!text) return;
  std::memset(text, ' ', std::strlen(text));
  zelz::poolFree(pool, text);
}

// The name length is passed in characters, without the terminator. Callers test the result for
// null and report ZEL_EXT_LOAD themselves.
XQ_EXT_S* loadExtension(XQHndlp h, const char32_t* name, XQJnl* jnl) {
  return service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, wide(name), int64_t(std::char_traits<char32_t>::length(name)),
                                                      jnl);
}

// A UTF-8 text as an XQChar insert, in `pool` (an empty text when it cannot be converted).
const XQChar* insertText(XQPool* pool, const char* text) {
  XQChar* out = nullptr;
  int64_t n = 0;
  if (!text || zelzCvtToXQChar(pool, text, int64_t(std::strlen(text)), &out, &n) != 0 || !out) return wide(U"");
  return out;
}

// A whole text as a 64-bit integer, read with the connection's locale (or,
// when that locale offers no number services, the kernel's shared ones).
XQStatus toInt64(const ZELConnection* c, const char* text, size_t len, int64_t* value) {
  auto* svc = reinterpret_cast<XQNumberServices*>(c->hdr.locale);
  if (!svc || !svc->slot[U8_PARSE_LONG]) {
    XQNLS* nls = nlsObject(handleOf(c));
    auto fn = nls ? reinterpret_cast<NlsNumberServicesFn>(words(nls)[NLS_NUMBER_SERVICES]) : nullptr;
    svc = fn ? reinterpret_cast<XQNumberServices*>(fn(nls)) : nullptr;
  }
  int64_t used = 0;
  XQStatus status = xqzsu8ToLong(svc, text, int64_t(len), kConvertFlags, value, &used);
  if (status == 0 && used != int64_t(len)) status = ZELZ_INVALID;  // "12x" is not a number
  return status;
}

// The pieces of `text` split at `delimiters` by the string extension, each
// non-empty one copied into the pool, at most `max`. False on a failure.
bool splitInto(ZELConnection* c, const char* text, size_t len, const char* const* delimiters, int32_t count,
               int max, char** out, int* n) {
  auto split = c->str->splitText;
  XQStringPiece* pieces = nullptr;
  int64_t pieceCount = 0;
  // *n is first written after a successful split, so callers must start their counter at 0 to be
  // able to free by it after a failure.
  if (!split || split(c->str, c->hdr.pool, text, int64_t(len), delimiters, count, &pieces, &pieceCount) != 0)
    return false;
  *n = 0;
  // Reaching max ends the loop and still counts as success; the remaining pieces are dropped. A
  // caller that must notice too many pieces has to ask for one more than it accepts, as the host
  // list does.
  bool ok = true;
  for (int64_t i = 0; i < pieceCount && *n < max && ok; ++i) {
    // Two blanks in a row, or a delimiter at either end, give empty pieces. Skipping them keeps
    // the filled entries of out next to each other from index 0.
    if (pieces[i].len <= 0) continue;
    out[*n] = copyText(c->hdr.pool, pieces[i].text, size_t(pieces[i].len));
    // A failed copy is not counted, so out[0] to out[*n - 1] are always valid blocks that the
    // caller owns.
    ok = out[*n] != nullptr;
    *n += ok;
  }
  zelz::poolFree(c->hdr.pool, pieces);
  return ok;
}

// Carries the arguments of an open through the single pointer that the kernel call hands to
// openBody. The result stays null unless the open reaches its end.
struct OpenArgs {
  const char* hosts;
  int port;
  const char* user;
  const char* password;
  const char* options;
  // Points at the caller's own frame, so the caller can see whether the parts were taken over.
  Frame* frame;
  // Lies outside the new connection and so keeps the error text after a failed connection is
  // destroyed.
  ZELHeader* report;
  ZELConnection* result;
};

// Steps 2 onwards of an open on a connection whose frame is filled; the
// status goes into the report's last-error text.
bool openConnection(ZELConnection* c, OpenArgs* a) {
  // A failing step returns at once and releases nothing that is already stored in the connection;
  // openBody destroys the whole object instead. The order matters: the string extension must be
  // loaded before the token and the host list are split, and both are needed for the connect
  // record.
  XQHndlp h = handleOf(c);
  XQPool* pool = c->hdr.pool;
  // Returns false so that a step can report and leave in one statement.
  auto fail = [&](XQStatus status, const XQChar* insert = nullptr) {
    setLastError(a->report, status, insert);
    return false;
  };
  // A null or empty argument leaves the field null, as the connection comes zero-filled. Empty
  // hosts are therefore not an error here, but end later as a list of 0 names.
  if (a->hosts && a->hosts[0] && !(c->hosts = copyText(pool, a->hosts, std::strlen(a->hosts))))
    return fail(ZEL_NOMEM, wide(U"hostname"));
  if (a->user && a->user[0] && !(c->user = copyText(pool, a->user, std::strlen(a->user))))
    return fail(ZEL_NOMEM, wide(U"username"));
  c->port = a->port;

  if (a->password) {
    c->idring = reinterpret_cast<XQIdringExt*>(loadExtension(h, U"xqidring", c->hdr.jnl));
    if (!c->idring) return fail(ZEL_EXT_LOAD, wide(U"xqidring"));
    const size_t len = std::strlen(a->password);
    // These texts are stored as given: one that already has the protected prefix and something
    // after it, an authinfo token, and a password without a user. The length test matters:
    // "{ZOV002}" alone is 8 characters long, so it counts as an ordinary password.
    const bool keep = (len > 8 && startsWith(a->password, kProtectedPrefix)) ||
                      (len > 13 && startsWith(a->password, kAuthinfoPrefix)) || !c->user;
    if (!keep) {
      char* protectedText = nullptr;
      int64_t protectedLen = 0;
      XQIdringProtectFn protect = c->idring->ops ? c->idring->ops->protect : nullptr;
      if (protect &&
          protect(&c->idring->hdr, a->password, int64_t(len), &protectedText, &protectedLen, kXQIdringModeServer,
                  a->report->jnl) == 0 &&
          protectedText) {
        // The result came from the extension and goes back through the kernel's free service, not
        // to the pool. It is blanked and freed before the copy is tested, so the out-of-memory
        // return leaves nothing behind.
        c->password = copyText(pool, protectedText, size_t(protectedLen));
        std::memset(protectedText, ' ', size_t(protectedLen));
        service<FreeFn>(h, K_FREE)(h, protectedText);
        if (!c->password) return fail(ZEL_NOMEM, wide(U"password"));
      }
    }
    // Still without a copy when the text is to be kept as given, or when the protect call was not
    // available or gave no result.
    if (!c->password && !(c->password = copyText(pool, a->password, len))) return fail(ZEL_NOMEM, wide(U"password"));
  }

  // Option values are used by pointer and length, so each one is copied with its length rather
  // than as a terminated text.
  const char* value = nullptr;
  size_t valueLen = 0;
  char locale[kLocaleChars + 1] = {};
  int64_t nworkers = 0;
  if (optionValue(c->hdr.options, "session", &value, &valueLen) && valueLen > 0 &&
      !(c->session = copyText(pool, value, valueLen)))
    return fail(ZEL_NOMEM, wide(U"session"));
  // The locale lives only in this local buffer, for the connect record and the message about a
  // refused locale. A value of 20 characters is cut to its first 15.
  if (optionValue(c->hdr.options, "locale", &value, &valueLen) && valueLen > 0)
    std::memcpy(locale, value, valueLen < kLocaleChars ? valueLen : kLocaleChars);
  if (optionValue(c->hdr.options, "nworkers", &value, &valueLen) && valueLen > 0) {
    // A text such as "4x" can leave 4 behind although toInt64 refuses it, so the number is set
    // back to 0. A bad value does not fail the open.
    if (toInt64(c, value, valueLen, &nworkers) != 0) nworkers = 0;
  }

  // Each slot is the address of a field in the connection. Extensions loaded before a failing one
  // are thus already where zelConnectionDestroy finds them.
  struct {
    const char32_t* name;
    XQ_EXT_S** slot;
  } loads[] = {{U"xqctb", &c->ctb}, {U"xqeavl", &c->eavl}, {U"xqezx", &c->ezx},
               {U"xqcal", reinterpret_cast<XQ_EXT_S**>(&c->cal)}};
  for (auto& l : loads)
    if (!(*l.slot = loadExtension(h, l.name, c->hdr.jnl))) return fail(ZEL_EXT_LOAD, wide(l.name));
  uint64_t attrs[kXQCalAttrWords] = {};
  // Needs the extension loaded just above, whose own function creates the connection object.
  // Nothing is connected yet; that is done with the connect record further down.
  c->calConn = c->cal->createConnection(&c->cal->hdr, attrs, c->hdr.jnl, "plov");
  if (!c->calConn) return fail(ZEL_EXT_OBJECT, wide(U"xqCal"));
  c->responseEvent = service<EventCreateFn>(h, K_EVENT_CREATE)(h, nullptr, c->hdr.jnl, "ZEL Response Event");
  if (!c->responseEvent) return fail(ZEL_EXT_OBJECT, wide(U"xqCal"));
  c->str = reinterpret_cast<XQStringExt*>(loadExtension(h, U"xqstring", c->hdr.jnl));
  if (!c->str) return fail(ZEL_EXT_LOAD, wide(U"xqString"));

  // The defaults are shared by all connections, so each gets its own rows. String texts are copied
  // too, because zelConnectionSetStringOption frees the old text into this connection's pool and
  // must not be given a shared one.
  std::memcpy(c->options, ZELConnectionOptions, sizeof c->options);
  for (auto& row : c->options)
    if (row.type == ZEL_OPTION_STRING && row.value.text &&
        !(row.value.text = copyText(pool, row.value.text, std::strlen(row.value.text))))
      return fail(ZEL_NOMEM, wide(U"options"));

  // An authinfo token travels as its parts, in place of the password.
  const size_t pwLen = c->password ? std::strlen(c->password) : 0;
  // Finds the token only because the password step stored it unchanged. With more than 13
  // characters the prefix and the closing braces cannot overlap.
  if (pwLen > 13 && startsWith(c->password, kAuthinfoPrefix) && std::strcmp(c->password + pwLen - 2, "}}") == 0) {
    static const char* const delimiters[] = {"{{", "}{", "}}"};
    // sizeof counts the terminator, so this is 12 - 3 = 9, the index of the first brace.
    // "authinfo={{a}{b}}" is split from "{{a}{b}}" and gives the two parts "a" and "b"; the empty
    // pieces at both ends are skipped.
    const size_t skip = sizeof kAuthinfoPrefix - 3;  // the token starts at "{{"
    c->authinfo = static_cast<char**>(zelz::poolAlloc(pool, ZEL_AUTHINFO_PARTS * sizeof(char*), POOL_ZERO_FILL));
    int n = 0;
    if (!c->authinfo || !splitInto(c, c->password + skip, pwLen - skip, delimiters, 3, ZEL_AUTHINFO_PARTS,
                                   c->authinfo, &n)) {
      setLastError(a->report, kAuthinfoFailed);
      return false;
    }
    c->authinfoCount = n;
  }

  // Host names, each a copy while the connect lasts.
  char* names[ZEL_HOST_NAMES + 1] = {};
  int nNames = 0;
  auto freeNames = [&] {
    for (int i = 0; i < nNames; ++i) zelz::poolFree(pool, names[i]);
  };
  static const char* const blank[] = {" "};
  if (c->hosts && !splitInto(c, c->hosts, std::strlen(c->hosts), blank, 1, ZEL_HOST_NAMES + 1, names, &nNames)) {
    freeNames();
    return fail(ZEL_NOMEM, wide(U"hostname"));
  }
  XQStatus status = 0;
  // A connection without hosts never ran the split and has 0 names. The refusal then takes the
  // same path as a failed connect, so the message shows the hosts and the port.
  if (nNames == 0 || nNames > ZEL_HOST_NAMES) {
    status = kHostListRefused;  // refused before any host is contacted
  } else {
    // The record only borrows its pointers: to the name copies, to texts of the connection and to
    // the local locale buffer. They all have to stay valid until the connect call returns.
    XQCalConnectRecord rec{};
    rec.hosts = const_cast<const char**>(names), rec.hostCount = nNames;
    rec.user = c->user;
    // Either the password or the authinfo parts are sent, never both.
    rec.password = c->authinfoCount ? nullptr : c->password;
    rec.port = c->port;
    rec.session = c->session;
    rec.locale = locale[0] ? locale : nullptr;
    rec.nworkers = nworkers;
    rec.authinfo = const_cast<const char**>(c->authinfo), rec.authinfoCount = c->authinfoCount;
    status = xqcalOp<XQCalConnectFn>(c->calConn, kXQCalConnect)(c->calConn, &rec);
  }
  // Freed whatever the outcome; the messages below use c->hosts, which is the unsplit list.
  freeNames();
  // A refused locale gets its own message with the value that was sent, which may be the shortened
  // one. Any other failure is reported with hosts and port.
  if (status == kXQCalLocaleRefused) return fail(ZEL_LOCALE_REJECTED, insertText(pool, locale));
  if (status != 0) {
    setLastError(a->report, ZEL_CONNECT, insertText(pool, c->hosts), c->port);
    return false;
  }

  *xqcalFlagWord(c->calConn) &= ~kXQCalFlagResponseFired;
  // The fired flag and the event are both cleared before arming, so that a state left from
  // connecting is not taken for a new response.
  slotFn<EventResetFn>(c->responseEvent, EVENT_RESET)(c->responseEvent);
  xqcalOp<XQCalRearmFn>(c->calConn, kXQCalRearm)(c->calConn);
  if (xqcalOp<XQCalArmFn>(c->calConn, kXQCalArmResponseEvent)(c->calConn, c->responseEvent) != 0)
    return fail(ZEL_RESPONSE_EVENT);
  // The id reported by the connection replaces the one asked for in the options. The old copy
  // could not be freed earlier, as the connect record pointed at it.
  const char* reported = xqcalOp<XQCalTextFn>(c->calConn, kXQCalGetSessionId)(c->calConn);
  zelz::poolFree(pool, c->session);
  c->session = nullptr;
  if (reported && !(c->session = copyText(pool, reported, std::strlen(reported))))
    return fail(ZEL_NOMEM, wide(U"session"));
  // Set as the last step, so a connection that failed to open never carries a type name.
  c->hdr.typeName = kConnectionKind.typeName;
  return true;
}

// Who owns the journal, IO and locale changes half-way. Until the frame is emptied a failure must
// release them with releaseParts; after that they belong to the connection and
// zelConnectionDestroy releases them.
int64_t openBody(void* p) {
  auto* a = static_cast<OpenArgs*>(p);
  Frame& frame = *a->frame;
  XQPool* pool = service<PoolCreateFn>(frame.h, K_POOL_CREATE)(frame.h, &poolParms, frame.jnl, kConnectionKind.poolName);
  if (!pool) {
    setLastError(a->report, ZEL_POOL_CREATE, wide(U"PLOV"));
    releaseParts(frame);
    return ZEL_POOL_CREATE;
  }
  auto* c = static_cast<ZELConnection*>(zelz::poolAlloc(pool, sizeof(ZELConnection), POOL_ZERO_FILL));
  if (!c) {
    setLastError(a->report, ZEL_NOMEM, wide(U"ZEL connection"));
    destroyObject(pool);
    releaseParts(frame);
    return ZEL_NOMEM;
  }
  c->hdr.pool = pool;
  // The handle has to be stored before any later failure, because zelConnectionDestroy reads it
  // from here.
  c->hdr.reserved[0] = frame.h;
  c->hdr.jnl = frame.jnl, c->hdr.io = frame.io, c->hdr.locale = frame.locale;
  // Clears the caller's frame through the reference. zelConnectionOpenWithError then finds no
  // journal in it and does not release the same parts a second time.
  frame = Frame{};
  // Trailing blanks are dropped: "session=x" followed by two blanks is 11 long and is kept as 9. A
  // text of blanks only becomes an empty text, not null.
  if (a->options && a->options[0]) {
    size_t len = std::strlen(a->options);
    while (len > 0 && a->options[len - 1] == ' ') --len;
    if (!(c->hdr.options = copyText(pool, a->options, len))) {
      setLastError(a->report, ZEL_NOMEM, wide(U"soptions"));
      zelConnectionDestroy(c);
      return ZEL_NOMEM;
    }
  }
  if (!openConnection(c, a)) {
    zelConnectionDestroy(c);
    return 1;
  }
  a->result = c;
  return 0;
}

// The row of `name`, or null with 0x89FFF828 (unknown) or 0x89FFF829 (of
// another type) in the last-error text.
ZELConnectionOption* findOption(ZELConnection* c, const char* name, int32_t type, XQStatus* status) {
  *status = 0;
  for (auto& row : c->options) {
    // Rows without a name are unused. A null name matches nothing and ends as an unknown option.
    if (!row.name || !name || std::strcmp(row.name, name) != 0) continue;
    // The type has to match exactly; an int32 option cannot be reached through the int64
    // functions.
    if (row.type == type) return &row;
    *status = ZEL_OPTION_TYPE;
    // The first row with the name decides, and its type status must survive the test below.
    break;
  }
  if (!*status) *status = ZEL_UNKNOWN_OPTION;
  // Only the failure path gets here. The temporary pool holds the converted name and must live
  // until setLastError has used it.
  Morph morph(handleOf(c));
  zelz::TempPool temp;
  setLastError(&c->hdr, *status, insertText(temp.get(), name));
  return nullptr;
}

// A setter of the option family: no connection gives 0, a missing or
// mistyped row its status.
template <class Set>
int setOption(ZELConnection* c, const char* name, int32_t type, Set set) {
  if (!c) return 0;
  XQStatus status;
  ZELConnectionOption* row = findOption(c, name, type, &status);
  return row ? set(row) : int(status);
}

// A getter of the option family: the failure result without a connection or row.
template <class T, class Get>
T getOption(ZELConnection* c, const char* name, int32_t type, T failed, Get get) {
  if (!c) return failed;
  XQStatus status;
  ZELConnectionOption* row = findOption(c, name, type, &status);
  return row ? T(get(row)) : failed;
}

// The caller must have checked that calConn is there. *status is written only on a failure, so it
// has to be set to 0 before the call.
void closeCal(ZELConnection* c, XQStatus* status) {
  c->hdr.lastError[0] = '\0';
  if (xqcalOp<XQCalCloseFn>(c->calConn, kXQCalClose)(c->calConn) != 0) *status = ZEL_CLOSE;
}

}  // namespace

// Leaves the last-error text alone, unlike the exported getter, and gives 0 for a row of another
// type too. Both the connection and the name must be non-null.
int zel::booleanOption(const ZELConnection* c, const char* name) {
  for (const auto& row : c->options)
    if (row.name && row.type == ZEL_OPTION_BOOLEAN && std::strcmp(row.name, name) == 0) return row.value.i32;
  return 0;
}

extern "C" {

// Three rows are filled; the other seven are zero, so their null names make the lookups pass over
// them. No row has a setter, so setting one of these options just stores its value.
const ZELConnectionOption ZELConnectionOptions[ZEL_CONNECTION_OPTION_ROWS] = {
    {"print_messages", ZEL_OPTION_BOOLEAN, 0, {.i32 = 1}, nullptr},
    {"trace_actions", ZEL_OPTION_BOOLEAN, 0, {.i32 = 0}, nullptr},
    {"trace_ui_actions", ZEL_OPTION_BOOLEAN, 0, {.i32 = 0}, nullptr},
};
// Indexed by the option type, so the order must follow the enum values 0 to 5.
const char* const ZELConnectionOptionNames[6] = {"none", "boolean", "int32", "int64", "double", "string"};

ZELConnection* zelConnectionOpenWithError(const char* hosts, int port, const char* user, const char* password,
                                          const char* options, ZELError* error) {
  return static_cast<ZELConnection*>(
      constructWithError(kConnectionKind, options, error, [&](Frame& frame, ZELHeader* report) -> void* {
        // The arguments live on this stack frame, and the result is read from them directly after
        // the kernel call. If the body failed or did not run, that result is still null.
        OpenArgs args{hosts, port, user, password, options, &frame, report, nullptr};
        int64_t result = 0;
        service<KernelCallFn>(frame.h, K_KERNEL_CALL)(frame.h, openBody, &args, &result, 0, frame.jnl);
        if (frame.jnl) releaseParts(frame);  // the body never ran
        return args.result;
      }));
}

ZELConnection* zelConnectionOpen(const char* hosts, int port, const char* user, const char* password,
                                 const char* options) {
  return zelConnectionOpenWithError(hosts, port, user, password, options, nullptr);
}

// Opens a second connection from the stored hosts, port, user and password and the option text
// without its session entry. Changes made through the option setters are not carried over, because
// the new connection starts again from the default rows.
ZELConnection* zelConnectionCopy(ZELConnection* c) {
  if (!c) return nullptr;
  std::string rebuilt;
  {
    Morph morph(handleOf(c));
    if (!morph.okOrRaise()) return nullptr;
    const char* p = c->hdr.options ? c->hdr.options : "";
    auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; };
    // Splits the text into keys with optional values and allows blanks around "=". "locale = en_US
    // session=abc nworkers=4" is rebuilt as "locale=en_US nworkers=4".
    while (*p) {
      while (space(*p)) ++p;
      const char* k = p;
      while (*p && !space(*p) && *p != '=') ++p;
      std::string key(k, size_t(p - k));
      // Looks past the blanks with a second pointer. If no "=" follows, p still stands directly
      // behind the key, and the next word is read as a key of its own.
      const char* q = p;
      while (space(*q)) ++q;
      std::string value;
      bool hasValue = *q == '=';
      if (hasValue) {
        ++q;
        while (space(*q)) ++q;
        const char* v = q;
        while (*q && !space(*q)) ++q;
        value.assign(v, size_t(q - v));
        p = q;
      }
      // An entry such as "=x" has no key and is dropped; p is already behind its value, so the
      // loop moves on. At trailing blanks p is at the end and the loop stops.
      if (key.empty()) {
        if (*p && !hasValue) ++p;
        continue;
      }
      // Left out so that the copy does not ask for the session of the original.
      if (key == "session") continue;
      if (!rebuilt.empty()) rebuilt += ' ';
      rebuilt += key;
      if (hasValue) rebuilt += "=" + value;
    }
  }
  return zelConnectionOpen(c->hosts, c->port, c->user, c->password, rebuilt.c_str());
}

// Ends the server connection but keeps the object, which still needs zelConnectionDestroy. Closing
// one that is not connected counts as success.
XQStatus zelConnectionClose(ZELConnection* c) {
  if (!c) return ZEL_NO_OBJECT;
  if (!calConnected(c)) return 0;
  Morph morph(handleOf(c));
  if (!morph.okOrRaise()) return ZEL_MORPH;
  XQStatus status = 0;
  closeCal(c, &status);
  return status;
}

// A result of 0 means that the stop request was sent, not that the action has ended. Failures come
// back only as the status; the last-error text stays empty.
XQStatus zelConnectionStopAction(ZELConnection* c) {
  if (!c) return ZEL_NO_OBJECT;
  Morph morph(handleOf(c));
  if (!morph.okOrRaise()) return ZEL_MORPH;
  c->hdr.lastError[0] = '\0';
  if (!calConnected(c)) return ZEL_NOT_CONNECTED;
  if (xqcalOp<XQCalSendControlFn>(c->calConn, kXQCalSendControl)(c->calConn, kXQCalControlStop, 0, 0, 0, 0, 0,
                                                                 c->hdr.jnl) != 0)
    return ZEL_STOP;
  return 0;
}

// Also called for connections whose open failed part of the way, so many fields can still be null.
// If the morph fails, nothing is released.
void zelConnectionDestroy(ZELConnection* c) {
  if (!c) return;
  XQHndlp h = handleOf(c);
  Morph morph(h);
  if (!morph.okOrRaise()) return;
  // Kept in a local because the connection lies inside this pool and is zeroed before the pool
  // goes.
  XQPool* pool = c->hdr.pool;
  blankAndFree(pool, c->password);
  c->password = nullptr;
  if (calConnected(c)) {
    XQStatus ignored = 0;
    closeCal(c, &ignored);
  }
  if (c->error) zelErrorDestroy(c->error);
  // The server-client connection's watcher thread may still hold the armed
  // response event (a lost stream leaves it armed), and only the connection's
  // destruction stops that thread: it goes first, then the event.
  destroyObject(c->calConn);
  destroyObject(c->responseEvent);
  // The extensions go after the connection object, which was created by one of them. The journal
  // follows later still, since these objects were created with it.
  void* exts[] = {c->cal, c->str, c->idring, c->ctb, c->eavl, c->ezx};
  for (void* e : exts) destroyObject(e);
  releaseLocale(h, c->hdr.locale);
  destroyObject(c->hdr.jnl);
  if (c->hdr.io) slotFn<DestroyFn>(c->hdr.io, IO_DESTROY)(c->hdr.io);
  // Must come before the pool is destroyed, as c is part of it; nothing may read c from here on.
  std::memset(static_cast<void*>(c), 0, sizeof *c);
  destroyObject(pool);
}

int zelConnectionIsNULL(ZELConnection* c) { return isNull(c ? &c->hdr : nullptr); }
const char* zelConnectionGetTypeName(ZELConnection* c) { return typeName(c ? &c->hdr : nullptr); }
const char* zelConnectionGetSOptions(ZELConnection* c) { return options(c ? &c->hdr : nullptr); }
const char* zelConnectionGetLastErrorMessage(ZELConnection* c) { return lastError(c ? &c->hdr : nullptr); }

int zelConnectionIsConnected(ZELConnection* c) {
  if (!c) return 0;
  c->hdr.lastError[0] = '\0';
  return calConnected(c) ? 1 : 0;
}
// Returns the stored count and does not ask the server.
int zelConnectionHasPendingResponses(ZELConnection* c) {
  if (!c) return 0;
  c->hdr.lastError[0] = '\0';
  return c->pendingResponses;
}
// The text belongs to the connection and is valid until that is destroyed.
const char* zelConnectionGetHostname(ZELConnection* c) {
  if (!c) return nullptr;
  c->hdr.lastError[0] = '\0';
  return c->hosts;
}
// Asks the server-client object rather than returning c->user, so the answer is the user that
// object holds.
const char* zelConnectionGetUsername(ZELConnection* c) {
  if (!c) return nullptr;
  c->hdr.lastError[0] = '\0';
  return c->calConn ? xqcalOp<XQCalTextFn>(c->calConn, kXQCalGetUser)(c->calConn) : nullptr;
}
int zelConnectionGetPort(ZELConnection* c) {
  if (!c) return -1;
  c->hdr.lastError[0] = '\0';
  return c->port;
}
const char* zelConnectionGetSession(ZELConnection* c) {
  if (!c) return nullptr;
  c->hdr.lastError[0] = '\0';
  return c->session;
}
void zelConnectionSetZeroIndexedParameters(ZELConnection* c) {
  if (!c) return;
  c->hdr.lastError[0] = '\0';
  c->zeroIndexedParameters = 1;
}

// Gives "none" for a null or unknown name and leaves the last-error text alone. The range test
// keeps the type inside the name table; the returned texts are constants and must not be freed.
const char* zelConnectionGetOptionType(ZELConnection* c, const char* name) {
  if (c && name)
    for (const auto& row : c->options)
      if (row.name && std::strcmp(row.name, name) == 0 && row.type >= 0 && row.type <= ZEL_OPTION_STRING)
        return ZELConnectionOptionNames[row.type];
  return ZELConnectionOptionNames[ZEL_OPTION_NONE];
}

int zelConnectionSetBooleanOption(ZELConnection* c, const char* name, int value) {
  return setOption(c, name, ZEL_OPTION_BOOLEAN, [&](ZELConnectionOption* row) {
    // Stores 0 or 1, so 5 becomes 1. The value is in place before the row's setter runs, and a
    // failing setter does not undo it.
    row->value.i32 = value != 0;
    return row->setter ? row->setter(c, row) : 0;
  });
}
// Does not use getOption, because a failed lookup returns its status here. That status is nonzero,
// so a caller should compare with 1 rather than test for nonzero.
int zelConnectionGetBooleanOption(ZELConnection* c, const char* name) {
  if (!c) return 0;
  XQStatus status;
  ZELConnectionOption* row = findOption(c, name, ZEL_OPTION_BOOLEAN, &status);
  return row ? row->value.i32 : int(status);  // the status, never a value
}
int zelConnectionSetInt32Option(ZELConnection* c, const char* name, int32_t value) {
  return setOption(c, name, ZEL_OPTION_INT32, [&](ZELConnectionOption* row) { return row->value.i32 = value, 0; });
}
int32_t zelConnectionGetInt32Option(ZELConnection* c, const char* name) {
  return getOption(c, name, ZEL_OPTION_INT32, kFailedInt, [](const ZELConnectionOption* row) { return row->value.i32; });
}
int zelConnectionSetInt64Option(ZELConnection* c, const char* name, int64_t value) {
  return setOption(c, name, ZEL_OPTION_INT64, [&](ZELConnectionOption* row) { return row->value.i64 = value, 0; });
}
int64_t zelConnectionGetInt64Option(ZELConnection* c, const char* name) {
  return getOption(c, name, ZEL_OPTION_INT64, int64_t{kFailedInt},
                   [](const ZELConnectionOption* row) { return row->value.i64; });
}
// The text is parsed before the option is looked up: a bad number returns the parse status and
// changes no option. A null text is parsed as an empty one.
int zelConnectionSetInt64OptionFromString(ZELConnection* c, const char* name, const char* text) {
  if (!c) return 0;
  int64_t value = 0;
  XQStatus status = toInt64(c, text ? text : "", text ? std::strlen(text) : 0, &value);
  if (status != 0) return int(status);
  return zelConnectionSetInt64Option(c, name, value);
}
int zelConnectionSetDoubleOption(ZELConnection* c, const char* name, double value) {
  return setOption(c, name, ZEL_OPTION_DOUBLE, [&](ZELConnectionOption* row) { return row->value.d = value, 0; });
}
double zelConnectionGetDoubleOption(ZELConnection* c, const char* name) {
  return getOption(c, name, ZEL_OPTION_DOUBLE, kFailedDouble, [](const ZELConnectionOption* row) { return row->value.d; });
}
int zelConnectionSetStringOption(ZELConnection* c, const char* name, const char* value) {
  return setOption(c, name, ZEL_OPTION_STRING, [&](ZELConnectionOption* row) {
    // The copy is made before the old text is freed, so a failed allocation keeps the old value,
    // and the option's own current text may be passed in. A null value clears the option.
    char* copy = value ? copyText(c->hdr.pool, value, std::strlen(value)) : nullptr;
    if (value && !copy) return int(ZEL_KERNEL_ALLOC);
    zelz::poolFree(c->hdr.pool, row->value.text);
    row->value.text = copy;
    return 0;
  });
}
// Null can mean a failed lookup or an option without a text. The pointer is no longer valid once
// the option is set again.
const char* zelConnectionGetStringOption(ZELConnection* c, const char* name) {
  return getOption(c, name, ZEL_OPTION_STRING, static_cast<const char*>(nullptr),
                   [](const ZELConnectionOption* row) -> const char* { return row->value.text; });
}

}  // extern "C"
