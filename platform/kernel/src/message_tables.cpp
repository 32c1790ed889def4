// Statuses rendered from a loaded message-table module: a test names the
// module and the status base, and base + n renders with message n and its
// argument types. Off until asked for, so other tests' texts stay as they are.
#include <cstdio>
#include <vector>

#include "internal.h"

namespace xqk {

namespace {

// The operations of a message-table handle this renderer uses: word 10.
typedef XQStatus (*GetMessageFn)(void* handle, int32_t id, const XQChar** text, const char** argTypes);
constexpr int kGetMessageWord = 10;

struct Table {
  XQStatus base;
  XQ_EXT_S* record;
};
std::vector<Table>& tables() {
  static std::vector<Table> t;
  return t;
}

std::u32string ascii(const char* s) {
  std::u32string out;
  for (; *s; ++s) out.push_back(static_cast<unsigned char>(*s));
  return out;
}

// Renders the format reading one insert per argument-type code: "i" an int,
// "d" a double, "s" XQChar text, "h" NUL-terminated UTF-8, "fh*" a byte
// length and UTF-8 text (as callers pass "%U.*s"). False when the format's
// conversions and the codes do not agree; nothing is read past the codes.
bool renderTyped(const std::u32string& f, const char* types, va_list ap, std::u32string& out) {
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != U'%') { out.push_back(f[i]); continue; }
    if (++i >= f.size()) return false;
    if (f[i] == U'%') { out.push_back(U'%'); continue; }
    std::string spec = "%";
    while (i < f.size() && !(f[i] == U'd' || f[i] == U'u' || f[i] == U'f' || f[i] == U's'))
      spec.push_back(static_cast<char>(f[i++]));
    if (i >= f.size()) return false;
    const char32_t conv = f[i];
    char buf[128];
    if (types[0] == 'f' && types[1] == 'h' && types[2] == '*') {
      if (conv != U's' || spec != "%U.*") return false;
      const int len = va_arg(ap, int);
      const char* s = va_arg(ap, const char*);
      out += s ? widen(std::string(s, len > 0 ? static_cast<size_t>(len) : 0)) : U"(null)";
      types += 3;
    } else if (*types == 'i' && (conv == U'd' || conv == U'u')) {
      std::snprintf(buf, sizeof buf, conv == U'd' ? "%d" : "%u", va_arg(ap, int));
      out += ascii(buf);
      ++types;
    } else if (*types == 'd' && conv == U'f') {
      std::snprintf(buf, sizeof buf, "%f", va_arg(ap, double));
      out += ascii(buf);
      ++types;
    } else if (*types == 'h' && conv == U's' && spec == "%h") {
      const char* s = va_arg(ap, const char*);
      out += s ? widen(s) : U"(null)";
      ++types;
    } else if (*types == 's' && conv == U's' && spec == "%") {
      const XQChar* s = va_arg(ap, const XQChar*);
      out += s ? fromXQ(s, 0) : U"(null)";
      ++types;
    } else {
      return false;
    }
  }
  return *types == 0;
}

}  // namespace

bool useMessageTable(const std::string& module, XQStatus base) {
  const std::u32string name = widen(module);
  auto load = reinterpret_cast<xq::ExtensionLoadFn>(K().table.slot[xq::K_EXTENSION_LOAD]);
  XQ_EXT_S* rec = load(&K().table, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()),
                       nullptr);
  if (!rec) return false;
  std::lock_guard<std::recursive_mutex> g(K().mu);
  tables().push_back({base, rec});
  return true;
}

void clearMessageTables() {
  std::vector<Table> all;
  {
    std::lock_guard<std::recursive_mutex> g(K().mu);
    all.swap(tables());
  }
  for (const Table& t : all) xq::destroyObject(t.record);
}

void forgetMessageTables() { tables().clear(); }

bool renderFromMessageTable(XQStatus status, va_list ap, std::u32string& out) {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  for (const Table& t : tables()) {
    if (status < t.base || status - t.base > 0xFFF) continue;
    const XQChar* text = nullptr;
    const char* types = nullptr;
    auto get = xq::slotFn<GetMessageFn>(t.record, kGetMessageWord);
    if (get(t.record, static_cast<int32_t>(status - t.base), &text, &types) != 0 || !text) continue;
    va_list copy;
    va_copy(copy, ap);
    std::u32string rendered;
    const bool ok = renderTyped(fromXQ(text, 0), types ? types : "", copy, rendered);
    va_end(copy);
    if (!ok) continue;
    out = std::move(rendered);
    return true;
  }
  return false;
}

}  // namespace xqk
