// The logging facility's plug-in appenders: creation, options, activation
// and holds; classes by name; delivery of emitted events; diagnostic
// contexts; the per-thread list of appenders being worked on; routing keys.
//
// No lock of the facility is held while an appender is called: appenders log
// through the facility they serve.
#include <algorithm>
#include <cstring>
#include <memory>

#include "appender_internal.h"
#include "xq/ext.h"
#include "xqk/appenders.h"
#include "xqk/logconfig.h"

using namespace xq;

namespace xqk {

namespace {

// What the facility keeps for an appender beside the common record, reached through
// facilityPrivate. createAppenderOp makes it and the last dropHold deletes it.
struct AppenderState {
  // Starts at 1 for the creator. An attachment to a logger adds one, and so does a delivery in
  // progress, so an appender detached in the middle of a delivery lives until that delivery drops
  // its own hold.
  std::atomic<int> holds{1};
  const XQAppenderSkeleton* skeleton = nullptr;
  // The common record holds raw pointers into these strings, so code that assigns one must also
  // refresh the matching pointer and, where there is one, the length.
  std::u32string name, className, ca, cert, key;
  bool ownPool = false;
  std::mutex mu;  // guards the two lists below
  std::vector<XQStatus> failures;
  // What the memory appender kept: the first memoryCount records. Forgotten
  // records stay as slots the next events are written into, so a sink that
  // is emptied often reuses their storage instead of allocating per event.
  std::vector<MemoryRecord> memory;
  // Can be smaller than memory.size(). After three events and a clear, the count is 0 and the size
  // 3, and the next event is written into slot 0.
  size_t memoryCount = 0;
};

struct ClassRow {
  const char32_t* className;
  const char32_t* module;  // null: built in
};
const ClassRow kClasses[] = {
    {XQ_APPENDER_CLASS_SOCKET, U"xq4asock"},
    {XQ_APPENDER_CLASS_RABBITMQ, U"xq4arbt"},
    {XQ_APPENDER_CLASS_MEMORY, nullptr},
};

struct Facility {
  std::mutex mu;  // guards what follows; never held across a call into an appender
  // An entry in one of these lists stands for one hold on the appender, taken by attach and given
  // back by detach or shutdownAppenders.
  std::map<std::string, std::vector<XQAppender*>> byLogger;  // "" is the root logger
  // One loaded extension per class, shared by its appenders and kept until shutdown.
  std::map<std::u32string, XQ_EXT_S*> classExtensions;
  // Appenders created and not yet down to zero holds. attach looks here before it touches an
  // appender, and shutdownAppenders empties it.
  std::set<XQAppender*> live;
  // The appenders of each logger and its ancestors, nearest first, as the
  // name walk of a delivery finds them; forgotten whenever an attachment
  // changes.
  std::unordered_map<XQLogger*, std::vector<XQAppender*>> resolved;
};
Facility* g_facility = nullptr;
// Valid only between installAppenderServices and shutdownAppenders. deliverEvent,
// shutdownAppenders and liveAppenders test g_facility before they come here.
Facility& F() { return *g_facility; }

AppenderState* stateOf(XQAppender* a) { return static_cast<AppenderState*>(common(a)->facilityPrivate); }

char32_t upper(char32_t c) { return (c >= U'a' && c <= U'z') ? c - 32 : c; }
// Compares a counted text with a zero-terminated one, ignoring case for the letters a to z only. A
// null text or a negative length matches nothing.
bool sameName(const XQChar* a, int64_t n, const char32_t* b) {
  const size_t m = std::char_traits<char32_t>::length(b);
  if (!a || n < 0 || static_cast<size_t>(n) != m) return false;
  for (size_t i = 0; i < m; ++i)
    if (upper(static_cast<char32_t>(a[i])) != upper(b[i])) return false;
  return true;
}

void releaseFilters(XQAppenderCommon* c) {
  while (XQLogFilter* f = c->filters) {
    // The head moves on before the filter is deleted, so the list is never left pointing at freed
    // memory and ends up empty.
    c->filters = f->next;
    delete f;
  }
}

// Drops one hold; the last runs the skeleton's destroy and frees the record.
XQStatus dropHold(XQAppender* a) {
  AppenderState* st = stateOf(a);
  // The atomic decrement lets exactly one caller see zero, and that caller alone does the teardown
  // below.
  if (--st->holds > 0) return 0;
  {
    // Leaving the live set first makes attach refuse the appender from here on. The lock ends with
    // this block because destroy below may log through the facility.
    std::lock_guard<std::mutex> g(F().mu);
    F().live.erase(a);
  }
  XQAppenderCommon* c = common(a);
  // Runs while the state, layout and filters still exist, so the skeleton can use them a last
  // time.
  XQStatus rc = st->skeleton && st->skeleton->destroy ? st->skeleton->destroy(a) : 0;
  if (c->layout) destroyObject(c->layout);
  releaseFilters(c);
  // Copied out now, since the state is deleted and the appender's own memory is freed before the
  // pool is needed for the last time.
  XQPool* pool = c->pool;
  const bool ownPool = st->ownPool;
  delete st;
  // The record was allocated from this pool, so it goes back before the pool itself may be
  // destroyed.
  slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, a);
  if (ownPool) destroyObject(pool);
  return rc;
}

// ---------------------------------------------------------------- appender operations
XQStatus opSetOption(XQAppender* a, const XQChar* name, int64_t nameLen, const XQChar* value, int64_t valueLen) {
  // The threshold and the three SSL texts are handled here for every kind of appender; any other
  // name goes on to the skeleton.
  if (!a || !name) return XQS_INVALID;
  AppenderState* st = stateOf(a);
  XQAppenderCommon* c = common(a);
  const std::u32string v = value ? fromXQ(value, valueLen) : std::u32string();
  // Stores the value and points the common record at the stored copy. Assigning can move the
  // string's buffer, so pointer and length are set again each time.
  auto keep = [&](std::u32string& store, const XQChar*& text, int64_t& len) {
    store = v;
    text = reinterpret_cast<const XQChar*>(store.c_str());
    len = static_cast<int64_t>(store.size());
    return XQStatus{0};
  };
  // Only the option's name is recorded, not its value, which can be an SSL key.
  record("appender.option " + narrow(fromXQ(name, nameLen)));
  if (sameName(name, nameLen, XQ_APPENDER_OPT_THRESHOLD)) {
    // An empty threshold removes the threshold.
    const int level = v.empty() ? 0 : levelFromText(v);
    // A negative level rejects the text and leaves the earlier threshold in force.
    if (level < 0) return XQS_INVALID_OPTION;
    c->threshold = level;
    return 0;
  }
  if (sameName(name, nameLen, XQ_APPENDER_OPT_SSL_CA)) return keep(st->ca, c->sslCaList, c->sslCaListLen);
  if (sameName(name, nameLen, XQ_APPENDER_OPT_SSL_CERT)) return keep(st->cert, c->sslCert, c->sslCertLen);
  if (sameName(name, nameLen, XQ_APPENDER_OPT_SSL_KEY)) return keep(st->key, c->sslKey, c->sslKeyLen);
  // The memory appender has no setOption, so it answers XQS_UNSUPPORTED to any name not handled
  // above.
  if (!st->skeleton->setOption) return XQS_UNSUPPORTED;
  return st->skeleton->setOption(a, name, nameLen, value, valueLen);
}

XQStatus opActivate(XQAppender* a) {
  if (!a) return XQS_INVALID;
  AppenderState* st = stateOf(a);
  // A skeleton without an activate step counts as activated at once.
  XQStatus rc = st->skeleton->activate ? st->skeleton->activate(a) : 0;
  // passes() refuses events until this is above zero, so an appender whose first activation fails
  // receives none.
  if (rc == 0) common(a)->activation = 1;
  return rc;
}

// Gives up the caller's hold only. An appender still attached to a logger or in use by a delivery
// lives on until those holds are dropped.
XQStatus opDestroy(XQAppender* a) { return a ? dropHold(a) : XQS_INVALID; }

XQStatus opSetLayout(XQAppender* a, XQLayout* layout) {
  if (!a) return XQS_INVALID;
  XQAppenderCommon* c = common(a);
  // The appender owns its layout, so a replaced one is destroyed here. Setting the same layout
  // again must not destroy it. A null layout makes deliverEvent send the message's plain text
  // instead.
  if (c->layout && c->layout != layout) destroyObject(c->layout);
  c->layout = layout;
  return 0;
}

void opReportFailure(XQAppender* a, XQStatus status) {
  if (!a) return;
  AppenderState* st = stateOf(a);
  // Failures can be reported while another thread reads them through appenderFailures, so both
  // take the state's mutex.
  std::lock_guard<std::mutex> g(st->mu);
  st->failures.push_back(status);
}

const XQAppenderOps kOps = {opSetOption, opActivate, opDestroy, opSetLayout, opReportFailure};

// ---------------------------------------------------------------- creation
XQAppender* createAppenderOp(void*, const XQAppenderCreation* cb, XQ_EXT_S* ext, const XQChar* name, int64_t len) {
  // Nothing has been taken over yet, so a refusal here leaves the pool untouched.
  if (!cb || !cb->pool || !cb->skeleton) return nullptr;
  record("appender.create " + narrow(fromXQ(name, len)));
  const bool ownPool = !(cb->flags & LOG_APPENDER_SHARED_POOL);
  XQAppender* a = nullptr;
  // The size limit keeps the sum of common record and private part from wrapping. Both lie in one
  // zero-filled block, the private part directly after the common record.
  if (!factoryFails("createAppender") && cb->privateSize < (1ull << 30))
    a = static_cast<XQAppender*>(slotFn<PoolAllocFn>(cb->pool, POOL_ALLOC)(
        cb->pool, sizeof(XQAppenderCommon) + cb->privateSize, POOL_ZERO_FILL));
  if (!a) {
    // An appender's own pool goes with the appender it was made for.
    if (ownPool) destroyObject(cb->pool);
    return nullptr;
  }
  // Its holds start at 1, which is the hold the caller receives with the returned pointer.
  auto* st = new AppenderState;
  st->skeleton = cb->skeleton;
  st->ownPool = ownPool;
  st->name = fromXQ(name, len);
  XQAppenderCommon* c = common(a);
  c->name = reinterpret_cast<const XQChar*>(st->name.c_str());
  // Points at an empty text for now. appenderByClass fills in the class name afterwards and sets
  // this pointer again.
  c->className = reinterpret_cast<const XQChar*>(st->className.c_str());
  c->pool = cb->pool;
  c->flags = cb->flags;
  c->ops = &kOps;
  c->extension = ext;
  c->facilityPrivate = st;
  std::lock_guard<std::mutex> g(F().mu);
  // Entered last, when the record is complete, because being in the live set is what lets attach
  // accept it.
  F().live.insert(a);
  return a;
}

// The built-in memory appender keeps what it is handed, written into the
// next slot in place.
void assignText(std::string& to, const char* text) { to.assign(text ? text : ""); }
void memoryAppend(XQAppender* a, const XQLogEvent* ev) {
  AppenderState* st = stateOf(a);
  std::lock_guard<std::mutex> g(st->mu);
  // A new slot is added only when all existing ones are in use; otherwise the slot after the last
  // kept record is written over.
  if (st->memoryCount == st->memory.size()) st->memory.emplace_back();
  MemoryRecord& r = st->memory[st->memoryCount];
  r.logger = loggerNameOf(ev->logger);
  r.level = ev->level;
  size_t n = 0;
  if (const XQRenderedMessage* m = ev->message) {
    for (int32_t i = 0; i < m->lineCount; ++i, ++n) {
      if (n == r.lines.size()) r.lines.emplace_back();
      const XQRenderedLine& l = m->lines[i];
      // UTF-8 lines are copied byte for byte; others hold XQChar text and are converted by
      // narrowInto into the slot's existing string.
      if (m->attributes & LOG_RENDERED_UTF8)
        r.lines[n].assign(reinterpret_cast<const char*>(l.text), static_cast<size_t>(l.length));
      else
        narrowInto(l.text && l.length > 0 ? std::u32string_view(reinterpret_cast<const char32_t*>(l.text),
                                                                static_cast<size_t>(l.length))
                                          : std::u32string_view(),
                   r.lines[n]);
    }
  }
  // Cuts off lines left from the slot's earlier record. If that had three lines and this event has
  // one, n is 1 and two are dropped.
  r.lines.resize(n);
  // deliverEvent clears these reads, and sets the attributes copied below, on its way to each
  // appender that passes, so both belong to this delivery.
  r.mdcRead = lastMdcReads();
  assignText(r.path, ev->path);
  assignText(r.line, ev->line);
  r.attributes = lastAttributes();
  // Counted only once the slot is filled; until then the record is not among those memoryRecords
  // returns.
  ++st->memoryCount;
}
const XQAppenderSkeleton kMemorySkeleton = {nullptr, nullptr, memoryAppend, nullptr, nullptr};

// Finds or loads the extension behind a class. The row must name a module; both callers check that
// first. Loading happens without the lock, so two threads may load the same class, and the map
// keeps the first one entered.
XQ_EXT_S* classExtension(const ClassRow& row) {
  {
    std::lock_guard<std::mutex> g(F().mu);
    auto it = F().classExtensions.find(row.className);
    if (it != F().classExtensions.end()) return it->second;
  }
  const std::u32string module = row.module;
  auto load = service<ExtensionLoadFn>(handle(), K_EXTENSION_LOAD);
  XQ_EXT_S* ext = load(handle(), reinterpret_cast<const XQChar*>(module.c_str()),
                       static_cast<int64_t>(module.size()), nullptr);
  if (!ext) return nullptr;
  std::lock_guard<std::mutex> g(F().mu);
  auto [it, fresh] = F().classExtensions.emplace(row.className, ext);
  if (!fresh) destroyObject(ext);  // another thread loaded it first
  return it->second;
}

const ClassRow* classRow(const XQChar* cls, int64_t len) {
  for (const ClassRow& row : kClasses)
    if (sameName(cls, len, row.className)) return &row;
  return nullptr;
}

XQStatus appenderByClass(void* facility, const XQChar* cls, int64_t clsLen, const XQChar* name, int64_t nameLen,
                         XQAppender** out) {
  // An unknown class gives XQS_INVALID, a module that can't be loaded XQS_EXTENSION_NOT_LOADED,
  // and a creation that returns null XQS_NOMEM, whatever its cause. The out pointer is null in
  // these cases.
  if (!out) return XQS_INVALID;
  *out = nullptr;
  const ClassRow* row = classRow(cls, clsLen);
  if (!row) return XQS_INVALID;
  XQAppender* a = nullptr;
  if (!row->module) {
    // The flags passed below are 0, so the pool isn't shared: it is destroyed with the appender,
    // or by createAppenderOp if the allocation fails.
    XQPool* pool = reinterpret_cast<XQPool*>(makePool("MemoryAppender pool"));
    XQAppenderCreation cb{pool, 0, nullptr, 0, 0, &kMemorySkeleton};
    a = createAppenderOp(facility, &cb, nullptr, name, nameLen);
  } else {
    XQ_EXT_S* ext = classExtension(*row);
    if (!ext) return XQS_EXTENSION_NOT_LOADED;
    // The lines after this use stateOf on the result, so an extension has to build its appender
    // through createAppenderOp, which sets facilityPrivate.
    a = reinterpret_cast<AppenderExtCreateFn>(reinterpret_cast<void**>(ext)[APPENDER_EXT_CREATE])(ext, name,
                                                                                                  nameLen);
  }
  if (!a) return XQS_NOMEM;
  // Takes the table's spelling, not the caller's, which may differ in case. The pointer is set
  // again because the assignment can move the text.
  stateOf(a)->className = row->className;
  common(a)->className = reinterpret_cast<const XQChar*>(stateOf(a)->className.c_str());
  *out = a;
  return 0;
}

// ---------------------------------------------------------------- loggers
std::string nameOfLogger(XQLogger* lg) { return lg ? loggerNameOf(lg) : std::string(); }

XQStatus attach(void*, XQLogger* lg, XQAppender* a) {
  if (!lg || !a) return XQS_INVALID;
  std::lock_guard<std::mutex> g(F().mu);
  // Only the pointer's value is compared, so an appender already gone is refused without being
  // read.
  if (!F().live.count(a)) return XQS_INVALID;
  auto& list = F().byLogger[nameOfLogger(lg)];
  // Attaching twice succeeds but takes no second hold, which matches the single dropHold of a
  // detach.
  if (std::find(list.begin(), list.end(), a) != list.end()) return 0;
  list.push_back(a);
  F().resolved.clear();
  // Taken under the same lock as the list entry, so no detach can drop this hold before it exists.
  ++stateOf(a)->holds;
  return 0;
}

XQStatus detach(void*, XQLogger* lg, XQAppender* a) {
  if (!lg || !a) return XQS_INVALID;
  {
    std::lock_guard<std::mutex> g(F().mu);
    auto& list = F().byLogger[nameOfLogger(lg)];
    auto it = std::find(list.begin(), list.end(), a);
    if (it == list.end()) return XQS_INVALID;
    list.erase(it);
    // The resolved lists carry no holds of their own. They must be forgotten before the hold is
    // dropped, or a delivery could pick up a freed appender.
    F().resolved.clear();
  }
  // Outside the block above, because dropHold may lock the same non-recursive mutex and may call
  // the skeleton's destroy.
  return dropHold(a);
}

XQStatus addLevelFilterOp(void*, XQAppender* a, int32_t min, int32_t max) {
  // A reversed range is refused, since no level could pass it.
  if (!a || min > max) return XQS_INVALID;
  // Points at the link to fill in, so an empty list and a longer one are handled alike and the new
  // filter goes last.
  XQLogFilter** tail = &common(a)->filters;
  while (*tail) tail = &(*tail)->next;
  *tail = new XQLogFilter{nullptr, LOG_FILTER_LEVEL_RANGE, min, max, 0};
  return 0;
}

// An event must pass the threshold and every range filter, with both ends included. With threshold
// 20 and a filter from 10 to 30, levels 20 and 30 pass, 15 fails the threshold and 31 the filter.
bool passes(XQAppender* a, int level) {
  const XQAppenderCommon* c = common(a);
  if (c->activation <= 0 || level < c->threshold) return false;
  for (const XQLogFilter* f = c->filters; f; f = f->next)
    if (f->kind == LOG_FILTER_LEVEL_RANGE && (level < f->min || level > f->max)) return false;
  return true;
}

// Callers count up from 0 until they get null. The lock covers a single call, so a logger added
// between two calls may shift the positions.
XQLogger* enumerateLoggers(void*, int64_t index) {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  if (index < 0 || index >= static_cast<int64_t>(K().loggers.size())) return nullptr;
  auto it = K().loggers.begin();
  std::advance(it, index);
  return reinterpret_cast<XQLogger*>(it->second);
}

XQLogger* rootLoggerOp(void*) { return loggerAbsent("") ? nullptr : rootLogger(); }
XQLogger* kernelLoggerOp(void*) { return logger(kKernelLogger); }

XQLayout* createLayoutOp(void*, int32_t kind) {
  if (factoryFails("createLayout")) return nullptr;
  return makeLayout(kind);
}

// ---------------------------------------------------------------- diagnostic contexts
struct Context {
  // The Context's address is handed out as an XQDiagContext pointer, so the header has to stay the
  // first member.
  XQDiagContextHeader header{};
  std::map<std::u32string, std::u32string> mdc;
  std::vector<std::u32string> ndc;
  std::map<std::u32string, std::vector<std::u32string>> nsdc;
  std::vector<std::u32string> corr;
  // Callers receive a pointer into this text. It holds until the next whole-stack read on the same
  // context, whether of ndc or of an nsdc key.
  std::u32string joined;  // the last whole stack handed out
};
Context* ctx(XQDiagContext* c) { return reinterpret_cast<Context*>(c); }
// A null pointer or a length of zero or less gives an empty text.
std::u32string text(const XQChar* t, int64_t n) {
  return t && n > 0 ? std::u32string(reinterpret_cast<const char32_t*>(t), static_cast<size_t>(n)) : U"";
}
// Lends a pointer into s instead of copying, so s must outlive the caller's use. Either out
// parameter may be null.
int64_t giveText(const std::u32string& s, const XQChar** out, int64_t* len) {
  if (out) *out = reinterpret_cast<const XQChar*>(s.c_str());
  if (len) *len = static_cast<int64_t>(s.size());
  return static_cast<int64_t>(s.size());
}
// Returns 0 just as an empty text does; the null pointer is what tells a missing value from an
// empty one.
int64_t giveNothing(const XQChar** out, int64_t* len) {
  if (out) *out = nullptr;
  if (len) *len = 0;
  return 0;
}
const std::u32string& joinStack(Context* c, const std::vector<std::u32string>& stack) {
  c->joined.clear();
  // Entries are joined oldest first with one space between, so "a" and "b" give "a b". The
  // separator depends on the joined text so far, so an empty first entry adds no leading space.
  for (const auto& e : stack) c->joined += (c->joined.empty() ? U"" : U" ") + e;
  return c->joined;
}
// Replaces the four stores of the target, not its header or its joined text. kNsdc uses this as
// its clone entry, so that entry copies mdc and ndc as well.
void cloneInto(XQDiagContext* from, XQDiagContext* into) {
  if (!into || into == from) return;
  ctx(into)->mdc = ctx(from)->mdc;
  ctx(into)->ndc = ctx(from)->ndc;
  ctx(into)->nsdc = ctx(from)->nsdc;
  ctx(into)->corr = ctx(from)->corr;
}

// The entries are matched to the fields of XQMdcOps by position, so their order must not change.
// The same goes for kNdc and kNsdc.
const XQMdcOps kMdc = {
    [](XQDiagContext* c) { ctx(c)->mdc.clear(); },
    [](XQDiagContext* c, XQDiagContext* into) {
      if (into && into != c) ctx(into)->mdc = ctx(c)->mdc;
    },
    [](XQDiagContext* c, const XQChar** keys, int64_t* lengths, int64_t capacity) -> int64_t {
      int64_t i = 0;
      for (const auto& kv : ctx(c)->mdc) {
        // Keys beyond the capacity are still counted. With three keys and a capacity of 2, two are
        // filled in and 3 is returned, so the caller can tell how much room it needs.
        if (i < capacity) giveText(kv.first, keys ? keys + i : nullptr, lengths ? lengths + i : nullptr);
        ++i;
      }
      return i;
    },
    [](XQDiagContext* c, const XQChar* k, int64_t kn, const XQChar** v, int64_t* vn) -> int64_t {
      auto it = ctx(c)->mdc.find(text(k, kn));
      return it == ctx(c)->mdc.end() ? giveNothing(v, vn) : giveText(it->second, v, vn);
    },
    [](XQDiagContext* c, XQJnl*, const XQChar* k, int64_t kn, const XQChar* v, int64_t vn) -> XQStatus {
      // An existing key gets the new value. Key and value are copied, so the caller may free its
      // texts afterwards.
      ctx(c)->mdc[text(k, kn)] = text(v, vn);
      return 0;
    },
    [](XQDiagContext* c, const XQChar* k, int64_t kn) { ctx(c)->mdc.erase(text(k, kn)); },
};
const XQNdcOps kNdc = {
    [](XQDiagContext* c) { ctx(c)->ndc.clear(); },
    [](XQDiagContext* c, XQDiagContext* into) {
      if (into && into != c) ctx(into)->ndc = ctx(c)->ndc;
    },
    [](XQDiagContext* c, const XQChar** t, int64_t* n) -> int64_t {
      return ctx(c)->ndc.empty() ? giveNothing(t, n) : giveText(joinStack(ctx(c), ctx(c)->ndc), t, n);
    },
    [](XQDiagContext* c, const XQChar** t, int64_t* n) -> int64_t {
      return ctx(c)->ndc.empty() ? giveNothing(t, n) : giveText(ctx(c)->ndc.back(), t, n);
    },
    [](XQDiagContext* c, int64_t count, int64_t* depth) {
      auto& s = ctx(c)->ndc;
      // A count above the depth just empties the stack, and zero or less removes nothing. Three
      // entries and a count of 2 leave a depth of 1.
      for (; count > 0 && !s.empty(); --count) s.pop_back();
      if (depth) *depth = static_cast<int64_t>(s.size());
    },
    [](XQDiagContext* c, XQJnl*, const XQChar* t, int64_t n) -> XQStatus {
      ctx(c)->ndc.push_back(text(t, n));
      return 0;
    },
};
const XQNsdcOps kNsdc = {
    [](XQDiagContext* c) {
      // Empties corr together with the keyed stacks; mdc and ndc stay as they are.
      ctx(c)->nsdc.clear();
      ctx(c)->corr.clear();
    },
    cloneInto,
    [](XQDiagContext* c, const XQChar* k, int64_t kn, const XQChar** t, int32_t* depth) {
      auto it = ctx(c)->nsdc.find(text(k, kn));
      // Popping leaves a key behind with an empty stack, so that case is reported the same way as
      // an unknown key.
      if (it == ctx(c)->nsdc.end() || it->second.empty()) {
        if (t) *t = nullptr;
        if (depth) *depth = 0;
        return;
      }
      giveText(joinStack(ctx(c), it->second), t, nullptr);
      if (depth) *depth = static_cast<int32_t>(it->second.size());
    },
    [](XQDiagContext* c, const XQChar* k, int64_t kn, const XQChar** top) {
      auto it = ctx(c)->nsdc.find(text(k, kn));
      if (it == ctx(c)->nsdc.end() || it->second.empty())
        giveNothing(top, nullptr);
      else
        giveText(it->second.back(), top, nullptr);
    },
    [](XQDiagContext* c, const XQChar* k, int64_t kn, int64_t* depth) {
      auto it = ctx(c)->nsdc.find(text(k, kn));
      // The key stays in the map when its last entry goes; only the remove operation or a clear
      // takes it out.
      if (it != ctx(c)->nsdc.end() && !it->second.empty()) it->second.pop_back();
      if (depth) *depth = it == ctx(c)->nsdc.end() ? 0 : static_cast<int64_t>(it->second.size());
    },
    [](XQDiagContext* c, XQJnl*, uint32_t, const XQChar* k, int64_t kn, const XQChar* v, int64_t vn) -> XQStatus {
      ctx(c)->nsdc[text(k, kn)].push_back(text(v, vn));
      return 0;
    },
    [](XQDiagContext* c, const XQChar* k, int64_t kn) { ctx(c)->nsdc.erase(text(k, kn)); },
    [](XQDiagContext* c, const XQChar* id, int64_t n) -> XQStatus {
      ctx(c)->corr.push_back(text(id, n));
      return 0;
    },
    [](XQDiagContext* c, const XQChar* id, int64_t n) -> XQStatus {
      auto& v = ctx(c)->corr;
      // Removes the first equal id, not the latest. From a, b, a, removing a leaves b, a.
      auto it = std::find(v.begin(), v.end(), text(id, n));
      if (it == v.end()) return XQS_NAME_NOT_FOUND;
      v.erase(it);
      return 0;
    },
    [](XQDiagContext* c, const XQChar** id, int64_t* n) -> int64_t {
      const auto& v = ctx(c)->corr;
      if (v.empty()) return giveNothing(id, n);
      giveText(v.back(), id, n);
      // Returns the number of ids held, not the length of the text as the ndc reads do.
      return static_cast<int64_t>(v.size());
    },
};

XQStatus contextDestroy(void*) { return 0; }  // a thread's context ends with its thread

XQDiagContext* threadContextOp(void*, int32_t which) {
  if (which != LOGF_CONTEXT_CURRENT) return nullptr;
  thread_local Context c;
  // Filled in on the thread's first call; the null mdc table marks a context not yet set up.
  if (!c.header.mdc) c.header = {nullptr, nullptr, contextDestroy, &kMdc, &kNdc, &kNsdc};
  return reinterpret_cast<XQDiagContext*>(&c);
}

// ---------------------------------------------------------------- the per-thread list
struct ThreadList {
  // Must stay first: growList receives a pointer to this member and casts it back to the whole
  // ThreadList.
  XQAppenderList list{};
  std::vector<XQAppender*> storage;
};

int growList(XQAppenderList* l) {
  // A non-zero result means no growth, and the list is left as it was.
  if (factoryFails("appenderListGrow")) return 1;
  ThreadList* t = reinterpret_cast<ThreadList*>(l);
  // The capacity goes 0, 4, 12, 28 and so on. Resizing can move the storage, so entries is set
  // again below.
  t->storage.resize(t->storage.size() * 2 + 4);
  t->list.capacity = static_cast<int64_t>(t->storage.size());
  t->list.entries = t->storage.data();
  return 0;
}

// Returns the same list on each call from one thread. It begins with no capacity and gets its
// first entries through grow.
XQAppenderList* threadAppendersOp(void*) {
  thread_local ThreadList t;
  t.list.grow = growList;
  return &t.list;
}

// ---------------------------------------------------------------- routing keys
XQStatus parseRoutingKey(void*, XQPool* pool, const XQChar* pattern, int64_t len, uint32_t,
                         XQRoutingKeyTable** out) {
  if (!pool || !out) return XQS_INVALID;
  *out = nullptr;
  const std::u32string p = fromXQ(pattern, len);
  if (p.empty()) return XQS_INVALID;
  auto alloc = slotFn<PoolAllocFn>(pool, POOL_ALLOC);
  auto release = slotFn<PoolFreeFn>(pool, POOL_FREE);
  auto* t = static_cast<XQRoutingKeyTable*>(alloc(pool, sizeof(XQRoutingKeyTable), POOL_ZERO_FILL));
  if (!t) return XQS_NOMEM;
  t->levelDependent = patternDependsOnLevel(p) ? 1 : 0;
  // A pattern that doesn't depend on the level is expanded once, into slot 0; otherwise there is
  // one key for each level.
  const int keys = t->levelDependent ? LOG_LEVELS : 1;
  for (int level = 0; level < keys; ++level) {
    PatternInput in;
    in.level = level;
    std::u32string k;
    XQStatus rc = expandPattern(p, in, k) ? 0 : XQS_INVALID;
    if (rc == 0) {
      // One character more than the key, zero-filled, so the copy below leaves it zero-terminated.
      t->key[level] = static_cast<XQChar*>(alloc(pool, (k.size() + 1) * sizeof(XQChar), POOL_ZERO_FILL));
      if (!t->key[level]) rc = XQS_NOMEM;
    }
    if (rc != 0) {
      // Keys made for earlier levels go back to the pool before the table, which holds the only
      // pointers to them.
      for (XQChar* made : t->key) release(pool, made);
      release(pool, t);
      return rc;
    }
    std::memcpy(t->key[level], k.data(), k.size() * sizeof(XQChar));
    t->length[level] = static_cast<int64_t>(k.size());
  }
  *out = t;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- delivery
namespace {

// The appenders of a logger not delivered to before: its own and those of
// its ancestors, each once. Under the facility's mutex.
void resolveAppenders(XQLogger* lg, std::vector<XQAppender*>& list) {
  std::string name = nameOfLogger(lg);
  for (;;) {
    auto it = F().byLogger.find(name);
    if (it != F().byLogger.end())
      for (XQAppender* a : it->second)
        if (std::find(list.begin(), list.end(), a) == list.end()) list.push_back(a);
    // Tested after the lookup, so the root's appenders, under the empty name, are included before
    // the walk ends.
    if (name.empty()) break;
    name = parentName(name);
  }
}

// A message without a layout, as many lines as it has.
void plainLines(const std::u32string& message, std::vector<std::u32string>& split,
                std::vector<XQRenderedLine>& lines, XQRenderedMessage& plain) {
  // The lines point into the strings of split and plain points into lines, so the caller must keep
  // both until the appender returns. Pointers are taken only after the splitting is done.
  splitLines(message, split);
  for (const auto& s : split)
    lines.push_back({reinterpret_cast<const XQChar*>(s.c_str()), static_cast<int64_t>(s.size())});
  plain = {0, static_cast<int32_t>(lines.size()), lines.data()};
}

}  // namespace

void deliverEvent(XQLogger* lg, int level, XQDiagContext* context, const char* line, const char* path,
                  int32_t encoding, const std::u32string& message, uint32_t attributes, bool noLineFeed) {
  // Events emitted before the services are installed or after shutdown are dropped here.
  if (!g_facility) return;
  // The appenders held for this delivery: a few in place, more in a vector.
  XQAppender* few[8];
  std::vector<XQAppender*> many;
  XQAppender** targets = few;
  size_t count = 0;
  {
    std::lock_guard<std::mutex> g(F().mu);
    if (F().byLogger.empty()) return;
    // Only the first delivery after a change of attachments walks the names. An empty result is
    // kept too, so a logger without appenders doesn't repeat the walk.
    auto [found, fresh] = F().resolved.try_emplace(lg);
    std::vector<XQAppender*>& list = found->second;
    if (fresh) resolveAppenders(lg, list);
    if (list.size() > std::size(few)) {
      many.resize(list.size());
      targets = many.data();
    }
    for (XQAppender* a : list) {
      // Taken while the lock still keeps the list valid. From here on the hold alone keeps the
      // appender alive, and the rest runs without the lock.
      ++stateOf(a)->holds;
      targets[count++] = a;
    }
  }
  XQRenderedLine raw{reinterpret_cast<const XQChar*>(message.c_str()), static_cast<int64_t>(message.size())};
  XQRenderedMessage rawMessage{noLineFeed ? kRawOneLine : 0, 1, &raw};
  for (size_t t = 0; t < count; ++t) {
    XQAppender* a = targets[t];
    // Tested again for each event. An appender that refuses it still has its hold dropped at the
    // end of the loop.
    if (passes(a, level)) {
      XQLogEvent ev{lg, path ? path : "", line ? line : "", level, encoding, &rawMessage, context};
      XQLayout* layout = common(a)->layout;
      XQRenderedMessage* rendered = nullptr;
      // Declared outside the branches below because the rendered lines may point into them until
      // append returns.
      std::vector<std::u32string> split;
      std::vector<XQRenderedLine> lines;
      XQRenderedMessage plain{};
      lastMdcReads().clear();
      lastAttributes() = attributes;
      if (layout) {
        // A failed format leaves rendered null: this appender misses the event and the others
        // still get it.
        if (slotFn<LayoutFormatFn>(layout, LAYOUT_FORMAT)(layout, &ev, &rendered) != 0) rendered = nullptr;
      } else if (!message.empty() && oneLine(rawMessage, raw)) {
        // One line: the message's own text, without a copy.
        plain = {0, 1, &raw};
        rendered = &plain;
      } else {
        plainLines(message, split, lines, plain);
        rendered = &plain;
      }
      if (rendered) {
        // The layout read the raw message through the event; the appender gets the rendered one in
        // its place.
        ev.message = rendered;
        stateOf(a)->skeleton->append(a, &ev);
        // Released right after append returns, so an appender that keeps text must copy it, as
        // memoryAppend does.
        if (layout) slotFn<LayoutReleaseMessageFn>(layout, LAYOUT_RELEASE_MESSAGE)(layout, rendered);
      }
    }
    // May be the last hold if the appender was detached meanwhile, and then destroys it here, with
    // no lock held.
    dropHold(a);
  }
}

void installAppenderServices(Object* f) {
  // Made before the operations are registered, because they reach it through F().
  g_facility = new Facility;
  f->set(LOGF_CREATE_APPENDER, createAppenderOp);
  f->set(LOGF_THREAD_CONTEXT, threadContextOp);
  f->set(LOGF_THREAD_APPENDERS, threadAppendersOp);
  f->set(LOGF_PARSE_ROUTING_KEY, parseRoutingKey);
  f->set(LOGF_CREATE_LAYOUT, createLayoutOp);
  f->set(LOGF_APPENDER_BY_CLASS, appenderByClass);
  f->set(LOGF_ENUMERATE_LOGGERS, enumerateLoggers);
  f->set(LOGF_ROOT_LOGGER, rootLoggerOp);
  f->set(LOGF_ATTACH_APPENDER, attach);
  f->set(LOGF_DETACH_APPENDER, detach);
  f->set(LOGF_KERNEL_LOGGER, kernelLoggerOp);
  f->set(LOGF_ADD_LEVEL_FILTER, addLevelFilterOp);
  installLayoutFromXml(f);
  installFilterDestroy(f);
}

void shutdownAppenders() {
  if (!g_facility) return;
  // Comes first, while the facility still exists for whatever the configuration gives back.
  releaseConfiguration();
  // Loggers drop their holds; appenders their creators forgot go too.
  std::vector<XQAppender*> attached;
  {
    std::lock_guard<std::mutex> g(F().mu);
    // An appender attached to two loggers is listed twice and so loses two holds below.
    for (auto& [name, list] : F().byLogger) attached.insert(attached.end(), list.begin(), list.end());
    F().byLogger.clear();
    F().resolved.clear();
  }
  for (XQAppender* a : attached) dropHold(a);
  for (;;) {
    XQAppender* a;
    {
      std::lock_guard<std::mutex> g(F().mu);
      if (F().live.empty()) break;
      // Read afresh each round, without the lock during the teardown, because dropHold takes the
      // appender out of the set.
      a = *F().live.begin();
    }
    // Whatever number of holds is left, the next drop becomes the last one, which is what makes
    // this loop end.
    stateOf(a)->holds = 1;
    dropHold(a);
  }
  // After the appenders, since tearing one down can still call into the extension that created it.
  for (auto& [cls, ext] : F().classExtensions) destroyObject(ext);
  delete g_facility;
  g_facility = nullptr;
}

// ---------------------------------------------------------------- host API
namespace {
void* facilityObject() { return K().logFacility; }
std::u32string w(const std::string& s) { return widen(s); }
}  // namespace

// Returns null for any failure; the status from appenderByClass is not passed on.
XQAppender* createAppender(const std::string& className, const std::string& name) {
  const std::u32string c = w(className), n = w(name);
  XQAppender* a = nullptr;
  appenderByClass(facilityObject(), reinterpret_cast<const XQChar*>(c.c_str()), static_cast<int64_t>(c.size()),
                  reinterpret_cast<const XQChar*>(n.c_str()), static_cast<int64_t>(n.size()), &a);
  return a;
}

XQStatus setAppenderOption(XQAppender* a, const std::string& name, const std::string& value) {
  const std::u32string n = w(name), v = w(value);
  return opSetOption(a, reinterpret_cast<const XQChar*>(n.c_str()), static_cast<int64_t>(n.size()),
                     reinterpret_cast<const XQChar*>(v.c_str()), static_cast<int64_t>(v.size()));
}

XQStatus activateAppender(XQAppender* a) { return opActivate(a); }
XQStatus releaseAppender(XQAppender* a) { return opDestroy(a); }

XQLogger* loggerOrRoot(const std::string& name) { return name.empty() ? rootLogger() : logger(name); }

XQStatus attachAppender(const std::string& lg, XQAppender* a) { return attach(facilityObject(), loggerOrRoot(lg), a); }
XQStatus detachAppender(const std::string& lg, XQAppender* a) { return detach(facilityObject(), loggerOrRoot(lg), a); }
XQStatus addLevelFilter(XQAppender* a, int32_t min, int32_t max) { return addLevelFilterOp(facilityObject(), a, min, max); }

XQLayout* createLayout(int32_t kind, const std::string& pattern) {
  XQLayout* l = createLayoutOp(facilityObject(), kind);
  if (!l) return nullptr;
  // The pattern argument is used for this kind only and is ignored for others.
  if (kind == LAYOUT_KIND_PATTERN) {
    const std::u32string opt = U"ConversionPattern", p = w(pattern);
    slotFn<LayoutSetOptionFn>(l, LAYOUT_SET_OPTION)(l, reinterpret_cast<const XQChar*>(opt.c_str()),
                                                    static_cast<int64_t>(opt.size()),
                                                    reinterpret_cast<const XQChar*>(p.c_str()),
                                                    static_cast<int64_t>(p.size()));
  }
  // Activation follows the option so that the layout starts with its pattern. A layout that won't
  // activate is destroyed, not returned.
  if (slotFn<LayoutActivateFn>(l, LAYOUT_ACTIVATE)(l) != 0) {
    destroyObject(l);
    return nullptr;
  }
  return l;
}

void destroyLayout(XQLayout* l) {
  if (l) destroyObject(l);
}

XQStatus setAppenderLayout(XQAppender* a, XQLayout* l) { return opSetLayout(a, l); }

std::vector<MemoryRecord> memoryRecords(XQAppender* a) {
  AppenderState* st = stateOf(a);
  std::lock_guard<std::mutex> g(st->mu);
  // Copies only the records in use, not the emptied slots behind them. For appenders of other
  // classes the result is empty.
  return std::vector<MemoryRecord>(st->memory.begin(), st->memory.begin() + static_cast<ptrdiff_t>(st->memoryCount));
}

std::vector<XQStatus> appenderFailures(XQAppender* a) {
  AppenderState* st = stateOf(a);
  std::lock_guard<std::mutex> g(st->mu);
  return st->failures;
}

// Null for an unknown or built-in class. Asking for a class not used so far loads its module.
XQ_EXT_S* appenderExtension(const std::string& className) {
  const std::u32string c = w(className);
  const ClassRow* row = classRow(reinterpret_cast<const XQChar*>(c.c_str()), static_cast<int64_t>(c.size()));
  return row && row->module ? classExtension(*row) : nullptr;
}

void emitEvent(const std::string& name, int32_t level, const std::string& message, XQDiagContext* context) {
  XQLogger* lg = loggerOrRoot(name);
  static constexpr char32_t kFormat[] = U"%hs";
  auto render = reinterpret_cast<LogRenderFn>(slotPtr<void*>(lg, LOGGER_OPS)[LOGOP_RENDER]);
  auto emit = reinterpret_cast<LogEmitFn>(slotPtr<void*>(lg, LOGGER_OPS)[LOGOP_EMIT]);
  // Render takes a va_list, which only a variadic function can supply, hence the lambda. The
  // message is passed twice: the first only anchors va_start, and the second is the argument that
  // the format consumes.
  void* m = [&](const char* text, ...) {
    va_list ap;
    va_start(ap, text);
    // The size includes the terminating zero, so one is taken off: 4 becomes 3 characters.
    void* r = render(lg, 0, reinterpret_cast<const XQChar*>(kFormat), static_cast<int64_t>(std::size(kFormat) - 1), ap);
    va_end(ap);
    return r;
  }(message.c_str(), message.c_str());
  emit(lg, level, reinterpret_cast<uint64_t>(context), 0, 0, "0", "host", XQ_ENC_XQCHAR, m, nullptr);
}

XQDiagContext* threadContext() { return threadContextOp(facilityObject(), LOGF_CONTEXT_CURRENT); }

void putMdc(const std::string& key, const std::string& value) {
  XQDiagContext* c = threadContext();
  const std::u32string k = w(key), v = w(value);
  // Goes through the table in the context's header. The entry set up here copies both texts, so
  // the local strings may end with this function.
  contextHeader(c)->mdc->putValue(c, nullptr, reinterpret_cast<const XQChar*>(k.c_str()),
                                  static_cast<int64_t>(k.size()), reinterpret_cast<const XQChar*>(v.c_str()),
                                  static_cast<int64_t>(v.size()));
}

// Counts appenders not yet torn down, attached or not, and gives 0 when the facility isn't
// installed.
size_t liveAppenders() {
  if (!g_facility) return 0;
  std::lock_guard<std::mutex> g(F().mu);
  return F().live.size();
}

}  // namespace xqk

// ---------------------------------------------------------------- XML options
namespace xqk {

XQStatus appenderSetXmlOption(XQAppender* a, void* element) {
  if (!a || !element) return XQS_INVALID;
  const XQAppenderSkeleton* skeleton = stateOf(a)->skeleton;
  return skeleton->setXmlOption ? skeleton->setXmlOption(a, element) : XQS_UNSUPPORTED;
}

// ---------------------------------------------------------------- memory sink
void clearMemoryRecords(XQAppender* a) {
  AppenderState* st = stateOf(a);
  std::lock_guard<std::mutex> g(st->mu);
  // Only the count is reset; memoryAppend then fills the old slots again from the first.
  st->memoryCount = 0;
}

}  // namespace xqk
