// JDBC URLs: the connection keys read from the caller's entries into the URL
// builder's record, the credentials of an authentication domain, and the
// builder asked for the size first and the URL second.
#include <cstring>
#include <string_view>

#include "helper.h"
#include "oqa_module.h"
#include "util_pool.h"
#include "xq/status.h"
#include "xq/utf8.h"
#include "xqident.h"

namespace helper {

namespace {

// The first entry of the kind under the name (compared without regard to
// case), or null.
const JdbcOptionEntry* find(const JdbcOptionEntry* entries, int64_t count, int32_t kind, std::string_view name) {
  for (int64_t i = 0; i < count; ++i) {
    const JdbcOptionEntry& e = entries[i];
    if (e.kind != kind || !e.key) continue;
    if (xqzsu8NormEqual(e.key, int64_t(std::strlen(e.key)), name.data(), int64_t(name.size()))) return &e;
  }
  return nullptr;
}

// The text of a text key; null when it is absent or empty.
const char* textOf(const JdbcOptionEntry* entries, int64_t count, std::string_view name) {
  const JdbcOptionEntry* e = find(entries, count, kJdbcOptionText, name);
  return e && e->text && *e->text ? e->text : nullptr;
}

JdbcText jdbcText(const char* text) { return {text, text ? int64_t(std::strlen(text)) : 0}; }

// An integer key's value when it is present and above 0, else 0.
int32_t positive(const JdbcOptionEntry* entries, int64_t count, std::string_view name) {
  const JdbcOptionEntry* e = find(entries, count, kJdbcOptionInteger, name);
  return e && e->integer > 0 ? e->integer : 0;
}

void readKeys(const JdbcOptionEntry* entries, int64_t count, JdbcUserProps& props) {
  for (const JdbcTextField& f : kJdbcTextFields)
    if (f.field != &JdbcUserProps::uri && f.field != &JdbcUserProps::user && f.field != &JdbcUserProps::password)
      props.*f.field = jdbcText(textOf(entries, count, f.key));
  const char* uri = textOf(entries, count, "uri");
  props.uri = jdbcText(uri ? uri : textOf(entries, count, "url"));
  props.port = positive(entries, count, "port");
  props.loginTimeout = positive(entries, count, "loginTimeout");
  props.hasZooKeeperQuorum = props.zooKeeperQuorum.text ? 1 : 0;
  if (props.hasZooKeeperQuorum) props.zooKeeperPort = positive(entries, count, "zooKeeperPort");
  props.dbmaxText = positive(entries, count, "dbmaxText");
  props.dbmaxBinary = positive(entries, count, "dbmaxBinary");
}

bool badList(const JdbcOptionEntry* entries, int64_t count) { return count < 0 || (count > 0 && !entries); }

}  // namespace

XQStatus generateJdbcConnectionString2(ZovJzCliHelperExt* helper, XQPool* pool, const JdbcOptionEntry* entries,
                                       int64_t count, int32_t setting, int32_t selector, char** out,
                                       int64_t* outLength, const char* user, const char* password, XQJnl* jnl) {
  if (!helper || !pool || !out || !outLength || badList(entries, count)) return XQS_INVALID;
  JdbcUserProps props{};
  props.user = jdbcText(user);
  props.password = jdbcText(password);
  readKeys(entries, count, props);
  oqa::Loaded<XQEjdbcuExt> builder(static_cast<XQHndlp>(helper->hdr.parent), U"xqejdbcu", jnl);
  if (!builder) return XQS_NOMEM;
  if (setting <= 0) setting = kJdbcDefaultSetting;
  int64_t needed = 0, written = 0;
  XQStatus rc = builder->build(builder.get(), &props, selector, nullptr, &needed, &written, setting, 0, jnl);
  if (rc != XQS_FORMAT_BUFFER_SMALL) return rc;
  if (needed < 0) return XQS_INVALID;
  auto* url = static_cast<char*>(zovutil::poolAlloc(pool, size_t(needed) + 1));
  if (!url) return XQS_NOMEM;
  rc = builder->build(builder.get(), &props, selector, url, &needed, &written, setting, 0, jnl);
  // The builder writes no more than the size it answered; a length beyond it
  // is not taken.
  if (rc == 0 && (written < 0 || written > needed)) rc = XQS_INVALID;
  if (rc != 0) {
    zovutil::poolFree(pool, url);
    return rc;
  }
  url[written] = '\0';
  *out = url;
  *outLength = written;
  return 0;
}

XQStatus generateJdbcConnectionString(ZovJzCliHelperExt* helper, XQPool* pool, const JdbcOptionEntry* entries,
                                      int64_t count, int32_t setting, int32_t selector, char** out,
                                      int64_t* outLength, XQJnl* jnl) {
  if (!helper || !pool || badList(entries, count)) return XQS_INVALID;
  const char* domain = textOf(entries, count, "authenticationDomain");
  if (!domain)
    return generateJdbcConnectionString2(helper, pool, entries, count, setting, selector, out, outLength,
                                         textOf(entries, count, "uid"), textOf(entries, count, "pwd"), jnl);
  char* user = nullptr;
  char* password = nullptr;
  {
    oqa::Loaded<XQIdentExt> ident(static_cast<XQHndlp>(helper->hdr.parent), U"xqident", jnl);
    if (!ident) return XQSJZCLI_E_LOADIDENTEXTENSION;
    if (XQStatus rc = ident->credentials(ident.get(), domain, pool, &user, &password, 0, jnl)) return rc;
  }
  const XQStatus rc = generateJdbcConnectionString2(helper, pool, entries, count, setting, selector, out, outLength,
                                                    user, password, jnl);
  // The domain's credentials served this URL only.
  zovutil::poolFree(pool, user);
  zovutil::poolFree(pool, password);
  return rc;
}

}  // namespace helper
