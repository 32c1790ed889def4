/*
 * Answers the runtime's service calls from values a test has set. The control block points at a
 * service table inside this object, and each service finds the object again through the record
 * around that table.
 */
#include "zivstandin.h"

#include <cstdlib>
#include <cstring>

namespace xqziv {

// The record points back at this object, so it must not move.
RuntimeStandIn::RuntimeStandIn() {
  record_.services.isActive = isActive;
  record_.services.currentUserContext = currentUserContext;
  record_.services.scopeText = scopeText;
  record_.self = this;
  gcb_.eyecatcher = 0x5A495647;  // "GVIZ"
  gcb_.services = &record_.services;
}

// The name's length, 13, leaves out the terminator; the value passed is the block's address.
XQStatus RuntimeStandIn::registerWith(XQHndlp h) {
  static const char32_t name[] = U"XQZIV.RUNTIME";
  ZivGCB* value = &gcb_;
  return xq::service<xq::NameValueSetFn>(h, xq::K_NAME_VALUE_SET)(
      h, reinterpret_cast<const XQChar*>(name), 13, 4, xq::NV_POINTER, &value, sizeof value, 0, 0);
}

uint8_t RuntimeStandIn::isActive(ZivServices* svc) { return of(svc)->active_ ? 1 : 0; }

void* RuntimeStandIn::currentUserContext(ZivServices* svc, uint64_t) { return of(svc)->current_; }

// The text comes from the pool when one is given, else from the C library;
// the kernel's free service takes either.
char* RuntimeStandIn::scopeText(ZivServices* svc, XQJnl* jnl, void* userContext, XQPool* pool) {
  RuntimeStandIn* self = of(svc);
  // Counted before the lookup, so requests answered with null count too.
  ++self->scopeCalls_;
  self->lastJournal_ = jnl;
  auto it = self->scopes_.find(userContext);
  if (it == self->scopes_.end()) return nullptr;
  const std::string& s = it->second;
  char* text = pool ? static_cast<char*>(xq::slotFn<xq::PoolAllocFn>(pool, xq::POOL_ALLOC)(pool, s.size() + 1, 0))
                    : static_cast<char*>(std::malloc(s.size() + 1));
  if (text) std::memcpy(text, s.c_str(), s.size() + 1);
  return text;
}

}  // namespace xqziv
