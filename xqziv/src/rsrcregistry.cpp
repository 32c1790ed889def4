// The resource-configuration registry every module shares. No log line or
// journal entry carries a password or the JSON text: traces show names,
// keys, what the module's summary picks, and addresses.
#include "rsrcregistry.h"

#include <cstring>
#include <initializer_list>

#include "xq/services.h"
#include "xq/status.h"
#include "xq/utf8field.h"
#include "xq/utf8num.h"
#include "zivregistry.h"

using namespace xq;

// Builds, stores, copies and frees records whose layout an RsrcModule describes at run time, so
// fields are reached by byte offset and not by member name. Put fills a zeroed record from JSON or
// a source record and gives it to the kernel tracker under a key. Get and Remove rebuild that key
// from name and user context, so all three depend on createKey giving the same text again. Tracked
// records are shared, and Get hands out deep copies made while it holds the entry. Each text in a
// record is a block of its own, returned to the kernel by rsrcFree.
#define RSRC_LINE XQ_STR(__LINE__)

namespace xqziv {
namespace {

constexpr uint32_t kInsertUnique = TRACK_INSERT_UNIQUE;  // 0x4200000
constexpr uint32_t kFindForRemove = 0x4000000u;
constexpr int64_t kJsonSizeHint = 1024;
constexpr size_t kNumberScopeBytes = 20;
constexpr uint32_t kNumberScopeFlags = 128;

// Null and "" both count as not given; the argument checks, the text copies and the pairing rule
// in Put rest on this.
bool given(const char* text) { return text && *text; }
const char* shown(const char* text) { return text ? text : ""; }

// Returns a reference to the pointer inside the record, so callers can assign the field or pass
// its address as an out parameter. The offset must be that of a char* member.
char*& textAt(void* rec, size_t offset) { return *reinterpret_cast<char**>(static_cast<char*>(rec) + offset); }
const char* textAt(const void* rec, size_t offset) {
  return *reinterpret_cast<char* const*>(static_cast<const char*>(rec) + offset);
}
template <class T>
T& valueAt(void* rec, size_t offset) {
  // The offset carries no type, so T has to match the member: a wrong kind in a field table would
  // read or overwrite neighbouring bytes.
  return *reinterpret_cast<T*>(static_cast<char*>(rec) + offset);
}
template <class T>
T valueAt(const void* rec, size_t offset) {
  return *reinterpret_cast<const T*>(static_cast<const char*>(rec) + offset);
}

// The zero fill is relied on: fields that are not read stay 0, and a half-filled record has null
// texts that rsrcFree can pass over. A null pool gives null, which callers report as out of
// memory.
void* poolAlloc(XQPool* pool, size_t bytes) {
  return pool ? slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, bytes, POOL_ZERO_FILL) : nullptr;
}
char* poolDup(XQPool* pool, const char* text) {
  const size_t bytes = std::strlen(text);
  auto* copy = static_cast<char*>(poolAlloc(pool, bytes + 1));
  // Copies the text without its NUL; the extra byte is already 0 from the zero fill.
  if (copy) std::memcpy(copy, text, bytes);
  return copy;
}
void kernelFree(XQHndlp h, void* block) {
  if (block && h) service<FreeFn>(h, K_FREE)(h, block);
}

// One call of an operation: the module, what the instance gives, the
// caller's journal and the logger the operation writes to.
struct Call {
  // Held by reference, so the module description must outlive the call.
  const RsrcModule& m;
  RsrcHost host;
  XQJnl* jnl;
  XQLogger* logger;

