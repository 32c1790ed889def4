// populate: a session's connection options from its options text.
#include <cstring>

#include "dbconopts.h"
#include "option_grammar.h"
#include "util_pool.h"
#include "xq/log.h"
#include "xq/status.h"
#include "xq/utf8.h"
#include "xqident.h"
#include "zovutil.h"

using namespace xq;

namespace dbconopts {

namespace {

constexpr char32_t kIdentName[] = U"xqident";
constexpr int64_t kIdentNameLength = 7;
constexpr std::string_view kOAuth2 = "OAUTH2";
constexpr std::string_view kTokenUser = "token";

// An option and the field it fills.
struct FieldOption {
  const char* const* aliases;
  OQAText DBConnOpts::*field;
};

// Read from the options text before the credentials: CATALOG and then
// DATABASE, so that DATABASE wins.
constexpr FieldOption kConnectionOptions[] = {
    {ZOVOQADBCONOPTS_CONN_CATALOG_OPTIONS, &DBConnOpts::database},
    {ZOVOQADBCONOPTS_CONN_DATABASE_OPTIONS, &DBConnOpts::database},
    {ZOVOQADBCONOPTS_CONN_SCHEMA_OPTIONS, &DBConnOpts::schema},
    {ZOVOQADBCONOPTS_CONN_SERVER_OPTIONS, &DBConnOpts::server},
    {ZOVOQADBCONOPTS_CONN_AUTHTYPE_OPTIONS, &DBConnOpts::authType},
    {ZOVOQADBCONOPTS_CONN_AUTHDOMAIN_OPTIONS, &DBConnOpts::authDomain},
};
constexpr FieldOption kCredentialOptions[] = {
    {ZOVOQADBCONOPTS_CONN_USERNAME_OPTIONS, &DBConnOpts::user},
    {ZOVOQADBCONOPTS_CONN_PASSWORD_OPTIONS, &DBConnOpts::password},
};
constexpr FieldOption kSessionOptions[] = {
    {ZOVOQADBCONOPTS_CONN_AUTHSCOPE_OPTIONS, &DBConnOpts::authScope},
    {ZOVOQADBCONOPTS_CONN_DEFAULT_AUTH_PLUGIN_OPTIONS, &DBConnOpts::defaultAuthPlugin},
    {ZOVOQADBCONOPTS_CONN_PLATFORM_OPTIONS, &DBConnOpts::platformName},
    {ZOVOQADBCONOPTS_CONN_HTTPPATH_OPTIONS, &DBConnOpts::httpPath},
};
constexpr FieldOption kSslOptions[] = {
    {ZOVOQADBCONOPTS_CONN_SSL_CA_OPTIONS, &DBConnOpts::sslCa},
    {ZOVOQADBCONOPTS_CONN_SSL_CERT_OPTIONS, &DBConnOpts::sslCert},
    {ZOVOQADBCONOPTS_CONN_SSL_CIPHER_OPTIONS, &DBConnOpts::sslCipher},
    {ZOVOQADBCONOPTS_CONN_SSL_KEY_OPTIONS, &DBConnOpts::sslKey},
    {ZOVOQADBCONOPTS_CONN_SSL_KEYSTORE_OPTIONS, &DBConnOpts::sslKeyStore},
    {ZOVOQADBCONOPTS_CONN_SSL_KEY_STORE_PWD_OPTIONS, &DBConnOpts::sslKeyStorePassword},
    {ZOVOQADBCONOPTS_CONN_SSL_TRUST_STORE_OPTIONS, &DBConnOpts::sslTrustStore},
    {ZOVOQADBCONOPTS_CONN_SSL_TRUST_STORE_PWD_OPTIONS, &DBConnOpts::sslTrustStorePassword},
};
// Properties of a URI/URL value, taken for fields still empty.
constexpr FieldOption kUriProperties[] = {
    {ZOVOQADBCONOPTS_CONN_HTTPPATH_OPTIONS, &DBConnOpts::httpPath},
    {ZOVOQADBCONOPTS_CONN_USERNAME_OPTIONS, &DBConnOpts::user},
    {ZOVOQADBCONOPTS_CONN_PASSWORD_OPTIONS, &DBConnOpts::password},
};
// Properties of a CONNECTSTR value, taken for fields still empty.
constexpr FieldOption kConnectStringProperties[] = {
    {ZOVOQADBCONOPTS_CONN_DATABASE_OPTIONS, &DBConnOpts::database},
    {ZOVOQADBCONOPTS_CONN_USERNAME_OPTIONS, &DBConnOpts::user},
    {ZOVOQADBCONOPTS_CONN_PASSWORD_OPTIONS, &DBConnOpts::password},
};

bool isEmpty(const OQAText& field) { return !field.text || field.length == 0; }

// The value copied into the field; when the copy cannot be had the field
// keeps what it held and parsing goes on.
void setField(XQPool* pool, OQAText& field, std::string_view value) {
  if (char* copy = zovutil::poolCopy(pool, value.data(), value.size())) {
    field.text = copy;
    field.length = int64_t(value.size());
  }
}

// Each field from the first of its aliases that occurs in the text; with
// onlyEmpty, only the fields that are still empty.
template <size_t N>
void fromText(DBConnOpts* opts, std::string_view text, const FieldOption (&options)[N], char separator,
              bool onlyEmpty = false) {
  for (const FieldOption& o : options) {
    OQAText& field = opts->*(o.field);
    std::string_view value;
    if ((!onlyEmpty || isEmpty(field)) && findAlias(text, o.aliases, separator, &value))
      setField(opts->pool, field, value);
  }
}

// The user and password of the authentication domain through "xqident".
XQStatus fromDomain(DbConOptsExt* ext, DBConnOpts* opts) {
  XQHndlp h = Exported_XQHandle;
  auto* ident = h ? reinterpret_cast<XQIdentExt*>(service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(
                        h, wide(kIdentName), kIdentNameLength, ext->journal))
                  : nullptr;
  if (!ident) return XQSJZCLI_E_LOADIDENTEXTENSION;
  char* user = nullptr;
  char* password = nullptr;
  const XQStatus rc = ident->credentials(ident, opts->authDomain.text, opts->pool, &user, &password, 0, ext->journal);
  if (rc == 0) {
    opts->user = {user, int64_t(std::strlen(user))};
    opts->password = {password, int64_t(std::strlen(password))};
  }
  destroyObject(ident);
  return rc;
}

// The cluster id: the last "/" segment of the HTTP path, when it is not empty.
void clusterIdFromPath(DBConnOpts* opts) {
  int64_t count = 0;
  char** segments = utilTokenizeString2(opts->pool, opts->httpPath.text, '/', &count);
  if (count > 0 && segments[count - 1]) setField(opts->pool, opts->clusterId, segments[count - 1]);
  zovutil::freeTokens(opts->pool, segments, count);
}

// The properties of a URI/URL value: what it holds after its first ";".
void fromUriProperties(XQPool* pool, std::string_view uri, DBConnOpts* opts) {
  std::string_view properties;
  if (!propertiesOf(uri, ';', &properties)) return;
  fromText(opts, properties, kUriProperties, ';', true);
  const std::string_view authType(opts->authType.text ? opts->authType.text : "", size_t(opts->authType.length));
  if (authType.size() != kOAuth2.size() ||
      !xqzsu8NormEqual(authType.data(), int64_t(authType.size()), kOAuth2.data(), int64_t(kOAuth2.size())))
    return;
  std::string_view token;
  if (!findAlias(properties, ZOVOQADBCONOPTS_CONN_AUTH_ACCESSTOKEN_OPTIONS, ';', &token)) return;
  setField(pool, opts->accessToken, token);
  if (isEmpty(opts->password)) setField(pool, opts->password, token);
  if (isEmpty(opts->user)) setField(pool, opts->user, kTokenUser);
}

}  // namespace

XQStatus populate(DbConOptsExt* ext, DBConnOpts* opts, const char* text, int64_t length) {
  if (!text || length <= 0) return 0;
  if (!ext || !opts || !opts->pool) return XQS_INVALID;
  XQPool* pool = opts->pool;
  char* copy = zovutil::poolCopy(pool, text, size_t(length));
  if (!copy) return XQS_NOMEM;
  if (copy[length - 1] == ';') copy[length - 1] = ' ';
  const std::string_view t(copy, size_t(length));

  fromText(opts, t, kConnectionOptions, ' ');
  getNumericOption(copy, length, ZOVOQADBCONOPTS_CONN_PORT_OPTIONS, &opts->port, pool, ' ');

  if (!isEmpty(opts->authDomain)) {
    if (XQStatus rc = fromDomain(ext, opts)) {
      zovutil::poolFree(pool, copy);
      return rc;
    }
  } else {
    fromText(opts, t, kCredentialOptions, ' ');
  }
  fromText(opts, t, kSessionOptions, ' ');

  std::string_view connection;
  if (findAlias(t, ZOVOQADBCONOPTS_CONN_JDBCURI_OPTIONS, ' ', &connection)) {
    setField(pool, opts->connectionString, connection);
    fromUriProperties(pool, connection, opts);
  } else if (findAlias(t, ZOVOQADBCONOPTS_CONN_ODBC_NOPROMPT_OPTIONS, ' ', &connection)) {
    setField(pool, opts->connectionString, connection);
    fromText(opts, connection, kConnectStringProperties, ';', true);
  }

  if (!isEmpty(opts->httpPath)) clusterIdFromPath(opts);

  fromText(opts, t, kSslOptions, ' ');

  zovutil::poolFree(pool, copy);
  return 0;
}

}  // namespace dbconopts
