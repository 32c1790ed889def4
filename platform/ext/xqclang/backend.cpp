// A stand-in compiler back end. Its chooseInstance records the type and the
// parameter block it was given, refuses types it does not serve, and hands
// out a compiler object laid out as the broker expects, with its compile and
// destroy operations; the broker fills the rest of the table.
#include "backend.h"

#include <chrono>
#include <new>
#include <thread>

#include "xq/kernel.h"

#ifndef XQIMC_STANDIN_NAME
#error "XQIMC_STANDIN_NAME names the module"
#endif
#ifndef XQIMC_STANDIN_ENTRY
#error "XQIMC_STANDIN_ENTRY names the entry function"
#endif

using namespace xq;

namespace {

// Builds a back end module whose name and entry function come from macros. The entry function
// makes a pool, places the back end record in it and sets chooseInstance. A served chooseInstance
// call then makes a pool of its own for one compiler object, which keeps a pointer back to the
// record for the live count. The record must therefore outlive its compilers.
#define XQIMC_STANDIN_STR2(x) #x
// The extra level lets the argument expand before # applies; with STR2 alone kName would be the
// text "XQIMC_STANDIN_NAME".
#define XQIMC_STANDIN_STR(x) XQIMC_STANDIN_STR2(x)
constexpr const char* kName = XQIMC_STANDIN_STR(XQIMC_STANDIN_NAME);

bool serves(int32_t type) {
  const std::string name = kName;
  if (name == "xqclang") return type == XQIMC_TYPE_CLANG || type == XQIMC_TYPE_CLANG2;
  if (name == "xqcg") return type == XQIMC_TYPE_CG;
  return type == XQIMC_TYPE_CUDA || type == XQIMC_TYPE_DEFAULT;
}

void* alloc(XQPool* pool, size_t size) { return slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, size, POOL_ZERO_FILL); }

XQStatus ownDefineMacro(xqimc_compiler* c, const char*) {
  auto* p = reinterpret_cast<xqimc_compiler_private*>(c);
  p->macros->append(kStandInMacroLine);
  return 0;
}

XQStatus ownLinkModule(xqimc_compiler*, xqimcCompilerParms*, const void*, int64_t) { return 0; }

xqimc_codestream* compile(xqimc_compiler* c, xqimcCompilerParms*, const char*) {
  reinterpret_cast<xqimc_compiler_private*>(c)->lastError = XQIMC_NOT_SUPPORTED;
  return nullptr;
}

XQStatus destroyCompiler(xqimc_compiler* c) {
  // The cast back from the operations table needs ops to sit first in priv, and priv first in
  // StandInCompiler.
  auto* sc = reinterpret_cast<StandInCompiler*>(c);
  xqimc_compiler_private& p = sc->priv;
  delete p.prologue;
  delete p.source;
  delete p.macros;
  delete p.externs;
  // Counted down before the pool goes, because sc itself lies in that pool.
  --sc->backEnd->compilersAlive;
  destroyObject(p.pool);  // frees the object and the file name
  return 0;
}

xqimc_compiler* chooseInstance(xqimc_extension_private* rec, xqimcCompilerParms* parms, int32_t type) {
  auto* be = reinterpret_cast<StandInBackEnd*>(rec);
  be->lastType = type;
  be->lastParms = parms;
  ++be->calls;
  // The call is recorded before the wait, so a thread that sees holding set can already read
  // lastType and lastParms.
  if (be->hold) {
    be->holding = true;
    while (be->hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    be->holding = false;
  }
  // Refusals come after the recording, so refused calls are counted as well.
  if (!serves(type) || be->failCreate) return nullptr;
  XQHndlp h = Exported_XQHandle;
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, parms ? parms->jnl : nullptr,
                                                        "xqimcCompiler pool");
  if (!pool) return nullptr;
  auto* sc = static_cast<StandInCompiler*>(alloc(pool, sizeof(StandInCompiler)));
  if (!sc) {
    destroyObject(pool);
    return nullptr;
  }
  xqimc_compiler_private& p = sc->priv;
  sc->backEnd = be;
  p.parent = rec;
  p.pool = pool;
  p.parms = parms;
  try {
    if (rec->initializeSource) {
      rec->initializeSource(&p);
    } else {
      p.prologue = new xqimcText();
      p.source = new xqimcText();
    }
    p.macros = new xqimcText();
    p.externs = new xqimcExternMap();
  } catch (const std::bad_alloc&) {
    // Relies on the zero-filled block: a pointer not yet set is null, and deleting it does
    // nothing. externs is the last allocation, so it is never set when this runs.
    delete p.prologue;
    delete p.source;
    delete p.macros;
    destroyObject(pool);
    return nullptr;
  }
  p.ops.compile = compile;
  p.ops.destroy = destroyCompiler;
  if (be->fillDefineMacro) p.ops.defineMacro = ownDefineMacro;
  if (be->fillLinkModule && type == XQIMC_TYPE_CLANG) p.ops.linkModule = ownLinkModule;
  ++be->compilersAlive;
  return &p.ops;
}

XQStatus realDestroy(void* p) {
  auto* be = static_cast<StandInBackEnd*>(p);
  destroyObject(be->ext.pool);  // frees the record
  return 0;
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* XQIMC_STANDIN_ENTRY(XQHndlp h, XQJnl*) {
  if (!h) return nullptr;
  const std::string poolName = std::string(kName) + " pool";
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, poolName.c_str());
  if (!pool) return nullptr;
  auto* be = static_cast<StandInBackEnd*>(alloc(pool, sizeof(StandInBackEnd)));
  if (!be) {
    destroyObject(pool);
    return nullptr;
  }
  // Value-initialises the record, so the counters and flags start at zero. It has to precede the
  // assignments below, which it would otherwise wipe out.
  new (be) StandInBackEnd();
  be->ext.pool = pool;
  be->ext.hdr.eyecatcher = XQ_EYECATCHER;
  be->ext.hdr.getReqVersion = xqGetReqVersion;
  be->ext.hdr.getVersion = xqGetReqVersion;
  be->ext.hdr.realDestroy = realDestroy;
  be->ext.chooseInstance = chooseInstance;
  return &be->ext.hdr;
}
