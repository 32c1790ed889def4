// Stand-in for the kernel's instance JSON extension, on nlohmann-json and the
// stand-ins' shared objects.
#include "objects.h"
#include "xq/status.h"
#include "xqinstjson.h"

namespace {

using json = nlohmann::ordered_json;

// Row and column (from 1) of a byte offset.
void placeOf(const char* text, size_t offset, int64_t* row, int64_t* column) {
  int64_t r = 1, c = 1;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++r;
      c = 1;
    } else {
      ++c;
    }
  }
  if (row) *row = r;
  if (column) *column = c;
}

XQStatus parse(XQInstJsonExt*, XQPool* pool, const char* text, int64_t bytes, const uint8_t*, void** out,
               int64_t* row, int64_t* column) {
  if (!out || !text || bytes < 0) return XQS_INVALID;
  if (row) *row = 0;
  if (column) *column = 0;
  json value;
  try {
    value = json::parse(text, text + bytes);
  } catch (const json::parse_error& e) {
    placeOf(text, e.byte > 0 ? std::min<size_t>(e.byte - 1, static_cast<size_t>(bytes)) : 0, row, column);
    return XQINSTJSON_SYNTAX;
  } catch (const std::bad_alloc&) {
    return XQS_NOMEM;
  } catch (const json::exception&) {
    // Text the parser reads but cannot hold (a number out of range) is no
    // JSON this extension takes; no exception leaves the extension.
    return XQINSTJSON_SYNTAX;
  }
  if (!value.is_object() && !value.is_array() && !value.is_string()) return XQINSTJSON_SYNTAX;
  return xqso::fromJsonValue(pool, value, out);
}

XQStatus write(XQInstJsonExt*, XQPool* pool, void* obj, void** out) { return xqso::writeJson(pool, obj, out); }

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqinstjson(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<XQInstJsonExt>(h, "xqinstjson");
  if (!ext) return nullptr;
  ext->parse = parse;
  ext->write = write;
  return &ext->hdr;
}
