// Walkthrough of the data modules: locale records of en_US and en_GB, a
// message of the client table with its argument types, and a short Big5 text
// to Unicode and back through the two hash tables.
#include <cstdio>
#include <string>

#include "../data/src/big5_table.h"
#include "../data/src/locale_data.h"
#include "../data/src/msg_table.h"
#include "walkthrough.h"
#include "xq/kernel.h"

namespace {

// The count is shared by show and the three module walks, so these return nothing. runDataModules
// zeroes it before them and returns it after them, which keeps a repeated run from carrying over
// earlier mismatches.
int failures = 0;

void show(const std::string& step, const std::string& got, const std::string& expected) {
  if (!showStep(step.c_str(), got, expected)) ++failures;
}

XQ_EXT_S* load(XQHndlp h, const std::u32string& name) { return loadExtension<XQ_EXT_S>(h, name); }

// A null text pointer prints as "(absent)", so a missing field can be told from an empty one; the
// copy is bounded by the stored length, not by a terminator.
std::string field(const LocaleDataRecord* r, int f) {
  return r->field[f].text ? std::string(r->field[f].text, r->field[f].length) : "(absent)";
}

// Keeps just the low byte of each character, so the result is right for ASCII texts such as
// message 4. A null pointer gives an empty string.
std::string narrow(const XQChar* t) {
  std::string out;
  for (; t && *t; ++t) out.push_back(static_cast<char>(*t));
  return out;
}

// The key modulo bucketCount picks the bucket, so bucketCount must not be zero, and the first
// equal key in it wins. A key that is not there gives 0, which would show as U+0000.
uint32_t find(const Big5HashTable& t, uint32_t key) {
  const Big5Bucket& b = t.buckets[key % t.bucketCount];
  for (uint64_t i = 0; i < b.count; ++i)
    if (b.pairs[i].key == key) return b.pairs[i].value;
  return 0;
}

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X", v);
  return buf;
}

void locales(XQHndlp h) {
  auto* m = reinterpret_cast<LocaleDataHandle*>(load(h, U"localedata_en"));
  if (!m) {
    show("load localedata_en", "failed", "loaded");
    return;
  }
  struct Step {
    const char32_t* key;
    int field;
    const char* expected;
  };
  // Fields 6 and 7 are asked of both locales to show that the key selects the record: MDY and
  // LETTER for en_US, DMY and A4 for en_GB.
  const Step steps[] = {{U"en_US", 0, "English_UnitedStates"}, {U"en_US", 6, "MDY"}, {U"en_US", 7, "LETTER"},
                        {U"en_US", 9, "%O/%E/%y"},              {U"en_GB", 6, "DMY"}, {U"en_GB", 7, "A4"},
                        {U"en_GB", 134, "1"},                   {U"en_GB", 136, "<U00A3>"}};
  for (const Step& s : steps) {
    const std::u32string key = s.key;
    const LocaleDataRecord* r = nullptr;
    // The length counts characters, 5 for "en_US", not bytes. The record is read only when the
    // status is zero, since r starts as null.
    const XQStatus st = m->NLSLocaleDataLS(&r, reinterpret_cast<const XQChar*>(key.data()), int64_t(key.size()));
    show(std::string(key.begin(), key.end()) + " field " + std::to_string(s.field), st ? statusHex(st) : field(r, s.field),
         s.expected);
  }
  xq::destroyObject(m);
}

void messages(XQHndlp h) {
  auto* t = reinterpret_cast<XQMsgHandle*>(load(h, U"clientmsgs_en"));
  if (!t) {
    show("load clientmsgs_en", "failed", "loaded");
    return;
  }
  const XQChar* text = nullptr;
  const char* types = nullptr;
  const XQStatus st = t->getXQMessage(t, 4, &text, &types);
  show("message 4", st ? statusHex(st) : narrow(text), "Class %U.*s was not found.");
  show("message 4 argument types", types ? types : "(none)", "fh*");
  // Starts at 1 to count id 0 itself, so 145 means 144 further ids before getNext answers 0. The
  // limit of 10000 ends the loop should the chain never come back to 0.
  int visited = 1;
  for (int32_t id = t->getNext(t, 0); id != 0 && visited < 10000; id = t->getNext(t, id)) ++visited;
  show("ids GetNext visits from 0", std::to_string(visited), "145");
  xq::destroyObject(t);
}

void big5(XQHndlp h) {
  auto* b = reinterpret_cast<Big5TableHandle*>(load(h, U"big5table"));
  if (!b) {
    show("load big5table", "failed", "loaded");
    return;
  }
  // "中文" in Big5: A4 A4, A4 E5.
  const uint32_t codes[] = {0xA4A4, 0xA4E5};
  std::string unicode, back;
  for (uint32_t c : codes) {
    const uint32_t cp = find(b->ywin_ucs_table, c);
    unicode += (unicode.empty() ? "U+" : " U+") + hex(cp);
    const uint32_t v = find(b->ucs_ywin_table, cp);
    // The reverse table holds the two Big5 bytes swapped, so they are swapped back here: 0xE5A4
    // for U+6587 becomes A4E5. A4A4 reads the same both ways, so only the second character shows
    // the order.
    back += (back.empty() ? "" : " ") + hex((v & 0xFF) << 8 | (v >> 8 & 0xFF));
  }
  show("Big5 A4A4 A4E5 to Unicode", unicode, "U+4E2D U+6587");
  show("and back to Big5", back, "A4A4 A4E5");
  // Single bytes have a table of their own, indexed directly by the byte without hashing.
  show("single byte 0x41", hex(b->ywin_ucs_stable.entries[0x41]), "0041");
  xq::destroyObject(b);
}

int runDataModules(XQHndlp h) {
  failures = 0;
  locales(h);
  messages(h);
  big5(h);
  return failures;
}

}  // namespace

XQ_WALKTHROUGH("Data modules: locale records, a message table, the Big5 table", runDataModules, 70);
