// The token reply's tree over arbitrary reply text. The first byte chooses
// how the rest becomes XQChar text: one character per byte, or the bytes
// taken four at a time as characters of any value. A tree that comes back
// must be well formed: the root has no parent and holds the pool, every
// child's parent is its container, kinds are 1 to 9, and closed empty
// containers have no children. A failure leaves no pool behind.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/xqufs_adls_reply_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/xqufs_adls_reply_fuzz
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "adls_json.h"
#include "xq/ext.h"
#include "xqk/host.h"

namespace {

struct Env {
  XQHndlp h = nullptr;
  XQ_EXT_S* json = nullptr;
};

Env& env() {
  static Env e = [] {
    Env v;
    v.h = xqk::boot();
    xqextent(v.h);
    const std::u32string name = U"xqejson";
    v.json = xq::service<xq::ExtensionLoadFn>(v.h, xq::K_EXTENSION_LOAD)(
        v.h, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()), nullptr);
    if (!v.json) std::abort();
    return v;
  }();
  return e;
}

void check(const JsonNode* root) {
  if (!root || root->parent || !root->pool) std::abort();
  // Depth-first without recursion: the tree may be deep.
  std::vector<const JsonNode*> todo{root};
  while (!todo.empty()) {
    const JsonNode* n = todo.back();
    todo.pop_back();
    if (n->kind < 1 || n->kind > 9) std::abort();
    const bool container = n->kind == kJsonArray || n->kind == kJsonObject;
    if ((n->kind == kJsonEmptyArray || n->kind == kJsonEmptyObject) && n->value.child) std::abort();
    if (container) {
      if (!n->value.child) std::abort();  // an open container would have closed empty
      for (const JsonNode* c = n->value.child; c; c = c->next) {
        if (c->parent != n) std::abort();
        if (n->kind == kJsonArray && c->key) std::abort();
        todo.push_back(c);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Env& e = env();
  if (size == 0) return 0;
  std::u32string text;
  if (data[0] & 1) {
    for (size_t i = 1; i + 4 <= size; i += 4) {
      uint32_t c;
      std::memcpy(&c, data + i, 4);
      text += static_cast<char32_t>(c);
    }
  } else {
    for (size_t i = 1; i < size; ++i) text += static_cast<char32_t>(data[i]);
  }
  const size_t pools = xqk::livePools();
  JsonNode* root = nullptr;
  const XQStatus st = jsonParse(e.json, nullptr, text.data(), text.size() * 4, &root);
  if (st == 0) {
    check(root);
    xq::destroyObject(root->pool);
  } else if (root) {
    std::abort();
  }
  if (xqk::livePools() != pools) std::abort();
  return 0;
}
