// Stand-in for the kernel's dictionary extension: ordered dictionaries and
// arrays built from entries, and the string, array and instance services
// that its record hands out.
#include <cstdarg>

#include "containers.h"
#include "objects.h"
#include "xq/status.h"

namespace {

XQStatus createEmpty(XQDictionaryExt*, XQPool* pool, int64_t, XQDictionaryObj** out) {
  return xqso::makeDictionary(pool, out);
}

// Reads the value through a pointer to the caller's list, so that createFromEntries goes on right
// behind it. The type read must match the type passed, or the next marker is read from the wrong
// place. A null text or object adds no entry and still returns 0.
XQStatus addEntry(XQDictionaryObj* d, const char* key, int32_t code, va_list* ap) {
  switch (code) {
    case XQDICT_BOOLEAN:
      return xqso::dictSetBoolean(d, key, va_arg(*ap, int) != 0);
    case XQDICT_INTEGER:
      return xqso::dictSetInteger(d, key, va_arg(*ap, int64_t));
    case XQDICT_DOUBLE:
      return xqso::dictSetDouble(d, key, va_arg(*ap, double));
    case XQDICT_TEXT: {
      const XQChar* t = va_arg(*ap, const XQChar*);
      if (!t) return 0;
      // The length counts XQChar units, not bytes, up to the zero unit.
      int64_t n = 0;
      while (t[n]) ++n;
      return d->setText(d, key, -1, t, n);
    }
    case XQDICT_TEXT_LENGTH: {
      const XQChar* t = va_arg(*ap, const XQChar*);
      // The length is read even when the text is null, which keeps the list in step.
      const int64_t n = va_arg(*ap, int64_t);
      return t ? d->setText(d, key, -1, t, n) : 0;
    }
    case XQDICT_U8TEXT: {
      const char* t = va_arg(*ap, const char*);
      return t ? d->setU8Text(d, key, -1, t, static_cast<int64_t>(std::char_traits<char>::length(t))) : 0;
    }
    case XQDICT_OBJECT: {
      void* o = va_arg(*ap, void*);
      return o ? d->setObject(d, key, -1, o) : 0;
    }
    default:
      return XQS_INVALID;
  }
}

// The list repeats marker, key, code and value until XQDICT_END, as in XQDICT_ENTRY, "n",
// XQDICT_INTEGER, int64_t{3}, XQDICT_END. A plain 3 would be passed as an int but read as an
// int64_t.
XQStatus createFromEntries(XQDictionaryExt*, XQPool* pool, int64_t, XQDictionaryObj** out, ...) {
  if (!out) return XQS_INVALID;
  XQDictionaryObj* d = nullptr;
  if (XQStatus rc = xqso::makeDictionary(pool, &d)) return rc;
  va_list ap;
  va_start(ap, out);
  XQStatus rc = 0;
  for (;;) {
    const int32_t marker = va_arg(ap, int32_t);
    if (marker == XQDICT_END) break;
    if (marker != XQDICT_ENTRY) {
      rc = XQS_INVALID;
      break;
    }
    const char* key = va_arg(ap, const char*);
    const int32_t code = va_arg(ap, int32_t);
    if (!key) {
      rc = XQS_INVALID;
      break;
    }
    if ((rc = addEntry(d, key, code, &ap)) != 0) break;
  }
  va_end(ap);
  // One bad entry drops the whole dictionary, including the entries already set, and leaves *out
  // untouched.
  if (rc != 0) {
    xqobj::release(d);
    return rc;
  }
  *out = d;
  return 0;
}

XQStatus createArray(XQDictionaryExt*, XQPool* pool, void* const* items, int64_t count, XQArrayObj** out) {
  return xqso::makeArray(pool, items, count, out);
}

// The record and the service tables it points to.
struct DictExt : XQDictionaryExt {
  // The tables live inside the record, so the pointers to them hold as long as the extension
  // itself does.
  XQStringService stringService;
  XQArrayService arrayService;
  XQInstanceService instanceService;
};

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqdictionary(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<DictExt>(h, "xqdictionary");
  if (!ext) return nullptr;
  ext->base = &xqso::kBaseServices;
  ext->createEmpty = createEmpty;
  ext->createFromEntries = createFromEntries;
  ext->createArray = createArray;
  // The initialisers go by position and must follow the field order of XQStringService.
  ext->stringService = {xqdict::createU8String, xqdict::initEmptyU8String, xqdict::splitStart};
  ext->strings = &ext->stringService;
  xqdict::fillArrayService(&ext->arrayService);
  ext->arrays = &ext->arrayService;
  xqdict::fillInstanceService(&ext->instanceService);
  ext->instances = &ext->instanceService;
  return &ext->hdr;
}
