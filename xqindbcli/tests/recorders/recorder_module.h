// What the recording modules share: their lines, their scripted answers,
// and texts copied into the pools of the records they are handed.
#pragma once

#include <cstring>
#include <string>

#include "extension.h"
#include "oqa_interfaces.h"
#include "xq/ext.h"
#include "xq/kernel.h"
#include "xq/log.h"
#include "xq/status.h"

namespace recorder {

inline XQHndlp kernel() { return Exported_XQHandle; }

inline void note(const char* module, const std::string& call) {
  const std::string line = std::string(module) + ": " + call;
  if (XQJnl* jnl = xq::serviceData<XQJnl>(kernel(), xq::K_DEFAULT_JNL))
    xqlMessageToJnl(jnl, XQ_SEV_OUTPUT, xq::wide(U"%hs"), 0, line.c_str());
}

inline std::u32string wideName(const char* name) { return std::u32string(name, name + std::strlen(name)); }

// A number option, 0 when it is absent.
inline int32_t number(const char* name) {
  const std::u32string n = wideName(name);
  int32_t value = 0;
  size_t size = sizeof value;
  auto get = xq::service<xq::NameValueGetFn>(kernel(), xq::K_NAME_VALUE_GET);
  if (get(kernel(), reinterpret_cast<const XQChar*>(n.data()), int64_t(n.size()), xq::NV_INT32, &value, &size) != 0)
    return 0;
  return value;
}

// A text option (ASCII), or the fallback when it is absent.
inline std::string text(const char* name, const std::string& fallback) {
  const std::u32string n = wideName(name);
  XQChar value[256];
  size_t size = sizeof value;
  auto get = xq::service<xq::NameValueGetFn>(kernel(), xq::K_NAME_VALUE_GET);
  if (get(kernel(), reinterpret_cast<const XQChar*>(n.data()), int64_t(n.size()), xq::NV_TEXT, value, &size) != 0)
    return fallback;
  std::string out;
  for (size_t i = 0; i < size / sizeof(XQChar); ++i) out.push_back(char(value[i]));
  return out;
}

inline char* copy(XQPool* pool, const std::string& text) {
  auto* block = static_cast<char*>(xq::slotFn<xq::PoolAllocFn>(pool, xq::POOL_ALLOC)(pool, text.size() + 1, 0));
  if (block) std::memcpy(block, text.c_str(), text.size() + 1);
  return block;
}

inline std::string nameOf(const OQASession* s) {
  return s && s->name.text ? std::string(s->name.text, size_t(s->name.length)) : std::string("(none)");
}

// A remote side started: its id in the session's pool, state 3.
inline void started(OQASession* s, const std::string& id) {
  s->remoteSessionId.text = copy(s->pool, id);
  s->remoteSessionId.length = s->remoteSessionId.text ? int64_t(id.size()) : 0;
  oqaSetState(s, kSessionIdle);
}

}  // namespace recorder
