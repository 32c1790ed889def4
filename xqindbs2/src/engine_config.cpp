// The engine utilities' readers of the engine configuration file and the
// SingleStore configuration file: key=value lines, comments, and the
// defaults the engine relies on.
#include "engine_config.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "oqa_module.h"
#include "util_pool.h"
#include "xq/log.h"
#include "xq/status.h"
#include "xq/utf8field.h"

using namespace xq;

namespace {

constexpr XQStatus kNoMemoryForPath = 0x9AFFD80B;
constexpr XQStatus kNotOpened = 0x9AFFD80C;
constexpr XQStatus kParentStep = 0x9AFFD80D;
constexpr XQStatus kBadSetting = 0x9AFFD80E;
constexpr XQStatus kNotNumber = 0x9AFFD90B;
constexpr XQStatus kS2NoPath = 0x9AFFD993;
constexpr XQStatus kS2NotOpened = 0x9AFFD994;
constexpr XQStatus kS2Incomplete = 0x9AFFD995;

// Used only in the journal note when the current folder cannot be had; the path that is opened is
// built from kDefaultConfigTail.
constexpr char kDefaultConfig[] = "conf/zovjz.cfg";
constexpr char kDefaultConfigTail[] = "/conf/zovjz.cfg";
constexpr char kServerHome[] = "/opt/zov/jz/home";
constexpr int32_t kDefaultPort = 3306;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool hasParentStep(const char* path) {
  return xqzsu8IndexText(path, int64_t(std::strlen(path)), "..", 2, 20) >= 0;
}

// A copy of the process's current folder (malloc), or null with errno set.
char* currentFolder() { return ::getcwd(nullptr, 0); }

}  // namespace

