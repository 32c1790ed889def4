// What the adapter's modules share in their entries and calls: the version
// answer of their headers, other extensions loaded by name and released on
// every path, and journal writes followed by the journal's flush.
#pragma once

#include <string_view>

#include "xq/ext.h"
#include "xq/kernel.h"
#include "xq/log.h"

namespace oqa {

// The version every adapter module reports: 9.1.1.
inline XQStatus reportVersion(void*, uint64_t* major, uint64_t* minor, uint64_t* patch) {
  if (major) *major = 9;
  if (minor) *minor = 1;
  if (patch) *patch = 1;
  return 0;
}

// A module's record: the module pool of that name made through the handle,
// the record allocated zero-filled from it with its common header and its
// pool filled in; null, with no pool left, when either cannot be had.
template <class Ext>
Ext* newModuleRecord(XQHndlp h, XQJnl* jnl, const char* poolName, const char* displayName,
                     XQStatus (*destroy)(void*)) {
  XQPool* pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, jnl, poolName);
  if (!pool) return nullptr;
  auto* ext = static_cast<Ext*>(xq::slotFn<xq::PoolAllocFn>(pool, xq::POOL_ALLOC)(pool, sizeof(Ext), xq::POOL_ZERO_FILL));
  if (!ext) {
    xq::destroyObject(pool);
    return nullptr;
  }
  ext->hdr.eyecatcher = XQ_EYECATCHER;
  ext->hdr.name = displayName;
  ext->hdr.getReqVersion = reportVersion;
  ext->hdr.getVersion = reportVersion;
  ext->hdr.parent = h;
  ext->hdr.realDestroy = destroy;
  ext->pool = pool;
  return ext;
}

// The destroy of a record that lives in its module pool: destroying the
// pool frees it.
template <class Ext>
XQStatus destroyModulePool(void* rec) {
  auto* ext = static_cast<Ext*>(rec);
  if (ext && ext->pool) xq::destroyObject(ext->pool);
  return 0;
}

// Loads an extension by its XQChar name through the kernel; null when it
// does not load.
inline XQ_EXT_S* loadExtension(XQHndlp h, std::u32string_view name, XQJnl* jnl) {
  if (!h) return nullptr;
  return xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
      h, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()), jnl);
}

// An extension loaded for one call and released when the call leaves.
template <class Ext = XQ_EXT_S>
class Loaded {
 public:
  Loaded(XQHndlp h, std::u32string_view name, XQJnl* jnl)
      : ext_(reinterpret_cast<Ext*>(loadExtension(h, name, jnl))) {}
  ~Loaded() { xq::destroyObject(ext_); }
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;
  Ext* get() const { return ext_; }
  Ext* operator->() const { return ext_; }
  explicit operator bool() const { return ext_ != nullptr; }

 private:
  Ext* ext_;
};

inline void flush(XQJnl* jnl) {
  if (jnl) xq::slotFn<xq::JnlFlushFn>(jnl, xq::JNL_FLUSH)(jnl);
}

// Writes the status with its inserts at the severity, then flushes; no
// journal writes nothing. Returns the status.
template <class... Inserts>
XQStatus journal(XQJnl* jnl, XQSeverity severity, XQStatus status, Inserts... inserts) {
  if (!jnl) return status;
  xqlStatusToJnl(jnl, severity, status, inserts...);
  flush(jnl);
  return status;
}

}  // namespace oqa