  template <class... A>
  void status(XQLogger* lg, int level, const char* line, XQStatus st, A... inserts) const {
    // The level is tested first so that a disabled level costs no message capture. When the
    // capture gives null, nothing is emitted.
    if (!logEnabled(lg, level)) return;
    if (void* msg = LoggerCapture(lg, st, inserts...)) logEmit(lg, level, line, m.sourcePath, nullptr, msg);
  }
  template <class... A>
  void status(int level, const char* line, XQStatus st, A... inserts) const {
    status(logger, level, line, st, inserts...);
  }
  // A failure at level 6, journaled when both modules journal it or this
  // module journals every failure.
  template <class... A>
  void fail(XQLogger* lg, bool journaled, const char* line, XQStatus st, A... inserts) const {
    status(lg, XQ_LOG_ERROR, line, st, inserts...);
    // The journal entry does not depend on the log level. With journaled false and
    // journalsEveryFailure false, the failure goes to the log alone.
    if (jnl && (journaled || m.journalsEveryFailure)) xqlStatusToJnl(jnl, XQ_SEV_ERROR, st, inserts...);
  }
  template <class... A>
  void fail(bool journaled, const char* line, XQStatus st, A... inserts) const {
    fail(logger, journaled, line, st, inserts...);
  }
  template <class... A>
  void trace(XQLogger* lg, const char* line, const char32_t* fmt, A... args) const {
    rsrcTrace(m, lg, XQ_LOG_TRACE, line, fmt, args...);
  }
  template <class... A>
  void trace(const char* line, const char32_t* fmt, A... args) const {
    trace(logger, line, fmt, args...);
  }

