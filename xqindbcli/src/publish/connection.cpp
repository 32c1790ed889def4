// The universal publisher's call context and its connection to the
// database through the table services.
#include <string>

#include "diagnostics.h"
#include "oqa_module.h"
#include "publish.h"
#include "util_pool.h"
#include "xq/status.h"
#include "xqts_calls.h"
#include "zovutil.h"

namespace publish {

namespace {
constexpr char kContextPool[] = "ZOVOQACliPublishContext";
// Counted in characters, so the allocation multiplies it by the size of XQChar while the connect
// call takes it as it is.
constexpr int64_t kConnectOutputChars = 2048;
// The leading semicolon separates this option from the caller's last one, which need not end in a
// semicolon itself.
constexpr char kConnectionSuffix[] = ";NCHAR_AS_CHAR=YES;";

// The journal inserts below are pairs of length and text. For a null text these two helpers give 0
// and "", so a pair stays consistent.
int textLength(const OQAText& t) { return t.text ? int(t.length) : 0; }
const char* textOf(const OQAText& t) { return t.text ? t.text : ""; }
}  // namespace

// The context lives inside the pool it owns, so destroying that pool releases the context and
// everything allocated for the call. The helper and xqedcm pointers are borrowed from the
// extension record and are not released with it.
ZOVOQACliPublishContext* newContext(ZOVOQACliPublishExt* ext, XQJnl* jnl) {
  auto h = static_cast<XQHndlp>(ext->hdr.parent);
  XQPool* pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, jnl, kContextPool);
  if (!pool) return nullptr;
  // Zero-filling matters beyond neatness: freeContext reads a null statement, connection or
  // environment as a step that was not reached.
  auto* ctx = static_cast<ZOVOQACliPublishContext*>(zovutil::poolAlloc(pool, sizeof(ZOVOQACliPublishContext), true));
  if (!ctx) {
    xq::destroyObject(pool);
    return nullptr;
  }
  ctx->pool = pool;
  ctx->journal = jnl;
  ctx->helper = ext->helper;
  ctx->xqedcm = ext->xqedcm;
  return ctx;
}

// Takes a context at any stage of connecting and releases the handles in the reverse order of
// their creation, because the statement was allocated from the connection and the connection from
// the environment.
void freeContext(ZOVOQACliPublishContext* ctx) {
  if (!ctx) return;
  if (ctx->statement) {
    xqts::freeResources(ctx->statement, XQTS_CLOSE);
    xqts::freeResources(ctx->statement, XQTS_UNBIND);
    xqts::freeResources(ctx->statement, XQTS_RESET_PARAMS);
    xqts::freeStatement(ctx->statement);
  }
  if (ctx->connection) {
    xqts::disconnect(ctx->connection);
    xqts::freeConnection(ctx->connection);
  }
  if (ctx->environment) xqts::freeEnvironment(ctx->environment);
  // This has to be last, since ctx itself is in this pool and cannot be read afterwards.
  xq::destroyObject(ctx->pool);
}

XQStatus buildXQTSConnectionString(ZOVOQACliPublishContext* ctx, DBConnOpts* options, XQChar** text) {
  if (!ctx || !options || !text) return XQS_INVALID;
  *text = nullptr;
  if (!options->connectionString.text || options->connectionString.length <= 0) return XQS_INVALID;
  // The copy uses the explicit length, so the option's text does not need a terminator.
  std::string utf8(options->connectionString.text, size_t(options->connectionString.length));
  utf8 += kConnectionSuffix;
  int64_t chars = 0;
  return utilTranscodeCharToXQCharNTS(ctx->pool, utf8.data(), int64_t(utf8.size()), text, &chars);
}

