// The platform code of a session: the PLATFORM option, else the engine name.
#include <algorithm>
#include <iterator>

#include "dbconopts.h"
#include "option_grammar.h"
#include "xq/utf8.h"

namespace dbconopts {

namespace {

struct NamedPlatform {
  std::string_view name;
  int32_t code;
};

constexpr NamedPlatform kPlatformNames[] = {
    {"DATABRICKS", kPlatformDatabricks}, {"SYNAPSE", kPlatformSynapse},   {"SINGLESTORE", kPlatformSingleStore},
    {"TERADATA", kPlatformTeradata},     {"CLOUDERA", kPlatformCloudera},
};

// Engine names are 8 bytes, blank-padded.
constexpr size_t kEngineNameBytes = 8;
constexpr NamedPlatform kEngineNames[] = {
    {"SSTORE  ", kPlatformSingleStore},
    {"S2      ", kPlatformSingleStore},
    {"HADOOP  ", kPlatformCloudera},
    {"TERADATA", kPlatformTeradata},
};

bool equalNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && xqzsu8NormEqual(a.data(), int64_t(a.size()), b.data(), int64_t(b.size())) != 0;
}

}  // namespace

int32_t getTargetPlatform(DbConOptsExt*, const char* engineName, int64_t engineNameLength, const char* optionsText,
                          int64_t optionsLength) {
  std::string_view platform;
  if (findAlias(textOf(optionsText, optionsLength), ZOVOQADBCONOPTS_CONN_PLATFORM_OPTIONS, ' ', &platform))
    for (const NamedPlatform& p : kPlatformNames)
      if (equalNoCase(platform, p.name)) return p.code;
  // The engine name's first 8 bytes; a shorter one reads as if padded with
  // blanks, so that nothing past its length is read.
  const std::string_view given = textOf(engineName, engineNameLength).substr(0, kEngineNameBytes);
  char padded[kEngineNameBytes];
  std::fill(std::begin(padded), std::end(padded), ' ');
  std::copy(given.begin(), given.end(), padded);
  const std::string_view engine(padded, kEngineNameBytes);
  for (const NamedPlatform& e : kEngineNames)
    if (equalNoCase(engine, e.name)) return e.code;
  return kPlatformNone;
}

}  // namespace dbconopts