  // Reports the failed operation first and the reason second, and returns the status so that
  // callers can return it directly.
  XQStatus badArgument(XQLogger* lg, const char* op) const {
    fail(lg, true, RSRC_LINE, m.st.opFailed, op);
    fail(lg, true, RSRC_LINE, m.st.badArgument);
    return m.st.badArgument;
  }
};

XQLogger* resourceLogger(const RsrcModule& m, const RsrcHost& host) {
  void* facility = host.logFacility;
  if (!facility) return nullptr;
  // The facility takes a length, so the XQChar name is counted up to its NUL.
  int64_t length = 0;
  while (m.resourceLogger[length]) ++length;
  return slotFn<GetLoggerFn>(facility, LOG_FACILITY_GET_LOGGER)(facility, m.resourceLogger, length);
}

Call begin(const RsrcModule& m, void* inst, XQJnl* jnl) {
  // The host block is fetched once and kept by value, so the whole operation works with one set of
  // pools, loggers and tracker.
  const RsrcHost host = m.host(inst);
  return Call{m, host, jnl, resourceLogger(m, host)};
}

// Gives scratch memory for the key and the scope text. The flag must reach returnPool unchanged,
// because the two kinds of pool are given back differently.
XQPool* borrowPool(const Call& c, bool* borrowed) {
  XQHndlp h = c.host.kernel;
  XQPool* temp = service<TempPoolGetFn>(h, K_TEMP_POOL_GET)(h);
  *borrowed = temp != nullptr;
  return temp ? temp : c.host.instPool;
}

void returnPool(const Call& c, XQPool* pool, bool borrowed, void* const blocks[], size_t n) {
  XQHndlp h = c.host.kernel;
  if (borrowed) {
    // Blocks in a borrowed pool are not freed one by one; the pool goes back as a whole, so
    // nothing in it may be used after this.
    service<TempPoolReleaseFn>(h, K_TEMP_POOL_RELEASE)(h, pool);
    return;
  }
  // The instance pool lives on after the call, so each block is freed here or it would stay until
  // the pool goes. Null entries, such as a key that was not built, are skipped.
  for (size_t i = 0; i < n; ++i) kernelFree(h, blocks[i]);
}

// The analytic runtime's scope text of a user context (the caller's or the
// runtime's current one), when the runtime is registered and active.
char* runtimeScope(const Call& c, void* userctx, XQPool* pool) {
  // The result is a block of the given pool that the caller must free or drop with the pool; null
  // tells createKey to fall back to the extension's address.
  ZivServices* svc = nullptr;
  if (sfGetZivXQZIVSFFromXQNameRegistry(c.host.kernel, &svc) != 0 || !svc || !svc->isActive(svc)) return nullptr;
  if (!userctx) userctx = svc->currentUserContext(svc, 0);
  if (!userctx) return nullptr;
  char* scope = svc->scopeText(svc, c.m.scopeGetsCallerJournal ? c.jnl : c.host.extJnl, userctx, pool);
  // An empty scope counts as none. Otherwise the key would start with the dot and differ from the
  // fallback key.
  if (scope && !*scope) {
    kernelFree(c.host.kernel, scope);
    scope = nullptr;
  }
  return scope;
}

// Scope, ".", name and a NUL in a new block of the pool.
XQStatus joinKey(const Call& c, XQPool* pool, const char* scope, size_t scopeBytes, const char* name, char** out) {
  const size_t nameBytes = std::strlen(name);
  // For scope "u1" and name "db" the size is 2 + 1 + 2 + 1 = 6. The join may fill 5 bytes, giving
  // "u1.db", and the sixth is kept for the NUL.
  const size_t size = scopeBytes + 1 + nameBytes + 1;
  auto* key = static_cast<char*>(poolAlloc(pool, size));
  if (!key) {
    c.fail(true, RSRC_LINE, c.m.st.stepFailed, c.m.names.keyBuilder, "xqmAlloc");
    c.fail(true, RSRC_LINE, XQS_NOMEM);
    return XQS_NOMEM;
  }
  const int64_t n = xqzsu8Concat2(key, static_cast<int64_t>(size - 1), ".", 2, scope,
                                  static_cast<int64_t>(scopeBytes), name, static_cast<int64_t>(nameBytes));
  // A one-byte scope, the dot and a one-byte name make 3 bytes, the shortest possible key, so a
  // smaller result means the join failed.
  if (n < 3) {
    c.fail(true, RSRC_LINE, c.m.st.stepFailed, c.m.names.keyBuilder, "xqzsu8Concat2");
    kernelFree(c.host.kernel, key);
    return c.m.st.shortKey;
  }
  // The join's result is used as a length, so the terminator is set here; lookups later take
  // strlen of the key.
  key[n] = 0;
  *out = key;
  return 0;
}

// Chooses the scope, then joins it with the name. The runtime's scope text comes first; without
// one, the address of the extension object serves, which keeps the keys of different loaded
// extensions apart. The key is a block of the pool and belongs to the caller. A key made while the
// runtime gives a scope differs from one made for the same name without it.
XQStatus createKey(const Call& c, const char* name, void* userctx, XQPool* pool, char** key) {
  if (!given(name) || !pool || !key) {
    c.fail(true, RSRC_LINE, c.m.st.badArgument);
    return c.m.st.badArgument;
  }
  *key = nullptr;
  if (char* scope = runtimeScope(c, userctx, pool)) {
    const XQStatus st = joinKey(c, pool, scope, std::strlen(scope), name, key);
    // The scope was copied into the key, so it is freed whether or not the join worked.
    kernelFree(c.host.kernel, scope);
    return st;
  }
  // Used together with the length n and not as NUL-terminated text, which is why joinKey takes the
  // scope's size.
  char digits[kNumberScopeBytes];
  int64_t n = 0;
  const XQStatus st = xqzsu8UintmaxFormat(c.host.numbers, reinterpret_cast<uintptr_t>(c.host.ext), 0, 1,
                                          kNumberScopeFlags, digits, sizeof digits, &n);
  if (st != 0) {
    c.fail(true, RSRC_LINE, c.m.st.stepStatus, c.m.names.keyBuilder, "xqzsu8UintmaxFormat", st);
    return st;
  }
  return joinKey(c, pool, digits, static_cast<size_t>(n), name, key);
}

// A key built for Get or Remove; a failure is reported with the operation's name.
XQStatus keyFor(const Call& c, XQLogger* lg, const char* op, const char* name, void* userctx, XQPool* pool,
                char** key) {
  XQStatus st = createKey(c, name, userctx, pool, key);
  if (st != 0 || !*key) {
    c.fail(lg, true, RSRC_LINE, c.m.st.stepStatus, op, c.m.names.keyBuilder, st);
    // Success without a key also becomes an error, so callers may use the key whenever the status
    // is 0.
    st = st ? st : c.m.st.badArgument;
  }
  return st;
}

// ------------------------------------------------------------------ reading JSON

struct JsonReader {
  const Call& c;
  XQEJsonParser* parser;
  void* root;

  // Logs which lookup failed under Put's name and passes the status through, which ends the
  // reading in readJson.
  XQStatus lookupFailed(const char* lookup, XQStatus st) const {
    c.fail(false, RSRC_LINE, c.m.st.stepStatus, c.m.names.put, lookup, st);
    return st;
  }

