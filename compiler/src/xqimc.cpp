// The compiler broker's entry and extension record: it loads a back end by
// name the first time a caller asks for its kind of compiler, hands it the
// broker's callbacks, and completes the back end's compiler objects with the
// default operations.
#include "broker.h"
#include "format.h"
#include "xq/kernel.h"
#include "xq/log.h"
#include "xq/nls.h"

using namespace xq;

namespace imc {

namespace {

struct BackEndName {
  const char32_t* name;
  int64_t length;
  bool takesCallbacks;
};
// Indexed by xqimcBackEnd.
constexpr BackEndName kBackEnds[XQIMC_BACKENDS] = {
    {U"xqclang", 7, true},
    {U"xqcg", 4, false},
    {U"xqnvtools", 9, true},
};

int backEndFor(int32_t type) {
  switch (type) {
    case XQIMC_TYPE_CLANG:
    case XQIMC_TYPE_CLANG2:
      return XQIMC_BACKEND_CLANG;
    case XQIMC_TYPE_CG:
      return XQIMC_BACKEND_CG;
    case XQIMC_TYPE_CUDA:
      return XQIMC_BACKEND_CUDA;
    default:
      return -1;
  }
}

int32_t mapType(const xqimc_extension_private* rec, int32_t type) {
  if (rec->options && rec->options->slot[XQIMC_OPT_CLANG] == 1) return XQIMC_TYPE_CLANG;
  if (type == XQIMC_TYPE_DEFAULT) return XQIMC_TYPE_CG;
  if (type == XQIMC_TYPE_CLANG_ALIAS) return XQIMC_TYPE_CLANG2;
  return type;
}

void handOverCallbacks(const xqimc_extension_private* broker, xqimc_extension_private* be) {
  be->dumpSource = dumpSource;
  be->logMessage = logMessage;
  be->initializeSource = initializeSource;
  be->reconcileInternalOptions = reconcileInternalOptions;
  be->beautify = beautify;
  be->options = broker->options;
}

// The cached back end for the index, loaded under the instance lock; null
// when the lock cannot be had or the module does not load.
xqimc_extension_private* backEnd(xqimc_extension_private* rec, int index, XQJnl* jnl) {
  XQLock* lock = rec->lock;
  if (slotFn<LockLockFn>(lock, LOCK_LOCK)(lock, 1, 1) != 0) return nullptr;
  XQ_EXT_S* be = rec->backEnd[index];
  if (!be) {
    XQHndlp h = Exported_XQHandle;
    const BackEndName& n = kBackEnds[index];
    be = service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, wide(n.name), n.length, jnl);
    if (be) {
      rec->backEnd[index] = be;
      if (n.takesCallbacks) handOverCallbacks(rec, reinterpret_cast<xqimc_extension_private*>(be));
    }
  }
  slotFn<LockUnlockFn>(lock, LOCK_UNLOCK)(lock);
  return reinterpret_cast<xqimc_extension_private*>(be);
}

template <class F>
void fillSlot(F& slot, F fn) {
  if (!slot) slot = fn;
}

void completeTable(xqimc_compiler* c, int32_t type) {
  const bool clang = type == XQIMC_TYPE_CLANG;
  fillSlot(c->defineMacro, defineMacro);
  fillSlot(c->defineExtern, clang ? defineExtern : defineExternNoSupp);
  fillSlot(c->setSourceFileName, setSourceFileName);
  fillSlot(c->appendSource, appendSource);
  fillSlot(c->setOptionString, setOptionString);
  fillSlot(c->setOption, setOption);
  fillSlot(c->getOption, getOption);
  fillSlot(c->getSource, getSource);
  fillSlot(c->clearSource, clearSource);
  fillSlot(c->getSourceLen, getSourceLen);
  fillSlot(c->formatSource, formatSource);
  fillSlot(c->formatSourceArgs, formatSourceArgs);
  fillSlot(c->defineExternList, clang ? defineExternList : defineExternListNoSupp);
  fillSlot(c->defineStructureList, defineStructureList);
  fillSlot(c->getLastError, getLastError);
  fillSlot(c->sprintf, xqimcsprintf);
  fillSlot(c->vsprintf, xqimcvsprintf);
  if (!clang) fillSlot(c->linkModule, linkModuleNoSupp);
  fillSlot(c->getSourceFileName, getSourceFileName);
}

XQStatus realDestroy(void* p) {
  auto* rec = static_cast<xqimc_extension_private*>(p);
  if (XQTranscoder* tp = rec->toEnc29) tp->destroy(tp);
  destroyObject(rec->lock);
  for (XQ_EXT_S*& be : rec->backEnd) {
    destroyObject(be);
    be = nullptr;
  }
  destroyObject(rec->pool);  // frees the record and the option block
  return 0;
}

}  // namespace

xqimc_compiler* chooseInstance(xqimc_extension_private* rec, xqimcCompilerParms* parms, int32_t type) {
  if (!rec) return nullptr;
  const int32_t mapped = mapType(rec, type);
  const int index = backEndFor(mapped);
  if (index < 0) return nullptr;
  xqimc_extension_private* be = backEnd(rec, index, parms ? parms->jnl : nullptr);
  if (!be || !be->chooseInstance) return nullptr;
  // The back end's own choice runs outside the instance lock.
  xqimc_compiler* c = be->chooseInstance(be, parms, mapped);
  if (c) completeTable(c, mapped);
  return c;
}

}  // namespace imc

using namespace imc;

extern "C" XQ_EXPORT XQ_EXT_S* xqimc(XQHndlp h, XQJnl*) {
  if (!h) return nullptr;
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, "xqimc pool");
  if (!pool) return nullptr;
  auto* rec = static_cast<xqimc_extension_private*>(poolAlloc(pool, sizeof(xqimc_extension_private)));
  if (!rec) {
    destroyObject(pool);
    return nullptr;
  }
  rec->pool = pool;
  rec->hdr.eyecatcher = XQ_EYECATCHER;
  rec->hdr.getReqVersion = xqGetReqVersion;  // 9.1.1
  rec->hdr.getVersion = xqGetReqVersion;     // 9.1.1
  rec->hdr.realDestroy = realDestroy;
  rec->chooseInstance = chooseInstance;

  XQNLS* nls = nlsObject(h);
  if (nls)
    rec->toEnc29 =
        slotFn<NlsTPCreateFromXQCharFn>(nls, NLS_TP_CREATE_FROM_XQCHAR)(nls, XQ_ENC_HOST, 0, nullptr);
  if (!rec->toEnc29) {
    destroyObject(pool);
    return nullptr;
  }
  checkForEnvOptions(rec);
  // Back-end choice cannot work without the lock: the entry fails as it
  // does for its other objects.
  rec->lock = service<LockCreateFn>(h, K_LOCK_CREATE)(h, &lockParms, nullptr, "xqimc instance lock");
  if (!rec->lock) {
    rec->toEnc29->destroy(rec->toEnc29);
    destroyObject(pool);
    return nullptr;
  }
  return &rec->hdr;
}

extern "C" XQ_EXPORT xqimc_codestream* getNativeCodeStreamHandle(xqimc_codestream* stream) { return stream; }

extern "C" XQ_EXPORT XQStatus setSource(xqimc_compiler*, const char*) { return 0; }
