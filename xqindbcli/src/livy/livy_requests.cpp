/*
 * Builds the two bodies the Livy client sends: the JSON members that start a session and the form
 * that asks for an access token. For the session request each resource is resolved in turn from
 * the session's own value, its Spark property and a default, and is written straight into the
 * caller's JSON writer. The session's property array is shared state: it is read for those
 * fallbacks, may grow by a driver-cores entry, and is then written as conf, so conf has to come
 * last. The token form takes each value through transcoding and percent-encoding and hands the
 * joined text back in the caller's pool.
 */
#include "livy_requests.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "xq/ext.h"
#include "xq/kernel.h"
#include "xq/status.h"
#include "json_tree.h"
#include "xqeuri.h"
#include "zovutil.h"

namespace {

// The value of the first property "name=value", or null.
const char* propertyValue(const OQASession* s, std::string_view name) {
  // strncmp stops at a terminator, so the character after the name is read only when the whole
  // name matched. Requiring '=' there keeps a longer name with the same beginning, such as
  // "spark.driver.coresMax=4", from answering for "spark.driver.cores".
  for (int64_t i = 0; i < s->sparkPropertyCount; ++i) {
    const char* p = s->sparkProperties ? s->sparkProperties[i] : nullptr;
    if (p && std::strncmp(p, name.data(), name.size()) == 0 && p[name.size()] == '=') return p + name.size() + 1;
  }
  return nullptr;
}

// The session's count when above 0, else the property's base-10 integer
// (empty, not a number or out of range: 0); at least 1.
int32_t countOrProperty(const OQASession* s, int32_t given, std::string_view property) {
  // Held in 64 bits so that the parsed number can be range-checked before it is narrowed.
  int64_t v = given;
  if (v <= 0) {
    v = 0;
    if (const char* text = propertyValue(s, property); text && *text) {
      char* end = nullptr;
      errno = 0;
      // strtol reports overflow only through errno and never clears it, hence the reset before the
      // call. Text without digits leaves end at the start, and v stays 0. The range test matters
      // where long is 64 bits wide: 3000000000 parses without an error but does not fit the
      // result.
      const long n = std::strtol(text, &end, 10);
      if (errno == 0 && end != text && n >= INT32_MIN && n <= INT32_MAX) v = n;
    }
  }
  // Zero and negative properties end here too: "0" and "-2" both become 1.
  return v < 1 ? 1 : static_cast<int32_t>(v);
}

// A session value counts whole gigabytes, so 4 becomes "4G". A property is passed on exactly as
// written, so "512m" keeps its own unit, and the default is 1G.
std::string memoryOrProperty(const OQASession* s, int32_t given, std::string_view property) {
  if (given > 0) return std::to_string(given) + "G";
  if (const char* text = propertyValue(s, property); text && *text) return text;
  return "1G";
}

XQStatus writeString(XQEJsonWriter* w, std::string_view text) {
  return w->writeString(w, text.data(), static_cast<int64_t>(text.size()), 0);
}

// A member is two writes in a row, name then value. When the name fails, the value is not
// attempted, and the first status is returned.
XQStatus writeMember(XQEJsonWriter* w, std::string_view name, std::string_view value) {
  XQStatus st = writeString(w, name);
  return st != 0 ? st : writeString(w, value);
}

XQStatus writeMember(XQEJsonWriter* w, std::string_view name, int64_t value) {
  XQStatus st = writeString(w, name);
  return st != 0 ? st : w->writeInteger(w, value, 0);
}

// Appends "spark.driver.cores=<cores>" to the session's properties unless
// one of them names the driver cores.
XQStatus keepDriverCores(OQASession* s, int32_t cores) {
  static constexpr std::string_view kName = "spark.driver.cores";
  // An entry already present is left alone. This also covers the entry appended by an earlier
  // start, so repeated starts of one session do not pile up copies.
  for (int64_t i = 0; i < s->sparkPropertyCount; ++i)
    if (s->sparkProperties[i] && std::strncmp(s->sparkProperties[i], kName.data(), kName.size()) == 0) return 0;
  const std::string entry = std::string(kName) + "=" + std::to_string(cores);
  // The entry is allocated from the session's pool because the property array keeps pointing at it
  // after this call. The extra zero-filled byte is its terminator.
  auto* copy = static_cast<char*>(
      xq::slotFn<xq::PoolAllocFn>(s->pool, xq::POOL_ALLOC)(s->pool, entry.size() + 1, xq::POOL_ZERO_FILL));
  if (!copy) return XQS_NOMEM;
  std::memcpy(copy, entry.data(), entry.size());
  const size_t bytes = static_cast<size_t>(s->sparkPropertyCount + 1) * sizeof(char*);
  auto** grown = static_cast<char**>(
      s->sparkProperties ? xq::slotFn<xq::PoolReallocFn>(s->pool, xq::POOL_REALLOC)(s->pool, s->sparkProperties, bytes, 0)
                         : xq::slotFn<xq::PoolAllocFn>(s->pool, xq::POOL_ALLOC)(s->pool, bytes, xq::POOL_ZERO_FILL));
  if (!grown) {
    // The session's array pointer and count are changed only after both allocations have
    // succeeded, so the entry's copy is the one thing to give back here.
    xq::slotFn<xq::PoolFreeFn>(s->pool, xq::POOL_FREE)(s->pool, copy);
    return XQS_NOMEM;
  }
  // The count still has its old value, which is the index of the new last slot. With 2 properties
  // the entry goes to index 2 and the count becomes 3.
  grown[s->sparkPropertyCount] = copy;
  s->sparkProperties = grown;
  ++s->sparkPropertyCount;
  return 0;
}

}  // namespace