  // Reads one field into the record. A path that is absent from the JSON is no error and leaves
  // the field as it was, which is 0 or null in a new record.
  XQStatus read(const RsrcField& f, void* rec) const {
    const XQChar* path = reinterpret_cast<const XQChar*>(f.path);
    XQStatus st = 0;
    if (f.kind == RsrcKind::TEXT) {
      const XQChar* value = nullptr;
      int64_t length = 0;
      st = parser->findString(parser, root, path, &value, &length);
      if (st == XQEJSON_ABSENT) return 0;
      if (st != 0) return lookupFailed("JSNParseObjFindStringValue", st);
      // An empty JSON string leaves the field untouched, so it ends up the same as an absent one.
      if (!value || length < 1) return 0;
      char* utf8 = nullptr;
      if (XQStatus cv = c.m.toUtf8(c.host.extPool, value, length, &utf8, nullptr)) {
        c.fail(false, RSRC_LINE, c.m.st.stepStatus, c.m.names.put, c.m.names.toUtf8, cv);
        return cv;
      }
      char*& field = textAt(rec, f.offset);
      // The earlier text is freed only after the conversion worked, so a failure leaves the field
      // valid. In a new record the field is null, unless the table names the same offset twice.
      kernelFree(c.host.kernel, field);
      field = utf8;
      return 0;
    }
    if (f.kind == RsrcKind::BOOL) {
      uint8_t value = 0;
      st = parser->findBoolean(parser, root, path, &value);
      if (st == XQEJSON_ABSENT) return 0;
      if (st != 0) return lookupFailed("JSNParseObjFindBooleanValue", st);
      valueAt<uint8_t>(rec, f.offset) = value;
      return 0;
    }
    // INT32 and INT8 share the integer lookup and differ just in how many low bits they keep: for
    // INT8, 300 becomes 44 and -1 becomes 255; for INT32, 4294967297 becomes 1.
    int64_t value = 0;
    st = parser->findInteger(parser, root, path, &value);
    if (st == XQEJSON_ABSENT) return 0;
    if (st != 0) return lookupFailed("JSNParseObjFindIntegerValue", st);
    // The low bits of the value, whatever its sign.
    const uint64_t bits = static_cast<uint64_t>(value);
    if (f.kind == RsrcKind::INT8)
      valueAt<uint8_t>(rec, f.offset) = static_cast<uint8_t>(bits);
    else
      valueAt<int32_t>(rec, f.offset) = static_cast<int32_t>(static_cast<uint32_t>(bits));
    return 0;
  }
};

// Parses the text and reads the fields in table order, stopping at the first failure. The record
// may then be partly filled, and Put frees it.
XQStatus readJson(const Call& c, const char* json, void* rec, XQEJsonParser** parserOut) {
  XQEJsonExt* js = c.host.json;
  const XQEJsonParseAttrs attrs = {XQ_ENC_UTF8, kJsonSizeHint, {}};
  XQEJsonParser* parser = nullptr;
  // Without the JSON extension the status is XQS_UNAVAILABLE, handled like a parser that could not
  // be created.
  XQStatus st = js ? js->createParseObject(js, &attrs, &parser, c.jnl) : XQS_UNAVAILABLE;
  if (st != 0 || !parser) {
    st = st ? st : XQS_UNAVAILABLE;
    c.status(XQ_LOG_ERROR, RSRC_LINE, c.m.st.stepStatus, c.m.names.put, "JSNProcessorCreateParseObject", st);
    c.fail(false, RSRC_LINE, c.m.st.jsonNoParser);
    return st;
  }
  *parserOut = parser;
  void* root = nullptr;
  st = parser->parse(parser, json, static_cast<int64_t>(std::strlen(json)), 1, &root);
  if (st != 0) {
    // The detailed status goes to the log alone; the general one that follows may also reach the
    // journal.
    c.status(XQ_LOG_ERROR, RSRC_LINE, c.m.st.stepStatus, c.m.names.put, "JSNParseObjParse", st);
    c.fail(false, RSRC_LINE, c.m.st.jsonUnparsable);
    return st;
  }
  const JsonReader r{c, parser, root};
  for (size_t i = 0; i < c.m.fieldCount; ++i)
    if ((st = r.read(c.m.fields[i], rec))) return st;
  return 0;
}

// ------------------------------------------------------------------ copying

bool copyText(XQPool* pool, const char* src, char** dest) {
  if (!given(src)) return true;
  *dest = poolDup(pool, src);
  return *dest != nullptr;
}

void copyValue(const RsrcField& f, const void* src, void* dest, bool fromSource) {
  switch (f.kind) {
    case RsrcKind::TEXT:
      break;
    case RsrcKind::INT32: {
      const int32_t v = valueAt<int32_t>(src, f.offset);
      // Negative values are raised to 0 for marked fields, and only when reading a caller's
      // record: -5 is stored as 0. A copy of a stored record passes false and keeps the value.
      valueAt<int32_t>(dest, f.offset) = fromSource && f.keptOnlyAbove0 && v < 0 ? 0 : v;
      break;
    }
    case RsrcKind::INT8:
    case RsrcKind::BOOL:
      valueAt<uint8_t>(dest, f.offset) = valueAt<uint8_t>(src, f.offset);
      break;
  }
}

// The source is read at the same offsets as the new record, so it must have the module's own
// record layout. Texts are duplicated, and the caller keeps its record.
XQStatus readSource(const Call& c, const void* src, void* rec) {
  for (size_t i = 0; i < c.m.fieldCount; ++i) {
    const RsrcField& f = c.m.fields[i];
    if (f.kind == RsrcKind::TEXT) {
      if (!copyText(c.host.extPool, textAt(src, f.offset), &textAt(rec, f.offset))) {
        c.fail(false, RSRC_LINE, XQS_NOMEM);
        return XQS_NOMEM;
      }
    } else {
      copyValue(f, src, rec, true);
    }
  }
  return 0;
}

// Takes ownership of the record on every path: it ends up in the tracker or is freed here, so the
// caller must not touch it afterwards. A key that is already present has its record exchanged in
// place.
XQStatus storeRecord(const Call& c, void* rec) {
  const RsrcModule& m = c.m;
  XQTrack* tracker = c.host.tracker;
  // Points into the record itself, so each message that uses the key comes before the record is
  // freed.
  const char* key = textAt(rec, m.cfgKeyOffset);
  XQStatus st = 0;
  void* handle = nullptr;
  XQTrackEntry* entry =
      slotFn<TrackInsertFn>(tracker, TRACK_INSERT)(tracker, kInsertUnique, 0, rec, &handle, key, std::strlen(key), &st);
  // The insert returns an entry that has to be released, both for a new key and for one that
  // exists.
  auto release = [&] {
    if (entry) slotFn<TrackReleaseFn>(tracker, TRACK_RELEASE)(tracker, entry);
  };
  if (st == 0 && entry) {
    c.status(XQ_LOG_TRACE, RSRC_LINE, m.st.added, key);
    release();
    return 0;
  }
  if (st == XQS_TRACK_EXISTS && entry) {
    void* old = entry->resource;
    if (!old) {
      c.fail(false, RSRC_LINE, m.st.noRecord);
      rsrcFree(m, rec);
      release();
      return m.st.noRecord;
    }
    st = slotFn<TrackChangeResourceFn>(tracker, TRACK_CHANGE_RESOURCE)(tracker, entry, rec, 0);
    if (st == 0) {
      c.status(XQ_LOG_TRACE, RSRC_LINE, m.st.replaced, key);
      // The old record is freed only once the tracker has accepted the new one. Had the change
      // failed, the entry would still point to the old record.
      rsrcFree(m, old);
      release();
      return 0;
    }
    c.fail(false, RSRC_LINE, m.st.stepStatus, m.names.put, "xqrTrackChangeResourceAddress", st);
    rsrcFree(m, rec);
    release();
    return st;
  }
  // Success without an entry is turned into noRecord, so Put cannot return 0 for a record that was
  // not stored.
  st = st ? st : m.st.noRecord;
  c.fail(false, RSRC_LINE, m.st.stepStatus, m.names.put, "xqrTrackInsertWithStatus", st);
  rsrcFree(m, rec);
  return st;
}

}  // namespace

