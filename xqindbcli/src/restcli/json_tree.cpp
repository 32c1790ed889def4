/*
 * Parses JSON text into a linked tree of pool-allocated nodes, finds members in that tree by key,
 * and writes string lists and key=value entries through a JSON writer. jsonParse loads the event
 * extension, fills a JsonParseContext with the callbacks and feeds it the text. The callbacks hang
 * their values onto the tree through jsonAddNodeToTree and share the context's current node and
 * pending key, so a member's name has to arrive before its value. The getters take the chain that
 * jsonParse returns and follow sibling links only.
 */
#include "json_tree.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "xq/ext.h"
#include "xq/kernel.h"
#include "xq/status.h"

namespace {

// Zero-filled memory is part of the contract: jsonCopyNodeStringValue relies on it for its
// terminator. A null pool gives null, which jsonCallbackString reports as XQS_NOMEM.
void* alloc(XQPool* pool, uint64_t bytes) {
  if (!pool) return nullptr;
  return xq::slotFn<xq::PoolAllocFn>(pool, xq::POOL_ALLOC)(pool, bytes, xq::POOL_ZERO_FILL);
}

void release(XQPool* pool, void* block) {
  if (pool && block) xq::slotFn<xq::PoolFreeFn>(pool, xq::POOL_FREE)(pool, block);
}

// Parser answers after which the final feed follows.
constexpr XQStatus kParserEndOfInput = 0x803FC064u;

}  // namespace

extern "C" XQStatus jsonCallbackArrayStart(JsonParseContext* ctx) { return jsonAddNodeToTree(ctx, kJsonArray, nullptr); }
extern "C" XQStatus jsonCallbackObjectStart(JsonParseContext* ctx) {
  return jsonAddNodeToTree(ctx, kJsonObject, nullptr);
}
extern "C" XQStatus jsonCallbackNull(JsonParseContext* ctx) { return jsonAddNodeToTree(ctx, kJsonNull, nullptr); }

extern "C" XQStatus jsonCallbackBoolean(JsonParseContext* ctx, uint32_t value) {
  JsonNode* n = nullptr;
  const XQStatus st = jsonAddNodeToTree(ctx, kJsonBoolean, &n);
  // Only the low byte decides: 0x100 gives 0, 0x101 gives 1.
  if (st == 0) n->value.boolean = (value & 0xFF) != 0 ? 1 : 0;
  return st;
}

extern "C" XQStatus jsonCallbackNumber(JsonParseContext* ctx, const void* text, uint64_t bytes, uint32_t flags) {
  // Read from a bounded copy: the parser's text ends in a NUL, but a caller
  // that breaks that promise must not make the conversion read past it.
  const std::string number(static_cast<const char*>(text), text ? bytes : 0);
  JsonNode* n = nullptr;
  if (flags & 3) {
    const XQStatus st = jsonAddNodeToTree(ctx, kJsonInteger, &n);
    if (st == 0) n->value.integer = std::strtoll(number.c_str(), nullptr, 10);
    return st;
  }
  char* end = nullptr;
  const double v = std::strtod(number.c_str(), &end);
  // The conversion must consume the whole text: "1.5x" stops at the x and is refused. Empty text
  // needs its own test because end then equals the start. Refusing before the node is added leaves
  // the tree and the pending key untouched.
  if (end != number.c_str() + number.size() || number.empty()) return kJsonNumberTrailing;
  const XQStatus st = jsonAddNodeToTree(ctx, kJsonReal, &n);
  if (st == 0) n->value.real = v;
  return st;
}

extern "C" XQStatus jsonCallbackString(JsonParseContext* ctx, const void* text, uint64_t bytes, uint32_t flags) {
  if (!text || bytes == 0) return 0;
  auto* copy = static_cast<char*>(alloc(ctx->pool, bytes + 1));
  if (!copy) return XQS_NOMEM;
  std::memcpy(copy, text, bytes);
  copy[bytes] = '\0';
  // For {"a":"","b":1} the name a is pending, its empty value returns early above, and the name b
  // then finds a still pending. Adding the null node consumes a before b takes its place.
  if (flags & 1) {
    // A name whose value never came (an empty string) stays as a null member.
    if (ctx->pendingKey) {
      const XQStatus st = jsonAddNodeToTree(ctx, kJsonNull, nullptr);
      if (st != 0) {
        release(ctx->pool, copy);
        return st;
      }
    }
    // The pool copy stays here until jsonAddNodeToTree moves it into the next node's key.
    ctx->pendingKey = copy;
    ctx->pendingKeyLength = bytes;
    return 0;
  }
  JsonNode* n = nullptr;
  const XQStatus st = jsonAddNodeToTree(ctx, kJsonString, &n);
  if (st != 0) {
    release(ctx->pool, copy);
    return st;
  }
  n->value.text = copy;
  n->valueLength = bytes;
  return 0;
}