XQStatus createStartSessionRequestData(OQASession* s, XQEJsonWriter* w) {
  char* uuid = nullptr;
  int64_t uuidLength = 0;
  XQStatus st = utilGetUUID(s->pool, &uuid, &uuidLength, 1);
  if (st != 0) return st;
  const std::string name = "ZOV Ramjet Pack (" + std::string(uuid, static_cast<size_t>(uuidLength)) + ")";
  // The name has its own copy of the characters by now, so the UUID need not stay in the session's
  // pool.
  xq::slotFn<xq::PoolFreeFn>(s->pool, xq::POOL_FREE)(s->pool, uuid);
  // Resolved once because the same number goes into the request member and into the property that
  // keepDriverCores may add.
  const int32_t driverCores = countOrProperty(s, s->driverCores, "spark.driver.cores");
  // The chain stops at the first non-zero status and leaves it in st. Members go to the writer as
  // they are produced, so a failure leaves a partly written object that must not be sent.
  if ((st = writeMember(w, "heartbeatTimeoutInSecond", 300)) || (st = writeMember(w, "name", name)) ||
      (st = writeMember(w, "kind", "scala")) || (st = writeMember(w, "driverCores", driverCores)) ||
      (st = writeMember(w, "executorCores", countOrProperty(s, s->executorCores, "spark.executor.cores"))) ||
      (st = writeMember(w, "numExecutors", countOrProperty(s, s->executors, "spark.executor.instances"))) ||
      (st = writeMember(w, "driverMemory", memoryOrProperty(s, s->driverMemory, "spark.driver.memory"))) ||
      (st = writeMember(w, "executorMemory", memoryOrProperty(s, s->executorMemory, "spark.executor.memory"))))
    return st;
  if (s->proxyUser && *s->proxyUser && (st = writeMember(w, "proxyUser", s->proxyUser))) return st;
  if (s->queue && *s->queue && (st = writeMember(w, "queue", s->queue))) return st;
  // The entry carries the driver cores the request asks for, so that the
  // two never contradict each other.
  if ((st = keepDriverCores(s, driverCores))) return st;
  // This reads the pointer and count again after keepDriverCores, which may have replaced the
  // array.
  if (s->sparkPropertyCount > 0) {
    if ((st = writeString(w, "conf"))) return st;
    st = jsonWriteMap(w, s->sparkProperties, static_cast<int32_t>(s->sparkPropertyCount));
  }
  return st;
}

