// The extension loader: finds "<name>.so" along the search path, opens it
// with RTLD_LOCAL, performs the handshake, calls the entry function, and
// gives the record a destroy word that runs the module destroy and closes
// the library.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "internal.h"
#include "xq/services.h"

using namespace xq;

namespace xqk {

namespace {

struct Loaded {
  void* lib;
  std::string name;
};

std::map<void*, Loaded>& loaded() {
  static std::map<void*, Loaded> m;
  return m;
}

XQStatus extensionDestroy(void* rec) {
  Loaded l;
  {
    std::lock_guard<std::recursive_mutex> g(K().mu);
    auto it = loaded().find(rec);
    if (it == loaded().end()) return XQS_INVALID;
    l = it->second;
    loaded().erase(it);
  }
  record("ext.destroy " + l.name);
  XQ_EXT_S* hdr = static_cast<XQ_EXT_S*>(rec);
  XQStatus rc = hdr->realDestroy ? hdr->realDestroy(rec) : 0;
  dlclose(l.lib);
  return rc;
}

void* openModule(const std::string& name) {
  for (const std::string& dir : K().options.searchPath) {
    const std::string path = dir + "/" + name + ".so";
    if (access(path.c_str(), R_OK) != 0) continue;
    if (void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return lib;
  }
  return nullptr;
}

XQ_EXT_S* extensionLoad(XQHndlp h, const XQChar* name, int64_t len, XQJnl* jnl) {
  const std::string n = narrow(fromXQ(name, len));
  record("ext.load " + n);
  {
    std::lock_guard<std::recursive_mutex> g(K().mu);
    auto fault = K().faults.extensionLoad.find(n);
    if (fault != K().faults.extensionLoad.end()) {
      if (fault->second == 0) return nullptr;
      if (--fault->second == 0) {
        K().faults.extensionLoad.erase(fault);
        return nullptr;
      }
    }
  }
  if (n.empty() || n.find('/') != std::string::npos) return nullptr;
  void* lib = openModule(n);
  if (!lib) return nullptr;
  XQStatus rc;
  if (auto ver = reinterpret_cast<XQStatus (*)(XQHndlp, uint64_t*, uint64_t*)>(dlsym(lib, "xqextver"))) {
    uint64_t v = 0, r = 0;
    rc = ver(h, &v, &r);
  } else if (auto ent = reinterpret_cast<XQStatus (*)(XQHndlp)>(dlsym(lib, "xqextent"))) {
    rc = ent(h);
  } else {
    dlclose(lib);
    return nullptr;
  }
  // A non-zero result without the error bit is a success.
  auto entry = reinterpret_cast<XQEntryFn>(dlsym(lib, n.c_str()));
  if (xqIsError(rc) || !entry) {
    dlclose(lib);
    return nullptr;
  }
  XQ_EXT_S* rec = entry(h, jnl, nullptr, nullptr, nullptr, nullptr);
  if (!rec) {
    dlclose(lib);
    return nullptr;
  }
  // A record headed by the four XQChars "XQFM" keeps its operations table
  // in word 2; its destroy word is word 3.
  static const char32_t kTableMark[4] = {U'X', U'Q', U'F', U'M'};
  if (std::memcmp(rec, kTableMark, sizeof kTableMark) == 0)
    reinterpret_cast<void**>(rec)[3] = reinterpret_cast<void*>(extensionDestroy);
  else
    rec->destroy = extensionDestroy;
  std::lock_guard<std::recursive_mutex> g(K().mu);
  loaded()[rec] = {lib, n};
  return rec;
}

struct VerdexReplyObj : xq::VerdexReply {
  void* lib = nullptr;
};

XQStatus destroyVerdexReply(void* p) {
  auto* r = static_cast<VerdexReplyObj*>(p);
  if (r->lib) dlclose(r->lib);
  delete r;
  return 0;
}

}  // namespace

// The version record of a loaded module, by name: a reply whose word 2
// destroys it. Opens the module for the look-up when it is not loaded.
void* verdexReply(const std::string& name) {
  void* lib = nullptr;
  {
    std::lock_guard<std::recursive_mutex> g(K().mu);
    for (auto& [rec, l] : loaded())
      if (l.name == name) lib = l.lib;
  }
  bool opened = false;
  if (!lib) {
    lib = openModule(name);
    opened = lib != nullptr;
  }
  if (!lib) return nullptr;
  auto fn = reinterpret_cast<XQStatus (*)(void*)>(dlsym(lib, "xqverdx1"));
  if (!fn) {
    if (opened) dlclose(lib);
    return nullptr;
  }
  // The record's texts live in the module: a module opened for the look-up
  // stays open until the reply is destroyed.
  auto* r = new VerdexReplyObj();
  r->destroy = destroyVerdexReply;
  r->lib = opened ? lib : nullptr;
  fn(r->record);
  return r;
}

std::vector<std::string> loadedExtensions() {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  std::vector<std::string> names;
  for (const auto& [rec, l] : loaded()) names.push_back(l.name);
  std::sort(names.begin(), names.end());
  return names;
}

void installLoader(XQKernelServices& t) { t.slot[K_EXTENSION_LOAD] = reinterpret_cast<void*>(extensionLoad); }

void shutdownLoader() {
  // Extensions still loaded at shut-down are released as their holders would.
  for (;;) {
    void* rec;
    {
      std::lock_guard<std::recursive_mutex> g(K().mu);
      if (loaded().empty()) break;
      rec = loaded().begin()->first;
    }
    extensionDestroy(rec);
  }
}

}  // namespace xqk
