// The instance extension: typed value instances.
#include "xqinstance.h"

#include <cstring>

#include "objects.h"
#include "xq/status.h"

using namespace xq;

namespace {

// Creates reference-counted value instances in a caller's pool, one type per kind of value. Each
// create function fills a temporary instance and passes it to makeInstance, which allocates the
// real one, copies the value part and installs the header with its destroy and copy functions.
// Copying to another pool takes the same path, with an existing instance as the source. Each
// instance remembers its pool, because destroying it returns the block there.
template <class T>
XQStatus destroyInstance(void* obj) {
  xqso::free(static_cast<T*>(obj)->pool, obj);
  return 0;
}

// Declared ahead because makeInstance stores its address while its body calls makeInstance.
template <class T>
XQStatus copyInstance(void* obj, XQPool* pool, int64_t, void** out);

// The class name pointer is stored through initHeader, so callers pass constants; a copy reuses
// its source's pointer.
template <class T>
XQStatus makeInstance(XQPool* pool, const char* className, const T& from, void** out) {
  if (!pool || !out) return XQS_INVALID;
  auto* inst = static_cast<T*>(xqso::alloc(pool, sizeof(T)));
  if (!inst) return XQS_NOMEM;
  // Copies only what follows the header and the pool pointer, so a copy does not inherit its
  // source's reference count or pool. T must therefore start with exactly these two members and
  // hold plain data.
  std::memcpy(reinterpret_cast<char*>(inst) + sizeof(XQObjectHeader) + sizeof(XQPool*),
              reinterpret_cast<const char*>(&from) + sizeof(XQObjectHeader) + sizeof(XQPool*),
              sizeof(T) - sizeof(XQObjectHeader) - sizeof(XQPool*));
  xqso::initHeader(&inst->hdr, className, destroyInstance<T>);
  inst->hdr.copyToPool = copyInstance<T>;
  inst->pool = pool;
  *out = inst;
  return 0;
}

template <class T>
XQStatus copyInstance(void* obj, XQPool* pool, int64_t, void** out) {
  // The pool and the output are checked in makeInstance; only the source has to be tested here,
  // before it is read.
  if (!obj) return XQS_INVALID;
  const T* from = static_cast<const T*>(obj);
  return makeInstance<T>(pool, from->hdr.className, *from, out);
}

template <class T, class V>
XQStatus create(XQPool* pool, const char* className, V value, void** out) {
  // Value-initialised, so fields that are not set start as zero.
  T from{};
  from.value = value;
  return makeInstance<T>(pool, className, from, out);
}

XQStatus createBoolean(XQInstanceExt*, XQPool* pool, uint8_t value, void** out) {
  // Any nonzero value becomes 1, so 7 and 1 give equal instances.
  return create<XQBooleanInstance>(pool, XQCLASS_BOOLEAN, value ? 1 : 0, out);
}
XQStatus createInt32(XQInstanceExt*, XQPool* pool, int32_t value, void** out) {
  return create<XQInt32Instance>(pool, XQCLASS_INT32, value, out);
}
XQStatus createInt64(XQInstanceExt*, XQPool* pool, int64_t value, void** out) {
  return create<XQInt64Instance>(pool, XQCLASS_INT64, value, out);
}
XQStatus createUInt32(XQInstanceExt*, XQPool* pool, uint32_t value, void** out) {
  return create<XQUInt32Instance>(pool, XQCLASS_UINT32, value, out);
}
XQStatus createUInt64(XQInstanceExt*, XQPool* pool, uint64_t value, void** out) {
  return create<XQUInt64Instance>(pool, XQCLASS_UINT64, value, out);
}
XQStatus createDouble(XQInstanceExt*, XQPool* pool, double value, void** out) {
  return create<XQDoubleInstance>(pool, XQCLASS_DOUBLE, value, out);
}
XQStatus createNumeric(XQInstanceExt*, XQPool* pool, double value, int16_t width, int16_t decimals, uint32_t flags,
                       void** out) {
  // Fills its own temporary because create sets just the value, while this kind also has a width,
  // decimals and flags.
  XQNumericInstance from{};
  from.value = value;
  from.width = width;
  from.decimals = decimals;
  from.flags = flags;
  return makeInstance<XQNumericInstance>(pool, XQCLASS_NUMERIC, from, out);
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqinstance(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<XQInstanceExt>(h, "xqinstance");
  if (!ext) return nullptr;
  ext->base = &xqso::kBaseServices;
  ext->createBoolean = createBoolean;
  ext->createInt32 = createInt32;
  ext->createInt64 = createInt64;
  ext->createUInt32 = createUInt32;
  ext->createUInt64 = createUInt64;
  ext->createDouble = createDouble;
  ext->createNumeric = createNumeric;
  return &ext->hdr;
}
