// Table names qualified per platform: the parts a user gives, completed with
// the database, schema or catalog of the session's connection options.
#include <algorithm>
#include <cstring>

#include "dbconopts.h"
#include "option_grammar.h"
#include "util_pool.h"
#include "xq/log.h"
#include "xq/status.h"
#include "xq/utf8.h"

namespace dbconopts {

namespace {

// A part of a rebuilt name keeps at most this many bytes (whole characters).
constexpr size_t kPartLimit = 1023;
// Enough parts to tell a name of more than three.
constexpr int kMaxParts = 4;

struct NameParts {
  std::string_view part[kMaxParts];
  int count = 0;  // kMaxParts stands for "four or more"
};

// Splits at each "." outside backquotes; a backquote toggles the quoted
// state and stays in its part.
NameParts splitName(std::string_view name) {
  NameParts p;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || (name[i] == '.' && !quoted)) {
      if (p.count < kMaxParts) p.part[p.count++] = name.substr(start, i - start);
      start = i + 1;
    } else if (name[i] == '`') {
      quoted = !quoted;
    }
  }
  return p;
}

std::string_view cut(std::string_view part) {
  if (part.size() <= kPartLimit) return part;
  return part.substr(0, size_t(UTF8_BLENB(part.data(), int64_t(kPartLimit))));
}

std::string_view fieldOf(const DBConnOpts* opts, const OQAText DBConnOpts::*field) {
  if (!opts) return {};
  const OQAText& f = opts->*field;
  return f.text && f.length > 0 ? std::string_view(f.text, size_t(f.length)) : std::string_view();
}

// The pieces joined by "." into a new NUL-terminated pool block; a piece
// that is absent (a null view) is left out, dot and all.
XQStatus join(XQPool* pool, std::initializer_list<std::string_view> pieces, char** out, int64_t* outLength) {
  size_t total = 0, count = 0;
  for (std::string_view p : pieces) {
    if (p.data() == nullptr) continue;
    total += p.size();
    ++count;
  }
  if (count > 1) total += count - 1;
  auto* name = static_cast<char*>(zovutil::poolAlloc(pool, total + 1));
  if (!name) return XQS_NOMEM;
  size_t at = 0;
  bool first = true;
  for (std::string_view p : pieces) {
    if (p.data() == nullptr) continue;
    if (!first) name[at++] = '.';
    first = false;
    std::memcpy(name + at, p.data(), p.size());
    at += p.size();
  }
  name[at] = '\0';
  *out = name;
  *outLength = int64_t(total);
  return 0;
}

XQStatus report(DbConOptsExt* ext, XQStatus status) {
  if (ext && ext->journal) xqlStatusToJnl(ext->journal, XQ_SEV_ERROR, status);
  return status;
}

XQStatus invalidName(DbConOptsExt* ext, std::string_view name) {
  if (ext && ext->journal)
    xqlStatusToJnl(ext->journal, XQ_SEV_ERROR, XQSJZCLI_E_INVALID_TABLE_NAME, int(name.size()), name.data());
  return XQSJZCLI_E_INVALID_TABLE_NAME;
}

// The first alias found in the connection string's properties (after its
// first ";"); none (a null view) when it is absent or empty.
std::string_view connectionProperty(const DBConnOpts* opts, const char* const* aliases) {
  std::string_view properties, value;
  if (propertiesOf(fieldOf(opts, &DBConnOpts::connectionString), ';', &properties) &&
      findAlias(properties, aliases, ';', &value) && !value.empty())
    return value;
  return {};
}

// Clears the outputs and checks the arguments every builder takes.
bool startName(const char* name, int64_t nameLength, char** out, int64_t* outLength) {
  if (!out || !outLength) return false;
  *out = nullptr;
  *outLength = 0;
  return nameLength >= 0 && (name || nameLength == 0);
}

// A name a builder was given, split into its parts.
struct GivenName {
  std::string_view text;
  NameParts parts;
};

// The start every builder shares: the outputs cleared and the name split. A
// name of more than `full` parts is invalid and one of `full` parts is
// copied as given; true when that settles the call, with its status in *rc.
bool settled(DbConOptsExt* ext, XQPool* pool, const char* name, int64_t nameLength, int full, char** out,
             int64_t* outLength, GivenName* given, XQStatus* rc) {
  if (!startName(name, nameLength, out, outLength)) {
    *rc = XQS_INVALID;
    return true;
  }
  given->text = std::string_view(name ? name : "", size_t(nameLength));
  given->parts = splitName(given->text);
  if (given->parts.count > full) *rc = invalidName(ext, given->text);
  else if (given->parts.count == full) *rc = join(pool, {given->text}, out, outLength);
  return given->parts.count >= full;
}

}  // namespace

