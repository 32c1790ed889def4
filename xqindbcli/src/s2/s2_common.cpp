// Connection settings, stored passwords and split names.
#include <string_view>

#include "s2backend.h"
#include "util_pool.h"
#include "xq/log.h"
#include "xq/status.h"
#include "zovutil.h"

namespace s2backend {

namespace {
// Null text and a zero or negative length all become null, so callers have a single test for an
// unset value.
const char* textOf(const OQAText& t) { return t.text && t.length > 0 ? t.text : nullptr; }
}  // namespace

s2::ConnectSettings settingsOf(const DBConnOpts& o) {
  s2::ConnectSettings s;
  s.host = textOf(o.server);
  // Zero and negative ports both become 0.
  s.port = o.port > 0 ? unsigned(o.port) : 0;
  s.user = textOf(o.user);
  s.password = textOf(o.password);
  s.database = textOf(o.database);
  s.tlsCa = textOf(o.sslCa);
  s.tlsCert = textOf(o.sslCert);
  s.tlsKey = textOf(o.sslKey);
  s.tlsCipher = textOf(o.sslCipher);
  return s;
}

XQStatus ensureEncoded(DBConnOpts* o, XQJnl* jnl) {
  // A missing password is not an error, and an encoding that is already stored is kept, so
  // repeated calls do the work once.
  if (!o || !textOf(o->password) || textOf(o->encodedPassword)) return 0;
  char* encoded = nullptr;
  int64_t length = 0;
  const XQStatus status = utilEnsurePasswordEncoding(o->pool, o->password.text, &encoded, &length);
  if (status != 0) return xqlStatusToJnl(jnl, XQ_SEV_ERROR, status), status;
  o->encodedPassword = {encoded, length};
  return 0;
}

XQStatus splitName(XQPool* pool, XQJnl* jnl, const char* name, const OQAText& database, std::string* db,
                   std::string* table) {
  int64_t count = 0;
  char** parts = name ? utilSanitizeDatabaseObjectNames(pool, name, &count) : nullptr;
  if (count == 2) {
    db->assign(parts[0] ? parts[0] : "");
    table->assign(parts[1] ? parts[1] : "");
  } else if (count == 1) {
    // A one-part name takes the connection's database: "t" with the database "sales" gives "sales"
    // and "t".
    db->assign(textOf(database) ? std::string_view(database.text, size_t(database.length)) : std::string_view());
    table->assign(parts[0] ? parts[0] : "");
  } else {
    db->clear();
    table->clear();
  }
  // The parts can go now because both strings hold their own copies.
  zovutil::freeTokens(pool, parts, count);
  // This also catches a one-part name on a connection without a database, and part counts other
  // than one or two.
  if (db->empty() || table->empty()) return xqlStatusToJnl(jnl, XQ_SEV_ERROR, XQS_INVALID), XQS_INVALID;
  return 0;
}

}  // namespace s2backend
