// Seeded random records of every field kind go to JSON and back: the text
// parses as JSON, holds exactly the keys that the record's fields allow, in
// their order, and reads back into the fields that were written.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <deque>
#include <tuple>
#include <random>
#include <string>
#include <vector>

#include "metaobject_fixture.h"
#include "xq/nls.h"
#include "xq/status.h"

namespace metatest {
namespace {

using nlohmann::ordered_json;

// Builds random records from a seed, writes them as JSON, reads the text back and compares the
// result with what was written. record() fills a struct from the generators above it;
// expectedKeys() and the per-element key functions work out from the same struct which keys the
// text may hold; compare() then checks the fields that were read, allowing for defaults and for
// what the text does not carry. The generators share one random engine, so the order of their
// calls decides what each seed produces. The arrays that a record points to live in the fixture
// and not in the record.
class RoundTrip : public MetaObjectTest {
 protected:
  // Seeded anew for each record, so a failing seed can be run alone. Adding, removing or
  // reordering a draw changes the records of all seeds.
  std::mt19937_64 rng;

  // Both ends are included, which is why index draws below use the size minus one.
  int64_t pick(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); }
  bool chance(int percent) { return pick(1, 100) <= percent; }

  // Valid UTF-8 with what needs escaping, non-ASCII and now and then a NUL.
  std::string text() {
    // Each piece is a whole character, so any sequence of them is valid UTF-8. None holds a
    // parenthesis, so a random text cannot be mistaken for the "(unset)" marker used in the
    // comparisons.
    static const char* const kPieces[] = {"a", "Z", "0", " ", "\"", "\\", "/", "\n", "\t", "\x01", "\x1f",
                                          "\x7f", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9d\x84\x9e", "{", "]", ","};
    std::string s;
    const int64_t n = pick(1, 12);
    // The NUL is added as a string of length one because a C string piece could not carry it.
    for (int64_t i = 0; i < n; ++i) s += chance(3) ? std::string(1, '\0') : kPieces[pick(0, std::size(kPieces) - 1)];
    return s;
  }
  // Unset, set with length zero, or set.
  OQAText counted() {
    // One draw in ten gives a null text and one in ten a text whose pointer is set but whose
    // length is 0. The two are kept apart because the user name treats them differently: null is
    // written as a default, length 0 is left out.
    const int64_t k = pick(0, 9);
    if (k == 0) return {};
    if (k == 1) return {p("ignored"), 0};
    return t(text());
  }
  char* plain() {
    // Null, empty and filled are separate cases, since a null zarn is written as a default while
    // an empty one is omitted. A NUL inside the random text ends it early, and plainWritten() sees
    // it the same way.
    const int64_t k = pick(0, 9);
    return k == 0 ? nullptr : k == 1 ? p("") : p(text());
  }
  // Zero is drawn far more often than chance would give it, because most numbers are left out of
  // the text when they are zero. Otherwise the whole 64-bit range is used, negative values
  // included.
  int64_t wide() { return chance(30) ? 0 : int64_t(rng()); }
  int32_t narrow() { return chance(30) ? 0 : int32_t(rng()); }

  MetadataLibrary library() {
    // A braced list is evaluated from left to right, so the draws happen in a fixed order; the
    // arguments of a function call would not guarantee that.
    MetadataLibrary l{counted(), counted(), counted(), counted(), counted(), wide(), wide(), wide(),
                      uint32_t(narrow())};
    return l;
  }
  MetadataVariable variable() {
    MetadataVariable v{};
    v.name = counted();
    v.ordinal = narrow();
    // Takes in 0 and the values from 0x80 up, which have to pass through a JSON text as one
    // character and come back as the same byte.
    v.cmpType = uint8_t(pick(0, 255));
    int32_t* codes[] = {&v.cmpSubType, &v.xqtsType, &v.xqtsCType, &v.xqCtbType, &v.sqlType,
                        &v.sqlClientAPIType, &v.hdmdType, &v.flags, &v.precision, &v.scale, &v.cei};
    for (int32_t* c : codes) *c = narrow();
    v.length = wide();
    v.charLength = wide();
    v.formatName = counted();
    v.inFormatName = counted();
    v.label = counted();
    return v;
  }
  ActionParameter parameter(int depth) {
    // A type missing from this table is not exercised by the random records.
    static const uint32_t kTypes[] = {kParmNil, kParmInt32, kParmInt64, kParmDouble, kParmString, kParmBoolean,
                                      kParmList, kParmDate, kParmTime, kParmDateTime};
    ActionParameter a = parm(kTypes[pick(0, std::size(kTypes) - 1)], nullptr);
    a.name = chance(10) ? nullptr : plain();
    if (a.name && std::strlen(a.name) == 6) a.name = p("named");  // never "zellib" by chance
    switch (a.type) {
      case kParmInt32:
      case kParmDate:
        // Assigned through the 64-bit member so that the whole value is defined; the comparison
        // later looks at the 32-bit one.
        a.value.int64 = narrow();
        break;
      case kParmInt64:
      case kParmTime:
      case kParmDateTime:
        a.value.int64 = wide();
        break;
      case kParmDouble: {
        double d;
        // Random bits reach very small and very large numbers that a plain range would hardly
        // touch. Infinities and NaN are drawn again, because JSON has no way to write them.
        do {
          const uint64_t bits = rng();
          std::memcpy(&d, &bits, sizeof d);
        } while (!std::isfinite(d));
        // Whole numbers such as 3 are mixed in because they may be written without a fraction and
        // must still come back as a Double.
        a.value.number = chance(20) ? double(pick(-5, 5)) : d;
        break;
      }
      case kParmString:
        a.value.text = plain();
        break;
      case kParmBoolean:
        a.value.boolean = uint8_t(pick(0, 1));
        break;
      case kParmList: {
        std::vector<ActionParameter> elements;
        // The parameters of an action are at depth 1, and a list at depth 4 stays empty, which
        // ends the recursion.
        const int64_t n = depth < 4 ? pick(0, 4) : 0;
        for (int64_t i = 0; i < n; ++i) elements.push_back(parameter(depth + 1));
        // Only the value and the count are taken over from this helper parameter, so the name
        // drawn above is kept.
        ActionParameter l = listParm(nullptr, elements);
        a.value.list = l.value.list;
        a.count = l.count;
        break;
      }
      default:
        break;
    }
    return a;
  }

  // The argument is the largest number of input variables; the caller raises it now and then to
  // get a large document.
  MetadataObject record(int variables) {
    MetadataObject o{};
    o.comment = counted();
    o.functionName = counted();
    o.version = narrow();
    o.checksum = wide();
    o.zarn = plain();
    o.hashCode = counted();
    o.userName = counted();
    o.serviceImplementation = narrow();
    o.serviceType = narrow();
    o.serviceExecMode = narrow();
    o.metaTableName = counted();
    o.metaFileName = counted();
    o.databaseName = counted();
    o.program = counted();
    // Three outcomes matter here: the array left untouched, a count of 0 with a null pointer, and
    // a filled array. Only the last may produce a key.
    auto vars = [&](MetadataVariable** a, int32_t* n, int most) {
      if (chance(30)) return;
      *n = int32_t(pick(0, most));
      // Adding to the end of a deque does not move the vectors already in it, so pointers handed
      // to the record stay valid. The pointer is taken only after the block is full, since
      // push_back may move the elements.
      auto& block = vars_.emplace_back();
      for (int32_t i = 0; i < *n; ++i) block.push_back(variable());
      *a = block.empty() ? nullptr : block.data();
    };
    vars(&o.inputVariables, &o.inputVariableCount, variables);
    vars(&o.outputVariables, &o.outputVariableCount, 5);
    vars(&o.byVariables, &o.byVariableCount, 3);
    if (chance(70)) {
      const OQAText w = counted();
      // The record keeps this clause as a separate pointer and length, so a counted text is drawn
      // and taken apart.
      o.whereClauseBefore = w.text;
      o.whereClauseBeforeLength = w.length;
    }
    if (chance(70)) {
      const OQAText w = counted();
      o.whereClauseAfter = w.text;
      o.whereClauseAfterLength = w.length;
    }
    auto libs = [&](MetadataLibrary** a, int64_t* n) {
      if (chance(30)) return;
      *n = pick(0, 3);
      auto& block = libs_.emplace_back();
      for (int64_t i = 0; i < *n; ++i) block.push_back(library());
      *a = block.empty() ? nullptr : block.data();
    };
    libs(&o.formatLibrary, &o.formatLibraryCount);
    libs(&o.aStoreLibrary, &o.aStoreLibraryCount);
    static const char* const kLocales[] = {"en_US", "fr_FR", "de_DE", "ja_JP"};
    // Three records in ten get a locale object; the rest are split evenly between a name alone and
    // neither. The two are not set together.
    if (chance(30)) o.locale = xqk::locale(kLocales[pick(0, 3)]);
    else if (chance(50)) o.localeName = t(kLocales[pick(0, 3)]);
    if (chance(60)) {
      auto& block = props_.emplace_back();
      const int64_t n = pick(0, 4);
      for (int64_t i = 0; i < n; ++i) block.push_back({plain(), plain()});
      // The key for the properties depends on the pointer alone, so an empty list needs an address
      // that is not null. It is static because the record keeps pointing to it after this function
      // returns.
      static MetadataProperty none{};
      o.jzProperties = block.empty() ? &none : block.data();
      o.jzPropertyCount = n;
    }
    // Skipping this block leaves the action all zero, which is the case in which the "actionInfo"
    // key has to be missing.
    if (chance(70)) {
      ActionInfo& a = o.actionInfo;
      a.actionName = counted();
      a.actionSetName = counted();
      a.actionReflectName = counted();
      if (chance(70)) {
        std::vector<ActionParameter> elements;
        // Starts at 1 because a parameter count of 0 makes the reader skip the names and the list;
        // that case has its own test at the end.
        const int64_t n = pick(1, 8);
        for (int64_t i = 0; i < n; ++i) elements.push_back(parameter(1));
        a.parameters = list(elements);
        a.parameterCount = n;
      }
      OQAText* texts[] = {&a.inputDatabaseName, &a.inputTableName, &a.inputQuery, &a.keepListColumns,
                          &a.outputDatabaseName, &a.outputTableName, &a.outputTableKeys, &a.modelName,
                          &a.modelDatabase, &a.modelTableName, &a.forceOverwrite};
      for (OQAText* x : texts) *x = counted();
      if (chance(50)) a.modelLibrary = library();
      a.sessionCEI = narrow();
      // The text does not carry this pointer, but its presence alone is enough for the
      // "actionInfo" key to appear.
      if (chance(20)) a.formatLibraryBlob = p("blob");
    }
    return o;
  }

  // A null pointer and a zero length both count as unset, because either one keeps the text out of
  // the document.
  static bool set(const OQAText& x) { return x.text && x.length; }
  static std::string bytes(const OQAText& x) { return set(x) ? std::string(x.text, size_t(x.length)) : "(unset)"; }
  static std::string plainWritten(const char* x) { return x && x[0] ? std::string(x) : "(unset)"; }
  // Here only a null pointer counts as unset. A field that was left out but came back as an empty
  // text would give "" against "(unset)" and fail.
  static std::string bytesRead(const OQAText& x) {
    if (!x.text) return "(unset)";
    EXPECT_EQ(x.text[x.length], '\0');
    return std::string(x.text, size_t(x.length));
  }
  static std::string plainRead(const char* x) { return x ? std::string(x) : "(unset)"; }

  // Asks the kernel's language support for the name of a locale object and converts it to UTF-8,
  // so it can be compared with the name in the record. A failed call gives a marker text instead
  // of an error.
  std::string localeNameOf(XQLocale* l) const {
    XQNLS* nls = xq::nlsObject(h);
    const XQChar* name = nullptr;
    int64_t chars = 0;
    if (xq::slotFn<xq::NlsLocaleNameFn>(nls, xq::NLS_LOCALE_NAME)(nls, l, &name, &chars) != 0) return "(no name)";
    return xqtest::utf8(name, size_t(chars));
  }

  // The top-level keys that the conditions allow, in their order.
  static std::vector<std::string> expectedKeys(const MetadataObject& o) {
    std::vector<std::string> k;
    auto add = [&](bool when, const char* key) {
      if (when) k.push_back(key);
    };
    // A null zarn is still written, as the default "4.0"; only an empty one is left out.
    add(!o.zarn || o.zarn[0], "zarn");
    add(set(o.comment), "comment");
    add(o.checksum != 0, "checksum");
    add(o.version != 0, "version");
    // These three are written even when they are zero, unlike the version and the checksum just
    // above.
    k.insert(k.end(), {"serviceImplementation", "serviceType", "serviceExecMode"});
    add(set(o.functionName), "functionName");
    add(set(o.hashCode), "hashCode");
    add(set(o.metaTableName), "metaTableName");
    add(set(o.metaFileName), "metaFileName");
    add(set(o.databaseName), "databaseName");
    add(o.locale || set(o.localeName), "localeName");
    // A null user name is written as "anonymous", while one with a length of 0 is left out, so
    // set() would be the wrong test here.
    add(!o.userName.text || o.userName.length, "userName");
    add(set(o.program), "program");
    add(o.whereClauseBefore && o.whereClauseBeforeLength, "whereClauseBefore");
    add(o.whereClauseAfter && o.whereClauseAfterLength, "whereClauseAfter");
    add(o.jzProperties != nullptr, "jzProperties");
    add(o.formatLibrary && o.formatLibraryCount > 0, "formatLibrary");
    add(o.aStoreLibrary && o.aStoreLibraryCount > 0, "aStoreLibrary");
    add(o.inputVariables && o.inputVariableCount > 0, "inputVariables");
    // The "byVariables" come before the output variables in the text, although record() fills them
    // last.
    add(o.byVariables && o.byVariableCount > 0, "byVariables");
    add(o.outputVariables && o.outputVariableCount > 0, "outputVariables");
    const ActionInfo& a = o.actionInfo;
    const MetadataLibrary& m = a.modelLibrary;
    const OQAText* texts[] = {&a.actionName,      &a.actionSetName,      &a.actionReflectName, &a.inputDatabaseName,
                              &a.inputTableName,  &a.inputQuery,         &a.keepListColumns,   &a.outputDatabaseName,
                              &a.outputTableName, &a.outputTableKeys,    &a.modelName,         &a.modelDatabase,
                              &a.modelTableName,  &a.forceOverwrite,     &m.zelLibName,        &m.zelTableName,
                              &m.databaseName,    &m.tableName,          &m.fileName};
    // Looks at raw pointers and lengths, not at set(). An action name with a pointer but a length
    // of 0 therefore brings out the "actionInfo" key even though the name itself is not written.
    bool any = a.parameters || a.parameterCount || a.formatLibraryBlob || a.formatLibraryBlobLength || a.sessionCEI ||
               m.content || m.contentLen || m.skipPrefixLen || m.type;
    for (const OQAText* x : texts) any = any || x->text || x->length;
    add(any, "actionInfo");
    return k;
  }

  // The keys of each element object that the conditions allow, in their order.
  static std::vector<std::string> variableKeys(const MetadataVariable& v) {
    std::vector<std::string> k;
    auto add = [&](bool when, const char* key) {
      if (when) k.push_back(key);
    };
    add(set(v.name), "name");
    add(set(v.label), "label");
    add(set(v.formatName), "formatName");
    add(set(v.inFormatName), "inFormatName");
    // Written for every variable, a zero byte included; the numbers that follow appear only when
    // they are not zero.
    k.push_back("cmpType");
    // The order of this table is the order expected in the text, so a new number has to be entered
    // at the place where it is written.
    const std::pair<int64_t, const char*> numbers[] = {
        {v.cmpSubType, "cmpSubType"}, {v.sqlType, "sqlType"},       {v.sqlClientAPIType, "sqlClientAPIType"},
        {v.xqtsType, "xqtsType"},     {v.xqtsCType, "xqtsCType"},   {v.xqCtbType, "xqCtbType"},
        {v.hdmdType, "hdmdType"},     {v.length, "length"},         {v.charLength, "charLength"},
        {v.flags, "flags"},           {v.precision, "precision"},   {v.scale, "scale"},
        {v.cei, "cei"},               {v.ordinal, "ordinal"}};
    for (const auto& [value, key] : numbers) add(value != 0, key);
    return k;
  }
  static std::vector<std::string> libraryKeys(const MetadataLibrary& l) {
    std::vector<std::string> k;
    auto add = [&](bool when, const char* key) {
      if (when) k.push_back(key);
    };
    add(set(l.zelLibName), "zelLibName");
    add(set(l.zelTableName), "zelTableName");
    add(set(l.databaseName), "databaseName");
    add(set(l.tableName), "tableName");
    add(set(l.fileName), "fileName");
    add(l.skipPrefixLen != 0, "skipPrefixLen");
    add(l.content != 0, "content");
    add(l.contentLen != 0, "contentLen");
    add(l.type != 0, "type");
    return k;
  }
  static std::vector<std::string> propertyKeys(const MetadataProperty& p) {
    std::vector<std::string> k;
    if (p.name && p.name[0]) k.push_back("name");
    if (p.value && p.value[0]) k.push_back("value");
    return k;
  }
  // Relies on ordered_json keeping the keys as they stand in the document; the default json type
  // would sort them and hide a wrong order.
  static std::vector<std::string> keysOf(const ordered_json& object) {
    std::vector<std::string> k;
    for (const auto& item : object.items()) k.push_back(item.key());
    return k;
  }
  // Each element of the document's arrays holds exactly the keys its record allows.
  static void checkElementKeys(const ordered_json& doc, const MetadataObject& o) {
    auto elements = [&](const char* key, auto* items, int64_t count, auto keysOfItem) {
      // A missing array is no failure at this point, because expectedKeys() has already decided
      // whether the key belongs there.
      if (!doc.contains(key)) return;
      const ordered_json& a = doc[key];
      ASSERT_EQ(int64_t(a.size()), count) << key;
      for (int64_t i = 0; i < count; ++i) EXPECT_EQ(keysOf(a[size_t(i)]), keysOfItem(items[i])) << key << "[" << i << "]";
    };
    elements("inputVariables", o.inputVariables, o.inputVariableCount, variableKeys);
    elements("byVariables", o.byVariables, o.byVariableCount, variableKeys);
    elements("outputVariables", o.outputVariables, o.outputVariableCount, variableKeys);
    elements("formatLibrary", o.formatLibrary, o.formatLibraryCount, libraryKeys);
    elements("aStoreLibrary", o.aStoreLibrary, o.aStoreLibraryCount, libraryKeys);
    elements("jzProperties", o.jzProperties, o.jzPropertyCount, propertyKeys);
  }

  static void compareLibrary(const MetadataLibrary& w, const MetadataLibrary& r) {
    EXPECT_EQ(bytes(w.zelLibName), bytesRead(r.zelLibName));
    EXPECT_EQ(bytes(w.zelTableName), bytesRead(r.zelTableName));
    EXPECT_EQ(bytes(w.databaseName), bytesRead(r.databaseName));
    EXPECT_EQ(bytes(w.tableName), bytesRead(r.tableName));
    EXPECT_EQ(bytes(w.fileName), bytesRead(r.fileName));
    EXPECT_EQ(w.content, r.content);
    EXPECT_EQ(w.contentLen, r.contentLen);
    EXPECT_EQ(w.skipPrefixLen, r.skipPrefixLen);
    EXPECT_EQ(w.type, r.type);
  }

  static void compareVariables(const MetadataVariable* w, int32_t wn, const MetadataVariable* r, int32_t rn) {
    // The written count holds only where there is an array. This has to be an assertion, as the
    // loop indexes the written array up to the count that was read.
    ASSERT_EQ(w && wn > 0 ? wn : 0, rn);
    for (int32_t i = 0; i < rn; ++i) {
      SCOPED_TRACE(i);
      const MetadataVariable &a = w[i], &b = r[i];
      EXPECT_EQ(bytes(a.name), bytesRead(b.name));
      EXPECT_EQ(bytes(a.formatName), bytesRead(b.formatName));
      EXPECT_EQ(bytes(a.inFormatName), bytesRead(b.inFormatName));
      EXPECT_EQ(bytes(a.label), bytesRead(b.label));
      EXPECT_EQ(a.cmpType, b.cmpType);
      EXPECT_EQ(a.ordinal, b.ordinal);
      EXPECT_EQ(a.cmpSubType, b.cmpSubType);
      EXPECT_EQ(a.xqtsType, b.xqtsType);
      EXPECT_EQ(a.xqtsCType, b.xqtsCType);
      EXPECT_EQ(a.xqCtbType, b.xqCtbType);
      EXPECT_EQ(a.sqlType, b.sqlType);
      EXPECT_EQ(a.sqlClientAPIType, b.sqlClientAPIType);
      EXPECT_EQ(a.hdmdType, b.hdmdType);
      EXPECT_EQ(a.length, b.length);
      EXPECT_EQ(a.charLength, b.charLength);
      EXPECT_EQ(a.flags, b.flags);
      EXPECT_EQ(a.precision, b.precision);
      EXPECT_EQ(a.scale, b.scale);
      EXPECT_EQ(a.cei, b.cei);
    }
  }

  // The written elements lie in one block and are indexed directly, while the read ones are
  // reached through an array of pointers. Nested lists are compared by recursion.
  static void compareParameters(const ActionParameter* w, int64_t wn, ActionParameter** r, int64_t rn) {
    ASSERT_EQ(wn, rn);
    for (int64_t i = 0; i < rn; ++i) {
      SCOPED_TRACE(i);
      const ActionParameter &a = w[i], &b = *r[i];
      EXPECT_EQ(plainWritten(a.name), plainRead(b.name));
      // Asserted because the type chooses which member of the value is compared below.
      ASSERT_EQ(a.type, b.type);
      switch (a.type) {
        case kParmInt32:
        case kParmDate:
          // The read value is checked in all 64 bits: a written -1 has to come back as -1 and not
          // as 4294967295.
          EXPECT_EQ(int64_t(a.value.int32), b.value.int64);
          break;
        case kParmInt64:
        case kParmTime:
        case kParmDateTime:
          EXPECT_EQ(a.value.int64, b.value.int64);
          break;
        case kParmDouble:
          // Compared without a tolerance, so the text has to hold enough digits to give back
          // exactly the same double.
          EXPECT_EQ(a.value.number, b.value.number);
          break;
        case kParmString:
          EXPECT_EQ(plainWritten(a.value.text), plainRead(b.value.text));
          break;
        case kParmBoolean:
          EXPECT_EQ(a.value.boolean != 0, b.value.boolean != 0);
          break;
        case kParmList:
          // An empty list may have no first element, so list[0] is read only in the other branch.
          if (a.count == 0) {
            EXPECT_EQ(b.value.list, nullptr);
          }
          else compareParameters(a.value.list[0], a.count, b.value.list, b.count);
          break;
        default:
          break;
      }
    }
  }

  void compare(const MetadataObject& w, const MetadataObject& r) {
    // Expects the writer's default where the record had null, and "(unset)" where it had an empty
    // text.
    EXPECT_EQ(w.zarn ? plainWritten(w.zarn) : "4.0", plainRead(r.zarn));
    EXPECT_EQ(bytes(w.comment), bytesRead(r.comment));
    EXPECT_EQ(bytes(w.functionName), bytesRead(r.functionName));
    EXPECT_EQ(w.version, r.version);
    EXPECT_EQ(w.checksum, r.checksum);
    EXPECT_EQ(bytes(w.hashCode), bytesRead(r.hashCode));
    EXPECT_EQ(w.userName.text ? bytes(w.userName) : "anonymous", bytesRead(r.userName));
    EXPECT_EQ(w.serviceImplementation, r.serviceImplementation);
    EXPECT_EQ(w.serviceType, r.serviceType);
    EXPECT_EQ(w.serviceExecMode, r.serviceExecMode);
    EXPECT_EQ(bytes(w.metaTableName), bytesRead(r.metaTableName));
    EXPECT_EQ(bytes(w.metaFileName), bytesRead(r.metaFileName));
    EXPECT_EQ(bytes(w.databaseName), bytesRead(r.databaseName));
    EXPECT_EQ(bytes(w.program), bytesRead(r.program));
    EXPECT_EQ(bytes({w.whereClauseBefore, w.whereClauseBeforeLength}),
              bytesRead({r.whereClauseBefore, r.whereClauseBeforeLength}));
    EXPECT_EQ(bytes({w.whereClauseAfter, w.whereClauseAfterLength}),
              bytesRead({r.whereClauseAfter, r.whereClauseAfterLength}));
    // A locale object decides the name that is written; the name field counts only when there is
    // no object.
    const std::string locale = w.locale ? localeNameOf(w.locale) : bytes(w.localeName);
    EXPECT_EQ(locale, bytesRead(r.localeName));
    // The read record holds a locale object exactly when a name was written, even if the written
    // record had only the name.
    EXPECT_EQ(locale == "(unset)", r.locale == nullptr);
    if (r.locale) {
      EXPECT_EQ(localeNameOf(r.locale), locale);
    }
    compareVariables(w.inputVariables, w.inputVariableCount, r.inputVariables, r.inputVariableCount);
    compareVariables(w.byVariables, w.byVariableCount, r.byVariables, r.byVariableCount);
    compareVariables(w.outputVariables, w.outputVariableCount, r.outputVariables, r.outputVariableCount);
    // Each tuple holds the written pointer and count, then the read ones, so both kinds of library
    // go through the same checks.
    for (auto [wl, wn, rl, rn] : {std::tuple{w.formatLibrary, w.formatLibraryCount, r.formatLibrary, r.formatLibraryCount},
                                  std::tuple{w.aStoreLibrary, w.aStoreLibraryCount, r.aStoreLibrary, r.aStoreLibraryCount}}) {
      ASSERT_EQ(wl && wn > 0 ? wn : 0, rn);
      for (int64_t i = 0; i < rn; ++i) compareLibrary(wl[i], rl[i]);
    }
    // The count holds only where the pointer is set; a set pointer with a count of 0 has to come
    // back as an empty list.
    ASSERT_EQ(w.jzProperties ? w.jzPropertyCount : 0, r.jzPropertyCount);
    for (int64_t i = 0; i < r.jzPropertyCount; ++i) {
      EXPECT_EQ(plainWritten(w.jzProperties[i].name), plainRead(r.jzProperties[i].name));
      EXPECT_EQ(plainWritten(w.jzProperties[i].value), plainRead(r.jzProperties[i].value));
    }
    const ActionInfo &a = w.actionInfo, &b = r.actionInfo;
    EXPECT_EQ(a.parameterCount, b.parameterCount);
    // The documented exception: without a parameter count the names are not read.
    const bool counted = a.parameterCount != 0;
    EXPECT_EQ(counted ? bytes(a.actionName) : "(unset)", bytesRead(b.actionName));
    EXPECT_EQ(counted ? bytes(a.actionSetName) : "(unset)", bytesRead(b.actionSetName));
    EXPECT_EQ(counted ? bytes(a.actionReflectName) : "(unset)", bytesRead(b.actionReflectName));
    if (a.parameters) {
      ASSERT_NE(b.parameters, nullptr);
      // The list holds pointers into one block, so its first entry serves as the start of an array
      // of elements.
      compareParameters(a.parameters->value.list[0], a.parameters->count, b.parameters->value.list,
                        b.parameters->count);
    } else {
      EXPECT_EQ(b.parameters, nullptr);
    }
    const std::pair<const OQAText*, const OQAText*> texts[] = {
        {&a.inputDatabaseName, &b.inputDatabaseName}, {&a.inputTableName, &b.inputTableName},
        {&a.inputQuery, &b.inputQuery},               {&a.keepListColumns, &b.keepListColumns},
        {&a.outputDatabaseName, &b.outputDatabaseName}, {&a.outputTableName, &b.outputTableName},
        {&a.outputTableKeys, &b.outputTableKeys},     {&a.modelName, &b.modelName},
        {&a.modelDatabase, &b.modelDatabase},         {&a.modelTableName, &b.modelTableName},
        {&a.forceOverwrite, &b.forceOverwrite}};
    for (const auto& [x, y] : texts) EXPECT_EQ(bytes(*x), bytesRead(*y));
    // Runs even if the record set no library: zeros and unset texts must then come back as such.
    compareLibrary(a.modelLibrary, b.modelLibrary);
    EXPECT_EQ(a.sessionCEI, b.sessionCEI);
    // Expected to be null even if the written record had one, since it does not travel in the
    // text.
    EXPECT_EQ(b.formatLibraryBlob, nullptr);
  }

 private:
  // These own the arrays that the records point into and are not emptied between seeds, so a
  // record's pointers stay valid as long as the fixture lives.
  std::deque<std::vector<MetadataVariable>> vars_;
  std::deque<std::vector<MetadataLibrary>> libs_;
  std::deque<std::vector<MetadataProperty>> props_;
};

TEST_F(RoundTrip, SeededRecords) {
  for (uint64_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    rng.seed(seed);
    // Every fiftieth seed allows up to 3000 input variables instead of 30, which gives six chances
    // of a large document in the 300 rounds.
    const MetadataObject o = record(seed % 50 == 0 ? 3000 : 30);
    XQStatus status = 0;
    const std::string doc = write(o, &status);
    ASSERT_EQ(status, 0u);
    // With exceptions turned off, a syntax error gives a discarded value, so the assertion below
    // can show the text that failed.
    const ordered_json parsed = ordered_json::parse(doc, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << doc;
    std::vector<std::string> keys;
    for (const auto& item : parsed.items()) keys.push_back(item.key());
    // Compares two lists and not two sets, so the order of the keys is checked along with their
    // presence.
    EXPECT_EQ(keys, expectedKeys(o)) << doc;
    checkElementKeys(parsed, o);
    MetadataObject* r = nullptr;
    ASSERT_EQ(ext->createMetadataObjectFromJSON(ext, pool, doc.data(), int64_t(doc.size()), &r), 0u) << doc;
    compare(o, *r);
    // An assertion that fails inside compare() returns only from there, so the locale is given
    // back in that case too.
    if (r->locale) xq::destroyObject(r->locale);
  }
}

// An action whose names are set but whose count is zero writes the names and
// reads back without them.
TEST_F(RoundTrip, ActionNamesWithoutAParameterCount) {
  ActionInfo a{};
  a.actionName = t("an");
  a.actionSetName = t("as");
  a.modelName = t("mn");
  const std::string doc = writeAction(a);
  // The names appear in the text although there is no count, so their loss below is the reader's
  // doing and not the writer's.
  EXPECT_EQ(doc, R"({"actionInfo":{"actionName":"an","actionSetName":"as","modelName":"mn"}})");
  ActionInfo b{};
  ASSERT_EQ(ext->getActionInfoFromJSON(ext, pool, doc.data(), int64_t(doc.size()), &b), 0u);
  EXPECT_EQ(b.actionName.text, nullptr);
  EXPECT_EQ(b.actionSetName.text, nullptr);
  // The model name does not depend on the count and shows that the action object was read at all.
  EXPECT_EQ(bytesRead(b.modelName), "mn");
}

}  // namespace
}  // namespace metatest
