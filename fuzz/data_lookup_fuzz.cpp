// libFuzzer target: the data modules' look-ups with arbitrary input. The
// first byte picks the look-up; the rest is a locale key (two bytes a
// character, so characters above U+00FF occur), message ids and alternate
// types, or Big5 keys. Every answer must be a record or text of the tables,
// or a not-found status.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/data_lookup_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/data_lookup_fuzz
#include <cstdlib>
#include <cstring>
#include <vector>

#include "big5_table.h"
#include "locale_data.h"
#include "msg_table.h"
#include "xq/status.h"
#include "xqk/host.h"

extern "C" XQ_EXT_S* localedata_en(XQHndlp h, XQJnl* jnl);
extern "C" XQ_EXT_S* clientmsgs_en(XQHndlp h, XQJnl* jnl);
extern "C" XQ_EXT_S* webhdfsmsgs_en(XQHndlp h, XQJnl* jnl);
extern "C" XQ_EXT_S* big5table(XQHndlp h, XQJnl* jnl);

namespace {

struct Modules {
  LocaleDataHandle* locale;
  XQMsgHandle* msgs[2];
  Big5TableHandle* big5;
};

const Modules& modules() {
  static const Modules m = [] {
    XQHndlp h = xqk::boot();
    xqextent(h);
    Modules out{reinterpret_cast<LocaleDataHandle*>(localedata_en(h, nullptr)),
                {reinterpret_cast<XQMsgHandle*>(clientmsgs_en(h, nullptr)),
                 reinterpret_cast<XQMsgHandle*>(webhdfsmsgs_en(h, nullptr))},
                reinterpret_cast<Big5TableHandle*>(big5table(h, nullptr))};
    if (!out.locale || !out.msgs[0] || !out.msgs[1] || !out.big5) std::abort();
    return out;
  }();
  return m;
}

uint32_t word(const uint8_t* p, size_t n) {
  uint32_t v = 0;
  std::memcpy(&v, p, n < 4 ? n : 4);
  return v;
}

// Reads every byte of a text, so a text outside the tables shows.
size_t touch(const char* s) { return s ? std::strlen(s) : 0; }
size_t touch(const XQChar* s) {
  size_t n = 0;
  while (s && s[n]) ++n;
  return n;
}

void lookUpBig5(const Big5HashTable& t, uint32_t key) {
  const Big5Bucket& b = t.buckets[key % t.bucketCount];
  for (uint64_t i = 0; i < b.count; ++i)
    if (b.pairs[i].key == key) return;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Modules& m = modules();
  if (size == 0) return 0;
  const uint8_t pick = data[0] % 3;
  ++data, --size;
  if (pick == 0) {
    std::vector<XQChar> key;
    for (size_t i = 0; i + 1 < size; i += 2) key.push_back(static_cast<XQChar>(data[i] | data[i + 1] << 8));
    const LocaleDataRecord* r = nullptr;
    const XQStatus st = m.locale->NLSLocaleDataLS(&r, key.empty() ? nullptr : key.data(), int64_t(key.size()));
    if (st == 0) {
      for (const LocaleDataString& f : r->field)
        if (touch(f.text) != f.length) std::abort();
    } else if (st != XQS_LOCALE_NOT_FOUND && st != XQS_INVALID) {
      std::abort();
    }
  } else if (pick == 1) {
    for (size_t i = 0; i + 8 <= size; i += 8) {
      const int32_t id = static_cast<int32_t>(word(data + i, 4));
      const int32_t type = static_cast<int32_t>(word(data + i + 4, 4));
      for (XQMsgHandle* t : m.msgs) {
        const XQChar* text = nullptr;
        const char* u8 = nullptr;
        const char* types = nullptr;
        const char* name = nullptr;
        if (t->getXQMessage(t, id, &text, &types) == 0) touch(text), touch(types);
        if (t->getXQMessageU8(t, id, &u8, &types) == 0) touch(u8), touch(types);
        if (t->getXQMsgName(t, id, &name) == 0) touch(name);
        if (t->getXQMessageAlt(t, id, &text, &types, type) == 0) touch(text), touch(types);
        if (t->getXQMessageAltU8(t, id, &u8, &types, type) == 0) touch(u8), touch(types);
        const int32_t next = t->getNext(t, id);
        if (next != 0 && next != id + 1) std::abort();
      }
    }
  } else {
    for (size_t i = 0; i < size; i += 4) {
      const uint32_t key = word(data + i, size - i);
      lookUpBig5(m.big5->ywin_ucs_table, key);
      lookUpBig5(m.big5->ucs_ywin_table, key);
      (void)m.big5->ywin_ucs_stable.entries[key & 0xFFFF];
    }
  }
  return 0;
}