namespace zovjz {

bool readConfigLine(std::FILE* file, char (&line)[kConfigLineBytes], bool* tooLong) {
  *tooLong = false;
  size_t n = 0;
  int c;
  while ((c = std::getc(file)) != EOF && c != '\n') {
    // One byte stays free for the terminator, so at most 1023 are kept. Reading still runs on to
    // the newline, so the next call starts on a fresh line.
    if (n + 1 < kConfigLineBytes) line[n++] = char(c);
    else *tooLong = true;
  }
  line[n] = '\0';
  // A blank line returns true with empty text, and so does a last line that ends without a
  // newline; false needs the end of the file with nothing read.
  return c != EOF || n > 0 || *tooLong;
}

// The value must be found first, because utilFindKeyToken overwrites the "=" that
// utilFindValueToken looks for. Both results point into the caller's line: " Database.Port = 3307"
// gives "database.port" and "3307".
bool splitConfigLine(char* line, char** key, char** value) {
  *value = utilFindValueToken(line);
  *key = utilFindKeyToken(line);
  // A key that starts with "#", "-" or "/" marks a comment. An empty value skips the line too, so
  // "database.port=" leaves the setting as it was.
  if (!*key || !**key || std::strchr("#-/", **key) || !*value || !**value) return false;
  utilToLower(*key);
  return true;
}

// Values are copied into the pool because key and value point into the line buffer, which the next
// read overwrites. When a key is repeated, the later line wins.
void loadEngineLines(JzEngineSettings* s, std::FILE* file) {
  char line[kConfigLineBytes];
  bool tooLong = false;
  while (readConfigLine(file, line, &tooLong)) {
    if (tooLong) {
      // The whole line is left out, so that no piece of it becomes a setting;
      // the note names only what stands before its first "=", if anything.
      char* cut = std::strchr(line, '=');
      if (cut) *cut = '\0';
      oqa::journal(s->journal, XQ_SEV_WARNING, kBadSetting, cut ? utilTrimSpaces(line) : "");
      continue;
    }
    char *key, *value;
    if (!splitConfigLine(line, &key, &value)) continue;
    XQStatus rc = 0;
    if (std::strcmp(key, "maximum.memory") == 0) {
      s->maximumMemory = utilStringToLong(value, &rc);
    } else if (std::strcmp(key, "database.port") == 0) {
      const int64_t port = utilStringToLong(value, &rc);
      // A number beyond 32 bits is no port rather than some other port.
      if (rc == 0 && (port < INT32_MIN || port > INT32_MAX)) rc = kNotNumber;
      // Zero stands for "not set": applyEngineDefaults turns it into kDefaultPort, so a port that
      // cannot be read ends up as 3306.
      s->databasePort = rc == 0 ? int32_t(port) : 0;
    } else if (std::strcmp(key, "database.host") == 0) {
      s->databaseHost = utilCopyCharToXQMemory(value, s->pool);
    } else if (std::strcmp(key, "database.user") == 0) {
      s->databaseUser = utilCopyCharToXQMemory(value, s->pool);
    } else if (std::strcmp(key, "database.password") == 0) {
      s->databasePassword = utilCopyCharToXQMemory(value, s->pool);
    } else if (std::strcmp(key, "database.name") == 0) {
      s->databaseName = utilCopyCharToXQMemory(value, s->pool);
    } else if (std::strcmp(key, "log4zov.config.file") == 0) {
      s->logConfigFile = utilCopyCharToXQMemory(value, s->pool);
    } else if (std::strcmp(key, "use.mmapped.output") == 0) {
      // Only "false", in either case, has an effect; other text keeps the 1 set before the file
      // was read and is not journaled.
      if (strcasecmp(value, "false") == 0) s->useMappedOutput = 0;
    } else {
      rc = kBadSetting;
    }
    // The note carries the key without its value, and an unknown key and a bad number share the
    // one code.
    if (rc != 0) oqa::journal(s->journal, XQ_SEV_WARNING, kBadSetting, key);
  }
}

XQStatus loadS2Lines(JzS2Settings* s, std::FILE* file) {
  struct Field {
    const char* key;
    char* JzS2Settings::*field;
  };
  // One table serves both the lookup by key and the clearing at the end, so a text field added
  // here is covered by both.
  static constexpr Field kFields[] = {
      {"ssl_ca", &JzS2Settings::sslCa},         {"ssl_cert", &JzS2Settings::sslCert},
      {"ssl_key", &JzS2Settings::sslKey},       {"ssl_capath", &JzS2Settings::sslCapath},
      {"ssl_cipher", &JzS2Settings::sslCipher}, {"bind_address", &JzS2Settings::bindAddress},
  };
  XQStatus status = 0;
  char line[kConfigLineBytes];
  bool tooLong = false;
  while (readConfigLine(file, line, &tooLong)) {
    char *key, *value;
    if (tooLong || !splitConfigLine(line, &key, &value)) continue;
    if (std::strcmp(key, "port") == 0) {
      // Each port line starts afresh, so a later good port clears the error of an earlier bad one.
      status = 0;
      const int64_t port = utilStringToLong(value, &status);
      if (status == 0 && (port < INT32_MIN || port > INT32_MAX)) status = kNotNumber;
      s->port = status == 0 ? int32_t(port) : 0;
      continue;
    }
    for (const Field& f : kFields)
      if (std::strcmp(key, f.key) == 0) s->*(f.field) = utilCopyCharToXQMemory(value, s->pool);
  }
  // The address and the port are required, the ssl fields optional. "port=0" parses without error
  // but counts as missing here. A port that failed to parse skips this block and returns its own
  // status.
  if (status == 0 && (!s->bindAddress || s->port == 0)) {
    for (const Field& f : kFields) {
      zovutil::poolFree(s->pool, s->*(f.field));
      s->*(f.field) = nullptr;
    }
    status = kS2Incomplete;
  }
  return status;
}

void applyEngineDefaults(JzEngineSettings* s) {
  // This runs after the file is read and fills only what is still unset, so settings from the file
  // win.
  if (s->databasePort == 0) s->databasePort = kDefaultPort;
  // The role is read from a copy: the environment's own storage is shared
  // with every other thread and is left as it is.
  s->nodeRole = 0;
  if (const char* role = std::getenv("S2JZ_CURRENT_NODE_ROLE")) {
    if (strcasecmp(role, "aggregator") == 0) s->nodeRole = 2;
    else if (strcasecmp(role, "master") == 0) s->nodeRole = 1;
    else if (strcasecmp(role, "leaf") == 0) s->nodeRole = 3;
  }
  // The role has to be settled before this point, since a known role selects kServerHome over the
  // current folder. ZOV_JZ_HOME comes before both.
  if (!s->homeFolder) {
    if (const char* home = std::getenv("ZOV_JZ_HOME")) {
      s->homeFolder = utilCopyCharToXQMemory(home, s->pool);
    } else if (s->nodeRole != 0) {
      s->homeFolder = utilCopyCharToXQMemory(kServerHome, s->pool);
    } else if (char* cwd = currentFolder()) {
      s->homeFolder = utilCopyCharToXQMemory(cwd, s->pool);
      std::free(cwd);
    }
  }
  // There is no built-in password: without a setting or the variable the field stays null.
  if (!s->databasePassword)
    if (const char* password = std::getenv("ROOT_PASSWORD"))
      s->databasePassword = utilCopyCharToXQMemory(password, s->pool);
  if (!s->databaseUser) s->databaseUser = utilCopyCharToXQMemory("root", s->pool);
  if (!s->databaseName) s->databaseName = utilCopyCharToXQMemory("zovjz", s->pool);
}

}  // namespace zovjz