// With no instance there is no host and no logger, so the failure can go just to the caller's
// journal.
XQStatus rsrcCreateCfgKey(const RsrcModule& m, void* inst, XQJnl* jnl, const char* name, void* userctx,
                          XQPool* pool, char** key) {
  if (!inst) {
    if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, m.st.badArgument);
    return m.st.badArgument;
  }
  return createKey(begin(m, inst, jnl), name, userctx, pool, key);
}

// Runs as a chain in which each step needs st to be 0: allocate, build the key, read, check the
// pair, store. The record belongs to this function until storeRecord takes it, and is freed here
// on any earlier failure.
XQStatus rsrcPut(const RsrcModule& m, void* inst, XQJnl* jnl, const char* name, void* userctx, const char* json,
                 const void* source) {
  if (!inst) return m.st.badArgument;
  const Call c = begin(m, inst, jnl);
  const char* op = m.names.put;
  c.trace(RSRC_LINE, U">> %hs(), name='%hs', userctx=0x%p", op, name, userctx);
  if (!given(name) || (!json && !source)) return c.badArgument(c.logger, op);

  XQStatus st = 0;
  XQEJsonParser* parser = nullptr;
  XQPool* pool = c.host.extPool;
  void* rec = poolAlloc(pool, m.recordSize);
  if (rec) textAt(rec, m.nameOffset) = poolDup(pool, name);
  if (!rec || !textAt(rec, m.nameOffset)) {
    c.fail(false, RSRC_LINE, XQS_NOMEM);
    st = XQS_NOMEM;
  }
  if (st == 0) {
    // Kept as a bare address; rsrcFree does not free it.
    valueAt<void*>(rec, m.userctxOffset) = userctx;
    st = createKey(c, name, userctx, pool, &textAt(rec, m.cfgKeyOffset));
    if (st == 0) c.trace(RSRC_LINE, m.putKeyTrace, op, textAt(rec, m.cfgKeyOffset));
  }
  bool read = false;
  // JSON wins when both inputs are given; the source record is then ignored. The record keeps the
  // text as well, so that Get can return it.
  if (st == 0 && json) {
    char*& copy = textAt(rec, m.jsonOffset);
    copy = poolDup(pool, json);
    if (!copy) {
      c.fail(false, RSRC_LINE, XQS_NOMEM);
      st = XQS_NOMEM;
    } else {
      st = readJson(c, json, rec, &parser);
      read = true;
    }
  } else if (st == 0) {
    st = readSource(c, source, rec);
    read = true;
  }
  // Exactly one text of the pair being given is an error: both or neither passes. Offset 0 in
  // pairedA switches the rule off.
  if (st == 0 && m.pairedA && given(textAt(rec, m.pairedA)) != given(textAt(rec, m.pairedB))) {
    c.fail(false, RSRC_LINE, m.unpaired);
    st = m.unpaired;
  }
  // Also runs after a failed read, with complete false, but not when the key or the copy of the
  // JSON text could not be made.
  if (read) m.putSummary(m, c.logger, op, rec, st == 0);
  if (st == 0)
    st = storeRecord(c, rec);  // frees the record when it is not stored
  else
    rsrcFree(m, rec);
  // The parser is handed out before parsing starts, so it is destroyed here after a parse failure
  // too.
  destroyObject(parser);
  // Prints the caller's name and not the record's, since the record may be gone by now.
  c.trace(RSRC_LINE, U"<< 0x%x=%hs(), name='%hs', userctx=0x%p", st, op, name, userctx);
  return st;
}

