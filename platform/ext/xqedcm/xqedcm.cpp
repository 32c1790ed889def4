// Stand-in for the kernel's table services: environment, connection and
// statement handles with primary and fallback operation tables, scripted
// failures and diagnostics, on a SQLite or a recording backing.
#include <algorithm>
#include <cstring>

#include "extension.h"
#include "objects.h"
#include "standin.h"

namespace edcm {

// Serves environment, connection and statement operations through per-handle tables that pair a
// function with its context. An allocation fills the new handle's tables with put and returns the
// record inside it; an operation casts its context back, passes through enter, works on the
// connection's backing and leaves through finish. The handles share one Controls object holding
// scripted failures, preset answers, counters and the text record. Its mutex is not recursive, so
// helpers that lock it must not be called while it is held. A connection must be connected before
// it can allocate statements, and statements reach the backing through it.
Controls& controls() {
  static Controls c;
  return c;
}

// Locks the controls mutex itself, so a caller must not hold it already. Operations that also read
// the controls call this before or after their own locked section.
void appendRecord(const std::string& line) {
  Controls& c = controls();
  std::lock_guard<std::mutex> g(c.mu);
  c.record += line;
  c.record += '\n';
}

// Returns the error status so that an operation can report and leave in one statement. The
// diagnostic stays on the handle until the next operation that clears diagnostics on entry.
XQStatus fail(Handle& h, const std::string& state, const std::string& text, int32_t native) {
  h.diagnostics.push_back(Diagnostic{state, native, text});
  return XQTS_ERROR;
}

int32_t typeCode(const std::string& declared) {
  std::string t;
  // The cast matters because toupper is undefined for negative char values, which non-ASCII bytes
  // can be.
  for (char c : declared) t.push_back(char(std::toupper(static_cast<unsigned char>(c))));
  auto has = [&](const char* w) { return t.find(w) != std::string::npos; };
  // The tests look for substrings, so the longer word has to come first: "bigint" also contains
  // INT, and VARBINARY also contains BINARY. "LONG VARBINARY" must likewise be caught before plain
  // VARBINARY. A declaration that matches nothing, including an empty one, falls through to
  // XQTS_SQL_VARCHAR.
  if (has("BIGINT")) return XQTS_SQL_BIGINT;
  if (has("INT")) return XQTS_SQL_INTEGER;
  if (has("BLOB") || has("LONG VARBINARY")) return XQTS_SQL_LONGVARBINARY;
  if (has("VARBINARY")) return XQTS_SQL_VARBINARY;
  if (has("BINARY")) return XQTS_SQL_BINARY;
  if (has("NVARCHAR") || has("NATIONAL") || has("NCHAR")) return XQTS_SQL_WVARCHAR;
  return XQTS_SQL_VARCHAR;
}

namespace {

// Each operation: counted, cleared of earlier diagnostics, and answering a
// scripted status when one is due. A scripted 0x80FFF801 or 0x80FFF805 still
// does the work and answers the status when the work succeeds; 0x80FFF802
// does nothing.
struct Entered {
  XQStatus scripted = 0;
};
// Runs at the start of an operation and takes at most one due failure from the script. The
// diagnostic readers pass keepDiagnostics, since clearing here would wipe what they are about to
// report.
Entered enter(Handle& h, uint32_t offset, bool keepDiagnostics = false) {
  Controls& c = controls();
  std::lock_guard<std::mutex> g(c.mu);
  ++c.calls;
  if (!keepDiagnostics) h.diagnostics.clear();
  // Alternative kind codes lie a fixed distance above the plain ones, so the subtraction lets a
  // failure scripted for XQTS_KIND_ENV also match an environment that carries XQTS_KIND_ENV_ALT.
  const int32_t kind = h.h.kind > XQTS_KIND_STMT ? h.h.kind - (XQTS_KIND_ENV_ALT - XQTS_KIND_ENV) : h.h.kind;
  for (auto it = c.failures.begin(); it != c.failures.end(); ++it) {
    if (it->kind != kind || it->offset != offset) continue;
    // A countdown of 2 drops to 1 on the first matching call and is skipped, then reaches 0 on the
    // second and fires. Matching entries passed over on the way are counted down too, while those
    // behind the one that fires are left as they are.
    if (--it->countdown > 0) continue;
    const XQStatus status = it->status;
    // The status is copied out first because erasing invalidates the iterator; the function
    // returns without using it again.
    c.failures.erase(it);
    // Queued diagnostics go to whichever scripted failure falls due first and are used once.
    // Without any, a generic record is added only for XQTS_ERROR, so a scripted success with
    // information may come with no diagnostic.
    if (c.pendingDiagnostics.empty()) {
      if (status == XQTS_ERROR) h.diagnostics.push_back(Diagnostic{"HY000", 0, "scripted failure"});
    } else {
      h.diagnostics.insert(h.diagnostics.end(), c.pendingDiagnostics.begin(), c.pendingDiagnostics.end());
      c.pendingDiagnostics.clear();
    }
    return Entered{status};
  }
  return Entered{};
}
// A scripted status replaces only a successful result. If the work itself failed, its own status
// wins, so a script cannot hide a real error.
XQStatus finish(const Entered& e, XQStatus worked) {
  if (e.scripted && xqtsSucceeded(worked)) return e.scripted;
  return worked;
}

std::string utf8Of(const XQChar* text, int64_t length) {
  if (!text) return std::string();
  // A negative length means zero-terminated text, whose units are counted here. A length of zero
  // or more is taken as given.
  if (length < 0) {
    length = 0;
    while (text[length]) ++length;
  }
  return xqso::toUtf8(text, length);
}

// Here capacity counts units including the terminator, while limit caps the text without it. For
// "hello" with capacity 4 and a larger limit, "hel" and a zero are written.
void putXQChars(const std::string& utf8, XQChar* out, int64_t capacity, size_t limit) {
  // This has to precede the subtraction below: a capacity of 0 would become a huge size_t and lift
  // the bound on the copy.
  if (!out || capacity <= 0) return;
  std::u32string w = xqso::fromUtf8(utf8.data(), int64_t(utf8.size()));
  if (w.size() > limit) w.resize(limit);
  const size_t n = std::min<size_t>(w.size(), size_t(capacity - 1));
  // The raw copy relies on XQChar being as wide as char32_t.
  std::memcpy(out, w.data(), n * sizeof(XQChar));
  out[n] = 0;
}

// ---------------------------------------------------------------- diagnostics (every kind)
XQStatus diagCount(void* ctx, int32_t, int32_t, int32_t* count, int64_t, int64_t) {
  auto& h = *static_cast<Handle*>(ctx);
  // The call is counted and can use up a scripted failure, but the returned status is dropped.
  // Kinds other than statement and connection take the environment offset, which covers the
  // alternative environment kind.
  enter(h, h.h.kind == XQTS_KIND_STMT ? XQTS_STMT_DIAG_COUNT
                                      : h.h.kind == XQTS_KIND_DBC ? XQTS_DBC_DIAG_COUNT : XQTS_ENV_DIAG_COUNT,
        true);
  if (!count) return XQTS_ERROR;
  *count = int32_t(h.diagnostics.size());
  return 0;
}

XQStatus diagRecord(void* ctx, int32_t record, XQChar* state, int32_t* native, XQChar* text, int32_t textSize,
                    int32_t* textLength) {
  auto& h = *static_cast<Handle*>(ctx);
  enter(h, h.h.kind == XQTS_KIND_STMT ? XQTS_STMT_DIAG_RECORD
                                      : h.h.kind == XQTS_KIND_DBC ? XQTS_DBC_DIAG_RECORD : XQTS_ENV_DIAG_RECORD,
        true);
  // Records are numbered from 1, so a caller can read upward until this status ends the loop.
  if (record < 1 || size_t(record) > h.diagnostics.size()) return 0x80FFF864;  // no data
  const Diagnostic& d = h.diagnostics[size_t(record - 1)];
  if (state) {
    // Exactly XQTS_STATE_CHARS units are written, short states being padded with zeros, so the
    // caller's buffer must hold that many.
    for (int i = 0; i < XQTS_STATE_CHARS; ++i) state[i] = i < int(d.state.size()) ? XQChar(d.state[size_t(i)]) : 0;
  }
  if (native) *native = d.native;
  putXQChars(d.text, text, textSize, XQTS_DIAG_TEXT_SIZE - 1);
  // Reports the length of the capped text, not of what fitted. A 10-unit text read with textSize 5
  // yields 4 units and a terminator but a length of 10, unless the cap is lower, so the caller can
  // tell it was cut.
  if (textLength) *textLength = int32_t(std::min<size_t>(xqso::fromUtf8(d.text.data(), int64_t(d.text.size())).size(),
                                                         size_t(XQTS_DIAG_TEXT_SIZE - 1)));
  return 0;
}

// ---------------------------------------------------------------- tables
// Operations the stand-in keeps only in its fallback tables, so that the
// calling rule's second look is used.
bool fallbackOnly(int32_t kind, uint32_t offset) {
  return (kind == XQTS_KIND_ENV && offset == XQTS_ENV_FREE) ||
         (kind == XQTS_KIND_DBC && offset == XQTS_DBC_GET_INFO) ||
         (kind == XQTS_KIND_STMT && (offset == XQTS_STMT_ROW_COUNT || offset == XQTS_STMT_DIAG_COUNT));
}

// Installs one operation in the handle's primary or fallback table. The offset is in bytes, so
// dividing by the entry size gives the slot: with 16-byte entries, offset 32 is slot 2.
template <class Fn>
void put(Handle& h, uint32_t offset, Fn fn) {
  const int32_t kind = h.h.kind;
  {
    Controls& c = controls();
    std::lock_guard<std::mutex> g(c.mu);
    // A withdrawn operation leaves its slot untouched in both tables. The check happens while a
    // handle is being allocated, so withdrawing an operation later does not affect handles that
    // already exist.
    if (c.withdrawn.count({kind, offset})) return;
  }
  XqtsOperation* table = fallbackOnly(kind, offset) ? h.fallback : h.primary;
  // The function loses its type here, so a caller must cast it back to the exact signature. The
  // context is stored as a Handle pointer and later cast straight to Statement or Connection,
  // which requires Handle to stay at the start of both.
  table[offset / sizeof(XqtsOperation)] = XqtsOperation{reinterpret_cast<XqtsFunction>(fn), &h};
}

// ---------------------------------------------------------------- statements
Statement& st(void* ctx) { return *static_cast<Statement*>(ctx); }
// Follows two pointers without testing them. allocStatement refuses an unconnected connection, so
// a new statement has a backing, but disconnectOp takes it away; operations that come through here
// need the connection to be open.
Backing& backingOf(Statement& s) { return *s.connection->backing; }

XQStatus setAttribute(void* ctx, int32_t attribute, int64_t value, int64_t) {
  Statement& s = st(ctx);
  const Entered e = enter(s, XQTS_STMT_SET_ATTRIBUTE);
  // A scripted XQTS_ERROR stops the operation before it does or records its work. Other scripted
  // statuses are held back for finish, after the work is done. The same pattern recurs in most
  // operations below.
  if (e.scripted == XQTS_ERROR) return e.scripted;
  appendRecord("attr " + std::to_string(attribute) + " " + std::to_string(value));
  // The two sizes are kept on the statement, and bindParameters reads paramsetSize, so it must be
  // set before binding. Other attributes are recorded and accepted without further effect.
  if (attribute == XQTS_ATTR_PARAMSET_SIZE) s.paramsetSize = value;
  if (attribute == XQTS_ATTR_ROW_ARRAY_SIZE) s.rowArraySize = value;
  return finish(e, 0);
}

XQStatus prepare(void* ctx, const XQChar* text, int64_t length) {
  Statement& s = st(ctx);
  const Entered e = enter(s, XQTS_STMT_PREPARE);
  if (e.scripted == XQTS_ERROR) return e.scripted;
  return finish(e, backingOf(s).prepare(s, utf8Of(text, length)));
}

XQStatus execute(void* ctx) {
  Statement& s = st(ctx);
  const Entered e = enter(s, XQTS_STMT_EXECUTE);
  if (e.scripted == XQTS_ERROR) return e.scripted;
  return finish(e, backingOf(s).execute(s));
}

XQStatus execDirect(void* ctx, const XQChar* text, int64_t length) {
  Statement& s = st(ctx);
  const Entered e = enter(s, XQTS_STMT_EXEC_DIRECT);
  // The backing is bypassed on this path, so the statement text is recorded here; otherwise the
  // failed attempt would leave no trace.
  if (e.scripted == XQTS_ERROR) {
    appendRecord("exec " + utf8Of(text, length));
    return e.scripted;
  }
  return finish(e, backingOf(s).execDirect(s, utf8Of(text, length)));
}

XQStatus paramData(void* ctx, void** token) {
  Statement& s = st(ctx);
  const Entered e = enter(s, XQTS_STMT_PARAM_DATA);
  if (e.scripted == XQTS_ERROR) return e.scripted;
  return finish(e, backingOf(s).paramData(s, token));
}

XQStatus putData(void* ctx, const void* data, int64_t length) {
  Statement& s = st(ctx);
  const Entered e = enter(s, XQTS_STMT_PUT_DATA);
  if (e.scripted == XQTS_ERROR) return e.scripted;
  return finish(e, backingOf(s).putData(s, data, length));
}

XQStatus rowCount(void* ctx, int64_t* count) {
  Statement& s = st(ctx);
  const Entered e = enter(s, XQTS_STMT_ROW_COUNT);
  if (e.scripted == XQTS_ERROR) return e.scripted;
  if (!count) return fail(s, "HY009", "no output for the row count");
  int64_t over;
  {
    Controls& c = controls();
    std::lock_guard<std::mutex> g(c.mu);
    // A negative override means none is set, so 0 is a genuine scripted count. The value is copied
    // out so that the lock ends with this block.
    over = c.rowCountOverride;
  }
  *count = over >= 0 ? over : s.rowCount;
  return finish(e, 0);
}

XQStatus numResultCols(void* ctx, int32_t* count) {
  Statement& s = st(ctx);
  const Entered e = enter(s, XQTS_STMT_NUM_RESULT_COLS);
  if (e.scripted == XQTS_ERROR) return e.scripted;
  if (!count) return fail(s, "HY009", "no output for the column count");
  return finish(e, backingOf(s).numResultCols(s, count));
}

XQStatus colAttribute(void* ctx, int32_t column, int32_t field, void* text, int64_t textSize, int64_t* value) {
  Statement& s = st(ctx);
  const Entered e = enter(s, XQTS_STMT_COL_ATTRIBUTE);
  if (e.scripted == XQTS_ERROR) return e.scripted;
  std::string name;
  int32_t type = 0;
  const XQStatus rc = backingOf(s).column(s, column, name, type);
  // A column the backing refuses returns the backing's status directly, so a scripted success with
  // information is lost in that case.
  if (!xqtsSucceeded(rc)) return rc;
  if (field == XQTS_DESC_TYPE) {
    if (value) *value = type;
  } else if (field == XQTS_DESC_NAME) {
    const std::u32string w = xqso::fromUtf8(name.data(), int64_t(name.size()));
    // The length is in bytes and leaves out the terminator. It is reported even when no text
    // buffer is given, so a caller can ask for the size first and fetch the name afterwards.
    const int64_t bytes = int64_t(w.size() * sizeof(XQChar));
    if (value) *value = bytes;
    if (text && textSize > 0) {
      // textSize is in bytes while putXQChars counts units. With 4-byte units the name "id" has 8
      // bytes and needs 12: given 8, room is 2, so "i" and a zero are written and the next test
      // answers success with information.
      const int64_t room = textSize / int64_t(sizeof(XQChar));
      putXQChars(name, static_cast<XQChar*>(text), room, w.size());
      if (bytes + int64_t(sizeof(XQChar)) > textSize) return finish(e, XQTS_SUCCESS_WITH_INFO);
    }
  } else {
    return fail(s, "HY091", "unknown column field");
  }
  return finish(e, 0);
}

XQStatus bindColumn(void* ctx, int32_t column, int32_t kind, void* array, int64_t elementSize, int64_t* lengths) {
  Statement& s = st(ctx);
  const Entered e = enter(s, XQTS_STMT_BIND_COLUMN);
  if (e.scripted == XQTS_ERROR) return e.scripted;
  appendRecord("bindcol " + std::to_string(column) + " kind " + std::to_string(kind) + " size " +
               std::to_string(elementSize));
  // Binding a column again replaces its entry. The entry holds the caller's array and length
  // pointers, so these must stay valid until the column is unbound or the last bulk operation has
  // run.
  s.columns[column] = BoundColumn{kind, array, elementSize, lengths};
  return finish(e, 0);
}

XQStatus bulkOperation(void* ctx, int32_t operation) {
  Statement& s = st(ctx);
  const Entered e = enter(s, XQTS_STMT_BULK_OPERATION);
  if (e.scripted == XQTS_ERROR) return e.scripted;
  // Recorded before the operation code is checked, so a refused code still shows in the record.
  // The backing is handed only the statement, so columns and the row array size have to be set
  // beforehand.
  appendRecord("bulk " + std::to_string(operation));
  if (operation != XQTS_BULK_ADD) return fail(s, "HY092", "only the bulk add is offered");
  return finish(e, backingOf(s).bulkAdd(s));
}

XQStatus freeResources(void* ctx, int32_t option) {
  Statement& s = st(ctx);
  const Entered e = enter(s, XQTS_STMT_FREE_RESOURCES);
  if (e.scripted == XQTS_ERROR) return e.scripted;
  // The statement itself survives each option; only freeStatement ends it. An option that matches
  // none of the three tests below is recorded and answered as a success.
  appendRecord("free " + std::to_string(option));
  if (option == XQTS_CLOSE) backingOf(s).closeCursor(s);
  if (option == XQTS_UNBIND) s.columns.clear();
  if (option == XQTS_RESET_PARAMS) s.parameters.clear();
  return finish(e, 0);
}

XQStatus bindParameters(void* ctx, int32_t count, XqtsParameterBinding* bindings, int32_t* statuses, int64_t) {
  Statement& s = st(ctx);
  const Entered e = enter(s, XQTS_STMT_BIND_PARAMETERS);
  if (e.scripted == XQTS_ERROR) return e.scripted;
  // A count of zero is accepted with null bindings; the loop then does nothing, but scripted
  // parameter statuses are still applied.
  if (count < 0 || (count > 0 && !bindings)) return fail(s, "HY009", "no parameter descriptors");
  for (int32_t i = 0; i < count; ++i) {
    const XqtsParameterBinding& b = bindings[i];
    std::string line = "bind " + std::to_string(b.number) + " kind " + std::to_string(b.kind) + " dir " +
                       std::to_string(b.direction) + " type " + std::to_string(b.sqlType) + " size " +
                       std::to_string(b.columnSize) + " buffer " + std::to_string(b.bufferLength);
    // With several parameter sets, lengths points to an array, and printing its first element
    // would mislead, so the length is recorded for a single set only.
    if (b.lengths && s.paramsetSize <= 1) line += " length " + std::to_string(*b.lengths);
    // For data supplied at execution the value pointer is the caller's token, so it is printed as
    // a number and not read as text. Otherwise single-set text is recorded, its byte length turned
    // into units: 12 bytes of 4-byte units are 3 characters.
    if (b.lengths && *b.lengths == XQTS_DATA_AT_EXEC)
      line += " token " + std::to_string(reinterpret_cast<intptr_t>(b.value));
    else if (b.kind == XQTS_KIND_XQCHAR && b.value && s.paramsetSize <= 1 && b.lengths && *b.lengths >= 0)
      line += " value " + xqso::toUtf8(static_cast<const XQChar*>(b.value), *b.lengths / int64_t(sizeof(XQChar)));
    appendRecord(line);
    // Parameters are appended, not replaced by number, so binding again without XQTS_RESET_PARAMS
    // leaves the earlier ones in the list. The descriptor is copied, but its pointers still refer
    // to the caller's buffers.
    s.parameters.push_back(b);
    if (statuses) statuses[i] = 0;
  }
  Controls& c = controls();
  // The lock is taken only after the loop because appendRecord takes the same mutex.
  std::lock_guard<std::mutex> g(c.mu);
  for (const auto& [number, status] : c.parameterStatuses) {
    // Scripted numbers are 1-based positions in this call, not the number field of a descriptor,
    // and they overwrite the 0 set in the loop. Numbers beyond count set no status, yet a failing
    // one still adds its diagnostic.
    if (statuses && number >= 1 && number <= count) statuses[number - 1] = status;
    if (!xqtsSucceeded(status)) s.diagnostics.push_back(Diagnostic{"HY105", 0, "parameter " + std::to_string(number) + " refused"});
  }
  // The scripted statuses serve one call. The call itself reports success even when a parameter
  // was refused, so the caller has to look at the statuses.
  c.parameterStatuses.clear();
  return finish(e, 0);
}

XQStatus freeStatement(void* ctx) {
  Statement& s = st(ctx);
  // The result is dropped on purpose of freeing: a scripted failure is used up here but cannot
  // keep the statement alive.
  enter(s, XQTS_STMT_FREE);
  // The backing may be gone after a disconnect, hence the test. The connection is dereferenced as
  // well, so statements must be freed before their connection.
  if (s.connection && s.connection->backing) s.connection->backing->release(s);
  // The Handle destructor locks the controls mutex, which enter has released by now; deleting
  // under that lock would deadlock.
  delete &s;
  return 0;
}

// ---------------------------------------------------------------- connections
Connection& dbc(void* ctx) { return *static_cast<Connection*>(ctx); }

XQStatus allocStatement(void* ctx, XqtsHandle** out, int64_t);

XQStatus getInfo(void* ctx, int32_t type, uint32_t* value, int64_t, int64_t* length) {
  Connection& c = dbc(ctx);
  const Entered e = enter(c, XQTS_DBC_GET_INFO);
  if (e.scripted == XQTS_ERROR) return e.scripted;
  if (!value) return fail(c, "HY009", "no output for the information");
  Controls& k = controls();
  std::lock_guard<std::mutex> g(k.mu);
  // An information type with no scripted value answers 0 and succeeds, so a caller cannot tell an
  // unset type from one set to 0.
  auto it = k.info.find(type);
  *value = it == k.info.end() ? 0 : it->second;
  if (length) *length = sizeof(uint32_t);
  return finish(e, 0);
}

// The value of a key of the connection text's ";"-separated key=value
// entries, or empty.
std::string keyValue(const std::string& text, const std::string& key) {
  size_t i = 0;
  // Walks the entries and returns the first match. For " b =2" and key "B" the name is trimmed to
  // "b", compared without regard to case, and "2" is returned; the value is not trimmed. After the
  // last entry i becomes size + 1, which ends the loop.
  while (i <= text.size()) {
    size_t end = text.find(';', i);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(i, end - i);
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) {
      std::string k = entry.substr(0, eq);
      // A name of blanks alone finds no other character, so this erases it entirely; the next line
      // then adds 1 to npos, which wraps to 0, and erases from the start of an empty string.
      k.erase(0, k.find_first_not_of(' '));
      k.erase(k.find_last_not_of(' ') + 1);
      if (strcasecmp(k.c_str(), key.c_str()) == 0) return entry.substr(eq + 1);
    }
    i = end + 1;
  }
  return std::string();
}

XQStatus connectOp(void* ctx, int64_t, const XQChar* text, int64_t length, XQChar* out, int64_t outSize,
                   int64_t* outLength, int64_t) {
  Connection& c = dbc(ctx);
  const Entered e = enter(c, XQTS_DBC_CONNECT);
  if (e.scripted == XQTS_ERROR) return e.scripted;
  // A second connect is refused so that an open backing, which existing statements use, is not
  // replaced beneath them.
  if (c.backing) return fail(c, "08002", "the connection is already open");
  const std::string conn = utf8Of(text, length);
  std::string backing = keyValue(conn, "XQEDCM_BACKING");
  for (char& ch : backing) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  // Only SQLITE, in either case, opens a database. A missing key or another value falls back to
  // the recording backing without an error.
  if (backing == "SQLITE") {
    Diagnostic why;
    c.backing = openSqlite(keyValue(conn, "XQEDCM_FILE"), why);
    // The backing is still null after a failed open, so the same connection can try again. The
    // "connect" line is written only once an open has worked.
    if (!c.backing) return fail(c, why.state, why.text, why.native);
  } else {
    c.backing = openRecording();
  }
  appendRecord("connect");
  if (out && outSize > 0) out[0] = 0;
  if (outLength) *outLength = 0;
  return finish(e, 0);
}

XQStatus endTransaction(void* ctx, int32_t rollBack) {
  Connection& c = dbc(ctx);
  const Entered e = enter(c, XQTS_DBC_END_TRANSACTION);
  // Recorded ahead of the failure checks, so an attempt shows in the record even when it is
  // scripted to fail or there is no connection.
  appendRecord(rollBack ? "rollback" : "commit");
  if (e.scripted == XQTS_ERROR) return e.scripted;
  if (!c.backing) return fail(c, "08003", "not connected");
  return finish(e, c.backing->endTransaction(rollBack != 0));
}

XQStatus disconnectOp(void* ctx) {
  Connection& c = dbc(ctx);
  const Entered e = enter(c, XQTS_DBC_DISCONNECT);
  if (e.scripted == XQTS_ERROR) return e.scripted;
  appendRecord("disconnect");
  // Dropping the backing closes the connection but keeps its handle, which can connect again.
  // Statements not yet freed now see a null backing.
  c.backing.reset();
  return finish(e, 0);
}

XQStatus freeConnection(void* ctx) {
  Connection& c = dbc(ctx);
  // As with statements, a scripted status is used up but does not prevent the deletion. Statements
  // keep a plain pointer to the connection, so they must be gone first.
  enter(c, XQTS_DBC_FREE);
  delete &c;
  return 0;
}

XQStatus allocStatement(void* ctx, XqtsHandle** out, int64_t) {
  Connection& c = dbc(ctx);
  const Entered e = enter(c, XQTS_DBC_ALLOC_STATEMENT);
  if (e.scripted == XQTS_ERROR) return e.scripted;
  if (!out) return fail(c, "HY009", "no output for the handle");
  // All refusals come before the allocation, so no statement has to be undone on an early return.
  if (!c.backing) return fail(c, "08003", "not connected");
  auto* s = new Statement();
  // Both pointers refer to the connection without owning it. The caller receives the statement's
  // record and has to give it back through the XQTS_STMT_FREE operation, as nothing else here
  // deletes it.
  s->connection = &c;
  s->parent = &c;
  put(*s, XQTS_STMT_SET_ATTRIBUTE, setAttribute);
  put(*s, XQTS_STMT_PREPARE, prepare);
  put(*s, XQTS_STMT_EXECUTE, execute);
  put(*s, XQTS_STMT_EXEC_DIRECT, execDirect);
  put(*s, XQTS_STMT_PARAM_DATA, paramData);
  put(*s, XQTS_STMT_PUT_DATA, putData);
  put(*s, XQTS_STMT_ROW_COUNT, rowCount);
  put(*s, XQTS_STMT_NUM_RESULT_COLS, numResultCols);
  put(*s, XQTS_STMT_COL_ATTRIBUTE, colAttribute);
  put(*s, XQTS_STMT_BIND_COLUMN, bindColumn);
  put(*s, XQTS_STMT_BULK_OPERATION, bulkOperation);
  put(*s, XQTS_STMT_DIAG_COUNT, diagCount);
  put(*s, XQTS_STMT_DIAG_RECORD, diagRecord);
  put(*s, XQTS_STMT_FREE_RESOURCES, freeResources);
  put(*s, XQTS_STMT_FREE, freeStatement);
  put(*s, XQTS_STMT_BIND_PARAMETERS, bindParameters);
  *out = &s->h;
  return finish(e, 0);
}

// ---------------------------------------------------------------- environments
XQStatus allocConnection(void* ctx, XqtsHandle** out, int64_t) {
  // An environment has no type of its own and is a plain Handle, so it is cast to that and later
  // deleted as that.
  auto& env = *static_cast<Handle*>(ctx);
  const Entered e = enter(env, XQTS_ENV_ALLOC_CONNECTION);
  if (e.scripted == XQTS_ERROR) return e.scripted;
  if (!out) return fail(env, "HY009", "no output for the handle");
  auto* c = new Connection();
  c->parent = &env;
  put(*c, XQTS_DBC_ALLOC_STATEMENT, allocStatement);
  put(*c, XQTS_DBC_GET_INFO, getInfo);
  put(*c, XQTS_DBC_CONNECT, connectOp);
  put(*c, XQTS_DBC_DIAG_COUNT, diagCount);
  put(*c, XQTS_DBC_DIAG_RECORD, diagRecord);
  put(*c, XQTS_DBC_END_TRANSACTION, endTransaction);
  put(*c, XQTS_DBC_DISCONNECT, disconnectOp);
  put(*c, XQTS_DBC_FREE, freeConnection);
  *out = &c->h;
  return finish(e, 0);
}

XQStatus freeEnvironment(void* ctx) {
  auto* env = static_cast<Handle*>(ctx);
  enter(*env, XQTS_ENV_FREE);
  delete env;
  return 0;
}

// Does not go through enter, since no handle exists yet: the call is not counted, cannot be
// scripted to fail, and has nowhere to leave a diagnostic when out is null.
XQStatus allocEnvironment(XqedcmExt*, XqtsHandle** out, int64_t) {
  if (!out) return XQTS_ERROR;
  auto* env = new Handle(XQTS_KIND_ENV);
  put(*env, XQTS_ENV_ALLOC_CONNECTION, allocConnection);
  put(*env, XQTS_ENV_DIAG_COUNT, diagCount);
  put(*env, XQTS_ENV_DIAG_RECORD, diagRecord);
  // The tables must be filled before the kind changes below. With the alternative kind already
  // set, fallbackOnly would not match and the free operation would land in the primary table.
  put(*env, XQTS_ENV_FREE, freeEnvironment);
  // The environment answers with the alternative kind code, which callers
  // treat as the same kind.
  env->h.kind = XQTS_KIND_ENV_ALT;
  *out = &env->h;
  return 0;
}

// ---------------------------------------------------------------- controls
void resetControls() {
  // The call counter and the live-handle count are left alone, so a test should compare them with
  // values read earlier. Handles that already exist keep the tables they were given.
  Controls& c = controls();
  std::lock_guard<std::mutex> g(c.mu);
  c.failures.clear();
  c.pendingDiagnostics.clear();
  c.info.clear();
  c.rowCountOverride = -1;
  c.parameterStatuses.clear();
  c.withdrawn.clear();
  c.presetTables.clear();
  c.statementScripts.clear();
  c.dataTokens.clear();
  c.record.clear();
}

// The entries are matched to the fields of XqedcmTestControl by position alone, so their order
// must follow that declaration. Each one takes the lock itself.
XqedcmTestControl kControl = {
    resetControls,
    [] { std::lock_guard<std::mutex> g(controls().mu); return controls().live; },
    [] { std::lock_guard<std::mutex> g(controls().mu); return controls().calls; },
    [](int32_t kind, uint32_t offset, int32_t nth, XQStatus status) {
      std::lock_guard<std::mutex> g(controls().mu);
      controls().failures.push_back(Controls::Failure{kind, offset, nth, status});
    },
    [](const char* state, int32_t native, const char* text) {
      std::lock_guard<std::mutex> g(controls().mu);
      controls().pendingDiagnostics.push_back(Diagnostic{state ? state : "", native, text ? text : ""});
    },
    [](int32_t type, uint32_t value) {
      std::lock_guard<std::mutex> g(controls().mu);
      controls().info[type] = value;
    },
    [](int64_t count) {
      std::lock_guard<std::mutex> g(controls().mu);
      controls().rowCountOverride = count;
    },
    [](int32_t number, XQStatus status) {
      std::lock_guard<std::mutex> g(controls().mu);
      controls().parameterStatuses[number] = status;
    },
    [](int32_t kind, uint32_t offset) {
      std::lock_guard<std::mutex> g(controls().mu);
      controls().withdrawn.insert({kind, offset});
    },
    [](const char* table, const char* columns) {
      std::lock_guard<std::mutex> g(controls().mu);
      controls().presetTables[table] = columns;
    },
    [](const char* pattern, XQStatus status) {
      std::lock_guard<std::mutex> g(controls().mu);
      controls().statementScripts.emplace_back(pattern, status);
    },
    [](const intptr_t* tokens, int32_t count) {
      std::lock_guard<std::mutex> g(controls().mu);
      controls().dataTokens.assign(tokens, tokens + count);
    },
    [] {
      std::lock_guard<std::mutex> g(controls().mu);
      // The returned pointer refers to this copy, so later operations can extend the record
      // without disturbing it. It holds until the next call of this entry.
      controls().recordCopy = controls().record;
      return controls().recordCopy.c_str();
    },
};

}  // namespace

// The record points at tables inside the same object, so a handle must stay where it was built; a
// copy would still point at the first one's tables.
Handle::Handle(int32_t kind) {
  h.kind = kind;
  h.primary = primary;
  h.fallback = fallback;
  std::lock_guard<std::mutex> g(controls().mu);
  ++controls().live;
}

// Together with the constructor this keeps the live count, by which a test can find handles that
// were not freed.
Handle::~Handle() {
  std::lock_guard<std::mutex> g(controls().mu);
  --controls().live;
}

}  // namespace edcm

extern "C" XQ_EXPORT XqedcmTestControl* xqedcmTestControl() { return &edcm::kControl; }

extern "C" XQ_EXPORT XQ_EXT_S* xqedcm(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<XqedcmExt>("xqedcm", h);
  if (!ext) return nullptr;
  // Only the environment allocator is published here; connections and statements are reached
  // through the tables of the handle above them.
  ext->allocEnvironment = edcm::allocEnvironment;
  return &ext->hdr;
}
