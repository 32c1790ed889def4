// The call log behind callLog(): every text is kept once, and each call as
// the number of its text, so that recording a call allocates nothing once
// its text has been seen. Modules morph the calling thread around each call
// and make a pool per message, so the log of a long run is long: it keeps
// the first kCallLogLimit calls since the captures were last cleared.
//
// The texts outlive a boot and a shut-down; the entries go with
// clearCaptures() and with the next boot.
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "internal.h"
#include "spin_lock.h"

namespace xqk {

namespace {

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct CallLog {
  SpinLock mu;  // guards everything below; taken after the kernel's lock, never before it
  std::unordered_map<std::string, CallId, TextHash, std::equal_to<>> ids;
  std::vector<const std::string*> texts;  // a number's text (the map's keys stay in place)
  std::vector<CallId> calls;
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

void appendLocked(CallLog& l, CallId id) {
  if (l.calls.size() < kCallLogLimit) l.calls.push_back(id);
}

}  // namespace

CallId callId(std::string_view text) {
  CallLog& l = log();
  std::lock_guard<SpinLock> g(l.mu);
  return internLocked(l, text);
}

void record(CallId id) {
  CallLog& l = log();
  std::lock_guard<SpinLock> g(l.mu);
  appendLocked(l, id);
}

void record(std::string_view call) {
  CallLog& l = log();
  std::lock_guard<SpinLock> g(l.mu);
  appendLocked(l, internLocked(l, call));
}

void record(std::string_view prefix, const char* name) {
  const size_t nameLen = name ? std::strlen(name) : 0;
  char text[160];
  if (prefix.size() + nameLen > sizeof text) return record(std::string(prefix) + name);
  std::memcpy(text, prefix.data(), prefix.size());
  if (nameLen) std::memcpy(text + prefix.size(), name, nameLen);
  record(std::string_view(text, prefix.size() + nameLen));
}

const char* callText(CallId id) {
  CallLog& l = log();
  std::lock_guard<SpinLock> g(l.mu);
  return l.texts[id]->c_str();
}

size_t callCount() {
  CallLog& l = log();
  std::lock_guard<SpinLock> g(l.mu);
  return l.calls.size();
}

void clearCallLog() {
  CallLog& l = log();
  std::lock_guard<SpinLock> g(l.mu);
  l.calls.clear();
}

std::vector<std::string> callLog() {
  CallLog& l = log();
  std::lock_guard<SpinLock> g(l.mu);
  std::vector<std::string> out;
  out.reserve(l.calls.size());
  for (CallId id : l.calls) out.push_back(*l.texts[id]);
  return out;
}

}  // namespace xqk