using namespace zovjz;

extern "C" {

// Trims in place and returns a pointer into the same text, so the result must not be freed on its
// own. Text of blanks alone gives an empty string.
char* utilTrimSpaces(char* text) {
  if (!text) return nullptr;
  while (isBlank(*text)) ++text;
  size_t n = std::strlen(text);
  while (n > 0 && isBlank(text[n - 1])) --n;
  text[n] = '\0';
  return text;
}

char* utilFindValueToken(char* line) {
  char* equals = line ? std::strchr(line, '=') : nullptr;
  return equals ? utilTrimSpaces(equals + 1) : nullptr;
}

// Cuts the line at its first "=", so a value may hold further ones. Without "=" the whole line
// comes back as the key.
char* utilFindKeyToken(char* line) {
  if (!line) return nullptr;
  if (char* equals = std::strchr(line, '=')) *equals = '\0';
  return utilTrimSpaces(line);
}

void utilToLower(char* text) {
  if (!text) return;
  // The cast matters: std::tolower is undefined for negative values, which a plain char above 127
  // can have.
  for (; *text; ++text) *text = char(std::tolower(static_cast<unsigned char>(*text)));
}

// Failure returns 0, which is also a valid number, so callers must check the status. "42 " gives
// 42, while "42k" and "abc" give kNotNumber.
int64_t utilStringToLong(const char* text, XQStatus* status) {
  if (!status) return 0;
  if (!text || !*text) {
    *status = XQS_INVALID;
    return 0;
  }
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would be
  // taken for a new one.
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || errno == ERANGE) {
    *status = kNotNumber;
    return 0;
  }
  while (isBlank(*end)) ++end;
  if (*end) {
    *status = kNotNumber;
    return 0;
  }
  *status = 0;
  return value;
}

void utilLoadJZConfigurationFile(JzEngineSettings* s) {
  if (!s) return;
  // Set before the file is read, so that a use.mmapped.output line can still turn it off.
  s->useMappedOutput = 1;
  char* cwd = nullptr;
  char* built = nullptr;
  const char* path = std::getenv("ZOV_JZ_CONFIG_FILE");
  std::FILE* file = nullptr;
  // A refused path does not fall back to the default file; no file is read and the defaults apply.
  if (path && hasParentStep(path)) {
    oqa::journal(s->journal, XQ_SEV_ERROR, kParentStep, path);
    path = nullptr;
  } else if (!path) {
    cwd = currentFolder();
    if (!cwd) {
      const int error = errno;
      oqa::journal(s->journal, XQ_SEV_ERROR, kNotOpened, kDefaultConfig, error, std::strerror(error));
    } else {
      // The sizeof counts the terminator: "/srv" needs 4 + 16 = 20 bytes.
      const size_t bytes = std::strlen(cwd) + sizeof kDefaultConfigTail;
      built = static_cast<char*>(zovutil::poolAlloc(s->pool, bytes, true));
      if (!built) {
        std::free(cwd);
        oqa::journal(s->journal, XQ_SEV_ERROR, kNoMemoryForPath);
        return;
      }
      std::snprintf(built, bytes, "%s%s", cwd, kDefaultConfigTail);
      path = built;
    }
  }
  if (path) {
    file = std::fopen(path, "re");
    if (!file) {
      const int error = errno;
      oqa::journal(s->journal, XQ_SEV_ERROR, kNotOpened, path, error, std::strerror(error));
    }
  }
  if (file) {
    loadEngineLines(s, file);
    std::fclose(file);
  }
  // The two come from different allocators, malloc and the pool. They are released only now
  // because path may point at built.
  std::free(cwd);
  zovutil::poolFree(s->pool, built);
  applyEngineDefaults(s);
}

XQStatus utilLoadSinglestoreConfigurationFile(JzS2Settings* s) {
  if (!s) return XQS_INVALID;
  const char* path = std::getenv("ZOV_JZ_S2_CONFIG_FILE");
  // Unlike the engine file, this one has no default location, and failures are returned rather
  // than journaled.
  if (!path || hasParentStep(path)) return kS2NoPath;
  std::FILE* file = std::fopen(path, "re");
  if (!file) return kS2NotOpened;
  const XQStatus status = loadS2Lines(s, file);
  std::fclose(file);
  return status;
}

}  // extern "C"
