// Documents: initialisation, members, the whole-document renderer and the
// buffer stream.
#include <charconv>
#include <cstring>
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cpr/copy_bytes.h"
#include "cpr/json_escape.h"
#include "xq/log.h"
#include "xq/nls.h"
#include "xq/status.h"
#include "xq/utf8num.h"
#include "xqcjson.h"

using namespace xq;
using cpr::copyBytes;

namespace cjson {
namespace {

inline constexpr XQStatus kNumberAsIs = 0x803FE816;
inline constexpr XQStatus kNumberQuoted = XQS_NUMBER_BUFFER_SMALL;  // 0x803FE80E

// ---------------------------------------------------------------------------
// Text.

// Growing text for the renderers, in blocks of the extension's pool that
// are not zero-filled (every byte is written before it is read): appends
// are inline copies, growth doubles (std::bad_alloc when the pool has no
// more, as std::string does). A large block reuses pages the pool kept
// from a block of the same size, so a rendering of megabytes does not fault
// in and clear fresh pages each time.
class Text {
 public:
  explicit Text(XQPool* pool) : pool_(pool) {}
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  ~Text() { release(own_); }

  void append(const char* s, size_t n) {
    copyBytes(room(n), s, n);
    size_ += n;
  }
  template <size_t N>
  void append(const char (&s)[N]) {
    append(s, N - 1);
  }
  void append(size_t n, char c) {
    std::memset(room(n), c, n);
    size_ += n;
  }
  void push_back(char c) {
    if (size_ == capacity_) grow(1);
    data_[size_++] = c;
  }
  void reserve(size_t n) {
    if (n > capacity_) grow(n - size_);
  }
  // Space for n more bytes at the end, which the caller fills and then
  // keeps with advance.
  char* room(size_t n) {
    if (capacity_ - size_ < n) grow(n);
    return data_ + size_;
  }
  void advance(size_t n) { size_ += n; }
  void clear() { size_ = 0; }
  // Empties the text and has it written into the n bytes at window (the
  // stream's caller's buffer) for as long as it fits there; text that
  // outgrows the window moves to the text's own block.
  void clearInto(char* window, size_t n) {
    data_ = window;
    capacity_ = n;
    size_ = 0;
  }
  // Whether the text is still in the window last given.
  bool inWindow() const { return data_ != own_; }
  const char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void grow(size_t more) {
    if (data_ != own_ && ownCapacity_ >= size_ + more) {
      // Out of the window into the block already owned.
      if (size_) std::memcpy(own_, data_, size_);
      data_ = own_;
      capacity_ = ownCapacity_;
      return;
    }
    const size_t capacity = std::max({ownCapacity_ * 2, size_ + more, size_t{256}});
    auto* bigger = static_cast<char*>(slotFn<PoolAllocFn>(pool_, POOL_ALLOC)(pool_, capacity, 0));
    if (!bigger) throw std::bad_alloc();
    if (size_) std::memcpy(bigger, data_, size_);
    release(own_);
    data_ = own_ = bigger;
    capacity_ = ownCapacity_ = capacity;
  }
  void release(char* block) {
    if (block) slotFn<PoolFreeFn>(pool_, POOL_FREE)(pool_, block);
  }
  XQPool* pool_;
  char* data_ = nullptr;
  char* own_ = nullptr;
  size_t size_ = 0, capacity_ = 0, ownCapacity_ = 0;
};

// Appends UTF-8 text as the inside of a JSON string, escaped, and each
// ill-formed sequence replaced by U+FFFD, so the result is always JSON. The
// text goes in chunks, each with room for its longest form, and each ending
// before a character's first byte.
void appendEscaped(Text& out, const char* text, int64_t n) {
  constexpr int64_t kChunk = 4096;
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  for (int64_t i = 0; i < n;) {
    int64_t end = i + std::min(n - i, kChunk);
    for (int back = 0; end < n && back < 3 && (p[end] & 0xC0) == 0x80; ++back) --end;
    char* room = out.room(static_cast<size_t>(cpr_json_escape_room(end - i)));
    out.advance(static_cast<size_t>(cpr::json::escapeInto(room, text + i, end - i, 1)));
    i = end;
  }
}

// Whether text (blanks around it allowed) reads as a JSON number.
bool isJsonNumber(const char* s, int64_t n) {
  int64_t i = 0;
  // Formatted numbers are right-aligned in their field: the blanks before
  // them are skipped eight at a time.
  for (uint64_t w; n - i >= 8 && (std::memcpy(&w, s + i, 8), w == 0x2020202020202020ULL);) i += 8;
  while (i < n && s[i] == ' ') ++i;
  while (n > i && s[n - 1] == ' ') --n;
  auto digit = [&](int64_t k) { return k < n && s[k] >= '0' && s[k] <= '9'; };
  if (i < n && s[i] == '-') ++i;
  if (!digit(i)) return false;
  if (s[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < n && s[i] == '.') {
    if (!digit(++i)) return false;
    while (digit(i)) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == n;
}

// The classes of the rendering table, in its order.
enum Kind { K_NULL, K_DICT, K_ARRAY, K_BOOL, K_I32, K_I64, K_U32, K_U64, K_DOUBLE, K_NUMERIC, K_U8, K_XQ, K_OTHER };

struct ClassName {
  const char* name;
  Kind kind;
};
const ClassName kClasses[] = {
    {XQCLASS_DICTIONARY, K_DICT}, {XQCLASS_ARRAY, K_ARRAY},   {XQCLASS_BOOLEAN, K_BOOL},
    {XQCLASS_INT32, K_I32},       {XQCLASS_INT64, K_I64},     {XQCLASS_UINT32, K_U32},
    {XQCLASS_UINT64, K_U64},      {XQCLASS_DOUBLE, K_DOUBLE}, {XQCLASS_NUMERIC, K_NUMERIC},
    {XQCLASS_U8STRING, K_U8},     {XQCLASS_STRING, K_XQ},
};

// The first class of the table the value belongs to. The name the header
// carries picks the candidate, which the value's own class test confirms;
// a value whose name is none of the table's goes through every test.
Kind classify(const void* v) {
  const char* name = static_cast<const XQObjectHeader*>(v)->className;
  if (name)
    for (const ClassName& c : kClasses)
      if (std::strcmp(name, c.name) == 0) {
        if (xqobj::isClass(v, c.name)) return c.kind;
        break;
      }
  for (const ClassName& c : kClasses)
    if (xqobj::isClass(v, c.name)) return c.kind;
  return K_OTHER;
}

// The kinds found during one rendering, by the header's class-name pointer
// and class test: objects of one class share both, and the class test
// answers by the name, so each class is classified once per rendering. The
// table is open-addressed by the name pointer and kept at most half full;
// classes beyond that are classified every time.
struct KindCache {
  struct Slot {
    const char* name;
    XQObjIsClassFn test;
    Kind kind;
  };
  static constexpr unsigned kSlots = 32;
  Slot slots[kSlots] = {};
  unsigned used = 0;

  Kind of(const void* v) {
    if (!v) return K_NULL;
    const auto* h = static_cast<const XQObjectHeader*>(v);
    if (!h->className) return classify(v);
    unsigned i = static_cast<unsigned>((reinterpret_cast<uintptr_t>(h->className) * 0x9E3779B97F4A7C15ULL) >> 59);
    for (; slots[i].name; i = (i + 1) % kSlots)
      if (slots[i].name == h->className && slots[i].test == h->isClass) return slots[i].kind;
    const Kind kind = classify(v);
    if (used < kSlots / 2) {
      slots[i] = {h->className, h->isClass, kind};
      ++used;
    }
    return kind;
  }
};

// Asks for a string's text from memory, once its header is at hand (asked
// for a few steps before).
inline void prefetchText(KindCache& kinds, const void* v) {
  const Kind k = kinds.of(v);
  if (k == K_U8 || k == K_XQ) __builtin_prefetch(static_cast<const XQStringObj*>(v)->text);
}

XQNumberServices* numberServices() {
  XQNLS* nls = nlsObject(Exported_XQHandle);
  return nls ? slotFn<NlsNumberServicesFn>(nls, NLS_NUMBER_SERVICES)(nls) : nullptr;
}

template <class T>
void appendInteger(Text& out, T value) {
  char digits[24];
  out.append(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits));
}

XQStatus appendDouble(Text& out, XQNumberServices* num, double value, int32_t width, int32_t decimals,
                      uint32_t flags) {
  char buffer[36];
  int64_t length = 0;
  const XQStatus rc = xqzsu8DoubleFormat(num, width, decimals, flags, value, buffer, sizeof buffer, &length);
  if (rc != 0 && rc != kNumberAsIs && rc != kNumberQuoted) return rc;
  if (length < 0 || length > static_cast<int64_t>(sizeof buffer)) length = 0;
  const char* text = buffer;
  if (rc != kNumberQuoted && !isJsonNumber(buffer, length)) {
    // Text that JSON cannot hold as a number (NaN, infinities) is written
    // as a string, without the blanks of the field.
    while (length > 0 && *text == ' ') ++text, --length;
    while (length > 0 && text[length - 1] == ' ') --length;
  } else if (rc != kNumberQuoted) {
    out.append(buffer, static_cast<size_t>(length));
    return 0;
  }
  out.push_back('"');
  appendEscaped(out, text, length);
  out.push_back('"');
  return 0;
}

XQStatus appendString(Text& out, XQPool* pool, const void* str, bool u8) {
  const auto* s = static_cast<const XQStringObj*>(str);
  out.push_back('"');
  if (u8) {
    appendEscaped(out, static_cast<const char*>(s->text), s->length);
  } else if (s->length > 0) {
    char* u8 = nullptr;
    int64_t n = 0;
    // Lone surrogates and values above U+10FFFF arrive as U+FFFD; the
    // transcoder then says so, and the text is complete.
    const XQStatus rc = cpr_toU8string(pool, &u8, &n, static_cast<const XQChar*>(s->text), s->length);
    if (rc != 0 && rc != XQS_UTF8_REPLACED) return rc;
    appendEscaped(out, u8, n);
    slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, u8);
  }
  out.push_back('"');
  return 0;
}

bool isContainer(Kind k) { return k == K_DICT || k == K_ARRAY; }

bool isEmpty(void* v, Kind k) {
  switch (k) {
    case K_NULL: return true;
    case K_U8: case K_XQ: return static_cast<XQStringObj*>(v)->length == 0;
    case K_ARRAY: return static_cast<XQArrayObj*>(v)->count == 0;
    case K_DICT: {
      auto* d = static_cast<XQDictionaryObj*>(v);
      return d->count(d) == 0;
    }
    default: return false;
  }
}

// Writes a value that is neither a container nor of an unknown class.
// *known is false (and nothing written) for a class outside the table.
XQStatus appendScalar(Text& out, XQCJsonExt* ext, XQNumberServices* num, void* v, Kind kind, bool* known) {
  *known = true;
  switch (kind) {
    case K_NULL: out.append("null"); return 0;
    case K_BOOL:
      if (static_cast<XQBooleanInstance*>(v)->value == 1) {
        out.append("true");
      } else {
        out.append("false");
      }
      return 0;
    case K_I32: appendInteger(out, static_cast<XQInt32Instance*>(v)->value); return 0;
    case K_I64: appendInteger(out, static_cast<XQInt64Instance*>(v)->value); return 0;
    case K_U32: appendInteger(out, static_cast<XQUInt32Instance*>(v)->value); return 0;
    case K_U64: appendInteger(out, static_cast<XQUInt64Instance*>(v)->value); return 0;
    case K_DOUBLE: return appendDouble(out, num, static_cast<XQDoubleInstance*>(v)->value, 32, 0, XQ_NUM_BEST);
    case K_NUMERIC: {
      auto* n = static_cast<XQNumericInstance*>(v);
      return appendDouble(out, num, n->value, n->width, n->decimals, n->flags);
    }
    case K_U8: case K_XQ: return appendString(out, ext->pool, v, kind == K_U8);
    default: *known = false; return 0;
  }
}

// Asks for an object's header and the fields after it (a string's text and
// length, an instance's value) ahead of their use; an object that is gone
// by then costs nothing, as asking never faults.
inline constexpr int64_t kPrefetchAhead = 3;  // array elements
inline void prefetchObject(const void* v) {
  if (!v) return;
  // The header's class name and class test may lie in two lines.
  const auto* p = static_cast<const char*>(v);
  __builtin_prefetch(p);
  __builtin_prefetch(p + offsetof(XQObjectHeader, isClass));
  __builtin_prefetch(p + sizeof(XQObjectHeader) + 16);
}

// A member as the dictionary holds it: an object (borrowed), a plain
// Boolean, integer or double entry, or nothing under the key.
struct Held {
  enum Kind { NONE, OBJECT, BOOLEAN, INTEGER, DOUBLE } kind = NONE;
  void* object = nullptr;
  uint8_t b = 0;
  int64_t i = 0;
  double x = 0;
  bool plain() const { return kind >= BOOLEAN; }
};

Held heldMember(XQDictionaryObj* d, const XQStringObj* key) {
  Held h;
  const char* k = static_cast<const char*>(key->text);
  int found = 0;
  if (d->get(d, k, key->length, &h.object))
    h.kind = Held::OBJECT;
  else if (d->getTyped(d, k, key->length, XQDICT_GET_BOOLEAN, &h.b, &found) == 0 && found)
    h.kind = Held::BOOLEAN;
  else if (d->getTyped(d, k, key->length, XQDICT_GET_INTEGER, &h.i, &found) == 0 && found)
    h.kind = Held::INTEGER;
  else if (d->getTyped(d, k, key->length, XQDICT_GET_DOUBLE, &h.x, &found) == 0 && found)
    h.kind = Held::DOUBLE;
  return h;
}

// Writes a plain entry as the instance of its kind would be written.
XQStatus appendPlain(Text& out, XQNumberServices* num, const Held& h) {
  switch (h.kind) {
    case Held::BOOLEAN:
      if (h.b == 1) {
        out.append("true");
      } else {
        out.append("false");
      }
      return 0;
    case Held::INTEGER: appendInteger(out, h.i); return 0;
    case Held::DOUBLE: return appendDouble(out, num, h.x, 32, 0, XQ_NUM_BEST);
    default: return 0;
  }
}

// The member under a key: the dictionary's own value, borrowed; or, for a
// plain Boolean, integer or double entry, a new instance of its kind, which
// *owned also holds for the caller to release.
XQStatus getMember(XQCJsonExt* ext, XQDictionaryObj* d, XQStringObj* key, void** out, void** owned) {
  *out = *owned = nullptr;
  const Held h = heldMember(d, key);
  XQInstanceExt* inst = ext->instanceExt;
  XQStatus rc = 0;
  switch (h.kind) {
    case Held::OBJECT: *out = h.object; return 0;
    case Held::BOOLEAN: rc = inst->createBoolean(inst, ext->pool, h.b, owned); break;
    case Held::INTEGER: rc = inst->createInt64(inst, ext->pool, h.i, owned); break;
    case Held::DOUBLE: rc = inst->createDouble(inst, ext->pool, h.x, owned); break;
    case Held::NONE: break;
  }
  *out = *owned;
  return rc;
}

// A member value to write: the member itself, or what the member converter
// made of it. owned is released once the member is written.
struct MemberValue {
  void* value = nullptr;
  void* owned = nullptr;
  ~MemberValue() { xqobj::release(owned); }
};

// ---------------------------------------------------------------------------
// The whole document.

// The renderer walks the document with a stack of its own, one frame per
// open dictionary or array, so that however deep the document nests the
// walk takes no more of the thread's stack.
struct Renderer {
  // An open container: a dictionary with its key list (held by the frame),
  // or an array; the next entry; and what the frame releases when it
  // closes (a converted value rendered in its place, then the member value
  // it was made from).
  struct Frame {
    XQDictionaryObj* dict = nullptr;  // null for an array
    XQArrayObj* list = nullptr;       // the dictionary's key list, or the array
    int64_t index = 0;
    bool first = true;      // no member written yet
    Held next;              // the member after index, looked up ahead
    void* releaseFirst = nullptr;
    void* releaseThen = nullptr;
  };

