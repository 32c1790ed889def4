// Dictionaries ("XQDictionary") and arrays ("XQArray") of reference-counted
// objects.
#include "containers.h"

#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "xq/kernel.h"
#include "xq/status.h"

using namespace xq;

extern "C" {
struct XQDictionary {
  XQObjectHeader header;
  XQPool* pool;
  uint32_t options;
  std::mutex mu;
  // Keys compare as unsigned bytes; each entry keeps a string object over
  // its key for callers that ask for the key as a string.
  struct Slot {
    void* value;
    XQU8String key;
  };
  std::map<std::basic_string<unsigned char>, Slot> entries;
};
struct XQArray {
  XQObjectHeader header;
  XQPool* pool;
  std::vector<void*> items;
};
}

namespace xqdict {

namespace {

using Key = std::basic_string<unsigned char>;

Key keyOf(const char* key, int64_t len) {
  return len > 0 && key ? Key(reinterpret_cast<const unsigned char*>(key), size_t(len)) : Key();
}

struct Guard {
  XQDictionary* d;
  explicit Guard(XQDictionary* dict) : d(dict) {
    if (d->options & DICT_SHARED) d->mu.lock();
  }
  ~Guard() {
    if (d->options & DICT_SHARED) d->mu.unlock();
  }
};

void addRef(void* obj) {
  if (obj) static_cast<XQObjectHeader*>(obj)->addRef(obj);
}

XQStatus destroyDictionary(void* obj) {
  XQDictionary* d = static_cast<XQDictionary*>(obj);
  for (auto& [k, v] : d->entries) releaseObject(v.value);
  XQPool* pool = d->pool;
  d->~XQDictionary();
  slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, d);
  return 0;
}

XQStatus destroyArray(void* obj) {
  XQArray* a = static_cast<XQArray*>(obj);
  for (void* v : a->items) releaseObject(v);
  XQPool* pool = a->pool;
  a->~XQArray();
  slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, a);
  return 0;
}

template <class T>
T* make(XQPool* pool) {
  void* block = pool ? slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, sizeof(T), POOL_ZERO_FILL) : nullptr;
  return block ? new (block) T() : nullptr;
}

XQStatus createDictionary(XQInstanceService*, XQPool* pool, uint32_t options, XQDictionary** out) {
  if (!out) return XQS_INVALID;
  *out = nullptr;
  if (!pool) return XQS_INVALID;
  XQDictionary* d = make<XQDictionary>(pool);
  if (!d) return XQS_NOMEM;
  initObjectHeader(&d->header, "XQDictionary", destroyDictionary);
  d->pool = pool;
  d->options = options;
  *out = d;
  return 0;
}

XQStatus setValue(XQDictionary* d, const char* key, int64_t len, void* value) {
  if (!d || !value || len < 0 || (len > 0 && !key)) return XQS_INVALID;
  void* old = nullptr;
  {
    Guard g(d);
    auto [it, added] = d->entries.try_emplace(keyOf(key, len));
    if (added) {
      initEmptyU8String(nullptr, &it->second.key, d->pool, nullptr, 0);
      it->second.key.text = reinterpret_cast<const char*>(it->first.data());
      it->second.key.length = int64_t(it->first.size());
    }
    old = it->second.value;
    addRef(value);
    it->second.value = value;
  }
  if (old) releaseObject(old);
  return 0;
}

void* removeValue(XQDictionary* d, const char* key, int64_t len) {
  if (!d || len < 0) return nullptr;
  Guard g(d);
  auto it = d->entries.find(keyOf(key, len));
  if (it == d->entries.end()) return nullptr;
  void* v = it->second.value;
  d->entries.erase(it);
  return v;
}

void* lookup(XQDictionary* d, const char* key, int64_t len) {
  if (!d || len < 0) return nullptr;
  Guard g(d);
  auto it = d->entries.find(keyOf(key, len));
  return it == d->entries.end() ? nullptr : it->second.value;
}

int64_t countEntries(XQDictionary* d) {
  if (!d) return 0;
  Guard g(d);
  return int64_t(d->entries.size());
}

using Entry = std::pair<const Key, XQDictionary::Slot>;

XQDictEntry* asEntry(const Entry& e) { return reinterpret_cast<XQDictEntry*>(const_cast<Entry*>(&e)); }

XQDictEntry* find(XQDictionary* d, const char* key, int64_t len) {
  if (!d || len < 0) return nullptr;
  Guard g(d);
  auto it = d->entries.find(keyOf(key, len));
  return it == d->entries.end() ? nullptr : asEntry(*it);
}

XQDictEntry* first(XQDictionary* d) {
  if (!d) return nullptr;
  Guard g(d);
  return d->entries.empty() ? nullptr : asEntry(*d->entries.begin());
}

XQDictEntry* next(XQDictionary* d, XQDictEntry* e) {
  if (!d || !e) return nullptr;
  Guard g(d);
  auto it = d->entries.upper_bound(reinterpret_cast<Entry*>(e)->first);
  return it == d->entries.end() ? nullptr : asEntry(*it);
}

const char* entryKey(XQDictEntry* e, int64_t* len) {
  if (!e) return nullptr;
  const Key& k = reinterpret_cast<Entry*>(e)->first;
  if (len) *len = int64_t(k.size());
  return reinterpret_cast<const char*>(k.data());
}

void* entryValue(XQDictEntry* e) { return e ? reinterpret_cast<Entry*>(e)->second.value : nullptr; }

XQU8String* entryKeyString(XQDictEntry* e) { return e ? &reinterpret_cast<Entry*>(e)->second.key : nullptr; }

XQStatus createArray(XQArrayService*, XQPool* pool, XQArray** out) {
  if (!out) return XQS_INVALID;
  *out = nullptr;
  if (!pool) return XQS_INVALID;
  XQArray* a = make<XQArray>(pool);
  if (!a) return XQS_NOMEM;
  initObjectHeader(&a->header, "XQArray", destroyArray);
  a->pool = pool;
  *out = a;
  return 0;
}

XQStatus setItem(XQArray* a, int64_t index, void* item) {
  if (!a || !item || index < 0 || index >= int64_t(a->items.size())) return XQS_INVALID;
  addRef(item);
  void* old = a->items[size_t(index)];
  a->items[size_t(index)] = item;
  releaseObject(old);
  return 0;
}

XQStatus addItem(XQArray* a, void* item) {
  if (!a || !item) return XQS_INVALID;
  addRef(item);
  a->items.push_back(item);
  return 0;
}

int64_t countItems(XQArray* a) { return a ? int64_t(a->items.size()) : 0; }
void** items(XQArray* a) { return a ? a->items.data() : nullptr; }

}  // namespace

void fillInstanceService(XQInstanceService* s) {
  *s = {createDictionary, setValue, removeValue, lookup, countEntries, find,
        first,            next,     entryKey,    entryValue, entryKeyString};
}

void fillArrayService(XQArrayService* s) { *s = {createArray, setItem, addItem, countItems, items}; }

}  // namespace xqdict
