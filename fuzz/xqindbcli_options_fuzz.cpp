// libFuzzer target: caller text through the in-database adapter's parsers.
// The first byte picks the function: populate, the four getters (with the
// space or ";" separator), the three splitters, the name sanitiser, the
// Spark properties parser, property replacement, or a table name built for
// one of the platform codes; the rest is the text (for property replacement
// and table names it splits at the first 0xFF byte into two texts). Nothing
// is read outside the input, token arrays hold as many entries as their
// count says, and every block a call hands back or keeps is released: the
// kernel's live blocks come back to where they were.
#include <cstdlib>
#include <cstring>
#include <string>

#include "xq/ext.h"
#include "xq/kernel.h"
#include "xqk/host.h"
#include "zovoqacli_dbconopts.h"
#include "zovutil.h"

extern "C" XQ_EXT_S* zovoqacli_dbconopts(XQHndlp h, XQJnl* jnl);

namespace {

struct Setup {
  XQHndlp h;
  DbConOptsExt* ext;
  XQPool* pool;
};

const Setup& setup() {
  static const Setup s = [] {
    XQHndlp h = xqk::boot();
    xqextent(h);
    // Credentials of a domain are not what this target reads.
    xqk::failExtensionLoad("xqident");
    Setup out{h, reinterpret_cast<DbConOptsExt*>(zovoqacli_dbconopts(h, nullptr)),
              xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "fuzz")};
    if (!out.ext || !out.pool) std::abort();
    return out;
  }();
  return s;
}

void release(XQPool* pool, void* block) {
  if (block) xq::slotFn<xq::PoolFreeFn>(pool, xq::POOL_FREE)(pool, block);
}

// A token array: its count entries, each NUL-terminated or null, and for the
// splitters a null entry after the last; then released.
void checkTokens(XQPool* pool, char** tokens, int64_t count, bool terminated) {
  if (!tokens) {
    if (count != 0) std::abort();
    return;
  }
  if (count <= 0) std::abort();
  for (int64_t i = 0; i < count; ++i)
    if (tokens[i]) static_cast<void>(std::strlen(tokens[i]));
  if (terminated && tokens[count] != nullptr) std::abort();
  for (int64_t i = 0; i < count; ++i) release(pool, tokens[i]);
  release(pool, tokens);
}

const char* const* const kAliases[] = {ZOVOQADBCONOPTS_CONN_PASSWORD_OPTIONS, ZOVOQADBCONOPTS_CONN_USERNAME_OPTIONS,
                                       ZOVOQADBCONOPTS_CONN_JDBCURI_OPTIONS, ZOVOQADBCONOPTS_CONN_PORT_OPTIONS};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Setup& s = setup();
  const uint8_t op = data[0];
  // The text alone in a block of its own, so that any read past it is seen.
  const size_t n = size - 1;
  char* text = static_cast<char*>(std::malloc(n ? n : 1));
  if (n) std::memcpy(text, data + 1, n);
  const std::string nts(text, n);  // for the functions that take NUL-terminated text
  const char separator = (op & 0x10) ? ';' : ' ';
  const char* const* aliases = kAliases[(op >> 5) & 3];
  const size_t before = xqk::liveBlocks();
  XQPool* pool = s.pool;
  char* value = nullptr;
  int64_t length = 0, count = 0;
  int32_t number = -1;
  switch (op % 13) {
    case 0: {
      DBConnOpts opts{};
      opts.pool = xq::service<xq::PoolCreateFn>(s.h, xq::K_POOL_CREATE)(s.h, &poolParms, nullptr, "session");
      s.ext->populate(s.ext, &opts, text, int64_t(n));
      // The texts lie on either side of the port.
      for (const OQAText* t = &opts.jdbcProperties; t <= &opts.server; ++t)
        if (t->text && t->text[t->length] != '\0') std::abort();
      for (const OQAText* t = &opts.database; t <= &opts.defaultAuthPlugin; ++t)
        if (t->text && t->text[t->length] != '\0') std::abort();
      xq::destroyObject(opts.pool);
      break;
    }
    case 1:
      s.ext->getStringOption(text, int64_t(n), aliases, &value, &length, pool, separator);
      break;
    case 2:
      s.ext->getJdbcStringProperty(text, int64_t(n), aliases, &value, &length, pool, separator);
      break;
    case 3:
      s.ext->getNumericOption(text, int64_t(n), aliases, &number, pool, separator);
      s.ext->getJdbcNumericProperty(text, int64_t(n), aliases, &number, pool, separator);
      break;
    case 4:
      checkTokens(pool, utilTokenizeString(pool, nts.c_str(), n ? nts[0] : ';', &count), count, true);
      break;
    case 5:
      checkTokens(pool, utilTokenizeString2(pool, nts.c_str(), n ? nts[0] : '/', &count), count, true);
      break;
    case 6:
      checkTokens(pool, utilSplitString(pool, nts.c_str(), ".;/", &count), count, true);
      break;
    case 7:
      checkTokens(pool, utilSanitizeDatabaseObjectNames(pool, nts.c_str(), &count), count, true);
      break;
    case 8:
      checkTokens(pool, utilParseSparkPropertiesFromString(pool, nts.c_str(), &count), count, false);
      break;
    case 9:
    case 10: {
      const size_t cut = nts.find('\xFF');
      const std::string name = cut == std::string::npos ? "ssl" : nts.substr(cut + 1);
      value = utilReplaceProperty(text, int64_t(cut == std::string::npos ? n : cut), name.c_str(), "v", pool);
      if (value) static_cast<void>(std::strlen(value));
      break;
    }
    default: {
      // A table name and, after 0xFF, the session's connection string.
      const size_t cut = nts.find('\xFF');
      const size_t nameLength = cut == std::string::npos ? n : cut;
      DBConnOpts opts{};
      if (cut != std::string::npos) opts.connectionString = {text + cut + 1, int64_t(n - cut - 1)};
      opts.schema = {const_cast<char*>("s"), 1};
      static const int32_t kCodes[] = {3, 4, 5, 8, 9, 2};
      s.ext->genTableName(s.ext, kCodes[(op >> 4) % 6], &opts, pool, text, int64_t(nameLength), &value, &length);
      break;
    }
  }
  // A text handed back is NUL-terminated at its length (property
  // replacement gives no length).
  if (value && op % 13 != 9 && op % 13 != 10 && value[length] != '\0') std::abort();
  release(pool, value);
  std::free(text);
  if (xqk::liveBlocks() != before) std::abort();
  return 0;
}