XQStatus rsrcGet(const RsrcModule& m, void* inst, XQJnl* jnl, const char* name, void* userctx, XQPool* pool,
                 char** json, void** cfg) {
  // Cleared before any check, so every failure leaves the caller with null.
  if (json) *json = nullptr;
  if (cfg) *cfg = nullptr;
  if (!inst) return m.st.badArgument;
  const Call c = begin(m, inst, jnl);
  const char* op = m.names.get;
  c.trace(RSRC_LINE, U">> %hs(), name='%hs', userctx=0x%p, pool=0x%p, ppjson=0x%p, ppcfg=0x%p", op, name, userctx,
          pool, json, cfg);
  if (!given(name) || (m.getNeedsPool && !pool)) return c.badArgument(c.logger, op);

  bool borrowed = false;
  XQPool* work = borrowPool(c, &borrowed);
  char* key = nullptr;
  XQStatus st = keyFor(c, c.logger, op, name, userctx, work, &key);
  XQTrack* tracker = c.host.tracker;
  XQTrackEntry* entry = nullptr;
  void* rec = nullptr;
  if (st == 0) {
    // The entry stays held until both copies are made; a null entry means nothing is stored under
    // the key.
    entry = slotFn<TrackByKeyFn>(tracker, TRACK_BY_KEY)(tracker, m.findForGet, 0, key, std::strlen(key));
    rec = entry ? entry->resource : nullptr;
    c.trace(RSRC_LINE, m.getFindTrace, op, key, rec);
    if (!entry) {
      c.status(XQ_LOG_TRACE, RSRC_LINE, m.st.noneUnderKey, key);
      st = m.st.notFound;
    } else if (!rec) {
      c.fail(false, RSRC_LINE, m.st.noRecord);
      st = m.st.noRecord;
    } else {
      c.status(XQ_LOG_TRACE, RSRC_LINE, m.st.found, key);
    }
  }
  // Without a pool, where the module allows it, Get just tests that the configuration exists: it
  // returns 0 and leaves both outputs null.
  if (st == 0 && pool) {
    char* jsonCopy = nullptr;
    const char* stored = textAt(rec, m.jsonOffset);
    // A record put from a source has no JSON text, so *json can be null although the call
    // succeeds.
    if (json && stored) {
      jsonCopy = poolDup(pool, stored);
      if (!jsonCopy) {
        c.fail(false, RSRC_LINE, XQS_NOMEM);
        st = XQS_NOMEM;
      }
    }
    void* copy = nullptr;
    if (st == 0 && cfg) {
      st = rsrcCopy(m, inst, pool, rec, &copy);
      if (st != 0) {
        // The outputs are handed over together or not at all, so the JSON copy is dropped when the
        // record cannot be copied.
        kernelFree(c.host.kernel, jsonCopy);
        jsonCopy = nullptr;
      }
    }
    if (st == 0) {
      if (json) *json = jsonCopy;
      if (cfg) *cfg = copy;
    }
  }
  if (st == 0) c.status(XQ_LOG_TRACE, RSRC_LINE, m.st.handedOut, key, rec);
  if (entry) slotFn<TrackReleaseFn>(tracker, TRACK_RELEASE)(tracker, entry);
  // The key is still needed by the message above, so it goes back last.
  void* const blocks[] = {key};
  returnPool(c, work, borrowed, blocks, 1);
  c.trace(RSRC_LINE, U"<< 0x%x=%hs(), userctx=0x%p, pool=0x%p", st, op, userctx, pool);
  return st;
}

