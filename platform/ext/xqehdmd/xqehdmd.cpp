// Stand-in for the kernel's metadata-object extension: objects by name.
#include "xqehdmd.h"

#include <atomic>
#include <cstring>

#include "fault_option.h"
#include "objects.h"
#include "pooled.h"
#include "xq/status.h"

namespace {

// Makes metadata objects that hold one XML text each, and counts those alive. The exported xqehdmd
// sets up an extension whose create takes an object from a pool and wires in import, export and a
// counting destroy. Import stores a terminated copy in the object's own pool, and export lends out
// that copy.
XQStatus importXml(XQHdmdObject* object, const char* xml, uint32_t length, XQJnl*) {
  if (!object || (!xml && length > 0)) return XQS_INVALID;
  if (xqso::optionIsOne(static_cast<XQHndlp>(object->w1), U"XQEHDMD.FAILIMPORT")) return XQS_UNAVAILABLE;
  auto* pool = static_cast<XQPool*>(object->w0);  // the object's own
  auto* copy = static_cast<char*>(xqso::alloc(pool, size_t(length) + 1));
  if (!copy) return XQS_NOMEM;
  if (length) std::memcpy(copy, xml, length);
  copy[length] = 0;
  // The old text goes only after the new copy exists, so a failed allocation leaves the object
  // unchanged.
  if (object->xml) xqso::free(pool, const_cast<char*>(object->xml));
  object->xml = copy;
  object->xmlLength = length;
  return 0;
}

std::atomic<int64_t> gLive{0};

XQStatus exportXml(XQHdmdObject* object, const char** text, int64_t* length) {
  // The text stays the object's: a later successful import frees it.
  if (!object || !text || !length) return XQS_INVALID;
  *text = object->xml;
  *length = object->xml ? object->xmlLength : 0;
  return 0;
}

// The pooled object's own destroy, counted.
XQStatus (*gPooledDestroy)(void*) = nullptr;
XQStatus destroyCounted(void* object) {
  --gLive;
  return gPooledDestroy(object);
}

XQHdmdObject* create(XQEhdmdExt* ext, const uint32_t*, XQJnl*, const char*) {
  auto* h = static_cast<XQHndlp>(ext->hdr.parent);
  if (xqso::optionIsOne(h, U"XQEHDMD.FAILFIRST")) return nullptr;
  auto* object = static_cast<XQHdmdObject*>(xqso::newPooledObject(h, "xqehdmd object", 8 * sizeof(void*)));
  if (object) {
    object->w1 = h;  // the kernel, whose options steer the import
    // The pooled release is saved before being replaced, since destroyCounted must still call it.
    // One global serves all objects, so they need to share the same release function.
    gPooledDestroy = object->release;
    object->release = destroyCounted;
    object->exportXml = exportXml;
    object->importXml = importXml;
    ++gLive;
  }
  return object;
}

}  // namespace

extern "C" XQ_EXPORT int64_t xqehdmdLiveObjects() { return gLive.load(); }

extern "C" XQ_EXPORT XQ_EXT_S* xqehdmd(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<XQEhdmdExt>(h, "xqehdmd");
  if (!ext) return nullptr;
  ext->create = create;
  return &ext->hdr;
}
