// Kernel objects of the stand-in extensions.
#include "objects.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>

#include "xq/status.h"
#include "xq/utf.h"

using namespace xq;
using json = nlohmann::ordered_json;

namespace xqso {

void* alloc(XQPool* pool, size_t bytes) {
  if (!pool) return nullptr;
  return slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, bytes, POOL_ZERO_FILL);
}

void free(XQPool* pool, void* block) {
  if (pool && block) slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, block);
}

// ---------------------------------------------------------------------------
// Header and base-object services.

namespace {

// The walks over a document take the number of containers that enclose the
// object they are at; a container at kMaxDepth is not entered.

// An object as a JSON value; tooDeep is set when the walk stopped at the
// depth limit rather than at an object without a JSON form.
XQStatus toJsonAt(const void* obj, json& out, int depth, bool& tooDeep);
XQStatus fromJsonAt(XQPool* pool, const json& value, int depth, void** out);

// Copies a container whose JSON form cannot carry its items (instances of
// other extensions) item by item, each through its own copy; other objects
// answer the status given.
XQStatus copyContainer(void* obj, XQPool* pool, int depth, void** out, XQStatus otherwise);

// Copies an object: strings and buffers directly, containers through their
// JSON form when they have one.
XQStatus copyAt(void* obj, XQPool* pool, int depth, void** out);

XQStatus objRelease(void* obj) {
  if (!obj) return XQS_INVALID;
  auto* h = static_cast<XQObjectHeader*>(obj);
  if (__atomic_sub_fetch(&h->refCount, 1, __ATOMIC_ACQ_REL) == 0) return h->destroy(obj);
  return 0;
}

// Drops a container's reference on an item: an object made here is released
// in place, any other through its own release.
inline void releaseItem(void* obj) {
  if (!obj) return;
  auto* h = static_cast<XQObjectHeader*>(obj);
  if (h->release != objRelease) {
    h->release(obj);
  } else if (__atomic_sub_fetch(&h->refCount, 1, __ATOMIC_ACQ_REL) == 0) {
    h->destroy(obj);
  }
}

XQStatus objAddRef(void* obj) {
  if (!obj) return XQS_INVALID;
  __atomic_add_fetch(&static_cast<XQObjectHeader*>(obj)->refCount, 1, __ATOMIC_ACQ_REL);
  return 0;
}

int objIsClass(const void* obj, const char* name) {
  if (!obj || !name) return 0;
  return std::strcmp(static_cast<const XQObjectHeader*>(obj)->className, name) == 0;
}

XQStatus objCopyToPool(void* obj, XQPool* pool, int64_t, void** out) {
  if (!obj || !out) return XQS_INVALID;
  return copyAt(obj, pool, 0, out);
}

XQStatus copyAt(void* obj, XQPool* pool, int depth, void** out) {
  if (objIsClass(obj, XQCLASS_STRING) || objIsClass(obj, XQCLASS_U8STRING)) {
    const auto* s = static_cast<const XQStringObj*>(obj);
    if (objIsClass(obj, XQCLASS_STRING)) return makeStringInto(pool, true, s->text, s->length, out);
    XQStringObj* copy = nullptr;
    XQStatus rc = makeU8String(pool, s->service, static_cast<const char*>(s->text), s->length, true, &copy);
    if (rc == 0) *out = copy;
    return rc;
  }
  if (objIsClass(obj, XQCLASS_BUFFER)) {
    const auto* b = static_cast<const XQByteBuffer*>(obj);
    XQByteBuffer* copy = nullptr;
    XQStatus rc = makeBuffer(pool, b->data, b->length, &copy);
    if (rc == 0) *out = copy;
    return rc;
  }
  // Containers go through their JSON form.
  json value;
  bool tooDeep = false;
  XQStatus rc = toJsonAt(obj, value, depth, tooDeep);
  if (tooDeep) return XQS_INVALID;
  if (rc != 0) return copyContainer(obj, pool, depth, out, rc);
  return fromJsonAt(pool, value, depth, out);
}

XQStatus objToJson(const XQBaseServices*, void*, XQPool* pool, int64_t, int64_t, void* obj, void** out) {
  return writeJson(pool, obj, out);
}

XQByteBuffer* bufferCreate(XQPool* pool, int64_t n, XQStatus* status) {
  XQByteBuffer* b = nullptr;
  XQStatus rc = n < 0 ? XQS_INVALID : makeBuffer(pool, nullptr, n, &b);
  if (status) *status = rc;
  return b;
}

}  // namespace

const XQBaseServices kBaseServices = {objRelease, objIsClass, objAddRef, objCopyToPool, objToJson, bufferCreate};

void initHeader(XQObjectHeader* hdr, const char* className, XQStatus (*destroy)(void*)) {
  hdr->eyecatcher = XQOBJ_EYECATCHER;
  hdr->className = className;
  hdr->release = kBaseServices.release;
  __atomic_exchange_n(&hdr->refCount, 1, __ATOMIC_ACQ_REL);
  hdr->isClass = kBaseServices.isClass;
  hdr->destroy = destroy;
  hdr->services = &kBaseServices;
  hdr->addRef = kBaseServices.addRef;
  hdr->copyToPool = kBaseServices.copyToPool;
}