  JsonDoc* doc;
  XQCJsonExt* ext;
  XQNumberServices* num;
  bool pretty;
  Text out;
  KindCache kinds;
  std::vector<Frame> frames;

  Renderer(JsonDoc* d, XQCJsonExt* e, XQNumberServices* n, bool p) : doc(d), ext(e), num(n), pretty(p), out(e->pool) {}
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;
  // A walk that stopped early leaves its frames: their references go here.
  ~Renderer() {
    while (!frames.empty()) drop();
  }

  Kind kindOf(const void* v) { return kinds.of(v); }

  void indent() {
    if (pretty) out.append(static_cast<size_t>(doc->depth) * 3, ' ');
  }

  // Pops the top frame and releases what it holds.
  void drop() {
    Frame& f = frames.back();
    if (f.dict) xqobj::release(f.list);
    void* first = f.releaseFirst;
    void* then = f.releaseThen;
    frames.pop_back();
    xqobj::release(first);
    xqobj::release(then);
  }

  // Opens a dictionary or an array; the frame takes over the two objects to
  // release (or they are released at once when the opening fails).
  XQStatus open(void* v, Kind kind, void* releaseFirst, void* releaseThen) {
    try {
      frames.push_back(Frame{});
    } catch (const std::bad_alloc&) {
      xqobj::release(releaseFirst);
      xqobj::release(releaseThen);
      throw;
    }
    Frame& f = frames.back();
    f.releaseFirst = releaseFirst;
    f.releaseThen = releaseThen;
    ++doc->depth;
    if (kind == K_ARRAY) {
      out.push_back('[');
      if (pretty) out.push_back('\n');
      auto* a = static_cast<XQArrayObj*>(v);
      f.list = a;
      // Elements are asked for from memory a few ahead of their writing.
      for (int64_t i = 0; i < a->count && i < kPrefetchAhead; ++i) prefetchObject(a->items[i]);
      return 0;
    }
    out.push_back('{');
    if (pretty) out.push_back('\n');
    auto* d = static_cast<XQDictionaryObj*>(v);
    f.dict = d;
    if (XQStatus rc = d->keys(d, ext->pool, &f.list)) {
      f.list = nullptr;
      return rc;
    }
    // Without converters each member is looked up one step ahead, and asked
    // for from memory while the one before it is written; a value converter
    // may change the dictionary, so with one each member is looked up again
    // when its turn comes.
    if (!(doc->flags & JSONDOC_CONVERT_MEMBERS) && f.list->count > 0)
      f.next = heldMember(d, static_cast<XQStringObj*>(f.list->items[0]));
    return 0;
  }