extern "C" XQStatus jsonParse(XQPool* pool, const char* text, uint64_t bytes, JsonNode** first) {
  XQHndlp h = Exported_XQHandle;
  static const char32_t kName[] = U"xqejson";
  auto* ext = h ? reinterpret_cast<XQEJsonEventExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
                      h, reinterpret_cast<const XQChar*>(kName), 7, nullptr))
                : nullptr;
  if (!ext) return XQS_NOMEM;
  // The builder state must start zeroed, because jsonAddNodeToTree takes a null current node to
  // mean that the tree has no root yet.
  JsonParseContext ctx{};
  ctx.arrayStart = jsonCallbackArrayStart;
  ctx.arrayEnd = jsonCallbackArrayEnd;
  ctx.objectStart = jsonCallbackObjectStart;
  ctx.objectEnd = jsonCallbackObjectEnd;
  ctx.null = jsonCallbackNull;
  ctx.boolean = jsonCallbackBoolean;
  ctx.number = jsonCallbackNumber;
  ctx.string = jsonCallbackString;
  ctx.pool = pool;
  XQEJsonEventOptions options{};
  options.encoding = XQ_ENC_UTF8;
  options.flags = 1280;
  options.pool = pool;
  options.context = &ctx;
  XQEJsonEventParser* parser = ext->createEventParser(&ext->base, &options, nullptr, "OQA");
  if (!parser) {
    xq::destroyObject(ext);
    return XQS_UNAVAILABLE;
  }
  XQStatus st;
  do {
    st = parser->feed(parser, text, static_cast<int64_t>(bytes), 0);
  } while (st == XQEJSON_FEED_AGAIN);
  if (st == 0 || st == kParserEndOfInput) {
    // The closing feed passes no text and a last argument of 1. Its status replaces the earlier
    // one, so kParserEndOfInput does not by itself reach the caller.
    st = parser->feed(parser, nullptr, 0, 1);
    // The container itself is skipped: {"a":1} yields the node for a. A scalar root yields null,
    // and so does an empty container, whose kind was changed when it closed.
    if (st == 0) *first = ctx.root ? (ctx.root->kind == kJsonArray || ctx.root->kind == kJsonObject
                                          ? ctx.root->value.child
                                          : nullptr)
                                   : nullptr;
  }
  xq::destroyObject(parser);
  xq::destroyObject(ext);
  return st;
}

extern "C" JsonNode* jsonGetNode(JsonNode* chain, const char* key) {
  if (!key) return nullptr;
  const size_t length = std::strlen(key);
  JsonNode* prefix = nullptr;
  // An exact match wins even when it comes later: for the key "id" in the chain "idx", "id", the
  // first node is only remembered and the second is returned.
  for (JsonNode* n = chain; n; n = n->next) {
    // The length test comes before memcmp so that the comparison stays within the node's key.
    // Array elements have no key and are passed over.
    if (!n->key || n->keyLength < length || std::memcmp(n->key, key, length) != 0) continue;
    if (n->keyLength == length) return n;
    if (!prefix) prefix = n;
  }
  return prefix;
}

extern "C" void jsonGetNodeStringValue(JsonNode* chain, const char* key, const char** text, uint64_t* bytes) {
  const JsonNode* n = jsonGetNode(chain, key);
  // The kind is tested first because text shares its storage with the other value types.
  const bool found = n && n->kind == kJsonString;
  if (text) *text = found ? static_cast<const char*>(n->value.text) : nullptr;
  if (bytes) *bytes = found ? n->valueLength : 0;
}

extern "C" void jsonCopyNodeStringValue(JsonNode* chain, const char* key, XQPool* pool, char** text, uint64_t* bytes) {
  const char* found = nullptr;
  uint64_t length = 0;
  jsonGetNodeStringValue(chain, key, &found, &length);
  char* copy = found ? static_cast<char*>(alloc(pool, length + 1)) : nullptr;
  if (copy) std::memcpy(copy, found, length);  // zero-filled: the NUL is there
  if (text) *text = copy;
  // A failed allocation looks the same to the caller as a missing member: null and 0.
  if (bytes) *bytes = copy ? length : 0;
}

extern "C" XQStatus jsonGetNodeInt64Value(JsonNode* chain, const char* key, int64_t* value) {
  const JsonNode* n = jsonGetNode(chain, key);
  // On this path *value keeps what the caller had in it.
  if (!n || n->kind != kJsonInteger) return XQS_INVALID;
  if (value) *value = n->value.integer;
  return 0;
}

extern "C" XQStatus jsonWriteCharArray(XQEJsonWriter* writer, const char* const* strings, int32_t count) {
  XQStatus st = writer->begin(writer, XQEJSON_ARRAY);
  if (st != 0) return st;
  // Statuses are ORed, so a failed string does not stop the later ones, but it does keep the array
  // from being ended.
  for (int32_t i = 0; i < count; ++i)
    st |= writer->writeString(writer, strings[i], static_cast<int64_t>(std::strlen(strings[i])), 0);
  if (st != 0) return st;
  return writer->end(writer);
}

extern "C" XQStatus jsonWriteMap(XQEJsonWriter* writer, const char* const* entries, int32_t count) {
  XQStatus st = writer->begin(writer, XQEJSON_OBJECT);
  if (st != 0) return st;
  for (int32_t i = 0; i < count; ++i) {
    const char* entry = entries[i];
    const size_t length = std::strlen(entry);
    // The first "=" splits the entry, so "a=b=c" becomes the key "a" with the value "b=c".
    const char* eq = static_cast<const char*>(std::memchr(entry, '=', length));
    if (!eq) return kConfigInvalidOption;
    // This test precedes the one for a missing value, so a lone "=" counts as a missing key.
    if (eq == entry) return kConfigMissingKey;
    if (eq == entry + length - 1) return kConfigMissingValue;
    st |= writer->writeString(writer, entry, eq - entry, 0);
    st |= writer->writeString(writer, eq + 1, static_cast<int64_t>(entry + length - eq - 1), 0);
    if (st != 0) return st;
  }
  return writer->end(writer);
}
