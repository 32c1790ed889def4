// Stand-in for the kernel's format extension: the numeric formats BEST, F,
// COMMA and "$", rendered with the C library's conversions.
#include "xqefmt.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "fault_option.h"
#include "objects.h"
#include "services.h"
#include "xq/kernel.h"
#include "xq/status.h"

namespace {

// Finds numeric formats by name and renders doubles into the caller's wide-character buffer. The
// exported xqefmt builds a plain or a table-shaped extension record, and the lookups of both lead
// to find, which returns a Format owned by the record's State and reused for the same name. The
// caller sets value, width and decimals on that object and calls its render pointer, which picks a
// conversion by Kind and fits the text to the width. Each record also hands out services objects
// of its own shape.
enum class Kind { best, fixed, comma, dollar };

struct Format : XQFormatObj {
  Kind kind;
};

// Both record shapes carry the same state behind their header.
struct State {
  std::map<std::string, std::unique_ptr<Format>> formats;
};

struct PlainExt : XQEfmtExt {
  State state;
};
struct TableExt : XQEfmtTableExt {
  State state;
};

// The shortest %g text of v that fits the width, in the kernel's exponent form ("1.5E10").
std::string best(double v, int width) {
  std::string text;
  // Precision drops by one digit until the text fits: 1/3 in width 8 goes from 0.33333333 through
  // 0.3333333 to 0.333333. If even one digit is too long, that text is returned and render
  // replaces it with asterisks.
  for (int digits = width > 0 ? width : 1; digits >= 1; --digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*G", digits, v);
    text = buf;
    const auto e = text.find('E');
    if (e != std::string::npos) {
      std::string exp = text.substr(e + 1);
      const bool negative = exp[0] == '-';
      // Strips the sign and leading zeros of the exponent, so 1.5E+10 becomes 1.5E10 and 1E-05
      // becomes 1E-5.
      exp.erase(0, exp.find_first_not_of("+-0"));
      text = text.substr(0, e) + "E" + (negative ? "-" : "") + (exp.empty() ? "0" : exp);
    }
    if (int(text.size()) <= width) break;
  }
  return text;
}

std::string fixed(double v, int decimals) {
  char buf[400];
  // The largest double has 309 integer digits; with a sign, a point and the 30 decimals render
  // allows, that still fits the buffer.
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// Fixed text with a comma between each group of three integer digits.
std::string comma(double v, int decimals) {
  std::string text = fixed(v, decimals);
  const size_t start = text[0] == '-' ? 1 : 0;
  size_t end = text.find('.');
  if (end == std::string::npos) end = text.size();
  // Working from the right keeps the positions still to be visited valid. 1234567.89 gets commas
  // at 4 and then 1, giving 1,234,567.89; start keeps a comma from following the minus sign of
  // -123.
  for (size_t at = end; at > start + 3; at -= 3) text.insert(at - 3, ",");
  return text;
}

XQStatus render(XQFormatObj* obj, XQJnl*) {
  auto* f = static_cast<Format*>(obj);
  if (!f->value || f->valueSize != 8 || !f->out || f->outCapacity < 0) return XQS_INVALID;
  double v;
  std::memcpy(&v, f->value, sizeof v);
  const int width = f->width > 0 ? f->width : 12;
  const int decimals = f->decimals > 0 ? std::min(f->decimals, 30) : 0;
  std::string text;
  if (std::isnan(v)) {
    text = ".";
  } else {
    switch (f->kind) {
      // The "$" format shares the conversion of BEST and adds no currency sign.
      case Kind::best:
      case Kind::dollar:
        text = best(v, width);
        break;
      case Kind::fixed:
        text = fixed(v, decimals);
        break;
      case Kind::comma:
        text = comma(v, decimals);
        break;
    }
  }
  // A number too wide is replaced by asterisks over the full width instead of being cut, which
  // would show a wrong value.
  if (int(text.size()) > width) text.assign(size_t(width), '*');
  text.insert(0, size_t(width) - text.size(), ' ');
  // A width beyond the buffer loses leading blanks, never the text.
  if (int(text.size()) > f->outCapacity) text.erase(0, text.size() - size_t(f->outCapacity));
  const int n = int(text.size());
  for (int i = 0; i < n; ++i) f->out[i] = XQChar(static_cast<unsigned char>(text[size_t(i)]));
  f->outLength = n;
  return 0;
}

XQFormatObj* find(State& s, const XQChar* name, int64_t length, int64_t lookup) {
  if (!name || length <= 0 || length > 32 || lookup != XQEFMT_LOOKUP_NUMERIC) return nullptr;
  std::string key;
  for (int64_t i = 0; i < length; ++i) {
    if (name[i] > 0x7F) return nullptr;
    key += char(std::toupper(int(name[i])));
  }
  static const std::map<std::string, Kind> kKinds = {
      {"BEST", Kind::best}, {"F", Kind::fixed}, {"COMMA", Kind::comma}, {"$", Kind::dollar}};
  auto kind = kKinds.find(key);
  if (kind == kKinds.end()) return nullptr;
  std::unique_ptr<Format>& f = s.formats[key];
  // Lookups in either letter case share one object, so width, decimals and value set by an earlier
  // user remain on it. An entry left empty by a failed allocation is tried again here.
  if (!f) {
    f.reset(new (std::nothrow) Format());
    if (!f) return nullptr;
    f->hdr.eyecatcher = XQ_EYECATCHER;
    f->kind = kind->second;
    f->render = render;
  }
  return f.get();
}

XQFormatObj* findPlain(void* ext, const XQChar* name, int64_t length, XQLocale*, int64_t lookup, XQJnl*) {
  return find(static_cast<PlainExt*>(ext)->state, name, length, lookup);
}
XQFormatObj* findTable(void* ext, const XQChar* name, int64_t length, XQLocale*, int64_t lookup, XQJnl*) {
  return find(static_cast<TableExt*>(ext)->state, name, length, lookup);
}
XQFmtServices* servicesPlain(void*) { return xqefmtMakeServices(false); }
XQFmtServices* servicesTable(void*) { return xqefmtMakeServices(true); }
const XQEfmtOps kTableOps = {findTable, servicesTable};

}  // namespace

// Tests ask for the "XQFM" record with the kernel option XQEFMT.TABLE_RECORD set to 1.
extern "C" XQ_EXPORT XQ_EXT_S* xqefmt(XQHndlp h, XQJnl*) {
  if (xqso::optionIsOne(h, U"XQEFMT.TABLE_RECORD")) {
    auto* ext = new (std::nothrow) TableExt();
    if (!ext) return nullptr;
    std::memcpy(ext->mark, XQEFMT_TABLE_MARK, sizeof ext->mark);
    ext->ops = &kTableOps;
    ext->parent = h;
    // The record was made with new as a TableExt, so it must be deleted as that type for its State
    // and formats to go with it.
    ext->realDestroy = [](void* p) -> XQStatus {
      delete static_cast<TableExt*>(p);
      return 0;
    };
    return reinterpret_cast<XQ_EXT_S*>(static_cast<XQEfmtTableExt*>(ext));
  }
  auto* ext = xqso::newExtension<PlainExt>(h, "xqefmt");
  if (!ext) return nullptr;
  ext->findFormat = findPlain;
  ext->getServices = servicesPlain;
  return &ext->hdr;
}
