// A stand-in analytic runtime for tests: a control block with a service
// record whose answers the test sets, registered in the kernel's name-value
// store under "XQZIV.RUNTIME".
#pragma once

#include <map>
#include <string>

#include "xq/kernel.h"
#include "zivruntime.h"

namespace xqziv {

class RuntimeStandIn {
 public:
  RuntimeStandIn();
  RuntimeStandIn(const RuntimeStandIn&) = delete;
  RuntimeStandIn& operator=(const RuntimeStandIn&) = delete;

  ZivGCB* gcb() { return &gcb_; }
  // Registers the control block (a pointer value) with the kernel.
  XQStatus registerWith(XQHndlp h);

  void setActive(bool active) { active_ = active; }
  void setCurrentUserContext(void* ctx) { current_ = ctx; }
  // The scope text of a user context; contexts without one answer null.
  void setScope(void* userContext, const std::string& scope) { scopes_[userContext] = scope; }
  // How often the scope text was asked for.
  int scopeCalls() const { return scopeCalls_; }
  // The journal the last scope request was given.
  XQJnl* lastScopeJournal() const { return lastJournal_; }

 private:
  struct Record {
    ZivServices services;
    RuntimeStandIn* self;
  };
  static uint8_t isActive(ZivServices* svc);
  static void* currentUserContext(ZivServices* svc, uint64_t);
  static char* scopeText(ZivServices* svc, XQJnl*, void* userContext, XQPool* pool);
  static RuntimeStandIn* of(ZivServices* svc) { return reinterpret_cast<Record*>(svc)->self; }

  Record record_;
  ZivGCB gcb_;
  bool active_ = true;
  void* current_ = nullptr;
  std::map<void*, std::string> scopes_;
  int scopeCalls_ = 0;
  XQJnl* lastJournal_ = nullptr;
};

}  // namespace xqziv
