// Building a session from the run parameters' session settings: its pool
// with the session and its connection options, the texts copied for it, the
// options parsed, and the settings the run parameters win.
#include <cerrno>
#include <cstring>

#include "frontend.h"
#include "util_pool.h"
#include "xq/lockfree.h"
#include "xq/status.h"
#include "zovutil.h"

using namespace xq;
using zovutil::poolAlloc;
using zovutil::poolCopy;
using zovutil::poolFree;

namespace frontend {

namespace {

// Builds a session that lives in one pool of its own. buildSession creates the pool, places a
// zero-filled session and its connection options in it, and hands both to fill, which copies texts
// from the run parameters and parses the options. A failing step simply returns its status:
// buildSession then destroys the pool, which takes partial copies with it, and journals the cause.
// The order inside fill matters, because later steps look at what populate left in the options
// before they apply a fallback. The result is neither tracked nor started; createSessionForStart
// does both afterwards.
constexpr char kPoolName[] = "DBConnOptPool";
constexpr char kTrustStorePassword[] = "SSLTrustStorePwd";
constexpr char32_t kClassPathVariable[] = U"OSENV.ZOV_INDB_CLASS_PATH";

// A null text and a length of zero or less both count as absent, so a guarded copyText never casts
// a negative length to size_t.
bool given(const OQAText& t) { return t.text && t.length > 0; }

// A NUL-terminated copy with its length into `to`.
XQStatus copyText(XQPool* pool, const char* text, int64_t length, OQAText& to) {
  char* copy = poolCopy(pool, text, size_t(length));
  if (!copy) return XQS_NOMEM;
  // Assigned only once the copy exists, so a failed copy leaves the earlier value of the target in
  // place.
  to = {copy, length};
  return 0;
}

// The trust-store password of the JDBC property text, decoded, set as
// "SSLTrustStorePwd" in the connection string. A decoded value that holds
// the property separator would add properties of its own: it is refused.
XQStatus setTrustStorePassword(ZovOqaCliExt* ext, OQASession* s, DBConnOpts* opts) {
  XQPool* pool = s->pool;
  char* found = nullptr;
  int64_t foundLength = 0;
  XQStatus rc = ext->dbconopts->getStringOption(opts->jdbcProperties.text, opts->jdbcProperties.length,
                                                ZOVOQADBCONOPTS_CONN_SSL_TRUST_STORE_PWD_OPTIONS, &found,
                                                &foundLength, pool, ';');
  // Success with nothing found means the JDBC text names no trust-store password; the connection
  // string then stays as it is.
  if (rc != 0 || !found) return rc;
  char* decoded = nullptr;
  int64_t decodedLength = 0;
  rc = utilDecodeString(pool, found, &decoded, &decodedLength, s->journal);
  poolFree(pool, found);
  if (rc != 0) return rc;
  if (std::memchr(decoded, ';', size_t(decodedLength))) {
    poolFree(pool, decoded);
    return XQS_INVALID;
  }
  // The old text is an input of the replacement, so it is freed only after the new string has been
  // built. If building fails, the options still hold the old one.
  const OQAText old = opts->connectionString;
  char* replaced = utilReplaceProperty(old.text ? old.text : "", old.text ? old.length : 0, kTrustStorePassword,
                                       decoded, pool);
  poolFree(pool, decoded);
  if (!replaced) return XQS_NOMEM;
  poolFree(pool, old.text);
  // The replacement comes back as a bare pointer, so its length has to be measured again.
  opts->connectionString = {replaced, int64_t(std::strlen(replaced))};
  return 0;
}

XQStatus copySparkProperties(OQASession* s, const OQASessionSettings& in) {
  XQPool* pool = s->pool;
  // The single text takes precedence over the array: once it is present the array is ignored, even
  // if parsing yields no properties.
  if (in.sparkPropertiesText.text && in.sparkPropertiesText.length != 0) {
    char* text = poolCopy(pool, in.sparkPropertiesText.text, size_t(in.sparkPropertiesText.length));
    if (!text) return XQS_NOMEM;
    int64_t count = 0;
    // A null list can mean either no properties or no memory. Clearing errno first makes a later
    // ENOMEM attributable to the parser.
    errno = 0;
    char** properties = utilParseSparkPropertiesFromString(pool, text, &count);
    // Saved before poolFree runs, since that call may change errno.
    const int error = errno;
    poolFree(pool, text);
    if (!properties && count == 0 && error == ENOMEM) return XQS_NOMEM;
    s->sparkProperties = properties;
    s->sparkPropertyCount = properties ? count : 0;
    return 0;
  }
  if (!in.sparkPropertyTexts || in.sparkPropertyCount <= 0) return 0;
  // Zero-filled, because null entries are skipped below but keep their index: for three texts with
  // the second null, the copies are first, null, third and the count stays 3. Readers of the list
  // must accept null entries.
  auto** copies = static_cast<char**>(poolAlloc(pool, size_t(in.sparkPropertyCount) * sizeof(char*), true));
  if (!copies) return XQS_NOMEM;
  for (int64_t i = 0; i < in.sparkPropertyCount; ++i) {
    const char* text = in.sparkPropertyTexts[i];
    if (!text) continue;
    if (!(copies[i] = poolCopy(pool, text, std::strlen(text)))) return XQS_NOMEM;
  }
  s->sparkProperties = copies;
  s->sparkPropertyCount = in.sparkPropertyCount;
  return 0;
}

// Steps that copy and parse what the session keeps; the first failure.
XQStatus fill(ZovOqaCliExt* ext, OQASession* s, const OQASessionSettings& in) {
  XQPool* pool = s->pool;
  DBConnOpts* opts = s->dbConnection;
  XQStatus rc = ext->helper->copyStringToXQMemory(pool, in.sessionName.text, in.sessionName.length, &s->name.text);
  if (rc != 0) return rc;
  // The length is set only when a copy came back, so a session without a name has length 0 too.
  if (s->name.text) s->name.length = in.sessionName.length;
  if (given(in.tenant)) {
    if ((rc = copyText(pool, in.tenant.text, in.tenant.length, opts->azureTenantId))) return rc;
    // Session and options share one block here, as they do below for the cluster id and for a user
    // or password taken from the options. Freeing one of the two would leave the other dangling.
    s->tenant = opts->azureTenantId;
  }
  if ((rc = ext->dbconopts->populate(ext->dbconopts, opts, in.connectionOptions.text, in.connectionOptions.length)))
    return rc;
  // A connection string found by populate wins; the one in the run parameters is only a fallback,
  // which is why this follows populate.
  if (!opts->connectionString.text && given(in.connectionString) &&
      (rc = copyText(pool, in.connectionString.text, in.connectionString.length, opts->connectionString)))
    return rc;
  if (in.jdbcProperties && in.jdbcPropertiesLength > 0) {
    if ((rc = utilTranscodeXQCharToCharNTS(pool, in.jdbcProperties, in.jdbcPropertiesLength,
                                           &opts->jdbcProperties.text, &opts->jdbcProperties.length)))
      return rc;
    // Needs the JDBC text already transcoded and the connection string settled, since it rewrites
    // that string.
    if ((rc = setTrustStorePassword(ext, s, opts))) return rc;
  }
  if (given(in.serviceUrl) && (rc = copyText(pool, in.serviceUrl.text, in.serviceUrl.length, s->serviceUrl)))
    return rc;
  if (opts->clusterId.text) s->clusterId = opts->clusterId;
  // For user and password the precedence is reversed: the run parameters win over the parsed
  // options.
  if (given(in.user)) {
    if ((rc = copyText(pool, in.user.text, in.user.length, s->user))) return rc;
  } else {
    s->user = opts->user;
  }
  if (given(in.password)) {
    if ((rc = copyText(pool, in.password.text, in.password.length, s->password))) return rc;
  } else {
    s->password = opts->password;
  }
  if ((rc = ext->helper->getEnvironmentVariable(pool, reinterpret_cast<const XQChar*>(kClassPathVariable),
                                                int64_t(std::char_traits<char32_t>::length(kClassPathVariable)),
                                                &opts->classPath.text, &opts->classPath.length)))
    return rc;
  // Comes after populate so that Synapse gets this scope and type whatever the options said. The
  // sizeof minus one leaves out the terminating NUL.
  if (s->platform == kPlatformSynapse) {
    if ((rc = copyText(pool, kOqaSynapseScope, int64_t(sizeof kOqaSynapseScope - 1), opts->authScope))) return rc;
    if ((rc = copyText(pool, "token", 5, opts->authType))) return rc;
  }
  copySparkSettings(s, in);
  if (in.queue && *in.queue && !(s->queue = poolCopy(pool, in.queue, std::strlen(in.queue)))) return XQS_NOMEM;
  return copySparkProperties(s, in);
}

}  // namespace

// Plain assignments without allocation, so the restart of a tracked session can call this again
// without adding blocks to its pool.
void copySparkSettings(OQASession* s, const OQASessionSettings& in) {
  s->driverMemory = in.driverMemory;
  s->driverCores = in.driverCores;
  s->executors = in.executors;
  s->executorMemory = in.executorMemory;
  s->executorCores = in.executorCores;
  s->sparkSpare = in.sparkSpare;
  s->heartbeatIdleLimit = in.heartbeatIdleLimit;
}

OQASession* buildSession(ZovOqaCliExt* ext, const OQARunParms* parms) {
  const OQASessionSettings& in = parms->session;
  XQJnl* jnl = ext->journal;
  // Checked before the pool exists, so there is nothing to undo.
  if (in.platform == kPlatformSynapse && !given(in.tenant)) {
    oqa::journal(jnl, XQ_SEV_ERROR, XQSJZCLI_E_AZURE_TENANT_REQUIRED);
    return nullptr;
  }
  const XQHndlp h = handleOf(ext);
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, jnl, kPoolName);
  if (!pool) return nullptr;
  // The zero fill is relied on: fill tests for a null connection string, and settings that were
  // not given stay null or 0.
  auto* s = static_cast<OQASession*>(poolAlloc(pool, sizeof(OQASession), true));
  // Tried only when the session was allocated, so the one test of opts covers both failures.
  auto* opts = s ? static_cast<DBConnOpts*>(poolAlloc(pool, sizeof(DBConnOpts), true)) : nullptr;
  if (!opts) {
    destroyObject(pool);
    oqa::journal(jnl, XQ_SEV_ERROR, XQS_NOMEM);
    return nullptr;
  }
  opts->pool = pool;
  s->pool = pool;
  s->dbConnection = s->engineConnection = opts;
  // Set before fill, which passes the session's journal on when it decodes the trust-store
  // password.
  s->journal = jnl;
  s->autoRestart = in.autoRestart;
  s->trace = in.trace;
  s->platform = in.platform;
  s->maxUnboundedLength = in.maxUnboundedLength;
  oqaSetState(s, kSessionNotStarted);
  if (const XQStatus rc = fill(ext, s, in)) {
    destroyObject(pool);
    oqa::journal(jnl, XQ_SEV_ERROR, rc);
    return nullptr;
  }
  // Runs after fill has succeeded, so a failed build leaves no trace file behind. It needs the
  // pool and platform set above, and its own failure does not fail the build.
  if (s->trace) openTrace(ext, s);
  xqAtomicSet(&s->state, oqaState(s), kSessionNotStarted);
  return s;
}

// Makes no remote call and does not track the session, so getSession will not find it; the caller
// keeps the pointer and ends it with destroySession.
OQASession* createSession(ZovOqaCliExt* ext, OQARunParms* parms) {
  if (!ext || !parms) return nullptr;
  return buildSession(ext, parms);
}

}  // namespace frontend