XQStatus azureTokenForm(OQASession* s, const char* secret, int64_t secretLength, XQPool* pool, char** form,
                        int64_t* formLength, XQJnl* jnl) {
  *form = nullptr;
  *formLength = 0;
  XQHndlp h = Exported_XQHandle;
  // The length 6 in the load call counts the characters of this name without its terminator, so
  // the two must change together.
  static const char32_t kName[] = U"xqeuri";
  auto* uri = h ? reinterpret_cast<XQEUriExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
                      h, reinterpret_cast<const XQChar*>(kName), 6, jnl))
                : nullptr;
  if (!uri) return XQS_UNAVAILABLE;
  const DBConnOpts* opts = s->dbConnection;
  // A null text becomes an empty view and its length field is not consulted. The field is still
  // sent, with nothing after its '='.
  const std::string_view values[] = {
      {s->user.text ? s->user.text : "", s->user.text ? static_cast<size_t>(s->user.length) : 0},
      {opts && opts->authScope.text ? opts->authScope.text : "",
       opts && opts->authScope.text ? static_cast<size_t>(opts->authScope.length) : 0},
      {secret ? secret : "", secret ? static_cast<size_t>(secretLength) : 0}};
  // The separators belong to the names and are appended unencoded, while the values pass through
  // the encoder.
  const char* names[] = {"client_id=", "&scope=", "&client_secret="};
  std::string text;
  XQStatus st = 0;
  for (int i = 0; i < 3 && st == 0; ++i) {
    XQChar* wide = nullptr;
    int64_t chars = 0;
    st = utilTranscodeCharToXQCharNTS(pool, values[i].data(), static_cast<int64_t>(values[i].size()), &wide, &chars);
    XQChar* encoded = nullptr;
    int64_t encodedChars = 0;
    if (st == 0) st = uri->encode(uri, pool, wide, chars, nullptr, 0, &encoded, &encodedChars, jnl);
    // The wide copy may hold the secret, so it is overwritten before its memory returns to the
    // pool, whether or not the encoding succeeded.
    if (wide) {
      std::memset(wide, 0, static_cast<size_t>(chars) * sizeof(XQChar));
      xq::slotFn<xq::PoolFreeFn>(pool, xq::POOL_FREE)(pool, wide);
    }
    // The name is appended even after a failure. That does no harm, because the text is copied out
    // only when st is still 0.
    text += names[i];
    // The encoded text is ASCII.
    for (int64_t c = 0; st == 0 && c < encodedChars; ++c) text += static_cast<char>(encoded[c]);
    if (encoded) {
      std::memset(encoded, 0, static_cast<size_t>(encodedChars) * sizeof(XQChar));
      xq::slotFn<xq::PoolFreeFn>(pool, xq::POOL_FREE)(pool, encoded);
    }
  }
  text += "&grant_type=client_credentials";
  // Encoding is finished here, and this one release serves both the success and the failure path.
  xq::destroyObject(uri);
  if (st == 0) {
    // The zero-filled extra byte terminates the form, and the length handed out does not count it.
    auto* out = static_cast<char*>(xq::slotFn<xq::PoolAllocFn>(pool, xq::POOL_ALLOC)(pool, text.size() + 1, xq::POOL_ZERO_FILL));
    if (!out) st = XQS_NOMEM;
    if (out) {
      std::memcpy(out, text.data(), text.size());
      *form = out;
      *formLength = static_cast<int64_t>(text.size());
    }
  }
  std::memset(text.data(), 0, text.size());
  return st;
}