  void close() {
    const bool dict = frames.back().dict != nullptr;
    if (pretty) out.push_back('\n');
    --doc->depth;
    indent();
    out.push_back(dict ? '}' : ']');
    drop();
  }

  // Writes a value, or opens it when it is a container. owned (may be
  // null) is released once the value is written: at once for a scalar, when
  // its frame closes for a container. A value of a class outside the table
  // goes through the value converter (when convert allows), and what that
  // makes is written in its place.
  XQStatus value(void* v, void* owned, bool convert = true) {
    MemberValue m{v, owned};
    const Kind kind = kindOf(v);
    if (isContainer(kind)) return open(v, kind, nullptr, std::exchange(m.owned, nullptr));
    bool known = false;
    if (XQStatus rc = appendScalar(out, ext, num, v, kind, &known)) return rc;
    if (known) return 0;
    if (!convert || !doc->valueConverter) return XQS_INVALID;
    MemberValue c;
    if (XQStatus rc = doc->valueConverter(v, &c.value)) return rc;
    c.owned = c.value;
    const Kind convertedKind = kindOf(c.value);
    if (isContainer(convertedKind))
      return open(c.value, convertedKind, std::exchange(c.owned, nullptr), std::exchange(m.owned, nullptr));
    return value(c.value, nullptr, false);
  }

