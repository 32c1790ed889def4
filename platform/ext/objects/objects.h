// Kernel objects of the stand-in extensions: one implementation of the
// object header, strings, byte buffers, arrays and dictionaries, and their
// JSON form, linked into each stand-in that makes such objects.
#pragma once

#include <nlohmann/json.hpp>

#include <deque>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xqdictionary.h"
#include "xqobject.h"
#include "xqstring.h"

namespace xqso {

// Pool blocks; null on failure.
void* alloc(XQPool* pool, size_t bytes);
void free(XQPool* pool, void* block);

extern const XQBaseServices kBaseServices;
void initHeader(XQObjectHeader* hdr, const char* className, XQStatus (*destroy)(void*));

// Text conversion.
std::string toUtf8(const XQChar* text, int64_t length);
std::u32string fromUtf8(const char* text, int64_t bytes);
// The text of a string object of either kind as UTF-8.
std::string textOf(const void* str);

// A UTF-8 string ("XQU8String") made for a string service (null for none):
// with copy the text is copied into the pool, without it the string refers
// to the caller's text and never frees it. Every stand-in makes its UTF-8
// strings here.
XQStatus makeU8String(XQPool* pool, void* service, const char* text, int64_t length, bool copy, XQStringObj** out);
// Strings: wide (XQChar) or UTF-8, with the text copied.
XQStatus makeString(XQPool* pool, bool wide, const void* text, int64_t length, XQStringObj** out);
// The same, writing the string to a plain object pointer.
XQStatus makeStringInto(XQPool* pool, bool wide, const void* text, int64_t length, void** out);
XQStatus makeBuffer(XQPool* pool, const uint8_t* data, int64_t length, XQByteBuffer** out);
XQStatus makeArray(XQPool* pool, void* const* items, int64_t count, XQArrayObj** out);
XQStatus makeDictionary(XQPool* pool, XQDictionaryObj** out);

// Entries beyond the object operations, for the parser and the list builder.
XQStatus dictSetBoolean(XQDictionaryObj* d, const std::string& key, bool value);
XQStatus dictSetInteger(XQDictionaryObj* d, const std::string& key, int64_t value);
XQStatus dictSetDouble(XQDictionaryObj* d, const std::string& key, double value);

// The most arrays and dictionaries nested in one another that the walks over
// a document take: JSON to objects, objects to JSON (and so JSON text), and
// the copy of a container. Their data comes from outside (event bodies,
// service answers, callers' texts), and a walk deeper than this could run
// out of stack; every document in use is far shallower. A deeper document is
// refused with 0x803FC003 (invalid input), nothing made and nothing leaked.
inline constexpr int kMaxDepth = 512;

// JSON: an object as a JSON value, and a JSON value as a new object (both
// within kMaxDepth).
XQStatus toJsonValue(const void* obj, nlohmann::ordered_json& out);
XQStatus fromJsonValue(XQPool* pool, const nlohmann::ordered_json& value, void** out);
// The members of a dictionary that its JSON form holds as strings, in the
// dictionary's order, as UTF-8 key and value, without building that form: a
// view of the entry's own bytes or, for a wide string, of its UTF-8 text kept
// in store. False, adding none, when obj is not a dictionary or has no JSON
// form (nested deeper than kMaxDepth included).
bool textMembers(const void* obj, std::vector<std::pair<std::string_view, std::string_view>>& out,
                 std::deque<std::string>& store);
// An object as JSON text in a new UTF-8 string object.
XQStatus writeJson(XQPool* pool, const void* obj, void** out);

std::string base64Encode(const uint8_t* data, size_t length);
bool base64Decode(const std::string& text, std::vector<uint8_t>& out);

}  // namespace xqso

namespace xqso {
// A stand-in's extension record, allocated with its header filled; the
// record's destroy deletes it.
template <class Ext>
Ext* newExtension(XQHndlp h, const char* name) {
  auto* ext = new (std::nothrow) Ext();
  if (!ext) return nullptr;
  ext->hdr.eyecatcher = XQ_EYECATCHER;
  ext->hdr.name = name;
  ext->hdr.getReqVersion = xqGetReqVersion;
  ext->hdr.getVersion = xqGetModuleVersion;
  ext->hdr.parent = h;
  ext->hdr.realDestroy = [](void* p) -> XQStatus {
    delete static_cast<Ext*>(p);
    return 0;
  };
  return ext;
}
}  // namespace xqso
