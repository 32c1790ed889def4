// Dictionaries ("XQDictionary") and arrays ("XQArray") of reference-counted
// objects.
#include "containers.h"

#include <map>
#include <mutex>
#include <new>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "xq/kernel.h"
#include "xq/status.h"

using namespace xq;

namespace xqdict {

// Hands out the map's entries from the dictionary's pool, so that a
// dictionary's entries live and go with the rest of its owner's blocks; a
// pool that has no block left throws, as the standard allocator does.
template <class T>
struct PoolAllocator {
  using value_type = T;
  XQPool* pool = nullptr;
  PoolAllocator() = default;
  explicit PoolAllocator(XQPool* p) : pool(p) {}
  template <class U>
  PoolAllocator(const PoolAllocator<U>& other) : pool(other.pool) {}
  T* allocate(size_t n) {
    void* block = xq::slotFn<xq::PoolAllocFn>(pool, xq::POOL_ALLOC)(pool, n * sizeof(T), 0);
    if (!block) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t) { xq::slotFn<xq::PoolFreeFn>(pool, xq::POOL_FREE)(pool, block); }
  template <class U>
  bool operator==(const PoolAllocator<U>& other) const {
    return pool == other.pool;
  }
};

// Orders keys as unsigned bytes, shorter first on a common start, with
// memcmp rather than a comparison of one byte at a time; it takes the keys
// as views, so a key is searched for without a copy of it.
struct KeyLess {
  using is_transparent = void;
  using View = std::basic_string_view<unsigned char>;
  bool operator()(View a, View b) const {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    const int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
    return c < 0 || (c == 0 && a.size() < b.size());
  }
};

}  // namespace xqdict

