// Value lists and values.
#include "values.h"

#include <cmath>
#include <cstring>

#include "plov_host.h"
#include "xq/chars.h"
#include "xq/log.h"
#include "xq/nls.h"
#include "xq/utf8num.h"
#include "zelz.h"
#include "zelz_kernel.h"

using namespace xq;
using namespace zel;

namespace {

// Builds the parameter lists that actions send and reads values back, both over plain item
// records. A root list owns a pool from which its records, key and data copies, nested lists and
// value wrappers are allocated, so destroying the root ends them together. The typed setters go
// through setItem, which checks the index and replaces a record after its copies exist; the
// getters go through itemOf, which clears the last error first. Nested lists and wrappers share
// the records instead of copying them, so a change made through one is seen through the others.
const Kind kValueListKind = {"valuelist", "ZELValueList", U"ZELValueList", "ZELValueList IO", "ZELValueList pool"};
constexpr const char* kValueTypeName = "value";
constexpr uint32_t kConvertFlags = 0x2000;
constexpr uint64_t kMissingNaN = 0xFFFFFE0000000000ull;

// Gives all NaNs the same bit pattern, which is itself a NaN. The bits are moved with memcpy
// because converting the integer to double would produce a large number instead. Other doubles,
// infinities included, pass unchanged.
double missingIfNaN(double d) {
  if (!std::isnan(d)) return d;
  double out;
  std::memcpy(&out, &kMissingNaN, sizeof out);
  return out;
}

// A copy of len bytes with a NUL behind them; null on failure.
char* copyBytes(XQPool* pool, const void* bytes, size_t len) {
  // The extra byte holds the NUL, so zero bytes still give a real one-byte block and null can only
  // mean failure. The NUL is not part of the data length; a blob's count leaves it out.
  auto* out = static_cast<char*>(zelz::poolAlloc(pool, len + 1));
  if (!out) return nullptr;
  if (len) std::memcpy(out, bytes, len);
  out[len] = '\0';
  return out;
}

// Item arrays of n zero-filled items and their pointers, from the pool.
bool allocItems(XQPool* pool, int32_t n, XQCalValue** items, XQCalValue*** ptrs) {
  // A negative n counts as 0. The byte added to each size below keeps an empty list from asking
  // for zero bytes, so its arrays are non-null and the null test means failure alone.
  const size_t count = size_t(n > 0 ? n : 0);
  *items = static_cast<XQCalValue*>(zelz::poolAlloc(pool, count * sizeof(XQCalValue) + 1, POOL_ZERO_FILL));
  *ptrs = static_cast<XQCalValue**>(zelz::poolAlloc(pool, count * sizeof(XQCalValue*) + 1, POOL_ZERO_FILL));
  if (!*items || !*ptrs) {
    zelz::poolFree(pool, *items);
    zelz::poolFree(pool, *ptrs);
    *items = nullptr, *ptrs = nullptr;
    return false;
  }
  // Pointer i leads to record i, so code that reaches records through ptrs works the same for
  // owned arrays and for views over somebody else's.
  for (size_t i = 0; i < count; ++i) (*ptrs)[i] = &(*items)[i];
  return true;
}

// The common checks of an operation on an item: the list's item pointers
// and the index. The last-error text is cleared first.
XQStatus checkIndex(ZELValueList* l, int32_t index) {
  l->hdr.lastError[0] = '\0';
  if (!l->ptrs) {
    setLastError(&l->hdr, ZEL_LOST_OBJECT);
    return ZEL_LOST_OBJECT;
  }
  // Valid indexes run from 0 to n - 1: with n = 3, index 2 passes and 3 is refused. An empty list
  // refuses every index.
  if (index < 0 || index >= l->n) {
    setLastError(&l->hdr, ZEL_INDEX, int(index), 0, int(l->n));
    return ZEL_INDEX;
  }
  return 0;
}

// A setter: morph, checks, the key copy, then store(item, pool) which fills
// the new item record or returns a failure status; the item changes only
// when every copy succeeded.
template <class Store>
XQStatus setItem(ZELValueList* l, int32_t index, const char* key, Store store) {
  // The morph comes before the null check, so a failed morph is reported as ZEL_MORPH even without
  // a list.
  Morph morph(Exported_XQHandle);
  if (!morph.okOrRaise()) return ZEL_MORPH;
  if (!l) return ZEL_NO_OBJECT;
  if (XQStatus s = checkIndex(l, index)) return s;
  // Works on a copy of the record. Whatever the store step does not write keeps its former
  // content, and a failure below leaves the list's record as it was.
  XQCalValue next = *l->ptrs[index];
  char* keyCopy = nullptr;
  // A null or empty key means no new key: the item keeps the one it had. Setting index 0 with key
  // "a" and then again with null leaves "a" in place.
  if (key && key[0] && l->hdr.pool) {
    if (!(keyCopy = copyBytes(l->hdr.pool, key, std::strlen(key)))) {
      setLastError(&l->hdr, ZEL_NOMEM, wide(U"key"));
      return ZEL_NOMEM;
    }
    next.key = keyCopy;
  }
  // The key was copied first, so it has to be given back when the value cannot be stored. After a
  // success, replaced copies are not freed; they stay in the pool until it goes.
  if (!store(next, l->hdr.pool)) {
    zelz::poolFree(l->hdr.pool, keyCopy);
    setLastError(&l->hdr, ZEL_NOMEM, wide(U"value"));
    return ZEL_NOMEM;
  }
  *l->ptrs[index] = next;
  return 0;
}

// Shared by the integer, boolean, date and time setters. Narrower values arrive widened to 64 bits
// with their sign, so an int32 of -1 is stored as -1 and reads back the same.
XQStatus setNumber(ZELValueList* l, int32_t index, const char* key, int32_t type, int64_t value) {
  return setItem(l, index, key, [&](XQCalValue& v, XQPool*) {
    v.type = type, v.value.i = value;
    return true;
  });
}

// A value whose item is gone reports 0x89FFF815; no value or no item gives false.
XQCalValue* itemOf(ZELValue* v) {
  // Clearing the text on entry means an error message describes the latest getter call; read it
  // before calling another getter on the same value.
  if (!v) return nullptr;
  v->hdr.lastError[0] = '\0';
  if (!v->item) setLastError(&v->hdr, ZEL_LOST_OBJECT);
  return v->item;
}

// A type mismatch gives null with an empty error text, unlike a lost item, which sets one.
XQCalValue* itemOfType(ZELValue* v, int32_t type) {
  XQCalValue* item = itemOf(v);
  return item && item->type == type ? item : nullptr;
}

// Formats the integer field whatever the item's type is. The buffer belongs to the value, so the
// next text call on that value overwrites the result, and destroying the value ends it.
const char* asString(ZELValue* v) {
  XQCalValue* item = itemOf(v);
  if (!item) return nullptr;
  Morph morph(Exported_XQHandle);
  int64_t n = 0;
  zelzFormatBuff(formatLocale(&v->hdr), wide(U"%lld"), 0, v->text, ZEL_VALUE_TEXT_SIZE, &n, (long long)item->value.i);
  v->text[n] = '\0';
  // The returned pointer may lie past the start of the buffer when the formatted text begins with
  // blanks, so it must not be freed or taken for v->text.
  const char* p = v->text;
  while (*p && xqnlsisspace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// A list over items it does not own, in the owner's pool.
ZELValueList* newView(const ZELHeader* owner, XQCalValue** ptrs, int32_t n) {
  // The zero fill leaves ownsPool at 0, which is how zelValueListDestroy tells a view from a root
  // list. It also leaves items null, since the records belong elsewhere.
  auto* l = static_cast<ZELValueList*>(zelz::poolAlloc(owner->pool, sizeof(ZELValueList), POOL_ZERO_FILL));
  if (!l) return nullptr;
  shareFrame(&l->hdr, owner, kValueListKind.typeName);
  l->ptrs = ptrs, l->n = n;
  return l;
}

}  // namespace

namespace zel {

// Prefers the header's own locale if it has the parse routine in its table, and otherwise asks the
// process-wide NLS object. The result is null when neither can supply one.
XQNumberServices* numberServices(const ZELHeader* hdr) {
  auto* svc = reinterpret_cast<XQNumberServices*>(hdr->locale);
  if (svc && svc->slot[U8_PARSE_LONG]) return svc;
  XQNLS* nls = nlsObject(Exported_XQHandle);
  auto fn = nls ? reinterpret_cast<NlsNumberServicesFn>(words(nls)[NLS_NUMBER_SERVICES]) : nullptr;
  return fn ? reinterpret_cast<XQNumberServices*>(fn(nls)) : nullptr;
}

// Copies pointers, not what they refer to, so the view is valid only while the owner's pool lives.
// The last-error text is left out: errors on a view are recorded in the view, not in its owner.
void shareFrame(ZELHeader* view, const ZELHeader* owner, const char* typeName) {
  view->pool = owner->pool;
  view->jnl = owner->jnl;
  view->locale = owner->locale;
  view->options = owner->options;
  view->typeName = typeName;
}

ZELValue* newValue(const ZELHeader* owner, XQCalValue* item) {
  auto* v = static_cast<ZELValue*>(zelz::poolAlloc(owner->pool, sizeof(ZELValue), POOL_ZERO_FILL));
  if (!v) return nullptr;
  shareFrame(&v->hdr, owner, kValueTypeName);
  // Points at the live record. If the list's item is set again later, this value shows the new
  // content. The zero fill above also starts base64 as null with capacity 0, so the first base64
  // request allocates.
  v->item = item;
  return v;
}

}  // namespace zel

extern "C" {

// The item type code is the index, so the order must follow the codes. Codes without a name of
// their own hold "unknown", the same answer zelValueGetType gives for codes outside the range.
const char* const ZELValueType[17] = {"nil",     "int32",   "int64",   "double",  "string", "boolean",
                                      "unknown", "table",   "unknown", "items",   "unknown", "list",
                                      "unknown", "blob",    "date",    "time",    "datetime"};

ZELValueList* zelValueListCreateWithError(int32_t n, const char* options, ZELError* error) {
  // Refused before anything is built, so nothing is written to error for a negative count.
  if (n < 0) return nullptr;
  return static_cast<ZELValueList*>(
      constructWithError(kValueListKind, options, error, [&](Frame& frame, ZELHeader* report) -> void* {
        auto* l = reinterpret_cast<ZELValueList*>(
            finish(kValueListKind, options, sizeof(ZELValueList), frame, report));
        if (!l) return nullptr;
        // Marks this list as the root that takes the pool down with it; lists made by newView lack
        // the mark.
        l->n = n, l->ownsPool = 1;
        if (!allocItems(l->hdr.pool, n, &l->items, &l->ptrs)) {
          // The failure goes to report and not to the list, because the list is destroyed on the
          // next line.
          setLastError(report, ZEL_NOMEM, wide(U"ZELValueList"));
          destroy(&l->hdr);
          return nullptr;
        }
        return l;
      }));
}

ZELValueList* zelValueListCreate(int32_t n, const char* options) { return zelValueListCreateWithError(n, options, nullptr); }

void zelValueListDestroy(ZELValueList* l) {
  if (!l) return;
  if (l->ownsPool) {
    // Must come first: the pointer is read from the list, which destroy then takes away.
    if (l->error) zelErrorDestroy(l->error);
    destroy(&l->hdr);  // the pool frees items, copies, nested lists and values
    return;
  }
  Morph morph(Exported_XQHandle);
  if (!morph.okOrRaise()) return;
  // The pool pointer is saved because the memset wipes it. Only the list structure is freed here;
  // the item arrays stay, since for a nested list the parent's item still points at them.
  XQPool* pool = l->hdr.pool;
  std::memset(static_cast<void*>(l), 0, sizeof *l);
  zelz::poolFree(pool, l);
}

// In this group, null is passed on as null instead of taking the address of a member of a null
// list.
int zelValueListIsNULL(ZELValueList* l) { return isNull(l ? &l->hdr : nullptr); }
const char* zelValueListGetTypeName(ZELValueList* l) { return typeName(l ? &l->hdr : nullptr); }
const char* zelValueListGetSOptions(ZELValueList* l) { return options(l ? &l->hdr : nullptr); }
const char* zelValueListGetLastErrorMessage(ZELValueList* l) { return lastError(l ? &l->hdr : nullptr); }
int32_t zelValueListGetNItems(ZELValueList* l) { return l ? l->n : 0; }

XQStatus zelValueListSetNil(ZELValueList* l, int32_t index, const char* key) {
  return setItem(l, index, key, [](XQCalValue& v, XQPool*) { return v.type = kXQCalNil, true; });
}
XQStatus zelValueListSetInt32(ZELValueList* l, int32_t index, const char* key, int32_t value) {
  return setNumber(l, index, key, kXQCalInt32, value);
}
XQStatus zelValueListSetInt64(ZELValueList* l, int32_t index, const char* key, int64_t value) {
  return setNumber(l, index, key, kXQCalInt64, value);
}
XQStatus zelValueListSetBoolean(ZELValueList* l, int32_t index, const char* key, int32_t value) {
  return setNumber(l, index, key, kXQCalBoolean, value);
}
XQStatus zelValueListSetDate(ZELValueList* l, int32_t index, const char* key, int32_t value) {
  return setNumber(l, index, key, kXQCalDate, value);
}
XQStatus zelValueListSetTime(ZELValueList* l, int32_t index, const char* key, int64_t value) {
  return setNumber(l, index, key, kXQCalTime, value);
}
XQStatus zelValueListSetDateTime(ZELValueList* l, int32_t index, const char* key, int64_t value) {
  return setNumber(l, index, key, kXQCalDatetime, value);
}

XQStatus zelValueListSetInt64FromString(ZELValueList* l, int32_t index, const char* key, const char* text) {
  // Checked here because the header is needed for the number services before setItem gets to test
  // the list.
  if (!l) return ZEL_NO_OBJECT;
  intmax_t value = 0;
  int64_t used = 0;
  XQStatus status;
  {
    // The inner block ends this morph before zelValueListSetInt64 starts its own. Null text is
    // parsed as an empty one.
    Morph morph(Exported_XQHandle);
    if (!morph.okOrRaise()) return ZEL_MORPH;
    status = xqzsu8ToIntmax(numberServices(&l->hdr), text ? text : "", text ? int64_t(std::strlen(text)) : 0,
                            kConvertFlags, &value, &used);
  }
  // A parse failure returns its status and leaves the item unchanged.
  if (status != 0) return status;
  return zelValueListSetInt64(l, index, key, int64_t(value));
}

XQStatus zelValueListSetDouble(ZELValueList* l, int32_t index, const char* key, double value) {
  return setItem(l, index, key, [&](XQCalValue& v, XQPool*) {
    v.type = kXQCalDouble, v.value.d = missingIfNaN(value);
    return true;
  });
}

XQStatus zelValueListSetString(ZELValueList* l, int32_t index, const char* key, const char* text) {
  return setItem(l, index, key, [&](XQCalValue& v, XQPool* pool) {
    // Null text is stored as a string item with a null pointer and reads back as null, while ""
    // gets a one-byte copy and reads back as "".
    const char* copy = text ? copyBytes(pool, text, std::strlen(text)) : nullptr;
    if (text && !copy) return false;
    v.type = kXQCalString, v.value.text = copy;
    return true;
  });
}

XQStatus zelValueListSetBlob(ZELValueList* l, int32_t index, const char* key, const void* bytes, int64_t length) {
  if (length < 0 || (length > 0 && !bytes)) {
    // A negative length, or a length without bytes, is refused: the packer
    // would read it as bytes.
    if (!l) return ZEL_NO_OBJECT;
    l->hdr.lastError[0] = '\0';
    setLastError(&l->hdr, ZEL_INDEX, int(length), 0, 0);
    return ZEL_INDEX;
  }
  return setItem(l, index, key, [&](XQCalValue& v, XQPool* pool) {
    // Null bytes get this far only with length 0 and are stored as null with count 0. Otherwise
    // the caller's buffer is copied and may be reused at once.
    const char* copy = bytes ? copyBytes(pool, bytes, size_t(length)) : nullptr;
    if (bytes && !copy) return false;
    v.type = kXQCalBlob, v.value.bytes = copy, v.count = length;
    return true;
  });
}

XQStatus zelValueListSetBlobFromBase64(ZELValueList* l, int32_t index, const char* key, const char* text) {
  if (!l) return ZEL_NO_OBJECT;
  {
    Morph morph(Exported_XQHandle);
    if (!morph.okOrRaise()) return ZEL_MORPH;
    // The index is tested before decoding, so a bad one costs no work and cannot leave decoded
    // bytes behind.
    if (XQStatus s = checkIndex(l, index)) return s;
  }
  uint8_t* bytes = nullptr;
  int64_t len = 0;
  XQStatus status = zelzBase64Decode(l->hdr.pool, text ? text : "", text ? int64_t(std::strlen(text)) : 0, &bytes, &len);
  if (status != 0) return status;
  status = zelValueListSetBlob(l, index, key, bytes, len);
  // The setter made its own copy, so the decoded bytes are temporary and are freed whether it
  // succeeded or not.
  zelz::poolFree(l->hdr.pool, bytes);
  return status;
}

ZELValueList* zelValueListCreateListAt(ZELValueList* l, int32_t index, const char* key, int32_t n) {
  Morph morph(Exported_XQHandle);
  if (!morph.okOrRaise()) return nullptr;
  if (!l) return nullptr;
  // Handles a negative n with a usable index; with an unusable one checkIndex below refuses the
  // call. Past both tests n is 0 or more.
  if (n < 0 && l->ptrs && index >= 0 && index < l->n) {
    l->hdr.lastError[0] = '\0';
    setLastError(&l->hdr, ZEL_INDEX, int(index), 0, int(l->n));
    return nullptr;
  }
  if (checkIndex(l, index)) return nullptr;
  ZELValueList* nested = newView(&l->hdr, nullptr, n);
  if (!nested) {
    setLastError(&l->hdr, ZEL_NOMEM, wide(U"ZELValueList"));
    return nullptr;
  }
  char* keyCopy = nullptr;
  // The key copy is made last, so it never needs freeing here. If allocItems failed, it has
  // already released its arrays and set both pointers to null.
  if (!allocItems(l->hdr.pool, n, &nested->items, &nested->ptrs) ||
      (key && key[0] && !(keyCopy = copyBytes(l->hdr.pool, key, std::strlen(key))))) {
    zelz::poolFree(l->hdr.pool, nested->items);
    zelz::poolFree(l->hdr.pool, nested->ptrs);
    zelz::poolFree(l->hdr.pool, nested);
    setLastError(&l->hdr, ZEL_KERNEL_ALLOC);
    return nullptr;
  }
  // The parent's item changes only now, when nothing can fail any more. It shares the nested
  // pointer array: with n = 3, setting index 2 of the nested list fills the record the parent
  // reaches as items[2], and no later step links them.
  XQCalValue& item = *l->ptrs[index];
  if (keyCopy) item.key = keyCopy;
  item.type = kXQCalList, item.count = n, item.value.items = nested->ptrs;
  return nested;
}

ZELValue* zelValueListGetItem(ZELValueList* l, int32_t index) {
  Morph morph(Exported_XQHandle);
  if (!morph.okOrRaise() || !l) return nullptr;
  if (checkIndex(l, index)) return nullptr;
  // Every call makes a new wrapper, so two calls for one index give two values over the same
  // record. Each stays in the pool until zelValueDestroy or the end of the pool.
  ZELValue* v = newValue(&l->hdr, l->ptrs[index]);
  if (!v) setLastError(&l->hdr, ZEL_NOMEM, wide(U"ZELValue"));
  return v;
}

const char* zelValueGetType(ZELValue* v) {
  XQCalValue* item = itemOf(v);
  // The range is tested before the code is used as an index into the name table.
  if (!item || item->type < 0 || item->type > kXQCalDatetime) return "unknown";
  return ZELValueType[item->type];
}
const char* zelValueGetKey(ZELValue* v) {
  XQCalValue* item = itemOf(v);
  return item ? item->key : nullptr;
}
int32_t zelValueGetInt32(ZELValue* v) {
  XQCalValue* item = itemOf(v);
  // Keeps the low 32 bits: 4294967297 reads as 1. The type is not checked, and 0 also stands for a
  // missing item, which the last-error text tells apart from a stored 0.
  return item ? int32_t(item->value.i) : 0;
}
int32_t zelValueGetDate(ZELValue* v) { return zelValueGetInt32(v); }
int64_t zelValueGetInt64(ZELValue* v) {
  XQCalValue* item = itemOf(v);
  return item ? item->value.i : 0;
}
int64_t zelValueGetTime(ZELValue* v) { return zelValueGetInt64(v); }
int64_t zelValueGetDateTime(ZELValue* v) { return zelValueGetInt64(v); }
double zelValueGetDouble(ZELValue* v) {
  XQCalValue* item = itemOf(v);
  return item ? item->value.d : 0.0;
}
const char* zelValueGetString(ZELValue* v) {
  XQCalValue* item = itemOfType(v, kXQCalString);
  return item ? item->value.text : nullptr;
}
int zelValueGetBoolean(ZELValue* v) {
  XQCalValue* item = itemOf(v);
  // Reads the low byte of the stored integer: 1 gives 1 and -1 gives 255, so test the result for
  // nonzero rather than for 1.
  return item ? int(uint8_t(item->value.i)) : 0;
}
const void* zelValueGetBlob(ZELValue* v) {
  XQCalValue* item = itemOfType(v, kXQCalBlob);
  return item ? item->value.bytes : nullptr;
}
int64_t zelValueGetBlobNBytes(ZELValue* v) {
  XQCalValue* item = itemOf(v);
  // The count field serves blobs and lists alike: for a blob it is bytes, for a list it is items.
  // Check the type first.
  return item ? item->count : 0;
}

const char* zelValueGetBlobBase64(ZELValue* v) {
  XQCalValue* item = itemOfType(v, kXQCalBlob);
  if (!item || item->count < 0 || (item->count > 0 && !item->value.bytes)) return nullptr;
  Morph morph(Exported_XQHandle);
  // Base64 turns each started group of 3 bytes into 4 characters, plus the NUL: 5 bytes make 2
  // groups and need 9, and an empty blob needs 1.
  const int64_t need = 4 * ((item->count + 2) / 3) + 1;
  if (v->base64Cap < need) {
    // The old text is not needed, so it is freed before the larger block is requested. If that
    // fails, the capacity becomes 0 and the next call tries again instead of using the freed
    // buffer.
    zelz::poolFree(v->hdr.pool, v->base64);
    v->base64 = static_cast<char*>(zelz::poolAlloc(v->hdr.pool, size_t(need)));
    v->base64Cap = v->base64 ? need : 0;
    if (!v->base64) return nullptr;
  }
  // The encoder takes both by address; passing locals keeps the value's own pointer and capacity
  // describing its pool block.
  char* out = v->base64;
  int64_t cap = v->base64Cap;
  return zelzBase64Encode(v->hdr.pool, item->value.bytes, item->count, &out, &cap) == 0 ? out : nullptr;
}

const char* zelValueGetInt64AsString(ZELValue* v) { return asString(v); }
const char* zelValueGetTimeAsString(ZELValue* v) { return asString(v); }
const char* zelValueGetDateTimeAsString(ZELValue* v) { return asString(v); }

int64_t zelValueGetListNItems(ZELValue* v) {
  XQCalValue* item = itemOf(v);
  return item ? item->count : 0;
}

ZELValue* zelValueGetListItem(ZELValue* v, int32_t i) {
  XQCalValue* item = itemOfType(v, kXQCalList);
  if (!item || !item->value.items) return nullptr;
  Morph morph(Exported_XQHandle);
  if (i < 0 || i >= item->count) {
    setLastError(&v->hdr, ZEL_INDEX, int(i), 0, int(item->count));
    return nullptr;
  }
  // The wrapper comes from the same pool as v but does not depend on v itself, so v may be
  // destroyed first. A null entry still gives a value, whose getters then report ZEL_LOST_OBJECT.
  ZELValue* out = newValue(&v->hdr, item->value.items[i]);
  if (!out) setLastError(&v->hdr, ZEL_NOMEM, wide(U"ZELValue"));
  return out;
}

ZELValueList* zelValueGetList(ZELValue* v) {
  XQCalValue* item = itemOfType(v, kXQCalList);
  if (!item) return nullptr;
  Morph morph(Exported_XQHandle);
  // A view over the same records: setters used on it change the original items, and destroying it
  // leaves them in place.
  ZELValueList* l = newView(&v->hdr, item->value.items, int32_t(item->count));
  if (!l) setLastError(&v->hdr, ZEL_KERNEL_ALLOC);
  return l;
}

int zelValueHasKeys(ZELValue* v) {
  XQCalValue* item = itemOfType(v, kXQCalList);
  if (!item || item->count <= 0 || !item->value.items || !item->value.items[0]) return 0;
  // The first item decides for the whole list: if it has no key, the answer is 0 even when later
  // items have one.
  const char* key = item->value.items[0]->key;
  return key && key[0] ? 1 : 0;
}

int zelValueIsNULL(ZELValue* v) { return isNull(v ? &v->hdr : nullptr); }
const char* zelValueGetTypeName(ZELValue* v) { return typeName(v ? &v->hdr : nullptr); }
const char* zelValueGetSOptions(ZELValue* v) { return options(v ? &v->hdr : nullptr); }
const char* zelValueGetLastErrorMessage(ZELValue* v) { return lastError(v ? &v->hdr : nullptr); }

void zelValueDestroy(ZELValue* v) {
  if (!v) return;
  Morph morph(Exported_XQHandle);
  if (!morph.okOrRaise()) return;
  XQPool* pool = v->hdr.pool;
  // Freed before the memset, which would wipe the pointer. The item is left alone because it
  // belongs to the list or response.
  zelz::poolFree(pool, v->base64);
  std::memset(static_cast<void*>(v), 0, sizeof *v);
  zelz::poolFree(pool, v);
}

}  // extern "C"