  void memberKey(const XQStringObj* key, bool first) {
    if (!first) out.append(",\n", pretty ? 2 : 1);
    indent();
    out.push_back('"');
    appendEscaped(out, static_cast<const char*>(key->text), key->length);
    if (pretty) {
      out.append("\" : ");
    } else {
      out.append("\":");
    }
  }

  // The next member of the dictionary frame f: written, left out, or its
  // value opened as a new frame.
  XQStatus member(Frame& f) {
    const int64_t i = f.index++;
    XQArrayObj* keys = f.list;
    XQDictionaryObj* d = f.dict;
    auto* key = static_cast<XQStringObj*>(keys->items[i]);
    const bool convert = (doc->flags & JSONDOC_CONVERT_MEMBERS) != 0;
    // A plain Boolean, integer or double entry, which no converter sees, is
    // written from its value without making an instance of it.
    MemberValue m;
    if (convert) {
      if (XQStatus rc = getMember(ext, d, key, &m.value, &m.owned)) return rc;
    } else {
      const Held h = doc->valueConverter ? heldMember(d, key) : f.next;
      if (i + 1 < keys->count) {
        f.next = heldMember(d, static_cast<XQStringObj*>(keys->items[i + 1]));
        prefetchObject(f.next.object);
      }
      if (h.plain()) {
        memberKey(key, f.first);
        f.first = false;
        return appendPlain(out, num, h);
      }
      m.value = h.object;
    }
    if (convert && !isContainer(kindOf(m.value))) {
      void* converted = nullptr;
      if (XQStatus rc = doc->memberConverter(doc->userData, m.value, &converted)) return rc;
      xqobj::release(m.owned);
      m.value = m.owned = converted;
    }
    if ((doc->flags & JSONDOC_SKIP_EMPTY) && isEmpty(m.value, kindOf(m.value))) return 0;
    memberKey(key, f.first);
    f.first = false;
    // The value's writing releases what is owned; f may move once a frame
    // is opened.
    return value(m.value, std::exchange(m.owned, nullptr));
  }

