// UTF-8 string objects ("XQU8String") of the string service, made by the
// shared string objects, and the base-object services of the containers.
#include "u8string.h"

#include <cstring>

#include "objects.h"
#include "xq/kernel.h"
#include "xq/status.h"

using namespace xq;

namespace xqdict {

namespace {

// A string set up in place belongs to its holder: releasing it frees nothing.
XQStatus destroyInPlace(void*) { return 0; }

// Taking a count from 2 to 1 ends here with 0. Only the call that reaches 0 goes on to destroy,
// and acquire-release ordering lets it see what other holders wrote before they let go.
XQStatus release(void* obj) {
  XQObjectHeader* h = static_cast<XQObjectHeader*>(obj);
  if (__atomic_sub_fetch(&h->refCount, 1, __ATOMIC_ACQ_REL) > 0) return 0;
  return h->destroy(obj);
}

// Compares the class name by its text, so equal names at different addresses match. A null object
// or name answers 0.
int isClass(const void* obj, const char* name) {
  return obj && name && std::strcmp(static_cast<const XQObjectHeader*>(obj)->className, name) == 0;
}

XQStatus addRef(void* obj) {
  __atomic_add_fetch(&static_cast<XQObjectHeader*>(obj)->refCount, 1, __ATOMIC_ACQ_REL);
  return 0;
}

// Only string objects can be copied; for others *out stays null. The new string goes to the target
// pool with the source's own service, and the final 1 asks for a copy of the text.
XQStatus copyToPool(void* obj, XQPool* pool, int64_t, void** out) {
  *out = nullptr;
  if (!isClass(obj, "XQU8String")) return XQS_UNSUPPORTED;
  const XQU8String* s = static_cast<const XQU8String*>(obj);
  XQU8String* c = nullptr;
  const XQStatus rc = createU8String(static_cast<XQStringService*>(s->service), &c, pool, s->text, s->length, 1);
  *out = c;
  return rc;
}

const XQBaseServices kBase = {release, isClass, addRef, copyToPool, nullptr, nullptr};

}  // namespace

void initObjectHeader(XQObjectHeader* h, const char* className, XQObjDestroyFn destroy) {
  h->eyecatcher = OBJ_EYECATCHER;
  h->className = className;
  h->release = kBase.release;
  __atomic_store_n(&h->refCount, 1, __ATOMIC_RELAXED);  // not yet shared
  h->isClass = kBase.isClass;
  h->destroy = destroy;
  h->services = &kBase;
  h->addRef = kBase.addRef;
  h->copyToPool = kBase.copyToPool;
}

namespace {

// Splitting "a,b," at "," gives "a" (offset becomes 2), "b" (offset 4) and an empty last piece
// (offset 5), then 0. An empty source gives one empty piece.
int nextPiece(XQSplitIterator* it, const char* sep, int64_t sepLength, XQU8String* piece) {
  const XQU8String* src = it->source;
  if (!src || it->offset > src->length) return 0;
  const char* text = src->text;
  int64_t end = src->length;
  // With a null, empty or too long separator the whole rest is one piece.
  if (sep && sepLength > 0 && sepLength <= src->length) {
    for (int64_t i = it->offset; i + sepLength <= src->length; ++i)
      if (std::memcmp(text + i, sep, size_t(sepLength)) == 0) {
        end = i;
        break;
      }
  }
  // The piece points into the source's text and has no terminator of its own. Its header is not
  // written here, so it must be set up beforehand.
  if (piece) {
    piece->constText = 1;
    piece->text = text ? text + it->offset : "";
    piece->length = end - it->offset;
  }
  // Offset length is still a valid start for an empty last piece, so the end is marked by length +
  // 1.
  it->offset = end == src->length ? src->length + 1 : end + sepLength;
  return 1;
}

}  // namespace

const XQBaseServices* baseServices() { return &kBase; }

XQStatus createU8String(XQStringService* svc, XQU8String** out, XQPool* pool, const char* text, int64_t length,
                        int32_t copy) {
  if (!out) return XQS_INVALID;
  *out = nullptr;
  if (!pool) return XQS_INVALID;
  XQStringObj* s = nullptr;
  const XQStatus rc = xqso::makeU8String(pool, svc, text, length, copy != 0, &s);
  // The string object begins with the XQU8String layout.
  if (rc == 0) *out = reinterpret_cast<XQU8String*>(s);
  return rc;
}

XQStatus initEmptyU8String(XQStringService* svc, XQU8String* place, XQPool*, const char*, int64_t) {
  if (!place) return XQS_INVALID;
  // Clearing must come first, or it would wipe the header.
  std::memset(place, 0, sizeof *place);
  initObjectHeader(&place->header, "XQU8String", destroyInPlace);
  place->service = svc;
  place->constText = 1;
  place->text = "";
  place->encoding = ENCODING_UTF8;
  return 0;
}

// Keeps the pointer without adding a reference, so the text must outlive the iteration.
XQStatus splitStart(const XQU8String* text, XQSplitIterator* it) {
  if (!text || !it) return XQS_INVALID;
  it->next = nextPiece;
  it->source = text;
  it->offset = 0;
  it->reserved = 0;
  return 0;
}

}  // namespace xqdict
