// The call log behind callLog(): every text is kept once, and each call as
// the number of its text, so that recording a call allocates nothing once
// its text has been seen. Modules morph the calling thread around each call
// and make a pool per message, so the log of a long run is long: it keeps
// the first kCallLogLimit calls since the captures were last cleared.
//
// The texts outlive a boot and a shut-down; the entries go with
// clearCaptures() and with the next boot.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "call_entries.h"
#include "internal.h"
#include "spin_lock.h"

namespace xqk {

namespace {

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The texts; the entries and the lock that guards both (taken after the
// kernel's lock, never before it) are g_callEntries, which needs no
// construction at run time: threads that outlive static destruction still
// find it.
struct CallLog {
  std::unordered_map<std::string, CallId, TextHash, std::equal_to<>> ids;
  std::vector<const std::string*> texts;  // a number's text (the map's keys stay in place)
};

CallLog& log() {
  static CallLog* l = new CallLog;  // used by threads that may outlive static destruction
  return *l;
}

CallId internLocked(CallLog& l, std::string_view text) {
  auto it = l.ids.find(text);
  if (it != l.ids.end()) return it->second;
  const CallId id = CallId(l.texts.size());
  auto [at, added] = l.ids.emplace(std::string(text), id);
  l.texts.push_back(&at->first);
  return id;
}

}  // namespace

constinit CallEntries g_callEntries;

// The entries grow out of the way of an append; the log keeps the first
// kCallLogLimit of them.
[[gnu::noinline, gnu::cold]] bool growCallEntriesLocked() {
  CallEntries& e = g_callEntries;
  if (e.used < e.room) return true;
  if (e.used >= kCallLogLimit) return false;
  const size_t room = std::min(kCallLogLimit, std::max<size_t>(4096, e.room * 2));
  auto* grown = new CallId[room];
  if (e.used) std::memcpy(grown, e.calls, e.used * sizeof(CallId));
  delete[] e.calls;
  e.calls = grown;
  e.room = room;
  return true;
}

CallId callId(std::string_view text) {
  CallLog& l = log();
  std::lock_guard<SpinLock> g(g_callEntries.mu);
  return internLocked(l, text);
}

void record(CallId id) { recordInline(id); }

void record(std::string_view call) {
  CallLog& l = log();
  std::lock_guard<SpinLock> g(g_callEntries.mu);
  appendCallLocked(internLocked(l, call));
}

namespace {

// The numbers of the named calls a thread recorded last ("pool.create "
// and a name, "pool.destroy " and the same name): a module that makes and
// drops a pool per message records them without building and hashing their
// texts. An entry matches by content: the prefix's characters and the name's
// against the kept text.
struct NamedCall {
  const char* prefix = nullptr;  // the caller's prefix and name, tried first
  size_t prefixLen = 0;
  const char* name = nullptr;
  const char* text = nullptr;    // the kept text of the call
  CallId id = 0;
  bool matches(std::string_view p, const char* n) const {
    return text && prefix == p.data() && prefixLen == p.size() && std::memcmp(text, p.data(), p.size()) == 0 &&
           std::strcmp(text + p.size(), n) == 0;
  }
};
constexpr size_t kNamedCalls = 8;
thread_local NamedCall t_namedCalls[kNamedCalls];
thread_local size_t t_nextNamedCall = 0;

const NamedCall* namedCall(std::string_view prefix, const char* name) {
  for (const NamedCall& c : t_namedCalls)
    if (c.name == name && c.matches(prefix, name)) return &c;
  for (NamedCall& c : t_namedCalls)
    if (c.matches(prefix, name)) {
      c.name = name;
      return &c;
    }
  return nullptr;
}

}  // namespace

void record(std::string_view prefix, const char* name) {
  if (name && prefix.size() < 64) {
    if (const NamedCall* c = namedCall(prefix, name)) return record(c->id);
    const CallId id = callId(std::string(prefix) + name);
    NamedCall& c = t_namedCalls[t_nextNamedCall++ % kNamedCalls];
    c = NamedCall{prefix.data(), prefix.size(), name, callText(id), id};
    return record(id);
  }
  const size_t nameLen = name ? std::strlen(name) : 0;
  char text[160];
  if (prefix.size() + nameLen > sizeof text) return record(std::string(prefix) + name);
  std::memcpy(text, prefix.data(), prefix.size());
  if (nameLen) std::memcpy(text + prefix.size(), name, nameLen);
  record(std::string_view(text, prefix.size() + nameLen));
}

const char* callText(CallId id) {
  CallLog& l = log();
  std::lock_guard<SpinLock> g(g_callEntries.mu);
  return l.texts[id]->c_str();
}

size_t callCount() {
  std::lock_guard<SpinLock> g(g_callEntries.mu);
  return g_callEntries.used;
}

void clearCallLog() {
  std::lock_guard<SpinLock> g(g_callEntries.mu);
  g_callEntries.used = 0;
}

std::vector<std::string> callLog() {
  CallLog& l = log();
  const CallEntries& e = g_callEntries;
  std::lock_guard<SpinLock> g(g_callEntries.mu);
  std::vector<std::string> out;
  out.reserve(e.used);
  for (size_t i = 0; i < e.used; ++i) out.push_back(*l.texts[e.calls[i]]);
  return out;
}

}  // namespace xqk