  // The next element of the array frame f.
  XQStatus element(Frame& f) {
    const int64_t i = f.index++;
    XQArrayObj* a = f.list;
    if (i + kPrefetchAhead < a->count) prefetchObject(a->items[i + kPrefetchAhead]);
    if (i + 1 < a->count) prefetchText(kinds, a->items[i + 1]);
    if (i > 0) out.append(",\n", pretty ? 2 : 1);
    indent();
    return value(a->items[i], nullptr);
  }

  XQStatus render(XQDictionaryObj* root) {
    XQStatus rc = open(root, K_DICT, nullptr, nullptr);
    while (rc == 0 && !frames.empty()) {
      Frame& f = frames.back();
      if (f.index >= f.list->count)
        close();
      else
        rc = f.dict ? member(f) : element(f);
    }
    return rc;
  }
};

XQStatus docDestroy(JsonDoc* doc) {
  if (!doc) return XQS_INVALID;
  xqobj::release(doc->output);
  xqobj::release(doc->root);
  XQPool* pool = doc->ext->pool;
  slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, doc);
  return 0;
}

XQStatus docAddXQText(JsonDoc* doc, const char* key, int64_t keyLength, const XQChar* text, int64_t length) {
  if (!doc || doc->readOnly) return XQS_INVALID;
  return doc->root->setText(doc->root, key, keyLength, text, length);
}

XQStatus docAddValue(JsonDoc* doc, const char* key, int64_t keyLength, void* value) {
  if (!doc || doc->readOnly) return XQS_INVALID;
  return doc->root->setObject(doc->root, key, keyLength, value);
}

XQStatus docGetBuffer(JsonDoc* doc, XQPool* pool, int32_t encoding, void** out) {
  if (!doc || !out) return XQS_INVALID;
  XQCJsonExt* ext = doc->ext;
  if (!pool) pool = ext->pool;
  // The last rendering's length is the likely size of this one.
  const int64_t lastLength = doc->output ? doc->output->length : 0;
  xqobj::release(doc->output);
  doc->output = nullptr;
  XQStringExt* strings = ext->stringExt;
  void* made = nullptr;
  if (XQStatus rc = strings->u8FromU8(strings, &made, pool, "", 0, 1)) return rc;
  auto* output = static_cast<XQStringObj*>(made);
  doc->depth = 0;
  XQStatus rc;
  {
    Renderer r(doc, ext, numberServices(), (doc->flags & JSONDOC_PRETTY) != 0);
    try {
      r.out.reserve(static_cast<size_t>(lastLength) + 4096);
      rc = r.render(doc->root);
    } catch (const std::bad_alloc&) {
      rc = XQS_NOMEM;
    }
    if (rc == 0) rc = output->append(output, r.out.data(), static_cast<int64_t>(r.out.size()), JSONDOC_ENC_UTF8);
  }
  doc->depth = 0;
  if (rc != 0) {
    xqobj::release(output);
    return rc;
  }
  doc->output = output;
  if (encoding == JSONDOC_ENC_UTF8) {
    xqobj::addRef(output);
    *out = output;
    return 0;
  }
  if (encoding == JSONDOC_ENC_XQCHAR)
    return strings->toXQString(strings, output, pool, out);
  return XQS_UNSUPPORTED;
}

// ---------------------------------------------------------------------------
// The buffer stream.

// One call's production: the caller's buffer, and what the call reuses
// from value to value (the number services, the kinds found, the text of
// the member being written).
struct Writer {
  JsonBufferStream* stream;
  char* buffer;
  int64_t room;
  int64_t used = 0;
  XQNumberServices* num = nullptr;
  KindCache kinds;
  Text text;
  // The member looked up one step ahead without converters: the entry at
  // aheadIndex of the key list aheadList, of aheadDict. Nothing changes a
  // dictionary during one call, so it is still the member when its turn
  // comes; it is kept for this call only, and dropped once taken.
  const void* aheadList = nullptr;
  const XQDictionaryObj* aheadDict = nullptr;
  int64_t aheadIndex = 0;
  Held ahead;

