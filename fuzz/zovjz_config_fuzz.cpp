// libFuzzer target: the engine utilities' configuration readers and the
// text functions that take outside bytes. The bytes are read as an engine
// configuration file and as a SingleStore configuration file through a memory
// stream, and handed to the line functions, the number conversion, the
// counted-string reader (on a NUL-terminated copy) and the back-tick escaping
// of SQL names. Nothing may be read past the input or written past a buffer;
// what the readers keep comes from a pool emptied after each input.
// Run with -max_len=1048576 so that inputs reach the line and name limits.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine_config.h"
#include "xq/ext.h"
#include "xq/kernel.h"
#include "xqk/host.h"
#include "zovjzutilities.h"

namespace {

struct Setup {
  XQHndlp h;
  XQPool* pool;
};

const Setup& setup() {
  static const Setup s = [] {
    XQHndlp h = xqk::boot();
    xqextent(h);
    xqk::keepLogEvents(false);
    XQPool* pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "config fuzz");
    if (!pool) std::abort();
    return Setup{h, pool};
  }();
  return s;
}

void touch(const char* s) {
  if (s) static_cast<void>(std::strlen(s));
}

// The input as a read-only memory stream; null for no bytes.
std::FILE* streamOf(std::vector<char>& bytes) {
  return bytes.empty() ? nullptr : ::fmemopen(bytes.data(), bytes.size(), "r");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Setup& s = setup();
  // Exactly the input, so that a read past it shows.
  std::vector<char> bytes(data, data + size);

  JzEngineSettings engine{};
  engine.pool = s.pool;
  if (std::FILE* f = streamOf(bytes)) {
    zovjz::loadEngineLines(&engine, f);
    std::fclose(f);
  }
  for (char* t : {engine.homeFolder, engine.logConfigFile, engine.databaseHost, engine.databaseUser,
                  engine.databasePassword, engine.databaseName})
    touch(t);

  JzS2Settings s2{};
  s2.pool = s.pool;
  if (std::FILE* f = streamOf(bytes)) {
    const XQStatus rc = zovjz::loadS2Lines(&s2, f);
    std::fclose(f);
    if (rc == 0 && (!s2.bindAddress || s2.port == 0)) std::abort();
  }
  for (char* t : {s2.bindAddress, s2.sslCa, s2.sslCert, s2.sslKey, s2.sslCapath, s2.sslCipher}) touch(t);

  // The line functions, each on its own NUL-terminated copy.
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  std::vector<char> line = text;
  char* value = utilFindValueToken(line.data());
  char* key = utilFindKeyToken(line.data());
  utilToLower(key);
  touch(key);
  touch(value);
  line = text;
  touch(utilTrimSpaces(line.data()));
  XQStatus status = 0;
  static_cast<void>(utilStringToLong(text.data(), &status));
  line = text;
  int32_t length = 0, end = 0;
  if (const char* got = utilGetString(line.data(), &length, &end)) {
    if (length <= 0 || size_t(end) > size || got + length > line.data() + size) std::abort();
  }

  char escaped[1024];
  int64_t escapedLength = 0;
  if (utilEscapeNameWithBackTicks(reinterpret_cast<const char*>(data), int64_t(size), escaped, sizeof escaped,
                                  &escapedLength) == 0 &&
      (escapedLength < 0 || escapedLength >= int64_t(sizeof escaped) || escaped[escapedLength] != '\0'))
    std::abort();

  xq::slotFn<xq::PoolEmptyFn>(s.pool, xq::POOL_EMPTY)(s.pool);
  return 0;
}