// ---------------------------------------------------------------------------
// Text.

std::string toUtf8(const XQChar* text, int64_t length) { return xq::utf8String(text, length); }

std::u32string fromUtf8(const char* text, int64_t bytes) {
  std::u32string out;
  if (text && bytes > 0) out.reserve(static_cast<size_t>(bytes));
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  int64_t i = 0;
  while (text && i < bytes) {
    if (p[i] < 0x80) {  // most text: no decoder call
      out.push_back(p[i++]);
      continue;
    }
    uint32_t cp = 0;
    int64_t used = 0;
    if (UTF8_UTF32(p + i, bytes - i, &cp, &used) != 0 || used <= 0) {
      cp = 0xFFFD;
      used = 1;
    }
    out.push_back(static_cast<char32_t>(cp));
    i += used;
  }
  return out;
}

std::string textOf(const void* str) {
  const auto* s = static_cast<const XQStringObj*>(str);
  if (objIsClass(str, XQCLASS_STRING)) return toUtf8(static_cast<const XQChar*>(s->text), s->length);
  return std::string(static_cast<const char*>(s->text), static_cast<size_t>(s->length));
}

std::string base64Encode(const uint8_t* data, size_t length) {
  std::string out(4 * ((length + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(length));
  out.resize(static_cast<size_t>(n));
  return out;
}

bool base64Decode(const std::string& text, std::vector<uint8_t>& out) {
  if (text.size() % 4 != 0) return false;
  out.assign(text.size() / 4 * 3 + 1, 0);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return false;
  size_t len = static_cast<size_t>(n);
  if (!text.empty() && text.back() == '=') --len;
  if (text.size() >= 2 && text[text.size() - 2] == '=') --len;
  out.resize(len);
  return true;
}

// ---------------------------------------------------------------------------
// Strings.

namespace {

size_t unitOf(const XQStringObj* s) { return objIsClass(s, XQCLASS_STRING) ? sizeof(XQChar) : 1; }

XQStatus stringDestroy(void* obj) {
  auto* s = static_cast<XQStringObj*>(obj);
  if (!s->constText) free(s->pool, s->text);
  free(s->pool, s);
  return 0;
}

// Grows the text to hold length more units, with the terminator. Constant
// text is copied into the string's own block and left to its owner. The
// block is not zero-filled: nothing past the terminator is ever read, and
// every unit up to it is written before the text is handed out, so a text
// of megabytes costs no clearing of pages it then overwrites.
XQStatus reserve(XQStringObj* s, int64_t more) {
  const int64_t need = s->length + more + 1;
  if (need <= s->capacity) return 0;
  int64_t cap = s->capacity ? s->capacity : 16;
  while (cap < need) cap *= 2;
  void* text = slotFn<PoolAllocFn>(s->pool, POOL_ALLOC)(s->pool, static_cast<size_t>(cap) * unitOf(s), 0);
  if (!text) return XQS_NOMEM;
  if (s->text) std::memcpy(text, s->text, static_cast<size_t>(s->length) * unitOf(s));
  if (!s->constText) free(s->pool, s->text);
  s->constText = 0;
  s->text = text;
  s->capacity = cap;
  return 0;
}

XQStatus appendUnits(XQStringObj* s, const void* units, int64_t n) {
  if (XQStatus rc = reserve(s, n)) return rc;
  if (n > 0) std::memcpy(static_cast<uint8_t*>(s->text) + s->length * unitOf(s), units, n * unitOf(s));
  s->length += n;
  std::memset(static_cast<uint8_t*>(s->text) + s->length * unitOf(s), 0, unitOf(s));
  return 0;
}

XQStatus stringAppend(XQStringObj* s, const void* text, int64_t length, int32_t encoding) {
  if (!s || (!text && length > 0) || length < 0) return XQS_INVALID;
  const bool wide = objIsClass(s, XQCLASS_STRING);
  if (encoding == XQ_ENC_XQCHAR) {
    if (wide) return appendUnits(s, text, length);
    const std::string u = toUtf8(static_cast<const XQChar*>(text), length);
    return appendUnits(s, u.data(), static_cast<int64_t>(u.size()));
  }
  if (encoding == XQ_ENC_UTF8) {
    if (!wide) return appendUnits(s, text, length);
    const std::u32string w = fromUtf8(static_cast<const char*>(text), length);
    return appendUnits(s, w.data(), static_cast<int64_t>(w.size()));
  }
  return XQS_INVALID;
}

XQStatus stringAppendObject(XQStringObj* s, const XQStringObj* other) {
  if (!other) return XQS_INVALID;
  return stringAppend(s, other->text, other->length,
                      objIsClass(other, XQCLASS_STRING) ? XQ_ENC_XQCHAR : XQ_ENC_UTF8);
}

XQStatus stringDecode(const XQStringObj* s, XQPool* pool, int32_t mode, XQByteBuffer** out) {
  if (!s || !out || mode != 1) return XQS_INVALID;
  std::vector<uint8_t> bytes;
  if (!base64Decode(textOf(s), bytes)) return XQS_INVALID;
  return makeBuffer(pool, bytes.data(), static_cast<int64_t>(bytes.size()), out);
}

int stringCompare(const XQStringObj* a, const XQStringObj* b) {
  const std::u32string x = fromUtf8(textOf(a).c_str(), static_cast<int64_t>(textOf(a).size()));
  const std::u32string y = fromUtf8(textOf(b).c_str(), static_cast<int64_t>(textOf(b).size()));
  return x.compare(y) < 0 ? -1 : (x == y ? 0 : 1);
}

bool isCleanedAway(uint32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

template <class Unit>
void cleanUnits(XQStringObj* s) {
  auto* units = static_cast<Unit*>(s->text);
  int64_t begin = 0, end = s->length;
  while (begin < end && isCleanedAway(uint32_t(units[begin]))) ++begin;
  while (end > begin && isCleanedAway(uint32_t(units[end - 1]))) --end;
  if (begin > 0) std::memmove(units, units + begin, size_t(end - begin) * sizeof(Unit));
  s->length = end - begin;
  units[s->length] = 0;
}

XQStatus stringClean(XQStringObj* s) {
  if (!s) return XQS_INVALID;
  if (s->length == 0) return 0;
  // Constant text is the caller's: the string takes a copy before changing it.
  if (s->constText)
    if (XQStatus rc = reserve(s, 0)) return rc;
  if (objIsClass(s, XQCLASS_STRING)) cleanUnits<XQChar>(s);
  else cleanUnits<unsigned char>(s);
  return 0;
}

XQStatus stringEndsWith(const XQStringObj* s, const void* text, int64_t length, int32_t encoding, int32_t* result) {
  if (!s || !result || length < 0 || (!text && length > 0)) return XQS_INVALID;
  std::string tail;
  if (encoding == XQ_ENC_XQCHAR) tail = toUtf8(static_cast<const XQChar*>(text), length);
  else if (encoding == XQ_ENC_UTF8) tail.assign(static_cast<const char*>(text), size_t(length));
  else return XQS_INVALID;
  const std::string whole = textOf(s);
  *result = whole.size() >= tail.size() && whole.compare(whole.size() - tail.size(), tail.size(), tail) == 0;
  return 0;
}

}  // namespace

namespace {

// A string object with its header and operations, and no text yet; extra
// bytes of the same block follow the object.
XQStringObj* newString(XQPool* pool, bool wide, void* service, size_t extra = 0) {
  auto* s = static_cast<XQStringObj*>(alloc(pool, sizeof(XQStringObj) + extra));
  if (!s) return nullptr;
  initHeader(&s->hdr, wide ? XQCLASS_STRING : XQCLASS_U8STRING, stringDestroy);
  s->service = service;
  s->encoding = wide ? XQ_ENC_XQCHAR : XQ_ENC_UTF8;
  s->pool = pool;
  s->append = stringAppend;
  s->appendObject = stringAppendObject;
  s->decode = stringDecode;
  s->compare = stringCompare;
  s->clean = stringClean;
  s->endsWith = stringEndsWith;
  return s;
}

}  // namespace

XQStatus makeU8String(XQPool* pool, void* service, const char* text, int64_t length, bool copy, XQStringObj** out) {
  if (!out || length < 0 || (!text && length > 0)) return XQS_INVALID;
  XQStringObj* s = newString(pool, false, service);
  if (!s) return XQS_NOMEM;
  if (!copy) {
    s->constText = 1;
    s->text = const_cast<char*>(text ? text : "");
    s->length = length;
  } else if (XQStatus rc = appendUnits(s, text, length)) {
    stringDestroy(s);
    return rc;
  }
  *out = s;
  return 0;
}

XQStatus makeString(XQPool* pool, bool wide, const void* text, int64_t length, XQStringObj** out) {
  if (!out || length < 0 || (!text && length > 0)) return XQS_INVALID;
  if (!wide) return makeU8String(pool, nullptr, static_cast<const char*>(text), length, true, out);
  XQStringObj* s = newString(pool, true, nullptr);
  if (!s) return XQS_NOMEM;
  if (XQStatus rc = appendUnits(s, text, length)) {
    stringDestroy(s);
    return rc;
  }
  *out = s;
  return 0;
}

XQStatus makeStringInto(XQPool* pool, bool wide, const void* text, int64_t length, void** out) {
  XQStringObj* s = nullptr;
  XQStatus rc = makeString(pool, wide, text, length, &s);
  if (rc == 0) *out = s;
  return rc;
}

// ---------------------------------------------------------------------------
// Byte buffers and arrays.

namespace {

XQStatus bufferDestroy(void* obj) {
  auto* b = static_cast<XQByteBuffer*>(obj);
  free(b->pool, b->data);
  free(b->pool, b);
  return 0;
}

XQStatus bufferEncode(XQByteBuffer* b, void** out, int32_t mode, int64_t) {
  if (!b || !out || mode != 1) return XQS_INVALID;
  const std::string text = base64Encode(b->data, static_cast<size_t>(b->length));
  return makeStringInto(b->pool, false, text.data(), static_cast<int64_t>(text.size()), out);
}

// Items go last to first, the reverse of the order a copy makes them in, so
// that the pool's free lists, which hand out the block given back last
// first, lay out the next copy as this one was laid out (see dictDestroy).
XQStatus arrayDestroy(void* obj) {
  auto* a = static_cast<XQArrayObj*>(obj);
  for (int64_t i = a->count; i-- > 0;) releaseItem(a->items[i]);
  free(a->pool, a);
  return 0;
}

}  // namespace

XQStatus makeBuffer(XQPool* pool, const uint8_t* data, int64_t length, XQByteBuffer** out) {
  if (!out || length < 0) return XQS_INVALID;
  auto* b = static_cast<XQByteBuffer*>(alloc(pool, sizeof(XQByteBuffer)));
  if (!b) return XQS_NOMEM;
  initHeader(&b->hdr, XQCLASS_BUFFER, bufferDestroy);
  b->pool = pool;
  b->encode = bufferEncode;
  b->data = static_cast<uint8_t*>(alloc(pool, static_cast<size_t>(length) + 1));
  if (!b->data) {
    free(pool, b);
    return XQS_NOMEM;
  }
  if (data && length > 0) std::memcpy(b->data, data, static_cast<size_t>(length));
  b->length = length;
  *out = b;
  return 0;
}

namespace {

// An empty array with room for count items, which follow the array in the
// same block: an array never grows, and a key list made for every
// dictionary a caller walks then costs one block.
XQStatus newArray(XQPool* pool, int64_t count, XQArrayObj** out) {
  const size_t slots = static_cast<size_t>(count) + 1;
  if (slots > (SIZE_MAX - sizeof(XQArrayObj)) / sizeof(void*)) return XQS_NOMEM;
  auto* a = static_cast<XQArrayObj*>(alloc(pool, sizeof(XQArrayObj) + sizeof(void*) * slots));
  if (!a) return XQS_NOMEM;
  initHeader(&a->hdr, XQCLASS_ARRAY, arrayDestroy);
  a->pool = pool;
  a->items = reinterpret_cast<void**>(a + 1);
  *out = a;
  return 0;
}

}  // namespace

XQStatus makeArray(XQPool* pool, void* const* items, int64_t count, XQArrayObj** out) {
  if (!out || count < 0) return XQS_INVALID;
  XQArrayObj* a = nullptr;
  if (XQStatus rc = newArray(pool, count, &a)) return rc;
  for (int64_t i = 0; i < count; ++i) {
    xqobj::addRef(items[i]);
    a->items[i] = items[i];
  }
  a->count = count;
  *out = a;
  return 0;
}

// ---------------------------------------------------------------------------
// Dictionaries.

namespace {

// Each entry's key is a UTF-8 string object made when the key is added, in
// the dictionary's pool, with the key bytes in the same block; the entry
// holds one reference, and every key list hands the same object out. The
// entry compares keys with its own view of those bytes.
struct Entry {
  XQStringObj* keyString = nullptr;
  std::string_view key;
  uint64_t hash = 0;  // of the key
  enum Kind { OBJECT, BOOLEAN, INTEGER, DOUBLE } kind = OBJECT;
  void* obj = nullptr;
  int64_t i = 0;
  double d = 0;
};

uint64_t hashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }

// The entries in insertion order and, once there are many of them, a hash
// index of their positions (open addressing, at most half full), so that
// finding a key costs the same however many entries there are.
struct DictImpl {
  static constexpr size_t kIndexFrom = 16;  // entries; fewer are searched in order
  std::vector<Entry> entries;
  std::vector<size_t> index;  // an entry's position + 1, or 0 for an empty slot

  // Callers often ask with the entry's own key string, whose bytes are the
  // entry's: those match without a comparison.
  static bool holds(const Entry& e, std::string_view key) {
    return e.key.size() == key.size() &&
           (e.key.data() == key.data() || key.empty() || std::memcmp(e.key.data(), key.data(), key.size()) == 0);
  }

  Entry* find(std::string_view key) {
    if (index.empty()) {
      // Keys are unique, so an entry whose own key bytes were given is the
      // one asked for; the bytes are compared only when none was.
      for (Entry& e : entries)
        if (e.key.data() == key.data() && e.key.size() == key.size()) return &e;
      for (Entry& e : entries)
        if (holds(e, key)) return &e;
      return nullptr;
    }
    const uint64_t hash = hashOf(key);
    const size_t mask = index.size() - 1;
    for (size_t i = hash & mask; index[i]; i = (i + 1) & mask) {
      Entry& e = entries[index[i] - 1];
      if (e.hash == hash && holds(e, key)) return &e;
    }
    return nullptr;
  }

  // Adds an entry at the end; std::bad_alloc leaves the dictionary as it was.
  void add(const Entry& e) {
    const size_t n = entries.size() + 1;
    std::vector<size_t> grown;
    if (n >= kIndexFrom && n * 2 > index.size()) {
      size_t capacity = std::max<size_t>(index.size() * 2, 4 * kIndexFrom);
      while (capacity < n * 2) capacity *= 2;
      grown.assign(capacity, 0);
    }
    entries.push_back(e);
    if (!grown.empty()) {
      index.swap(grown);
      reindex();
    } else if (!index.empty()) {
      place(n - 1);
    }
  }

  // Removes the entry at a position; the positions after it move down.
  void erase(size_t position) {
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(position));
    if (!index.empty()) reindex();
  }

 private:
  void place(size_t position) {
    const size_t mask = index.size() - 1;
    size_t i = entries[position].hash & mask;
    while (index[i]) i = (i + 1) & mask;
    index[i] = position + 1;
  }
  void reindex() {
    std::fill(index.begin(), index.end(), 0);
    for (size_t p = 0; p < entries.size(); ++p) place(p);
  }
};

constexpr size_t kDictImplAt = (sizeof(XQDictionaryObj) + alignof(DictImpl) - 1) / alignof(DictImpl) * alignof(DictImpl);
static_assert(alignof(DictImpl) <= 16, "pool blocks are 16-byte aligned");

DictImpl* implOf(XQDictionaryObj* d) { return static_cast<DictImpl*>(d->impl); }

std::string_view keyOf(const char* key, int64_t len) {
  if (!key) return std::string_view();
  return len < 0 ? std::string_view(key) : std::string_view(key, static_cast<size_t>(len));
}

XQStatus makeKeyString(XQPool* pool, std::string_view key, XQStringObj** out) {
  XQStringObj* s = newString(pool, false, nullptr, key.size() + 1);
  if (!s) return XQS_NOMEM;
  char* text = reinterpret_cast<char*>(s + 1);
  if (!key.empty()) std::memcpy(text, key.data(), key.size());
  s->constText = 1;
  s->text = text;
  s->length = static_cast<int64_t>(key.size());
  *out = s;
  return 0;
}

// Replaces or adds an entry; the entry's previous object is released. A
// replaced entry keeps its key string.
XQStatus put(XQDictionaryObj* d, std::string_view key, Entry e) {
  if (Entry* old = implOf(d)->find(key)) {
    void* prev = old->kind == Entry::OBJECT ? old->obj : nullptr;
    e.keyString = old->keyString;
    e.key = old->key;
    e.hash = old->hash;
    *old = e;
    xqobj::release(prev);
    return 0;
  }
  if (XQStatus rc = makeKeyString(d->pool, key, &e.keyString)) return rc;
  e.key = std::string_view(static_cast<const char*>(e.keyString->text), key.size());
  e.hash = hashOf(e.key);
  try {
    implOf(d)->add(e);
  } catch (const std::bad_alloc&) {
    xqobj::release(e.keyString);
    return XQS_NOMEM;
  }
  return 0;
}

int dictGet(XQDictionaryObj* d, const char* key, int64_t keyLength, void** out) {
  if (!d || !out) return 0;
  *out = nullptr;
  Entry* e = implOf(d)->find(keyOf(key, keyLength));
  if (!e || e->kind != Entry::OBJECT) return 0;
  *out = e->obj;
  return 1;
}

XQStatus dictGetTyped(XQDictionaryObj* d, const char* key, int64_t keyLength, int32_t kind, void* out, int* found) {
  if (!d || !out || !found) return XQS_INVALID;
  *found = 0;
  Entry* e = implOf(d)->find(keyOf(key, keyLength));
  if (!e) return 0;
  if (kind == XQDICT_GET_BOOLEAN && e->kind == Entry::BOOLEAN) {
    *static_cast<uint8_t*>(out) = e->i ? 1 : 0;
  } else if (kind == XQDICT_GET_INTEGER && e->kind == Entry::INTEGER) {
    *static_cast<int64_t*>(out) = e->i;
  } else if (kind == XQDICT_GET_DOUBLE && (e->kind == Entry::DOUBLE || e->kind == Entry::INTEGER)) {
    *static_cast<double*>(out) = e->kind == Entry::DOUBLE ? e->d : static_cast<double>(e->i);
  } else {
    return XQS_INVALID;
  }
  *found = 1;
  return 0;
}

int dictGetPath(XQDictionaryObj* d, const char* path, void** out) {
  if (!d || !path || !out) return 0;
  *out = nullptr;
  std::string p = path;
  XQDictionaryObj* cur = d;
  size_t start = 0;
  for (;;) {
    const size_t dot = p.find('.', start);
    void* v = nullptr;
    if (!dictGet(cur, p.data() + start, static_cast<int64_t>((dot == std::string::npos ? p.size() : dot) - start),
                 &v))
      return 0;
    if (dot == std::string::npos) {
      *out = v;
      return 1;
    }
    if (!objIsClass(v, XQCLASS_DICTIONARY)) return 0;
    cur = static_cast<XQDictionaryObj*>(v);
    start = dot + 1;
  }
}

XQStatus dictSetObject(XQDictionaryObj* d, const char* key, int64_t keyLength, void* obj) {
  if (!d || !key || !obj) return XQS_INVALID;
  Entry e;
  e.obj = obj;
  xqobj::addRef(obj);
  XQStatus rc = put(d, keyOf(key, keyLength), std::move(e));
  if (rc != 0) xqobj::release(obj);
  return rc;
}

XQStatus setMadeString(XQDictionaryObj* d, const char* key, int64_t keyLength, bool wide, const void* text,
                       int64_t length) {
  if (!d || !key) return XQS_INVALID;
  XQStringObj* s = nullptr;
  if (XQStatus rc = makeString(d->pool, wide, text, length, &s)) return rc;
  XQStatus rc = dictSetObject(d, key, keyLength, s);
  xqobj::release(s);
  return rc;
}

XQStatus dictSetText(XQDictionaryObj* d, const char* key, int64_t keyLength, const XQChar* text, int64_t length) {
  return setMadeString(d, key, keyLength, true, text, length);
}

XQStatus dictSetU8Text(XQDictionaryObj* d, const char* key, int64_t keyLength, const char* text, int64_t bytes) {
  return setMadeString(d, key, keyLength, false, text, bytes);
}

XQStatus dictKeys(XQDictionaryObj* d, XQPool* pool, XQArrayObj** out) {
  if (!d || !out) return XQS_INVALID;
  const std::vector<Entry>& entries = implOf(d)->entries;
  XQArrayObj* a = nullptr;
  if (XQStatus rc = newArray(pool, static_cast<int64_t>(entries.size()), &a)) return rc;
  // The key strings are asked for all at once before their references are
  // raised one by one: each raise waits for its string, and strings asked for
  // ahead arrive together rather than one after another. Their lengths and
  // texts, which callers read next, are asked for with them.
  for (const Entry& e : entries) {
    __builtin_prefetch(&e.keyString->hdr.refCount, 1);
    __builtin_prefetch(&e.keyString->length);
    __builtin_prefetch(e.key.data());
  }
  // Key strings are made here, so their references are raised in place.
  void** item = a->items;
  for (const Entry& e : entries) {
    __atomic_add_fetch(&e.keyString->hdr.refCount, 1, __ATOMIC_ACQ_REL);
    *item++ = e.keyString;
  }
  a->count = static_cast<int64_t>(entries.size());
  *out = a;
  return 0;
}

XQStatus dictRemove(XQDictionaryObj* d, const char* key, int64_t keyLength) {
  if (!d || !key) return XQS_INVALID;
  DictImpl* impl = implOf(d);
  Entry* e = impl->find(keyOf(key, keyLength));
  if (!e) return 0;
  void* prev = e->kind == Entry::OBJECT ? e->obj : nullptr;
  XQStringObj* keyString = e->keyString;
  impl->erase(static_cast<size_t>(e - impl->entries.data()));
  xqobj::release(keyString);
  xqobj::release(prev);
  return 0;
}

int64_t dictCount(XQDictionaryObj* d) { return d ? static_cast<int64_t>(implOf(d)->entries.size()) : 0; }

// Entries are released last to first, each key after the value it was made
// after, and the dictionary's block last: the reverse of the order a copy
// makes them in. A pool hands out the block given back last first, so a
// document dropped and copied again gets its blocks back in the order of
// the first copy, whose walk runs forward through memory, rather than in
// reverse (which walked the next copy back to front, at twice the cost).
XQStatus dictDestroy(void* obj) {
  auto* d = static_cast<XQDictionaryObj*>(obj);
  DictImpl* impl = implOf(d);
  for (auto e = impl->entries.rbegin(); e != impl->entries.rend(); ++e) {
    releaseItem(e->keyString);
    if (e->kind == Entry::OBJECT) releaseItem(e->obj);
  }
  impl->~DictImpl();
  free(d->pool, d);
  return 0;
}

XQStatus setScalar(XQDictionaryObj* d, const std::string& key, Entry::Kind kind, int64_t i, double dv) {
  if (!d) return XQS_INVALID;
  Entry e;
  e.kind = kind;
  e.i = i;
  e.d = dv;
  return put(d, key, std::move(e));
}

}  // namespace

XQStatus makeDictionary(XQPool* pool, XQDictionaryObj** out) {
  if (!out) return XQS_INVALID;
  // The entry table lives in the dictionary's own block, so reaching it
  // costs no further look-up in memory.
  auto* d = static_cast<XQDictionaryObj*>(alloc(pool, kDictImplAt + sizeof(DictImpl)));
  if (!d) return XQS_NOMEM;
  initHeader(&d->hdr, XQCLASS_DICTIONARY, dictDestroy);
  d->pool = pool;
  d->get = dictGet;
  d->getTyped = dictGetTyped;
  d->getPath = dictGetPath;
  d->setObject = dictSetObject;
  d->setText = dictSetText;
  d->setU8Text = dictSetU8Text;
  d->keys = dictKeys;
  d->remove = dictRemove;
  d->count = dictCount;
  d->impl = new (reinterpret_cast<char*>(d) + kDictImplAt) DictImpl;
  *out = d;
  return 0;
}

XQStatus dictSetBoolean(XQDictionaryObj* d, const std::string& key, bool value) {
  return setScalar(d, key, Entry::BOOLEAN, value ? 1 : 0, 0);
}
XQStatus dictSetInteger(XQDictionaryObj* d, const std::string& key, int64_t value) {
  return setScalar(d, key, Entry::INTEGER, value, 0);
}
XQStatus dictSetDouble(XQDictionaryObj* d, const std::string& key, double value) {
  return setScalar(d, key, Entry::DOUBLE, 0, value);
}

// ---------------------------------------------------------------------------
// JSON.

XQStatus toJsonValue(const void* obj, json& out) {
  bool tooDeep = false;
  return toJsonAt(obj, out, 0, tooDeep);
}

namespace {

bool isContainer(const void* obj) { return objIsClass(obj, XQCLASS_ARRAY) || objIsClass(obj, XQCLASS_DICTIONARY); }

XQStatus toJsonAt(const void* obj, json& out, int depth, bool& tooDeep) {
  if (depth >= kMaxDepth && isContainer(obj)) {
    tooDeep = true;
    return XQS_INVALID;
  }
  if (!obj) {
    out = nullptr;
    return 0;
  }
  if (objIsClass(obj, XQCLASS_STRING) || objIsClass(obj, XQCLASS_U8STRING)) {
    out = textOf(obj);
    return 0;
  }
  if (objIsClass(obj, XQCLASS_BUFFER)) {
    const auto* b = static_cast<const XQByteBuffer*>(obj);
    out = base64Encode(b->data, static_cast<size_t>(b->length));
    return 0;
  }
  if (objIsClass(obj, XQCLASS_ARRAY)) {
    const auto* a = static_cast<const XQArrayObj*>(obj);
    out = json::array();
    for (int64_t i = 0; i < a->count; ++i) {
      json v;
      if (XQStatus rc = toJsonAt(a->items[i], v, depth + 1, tooDeep)) return rc;
      out.push_back(std::move(v));
    }
    return 0;
  }
  if (objIsClass(obj, XQCLASS_DICTIONARY)) {
    auto* d = static_cast<XQDictionaryObj*>(const_cast<void*>(obj));
    out = json::object();
    for (const Entry& e : implOf(d)->entries) {
      json v;
      switch (e.kind) {
        case Entry::BOOLEAN: v = e.i != 0; break;
        case Entry::INTEGER: v = e.i; break;
        case Entry::DOUBLE: v = e.d; break;
        case Entry::OBJECT:
          if (XQStatus rc = toJsonAt(e.obj, v, depth + 1, tooDeep)) return rc;
          break;
      }
      out[std::string(e.key)] = std::move(v);
    }
    return 0;
  }
  return XQS_INVALID;
}

// Whether toJsonAt gives obj a JSON form, without building it.
bool hasJsonForm(const void* obj, int depth) {
  if (depth >= kMaxDepth && isContainer(obj)) return false;
  if (!obj || objIsClass(obj, XQCLASS_STRING) || objIsClass(obj, XQCLASS_U8STRING) || objIsClass(obj, XQCLASS_BUFFER))
    return true;
  if (objIsClass(obj, XQCLASS_ARRAY)) {
    const auto* a = static_cast<const XQArrayObj*>(obj);
    for (int64_t i = 0; i < a->count; ++i)
      if (!hasJsonForm(a->items[i], depth + 1)) return false;
    return true;
  }
  if (objIsClass(obj, XQCLASS_DICTIONARY)) {
    for (const Entry& e : implOf(static_cast<XQDictionaryObj*>(const_cast<void*>(obj)))->entries)
      if (e.kind == Entry::OBJECT && !hasJsonForm(e.obj, depth + 1)) return false;
    return true;
  }
  return false;
}

}  // namespace

bool textMembers(const void* obj, std::vector<std::pair<std::string_view, std::string_view>>& out,
                 std::deque<std::string>& store) {
  if (!obj || !objIsClass(obj, XQCLASS_DICTIONARY)) return false;
  const size_t first = out.size();
  for (const Entry& e : implOf(static_cast<XQDictionaryObj*>(const_cast<void*>(obj)))->entries) {
    if (e.kind != Entry::OBJECT || !e.obj) continue;
    const auto* s = static_cast<const XQStringObj*>(e.obj);
    if (objIsClass(s, XQCLASS_U8STRING)) {
      out.emplace_back(e.key, std::string_view(static_cast<const char*>(s->text), static_cast<size_t>(s->length)));
    } else if (objIsClass(s, XQCLASS_STRING)) {
      out.emplace_back(e.key, store.emplace_back(textOf(s)));
    } else if (!hasJsonForm(e.obj, 1)) {
      out.resize(first);
      return false;
    }
  }
  return true;
}

XQStatus fromJsonValue(XQPool* pool, const json& value, void** out) { return fromJsonAt(pool, value, 0, out); }

namespace {

XQStatus fromJsonAt(XQPool* pool, const json& value, int depth, void** out) {
  if (depth >= kMaxDepth && value.is_structured()) return XQS_INVALID;
  if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    return makeStringInto(pool, false, s.data(), static_cast<int64_t>(s.size()), out);
  }
  if (value.is_array()) {
    // The array is made before its items (see dictDestroy).
    XQArrayObj* a = nullptr;
    if (XQStatus rc = newArray(pool, static_cast<int64_t>(value.size()), &a)) return rc;
    for (const json& v : value) {
      void* item = nullptr;
      XQStatus rc;
      // Scalars inside arrays are carried as their JSON text.
      if (v.is_object() || v.is_array() || v.is_string()) {
        rc = fromJsonAt(pool, v, depth + 1, &item);
      } else {
        const std::string t = v.dump();
        XQStringObj* s = nullptr;
        rc = makeString(pool, false, t.data(), static_cast<int64_t>(t.size()), &s);
        item = s;
      }
      if (rc != 0) {
        xqobj::release(a);
        return rc;
      }
      a->items[a->count++] = item;
    }
    *out = a;
    return 0;
  }
  if (value.is_object()) {
    XQDictionaryObj* d = nullptr;
    if (XQStatus rc = makeDictionary(pool, &d)) return rc;
    XQStatus rc = 0;
    for (auto it = value.begin(); it != value.end() && rc == 0; ++it) {
      const json& v = it.value();
      if (v.is_null()) continue;
      if (v.is_boolean()) rc = dictSetBoolean(d, it.key(), v.get<bool>());
      else if (v.is_number_integer()) rc = dictSetInteger(d, it.key(), v.get<int64_t>());
      else if (v.is_number()) rc = dictSetDouble(d, it.key(), v.get<double>());
      else {
        void* child = nullptr;
        rc = fromJsonAt(pool, v, depth + 1, &child);
        if (rc == 0) {
          rc = dictSetObject(d, it.key().c_str(), -1, child);
          xqobj::release(child);
        }
      }
    }
    if (rc != 0) {
      xqobj::release(d);
      return rc;
    }
    *out = d;
    return 0;
  }
  return XQS_INVALID;
}

}  // namespace

