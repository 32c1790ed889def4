// The metadata-object module's access to the kernel's JSON extension: a
// writer that stops at its first failure, and a reader whose queries take a
// node and a "$." path and convert texts into the caller's pool.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "metadata_records.h"
#include "xqejson.h"
#include "zovjzmetaobject.h"

struct XQTranscoder;

namespace zovjzmeta {

// XQChar text of a path literal such as U"$.version".
inline const XQChar* path(const char32_t* p) { return reinterpret_cast<const XQChar*>(p); }

inline bool isSet(const OQAText& t) { return t.text && t.length != 0; }
inline bool isSet(const char* text, int64_t length) { return text && length != 0; }
inline bool isEmpty(const OQAText& t) { return !t.text && t.length == 0; }

// Writer flags: a metadata object or an action, and a variable comment.
inline constexpr uint32_t kWriterFlags = 0x100;
inline constexpr uint32_t kSmallWriterFlags = 0x10100;
inline constexpr uint64_t kReaderFlags = 0x100;

// A writer of the module's JSON extension with its top-level object begun.
// Each write does nothing once one has failed; status() tells the first
// failure. The writer is destroyed with the object.
class JsonWriter {
 public:
  // ZOVJZMETA_E_WRITER when no writer comes or its top object cannot be begun.
  XQStatus open(const ZovJzMetaObjectExt* self, uint32_t flags);
  ~JsonWriter();
  JsonWriter() = default;
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  XQStatus status() const { return status_; }
  void fail(XQStatus status) {
    if (!status_) status_ = status;
  }

  void key(std::string_view name) { string(name.data(), int64_t(name.size())); }
  void string(const char* bytes, int64_t length);
  void integer(int64_t value);
  void number(double value);
  void boolean(bool value);
  void null();
  void beginObject();
  void beginArray();
  void end();

  // A member of each kind.
  void text(std::string_view name, const char* bytes, int64_t length) {
    key(name);
    string(bytes, length);
  }
  // A counted text, only when it is set.
  void textIfSet(std::string_view name, const OQAText& t) {
    if (isSet(t)) text(name, t.text, t.length);
  }
  void textIfSet(std::string_view name, const char* bytes, int64_t length) {
    if (isSet(bytes, length)) text(name, bytes, length);
  }
  // An integer, only when it is not zero.
  void integerIfSet(std::string_view name, int64_t value) {
    if (value != 0) {
      key(name);
      integer(value);
    }
  }

  // Ends the top-level object and hands out the document, which stays the
  // writer's.
  XQStatus finish(const char** text, int64_t* length);

 private:
  XQEJsonWriter* w_ = nullptr;
  XQStatus status_ = 0;
};

// A parse object of the module's JSON extension over one document.
class JsonReader {
 public:
  JsonReader(XQPool* pool) : pool_(pool) {}
  ~JsonReader();
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  // Makes the parse object and parses the text: the extension's status.
  XQStatus open(const ZovJzMetaObjectExt* self, const char* text, int64_t length);
  void* root() const { return root_; }
  XQPool* pool() const { return pool_; }

  // Each query: true when the path leads to a value of its kind.
  bool node(void* at, const char32_t* p, void** out);
  bool integer(void* at, const char32_t* p, int64_t* out);
  bool number(void* at, const char32_t* p, double* out);
  bool boolean(void* at, const char32_t* p, uint8_t* out);
  // The string as XQChar text, valid while the reader lives.
  bool wide(void* at, const char32_t* p, const XQChar** text, int64_t* length);
  // The string as NUL-terminated UTF-8 in the pool; a text that cannot be
  // converted leaves the field, and one without memory sets noMemory().
  bool text(void* at, const char32_t* p, OQAText* out);
  bool plainText(void* at, const char32_t* p, char** out);
  bool convert(const XQChar* text, int64_t length, char** out, int64_t* outLength);

  // The element path of a pattern such as U"$.inputVariables[%d]" for index,
  // and the element's node: false when either fails (*status then says why).
  bool element(void* at, const char32_t* pattern, int64_t index, void** out, XQStatus* status);
  // The nodes of the elements present under the pattern from index 0, at
  // most limit of them; their number. The elements are then read from these
  // nodes without asking for them again.
  int64_t collectElements(void* at, const char32_t* pattern, int64_t limit, std::vector<void*>* nodes);

  void noteNoMemory() { noMemory_ = true; }
  bool noMemory() const { return noMemory_; }

 private:
  XQPool* pool_;
  XQEJsonParser* parser_ = nullptr;
  // The transcoder from XQChar text to UTF-8, made at the first text and kept
  // for the reader's life.
  XQTranscoder* toUtf8_ = nullptr;
  void* root_ = nullptr;
  bool noMemory_ = false;
};

// "zarn", the platform version: unset gives "4.0", set and not empty its
// text, empty nothing.
void jsonWriteZarn(JsonWriter& w, const char* zarn);
// Ends the writer's document and copies it into the pool: length bytes, and
// a NUL after them when terminate is set.
XQStatus jsonTakeDocument(JsonWriter& w, XQPool* pool, bool terminate, char** text, int64_t* length);

// Writing and reading the parts (metadata_json.cpp, action_json.cpp).
void jsonWriteLibrary(JsonWriter& w, const MetadataLibrary& lib);
// The key "actionInfo" and its object, unless the action is all zero.
void jsonWriteActionInfo(JsonWriter& w, const ActionInfo& action);
void jsonGetLibrary(JsonReader& r, void* node, MetadataLibrary* lib);
// Reads "$.actionInfo" from the node; only a lack of memory is reported
// (0x803FC002), as the reader's other problems never fail a read.
XQStatus jsonGetActionInfo(JsonReader& r, void* node, ActionInfo* action);

// The whole metadata document into the pool, NUL-terminated.
XQStatus writeMetadataObject(const ZovJzMetaObjectExt* self, XQPool* pool, const MetadataObject* object, char** text,
                             int64_t* length);

}  // namespace zovjzmeta

namespace zovjzmeta::ops {
// The seven operations of the extension record.
XQStatus getJSONFromMetadataObject(ZovJzMetaObjectExt* self, XQPool* pool, const MetadataObject* object, char** text,
                                   int64_t* length);
XQStatus createMetadataObjectFromJSON(ZovJzMetaObjectExt* self, XQPool* pool, const char* text, int64_t length,
                                      MetadataObject** object);
XQStatus populateMetadataObjectFromJSON(ZovJzMetaObjectExt* self, XQPool* pool, const char* text, int64_t length,
                                        MetadataObject* object);
XQStatus getJSONFromVariableComment(ZovJzMetaObjectExt* self, XQPool* pool, const VariableComment* comment,
                                    char** text, int64_t* length);
XQStatus populateVariableCommentFromJSON(ZovJzMetaObjectExt* self, XQPool* pool, const char* text, int64_t length,
                                         VariableComment* comment);
XQStatus getJSONFromActionInfo(ZovJzMetaObjectExt* self, XQPool* pool, const ActionInfo* action, char** text,
                               int64_t* length);
XQStatus getActionInfoFromJSON(ZovJzMetaObjectExt* self, XQPool* pool, const char* text, int64_t length,
                               ActionInfo* action);
}  // namespace zovjzmeta::ops