  // Copies what fits; the rest waits in the pending buffer. A write that
  // leaves no room says the buffer is full.
  XQStatus write(const char* text, size_t n) {
    const int64_t fit = std::min<int64_t>(room - used, static_cast<int64_t>(n));
    if (fit > 0) {
      copyBytes(buffer + used, text, static_cast<size_t>(fit));
      used += fit;
    }
    if (static_cast<size_t>(fit) < n)
      if (XQStatus rc = cpr_mem_buffer_append(stream->pending, text + fit, n - static_cast<size_t>(fit))) return rc;
    return used == room ? JSON_BUFFER_FULL : 0;
  }
  // Text gathered in the caller's buffer is kept where it is.
  XQStatus write(const Text& t) {
    if (!t.inWindow()) return write(t.data(), t.size());
    used += static_cast<int64_t>(t.size());
    return used == room ? JSON_BUFFER_FULL : 0;
  }
};

// The stream's top frame, or null: read from the stack's own fields, as the
// stream asks for it once per step.
inline JsonStreamFrame* topFrame(const JsonBufferStream* stream) {
  const cpr_stack* frames = stream->frames;
  return frames->count ? static_cast<JsonStreamFrame*>(frames->data) + (frames->count - 1) : nullptr;
}

XQStatus streamDestroy(JsonBufferStream* stream) {
  if (!stream) return XQS_INVALID;
  while (auto* f = static_cast<JsonStreamFrame*>(cpr_stack_top(stream->frames))) {
    if (f->dictionary) xqobj::release(f->container);
    cpr_stack_pop(stream->frames);
  }
  cpr_mem_buffer_destroy(stream->pending);
  cpr_stack_destroy(stream->frames);
  XQPool* pool = stream->doc->ext->pool;
  slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, stream);
  return 0;
}

XQStatus openContainer(JsonBufferStream* stream, Writer& w, void* v, Kind kind) {
  const bool pretty = (stream->doc->flags & JSONDOC_PRETTY) != 0;
  JsonStreamFrame f{};
  if (kind == K_DICT) {
    auto* d = static_cast<XQDictionaryObj*>(v);
    XQArrayObj* keys = nullptr;
    if (XQStatus rc = d->keys(d, stream->doc->ext->pool, &keys)) return rc;
    f.container = keys;
    f.dictionary = d;
    if (!cpr_stack_push(stream->frames, &f)) {
      xqobj::release(keys);
      return XQS_NOMEM;
    }
    return w.write("{", 1);
  }
  f.container = v;
  if (!cpr_stack_push(stream->frames, &f)) return XQS_NOMEM;
  auto* a = static_cast<XQArrayObj*>(v);
  for (int64_t i = 0; i < a->count && i < kPrefetchAhead; ++i) prefetchObject(a->items[i]);
  return w.write(pretty ? "[\n" : "[", pretty ? 2 : 1);
}