XQStatus genFullyQualifiedTableName(XQPool* pool, const char* first, int64_t firstLength, const char* second,
                                    int64_t secondLength, const char* table, int64_t tableLength, char** name,
                                    int64_t* nameLength) {
  if (!startName(table, tableLength, name, nameLength) || (first && firstLength < 0) || (second && secondLength < 0))
    return XQS_INVALID;
  const auto piece = [](const char* t, int64_t n) {
    return t ? std::string_view(t, size_t(n)) : std::string_view();
  };
  return join(pool, {piece(first, firstLength), piece(second, secondLength),
                     std::string_view(table ? table : "", size_t(tableLength))},
              name, nameLength);
}

XQStatus genTwoLevelTableName(DbConOptsExt* ext, DBConnOpts* opts, XQPool* pool, const char* name,
                              int64_t nameLength, char** out, int64_t* outLength) {
  GivenName given;
  XQStatus rc;
  if (settled(ext, pool, name, nameLength, 2, out, outLength, &given, &rc)) return rc;
  const std::string_view database = fieldOf(opts, &DBConnOpts::database);
  if (database.empty()) return report(ext, XQSJZCLI_E_MISSING_DATABASE_NAME);
  return join(pool, {database, given.text}, out, outLength);
}

XQStatus genSynapseTableName(DbConOptsExt* ext, DBConnOpts* opts, XQPool* pool, const char* name,
                             int64_t nameLength, char** out, int64_t* outLength) {
  GivenName given;
  XQStatus rc;
  if (settled(ext, pool, name, nameLength, 3, out, outLength, &given, &rc)) return rc;
  const NameParts& p = given.parts;
  const std::string_view schema = p.count == 2 ? cut(p.part[0]) : fieldOf(opts, &DBConnOpts::schema);
  if (schema.empty()) return report(ext, XQSJZCLI_E_MISSING_SCHEMA_NAME);
  const std::string_view database = connectionProperty(opts, ZOVOQADBCONOPTS_CONN_SYNAPSE_DATABASE_OPTIONS);
  if (database.empty()) return report(ext, XQSJZCLI_E_MISSING_DATABASE_NAME);
  return join(pool, {database, schema, cut(p.part[p.count - 1])}, out, outLength);
}

XQStatus genDatabricksTableName(DbConOptsExt* ext, DBConnOpts* opts, XQPool* pool, const char* name,
                                int64_t nameLength, char** out, int64_t* outLength) {
  GivenName given;
  XQStatus rc;
  if (settled(ext, pool, name, nameLength, 3, out, outLength, &given, &rc)) return rc;
  const NameParts& p = given.parts;
  std::string_view schema = cut(p.part[0]);
  if (p.count == 1) {
    schema = connectionProperty(opts, ZOVOQADBCONOPTS_CONN_DATABRICKS_SCHEMA_OPTIONS);
    if (schema.empty()) schema = fieldOf(opts, &DBConnOpts::schema);
  }
  if (schema.empty()) return report(ext, XQSJZCLI_E_MISSING_SCHEMA_NAME);
  const std::string_view catalog = connectionProperty(opts, ZOVOQADBCONOPTS_CONN_DATABRICKS_CATALOG_OPTIONS);
  return join(pool, {catalog, schema, cut(p.part[p.count - 1])}, out, outLength);
}

XQStatus genTableName(DbConOptsExt* ext, int32_t platform, DBConnOpts* opts, XQPool* pool, const char* name,
                      int64_t nameLength, char** out, int64_t* outLength) {
  switch (platform) {
    case kPlatformSingleStore:
    case kPlatformTeradata:
      return genTwoLevelTableName(ext, opts, pool, name, nameLength, out, outLength);
    case kPlatformDatabricks:
      return genDatabricksTableName(ext, opts, pool, name, nameLength, out, outLength);
    case kPlatformSynapse:
      return genSynapseTableName(ext, opts, pool, name, nameLength, out, outLength);
    case kPlatformCloudera: {
      GivenName given;
      XQStatus rc;
      if (settled(ext, pool, name, nameLength, 3, out, outLength, &given, &rc)) return rc;
      const NameParts& p = given.parts;
      if (p.count == 2) return join(pool, {cut(p.part[0]), cut(p.part[1])}, out, outLength);
      const std::string_view schema = fieldOf(opts, &DBConnOpts::schema);
      return join(pool, {schema, cut(p.part[0])}, out, outLength);
    }
    default:
      if (out) *out = nullptr;
      if (outLength) *outLength = 0;
      return report(ext, XQSJZCLI_E_UNSUPPORTED_PLATFORM);
  }
}

}  // namespace dbconopts