extern "C" {
struct XQDictionary {
  XQObjectHeader header;
  XQPool* pool;
  uint32_t options;
  std::mutex mu;
  // Keys compare as unsigned bytes; each entry keeps a string object over
  // its key for callers that ask for the key as a string, and the entry
  // after it in key order, so that stepping through the dictionary does not
  // search it again at every step.
  struct Slot {
    void* value;
    XQU8String key;
    void* after;    // the next entry in key order, or null for the last
    uint64_t hash;  // of the key
  };
  using Entries = std::map<std::basic_string<unsigned char>, Slot, xqdict::KeyLess,
                           xqdict::PoolAllocator<std::pair<const std::basic_string<unsigned char>, Slot>>>;
  Entries entries;
  // Beside the order, a dictionary of many entries keeps a hash index of
  // them (open addressing, at most half full), so that finding a key does
  // not walk the tree; empty while the dictionary is small.
  struct IndexSlot {
    void* entry;  // null: empty
    uint64_t hash;
  };
  std::vector<IndexSlot, xqdict::PoolAllocator<IndexSlot>> index;
  // The entry set last: a caller that sets a value and then asks for its
  // entry finds it without a search.
  void* lastSet = nullptr;
  explicit XQDictionary(XQPool* p)
      : pool(p), entries(xqdict::PoolAllocator<Entries::value_type>(p)), index(xqdict::PoolAllocator<IndexSlot>(p)) {}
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
using KeyView = std::basic_string_view<unsigned char>;

// A key's bytes as the map compares them, without a copy.
KeyView viewOf(const char* key, int64_t len) {
  static const unsigned char kNone = 0;
  return len > 0 && key ? KeyView(reinterpret_cast<const unsigned char*>(key), size_t(len)) : KeyView(&kNone, 0);
}

bool sameKey(KeyView a, KeyView b) { return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0; }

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

template <class T, class... A>
T* make(XQPool* pool, A... args) {
  void* block = pool ? slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, sizeof(T), POOL_ZERO_FILL) : nullptr;
  return block ? new (block) T(args...) : nullptr;
}

XQStatus createDictionary(XQInstanceService*, XQPool* pool, uint32_t options, XQDictionary** out) {
  if (!out) return XQS_INVALID;
  *out = nullptr;
  if (!pool) return XQS_INVALID;
  XQDictionary* d = make<XQDictionary>(pool, pool);
  if (!d) return XQS_NOMEM;
  initObjectHeader(&d->header, "XQDictionary", destroyDictionary);
  d->pool = pool;
  d->options = options;
  *out = d;
  return 0;
}

// Links a new entry between its neighbours in key order.
void linkInOrder(XQDictionary* d, XQDictionary::Entries::iterator it) {
  auto following = std::next(it);
  it->second.after = following == d->entries.end() ? nullptr : &*following;
  if (it != d->entries.begin()) std::prev(it)->second.after = &*it;
}

using Entry = std::pair<const Key, XQDictionary::Slot>;

XQDictEntry* asEntry(const Entry& e) { return reinterpret_cast<XQDictEntry*>(const_cast<Entry*>(&e)); }
Entry* entryAt(void* slot) { return static_cast<Entry*>(slot); }

// ------------------------------------------------------------- hash index

constexpr size_t kIndexFrom = 16;  // entries: smaller dictionaries search the tree

uint64_t hashOf(KeyView key) {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

// A key and its hash; only a dictionary with an index hashes keys.
struct KeyBytes {
  KeyView view;
  uint64_t hash;
};

KeyBytes keyBytes(const XQDictionary* d, const char* key, int64_t len) {
  const KeyView view = viewOf(key, len);
  return {view, d->index.empty() ? 0 : hashOf(view)};
}

bool holds(const XQDictionary::IndexSlot& slot, const KeyBytes& k) {
  return slot.hash == k.hash && sameKey(entryAt(slot.entry)->first, k.view);
}

// The index slot that holds the key, or the empty one where it would go.
size_t probe(const XQDictionary* d, const KeyBytes& k) {
  const size_t mask = d->index.size() - 1;
  for (size_t i = k.hash & mask;; i = (i + 1) & mask)
    if (!d->index[i].entry || holds(d->index[i], k)) return i;
}

// Makes room in the index for one more entry, building it when the
// dictionary grows to its size. Throws std::bad_alloc with the index as it
// was.
void reserveIndex(XQDictionary* d) {
  const size_t want = d->entries.size() + 1;
  if (d->index.empty() ? want < kIndexFrom : want * 2 <= d->index.size()) return;
  size_t capacity = d->index.empty() ? 4 * kIndexFrom : d->index.size() * 2;
  while (want * 2 > capacity) capacity *= 2;
  decltype(d->index) grown(capacity, XQDictionary::IndexSlot{nullptr, 0}, d->index.get_allocator());
  const size_t mask = capacity - 1;
  const auto put = [&](void* entry, uint64_t hash) {
    size_t i = hash & mask;
    while (grown[i].entry) i = (i + 1) & mask;
    grown[i] = {entry, hash};
  };
  // A new index is made from the entries, hashed now (entries of a
  // dictionary without an index keep no hash); a grown one from the old
  // index, which holds their hashes and so need not visit them.
  if (d->index.empty())
    for (Entry& e : d->entries) put(&e, e.second.hash = hashOf(e.first));
  else
    for (const auto& slot : d->index)
      if (slot.entry) put(slot.entry, slot.hash);
  d->index.swap(grown);
}

// Takes an entry out of the index; the entries after it in its run move back
// into the gap, so that every probe still reaches its key.
void unindex(XQDictionary* d, const Entry* e) {
  if (d->index.empty()) return;
  const size_t mask = d->index.size() - 1;
  size_t gap = e->second.hash & mask;
  while (d->index[gap].entry != e) gap = (gap + 1) & mask;
  for (size_t j = (gap + 1) & mask; d->index[j].entry; j = (j + 1) & mask) {
    const size_t home = d->index[j].hash & mask;
    const bool between = gap < j ? (home > gap && home <= j) : (home > gap || home <= j);
    if (!between) {
      d->index[gap] = d->index[j];
      gap = j;
    }
  }
  d->index[gap] = {nullptr, 0};
}

// The entry of a key, or null.
Entry* locate(XQDictionary* d, const KeyBytes& k) {
  if (!d->index.empty()) return entryAt(d->index[probe(d, k)].entry);
  auto it = d->entries.find(k.view);
  return it == d->entries.end() ? nullptr : &*it;
}

// ------------------------------------------------------------- operations

XQStatus setValue(XQDictionary* d, const char* key, int64_t len, void* value) {
  if (!d || !value || len < 0 || (len > 0 && !key)) return XQS_INVALID;
  void* old = nullptr;
  {
    Guard g(d);
    KeyBytes k = keyBytes(d, key, len);
    // Without an index the tree is searched once: where the key is, or
    // where it goes.
    const bool indexed = !d->index.empty();
    auto at = indexed ? d->entries.end() : d->entries.lower_bound(k.view);
    Entry* e = indexed ? locate(d, k) : (at != d->entries.end() && sameKey(at->first, k.view) ? &*at : nullptr);
    if (!e) {
      try {
        reserveIndex(d);
        if (indexed) at = d->entries.lower_bound(k.view);
        auto it = d->entries.emplace_hint(at, std::piecewise_construct, std::forward_as_tuple(k.view),
                                          std::forward_as_tuple());
        e = &*it;
        initEmptyU8String(nullptr, &e->second.key, d->pool, nullptr, 0);
        e->second.key.text = reinterpret_cast<const char*>(e->first.data());
        e->second.key.length = int64_t(e->first.size());
        linkInOrder(d, it);
        if (!d->index.empty()) {
          if (!indexed) k.hash = hashOf(k.view);  // the index was built just now
          e->second.hash = k.hash;
          d->index[probe(d, k)] = {e, k.hash};
        }
      } catch (const std::bad_alloc&) {
        return XQS_NOMEM;
      }
    }
    d->lastSet = e;
    old = e->second.value;
    addRef(value);
    e->second.value = value;
  }
  if (old) releaseObject(old);
  return 0;
}

void* removeValue(XQDictionary* d, const char* key, int64_t len) {
  if (!d || len < 0) return nullptr;
  Guard g(d);
  auto it = d->entries.find(viewOf(key, len));
  if (it == d->entries.end()) return nullptr;
  void* v = it->second.value;
  unindex(d, &*it);
  if (d->lastSet == &*it) d->lastSet = nullptr;
  if (it != d->entries.begin()) std::prev(it)->second.after = it->second.after;
  d->entries.erase(it);
  return v;
}

void* lookup(XQDictionary* d, const char* key, int64_t len) {
  if (!d || len < 0) return nullptr;
  Guard g(d);
  Entry* e = locate(d, keyBytes(d, key, len));
  return e ? e->second.value : nullptr;
}

int64_t countEntries(XQDictionary* d) {
  if (!d) return 0;
  Guard g(d);
  return int64_t(d->entries.size());
}

XQDictEntry* find(XQDictionary* d, const char* key, int64_t len) {
  if (!d || len < 0) return nullptr;
  Guard g(d);
  if (d->lastSet && sameKey(entryAt(d->lastSet)->first, viewOf(key, len))) return asEntry(*entryAt(d->lastSet));
  Entry* e = locate(d, keyBytes(d, key, len));
  return e ? asEntry(*e) : nullptr;
}

XQDictEntry* first(XQDictionary* d) {
  if (!d) return nullptr;
  Guard g(d);
  return d->entries.empty() ? nullptr : asEntry(*d->entries.begin());
}

XQDictEntry* next(XQDictionary* d, XQDictEntry* e) {
  if (!d || !e) return nullptr;
  Guard g(d);
  return static_cast<XQDictEntry*>(reinterpret_cast<Entry*>(e)->second.after);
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