// Writes a value after the text already gathered in w.text (its
// separator and key).
XQStatus writeStreamValue(JsonBufferStream* stream, Writer& w, void* v) {
  const Kind kind = w.kinds.of(v);
  if (isContainer(kind)) {
    if (XQStatus rc = w.write(w.text); rc != 0 && rc != JSON_BUFFER_FULL) return rc;
    return openContainer(stream, w, v, kind);
  }
  bool known = false;
  if (XQStatus rc = appendScalar(w.text, stream->doc->ext, w.num, v, kind, &known)) return rc;
  if (!known) return XQS_INVALID;
  return w.write(w.text);
}

// One step of production: the next entry of the top frame f, or its end.
XQStatus produceOne(JsonBufferStream* stream, Writer& w, JsonStreamFrame* f) {
  JsonDoc* doc = stream->doc;
  const bool pretty = (doc->flags & JSONDOC_PRETTY) != 0;
  auto* list = static_cast<XQArrayObj*>(f->container);
  if (f->index >= list->count) {
    const bool dict = f->dictionary != nullptr;
    if (dict) xqobj::release(list);
    cpr_stack_pop(stream->frames);
    return w.write(dict ? "}" : "]", 1);
  }
  const int64_t index = f->index++;
  const size_t sepLength = pretty ? 2 : 1;  // of ",\n"
  // The entry is gathered straight in the caller's buffer while it fits.
  w.text.clearInto(w.buffer + w.used, static_cast<size_t>(w.room - w.used));
  if (!f->dictionary) {
    // Elements are asked for from memory a few ahead of their writing.
    if (index + kPrefetchAhead < list->count) prefetchObject(list->items[index + kPrefetchAhead]);
    if (index + 1 < list->count) prefetchText(w.kinds, list->items[index + 1]);
    if (index > 0) w.text.append(",\n", sepLength);
    return writeStreamValue(stream, w, list->items[index]);
  }
  auto* key = static_cast<XQStringObj*>(list->items[index]);
  XQDictionaryObj* d = f->dictionary;
  // Whether a member was written before: the frame's index counts entries
  // taken, so a written-member mark is kept in the frame's fourth word.
  auto writeKey = [&] {
    if (f->reserved) {
      w.text.push_back(',');
      if (pretty) w.text.push_back('\n');
    }
    f->reserved = reinterpret_cast<void*>(1);
    w.text.push_back('"');
    appendEscaped(w.text, static_cast<const char*>(key->text), key->length);
    if (pretty) {
      w.text.append("\": ");
    } else {
      w.text.append("\":");
    }
  };
  if (!(doc->flags & JSONDOC_CONVERT_MEMBERS)) {
    // Without a converter nothing runs between the look-up and the writing
    // that could drop the member, so the stream writes it borrowed; a plain
    // Boolean, integer or double entry is written from its value.
    const bool taken = w.aheadList == list && w.aheadDict == d && w.aheadIndex == index;
    const Held h = taken ? w.ahead : heldMember(d, key);
    w.aheadList = nullptr;
    // The next member is looked up now, and asked for from memory while
    // this one is written.
    if (index + 1 < list->count) {
      w.ahead = heldMember(d, static_cast<XQStringObj*>(list->items[index + 1]));
      w.aheadList = list;
      w.aheadDict = d;
      w.aheadIndex = index + 1;
      prefetchObject(w.ahead.object);
    }
    if (h.plain()) {
      writeKey();
      if (XQStatus rc = appendPlain(w.text, w.num, h)) return rc;
      return w.write(w.text);
    }
    if ((doc->flags & JSONDOC_SKIP_EMPTY) && isEmpty(h.object, w.kinds.of(h.object))) return 0;
    writeKey();
    return writeStreamValue(stream, w, h.object);
  }
  MemberValue m;
  if (XQStatus rc = getMember(doc->ext, d, key, &m.value, &m.owned)) return rc;
  // The stream holds a reference on the member value while the converter
  // and the writing run.
  if (!m.owned) xqobj::addRef(m.owned = m.value);
  if (!isContainer(w.kinds.of(m.value))) {
    void* converted = nullptr;
    // A failing converter leaves the member value to be written.
    if (doc->memberConverter(doc->userData, m.value, &converted) == 0) {
      xqobj::release(m.owned);
      m.value = m.owned = converted;
    }
  }
  if ((doc->flags & JSONDOC_SKIP_EMPTY) && isEmpty(m.value, w.kinds.of(m.value))) return 0;
  writeKey();
  return writeStreamValue(stream, w, m.value);
}

