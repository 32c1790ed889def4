// Walkthrough of the in-database adapter's connection options: a session's
// options parsed from a text with a quoted JDBC URL, the table names built
// for four platforms, and the platform codes of options texts and engine
// names.
#include <cstring>
#include <string>

#include "../xqindbcli/include/zovoqacli_dbconopts.h"
#include "walkthrough.h"
#include "xq/kernel.h"

namespace {

// These texts carry a length, so the copy is bounded by it; a null pointer shows as "(none)",
// apart from an empty text.
std::string shown(const OQAText& t) { return t.text ? std::string(t.text, size_t(t.length)) : "(none)"; }
// Shows a secret by its length alone: "S3cret!" has 7 characters and prints as seven stars, so the
// check still notices a cut or overlong password.
std::string stars(const OQAText& t) { return t.text ? std::string(size_t(t.length), '*') : "(none)"; }

// Points at the given characters without copying them, so they must outlive the result; the string
// literals used below do. The cast is there for the pointer's type.
OQAText literal(const char* text) { return {const_cast<char*>(text), int64_t(std::strlen(text))}; }

int runConnectionOptions(XQHndlp h) {
  int failures = 0;
  auto show = [&](const char* step, const std::string& got, const std::string& expected) {
    if (!showStep(step, got, expected)) ++failures;
  };
  XQJnl* jnl = xq::serviceData<XQJnl>(h, xq::K_DEFAULT_JNL);
  auto* ext = loadExtension<DbConOptsExt>(h, U"zovoqacli_dbconopts", jnl);
  show("load zovoqacli_dbconopts", ext ? "loaded" : "(null)", "loaded");
  if (!ext) return failures;
  XQPool* session = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, jnl, "DBConnOptPool");

  // The single quotes keep the JDBC URL, with its own equals signs and semicolons, together as one
  // option value. User, password and HTTP path are expected from the URL's properties, schema and
  // SSL CA from the options around it.
  const std::string options =
      "PLATFORM=DATABRICKS SCHEMA=analytics SSL_CA=/etc/ssl/ca.pem "
      "URI='jdbc:databricks://adb-1.example.net:443/default;transportMode=http;UID=alice;"
      "PWD=S3cret!;HTTPPath=sql/protocolv1/o/1234/0123-abcde;ConnCatalog=main'";
  // A shortened text is printed in place of options, because the real one holds the password.
  std::printf("  options: %s\n", "PLATFORM=DATABRICKS SCHEMA=analytics SSL_CA=... URI='jdbc:databricks://...'");
  DBConnOpts opts{};
  opts.pool = session;
  show("populate", statusHex(ext->populate(ext, &opts, options.data(), int64_t(options.size()))), statusHex(0));
  // The connection string up to its properties, which hold the password.
  const std::string connection = shown(opts.connectionString);
  show("  connection string", connection.substr(0, connection.find(';')) + ";...",
       "jdbc:databricks://adb-1.example.net:443/default;...");
  show("  user", shown(opts.user), "alice");
  show("  password", stars(opts.password), "*******");
  show("  HTTP path", shown(opts.httpPath), "sql/protocolv1/o/1234/0123-abcde");
  // No option names the cluster id; it is the last segment of the HTTP path, here what follows
  // "1234/".
  show("  cluster id", shown(opts.clusterId), "0123-abcde");
  show("  schema", shown(opts.schema), "analytics");
  show("  platform name", shown(opts.platformName), "DATABRICKS");
  show("  SSL CA", shown(opts.sslCa), "/etc/ssl/ca.pem");

  // A null connection means the row uses the options parsed above, so DATABRICKS gets "main" from
  // ConnCatalog and "analytics" from SCHEMA. SYNAPSE takes "dw" from databaseName in its URL. The
  // SINGLESTORE name keeps its backticks, and the dot inside them does not split it.
  struct Platform {
    const char* step;
    int32_t code;
    const char* connection;
    const char* schema;
    const char* database;
    const char* name;
    const char* expected;
  } const platforms[] = {
      {"table name on SYNAPSE", kPlatformSynapse, "jdbc:sqlserver://ws.example.net:1433;databaseName=dw", "dbo",
       "", "orders", "dw.dbo.orders"},
      {"table name on DATABRICKS", kPlatformDatabricks, nullptr, nullptr, nullptr, "orders",
       "main.analytics.orders"},
      {"table name on CLOUDERA", kPlatformCloudera, "", "sales", "", "orders", "sales.orders"},
      {"table name on SINGLESTORE", kPlatformSingleStore, "", "", "sales", "`q1.orders`", "sales.`q1.orders`"},
  };
  for (const Platform& p : platforms) {
    DBConnOpts other{};
    other.pool = session;
    if (p.connection) {
      // An empty string in the table leaves the field unset, with a null text, rather than set to
      // a text of length zero.
      if (*p.connection) other.connectionString = literal(p.connection);
      if (*p.schema) other.schema = literal(p.schema);
      if (*p.database) other.database = literal(p.database);
    }
    DBConnOpts* use = p.connection ? &other : &opts;
    char* name = nullptr;
    int64_t length = 0;
    // The session pool is passed for the name, which is read by its length, so the pool has to
    // last until the name has been shown.
    const XQStatus rc = ext->genTableName(ext, p.code, use, session, p.name, int64_t(std::strlen(p.name)), &name,
                                          &length);
    show(p.step, rc == 0 ? std::string(name, size_t(length)) : statusHex(rc), p.expected);
  }

  // The rows show which input decides. PLATFORM in the options wins over the engine name, whatever
  // its case: "synapse" with engine S2 gives Synapse. Without it the engine name is used, padded
  // with blanks to 8 bytes or given at its bare length. HADOOP maps to Cloudera, and SPARK alone
  // gives no platform.
  struct Code {
    const char* step;
    const char* options;
    const char* engine;
    int64_t engineLength;
    int32_t expected;
  } const codes[] = {
      {"PLATFORM=synapse", "SERVER=ws PLATFORM=synapse", "S2      ", 8, kPlatformSynapse},
      {"PLATFORM=HADOOP, engine HADOOP", "PLATFORM=HADOOP", "HADOOP  ", 8, kPlatformCloudera},
      {"engine TERADATA", nullptr, "TERADATA", 8, kPlatformTeradata},
      {"engine S2 (two bytes)", nullptr, "S2", 2, kPlatformSingleStore},
      {"engine SPARK", "SERVER=x", "SPARK   ", 8, kPlatformNone},
  };
  // A row without options passes null with length 0, since strlen must not be given null.
  for (const Code& c : codes)
    show(c.step,
         std::to_string(ext->getTargetPlatform(ext, c.engine, c.engineLength, c.options,
                                               c.options ? int64_t(std::strlen(c.options)) : 0)),
         std::to_string(c.expected));

  // Destroyed only now, because opts and the table names were built with this pool and are read up
  // to here.
  xq::destroyObject(session);
  xq::destroyObject(ext);
  return failures;
}

}  // namespace

XQ_WALKTHROUGH("In-database adapter: connection options", runConnectionOptions, 72);