// Removing a name that is not stored is logged and returns 0. The entry is deleted through the
// tracker, and this function does not free the record itself.
XQStatus rsrcRemove(const RsrcModule& m, void* inst, XQJnl* jnl, const char* name, void* userctx, const void* cfg) {
  if (!inst) return m.st.badArgument;
  const Call c = begin(m, inst, jnl);
  const char* op = m.names.remove;
  // Remove writes its own lines to the extension's logger.
  XQLogger* lg = c.host.extLogger;
  bool borrowed = false;
  XQPool* work = borrowPool(c, &borrowed);
  char* scope = nullptr;
  // This scope text serves the traces alone, so it is fetched only when they are enabled; keyFor
  // works out the scope again for the key.
  if (userctx && logEnabled(lg, XQ_LOG_TRACE)) {
    scope = runtimeScope(c, userctx, work);
    c.trace(lg, RSRC_LINE, U">> %hs(), name='%hs', ctx='%hs', cfg=0x%p", op, name, shown(scope), cfg);
  }
  // Lets a caller remove by a configuration it holds; a name that is given, even an empty one,
  // takes precedence.
  if (!name && cfg) name = textAt(cfg, m.nameOffset);
  char* key = nullptr;
  XQStatus st = given(name) ? keyFor(c, lg, op, name, userctx, work, &key) : c.badArgument(lg, op);
  if (st == 0) {
    XQTrack* tracker = c.host.tracker;
    XQTrackEntry* entry =
        slotFn<TrackByKeyFn>(tracker, TRACK_BY_KEY)(tracker, kFindForRemove, 0, key, std::strlen(key));
    c.trace(lg, RSRC_LINE, U"%hs(), cfgKey='%hs', resDef=0x%p", op, key, entry ? entry->resource : nullptr);
    if (entry)
      slotFn<TrackRemoveFn>(tracker, TRACK_REMOVE)(tracker, TRACK_DELETE_ENTRY, entry);
    else
      c.status(lg, XQ_LOG_TRACE, RSRC_LINE, m.st.noneUnderKey, key);
  }
  c.trace(lg, RSRC_LINE, U"<< 0x%x=%hs(), name='%hs', ctx='%hs', cfg=0x%p", st, op, name, shown(scope), cfg);
  void* const blocks[] = {key, scope};
  returnPool(c, work, borrowed, blocks, 2);
  return st;
}

