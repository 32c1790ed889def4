// The writer and reader over the kernel's JSON extension.
#include "json_access.h"

#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "util_pool.h"
#include "xq/kernel.h"
#include "xq/log.h"
#include "xq/nls.h"
#include "xq/status.h"
#include "xq/transcoder.h"
#include "zovjzutilities.h"

namespace zovjzmeta {

namespace {

// Element paths are formatted into this many characters, terminator included.
constexpr int64_t kElementPathChars = 256;

}  // namespace

// ----------------------------------------------------------------- writer

XQStatus JsonWriter::open(const ZovJzMetaObjectExt* self, uint32_t flags) {
  // Must run before any write: the writes use w_ without testing it, and only status_ holds them
  // back. A failure of createWriter or begin is reported as one code and its own status is
  // dropped. Once status_ is set, later writes do nothing, even when w_ is null.
  XQEJsonWriterParms parms{};
  parms.inputEncoding = XQ_ENC_UTF8;
  parms.outputEncoding = XQ_ENC_UTF8;
  parms.jnl = self->journal;
  parms.flags = flags;
  XQEJsonExt* json = self->json;
  if (json->createWriter(json, &parms, &w_, self->journal) != 0 || !w_ ||
      w_->begin(w_, XQEJSON_OBJECT) != 0) {
    status_ = ZOVJZMETA_E_WRITER;
    return status_;
  }
  return 0;
}

JsonWriter::~JsonWriter() {
  // w_ is still null when open() was not called or got no writer. The text handed out by finish()
  // belongs to this writer, so it has to be copied before this runs.
  if (w_) w_->destroy(w_);
}

void JsonWriter::string(const char* bytes, int64_t length) {
  // fail() ignores zero and keeps the first nonzero status, so a write can hand its result
  // straight over. The test in front keeps the extension from being called again after a failure.
  if (!status_) fail(w_->writeString(w_, bytes, length, 0));
}

void JsonWriter::integer(int64_t value) {
  if (!status_) fail(w_->writeInteger(w_, value, 0));
}

void JsonWriter::number(double value) {
  if (!status_) fail(w_->writeDouble(w_, value));
}

void JsonWriter::boolean(bool value) {
  if (!status_) fail(w_->writeLiteral(w_, value ? XQEJSON_TRUE : XQEJSON_FALSE));
}

void JsonWriter::null() {
  if (!status_) fail(w_->writeNull(w_));
}

void JsonWriter::beginObject() {
  if (!status_) fail(w_->begin(w_, XQEJSON_OBJECT));
}

void JsonWriter::beginArray() {
  if (!status_) fail(w_->begin(w_, XQEJSON_ARRAY));
}

void JsonWriter::end() {
  if (!status_) fail(w_->end(w_));
}

XQStatus JsonWriter::finish(const char** text, int64_t* length) {
  // Closes the object begun by open(), so each beginObject() and beginArray() of the caller must
  // already have its end(). After an earlier failure, text and length are left untouched.
  end();
  if (!status_) fail(w_->text(w_, text, length));
  return status_;
}

void jsonWriteZarn(JsonWriter& w, const char* zarn) {
  static constexpr std::string_view kDefaultZarn = "4.0";
  if (!zarn) w.text("zarn", kDefaultZarn.data(), int64_t(kDefaultZarn.size()));
  else if (zarn[0]) w.text("zarn", zarn, int64_t(std::strlen(zarn)));
}

XQStatus jsonTakeDocument(JsonWriter& w, XQPool* pool, bool terminate, char** text, int64_t* length) {
  const char* doc = nullptr;
  int64_t bytes = 0;
  if (XQStatus rc = w.finish(&doc, &bytes)) return rc;
  // The copy outlasts the writer. The extra byte is not counted in the length: a document of 10
  // bytes takes 11 with terminate and still reports 10.
  auto* copy = static_cast<char*>(zovutil::poolAlloc(pool, size_t(bytes) + (terminate ? 1 : 0)));
  if (!copy) return XQS_NOMEM;
  std::memcpy(copy, doc, size_t(bytes));
  if (terminate) copy[bytes] = '\0';
  *text = copy;
  *length = bytes;
  return 0;
}

// ----------------------------------------------------------------- reader

XQStatus JsonReader::open(const ZovJzMetaObjectExt* self, const char* text, int64_t length) {
  XQEJsonParseAttrs attrs{};
  attrs.encoding = XQ_ENC_UTF8;
  attrs.flags = kReaderFlags;
  XQEJsonExt* json = self->json;
  if (XQStatus rc = json->createParseObject(json, &attrs, &parser_, self->journal)) return rc;
  if (!parser_) return XQS_UNAVAILABLE;
  // parser_ is kept even when parsing fails, and the destructor releases it, so the caller only
  // has to drop the reader.
  return parser_->parse(parser_, text, length, 1, &root_);
}

JsonReader::~JsonReader() {
  if (toUtf8_) toUtf8_->destroy(toUtf8_);
  if (parser_) parser_->destroy(parser_);
}

bool JsonReader::node(void* at, const char32_t* p, void** out) {
  // As in the other queries, the status shrinks to true or false, so a missing member and a failed
  // lookup look the same to the caller.
  return parser_->findNode(parser_, at, path(p), out) == 0;
}

bool JsonReader::integer(void* at, const char32_t* p, int64_t* out) {
  return parser_->findInteger(parser_, at, path(p), out) == 0;
}

bool JsonReader::number(void* at, const char32_t* p, double* out) {
  return parser_->findDouble(parser_, at, path(p), out) == 0;
}

bool JsonReader::boolean(void* at, const char32_t* p, uint8_t* out) {
  return parser_->findBoolean(parser_, at, path(p), out) == 0;
}

bool JsonReader::wide(void* at, const char32_t* p, const XQChar** text, int64_t* length) {
  return parser_->findString(parser_, at, path(p), text, length) == 0;
}

// The conversion of utilTranscodeXQCharToChar (a buffer of four bytes a
// character and one more, NUL-terminated, the transcoder's status) through
// one transcoder for the whole read.
bool JsonReader::convert(const XQChar* text, int64_t length, char** out, int64_t* outLength) {
  // Made at first use, so a document without texts needs no transcoder. If creation fails, toUtf8_
  // stays null and the next text tries again.
  if (!toUtf8_) {
    XQNLS* nls = xq::nlsObject(Exported_XQHandle);
    if (nls)
      toUtf8_ = xq::slotFn<xq::NlsTPCreateFromXQCharFn>(nls, xq::NLS_TP_CREATE_FROM_XQCHAR)(nls, XQ_ENC_UTF8, 0,
                                                                                         nullptr);
    if (!toUtf8_) return false;
  }
  const XQStatus rc = utilTranscodeXQCharToUTF8(pool_, toUtf8_, text, length, out, outLength);
  // This flag is never reset, so callers may ignore the results of several text reads and ask
  // noMemory() once afterwards. Any other failure just makes the text count as absent.
  if (rc == XQS_NOMEM) noMemory_ = true;
  return rc == 0;
}

bool JsonReader::text(void* at, const char32_t* p, OQAText* out) {
  const XQChar* wideText = nullptr;
  int64_t chars = 0;
  char* utf8 = nullptr;
  int64_t bytes = 0;
  if (!wide(at, p, &wideText, &chars) || !convert(wideText, chars, &utf8, &bytes)) return false;
  out->text = utf8;
  out->length = bytes;
  return true;
}

bool JsonReader::plainText(void* at, const char32_t* p, char** out) {
  OQAText t{};
  if (!text(at, p, &t)) return false;
  *out = t.text;
  return true;
}

bool JsonReader::element(void* at, const char32_t* pattern, int64_t index, void** out, XQStatus* status) {
  XQChar elementPath[kElementPathChars];
  int64_t chars = 0;
  const auto patternChars = int64_t(std::char_traits<char32_t>::length(pattern));
  // One place is held back for the terminator, so at most 255 characters fit. The pattern
  // "$.inputVariables[%d]" with index 12 gives "$.inputVariables[12]", 20 characters.
  const XQStatus rc = xqzFormatBuff(nullptr, path(pattern), patternChars, elementPath, kElementPathChars - 1, &chars,
                                    static_cast<int32_t>(index));
  // The range test keeps the terminator below inside the array, even when the formatter reports
  // success with an odd count.
  if (rc != 0 || chars < 0 || chars >= kElementPathChars) {
    *status = rc ? rc : XQS_INVALID;
    return false;
  }
  elementPath[chars] = 0;
  *status = parser_->findNode(parser_, at, elementPath, out);
  return *status == 0;
}

int64_t JsonReader::collectElements(void* at, const char32_t* pattern, int64_t limit, std::vector<void*>* nodes) {
  // element() passes the index on as a 32-bit integer, so a larger limit is cut to that range.
  if (limit > INT32_MAX) limit = INT32_MAX;
  nodes->clear();
  void* node = nullptr;
  XQStatus status = 0;
  // The number of nodes found so far is also the next index. With two elements, 0 and 1 are found,
  // 2 fails and the result is 2. Any failed lookup ends the list, and its status is not passed on.
  while (int64_t(nodes->size()) < limit && element(at, pattern, int64_t(nodes->size()), &node, &status)) {
    try {
      nodes->push_back(node);
    } catch (const std::bad_alloc&) {
      // The partial list is dropped, so the result is 0 as for an empty array; only noMemory()
      // tells the two apart.
      noMemory_ = true;
      nodes->clear();
      break;
    }
  }
  return int64_t(nodes->size());
}

}  // namespace zovjzmeta
