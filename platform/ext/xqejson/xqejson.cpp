// Stand-in for the kernel's JSON extension: parse objects that answer "$."
// path queries, and a writer, over nlohmann-json.
#include <nlohmann/json.hpp>

#include <deque>
#include <new>
#include <string>
#include <vector>

#include "xq/log.h"
#include "xq/utf.h"
#include "objects.h"
#include "xqejson.h"
#include "events.h"

namespace {

using nlohmann::json;

struct Parser : XQEJsonParser {
  std::deque<json> roots;            // stable addresses for the root handles
  std::deque<std::u32string> texts;  // texts handed out
  int64_t encoding = XQ_ENC_UTF8;    // of the texts parsed: UTF-8 or ISO-8859-1
};

struct Writer : XQEJsonWriter {
  std::string out;
  // One entry per open container: its kind, whether it has members yet,
  // and, for objects, whether a member name is awaited.
  struct Level {
    int32_t kind;
    bool first;
    bool nameNext;
  };
  std::vector<Level> open;
  bool topDone = false;
};

// Text conversions are the stand-ins' shared ones.
std::u32string widenUtf8(const std::string& s) { return xqso::fromUtf8(s.data(), static_cast<int64_t>(s.size())); }

std::string narrowPath(const XQChar* path) {
  int64_t n = 0;
  while (path && path[n]) ++n;
  return xqso::toUtf8(path, n);
}

// The value at a path, or a status.
XQStatus resolve(const json* root, const XQChar* path, const json** out) {
  *out = nullptr;
  if (!root) return XQS_INVALID;
  const std::string p = narrowPath(path);
  if (p.empty() || p[0] != '$') return XQEJSON_BAD_PATH;
  const json* v = root;
  size_t i = 1;
  while (i < p.size()) {
    if (p[i] == '.') {
      const size_t start = ++i;
      while (i < p.size() && p[i] != '.' && p[i] != '[') ++i;
      if (i == start) return XQEJSON_BAD_PATH;
      if (!v->is_object()) return XQEJSON_ABSENT;
      auto it = v->find(p.substr(start, i - start));
      if (it == v->end()) return XQEJSON_ABSENT;
      v = &*it;
    } else if (p[i] == '[') {
      const size_t close = p.find(']', i);
      if (close == std::string::npos || close == i + 1) return XQEJSON_BAD_PATH;
      size_t index = 0;
      for (size_t k = i + 1; k < close; ++k) {
        if (p[k] < '0' || p[k] > '9') return XQEJSON_BAD_PATH;
        index = index * 10 + static_cast<size_t>(p[k] - '0');
      }
      if (!v->is_array() || index >= v->size()) return XQEJSON_ABSENT;
      v = &(*v)[index];
      i = close + 1;
    } else {
      return XQEJSON_BAD_PATH;
    }
  }
  *out = v;
  return 0;
}

XQStatus parserDestroy(void* p) {
  delete static_cast<Parser*>(p);
  return 0;
}

XQStatus parserParse(XQEJsonParser* p, const char* text, int64_t bytes, int64_t, void** root) {
  if (!p || !root || bytes < 0 || (bytes > 0 && !text)) return XQS_INVALID;
  *root = nullptr;
  auto* self = static_cast<Parser*>(p);
  std::string widened;
  if (self->encoding == XQ_ENC_LATIN1) {
    for (int64_t i = 0; i < bytes; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c < 0x80) {
        widened += static_cast<char>(c);
      } else {
        widened += static_cast<char>(0xC0 | (c >> 6));
        widened += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    text = widened.data();
    bytes = static_cast<int64_t>(widened.size());
  }
  json doc = json::parse(text, text + bytes, nullptr, false);
  if (doc.is_discarded()) return XQEJSON_SYNTAX;
  self->roots.push_back(std::move(doc));
  *root = &self->roots.back();
  return 0;
}

XQStatus parserFindString(XQEJsonParser* p, void* root, const XQChar* path, const XQChar** text, int64_t* length) {
  if (!p || !text || !length) return XQS_INVALID;
  *text = nullptr;
  *length = 0;
  const json* v = nullptr;
  if (XQStatus st = resolve(static_cast<const json*>(root), path, &v)) return st;
  if (!v->is_string()) return XQEJSON_WRONG_KIND;
  auto* self = static_cast<Parser*>(p);
  self->texts.push_back(widenUtf8(v->get_ref<const std::string&>()));
  *text = reinterpret_cast<const XQChar*>(self->texts.back().c_str());
  *length = static_cast<int64_t>(self->texts.back().size());
  return 0;
}

XQStatus parserFindInteger(XQEJsonParser* p, void* root, const XQChar* path, int64_t* value) {
  if (!p || !value) return XQS_INVALID;
  *value = 0;
  const json* v = nullptr;
  if (XQStatus st = resolve(static_cast<const json*>(root), path, &v)) return st;
  if (v->is_number_integer()) {
    *value = v->is_number_unsigned() ? static_cast<int64_t>(v->get<uint64_t>()) : v->get<int64_t>();
    return 0;
  }
  if (v->is_number_float()) {
    const double d = v->get<double>();
    if (d == static_cast<double>(static_cast<int64_t>(d))) {
      *value = static_cast<int64_t>(d);
      return 0;
    }
  }
  return XQEJSON_WRONG_KIND;
}

XQStatus parserFindBoolean(XQEJsonParser* p, void* root, const XQChar* path, uint8_t* value) {
  if (!p || !value) return XQS_INVALID;
  *value = 0;
  const json* v = nullptr;
  if (XQStatus st = resolve(static_cast<const json*>(root), path, &v)) return st;
  if (!v->is_boolean()) return XQEJSON_WRONG_KIND;
  *value = v->get<bool>() ? 1 : 0;
  return 0;
}

XQStatus createParseObject(XQEJsonExt*, const XQEJsonParseAttrs* attrs, XQEJsonParser** out, XQJnl*) {
  if (!out) return XQS_INVALID;
  *out = nullptr;
  if (!attrs || (attrs->encoding != XQ_ENC_UTF8 && attrs->encoding != XQ_ENC_LATIN1)) return XQS_INVALID;
  auto* p = new (std::nothrow) Parser();
  if (!p) return XQS_NOMEM;
  p->encoding = attrs->encoding;
  p->eyecatcher = XQ_EYECATCHER;
  p->name = "xqejson parse object";
  p->destroy = parserDestroy;
  p->parse = parserParse;
  p->findString = parserFindString;
  p->findInteger = parserFindInteger;
  p->findBoolean = parserFindBoolean;
  *out = p;
  return 0;
}

// ----------------------------------------------------------------- writer

XQStatus writerDestroy(void* w) {
  delete static_cast<Writer*>(w);
  return 0;
}

// Writes what comes before a value; isName: the value is a member name.
XQStatus beforeValue(Writer* w, bool isName) {
  if (w->open.empty()) return w->topDone ? XQEJSON_NESTING : 0;
  Writer::Level& top = w->open.back();
  if (top.kind == XQEJSON_OBJECT) {
    if (top.nameNext != isName) return XQEJSON_NESTING;
    if (isName) {
      if (!top.first) w->out += ',';
      top.first = false;
    } else {
      w->out += ':';
    }
    top.nameNext = !isName;
    return 0;
  }
  if (isName) return XQEJSON_NESTING;
  if (!top.first) w->out += ',';
  top.first = false;
  return 0;
}

void afterValue(Writer* w) {
  if (w->open.empty()) w->topDone = true;
}

XQStatus writerBegin(XQEJsonWriter* wp, int32_t kind) {
  auto* w = static_cast<Writer*>(wp);
  if (kind != XQEJSON_OBJECT && kind != XQEJSON_ARRAY) return XQS_INVALID;
  if (XQStatus st = beforeValue(w, false)) return st;
  w->out += kind == XQEJSON_OBJECT ? '{' : '[';
  w->open.push_back({kind, true, true});
  return 0;
}

XQStatus writerEnd(XQEJsonWriter* wp) {
  auto* w = static_cast<Writer*>(wp);
  if (w->open.empty()) return XQEJSON_NESTING;
  const Writer::Level top = w->open.back();
  if (top.kind == XQEJSON_OBJECT && !top.nameNext) return XQEJSON_NESTING;  // a name without its value
  w->out += top.kind == XQEJSON_OBJECT ? '}' : ']';
  w->open.pop_back();
  afterValue(w);
  return 0;
}

XQStatus writerString(XQEJsonWriter* wp, const char* text, int64_t bytes, int64_t) {
  auto* w = static_cast<Writer*>(wp);
  if (bytes < 0 || (bytes > 0 && !text)) return XQS_INVALID;
  const bool isName = !w->open.empty() && w->open.back().kind == XQEJSON_OBJECT && w->open.back().nameNext;
  if (XQStatus st = beforeValue(w, isName)) return st;
  w->out += json(std::string(text ? text : "", static_cast<size_t>(bytes)))
                .dump(-1, ' ', false, json::error_handler_t::replace);
  afterValue(w);
  return 0;
}

XQStatus writerInteger(XQEJsonWriter* wp, int64_t value, int64_t) {
  auto* w = static_cast<Writer*>(wp);
  if (XQStatus st = beforeValue(w, false)) return st;
  w->out += std::to_string(value);
  afterValue(w);
  return 0;
}

XQStatus writerText(XQEJsonWriter* wp, const char** text, int64_t* bytes) {
  auto* w = static_cast<Writer*>(wp);
  if (!text || !bytes) return XQS_INVALID;
  *text = w->out.c_str();
  *bytes = static_cast<int64_t>(w->out.size());
  return 0;
}

XQStatus createWriter(XQEJsonExt*, const XQEJsonWriterParms* parms, XQEJsonWriter** out, XQJnl*) {
  if (!out) return XQS_INVALID;
  *out = nullptr;
  if (!parms || parms->inputEncoding != XQ_ENC_UTF8 || parms->outputEncoding != XQ_ENC_UTF8) return XQS_INVALID;
  auto* w = new (std::nothrow) Writer();
  if (!w) return XQS_NOMEM;
  if (parms->capacity > 0) w->out.reserve(static_cast<size_t>(parms->capacity));
  w->eyecatcher = XQ_EYECATCHER;
  w->name = "xqejson writer";
  w->destroy = writerDestroy;
  w->begin = writerBegin;
  w->end = writerEnd;
  w->writeString = writerString;
  w->writeInteger = writerInteger;
  w->text = writerText;
  *out = w;
  return 0;
}

XQStatus destroyExtension(void* p) {
  auto* ext = static_cast<XQEJsonEventExt*>(p);
  delete ext;
  return 0;
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqejson(XQHndlp h, XQJnl*) {
  auto* full = new (std::nothrow) XQEJsonEventExt();
  if (!full) return nullptr;
  full->createEventParser = xqejsonCreateEventParser;
  XQEJsonExt* ext = &full->base;
  ext->hdr.eyecatcher = XQ_EYECATCHER;
  ext->hdr.name = "xqejson";
  ext->hdr.getReqVersion = xqGetReqVersion;
  ext->hdr.getVersion = xqGetModuleVersion;
  ext->hdr.parent = h;
  ext->hdr.realDestroy = destroyExtension;
  ext->createParseObject = createParseObject;
  ext->createWriter = createWriter;
  return &ext->hdr;
}