void rsrcInstFree(const RsrcModule& m, void* inst, void* cfg) {
  XQLogger* logger = inst ? resourceLogger(m, m.host(inst)) : nullptr;
  rsrcTrace(m, logger, XQ_LOG_TRACE, RSRC_LINE, U">> %hs(), cfg=0x%p", m.names.freeTrace, cfg);
  rsrcFree(m, cfg);
  // The record is gone here; just its address is printed.
  rsrcTrace(m, logger, XQ_LOG_TRACE, RSRC_LINE, U"<< 0x%x=%hs(), cfg=0x%p", 0, m.names.freeTrace, cfg);
}

// Makes a deep copy in the given pool, which the caller frees with rsrcInstFree. A null source
// gives a null copy and success.
XQStatus rsrcCopy(const RsrcModule& m, void* inst, XQPool* pool, const void* src, void** dest) {
  if (!dest) return 0;
  *dest = nullptr;
  if (!src) return 0;
  XQLogger* logger = inst ? resourceLogger(m, m.host(inst)) : nullptr;
  rsrcTrace(m, logger, XQ_LOG_TRACE, RSRC_LINE, U">> %hs(), src=0x%p, pdest=0x%p", m.names.copy, src, dest);
  void* copy = poolAlloc(pool, m.recordSize);
  bool ok = copy != nullptr;
  if (ok) {
    // After the first failure no further text is copied. The rest stay null from the zero fill, so
    // rsrcFree below frees exactly what was made.
    for (size_t off : {m.nameOffset, m.jsonOffset, m.cfgKeyOffset})
      ok = ok && copyText(pool, textAt(src, off), &textAt(copy, off));
    for (size_t i = 0; i < m.fieldCount; ++i) {
      const RsrcField& f = m.fields[i];
      if (f.kind == RsrcKind::TEXT)
        ok = ok && copyText(pool, textAt(src, f.offset), &textAt(copy, f.offset));
      else
        copyValue(f, src, copy, false);
    }
    // The copy shares the user context address with the original.
    valueAt<void*>(copy, m.userctxOffset) = valueAt<void*>(src, m.userctxOffset);
  }
  XQStatus st = 0;
  if (!ok) {
    if (logEnabled(logger, XQ_LOG_ERROR))
      if (void* msg = LoggerCapture(logger, XQS_NOMEM))
        logEmit(logger, XQ_LOG_ERROR, RSRC_LINE, m.sourcePath, nullptr, msg);
    rsrcFree(m, copy);
    copy = nullptr;
    st = XQS_NOMEM;
  }
  *dest = copy;
  rsrcTrace(m, logger, XQ_LOG_TRACE, RSRC_LINE, U"<< 0x%x=%hs(), src=0x%p, *pdest=0x%p", st, m.names.copy, src, copy);
  return st;
}

void rsrcFree(const RsrcModule& m, void* cfg) {
  if (!cfg) return;
  // Neither an instance nor a host is passed in, as from the tracker's callback, so the exported
  // handle is used.
  XQHndlp h = Exported_XQHandle;
  // The texts go before the record, because their pointers are read from it. Every TEXT field must
  // own its block; two fields sharing one would free it twice.
  for (size_t off : {m.nameOffset, m.jsonOffset, m.cfgKeyOffset}) kernelFree(h, textAt(cfg, off));
  for (size_t i = 0; i < m.fieldCount; ++i)
    if (m.fields[i].kind == RsrcKind::TEXT) kernelFree(h, textAt(cfg, m.fields[i].offset));
  kernelFree(h, cfg);
}

// Frees the record an entry holds; an entry without one is accepted.
XQStatus rsrcDeleteCB(const RsrcModule& m, XQTrackEntry* entry) {
  if (entry && entry->resource) rsrcFree(m, entry->resource);
  return 0;
}

}  // namespace xqziv