XQStatus streamGetBuffer(JsonBufferStream* stream, char* buffer, int64_t* size) {
  if (!stream || !size || *size < 0 || (!buffer && *size > 0)) return XQS_INVALID;
  if (stream->finished) {
    *size = 0;
    return XQS_END;
  }
  Writer w{stream, buffer, *size, 0, nullptr, {}, Text(stream->doc->ext->pool)};
  cpr_mem_buffer* pending = stream->pending;
  if (pending->used > stream->pendingOffset) {
    const uint64_t left = pending->used - stream->pendingOffset;
    const char* from = static_cast<const char*>(pending->data) + stream->pendingOffset;
    if (static_cast<uint64_t>(w.room) < left) {
      std::memcpy(buffer, from, static_cast<size_t>(w.room));
      stream->pendingOffset += static_cast<uint64_t>(w.room);
      return 0;
    }
    std::memcpy(buffer, from, static_cast<size_t>(left));
    w.used = static_cast<int64_t>(left);
    pending->used = 0;
    stream->pendingOffset = 0;
  }
  w.num = numberServices();
  XQStatus rc = 0;
  try {
    if (!stream->started) {
      stream->started = 1;
      rc = openContainer(stream, w, stream->doc->root, K_DICT);
    } else if (w.used == w.room && w.room > 0) {
      rc = JSON_BUFFER_FULL;
    }
    while (rc == 0)
      if (JsonStreamFrame* top = topFrame(stream)) {
        rc = produceOne(stream, w, top);
      } else {
        break;
      }
  } catch (const std::bad_alloc&) {
    rc = XQS_NOMEM;
  }
  *size = w.used;
  if (rc == JSON_BUFFER_FULL) return 0;
  if (rc != 0) return rc;
  if (pending->used == 0) {
    stream->finished = 1;
    return XQS_END;
  }
  return 0;
}

JsonBufferStream* docGetBufferStream(JsonDoc* doc, int32_t value) {
  if (!doc) return nullptr;
  XQPool* pool = doc->ext->pool;
  auto* s = static_cast<JsonBufferStream*>(
      slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, sizeof(JsonBufferStream), POOL_ZERO_FILL));
  if (!s) return nullptr;
  s->eyecatcher = XQ_EYECATCHER;
  s->destroy = streamDestroy;
  s->getBuffer = streamGetBuffer;
  s->doc = doc;
  s->value = value;
  s->frames = cpr_stack_create(pool, sizeof(JsonStreamFrame));
  s->pending = cpr_mem_buffer_create(pool);
  if (!s->frames || !s->pending) {
    if (s->frames) cpr_stack_destroy(s->frames);
    if (s->pending) cpr_mem_buffer_destroy(s->pending);
    slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, s);
    return nullptr;
  }
  return s;
}

}  // namespace

XQStatus docInitialize(XQCJsonExt* ext, const JsonDocParms* parms, JsonDoc** out) {
  if (!ext || !parms || !out) return XQS_INVALID;
  if ((!parms->root && (parms->flags & JSONDOC_READ_ONLY)) ||
      ((parms->flags & JSONDOC_CONVERT_MEMBERS) && (!parms->memberConverter || !parms->userData)))
    return XQS_INVALID;
  XQPool* pool = ext->pool;
  auto* doc = static_cast<JsonDoc*>(slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, sizeof(JsonDoc), POOL_ZERO_FILL));
  if (!doc) return XQS_NOMEM;
  doc->eyecatcher = XQ_EYECATCHER;
  doc->destroy = docDestroy;
  doc->addXQText = docAddXQText;
  doc->addValue = docAddValue;
  doc->getBuffer = docGetBuffer;
  doc->getBufferStream = docGetBufferStream;
  doc->ext = ext;
  doc->flags = parms->flags;
  doc->readOnly = (parms->flags & JSONDOC_READ_ONLY) ? 1 : 0;
  doc->valueConverter = parms->valueConverter;
  doc->memberConverter = parms->memberConverter;
  doc->userData = parms->userData;
  XQStatus rc = 0;
  const uint32_t keep = JSONDOC_PRETTY | JSONDOC_READ_ONLY;
  if (parms->root && (parms->flags & keep) == keep) {
    xqobj::addRef(parms->root);
    doc->root = parms->root;
  } else if (parms->root) {
    void* copy = nullptr;
    rc = xqobj::header(parms->root)->copyToPool(parms->root, pool, 0, &copy);
    doc->root = static_cast<XQDictionaryObj*>(copy);
  } else {
    rc = ext->dictionaryExt->createEmpty(ext->dictionaryExt, pool, 1, &doc->root);
  }
  if (rc != 0) {
    XQ_LOG_STATUS(ext->logger, XQ_LOG_ERROR, rc);
    docDestroy(doc);
    return rc;
  }
  *out = doc;
  return 0;
}

}  // namespace cjson