// Each step stores its handle in the context as soon as it has one. On failure nothing is torn
// down here, so the caller must pass the context to freeContext whatever the result.
XQStatus connectToDatabase(ZOVOQACliPublishContext* ctx, DBConnOpts* options) {
  XQJnl* jnl = ctx->journal;
  XQStatus rc = xqts::allocEnvironment(ctx->xqedcm, &ctx->environment);
  if (!xqtsSucceeded(rc)) return oqa::journal(jnl, XQ_SEV_ERROR, rc);
  rc = xqts::allocConnection(ctx->environment, &ctx->connection);
  if (!xqtsSucceeded(rc)) {
    // The connection could not be allocated, so its messages are read from the environment, the
    // handle the call was made on.
    xqts::checkMessages(ctx->environment, jnl, xqts::publishSeverity, false);
    return oqa::journal(jnl, XQ_SEV_ERROR, rc);
  }
  XQChar* text = nullptr;
  rc = buildXQTSConnectionString(ctx, options, &text);
  if (rc) return oqa::journal(jnl, XQ_SEV_ERROR, rc);
  auto* out = static_cast<XQChar*>(zovutil::poolAlloc(ctx->pool, kConnectOutputChars * sizeof(XQChar), true));
  if (!out) {
    zovutil::poolFree(ctx->pool, text);
    return oqa::journal(jnl, XQ_SEV_ERROR, XQS_NOMEM);
  }
  int64_t outLength = 0;
  rc = xqts::connect(ctx->connection, text, out, kConnectOutputChars, &outLength);
  zovutil::poolFree(ctx->pool, out);
  zovutil::poolFree(ctx->pool, text);  // it holds the password
  if (!xqtsSucceeded(rc)) {
    xqts::checkMessages(ctx->connection, jnl, xqts::publishSeverity, false);
    // The connection's own records are not cleared; disconnecting an
    // unconnected connection is harmless.
    oqa::journal(jnl, XQ_SEV_ERROR, xqts::kConnectFailed, textLength(options->server), textOf(options->server),
                 textLength(options->user), textOf(options->user), textLength(options->database),
                 textOf(options->database));
    // The caller gets this one status for every refused connect. The driver's own messages, the
    // server, user and database go to the journal instead.
    return xqts::kDbConnError;
  }
  // Success with information still counts as success, and its messages are worth fetching only
  // when there is a journal to take them.
  if (rc == XQTS_SUCCESS_WITH_INFO && jnl) xqts::dumpMessages(xqts::kDumpConnect, ctx->connection, jnl, rc);
  rc = xqts::allocStatement(ctx->connection, &ctx->statement);
  if (!xqtsSucceeded(rc)) {
    xqts::checkMessages(ctx->connection, jnl, xqts::publishSeverity, false);
    return oqa::journal(jnl, XQ_SEV_ERROR, rc);
  }
  if (rc == XQTS_SUCCESS_WITH_INFO && jnl) xqts::dumpMessages(xqts::kDumpStatement, ctx->connection, jnl, rc);
  rc = xqts::setAttribute(ctx->statement, XQTS_ATTR_DRIVER_OPTION, 1);
  if (!xqtsSucceeded(rc)) {
    xqts::checkMessages(ctx->statement, jnl, xqts::publishSeverity, false);
    return rc;
  }
  // A step that succeeded with information is reduced to 0 here, which lets callers test the
  // result with a plain if.
  return 0;
}

// Unlike connectToDatabase, this returns the raw status, which may be success with information.
// Callers have to test it with xqtsSucceeded and not against 0.
XQStatus execDirect(ZOVOQACliPublishContext* ctx, const std::string& sql) {
  XQChar* text = nullptr;
  int64_t chars = 0;
  if (XQStatus rc = utilTranscodeCharToXQCharNTS(ctx->pool, sql.data(), int64_t(sql.size()), &text, &chars); rc)
    return rc;
  const XQStatus rc = xqts::execDirect(ctx->statement, text);
  // The statement has already run, so the wide text is released before the status is looked at and
  // no branch has to free it.
  zovutil::poolFree(ctx->pool, text);
  if (rc == XQTS_SUCCESS_WITH_INFO && ctx->journal)
    xqts::dumpMessages(xqts::kDumpCreate, ctx->connection, ctx->journal, rc);
  else if (!xqtsSucceeded(rc))
    xqts::checkMessages(ctx->statement, ctx->journal, xqts::publishSeverity, false);
  return rc;
}

}  // namespace publish