XQStatus writeJson(XQPool* pool, const void* obj, void** out) {
  if (!obj || !out) return XQS_INVALID;
  std::string text;
  try {
    json v;
    if (XQStatus rc = toJsonValue(obj, v)) return rc;
    text = v.dump(-1, ' ', false, json::error_handler_t::replace);
  } catch (const std::bad_alloc&) {
    return XQS_NOMEM;
  }
  return makeStringInto(pool, false, text.data(), static_cast<int64_t>(text.size()), out);
}

}  // namespace xqso

// ---------------------------------------------------------------------------
// Item-by-item copy of containers (for items of other extensions, such as
// typed value instances).
namespace xqso {
namespace {

// An item of a container at depth: an object made here is copied in place,
// so that the depth goes on counting, any other through its own copy.
XQStatus copyItem(void* item, XQPool* pool, int depth, void** out) {
  *out = nullptr;
  if (!item) return 0;
  XQObjectHeader* h = xqobj::header(item);
  if (h->copyToPool == objCopyToPool) return copyAt(item, pool, depth, out);
  return h->copyToPool(item, pool, 1, out);
}

XQStatus copyContainer(void* obj, XQPool* pool, int depth, void** out, XQStatus otherwise) {
  if (depth >= kMaxDepth && isContainer(obj)) return XQS_INVALID;
  if (objIsClass(obj, XQCLASS_ARRAY)) {
    // The array is made before its items, as a dictionary is (see
    // dictDestroy).
    const auto* a = static_cast<const XQArrayObj*>(obj);
    XQArrayObj* copy = nullptr;
    if (XQStatus rc = newArray(pool, a->count, &copy)) return rc;
    for (int64_t i = 0; i < a->count; ++i) {
      void* c = nullptr;
      if (XQStatus rc = copyItem(a->items[i], pool, depth + 1, &c)) {
        xqobj::release(copy);
        return rc;
      }
      copy->items[copy->count++] = c;
    }
    *out = copy;
    return 0;
  }
  if (!objIsClass(obj, XQCLASS_DICTIONARY)) return otherwise;
  auto* d = static_cast<XQDictionaryObj*>(obj);
  XQDictionaryObj* copy = nullptr;
  if (XQStatus rc = makeDictionary(pool, &copy)) return rc;
  XQStatus rc = 0;
  for (const Entry& e : implOf(d)->entries) {
    if (e.kind == Entry::OBJECT) {
      void* c = nullptr;
      rc = copyItem(e.obj, pool, depth + 1, &c);
      if (rc == 0) rc = c ? dictSetObject(copy, e.key.data(), static_cast<int64_t>(e.key.size()), c) : 0;
      xqobj::release(c);
    } else {
      rc = put(copy, e.key, e);
    }
    if (rc != 0) break;
  }
  if (rc != 0) {
    xqobj::release(copy);
    return rc;
  }
  *out = copy;
  return 0;
}

}  // namespace
}  // namespace xqso
