// The metadata object as JSON: writing the document with its variables,
// libraries, properties and action, and reading it back into a record.
#include <cstring>
#include <vector>

#include "json_access.h"
#include "util_pool.h"
#include "xq/nls.h"
#include "xq/status.h"
#include "xq/transcoder.h"
#include "xq/utf.h"
#include "zovjzutilities.h"

using namespace xq;
using zovutil::poolAlloc;
using zovutil::poolFree;

namespace zovjzmeta {

namespace {

// The user of a record without one.
constexpr std::string_view kAnonymous = "anonymous";
// A locale's name is converted into this many bytes of UTF-8.
constexpr int64_t kLocaleNameBytes = 60;

// The name of the record's locale as UTF-8, through a transcoder of the
// kernel into 60 bytes; the transcoder's status when it does not fit.
XQStatus localeNameOf(XQLocale* locale, char (&out)[kLocaleNameBytes], int64_t* length) {
  *length = 0;
  // The kernel object and its slot are both tested before use; without either there is no name,
  // and the caller gets XQS_UNAVAILABLE.
  XQNLS* nls = nlsObject(Exported_XQHandle);
  auto nameOf = nls ? slotFn<NlsLocaleNameFn>(nls, NLS_LOCALE_NAME) : nullptr;
  if (!nameOf) return XQS_UNAVAILABLE;
  const XQChar* name = nullptr;
  int64_t chars = 0;
  if (XQStatus rc = nameOf(nls, locale, &name, &chars)) return rc;
  XQTranscoder* tp = slotFn<NlsTPCreateFromXQCharFn>(nls, NLS_TP_CREATE_FROM_XQCHAR)(nls, XQ_ENC_UTF8, 0, nullptr);
  if (!tp) return XQS_UNAVAILABLE;
  // The input size is in bytes, hence the multiplication by the character size, while the output
  // limit is the whole array. No terminator is added here, so callers have to use the length.
  const XQStatus rc = tp->transcode(tp, name, chars * int64_t(sizeof(XQChar)), out, kLocaleNameBytes, length, nullptr);
  // Released before the status is returned, so a name that does not fit leaks no transcoder.
  tp->destroy(tp);
  return rc;
}

// The one-character text of a type byte: a byte at or above 0x80 is written
// as the character of that code point, so that the document stays UTF-8 and
// the byte comes back.
void writeTypeByte(JsonWriter& w, uint8_t b) {
  uint8_t utf8[4];
  int64_t n = 0;
  // 0x4E stays one byte. 0xE9 becomes the two bytes 0xC3 0xA9, which the reader sees as the single
  // character U+00E9, and typeByte() turns that back into 0xE9.
  if (b < 0x80 || UTF32_UTF8(b, utf8, sizeof utf8, &n) != 0) {
    utf8[0] = b;
    n = 1;
  }
  // Written for a zero byte too, unlike the integers of a variable, which are left out when they
  // are zero.
  w.text("cmpType", reinterpret_cast<const char*>(utf8), n);
}

void jsonWriteVariables(JsonWriter& w, std::string_view name, const MetadataVariable* vars, int32_t count) {
  // Without variables not even the key is written, and readArray() then leaves the matching field
  // of the record alone.
  if (!vars || count <= 0) return;
  w.key(name);
  w.beginArray();
  for (int32_t i = 0; i < count; ++i) {
    const MetadataVariable& v = vars[i];
    w.beginObject();
    // Unset texts and zero numbers are left out, so a missing member stands for the empty value. A
    // field added here needs its counterpart in jsonGetVariable(), or it is lost on the way back.
    w.textIfSet("name", v.name);
    w.textIfSet("label", v.label);
    w.textIfSet("formatName", v.formatName);
    w.textIfSet("inFormatName", v.inFormatName);
    writeTypeByte(w, v.cmpType);
    w.integerIfSet("cmpSubType", v.cmpSubType);
    w.integerIfSet("sqlType", v.sqlType);
    w.integerIfSet("sqlClientAPIType", v.sqlClientAPIType);
    w.integerIfSet("xqtsType", v.xqtsType);
    w.integerIfSet("xqtsCType", v.xqtsCType);
    w.integerIfSet("xqCtbType", v.xqCtbType);
    w.integerIfSet("hdmdType", v.hdmdType);
    w.integerIfSet("length", v.length);
    w.integerIfSet("charLength", v.charLength);
    w.integerIfSet("flags", v.flags);
    w.integerIfSet("precision", v.precision);
    w.integerIfSet("scale", v.scale);
    w.integerIfSet("cei", v.cei);
    w.integerIfSet("ordinal", v.ordinal);
    w.end();
  }
  w.end();
}

void writeLibraries(JsonWriter& w, std::string_view name, const MetadataLibrary* libs, int64_t count) {
  if (!libs || count <= 0) return;
  w.key(name);
  w.beginArray();
  // Each call writes one complete object without a key, which is what an array element needs.
  for (int64_t i = 0; i < count; ++i) jsonWriteLibrary(w, libs[i]);
  w.end();
}

void writeProperties(JsonWriter& w, const MetadataProperty* props, int64_t count) {
  // Only a null pointer suppresses the key here. A set pointer with a count of 0 writes an empty
  // array, which readArray() treats like a missing one.
  if (!props) return;
  w.key("jzProperties");
  w.beginArray();
  for (int64_t i = 0; i < count; ++i) {
    w.beginObject();
    // An empty string is left out just as a null is, so the two cannot be told apart after
    // reading. A property with neither name nor value still writes an empty object and so keeps
    // its place in the array.
    if (props[i].name && props[i].name[0]) w.text("name", props[i].name, int64_t(std::strlen(props[i].name)));
    if (props[i].value && props[i].value[0]) w.text("value", props[i].value, int64_t(std::strlen(props[i].value)));
    w.end();
  }
  w.end();
}

// ----------------------------------------------------------------- reading

// A 32-bit field keeps the low 32 bits of what the document holds.
int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// The type byte from its text: a single character below U+0100 is that byte,
// any other text gives the first byte of its UTF-8 form.
uint8_t typeByte(const XQChar* text, int64_t chars) {
  if (chars < 1) return 0;
  // A lone U+00E9 gives 0xE9, the reverse of writeTypeByte(). "char" gives 0x63, its first letter.
  // U+00E9 followed by "1" fails this test, having two characters with the first not below 0x80,
  // and falls through to its first UTF-8 byte, 0xC3.
  if (text[0] < 0x100 && (chars == 1 || text[0] < 0x80)) return static_cast<uint8_t>(text[0]);
  uint8_t utf8[4] = {};
  int64_t n = 0;
  UTF32_UTF8(text[0], utf8, sizeof utf8, &n);
  return utf8[0];
}

void jsonGetVariable(JsonReader& r, void* node, MetadataVariable* v) {
  const XQChar* type = nullptr;
  int64_t typeChars = 0;
  // Read as XQChar text because typeByte() needs code points and their number; this also avoids a
  // copy in the pool.
  if (r.wide(node, U"$.cmpType", &type, &typeChars)) v->cmpType = typeByte(type, typeChars);
  // The results of the text reads can be dropped: an absent text leaves its field alone, and
  // readArray() asks noMemory() after each element.
  r.text(node, U"$.name", &v->name);
  r.text(node, U"$.formatName", &v->formatName);
  r.text(node, U"$.inFormatName", &v->inFormatName);
  r.text(node, U"$.label", &v->label);
  struct Field32 {
    const char32_t* path;
    int32_t MetadataVariable::*field;
  };
  // Each row ties a path to a 32-bit member, so another such field needs only a row. length and
  // charLength are assigned without narrowing and therefore stay out of these tables.
  static constexpr Field32 kTypeCodes[] = {
      {U"$.cmpSubType", &MetadataVariable::cmpSubType}, {U"$.xqtsType", &MetadataVariable::xqtsType},
      {U"$.xqtsCType", &MetadataVariable::xqtsCType},   {U"$.xqCtbType", &MetadataVariable::xqCtbType},
      {U"$.sqlType", &MetadataVariable::sqlType},       {U"$.sqlClientAPIType", &MetadataVariable::sqlClientAPIType},
      {U"$.hdmdType", &MetadataVariable::hdmdType},
  };
  static constexpr Field32 kMeasures[] = {
      {U"$.flags", &MetadataVariable::flags}, {U"$.precision", &MetadataVariable::precision},
      {U"$.scale", &MetadataVariable::scale}, {U"$.cei", &MetadataVariable::cei},
      {U"$.ordinal", &MetadataVariable::ordinal},
  };
  int64_t value = 0;
  // value is used only after a successful query, so one variable serves all the fields. low32()
  // turns 4294967295 into -1 and 4294967301 into 5.
  for (const Field32& f : kTypeCodes)
    if (r.integer(node, f.path, &value)) v->*f.field = low32(value);
  if (r.integer(node, U"$.length", &value)) v->length = value;
  if (r.integer(node, U"$.charLength", &value)) v->charLength = value;
  for (const Field32& f : kMeasures)
    if (r.integer(node, f.path, &value)) v->*f.field = low32(value);
}

void getProperty(JsonReader& r, void* node, MetadataProperty* p) {
  r.plainText(node, U"$.name", &p->name);
  r.plainText(node, U"$.value", &p->value);
}

// One array of the document: its elements counted by probing, then each read
// from its node. A count of zero leaves the field as it was; elements that
// cannot be had leave it empty and report 0x803FC002.
template <class T, class Count>
XQStatus readArray(JsonReader& r, const char32_t* pattern, T** items, Count* count,
                   void (*readOne)(JsonReader&, void*, T*)) {
  std::vector<void*> nodes;
  const int64_t n = r.collectElements(r.root(), pattern, INT32_MAX, &nodes);
  // Tested before n, because collectElements() also returns 0 when memory ran out. The flag is
  // sticky, so a shortage earlier in the same read ends this one too.
  if (r.noMemory()) return XQS_NOMEM;
  if (n == 0) return 0;
  // n is at most INT32_MAX, so it fits a 32-bit count. Pointer and count are stored before the
  // null test, so a failed allocation leaves null and 0 and not an old array beside a new count.
  auto* block = static_cast<T*>(poolAlloc(r.pool(), size_t(n) * sizeof(T), true));
  *items = block;
  *count = block ? static_cast<Count>(n) : 0;
  if (!block) return XQS_NOMEM;
  for (int64_t i = 0; i < n; ++i) {
    // readOne returns nothing, so a shortage shows only in the reader. The record already holds
    // the full count by then: if element 1 of 3 runs out of memory, the count stays 3 and element
    // 2 is never read.
    readOne(r, nodes[size_t(i)], &block[i]);
    if (r.noMemory()) return XQS_NOMEM;
  }
  return 0;
}

// Reads the document into the record; the first status that ends the read.
XQStatus readMetadataObject(ZovJzMetaObjectExt* self, XQPool* pool, const char* text, int64_t length,
                            MetadataObject* o) {
  // The reader is local, so the parser and transcoder go on every return, while the converted
  // texts lie in the pool and outlive it.
  JsonReader r(pool);
  if (XQStatus rc = r.open(self, text, length)) return rc;
  void* root = r.root();
  int64_t value = 0;
  // These five numbers become 0 when they are absent, whereas absent texts and arrays keep what
  // the record held. The difference shows when populateMetadataObjectFromJSON() is given a record
  // already in use.
  o->version = r.integer(root, U"$.version", &value) ? low32(value) : 0;
  o->checksum = r.integer(root, U"$.checksum", &value) ? value : 0;
  o->serviceImplementation = r.integer(root, U"$.serviceImplementation", &value) ? low32(value) : 0;
  o->serviceType = r.integer(root, U"$.serviceType", &value) ? low32(value) : 0;
  o->serviceExecMode = r.integer(root, U"$.serviceExecMode", &value) ? low32(value) : 0;
  r.plainText(root, U"$.zarn", &o->zarn);
  struct TextField {
    const char32_t* path;
    OQAText MetadataObject::*field;
  };
  static constexpr TextField kTexts[] = {
      {U"$.comment", &MetadataObject::comment},         {U"$.functionName", &MetadataObject::functionName},
      {U"$.hashCode", &MetadataObject::hashCode},       {U"$.userName", &MetadataObject::userName},
      {U"$.metaTableName", &MetadataObject::metaTableName}, {U"$.metaFileName", &MetadataObject::metaFileName},
      {U"$.databaseName", &MetadataObject::databaseName}, {U"$.program", &MetadataObject::program},
  };
  for (const TextField& f : kTexts) r.text(root, f.path, &(o->*f.field));
  // The record keeps each where clause as a separate pointer and length, so the text passes
  // through a temporary and both fields change together or not at all.
  OQAText where{};
  if (r.text(root, U"$.whereClauseBefore", &where)) {
    o->whereClauseBefore = where.text;
    o->whereClauseBeforeLength = where.length;
  }
  if (r.text(root, U"$.whereClauseAfter", &where)) {
    o->whereClauseAfter = where.text;
    o->whereClauseAfterLength = where.length;
  }
  OQAText locale{};
  const bool localeGiven = r.text(root, U"$.localeName", &locale);
  // Settles the text reads above, whose results were mostly ignored. It has to come before the
  // locale step, where a name lost for lack of memory would look like an absent one.
  if (r.noMemory()) return XQS_NOMEM;
  if (localeGiven) {
    o->localeName = locale;
    XQLocale* found = nullptr;
    // A failed lookup ends the read before the action and the arrays. The name is already in the
    // record by then, but the locale is stored only on success.
    if (XQStatus rc = utilGetLocaleHandle(locale.text, locale.length, &found)) return rc;
    o->locale = found;
  }
  if (XQStatus rc = jsonGetActionInfo(r, root, &o->actionInfo)) return rc;
  // Each array is read only while rc is 0: if byVariables fails, outputVariables and jzProperties
  // are not read, and the arrays before it stay in the record.
  XQStatus rc = readArray(r, U"$.formatLibrary[%d]", &o->formatLibrary, &o->formatLibraryCount, jsonGetLibrary);
  if (!rc) rc = readArray(r, U"$.aStoreLibrary[%d]", &o->aStoreLibrary, &o->aStoreLibraryCount, jsonGetLibrary);
  if (!rc) rc = readArray(r, U"$.inputVariables[%d]", &o->inputVariables, &o->inputVariableCount, jsonGetVariable);
  if (!rc) rc = readArray(r, U"$.byVariables[%d]", &o->byVariables, &o->byVariableCount, jsonGetVariable);
  if (!rc) rc = readArray(r, U"$.outputVariables[%d]", &o->outputVariables, &o->outputVariableCount, jsonGetVariable);
  if (!rc) rc = readArray(r, U"$.jzProperties[%d]", &o->jzProperties, &o->jzPropertyCount, getProperty);
  return rc;
}

}  // namespace

void jsonWriteLibrary(JsonWriter& w, const MetadataLibrary& lib) {
  w.beginObject();
  w.textIfSet("zelLibName", lib.zelLibName);
  w.textIfSet("zelTableName", lib.zelTableName);
  w.textIfSet("databaseName", lib.databaseName);
  w.textIfSet("tableName", lib.tableName);
  w.textIfSet("fileName", lib.fileName);
  w.integerIfSet("skipPrefixLen", lib.skipPrefixLen);
  w.integerIfSet("content", lib.content);
  w.integerIfSet("contentLen", lib.contentLen);
  w.integerIfSet("type", int64_t(lib.type));
  w.end();
}

void jsonGetLibrary(JsonReader& r, void* node, MetadataLibrary* lib) {
  // Nothing is returned, so the caller has to ask noMemory() afterwards. Absent members leave
  // their fields as they were.
  r.text(node, U"$.zelLibName", &lib->zelLibName);
  r.text(node, U"$.zelTableName", &lib->zelTableName);
  r.text(node, U"$.databaseName", &lib->databaseName);
  r.text(node, U"$.tableName", &lib->tableName);
  r.text(node, U"$.fileName", &lib->fileName);
  int64_t value = 0;
  if (r.integer(node, U"$.skipPrefixLen", &value)) lib->skipPrefixLen = value;
  if (r.integer(node, U"$.content", &value)) lib->content = value;
  if (r.integer(node, U"$.contentLen", &value)) lib->contentLen = value;
  // Only the low 32 bits are kept, unsigned: 4294967297 is stored as 1. The three numbers before
  // it are assigned without a cast.
  if (r.integer(node, U"$.type", &value)) lib->type = static_cast<uint32_t>(value);
}

XQStatus writeMetadataObject(const ZovJzMetaObjectExt* self, XQPool* pool, const MetadataObject* o, char** text,
                             int64_t* length) {
  JsonWriter w;
  // The writer is released by its destructor on every return below, including the early one for a
  // locale without a name.
  if (XQStatus rc = w.open(self, kWriterFlags)) return rc;
  jsonWriteZarn(w, o->zarn);
  w.textIfSet("comment", o->comment);
  w.integerIfSet("checksum", o->checksum);
  w.integerIfSet("version", o->version);
  // The three service numbers are written even when they are 0, while checksum and version are
  // then left out. readMetadataObject() yields 0 in both cases.
  w.key("serviceImplementation");
  w.integer(o->serviceImplementation);
  w.key("serviceType");
  w.integer(o->serviceType);
  w.key("serviceExecMode");
  w.integer(o->serviceExecMode);
  w.textIfSet("functionName", o->functionName);
  w.textIfSet("hashCode", o->hashCode);
  w.textIfSet("metaTableName", o->metaTableName);
  w.textIfSet("metaFileName", o->metaFileName);
  w.textIfSet("databaseName", o->databaseName);
  // A locale handle wins over localeName, which is then not looked at. If its name cannot be had,
  // the whole write fails and no document is made.
  if (o->locale) {
    char name[kLocaleNameBytes];
    int64_t bytes = 0;
    if (XQStatus rc = localeNameOf(o->locale, name, &bytes)) return rc;
    w.textIfSet("localeName", name, bytes);
  } else {
    w.textIfSet("localeName", o->localeName);
  }
  // A null text gives "anonymous", but a set pointer with length 0 gives no userName member at
  // all.
  if (!o->userName.text) w.text("userName", kAnonymous.data(), int64_t(kAnonymous.size()));
  else w.textIfSet("userName", o->userName);
  w.textIfSet("program", o->program);
  w.textIfSet("whereClauseBefore", o->whereClauseBefore, o->whereClauseBeforeLength);
  w.textIfSet("whereClauseAfter", o->whereClauseAfter, o->whereClauseAfterLength);
  writeProperties(w, o->jzProperties, o->jzPropertyCount);
  writeLibraries(w, "formatLibrary", o->formatLibrary, o->formatLibraryCount);
  writeLibraries(w, "aStoreLibrary", o->aStoreLibrary, o->aStoreLibraryCount);
  jsonWriteVariables(w, "inputVariables", o->inputVariables, o->inputVariableCount);
  jsonWriteVariables(w, "byVariables", o->byVariables, o->byVariableCount);
  jsonWriteVariables(w, "outputVariables", o->outputVariables, o->outputVariableCount);
  jsonWriteActionInfo(w, o->actionInfo);
  // None of the writes above is checked; the first failure waits in the writer and comes out here.
  // The terminator matters to getJSONFromMetadataObjectInst(), which returns the text without its
  // length.
  return jsonTakeDocument(w, pool, true, text, length);
}

namespace ops {

XQStatus getJSONFromMetadataObject(ZovJzMetaObjectExt* self, XQPool* pool, const MetadataObject* object, char** text,
                                   int64_t* length) {
  // Tested first, so a null record gets its own code even when other arguments are null as well.
  if (!object) return ZOVJZMETA_E_NULL_RECORD;
  if (!self || !pool || !text || !length) return XQS_INVALID;
  *text = nullptr;
  *length = 0;
  // The outputs were cleared above and are set only with a finished copy, so after a failed write
  // the caller finds null and 0.
  return writeMetadataObject(self, pool, object, text, length);
}

XQStatus createMetadataObjectFromJSON(ZovJzMetaObjectExt* self, XQPool* pool, const char* text, int64_t length,
                                      MetadataObject** object) {
  if (!object) return XQS_INVALID;
  *object = nullptr;
  // *object is already null at this point, so each failure from here on leaves the caller with
  // null.
  if (!self || !pool) return XQS_INVALID;
  auto* o = static_cast<MetadataObject*>(poolAlloc(pool, sizeof(MetadataObject), true));
  if (!o) return XQS_NOMEM;
  // The cleanup tests the locale, so the record has to start out zeroed: the read can fail in
  // parsing, before it has touched that field.
  if (XQStatus rc = readMetadataObject(self, pool, text, length, o)) {
    // The record goes; texts it took stay in the pool until the pool goes.
    // A locale looked up for it is released with it.
    if (o->locale) destroyObject(o->locale);
    poolFree(pool, o);
    return rc;
  }
  *object = o;
  return 0;
}

XQStatus populateMetadataObjectFromJSON(ZovJzMetaObjectExt* self, XQPool* pool, const char* text, int64_t length,
                                        MetadataObject* object) {
  if (!self || !pool || !object) return XQS_INVALID;
  // Nothing is undone on failure: the record keeps whatever was read up to that point.
  return readMetadataObject(self, pool, text, length, object);
}

}  // namespace ops

}  // namespace zovjzmeta
